#pragma once
// How a panel finds what its window offers it (chart stores, recipe profiles, twins, the
// project file...): each host interface is either registered on the window by the object that
// keeps its state, or implemented by the window itself (small windows do). GUI thread only.
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include <QObject>
#include <QWidget>

namespace velquor {

class WindowHosts : public QObject {
public:
    // The directory of `window`, made as its child on first use.
    static WindowHosts& of(QWidget* window);
    // The directory of `window`, or nullptr when nothing was ever registered on it.
    static const WindowHosts* find(const QWidget* window);
    ~WindowHosts() override;

    // The interface is always named (add<ChartStoreHost>(&stores)): it is what finders ask for.
    template <class Host>
    void add(std::type_identity_t<Host>* host) {
        _hosts[std::type_index(typeid(Host))] = host;
    }
    template <class Host>
    Host* get() const {
        const auto it = _hosts.find(std::type_index(typeid(Host)));
        return it == _hosts.end() ? nullptr : static_cast<Host*>(it->second);
    }
    // Withdraws every host: a window going away calls this first, so that the widgets it
    // destroys afterwards find none of its half-destroyed parts.
    void clear() { _hosts.clear(); }

private:
    explicit WindowHosts(QWidget* window);
    const QWidget* _window;
    std::unordered_map<std::type_index, void*> _hosts;
};

// The `Host` of that window itself: one registered on it, else the window when it implements
// `Host`. nullptr for neither (and for a null window).
template <class Host>
Host* window_host(const QWidget* window) {
    if (!window) return nullptr;
    if (const WindowHosts* hosts = WindowHosts::find(window))
        if (Host* host = hosts->template get<Host>()) return host;
    return dynamic_cast<Host*>(const_cast<QWidget*>(window));
}

// The `Host` of w's window, else of the window that window's parent sits in, and so on outward
// (a popup dialog is a window of its own inside the main window). nullptr when none answers.
template <class Host>
Host* find_window_host(const QWidget* w) {
    const QWidget* win = w ? w->window() : nullptr;
    while (win) {
        if (Host* host = window_host<Host>(win)) return host;
        const QWidget* parent = win->parentWidget();
        win = parent ? parent->window() : nullptr;
    }
    return nullptr;
}

}  // namespace velquor
