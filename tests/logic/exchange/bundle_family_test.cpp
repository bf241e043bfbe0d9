// What the five bundle files share: every loader's answer to the same bad files, the written text
// against python3's json module, and writers that fail without harming the earlier file.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "core/json_codec.h"
#include "logic/exchange/ladder_bundle.h"
#include "logic/exchange/master_bundle.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/exchange/screen_bundle.h"
#include "logic/exchange/sequence_bundle.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

namespace {

struct Member {
    const char* name;
    const char* format;
    const char* item_key;
    std::function<void(const fs::path&)> load;
    std::string read_fail;
    std::string not_kind;   // after the quoted path
    std::string newer;      // up to the stored version
    std::string no_item;
    std::string bad_tags;   // the answer to a "tags" that is no list
    std::string bad_grid;   // empty: the member has no grid
};

const std::vector<Member>& members() {
    static const std::vector<Member> list = {
        {"routine", "hmi_logic_routine_bundle", "routine", [](const fs::path& p) { load_bundle(p); },
         "Could not read routine export file: ", " is not a Logic Editor routine export file.",
         "This routine export was created by a newer version of this app (file version ",
         "Routine export file is missing its routine data.", "Routine export file has an invalid \"tags\" list.", ""},
        {"ladder", "hmi_ladder_bundle", "routine", [](const fs::path& p) { ladder_bundle::import_routine(p); },
         "Could not read ladder bundle: ", " is not a Ladder Designer export file.",
         "This ladder bundle was created by a newer version of this app (bundle version ",
         "Ladder bundle is missing its routine data.", "Ladder bundle is missing its tag list.", ""},
        {"sequence", "hmi_sequence_bundle", "sequence", [](const fs::path& p) { sequence_bundle::import_sequence(p); },
         "Could not read sequence bundle: ", " is not a Sequence Designer export file.",
         "This sequence bundle was created by a newer version of this app (bundle version ",
         "Sequence bundle is missing its sequence data.", "Sequence bundle is missing its tag list.", ""},
        {"screen", "hmi_screen_bundle", "screen", [](const fs::path& p) { screen_bundle::import_screen(p); },
         "Could not read screen bundle: ", " is not a Screen export file.",
         "This screen bundle was created by a newer version of this app (bundle version ",
         "Screen bundle is missing its screen data.", "Screen bundle is missing its tag list.",
         "Screen bundle's grid settings are malformed."},
        {"master", "hmi_master_bundle", "master", [](const fs::path& p) { master_bundle::import_master(p); },
         "Could not read master bundle: ", " is not a Master Template export file.",
         "This master bundle was created by a newer version of this app (bundle version ",
         "Master bundle is missing its master data.", "Master bundle is missing its tag list.",
         "Master bundle's grid settings are malformed."},
    };
    return list;
}

// A good file of the member with one member changed: `key` set to `value`, or removed when the
// value is discarded.
std::string doc_with(const Member& m, const std::string& key, const std::string& value_text) {
    Json d{{"format", m.format}, {"version", 1}, {m.item_key, Json{{"name", "A"}}}, {"tags", Json::array()}};
    std::string text = json_dumps(d);
    if (key.empty()) return text;
    if (value_text == "<drop>") {
        d.erase(key);
        return json_dumps(d);
    }
    // Spliced in as text, so that forms a parsed value would lose (1.0) reach the loader as written.
    d[key] = "@@";
    text = json_dumps(d);
    const std::size_t at = text.find("\"@@\"");
    return text.replace(at, 4, value_text);
}

std::string item_with_name(const Member& m, const std::string& name_text) {
    std::string text = doc_with(m, m.item_key, "{\"name\": @@}");
    return text.replace(text.find("@@"), 2, name_text);
}

}  // namespace

TEST(BundleFamily, EveryLoaderAnswersTheBadFileTableWithItsOwnMessage) {
    TempDir dir;
    for (const Member& m : members()) {
        const fs::path file = dir / (std::string("in.") + m.name);
        const std::string quoted = "\"" + file.string() + "\"";
        auto newer = [&](const std::string& shown) {
            return m.newer + shown + ", this app supports up to 1). Please update the app first.";
        };
        auto no_number = [&](const std::string& shown) { return m.read_fail + "its version " + shown + " is not a number."; };
        struct Case {
            std::string label;
            std::string text;
            std::string message;  // empty: accepted
            bool prefix_only = false;
        };
        std::vector<Case> cases = {
            {"byte-order mark", "\xEF\xBB\xBF" + doc_with(m, "", ""), m.read_fail, true},
            {"empty file", "", m.read_fail, true},
            {"truncated", doc_with(m, "", "").substr(0, 20), m.read_fail, true},
            {"not UTF-8", "{\"format\": \"\xFF\"}", m.read_fail, true},
            {"top-level array", "[" + doc_with(m, "", "") + "]", quoted + m.not_kind},
            {"wrong format", doc_with(m, "format", "\"hmi_other_bundle\""), quoted + m.not_kind},
            {"format missing", doc_with(m, "format", "<drop>"), quoted + m.not_kind},
            {"version missing", doc_with(m, "version", "<drop>"), newer("None")},
            {"version null", doc_with(m, "version", "null"), newer("None")},
            {"version 2", doc_with(m, "version", "2"), newer("2")},
            {"version 1.5", doc_with(m, "version", "1.5"), newer("1.5")},
            {"version 1.0", doc_with(m, "version", "1.0"), newer("1.0")},
            {"version text", doc_with(m, "version", "\"1\""), no_number("'1'")},
            {"version true", doc_with(m, "version", "true"), no_number("True")},
            {"version NaN", doc_with(m, "version", "NaN"), no_number("nan")},
            {"name a lone surrogate", item_with_name(m, "\"\\ud800\""),
             m.read_fail + "the text at " + m.item_key + ".name is not valid Unicode (it holds a lone surrogate such as \\ud800)."},
            {"version huge", doc_with(m, "version", "18446744073709551615"), newer("18446744073709551615")},
            {"version 0", doc_with(m, "version", "0"), ""},
            {"version -1", doc_with(m, "version", "-1"), ""},
            {"name blank", item_with_name(m, "\" \\t \""), m.no_item},
            {"name a number", item_with_name(m, "5"), m.no_item},
            {"name missing", doc_with(m, m.item_key, "{}"), m.no_item},
            {"item a list", doc_with(m, m.item_key, "[{\"name\": \"A\"}]"), m.no_item},
            {"tags an object", doc_with(m, "tags", "{}"), m.bad_tags},
            {"tags null", doc_with(m, "tags", "null"), m.bad_tags},
        };
        if (!m.bad_grid.empty()) {
            for (const char* ok : {"[]", "null", "{}", "0", "\"\""})
                cases.push_back({std::string("grid ") + ok, doc_with(m, "grid", ok), ""});
            for (const char* bad : {"[1]", "\"x\"", "5", "true"})
                cases.push_back({std::string("grid ") + bad, doc_with(m, "grid", bad), m.bad_grid});
        }
        for (const Case& c : cases) {
            write_text(file, c.text);
            try {
                m.load(file);
                EXPECT_TRUE(c.message.empty()) << m.name << ", " << c.label << ": accepted";
            } catch (const BundleError& e) {
                const std::string what = e.what();
                if (c.prefix_only)
                    EXPECT_EQ(what.substr(0, c.message.size()), c.message) << m.name << ", " << c.label << ": " << what;
                else
                    EXPECT_EQ(what, c.message) << m.name << ", " << c.label;
                EXPECT_GT(what.size(), c.message.size() * c.prefix_only) << "the reason follows the prefix";
            }
            EXPECT_EQ(read_text(file), c.text) << "a loader only reads";
        }
        // A file that is not there, and a folder in its place.
        EXPECT_THROW(m.load(dir / "missing.file"), BundleError) << m.name;
        EXPECT_THROW(m.load(dir.path()), BundleError) << m.name;
    }
}

TEST(BundleFamily, EachLoaderRefusesTheOtherMembersFiles) {
    TempDir dir;
    const fs::path file = dir / "other.bundle";
    for (const Member& writer : members()) {
        write_text(file, doc_with(writer, "", ""));
        for (const Member& reader : members()) {
            if (std::string(reader.format) == writer.format) {
                EXPECT_NO_THROW(reader.load(file)) << reader.name;
                continue;
            }
            try {
                reader.load(file);
                ADD_FAILURE() << reader.name << " read a " << writer.name << " bundle";
            } catch (const BundleError& e) {
                EXPECT_EQ(std::string(e.what()), "\"" + file.string() + "\"" + reader.not_kind);
            }
        }
    }
}

namespace {

Json tag(const std::string& name, const std::string& address, const std::string& description = "") {
    return Json{{"name", name}, {"data_type", "REAL"}, {"description", description}, {"plc_address", address}};
}

// Writes a bundle of each member over one project tag list that holds a tag with a degree sign,
// a built-in tag and a tag both items name.
struct Writer {
    const char* name;
    std::function<void(const Json& tags, const fs::path&)> write;
};

std::vector<Writer> writers() {
    return {
        {"routine",
         [](const Json& tags, const fs::path& p) {
             export_routine(Json{{"name", "R \u00B0"}, {"source", ""}, {"var_bindings", {{"a", "Temp"}, {"b", "Now"}}}},
                            tags, p);
         }},
        {"ladder",
         [](const Json& tags, const fs::path& p) {
             ladder_bundle::export_routine(
                 Json{{"ladder_id", 1}, {"name", "L"},
                      {"rungs", Json::array({Json{{"condition", Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "Now"}}},
                                                  {"outputs", Json::array({Json{{"type", "coil"}, {"tag", "Temp"}}})}}})}},
                 tags, p);
         }},
        {"sequence",
         [](const Json& tags, const fs::path& p) {
             sequence_bundle::export_sequence(Json{{"sequence_id", 1}, {"name", "S"}, {"watch_tags", {"Temp", "Now"}}},
                                              tags, p);
         }},
        {"screen",
         [](const Json& tags, const fs::path& p) {
             screen_bundle::export_screen(
                 Json{{"screen_id", 1}, {"name", "Sc"},
                      {"canvas", Json{{"widgets", Json::array({Json{{"tag_name", "Temp"}}, Json{{"tag_name", "Now"}}})}}}},
                 tags, p, Json{{"zone_cols", 12}, {"hmi_model_name", "\u00C9cran"}});
         }},
        {"master",
         [](const Json& tags, const fs::path& p) {
             master_bundle::export_master(
                 Json{{"master_id", 1}, {"name", "M"},
                      {"canvas", Json{{"widgets", Json::array({Json{{"tag_name", "Temp"}}, Json{{"tag_name", "Now"}}})}}}},
                 tags, p);
         }},
    };
}

}  // namespace

TEST(BundleFamily, WritersProducePythonsJsonTextAndOnlyRealTags) {
    TempDir dir;
    const Json tags = Json::array({tag("Temp", "HR:1", "Water \u00B0C \u2013 \U0001F321"), tag("Now", "")});
    for (const Writer& w : writers()) {
        const fs::path file = dir / (std::string("out.") + w.name);
        w.write(tags, file);
        const std::string text = read_text(file);
        EXPECT_EQ(text, run_python_script(JSON_PEER, {"dump", file.string()})) << w.name;
        EXPECT_EQ(text.find_first_of("\x80\xFF"), std::string::npos) << w.name << ": plain ASCII";
        EXPECT_NE(text.find("\\u00b0C \\u2013 \\ud83c\\udf21"), std::string::npos) << w.name;
        const Json doc = read_json_file(file);
        ASSERT_EQ(doc["tags"].size(), 1u) << w.name << ": the built-in tag stays home";
        EXPECT_EQ(doc["tags"][0], tags[0]) << w.name << ": the whole record, read back the same";
    }
}

TEST(BundleFamily, AWriterThatCannotWriteLeavesTheEarlierFileWhole) {
    TempDir dir;
    const Json tags = Json::array({tag("Temp", "HR:1"), tag("Now", "CO:1")});
    for (const Writer& w : writers()) {
        const fs::path file = dir / (std::string("kept.") + w.name);
        write_text(file, "earlier");
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        EXPECT_THROW(w.write(tags, file), JsonFileError) << w.name;
        EXPECT_EQ(read_text(file), "earlier") << w.name;
        EXPECT_THROW(w.write(tags, dir / "no" / "folder.b"), JsonFileError) << w.name;
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, writers().size()) << "no temporary file is left behind";
}
