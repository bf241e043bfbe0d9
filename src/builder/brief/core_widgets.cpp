// The widget default table behind W and the copies W makes from it.
#include "builder/brief/core_widgets.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "core/uuid.h"
#include "builder/brief/core.h"

namespace velquor::brief {

namespace {

struct DefaultTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Json> records;
    std::vector<std::string> order;
};

DefaultTable& table() {
    static DefaultTable t;
    return t;
}

}  // namespace

void set_widget_defaults(const std::string& kind, Json record) {
    std::unique_lock lock(table().mutex);
    if (table().records.try_emplace(kind, std::move(record)).second) table().order.push_back(kind);
}

bool has_widget_defaults(const std::string& kind) {
    std::shared_lock lock(table().mutex);
    return table().records.count(kind) != 0;
}

std::vector<std::string> widget_types() {
    std::shared_lock lock(table().mutex);
    return table().order;
}

Json W(const std::string& kind, double x, double y, double w, double h, Json props) {
    Json record;
    {
        std::shared_lock lock(table().mutex);
        const auto it = table().records.find(kind);
        if (it == table().records.end())
            throw BriefError("no widget defaults for " + kind + " (unknown type, or the defaults were not loaded)");
        const Json& defaults = it->second;
        if (defaults.is_object()) {
            // The copy made with room for the keys still to come: a regrowth would copy every
            // member over again, and a large plant's screens have one widget per point.
            record = Json::object();
            auto& members = static_cast<Json::object_t::Container&>(record.get_ref<Json::object_t&>());
            // Exactly: spare room in every one of them would add up on such a screen.
            static constexpr std::string_view FIXED[] = {"widget_id", "x", "y", "w", "h"};
            const auto fixed = [](std::string_view key) {
                return std::find(std::begin(FIXED), std::end(FIXED), key) != std::end(FIXED);
            };
            std::size_t added = 0;
            for (const std::string_view key : FIXED) added += defaults.contains(key) ? 0 : 1;
            if (props.is_object())
                for (const auto& member : props.get_ref<const Json::object_t&>())
                    added += defaults.contains(member.first) || fixed(member.first) ? 0 : 1;
            members.reserve(defaults.size() + added);
            for (const auto& member : static_cast<const Json::object_t::Container&>(defaults.get_ref<const Json::object_t&>()))
                members.push_back(member);
        } else {
            record = defaults;
        }
    }
    record["widget_id"] = new_uuid_hex();
    record["x"] = x;
    record["y"] = y;
    record["w"] = w;
    record["h"] = h;
    if (props.is_object())
        for (auto& [k, v] : props.get_ref<Json::object_t&>()) record[k] = std::move(v);
    return record;
}

}  // namespace velquor::brief
