#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {
// GUI thread only, like the windows themselves.
std::unordered_map<const QWidget*, WindowHosts*>& directories() {
    static std::unordered_map<const QWidget*, WindowHosts*> map;
    return map;
}
}  // namespace

WindowHosts::WindowHosts(QWidget* window) : QObject(window), _window(window) { directories()[window] = this; }

WindowHosts::~WindowHosts() { directories().erase(_window); }

WindowHosts& WindowHosts::of(QWidget* window) {
    if (auto it = directories().find(window); it != directories().end()) return *it->second;
    return *new WindowHosts(window);
}

const WindowHosts* WindowHosts::find(const QWidget* window) {
    const auto& map = directories();
    if (map.empty()) return nullptr;
    const auto it = map.find(window);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace velquor
