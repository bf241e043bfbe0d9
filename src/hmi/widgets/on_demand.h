#pragma once
// A child control of a widget that is made when it is first used: a screen holds many widgets
// whose editors, popups and lists are never opened, and each costs its memory and its styling.
// Reaching the control (->, or the pointer it converts to) makes it; made() answers without
// making it, for the widget's own code that only updates a control if there is one.
#include <functional>
#include <utility>

namespace velquor {

template <class T> class OnDemand {
public:
    OnDemand() = default;
    explicit OnDemand(std::function<T*()> make) : _make(std::move(make)) {}
    OnDemand(const OnDemand&) = delete;
    OnDemand& operator=(const OnDemand&) = delete;
    OnDemand& operator=(std::function<T*()> make) {
        _make = std::move(make);
        return *this;
    }

    T* get() const {
        if (!_control && _make) _control = _make();
        return _control;
    }
    T* operator->() const { return get(); }
    operator T*() const { return get(); }  // NOLINT: stands for the control itself
    T* made() const { return _control; }

private:
    std::function<T*()> _make;
    mutable T* _control = nullptr;
};

}  // namespace velquor
