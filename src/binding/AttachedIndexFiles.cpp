// Private module functions for index files that carry sections of their own beside the model
// (lexoran_text.Retriever): _save_index, _load_index and _checksum.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "binding/FilePath.hpp"
#include "binding/IndexFiles.hpp"
#include "binding/Locking.hpp"
#include "binding/Registration.hpp"
#include "core/util/Checksum.hpp"
#include "persistence/AttachedSections.hpp"

namespace lexoran::binding {

namespace {

using persistence::index_file::AttachedSection;
using persistence::index_file::ElementType;

// One table serves both directions, dtype to element type when saving and back when loading. A new
// ElementType needs a row here, or dtype_of throws for a section of that type.
struct ArrayType {
    ElementType type;
    const char* dtype;
};
constexpr ArrayType kArrayTypes[] = {{ElementType::u8, "uint8"},   {ElementType::u16, "uint16"},
                                     {ElementType::u32, "uint32"},  {ElementType::u64, "uint64"},
                                     {ElementType::i64, "int64"},   {ElementType::f64, "float64"}};

std::string type_name_of(const py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// The comparison is NumPy's own dtype equality against native types, so an array in the other byte
// order is refused instead of being written with its bytes swapped.
ElementType element_type_of(const py::array& array, const std::string& name) {
    for (const ArrayType& candidate : kArrayTypes)
        if (array.dtype().equal(py::dtype(candidate.dtype))) return candidate.type;
    throw py::value_error("section '" + name + "': element type " + py::str(array.dtype()).cast<std::string>() +
                          " is not one of uint8, uint16, uint32, uint64, int64, float64");
}

py::dtype dtype_of(ElementType type) {
    for (const ArrayType& candidate : kArrayTypes)
        if (candidate.type == type) return py::dtype(candidate.dtype);
    throw std::logic_error("an index section type without a NumPy dtype");
}

// The library's class that `model` saves as: the first of them in its type's method order.
std::string saved_class_name(const py::handle model) {
    // The method order runs from the most derived class upwards and classes are compared by
    // identity, so a Python subclass of a listed class is saved under that class's name.
    const py::module_ lexoran = py::module_::import("lexoran");
    for (const py::handle cls : py::type::of(model).attr("__mro__"))
        for (const char* name : kIndexClasses)
            if (cls.is(lexoran.attr(name))) return name;
    throw py::type_error("model must be a lexoran model, not '" + type_name_of(model) + "'");
}

// The arrays to attach, each one-dimensional and contiguous (`held` keeps them alive).
std::vector<AttachedSection> attached_from(const py::dict& sections, std::vector<py::array>& held) {
    // Each entry points straight into the buffer of an array in `held`, so `held` must outlive the
    // entries. Its growth is harmless: that moves the array handles, not the buffers they refer
    // to.
    std::vector<AttachedSection> attached;
    for (const auto& [key, value] : sections) {
        if (!py::isinstance<py::str>(key)) throw py::type_error("section names must be str, not '" + type_name_of(key) + "'");
        const std::string name = key.cast<std::string>();
        if (!py::isinstance<py::array>(value))
            throw py::type_error("section '" + name + "' must be a NumPy array, not '" + type_name_of(value) + "'");
        const py::array array = py::reinterpret_borrow<py::array>(value);
        if (array.ndim() != 1)
            throw py::value_error("section '" + name + "' must be one-dimensional, not of " + std::to_string(array.ndim()) + " dimensions");
        const ElementType type = element_type_of(array, name);
        // An array with gaps, such as a[::2], is copied into a contiguous one here; one that is
        // already contiguous is used as it stands.
        held.push_back(py::array::ensure(array, py::array::c_style));
        if (!held.back()) throw py::error_already_set();
        const auto* data = static_cast<const std::byte*>(held.back().data());
        attached.push_back({name, type, {data, static_cast<std::size_t>(held.back().nbytes())}});
    }
    return attached;
}

// A section as an array: viewing a mapped file (read-only, keeping the mapping alive) or copied.
py::array array_of(const AttachedSection& section, const std::shared_ptr<const persistence::FileBytes>& mapped) {
    const py::dtype dtype = dtype_of(section.type);
    const auto count = static_cast<py::ssize_t>(section.count());
    if (mapped) {
        // The capsule owns a heap copy of the shared pointer and becomes the array's base. The
        // mapping therefore lives until the last array over it is gone, even after the opened file
        // object is destroyed.
        auto* keeper = new std::shared_ptr<const persistence::FileBytes>(mapped);
        const py::capsule base(keeper, [](void* held) { delete static_cast<std::shared_ptr<const persistence::FileBytes>*>(held); });
        py::array view(dtype, std::vector<py::ssize_t>{count}, std::vector<py::ssize_t>{static_cast<py::ssize_t>(dtype.itemsize())},
                       section.bytes.data(), base);
        // pybind11 marks an array over such a base as writable, so the flag has to be cleared or
        // Python code could write into the mapped bytes.
        view.attr("setflags")(py::arg("write") = false);
        return view;
    }
    py::array copy(dtype, std::vector<py::ssize_t>{count}, std::vector<py::ssize_t>{});
    // An empty section may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!section.bytes.empty()) std::memcpy(copy.mutable_data(), section.bytes.data(), section.bytes.size());
    return copy;
}

}  // namespace

void register_attached_index_files(py::module_& module) {
    module.def(
        "_save_index",
        [](const py::object& model, const FilePath& filepath, const py::dict& sections) {
            // The class name and the sections are worked out before save is called, so a wrong
            // model, name, shape or element type raises before any writing starts.
            const std::string class_name = saved_class_name(model);
            const model::Base& self = model.cast<const model::Base&>();
            std::vector<py::array> held;
            const std::vector<AttachedSection> attached = attached_from(sections, held);
            // read_locked wraps only the work that save calls back with, not the whole save.
            // `held` stays in scope until save has returned, which keeps the attached bytes valid.
            model::as_index_file([&] {
                files::index_file::save(
                    class_name, filepath, [&](const auto& work) { read_locked(self, [&] { work(self); }); }, attached);
            });
        },
        "Save a model as an index file with sections of its own: {name: 1-D array}, names under 'retriever.'",
        py::arg("model"), py::arg("filepath"), py::arg("sections"));
    module.def(
        "_load_index",
        [](const FilePath& filepath, bool mmap, const py::iterable& unchecked) {
            // The names are copied into C++ strings first, so one that cannot be converted raises
            // before the file is opened.
            std::set<std::string> put_off;
            for (const py::handle name : unchecked) put_off.insert(name.cast<std::string>());
            files::index_file::Opened file = naming_wrong_file(filepath, "", [&] { return open_index_file(filepath, mmap); });
            py::object made = load_as_saved_class(file);
            // Null when the file was read instead of mapped. That one pointer settles both later
            // choices: whether a section's check may be put off, and whether array_of views the
            // bytes or copies them.
            const std::shared_ptr<const persistence::FileBytes> mapped =
                file.file() != nullptr && file.file()->mapped() ? file.file() : nullptr;
            // Put off only where the bytes stay in the file: read bytes are checked whole now.
            const std::vector<AttachedSection> found =
                file.attached([&](const std::string& name) { return mapped != nullptr && put_off.count(name) != 0; });
            py::dict sections;
            for (const AttachedSection& section : found) sections[py::str(section.name)] = array_of(section, mapped);
            return py::make_tuple(made, sections);
        },
        "Load an index file: (model, {name: array} of its sections under 'retriever.'); mapped "
        "sections named in `unchecked` are not checked at load",
        py::arg("filepath"), py::arg("mmap") = false, py::arg("unchecked") = py::tuple());
    module.def(
        "_checksum",
        [](const py::buffer& data) {
            const py::buffer_info info = data.request();
            // Going from the last dimension back, each stride must equal the item size times the
            // lengths already passed: shape (2, 3) of 8-byte items needs strides 24 and 8. A
            // dimension of length 1 is never stepped along, so its stride does not matter.
            py::ssize_t stride = info.itemsize;
            for (py::ssize_t d = info.ndim - 1; d >= 0; --d) {
                if (info.shape[d] > 1 && info.strides[d] != stride) throw py::value_error("the buffer must be C-contiguous");
                stride *= info.shape[d];
            }
            const std::span<const std::byte> bytes(static_cast<const std::byte*>(info.ptr),
                                                   static_cast<std::size_t>(info.size * info.itemsize));
            // Hashing needs no Python object, so other threads may run meanwhile. `info` is
            // declared earlier and so destroyed later, which means the buffer is given back only
            // once the GIL is held again.
            const py::gil_scoped_release unlocked;
            return core::Checksum::of(bytes);
        },
        "XXH64 (seed 0) of a contiguous buffer's bytes", py::arg("data"));
}

}  // namespace lexoran::binding
