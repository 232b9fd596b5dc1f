/*
 * Decides whether a long call shows a tqdm bar and drives that bar. Without a bar, bar_ stays
 * null, advance() and the destructor return at once, and tqdm is never imported.
 */
#include "binding/ProgressBar.hpp"

#include <string>

namespace lexoran::binding {

using namespace pybind11::literals;

namespace {

bool stderr_is_terminal() {
    const py::object stream = py::module_::import("sys").attr("stderr");
    if (stream.is_none() || !py::hasattr(stream, "isatty")) return false;
    try {
        return py::bool_(stream.attr("isatty")());
    } catch (py::error_already_set&) {
        return false;  // a closed or odd stream: no bar
    }
}

}  // namespace

bool progress_wanted(py::handle show_progress, bool long_work) {
    if (show_progress.is_none()) return long_work && stderr_is_terminal();
    if (!PyBool_Check(show_progress.ptr()))
        throw py::type_error(std::string("show_progress must be None, True or False, not '") +
                             Py_TYPE(show_progress.ptr())->tp_name + "'");
    // True and False are singletons, so once PyBool_Check has passed, comparing pointers is
    // enough; 1 and 0 were refused above.
    return show_progress.ptr() == Py_True;
}

ProgressBar::ProgressBar(bool shown, std::uint64_t total, const char* description, const char* unit) {
    if (shown)
        bar_ = py::module_::import("tqdm").attr("tqdm")("total"_a = total == 0 ? py::object(py::none()) : py::int_(total),
                                                        "unit"_a = unit, "desc"_a = description);
}

ProgressBar::~ProgressBar() {
    if (!bar_) return;
    try {
        bar_.attr("close")();
    } catch (py::error_already_set&) {
        // Closing is best effort; the call's own outcome matters.
    }
}

void ProgressBar::advance(std::uint64_t units) {
    if (!bar_ || units == 0) return;
    bar_.attr("update")(units);
    // Counted only after tqdm took the update, since reach() subtracts it: with shown_ at 30,
    // reach(50) advances by 20 and a later reach(40) does nothing.
    shown_ += units;
}

}  // namespace lexoran::binding
