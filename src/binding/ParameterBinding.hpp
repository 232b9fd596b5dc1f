/*
 * Builds a model's Python attributes, __repr__, set_model and set_tf from its Parameters type, so
 * that a parameter's name, default and member pointer are stated once. The two methods gather
 * their arguments into a fresh Parameters object and hand it to the model whole, while an
 * attribute reads or assigns a single member under the object's lock. set_model runs through
 * run_build; set_tf uses run_locked for a model that iterates and plain write_locked for the
 * others.
 */
#pragma once
#include <pybind11/pybind11.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/Casters.hpp"
#include "binding/Locking.hpp"
#include "binding/ModelRepr.hpp"
#include "binding/WorkRunner.hpp"
#include "model/BM25T.hpp"
#include "model/Base.hpp"
#include "model/Parameters.hpp"

// Attributes, set_model and set_tf of a model, derived from its parameter table.
namespace lexoran::binding {

namespace py = pybind11;

template <class Model>
using ModelClass = py::class_<Model, model::Base>;

// BM25T's iteration runs as long as max_iter lets it, on any corpus: its builds and set_tf are
// watched once terms × max_iter could take a noticeable time (its set_tf makes every column
// before it takes any, so a stop changes nothing).
template <class Model>
inline constexpr bool kIterates = std::is_same_v<Model, model::BM25T>;
// Multiplying as doubles keeps a huge term count from wrapping around. 1,000 terms with max_iter
// 5,000 give exactly 5e6 and count as long; with 4,999 they give 4,995,000 and do not.
inline bool long_iteration(std::size_t terms, std::uint32_t max_iter) {
    return static_cast<double>(terms) * static_cast<double>(max_iter) >= 5e6;
}

// decltype(entry) is a const reference, which has no nested Value until the reference and const
// are stripped.
template <class Entry>
using ParameterValue = typename std::remove_cvref_t<Entry>::Value;

// The repr with every parameter of the table.
template <class Model>
void def_repr(ModelClass<Model>& cls) {
    // Takes the Python object rather than a Model, because model_repr needs it to show a
    // subclass's own name.
    cls.def("__repr__", [](const py::object& self) {
        const Model& model = self.cast<const Model&>();
        // Size and parameters are copied under one lock, so the text cannot mix two states of the
        // object. py::cast and repr touch Python and must wait until the lock is given back.
        const auto [size, parameters] = read_locked(model, [&] { return std::make_pair(model_size(model), model.parameters()); });
        std::vector<std::pair<const char*, py::object>> shown;
        model::for_each_parameter<typename Model::Parameters>(
            [&](const auto& entry) { shown.emplace_back(entry.name, py::cast(parameters.*entry.member)); });
        return model_repr(self, size, shown);
    });
}

// One read-write attribute per parameter, and the repr that shows them.
template <class Model>
void def_parameters(ModelClass<Model>& cls) {
    def_repr<Model>(cls);
    model::for_each_parameter<typename Model::Parameters>([&](const auto& entry) {
        using T = ParameterValue<decltype(entry)>;
        // The accessors outlive this loop, so they capture a copy of the member pointer and not
        // the entry.
        const auto member = entry.member;
        // The setter assigns the one member directly and does not go through set_tf.
        cls.def_property(
            entry.name, [member](const Model& self) -> T { return read_locked(self, [&] { return self.parameters().*member; }); },
            [member](Model& self, T value) { write_locked(self, [&] { self.parameters().*member = std::move(value); }); });
    });
}

// set_model(corpus, <parameters with their defaults>).
template <class Model, class Corpus>
void def_set_model(ModelClass<Model>& cls, const char* doc) {
    const std::string description = py::str(cls.attr("__name__")).cast<std::string>() + ": build";
    std::apply(
        [&](const auto&... entry) {
            // A table of k and b gives set_model(corpus, k=..., b=...). Positional arguments
            // follow the table's order, so reordering its entries changes what existing positional
            // calls mean.
            cls.def(
                "set_model",
                [description, ... members = entry.member](Model& self, Corpus corpus,
                                                          ParameterValue<decltype(entry)>... values) {
                    typename Model::Parameters parameters{};
                    ((parameters.*members = std::move(values)), ...);
                    // The plan and the vocabulary size must be taken before the lambda below moves
                    // the corpus away.
                    WorkPlan plan = build_plan(description, corpus);
                    if constexpr (kIterates<Model>)
                        plan.watched = plan.watched || long_iteration(corpus.vocabulary.size(), parameters.max_iter);
                    run_build(self, plan, [&] { self.set_model(std::move(corpus), std::move(parameters)); });
                },
                doc, py::arg("corpus"), (py::arg(entry.name) = entry.default_value)...);
        },
        Model::Parameters::table());
}

// set_tf(<parameters>), without defaults.
template <class Model>
void def_set_tf(ModelClass<Model>& cls) {
    std::apply(
        [&](const auto&... entry) {
            cls.def(
                "set_tf",
                [... members = entry.member](Model& self, ParameterValue<decltype(entry)>... values) {
                    typename Model::Parameters parameters{};
                    ((parameters.*members = std::move(values)), ...);
                    if constexpr (kIterates<Model>) {
                        // This shared lock is given back before the exclusive one is taken, so the
                        // count may be out of date by then; it only decides whether the run is
                        // watched.
                        const std::size_t terms = read_locked(self, [&] { return self.vocabulary().size(); });
                        const WorkPlan plan{"BM25T: weights", "step", 0, long_iteration(terms, parameters.max_iter),
                                            py::handle(Py_False)};
                        run_locked<std::unique_lock<std::shared_mutex>>(
                            self, plan, [&] { self.own_data(); }, [&](core::WorkControl* work) {
                                // Without a WorkControl there is nothing to attach. Otherwise the
                                // scope must stay alive until set_tf returns.
                                if (work == nullptr) return self.set_tf(parameters);
                                const model::Base::WorkScope scope(self, *work);
                                self.set_tf(parameters);
                            });
                    } else {
                        write_locked(self, [&] { self.set_tf(parameters); });
                    }
                },
                "Set term frequency values", py::arg(entry.name)...);
        },
        Model::Parameters::table());
}

}  // namespace lexoran::binding
