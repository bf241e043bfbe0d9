#pragma once
// A handle to one map or list inside a Json list that stays valid while siblings are added,
// removed or moved. A `Json&` into a list dangles after an insertion (the parent's vector moves
// its children), but the element's own heap object (its object_t or array_t) moves with it, so
// the handle keeps that address and finds the element again by scanning the owning list.
//
// The element's storage is copied, not moved, when a map above the list gains a member (an
// ordered map's entries have a const key, so its vector copies them as it grows), and a handle
// made from a plain address then finds nothing. A handle made with a key (a record's own id,
// such as "step_number" or "sequence_id") finds its element again by that member's value and
// follows it from there; the key's value it keeps is refreshed whenever the address still finds
// the element (a renumbered step).
//
// Drop plain handles when their element is erased: a freed address can be handed out again to a
// new element, which the handle would then find instead (a keyed handle prefers the element that
// still has its key's value).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace velquor {

class JsonRef {
public:
    JsonRef() = default;

    // A handle to `element`, which must be a map or a list; any other value gives an empty handle.
    static JsonRef of(const Json& element) { return JsonRef(identity(element)); }
    // A handle that also finds `element` by the value of its member `key`.
    static JsonRef of(const Json& element, std::string key) {
        JsonRef ref(identity(element));
        if (ref._id != nullptr) {
            ref._key = std::move(key);
            ref._key_value = member(element, ref._key);
        }
        return ref;
    }

    bool empty() const { return _id == nullptr; }

    // The element among `list`'s members, or null when it is no longer there.
    Json* resolve(Json& list) const {
        const std::optional<std::size_t> i = index_in(list);
        return i ? &list[*i] : nullptr;
    }
    const Json* resolve(const Json& list) const {
        const std::optional<std::size_t> i = index_in(list);
        return i ? &list[*i] : nullptr;
    }

    // The element's position in `list`, or none when it is no longer there.
    std::optional<std::size_t> index_in(const Json& list) const {
        if (_id == nullptr || !list.is_array()) return std::nullopt;
        std::optional<std::size_t> by_id, by_key;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (identity(list[i]) == _id) by_id = i;
            if (keyed() && !by_key && !_key_value.is_null() && member(list[i], _key) == _key_value) by_key = i;
        }
        if (!keyed()) return by_id;
        // The address wins while its element still has the key's value (two elements may share
        // one), or when no other element has it (a renumbered step).
        if (by_id) {
            Json now = member(list[*by_id], _key);
            if (now == _key_value || !by_key) {
                _key_value = std::move(now);
                return by_id;
            }
        }
        if (by_key) {
            _id = identity(list[*by_key]);
            return by_key;
        }
        return std::nullopt;
    }

    // Whether the handle names `element` itself.
    bool refers_to(const Json& element) const {
        if (_id == nullptr) return false;
        if (identity(element) == _id) return true;
        return keyed() && !_key_value.is_null() && member(element, _key) == _key_value;
    }

    // Equal handles name the same element: the same address, or the same key and value.
    friend bool operator==(const JsonRef& a, const JsonRef& b) {
        if (a._id == b._id) return true;
        return a.keyed() && a._key == b._key && !a._key_value.is_null() && a._key_value == b._key_value;
    }
    friend bool operator!=(const JsonRef& a, const JsonRef& b) { return !(a == b); }

private:
    explicit JsonRef(const void* id) : _id(id) {}

    static const void* identity(const Json& v) {
        if (const auto* o = v.get_ptr<const Json::object_t*>()) return o;
        if (const auto* a = v.get_ptr<const Json::array_t*>()) return a;
        return nullptr;
    }

    bool keyed() const { return !_key.empty(); }
    static Json member(const Json& element, const std::string& key) {
        if (!element.is_object()) return Json();
        const auto it = element.find(key);
        return it == element.end() ? Json() : *it;
    }

    // Both follow the element when it is found again (resolving is a lookup for the caller).
    mutable const void* _id = nullptr;
    std::string _key;
    mutable Json _key_value;
};

// A record found again on every use (through handles, ids or keys), for editors that outlive
// changes of the records around it; null once the record is gone.
using JsonLocator = std::function<Json*()>;

// A locator of a value whose storage stays where it is for the locator's life: a member or a
// local of the editor's owner, never an element or member of the project's records.
inline JsonLocator fixed_locator(Json& value) {
    return [p = &value] { return p; };
}

// The map `locate` finds now; null when it finds nothing or no map.
inline Json::object_t* located_map(const JsonLocator& locate) {
    Json* found = locate ? locate() : nullptr;
    return found ? found->get_ptr<Json::object_t*>() : nullptr;
}

// The member `key` of the map `parent` finds, made a list when it is absent or null; null when
// `parent` finds no map or the member is something else.
inline JsonLocator list_member_locator(JsonLocator parent, std::string key) {
    return [parent = std::move(parent), key = std::move(key)]() -> Json* {
        Json* p = parent ? parent() : nullptr;
        if (!p || !p->is_object()) return nullptr;
        Json& m = (*p)[key];
        if (m.is_null()) m = Json::array();
        return m.is_array() ? &m : nullptr;
    };
}

}  // namespace velquor
