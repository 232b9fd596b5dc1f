"""Model and corpus files: round trips, plain pickles, failed loads and saves."""

import collections
import errno
import os
import pickle
import re
import tempfile

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    OTHER_PARAMS,
    CLASS_ORDER,
    DEFAULTS,
    FILE_ATTRS,
    FILE_KEYS,
    READ_KEYS,
    args,
    assert_same,
    build,
    check_retrieval,
    corpora,
    model_params,
    queries,
    state,
    weight_tables,
)

MODELS = CLASS_ORDER[1:]
CAST = r"^Unable to cast Python instance of type"

CORPUS_A = [["a", "b", "a"], ["b"], ["c", "a"], []]
CORPUS_B = [["x"], ["y", "x"]]
FIELDS_A = [[["a", "b"], ["b"], ["c"]], [["a", "a", "c"], ["c", "d"], []]]
FIELDS_B = [[["x"], ["y", "x"]]]


def make(name, which="A"):
    obj = getattr(lexoran, name)()
    if name == "BM25F":
        if which == "A":
            obj.set_model(FIELDS_A)
        else:
            obj.set_model(FIELDS_B, 2.0, [0.5], [2.0])
    elif which == "A":
        obj.set_model(CORPUS_A, *args(name, DEFAULTS[name]))
    else:
        obj.set_model(CORPUS_B, *args(name, OTHER_PARAMS[name]))
    return obj


def saved(name, tmp_path):
    """A model file of the class as a dict, read with plain pickle."""
    path = tmp_path / f"{name}.pkl"
    make(name).save_model(str(path))
    return read(path)


def read(path):
    with open(path, "rb") as f:
        return pickle.load(f)


def write(path, value, protocol=None):
    with open(path, "wb") as f:
        pickle.dump(value, f, protocol)
    return str(path)


def assert_unchanged(obj, before, where="object"):
    assert_same(state(obj), before, where)


# ------------------------------------------------------------- round trip


@pytest.mark.parametrize("name", MODELS)
def test_file_is_a_plain_dict_in_key_order(name, tmp_path):
    data = saved(name, tmp_path)
    assert (tmp_path / f"{name}.pkl").read_bytes()[:2] == bytes([pickle.PROTO[0], pickle.DEFAULT_PROTOCOL])
    assert type(data) is dict
    assert list(data) == FILE_KEYS[name]
    src = make(name)
    for key in FILE_KEYS[name]:
        if key == "field_df":
            expected = oracle.FieldModel(FIELDS_A, 1.5, [0.75, 0.75], [3.0, 1.0]).field_df
        else:
            expected = getattr(src, key)
        assert_same(data[key], expected, key)


@pytest.mark.parametrize("name", MODELS)
def test_round_trip_restores_every_member(name, tmp_path):
    src = make(name)
    path = str(tmp_path / "m.pkl")
    src.save_model(path)
    dst = getattr(lexoran, name)()
    dst.load_model(path)
    expected = state(src)
    if name == "TFIDF":
        expected["avgdl"] = 0.0  # not in the file; a fresh object keeps 0.0
    assert_same(state(dst), expected)
    queries = [["a"], ["b", "c", "a"], ["zz"], []]
    assert_same(dst.get_scores(queries), src.get_scores(queries))
    assert_same(dst.get_topk(queries, 3), src.get_topk(queries, 3))
    again = str(tmp_path / "again.pkl")
    dst.save_model(again)
    assert_same(read(again), read(path))


@pytest.mark.parametrize("name", MODELS)
def test_load_replaces_a_held_model(name, tmp_path):
    path = str(tmp_path / "m.pkl")
    make(name, "A").save_model(path)
    obj = make(name, "B")
    before = state(obj)
    obj.load_model(path)
    expected = state(make(name, "A"))
    for attr in set(expected) - set(FILE_ATTRS[name]):
        expected[attr] = before[attr]  # members outside the file stay as they were
    assert_same(state(obj), expected)


@pytest.mark.parametrize("name", CLASS_ORDER[1:-1])
@settings(max_examples=25, deadline=None)
@given(data=st.data(), corpus=corpora, qs=queries)
def test_round_trip_of_random_models(name, data, corpus, qs):
    params = data.draw(model_params[name], label="params")
    src = build(name, corpus, params)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.pkl")
        src.save_model(path)
        dst = getattr(lexoran, name)()
        dst.load_model(path)
    expected = state(src)
    if name == "TFIDF":
        expected["avgdl"] = 0.0
    assert_same(state(dst), expected)
    assert_same(dst.get_scores(qs), src.get_scores(qs))


@settings(max_examples=60, deadline=None)
@given(table=weight_tables(), qs=st.lists(st.lists(st.sampled_from(list("abcdez")), max_size=5), max_size=3))
def test_loaded_weights_score_as_written(table, qs):
    """Weights in a file need not come from any model; they score as they are."""
    doc_n, tf, idf = table
    data = {"k": 1.0, "b": 0.5, "dl": [1] * doc_n, "avgdl": 1.0, "doc_n": doc_n, "freq": [{}] * doc_n,
            "df": {}, "tf": tf, "idf": idf}
    obj = lexoran.BM25()
    with tempfile.TemporaryDirectory() as tmp:
        obj.load_model(write(os.path.join(tmp, "w.pkl"), data))
    assert_same(obj.tf, tf)
    check_retrieval(obj, doc_n, tf, idf, qs, [str(i) for i in range(doc_n)])


def test_bm25t_scores_with_stored_weights(tmp_path):
    src = make("BM25T")
    path = str(tmp_path / "m.pkl")
    src.save_model(path)
    data = read(path)
    data["tf"] = {t: [7.0] * len(v) for t, v in data["tf"].items()}
    data["optk_set"] = {"only": 1.0}
    dst = lexoran.BM25T()
    dst.load_model(write(tmp_path / "edited.pkl", data))
    assert dst.optk_set == {"only": 1.0}
    assert dst.get_scores([["a"]]) == [[7.0 * src.idf["a"]] * 4]


def test_loaded_parameters_reproduce_the_weights(tmp_path):
    path = str(tmp_path / "m.pkl")
    make("BM25").save_model(path)
    obj = lexoran.BM25()
    obj.load_model(path)
    tf = obj.tf
    obj.set_tf(obj.k, obj.b)
    assert_same(obj.tf, tf)


@pytest.mark.parametrize("protocol", [0, 2, 4, 5])
def test_hand_written_files_load(tmp_path, protocol):
    data = saved("BM25", tmp_path)
    data["extra"] = {"ignored": [1, 2, (3, None)]}
    data["k"] = 2  # an int for a float
    data["dl"] = tuple(data["dl"])  # any sequence for a list
    obj = lexoran.BM25()
    obj.load_model(write(tmp_path / "h.pkl", data, protocol))
    assert_same(obj.k, 2.0)
    assert_same(obj.dl, list(data["dl"]))
    assert_same(obj.tf, data["tf"])


def test_list_of_pairs_loads_like_the_dict(tmp_path):
    data = saved("BM25", tmp_path)
    obj = lexoran.BM25()
    obj.load_model(write(tmp_path / "pairs.pkl", list(data.items())))
    assert_same(state(obj), state(make("BM25")))


def test_saving_twice_keeps_the_second(tmp_path):
    path = str(tmp_path / "m.pkl")
    make("BM25", "A").save_model(path)
    make("BM25", "B").save_model(path)
    obj = lexoran.BM25()
    obj.load_model(path)
    assert_same(state(obj), state(make("BM25", "B")))


# -------------------------------------------------------- cross-class loads


@pytest.mark.parametrize(
    "writer, reader",
    [("BM25", "TFIDF"), ("BM25", "BM11"), ("BM25", "BM15"), ("BM11", "BM15"), ("BM15", "BM11"),
     ("BM25L", "BM25Plus"), ("BM25Plus", "BM25L"), ("BM25T", "BM25")],
)
def test_compatible_files_load_across_classes(writer, reader, tmp_path):
    path = str(tmp_path / "m.pkl")
    src = make(writer)
    src.save_model(path)
    obj = make(reader, "B")
    before = state(obj)
    obj.load_model(path)
    for attr in state(obj):
        expected = getattr(src, attr) if attr in FILE_ATTRS[reader] else before[attr]
        assert_same(getattr(obj, attr), expected, attr)


MISSING = [("BM25", "BM25L", "delta"), ("BM25", "BM25T", "eps"), ("BM25L", "BM25T", "eps"),
           ("TFIDF", "BM25", "k"), ("BM11", "BM25", "b"), ("TFIDF", "BM11", "k"), ("BM25F", "BM11", "dl"),
           ("BM25F", "TFIDF", "dl")]
# One model stores b as a float, the other as a list of floats.
MISTYPED = [("BM25", "BM25F"), ("BM25F", "BM25")]


@pytest.mark.parametrize(
    "writer, reader, error, match",
    [(w, r, KeyError, repr(key)) for w, r, key in MISSING] + [(w, r, RuntimeError, CAST) for w, r in MISTYPED],
)
def test_incompatible_files_fail_at_the_first_bad_key(writer, reader, error, match, tmp_path):
    path = str(tmp_path / "m.pkl")
    make(writer).save_model(path)
    obj = make(reader, "B")
    before = state(obj)
    with pytest.raises(error) as err:
        obj.load_model(path)
    if error is KeyError:
        assert repr(err.value.args[0]) == match and len(err.value.args) == 1
    else:
        assert re.search(match, str(err.value))
    assert_unchanged(obj, before)


# ------------------------------------------------------------ failed loads


def key_cases():
    return [
        pytest.param(name, key, id=f"{name}-{key}")
        for name in MODELS
        for key in FILE_KEYS[name]
    ]


@pytest.mark.parametrize("name, key", key_cases())
def test_missing_key_changes_nothing(name, key, tmp_path):
    data = saved(name, tmp_path)
    del data[key]
    obj = make(name, "B")
    before = state(obj)
    with pytest.raises(KeyError) as err:
        obj.load_model(write(tmp_path / "bad.pkl", data))
    assert err.value.args == (key,)
    assert_unchanged(obj, before)


@pytest.mark.parametrize("name, key", key_cases())
def test_value_that_does_not_convert_changes_nothing(name, key, tmp_path):
    data = saved(name, tmp_path)
    data[key] = None
    obj = make(name, "B")
    before = state(obj)
    with pytest.raises(RuntimeError, match=CAST):
        obj.load_model(write(tmp_path / "bad.pkl", data))
    assert_unchanged(obj, before)


@pytest.mark.parametrize("name", MODELS)
def test_first_failure_in_read_order_wins(name, tmp_path):
    order = READ_KEYS[name]
    data = saved(name, tmp_path)
    obj = make(name, "B")
    before = state(obj)
    for i in range(len(order) - 1):
        early, late = order[i], order[i + 1]
        bad_early = dict(data)
        bad_early[early] = "not a value"
        del bad_early[late]
        with pytest.raises(RuntimeError, match=CAST):
            obj.load_model(write(tmp_path / "e.pkl", bad_early))
        bad_late = dict(data)
        del bad_late[early]
        bad_late[late] = "not a value"
        with pytest.raises(KeyError) as err:
            obj.load_model(write(tmp_path / "l.pkl", bad_late))
        assert err.value.args == (early,)
        two_missing = {k: v for k, v in data.items() if k not in (early, late)}
        with pytest.raises(KeyError) as err:
            obj.load_model(write(tmp_path / "m.pkl", two_missing))
        assert err.value.args == (early,)
    assert_unchanged(obj, before)


def test_bm25f_reads_field_dl_before_doc_n(tmp_path):
    data = saved("BM25F", tmp_path)
    del data["doc_n"], data["field_dl"]
    with pytest.raises(KeyError) as err:
        lexoran.BM25F().load_model(write(tmp_path / "bad.pkl", data))
    assert err.value.args == ("field_dl",)


@pytest.mark.parametrize(
    "key, value",
    [("doc_n", 4.0), ("doc_n", -1), ("dl", [1.5, 1, 2, 0]), ("dl", [-1, 1, 2, 0]), ("dl", "1234"),
     ("df", [("a", 1.0)]), ("freq", [{"a": 1.0}, {}, {}, {}]), ("tf", {"a": "1234"}), ("idf", {"a": "x"}),
     ("k", "1.5"), ("avgdl", [2.0])],
)
def test_conversion_rules_of_loaded_values(key, value, tmp_path):
    data = saved("BM25", tmp_path)
    data[key] = value
    obj = make("BM25", "B")
    before = state(obj)
    with pytest.raises(RuntimeError, match=CAST):
        obj.load_model(write(tmp_path / "bad.pkl", data))
    assert_unchanged(obj, before)


@pytest.mark.parametrize("value", [2**32, -1, 3.0])
def test_bm25t_max_iter_must_fit_32_bits(value, tmp_path):
    data = saved("BM25T", tmp_path)
    data["max_iter"] = value
    obj = make("BM25T", "B")
    before = state(obj)
    with pytest.raises(RuntimeError, match=CAST):
        obj.load_model(write(tmp_path / "bad.pkl", data))
    assert_unchanged(obj, before)


FIELD_COUNT = ("b", "w", "field_dl", "field_avgdl", "field_df", "field_freq")


def size_cases():
    out = []
    for name in MODELS:
        if name == "BM25F":
            continue
        out += [
            (name, "doc_n", lambda d: d.update(doc_n=d["doc_n"] + 1), ("doc_n", "dl", "freq", "tf")),
            (name, "dl", lambda d: d["dl"].pop(), ("dl", "doc_n")),
            (name, "freq", lambda d: d["freq"].append({}), ("freq", "doc_n")),
            (name, "tf short", lambda d: d["tf"]["a"].pop(), ("tf",)),
            (name, "tf long", lambda d: d["tf"]["b"].append(1.0), ("tf",)),
        ]
    out += [
        ("BM25F", "doc_n", lambda d: d.update(doc_n=d["doc_n"] + 1), ("doc_n", "field_dl", "field_freq", "tf")),
        ("BM25F", "b", lambda d: d["b"].pop(), FIELD_COUNT),
        ("BM25F", "w", lambda d: d["w"].append(1.0), FIELD_COUNT),
        ("BM25F", "field_dl count", lambda d: d["field_dl"].pop(), FIELD_COUNT),
        ("BM25F", "field_dl docs", lambda d: d["field_dl"][1].pop(), ("field_dl",)),
        ("BM25F", "field_avgdl", lambda d: d["field_avgdl"].append(1.0), FIELD_COUNT),
        ("BM25F", "field_df", lambda d: d["field_df"].pop(), FIELD_COUNT),
        ("BM25F", "field_freq count", lambda d: d["field_freq"].pop(), FIELD_COUNT),
        ("BM25F", "field_freq docs", lambda d: d["field_freq"][0].append({}), ("field_freq",)),
        ("BM25F", "tf", lambda d: d["tf"]["c"].pop(), ("tf",)),
    ]
    return [pytest.param(n, edit, keys, id=f"{n}-{label}") for n, label, edit, keys in out]


@pytest.mark.parametrize("name, edit, keys", size_cases())
def test_sizes_that_disagree_are_refused(name, edit, keys, tmp_path):
    data = saved(name, tmp_path)
    edit(data)
    obj = make(name, "B")
    before = state(obj)
    with pytest.raises(ValueError) as err:
        obj.load_model(write(tmp_path / "bad.pkl", data))
    assert any(k in str(err.value) for k in keys), str(err.value)
    assert_unchanged(obj, before)


@pytest.mark.parametrize("name", MODELS)
def test_sizes_are_checked_only_after_every_key_converted(name, tmp_path):
    data = saved(name, tmp_path)
    data["doc_n"] += 1
    last = READ_KEYS[name][-1]
    obj = make(name, "B")
    before = state(obj)
    missing = {k: v for k, v in data.items() if k != last}
    with pytest.raises(KeyError):
        obj.load_model(write(tmp_path / "m.pkl", missing))
    with pytest.raises(RuntimeError, match=CAST):
        obj.load_model(write(tmp_path / "c.pkl", {**data, last: None}))
    assert_unchanged(obj, before)


# --------------------------------------------------------------- envelope


class Trap:
    """Unpickling this would create the marker file."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (open, (self.path, "w"))


@pytest.mark.parametrize("name", MODELS)
def test_globals_in_a_file_are_refused(name, tmp_path):
    marker = tmp_path / "marker"
    data = saved(name, tmp_path)
    obj = make(name, "B")
    before = state(obj)
    for payload in (Trap(str(marker)), {**data, "extra": Trap(str(marker))}, collections.OrderedDict(data)):
        with pytest.raises(pickle.UnpicklingError):
            obj.load_model(write(tmp_path / "evil.pkl", payload))
        with pytest.raises(pickle.UnpicklingError):
            obj.load_corpus(str(tmp_path / "evil.pkl"))
    assert not marker.exists()
    assert_unchanged(obj, before)


@pytest.mark.parametrize(
    "content, error",
    [(b"", EOFError), (b"not a pickle", pickle.UnpicklingError), (pickle.dumps(5), TypeError),
     (pickle.dumps([(1, 2, 3)]), ValueError)],
)
def test_file_that_is_not_a_dict(content, error, tmp_path):
    path = tmp_path / "bad.pkl"
    path.write_bytes(content)
    obj = make("BM25")
    before = state(obj)
    with pytest.raises(error):
        obj.load_model(str(path))
    assert_unchanged(obj, before)


@pytest.mark.parametrize("name", MODELS)
def test_missing_paths(name, tmp_path):
    obj = make(name)
    before = state(obj)
    with pytest.raises(FileNotFoundError):
        obj.load_model(str(tmp_path / "absent.pkl"))
    with pytest.raises(FileNotFoundError):
        obj.save_model(str(tmp_path / "no-dir" / "m.pkl"))
    assert not (tmp_path / "no-dir").exists()
    assert_unchanged(obj, before)


@pytest.mark.parametrize("name", MODELS)
def test_undecodable_term_leaves_files_alone(name, tmp_path):
    obj = getattr(lexoran, name)()
    if name == "BM25F":
        obj.set_model([[[b"\xff", "a"], ["a"]]])
    else:
        obj.set_model([[b"\xff", "a"], ["a"]])
    with pytest.raises(UnicodeDecodeError):
        obj.tf
    existing = tmp_path / "existing.pkl"
    existing.write_bytes(b"keep me")
    with pytest.raises(UnicodeDecodeError):
        obj.save_model(str(existing))
    assert existing.read_bytes() == b"keep me"
    with pytest.raises(UnicodeDecodeError):
        obj.save_model(str(tmp_path / "new.pkl"))
    assert not (tmp_path / "new.pkl").exists()


def test_base_file_methods_dispatch_to_the_model(tmp_path):
    obj = make("BM25")
    path = tmp_path / "via-base.pkl"
    lexoran.Base.save_model(obj, str(path))
    assert list(read(path)) == FILE_KEYS["BM25"]
    fresh = lexoran.BM25()
    lexoran.Base.load_model(fresh, str(path))
    assert_same(state(fresh), state(obj))


def test_plain_base_file_methods_do_nothing(tmp_path):
    obj = lexoran.Base()
    obj.init([["a"]])
    before = state(obj)
    path = tmp_path / "base.pkl"
    assert obj.save_model(str(path)) is None
    assert not path.exists()
    write(path, {"doc_n": 5})
    assert obj.load_model(str(path)) is None
    assert obj.load_model(str(tmp_path / "absent")) is None
    assert_unchanged(obj, before)


# ------------------------------------------------------------ corpus files


@pytest.mark.parametrize("corpus", [["first doc", "second", "", "é 日本"], []])
def test_corpus_round_trip(corpus, tmp_path):
    path = str(tmp_path / "c.pkl")
    obj = lexoran.Base()
    assert obj.save_corpus(path, corpus) is None
    assert_same(read(path), {"corpus": corpus})
    assert_same(obj.load_corpus(path), corpus)
    assert_same(lexoran.Base().load_corpus(filepath=path), corpus)


def test_corpus_arguments_convert(tmp_path):
    path = str(tmp_path / "c.pkl")
    lexoran.Base().save_corpus(filepath=path, corpus=("a", b"b", bytearray(b"c")))
    assert lexoran.Base().load_corpus(path) == ["a", "b", "c"]
    with pytest.raises(TypeError):
        lexoran.Base().save_corpus(path, "abc")
    with pytest.raises(TypeError):
        lexoran.Base().save_corpus(path, ["a", 1])


@pytest.mark.parametrize(
    "stored, loaded",
    [(("x", "y"), ["x", "y"]), ("abc", ["a", "b", "c"]), ([1, None, "z"], [1, None, "z"]), ({"k": 1}, ["k"])],
)
def test_corpus_value_is_made_a_list(stored, loaded, tmp_path):
    path = write(tmp_path / "c.pkl", {"corpus": stored, "other": 1})
    assert lexoran.Base().load_corpus(path) == loaded


@pytest.mark.parametrize(
    "content, error",
    [({"corpora": []}, KeyError), ({"corpus": 5}, TypeError), ([("corpus", ["a"])], None)],
)
def test_corpus_file_errors(content, error, tmp_path):
    path = write(tmp_path / "c.pkl", content)
    if error is None:
        assert lexoran.Base().load_corpus(path) == ["a"]
    else:
        with pytest.raises(error):
            lexoran.Base().load_corpus(path)


def test_corpus_file_paths(tmp_path):
    with pytest.raises(FileNotFoundError):
        lexoran.Base().load_corpus(str(tmp_path / "absent"))
    with pytest.raises(FileNotFoundError):
        lexoran.Base().save_corpus(str(tmp_path / "no-dir" / "c.pkl"), ["a"])
    assert not (tmp_path / "no-dir").exists()


def test_undecodable_corpus_entry_leaves_files_alone(tmp_path):
    existing = tmp_path / "c.pkl"
    existing.write_bytes(b"keep me")
    with pytest.raises(UnicodeDecodeError):
        lexoran.Base().save_corpus(str(existing), ["fine", b"\xfe"])
    assert existing.read_bytes() == b"keep me"
    with pytest.raises(UnicodeDecodeError):
        lexoran.Base().save_corpus(str(tmp_path / "new.pkl"), [b"\xfe"])
    assert not (tmp_path / "new.pkl").exists()


@pytest.mark.parametrize("name", MODELS)
def test_corpus_files_on_a_model(name, tmp_path):
    obj = make(name)
    before = state(obj)
    path = str(tmp_path / "c.pkl")
    obj.save_corpus(path, ["d0", "d1"])
    assert obj.load_corpus(path) == lexoran.Base().load_corpus(path) == ["d0", "d1"]
    model_file = str(tmp_path / "m.pkl")
    obj.save_model(model_file)
    with pytest.raises(KeyError) as err:
        obj.load_corpus(model_file)
    assert err.value.args == ("corpus",)
    assert_unchanged(obj, before)


def test_corpus_file_is_not_a_model_file(tmp_path):
    path = str(tmp_path / "c.pkl")
    lexoran.Base().save_corpus(path, ["x"])
    with pytest.raises(KeyError) as err:
        lexoran.BM25().load_model(path)
    assert err.value.args == ("k",)


# ------------------------------------------------------- saves: names and links

# Every save that replaces a file: each class's model file, a corpus file and an index file.
SAVES = MODELS + ["corpus", "index"]
WIDE = {2: "é", 3: "€", 4: "😀"}


def save_to(writer, path):
    if writer == "corpus":
        lexoran.Base().save_corpus(path, ["d0", "d1"])
    elif writer == "index":
        make("BM25").save_index(path)
    else:
        make(writer).save_model(path)


def assert_saved(writer, path):
    """The file holds the bytes a save to a plain name writes."""
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.pkl")
        save_to(writer, plain)
        with open(plain, "rb") as f, open(path, "rb") as g:
            assert g.read() == f.read()


def wide_name(length, width):
    """A name of `length` bytes: characters of `width` bytes, ASCII ones to make up the rest."""
    wide, rest = divmod(length - len(".pkl"), width)
    return WIDE[width] * wide + "x" * rest + ".pkl"


def assert_fails_as_open(save, path):
    with pytest.raises(OSError) as expected:
        open(path, "wb")
    with pytest.raises(OSError) as raised:
        save(path)
    assert type(raised.value) is type(expected.value) and str(raised.value) == str(expected.value)
    return raised.value


@pytest.mark.parametrize("writer", SAVES)
@pytest.mark.parametrize("width", sorted(WIDE))
@pytest.mark.parametrize("length", [237, 250, 255])
def test_names_up_to_the_limit_in_bytes_save(length, width, writer, tmp_path, monkeypatch):
    """The limit counts bytes of the encoded name; the temporary name beside the target keeps
    within it, cut between characters."""
    if os.pathconf(tmp_path, "PC_NAME_MAX") != 255:
        pytest.skip("a file system without the usual 255-byte name limit")
    name = wide_name(length, width)
    assert len(os.fsencode(name)) == length
    temporaries = []
    replace = os.replace

    def watched(source, target):
        temporaries.append(os.path.basename(source))
        replace(source, target)

    monkeypatch.setattr(os, "replace", watched)
    path = str(tmp_path / name)
    save_to(writer, path)
    save_to(writer, path)  # over the file the first save made
    assert os.listdir(tmp_path) == [name]
    assert len(temporaries) == 2
    for temporary in temporaries:
        assert len(os.fsencode(temporary)) <= 255
        kept = os.fsencode(temporary).decode("utf-8")[1:-len(".0123456789ab.tmp")]
        assert name.startswith(kept) and len(os.fsencode(kept)) > min(length, 237) - width
    assert_saved(writer, path)


@pytest.mark.parametrize("writer", SAVES)
def test_a_name_past_the_limit_fails_as_open_fails(writer, tmp_path):
    error = assert_fails_as_open(lambda path: save_to(writer, path), str(tmp_path / wide_name(256, 3)))
    assert error.errno == errno.ENAMETOOLONG
    assert os.listdir(tmp_path) == []


# Symbolic links (name: where it points) and the path saved to.
LOOPS = {
    "a link to itself": ({"m.pkl": "m.pkl"}, "m.pkl"),
    "two links to each other": ({"m.pkl": "n.pkl", "n.pkl": "m.pkl"}, "m.pkl"),
    "a link into a loop": ({"m.pkl": "a", "a": "b", "b": "a"}, "m.pkl"),
    "a folder that is a loop": ({"d": "d"}, "d/m.pkl"),
}


@pytest.mark.parametrize("writer", SAVES)
@pytest.mark.parametrize("links, saved", LOOPS.values(), ids=LOOPS.keys())
def test_a_symlink_loop_fails_as_open_fails_and_stays(links, saved, writer, tmp_path):
    for link, to in links.items():
        (tmp_path / link).symlink_to(to)
    error = assert_fails_as_open(lambda path: save_to(writer, path), str(tmp_path / saved))
    assert error.errno == errno.ELOOP
    assert sorted(os.listdir(tmp_path)) == sorted(links)
    assert {link: os.readlink(tmp_path / link) for link in links} == links


@pytest.mark.parametrize("writer", SAVES)
def test_a_dangling_link_gets_its_target_written(writer, tmp_path):
    """As open(path, "wb") does: the file is made where the link points, and the link stays."""
    (tmp_path / "link.pkl").symlink_to("target.pkl")
    save_to(writer, str(tmp_path / "link.pkl"))
    assert (tmp_path / "link.pkl").is_symlink() and (tmp_path / "target.pkl").is_file()
    assert sorted(os.listdir(tmp_path)) == ["link.pkl", "target.pkl"]
    assert_saved(writer, str(tmp_path / "link.pkl"))
