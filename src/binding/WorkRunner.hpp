#pragma once
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "binding/Locking.hpp"
#include "binding/ProgressBar.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/util/WorkControl.hpp"

// Long work under an object's lock, watched: it runs on a thread of its own (no Python there),
// while the calling thread, holding no object lock, moves a progress bar and takes Ctrl-C, which
// stops the work before it changes anything.
namespace lexoran::binding {

// What a call is about to do: its size in the units its work counts, and whether it may be long
// enough to be watched from another thread. show_progress None shows a bar once the work has run
// for a second or so, where sys.stderr is a terminal.
struct WorkPlan {
    std::string description;
    const char* unit;
    std::uint64_t total;  // 0: not known beforehand
    bool watched;
    py::handle show_progress = py::none();
};

// Builds count documents, then terms; a corpus under this many tokens builds in a few
// milliseconds and is run as before, unwatched.
inline constexpr std::uint64_t kWatchedTokens = 200'000;
// Batches count queries; fewer than this are run unwatched.
inline constexpr std::uint64_t kWatchedQueries = 64;

inline WorkPlan build_plan(std::string description, const core::TokenBatch& corpus, py::handle show_progress = py::none()) {
    return {std::move(description), "step", corpus.rows.size() + corpus.vocabulary.size(),
            corpus.rows.ids.size() >= kWatchedTokens, show_progress};
}
inline WorkPlan build_plan(std::string description, const core::FieldTokenBatch& corpus,
                           py::handle show_progress = py::none()) {
    std::uint64_t steps = corpus.vocabulary.size();
    std::uint64_t tokens = 0;
    for (const core::TokenRows& field : corpus.fields) {
        steps += field.size();
        tokens += field.ids.size();
    }
    return {std::move(description), "step", steps, tokens >= kWatchedTokens, show_progress};
}
// An edit builds the whole object again: its size is known only under the lock.
inline WorkPlan edit_plan(std::string description, py::handle show_progress) {
    return {std::move(description), "step", 0, true, show_progress};
}
inline WorkPlan batch_plan(std::string description, const core::TokenBatch& queries,
                           py::handle show_progress = py::none()) {
    return {std::move(description), "query", queries.rows.size(), queries.rows.size() >= kWatchedQueries, show_progress};
}

namespace work_detail {

// How often the calling thread looks at the work: Ctrl-C is taken within about this long.
inline constexpr std::chrono::milliseconds kWatchInterval{60};
// Work still running after this long shows a bar unasked.
inline constexpr std::chrono::milliseconds kLongWork{1000};

// The worker thread's end, seen by the watching thread.
class Finish {
public:
    void mark() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }
    // True once the work has ended; waits up to `interval` for it.
    bool wait(std::chrono::milliseconds interval) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, interval, [&] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Stops and joins the worker with the interpreter lock released, however the watch ends.
class Joined {
public:
    Joined(std::thread& thread, core::WorkControl& control) noexcept : thread_(thread), control_(control) {}
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;
    ~Joined() {
        if (!thread_.joinable()) return;
        control_.stop();
        const py::gil_scoped_release released;
        thread_.join();
    }

private:
    std::thread& thread_;
    core::WorkControl& control_;
};

}  // namespace work_detail

// `work(core::WorkControl*)` under the object's lock (`prepare()` first), as `locked` runs it. A
// plan not watched runs exactly so, with no control (nullptr). A watched one runs on a worker
// thread; this one wakes every few tens of milliseconds to move the bar and run the signal
// handlers, and if one raises (KeyboardInterrupt) stops the work, waits for it, and raises that.
// Errors of the work itself reach the caller as they would without the thread.
template <class Lock, class Object, class Prepare, class Work>
auto run_locked(Object& self, const WorkPlan& plan, Prepare&& prepare, Work&& work) {
    using Result = std::invoke_result_t<Work&, core::WorkControl*>;
    const bool asked = progress_wanted(plan.show_progress, false);
    if (!plan.watched && !asked) return locked<Lock>(self, prepare, [&] { return work(nullptr); });

    const auto start = std::chrono::steady_clock::now();
    bool unasked = plan.show_progress.is_none();
    std::optional<ProgressBar> bar;
    if (asked) bar.emplace(true, plan.total, plan.description.c_str(), plan.unit);
    core::WorkControl control;
    work_detail::Finish finish;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::exception_ptr error;
    bool interrupted = false;
    {
        std::thread worker;
        {
            const py::gil_scoped_release released;
            worker = std::thread([&]() noexcept {
                try {
                    const Lock lock(self.guard());
                    prepare();
                    if constexpr (std::is_void_v<Result>) {
                        work(&control);
                        result = true;
                    } else {
                        result.emplace(work(&control));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                finish.mark();
            });
        }
        const work_detail::Joined joined(worker, control);
        while (true) {
            bool ended = false;
            {
                const py::gil_scoped_release released;
                ended = finish.wait(work_detail::kWatchInterval);
            }
            if (ended) break;
            if (!interrupted) {
                if (unasked && std::chrono::steady_clock::now() - start > work_detail::kLongWork) {
                    unasked = false;
                    if (progress_wanted(plan.show_progress, true)) bar.emplace(true, plan.total, plan.description.c_str(), plan.unit);
                }
                if (bar) bar->reach(control.done());
                // Takes a pending Ctrl-C without running its handler: a handler may use this very
                // object, whose lock the worker holds. It runs once the work has ended.
                if (PyOS_InterruptOccurred() != 0) {
                    interrupted = true;
                    control.stop();
                }
            }
        }
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const core::Interrupted&) {
            raise_interruption();
        } catch (...) {
            if (interrupted) PyErr_SetInterruptEx(SIGINT);  // the handler runs after the error
            throw;
        }
    }
    // The work ended before it saw the stop: it is done, and the press is handled as any Ctrl-C
    // that comes after a call.
    if (interrupted) PyErr_SetInterruptEx(SIGINT);
    if (bar) bar->reach(control.done());
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// The same under the shared lock (queries), and under the lock alone for a change that replaces
// every member (builds, edits).
template <class Work>
auto run_reading(const model::Base& self, const WorkPlan& plan, Work&& work) {
    return run_locked<std::shared_lock<std::shared_mutex>>(self, plan, [] {}, work);
}
template <class Work>
auto run_replacing(model::Base& self, const WorkPlan& plan, Work&& work) {
    return run_locked<std::unique_lock<std::shared_mutex>>(self, plan, [] {}, work);
}

// A build or an edit of `self`, watched as `plan` says: its long loops count into the control and
// stop when asked, the object unchanged.
template <class Work>
void run_build(model::Base& self, const WorkPlan& plan, Work&& work) {
    run_replacing(self, plan, [&](core::WorkControl* control) {
        if (control == nullptr) return work();
        const model::Base::WorkScope scope(self, *control);
        work();
    });
}

}  // namespace lexoran::binding
