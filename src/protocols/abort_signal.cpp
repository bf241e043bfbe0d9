#include "protocols/abort_signal.h"

namespace velquor::protocols {

void AbortSignal::abort() {
    std::lock_guard lock(_m);
    _aborted = true;
    for (auto& [key, hook] : _hooks) hook();
}

void AbortSignal::clear() {
    std::lock_guard lock(_m);
    _aborted = false;
}

bool AbortSignal::aborted() const {
    std::lock_guard lock(_m);
    return _aborted;
}

std::uint64_t AbortSignal::add(Hook hook) {
    std::lock_guard lock(_m);
    if (_aborted) hook();
    const std::uint64_t key = _next++;
    _hooks.emplace(key, std::move(hook));
    return key;
}

void AbortSignal::remove(std::uint64_t key) {
    std::lock_guard lock(_m);
    _hooks.erase(key);
}

AbortHook::AbortHook(std::shared_ptr<AbortSignal> signal, AbortSignal::Hook hook) : _signal(std::move(signal)) {
    if (_signal) _key = _signal->add(std::move(hook));
}

AbortHook::~AbortHook() {
    if (_signal) _signal->remove(_key);
}

}  // namespace velquor::protocols
