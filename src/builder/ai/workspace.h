#pragma once
// The AI builder's workspace: an in-memory copy of a project that the builder's tools read and
// edit. Every edit is checked before it lands and lands whole or not at all; a refusal is a
// ToolError whose text is written for the AI model. Nothing here writes to disk or touches the
// GUI: the brief's attached files are only read, and screen pictures come from the renderer.
//
// References into the copy dangle as soon as a list grows (Json keeps its children in vectors),
// so the views below hand out indices and names, and records are looked up again after every
// insertion.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::logic {
struct ArrayType;
}
namespace velquor::brief {
struct SeqBuild;
}

namespace velquor::ai_builder {

// A refused tool call: what() is the one message the model reads, and the run goes on.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key that an operation reads directly is absent from the tool input or from a record or
// section of the project. The dispatch reports "Missing input field '<key>'".
class MissingKeyError : public std::runtime_error {
public:
    explicit MissingKeyError(std::string key) : std::runtime_error("'" + key + "'"), _key(std::move(key)) {}
    const std::string& key() const noexcept { return _key; }

private:
    std::string _key;
};

// A value of the wrong kind, or one that does not convert (a count that is no whole number, a
// member that is no map). The dispatch reports it as bad input; nothing has been changed.
class BadInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Reading inputs and records -------------------------------------------------------------
// The one way operations read keys: a missing key and a wrong kind are told apart here, where
// nlohmann's at() would throw the same out_of_range for a missing key and a non-map.

// The value under `key`; MissingKeyError when absent, BadInputError when `map` is no map.
const Json& need(const Json& map, std::string_view key);
// The value under `key`, or nullptr when absent; BadInputError when `map` is no map.
const Json* find(const Json& map, std::string_view key);
// A text field: null reads as "", anything but text is BadInputError naming `what`.
std::string text_of(const Json& value, std::string_view what);
// Python's int(): integers as they are, booleans as 0 or 1, reals cut toward zero, texts that
// hold a whole number (blanks and "_" separators allowed). Anything else is BadInputError.
std::int64_t int_of(const Json& value, std::string_view what);
// A flag: booleans, null (false) and numbers (non-zero is true). Texts and containers are
// BadInputError: "false" would be true to Python, which is never what was meant.
bool flag_of(const Json& value, std::string_view what);
// The value under `key`, or null when absent; BadInputError when `map` is no map.
const Json& value_or_null(const Json& map, std::string_view key);
// The text field under `key` (text_of), or "" when absent.
std::string optional_text(const Json& record, std::string_view key);
// One above the highest whole number under `key` in `records` (1 for none).
std::int64_t next_id(const Json& records, std::string_view key);

// ---- Constants of the builder --------------------------------------------------------------

// Names that begin with one of these are system tags, which exist without a tag record.
inline constexpr std::array<std::string_view, 2> SYSTEM_TAG_PREFIXES{"_", "System."};
// Tag groups whose members come only from the brief's I/O list.
inline constexpr std::array<std::string_view, 8> IO_GROUPS{"INPUTS", "OUTPUTS", "INPUTS_ANALOG", "OUTPUTS_ANALOG",
                                                           "AI_RAW", "AO_RAW", "MAN_CMD", "SEQ_OUT"};
// Routines the studio generates or manages; the builder does not write them.
inline constexpr std::array<std::string_view, 4> PROTECTED_ROUTINES{"IO_Mapping", "Output_Program", "Auto_Alarms",
                                                                    "SHUTDOWN"};
// The data types the builder creates tags of.
inline constexpr std::array<std::string_view, 6> BUILDER_DATA_TYPES{"BOOL", "INT", "DINT", "REAL", "LREAL", "STRING"};

bool is_io_group(std::string_view group);

// ---- Name rules -----------------------------------------------------------------------------

// Python's re.fullmatch("[A-Za-z_]\w*", text) with Unicode \w.
bool is_identifier(std::string_view text);
// A name that ST can declare: ASCII letters, digits and "_", not starting with a digit, and no
// keyword or type name of the language in any letter case (TIME, Step is fine, If is not).
bool is_st_identifier(std::string_view text);
// Why `name` cannot name a group, a member or a UDT type in ST, or nothing when it can.
// `what` leads the message ("Member", "Group", "UDT type").
std::optional<std::string> st_name_problem(std::string_view name, std::string_view what);

// ---- The to-do list -------------------------------------------------------------------------

// The run's to-do items. The worker marks them while the dialog counts them, so every access
// holds the lock and readers get a copy.
class TodoList {
public:
    Json items() const;
    void set(Json items);
    std::size_t size() const;
    // Runs `edit` on the list under the lock and returns what it returns.
    template <class F>
    auto edit(F&& edit) {
        std::lock_guard lock(_mutex);
        return edit(_items);
    }

private:
    mutable std::mutex _mutex;
    Json _items = Json::array();
};

// Draws one screen of a project as PNG bytes (project map, screen name).
using Renderer = std::function<std::string(const Json& project, const std::string& screen)>;

// An attached picture as the model sees it: PNG bytes, its longer side at most the limit asked
// for, and the file's own size in pixels.
struct AttachmentPicture {
    std::string png;
    int width = 0;
    int height = 0;
};
// Decodes the picture file at `path`, scales it to fit `max_px` and encodes it as PNG of the given
// quality; nullopt when the file cannot be read as a picture. Must be callable on any thread.
using AttachmentPictureReader =
    std::function<std::optional<AttachmentPicture>(const std::string& path, int max_px, int png_quality)>;
// The image codecs live with the GUI toolkit: the studio installs its reader at start-up. Without
// one, viewing an attachment is refused.
void set_attachment_picture_reader(AttachmentPictureReader reader);

// Tag name -> index in p["tags"]; a later record of the same name replaces the earlier one's
// index but keeps its place.
using TagIndex = seqgen::OrderedNameMap<std::size_t>;
// Group name -> its (member, data type) pairs, in tag-list order.
using GroupMap = seqgen::OrderedNameMap<std::vector<std::pair<std::string, std::string>>>;
// Name -> text (UDT instance -> type, device prefix -> device name).
using NameMap = seqgen::OrderedNameMap<std::string>;
// Entry label -> member count.
using CountMap = seqgen::OrderedNameMap<std::int64_t>;

class Workspace {
public:
    // Copies the project; the brief is kept as given (a new empty map when it is none or empty).
    // One to-do item per text. Validates nothing, reads no file.
    explicit Workspace(const Json& project, Json brief = Json(), const std::vector<std::string>& todo_texts = {},
                       Renderer renderer = {}, std::string brief_dir = {});

    Json p;
    Json brief;
    std::string brief_dir;
    TodoList todo;
    Renderer renderer;
    std::vector<std::string> changes;

    // ---- Views of the copy (nothing is changed) ----
    TagIndex _tags() const;
    GroupMap _groups() const;
    NameMap _device_prefixes() const;
    NameMap _udt_types() const;
    CountMap _collapsed_groups(const GroupMap& groups) const;
    bool sequences_in_designer() const;

    // ---- Shared checks ----
    bool _tag_exists(std::string_view name) const;
    std::string _mapped_type(const std::string& tag) const;
    // Index in p["logic_udt_defs"] of the first definition named `type_name`.
    std::optional<std::size_t> _udt_def(std::string_view type_name) const;
    // Writes the group's UDT type from its member tags and stamps them as its instance.
    // ToolError, before anything changes, when other groups share the type.
    void _rebuild_udt(const std::string& group);
    // The same for each group in turn, in one pass over the tag list: a refusal ends the walk
    // (the groups before it are rebuilt).
    void _rebuild_udts(const std::vector<std::string>& groups);
    // Error texts of a fresh logic engine's load of the whole logic; empty when it compiles.
    std::vector<std::string> compile_errors() const;

    // ---- Lookups and Main's CALL list (indices into logic_routines / screens) ----
    std::size_t _routine(std::string_view name) const;
    std::size_t _screen(std::string_view name) const;
    // ToolError "No routine is marked Main (is_main)." when none is.
    std::size_t _main() const;
    void _add_call(const std::string& name, const std::string& before = {});
    void _remove_call(const std::string& name);

    // The whole copy as json.dumps(p, indent=1, ensure_ascii=True) writes it.
    std::string result_json() const;

    // ---- Operations behind tools ----
    // `tags`: the tool input's list of {name, data_type, description, initial, retentive}.
    std::string add_tags(const Json& tags);
    // `input`: the tool input; layout and count are required, every other key takes its
    // default when absent.
    Json add_tag_table(const Json& input);
    Json project_summary() const;
    // The summary's first fifteen keys, everything but compile_errors.
    Json _summary_without_compile() const;

    // ---- Queries, routine writing and array bindings ----
    // Tag lines of the tags in `group` (GROUP.x) whose lower-case name holds `contains`, at most
    // `limit` of them and then an overflow line; then the matching device status lines.
    std::vector<std::string> list_tags(const std::string& group = {}, const std::string& contains = {},
                                       std::int64_t limit = 400) const;
    Json get_routine(const std::string& name) const;
    Json get_screen(const std::string& name) const;
    // The type's default record without id and geometry, long texts cut. Reads the defaults
    // table only: the GUI thread fills it before a run.
    Json widget_properties(const std::string& widget_type) const;
    Json get_todo() const;
    // Creates or replaces an ST routine, bound to tags by its interface variables' names and
    // called from Main; kept only when the whole logic compiles. Arguments as the tool gives
    // them: texts, and a map of explicit bindings or null.
    Json write_routine(const Json& name, const Json& source, const Json& call_before = "Output_Program",
                       const Json& bindings = Json());
    // The element bindings of one ARRAY interface variable over a numbered tag table.
    Json _array_bindings(const std::string& var, const logic::ArrayType& array_type, const std::string& pattern,
                         const GroupMap& groups) const;

    // ---- Devices, SQL, recipes, data logs, alarms, simulation ----
    static constexpr std::array<std::string_view, 5> _IMAGE_EXT{".png", ".jpg", ".jpeg", ".bmp", ".gif"};
    static constexpr int _VIEW_MAX_PX = 1568;
    // Qt's PNG quality 70 is zlib level 2: a photo-sized picture encodes in half the default's
    // time for about a tenth more bytes, and the pixels are the same.
    static constexpr int _VIEW_PNG_QUALITY = 70;
    // `fields`: the tool input's list of field maps (null: none); `unit_id`, `in_size` and
    // `out_size` are read as whole numbers when given (null: their defaults).
    Json add_device(const Json& name, const Json& protocol, const Json& address = Json(), const Json& fields = Json(),
                    const Json& unit_id = Json(), const Json& in_size = Json(), const Json& out_size = Json());
    std::string add_sql_connection(const Json& name, const Json& server, const Json& database,
                                   const Json& windows_auth = Json(), const Json& username = Json());
    // Tag names and shell-style patterns ("*", "?", "[...]") to tag names, in order, each once.
    std::vector<std::string> _expand(const Json& names) const;
    std::string add_recipe(const Json& name, const Json& tags, const Json& unique_tag);
    std::string add_data_log(const Json& name, const Json& tags, const Json& trigger_tag, const Json& ack_tag = Json());
    Json regenerate_alarms(const Json& alarms = Json());
    std::string mark_todo(const Json& index, const Json& done = true, const Json& note = "");
    Json simulate(const Json& steps, const Json& watch, const Json& devices_online = true);
    // Real time one simulate call may compute for; checked between steps and between scans.
    std::chrono::milliseconds sim_compute_limit{30000};

    // ---- Sequences, screens, widgets and attachments ----
    // Creates or replaces the Sequence Designer sequence of the name's identifier form, with its
    // tags, routine and Main call; lands only when the whole logic compiles.
    Json set_sequence(const Json& name, const Json& steps, const Json& start_condition = "");
    // Writes a finished build into the copy (`old`: index of the replaced record in
    // p["sequences"]); returns the warnings for the model. No compile check of its own.
    std::vector<std::string> _apply_sequence(brief::SeqBuild& b, std::optional<std::size_t> old);
    // Makes each group of `touched` (in its order) a UDT instance and writes its type.
    void _sync_sequence_udts(const std::string& sname, const std::vector<std::string>& touched);
    std::string delete_sequence(const Json& name);
    // `widgets`: the tool's widget specs; a mode other than exactly "replace" appends.
    Json set_screen_widgets(const Json& screen, const Json& widgets, const Json& mode = "replace");
    // Each spec with a "repeat" map becomes its row of copies; at most 800 specs in the end.
    static Json _expand_repeats(const Json& widgets);
    std::string add_screen(const Json& name, const Json& access = Json());
    // PNG bytes of the screen as the renderer draws it from the copy.
    std::string render_screen(const Json& screen) const;
    // The brief's entry (a copy) and the canonical path of its file inside the brief folder.
    std::pair<Json, std::string> _attachment(const Json& name) const;
    // PNG bytes of the attached picture, its longer side at most _VIEW_MAX_PX, and its info map.
    std::pair<std::string, Json> view_attachment(const Json& name) const;

private:
    // Widget properties whose values name tags (the screen operations check each one).
    static constexpr std::array<std::string_view, 10> TAG_PROPS{
        "tag_name",       "color_tag",   "message_tag", "visibility_tag", "text_tag_name",
        "write_tag_name", "tag_forward", "tag_reverse", "x_tag_name",     "y_tag_name"};

    // Runs `edit`; on any failure the tag list and the UDT definitions are put back as they were.
    template <class F>
    auto _all_or_nothing(F&& edit);

    // ---- Queries, routine writing and array bindings ----
    // The routine names the project held when the workspace was made: replacing one of them is
    // reported as its own change line.
    std::vector<std::string> _routines_at_start = _routine_names(p);
    static std::vector<std::string> _routine_names(const Json& project) noexcept;

    // ---- Devices, SQL, recipes, data logs, alarms, simulation ----
    // Puts the listed top-level sections back as they were when `edit` fails; a section that
    // was absent is removed again.
    template <class F>
    auto _restoring(std::initializer_list<const char*> sections, F&& edit);

    // ---- Sequences, screens, widgets and attachments ----
    // The names set_sequence was given in this run (trimmed, lower case) -> the sequence each made.
    std::unordered_map<std::string, std::string> _sequence_names_given;
    // The UDT definitions by name (the first of each name) and the highest udt_id.
    struct UdtDefIndex {
        std::unordered_map<std::string, std::size_t> first;
        std::int64_t top_id = 0;
    };
    UdtDefIndex _udt_def_index() const;
    // Writes type `type` from the tags at `rows` of p["tags"] (members after the first ".",
    // their descriptions): replaces the definition's source and descriptions, or appends one.
    // `index`, when given, is used and kept up to date instead of looking through the list.
    void _write_udt_def(const std::string& type, const std::vector<std::size_t>& rows, UdtDefIndex* index = nullptr);
};

// ---- Sequences, screens, widgets and attachments ----
// A tag name that exists without a record of its own: empty, a system tag or a device status tag.
bool is_implicit_tag(std::string_view name);

// ---- Devices, SQL, recipes, data logs, alarms, simulation ----
// `source` with every comment and text literal blanked out (line feeds kept, offsets unchanged),
// so that patterns over the result see only code.
std::string st_code_only(std::string_view source);
// Python's re.fullmatch("[A-Za-z_][\w-]*", text): a name that SQL connections, recipes and data
// logs may take (a recipe's or a log's database file is named after it).
bool is_record_name(std::string_view text);

}  // namespace velquor::ai_builder
