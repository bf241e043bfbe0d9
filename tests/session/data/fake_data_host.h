#pragma once
// A host for the data services: the project's lists, the tag values, routes and data types as
// plain members, and a record of the writes, messages and window requests. The write path runs
// `tail` for every written tag, as the window's trigger tail does.
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "session/data/data_services.h"

namespace velquor::test {

class FakeDataHost : public DataServicesHost {
public:
    Json logs = Json::array();
    Json recipe_list = Json::array();
    Json sql = Json::array();
    std::map<std::string, std::string> recipe_paths;
    std::unordered_map<std::string, Json> values;
    std::unordered_map<std::string, TagRoute> routes;
    std::set<std::string> connected;
    std::unordered_map<std::string, std::string> types;
    SideFiles files;
    mutable int side_file_calls = 0;
    std::vector<std::pair<std::string, Json>> writes;
    std::vector<std::pair<std::string, int>> messages;
    std::deque<std::function<void()>> posted;
    std::vector<std::string> events;  // viewer and editor requests, widget statuses
    std::function<void(const std::string&, const Json&)> tail;

    const Json& data_logging_configs() const override { return logs; }
    const Json& recipes() const override { return recipe_list; }
    const Json& sql_cell_access() const override { return sql; }
    std::map<std::string, std::string>& recipe_resolved_paths() override { return recipe_paths; }
    const std::unordered_map<std::string, Json>& tag_values() const override { return values; }
    void widget_write(const std::string& name, const Json& value) override {
        writes.emplace_back(name, value);
        values[name] = value;
        if (tail) tail(name, value);
    }
    TagRoute resolve_tag_driver(const std::string& name) const override {
        const auto it = routes.find(name);
        return it == routes.end() ? TagRoute() : it->second;
    }
    bool device_connected(const std::string& id) const override { return connected.count(id) > 0; }
    std::string tag_data_type(const std::string& name) const override {
        const auto it = types.find(name);
        return it == types.end() ? std::string() : it->second;
    }
    // What the tag's address cannot take: `refusal` answers, when set.
    std::function<std::optional<std::string>(const std::string&, const Json&)> refusal;
    std::optional<std::string> tag_write_refusal(const std::string& name, const Json& value) const override {
        return refusal ? refusal(name, value) : std::nullopt;
    }
    // A tag whose link is down: `link_down` answers, when set.
    std::function<std::optional<std::string>(const std::string&)> link_down;
    std::optional<std::string> tag_link_down(const std::string& name) const override {
        return link_down ? link_down(name) : std::nullopt;
    }
    SideFiles side_files() const override {
        ++side_file_calls;
        return files;
    }
    void status_message(const std::string& text, int ms) override { messages.emplace_back(text, ms); }
    void post(std::function<void()> op) override { posted.push_back(std::move(op)); }
    void open_data_log_viewer(const Json& log) override { events.push_back("viewer:" + log["data_log_id"].dump()); }
    void refresh_data_log_viewer(const std::string& id) override { events.push_back("refresh:" + id); }
    void close_data_log_viewer(const std::string& id) override { events.push_back("close_viewer:" + id); }
    void update_recipe_widget_status(const std::string& profile, const std::string& text) override {
        events.push_back("status:" + profile + ":" + text);
    }
    void refresh_recipe_widgets(const std::string& profile) override { events.push_back("refresh_ids:" + profile); }
    void open_recipe_editor(const Json& recipe, bool read_only) override {
        events.push_back("editor:" + recipe["recipe_id"].dump() + (read_only ? ":ro" : ":rw"));
    }
    void close_recipe_editor(const std::string& id) override { events.push_back("close_editor:" + id); }

    // Runs what was posted, in order, including what those operations post.
    void run_posted() {
        while (!posted.empty()) {
            auto op = std::move(posted.front());
            posted.pop_front();
            op();
        }
    }
    // The values written to one tag, in order.
    std::vector<Json> written(const std::string& tag) const {
        std::vector<Json> out;
        for (const auto& [name, v] : writes)
            if (name == tag) out.push_back(v);
        return out;
    }
    std::string last_message() const { return messages.empty() ? std::string() : messages.back().first; }
};

}  // namespace velquor::test
