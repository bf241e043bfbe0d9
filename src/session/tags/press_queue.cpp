#include "session/tags/press_queue.h"

#include <utility>

namespace velquor {

void PressQueue::_write(std::uint64_t scans_run, std::function<void()> write) {
    _last_write_mark = scans_run;
    if (write) write();
}

bool PressQueue::push(std::uint64_t scans_run, std::function<void()> write) {
    if (_waiting.empty() && _may_write(scans_run)) {
        _write(scans_run, std::move(write));
        return true;
    }
    _waiting.push_back(std::move(write));
    return false;
}

bool PressQueue::on_scan(std::uint64_t scans_run) {
    if (!_waiting.empty() && _may_write(scans_run)) {
        // Taken out first: the write may push again (a press that ends in its own release).
        std::function<void()> next = std::move(_waiting.front());
        _waiting.pop_front();
        _write(scans_run, std::move(next));
    }
    return !_waiting.empty();
}

void PressQueue::flush() {
    // A write may push again; what it pushes is written in this same pass, after it.
    while (!_waiting.empty()) {
        std::function<void()> next = std::move(_waiting.front());
        _waiting.pop_front();
        if (next) next();
    }
    _last_write_mark.reset();
}

}  // namespace velquor
