/*
 * Builds the corpus statistics a model holds and carries them out to a file and back. A build goes
 * into a separate index that is swapped in at the end. A save first checks that the members agree
 * in size, then lists them as views into the live index. A load runs the other way: sizes are
 * checked, the members are imported under a new vocabulary, and one step that cannot throw moves
 * them in. The saving and key-listing sides must keep the same keys in the same order.
 */
#include "model/Base.hpp"

#include <mutex>
#include <stdexcept>

#include "model/Messages.hpp"

namespace lexoran::model {

void Base::init(core::CorpusSource corpus) {
    // Made aside and then moved in, so that a failed or interrupted build changes nothing. The
    // emptied object's compaction would keep the terms of the model's own members only.
    std::vector<std::uint8_t> kept(index_.vocab.size(), 0);
    // Terms that only a derived class's own members still hold, such as those of BM25T's
    // optk_set_, are marked here so that the build takes them into account.
    mark_extra_terms(kept);
    core::TermIndex built;
    built.work = index_.work;
    std::vector<TermId> old_to_new;
    index_.adopt_aside(built, kept, std::move(corpus), old_to_new);
    // The last point at which a stop can take effect: from the next line on the object changes.
    core::checkpoint(index_.work, 0);
    index_.take_adopted(std::move(built));
    // Tables outside the index are keyed by term id too, so they must follow any renumbering or
    // their values would be read under other terms.
    if (!old_to_new.empty()) remap_extra_terms(old_to_new);
}

// At this level only the whole object has members to give; any other extent yields an empty
// snapshot, which means nothing to save.
Snapshot Base::snapshot(Extent extent) const {
    Snapshot snapshot;
    if (extent == Extent::whole_object) append_statistics(snapshot, true);
    return snapshot;
}

std::vector<FileKey> Base::file_keys(Extent extent) const {
    std::vector<FileKey> keys;
    if (extent == Extent::whole_object) append_statistics_keys(keys, true);
    return keys;
}

// The size check has to come first, because import_statistics moves the members out of `loaded`.
// Everything that can throw is done before commit, so a rejected load leaves the object as it was.
void Base::restore(LoadedMembers& loaded, Extent extent) {
    if (extent != Extent::whole_object) return;
    check_statistics_sizes(loaded);
    TermImport terms = TermImport::for_members(loaded, index_.vocab, {});
    ImportedStatistics statistics = import_statistics(loaded, terms, true);
    commit(std::move(statistics), std::move(terms.vocabulary()));
}

// Tables and vectors are added as pointers into index_, so the snapshot is usable only while this
// object lives and stays unchanged; avgdl and doc_n are copied.
void Base::append_statistics(Snapshot& snapshot, bool with_avgdl) const {
    check_mapped();
    check_own_sizes();
    snapshot.push_back({"dl", &index_.dl});
    if (with_avgdl) snapshot.push_back({"avgdl", index_.avgdl});
    snapshot.push_back({"doc_n", index_.doc_count});
    // Where the rows were not kept, freq is described through the tf columns and the places stored
    // in `derived`. Both forms go under the same key and are read back as DocTermRows.
    if (index_.derived) snapshot.push_back({"freq", DerivedRowsView{&*index_.derived, &index_.tf, &index_.vocab}});
    else snapshot.push_back({"freq", DocTermView{&index_.freq, &index_.vocab}});
    snapshot.push_back({"df", TermTableView<double>{&index_.df, &index_.vocab}});
    snapshot.push_back({"tf", TermTableView<core::WeightColumn>{&index_.tf, &index_.vocab}});
    snapshot.push_back({"idf", TermTableView<double>{&index_.idf, &index_.vocab}});
}

void Base::append_statistics_keys(std::vector<FileKey>& keys, bool with_avgdl) {
    keys.push_back(file_key<std::vector<std::uint32_t>>("dl"));
    if (with_avgdl) keys.push_back(file_key<double>("avgdl"));
    keys.push_back(file_key<std::size_t>("doc_n"));
    keys.push_back(file_key<core::DocTermRows>("freq"));
    keys.push_back(file_key<core::TermDoubles>("df"));
    keys.push_back(file_key<core::TermColumns>("tf"));
    keys.push_back(file_key<core::TermDoubles>("idf"));
}

namespace {

void require_size(const char* key, std::size_t held, std::size_t doc_n) {
    if (held != doc_n) throw size_mismatch(key, held, doc_n);
}

}  // namespace

// doc_n is the reference for the others: with doc_n 3, a dl of 2 entries throws for "dl", and one
// tf column of 4 throws for "tf".
void Base::check_statistics_sizes(LoadedMembers& loaded) {
    const std::size_t n = loaded.at<std::size_t>("doc_n");
    require_size("dl", loaded.at<std::vector<std::uint32_t>>("dl").size(), n);
    require_size("freq", loaded.at<core::DocTermRows>("freq").row_count(), n);
    for (const core::WeightColumn& column : loaded.at<core::TermColumns>("tf").values) require_size("tf", column.size(), n);
}

void Base::check_own_sizes() const {
    require_size("dl", index_.dl.size(), index_.doc_count);
    require_size("freq", freq_rows(), index_.doc_count);
    index_.tf.for_each([&](TermId, const core::WeightColumn& column) { require_size("tf", column.size(), index_.doc_count); });
}

Base::ImportedStatistics Base::import_statistics(LoadedMembers& loaded, TermImport& terms, bool with_avgdl) const {
    core::DocTermRows& freq = loaded.at<core::DocTermRows>("freq");
    // Taken out before terms.rows() consumes freq below; whether it is set decides how tf is
    // imported.
    std::optional<core::DerivedRows> derived = std::move(freq.derived);
    ImportedStatistics imported{loaded.at<std::size_t>("doc_n"),
                                with_avgdl ? loaded.at<double>("avgdl") : index_.avgdl,
                                std::move(loaded.at<std::vector<std::uint32_t>>("dl")),
                                terms.rows(std::move(freq)),
                                terms.table(std::move(loaded.at<core::TermDoubles>("df"))),
                                {},
                                {},
                                {}};
    imported.idf = terms.table(std::move(loaded.at<core::TermDoubles>("idf")));
    core::TermColumns& columns = loaded.at<core::TermColumns>("tf");
    if (!derived) {
        imported.tf = terms.table(std::move(columns));
        return imported;
    }
    // Rows kept as places: each column's run follows the one before, in the file's column order.
    std::vector<std::uint64_t> runs;
    // Columns listing 3, 2 and 4 documents get runs starting at 0, 3 and 5, and `at` ends at 9,
    // the number of places the file must hold. This has to be done before the columns are moved
    // away.
    runs.reserve(columns.values.size());
    std::uint64_t at = 0;
    for (const core::WeightColumn& column : columns.values) {
        runs.push_back(at);
        at += column.docs().size();
    }
    // Places take `width` elements each, so 18 elements of width 2 are 9 places.
    const std::uint64_t held = derived->places.size() / derived->width;
    if (held != at)
        throw std::invalid_argument("index file section 'freq.places': " + std::to_string(held) + " elements, expected " +
                                    std::to_string(at));
    // Columns and run starts are imported together, so that each start stays with the term of its
    // column.
    auto [tf, starts] = terms.tables(std::move(columns), std::move(runs));
    imported.tf = std::move(tf);
    derived->starts = std::move(starts);
    naming_index_member("freq", [&] {
        // Mapped places have the rest of their checks with the lists of tf, on first use.
        std::mutex unshared;
        if (derived->places.is_view()) derived->check_runs(imported.tf);
        else derived->check(unshared, imported.tf);
    });
    imported.derived = std::move(derived);
    return imported;
}

// The tables are keyed by ids of the new vocabulary, so they are replaced along with it. Being
// noexcept, this leaves no half-loaded state.
void Base::commit(ImportedStatistics&& statistics, core::Vocabulary&& vocabulary) noexcept {
    index_.doc_count = statistics.doc_count;
    index_.avgdl = statistics.avgdl;
    index_.dl = std::move(statistics.dl);
    index_.freq = std::move(statistics.freq);
    // Assigned even when empty, which drops derived rows left from the earlier contents.
    index_.derived = std::move(statistics.derived);
    index_.df = std::move(statistics.df);
    index_.idf = std::move(statistics.idf);
    index_.tf = std::move(statistics.tf);
    index_.vocab = std::move(vocabulary);
    index_.statistics_from_rows = false;
}

}  // namespace lexoran::model
