"""lexoran.Tokenizer against its Python reference, token for token, on any str."""

import pickle
import re
import subprocess
import sys
import unicodedata

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import lexoran


def reference_tokenize(text, lowercase=True, stopwords=frozenset(), stemmer=None, min_length=1, max_length=None):
    words = re.findall(r"\w+", text.lower() if lowercase else text)
    words = [w for w in words if len(w) >= min_length and (max_length is None or len(w) <= max_length)]
    words = [w for w in words if w not in stopwords]
    return [stemmer(w) for w in words] if stemmer else words


def reference_for(tokenizer_kwargs):
    kwargs = dict(tokenizer_kwargs)
    kwargs["stopwords"] = frozenset(kwargs.get("stopwords") or ())
    return lambda text: reference_tokenize(text, **kwargs)


# ------------------------------------------------------------- random text

# Characters where lower-casing, \w or the final-sigma rule are unusual, mixed with all of Unicode.
TRICKY = [
    "\u03a3", "\u03c3", "\u03c2", "\u0391", "\u1f48", "\u0130", "\u0131", "\u1e9e", "\u00df", "\ufb01", "\u0301",
    "\u0345", "\u0307", "\u00ad", "\u200b", "'", ".", ":", "_", "-", " ", "\n", "\u0663", "\u00b2", "\u2167", "\u01c5",
    "\u1f88", "\u212a", "\u2126", "\ud800", "\udfff", "\U0001d400", "\u4e2d", "\u05d0", "A", "a", "Z", "9",
    "\u00b5", "\u00aa", "\u00c0", "\u0149", "\u10a0", "\u2c2f", "\U00010400",
]
any_char = st.characters(min_codepoint=0, max_codepoint=0x10FFFF, exclude_categories=())
texts = st.text(alphabet=st.one_of(st.sampled_from(TRICKY), any_char, st.sampled_from("abcXYZ  ")), max_size=40)
short_words = st.text(alphabet=st.sampled_from("ab\u03c3\u03c2\u00df_1"), min_size=0, max_size=3)


@st.composite
def tokenizer_settings(draw):
    min_length = draw(st.integers(0, 3))
    max_length = draw(st.one_of(st.none(), st.integers(min_length, 6)))
    return {
        "lowercase": draw(st.booleans()),
        "stopwords": draw(st.one_of(st.none(), st.frozensets(short_words, max_size=4))),
        "min_length": min_length,
        "max_length": max_length,
    }


@settings(max_examples=400, deadline=None)
@given(texts)
def test_one_text_equals_the_reference(text):
    assert lexoran.Tokenizer().tokenize(text) == reference_tokenize(text)
    assert lexoran.Tokenizer(lowercase=False).tokenize(text) == reference_tokenize(text, lowercase=False)


@settings(max_examples=200, deadline=None)
@given(st.lists(texts, max_size=8), tokenizer_settings(), st.sampled_from([1, 2]))
def test_batches_equal_the_reference(batch, kwargs, threads):
    tokenizer = lexoran.Tokenizer(**kwargs)
    expected = [reference_for(kwargs)(text) for text in batch]
    assert tokenizer.tokenize(batch, threads=threads) == expected
    assert tokenizer.corpus(batch, threads=threads).to_lists() == expected
    if batch:
        assert tokenizer.tokenize(batch[0]) == expected[0]


@settings(max_examples=30, deadline=None)
@given(st.lists(texts, min_size=50, max_size=120))
def test_thread_count_changes_nothing(batch):
    tokenizer = lexoran.Tokenizer()
    expected = [reference_tokenize(text) for text in batch]
    for threads in (1, 2, 3):
        assert tokenizer.tokenize(tuple(batch), threads=threads) == expected


# -------------------------------------------------------------- hand cases

HAND_CASES = [
    ("", []),
    (" \t\n.,;-", []),
    ("Hello, World!", ["hello", "world"]),
    ("\u03a3\u0391\u03a3", ["\u03c3\u03b1\u03c2"]),
    ("\u1f48\u0394\u03a5\u03a3\u03a3\u0395\u038e\u03a3", None),
    ("A.\u03a3", ["a", "\u03c2"]),  # '.' is case-ignorable: the sigma follows a cased letter
    ("\u03a3 a", ["\u03c3", "a"]),
    ("a\u03a3b", ["a\u03c3b"]),
    ("\u0130stanbul", ["i", "stanbul"]),  # 'İ' lower-cases to 'i' + a combining dot, which is no \w
    ("STRASSE \u1e9e \u00df", ["strasse", "\u00df", "\u00df"]),
    ("\ufb01sh", ["\ufb01sh"]),
    ("cafe\u0301 na\u00efve", ["cafe", "na\u00efve"]),  # a combining accent splits the word
    ("\ud800", []),
    ("a\ud800b\udfffc", ["a", "b", "c"]),
    ("\u4e2d\u6587\u5b57 \u65e5\u672c", ["\u4e2d\u6587\u5b57", "\u65e5\u672c"]),
    ("\u0661\u0662\u0663 x\u00b2", ["\u0661\u0662\u0663", "x\u00b2"]),
    ("_", ["_"]),
    ("snake_case_Name", ["snake_case_name"]),
    ("\u212a\u2126", ["k\u03c9"]),
    ("\U0001d400\U00010400", ["\U0001d400\U00010428"]),
    ("\u01c5ungla", ["\u01c6ungla"]),
    ("x\u0345\u03a3", None),
    ("\u00c0 \u00ff\u00b5", ["\u00e0", "\u00ff\u00b5"]),
]


@pytest.mark.parametrize("text, expected", HAND_CASES)
def test_hand_cases(text, expected):
    for lowercase in (True, False):
        reference = reference_tokenize(text, lowercase=lowercase)
        assert lexoran.Tokenizer(lowercase=lowercase).tokenize(text) == reference
        assert lexoran.Tokenizer(lowercase=lowercase).tokenize([text, text], threads=2) == [reference, reference]
    if expected is not None:
        assert lexoran.Tokenizer().tokenize(text) == expected


def test_every_code_point_alone_and_in_words():
    """Each code point as a text of its own and between letters, in one batch (a table error shows)."""
    batch = []
    for start in range(0, 0x110000, 0x1000):
        chars = "".join(chr(cp) for cp in range(start, start + 0x1000))
        batch.append(chars)
        batch.append("A".join(chars))
        batch.append("\u03a3".join(chars) + "\u03a3")
    for lowercase in (True, False):
        expected = [reference_tokenize(text, lowercase=lowercase) for text in batch]
        assert lexoran.Tokenizer(lowercase=lowercase).tokenize(batch, threads=2) == expected


def test_long_texts_across_rounds():
    words = ["alpha", "Beta", "\u03b3\u03ac\u03bc\u03bc\u03b1", "\u0394\u0395\u039b\u03a4\u0391\u03a3", "x_1"]
    batch = [" ".join(words[(i * j) % 5] for j in range(3000)) for i in range(2000)]
    expected = [reference_tokenize(text) for text in batch]
    for threads in (1, 2):
        assert lexoran.Tokenizer().tokenize(batch, threads=threads) == expected


# ------------------------------------------------------ stemmers, stop words


class CountingStemmer:
    def __init__(self):
        self.calls = {}

    def __call__(self, word):
        self.calls[word] = self.calls.get(word, 0) + 1
        return word[:3]


def test_stemmer_runs_once_per_distinct_word_and_caches():
    stemmer = CountingStemmer()
    tokenizer = lexoran.Tokenizer(stemmer=stemmer)
    batch = ["Running runner runs", "runner RUNNING", "ran"]
    expected = [reference_tokenize(text, stemmer=lambda w: w[:3]) for text in batch]
    assert tokenizer.tokenize(batch, threads=2) == expected
    assert stemmer.calls == {"running": 1, "runner": 1, "runs": 1, "ran": 1}
    assert tokenizer.tokenize("runs ran rung") == ["run", "ran", "run"]
    assert stemmer.calls == {"running": 1, "runner": 1, "runs": 1, "ran": 1, "rung": 1}


def test_stems_merge_terms_in_order_of_first_occurrence():
    tokenizer = lexoran.Tokenizer(stemmer=lambda w: "s" if w.startswith("s") else w)
    batch = ["b sa c", "sb a"]
    corpus = tokenizer.corpus(batch)
    assert corpus.to_lists() == [["b", "s", "c"], ["s", "a"]]
    assert tokenizer.tokenize(batch) == [["b", "s", "c"], ["s", "a"]]


def test_snowball_stemmer_by_name():
    import Stemmer
    snowball = Stemmer.Stemmer("english")
    text = "The runners were running quickly through the generously flowering meadows, running again"
    assert lexoran.Tokenizer(stemmer="english").tokenize(text) == [snowball.stemWord(w) for w in reference_tokenize(text)]


def test_stopwords_by_name_equal_the_list():
    import stop_words
    text = "This is the house that Jack built, and it is not theirs"
    for name in ("english", "en"):
        words = stop_words.get_stop_words(name)
        assert lexoran.Tokenizer(stopwords=name).tokenize(text) == lexoran.Tokenizer(stopwords=words).tokenize(text)
        assert lexoran.Tokenizer(stopwords=name).tokenize(text) == reference_tokenize(text, stopwords=set(words))


def test_stopwords_compare_after_lowercasing_and_exactly():
    tokenizer = lexoran.Tokenizer(stopwords=["the", "Der", "\u00df", "\ud800", "hereinafter", "\u03c3\u03b5\u03c2"])
    text = "The der DER Der \u1e9e \u00dfx Hereinafter hereinafters \u03a3\u0395\u03a3 \u03a3\u0395\u03a3\u0391"
    assert tokenizer.tokenize(text) == ["der", "der", "der", "\u00dfx", "hereinafters", "\u03c3\u03b5\u03c3\u03b1"]
    assert lexoran.Tokenizer(lowercase=False, stopwords=["Der"]).tokenize("Der der") == ["der"]


# ------------------------------------------------------------ the corpora


def test_field_corpus_lists_fields_in_order():
    documents = [{"title": "A b", "body": "b C d"}, {"body": "e"}, {"title": "\u03a3\u0391\u03a3", "extra": "x"}]
    tokenizer = lexoran.Tokenizer()
    corpus = tokenizer.field_corpus(documents, ["title", "body"], threads=2)
    assert len(corpus) == 3 and corpus.fields == ["title", "body"]
    assert corpus.to_lists() == [
        [["a", "b"], [], ["\u03c3\u03b1\u03c2"]],
        [["b", "c", "d"], ["e"], []],
    ]
    assert repr(corpus) == "FieldTokenCorpus(3 documents, 2 fields, 7 tokens, 6 terms)"


def test_corpus_shape():
    corpus = lexoran.Tokenizer().corpus(["a b a", "", "c"])
    assert len(corpus) == 3
    assert corpus.to_lists() == [["a", "b", "a"], [], ["c"]]
    assert repr(corpus) == "TokenCorpus(3 documents, 4 tokens, 3 terms)"
    for cls in (lexoran.TokenCorpus, lexoran.FieldTokenCorpus):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("call", [
    lambda: len(lexoran.TokenCorpus.__new__(lexoran.TokenCorpus)),
    lambda: lexoran.FieldTokenCorpus.__new__(lexoran.FieldTokenCorpus).to_lists(),
    lambda: lexoran.Tokenizer.__new__(lexoran.Tokenizer).tokenize("a"),
    lambda: lexoran.Tokenizer().__init__(lowercase=False),
])
def test_objects_without_their_native_part_refuse(call):
    with pytest.raises(TypeError, match="never initialized|already initialized"):
        call()


def test_iterables_and_progress(capsys):
    tokenizer = lexoran.Tokenizer()
    assert tokenizer.tokenize(t for t in ["a B", "c"]) == [["a", "b"], ["c"]]
    assert tokenizer.tokenize([], threads=2) == []
    assert tokenizer.tokenize(["x y"], show_progress=True) == [["x", "y"]]
    assert "1/1" in capsys.readouterr().err
    assert tokenizer.tokenize(["x y"], show_progress=False) == [["x", "y"]]
    assert capsys.readouterr().err == ""


# ------------------------------------------------------------- settings


def test_attributes_repr_and_settings():
    tokenizer = lexoran.Tokenizer(stopwords=["b", "a"], min_length=2, max_length=10)
    assert tokenizer.lowercase is True and tokenizer.stopwords == frozenset({"a", "b"})
    assert tokenizer.stemmer is None and tokenizer.min_length == 2 and tokenizer.max_length == 10
    assert tokenizer.settings() == {"lowercase": True, "stopwords": ["a", "b"], "stemmer": None, "min_length": 2,
                                    "max_length": 10}
    assert lexoran.Tokenizer(**tokenizer.settings()) == tokenizer
    assert lexoran.Tokenizer() != tokenizer
    assert repr(lexoran.Tokenizer()) == \
        "Tokenizer(lowercase=True, stopwords=None, stemmer=None, min_length=1, max_length=None)"
    with pytest.raises(AttributeError):
        tokenizer.min_length = 3


def test_integers_of_any_kind_and_pickles():
    tokenizer = lexoran.Tokenizer(min_length=np.int64(2), max_length=2**80, stemmer=str.upper, stopwords={"ab"})
    assert tokenizer.min_length == 2 and type(tokenizer.min_length) is int and tokenizer.max_length == 2**80
    assert tokenizer.tokenize("a ab abc") == ["ABC"]
    again = pickle.loads(pickle.dumps(tokenizer))
    assert again == tokenizer and again.tokenize("a ab abc") == ["ABC"]
    assert lexoran.Tokenizer(min_length=2**80).tokenize("abc") == []


def test_settings_by_name():
    tokenizer = lexoran.Tokenizer(stopwords="english", stemmer="english")
    assert repr(tokenizer) == \
        "Tokenizer(lowercase=True, stopwords='english', stemmer='english', min_length=1, max_length=None)"
    assert tokenizer.settings()["stopwords"] == "english" and tokenizer.settings()["stemmer"] == "english"
    assert lexoran.Tokenizer(**tokenizer.settings()) == tokenizer


# ---------------------------------------------------------------- errors

ERRORS = [
    (dict(min_length=-1), ValueError, "min_length must be at least 0"),
    (dict(min_length=True), TypeError, "min_length must be an int, not 'bool'"),
    (dict(min_length=1.0), TypeError, "min_length must be an int, not 'float'"),
    (dict(max_length=False), TypeError, "max_length must be an int or None, not 'bool'"),
    (dict(min_length=3, max_length=2), ValueError, "max_length (2) must be at least min_length (3)"),
    (dict(lowercase=1), TypeError, "lowercase must be a bool, not 'int'"),
    (dict(stopwords=5), TypeError, "stopwords must be None, a language name or an iterable of str"),
    (dict(stopwords=[b"a"]), TypeError, "stopwords must hold str, not 'bytes'"),
    (dict(stopwords="klingon"), ValueError, "no stop words for language 'klingon'; languages: "),
    (dict(stemmer=5), TypeError, "stemmer must be None, a Snowball language name or a callable"),
    (dict(stemmer="klingon"), ValueError, "no Snowball stemmer for 'klingon'; languages: "),
]


@pytest.mark.parametrize("kwargs, error, message", ERRORS)
def test_construction_errors(kwargs, error, message):
    with pytest.raises(error) as raised:
        lexoran.Tokenizer(**kwargs)
    assert str(raised.value).startswith(message)


CALL_ERRORS = [
    (lambda t: t.tokenize(5), TypeError, "texts must be a str or an iterable of str, not 'int'"),
    (lambda t: t.tokenize(b"ab"), TypeError, "texts must be a str or an iterable of str, not 'bytes'"),
    (lambda t: t.tokenize(["a", None] + ["x" * 1000]), TypeError, "texts[1] must be str, not 'NoneType'"),
    (lambda t: t.tokenize(["a"], threads=0), ValueError, "threads must be at least 1, not 0"),
    (lambda t: t.tokenize(["a"], threads=True), TypeError, "threads must be an int or None, not 'bool'"),
    (lambda t: t.tokenize(["a"], show_progress=1), TypeError, "show_progress must be None, True or False"),
    (lambda t: t.corpus("abc"), TypeError, "texts must be a str or an iterable of str, not 'str'"),
    (lambda t: t.field_corpus([{"a": 1}], ["a"]), TypeError, "documents[0]['a'] must be str, not 'int'"),
    (lambda t: t.field_corpus(["a"], ["a"]), TypeError, "documents[0] must be a dict, not 'str'"),
    (lambda t: t.field_corpus([], "title"), TypeError, "fields must be a list of str, not 'str'"),
    (lambda t: t.field_corpus([], ["a", "a"]), ValueError, "field 'a' is listed twice"),
]


@pytest.mark.parametrize("call, error, message", CALL_ERRORS)
def test_call_errors(call, error, message):
    with pytest.raises(error) as raised:
        call(lexoran.Tokenizer())
    assert str(raised.value).startswith(message)


STEMMER_ERRORS = [
    (lambda w: 1, TypeError, "stemmer must return str, not 'int' (for the word 'ab')"),
    (lambda w: "\ud800", ValueError, "stemmer returned a str with lone surrogates for the word 'ab'"),
]


@pytest.mark.parametrize("stemmer, error, message", STEMMER_ERRORS)
def test_stemmer_errors_name_the_word(stemmer, error, message):
    tokenizer = lexoran.Tokenizer(stemmer=stemmer)
    with pytest.raises(error) as raised:
        tokenizer.tokenize("ab")
    assert str(raised.value).startswith(message)


def test_a_callable_stemmer_cannot_be_saved():
    with pytest.raises(ValueError, match="a tokenizer whose stemmer is a Python callable cannot be saved"):
        lexoran.Tokenizer(stemmer=str.upper).settings()


def test_import_refuses_another_unicode_version():
    script = (
        "import unicodedata; unicodedata.unidata_version = '1.1.0'\n"
        "try:\n    import lexoran\nexcept ImportError as e:\n    print(e)\nelse:\n    print('imported')\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == (
        f"lexoran was built for Unicode {unicodedata.unidata_version} but this interpreter has Unicode 1.1.0; "
        "build lexoran again with this interpreter"
    ), out.stdout + out.stderr
