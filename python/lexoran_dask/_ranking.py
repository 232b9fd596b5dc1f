"""Merging the shards' answers in the order every lexoran ranking follows: higher score first,
NaN after every number, equal scores (0.0 and -0.0 included) by ascending document index."""

import heapq
import math
from itertools import islice

import numpy as np


def _rank_key(item):
    score, index = item
    return (1, 0.0, index) if math.isnan(score) else (0, -score, index)


def merge_top(per_shard, offsets, n):
    """One query's best n from each shard's best (scores, local indices), already in order."""
    lists = [[(score, offset + index) for score, index in zip(scores, indices)]
             for (scores, indices), offset in zip(per_shard, offsets)]
    best = list(islice(heapq.merge(*lists, key=_rank_key), n))
    return [score for score, _ in best], [index for _, index in best]


def merge_arrays(per_shard, offsets, n):
    """The same for search's arrays, every query at once: (scores, indices) of shape (queries, n)."""
    scores = np.concatenate([s for s, _ in per_shard], axis=1)
    indices = np.concatenate([np.where(i >= 0, i + offset, -1) for (_, i), offset in zip(per_shard, offsets)], axis=1)
    # Primary key last: the -1 that fill a row with too few allowed documents after every
    # document, NaN after numbers, then descending score (0.0 ties -0.0), then index.
    order = np.lexsort((indices, -scores, np.isnan(scores), indices < 0), axis=1)[:, :n]
    return np.take_along_axis(scores, order, axis=1), np.take_along_axis(indices, order, axis=1)
