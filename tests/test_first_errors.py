"""The mistakes a new user makes first: each raises a short error that says what is wrong and
what to call instead (argument mismatches, an empty model, a file given to the wrong loader)."""
import pickle

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import lexoran

CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "d", "e", "a"]]
QUERIES = [["a", "c"], ["d"]]
FIELDS = [[["a"], ["b", "c"], ["a", "d"]], [["x", "y"], ["y"], ["z"]]]
LARGE = [["tok%d" % i, "other"] for i in range(63_000)]
MESSAGE_BOUND = 2_000


def built(name="BM25"):
    obj = getattr(lexoran, name)()
    obj.set_model(FIELDS if name == "BM25F" else CORPUS)
    return obj


def raised(call, error=TypeError):
    with pytest.raises(error) as info:
        call()
    return info.value


MISMATCH_START = "(): incompatible function arguments. The following argument types are supported:\n    1. "
BATCH_STR = "queries: a document or query must be a list of tokens, not a str: tokenize text first"
BATCH_BYTES = "queries: a document or query must be a list of tokens, not a bytes"
ONE_QUERY = "queries: a batch is a list of token lists, not one list of tokens: pass [query] for one query"
GENERATOR = "a generator is read once and is not a list: pass a list, e.g. list(...)."

# (object, call, name, hint): every call mismatches its signature.
MISMATCHES = [
    (built(), lambda o: o.get_topk("a c"), "get_topk", BATCH_STR),
    (built(), lambda o: o.get_topk("a c", n=2), "get_topk", BATCH_STR),
    (built(), lambda o: o.get_scores(b"a c"), "get_scores", BATCH_BYTES),
    (built(), lambda o: o.search(queries="a c"), "search", BATCH_STR),
    (built(), lambda o: o.score_matrix("a"), "score_matrix", BATCH_STR),
    (built(), lambda o: o.get_topk(["a", "c"]), "get_topk", ONE_QUERY),
    (built(), lambda o: o.get_topk_docs(("a", "c"), ["x", "y", "z"]), "get_topk_docs", ONE_QUERY),
    (built(), lambda o: o.get_topk(q for q in QUERIES), "get_topk", "queries: " + GENERATOR),
    (built(), lambda o: o.get_topk(iter(QUERIES)), "get_topk", "queries: a list_iterator is read once"),
    (built(), lambda o: o.add_documents(map(str.split, ["a b", "c"])), "add_documents", "corpus: a map is read once"),
    (lexoran.BM25(), lambda o: o.set_model("the cat sat"), "set_model",
     "corpus: a document or query must be a list of tokens, not a str"),
    (lexoran.TFIDF(), lambda o: o.set_model(["the", "cat"]), "set_model", "corpus: a batch is a list of token lists"),
    (lexoran.Base(), lambda o: o.init(x for x in CORPUS), "init", "corpus: " + GENERATOR),
    (built(), lambda o: o.get_topk_docs(QUERIES, "one document"), "get_topk_docs",
     "docs: a list of texts is expected, not one str: pass [text]"),
    (built(), lambda o: o.save_corpus("unused.pkl", "one text"), "save_corpus",
     "corpus: a list of texts is expected, not one str"),
    (lexoran.BM25F(), lambda o: o.set_model("title text"), "set_model",
     "corpus: BM25F documents are lists of tokens per field, not a str"),
    (lexoran.BM25F(), lambda o: o.set_model([["a", "b"], ["c"]]), "set_model", "pass [corpus] for a single field"),
    (lexoran.BM25F(), lambda o: o.set_model(["a", "b"]), "set_model", "[[tokens]] is one document with one field"),
    (built("BM25F"), lambda o: o.get_topk_docs(QUERIES, {"title": "x"}), "get_topk_docs",
     "docs: a list of documents is expected, not one dict: pass [document]"),
    (built("BM25F"), lambda o: o.add_documents(f for f in FIELDS), "add_documents", "corpus: " + GENERATOR),
    (built("BM25T"), lambda o: o.compute_optimal_k(["a"], 1.0, 0.0, 0.1, 5), "compute_optimal_k", None),
    (built(), lambda o: o.get_topk(QUERIES, "2"), "get_topk", None),
    (built(), lambda o: o.load_index(5), "load_index", None),
    (None, lambda o: lexoran.load_index(["x.idx"]), "load_index", None),
    (lexoran.Tokenizer(), lambda o: o.corpus(["a b"], 2), "corpus", None),
    (lexoran.Tokenizer(), lambda o: o.tokenize(["a b"], stem=True), "tokenize", None),
    (lexoran.Tokenizer().corpus(["a b"]), lambda o: o.to_lists(1), "to_lists", None),
]


@pytest.mark.parametrize("obj, call, name, hint", MISMATCHES)
def test_mismatch_lists_the_signature_and_hints_at_the_fix(obj, call, name, hint):
    message = str(raised(lambda: call(obj)))
    assert message.startswith(name + MISMATCH_START)
    signature_lines = message.split("\n\nInvoked with: ")[0].splitlines()[1:]
    assert signature_lines and all(line.startswith("    ") and "(" in line for line in signature_lines)
    hints = message.split("\n\nInvoked with: ")[1].splitlines()[1:]
    assert hints == ([] if hint is None else [h for h in hints if hint in h])
    assert len(hints) <= 1


def test_small_arguments_are_shown_as_pybind11_shows_them():
    obj = built()
    message = str(raised(lambda: obj.get_topk([["a"], "b"], "x", threads=2)))
    assert message == (
        "get_topk(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (self: lexoran.Base, queries: list[list[str]], n: int = 5) -> tuple[list[list[float]], list[list[int]]]\n"
        "\nInvoked with: " + repr(obj) + ", [['a'], 'b'], 'x'; kwargs: threads=2"
    )
    message = str(raised(lambda: lexoran.load_index(mmap=1.5)))
    assert message.endswith("\nInvoked with: kwargs: mmap=1.5")


def test_constructor_mismatch_keeps_its_shape():
    assert str(raised(lambda: lexoran.BM25(1))) == (
        "__init__(): incompatible constructor arguments. The following argument types are supported:\n"
        "    1. lexoran.BM25()\n\nInvoked with: 1"
    )
    message = str(raised(lambda: lexoran.Tokenizer(LARGE, stem=True)))
    assert message.startswith("__init__(): incompatible constructor arguments.")
    assert "\n    1. lexoran.Tokenizer(lowercase: " in message
    assert len(message) < MESSAGE_BOUND


def test_a_text_given_to_corpus_says_what_to_pass():
    error = raised(lambda: lexoran.Tokenizer().corpus("one text"))
    assert str(error) == "texts must be a str or an iterable of str, not 'str'"
    assert error.__notes__ == [
        "Tokenizer.corpus takes a list of texts: pass [text] for a single one (tokenize(text) gives the tokens of one text)."
    ]
    assert len(lexoran.Tokenizer().corpus(t for t in ["a b", "c"])) == 2  # iterables of texts are taken


def test_wrong_types_beyond_tokens_keep_their_cause():
    # A caster's own error (a path whose __fspath__ raises) still reaches the caller as it is.
    class BadPath:
        def __fspath__(self):
            raise OSError("no path")

    with pytest.raises(OSError, match="no path"):
        built().save_model(BadPath())


def pybind11_functions():
    """(label, function, its owner) for every function, method, constructor and property accessor."""
    found = []
    for name, value in sorted(vars(lexoran).items()):
        if isinstance(value, type) and value.__module__ == "lexoran":
            for attr, member in sorted(vars(value).items()):
                accessors = [member.fget, member.fset] if isinstance(member, property) else [member]
                for accessor in accessors:
                    if accessor is not None and type(accessor).__name__ in {"builtin_function_or_method", "instancemethod"}:
                        found.append((f"{name}.{attr}", accessor, value))
        elif type(value).__name__ == "builtin_function_or_method" and name != "__getattr__":
            found.append((name, value, None))
    return found


FUNCTIONS = pybind11_functions()


def test_every_class_and_module_function_is_covered():
    labels = {label for label, _, _ in FUNCTIONS}
    for cls in ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F", "Tokenizer"]:
        assert f"{cls}.__init__" in labels
    for label in ["Base.get_topk", "Base.search", "BM25F.get_topk_docs", "load_index", "Tokenizer.corpus",
                  "TokenCorpus.to_lists", "FieldTokenCorpus.to_lists", "Base.doc_n"]:
        assert label in labels


@pytest.mark.parametrize("label, function, owner", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_a_corpus_given_wrongly_is_never_shown_whole(label, function, owner):
    # One argument more than any signature takes: every function refuses the call.
    arguments = [LARGE] * 12
    if label.endswith(".__init__"):
        call = lambda: owner(*arguments)  # noqa: E731
    elif owner is not None and "." in label:
        call = lambda: function(owner.__new__(owner), *arguments)  # noqa: E731
    else:
        call = lambda: function(*arguments)  # noqa: E731
    message = str(raised(call))
    assert len(message) < MESSAGE_BOUND
    assert "(): incompatible " in message
    assert "Invoked with: " in message
    assert "<list of 63,000 items: ['tok0', 'other'], ['tok1', 'other'], ['tok2', 'other'], ...>" in message
    doc = function.__doc__ or ""
    if label.split(".")[-1] not in {"__init__", "__setstate__"} and "(" in doc and "Overloaded" not in doc:
        first = doc.splitlines()[0]
        assert first[first.index("("):] in message


class Recording:
    """An object that counts how often its repr is asked for."""

    calls = 0

    def __repr__(self):
        Recording.calls += 1
        return "R"


def test_only_the_first_few_items_are_rendered():
    Recording.calls = 0
    message = str(raised(lambda: built().get_topk([Recording()] * 63_000)))
    assert "<list of 63,000 items: R, R, R, ...>" in message
    assert Recording.calls <= 100  # as many as the first 200 characters hold, then 3

    class Listish(list):
        def __repr__(self):
            raise AssertionError("a long list's own repr is never asked for")

    message = str(raised(lambda: built().get_topk(Listish(["x"] * 100))))
    assert "<Listish of 100 items: 'x', 'x', 'x', ...>" in message


@pytest.mark.parametrize(
    "value, shown",
    [
        ("x" * 5_000, "<str of 5,000 chars: '" + "x" * 40 + "'...>"),
        (b"y" * 1_000, "<bytes of 1,000 bytes: b'" + "y" * 40 + "'...>"),
        (10 ** 400, "<int of 1,329 bits>"),
        ({str(i): i for i in range(1_000)}, "<dict of 1,000 items: '0': 0, '1': 1, '2': 2, ...>"),
        ([list(range(500))] * 2, "<list of 2 items: <list of 500 items: 0, 1, 2, ...>, <list of 500 items: 0, 1, 2, ...>>"),
        (range(10 ** 6), "<range of 1,000,000 items: 0, 1, 2, ...>"),
        ("\x00" * 300, "<str of 300 chars: '" + "\\x00" * 40 + "'...>"),
        # Fewer characters where their repr is long: 40, then 20, then 10 fit.
        ("\U0001239a" * 300, "<str of 300 chars: '" + "\\U0001239a" * 10 + "'...>"),
        ([(1, "\x00" * 8)] * 9, "<list of 9 items: " + ", ".join(["(1, '" + "\\x00" * 8 + "')"] * 3) + ", ...>"),
    ],
)
def test_long_values_are_abbreviated(value, shown):
    message = str(raised(lambda: lexoran.load_index(value, 1, 2)))
    assert message.endswith("Invoked with: " + shown + ", 1, 2")


small_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=30) | st.binary(max_size=10),
    lambda inner: st.lists(inner, max_size=5)
    | st.tuples(inner)
    | st.tuples(inner, inner)
    | st.dictionaries(st.text(max_size=5) | st.integers(), inner, max_size=4)
    | st.frozensets(st.integers() | st.text(max_size=4), max_size=4)
    | st.sets(st.integers(), max_size=4),
    max_leaves=40,
)


@settings(max_examples=300, deadline=None)
@given(small_values)
def test_values_are_shown_as_their_repr_while_short(value):
    message = str(raised(lambda: lexoran.load_index(value, 1, 2)))
    shown = message.split("Invoked with: ", 1)[1][: -len(", 1, 2")]
    if len(repr(value).encode()) <= 200:  # the bound is on UTF-8 bytes
        assert shown == repr(value)
    else:
        assert shown.startswith("<") and len(shown.encode()) <= 200


# --- an empty model, and n beyond its documents: the reason is the error's cause ------------

TOO_MANY = "Parameter 'n' exceeds the document length."
EMPTY = "The model holds no documents: it was never built, or was built from an empty corpus."


def empty_built():
    obj = lexoran.BM25()
    obj.set_model([])
    return obj


@pytest.mark.parametrize("make", [lexoran.BM25, lexoran.BM25F, lexoran.Base, empty_built], ids=["BM25", "BM25F", "Base", "built empty"])
@pytest.mark.parametrize(
    "call",
    [
        lambda o: o.get_topk(QUERIES, 1),
        lambda o: o.get_topk_docs(QUERIES, [], 1),
        lambda o: o.search(QUERIES, 1),
        lambda o: o.search([["a"]], n=3, threads=1),
    ],
)
def test_an_empty_model_says_why(make, call):
    error = raised(lambda: call(make()), IndexError)
    assert str(error) == TOO_MANY and not hasattr(error, "__notes__")
    reason = str(error.__cause__)
    assert reason.startswith(EMPTY)
    assert "set_model(corpus)" in reason and "lexoran.load_index(path)" in reason


def test_n_beyond_the_documents_says_how_many():
    error = raised(lambda: built().get_topk(QUERIES, 4), IndexError)
    assert str(error) == TOO_MANY
    assert str(error.__cause__) == "The model holds 3 documents: n can be at most that."
    assert built().get_topk(QUERIES, 3)[1][0][0] in (0, 1, 2)


def test_other_index_errors_get_no_reason():
    error = raised(lambda: built().get_topk_docs(QUERIES, ["only one"], 1), IndexError)
    assert error.__cause__ is None


# --- a file given to the wrong loader -------------------------------------------------------


@pytest.fixture
def files(tmp_path):
    made = {}
    for name in ["BM25", "BM25T", "BM25F", "TFIDF"]:
        obj = built(name)
        made[name + " model"] = str(tmp_path / f"{name}.pkl")
        obj.save_model(made[name + " model"])
        made[name + " index"] = str(tmp_path / f"{name}.idx")
        obj.save_index(made[name + " index"])
    made["corpus"] = str(tmp_path / "corpus.pkl")
    lexoran.Base().save_corpus(made["corpus"], ["first text", "second text"])
    made["other pickle"] = str(tmp_path / "other.pkl")
    with open(made["other pickle"], "wb") as f:
        pickle.dump({"something": 1}, f)
    return made


LOAD_INDEX = "open it with lexoran.load_index(path)"
# (target class, loader, file, error type, start of message, note or None)
WRONG_FILES = [
    ("BM25", "load_model", "BM25 index", pickle.UnpicklingError, "malformed pickle",
     "This is a lexoran index file of a BM25, not a model file: " + LOAD_INDEX + " or lexoran.BM25().load_index(path)."),
    ("BM25", "load_model", "corpus", KeyError, "'k'",
     "This is a corpus file (written by save_corpus), not a model file: read it with load_corpus(path)."),
    ("BM25T", "load_model", "BM25 model", KeyError, "'eps'",
     "This is a model file of BM25 (written by save_model), not of BM25T: load it with lexoran.BM25().load_model(path)."),
    ("BM25", "load_model", "BM25F model", RuntimeError, "Unable to cast", "This is a model file of BM25F"),
    ("BM25F", "load_model", "TFIDF model", KeyError, "'k'", "load it with lexoran.TFIDF().load_model(path)."),
    ("BM25", "load_model", "other pickle", KeyError, "'k'", None),
    ("BM25", "load_corpus", "BM25 model", KeyError, "'corpus'",
     "This is a model file of BM25 (written by save_model), not a corpus file: load it with lexoran.BM25().load_model(path)."),
    ("BM25", "load_corpus", "TFIDF index", pickle.UnpicklingError, "malformed pickle",
     "This is a lexoran index file of a TFIDF, not a corpus file: " + LOAD_INDEX),
    ("BM25", "load_index", "TFIDF index", ValueError, "index file holds a TFIDF object, not BM25",
     "This index file holds a TFIDF: " + LOAD_INDEX + ", which makes a TFIDF, or with lexoran.TFIDF().load_index(path)."),
    ("BM25", "load_index", "BM25T model", ValueError, "index file: not a lexoran index file",
     "This is a model file of BM25T (written by save_model), not an index file: load it with lexoran.BM25T().load_model(path)."),
    ("BM25", "load_index", "corpus", ValueError, "index file: not a lexoran index file",
     "This is a corpus file (written by save_corpus), not an index file: read it with load_corpus(path)."),
    ("BM25", "load_index", "other pickle", ValueError, "index file: not a lexoran index file", None),
    ("BM25", "load_model", "BM25 model", None, None, None),
    ("BM25", "load_index", "BM25 index", None, None, None),
]


@pytest.mark.parametrize("cls, loader, file, error, start, note", WRONG_FILES)
def test_a_wrong_file_is_named_with_its_reader(files, cls, loader, file, error, start, note):
    # Index files are read either way: into memory, and mapped.
    for arguments in [(files[file], False), (files[file], True)] if loader == "load_index" else [(files[file],)]:
        obj = built(cls)
        before = obj.__getstate__()
        if error is None:
            getattr(obj, loader)(*arguments)
            continue
        failure = raised(lambda: getattr(obj, loader)(*arguments), error)
        assert str(failure).startswith(start)
        assert getattr(failure, "__notes__", []) == ([] if note is None else [n for n in failure.__notes__ if note in n])
        assert obj.__getstate__() == before


@pytest.mark.parametrize(
    "file, note",
    [
        ("BM25 model", "This is a model file of BM25 (written by save_model), not an index file"),
        ("corpus", "This is a corpus file (written by save_corpus), not an index file"),
        ("other pickle", None),
    ],
)
@pytest.mark.parametrize("load", [lexoran.load_index, lambda path: lexoran.Retriever.load(path)], ids=["load_index", "Retriever.load"])
def test_module_loaders_name_the_file(files, file, note, load):
    failure = raised(lambda: load(files[file]), ValueError)
    assert "not a lexoran index file" in str(failure)
    assert getattr(failure, "__notes__", []) == ([] if note is None else [n for n in failure.__notes__ if n.startswith(note)])


def test_a_loader_of_the_right_kind_adds_nothing(files, tmp_path):
    damaged = tmp_path / "damaged.pkl"
    with open(files["BM25 model"], "rb") as f:
        contents = pickle.load(f)
    del contents["idf"]
    with open(damaged, "wb") as f:
        pickle.dump(contents, f)
    failure = raised(lambda: lexoran.BM25().load_model(str(damaged)), KeyError)
    assert not hasattr(failure, "__notes__")
    truncated = tmp_path / "truncated.idx"
    truncated.write_bytes(open(files["BM25 index"], "rb").read()[:-9])
    failure = raised(lambda: lexoran.load_index(str(truncated)), ValueError)
    assert not hasattr(failure, "__notes__")
    assert not hasattr(raised(lambda: lexoran.BM25().load_model(str(tmp_path / "missing.pkl")), OSError), "__notes__")
