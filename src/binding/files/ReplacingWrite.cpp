#include "binding/files/ReplacingWrite.hpp"

#include <algorithm>
#include <cerrno>

#include "binding/files/OsError.hpp"

namespace lexoran::binding::files {

namespace {

constexpr int kNameAttempts = 100;
// Bytes the temporary name adds to the part of the target's name it keeps: ".", ".", 12 hex
// digits and ".tmp".
constexpr long kTemporaryExtra = 18;
// The name limit of the usual file systems, for folders that do not tell theirs.
constexpr long kUsualNameMax = 255;

// An error about the temporary file, told as open(path, "wb") would tell it.
[[noreturn]] void raise_for_target(py::error_already_set& error, const py::object& path) {
    if (!error.matches(PyExc_OSError)) throw std::move(error);
    const py::object value = error.value();
    const py::object error_number = value.attr("errno");
    if (error_number.is_none()) throw std::move(error);
    // OSError picks the subclass from the number (FileNotFoundError, PermissionError, ...).
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error_number, value.attr("strerror"), path).ptr());
    throw py::error_already_set();
}

// None where no file is there yet. Any other failure (a symbolic link loop, a name too long, a
// folder that cannot be searched) is one open(path, "wb") would meet too: raised as it raises it.
py::object status_or_none(const py::module_& os, const py::object& target, const py::object& path) {
    try {
        return os.attr("stat")(target);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_FileNotFoundError)) return py::none();
        raise_for_target(error, path);
    }
}

long name_max(const py::module_& os, const py::object& folder) {
    try {
        const long limit = os.attr("pathconf")(folder, "PC_NAME_MAX").cast<long>();
        return limit > 0 ? limit : kUsualNameMax;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError) && !error.matches(PyExc_ValueError)) throw;
        return kUsualNameMax;
    }
}

// The longest start of `name` whose encoded file system name takes at most `budget` bytes: the
// limit counts bytes, and a name of multi-byte characters has fewer characters than bytes. Whole
// characters only, so that the temporary name stays a name of the same encoding.
py::object leading_part(const py::module_& os, const py::str& name, long budget) {
    const py::object fsencode = os.attr("fsencode");
    if (py::len(fsencode(name)) <= static_cast<std::size_t>(std::max(budget, 0L))) return name;
    Py_ssize_t kept = 0;
    long used = 0;
    for (const py::handle character : name) {
        used += static_cast<long>(py::len(fsencode(character)));
        if (used > budget) break;
        ++kept;
    }
    return name[py::slice(0, kept, 1)];
}

// A new file beside `target`, opened with "xb" so that it can never be somebody else's file.
std::pair<py::object, py::object> open_beside(const py::module_& builtins, const py::module_& os,
                                              const py::object& target, const py::object& path) {
    const py::object os_path = os.attr("path");
    const py::object folder = os_path.attr("dirname")(target);
    const long budget = name_max(os, py::len(folder) == 0 ? py::object(os.attr("curdir")) : folder) - kTemporaryExtra;
    const py::object kept_name = leading_part(os, os_path.attr("basename")(target), budget);
    for (int attempt = 1;; ++attempt) {
        const py::object name = py::str(".{}.{}.tmp").format(kept_name, os.attr("urandom")(6).attr("hex")());
        const py::object temporary = os_path.attr("join")(folder, name);
        try {
            return {temporary, builtins.attr("open")(temporary, "xb")};
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_FileExistsError) || attempt == kNameAttempts) raise_for_target(error, path);
        }
    }
}

// Closes and removes the temporary file while an earlier error propagates.
void discard(const py::module_& os, const py::object& file, const py::object& temporary) {
    try {
        file.attr("close")();
    } catch (py::error_already_set&) {
    }
    try {
        os.attr("remove")(temporary);
    } catch (py::error_already_set&) {
    }
}

void write_in_place(const py::module_& builtins, const py::object& path,
                    const std::function<void(const py::object& file)>& fill) {
    const py::object file = builtins.attr("open")(path, "wb");
    try {
        fill(file);
    } catch (...) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
        }
        throw;
    }
    file.attr("close")();
}

}  // namespace

void write_replacing(const py::object& path, const std::function<void(const py::object& file)>& fill) {
    const py::module_ builtins = py::module_::import("builtins");
    const py::module_ os = py::module_::import("os");
    const py::module_ stat = py::module_::import("stat");
    const py::object target =
        os.attr("path").attr("islink")(path).cast<bool>() ? os.attr("path").attr("realpath")(path) : path;

    // A path naming no file (empty, or ending in a slash) fails as open fails on it.
    if (py::len(os.attr("path").attr("basename")(target)) == 0)
        raise_os_error(py::len(path) == 0 ? ENOENT : EISDIR, path);

    py::object mode = py::none();
    const py::object status = status_or_none(os, target, path);
    if (!status.is_none()) {
        const py::object st_mode = status.attr("st_mode");
        if (stat.attr("S_ISDIR")(st_mode).cast<bool>()) raise_os_error(EISDIR, path);
        // A device or a pipe cannot be replaced, only written.
        if (!stat.attr("S_ISREG")(st_mode).cast<bool>()) return write_in_place(builtins, path, fill);
        if (!os.attr("access")(target, os.attr("W_OK")).cast<bool>()) raise_os_error(EACCES, path);
        mode = stat.attr("S_IMODE")(st_mode);
    }

    const auto [temporary, file] = open_beside(builtins, os, target, path);
    try {
        fill(file);
        file.attr("flush")();
        os.attr("fsync")(file.attr("fileno")());
        file.attr("close")();
        if (!mode.is_none()) os.attr("chmod")(temporary, mode);
        os.attr("replace")(temporary, target);
    } catch (...) {
        discard(os, file, temporary);
        throw;
    }
}

}  // namespace lexoran::binding::files
