"""get_topk's result lists: plain float and int objects, the same values as search's arrays, and
each document's int object shared between the rows of a batch that ranks many entries (ints are
immutable), as tied neighbours share one float."""

import random
import sys

import pytest

import lexoran

DOCS = 600  # indices above 256, whose ints CPython does not keep cached


def corpus(seed, docs=DOCS):
    rng = random.Random(seed)
    words = [f"w{i}" for i in range(40)]
    return [[rng.choice(words) for _ in range(rng.randint(1, 12))] for _ in range(docs)]


def model(seed, docs=DOCS):
    m = lexoran.BM25()
    m.set_model(corpus(seed, docs), 1.5, 0.75)
    return m


# (queries, n): a batch ranking as many entries as documents or more shares each document's
# object; a few short rows of a larger corpus do not, and both give the same values.
CASES = [
    (40, DOCS),   # every document in every row
    (200, 50),
    (3, 5),       # 15 entries: no table over the documents
    (1, 1),
    (0, 10),
]


@pytest.mark.parametrize("queries,n", CASES)
@pytest.mark.parametrize("seed", [0, 1])
def test_lists_hold_the_arrays_values(queries, n, seed):
    m = model(seed)
    rng = random.Random(seed + 100)
    qs = [[f"w{rng.randrange(45)}" for _ in range(rng.randint(1, 4))] for _ in range(queries)]
    scores, indices = m.get_topk(qs, n)
    assert len(scores) == len(indices) == queries
    if not qs:
        return
    s, i = m.search(qs, n, threads=1)
    for row in range(queries):
        assert all(type(x) is int for x in indices[row])
        assert all(type(x) is float for x in scores[row])
        assert indices[row] == i[row].tolist()
        assert [repr(x) for x in scores[row]] == [repr(x) for x in s[row].tolist()]


def test_many_entries_share_each_documents_int():
    m = model(2)
    qs = [["w1", "w2"], ["w3"], ["w4", "w1", "w9"]] * 10
    _scores, indices = m.get_topk(qs, DOCS)
    first = {d: obj for obj, d in ((x, x) for x in indices[0])}
    for row in indices[1:]:
        for x in row:
            assert x is first[x]


def test_shared_ints_outlive_the_call_and_each_other():
    m = model(3)
    qs = [["w1"], ["w2", "w5"]] * 20
    _scores, indices = m.get_topk(qs, DOCS)
    kept = indices[7]
    at = kept.index(500)  # not one of CPython's cached small ints
    before = sys.getrefcount(kept[at])
    assert before >= 40  # every row holds the one object
    del _scores, indices
    # Only `kept` (and getrefcount's argument) still refers to it: the table let its references go.
    after = sys.getrefcount(kept[at])
    assert after == 2
    assert sorted(kept) == list(range(DOCS))
    for _ in range(3):
        again = m.get_topk(qs, DOCS)[1]
        assert again[7] == kept
