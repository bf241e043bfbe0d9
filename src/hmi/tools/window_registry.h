#pragma once
// Windows kept one per project item, keyed by the item's id as the project stores it. Keys compare
// as Python compares dict keys: numbers by value (1, 1.0 and true are one key), texts by content,
// and records without an id all share the null key.
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/json.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

// The first record of a list whose id under `key` equals `id` as Python compares values (a record
// without the key has a null id); none when no record does.
inline std::optional<std::size_t> record_index(const Json& list, const char* key, const Json& id) {
    if (!list.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object() && values_equal(json_member(list[i], key), id)) return i;
    return std::nullopt;
}

// That record, looked up again at every call (an insertion moves the list's records); null once
// it is gone. The list must outlive the locator.
inline std::function<Json*()> record_locator(Json& list, const char* key, Json id) {
    return [&list, key, id = std::move(id)]() -> Json* {
        const auto i = record_index(list, key, id);
        return i ? &list[*i] : nullptr;
    };
}

inline void raise_and_activate(QWidget* window) {
    window->raise();
    window->activateWindow();
}

template <class W>
class WindowRegistry {
public:
    // The open window of that key, or null (a window already destroyed counts as none).
    W* find(const Json& key) const {
        for (const auto& [k, w] : _entries)
            if (values_equal(k, key)) return w.data();
        return nullptr;
    }
    // Raises and activates the open window of that key; the window, or null when none is open.
    W* raise(const Json& key) const {
        W* window = find(key);
        if (window) raise_and_activate(window);
        return window;
    }
    // Registers `window` under `key`, in place of whatever the key held.
    void put(const Json& key, W* window) {
        for (auto& [k, w] : _entries)
            if (values_equal(k, key)) {
                w = window;
                return;
            }
        _entries.emplace_back(key, window);
    }
    // Forgets the key while it still holds `window`; nothing when it is gone or holds another.
    void remove(const Json& key, const QObject* window) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (values_equal(it->first, key)) {
                if (it->second.data() == window || it->second.isNull()) _entries.erase(it);
                return;
            }
    }
    // Registers `window` under `key` until its finished signal, which forgets the entry and
    // deletes the window; `context` owns the connection.
    void hold_until_finished(const Json& key, W* window, QObject* context) {
        QObject::connect(window, &QDialog::finished, context, [this, key, window](int) {
            remove(key, window);
            window->deleteLater();
        });
        put(key, window);
    }
    // The windows still open, in registration order; a copy, so closing them is safe.
    std::vector<W*> windows() const {
        std::vector<W*> out;
        for (const auto& [k, w] : _entries)
            if (w) out.push_back(w.data());
        return out;
    }
    // The keys of the windows still open, in registration order.
    std::vector<Json> keys() const {
        std::vector<Json> out;
        for (const auto& [k, w] : _entries)
            if (w) out.push_back(k);
        return out;
    }
    bool empty() const { return windows().empty(); }
    std::size_t size() const { return windows().size(); }
    // Closes every window (each close runs its own finished handler), then forgets them all.
    void close_all() {
        const auto entries = _entries;
        for (const auto& [k, w] : entries)
            if (w) w->close();
        _entries.clear();
    }

private:
    std::vector<std::pair<Json, QPointer<W>>> _entries;
};

}  // namespace velquor
