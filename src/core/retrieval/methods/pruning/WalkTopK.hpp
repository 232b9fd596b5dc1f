#pragma once
#include <cstddef>
#include <vector>

#include "core/retrieval/PrunableQuery.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/methods/pruning/PruningState.hpp"

namespace lexoran::core {

// The walk, for essential lists far shorter than the corpus: MaxScore with block bounds, document
// at a time over the essential lists merged in document order, so memory is touched in order
// and no array per document is needed. A document's essential products plus the bounds of the
// others, first their largest products and then those of their blocks around it, must reach the
// threshold before the others are looked up (PruningState::look_up_rest).
class WalkTopK final {
public:
    // Reads a started, seeded attempt to its end. False when it gives up: over budget, or fewer
    // than n documents score above 0.
    bool read(PruningState& state, std::size_t n, WorkBudget& work, std::vector<Ranked>& out);
};

}  // namespace lexoran::core
