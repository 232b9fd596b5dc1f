#pragma once
#include "binding/ParameterBinding.hpp"
#include "model/BM25F.hpp"
#include "model/BM25T.hpp"

// What a part of a corpus split into shards needs to weigh its documents with the whole corpus's
// statistics, where the attributes do not reach: private to lexoran_dask, not documented API.
namespace lexoran::binding {

void def_shard_hooks(ModelClass<model::BM25T>& cls);
void def_shard_hooks(ModelClass<model::BM25F>& cls);

}  // namespace lexoran::binding
