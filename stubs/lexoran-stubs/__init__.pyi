"""Type information for the lexoran extension module."""

from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any, Never, SupportsIndex, overload, type_check_only

import numpy as np
import numpy.typing as npt
from lexoran_text import Hit as Hit, Retriever as Retriever

__version__: str

@type_check_only
class _pybind11_type(type):
    """The metaclass of every class of the module."""

class Base(metaclass=_pybind11_type):
    def __init__(self) -> None: ...
    def init(self, corpus: list[list[str]]) -> None:
        """Initialize the corpus"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def get_scores(self, queries: list[list[str]]) -> list[list[float]]:
        """Get scores for queries"""
    def get_topk(self, queries: list[list[str]], n: int = 5) -> tuple[list[list[float]], list[list[int]]]:
        """Get top-k scores and indices"""
    def get_topk_docs(self, queries: list[list[str]], docs: list[str], n: int = 5) -> list[list[str]]:
        """Get top-k documents"""
    def search(
        self,
        queries: list[list[str]],
        n: int = 10,
        *,
        subset: npt.ArrayLike | Sequence[npt.ArrayLike] | None = None,
        threads: int | None = None,
        show_progress: bool | None = None,
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]:
        """Get top-k scores and indices as arrays"""
    def score_matrix(
        self, queries: list[list[str]], *, threads: int | None = None, show_progress: bool | None = None
    ) -> npt.NDArray[np.float64]:
        """Get scores for queries as an array"""
    def save_corpus(self, filepath: str, corpus: list[str]) -> None:
        """Save a corpus"""
    def load_corpus(self, filepath: str) -> list:  # type: ignore[type-arg]
        """Save a corpus"""
    def set_tf(self, k: float, b: float) -> None:
        """Set term frequency values"""
    def set_model(self, corpus: list[list[str]], k: float, b: float) -> None:
        """Set a model"""
    def save_model(self, filepath: str) -> None:
        """Save a model"""
    def load_model(self, filepath: str) -> None:
        """Load a model"""
    def save_index(self, filepath: str) -> None:
        """Save the object as an index file"""
    def load_index(self, filepath: str, mmap: bool = False) -> None:
        """Load an index file (mmap=True: use its arrays in place)"""
    @property
    def doc_n(self) -> int: ...
    @doc_n.setter
    def doc_n(self, value: int) -> None: ...
    @property
    def avgdl(self) -> float: ...
    @avgdl.setter
    def avgdl(self, value: float) -> None: ...
    @property
    def dl(self) -> list[int]: ...
    @dl.setter
    def dl(self, value: list[int]) -> None: ...
    @property
    def df(self) -> dict[str, float]: ...
    @df.setter
    def df(self, value: dict[str, float]) -> None: ...
    @property
    def idf(self) -> dict[str, float]: ...
    @idf.setter
    def idf(self, value: dict[str, float]) -> None: ...
    @property
    def tf(self) -> dict[str, list[float]]: ...
    @tf.setter
    def tf(self, value: dict[str, list[float]]) -> None: ...
    @property
    def freq(self) -> list[dict[str, int]]: ...
    @freq.setter
    def freq(self, value: list[dict[str, int]]) -> None: ...

class TFIDF(Base):
    def __init__(self) -> None: ...
    def set_tf(self) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def set_model(self, corpus: list[list[str]]) -> None:  # type: ignore[override]
        """Set a TF-IDF model"""
    def save_model(self, filepath: str) -> None:
        """Save a TF-IDF model"""
    def load_model(self, filepath: str) -> None:
        """Load a TF-IDF model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""

class BM25(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float, b: float) -> None:
        """Set term frequency values"""
    def set_model(self, corpus: list[list[str]], k: float = 1.5, b: float = 0.75) -> None:
        """Set a BM25 model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM25 model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM25 model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float
    b: float

class BM11(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: list[list[str]], k: float = 1.5) -> None:  # type: ignore[override]
        """Set a BM11 model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM11 model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM11 model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float

class BM15(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(self, corpus: list[list[str]], k: float = 1.5) -> None:  # type: ignore[override]
        """Set a BM15 model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM15 model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM15 model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float

class BM25L(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float, b: float, delta: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(  # type: ignore[override]
        self, corpus: list[list[str]], k: float = 1.5, b: float = 0.75, delta: float = 1.0
    ) -> None:
        """Set a BM25L model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM25L model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM25L model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float
    b: float
    delta: float

class BM25Plus(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float, b: float, delta: float) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_model(  # type: ignore[override]
        self, corpus: list[list[str]], k: float = 1.5, b: float = 0.75, delta: float = 1.0
    ) -> None:
        """Set a BM25Plus model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM25Plus model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM25Plus model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float
    b: float
    delta: float

class BM25T(Base):
    def __init__(self) -> None: ...
    def set_tf(self, k: float, b: float, eps: float, max_iter: int) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def compute_optimal_k(self, word: str, k: float, sum_log_c: float, eps: float, max_iter: int) -> float:
        """Compute the optimal k"""
    def set_model(  # type: ignore[override]
        self, corpus: list[list[str]], k: float = 1.5, b: float = 0.75, eps: float = 0.05, max_iter: int = 100
    ) -> None:
        """Set a BM25T model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM25T model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM25T model"""
    def add_documents(self, corpus: list[list[str]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    k: float
    b: float
    eps: float
    max_iter: int
    @property
    def optk_set(self) -> dict[str, float]: ...
    @optk_set.setter
    def optk_set(self, value: dict[str, float]) -> None: ...

class BM25F(Base):
    def __init__(self) -> None: ...
    def set_tf(self, field_n: int, k: float, b: list[float], w: list[float]) -> None:  # type: ignore[override]
        """Set term frequency values"""
    def set_idf(self) -> None:
        """Calculate the IDF values"""
    def set_model(  # type: ignore[override]
        self,
        corpus: list[list[list[str]]],
        k: float = 1.5,
        b: list[float] = [0.75, 0.75],
        w: list[float] = [3.0, 1.0],
    ) -> None:
        """Set a BM25F model"""
    def save_model(self, filepath: str) -> None:
        """Save a BM25F model"""
    def load_model(self, filepath: str) -> None:
        """Load a BM25F model"""
    def add_documents(self, corpus: list[list[list[str]]], *, show_progress: bool | None = None) -> None:
        """Add documents to the model"""
    def remove_documents(self, indices: Iterable[SupportsIndex], *, show_progress: bool | None = None) -> None:
        """Remove documents from the model"""
    def get_topk_docs(  # type: ignore[override]
        self, queries: list[list[str]], docs: list[dict[str, str]], n: int = 5
    ) -> list[list[dict[str, str]]]:
        """Get top-k documents"""
    k: float
    b: list[float]
    w: list[float]
    @property
    def field_avgdl(self) -> list[float]: ...
    @field_avgdl.setter
    def field_avgdl(self, value: list[float]) -> None: ...
    @property
    def field_dl(self) -> list[list[int]]: ...
    @field_dl.setter
    def field_dl(self, value: list[list[int]]) -> None: ...
    @property
    def total_df(self) -> dict[str, float]: ...
    @total_df.setter
    def total_df(self, value: dict[str, float]) -> None: ...
    @property
    def field_freq(self) -> list[list[dict[str, int]]]: ...
    @field_freq.setter
    def field_freq(self, value: list[list[dict[str, int]]]) -> None: ...

def load_index(filepath: str, mmap: bool = False) -> Base:
    """Load an index file as a new object of the class that saved it"""

class TokenCorpus(metaclass=_pybind11_type):
    """The tokens of many texts, as Tokenizer.corpus makes them"""
    # Made by a Tokenizer only.
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    def __len__(self) -> int: ...
    def to_lists(self) -> list[list[str]]:
        """The tokens as list[list[str]]"""

class FieldTokenCorpus(metaclass=_pybind11_type):
    """The tokens of documents' fields, as Tokenizer.field_corpus makes them"""
    # Made by a Tokenizer only.
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    def __len__(self) -> int: ...
    @property
    def fields(self) -> list[str]: ...
    def to_lists(self) -> list[list[list[str]]]:
        """The tokens field by field, each as list[list[str]]"""

class Tokenizer(metaclass=_pybind11_type):
    """Splits text into words as re.findall(r'\\w+', text.lower()) does, then filters by length and stop words and stems"""
    def __init__(
        self,
        lowercase: bool = True,
        stopwords: str | Iterable[str] | None = None,
        stemmer: str | Callable[[str], str] | None = None,
        min_length: int = 1,
        max_length: int | None = None,
    ) -> None: ...
    @property
    def lowercase(self) -> bool: ...
    @property
    def stopwords(self) -> str | frozenset[str] | None: ...
    @property
    def stemmer(self) -> str | Callable[[str], str] | None: ...
    @property
    def min_length(self) -> int: ...
    @property
    def max_length(self) -> int | None: ...
    @overload
    def tokenize(  # type: ignore[overload-overlap]
        self, texts: str, *, threads: int | None = None, show_progress: bool | None = None
    ) -> list[str]: ...
    @overload
    def tokenize(
        self, texts: Iterable[str], *, threads: int | None = None, show_progress: bool | None = None
    ) -> list[list[str]]: ...
    def corpus(
        self, texts: Iterable[str], *, threads: int | None = None, show_progress: bool | None = None
    ) -> TokenCorpus:
        """The words of every text, kept natively for a model's set_model"""
    def field_corpus(
        self,
        documents: Iterable[Mapping[str, str]],
        fields: Iterable[str],
        *,
        threads: int | None = None,
        show_progress: bool | None = None,
    ) -> FieldTokenCorpus:
        """The words of every document's fields, kept natively for BM25F"""
    def settings(self) -> dict[str, Any]:
        """The settings as a JSON-able dict: Tokenizer(**settings()) makes an equal tokenizer"""
    def __eq__(self, other: object) -> bool: ...
