// The build's frame: naming and panel functions, the set-up of the working state, and the last
// stage that assembles the project document, the report summary and the applied record.
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/version.h"
#include "builder/brief/builder.h"
#include "builder/brief/builder_scope.h"
#include "builder/brief/core_text.h"

namespace velquor::brief {

namespace {

// Tests the ASCII range directly, so the answer does not depend on the locale and bytes of
// non-ASCII characters are never digits.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A word character for a word boundary; bytes of non-ASCII characters count as letters.
bool word_byte(char c) {
    // Plain char may be signed, and std::isalnum is undefined for negative values other than EOF;
    // the cast also makes the 0x80 comparison meaningful.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Length of the run of ASCII digits starting at i.
std::size_t digit_run(std::string_view s, std::size_t i) {
    // A start at the end of the text gives 0, which _resolution relies on after it has skipped the
    // separator without meeting another digit.
    std::size_t n = 0;
    while (i + n < s.size() && ascii_digit(s[i + n])) ++n;
    return n;
}

// A brief value read as an integer: a number cut to its integer part, a text holding an integer.
std::int64_t integer_of(const Json& v, const char* what) {
    // The JSON library does not count booleans as numbers, so without this line true would fall
    // through to the error at the end.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number()) {
        const double d = v.get<double>();
        // Casting a double outside the 64-bit range is undefined, so NaN, infinities and
        // magnitudes from 9.2e18 up, just under 2^63 (about 9.223e18), are refused before the
        // cast.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw BriefBuildError(std::string(what) + ": not a usable number");
        // The cast cuts toward zero: 50.9 becomes 50 and -2.7 becomes -2.
        return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) {
        try {
            // Whatever py_int throws is turned into a build error that names the field and quotes
            // the text.
            return py_int(v.get_ref<const std::string&>());
        } catch (const std::exception&) {
            throw BriefBuildError(std::string(what) + ": '" + v.get<std::string>() + "' is not a whole number");
        }
    }
    throw BriefBuildError(std::string(what) + " must be a number");
}

}  // namespace

// ---- Naming, panel and platform functions ----------------------------------------------------

std::int64_t _zone(std::int64_t px) {
    // The list is in order of preference, not of size, and the first exact divisor wins: 1280
    // gives 40, 1024 is not a multiple of 40 and gives 32, and 768 gets as far as 24. With no
    // divisor, as for 1366, the result is 40 and setup's integer division makes 34 zones of it.
    for (std::int64_t z : {40, 32, 48, 50, 30, 60, 25, 24, 20, 16, 10, 8})
        if (px % z == 0) return z;
    return 40;
}

// Finds the first pair of numbers that can be a width and a height in free text. For "10 inch
// 1024x600" the run "10" is too short, so the scan moves on to 1024, skips the "x" and returns
// {1024, 600}. Text with no such pair, empty text included, gives 1280 by 800.
std::pair<std::int64_t, std::int64_t> _resolution(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t run = digit_run(s, i);
        // The first number takes 3 or 4 digits and must be followed by a non-digit.
        if (run < 3 || run > 4) continue;
        std::size_t j = i + run;
        // A number that ends the text has no height after it, so it cannot be the width.
        if (j >= s.size()) continue;
        while (j < s.size() && !ascii_digit(s[j])) ++j;
        const std::size_t second = digit_run(s, j);
        // A second number under three digits drops this candidate only; the outer scan goes on
        // from the next character and may still find a pair further along.
        if (second < 3) continue;
        // The height takes at most its first four digits; whatever follows them is ignored.
        const std::size_t take = second > 4 ? 4 : second;
        return {py_int(s.substr(i, run)), py_int(s.substr(j, take))};
    }
    return {1280, 800};
}

// Decides from the target's hardware and model texts, joined with a blank so that the end of one
// and the start of the other cannot form a word together. The listed words match anywhere in the
// text, in either case.
bool _is_linux(const Json& brief) {
    const Json& target = map_key(brief, "target");
    const std::string text = py_lower(text_key(target, "hardware") + " " + text_key(target, "hardware_model"));
    for (const char* word : {"linux", "edatec", "raspberry", "cm4", "cm5"})
        if (text.find(word) != std::string::npos) return true;
    // "pi" is too short for a plain search, so it counts only as a whole word: "Pi 5" matches,
    // while "pipe", "api" and "pi4" do not. Each occurrence is tried, because an early "pipe" must
    // not hide a later "pi".
    for (std::size_t at = text.find("pi"); at != std::string::npos; at = text.find("pi", at + 1)) {
        const bool before = at == 0 || !word_byte(text[at - 1]);
        const bool after = at + 2 >= text.size() || !word_byte(text[at + 2]);
        if (before && after) return true;
    }
    return false;
}

// A device path is kept as written apart from the blanks around it. Otherwise the first run of
// digits becomes the port number: "COM3" gives "COM3", or "/dev/com3" on Linux, and an address
// without digits gets port 1.
std::string _serial_port(std::string_view address, bool linux) {
    const std::string_view trimmed = py_strip(address);
    if (trimmed.starts_with("/dev/")) return std::string(trimmed);
    std::string n = "1";
    for (std::size_t i = 0; i < address.size(); ++i)
        if (ascii_digit(address[i])) {
            // The digits stay text and are not converted, so leading zeros are kept and a long run
            // cannot overflow.
            n = std::string(address.substr(i, digit_run(address, i)));
            break;
        }
    return (linux ? "/dev/com" : "COM") + n;
}

std::string _ident(std::string_view name) { return replace_non_ident(name); }

// An empty name stays empty instead of being made into an identifier. Callers can compare the
// result with what they passed in to learn whether the name had to change, as the recipe
// parameters do.
std::string st_safe_name(const std::string& name) {
    if (name.empty()) return name;
    return st_identifier(name);
}

Json ScaleRow::to_json() const {
    return Json{{"raw_tag", raw_tag}, {"scaled_tag", scaled_tag}, {"include", true}, {"raw_min", raw_min},
                {"raw_max", raw_max}, {"eu_min", eu_min},         {"eu_max", eu_max}};
}

// ---- The builder ---------------------------------------------------------------------------------

ProjectBuilder::ProjectBuilder(const Json& brief, std::string brief_dir) {
    // This form stores a copy of the brief in the state, while the InPlace form hands the caller's
    // brief to the state's constructor.
    S.own_brief = brief;
    S.brief_dir = std::move(brief_dir);
}

// build_project uses this form for each round; its brief argument stays alive until the builder of
// that round is gone.
ProjectBuilder::ProjectBuilder(InPlace, const Json& brief, std::string brief_dir) : S(brief) {
    S.brief_dir = std::move(brief_dir);
}

// Both lists belong to the report that setup assigns afresh, so a line added before setup would be
// lost.
void ProjectBuilder::todo(const std::string& line) { S.report["todo"].push_back(line); }
void ProjectBuilder::created(const std::string& line) { S.report["created"].push_back(line); }

void ProjectBuilder::setup() {
    if (!S.brief.is_object()) throw BriefBuildError("the brief is not a map");
    S.report = Json{{"created", Json::array()}, {"todo", Json::array()}, {"users", Json::array()}};
    S.P = map_key(S.brief, "project");
    S.TG = map_key(S.brief, "tags");
    // IO keeps an address and not a copy, so the brief must stay alive and in place for as long as
    // the stages use it.
    S.IO = &map_key(S.brief, "io");
    S.case_style = text_key(S.TG, "case_style");
    S.name = project_folder_name(S.brief);
    if (S.name.empty()) throw BriefBuildError("the brief has no project name");
    S.linux = _is_linux(S.brief);
    const Json& target = map_key(S.brief, "target");
    std::tie(S.SW, S.SH) = _resolution(text_key(target, "resolution"));
    // Width and height choose their zone sizes separately, so zones need not be square: 1920 by
    // 1080 gives 40 for both, hence 48 columns and 27 rows, but 1024 by 768 gives zones of 32 by
    // 24.
    const std::int64_t zw = _zone(S.SW), zh = _zone(S.SH);
    S.grid = Json{{"zone_cols", S.SW / zw}, {"zone_rows", S.SH / zh}, {"zone_w", zw}, {"zone_h", zh},
                  {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", ""}};
    S.accent = text_key(map_key(S.brief, "screens"), "accent_color", "#21D4B4");
    S.T = TagList();
    S.udt_of = Json::object();
    // The context and the name table get the same reserved names, so that conditions and tags are
    // worked out against one set of renames. That set must be filled through reserve() before
    // run() starts.
    S.ctx = build_context(S.brief, Json(), &_reserved);
    S.names = brief_names(S.brief, &_reserved);
    S.sc_txt = std::string(py_strip(text_key(map_key(S.brief, "control"), "start_conditions")));
    // Parsing needs the context made above. No start conditions at all leaves rdy without a value,
    // which is distinct from a condition that was parsed and found wrong.
    S.rdy = S.sc_txt.empty() ? std::nullopt : parse_condition(S.sc_txt, S.ctx);
    // The stages add to these counters by key, for example from each sequence's counts, and finish
    // turns them into the "From tag expressions" line.
    S.built = Json{{"start", 0},    {"transitions", 0}, {"actions", 0},           {"interlocks", 0},
                   {"alarm_conditions", 0}, {"actuators", 0}, {"actuator_timeouts", 0}, {"ready", false}};
}

// Works in a fixed order: first what still needs the state whole (watch list, recipe
// descriptions), then the project document, which takes most records by move, then the to-do
// lines, summary and applied record. The state is spent afterwards, so this can run only once per
// builder.
BuildResult ProjectBuilder::finish() {
    const Json& brief = S.brief;
    // The document.
    Json watch = Json::array({"STATUS.Mode_No", "Active_Alarm_ID"});
    // Reads the sequence names while S.sequences still holds them; further down the sequences are
    // moved into the document.
    for (const Json& seq : S.sequences) watch.push_back(text_key(seq, "name") + ".Step");
    std::int64_t scan = 50;
    if (const Json* v = present(map_key(brief, "target"), "scan_ms")) {
        scan = integer_of(*v, "target scan_ms");
        // A written 0 means the default of 50, and so does 0.4, which integer_of cuts to 0.
        if (scan == 0) scan = 50;
    }
    Json recipes = Json::array();
    if (!S.recipe_tags.empty()) {
        // The first tag of each name, found through a hashed index rather than a walk of every tag
        // per recipe parameter.
        std::unordered_map<std::string, const Json*> first_of;
        // The map holds pointers into the tag list, so it may be used only until the tags are
        // moved into the document. try_emplace keeps the first tag when a name occurs twice.
        for (const Json& t : S.T.tags()) {
            const Json& n = t.at("name");
            if (n.is_string()) first_of.try_emplace(n.get<std::string>(), &t);
        }
        Json descriptions = Json::object();
        for (const std::string& name : S.recipe_tags)
            if (const auto it = first_of.find(name); it != first_of.end())
                descriptions[name] = it->second->value("description", "");
        // Recipe_ID and the three trigger names must stay equal to the tags sequences_and_recipes
        // adds, which it does under this same condition of a non-empty recipe_tags.
        recipes.push_back(Json{{"recipe_id", 1},
                               {"name", "Recipes"},
                               {"enabled", true},
                               {"tags", S.recipe_tags},
                               {"unique_tag", "Recipe_ID"},
                               {"save_trigger_tag", "Recipe_Save_Trigger"},
                               {"load_trigger_tag", "Recipe_Load_Trigger"},
                               {"edit_trigger_tag", "Recipe_Edit_Trigger"},
                               {"db_path", "Recipes.db"},
                               {"write_ack_tag", ""},
                               {"read_ack_tag", ""},
                               {"db_file_tag", ""},
                               {"tag_descriptions", descriptions}});
    }
    // The document takes the state's records whole: this is the build's last stage, and copies of
    // a large plant's tags and routines would double what the build holds at its peak.
    Json project = Json::object();
    // Room for every key first: a growing object copies its entries over (their keys are const,
    // so they cannot be moved), the tags and routines among them.
    project.get_ref<Json::object_t&>().reserve(40);
    // The 28 keys set from here on fit in the 40 reserved; a list grown beyond that would bring
    // the copying back.
    project["version"] = PROJECT_FORMAT_VERSION;
    project["saved_by_devtool_version"] = DEVTOOL_VERSION;
    project["screen_nav_tag"] = "HMI.Screen_No";
    project["screens"] = std::move(S.screens);
    project["masters"] = Json::array(
        {Json{{"master_id", 1}, {"name", "Header_Tabs"}, {"canvas", canvas(S.master, S.grid, BG)}}});
    project["dialogs"] = Json::array();
    // From its move on, each record must be read from project and no longer from S, which is why
    // the summary below takes its tag, routine, screen and sequence counts from there.
    project["tags"] = std::move(S.T.tags());
    project["security"] = std::move(S.security);
    project["data_logging_configs"] = Json::array();
    project["io_diagnosis_watch"] = watch;
    project["recipes"] = recipes;
    project["logic_routines"] = std::move(S.Rt.items());
    project["logic_udt_defs"] = std::move(S.udts);
    project["logic_function_blocks"] = Json::array();
    project["logic_scan_ms"] = scan;
    project["logic_engine_enabled"] = true;
    project["ladder_routines"] = std::move(S.ladders);
    project["sequences"] = std::move(S.sequences);
    project["reports"] = Json::array();
    project["data_transfers"] = Json::array();
    project["alarm_log_store"] = Json::object();
    project["custom_colors"] = Json::array({S.accent, NAVY, GREEN, RED, AMBER});
    project["screen_grid"] = S.grid;
    project["plc_connection"] =
        Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}, {"imported_file_path", ""}};
    project["device_io_modules"] = std::move(S.modules);
    project["opcua_server"] = Json{{"enabled", false}, {"port", 4840}, {"tags", Json::array()}};
    project["web_viewer"] = Json{{"enabled", false}, {"port", 8642}};
    project["label_project_path"] = nullptr;

    // Closing to-do lines: wishes the build cannot meet.
    const Json& data = map_key(brief, "data");
    if (flag_key(data, "log_enabled", false))
        todo("Data logging (" + text_key(data, "log_trigger", "trigger?") + "): values '" +
             text_key(data, "log_values", "?") + "' -- create the Data Log with the right tags and trigger.");
    // A feature that is not text is shown as its JSON, so an odd entry still reaches the engineer
    // instead of stopping the build.
    for (const Json& f : list_key(map_key(brief, "extras"), "features"))
        todo("Extra feature requested: " + (f.is_string() ? f.get<std::string>() : f.dump()) + ".");
    const Json& ref = map_key(brief, "reference");
    if (present(ref, "files") || present(ref, "path_on_disk"))
        todo("A reference project was attached -- its screens/sequences were not copied (rule-based import).");

    // The summary goes in front of what the stages reported.
    std::string devices;
    for (const std::string& d : S.dev_names) devices += (devices.empty() ? "" : ", ") + d;
    const auto n = [](std::size_t v) { return std::to_string(v); };
    const Json& b = S.built;
    const Json& security = project.at("security");
    // value() throws on anything but an object, so the type is tested first; security that is no
    // object counts as off.
    const bool sec_on = security.is_object() && security.value("enabled", false);
    Json lines = Json::array();
    lines.push_back(n(project.at("tags").size()) + " tags (" + n(S.udt_of.size()) + " UDT instances, " +
                    n(project.at("logic_udt_defs").size()) + " UDT types)");
    lines.push_back(n(project.at("device_io_modules").size()) + " Data Exchange devices: " +
                    (devices.empty() ? "none" : devices));
    lines.push_back("I/O: " + n(S.DIS.size()) + " DI, " + n(S.DOS.size()) + " DO, " + n(S.AIS.size()) + " AI, " +
                    n(S.AOS.size()) + " AO");
    std::vector<std::string> routine_names;
    for (const Json& r : project.at("logic_routines")) routine_names.push_back(r.value("name", ""));
    lines.push_back(n(routine_names.size()) + " logic routines (" + py_join(", ", routine_names) + ")");
    lines.push_back(project.at("ladder_routines").empty() ? "no outputs -> no Output_Program"
                                                          : "Output_Program as a Ladder Designer routine");
    lines.push_back(n(project.at("sequences").size()) + " Sequence Designer sequences (steps, delays, timeouts)");
    lines.push_back(n(S.alarm_defs.size()) + " alarms, " + n(S.recipe_tags.size()) + " recipe parameters");
    lines.push_back(n(project.at("screens").size()) + " screens + header/navigation master");
    lines.push_back(std::string("security: ") + (sec_on ? "on" : "off") + ", " + n(S.users.size()) + " users");
    // A counter that is missing from built reads as 0.
    const auto c = [&](const char* key) { return std::to_string(b.value(key, 0)); };
    lines.push_back("From tag expressions: " + c("start") + " sequence start conditions, " + c("transitions") +
                    " step transitions, " + c("actions") + " step action lists, " + c("actuators") + " actuators, " +
                    c("interlocks") + " manual interlocks, " + c("actuator_timeouts") + " actuator timeout alarms, " +
                    c("alarm_conditions") + " alarm conditions" +
                    (b.value("ready", false) ? "; STATUS.Ready from the start conditions" : ""));
    // The stages' own lines are copied in behind the summary before the finished list replaces
    // theirs.
    for (const Json& line : S.report["created"]) lines.push_back(line);
    S.report["created"] = std::move(lines);

    // The applied record.
    Json di = Json::object(), dout = Json::object();
    ObjectWriter di_writer(di), do_writer(dout);
    // DIS and DOS hold positions in S.points, while the record is keyed by the point's own index,
    // written as text because JSON keys are strings.
    for (std::size_t i : S.DIS) di_writer.set(std::to_string(S.points[i].index), S.points[i].tag);
    for (std::size_t i : S.DOS) do_writer.set(std::to_string(S.points[i].index), S.points[i].tag);
    const Json* revision = find_key(brief, "revision");
    const Json* saved_at = find_key(brief, "saved_at");
    // A brief without a revision or saved_at gets null there, so the record has the same keys for
    // every brief.
    Json applied = Json{{"brief_folder", S.brief_dir},
                        {"revision", revision ? *revision : Json()},
                        {"saved_at", saved_at ? *saved_at : Json()},
                        {"built_by", "Dev Tool: File > New Project from Brief"},
                        {"di_numbers", std::move(di)},
                        {"do_numbers", std::move(dout)},
                        {"note", "I/O numbers follow the brief's I/O list. Append new I/O at the end."}};
    return BuildResult{std::move(project), std::move(S.report), std::move(applied)};
}

// Runs the stages in the one order they allow, each building on the state the earlier ones left.
// It ends with the result or with NamesMet, which asks build_project for a new round; this builder
// is not used again in either case.
BuildResult ProjectBuilder::run() {
    setup();
    points_and_devices();
    io_tags();
    command_status_alarms();
    sequences_and_recipes();
    // Gives every tag group present by now its type and builds S.known, the name table for the
    // generators. It therefore follows sequences_and_recipes, whose tags and seq_names it reads,
    // and comes before the routine stages.
    udt_types();
    io_mode_routines();
    actuators_routine();
    sequence_routines();
    alarm_routines();
    output_and_system_routines();
    // The routines' declarations, read once for both (a move to VAR_IN_OUT keeps every name).
    const std::vector<std::vector<Declared>> decls = declared_in_each(S.Rt.items());
    in_out_where_written(S.Rt.items(), decls);
    // A name the generated code declares that meets one of the brief's would make the two one
    // variable of the logic's one scope: such names are reserved and the brief's renamed.
    ReservedNames met = names_met(S.Rt.items(), decls, S.names);
    // Names already reserved are dropped, since reserving them again would change nothing and the
    // build would only repeat itself up to the round limit.
    std::erase_if(met, [&](const auto& m) { return _reserved.contains(m.first); });
    // Thrown before the remaining stages, whose work would be discarded: the brief's names have
    // already gone into the context, tags and routines, so a rename means starting again from
    // setup.
    if (!met.empty()) throw NamesMet{std::move(met)};
    release_logic_inputs();
    check_routines_compile();
    notes_and_security();
    header_master();
    screen_loop();
    return finish();
}

BuildResult build_project(const Json& brief, const std::string& brief_dir) {
    try {
        ReservedNames reserved;
        // Each round reserves at least one more name, of the few the generated code declares.
        for (int round = 0;; ++round) {
            // Each round gets a new builder with fresh state; only the reserved names carry over
            // from one round to the next.
            ProjectBuilder builder(ProjectBuilder::InPlace{}, brief, brief_dir);
            builder.reserve(reserved);
            try {
                return builder.run();
            } catch (ProjectBuilder::NamesMet& m) {
                // Rounds 0 to 15 may each be followed by another, so the build runs at most 17
                // times before it gives up. Naming the first entry is sound because run() throws
                // only a non-empty set.
                if (round >= 16) throw BriefBuildError("the generated logic declares names the brief's tags keep meeting: " +
                                                       m.names.begin()->first);
                reserved.merge(m.names);
            }
        }
    } catch (const BriefBuildError&) {
        // Build errors, the one for too many rounds included, pass through unchanged; this handler
        // has to stand before the general one, which wraps every other standard exception.
        throw;
    } catch (const std::exception& e) {
        // Faults of the building blocks (a duplicate tag, a missing section) keep their message.
        throw BriefBuildError(e.what());
    }
}

}  // namespace velquor::brief
