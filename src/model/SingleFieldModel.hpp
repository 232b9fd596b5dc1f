#pragma once
#include <utility>
#include <vector>

#include "model/Base.hpp"
#include "model/Parameters.hpp"

namespace lexoran::model {

// What the single-field models share beyond Base: their parameters (described by
// Params::table()) and their model file — the parameters, then any term-keyed members of the
// model's own, then the statistics block.
template <class Params, bool kFileHoldsAvgdl = true>
class SingleFieldModel : public Base {
public:
    using Parameters = Params;

    const Parameters& parameters() const noexcept { return parameters_; }
    Parameters& parameters() noexcept { return parameters_; }

    Snapshot snapshot(Extent extent) const override {
        Snapshot snapshot;
        append_parameters(snapshot, parameters_);
        for (const auto& [key, table] : own_term_tables())
            snapshot.push_back({key, TermTableView<double>{table, &index_.vocab}});
        append_statistics(snapshot, holds_avgdl(extent));
        return snapshot;
    }

    std::vector<FileKey> file_keys(Extent extent) const override {
        std::vector<FileKey> keys;
        append_parameter_keys<Parameters>(keys);
        for (const auto& entry : own_term_tables())
            keys.push_back(file_key<core::TermDoubles>(entry.first));
        append_statistics_keys(keys, holds_avgdl(extent));
        return keys;
    }

    void restore(LoadedMembers& loaded, Extent extent) override {
        check_statistics_sizes(loaded);
        Parameters parameters = take_parameters<Parameters>(loaded);
        // Every term-keyed member is replaced, so no old term is kept.
        TermImport terms = TermImport::for_members(loaded, index_.vocab, {});
        ImportedStatistics statistics = import_statistics(loaded, terms, holds_avgdl(extent));
        const auto own = own_term_tables();
        std::vector<core::TermTable<double>> own_values;
        own_values.reserve(own.size());
        for (const auto& entry : own) own_values.push_back(terms.table(std::move(loaded.at<core::TermDoubles>(entry.first))));
        // Nothing below can fail.
        parameters_ = std::move(parameters);
        commit(std::move(statistics), std::move(terms.vocabulary()));
        replace_own_term_tables(std::move(own_values));
    }

protected:
    static bool holds_avgdl(Extent extent) noexcept { return kFileHoldsAvgdl || extent == Extent::whole_object; }

    // Term-keyed members of the model's own that its file holds after the parameters.
    using OwnTables = std::vector<std::pair<const char*, const core::TermTable<double>*>>;
    virtual OwnTables own_term_tables() const { return {}; }
    // Takes their new values, in the same order, ids of the new vocabulary.
    virtual void replace_own_term_tables(std::vector<core::TermTable<double>>&&) noexcept {}

    // Stores the parameters and computes the statistics and Base's idf: what every set_model of
    // these models does before its weights.
    void prepare(core::CorpusSource corpus, const Parameters& parameters) {
        parameters_ = parameters;
        init(std::move(corpus));
        set_idf();
    }

    // A fresh Model (this class) with this object's parameters, built from `corpus`.
    template <class Model>
    static std::unique_ptr<Model> build_fresh(const Model& self, core::CorpusSource corpus) {
        auto built = std::make_unique<Model>();
        built->index_.work = self.index_.work;
        built->set_model(std::move(corpus), self.parameters());
        return built;
    }

    void replace_members(Base&& built) noexcept override {
        Base::replace_members(std::move(built));
        parameters_ = std::move(static_cast<SingleFieldModel&>(built).parameters_);
    }

    Parameters parameters_{};
};

}  // namespace lexoran::model
