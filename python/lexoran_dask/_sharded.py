"""ShardedModel: the client side of a model whose shards live on Dask workers."""

import operator
import os

import dask
import dask.bag
from distributed import CancelledError, wait
from distributed.scheduler import KilledWorker

import lexoran

from . import _manifest, _ranking, _shard, _subset

_LOST = (KilledWorker, CancelledError)  # cancelled: its data was lost beyond recomputing


class ShardLost(RuntimeError):
    """A shard's worker was lost and the shard could not be rebuilt."""


def _class_name(model_class):
    for name in _shard.CLASSES:
        if model_class is getattr(lexoran, name):
            return name
    raise TypeError(f"model_class must be one of lexoran's model classes ({', '.join(_shard.CLASSES)}), "
                    f"not {model_class!r}")


def _count(n):
    try:
        n = operator.index(n)
    except TypeError:
        raise TypeError(f"n must be an int, not {type(n).__name__}") from None
    if n < 0:
        raise TypeError(f"n must not be negative, got {n}")
    return n


class ShardedModel:
    """A lexoran model split into shards held by the workers of a Dask cluster, whose every score
    and ranking equals that of one model built on the whole corpus."""

    def __init__(self, client, class_name, shards, documents):
        # Made by build and open.
        self._client = client
        self._class_name = class_name
        self._shards = shards
        self._documents = list(documents)
        self._offsets = [sum(self._documents[:i]) for i in range(len(self._documents))]

    # ------------------------------------------------------------------ making one

    @classmethod
    def build(cls, client, model_class, partitions, **params):
        """Builds one shard per partition, in corpus order. `partitions`: a list of document lists
        (BM25F: of lists of fields), of Dask delayed objects giving them, or a Dask bag (BM25F:
        whose items are documents, each a sequence of fields). `params`: the parameters of the
        class's set_model."""
        name = _class_name(model_class)
        by_document = False
        if isinstance(partitions, dask.bag.Bag):
            partitions = partitions.to_delayed()
            by_document = name == "BM25F"
        partitions = list(partitions)
        if not partitions:
            raise ValueError("partitions is empty: a sharded model needs at least one")
        delayed = [i for i, part in enumerate(partitions) if dask.is_dask_collection(part)]
        if delayed:
            computed = client.compute([partitions[i] for i in delayed])
            for i, future in zip(delayed, computed):
                partitions[i] = future

        def submit(function, *args):
            return client.submit(function, *args, pure=False)

        local = [submit(_shard.build, name, part, params, by_document) for part in partitions]
        parts = _gather(client, [submit(_shard.statistics, shard, name) for shard in local])
        corpus = _shard.combine(name, parts)
        shards = [submit(_shard.adopt, shard, name, corpus, params) for shard in local]
        sums = None
        if name == "BM25T":
            # Each term's sum runs through the documents in corpus order: shard after shard.
            sums = {}
            for shard in shards:
                sums = submit(_shard.log_sums, shard, sums)
        shards = [submit(_shard.weigh, shard, name, corpus, sums) for shard in shards]
        _wait(shards)
        return cls(client, name, shards, [part["documents"] for part in parts])

    def save(self, directory):
        """Writes one index file per shard (each by its worker, so `directory` must be reachable
        from every worker under the same path) and a manifest."""
        directory = os.fspath(directory)
        os.makedirs(directory, exist_ok=True)
        futures = [self._client.submit(_shard.save, shard, os.path.join(directory, _manifest.shard_file(i)), pure=False)
                   for i, shard in enumerate(self._shards)]
        saved = _gather(self._client, futures)
        _manifest.write(directory, self._class_name, self._documents, [digest for _, digest in saved])

    @classmethod
    def open(cls, client, directory, mmap=True):
        """Opens a model written by save: each worker opens its shard's index file (memory-mapped
        with mmap=True, so a lost worker's shard is opened again elsewhere), after checking that
        the file is the one save wrote for that place of that model."""
        class_name, model_id, listed = _manifest.read(os.fspath(directory), _shard.CLASSES)
        shards = [client.submit(_shard.open_index, path, mmap, class_name, documents, model_id, position, sealed,
                                pure=False)
                  for position, (path, documents, sealed) in enumerate(listed)]
        _wait(shards)
        return cls(client, class_name, shards, [documents for _, documents, _ in listed])

    # ------------------------------------------------------------------ what it holds

    @property
    def model_class(self):
        return getattr(lexoran, self._class_name)

    @property
    def doc_n(self):
        """Documents in all shards."""
        return sum(self._documents)

    @property
    def shard_sizes(self):
        """Documents in each shard, in corpus order."""
        return list(self._documents)

    def __repr__(self):
        return f"<ShardedModel {self._class_name}: {self.doc_n} documents in {len(self._shards)} shards>"

    # ------------------------------------------------------------------ queries

    def get_scores(self, queries):
        """Every document's score for each query, documents in corpus order."""
        per_shard = self._each(_shard.scores, queries)
        return [[score for shard in per_shard for score in shard[q]] for q in range(len(queries))]

    def get_topk(self, queries, n=5):
        """(scores, indices) of the best n documents of each query, indices over the whole corpus."""
        n = self._checked(n)
        per_shard = self._each(_shard.top, queries, n)
        merged = [_ranking.merge_top([(scores[q], indices[q]) for scores, indices in per_shard], self._offsets, n)
                  for q in range(len(queries))]
        return [scores for scores, _ in merged], [indices for _, indices in merged]

    def get_topk_docs(self, queries, docs, n=5):
        """The best n documents of each query, taken from `docs` (one entry per document; only the
        returned ones are read, and never sent to the workers)."""
        n = self._checked(n)
        if len(docs) < self.doc_n:
            raise IndexError(f"docs holds {len(docs)} entries, fewer than the {self.doc_n} documents of the model")
        _, indices = self.get_topk(queries, n)
        copy = dict if self._class_name == "BM25F" else (lambda doc: doc)
        return [[copy(docs[i]) for i in row] for row in indices]

    def search(self, queries, n=10, *, subset=None, threads=None):
        """get_topk as two NumPy arrays of shape (len(queries), n), scores (float64) and indices
        (int64), as one model's search: `subset` limits the documents each query may return
        (indices over the whole corpus, or a mask of every document; one for all queries or one
        per query); `threads` is each shard's own."""
        n = _count(n)
        if subset is None:
            per_shard = self._each(_shard.search, queries, self._checked(n), None, threads)
        else:
            # One model's errors in its order: the subset's form, n, then the subset's indices.
            per_query, rows = _subset.read(subset, len(queries))
            self._checked(n)
            parts = _subset.split(per_query, rows, self._offsets, self._documents)
            futures = [self._client.submit(_shard.search, shard, queries, n, part, threads, pure=False)
                       for shard, part in zip(self._shards, parts)]
            per_shard = _gather(self._client, futures)
        return _ranking.merge_arrays(per_shard, self._offsets, n)

    # ------------------------------------------------------------------ plumbing

    def _checked(self, n):
        n = _count(n)
        if n > self.doc_n:
            raise IndexError("Parameter 'n' exceeds the document length.")
        return n

    def _each(self, function, *args):
        """function(shard, *args) on every shard, one task a shard, and their results."""
        return _gather(self._client, [self._client.submit(function, shard, *args, pure=False) for shard in self._shards])


def _lost(error):
    return ShardLost(f"a shard was lost with its worker and could not be rebuilt: {error!r}")


def _gather(client, futures):
    try:
        return client.gather(futures)
    except _LOST as error:
        raise _lost(error) from error


def _wait(futures):
    """Waits for shards to be made, raising the first failure, without fetching any shard."""
    wait(futures)
    for future in futures:
        if future.status != "finished":
            try:
                future.result()
            except _LOST as error:
                raise _lost(error) from error
