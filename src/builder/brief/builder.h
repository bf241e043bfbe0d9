#pragma once
// The rule-based project builder: one machine brief becomes a project document, a report for
// the engineer and the applied record that ties the project to the brief revision. Stages run in
// a fixed order over one BuildState; what needs engineering judgement becomes a to-do line.
// Widget records copy their class defaults from the table the studio fills at start-up.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

// Every failure of a build; what() is the message the caller shows. Nothing is returned then.
class BriefBuildError : public BriefError {
public:
    using BriefError::BriefError;
};

// ---- Palette of generated projects -----------------------------------------------------------

inline constexpr const char* NAVY = "#14213D";
inline constexpr const char* BG = "#f4f7fa";
inline constexpr const char* PANEL = "#ffffff";
inline constexpr const char* BORDER = "#d7dde7";
inline constexpr const char* GREEN = "#22a855";
inline constexpr const char* RED = "#c53030";
inline constexpr const char* AMBER = "#f59e0b";
inline constexpr const char* GREY = "#94a3b8";
inline constexpr const char* BLUE = "#2563ab";

// ---- Naming, panel and platform functions ----------------------------------------------------

// The first of 40, 32, 48, 50, 30, 60, 25, 24, 20, 16, 10, 8 that divides px; 40 when none does.
std::int64_t _zone(std::int64_t px);
// Width and height from the first "ddd(d) non-digits ddd(d)" in the text; 1280 x 800 without one.
std::pair<std::int64_t, std::int64_t> _resolution(std::string_view text);
// Whether target.hardware + " " + target.hardware_model names a Linux panel PC.
bool _is_linux(const Json& brief);
// The serial port of a Modbus RTU device: a trimmed "/dev/..." address as is, else "/dev/com<n>"
// on Linux or "COM<n>", n the first digit run of the address (leading zeros kept) or 1.
std::string _serial_port(std::string_view address, bool linux);
// Every character other than ASCII letters, digits and "_" made "_", one for one (no trimming).
std::string _ident(std::string_view name);
// A name that goes into ST source as it stands, or with a leading "_" when it would begin with a
// digit or equal a reserved word of the ST language (either would not compile).
std::string st_safe_name(const std::string& name);
// The tag that is TRUE while every device of the project answers.
inline constexpr const char* LINKS_OK = "Links_OK";
// AUTO and no stopping alarm, made once a scan after the alarms: the AUTO contact of every
// output rung.
inline constexpr const char* AUTO_RUN = "Auto_Run";
// A fresh temporary password from the secure random source: 16 letters and digits without
// look-alikes (no 0/O/o, 1/l/I/i).
std::string temporary_password();

// ---- The build ---------------------------------------------------------------------------------

// One analog scaling row (an AnalogScaleSpec input).
struct ScaleRow {
    std::string raw_tag;
    std::string scaled_tag;
    double raw_min = 0, raw_max = 0, eu_min = 0, eu_max = 0;
    Json to_json() const;
};

// One alarm definition; its position in BuildState::alarm_defs (from 1) is its alarm number.
struct AlarmDef {
    std::string member;
    std::string message;
    std::string trigger;
    std::string priority;
};

// One actuator timeout: the side, its ALARMS member, the ST condition, the time in ms.
struct ActuatorTimeout {
    std::string side;
    std::string member;
    std::string condition;
    std::int64_t ms = 0;
};

struct ActuatorRecord {
    struct Side {
        std::string label;  // Extend / Retract for a cylinder, else On / Off
        std::string O, I;   // the output that drives the side and the input that confirms it, or ""
    };
    std::string name;
    Side A, B;
    std::optional<Result> interlock;  // parsed fully, else none
    std::vector<ActuatorTimeout> timeouts;
};

// The interlocks of an output: those of every actuator side it drives.
std::vector<const Result*> interlocks_of(const std::vector<ActuatorRecord>& acts, const std::string& out);
// The outputs an interlock of `out` keeps apart from it: those it requires off as a term of a
// condition that is all AND (with an OR or XOR anywhere, or the output inside a larger term, the
// condition does not say so for certain and none is named). Each once, in the order first met.
std::vector<std::string> kept_apart_from(const std::vector<ActuatorRecord>& acts, const std::string& out,
                                         const std::unordered_set<std::string>& outputs);

// The working state of one build. Records shared between stages are held here once and referred
// to by index; the document takes copies at the end.
struct BuildState {
    BuildState() : brief(own_brief) {}
    explicit BuildState(const Json& borrowed) : brief(borrowed) {}
    BuildState(const BuildState&) = delete;
    BuildState& operator=(const BuildState&) = delete;
    Json own_brief;  // the builder's copy, unless the brief is read in place
    const Json& brief;
    std::string brief_dir;
    Json report;  // {"created": [], "todo": [], "users": []}
    Json P, TG;
    // The brief's io section, inside `brief`: a copy of a large I/O list costs as much as the brief.
    const Json* IO = nullptr;
    std::string case_style;
    std::string name;
    bool linux = false;
    std::int64_t SW = 1280, SH = 800;
    Json grid;
    std::string accent;
    TagList T;
    Json udt_of = Json::object();
    TagContext ctx;
    BriefNames names;  // what the brief's sequences and tag groups are named in the project
    std::string sc_txt;
    std::optional<Result> rdy;
    Json built;

    std::vector<IoPoint> points;
    std::vector<std::size_t> DIS, DOS, AIS, AOS;  // indices into points
    Json modules = Json::array();
    std::vector<std::string> dev_names;
    std::set<std::string> known_devices;

    // One entry per (device key, trimmed tag text) in list order; a later row with the same pair
    // replaces the earlier one in its place. The styled tag text is kept, as every analog point
    // looks its row up.
    struct IoRowEntry {
        std::string device, tag, styled;
        const Json* row = nullptr;  // into brief
    };
    std::vector<IoRowEntry> io_rows;
    std::unordered_map<std::string, std::size_t> io_row_by_member;  // device, "\0", styled -> first entry
    std::vector<ScaleRow> scale_in, scale_out;

    std::vector<AlarmDef> alarm_defs;
    std::set<std::string> used, no_stop;  // ALARMS members taken (in lower case); alarms that stop nothing
    std::map<std::string, std::string> comm_members;  // a communication alarm's member (in lower case) -> its device
    std::vector<ActuatorRecord> acts;
    Json sequences = Json::array();
    std::vector<std::string> seq_names;  // the sequence names, in brief order
    std::vector<std::pair<std::string, std::string>> seq_timeout_alarms;  // (sequence, ALARMS member)
    // What asks each sequence for a cycle besides START: the rising edge of its own start
    // condition when that names no operator command, else nothing. In sequence order.
    std::vector<std::pair<std::string, std::optional<Result>>> seq_start_edges;
    std::vector<std::string> recipe_tags;
    // Tag name -> data type the logic may use, made once for every generator that reads it.
    seqgen::KnownTags known;

    Json udts = Json::array();
    Json security;  // the security settings once that stage runs
    std::vector<UserTriple> users;
    std::vector<std::string> groups;   // security group names, trimmed, in brief order
    Json scr_items = Json::array();     // the screen items the screen stages build

    // --- logic stages' state ---
    // One variable declaration of a hand-built routine outside the tag groups: (variable, block
    // "VAR_INPUT" / "VAR_OUTPUT" / "VAR_IN_OUT", ST type, tag it is bound to).
    struct Scalar {
        std::string var, kind, type, tag;
        bool operator==(const Scalar&) const = default;
    };
    // What a hand-built routine declares: tag groups by block, scalars, and unbound locals
    // (name, type), such as edge and timer instances.
    struct Decl {
        std::vector<std::string> inputs, outputs, inouts;
        std::vector<Scalar> scalars;
        std::vector<std::pair<std::string, std::string>> local;
    };
    // The routines of the build in creation order; a routine's id is its 1-based position.
    // Hand-built routines get their declarations and the bindings of every member of each group
    // they declare; generated records are stored as they come, only renumbered.
    class Routines {
    public:
        Routines() = default;
        // Both must outlive the collector (they live in the same state).
        Routines(const TagList* tags, const Json* udt_of) : _tags(tags), _udt_of(udt_of) {}
        // A group the tag list does not have is left out of the declarations and bindings.
        std::int64_t add(const std::string& name, const std::string& body, const Decl& decl = {}, bool main = false,
                         const std::optional<std::string>& role = std::nullopt, const Json& extra = Json());
        std::int64_t add_raw(Json record);
        const Json& items() const { return _items; }
        Json& items() { return _items; }

    private:
        const TagList* _tags = nullptr;
        const Json* _udt_of = nullptr;
        Json _items = Json::array();
    };
    Routines Rt;
    std::vector<std::string> main_calls;  // the routines Main calls, in scan order
    std::string man_clear;                // Modes: the MANUAL-command reset lines
    Json seq_out_req = Json::object();    // SEQ_OUT member -> the step flags requesting it
    std::vector<std::string> flags;       // every requesting step flag once, sorted
    std::string comm;                     // the Alarms routine's communication-failure lines
    std::vector<std::string> al_lines, al_refs;
    // What the alarms and the actuator timeouts read of the devices: each I/O tag with the device
    // tag read into it (made on first use), and per device the device tags that they read.
    std::optional<std::map<std::string, std::string>> raw_of;
    std::map<std::string, std::vector<std::string>> probed;
    Json ladders = Json::array();         // the ladder routine records (the output program)
    // --- end logic stages' state ---

    // --- screen stages' state ---
    std::int64_t top = 0;       // first pixel row of a screen's own content (below header and tabs)
    std::int64_t bottom = 0;    // last usable pixel row of a screen's own content
    Json alarm_entries = Json::array();  // the alarm banner rows: header popup and alarm screens
    Json master = Json::array();         // the header and navigation master, back to front
    Json screens = Json::array();        // one screen record per screen item, in item order
    // --- end screen stages' state ---
};

// The three results of a build, in this order.
struct BuildResult {
    Json project;
    Json report;
    Json applied;
};

// The builder: one method per stage, run in the fixed order by run().
class ProjectBuilder {
public:
    ProjectBuilder(const Json& brief, std::string brief_dir);
    // The brief read in place, without the copy a large plant's brief would cost: the caller
    // keeps it alive and unchanged for the builder's life.
    struct InPlace {};
    ProjectBuilder(InPlace, const Json& brief, std::string brief_dir);
    // The state points into its brief.
    ProjectBuilder(const ProjectBuilder&) = delete;
    ProjectBuilder& operator=(const ProjectBuilder&) = delete;
    BuildResult run();
    // Names the brief's tags are kept clear of, as of the generated ones (set before run()).
    void reserve(ReservedNames names) { _reserved = std::move(names); }
    // Thrown by run() when the generated routines declare names that meet the brief's and are
    // not yet reserved: the build is made again with them reserved.
    struct NamesMet {
        ReservedNames names;
    };

    // Stages, in order; public so that each can be checked on the state the earlier ones left.
    void setup();
    void points_and_devices();
    void io_tags();
    void command_status_alarms();  // runs actuators() between the brief and device alarms
    void actuators();
    void sequences_and_recipes();
    void udt_types();
    // The device output tags an interlock keeps apart, each named in the other's record.
    void mark_kept_apart(Json& dev_tags) const;
    // A to-do line for each output another output's interlock reads inside an OR.
    void note_not_kept_apart();
    // --- logic stages ---
    void io_mode_routines();      // collector, IO_Mapping, Analog_Scaling, Modes, Permissives
    void actuators_routine();
    void sequence_routines();     // Cycle_Start, one per sequence, Seq_Outputs, the comm-failure lines
    void cycle_start_routine();   // each sequence's cycle request from START, STOP and the alarms
    void alarm_routines();        // Alarms, Auto_Alarms
    void output_and_system_routines();  // Output_Program, Analog_Output_Scaling, Main, STARTUP, SHUTDOWN
    // Lets go of what only the tag and logic stages read (the name context, the I/O rows, the
    // scaling rows, the known tags, the tag list's name index and groups): on a large plant it is
    // a large part of the build's peak, which the compile check comes next to. No tag or routine
    // is added after it.
    void release_logic_inputs();
    // Loads every routine with the UDT types into a fresh logic engine; the first routine that
    // does not compile ends the build, named.
    void check_routines_compile() const;
    void notes_and_security();    // control notes, users and security, the screen list
    // An input holds its power-up value until its device's read of it has come in, and a device
    // counts as connected (and may answer other reads) before that: an alarm on "NOT <input>"
    // would latch at every Run entry. The gate of what reads `refs`: the read flags of the devices
    // whose inputs they name ("Al_Read_<n>", set by the Alarms routine once each device tag they
    // read holds a value of this session), in device order; none when they read no device.
    std::vector<std::string> input_gate(const std::vector<std::string>& refs);
    std::string read_flag(const std::string& device) const;
    // The declarations of a routine that reads the tags `refs`: the groups they name as inputs
    // (first-seen order, `inouts` aside), the given in/out groups, ungrouped tags as scalars.
    BuildState::Decl decl(const std::vector<std::string>& refs, const std::vector<std::string>& inouts = {}) const;
    // The AUTO output requests into SEQ_OUT, each one an interlock has held off kept off until START.
    void seq_outputs_routine();
    // --- end logic stages ---
    // --- screen stages ---
    // Layout bounds, alarm banner rows, logo, header and one tab per screen item.
    void header_master();
    // One screen per screen item, of the kind its name and purpose choose, closed by its record.
    void screen_loop();
    // The screen kinds, each appending its widgets to `ws` below the heading (`y0` the first
    // free row); `item` is the screen's brief entry, `nm` its trimmed name.
    void manual_screen(Json& ws, const std::string& nm, std::int64_t y0);
    void alarm_screen(Json& ws, std::int64_t y0) const;
    void operation_screen(Json& ws, const Json& item, const std::string& nm, std::int64_t y0);
    void settings_screen(Json& ws, std::int64_t y0) const;
    void placeholder_screen(Json& ws, const Json& item, const std::string& nm, std::int64_t y0);
    // The allowed groups (a list) of a screen's access text, over the build's security groups.
    Json access(const Json& text) const;
    // A bold navy section title, 28 high.
    Json heading(double x, double y, double w, const std::string& text) const;
    // AUTO, MANUAL and RESET, 140 x 50 each, 150 apart on row y.
    Json mode_buttons(double x, double y) const;
    // --- end screen stages ---
    // The last stage: the state's records move into the results, so it runs once, after the others.
    BuildResult finish();

    BuildState& state() { return S; }
    const BuildState& state() const { return S; }

    // The brief I/O-list row of a point, or nullptr for none (spare and prefixed members).
    const Json* io_row(const IoPoint& p) const;
    // The analog raw word fields of the device whose AI and AO points are given.
    Json word_fields(const std::vector<std::size_t>& ais, const std::vector<std::size_t>& aos,
                     const std::string& kind_in = "Input Register", const std::string& kind_out = "Holding Register",
                     std::int64_t in_off = 0, std::int64_t out_off = 0) const;
    // The ALARMS member rule: Title_Snake, 32 characters, "_2" while taken; ST-safe.
    std::string alarm_member(std::string_view text);
    // TagList.add with "retentive" always written.
    std::string add_tag(const std::string& name, const std::string& dtype = "BOOL", const std::string& desc = {},
                        bool retentive = false, const Json& init = Json());
    void todo(const std::string& line);
    void created(const std::string& line);

private:
    void build_device(const Json& dev, std::int64_t row);  // row: its place in the device list, from 1

    BuildState S;
    ReservedNames _reserved;
};

// The whole build. Throws BriefBuildError with the message to show; returns nothing then.
BuildResult build_project(const Json& brief, const std::string& brief_dir = {});

// ---- Screens -----------------------------------------------------------------------------------

// The allowed groups of an access text: everyone (an empty list) for an empty text, one that
// begins with "all", or no groups; else the first group whose lower-cased name begins the
// lower-cased text decides: that group alone when the text holds "only", else it and every
// group before it. A text that names no group (or is no text) gives the empty list.
Json screen_access(const Json& text, const std::vector<std::string>& groups);

// The screen items of a brief: every entry of screens.items with a non-blank name, taken whole,
// else AUTO, MAN and ALARMS.
Json listed_screen_items(const Json& brief);

// The largest logo file a project embeds.
inline constexpr std::uintmax_t LOGO_MAX_BYTES = 4u * 1024u * 1024u;

// ---- The project folder ------------------------------------------------------------------------

// The project file is there already; nothing was written.
class FileExistsError : public BriefError {
public:
    using BriefError::BriefError;
};

// The project notes for people: title, what was created, the users (names and groups, never
// their passwords) and the still-to-do checklist, one line feed after every line.
std::string notes_markdown(const Json& brief, const Json& report);

// The platform's line ends (CR LF on Windows) for a text written as text.
std::string platform_text(std::string text);

// The project file a folder and a file name stem give: the folder joined with "<name>.hmi" by
// the platform's rules (the bare file name for an empty folder).
std::string project_file_path(const std::string& out_dir, const std::string& name);

// Why a new project of that name cannot be written into `out_dir`, or "" when it can: one of its
// files is there already (any entry counts, a link or a folder too, so nothing is replaced or
// written through), or the folder holds another project's brief record or notes, which the
// update and the AI builder read as this project's.
std::string project_folder_problem(const std::string& out_dir, const std::string& name);

// Stores a build in `out_dir` (created with its parents): <name>.hmi and <name>.build_base.json
// (the same text), brief_applied.json, PROJECT_NOTES.md and the to-do file <name>.todo.json.
// JSON files are indented by one blank with non-ASCII escaped; every file goes through a
// temporary sibling renamed over it. Returns the project file's path (out_dir joined with the
// name). FileExistsError with project_folder_problem's text before any write; BriefError naming
// the folder and the reason when it cannot be created; the file writers' errors otherwise, after
// the files and folders this call made are removed again.
std::string write_project(const Json& project, const Json& report, const Json& applied, const Json& brief,
                          const std::string& out_dir, const std::string& name);

}  // namespace velquor::brief
