#pragma once
// A handle to one map or list inside a Json list that stays valid while siblings are added,
// removed or moved. A `Json&` into a list dangles after an insertion (the parent's vector moves
// its children), but the element's own heap object (its object_t or array_t) moves with it, so
// the handle keeps that address and finds the element again by scanning the owning list.
//
// Drop handles when their element is erased: a freed address can be handed out again to a new
// element, which the handle would then find instead.
#include <cstddef>
#include <optional>

#include "core/json.h"

namespace velquor {

class JsonRef {
public:
    JsonRef() = default;

    // A handle to `element`, which must be a map or a list; any other value gives an empty handle.
    static JsonRef of(const Json& element) { return JsonRef(identity(element)); }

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
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (identity(list[i]) == _id) return i;
        }
        return std::nullopt;
    }

    // Whether the handle names `element` itself.
    bool refers_to(const Json& element) const { return _id != nullptr && identity(element) == _id; }

    friend bool operator==(const JsonRef& a, const JsonRef& b) { return a._id == b._id; }
    friend bool operator!=(const JsonRef& a, const JsonRef& b) { return a._id != b._id; }

private:
    explicit JsonRef(const void* id) : _id(id) {}

    static const void* identity(const Json& v) {
        if (const auto* o = v.get_ptr<const Json::object_t*>()) return o;
        if (const auto* a = v.get_ptr<const Json::array_t*>()) return a;
        return nullptr;
    }

    const void* _id = nullptr;
};

}  // namespace velquor
