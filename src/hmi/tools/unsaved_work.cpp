#include "hmi/tools/unsaved_work.h"

#include <algorithm>

namespace velquor {

namespace {
// The live registries in the order they were made; windows may go in any order.
std::vector<UnsavedWork*>& live_registries() {
    static std::vector<UnsavedWork*> live;
    return live;
}
}  // namespace

UnsavedWork::UnsavedWork() { live_registries().push_back(this); }

UnsavedWork::~UnsavedWork() {
    // Editors that outlive their window report to nobody from now on.
    for (UnsavedWorkEditor* e : _editors) e->_registry = nullptr;
    auto& live = live_registries();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

UnsavedWork* UnsavedWork::current() { return live_registries().empty() ? nullptr : live_registries().back(); }

std::vector<UnsavedWorkEditor*> UnsavedWork::holding() const {
    std::vector<UnsavedWorkEditor*> out;
    for (UnsavedWorkEditor* e : _editors)
        if (e->has_unsaved_work()) out.push_back(e);
    return out;
}

bool UnsavedWork::settle() {
    // A question may close editors or open new ones: the list is taken again after each.
    std::vector<UnsavedWorkEditor*> asked;
    for (;;) {
        if (_ending) return false;
        UnsavedWorkEditor* next = nullptr;
        for (UnsavedWorkEditor* e : _editors)
            if (std::find(asked.begin(), asked.end(), e) == asked.end() && e->has_unsaved_work()) {
                next = e;
                break;
            }
        if (!next) return true;
        asked.push_back(next);
        if (!next->settle_unsaved_work() || _ending) return false;
    }
}

void UnsavedWork::keep_all() {
    _ending = true;
    for (UnsavedWorkEditor* e : std::vector(_editors))
        if (std::find(_editors.begin(), _editors.end(), e) != _editors.end()) e->keep_unsaved_work();
}

UnsavedWorkEditor::UnsavedWorkEditor() : _registry(UnsavedWork::current()) {
    if (_registry) _registry->_editors.push_back(this);
}

UnsavedWorkEditor::~UnsavedWorkEditor() {
    if (!_registry) return;
    auto& list = _registry->_editors;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void UnsavedWorkEditor::report_edit() const {
    if (_registry && _registry->on_edit) _registry->on_edit();
}

InPlaceEdits::InPlaceEdits(QWidget* window, std::function<bool()> changed, std::function<void()> keep)
    : QObject(window), _window(window), _changed(std::move(changed)), _keep(std::move(keep)) {}

bool InPlaceEdits::settle_unsaved_work() {
    keep_unsaved_work();
    return true;
}

void InPlaceEdits::keep_unsaved_work() {
    if (!has_unsaved_work()) return;
    if (_keep) _keep();
    report_edit();
}

}  // namespace velquor
