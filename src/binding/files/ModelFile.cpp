/*
 * Moves a model's members to and from a pickled dict. Saving takes a snapshot, turns each entry
 * into a Python value and hands the finished dict to the pickle channel. Reading goes the other
 * way: the model lists its keys and kinds, the channel returns the dict, and each value is
 * converted to the C++ type of its kind. The model is only asked for its keys while reading; the
 * result goes back to the caller as LoadedMembers.
 */
#include "binding/files/ModelFile.hpp"

#include <pybind11/pybind11.h>

#include "binding/DenseSizes.hpp"
#include "model/Errors.hpp"
#include "binding/files/FileIdentity.hpp"
#include "binding/files/MemberCodec.hpp"
#include "binding/files/PickleChannel.hpp"

namespace lexoran::binding::files::model_file {

namespace py = pybind11;

namespace {

// Chooses the codec overload at compile time from the type the view holds. The views refer to data
// by pointer, so that data must stay unchanged until the conversion returns.
py::object to_python(const model::MemberView& view) {
    return std::visit(
        [](const auto& value) -> py::object {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, double>) {
                return py::float_(value);
            } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::size_t>) {
                return py::int_(value);
            } else if constexpr (std::is_same_v<T, model::DocTermView>) {
                return codec::to_python(*value.rows, *value.vocabulary);
            } else if constexpr (std::is_same_v<T, model::DerivedRowsView>) {
                // An index file's places are only known to make whole rows once rebuilt.
                return codec::to_python(model::naming_index_member("freq", [&] { return value.rows->rebuild(*value.tf); }),
                                        *value.vocabulary);
            } else if constexpr (std::is_same_v<T, model::FieldTermTablesView>) {
                return codec::to_python(*value.tables, *value.vocabulary);
            } else if constexpr (std::is_same_v<T, model::FieldDocTermView>) {
                return codec::to_python(*value.fields, *value.vocabulary);
            } else if constexpr (std::is_pointer_v<T>) {
                // Any raw pointer to a value ends here, with the pointed-to type choosing the
                // overload.
                return codec::to_python(*value);
            } else {
                // Whatever is left must have a table and a vocabulary; a new view type without
                // them does not compile until it gets its own branch.
                return codec::to_python(*value.table, *value.vocabulary);
            }
        },
        view);
}

template <std::size_t I = 0>
model::MemberValue from_python(std::size_t kind, py::handle value) {
    if constexpr (I == std::variant_size_v<model::MemberValue>) {
        // Reached when kind is not below the number of alternatives.
        throw std::logic_error("unknown model file member kind");
    } else {
        if (kind != I) return from_python<I + 1>(kind, value);
        using T = std::variant_alternative_t<I, model::MemberValue>;
        // A type with no branch of its own falls through to the last one, which converts to
        // per-field document rows, so a new alternative needs its branch before that.
        if constexpr (std::is_same_v<T, double>) return codec::to_double(value);
        else if constexpr (std::is_same_v<T, std::uint32_t>) return codec::to_u32(value);
        else if constexpr (std::is_same_v<T, std::size_t>) return codec::to_size(value);
        else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) return codec::to_u32_list(value);
        else if constexpr (std::is_same_v<T, std::vector<double>>) return codec::to_double_list(value);
        else if constexpr (std::is_same_v<T, model::U32Lists>) return codec::to_u32_lists(value);
        else if constexpr (std::is_same_v<T, core::TermDoubles>) return codec::to_term_doubles(value);
        else if constexpr (std::is_same_v<T, core::TermColumns>) return codec::to_term_columns(value);
        else if constexpr (std::is_same_v<T, core::DocTermRows>) return codec::to_doc_term_rows(value);
        else if constexpr (std::is_same_v<T, std::vector<core::TermDoubles>>) return codec::to_term_doubles_list(value);
        else return codec::to_doc_term_rows_list(value);
    }
}

}  // namespace

void save(const model::Base& model, const std::string& filepath) {
    const model::Snapshot snapshot = model.snapshot();
    // Returns before the channel is used, so a file already at this path stays as it is.
    if (snapshot.empty()) return;
    // Comes before any conversion: in the dict a weight column is a full list with one entry per
    // document, so a refusal here avoids building it.
    binding::ensure_model_file_fits(snapshot, model.doc_count());
    // The whole dict first: a conversion failure must not touch an existing file.
    py::dict contents;
    for (const model::SnapshotEntry& entry : snapshot)
        if (PyDict_SetItemString(contents.ptr(), entry.key, to_python(entry.value).ptr()) != 0)
            throw py::error_already_set();
    channel::write(filepath, contents);
}

model::LoadedMembers read(const model::Base& model, const std::string& filepath, const std::string& class_name) {
    model::LoadedMembers loaded;
    const std::vector<model::FileKey> keys = model.file_keys();
    // With no keys the file is not even opened, so a missing or damaged one raises nothing.
    if (keys.empty()) return loaded;
    // A file that is not a plain pickle is only looked at for an index file's header.
    const py::dict contents = noting_file(
        [&] { return wrong_file_note(identify_file(filepath, false), Expected::model_file, class_name); },
        [&] { return channel::read(filepath); });
    // The dict is loaded by now, so the note is worked out from its contents and the file is not
    // opened a second time.
    noting_file([&] { return wrong_file_note(identify_contents(contents), Expected::model_file, class_name); },
                [&] {
                    // Only the listed keys are looked up; others in the dict are ignored. An
                    // exception leaves the function and discards loaded, so the caller never gets
                    // a partial set.
                    for (const model::FileKey& key : keys)
                        loaded.put(key.key, from_python(key.kind, channel::get(contents, key.key)));
                });
    return loaded;
}

}  // namespace lexoran::binding::files::model_file
