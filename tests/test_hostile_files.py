"""Hostile and broken files: refused before anything runs, in bounded memory, as UnpicklingError;
saves that never destroy the file they replace; any path-like object as a path.

Cases that would kill the interpreter if the guard regressed (a C stack overflow, a memory bomb,
a command run through the extension registry) run in a child process with limits of its own.
"""

import json
import os
import pathlib
import pickle
import pickletools
import platform
import stat
import struct
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import lexoran
from helpers import CLASS_ORDER, DEFAULTS, args, assert_same, state

MODELS = CLASS_ORDER[1:]
# Every reader of files: load_model of each model class, and load_corpus.
READERS = MODELS + ["corpus"]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "a", "d"], []]
FIELDS = [[["a", "b"], ["b"], ["c"]], [["a", "a", "c"], ["c", "d"], []]]


def model(name, corpus=CORPUS):
    obj = getattr(lexoran, name)()
    if name == "BM25F":
        obj.set_model(FIELDS)
    else:
        obj.set_model(corpus, *args(name, DEFAULTS[name]))
    return obj


def load(reader, path):
    if reader == "corpus":
        return lexoran.Base().load_corpus(path)
    if reader == "index":
        return lexoran.load_index(path)
    return getattr(lexoran, reader)().load_model(path)


def saved_bytes(reader, tmp_path):
    path = tmp_path / f"saved-{reader}.pkl"
    if reader == "corpus":
        lexoran.Base().save_corpus(str(path), ["first doc", "second", "é 日本"])
    else:
        model(reader).save_model(str(path))
    return path.read_bytes()


def written(tmp_path, data, name="file.pkl"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


# ----------------------------------------------------------- child processes

# Runs before the test code in every child: caps the address space at what the interpreter has
# mapped so far plus a budget (measured, not fixed, so that a sanitizer's reservations fit).
CHILD_PRELUDE = """
import json, os, pickle, resource, signal, sys
pages = int(open("/proc/self/statm").read().split()[0])
budget = pages * os.sysconf("SC_PAGE_SIZE") + {budget}
resource.setrlimit(resource.RLIMIT_AS, (budget, budget))
import lexoran

def load(reader, path):
    if reader == "corpus":
        return lexoran.Base().load_corpus(path)
    return getattr(lexoran, reader)().load_model(path)

def outcome(call, *args):
    try:
        call(*args)
    except BaseException as error:
        return type(error).__name__
    return "returned"
"""


def run_child(code, cwd, budget=1 << 30):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(lexoran.__file__), env.get("PYTHONPATH", "")])
    source = CHILD_PRELUDE.format(budget=budget) + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", source], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, f"child died ({done.returncode}):\n{done.stderr[-3000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


# ------------------------------------------------------ refused before running


def extension_payload(command):
    """EXT2 0x7ABC applied to (command,): os.system once copyreg maps the code to it."""
    return b"\x80\x02\x83\xbc\x7a(V" + command.encode() + b"\ntR."


@pytest.mark.parametrize("reader", READERS)
def test_extension_codes_run_nothing(reader, tmp_path):
    """The unpickler resolves EXT codes from copyreg's cache without asking find_class."""
    result = run_child(
        f"""
        import copyreg
        copyreg.add_extension("os", "system", 0x7ABC)
        assert pickle.loads(b"\\x80\\x02\\x83\\xbc\\x7a.") is os.system  # resolved once: now cached
        payload = {extension_payload("touch pwned")!r}
        with open("hostile.pkl", "wb") as f:
            f.write(payload)
        ours = outcome(load, {reader!r}, "hostile.pkl")
        ran = os.path.exists("pwned")

        # The payload is live: an unpickler whose find_class refuses everything still runs it.
        class RefuseGlobals(pickle.Unpickler):
            def find_class(self, module, name):
                raise pickle.UnpicklingError(name)

        with open("control.pkl", "wb") as f:
            f.write({extension_payload("touch control")!r})
        with open("control.pkl", "rb") as f:
            outcome(RefuseGlobals(f).load)
        print(json.dumps([ours, ran, os.path.exists("control")]))
        """,
        tmp_path,
    )
    assert result == ["UnpicklingError", False, True]


DEEP = 150_000
BOMBS = {
    # A dict whose key is a tuple nested DEEP levels: hashing it overflows the C stack.
    "deep dict key": b"\x80\x02}" + b")" + b"\x85" * DEEP + b"Ns.",
    # The same key in a list of pairs, hashed when the list is made a dict.
    "deep pair key": b"\x80\x02]" + b")" + b"\x85" * DEEP + b"N\x86a.",
    # The same key as a set member.
    "deep set member": b"\x80\x04\x8f(" + b")" + b"\x85" * DEEP + b"\x90.",
    # As deep through marks: ( ( ( ... ) t t t
    "deep marks": b"\x80\x02]" + b"(" * DEEP + b")" + b"t" * DEEP + b"N\x86a.",
    # Memo indices that make the unpickler allocate a memo of gigabytes.
    "memo LONG_BINPUT": b"\x80\x02}r" + struct.pack("<I", 2**28) + b".",
    "memo PUT": b"}p268435456\n.",
    "memo LONG_BINGET": b"\x80\x02}j" + struct.pack("<I", 2**28) + b".",
    # Lengths far beyond the file: the unpickler allocates before it reads.
    "length BINBYTES8": b"\x80\x04\x8e" + struct.pack("<Q", 2**40) + b"xx.",
    "length BYTEARRAY8": b"\x80\x05\x96" + struct.pack("<Q", 2**40) + b"xx.",
    "length BINUNICODE8": b"\x80\x04\x8d" + struct.pack("<Q", 2**40) + b"xx.",
    "length FRAME": b"\x80\x04\x95" + struct.pack("<Q", 2**40) + b"}.",
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("bomb", list(BOMBS))
def test_crashes_and_memory_bombs_are_refused(bomb, reader, tmp_path):
    path = written(tmp_path, BOMBS[bomb])
    assert run_child(f"print(json.dumps(outcome(load, {reader!r}, {path!r})))", tmp_path) == "UnpicklingError"


def test_a_stream_with_no_end_is_refused_at_its_first_bad_instruction(tmp_path):
    """/dev/zero never ends; its first byte is no opcode."""
    assert run_child("print(json.dumps(outcome(load, 'BM25', '/dev/zero')))", tmp_path) == "UnpicklingError"


# -------------------------------------------------------- stream errors


# Streams without a single global that the unpickler rejects with an error of another type.
MALFORMED = [
    pytest.param(b"K\x01K\x02a.", id="APPEND to an int"),
    pytest.param(b"]K\x05K\x01s.", id="SETITEM on a list"),
    pytest.param(b"}]K\x01s.", id="unhashable dict key"),
    pytest.param(b"(]K\x01d.", id="unhashable key in DICT"),
    pytest.param(b"(K\x01\x91(K\x02\x90.", id="ADDITEMS to a frozenset"),
    pytest.param(b"\x8f(]\x90.", id="unhashable set member"),
    pytest.param(b"(]\x91.", id="unhashable frozenset member"),
    pytest.param(b"(K\x01d.", id="odd DICT"),
    pytest.param(b"N0a.", id="stack underflow"),
    pytest.param(b"Nt.", id="TUPLE without MARK"),
    pytest.param(b"\x80\x09}.", id="unsupported protocol"),
    pytest.param(b"h\x00.", id="GET of an empty memo"),
    pytest.param(b"L" + b"9" * 5000 + b"\n.", id="LONG beyond the digit limit"),
    pytest.param(b"Ixyz\n.", id="INT that is no number"),
    pytest.param(b"F1e999x\n.", id="FLOAT that is no number"),
    pytest.param(b"V\\u12\n.", id="UNICODE bad escape"),
    pytest.param(b"S'\xff'\n.", id="STRING not ascii"),
    pytest.param(b"S'abc\n.", id="STRING unquoted"),
    pytest.param(b"\x8b\xff\xff\xff\xff.", id="LONG4 negative length"),
    pytest.param(b"\x80\x04\x95\x03\x00\x00\x00\x00\x00\x00\x00K\x01K\x02.", id="instruction across a frame"),
    pytest.param(b"\x80\x04\x95\x0a\x00\x00\x00\x00\x00\x00\x00\x95\x00\x00\x00\x00\x00\x00\x00\x00N.",
                 id="frame in a frame"),
    pytest.param(b"\x80\x05\x96\x01\x00\x00\x00\x00\x00\x00\x00xK\x01a.", id="APPEND to a bytearray"),
    pytest.param(b"N\x97.", id="out-of-band buffer"),
    pytest.param(b"\x00", id="invalid opcode"),
    pytest.param(b"\x80\x04}", id="no STOP"),
]


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("data", MALFORMED)
def test_malformed_streams_raise_unpickling_error(data, reader, tmp_path):
    path = written(tmp_path, data)
    with pytest.raises(pickle.UnpicklingError):
        load(reader, path)


@pytest.mark.parametrize("reader", READERS)
def test_every_truncation_raises_unpickling_error(reader, tmp_path):
    data = saved_bytes(reader, tmp_path)
    path = tmp_path / "cut.pkl"
    for cut in range(1, len(data)):
        path.write_bytes(data[:cut])
        with pytest.raises(pickle.UnpicklingError):
            load(reader, str(path))
    path.write_bytes(b"")
    with pytest.raises(EOFError):
        load(reader, str(path))


@pytest.mark.parametrize("reader", READERS)
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_corrupted_files_fail_only_as_documented(reader, data, tmp_path):
    """Whatever a corrupted file holds, a load raises one of the documented errors or loads."""
    original = bytearray(saved_bytes(reader, tmp_path))
    for _ in range(data.draw(st.integers(1, 4), label="edits")):
        at = data.draw(st.integers(0, len(original) - 1), label="at")
        original[at] = data.draw(st.integers(0, 255), label="byte")
    path = written(tmp_path, bytes(original), "corrupt.pkl")
    try:
        load(reader, path)
    except pickle.UnpicklingError:
        pass
    except (KeyError, RuntimeError, ValueError, TypeError) as error:
        # What the file holds reached the readers: a missing key, a value that does not
        # convert, sizes that disagree, or an object that is no dict (list) for the corpus.
        assert not isinstance(error, (UnicodeError, RecursionError)), repr(error)


# ------------------------------------------------------------ plain data loads


def plain_values(protocol):
    """Plain values that a pickle of `protocol` can hold without naming a global."""
    shared = ["shared", 1]
    values = [None, True, False, 0, -1, 255, 65536, -(2**31), 2**31, 2**100, -(2**100), 0.5, -0.0, float("inf"),
              "", "plain", "é 日本 \U0001f600", "\\u1234 \n", (), (1,), (1, 2), (1, 2, 3), (1, 2, 3, 4),
              [], [1, [2, [3]]], {}, {"k": [1.5], 2: None, (1, "t"): "tuple key"}, shared, shared,
              ("tuple holding", shared)]
    if protocol >= 3:
        values += [b"", b"\x00\xff bytes", b"x" * 300]
    if protocol >= 4:
        values += [set(), {1, "a", (2, 3)}, frozenset(), frozenset({"f", 4}), "long " * 100]
    if protocol >= 5:
        values += [bytearray(b"\x00 array")]
    return values


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_hand_written_plain_pickles_of_every_protocol_load(protocol, tmp_path):
    values = plain_values(protocol)
    path = tmp_path / "c.pkl"
    with open(path, "wb") as f:
        pickle.dump({"corpus": values}, f, protocol)
    opcodes = {op.name for op, _, _ in pickletools.genops(path.read_bytes())}
    assert not opcodes & {"GLOBAL", "STACK_GLOBAL", "REDUCE"}, "the table holds a value this protocol cannot"
    loaded = lexoran.Base().load_corpus(str(path))
    assert loaded == values
    assert [type(v) for v in loaded] == [type(v) for v in values]
    shared = values.index(["shared", 1])
    assert loaded[shared] is loaded[shared + 1] is loaded[shared + 2][1]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", MODELS)
def test_model_files_written_with_any_protocol_load(name, protocol, tmp_path):
    src = model(name)
    path = tmp_path / "m.pkl"
    src.save_model(str(path))
    with open(path, "rb") as f:
        contents = pickle.load(f)
    with open(path, "wb") as f:
        pickle.dump(contents, f, protocol)
    dst = getattr(lexoran, name)()
    dst.load_model(str(path))
    expected = state(src)
    if name == "TFIDF":
        expected["avgdl"] = 0.0  # not in the file
    assert_same(state(dst), expected)


def test_structures_that_contain_themselves_load(tmp_path):
    loop = []
    loop.append(loop)
    knot = ([],)
    knot[0].append(knot)
    path = tmp_path / "c.pkl"
    for protocol in PROTOCOLS:
        with open(path, "wb") as f:
            pickle.dump({"corpus": [loop, knot]}, f, protocol)
        first, second = lexoran.Base().load_corpus(str(path))
        assert first[0] is first
        assert second[0][0] is second


def test_the_deepest_nesting_pickle_writes_loads(tmp_path):
    value = "leaf"
    for _ in range(1000):
        value = (value,)
    path = tmp_path / "c.pkl"
    with open(path, "wb") as f:
        pickle.dump({"corpus": [value]}, f)
    assert lexoran.Base().load_corpus(str(path)) == [value]


def test_bytes_after_the_pickle_are_ignored(tmp_path):
    data = saved_bytes("BM25", tmp_path) + b"\x83 anything at all"
    obj = lexoran.BM25()
    obj.load_model(written(tmp_path, data))
    assert_same(state(obj), state(model("BM25")))


plain_leaves = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False), st.text(max_size=8),
    st.binary(max_size=8),
)
plain_keys = st.one_of(st.integers(), st.text(max_size=4), st.tuples(st.integers(), st.text(max_size=2)))
plain_data = st.recursive(
    plain_leaves,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4), st.tuples(inner, inner), st.dictionaries(plain_keys, inner, max_size=4),
        st.frozensets(plain_keys, max_size=4), st.sets(plain_keys, max_size=4),
    ),
    max_leaves=25,
)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(values=st.lists(plain_data, max_size=4), protocol=st.sampled_from([4, 5]))
def test_any_plain_data_loads_as_pickle_reads_it(values, protocol, tmp_path):
    path = tmp_path / "c.pkl"
    with open(path, "wb") as f:
        pickle.dump({"corpus": values}, f, protocol)
    with open(path, "rb") as f:
        expected = pickle.load(f)["corpus"]
    assert lexoran.Base().load_corpus(str(path)) == expected


# ----------------------------------------------- index files rewritten meanwhile


@pytest.mark.skipif(platform.machine() != "x86_64", reason="the filter below is written for x86-64")
def test_a_load_without_mmap_maps_no_file(tmp_path):
    """Another program may rewrite a file in place while it loads; a mapped file cut short kills the
    process. Without mmap a load reads the file: in a process where no file can be mapped (a
    seccomp filter on mmap with a descriptor), it still loads, and mmap=True is what fails."""
    model("BM25").save_index(tmp_path / "m.lxi")
    result = run_child(
        """
        import ctypes, struct

        def refuse_file_mappings():
            def op(code, k, true=0, false=0):
                return struct.pack("<HBBI", code, true, false, k)
            load, jump_if, give = 0x20, 0x15, 0x06
            allow, refuse = 0x7FFF0000, 0x00050000 | 1  # SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO | EPERM
            program = b"".join([
                op(load, 4), op(jump_if, 0xC000003E, true=1), op(give, allow),  # x86-64 calls only
                op(load, 0), op(jump_if, 9, true=1), op(give, allow),  # mmap only
                op(load, 48), op(jump_if, 0xFFFFFFFF, false=1), op(give, allow),  # anonymous: fd -1
                op(give, refuse),
            ])

            class Program(ctypes.Structure):
                _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]

            libc = ctypes.CDLL(None, use_errno=True)
            # PR_SET_NO_NEW_PRIVS, then PR_SET_SECCOMP with SECCOMP_MODE_FILTER
            return (libc.prctl(38, 1, 0, 0, 0) == 0 and
                    libc.prctl(22, 2, ctypes.byref(Program(len(program) // 8, program)), 0, 0) == 0)

        def method(mmap):
            obj = lexoran.BM25()
            obj.load_index("m.lxi", mmap=mmap)
            return obj

        def function(mmap):
            return lexoran.load_index("m.lxi", mmap=mmap)

        queries = [["a"], ["b", "c"], ["d"]]
        expected = function(False).get_scores(queries)
        if not refuse_file_mappings():
            print(json.dumps("no seccomp here"))
            sys.exit()
        found = {}
        for load in (method, function):
            for mmap in (False, True):
                try:
                    found[load.__name__ + str(mmap)] = load(mmap).get_scores(queries) == expected
                except OSError as error:
                    found[load.__name__ + str(mmap)] = type(error).__name__
        print(json.dumps(found))
        """,
        tmp_path,
    )
    if result == "no seccomp here":
        pytest.skip("seccomp filters are not allowed here")
    assert result == {"methodFalse": True, "functionFalse": True,
                      "methodTrue": "PermissionError", "functionTrue": "PermissionError"}


# ------------------------------------------------------------ failed saves


# Every kind of file a save writes: corpus files, each class's model file, and an index file
# (written straight from the object, not through Python's file object).
SAVED = READERS + ["index"]


def save(writer, path, big=False):
    if writer == "corpus":
        lexoran.Base().save_corpus(path, ["text %d " % i * 20 for i in range(5000 if big else 3)])
    elif writer == "index":
        obj = lexoran.BM25()
        obj.set_model([[f"w{(d * 7 + t) % 3000}" for t in range(40)] for d in range(800 if big else 3)])
        obj.save_index(path)
    elif big:
        corpus = [[f"w{(d * 7 + t) % 3000}" for t in range(40)] for d in range(800)]
        obj = getattr(lexoran, writer)()
        if writer == "BM25F":
            obj.set_model([corpus, corpus[::-1]])
        else:
            obj.set_model(corpus, *args(writer, DEFAULTS[writer]))
        obj.save_model(path)
    else:
        model(writer).save_model(path)


@pytest.mark.parametrize("writer", SAVED)
def test_a_save_that_fails_leaves_the_old_file(writer, tmp_path):
    """A file-size limit stops the save midway: the file it would replace stays intact."""
    good = tmp_path / "good.pkl"
    save(writer, str(good))
    os.chmod(good, 0o640)
    before = good.read_bytes()
    result = run_child(
        f"""
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, ({len(before) * 4}, resource.RLIM_INFINITY))
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from test_hostile_files import save
        try:
            save({writer!r}, "good.pkl", big=True)
            print(json.dumps("saved"))
        except OSError as error:
            print(json.dumps(error.errno))
        """,
        tmp_path,
    )
    assert result == 27  # EFBIG
    assert good.read_bytes() == before
    assert stat.S_IMODE(good.stat().st_mode) == 0o640
    assert os.listdir(tmp_path) == ["good.pkl"]
    load(writer, str(good))


@pytest.mark.parametrize("writer", SAVED)
def test_a_save_keeps_the_mode_and_the_link(writer, tmp_path):
    target = tmp_path / "target.pkl"
    save(writer, str(target))
    os.chmod(target, 0o604)
    link = tmp_path / "link.pkl"
    link.symlink_to("target.pkl")
    save(writer, str(link))
    assert link.is_symlink() and stat.S_IMODE(target.stat().st_mode) == 0o604
    fresh = tmp_path / "fresh.pkl"
    save(writer, str(fresh))
    with open(tmp_path / "opened", "wb"):
        pass  # what open gives a new file under the current umask
    assert stat.S_IMODE(fresh.stat().st_mode) == stat.S_IMODE((tmp_path / "opened").stat().st_mode)
    assert sorted(os.listdir(tmp_path)) == ["fresh.pkl", "link.pkl", "opened", "target.pkl"]
    load(writer, str(link))


def unopenable_paths(tmp_path):
    (tmp_path / "a file").write_bytes(b"")
    (tmp_path / "a folder").mkdir()
    return {
        "missing folder": str(tmp_path / "missing" / "m.pkl"),
        "folder": str(tmp_path / "a folder"),
        "trailing slash": str(tmp_path / "new") + "/",
        "through a file": str(tmp_path / "a file" / "m.pkl"),
        "empty": "",
        "unwritable folder": "/sys/lexoran-test.pkl",
    }


@pytest.mark.parametrize("writer", READERS)
@pytest.mark.parametrize("case", ["missing folder", "folder", "trailing slash", "through a file", "empty",
                                  "unwritable folder"])
def test_a_path_that_open_refuses_fails_as_open_fails(case, writer, tmp_path):
    path = unopenable_paths(tmp_path)[case]
    listing = sorted(os.listdir(tmp_path))
    with pytest.raises(OSError) as expected:
        open(path, "wb")
    with pytest.raises(OSError) as raised:
        save(writer, path)
    assert type(raised.value) is type(expected.value)
    assert str(raised.value) == str(expected.value)
    assert sorted(os.listdir(tmp_path)) == listing


# ------------------------------------------------------------------- paths


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


PATH_TYPES = {
    "str": str,
    "pathlib": pathlib.Path,
    "PathLike": FsPath,
    "bytes": os.fsencode,
    "PathLike of bytes": lambda p: FsPath(os.fsencode(p)),
}


@pytest.mark.parametrize("kind", list(PATH_TYPES))
@pytest.mark.parametrize("name", MODELS)
def test_model_files_take_any_path(name, kind, tmp_path):
    path = PATH_TYPES[kind](str(tmp_path / "m é.pkl"))
    src = model(name)
    expected = state(src)
    if name == "TFIDF":
        expected["avgdl"] = 0.0  # not in the file
    src.save_model(path)
    dst = getattr(lexoran, name)()
    dst.load_model(path)
    assert_same(state(dst), expected)
    lexoran.Base.save_model(src, path)
    via_base = getattr(lexoran, name)()
    lexoran.Base.load_model(via_base, path)
    assert_same(state(via_base), expected)


@pytest.mark.parametrize("kind", list(PATH_TYPES))
def test_corpus_files_take_any_path(kind, tmp_path):
    path = PATH_TYPES[kind](str(tmp_path / "c é.pkl"))
    lexoran.Base().save_corpus(path, ["x", "y"])
    assert lexoran.BM25().load_corpus(path) == ["x", "y"]


def test_a_name_that_is_not_utf8_round_trips(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/m\xff.pkl"
    model("BM25").save_model(raw)
    assert os.listdir(tmp_path) == [os.fsdecode(b"m\xff.pkl")]
    obj = lexoran.BM25()
    obj.load_model(os.fsdecode(raw))  # the str os.listdir would give, with its surrogate escape
    assert_same(state(obj), state(model("BM25")))


class BrokenPath:
    def __fspath__(self):
        raise ZeroDivisionError("from __fspath__")


@pytest.mark.parametrize("call", ["save_model", "load_model", "save_corpus", "load_corpus"])
def test_what_is_no_path_is_refused(call):
    obj = model("BM25")
    before = state(obj)
    extra = [["x"]] if call == "save_corpus" else []
    for not_a_path in (1, None, 2.5, ["m.pkl"], FsPath(3)):
        with pytest.raises(TypeError):
            getattr(obj, call)(not_a_path, *extra)
    with pytest.raises(ZeroDivisionError, match="from __fspath__"):
        getattr(obj, call)(BrokenPath(), *extra)
    assert_same(state(obj), before)
