"""What help() and repr() say, and dense results refused with MemoryError before they are made."""
import os
import subprocess
import sys
import textwrap

import pytest

import lexoran

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = [["the", "cat", "sat"], ["dogs", "and", "cats"], ["a", "dog", "sat", "on", "a", "log"]]
FIELDS = [[["cats"], ["dogs"], ["logs"]], CORPUS]

# ------------------------------------------------------------------ repr

REPRS = [
    ("Base", None, "Base(doc_n=0, terms=0)"),
    ("TFIDF", {}, "TFIDF(doc_n=3, terms=10)"),
    ("BM25", {}, "BM25(doc_n=3, terms=10, k=1.5, b=0.75)"),
    ("BM25", {"k": 1.2, "b": 0.5}, "BM25(doc_n=3, terms=10, k=1.2, b=0.5)"),
    ("BM11", {"k": 2.0}, "BM11(doc_n=3, terms=10, k=2.0)"),
    ("BM15", {}, "BM15(doc_n=3, terms=10, k=1.5)"),
    ("BM25L", {}, "BM25L(doc_n=3, terms=10, k=1.5, b=0.75, delta=1.0)"),
    ("BM25Plus", {"delta": 0.25}, "BM25Plus(doc_n=3, terms=10, k=1.5, b=0.75, delta=0.25)"),
    ("BM25T", {}, "BM25T(doc_n=3, terms=10, k=1.5, b=0.75, eps=0.05, max_iter=100)"),
    ("BM25F", {}, "BM25F(doc_n=3, terms=11, k=1.5, b=[0.75, 0.75], w=[3.0, 1.0])"),
]


@pytest.mark.parametrize("name, params, expected", REPRS)
def test_repr_shows_class_size_and_parameters(name, params, expected):
    model = getattr(lexoran, name)()
    if params is not None:
        model.set_model(FIELDS if name == "BM25F" else CORPUS, **params)
    assert repr(model) == expected


def test_repr_of_an_unbuilt_model_a_subclass_and_a_loaded_index(tmp_path):
    assert repr(lexoran.BM25()) == "BM25(doc_n=0, terms=0, k=0.0, b=0.0)"

    class Mine(lexoran.BM25):
        pass

    mine = Mine()
    mine.set_model(CORPUS)
    assert repr(mine) == "Mine(doc_n=3, terms=10, k=1.5, b=0.75)"
    path = str(tmp_path / "m.idx")
    mine.save_index(path)
    for mapped in (False, True):
        assert repr(lexoran.load_index(path, mmap=mapped)) == "BM25(doc_n=3, terms=10, k=1.5, b=0.75)"


def test_repr_of_an_uninitialized_object_raises_the_usual_type_error():
    with pytest.raises(TypeError, match="never initialized"):
        repr(lexoran.BM25.__new__(lexoran.BM25))


# ------------------------------------------------------------------ help()

CLASSES = ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]


def test_module_and_classes_say_what_they_are():
    assert "BM25" in lexoran.__doc__ and "load_index" in lexoran.__doc__
    for name in CLASSES:
        doc = getattr(lexoran, name).__doc__
        assert doc and doc.strip(), name
        if name not in ("Base",):
            assert f"lexoran.{name}()" in doc, name


@pytest.mark.parametrize("cls, words", [(lexoran.Tokenizer, ["lowercase", "stopwords", "stemmer"]),
                                        (lexoran.BM25, ["__init__(self: lexoran.BM25)"])])
def test_init_help_shows_the_class_own_constructor(cls, words):
    doc = cls.__init__.__doc__
    for word in words:
        assert word in doc


def test_second_init_is_still_refused_after_the_docstring_change():
    tokenizer = lexoran.Tokenizer()
    with pytest.raises(TypeError, match="already initialized"):
        tokenizer.__init__()
    model = lexoran.BM25()
    with pytest.raises(TypeError, match="already initialized"):
        model.__init__()


# ------------------------------------------------------------------ dense results and memory


def run_limited(code, limit_gb):
    """Runs `code` in a child whose address space is capped `limit_gb` above what it starts with."""
    program = textwrap.dedent(f"""
        import resource
        def vm_size():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        import lexoran, numpy
        cap = vm_size() + int({limit_gb} * 1e9)
        resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))
    """) + textwrap.dedent(code)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")])))
    return subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=300, env=env)


def test_dense_results_that_cannot_fit_raise_memory_error_first(tmp_path):
    # 40,000 documents × 20,000 terms: a dense tf of 800 million slots (6.4 GB), in 1.5 GB.
    path = tmp_path / "model.pkl"
    result = run_limited(f"""
        model = lexoran.BM25()
        model.set_model([["t%d" % (i % 20000), "common"] for i in range(40000)])
        before = model.get_topk([["t5", "common"]], 3)
        cases = {{
            "tf": lambda: model.tf,
            "save_model": lambda: model.save_model({str(path)!r}),
            "get_scores": lambda: model.get_scores([["t1"]] * 10000),
            "score_matrix": lambda: model.score_matrix([["t1"]] * 20000),
        }}
        for name, call in cases.items():
            try:
                call()
            except MemoryError as error:
                print(name, "|", error)
            else:
                print(name, "| no error")
        import os
        print("file", os.path.exists({str(path)!r}))
        assert model.get_topk([["t5", "common"]], 3) == before
        print("freq", len(model.freq))
    """, limit_gb=1.5)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = dict(line.split(" | ", 1) for line in result.stdout.splitlines() if " | " in line)
    assert lines["tf"].startswith("Reading tf needs about 6.4 GB (40,000 documents × 20,001 terms")
    assert "save_index" in lines["save_model"]
    assert lines["get_scores"].startswith("get_scores needs about 6.4 GB (10,000 queries × 40,000 documents")
    assert lines["score_matrix"].startswith("score_matrix needs about 6.4 GB (20,000 queries × 40,000 documents")
    for message in lines.values():
        assert "memory is available" in message and len(message) < 400
    assert "file False" in result.stdout
    assert "freq 40000" in result.stdout
