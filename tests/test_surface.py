"""The Python surface: module, classes, signatures, conversions, method hiding."""

import glob
import os
import shutil
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest

import lexoran
from helpers import BASE_ATTRS, CLASS_ORDER, OWN_ATTRS, assert_same, state

CORPUS = [["a", "b", "a"], ["b"]]

LLS = "list[list[str]]"
INDEX_FILES = [
    ("save_index", "filepath: str", "None", "Save the object as an index file"),
    ("load_index", "filepath: str, mmap: bool = False", "None", "Load an index file (mmap=True: use its arrays in place)"),
]

CORPUS_EDITS = [
    ("add_documents", f"corpus: {LLS}, *, show_progress: object = None", "None", "Add documents to the model"),
    ("remove_documents", "indices: Iterable[int], *, show_progress: object = None", "None",
     "Remove documents from the model"),
]
FIELD_CORPUS_EDITS = [("add_documents", "corpus: list[list[list[str]]], *, show_progress: object = None", "None",
                       "Add documents to the model"),
                      CORPUS_EDITS[1]]

SIGNATURES = {
    "Base": [
        ("init", f"corpus: {LLS}", "None", "Initialize the corpus"),
        ("set_idf", "", "None", "Calculate the IDF values"),
        ("get_scores", f"queries: {LLS}", "list[list[float]]", "Get scores for queries"),
        ("get_topk", f"queries: {LLS}, n: int = 5", "tuple[list[list[float]], list[list[int]]]",
         "Get top-k scores and indices"),
        ("get_topk_docs", f"queries: {LLS}, docs: list[str], n: int = 5", "list[list[str]]", "Get top-k documents"),
        ("save_corpus", "filepath: str, corpus: list[str]", "None", "Save a corpus"),
        ("load_corpus", "filepath: str", "list", "Save a corpus"),
        ("set_tf", "k: float, b: float", "None", "Set term frequency values"),
        ("set_model", f"corpus: {LLS}, k: float, b: float", "None", "Set a model"),
        ("save_model", "filepath: str", "None", "Save a model"),
        ("load_model", "filepath: str", "None", "Load a model"),
        *INDEX_FILES,
        ("search",
         f"queries: {LLS}, n: int = 10, *, subset: object = None, threads: Optional[int] = None, "
         "show_progress: object = None",
         "tuple[numpy.ndarray[numpy.float64], numpy.ndarray[numpy.int64]]", "Get top-k scores and indices as arrays"),
        ("score_matrix", f"queries: {LLS}, *, threads: Optional[int] = None, show_progress: object = None",
         "numpy.ndarray[numpy.float64]",
         "Get scores for queries as an array"),
    ],
    "TFIDF": [
        ("set_tf", "", "None", "Set term frequency values"),
        ("set_idf", "", "None", "Calculate the IDF values"),
        ("set_model", f"corpus: {LLS}", "None", "Set a TF-IDF model"),
        ("save_model", "filepath: str", "None", "Save a TF-IDF model"),
        ("load_model", "filepath: str", "None", "Load a TF-IDF model"),
        *INDEX_FILES,
        *CORPUS_EDITS,
    ],
    "BM25": [
        ("set_tf", "k: float, b: float", "None", "Set term frequency values"),
        ("set_model", f"corpus: {LLS}, k: float = 1.5, b: float = 0.75", "None", "Set a BM25 model"),
        ("save_model", "filepath: str", "None", "Save a BM25 model"),
        ("load_model", "filepath: str", "None", "Load a BM25 model"),
        *INDEX_FILES,
        *CORPUS_EDITS,
    ],
    "BM25T": [
        ("set_tf", "k: float, b: float, eps: float, max_iter: int", "None", "Set term frequency values"),
        ("compute_optimal_k", "word: str, k: float, sum_log_c: float, eps: float, max_iter: int", "float",
         "Compute the optimal k"),
        ("set_model", f"corpus: {LLS}, k: float = 1.5, b: float = 0.75, eps: float = 0.05, max_iter: int = 100",
         "None", "Set a BM25T model"),
        ("save_model", "filepath: str", "None", "Save a BM25T model"),
        ("load_model", "filepath: str", "None", "Load a BM25T model"),
        *INDEX_FILES,
        *CORPUS_EDITS,
    ],
    "BM25F": [
        ("set_tf", "field_n: int, k: float, b: list[float], w: list[float]", "None", "Set term frequency values"),
        ("set_idf", "", "None", "Calculate the IDF values"),
        ("set_model",
         "corpus: list[list[list[str]]], k: float = 1.5, b: list[float] = [0.75, 0.75], w: list[float] = [3.0, 1.0]",
         "None", "Set a BM25F model"),
        ("save_model", "filepath: str", "None", "Save a BM25F model"),
        ("load_model", "filepath: str", "None", "Load a BM25F model"),
        *INDEX_FILES,
        *FIELD_CORPUS_EDITS,
        ("get_topk_docs", f"queries: {LLS}, docs: list[dict[str, str]], n: int = 5", "list[list[dict[str, str]]]",
         "Get top-k documents"),
    ],
}
for _name in ("BM11", "BM15"):
    SIGNATURES[_name] = [
        ("set_tf", "k: float", "None", "Set term frequency values"),
        ("set_model", f"corpus: {LLS}, k: float = 1.5", "None", f"Set a {_name} model"),
        ("save_model", "filepath: str", "None", f"Save a {_name} model"),
        ("load_model", "filepath: str", "None", f"Load a {_name} model"),
        *INDEX_FILES,
        *CORPUS_EDITS,
    ]
for _name in ("BM25L", "BM25Plus"):
    SIGNATURES[_name] = [
        ("set_tf", "k: float, b: float, delta: float", "None", "Set term frequency values"),
        ("set_model", f"corpus: {LLS}, k: float = 1.5, b: float = 0.75, delta: float = 1.0", "None",
         f"Set a {_name} model"),
        ("save_model", "filepath: str", "None", f"Save a {_name} model"),
        ("load_model", "filepath: str", "None", f"Load a {_name} model"),
        *INDEX_FILES,
        *CORPUS_EDITS,
    ]

# Attributes each class registers itself, in registration order.
ATTRIBUTES = {**OWN_ATTRS, "Base": BASE_ATTRS}


# ----------------------------------------------------------------- module


def test_module_holds_the_nine_classes_in_order():
    public = [k for k in vars(lexoran) if not k.startswith("_")]
    assert public == CLASS_ORDER + ["load_index", "TokenCorpus", "FieldTokenCorpus", "Tokenizer"]
    for name in CLASS_ORDER:
        cls = getattr(lexoran, name)
        assert cls.__module__ == "lexoran"
        assert hasattr(cls, "_pybind11_conduit_v1_")
        if name == "Base":
            assert [b.__name__ for b in cls.__bases__] == ["pybind11_object"]
        else:
            assert cls.__bases__ == (lexoran.Base,)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_one_constructor_without_arguments(name):
    cls = getattr(lexoran, name)
    assert isinstance(cls(), lexoran.Base)
    for bad in ((1,), (None,), (CORPUS,)):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            cls(*bad)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_members_are_registered_in_order(name):
    cls = getattr(lexoran, name)
    own = [k for k in vars(cls) if not k.startswith("_")]
    assert own == [m[0] for m in SIGNATURES[name]] + ATTRIBUTES[name]


def signature_cases():
    return [
        pytest.param(name, *row, id=f"{name}.{row[0]}")
        for name in CLASS_ORDER
        for row in SIGNATURES[name]
    ]


@pytest.mark.parametrize("name, method, params, returns, doc", signature_cases())
def test_signature_and_docstring(name, method, params, returns, doc):
    text = getattr(lexoran, name).__dict__[method].__doc__
    lines = text.splitlines()
    self_param = f"self: lexoran.{name}" + (", " if params else "")
    assert lines[0] == f"{method}({self_param}{params}) -> {returns}"
    assert lines[1] == "" and lines[2] == doc
    assert [line for line in lines[3:] if line.strip()] == []


@pytest.mark.parametrize("name", CLASS_ORDER[1:])
def test_inherited_members_stay_reachable(name):
    cls = getattr(lexoran, name)
    own = {m[0] for m in SIGNATURES[name]}
    for method, *_ in SIGNATURES["Base"]:
        if method not in own:
            assert getattr(cls, method) is getattr(lexoran.Base, method)
    for attr in ATTRIBUTES["Base"]:
        assert attr not in vars(cls) and hasattr(cls(), attr)


def test_bm25f_has_no_field_df_attribute():
    assert not hasattr(lexoran.BM25F(), "field_df")


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_fresh_objects(name):
    obj = getattr(lexoran, name)()
    expected = {"doc_n": 0, "avgdl": 0.0, "dl": [], "df": {}, "idf": {}, "tf": {}, "freq": []}
    own = {"k": 0.0, "b": 0.0, "delta": 0.0, "eps": 0.0, "max_iter": 0, "optk_set": {}}
    if name == "BM25F":
        own.update(b=[], w=[], field_avgdl=[], field_dl=[], total_df={}, field_freq=[])
    for attr in ATTRIBUTES[name] if name != "Base" else []:
        expected[attr] = own[attr]
    assert_same(state(obj), expected)


def interpreter(minor):
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip() \
        if shutil.which("pyenv") else os.path.expanduser("~/.pyenv")
    found = sorted(glob.glob(os.path.join(root, "versions", f"{minor}.*", "bin", f"python{minor}")))
    if not found:
        pytest.skip(f"no Python {minor} interpreter")
    return found[0]


@pytest.mark.parametrize("minor", ["3.13", "3.11"])
def test_refuses_other_interpreters(minor, tmp_path):
    """The built module loaded by another interpreter stops with ImportError."""
    script = textwrap.dedent(
        """
        import importlib.machinery, importlib.util, sys
        path = sys.argv[1]
        print(sys.version)
        loader = importlib.machinery.ExtensionFileLoader("lexoran", path)
        found = importlib.util.spec_from_file_location("lexoran", path, loader=loader)
        try:
            importlib.util.module_from_spec(found)
        except ImportError as e:
            print(e)
        else:
            print("imported")
        """
    )
    out = subprocess.run([interpreter(minor), "-c", script, lexoran.__file__], capture_output=True, text=True,
                         cwd=tmp_path, timeout=60)
    version, _, message = out.stdout.partition("\n")
    assert version.startswith(minor)
    assert message.rstrip("\n") == (
        "Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}."
    ), out.stdout + out.stderr


def test_stubs_agree_with_the_module(tmp_path):
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "lexoran"], capture_output=True, text=True,
                         cwd=tmp_path, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr


def test_lexoran_text_is_typed(tmp_path):
    import lexoran_text
    package = os.path.dirname(lexoran_text.__file__)
    assert os.path.exists(os.path.join(package, "py.typed"))
    # Installed, it is checked by name (a path inside site-packages makes mypy take every
    # installed module for one of the user's); from a source tree, by path.
    target = ["-p", "lexoran_text"] if "site-packages" in package else [package]
    out = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *target], capture_output=True,
                         text=True, cwd=tmp_path, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr


# ------------------------------------------------------------ conversions


def test_sequences_and_byte_strings_are_accepted():
    ref = lexoran.Base()
    ref.init(CORPUS)
    for corpus in (
        (("a", "b", "a"), ("b",)),
        [[b"a", bytearray(b"b"), "a"], iter_free_sequence(["b"])],
        ListSub([ListSub([StrSub("a"), "b", "a"]), ["b"]]),
    ):
        obj = lexoran.Base()
        obj.init(corpus)
        assert_same(state(obj), state(ref))


class StrSub(str):
    pass


class ListSub(list):
    pass


class iter_free_sequence:
    """A sequence that is neither list nor tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize(
    "call",
    [
        lambda o: o.init("ab"),
        lambda o: o.init(["ab"]),  # a str is not a list of tokens
        lambda o: o.init([[1]]),
        lambda o: o.init([["a"]], 1),
        lambda o: o.init(corpus=[["a"]], extra=1),
        lambda o: o.init(documents=[["a"]]),
        lambda o: o.get_scores(["a"]),
        lambda o: o.get_scores([[None]]),
        lambda o: o.set_tf(1.0),
        lambda o: o.set_tf("1", 0.5),
        lambda o: o.set_model([["a"]], 1.0),
        lambda o: o.save_model(1),
    ],
)
def test_argument_mismatch_is_a_type_error(call):
    obj = lexoran.Base()
    obj.init(CORPUS)
    before = state(obj)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(obj)
    assert_same(state(obj), before)


@pytest.mark.parametrize("k, b", [(1, 0), (Fraction(3, 2), Fraction(3, 4)), (True, 0.5)])
def test_numbers_that_convert_to_float_are_accepted(k, b):
    obj = lexoran.BM25()
    obj.set_model(CORPUS, k, b)
    ref = lexoran.BM25()
    ref.set_model(CORPUS, float(k), float(b))
    assert_same(state(obj), state(ref))


def test_keyword_and_positional_arguments_are_equivalent():
    a, b = lexoran.BM25(), lexoran.BM25()
    a.set_model(CORPUS, 1.0, 0.5)
    b.set_model(corpus=CORPUS, b=0.5, k=1.0)
    assert_same(state(a), state(b))


# ---------------------------------------------------------- method hiding


def test_base_virtual_operations_do_nothing():
    obj = lexoran.Base()
    obj.init(CORPUS)
    before = state(obj)
    assert obj.set_tf(1.0, 0.5) is None
    assert obj.set_model([["x"]], 1.0, 0.5) is None
    assert_same(state(obj), before)


@pytest.mark.parametrize(
    "name, call",
    [
        ("TFIDF", lambda o: o.set_tf(1.0, 0.5)),
        ("TFIDF", lambda o: o.set_model(CORPUS, 1.0, 0.5)),
        ("BM11", lambda o: o.set_tf(1.2, 0.75)),
        ("BM15", lambda o: o.set_model(CORPUS, 1.2, 0.75)),
        ("BM25L", lambda o: o.set_tf(1.2, 0.75)),
        ("BM25Plus", lambda o: o.set_model(CORPUS, 1.2, 0.75, 1.0, 2.0)),
        ("BM25T", lambda o: o.set_tf(1.2, 0.75)),
        ("BM25T", lambda o: o.set_model(CORPUS, 1.2, 0.75, 0.05, -1)),
        ("BM25T", lambda o: o.set_model(CORPUS, 1.2, 0.75, 0.05, 2.0)),
        ("BM25T", lambda o: o.set_model(CORPUS, 1.2, 0.75, 0.05, 2**32)),
        ("BM25T", lambda o: o.compute_optimal_k("a", 1.5, 0.0, 0.05, -1)),
        ("BM25F", lambda o: o.set_model([CORPUS], 1.5, 0.75)),
        ("BM25F", lambda o: o.set_model(CORPUS)),
        ("BM25F", lambda o: o.set_tf(-1, 1.5, [0.75], [1.0])),
        ("BM25F", lambda o: o.get_topk_docs([["a"]], ["x", "y"], 1)),
    ],
)
def test_own_methods_hide_the_base_parameter_lists(name, call):
    obj = getattr(lexoran, name)()
    before = state(obj)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(obj)
    assert_same(state(obj), before)


@pytest.mark.parametrize("name", ["TFIDF", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"])
def test_base_set_tf_and_set_model_reach_the_empty_operations(name):
    obj = getattr(lexoran, name)()
    before = state(obj)
    assert lexoran.Base.set_tf(obj, 1.0, 0.5) is None
    assert lexoran.Base.set_model(obj, CORPUS, 1.0, 0.5) is None
    assert_same(state(obj), before)


def test_base_set_tf_and_set_model_dispatch_to_bm25():
    obj = lexoran.BM25()
    lexoran.Base.set_model(obj, CORPUS, 2.0, 0.5)
    ref = lexoran.BM25()
    ref.set_model(CORPUS, 2.0, 0.5)
    assert_same(state(obj), state(ref))
    lexoran.Base.set_tf(obj, 1.0, 1.0)
    ref.set_tf(1.0, 1.0)
    assert_same(state(obj), state(ref))
    assert (obj.k, obj.b) == (2.0, 0.5)


def test_parameter_attributes_recompute_nothing():
    obj = lexoran.BM25()
    obj.set_model(CORPUS)
    tf = obj.tf
    obj.k = 9.0
    obj.b = 0.0
    assert_same(obj.tf, tf)
    assert (obj.k, obj.b) == (9.0, 0.0)
