#pragma once
#include <tuple>
#include <utility>
#include <vector>

#include "model/Snapshot.hpp"

// A model's parameters are described once, by a table of (name, member, default) entries; the
// bindings, set_model's defaults and the model file's keys are all derived from it.
namespace lexoran::model {

template <class Parameters, class T>
struct Parameter {
    using Value = T;
    const char* name;
    T Parameters::*member;
    T default_value;
};

template <class Parameters, class Visit>
void for_each_parameter(Visit&& visit) {
    std::apply([&](const auto&... entry) { (visit(entry), ...); }, Parameters::table());
}

template <class Parameters>
Parameters default_parameters() {
    Parameters values{};
    for_each_parameter<Parameters>([&](const auto& entry) { values.*entry.member = entry.default_value; });
    return values;
}

inline MemberView view_of(double value) { return value; }
inline MemberView view_of(std::uint32_t value) { return value; }
inline MemberView view_of(const std::vector<double>& value) { return &value; }

template <class Parameters>
void append_parameters(Snapshot& snapshot, const Parameters& values) {
    for_each_parameter<Parameters>(
        [&](const auto& entry) { snapshot.push_back({entry.name, view_of(values.*entry.member)}); });
}

template <class Parameters>
void append_parameter_keys(std::vector<FileKey>& keys) {
    for_each_parameter<Parameters>([&](const auto& entry) {
        using T = typename std::remove_cvref_t<decltype(entry)>::Value;
        keys.push_back(file_key<T>(entry.name));
    });
}

// Moves the parameters out of converted file members.
template <class Parameters>
Parameters take_parameters(LoadedMembers& loaded) {
    Parameters values{};
    for_each_parameter<Parameters>([&](const auto& entry) {
        using T = typename std::remove_cvref_t<decltype(entry)>::Value;
        values.*entry.member = std::move(loaded.at<T>(entry.name));
    });
    return values;
}

}  // namespace lexoran::model
