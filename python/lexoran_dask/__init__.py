"""Exact sharded lexoran models on a Dask cluster.

A ShardedModel splits a corpus into shards that live in the workers' memory. One pass gathers
the statistics every weight depends on (document count, lengths, document frequencies, and what
BM25T and BM25F need beyond them), every shard weighs its documents with them, and a query's
scores are formed on each shard and merged: every score and ranking equals, bit for bit, that of
one model built on the whole corpus.

Needs the extra: pip install "lexoran[dask]".
"""

try:
    import dask  # noqa: F401
    import distributed  # noqa: F401
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('lexoran_dask needs Dask: pip install "lexoran[dask]"') from error

from ._sharded import ShardLost, ShardedModel

__all__ = ["ShardedModel", "ShardLost"]
