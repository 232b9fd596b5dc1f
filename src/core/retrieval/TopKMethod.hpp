#pragma once

namespace lexoran::core {

// The exact methods that rank a query's first n documents. `automatic` picks the cheapest by
// the cost model; the others force one, for tests (forced pruning has no budget and falls back
// as usual when the query does not qualify or pruning cannot prove its answer).
enum class TopKMethod { automatic, walk, sweep, quantized, full_array, listed };

}  // namespace lexoran::core
