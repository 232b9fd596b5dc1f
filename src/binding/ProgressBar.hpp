#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>

// The tqdm bar of long calls, and when one is shown.
namespace lexoran::binding {

namespace py = pybind11;

// show_progress as given (None, True or False; TypeError for anything else): None shows a bar for
// long work (`long_work`) when sys.stderr is a terminal.
bool progress_wanted(py::handle show_progress, bool long_work);

// A tqdm bar when shown, nothing otherwise. Everything runs with the interpreter lock held.
class ProgressBar {
public:
    // total 0: not known.
    ProgressBar(bool shown, std::uint64_t total, const char* description, const char* unit);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar();
    void advance(std::uint64_t units);
    // Moves the bar to `done` units in all.
    void reach(std::uint64_t done) {
        if (done > shown_) advance(done - shown_);
    }

private:
    py::object bar_;
    std::uint64_t shown_ = 0;
};

}  // namespace lexoran::binding
