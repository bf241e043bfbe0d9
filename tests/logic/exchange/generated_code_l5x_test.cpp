// Seeded random ladder and ST models through the Studio 5000 export, read back through the
// project's own L5X tag reader and rung importer: every routine and tag of the file comes back,
// every rung with the tags its model names, and every name a routine uses is declared.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/l5x_parser.h"
#include "core/py_regex.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/exchange/l5x_import.h"
#include "logic/exchange/studio5000_export.h"
#include "logic/generated_code_support.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using velquor::test::ModelRng;
using Names = std::vector<std::string>;

// Names of the tag pool that Studio 5000 cannot hold: the export leaves such tags out, and rung
// elements on them stay off.
const std::set<std::string>& left_out_tags() {
    static const std::set<std::string> names{"Raw(*1*)", "Note*)", "T\xc3\xbcr", "Gr\xc3\xb6\xc3\x9f" "e",
                                             "Pressure_Setpoint_For_The_Second_Stage_Pump"};
    return names;
}
bool held(const std::string& tag) { return !left_out_tags().contains(tag); }

// Tags for Raw ST terms: the reserved ones only where a pattern, not the parser, reads the term.
const Names PLAIN_TAGS{"Start", "Stop", "Motor_Run", "Level", "Speed", "Tank.Level", "Valve_2"};
const Names RESERVED_TAGS{"AND", "Q", "R", "IF", "TON", "CLK"};

// Instance names per kind, disjoint even after renaming: blanks, reserved words, letters outside
// ASCII, comment marks and names over 40 characters among them.
const Names L5X_TIMER_NAMES{"T1", "Delay 2", "IN", "T\xc3\xa4ger", "Dwell(*s*)", "Delay_Before_Restarting_The_Main_Feed_Pump"};
const Names L5X_COUNTER_NAMES{"C1", "Parts Count", "CTU", "Z\xc3\xa4hler", "Count_Of_Bottles_Filled_On_The_Second_Line"};
const Names L5X_EDGE_NAMES{"", "", "Edge1", "Start Pulse", "OSR", "Fl\xc3\xbcgel", "Edge_Of_The_Photo_Eye_At_The_Infeed_Belt_2"};
const Names MOTION_NAMES{"Pwr1", "Axis Power"};
const Names ROUTINE_NAMES{"Main",  "Conveyor",  "3 Phase Pump", "Ladder <One> & \"two\"", "TON", "Gr\xc3\xb6\xc3\x9f" "e",
                          "Filling_Sequence_For_The_Second_Production_Line", "Helper_", "Mixer", "Dosing"};
const Names COMMENTS{"", "Start PLC1:Motor and PLC1:Pump", "a ]]> b", "T\xc3\xbcr (* x *)", "  two   blanks  "};

struct LadderModel {
    Json routine;
    std::vector<std::set<std::string>> tags;  // per rung, what it reads and writes as the file names it
};

class ModelBuilder {
public:
    explicit ModelBuilder(ModelRng& rng) : _rng(rng) {}

    Json project() {
        Json tags = Json::array();
        for (const std::string& name : test::odd_tag_names()) {
            const bool number = name == "Level" || name == "Speed" || name == "Tank.Level" || name == "CV" ||
                                name == "PV" || name == "Pressure_Setpoint_For_The_Second_Stage_Pump";
            tags.push_back({{"name", "PLC1:" + name}, {"data_type", number ? "REAL" : "BOOL"}});
        }
        tags.push_back({{"name", "Aux:Other"}, {"data_type", "BOOL"}});

        Json ladders = Json::array();
        Json routines = Json::array();
        std::vector<std::string> names = ROUTINE_NAMES;
        for (std::size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[_rng.below(i)]);
        std::size_t next_name = 0;
        const std::size_t ladder_count = 1 + _rng.below(3);
        for (std::size_t i = 0; i < ladder_count; ++i) {
            LadderModel ladder = build_ladder(names[next_name++]);
            if (_rng.chance(50) && next_name < names.size()) {
                const std::string id = "gen" + std::to_string(i);
                try {
                    Json st{{"routine_id", id},
                            {"name", names[next_name]},
                            {"source", laddergen::generate_st(ladder.routine)},
                            {"var_bindings", laddergen::build_var_bindings(ladder.routine)}};
                    ++next_name;
                    if (_rng.chance(60)) ladder.routine["linked_routine_id"] = id;
                    routines.push_back(std::move(st));
                } catch (const std::invalid_argument&) {
                    // A model the generator refuses is the other suite's concern; its ladder still goes out.
                }
            }
            ladders.push_back(ladder.routine);
            _ladders.push_back(std::move(ladder));
        }
        const std::size_t hand_written = _rng.below(3);
        for (std::size_t i = 0; i < hand_written && next_name < names.size(); ++i)
            routines.push_back({{"routine_id", "st" + std::to_string(i)},
                                {"name", names[next_name++]},
                                {"source", hand_written_source(names)},
                                {"var_bindings", Json::object()}});
        for (Json& r : routines)
            if (_rng.chance(10)) r["enabled"] = false;
        if (!routines.empty() && _rng.chance(70)) routines[_rng.below(routines.size())]["is_main"] = true;
        return {{"screen_nav_tag", "PLC1:Main"}, {"tags", tags}, {"logic_routines", routines}, {"ladder_routines", ladders}};
    }

    const std::vector<LadderModel>& ladders() const { return _ladders; }

private:
    std::string tag() { return _rng.pick(test::odd_tag_names()); }

    // An instance name of one kind; the same name never serves two kinds.
    std::string instance(const Names& pool) { return _rng.pick(pool); }

    Json number() {
        switch (_rng.below(3)) {
            case 0: return static_cast<std::int64_t>(_rng.below(200)) - 50;
            case 1: return static_cast<double>(_rng.below(40)) / 2.0;
            default: return std::to_string(_rng.below(100));
        }
    }

    Json raw_term(std::set<std::string>& tags) {
        const std::string a = _rng.pick(PLAIN_TAGS), b = _rng.pick(PLAIN_TAGS), c = _rng.pick(PLAIN_TAGS);
        const std::string r = _rng.pick(RESERVED_TAGS);
        std::string text;
        switch (_rng.below(9)) {
            case 0: text = "  " + r + " ", tags.insert(r); break;
            case 1: text = (_rng.chance(50) ? "NOT " : "not ") + r, tags.insert(r); break;
            case 2: text = r + " >= 10.5", tags.insert(r); break;
            case 3: text = "PLC1:" + a + "<>" + b, tags.insert({a, b}); break;
            case 4: text = "(" + a + " OR " + b + ") AND " + c, tags.insert({a, b, c}); break;
            case 5: text = a + " AND (NOT " + b + ")", tags.insert({a, b}); break;
            case 6: text = "(" + a + " = TRUE) AND " + b, tags.insert({a, b}); break;
            case 7: text = a + " > 80.0 // high", tags.insert(a); break;
            default: text = "(* note *) " + a, tags.insert(a); break;
        }
        return {{"type", "raw"}, {"text", text}};
    }

    Json condition(int depth, const Names& boxes, std::set<std::string>& tags) {
        switch (_rng.below(depth >= 3 ? 5 : 7)) {
            case 0: {
                const std::string t = tag();
                if (held(t)) tags.insert(t);
                return {{"type", "contact"}, {"op", _rng.chance(70) ? "XIC" : "XIO"}, {"tag", "PLC1:" + t}};
            }
            case 1: {
                // A named one-shot watches one tag the same way wherever it stands (the block's
                // meaning); one without a name is new at each place.
                std::string t = tag();
                std::string op = _rng.chance(60) ? "OSR" : "OSF";
                const std::string name = instance(L5X_EDGE_NAMES);
                if (!name.empty()) {
                    const auto [at, fresh] = _edges.emplace(name, std::make_pair(op, t));
                    std::tie(op, t) = at->second;
                }
                if (held(t)) tags.insert(t);
                return {{"type", "contact"}, {"op", op}, {"tag", "PLC1:" + t}, {"instance", name}};
            }
            case 2: {
                const std::string t1 = tag();
                const bool second_is_tag = _rng.chance(40);
                const std::string t2 = second_is_tag ? tag() : std::string();
                const char* const ops[] = {"=", "<>", "<", ">", "<=", ">=", "=="};
                if (held(t1) && (!second_is_tag || held(t2))) {
                    tags.insert(t1);
                    if (second_is_tag) tags.insert(t2);
                }
                return {{"type", "compare"}, {"opr", ops[_rng.below(7)]}, {"tag1", "PLC1:" + t1},
                        {"tag2", second_is_tag ? Json("PLC1:" + t2) : number()}};
            }
            case 3:
                if (!boxes.empty()) {
                    Json bit{{"type", "fb_bit"}, {"instance", _rng.pick(boxes)}};
                    if (_rng.chance(50)) bit["field"] = "Q";
                    return bit;
                }
                return raw_term(tags);
            case 4: return raw_term(tags);
            default: {
                Json items = Json::array();
                const std::size_t n = 1 + _rng.below(3);
                for (std::size_t i = 0; i < n; ++i) items.push_back(condition(depth + 1, boxes, tags));
                return {{"type", _rng.chance(50) ? "series" : "parallel"}, {"items", items}};
            }
        }
    }

    Json output(Names& boxes, std::set<std::string>& tags, bool coils_only) {
        const std::size_t roll = coils_only ? 0 : _rng.below(100);
        if (roll < 45) {
            const std::string t = tag();
            if (held(t)) tags.insert(t);
            const char* const ops[] = {"OTE", "OTL", "OTU"};
            return {{"type", "coil"}, {"op", ops[_rng.below(3)]}, {"tag", "PLC1:" + t}};
        }
        if (roll < 70) {
            const std::string name = instance(L5X_TIMER_NAMES);
            boxes.push_back(name);
            const char* const types[] = {"TON", "TOF", "TP"};
            return {{"type", "timer"}, {"fb_type", types[_rng.below(3)]}, {"instance", name},
                    {"preset_ms", static_cast<std::int64_t>(_rng.below(5001))}};
        }
        if (roll < 95) {
            const std::string name = instance(L5X_COUNTER_NAMES);
            boxes.push_back(name);
            return {{"type", "counter"}, {"fb_type", _rng.chance(70) ? "CTU" : "CTD"}, {"instance", name},
                    {"preset", static_cast<std::int64_t>(_rng.below(101))}, {"reset_condition", nullptr}, {"acc_tag", ""}};
        }
        return {{"type", "motion"}, {"fb_type", "MC_Power"}, {"instance", instance(MOTION_NAMES)}, {"axis_name", "Axis1"}};
    }

    LadderModel build_ladder(const std::string& name) {
        LadderModel m;
        Names boxes;
        Json rungs = Json::array();
        const std::size_t count = 1 + _rng.below(6);
        std::vector<Json> outputs(count);
        // Outputs first, so that a block bit of any rung can read a box of any rung.
        m.tags.resize(count);
        for (std::size_t r = 0; r < count; ++r) {
            // The importer takes back only a trailing run of output instructions, so the NOP()
            // placeholder of a coil the export leaves out would hide the boxes before it: such a
            // rung holds coils only.
            const std::size_t n = 1 + _rng.below(3);
            for (const bool coils_only : {false, true}) {
                Names rung_boxes;
                std::set<std::string> rung_tags;
                outputs[r] = Json::array();
                bool left_out_coil = false;
                for (std::size_t i = 0; i < n; ++i) {
                    outputs[r].push_back(output(rung_boxes, rung_tags, coils_only));
                    const Json& o = outputs[r].back();
                    left_out_coil = left_out_coil || (o["type"] == "coil" && !held(o["tag"].get<std::string>().substr(5)));
                }
                if (coils_only || !left_out_coil || rung_boxes.empty()) {
                    boxes.insert(boxes.end(), rung_boxes.begin(), rung_boxes.end());
                    m.tags[r] = std::move(rung_tags);
                    break;
                }
            }
        }
        for (std::size_t r = 0; r < count; ++r) {
            Json rung{{"comment", _rng.pick(COMMENTS)}, {"outputs", outputs[r]}};
            if (_rng.chance(90)) rung["condition"] = condition(0, boxes, m.tags[r]);
            rungs.push_back(std::move(rung));
        }
        m.routine = {{"name", name}, {"rungs", rungs}};
        return m;
    }

    std::string hand_written_source(const Names& routine_names) {
        // Timer calls the rewriting knows and calls it does not, and calls of other routines.
        static const Names bodies{
            "VAR\n    Hold1 : TON;\n    Done : BOOL;\nEND_VAR\nHold1(IN:=Start, PT := T#2s);\nDone := Hold1.Q;\n",
            "VAR\n    Hold2 : TON;\n    Hold3 : TON;\nEND_VAR\nHold2(IN:=Start, PT:=T#500MS); Hold3(IN:=Stop, PT:=T#1MS);\n"
            "Hold3(IN:=Start, PT:=T#100MS);\nMotor_Run := Hold2.Q OR Hold3.Q;\n",
            "VAR\n    Wait : TON;\nEND_VAR\nWait(IN:=NOT Stop, PT:=T#250MS);\nMotor_Run := Wait.Q;\n",
            "Motor_Run := Start AND NOT Stop;\n"};
        std::string source = _rng.pick(bodies);
        // A call names an identifier (the editor refuses anything else), not always a routine that is written.
        static const PyRegex identifier(R"(\w+)");
        std::string callee = _rng.pick(routine_names);
        while (!identifier.fullmatch(callee)) callee = _rng.pick(routine_names);
        source += "CALL " + callee + ";\n";
        return source;
    }

    ModelRng& _rng;
    std::vector<LadderModel> _ladders;
    std::map<std::string, std::pair<std::string, std::string>> _edges;  // named one-shot -> (op, tag)
};

// ---- Reading the file back ------------------------------------------------------------------------

std::string base_of(const std::string& reference) {
    return reference.substr(0, std::min(reference.find('.'), reference.find('[')));
}

bool is_number_text(const std::string& text) {
    static const PyRegex number("-?[0-9]+(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?");
    return number.fullmatch(text).has_value();
}

// The tags a rung list reads and writes (contacts, compares, coils), and its instance slots in
// rung order: edge storages, block bits and boxes, each with its kind.
struct Walked {
    std::set<std::string> tags;
    std::vector<std::pair<std::string, std::string>> slots;  // (kind, instance)
};

void walk_condition(const Json& node, Walked& out) {
    if (!node.is_object()) return;
    const std::string type = node.value("type", "");
    if (type == "contact") {
        const std::string op = node.value("op", "XIC");
        const std::string t = node.value("tag", "");
        if (op == "OSR" || op == "OSF") {
            // A contact the export rendered fail-safe came back as a compare of two numbers.
            const std::string bare = t.starts_with("PLC1:") ? t.substr(5) : t;
            if (!held(bare)) return;
            out.slots.emplace_back("edge", node.value("instance", ""));
        }
        out.tags.insert(t.starts_with("PLC1:") ? t.substr(5) : t);
    } else if (type == "compare") {
        for (const char* key : {"tag1", "tag2"}) {
            const Json& v = node[key];
            if (!v.is_string()) continue;
            std::string t = v.get<std::string>();
            if (t.starts_with("PLC1:")) t = t.substr(5);
            if (!is_number_text(t)) out.tags.insert(t);
        }
    } else if (type == "fb_bit") {
        out.slots.emplace_back("bit", node.value("instance", ""));
    } else if (type == "series" || type == "parallel") {
        for (const Json& item : node.value("items", Json::array())) walk_condition(item, out);
    }
}

Walked walk_rung(const Json& rung) {
    Walked out;
    {
        if (rung.contains("condition")) walk_condition(rung["condition"], out);
        for (const Json& o : rung.value("outputs", Json::array())) {
            const std::string type = o.value("type", "");
            if (type == "coil") {
                std::string t = o.value("tag", "");
                if (t.starts_with("PLC1:")) t = t.substr(5);
                out.tags.insert(t);
            } else if (type == "timer" || type == "counter" || type == "motion") {
                out.slots.emplace_back(type, o.value("instance", ""));
            }
        }
    }
    return out;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct FileTags {
    std::map<std::string, std::string> program;  // name -> data type
    std::set<std::string> bases;                 // every base name the file declares, either scope
};

FileTags file_tags(const pugi::xml_document& doc, const std::string& path) {
    FileTags out;
    std::set<std::string> udts;
    for (const auto& x : doc.select_nodes("//DataTypes/DataType")) udts.insert(x.node().attribute("Name").value());
    std::set<std::string> read_back;
    std::map<std::string, std::string> read_types;
    for (const L5XTag& t : parse_l5x_full(path).all) {
        read_back.insert(t.name);
        read_types[t.name] = t.data_type;
        out.bases.insert(base_of(t.name));
    }
    for (const auto& x : doc.select_nodes("//Tags/Tag")) {
        const std::string name = x.node().attribute("Name").value();
        const std::string type = x.node().attribute("DataType").value();
        // Every tag the file declares reads back: a tag of a data type of the file as its members.
        if (udts.contains(type)) {
            EXPECT_TRUE(out.bases.contains(name)) << "UDT tag " << name << " did not read back";
        } else {
            EXPECT_TRUE(read_back.contains(name)) << "tag " << name << " did not read back";
            if (read_back.contains(name)) {
                EXPECT_EQ(read_types[name], type) << name;
            }
        }
        if (std::string(x.node().parent().parent().name()) == "Program") {
            EXPECT_FALSE(studio5000::_needs_studio_rename(name)) << "program tag " << name;
            out.program.emplace(name, type);
        }
    }
    return out;
}

std::vector<std::string> rung_texts(const std::string& rll_content) {
    pugi::xml_document doc;
    doc.load_string(rll_content.c_str());
    std::vector<std::string> out;
    for (const auto& rung : doc.child("RLLContent").children("Rung")) out.push_back(rung.child("Text").text().get());
    return out;
}

bool warned(const std::vector<std::string>& warnings, const std::string& start) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.starts_with(start); });
}

using Presets = std::map<std::string, std::set<Json>>;  // instance -> every preset the model gives it

Presets model_presets(const std::vector<LadderModel>& ladders) {
    Presets out;
    for (const LadderModel& m : ladders)
        for (const Json& rung : m.routine["rungs"])
            for (const Json& o : rung["outputs"])
                if (o["type"] == "timer" || o["type"] == "counter")
                    out[o["instance"].get<std::string>()].insert(o[o["type"] == "timer" ? "preset_ms" : "preset"]);
    return out;
}

void check_ladder(const LadderModel& model, const std::string& name_in_file, const pugi::xml_node& element,
                  const std::string& path, const FileTags& tags, const Presets& presets,
                  const std::vector<std::string>& warnings) {
    SCOPED_TRACE("ladder routine " + name_in_file);
    const std::string id = "MainProgram/" + name_in_file;
    const Names ids = l5ximport::list_rll_routines(path);
    ASSERT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
    const l5ximport::RllImport back = l5ximport::import_rll_routine(path, id);
    // An instance that shares its name with a tag of an ST routine is that tag (the warning says so).
    const auto shared = [&](const std::string& name) {
        return warned(warnings, "Program tag '" + name + "' has the same name");
    };
    for (const std::string& w : back.warnings) {
        EXPECT_EQ(w.find("could not parse"), std::string::npos) << w;
        EXPECT_EQ(w.find("imported with no CLK tag"), std::string::npos) << w;
    }

    // Rung by rung: written again, the imported rung gives the file's rung text; it names the
    // model's tags, each declared; and its instances are the model's, renamed alike wherever they
    // stand and declared under the new name. A rung holding the NOP() placeholder of an output the
    // export left out is the one the importer cannot take back whole: its own warning says so.
    std::vector<std::string> written;
    for (const auto& rung : element.child("RLLContent").children("Rung")) written.push_back(rung.child("Text").text().get());
    const std::vector<std::string> again = rung_texts(studio5000::build_rll_routine(back.routine, "").content);
    const Json& model_rungs = model.routine["rungs"];
    const Json& back_rungs = back.routine["rungs"];
    ASSERT_EQ(again.size(), written.size());
    ASSERT_EQ(back_rungs.size(), model_rungs.size());
    std::map<std::string, std::string> renamed;
    std::map<std::string, std::string> renamed_back;
    for (std::size_t r = 0; r < written.size(); ++r) {
        SCOPED_TRACE("rung " + std::to_string(r) + ": " + written[r]);
        const Walked got = walk_rung(back_rungs[r]);
        for (const std::string& t : got.tags) {
            EXPECT_TRUE(tags.bases.contains(base_of(t))) << "tag " << t << " is not declared";
        }
        if (written[r].find("NOP()") != std::string::npos) {
            EXPECT_TRUE(warned(back.warnings, "Rung " + std::to_string(r + 1) + ": condition instruction 'NOP()'"));
            continue;
        }
        EXPECT_EQ(again[r], written[r]);
        EXPECT_EQ(got.tags, model.tags[r]);
        const Walked want = walk_rung(model_rungs[r]);
        ASSERT_EQ(got.slots.size(), want.slots.size());
        for (std::size_t i = 0; i < got.slots.size(); ++i) {
            const auto& [kind, old_name] = want.slots[i];
            const std::string& new_name = got.slots[i].second;
            EXPECT_FALSE(studio5000::_needs_studio_rename(new_name)) << kind << " '" << old_name << "' came back as '" << new_name << "'";
            if (kind != "motion") {
                EXPECT_TRUE(tags.program.contains(new_name)) << kind << " " << new_name << " is not declared";
            }
            if (kind == "edge" && tags.program.contains(new_name) && !shared(new_name)) {
                EXPECT_EQ(tags.program.at(new_name), "BOOL") << new_name;
            }
            if (old_name.empty()) continue;
            if (!studio5000::_needs_studio_rename(old_name)) {
                EXPECT_EQ(new_name, old_name);
            }
            const auto [at, fresh] = renamed.emplace(old_name, new_name);
            EXPECT_EQ(at->second, new_name) << "'" << old_name << "' renamed two ways";
            const auto [back_at, back_fresh] = renamed_back.emplace(new_name, old_name);
            EXPECT_EQ(back_at->second, old_name) << "'" << new_name << "' stands for two instances";
        }
    }

    // Presets travel in the instance tags and come back: each box's is one its instance has in the model.
    for (const Json& rung : back.routine["rungs"])
        for (const Json& o : rung["outputs"]) {
            if (o["type"] != "timer" && o["type"] != "counter") continue;
            const std::string name = o["instance"];
            const auto it = std::find_if(renamed.begin(), renamed.end(), [&](const auto& p) { return p.second == name; });
            if (it == renamed.end() || shared(name)) continue;
            const auto& options = presets.at(it->first);
            EXPECT_TRUE(options.contains(o[o["type"] == "timer" ? "preset_ms" : "preset"]))
                << name << " came back with preset " << o.dump();
        }

    // The one-shots' storage and output bits are declared BOOL.
    static const PyRegex one_shot(R"(OS[RF]\(([^,()]+),([^,()]+)\))");
    for (const std::string& text : written)
        for (const PyMatch& m : one_shot.finditer(text))
            for (const std::string& bit : {m.str(1), m.str(2)}) {
                ASSERT_TRUE(tags.program.contains(bit)) << bit << " in " << text;
                if (!shared(bit)) {
                    EXPECT_EQ(tags.program.at(bit), "BOOL") << bit;
                }
            }
}

void check_st_routine(const pugi::xml_node& element, const std::set<std::string>& routines, const FileTags& tags,
                      const std::vector<std::string>& warnings) {
    const std::string name = element.attribute("Name").value();
    SCOPED_TRACE("ST routine " + name);
    std::string body;
    for (const auto& line : element.child("STContent").children("Line")) body += std::string(line.text().get()) + "\n";
    static const PyRegex jsr(R"(JSR\((\w+),0\);)");
    for (const PyMatch& m : jsr.finditer(body))
        EXPECT_TRUE(routines.contains(m.str(1)) || warned(warnings, "JSR target '" + m.str(1) + "'")) << "JSR of " << m.str(1);
    // Every timer the body still calls is a declared tag.
    static const PyRegex timer_call(R"(\b(\w+)\s*\(\s*IN\s*:=)");
    for (const PyMatch& m : timer_call.finditer(body))
        EXPECT_TRUE(tags.program.contains(m.str(1)) || tags.bases.contains(m.str(1))) << m.str(1) << " called in\n" << body;
}

}  // namespace

TEST(GeneratedCode, L5XExportReadsBackWithTheSameTags) {
    const std::uint64_t seed = test::generated_seed(142);
    const std::size_t count = test::generated_model_count(300);
    ModelRng rng(seed);
    std::size_t ladders_checked = 0, st_checked = 0;
    for (std::size_t model_no = 0; model_no < count; ++model_no) {
        SCOPED_TRACE("model " + std::to_string(model_no) + " of seed " + std::to_string(seed));
        ModelBuilder builder(rng);
        const Json project = builder.project();
        studio5000::ExportParams params;
        params.tag_prefix = "PLC1";
        if (rng.chance(20)) params.export_as = "routine";
        test::TempDir dir;
        const studio5000::ExportResult result = studio5000::export_project(project, dir.path().string(), params);

        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(result.path.c_str()));
        const FileTags tags = file_tags(doc, result.path);

        // Routines: legal names, each once, the main one among them.
        std::set<std::string> routine_names, folded;
        std::vector<pugi::xml_node> rll, st;
        for (const auto& x : doc.select_nodes("//Routines/Routine")) {
            const std::string name = x.node().attribute("Name").value();
            EXPECT_FALSE(studio5000::_needs_studio_rename(name)) << "routine " << name;
            EXPECT_TRUE(folded.insert(lower_ascii(name)).second) << "routine " << name << " twice";
            routine_names.insert(name);
            (std::string(x.node().attribute("Type").value()) == "RLL" ? rll : st).push_back(x.node());
        }
        const pugi::xml_node program = doc.select_node("//Program").node();
        if (const auto main = program.attribute("MainRoutineName")) {
            EXPECT_TRUE(routine_names.contains(main.value())) << "MainRoutineName " << main.value();
        }
        if (params.export_as == "routine") {
            const std::string target = doc.document_element().attribute("TargetName").value();
            const bool main_marked = std::any_of(project["logic_routines"].begin(), project["logic_routines"].end(),
                                                 [](const Json& r) { return r.value("is_main", false) && r.value("enabled", true); });
            if (main_marked || !rll.empty()) {
                EXPECT_TRUE(routine_names.contains(target)) << "TargetName " << target;
            }
        }

        // Every ladder routine of the model is an RLL routine of the file, in order.
        ASSERT_EQ(rll.size(), builder.ladders().size());
        const Presets presets = model_presets(builder.ladders());
        for (std::size_t i = 0; i < rll.size(); ++i) {
            const std::string model_name = builder.ladders()[i].routine["name"];
            const std::string name = rll[i].attribute("Name").value();
            if (!studio5000::_needs_studio_rename(model_name)) {
                EXPECT_EQ(name, model_name);
            }
            check_ladder(builder.ladders()[i], name, rll[i], result.path, tags, presets, result.warnings);
            ++ladders_checked;
        }
        for (const pugi::xml_node& element : st) {
            check_st_routine(element, routine_names, tags, result.warnings);
            ++st_checked;
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "the model:\n" << project.dump(2) << "\nwarnings:\n"
                          << [&] {
                                 std::string all;
                                 for (const std::string& w : result.warnings) all += w + "\n";
                                 return all;
                             }();
            break;
        }
    }
    // The models reach what they are meant to reach.
    EXPECT_GE(ladders_checked, count);
    EXPECT_GE(st_checked, count / 2);
}
