// Edits of a built model: its posting block is edited where it lies only while nothing else reads
// it (a copy of the index, or of one column, must keep the lists it was made with), and an edit
// that has rewritten the lists can no longer be stopped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/edit/ColumnCorpusEdits.hpp"
#include "core/util/WorkControl.hpp"
#include "model/BM25.hpp"

namespace {

using lexoran::test::Checks;

lexoran::core::TokenBatch batch(const std::vector<std::vector<std::string>>& docs) {
    lexoran::core::TokenBatch out;
    for (const auto& doc : docs) {
        for (const std::string& token : doc) out.rows.ids.push_back(out.vocabulary.intern(token));
        out.rows.ends.push_back(out.rows.ids.size());
    }
    return out;
}

const std::vector<std::vector<std::string>> kCorpus = {
    {"a", "b", "a"}, {"b", "c"}, {"c", "d", "a", "e"}, {"e"}, {"a", "f", "f", "b"}, {"d", "c", "b"},
};

void check_block_holders(Checks& checks) {
    checks.run("a built model's block is its own", [&] {
        lexoran::model::BM25 model;
        model.set_model(batch(kCorpus), {1.5, 0.75});
        const auto& index = model.index();
        checks.expect(lexoran::core::edits_from_columns(index), "edits from the columns");
        checks.expect(lexoran::core::block_to_edit(index) != nullptr, "the block to edit where it lies");
        {
            const lexoran::core::TermIndex copy(index);
            checks.expect(lexoran::core::block_to_edit(index) == nullptr, "not while a copy of the index reads it");
        }
        {
            const lexoran::core::WeightColumn column = *index.tf.find(0);
            checks.expect(lexoran::core::block_to_edit(index) == nullptr, "not while a copy of a column reads it");
        }
        checks.expect(lexoran::core::block_to_edit(index) != nullptr, "its own again once the copies are gone");
        model.remove_documents({1, 4});
        checks.expect(lexoran::core::block_to_edit(model.index()) != nullptr, "still its own after an edit where it lay");
        checks.expect(model.doc_count() == kCorpus.size() - 2, "two documents fewer");
    });
}

void check_commit(Checks& checks) {
    checks.run("a committed work runs on when stopped", [&] {
        lexoran::core::WorkControl work;
        work.stop();
        bool stopped = false;
        try {
            work.check();
        } catch (const lexoran::core::Interrupted&) {
            stopped = true;
        }
        checks.expect(stopped, "a stop before the commit stops");
        work.commit();
        work.check();  // would throw
        checks.expect(work.stopped(), "the stop is still seen by the watcher");
    });
}

}  // namespace

int main() {
    Checks checks;
    check_block_holders(checks);
    check_commit(checks);
    return checks.exit_code();
}
