// The project file against python3's json module, both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "core/json_codec.h"
#include "session/project/project_document.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::read_file;
using velquor::test::TempDir;

namespace {

// Each path in args has to arrive quoted by the caller, because args is pasted into the shell
// command as it stands. The peer's error output goes to err, so that a failing assertion can print
// it; only exit status 0 counts as success.
bool run_peer(const std::string& args, const fs::path& err) {
    const std::string cmd = "'" VELQUOR_PYTHON "' '" VELQUOR_SOURCE_DIR "/tests/session/project/data/project_peer.py' " +
                            args + " 2>'" + err.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(ProjectFilePython, AFileWrittenHereReadsInPythonAndWritesBackTheSameBytes) {
    TempDir dir;
    ProjectState s = blank_project_state(nullptr, Json::array({"#ffffff"}));
    // The values are ones on which two JSON writers could easily differ: NaN, infinities, exponent
    // forms and a whole-valued float. 9007199254740993 is 2^53 + 1, which a detour through double
    // would turn into 9007199254740992.
    s.tags = Json::array({Json{{"name", "Temp"},
                               {"description", "Temp\u00e9rature \U0001F321 \"in\"\t\\"},
                               {"limits", Json::array({NAN, INFINITY, -INFINITY, 0.1, 1e-05, 1e16, 2.0})},
                               {"big", 9007199254740993LL}}});
    s.alarm_log_store = alarm_log_store_from_json(Json{{"w1", Json::array({Json{{"ts", 1.5}}})}});
    const fs::path file = dir / "here.hmi";
    write_json_file(file, project_to_document(s));

    const std::string text = read_file(file);
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass as less than 0x80.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // U+1F321 lies above U+FFFF, so its JSON escape is the surrogate pair d83c df21.
    EXPECT_NE(text.find("\"Temp\\u00e9rature \\ud83c\\udf21 \\\"in\\\"\\t\\\\\""), std::string::npos);
    ASSERT_TRUE(run_peer("redump '" + file.string() + "' '" + (dir / "py.hmi").string() + "'", dir / "err"))
        << read_file(dir / "err");
    EXPECT_EQ(read_file(dir / "py.hmi"), text);
}

TEST(ProjectFilePython, AFileWrittenByPythonLoadsHereAndSavesUnchanged) {
    TempDir dir;
    const fs::path file = dir / "py.hmi";
    ASSERT_TRUE(run_peer("write '" + file.string() + "'", dir / "err")) << read_file(dir / "err");
    const ProjectLoadResult r = project_from_document(read_json_file(file), "py.hmi");
    const Json& tag = r.state.tags[0];
    // NaN never equals itself, so it needs isnan, while the infinities can be compared directly.
    EXPECT_TRUE(std::isnan(tag["limits"][0].get<double>()));
    EXPECT_EQ(tag["limits"][1].get<double>(), INFINITY);
    EXPECT_EQ(tag["limits"][2].get<double>(), -INFINITY);
    EXPECT_EQ(tag["description"], "D\u00e9bit \u2192 m\u00b3/h");
    EXPECT_EQ(r.state.screens[0]["name"], "\u00c9cran \U0001F527");
    // The number kind has to survive loading: a float such as 2.0 held as an integer would be
    // saved as 2 and change the file.
    EXPECT_TRUE(tag["scale"].is_number_float());
    EXPECT_TRUE(tag["count"].is_number_integer());
    EXPECT_TRUE(r.state.alarm_log_store.contains("7"));  // numeric keys come back as text

    const fs::path again = dir / "again.hmi";
    write_json_file(again, project_to_document(r.state));
    // saved_by_devtool_version names this studio after the save; everything else is Python's.
    std::string expected = read_file(file);
    const std::string from = "\"saved_by_devtool_version\": \"python\"";
    expected.replace(expected.find(from), from.size(), "\"saved_by_devtool_version\": \"1.20.517\"");
    EXPECT_EQ(read_file(again), expected);
}
