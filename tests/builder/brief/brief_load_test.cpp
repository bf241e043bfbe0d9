// Loading a brief folder: the schema check, the load errors, the project folder name and
// attachment paths that stay inside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brief_fixture.h"
#include "core/json_codec.h"
#include "builder/brief/core.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
namespace fs = std::filesystem;

// Writes small brief.json files into temporary folders and checks what load_brief makes of them:
// the document as it stands, a BriefError with its text, or an ordinary file error. A loaded
// document goes on to project_folder_name, which reads the project section only when asked, so a
// brief can load and still fail there. The attachment test needs real files and a real link, since
// attachment_path resolves paths on disk.
TEST(BriefLoad, FixtureLoadsUnchanged) {
    const Json doc = load_brief(brief_test::fixture_folder());
    EXPECT_EQ(doc, read_json_file(fs::path(brief_test::fixture_folder()) / "brief.json"));
    EXPECT_EQ(doc["revision"], 3);
    EXPECT_EQ(project_folder_name(doc), "Line_3_Packing");
}

TEST(BriefLoad, SchemaMustMatchExactly) {
    test::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    test::write_file(dir / "brief.json", R"({"schema": "velquor.project_brief"})");
    // The schema text alone is enough to load. The missing project section is noticed only by
    // project_folder_name below.
    const Json doc = load_brief(folder);
    EXPECT_EQ(doc, Json({{"schema", "velquor.project_brief"}}));
    EXPECT_THROW(project_folder_name(doc), BriefKeyError);

    // Wrong letter case, a leading space, a null, a missing key and a top level that is no object
    // all end in the same message.
    for (const std::string text : {R"({"schema": "Velquor.project_brief"})", R"({"schema": " velquor.project_brief"})",
                                   R"({"schema": null})", R"({"revision": 1})", R"(["velquor.project_brief"])",
                                   R"("velquor.project_brief")"}) {
        test::write_file(dir / "brief.json", text);
        try {
            load_brief(folder);
            ADD_FAILURE() << text;
        } catch (const BriefError& e) {
            // The folder exactly as passed, trailing separator included.
            EXPECT_EQ(std::string(e.what()), folder + ": not a Velquor project brief") << text;
        }
    }
}

TEST(BriefLoad, BadBytesAreClearErrors) {
    test::TempDir dir;
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {{"\xEF\xBB\xBF{\"schema\": \"velquor.project_brief\"}", "Unexpected UTF-8 BOM"},
                 {"{\"schema\": \"velquor.project_brief\", \"x\": \"\xFF\"}", "Invalid UTF-8"},
                 {"{\"schema\": \"velquor.project_brief\",}", "Expecting property name"}};
    // The cases are a byte order mark, a byte that cannot occur in UTF-8 and a comma after the
    // last member.
    for (const auto& c : cases) {
        test::write_file(dir / "brief.json", c.bytes);
        // Python's json.loads refuses the same file.
        EXPECT_EQ(brief_test::oracle({"loads", (dir.path() / "brief.json").string()}), "refused\n");
        try {
            load_brief(dir.path().string());
            ADD_FAILURE() << c.reason;
        } catch (const BriefError& e) {
            const std::string what = e.what();
            // The message has to name the file as well as the reason; the wording between them is
            // left open.
            EXPECT_NE(what.find((dir.path() / "brief.json").string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

// Millions of empty lists are refused by what they would take in memory, and said so.
TEST(BriefLoad, ABriefTooLargeToReadSaysSo) {
    test::TempDir dir;
    std::string text = R"({"schema": "velquor.project_brief", "tags": [[])";
    // Each round adds three bytes, about 7.5 MB in all, so it is the number of values and not the
    // file size that makes this brief too large.
    for (int i = 0; i < 2'500'000; ++i) text += ",[]";
    text += "]}";
    test::write_file(dir / "brief.json", text);
    try {
        load_brief(dir.path().string());
        ADD_FAILURE() << "read";
    } catch (const BriefError& e) {
        // rfind with position 0 matches only at the start of the text, so the estimated size that
        // follows may be any number.
        EXPECT_EQ(std::string(e.what()).rfind((dir.path() / "brief.json").string() +
                                                  ": the brief is too large to read: its values would take about ",
                                              0),
                  0u)
            << e.what();
    }
}

TEST(BriefLoad, MissingFileIsTheFileError) {
    test::TempDir dir;
    // The narrower handler stands first, so a BriefError cannot pass as the file error expected
    // here.
    try {
        load_brief(dir.path().string());
        ADD_FAILURE();
    } catch (const BriefError&) {
        ADD_FAILURE() << "a missing file is no schema error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

// A run of unsuitable characters becomes one underscore, so " / " in the first case leaves a
// single one. Underscores already in the name are not merged, as A__B shows, but those at either
// end are cut off, which leaves nothing of "***".
TEST(BriefLoad, ProjectFolderNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Line 3 / Packing", "Line_3_Packing"}, {"Köln-2", "K_ln_2"}, {"__Test__", "Test"}, {"A__B", "A__B"},
        {"***", ""},                            {"  My Machine  ", "My_Machine"}, {"\u00a0Tab\tName\u2003", "Tab_Name"}};
    for (const auto& [name, folder] : cases)
        EXPECT_EQ(project_folder_name(Json{{"project", {{"project_name", name}}}}), folder) << name;
    EXPECT_THROW(project_folder_name(Json{{"project", Json::object()}}), BriefKeyError);
    EXPECT_THROW(project_folder_name(Json{{"project", {{"project_name", 5}}}}), BriefTypeError);
}

TEST(BriefLoad, AttachmentPathsStayInsideTheFolder) {
    test::TempDir dir;
    test::write_file(dir / "drawings/a.png", "x");
    // The temporary folder may itself lie behind a link, and the paths returned are resolved, so
    // the expected ones start from the resolved root.
    const fs::path root = fs::canonical(dir.path());
    EXPECT_EQ(attachment_path(dir.path(), "drawings/a.png"), root / "drawings/a.png");
    EXPECT_EQ(attachment_path(dir.path(), "drawings\\a.png"), root / "drawings/a.png");
    // Blank names, paths that climb out and absolute paths give no path at all, with either kind
    // of slash.
    for (const char* bad : {"", "  ", "../a.png", "drawings/../../a.png", "/etc/passwd", "\\etc\\passwd"})
        EXPECT_FALSE(attachment_path(dir.path(), bad)) << bad;
    // A link inside the folder that leads out of it.
    test::TempDir other;
    test::write_file(other / "secret.png", "s");
    fs::create_symlink(other.path() / "secret.png", dir.path() / "drawings/link.png");
    // The text of this path looks harmless; only following the link shows that it ends outside the
    // folder.
    EXPECT_FALSE(attachment_path(dir.path(), "drawings/link.png"));
}

}  // namespace
