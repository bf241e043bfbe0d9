// The ladder AI panel: its prompt, its two tools and the undo of applied rung lists.
#include "hmi/ladder/ladder_ai_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/json_codec.h"
#include "core/py_text.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/codegen/ladder_rung_check.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_name_rules.h"
#include "hmi/qt_text.h"

namespace velquor {

// Gives the AI the live routine and tags as its prompt, and turns its two tool calls into changes
// to the project. dispatch_tool picks the handler by name, and each handler answers with a result
// text and a short status text. A proposed rung list is checked against the present tags and
// routine, the old rungs go on the undo stack, and then the host's apply_rungs hook gets the
// normalized list. New tags go through the add_tags hook and leave no undo entry, so undo() brings
// back rungs only. The panel holds no copy of the routine besides those snapshots.
const std::string_view LadderAiPanel::SYSTEM_TEMPLATE = R"PROMPT(You are an AI assistant embedded in Velquor's Ladder Designer. You help
engineers build ladder logic (rungs) for Velquor's soft-PLC, using the
project's real tags. The ladder is stored as JSON and you edit it ONLY with
the set_ladder_rungs tool, which replaces the whole rung list.

Data model (exact keys; anything else is rejected):
  rung      = {"comment": str, "condition": <condition> or null, "outputs": [<output>, ...]}
  condition = one of:
    {"type": "series",   "items": [<condition>, ...]}            AND chain (contacts in a row)
    {"type": "parallel", "items": [<condition>, ...]}            OR branch
    {"type": "contact", "op": "XIC"|"XIO", "tag": <tag>}           XIC = examine ON, XIO = examine OFF
    {"type": "contact", "op": "OSR"|"OSF", "tag": <tag>, "instance": <name>}
                                                                   rising/falling edge, unique instance name
    {"type": "compare", "opr": "="|"<>"|"<"|">"|"<="|">=", "tag1": <tag or number>, "tag2": <tag or number>}
    {"type": "fb_bit", "instance": <timer/counter instance>, "field": "Q"}
                                                                   timer/counter done bit used as a contact
    {"type": "raw", "text": <ST boolean expression>}             last resort only
  output = one of:
    {"type": "coil", "op": "OTE"|"OTL"|"OTU", "tag": <BOOL tag>}   OTE = output, OTL = latch, OTU = unlatch
    {"type": "timer", "fb_type": "TON"|"TOF"|"TP", "instance": <name>, "preset_ms": <int ms>}
    {"type": "counter", "fb_type": "CTU"|"CTD", "instance": <name>, "preset": <int>,
      "reset_condition": <condition> or null, "acc_tag": <DINT tag> or ""}
    {"type": "raw_st", "text": <one ST statement>}               last resort only

Rules:
- Use ONLY tag names from "Available project tags" below, exactly as written
  (they may contain dots, e.g. INPUT.Start_PB). If the logic needs a helper
  bit that doesn't exist, create it first with create_tags (internal tags).
- Timer/counter/edge instance names: plain identifiers (letters, digits, _),
  unique in this routine. They are NOT tags; read them with fb_bit.
- Timer presets are fixed milliseconds (preset_ms). A ladder timer can't take
  its time from a tag. If the user needs adjustable times, say so and suggest
  the Logic Editor's AI Assist (Structured Text) for that part.
- fb_bit can't be negated, and raw/raw_st text must NOT mention timer/counter
  instances (they'd be read as tags). Recipes:
  * Flasher / pulse bit P, ON a ms, OFF b ms (4 rungs): XIO P -> TON T_Off b;
    XIC P -> TON T_On a; fb_bit T_Off.Q -> OTL P; fb_bit T_On.Q -> OTU P.
  * Seal-in: series(parallel(XIC Start, XIC Motor), XIO Stop) -> OTE Motor.
- Keep existing rungs unless the user asks to change or delete them, and
  write a short "comment" on every rung.
- After tool calls, summarise in plain English what each rung does and list
  any tags you created.
- If the request is ambiguous, make a reasonable assumption, state it, and proceed.

--- Current ladder routine "{routine_name}" (rungs JSON) ---
{rungs_json}

--- Available project tags (Name : DataType -- Description) ---
{tag_block}
)PROMPT";

namespace {

const Json& empty_map() {
    // Static, so that routine() can hand out a reference to it when the host has no routine to
    // show.
    static const Json none = Json::object();
    return none;
}

// Only the tag source: the routine editor's own tools are never offered here.
RoutineAiHooks base_hooks(const LadderAiHooks& hooks) {
    RoutineAiHooks base;
    base.tag_source = hooks.tag_source;
    return base;
}

AiPanelTexts ladder_texts() {
    AiPanelTexts t;
    t.title = QStringLiteral("Ladder AI Assist");
    t.placeholder = QString::fromUtf8("Describe the rungs you want\u2026");
    t.welcome = QStringLiteral(
        "Describe the logic in plain English and I'll draw the rungs using your project's tags.\n"
        "Example: Start motor M1 with INPUT.Start_PB, stop with INPUT.Stop_PB, seal in.");
    t.tools = LadderAiPanel::LADDER_TOOLS();
    t.usage_kind = "Ladder AI";
    return t;
}

// ['BOOL', 'DINT', 'INT', 'REAL', 'STRING'], as the rung check lists its value sets.
std::string new_tag_type_listing() {
    std::vector<std::string> quoted;
    for (std::string_view t : NEW_TAG_TYPES) quoted.push_back("'" + std::string(t) + "'");
    return "[" + py_join(", ", quoted) + "]";
}

// The text under `key` of a tool item; other kinds of value read as their JSON text, so the
// problem message names what the AI sent.
std::string ai_item_text(const Json& item, const char* key) {
    const Json& v = json_member(item, key);
    if (v.is_string()) return v.get<std::string>();
    // Null, false and 0 read as empty text. A data_type sent as null therefore ends up as BOOL in
    // tool_create_tags, while a name sent as the number 12 becomes "12" and can be quoted in a
    // problem message.
    if (v.is_null() || v == Json(false) || (v.is_number() && v == Json(0))) return {};
    return json_dumps(v, DumpOptions::compact());
}

}  // namespace

const Json& LadderAiPanel::LADDER_TOOLS() {
    // The lambda runs once, on the first call; later calls return the same object, so the
    // reference stays valid.
    static const Json tools = [] {
        Json rungs_schema{
            {"type", "object"},
            {"properties",
             Json{{"rungs", Json{{"type", "array"},
                                 {"description", "Rung dicts exactly in the documented data model."},
                                 {"items", Json{{"type", "object"}}}}}}},
            {"required", Json::array({"rungs"})}};
        // The enum spells out the same types as NEW_TAG_TYPES, which tool_create_tags checks
        // against, so a type added to one has to be added to the other. The schema asks for
        // data_type, yet the handler also copes without it.
        Json tag_item{{"type", "object"},
                      {"properties", Json{{"name", Json{{"type", "string"}}},
                                          {"data_type", Json{{"type", "string"},
                                                             {"enum", Json::array({"BOOL", "DINT", "INT", "REAL", "STRING"})}}},
                                          {"description", Json{{"type", "string"}}}}},
                      {"required", Json::array({"name", "data_type"})}};
        Json tags_schema{{"type", "object"},
                         {"properties", Json{{"tags", Json{{"type", "array"}, {"items", std::move(tag_item)}}}}},
                         {"required", Json::array({"tags"})}};
        return Json::array(
            {Json{{"name", "set_ladder_rungs"},
                  {"description",
                   "Replace this ladder routine's ENTIRE rung list. Send every rung, including unchanged existing "
                   "ones you want to keep -- rungs left out are deleted. Checked before applying (shape, tags "
                   "exist, generated ST compiles); on an error nothing changes and the message says what to fix."},
                  {"input_schema", std::move(rungs_schema)}},
             Json{{"name", "create_tags"},
                  {"description",
                   "Create new internal (memory) project tags, e.g. a pulse bit or a helper flag the rungs need. "
                   "Only for tags that don't exist yet -- never for real PLC I/O. Call this BEFORE set_ladder_rungs "
                   "uses them."},
                  {"input_schema", std::move(tags_schema)}}});
    }();
    return tools;
}

// Depends on its arguments alone and needs no panel. A routine without a rung list, or with an
// empty one, is shown as "[] (empty)", so the AI sees plainly that there is nothing to keep.
std::string ladder_system_prompt(const Json& routine, const Json& tags, const std::string& last_user_message) {
    const Json& rungs = json_member(routine, "rungs");
    const bool has_rungs = rungs.is_array() && !rungs.empty();
    const std::string rungs_json = has_rungs ? json_dumps(rungs, DumpOptions{1, true, std::nullopt, std::nullopt})
                                             : std::string("[] (empty)");
    // Only a list beyond the cap is ranked, and only then are the routine's references needed.
    std::set<std::string, std::less<>> used;
    // The count has to exceed the cap: at exactly MAX_GROUNDED_TAGS tags the rungs are not
    // scanned, and the empty set is passed on below.
    if (has_rungs && tags.is_array() && tags.size() > static_cast<std::size_t>(MAX_GROUNDED_TAGS)) {
        try {
            for (std::string& name : laddergen::_collect(routine).tag_names) used.insert(std::move(name));
        } catch (const std::invalid_argument&) {
            // Rungs the generator cannot read name no tags: the ranking falls back to relevance.
        }
    }
    const std::string tag_block = grounded_tag_block(tags, last_user_message, " -- ", &used);
    // The template is full of literal JSON braces, so each slot is given as its whole marker,
    // braces included. A marker renamed in the template must be renamed here too.
    return fill_prompt_slots(LadderAiPanel::SYSTEM_TEMPLATE, {{"{routine_name}", json_text(routine, "name")},
                                                              {"{rungs_json}", rungs_json},
                                                              {"{tag_block}", tag_block}});
}

// The order of initialisation matters: the base class is built first and copies tag_source out of
// hooks, and only then is hooks moved into _ladder. The base gets no rung or tag-creation hook;
// those are reached through _ladder.
LadderAiPanel::LadderAiPanel(LadderAiHooks hooks, QWidget* parent)
    : LogicAiPanel(base_hooks(hooks), ladder_texts(), parent),
      _ladder(std::move(hooks)) {
    auto* row = new QHBoxLayout;
    _undo_btn = new QPushButton(QString::fromUtf8("\u21b6 Undo AI change"));
    _undo_btn->setStyleSheet("background:#e2e8f4; color:#1e2d4a; border-radius:3px; padding:2px 8px; font-size:9pt;");
    // Nothing has been applied yet. tool_set_rungs enables the button, and undo() disables it
    // again once the stack is empty.
    _undo_btn->setEnabled(false);
    connect(_undo_btn, &QPushButton::clicked, this, [this] { undo(); });
    row->addWidget(_undo_btn);
    row->addStretch();
    auto* note = new QLabel(QStringLiteral("Rung changes apply at once."));
    note->setStyleSheet("color:#8899bb; font-size:8pt;");
    row->addWidget(note);
    // Between the separator under the header and the chat.
    main_layout()->insertLayout(2, row);
}

// Asks the host afresh at each call, so tags created by one tool call can be seen by the next. A
// missing source or a value that is no list gives an empty list, which callers can loop over
// unchecked.
Json LadderAiPanel::tags() const {
    Json t = _ladder.tag_source ? _ladder.tag_source() : Json::array();
    return t.is_array() ? t : Json::array();
}

// Returns a reference into the host's own routine, not a copy. Anything needed after apply_rungs
// has to be copied beforehand, since that hook replaces the rungs.
const Json& LadderAiPanel::routine() const {
    const Json* r = _ladder.get_routine ? _ladder.get_routine() : nullptr;
    return r && r->is_object() ? *r : empty_map();
}

// Reads the host's state at the moment of the call, so a prompt built after an applied list
// describes the new rungs.
std::string LadderAiPanel::build_system_prompt() { return ladder_system_prompt(routine(), tags(), last_user_message()); }

// An unknown name is answered with text instead of an exception, so the caller gets an ordinary
// outcome that says which tool was not found.
LadderAiPanel::ToolOutcome LadderAiPanel::dispatch_tool(const std::string& name, const Json& inp) {
    if (name == "set_ladder_rungs") return tool_set_rungs(inp);
    if (name == "create_tags") return tool_create_tags(inp);
    return {"Unknown tool: " + name, QString::fromUtf8("\u26a0 Unknown tool: ") + to_qstring(name)};
}

// Works all or nothing: either validate_rungs finds no problem and the whole list replaces the old
// one, or the routine and the undo stack stay untouched and the problems go back as the result.
LadderAiPanel::ToolOutcome LadderAiPanel::tool_set_rungs(const Json& inp) {
    const Json& proposed = json_member(inp, "rungs");
    const Json project_tags = tags();
    laddergen::RungCheckContext context;
    for (const Json& t : project_tags) {
        std::string name = json_text(t, "name");
        // Entries without a name are left out, so an empty tag in a rung cannot match one of them.
        if (!name.empty()) context.tag_names.insert(std::move(name));
    }
    context.known_tags = seqgen::known_tags_from_tag_list(project_tags, "BOOL");
    const Json& current = routine();
    const std::string routine_name = json_text(current, "name");
    context.routine_name = routine_name.empty() ? "Ladder" : routine_name;
    const Json& current_rungs = json_member(current, "rungs");
    // The check also gets the rungs the routine has now; if they are no list, the context keeps
    // its default.
    if (current_rungs.is_array()) context.current_rungs = current_rungs;

    const std::vector<std::string> errors = laddergen::validate_rungs(proposed, context);
    if (!errors.empty()) {
        std::string result = "Rejected, nothing changed. Fix these and call set_ladder_rungs again:";
        // Lists at most 15 problems, while the status text counts them all: 20 errors give 15
        // lines and "20 problem(s)".
        for (std::size_t i = 0; i < errors.size() && i < 15; ++i) result += "\n- " + errors[i];
        return {result, QString::fromUtf8("\u26a0 Rungs rejected (") + QString::number(errors.size()) +
                            QStringLiteral(" problem(s)) -- the AI is fixing them")};
    }
    // Thrown before the snapshot is pushed, so a host without the hook does not leave an undo
    // entry for a change that never happened.
    if (!_ladder.apply_rungs) throw std::runtime_error("this ladder routine takes no rungs");
    // Copied before apply_rungs runs, because current_rungs refers into the live routine that the
    // hook is about to change. Rungs that are no list are saved as an empty one, so undo has a
    // list to put back.
    _undo_stack.push_back(current_rungs.is_array() ? current_rungs : Json::array());
    _ladder.apply_rungs(laddergen::normalize_rungs(proposed));
    _undo_btn->setEnabled(true);
    const std::string count = std::to_string(proposed.size());
    return {"OK -- applied " + count + " rung(s).",
            QString::fromUtf8("\u2714 Applied ") + to_qstring(count) + QStringLiteral(" rung(s) to the ladder")};
}

// Handles each item on its own: good ones are created even if others fail, and both groups are
// named in the result. With Run already in the project, sending Pulse and Run gives "Created:
// Pulse. Problems: 'Run' already exists -- just use it" once the host has added Pulse.
LadderAiPanel::ToolOutcome LadderAiPanel::tool_create_tags(const Json& inp) {
    if (!_ladder.add_tags)
        return {"Error: creating tags isn't available here.", QString::fromUtf8("\u26a0 Can't create tags here")};
    std::set<std::string, std::less<>> existing;
    for (const Json& t : tags()) existing.insert(json_text(t, "name"));
    const Json& items = json_member(inp, "tags");
    // Null, false, 0, an empty string and an empty object all count as no tags and end in
    // "Created: none."; any other value that is no list, such as true or "abc", throws.
    const bool none = items.is_null() || items == Json(false) || (items.is_number() && items == Json(0)) ||
                      ((items.is_string() || items.is_object()) && items.empty());
    if (!items.is_array() && !none) throw std::invalid_argument("'tags' must be a list of tag objects");

    Json entries = Json::array();
    std::vector<std::string> problems;
    for (const Json& item : items.is_array() ? items : Json::array()) {
        const std::string name(py_strip(ai_item_text(item, "name")));
        std::string type = ai_item_text(item, "data_type");
        // A missing type means BOOL, and letter case does not matter: "dint" is checked and stored
        // as DINT.
        type = type.empty() ? std::string("BOOL") : py_upper(type);
        // The helper writes only the opening quote, so each text passed to it starts with the
        // closing one.
        const auto problem = [&](const std::string& text) { problems.push_back("'" + visible_name(name) + text); };
        // The first test that fails names the problem, so an item yields either one message or one
        // entry. The name tests come before the type test: a bad name with a bad type is reported
        // for its name alone.
        if (!laddergen::is_plain_identifier(name)) problem("' isn't a valid tag name (letters, digits, _)");
        else if (seqgen::is_st_reserved(name)) problem("' is a reserved word");
        else if (std::find(NEW_TAG_TYPES.begin(), NEW_TAG_TYPES.end(), type) == NEW_TAG_TYPES.end())
            problem("': data type must be one of " + new_tag_type_listing());
        else if (existing.count(name)) problem("' already exists -- just use it");
        else
            entries.push_back(Json{{"name", name}, {"data_type", type}, {"internal", true},
                                   {"description", ai_item_text(item, "description")}});
    }
    std::vector<std::string> created;
    // The hook is not called when no item passed. What it returns, not what was asked for, is
    // reported as created, so a tag the host skipped is not claimed.
    if (!entries.empty()) created = _ladder.add_tags(entries);
    std::string result = "Created: " + (created.empty() ? std::string("none") : py_join(", ", created)) + ".";
    if (!problems.empty()) result += " Problems: " + py_join("; ", problems);
    const QString status = created.empty() ? QString::fromUtf8("\u26a0 No tags created")
                                           : QString::fromUtf8("\u2714 Created tag(s): ") + to_qstring(py_join(", ", created));
    return {result, status};
}

// Puts back one snapshot per call. If the AI turned list A into B and then B into C, the stack
// holds A and B: the first undo applies B, the second A. The replaced list is not saved anywhere,
// so there is no redo. A snapshot is the whole rung list, so hand edits made since that change are
// replaced as well.
void LadderAiPanel::undo() {
    if (_undo_stack.empty()) return;
    // Moved out before the pop, which destroys the stack's own element.
    const Json snapshot = std::move(_undo_stack.back());
    _undo_stack.pop_back();
    if (_ladder.apply_rungs) _ladder.apply_rungs(snapshot);
    _undo_btn->setEnabled(!_undo_stack.empty());
    append_system(QStringLiteral("Reverted the last AI change. (Tags it created are kept.)"));
}

}  // namespace velquor
