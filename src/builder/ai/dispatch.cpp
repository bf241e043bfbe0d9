// One tool call of the builder's model, answered by one Workspace operation. Failures the model
// can put right (a refusal, a missing field, a value of the wrong kind) come back as error
// results; anything else is a fault of the builder and goes up to the agent loop unchanged.
#include "builder/ai/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/tools.h"
#include "builder/ai/workspace.h"
#include "builder/brief/core.h"

namespace velquor::ai_builder {

Json png_block(const std::string& png) {
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = "image/png";
    source["data"] = brief::base64_text(png);
    Json block = Json::object();
    block["type"] = "image";
    block["source"] = std::move(source);
    return block;
}

namespace {

// A value the encoder cannot write is bad input of the tool that produced it.
std::string dumps(const Json& value) {
    try {
        return json_dumps(value);
    } catch (const std::invalid_argument& e) {
        // Inside a tool call run_tool catches this and answers with an error result, so the model
        // can correct its input instead of the run failing.
        throw BadInputError(e.what());
    }
}

// Cuts by bytes, which is harmless only while the text is ASCII. A JSON text that was cut is no
// longer complete JSON, so the result is for reading, not for parsing.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// An optional argument: its default only when the key is absent; a null stays null.
Json opt(const Json& inp, std::string_view key, const Json& fallback) {
    // The result is a copy, so a fallback built within the call itself, such as Json(), does not
    // have to outlive it.
    const Json* v = find(inp, key);
    return v ? *v : fallback;
}

// An argument whose default also covers null and empty values.
bool blank(const Json* v) {
    // A null pointer means the key was absent. Numbers and booleans are never blank, not even 0 or
    // false, and neither is a text made of spaces.
    if (!v || v->is_null()) return true;
    if (v->is_string()) return v->get_ref<const std::string&>().empty();
    return (v->is_array() || v->is_object()) && v->empty();
}

std::string req_text(const Json& inp, std::string_view key) { return text_of(need(inp, key), key); }

// Of the two flags, the first marks an error result and the second is set by the finish call
// alone, so an ordinary answer leaves both false.
ToolResult text(std::string s) { return ToolResult{Json(std::move(s)), false, false}; }
ToolResult json_text(const Json& value) { return text(dumps(value)); }

using Row = std::function<ToolResult(Workspace&, const Json&)>;

// The rows of the catalogue, in its order.
const std::vector<std::pair<std::string, Row>>& rows() {
    // Built once, on the first call, and then shared by every later one. The handlers capture
    // nothing and get the workspace as a parameter, so no state of one run stays in the table.
    // ask_user and finish have no row because run_tool answers them before it looks here.
    static const std::vector<std::pair<std::string, Row>> table = [] {
        std::vector<std::pair<std::string, Row>> t;
        t.emplace_back("project_summary", [](Workspace& ws, const Json&) { return json_text(ws.project_summary()); });
        t.emplace_back("get_brief", [](Workspace& ws, const Json&) {
            Json out = Json::object();
            // A brief that is not an object is answered with an empty object.
            if (ws.brief.is_object()) {
                for (const auto& [key, value] : ws.brief.items()) {
                    // Only the brief's top-level keys are compared; a nested member with one of
                    // these names is still sent.
                    if (std::find(EXCLUDED_BRIEF_KEYS.begin(), EXCLUDED_BRIEF_KEYS.end(), key) ==
                        EXCLUDED_BRIEF_KEYS.end())
                        out[key] = value;
                }
            }
            return text(cut(dumps(out), BRIEF_CUT));
        });
        t.emplace_back("get_todo", [](Workspace& ws, const Json&) { return json_text(ws.get_todo()); });
        t.emplace_back("list_tags", [](Workspace& ws, const Json& inp) {
            const std::string group = text_of(opt(inp, "group", ""), "group");
            const std::string contains = text_of(opt(inp, "contains", ""), "contains");
            const std::vector<std::string> lines = ws.list_tags(group, contains);
            std::string joined;
            // The newline goes before every line but the first, so there is none at the end and an
            // empty list gives an empty text.
            for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
            return text(std::move(joined));
        });
        t.emplace_back("get_routine",
                       [](Workspace& ws, const Json& inp) { return json_text(ws.get_routine(req_text(inp, "name"))); });
        t.emplace_back("get_screen",
                       [](Workspace& ws, const Json& inp) { return json_text(ws.get_screen(req_text(inp, "name"))); });
        t.emplace_back("widget_properties", [](Workspace& ws, const Json& inp) {
            return json_text(ws.widget_properties(req_text(inp, "type")));
        });
        t.emplace_back("add_tags", [](Workspace& ws, const Json& inp) { return text(ws.add_tags(need(inp, "tags"))); });
        t.emplace_back("add_tag_table", [](Workspace& ws, const Json& inp) {
            // The two results are dropped on purpose: the calls only make a missing field show up
            // before the operation starts, which then receives the whole input.
            need(inp, "layout");
            need(inp, "count");
            return json_text(ws.add_tag_table(inp));
        });
        t.emplace_back("add_device", [](Workspace& ws, const Json& inp) {
            // Required fields are fetched in statements of their own, here and in the rows below,
            // so that the first missing one is reported in a fixed order. As arguments of one call
            // they would be evaluated in an unspecified order.
            const Json& name = need(inp, "name");
            const Json& protocol = need(inp, "protocol");
            return json_text(ws.add_device(name, protocol, opt(inp, "address", Json()), opt(inp, "fields", Json()),
                                           opt(inp, "unit_id", Json()), opt(inp, "in_size", Json()),
                                           opt(inp, "out_size", Json())));
        });
        t.emplace_back("add_sql_connection", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            const Json& server = need(inp, "server");
            const Json& database = need(inp, "database");
            return text(ws.add_sql_connection(name, server, database, opt(inp, "windows_auth", false),
                                              opt(inp, "username", "")));
        });
        t.emplace_back("write_routine", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            const Json& source = need(inp, "source");
            const Json* before = find(inp, "call_before");
            // An absent, null or empty call_before becomes Output_Program, and blank also guards
            // the dereference. The bindings go through opt instead, so an explicit null there is
            // passed on as null, the same value an absent key gives.
            return json_text(ws.write_routine(name, source, blank(before) ? Json("Output_Program") : *before,
                                              opt(inp, "bindings", Json())));
        });
        t.emplace_back("delete_sequence",
                       [](Workspace& ws, const Json& inp) { return text(ws.delete_sequence(need(inp, "name"))); });
        t.emplace_back("set_sequence", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            const Json& steps = need(inp, "steps");
            return json_text(ws.set_sequence(name, steps, opt(inp, "start_condition", "")));
        });
        t.emplace_back("simulate", [](Workspace& ws, const Json& inp) {
            const Json& steps = need(inp, "steps");
            const Json& watch = need(inp, "watch");
            return text(cut(dumps(ws.simulate(steps, watch, opt(inp, "devices_online", true))), SIMULATE_CUT));
        });
        t.emplace_back("regenerate_alarms", [](Workspace& ws, const Json& inp) {
            return json_text(ws.regenerate_alarms(opt(inp, "alarms", Json())));
        });
        t.emplace_back("set_screen_widgets", [](Workspace& ws, const Json& inp) {
            const Json& screen = need(inp, "screen");
            const Json& widgets = need(inp, "widgets");
            return json_text(ws.set_screen_widgets(screen, widgets, opt(inp, "mode", "replace")));
        });
        t.emplace_back("add_screen", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            return text(ws.add_screen(name, opt(inp, "access", Json())));
        });
        t.emplace_back("render_screen", [](Workspace& ws, const Json& inp) {
            // The content is a list of blocks here, not a text; Json::array keeps the single image
            // block wrapped in a list.
            return ToolResult{Json::array({png_block(ws.render_screen(need(inp, "name")))}), false, false};
        });
        t.emplace_back("view_attachment", [](Workspace& ws, const Json& inp) {
            const auto [png, info] = ws.view_attachment(need(inp, "name"));
            Json blocks = Json::array();
            // The attachment's details go first as a JSON text block, followed by the image they
            // describe.
            blocks.push_back(Json{{"type", "text"}, {"text", dumps(info)}});
            blocks.push_back(png_block(png));
            return ToolResult{std::move(blocks), false, false};
        });
        t.emplace_back("add_recipe", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            const Json& tags = need(inp, "tags");
            const Json& unique = need(inp, "unique_tag");
            return text(ws.add_recipe(name, tags, unique));
        });
        t.emplace_back("add_data_log", [](Workspace& ws, const Json& inp) {
            const Json& name = need(inp, "name");
            const Json& tags = need(inp, "tags");
            const Json& trigger = need(inp, "trigger_tag");
            return text(ws.add_data_log(name, tags, trigger, opt(inp, "ack_tag", "")));
        });
        t.emplace_back("mark_todo", [](Workspace& ws, const Json& inp) {
            // The index is converted and then wrapped again, so mark_todo receives an integer JSON
            // value.
            const std::int64_t index = int_of(need(inp, "index"), "index");
            return text(ws.mark_todo(Json(index), opt(inp, "done", true), opt(inp, "note", "")));
        });
        return t;
    }();
    return table;
}

// The limit of one top-level argument's texts (its own text, or every text and key within it).
std::size_t text_limit(const std::string& tool, const std::string& argument) {
    // Tool and argument must both match: the source of write_routine may have 262144 bytes, while
    // an argument called source in another tool gets the ordinary 4096.
    if (tool == "write_routine" && argument == "source") return ROUTINE_SOURCE_MAX;
    if ((tool == "finish" && argument == "summary") || (tool == "ask_user" && argument == "question"))
        return LONG_TEXT_MAX;
    return TEXT_MAX;
}

// Refuses the first text of the input longer than its limit, the first list or map with more
// entries than a list may have, or the arguments once together they pass the call's budget,
// naming where it stands. The walk ends at the first excess, so an oversized call costs no more
// than the budget to look at.
void check_sizes(const std::string& tool, const Json& inp) {
    if (!inp.is_object()) return;
    struct Item {
        const Json* value;
        std::string path;
    };
    // A running estimate that leaves out escape characters. For {"name":"ab"} it is 2 for the
    // braces, 1 for the entry, 4 + 3 for the key with its quotes and colon, and 2 + 2 for the
    // quoted text: 14, where the written JSON has 13 bytes.
    std::size_t total = 2;  // the braces
    const auto add = [&](std::size_t bytes) {
        total += bytes;
        // Checked after each addition, so the walk stops at once; a total of exactly
        // CALL_BYTES_MAX still passes.
        if (total > CALL_BYTES_MAX)
            throw ToolError(tool + " arguments come to more than " + std::to_string(CALL_BYTES_MAX) +
                            " bytes; the limit is " + std::to_string(CALL_BYTES_MAX) +
                            " bytes for one call: send the rest in further calls.");
    };
    const auto count = [&](const std::string& path, std::size_t entries) {
        // Tested before the entries are put on the stack, so one huge list is refused without a
        // path being built for each entry. 10000 entries pass, 10001 do not.
        if (entries > LIST_ENTRIES_MAX)
            throw ToolError(tool + " " + path + " has " + std::to_string(entries) + " entries; the limit is " +
                            std::to_string(LIST_ENTRIES_MAX) + " entries in one list: send the rest in further calls.");
        add(entries);  // the commas, and the brackets
    };
    count("arguments", inp.size());
    for (const auto& [argument, top] : inp.items()) {
        // The limit is chosen by the top-level argument and holds for every text nested in it,
        // however deep. Keys are held to TEXT_MAX whatever the argument.
        const std::size_t limit = text_limit(tool, argument);
        const auto refuse = [&](const std::string& path, std::size_t size, std::size_t most) {
            throw ToolError(tool + " " + path + " is " + std::to_string(size) + " bytes long; the limit is " +
                            std::to_string(most) + " bytes.");
        };
        if (argument.size() > TEXT_MAX) refuse("argument name", argument.size(), TEXT_MAX);
        add(argument.size() + 3);
        // An explicit stack replaces recursion, so deeply nested input does not use up the call
        // stack in this walk. The items point into inp, which must stay unchanged meanwhile.
        std::vector<Item> open{{&top, argument}};
        while (!open.empty()) {
            // Moved out before the pop, because the pushes below may reallocate the stack and
            // would leave a reference into it dangling.
            Item item = std::move(open.back());
            open.pop_back();
            const Json& v = *item.value;
            if (v.is_string()) {
                const std::size_t size = v.get_ref<const std::string&>().size();
                if (size > limit) refuse(item.path, size, limit);
                add(size + 2);
            } else if (v.is_array()) {
                count(item.path, v.size());
                // Pushed from the last entry to the first, so that entry 0 is popped first: when
                // tags[1] and tags[2] are both too long, the message names tags[1].
                for (std::size_t i = v.size(); i-- > 0;)
                    open.push_back({&v[i], item.path + "[" + std::to_string(i) + "]"});
            } else if (v.is_object()) {
                count(item.path, v.size());
                for (auto it = v.begin(); it != v.end(); ++it) {
                    // The key's length is checked before the key is added to a path, which keeps
                    // an oversized key out of the paths and the error messages.
                    if (it.key().size() > TEXT_MAX) refuse(item.path + " key", it.key().size(), TEXT_MAX);
                    add(it.key().size() + 3);
                    open.push_back({&it.value(), item.path + "." + it.key()});
                }
            } else {
                // Numbers, booleans and null count at their written length, for example 4 bytes
                // for true.
                add(v.dump().size());
            }
        }
    }
}

// The arguments the tool's schema declares as required texts: a null or any other kind is bad
// input, never read as an empty text (a routine's source of null would empty the routine).
void check_required_texts(const std::string& tool, const Json& inp) {
    if (!inp.is_object()) return;
    for (const Json& def : TOOLS) {
        if (def["name"] != tool) continue;
        const Json& schema = def["input_schema"];
        for (const Json& key : schema["required"]) {
            const std::string& k = key.get_ref<const std::string&>();
            const auto prop = schema["properties"].find(k);
            // Only properties the schema types as string are checked here; required lists, numbers
            // and objects are left to the row and the operation.
            if (prop == schema["properties"].end() || prop->value("type", "") != "string") continue;
            const auto given = inp.find(k);
            // An absent key passes, because the row's own lookup reports it as a missing field. A
            // source of null in write_routine gives "source must be text, not null", which
            // run_tool prefixes with the tool's name.
            if (given != inp.end() && !given->is_string())
                throw BadInputError(k + " must be text, not " + given->type_name());
        }
        // The first definition with this name settles the check. A name without any definition
        // falls through the loop, and run_tool goes on to look for its row.
        return;
    }
}

ToolResult ask(const Json& inp, const AskUser& ask_user) {
    // Without anyone to ask the input is not read: a call without a question still gets its answer.
    if (!ask_user) return text(NO_USER_TEXT);
    const std::string question = req_text(inp, "question");
    std::vector<std::string> options;
    const Json* given = find(inp, "options");
    // Absent, null and empty options all mean an open question, so ask_user gets an empty list. A
    // non-empty value that is not a list is refused.
    if (!blank(given)) {
        if (!given->is_array()) throw BadInputError("options must be a list of texts");
        for (const Json& o : *given) options.push_back(text_of(o, "options"));
    }
    return text(ask_user(question, options));
}

}  // namespace

ToolResult run_tool(Workspace& ws, const std::string& name, const Json& inp, const AskUser& ask_user) {
    try {
        // Runs before anything else, for ask_user and finish too, so an oversized call never
        // reaches the workspace. A finish with too long a summary comes back as an error and does
        // not end the run.
        check_sizes(name, inp);
        // These two return before check_required_texts: ask reads its question itself, and only
        // when there is a user to ask, while finish does not look at its input beyond the sizes.
        if (name == "ask_user") return ask(inp, ask_user);
        if (name == "finish") return ToolResult{Json("OK"), false, true};
        check_required_texts(name, inp);
        for (const auto& [row_name, row] : rows())
            if (row_name == name) return row(ws, inp);
        return ToolResult{Json("Unknown tool " + name), true, false};
    } catch (const ToolError& e) {
        // The message is passed on without a prefix; those from check_sizes already start with the
        // tool's name.
        return ToolResult{Json(e.what()), true, false};
    } catch (const MissingKeyError& e) {
        return ToolResult{Json("Missing input field '" + e.key() + "'"), true, false};
    } catch (const BadInputError& e) {
        return ToolResult{Json("Bad input for " + name + ": " + e.what()), true, false};
    } catch (const Json::type_error& e) {
        // A value of the wrong JSON kind read inside an operation.
        return ToolResult{Json("Bad input for " + name + ": " + e.what()), true, false};
    }
}

}  // namespace velquor::ai_builder
