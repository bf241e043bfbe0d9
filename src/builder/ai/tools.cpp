/*
 * Builds the list of tool definitions that tells the AI model which builder operations it may call
 * and what input each one takes. Small helpers return JSON Schema fragments (a plain type, a
 * choice, a list, a map), build_catalogue combines them per tool, and _t wraps the result in the
 * name, description and input_schema envelope. The helpers keep no state and return fresh values,
 * so the one lasting object is the static list inside tools_catalogue. That list is filled on the
 * first call and handed out by const reference from then on. Nothing here runs a tool or checks an
 * input against its schema.
 */
#include "builder/ai/tools.h"

#include <string>
#include <utility>
#include <vector>

namespace velquor::ai_builder {

namespace {

using Props = std::vector<std::pair<std::string, Json>>;

// One tool definition; `properties` and `required` are written even when empty.
Json _t(const char* name, const char* desc, const Props& props = {}, const std::vector<std::string>& required = {}) {
    // The schema describes the whole input of a call, which is a map, hence the outer type
    // "object" even for a tool that takes nothing. For get_brief the result is {"type": "object",
    // "properties": {}, "required": []}.
    Json schema = Json::object();
    schema["type"] = "object";
    // Set before the loop so that a tool without properties still sends an empty map; relying on
    // the loop alone would leave the key out. The same holds for the empty list under "required".
    schema["properties"] = Json::object();
    // Properties are written in the order of the vector. A key listed twice would not give two
    // entries: the later form replaces the earlier one.
    for (const auto& [key, form] : props) schema["properties"][key] = form;
    schema["required"] = Json::array();
    // Names are copied as given and are not compared with `props`, so a name in `required` has to
    // be spelled exactly like its property.
    for (const std::string& r : required) schema["required"].push_back(r);
    Json tool = Json::object();
    // This text is what the model calls the tool by, and run_tool receives it as `name`, so
    // renaming a tool here means changing the dispatch with it.
    tool["name"] = name;
    tool["description"] = desc;
    // The schema is complete at this point and not read again, so it is moved rather than copied.
    tool["input_schema"] = std::move(schema);
    return tool;
}

// The inner pair of braces is read as a key and its value, so form("integer") gives the map
// {"type": "integer"} and not a two-element list. The other schema helpers start from this map and
// add their own key to it.
Json form(const char* type) { return Json{{"type", type}}; }

// A text limited to fixed values, kept in the order given: enumeration({"groups", "members"})
// gives {"type": "string", "enum": ["groups", "members"]}.
Json enumeration(std::initializer_list<const char*> values) {
    Json e = form("string");
    e["enum"] = Json::array();
    for (const char* v : values) e["enum"].push_back(v);
    return e;
}

// The builder's data types; SINT, DATE_TIME and UDT types are not offered to the model.
Json data_type() { return enumeration({"BOOL", "INT", "DINT", "REAL", "LREAL", "STRING"}); }

// `items` is the schema that every element has to meet, not a list of elements.
// array_of(form("string")) therefore describes a list of texts of whatever length, the empty list
// included.
Json array_of(const Json& items) {
    Json a = form("array");
    a["items"] = items;
    return a;
}

// For maps whose keys the model chooses itself, such as the variable names in write_routine's
// bindings. They cannot be listed as properties, so only the type of the values is laid down.
Json string_map() {
    Json m = form("object");
    m["additionalProperties"] = form("string");
    return m;
}

// A list of tag records; `name` and `data_type` are always required.
Json tag_records(const Props& fields) {
    // The schema of one record is built first and wrapped in a list at the end. Because the
    // required names are fixed here, `fields` must contain both `name` and `data_type`; the other
    // fields stay optional.
    Json record = form("object");
    record["properties"] = Json::object();
    for (const auto& [key, f] : fields) record["properties"][key] = f;
    record["required"] = Json::array({"name", "data_type"});
    return array_of(record);
}

// Built on first use, from whichever translation unit asks first: nothing here may rest on the
// order in which files are initialised.
Json build_catalogue() {
    // These fragments are locals rather than constants at namespace scope, so they exist whenever
    // the function runs, even during the start-up of another translation unit.
    const Json S = form("string");
    const Json I = form("integer");
    const Json B = form("boolean");
    const Json OBJECT = form("object");
    // The two records differ in the place of `initial` and `retentive`; each is sent as it stands.
    const Props ADD_TAGS_RECORD = {{"name", S}, {"data_type", data_type()}, {"description", S}, {"retentive", B}, {"initial", S}};
    const Props TABLE_MEMBER_RECORD = {{"name", S}, {"data_type", data_type()}, {"description", S}, {"initial", S}, {"retentive", B}};

    // The list keeps the order of the calls below, and that order is part of the text sent with a
    // request. Moving a tool changes the text just as rewording a description does.
    Json tools = Json::array();
    // Descriptions are raw strings with the delimiter D, so quotes and brackets need no escaping
    // and the text ends only at a closing bracket followed by D and a quote. A line break typed
    // inside one would become part of what the model reads.
    tools.push_back(_t("project_summary",
                       R"D(Overview of the project: tag groups and their UDT type names (udt_types -- use these exact types when declaring a group in ST), device status tags, devices, routines (and the CALL order in Main), sequences, screens, recipes, data logs, security groups, current compile errors. Start here.)D",
                       {},
                       {}));
    tools.push_back(_t("get_brief",
                       R"D(The full project brief (JSON) the user wrote. Read it before planning.)D",
                       {},
                       {}));
    tools.push_back(_t("get_todo",
                       R"D(The 'still to do' list from the brief import: everything the rule-based import could not build. Work through it; mark items done with mark_todo.)D",
                       {},
                       {}));
    // Both filters are optional. Workspace::list_tags also has a `limit` of 400 lines, which is
    // not offered here, so the model gets past a long listing by narrowing the filters.
    tools.push_back(_t("list_tags",
                       R"D(List tags (name : type // description). Filter by group (e.g. INPUTS) and/or a substring.)D",
                       {{"group", S}, {"contains", S}},
                       {}));
    tools.push_back(_t("get_routine",
                       R"D(Full ST source of a logic routine.)D",
                       {{"name", S}},
                       {"name"}));
    tools.push_back(_t("get_screen",
                       R"D(Widgets on a screen (type, position, size, label, bound tags).)D",
                       {{"name", S}},
                       {"name"}));
    tools.push_back(_t("widget_properties",
                       R"D(All properties (with defaults) a widget type accepts -- check before using a type.)D",
                       {{"type", S}},
                       {"type"}));
    tools.push_back(_t("add_tags",
                       R"D(Create tags. Use GROUP.Member names; a new group becomes a UDT instance automatically (GROUP_UDT). Members can't be added to groups whose UDT type is shared (INPUTS, OUTPUTS, MAN_CMD, SEQ_OUT). New ALARMS.* members: call regenerate_alarms afterwards.)D",
                       {{"tags", tag_records(ADD_TAGS_RECORD)}},
                       {"tags"}));
    // Which keys matter depends on `layout`: 'groups' works with group_prefix and members,
    // 'members' with group, member_prefix and data_type. A flat `required` list cannot express
    // that, so it names only the two keys both layouts share and the description explains the
    // rest.
    tools.push_back(_t("add_tag_table",
                       R"D(Create many numbered tags in one call (instead of listing each in add_tags). layout 'groups': `count` groups <group_prefix>_01.. each with the same `members` (one shared udt_type) -- e.g. a recipe's 50 operations, Auto_Sequence_Op_01..50 of OPERATION_UDT. layout 'members': one `group` with members <member_prefix>_01.. of one data_type (e.g. a delay per operation: Auto_Sequence_Settings_Time.Op_01..50; give udt_type to share one type between such groups). '{n}' in a description becomes the number. In ST read them as an ARRAY (see write_routine bindings).)D",
                       {{"layout", enumeration({"groups", "members"})}, {"count", I}, {"udt_type", S}, {"group_prefix", S}, {"members", tag_records(TABLE_MEMBER_RECORD)}, {"group", S}, {"member_prefix", S}, {"data_type", data_type()}, {"description", S}, {"retentive", B}, {"initial", S}, {"start", I}, {"digits", I}},
                       {"layout", "count"}));
    // The elements of `fields` are declared as plain objects, so their keys are described only in
    // the text above. A change to what a field map accepts has to be made in that text, since no
    // schema entry carries it.
    tools.push_back(_t("add_device",
                       R"D(Add a communication device the importer did not create (it is listed in the brief only as an extra, or the user asked for it). protocol keyence_srx = Keyence SR-X barcode reader over TCP (address = reader IP; gives <Dev>.RX last barcode STRING, .RX_COUNT, .LINK, .Trigger). ethernet_ip / modbus_tcp (address 'ip' or 'ip:port') / modbus_rtu (address = COM port): give `fields` [{name, offset, length, data_type, direction Read|Write, register_kind (Modbus: Coil, Discrete Input, Input Register, Holding Register), map: tag or {index: tag}}]; mapped fields are bridged by IO_Mapping (regenerated). Unknown layouts are placeholders the user confirms on site -- say so. Device tags appear as <Dev>.<field>; every device also has <Dev>.Connected.)D",
                       {{"name", S}, {"protocol", enumeration({"keyence_srx", "ethernet_ip", "modbus_tcp", "modbus_rtu"})}, {"address", S}, {"unit_id", I}, {"in_size", I}, {"out_size", I}, {"fields", array_of(OBJECT)}},
                       {"name", "protocol"}));
    // The properties leave out a password on purpose of the rule stated in the description: the
    // model has no field to put one in.
    tools.push_back(_t("add_sql_connection",
                       R"D(Add a SQL Server connection for SQL_READ / SQL_WRITE. Never ask for or store a password: the user enters it in Project > SQL Connections.)D",
                       {{"name", S}, {"server", S}, {"database", S}, {"windows_auth", B}, {"username", S}},
                       {"name", "server", "database"}));
    tools.push_back(_t("write_routine",
                       R"D(Create or replace an ST logic routine; a new one is CALLed from Main before 'call_before' (default Output_Program). Declare tag groups as variables named exactly like the group (e.g. VAR_IN_OUT STATUS : STATUS_UDT; END_VAR; the type is the group's entry in project_summary udt_types) -- they are bound to the tags automatically. Plain tags: a variable with the tag's exact name. Device status: a variable <Device>_Connected binds to <Device>.Connected. When you replace a routine, variables keep their previous bindings. Arrays over a tag table: declare Ops : ARRAY[1..50] OF OPERATION_UDT and give bindings {'Ops': 'Auto_Sequence_Op_*'} (* = index), or Op_Delay : ARRAY[1..50] OF DINT with {'Op_Delay': 'Auto_Sequence_Settings_Time.Op_*'}. Anything else: local VAR, or give 'bindings' {var: tag}. Never assign OUTPUTS.* (the ladder owns them): set SEQ_OUT.<output> for AUTO. The whole logic is compiled after the write; on an error nothing is saved and you get the error.)D",
                       {{"name", S}, {"source", S}, {"call_before", S}, {"bindings", string_map()}},
                       {"name", "source"}));
    tools.push_back(_t("delete_sequence",
                       R"D(Remove a Sequence Designer sequence skeleton and its routine (when you replace it with your own ST routine). Refused when the brief says sequences are built in the Sequence Designer.)D",
                       {{"name", S}},
                       {"name"}));
    // `steps` is a list of open objects as well, so the step keys and the condition syntax reach
    // the model through the description alone.
    tools.push_back(_t("set_sequence",
                       R"D(Create or replace a Sequence Designer sequence (the user can then see and edit it in the Dev Tool's Sequence Designer). Same format as the brief's Sequences section: steps run in order (numbered 10, 20, ...); each step {name, actions, transition, time_s, timeout_s, on_timeout}. Conditions (start_condition, transition): tag names with AND / OR / NOT / ( ) and = <> < > <= >=; I/O tags may omit their group; <Actuator>.A/.B = an actuator's feedback. actions: comma list of outputs ON while the step is active (output tag or <Actuator>.A/.B), or Tag := value written when the step starts (any of your own tags too). Empty transition = next step after time_s. on_timeout: blank / 'Alarm + stop' = Idle with <Seq>.Alarm_ID set, or a step name to jump to. The start condition is always ANDed with AUTO mode; STOP, MANUAL and stopping alarms return it to Idle. Regenerates the sequence routine and Seq_Outputs (it owns those SEQ_OUT members). Anything not written with known tag names is refused with the reason.)D",
                       {{"name", S}, {"start_condition", S}, {"steps", array_of(OBJECT)}},
                       {"name", "steps"}));
    // The limit of 100 steps stands only in the text, not as a schema bound. `watch` is required
    // because its tags are what the result reports after each step. As an example of the timing, a
    // step with scans 4 covers 200 ms at 50 ms per scan, but with wait_ms 1000 the same four scans
    // together cover 1000 ms.
    tools.push_back(_t("simulate",
                       R"D(Run the logic in the real engine on scratch values (STARTUP first) with a SIMULATED clock (instant and exactly repeatable). Each step: {set: {tag: value}, scans: N, wait_ms: M, note: text}, or {set: {...}, until: {tag: value}, max_ms: M} to scan until the tags have those values (result says until_met and after_ms). Order inside a step: apply 'set', then run the scans, then read 'watch'. One scan = 50 ms of simulated time; with wait_ms the step's scans together take exactly wait_ms (a timer started in this step sees wait_ms by its end). Each result has sim_time_ms. Values you set are FORCED (held every scan, like PLC forcing) until a later step sets them again -- force INPUTS.* and button tags (set a button TRUE then FALSE in the next step for a press). Devices count as communicating (<Device>.Connected TRUE) unless devices_online is false or a step sets one -- so comm-fail alarms stay off. Returns the 'watch' tags after every step and any runtime faults. Watch tags only (not local VARs). Use it to prove a sequence works before you finish. Max 100 steps.)D",
                       {{"steps", array_of(OBJECT)}, {"watch", array_of(S)}, {"devices_online", B}},
                       {"steps", "watch"}));
    // The choice for `mode` matters because Workspace::set_screen_widgets appends for every value
    // other than exactly "replace". As an example of a repeat, count 3 with dy 40 on a widget at y
    // 120 gives copies at y 120, 160 and 200.
    tools.push_back(_t("set_screen_widgets",
                       R"D(Put widgets on a screen. Each widget: {type, x, y, w, h, props{...}} with props from widget_properties (label, tag_name, button_mode, ...). mode 'replace' (default) rebuilds the screen, 'append' adds. The header + tab bar cover y < 120. For rows of a table give a widget "repeat": {count, dx, dy, start, digits}: it is copied count times, moved by dx/dy each time, with {n} / {nn} (zero-padded) replaced in its props (e.g. tag_name 'Auto_Sequence_Op_{nn}.Name'). An ImageWidget can show a brief attachment: props {image_attachment: '<attachment name>'} (see view_attachment).)D",
                       {{"screen", S}, {"mode", enumeration({"replace", "append"})}, {"widgets", array_of(OBJECT)}},
                       {"screen", "widgets"}));
    tools.push_back(_t("add_screen",
                       R"D(Add a screen (and its navigation tab). access: security groups allowed (empty = all).)D",
                       {{"name", S}, {"access", array_of(S)}},
                       {"name"}));
    tools.push_back(_t("render_screen",
                       R"D(Picture of a screen as the operator sees it (no live values). Look at every screen you build: overlaps, clipped text, things outside the screen.)D",
                       {{"name", S}},
                       {"name"}));
    tools.push_back(_t("view_attachment",
                       R"D(Look at an image the user attached to the brief (get_brief lists attachments with name and note -- e.g. a P&ID, a machine sketch, a screen mock-up). Read it before building the screen it belongs to. To show it on a screen, give an ImageWidget the prop image_attachment: '<name>' in set_screen_widgets (the file is embedded, scale_mode Fit) -- e.g. a P&ID as the MAN screen's background with the valve buttons and feedback lamps placed over the matching valves.)D",
                       {{"name", S}},
                       {"name"}));
    tools.push_back(_t("add_recipe",
                       R"D(Recipe (product variant) storage: the listed tags are saved/loaded together, keyed by unique_tag (a STRING tag holding the recipe name). tags may use * patterns, e.g. 'Auto_Sequence_Op_*.*'.)D",
                       {{"name", S}, {"tags", array_of(S)}, {"unique_tag", S}},
                       {"name", "tags", "unique_tag"}));
    tools.push_back(_t("add_data_log",
                       R"D(Data log: one database row of the listed tags per rising edge of trigger_tag.)D",
                       {{"name", S}, {"tags", array_of(S)}, {"trigger_tag", S}, {"ack_tag", S}},
                       {"name", "tags", "trigger_tag"}));
    // `alarms` is an open object and not a string_map, since a member's value may be either a text
    // or a map with message and priority.
    tools.push_back(_t("regenerate_alarms",
                       R"D(After adding or removing ALARMS.* tags: rebuild the generated Auto_Alarms routine (alarm numbers -> Active_Alarm_ID, first active alarm) and the alarm list of every alarm banner (header popup + ALARMS screen). Existing alarms keep their numbers; new ones are appended. Optional 'alarms' {member: message} or {member: {message, priority: High|Med|Low}} sets the operator text (default: the tag description). You still write each alarm's condition in your own routine.)D",
                       {{"alarms", OBJECT}},
                       {}));
    // `done` may be left out: Workspace::mark_todo takes true as its default, so an input with
    // just an index ticks the item off. Sending false opens it again.
    tools.push_back(_t("mark_todo",
                       R"D(Mark a to-do item done (or not), with a short note of what you built.)D",
                       {{"index", I}, {"done", B}, {"note", S}},
                       {"index"}));
    tools.push_back(_t("ask_user",
                       R"D(Ask the user ONE question when the brief is unclear or a decision is theirs. Offer options when you can. Their answer comes back as the result.)D",
                       {{"question", S}, {"options", array_of(S)}},
                       {"question"}));
    // The one tool whose result sets ToolResult::finished. The summary is required, so a run that
    // ends this way leaves the user a text.
    tools.push_back(_t("finish",
                       R"D(Call when done (or blocked): a short summary for the user of what you built, what you tested, and what is left for them.)D",
                       {{"summary", S}},
                       {"summary"}));
    return tools;
}

}  // namespace

// The reference stays valid between calls, because the list is never rebuilt or changed after the
// first one. The header's TOOLS is bound to this same object.
const Json& tools_catalogue() {
    // A static local is initialised when control first reaches it, and C++ makes other threads
    // wait until that is done, so one list is built even if several callers arrive together. If
    // building throws, the next call tries again.
    static const Json catalogue = build_catalogue();
    return catalogue;
}

}  // namespace velquor::ai_builder
