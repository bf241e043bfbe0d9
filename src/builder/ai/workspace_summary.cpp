// The project summary: the model's first view of the project, built afresh on every call.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/py_regex.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"

namespace velquor::ai_builder {

namespace {

// The names of a list section that a project may lack (absent, null or empty: none).
Json names_of(const Json& p, std::string_view key) {
    // A null section reads the same as an absent one, but a string, number or map in its place is
    // refused. The names go out as stored, in list order and with repeats kept.
    Json out = Json::array();
    const Json* list = find(p, key);
    if (!list || list->is_null()) return out;
    if (!list->is_array()) throw BadInputError(std::string(key) + " must be a list");
    for (const Json& item : *list) out.push_back(need(item, "name"));
    return out;
}

// zone count times zone size, in the number type the grid stores (whole numbers stay whole).
Json grid_product(const Json& grid, std::string_view count_key, std::string_view size_key) {
    const Json& a = need(grid, count_key);
    const Json& b = need(grid, size_key);
    const auto number = [](const Json& v, std::string_view key) {
        if (!v.is_number() && !v.is_boolean()) throw BadInputError("screen_grid." + std::string(key) + " must be a number");
    };
    number(a, count_key);
    number(b, size_key);
    // Booleans count as whole here because only a float operand makes the product a float: 32
    // times 40 gives 1280, while 32 times 40.0 gives 1280.0.
    const bool whole = !a.is_number_float() && !b.is_number_float();
    if (whole) {
        const std::int64_t x = int_of(a, count_key);
        const std::int64_t y = int_of(b, size_key);
        std::int64_t r = 0;
        // A product too large for 64 bits falls through to the floating-point path below, so it
        // comes back approximate instead of wrapped.
        if (!__builtin_mul_overflow(x, y, &r)) return r;
    }
    // True and false are turned into 1.0 and 0.0 by hand, since the check above lets booleans
    // through as numbers.
    const auto as_double = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
    return as_double(a) * as_double(b);
}

}  // namespace

// Reads everything from the project copy and compiles nothing; project_summary() adds the compile
// messages on top. A malformed section throws, so the caller gets either a complete summary or
// none.
Json Workspace::_summary_without_compile() const {
    Json out = Json::object();

    Json groups = Json::object();
    for (const auto& [label, count] : _collapsed_groups(_groups())) groups[label] = count;
    out["tag_groups"] = std::move(groups);

    Json udt = Json::object();
    for (const auto& [instance, type] : _udt_types()) udt[instance] = type;
    out["udt_types"] = std::move(udt);

    Json status = Json::array();
    // Both names are put together from the device prefix without a look at the tag list: a prefix
    // "Dev1" yields "Dev1.Connected" and "Dev1.Reconnect".
    for (const auto& entry : _device_prefixes()) {
        status.push_back(entry.first + ".Connected");
        status.push_back(entry.first + ".Reconnect");
    }
    out["device_status_tags"] = std::move(status);

    Json plain = Json::array();
    for (const Json& tag : need(p, "tags")) {
        const std::string name = text_of(need(tag, "name"), "name");
        // Only names without a dot are listed: "Links_OK" is, "Tank.Level" is not.
        if (name.find('.') == std::string::npos) plain.push_back(name);
    }
    out["plain_tags"] = std::move(plain);

    Json devices = Json::array();
    const Json& modules = need(p, "device_io_modules");
    // Null stands for a project without devices here, whereas the routine and screen sections
    // below must be real lists.
    if (!modules.is_null() && !modules.is_array()) throw BadInputError("device_io_modules must be a list");
    if (modules.is_array())
        for (const Json& d : modules) devices.push_back(Json{{"name", need(d, "name")}, {"protocol", need(d, "protocol")}});
    out["devices"] = std::move(devices);

    Json routines = Json::array();
    const Json& routine_list = need(p, "logic_routines");
    if (!routine_list.is_array()) throw BadInputError("logic_routines must be a list");
    for (const Json& r : routine_list) {
        const std::string source = text_of(need(r, "source"), "source");
        // Both fields are optional in a routine record. An absent one is reported as false or "",
        // and a present one is passed on as stored, whatever its type.
        const Json* is_main = find(r, "is_main");
        const Json* role = find(r, "system_role");
        // The line count is the number of line feeds plus one, so an empty source counts as 1 line
        // and "A;\nB;\n" as 3, the empty piece after the last line feed included.
        routines.push_back(Json{{"name", need(r, "name")},
                                {"main", is_main ? *is_main : Json(false)},
                                {"role", role ? *role : Json("")},
                                {"lines", static_cast<std::int64_t>(std::count(source.begin(), source.end(), '\n')) + 1}});
    }
    out["routines"] = std::move(routines);

    // Case-sensitive, no word boundaries, comments included: what the model reads as Main's calls.
    static const PyRegex CALL(R"(CALL\s+(\w+))");
    Json calls = Json::array();
    const std::string main_source = text_of(need(routine_list[_main()], "source"), "source");
    // The pattern has one group, so each match yields just the routine name. Order of appearance
    // and repeats are kept: a routine called twice is listed twice.
    for (std::string& name : CALL.findall(main_source)) calls.push_back(std::move(name));
    out["main_calls"] = std::move(calls);

    out["ladders"] = names_of(p, "ladder_routines");
    out["sequences"] = names_of(p, "sequences");
    out["sequences_in_designer"] = sequences_in_designer();

    Json screens = Json::array();
    const Json& screen_list = need(p, "screens");
    if (!screen_list.is_array()) throw BadInputError("screens must be a list");
    for (const Json& s : screen_list) {
        // Only the number of widgets is reported, but the canvas and its widget list are still
        // required of every screen.
        const Json& widgets = need(need(s, "canvas"), "widgets");
        if (!widgets.is_array()) throw BadInputError("a screen's canvas widgets must be a list");
        // An absent entry and an empty list both come out as "all"; otherwise the stored groups
        // are shown unchanged.
        const Json* access = find(s, "allowed_groups");
        screens.push_back(Json{{"name", need(s, "name")},
                               {"widgets", widgets.size()},
                               {"access", access && is_truthy(*access) ? *access : Json("all")}});
    }
    out["screens"] = std::move(screens);

    const Json& grid = need(p, "screen_grid");
    // The result is [width, height]: 32 columns of 40 and 20 rows of 40 give [1280, 800].
    out["screen_size"] = Json::array({grid_product(grid, "zone_cols", "zone_w"), grid_product(grid, "zone_rows", "zone_h")});

    out["recipes"] = names_of(p, "recipes");
    out["data_logs"] = names_of(p, "data_logging_configs");

    const Json* groups_list = find(need(p, "security"), "groups");
    out["security_groups"] = groups_list && is_truthy(*groups_list) ? *groups_list : Json::array();
    return out;
}

// Compiling comes last, so a project whose sections cannot be read throws before that work starts.
// With no compile messages the key is still present, holding an empty list.
Json Workspace::project_summary() const {
    Json out = _summary_without_compile();
    Json errors = Json::array();
    for (std::string& e : compile_errors()) errors.push_back(std::move(e));
    out["compile_errors"] = std::move(errors);
    return out;
}

}  // namespace velquor::ai_builder
