"""add_documents and remove_documents: after any sequence of edits the object equals a fresh build
of the edited corpus (attributes, scores, rankings and both file kinds), and a refused edit
changes nothing."""

import copy
import os
import pathlib
import pickle
import tempfile

import numpy as np
import pytest
from hypothesis import settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, rule

import lexoran
import oracle
from helpers import (
    DEFAULTS,
    SINGLE_FIELD,
    VOCAB,
    args,
    assert_same,
    assert_state,
    expected_fields,
    expected_state,
    model_params,
    param,
    state,
)

QUERIES = [["a", "b"], ["é", "new", "a"], ["zz"], []]
# Terms the corpus starts without, so that added documents bring new ones.
ADDED_VOCAB = VOCAB + ["new", "x"]

field_params = st.fixed_dictionaries(
    {
        "k": param(1.5, 1.2, 2.0),
        "b": st.lists(param(0.75, 0.0, 1.0), max_size=3),
        "w": st.lists(param(3.0, 1.0, 0.0, -1.0), max_size=3),
    }
)


def documents(vocab, max_docs):
    # Empty documents and repeated terms are common.
    return st.lists(st.lists(st.sampled_from(vocab), max_size=5), max_size=max_docs)


def as_fields(docs, field_count):
    """Documents given as tuples of per-field token lists, as BM25F's list of fields."""
    return [[doc[f] for doc in docs] for f in range(field_count)]


def fresh(name, docs, params, field_count=None):
    obj = getattr(lexoran, name)()
    if name == "BM25F":
        obj.set_model(as_fields(docs, field_count), params["k"], params["b"], params["w"])
    else:
        obj.set_model(docs, *args(name, params))
    return obj


def file_bytes(obj, directory, tag):
    """The model file and the index file of an object."""
    out = []
    for kind, save in (("model", obj.save_model), ("index", obj.save_index)):
        path = os.path.join(directory, f"{tag}.{kind}")
        save(path)
        out.append(pathlib.Path(path).read_bytes())
    return out


class EditSequence(RuleBasedStateMachine):
    """Adds and removes on one object, checked against the oracle after every step."""

    name = None

    def __init__(self):
        super().__init__()
        self.directory = tempfile.TemporaryDirectory()

    def teardown(self):
        self.directory.cleanup()

    @initialize(data=st.data())
    def build(self, data):
        if self.name == "BM25F":
            self.field_count = data.draw(st.integers(1, 3), "fields")
            self.params = data.draw(field_params, "params")
        else:
            self.field_count = None
            self.params = data.draw(model_params[self.name], "params")
        self.docs = [self.document(d) for d in data.draw(documents(VOCAB[:4], 8), "corpus")]
        self.obj = fresh(self.name, self.docs, self.params, self.field_count)

    def document(self, tokens):
        # A BM25F document repeats its tokens in every field, one fewer each time.
        if self.name == "BM25F":
            return tuple(tokens[f:] for f in range(self.field_count))
        return tokens

    @rule(data=st.data())
    def add(self, data):
        added = [self.document(d) for d in data.draw(documents(ADDED_VOCAB, 4), "added")]
        if self.name == "BM25F":
            self.obj.add_documents(as_fields(added, self.field_count))
        else:
            self.obj.add_documents(added)
        self.docs += added

    @rule(data=st.data())
    def remove(self, data):
        n = len(self.docs)
        chosen = data.draw(st.lists(st.integers(0, n - 1), unique=True), "removed") if n else []
        # Some counted from the end, in any order.
        given = data.draw(st.permutations([i - n if i % 2 else i for i in chosen]), "given")
        self.obj.remove_documents(given)
        self.docs = [d for i, d in enumerate(self.docs) if i not in set(chosen)]

    @rule()
    def remove_all(self):
        self.obj.remove_documents(range(len(self.docs)))
        self.docs = []

    @invariant()
    def equals_a_fresh_build(self):
        if not hasattr(self, "obj"):
            return
        if self.name == "BM25F":
            model = oracle.FieldModel(as_fields(self.docs, self.field_count), self.params["k"], self.params["b"],
                                      self.params["w"])
            assert_state(self.obj, expected_fields(model))
        else:
            model = oracle.Model(self.name, self.docs, **self.params)
            assert_state(self.obj, expected_state(self.name, model))
        assert_same(self.obj.get_scores(QUERIES), oracle.scores(model.doc_n, model.tf, model.idf, QUERIES))
        n = min(3, model.doc_n)
        expected_scores, expected_indices = oracle.topk(model.doc_n, model.tf, model.idf, QUERIES, n)
        assert_same(self.obj.get_topk(QUERIES, n), (expected_scores, expected_indices))
        built = fresh(self.name, self.docs, self.params, self.field_count)
        assert file_bytes(self.obj, self.directory.name, "edited") == file_bytes(built, self.directory.name, "fresh")


def edit_sequence_test(name):
    machine = type(f"EditSequence{name}", (EditSequence,), {"name": name})
    machine.TestCase.settings = settings(max_examples=30, stateful_step_count=6, deadline=None)
    return machine.TestCase


for _name in SINGLE_FIELD + ["BM25F"]:
    globals()[f"TestEditSequence{_name}"] = edit_sequence_test(_name)


# ------------------------------------------------------------------ beyond the sequences

CORPUS = [["a", "b", "a"], [], ["c", "b"], ["d"]]
FIELD_CORPUS = [[["a"], ["b", "b"], []], [["c"], [], ["a", "d"]]]


def built(name):
    obj = getattr(lexoran, name)()
    obj.set_model(FIELD_CORPUS if name == "BM25F" else CORPUS)
    return obj


def assert_unchanged(obj, name, directory, files=2):
    expected = built(name)
    assert_same(state(obj), state(expected))
    assert file_bytes(obj, directory, "edited")[:files] == file_bytes(expected, directory, "fresh")[:files]


REFUSED = [
    # (call, error, message)
    (lambda o: o.add_documents(5), TypeError, "incompatible function arguments"),
    (lambda o: o.add_documents([["a", 1]]), TypeError, "incompatible function arguments"),
    (lambda o: o.add_documents("ab"), TypeError, "incompatible function arguments"),
    (lambda o: o.remove_documents([4]), IndexError, r"^document index 4 is out of range for 4 documents$"),
    (lambda o: o.remove_documents([-5]), IndexError, r"^document index -5 is out of range for 4 documents$"),
    (lambda o: o.remove_documents([2**70]), IndexError, "out of range"),
    (lambda o: o.remove_documents([1, 1]), ValueError, r"^document index 1 is given more than once$"),
    (lambda o: o.remove_documents([3, -1]), ValueError, r"^document index 3 is given more than once$"),
    (lambda o: o.remove_documents([0, 1.0]), TypeError, r"^document indices must be ints, not 'float'$"),
    (lambda o: o.remove_documents([True]), TypeError, r"^document indices must be ints, not 'bool'$"),
    (lambda o: o.remove_documents([np.True_]), TypeError, r"^document indices must be ints, not 'numpy\.bool_?'$"),
    (lambda o: o.remove_documents(np.array([False, True, False, False])), TypeError, "not 'numpy.bool"),
    (lambda o: o.remove_documents(["0"]), TypeError, "not 'str'"),
    (lambda o: o.remove_documents(0), TypeError, "incompatible function arguments"),
    (lambda o: o.remove_documents("01"), TypeError, "not 'str'"),
]
FIELD_REFUSED = [
    (lambda o: o.add_documents([[["a"]], []]), ValueError, r"field 1 lists 0, field 0 lists 1"),
    (lambda o: o.add_documents([[["a"]]]), ValueError, r"^the documents have 1 fields, the model 2$"),
    (lambda o: o.add_documents([["a"]]), TypeError, "incompatible function arguments"),
    (lambda o: o.remove_documents([3]), IndexError, r"^document index 3 is out of range for 3 documents$"),
]


@pytest.mark.parametrize(
    "name, call, error, match",
    [(n, *case) for n in SINGLE_FIELD for case in REFUSED] + [("BM25F", *case) for case in FIELD_REFUSED],
)
def test_refused_edits_change_nothing(name, call, error, match, tmp_path):
    obj = built(name)
    with pytest.raises(error, match=match):
        call(obj)
    assert_unchanged(obj, name, tmp_path)


@pytest.mark.parametrize("name, member", [("BM25", "freq holds 4"), ("TFIDF", "freq holds 4"), ("BM25F", r"field_freq\[0\] holds 3")])
def test_a_written_doc_n_that_disagrees_with_the_counts_is_refused(name, member, tmp_path):
    obj = built(name)
    obj.doc_n = 2
    for call in (lambda: obj.add_documents([]), lambda: obj.remove_documents([0])):
        with pytest.raises(ValueError, match=f"^{member} documents but doc_n is 2: which corpus to edit is unclear$"):
            call()
    obj.doc_n = built(name).doc_n
    # Only the model file: a written attribute may change how an index file stores the rows.
    assert_unchanged(obj, name, tmp_path, files=1)


@pytest.mark.parametrize("name", SINGLE_FIELD + ["BM25F"])
def test_written_members_are_recomputed_as_set_model_would(name):
    obj = built(name)
    obj.idf = {"zz": 1.0}
    obj.tf = {"zz": [0.5] * obj.doc_n}
    if name == "BM25F":
        obj.w = [2.0]  # one weight for two fields: set_model gives the second field 1.0
        obj.add_documents([[["n"]], [[]]])
        expected = lexoran.BM25F()
        expected.set_model([FIELD_CORPUS[0] + [["n"]], FIELD_CORPUS[1] + [[]]], w=[2.0])
    else:
        params = dict(DEFAULTS[name])
        if "k" in params:
            obj.k = params["k"] = 3.0
        # The corpus is what freq holds: written counts, zeros dropped, define it.
        obj.freq = [{"b": 2, "a": 0}, {}, {"c": 1}, {"a": 1, "d": 2}]
        obj.remove_documents([1])
        expected = getattr(lexoran, name)()
        expected.set_model([["b", "b"], ["c"], ["a", "d", "d"]], *args(name, params))
    assert_same(state(obj), state(expected))


@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_an_object_on_a_mapped_file_stops_using_it(name, tmp_path):
    path = tmp_path / "model.idx"
    built(name).save_index(str(path))
    obj = lexoran.load_index(str(path), mmap=True)
    added = [[["e"]], [["a", "a"]]] if name == "BM25F" else [["e", "a"]]
    obj.add_documents(added)
    # Emptied in place: an object still reading the mapping would fault here.
    path.write_bytes(b"")
    expected = built(name)
    expected.add_documents(added)
    assert_same(state(obj), state(expected))
    assert obj.get_scores(QUERIES) == expected.get_scores(QUERIES)


def test_an_unbuilt_object_takes_its_first_documents_with_its_own_parameters():
    obj = lexoran.BM25()
    obj.add_documents(CORPUS)
    expected = lexoran.BM25()
    expected.set_model(CORPUS, k=0.0, b=0.0)
    assert_same(state(obj), state(expected))
    obj = lexoran.BM25()
    obj.k, obj.b = 1.5, 0.75
    obj.add_documents(CORPUS)
    assert_same(state(obj), state(built("BM25")))
    fields = lexoran.BM25F()
    fields.k, fields.w = 1.5, [3.0, 1.0]
    fields.add_documents(FIELD_CORPUS)
    assert_same(state(fields), state(built("BM25F")))


def many_pairs(first, last):
    # Terms held 1 to 50 times and a filler that gives each document a length of its own.
    return [[f"t{j}" for j in range(50) for _ in range(j + 1)] + ["filler"] * (d + 1) for d in range(first, last)]


def wide_row(tag, terms=300):
    # More than 256 distinct terms: places in the row take two bytes.
    return [f"{tag}{j}" for j in range(terms)] + ["a"]


# Added documents that change the form a coded model is kept in (the codes run out, too many
# pairs to code, places of two bytes), which the edit must then give up or take up as a fresh
# build does; and removing them again.
FORM_CHANGES = {
    "codes run out": (many_pairs(0, 1250), many_pairs(1250, 1320)),
    "too many counts and lengths to code": ([["a"] * 16000] + [["b"] * (d + 1) for d in range(1000)],
                                            [["a"] * 17000 + ["c"]]),
    "rows become wide": ([["a", "b", "a"], ["c"], []] * 3, [["b"], wide_row("w"), ["a", "w3"]]),
    "rows stay wide": ([["a", "b"], wide_row("w"), ["c", "a"]], [wide_row("v", 280), ["w5", "b"]]),
}


@pytest.mark.parametrize("case", FORM_CHANGES)
def test_an_edit_that_changes_the_kept_form_ends_as_a_fresh_build(case, tmp_path):
    kept, added = FORM_CHANGES[case]
    obj = lexoran.BM25()
    obj.set_model(kept)
    obj.add_documents(added)
    expected = lexoran.BM25()
    expected.set_model(kept + added)
    assert_same(state(obj), state(expected))
    assert file_bytes(obj, tmp_path, "edited") == file_bytes(expected, tmp_path, "fresh")
    obj.remove_documents(range(len(kept), len(kept) + len(added)))
    expected.set_model(kept)
    assert_same(state(obj), state(expected))
    assert file_bytes(obj, tmp_path, "edited") == file_bytes(expected, tmp_path, "fresh")


@pytest.mark.parametrize("write", [
    lambda o: setattr(o, "dl", [7, 7, 7, 7]),
    lambda o: setattr(o, "freq", [{"a": 1}, {"b": 3}, {}, {"c": 1, "d": 1}]),
], ids=["dl", "freq"])
def test_weights_reweighed_after_a_write_still_edit_the_counts(write, tmp_path):
    # set_tf after the write makes coded columns again, but the written lengths or counts must
    # not be trusted beside them: the edit starts from what freq holds.
    obj = built("BM25")
    write(obj)
    obj.set_tf(1.5, 0.75)
    rows = [[t for t, c in row.items() for _ in range(c)] for row in obj.freq]
    obj.add_documents([["x", "a"]])
    expected = lexoran.BM25()
    expected.set_model(rows + [["x", "a"]])
    assert_same(state(obj), state(expected))
    obj.remove_documents([0])
    expected.set_model(rows[1:] + [["x", "a"]])
    assert_same(state(obj), state(expected))
    assert file_bytes(obj, tmp_path, "edited") == file_bytes(expected, tmp_path, "fresh")


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_taken_before_an_edit_keep_their_documents(how):
    # Edits change the columns where they lie: never where a copy still reads them.
    obj = built("BM25")
    before = state(obj)
    dup = how(obj)
    obj.add_documents([["x", "a", "x"], ["b"]])
    obj.remove_documents([0, 2])
    assert_same(state(dup), before)
    dup.remove_documents([1])
    expected = lexoran.BM25()
    expected.set_model(CORPUS[:1] + CORPUS[2:])
    assert_same(state(dup), state(expected))
    expected.set_model([CORPUS[1], CORPUS[3], ["x", "a", "x"], ["b"]])
    assert_same(state(obj), state(expected))
