"""What runs on the workers: a shard built from its documents, its statistics, its weights from the
whole corpus's statistics, and its answers to queries."""

import lexoran

from . import _manifest

# The parameters each class's set_tf takes, read from the attributes set_model leaves.
SET_TF_PARAMETERS = {
    "TFIDF": (),
    "BM25": ("k", "b"),
    "BM11": ("k",),
    "BM15": ("k",),
    "BM25L": ("k", "b", "delta"),
    "BM25Plus": ("k", "b", "delta"),
    "BM25T": ("k", "b", "eps", "max_iter"),
}
CLASSES = (*SET_TF_PARAMETERS, "BM25F")


def build(class_name, documents, params, fields_by_document=False):
    """A model of one partition with the given parameters and its own statistics (BM25F: and
    weights). `fields_by_document`: BM25F documents given one by one as sequences of fields."""
    if fields_by_document:
        documents = [list(field) for field in zip(*documents)] if documents else []
    model = getattr(lexoran, class_name)()
    if class_name == "BM25F":
        model.set_model(documents, **params)
    else:
        # The parameters, checked and kept as set_model keeps them, then this part's statistics
        # alone: its weights come from the whole corpus's (weigh).
        model.set_model([], **params)
        model.init(documents)
    return model


def statistics(model, class_name):
    """What the shard adds to the whole corpus's statistics: integers and integer counts, which
    add up exactly in any order."""
    if class_name == "BM25F":
        return {
            "documents": model.doc_n,
            "fields": len(model.field_dl),
            "lengths": [sum(lengths) for lengths in model.field_dl],
            "field_df": model._field_df,
            "total_df": model.total_df,
        }
    return {"documents": model.doc_n, "length": sum(model.dl), "df": model.df}


def combine(class_name, parts):
    """The whole corpus's statistics from every shard's, in corpus order."""
    documents = sum(part["documents"] for part in parts)
    corpus = {"documents": documents}

    def average(total):
        return total / documents if documents else float("nan")

    def summed(tables):
        out = {}
        for table in tables:
            for term, count in table.items():
                out[term] = out.get(term, 0.0) + count
        return out

    if class_name != "BM25F":
        corpus["avgdl"] = average(sum(part["length"] for part in parts))
        corpus["df"] = summed(part["df"] for part in parts)
        return corpus
    # A partition given as an empty list has no fields; any other must have the others' count.
    shaped = [(i, part["fields"]) for i, part in enumerate(parts) if part["documents"] or part["fields"]]
    fields = shaped[0][1] if shaped else 0
    for i, count in shaped:
        if count != fields:
            raise ValueError(f"partition {i} has {count} fields, partition {shaped[0][0]} has {fields}")
    corpus["fields"] = fields
    corpus["field_avgdl"] = [average(sum(part["lengths"][f] for part in parts if part["fields"]))
                             for f in range(fields)]
    corpus["field_df"] = [summed(part["field_df"][f] for part in parts if part["fields"]) for f in range(fields)]
    corpus["total_df"] = summed(part["total_df"] for part in parts)
    return corpus


def adopt(model, class_name, corpus, params):
    """Writes the whole corpus's statistics (from combine) into the shard."""
    if class_name == "BM25F":
        if len(model.field_dl) != corpus["fields"]:  # an empty partition given as []
            model = build(class_name, [[] for _ in range(corpus["fields"])], params)
        model._field_df = corpus["field_df"]
        model.field_avgdl = corpus["field_avgdl"]
        model.total_df = corpus["total_df"]
    else:
        model.df = corpus["df"]
        model.avgdl = corpus["avgdl"]
    return model


def log_sums(model, starts):
    """BM25T: the sums of log c continued over this shard's documents, from the shards before."""
    return model._log_sums(model.b, starts)


def weigh(model, class_name, corpus, sums=None):
    """The shard's weights and idf from the whole corpus's statistics (adopt first); the same
    result if it runs again."""
    if class_name == "BM25F":
        model.tf = {}  # set_tf adds each field's part to what tf holds
        model.set_tf(len(model.b), model.k, model.b, model.w)
    elif class_name == "BM25T":
        model._set_tf_from_log_sums(model.k, model.b, model.eps, model.max_iter, sums)
    else:
        model.set_tf(*(getattr(model, name) for name in SET_TF_PARAMETERS[class_name]))
    # idf reads the document count: the whole corpus's while it is computed.
    own = model.doc_n
    model.doc_n = corpus["documents"]
    try:
        model.set_idf()
    finally:
        model.doc_n = own
    return model


def scores(model, queries):
    return model.get_scores(queries)


def top(model, queries, n):
    return model.get_topk(queries, min(n, model.doc_n))


def search(model, queries, n, subset, threads):
    return model.search(queries, min(n, model.doc_n), subset=subset, threads=threads)


def save(model, path):
    model.save_index(path)
    return model.doc_n, _manifest.header_digest(path)


def open_index(path, mmap, class_name, documents, model_id, position, sealed):
    """The shard at `position` of the model the manifest describes, or ValueError naming the file:
    checked again wherever the shard is opened, e.g. after its worker is lost."""
    if _manifest.seal(model_id, position, _manifest.header_digest(path)) != sealed:
        raise ValueError(f"{path} is not shard {position} of the model its manifest describes (another "
                         "model's shard, another shard of this one, or changed since it was saved)")
    model = lexoran.load_index(path, mmap=mmap)
    if type(model).__name__ != class_name or model.doc_n != documents:
        raise ValueError(f"{path} holds a {type(model).__name__} of {model.doc_n} documents, the manifest a "
                         f"{class_name} of {documents}")
    return model
