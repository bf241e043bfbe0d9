// The label project store, through its routes and on its own; python3 reads the files back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "backend/api_client.h"
#include "backend/projects.h"
#include "support/odd_targets.h"
#include "support/planted_names.h"

using namespace velquor;
using namespace velquor::test;
using velquor::backend::ProjectError;
using velquor::backend::sanitize_name;
namespace fs = std::filesystem;

namespace {

// What python3's json module makes of a project file: it must be pure ASCII with CR LF line ends
// and exactly the text of json.dumps(obj, indent=2) with those line ends.
Json python_reads(const fs::path& file) {
    // Writing the parsed object out again and comparing it with the text read pins down key order,
    // indentation, escapes and the lack of a final line end in one step. A failed assert makes
    // python exit with a non-zero status.
    const std::string script =
        "import json, sys\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "assert all(x < 128 for x in b), 'not ASCII'\n"
        "t = b.decode('ascii')\n"
        "assert '\\n' not in t.replace('\\r\\n', ''), 'a line end that is not CR LF'\n"
        "obj = json.loads(t)\n"
        "assert json.dumps(obj, indent=2, ensure_ascii=True).replace('\\n', '\\r\\n') == t, 'not the writing form'\n"
        "print(json.dumps(obj))\n";
    const fs::path py = file.parent_path().parent_path() / "check.py";
    write_file(py, script);
    // The quotes keep a file name with blanks in one argument, and 2>&1 brings python's traceback
    // into the output that the failure prints.
    const std::string cmd = std::string(VELQUOR_PYTHON) + " '" + py.string() + "' '" + file.string() + "' 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output is read to its end before this call, which waits for python to exit; a child
    // blocked on a full pipe would never get there.
    const int rc = ::pclose(p);
    // ADD_FAILURE records the failure without returning, so it can be used in a function that
    // gives back a value. The caller then gets a null Json instead of an attempt to parse the
    // traceback.
    if (rc != 0) ADD_FAILURE() << out;
    return rc == 0 ? json_loads(out) : Json();
}

// A body that the save route accepts. Tests pass a spec such as {"v": 2} to tell one save from the
// next, which works because saving does not ask for the label's size.
Json project(Json spec = {{"width_mm", 50}, {"height_mm", 30}, {"elements", Json::array()}}) {
    return Json{{"printer_type", "zebra"}, {"spec", std::move(spec)}};
}

// Gives the message of a ProjectError, or an empty string when nothing is thrown. Any other
// exception passes through and fails the test, so a wrong error type is not mistaken for a
// refusal.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProjectError& e) {
        return e.what();
    }
    return "";
}

// UTC to the whole second, with the offset spelled +00:00 and not Z.
const std::regex STAMP(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");

class VornelProjectStore : public ::testing::Test {
protected:
    // Only names the folder. A test that plants something there before the first request has to
    // see to it that the folder exists.
    fs::path projects() const { return s.dir / "Projects"; }
    ApiServer s;
};

}  // namespace

TEST(VornelProjectNames, SanitizeAndRefuse) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Letters, digits, inner blanks, "_" and "-" stay, also beyond ASCII; other punctuation, tabs
    // and the no-break space go, and outer blanks are trimmed. So "../../etc/passwd" becomes
    // "etcpasswd". CONSOLE, COM10 and COM0 only resemble device names and pass. The literal
    // "en...dash" is split because the d would otherwise be read as part of the hex escape.
    for (const Case& c : {Case{"  Line 3: Pallet.Label!  ", "Line 3 PalletLabel"}, Case{"..\\..\\evil", "evil"},
                          Case{"../../etc/passwd", "etcpasswd"}, Case{"a\tb", "ab"}, Case{"x\xc2\xa0y", "xy"},
                          Case{"Box_7-B", "Box_7-B"}, Case{"  two  spaces  ", "two  spaces"},
                          Case{"\xc3\x89tiquette \xd9\xa3\xc2\xbd", "\xc3\x89tiquette \xd9\xa3\xc2\xbd"},
                          Case{"en\xe2\x80\x93" "dash", "endash"}, Case{"CONSOLE", "CONSOLE"}, Case{"COM10", "COM10"},
                          Case{"COM0", "COM0"}})
        EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
    // Names that have nothing left after the cleaning are refused with the same text as an empty
    // one.
    for (const char* empty : {"", "   ", "!!!", "...", "\t\n"})
        EXPECT_EQ(error_of([&] { sanitize_name(empty); }), backend::NAME_RULE_TEXT) << empty;
    // Device names no Windows file can carry, in any letter case and with or without blanks.
    for (const char* reserved : {"CON", "con", " Nul ", "PRN", "aux", "COM1", "com9", "LPT1", "Lpt9", "COM\xc2\xb9"}) {
        // The last entry is COM followed by a superscript one, which Windows treats like COM1, so
        // comparing with ASCII digits alone would let it through.
        const std::string e = error_of([&] { sanitize_name(reserved); });
        EXPECT_NE(e.find("is a device name that Windows reserves"), std::string::npos) << reserved;
    }
}

TEST_F(VornelProjectStore, SavedFileIsTheWritingForm) {
    // The spec gathers what is easily changed on the way to disk: an accented letter, a character
    // above U+FFFF, a null, a fraction, and text holding a quote, a backslash and a line feed.
    Json spec{{"width_mm", 50}, {"height_mm", 30.5}, {"note", "caf\xc3\xa9 \xf0\x9f\x8f\xb7"}, {"darkness", nullptr},
              {"elements", {{{"type", "text"}, {"x_mm", 1}, {"y_mm", 2}, {"text", "a\"b\\c\nd"}}}}};
    Reply r = s.post("/api/projects/  Line 3: Pallet.Label!  ", {{"printer_type", "zebra"}, {"spec", spec}, {"extra", 1}});
    ASSERT_EQ(r.status, 200) << r.body;
    const fs::path file = projects() / "Line 3 PalletLabel.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_regular_file(projects() / "Line 3 PalletLabel_Run.bat"));

    const Json written = python_reads(file);
    EXPECT_EQ(written, r.json());  // the answer is the object written
    std::vector<std::string> keys;
    // "extra" from the request is not among these keys: an unknown member at the top level is
    // dropped on saving, while everything inside spec is kept.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    // python's json keeps the file's key order in its dict
    // the name as given is kept, since it differs from the file name
    EXPECT_EQ(keys, (std::vector<std::string>{"printer_type", "spec", "created", "last_modified", "given_name"}));
    EXPECT_EQ(written["given_name"], "Line 3: Pallet.Label!");
    EXPECT_EQ(written["spec"], spec);
    // A null within spec is content and stays, unlike a null in the connection, which is left out
    // of the file.
    EXPECT_TRUE(written["spec"]["darkness"].is_null());
    EXPECT_TRUE(std::regex_match(written["created"].get<std::string>(), STAMP));
    // A first save takes one stamp for both members; two readings of the clock could differ by a
    // second.
    EXPECT_EQ(written["created"], written["last_modified"]);
    const std::string bytes = read_file(file);
    // U+1F3F7 lies above U+FFFF, so its JSON escape is the surrogate pair d83c dff7; the accented
    // e needs the single escape 00e9.
    EXPECT_NE(bytes.find("caf\\u00e9 \\ud83c\\udff7"), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');

    const Json list = s.get("/api/projects").json()["projects"];
    ASSERT_EQ(list.size(), 1u);
    // The listing goes by the file's name without its extension, not by given_name, and that
    // listed name is what loads the project below.
    EXPECT_EQ(list[0], (Json{{"name", "Line 3 PalletLabel"}, {"has_plc", false}, {"created", written["created"]},
                             {"last_modified", written["last_modified"]}}));
    EXPECT_EQ(s.get("/api/projects/Line 3 PalletLabel").json(), written);
    EXPECT_EQ(s.get("/api/projects/Line%203%20PalletLabel").json(), written);
}

TEST_F(VornelProjectStore, LauncherHasThreeCrLfLines) {
    ASSERT_EQ(s.post("/api/projects/Pallet", project()).status, 200);
    std::string bat = read_file(projects() / "Pallet_Run.bat");
    const std::string exe = fs::absolute(s.dir / "vornel").string();
    // In a batch file %~dp0 is the folder of the file itself, ending in a backslash, so "%~dp0.."
    // is the folder above Projects. The launcher therefore works from there wherever it is
    // started.
    EXPECT_EQ(bat, "@echo off\r\ncd /d \"%~dp0..\"\r\n\"" + exe + "\" label_runner \"Pallet\"\r\n");
    // With the windowless runtime beside the program, the launcher names it.
    write_file(s.dir / backend::WINDOWLESS_RUNTIME_NAME, "");
    // The launcher is written anew by each save, and which program it names is decided at that
    // moment, so a second save is needed to pick up the new file.
    ASSERT_EQ(s.post("/api/projects/Pallet", project()).status, 200);
    bat = read_file(projects() / "Pallet_Run.bat");
    EXPECT_NE(bat.find("\"" + fs::absolute(s.dir / backend::WINDOWLESS_RUNTIME_NAME).string() + "\" label_runner"),
              std::string::npos);
}

TEST_F(VornelProjectStore, NameRuleOnEveryRoute) {
    Reply r = s.post("/api/projects/!!!", project());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), backend::NAME_RULE_TEXT);
    EXPECT_TRUE(fs::is_directory(projects()));
    // The refused save has made the folder but put nothing into it.
    EXPECT_TRUE(fs::is_empty(projects()));
    // Reading or deleting under an impossible name is answered 404 where saving gives 400, with
    // the same explanation in all three.
    for (const char* method : {"GET", "DELETE"}) {
        r = s.send(method, "/api/projects/!!!");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), backend::NAME_RULE_TEXT);
    }
    r = s.post("/api/projects/CON", project());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "Project name 'CON' is a device name that Windows reserves; choose another name");
    EXPECT_EQ(s.get("/api/projects/nul").status, 404);

    // A path cannot leave the folder.
    r = s.post("/api/projects/..%5C..%5Cevil", project());
    ASSERT_EQ(r.status, 200);
    // %5C is a backslash. Backslashes and dots are dropped from the name, which leaves "evil"
    // inside the folder; taken as a path it would have landed two levels up, where the next line
    // looks.
    EXPECT_TRUE(fs::is_regular_file(projects() / "evil.json"));
    EXPECT_FALSE(fs::exists(s.dir.path().parent_path() / "evil.json"));
    // "/" never reaches a name: it ends the path segment.
    EXPECT_EQ(s.post("/api/projects/a%2Fb", project()).status, 404);

    r = s.get("/api/projects/Line 3: Pallet");
    EXPECT_EQ(r.status, 404);
    // The message repeats the name as it was asked for, colon included, and not the file name it
    // is reduced to.
    EXPECT_EQ(r.detail(), "Project 'Line 3: Pallet' not found");
}

TEST_F(VornelProjectStore, NamesTheLauncherCannotHoldAreRefusedBeforeWriting) {
    Reply r = s.post("/api/projects/\xc3\x89tiquette", project());
    // The cleaning of names accepts this one, as the test of names shows; it is the save that
    // refuses it, because the launcher has to hold the name.
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.detail().get<std::string>().find("outside ASCII"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(projects()));
    // A file placed by hand keeps its name and loads.
    write_file(projects() / "\xc3\x89tiquette.json", R"({"printer_type": "tsc", "spec": {}, "mine": 1})");
    r = s.get("/api/projects/\xc3\x89tiquette");
    ASSERT_EQ(r.status, 200);
    // A member that a save would have dropped comes back on loading, so loading returns the file's
    // own content.
    EXPECT_EQ(r.json()["mine"], 1);
}

TEST_F(VornelProjectStore, ANameThatMapsOntoAnotherProjectsFileIsRefused) {
    ASSERT_EQ(s.post("/api/projects/Line 3 Pallet", project({{"v", 1}})).status, 200);
    // Kept to prove that the refused save leaves the other project's file unchanged byte for byte.
    const std::string before = read_file(projects() / "Line 3 Pallet.json");
    Reply r = s.post("/api/projects/Line 3: Pallet", project({{"v", 2}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "Project name 'Line 3: Pallet' would be stored as 'Line 3 Pallet', which is the file of "
                          "another project; choose another name");
    EXPECT_EQ(read_file(projects() / "Line 3 Pallet.json"), before);
    // The project's own name, with or without blanks around it, saves over it.
    EXPECT_EQ(s.post("/api/projects/Line 3 Pallet", project({{"v", 3}})).status, 200);
    // Outer blanks are trimmed before the name is compared with the file's, so this counts as the
    // same name and not as one that folds onto it.
    EXPECT_EQ(s.post("/api/projects/ Line 3 Pallet ", project({{"v", 4}})).status, 200);
    // 4 is the value of the last accepted save; 2 would mean that the refused one had been stored.
    EXPECT_EQ(s.get("/api/projects/Line 3 Pallet").json()["spec"]["v"], 4);
    // A new name that sanitizes to a free file is fine.
    EXPECT_EQ(s.post("/api/projects/Line 4: Pallet", project()).status, 200);
    EXPECT_TRUE(fs::is_regular_file(projects() / "Line 4 Pallet.json"));
}

TEST_F(VornelProjectStore, AProjectSavesAgainUnderTheNameItWasFirstSavedUnder) {
    const std::string name = "  Line 3: Pallet.Label!  ";
    const fs::path file = projects() / "Line 3 PalletLabel.json";
    Reply first = s.post("/api/projects/" + name, project({{"v", 1}}));
    ASSERT_EQ(first.status, 200) << first.body;
    // The file name differs from the name given, and the save is accepted only because given_name
    // in the existing file records that very name.
    Reply again = s.post("/api/projects/" + name, project({{"v", 2}}));
    ASSERT_EQ(again.status, 200) << again.body;
    // The creation stamp comes from the file being replaced, so it survives each further save.
    EXPECT_EQ(again.json()["created"], first.json()["created"]);
    EXPECT_EQ(python_reads(file)["spec"]["v"], 2);
    // Its file name saves over it too and keeps the name it was first given.
    ASSERT_EQ(s.post("/api/projects/Line 3 PalletLabel", project({{"v", 3}})).status, 200);
    // A save under the plain file name must carry given_name over. If it dropped it, the next save
    // under the original name would be refused as another project's.
    EXPECT_EQ(python_reads(file)["given_name"], "Line 3: Pallet.Label!");
    ASSERT_EQ(s.post("/api/projects/Line 3: Pallet.Label!", project({{"v", 4}})).status, 200);
    EXPECT_EQ(s.get("/api/projects/Line 3 PalletLabel").json()["spec"]["v"], 4);
    EXPECT_EQ(s.get("/api/projects").json()["projects"].size(), 1u);

    // Another name folding onto that file is another project.
    Reply other = s.post("/api/projects/Line 3 Pallet.Label", project({{"v", 5}}));
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(other.detail(), "Project name 'Line 3 Pallet.Label' would be stored as 'Line 3 PalletLabel', which is "
                              "the file of another project; choose another name");
    EXPECT_EQ(python_reads(file)["spec"]["v"], 4);
    // A project saved under its plain name records no other name.
    ASSERT_EQ(s.post("/api/projects/Plain", project()).status, 200);
    EXPECT_FALSE(python_reads(projects() / "Plain.json").contains("given_name"));
}

TEST_F(VornelProjectStore, StampsAcrossSaves) {
    fs::create_directories(projects());
    // A creation stamp from 2020 cannot be confused with the time of the save, so the answer shows
    // which of the two was used.
    write_file(projects() / "P.json", R"({"printer_type": "zebra", "spec": {}, "created": "2020-01-02T03:04:05+00:00"})");
    Reply r = s.post("/api/projects/P", project());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["created"], "2020-01-02T03:04:05+00:00");
    EXPECT_NE(r.json()["last_modified"], r.json()["created"]);
    // Old files from which no creation stamp can be taken: broken JSON, a null or empty stamp, an
    // array, and a byte order mark. The save still succeeds and starts again with a fresh stamp,
    // so a damaged file does not block its own replacement.
    for (const char* old : {"not json", R"({"created": null})", R"({"created": ""})", "[1]", "\xef\xbb\xbf{}"}) {
        write_file(projects() / "P.json", old);
        r = s.post("/api/projects/P", project());
        ASSERT_EQ(r.status, 200) << old;
        EXPECT_EQ(r.json()["created"], r.json()["last_modified"]) << old;
        EXPECT_EQ(python_reads(projects() / "P.json"), r.json());
    }
}

TEST_F(VornelProjectStore, WritesGoThroughATemporaryFileAndARename) {
    ASSERT_EQ(s.post("/api/projects/P", project({{"v", 1}})).status, 200);
    struct stat before{}, after{};
    ASSERT_EQ(::stat((projects() / "P.json").c_str(), &before), 0);
    // A reader that has the old file open keeps reading it whole.
    std::FILE* reader = std::fopen((projects() / "P.json").c_str(), "rb");
    ASSERT_EQ(s.post("/api/projects/P", project({{"v", 2}})).status, 200);
    ASSERT_EQ(::stat((projects() / "P.json").c_str(), &after), 0);
    // A rename puts a new file under the name, hence a new inode number. The open reader keeps the
    // old inode in use during the second save, so its number cannot be handed out again and hide
    // the change.
    EXPECT_NE(before.st_ino, after.st_ino);
    std::string old;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, reader)) old.append(buf, n);
    std::fclose(reader);
    // Writing in place would have given the reader the new value 2 or a mixture of both.
    EXPECT_EQ(json_loads(old)["spec"]["v"], 1);
    // Only P.json and a .bat may remain; a temporary file left behind would show here by its
    // extension.
    for (const auto& e : fs::directory_iterator(projects()))
        EXPECT_EQ(e.path().extension(), e.path().filename() == "P.json" ? ".json" : ".bat") << e.path();
}

// A pipe, a folder, a socket, a device or a read-only file in a project's place is refused and
// left as it was. A link is refused too, whatever it names: a project's name is the store's own
// (the planted-names test below covers the rest).
TEST_F(VornelProjectStore, ASaveIsWrittenSafelyWhateverTheProjectsPathNames) {
    fs::create_directories(projects());
    // The helper is given the folder, the extension, a way to save and a way to check the result.
    // The save goes through the route, using the file's stem as the project name.
    const auto faults = test::check_safe_writer(
        projects(), ".json",
        [&](const fs::path& p) {
            const Reply r = s.post("/api/projects/" + p.stem().string(), project({{"v", 1}}));
            // The helper sees only paths and exceptions, so a refused request is turned into an
            // exception that carries the answer's text.
            if (r.status != 200) throw std::runtime_error(r.body);
        },
        [](const fs::path& p) { return json_loads(test::read_file(p))["spec"]["v"] == 1; });
    std::vector<std::string> other_faults;
    // Here a link has to be refused, which the helper reports as a fault. Those entries are set
    // aside, but only when they carry the exact refusal text; a link that failed in another way
    // still counts.
    for (const std::string& f : faults)
        if (f.rfind("link", 0) != 0 || f.find("it is a symbolic link, which a file of this name never is; nothing was saved") == std::string::npos)
            other_faults.push_back(f);
    EXPECT_TRUE(other_faults.empty()) << ::testing::PrintToString(other_faults);
    // Reading follows the link, so this looks at the file it points to and shows that nothing was
    // written through it.
    EXPECT_EQ(test::read_file(projects() / "linked.json"), "old");
}

TEST_F(VornelProjectStore, SaveWithPlcAndConnection) {
    const Json body{{"printer_type", "tsc"},
                    {"spec", {{"width_mm", 50}}},
                    {"connection", {{"mode", "network"}, {"host", "10.2.0.7"}, {"port", nullptr}}},
                    {"plc",
                     {{"connection", {{"plc_type", "siemens"}, {"host", "10.2.0.1"}, {"rack", 0}, {"slot", 1}}},
                      {"trigger", {{"name", "Go"}, {"address", "DB1,X0.0"}, {"data_type", "bool"}}},
                      {"tags", {{{"name", "Lot"}, {"address", "DB1,STRING2"}}}}}}};
    const Reply r = s.post("/api/projects/Trigger", body);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json file = python_reads(projects() / "Trigger.json");
    // The null port is left out of the stored connection, not written as null.
    EXPECT_EQ(file["connection"], (Json{{"mode", "network"}, {"host", "10.2.0.7"}}));
    EXPECT_EQ(file["plc"]["connection"], (Json{{"plc_type", "siemens"}, {"host", "10.2.0.1"}, {"rack", 0}, {"slot", 1}}));
    // A tag without a data type is stored as "int", whatever its address looks like. The next two
    // lines check the other values filled in when absent: a poll time of 300 and an empty list of
    // string tags.
    EXPECT_EQ(file["plc"]["tags"][0]["data_type"], "int");
    EXPECT_EQ(file["plc"]["poll_ms"], 300);
    EXPECT_EQ(file["plc"]["string_tags"], Json::array());
    const Json list = s.get("/api/projects").json()["projects"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["has_plc"], true);
}

TEST_F(VornelProjectStore, ListingReadsOnlyProjectFiles) {
    EXPECT_EQ(s.get("/api/projects").json(), (Json{{"projects", Json::array()}}));
    // Listing creates the folder when it is not there and then answers with an empty list.
    EXPECT_TRUE(fs::is_directory(projects()));
    // An empty plc object counts as having no PLC, whereas the one in New.json with a member in it
    // does.
    write_file(projects() / "Old.json", R"({"last_modified": "2021-01-01T00:00:00+00:00", "plc": {}})");
    write_file(projects() / "New.json", R"({"last_modified": "2024-06-01T00:00:00+00:00", "plc": {"x": 1}})");
    write_file(projects() / "None.json", R"({"printer_type": "zebra"})");
    write_file(projects() / "Empty.json", R"({"last_modified": ""})");
    write_file(projects() / "Broken.json", "{");
    write_file(projects() / "Bom.json", "\xef\xbb\xbf{}");
    // A lone E9 byte is Latin-1 and not valid UTF-8, so this file is skipped like the broken one,
    // the one with a byte order mark and the one holding an array.
    write_file(projects() / "Latin.json", "{\"a\": \"caf\xe9\"}");
    write_file(projects() / "List.json", "[1]");
    write_file(projects() / "Odd.json", R"({"last_modified": 5})");
    // The extension has to be lower-case .json, even though the content here would be fine.
    write_file(projects() / "Upper.JSON", "{}");
    write_file(projects() / "New_Run.bat", "@echo off");
    write_file(projects() / "notes.txt", "{}");
    const Json list = s.get("/api/projects").json()["projects"];
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e["name"]);
    // Five of the twelve files remain: New, Old, None, Empty and Odd. The test must stop here on
    // another count, since the lines below index into the list.
    ASSERT_EQ(names.size(), 5u) << list.dump();
    // Newest first by last_modified, so 2024 comes before 2021.
    EXPECT_EQ(names[0], "New");
    EXPECT_EQ(names[1], "Old");
    EXPECT_EQ(list[0]["has_plc"], true);
    EXPECT_EQ(list[1]["has_plc"], false);
    // Those without a stamp come last, in the folder's order.
    std::vector<std::string> rest(names.begin() + 2, names.end());
    // The order in which a folder gives its entries is not fixed, so the names without a usable
    // stamp are sorted before comparing. The number 5 in Odd.json counts as no stamp.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"Empty", "None", "Odd"}));
    for (const auto& e : list) {
        if (e["name"] == "None") {
            // Absent stamps are still listed, as nulls, so that every entry has the same four
            // members.
            EXPECT_EQ(e, (Json{{"name", "None"}, {"has_plc", false}, {"created", nullptr}, {"last_modified", nullptr}}));
        }
    }

    // Loading hands back the file's content unchanged, hand-made members included.
    EXPECT_EQ(s.get("/api/projects/None").json(), (Json{{"printer_type", "zebra"}}));
}

TEST_F(VornelProjectStore, ADamagedProjectFileIsAnsweredWithWhatIsWrong) {
    fs::create_directories(projects());
    // Millions of empty lists: refused by what they would take in memory, not called damaged.
    std::string empty_lists = "[[]";
    // The text is only about 7.5 MB, three bytes for each further list, but every list becomes a
    // value of its own in memory, which is what the limit measures.
    for (int i = 0; i < 2'500'000; ++i) empty_lists += ",[]";
    empty_lists += "]";
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } cases[] = {
        {"Broken", "{", "Project 'Broken' is damaged: its file is not valid JSON (Expecting property name"},
        {"Bom", "\xef\xbb\xbf{}", "Project 'Bom' is damaged: its file is not valid JSON (Unexpected UTF-8 BOM"},
        {"Pair", "[1,2]", "Project 'Pair' is damaged: its file holds a JSON array instead of a project object"},
        {"Text", "\"label\"", "Project 'Text' is damaged: its file holds a JSON text instead of a project object"},
        {"Huge", empty_lists.c_str(), "Project 'Huge' is too large to open: its values would take about "},
    };
    for (const auto& c : cases) {
        write_file(projects() / (std::string(c.name) + ".json"), c.text);
        const Reply r = s.get(std::string("/api/projects/") + c.name);
        // A file that exists but cannot be used gives 422, which keeps it apart from the 404 for a
        // project that is not there.
        EXPECT_EQ(r.status, 422) << c.name;
        // Only the start is compared, because the place of the error or the estimated size follows
        // it.
        EXPECT_EQ(r.detail().get<std::string>().rfind(c.detail, 0), 0u) << r.body;
    }
}

// Named pipes and devices under a project's name: a listing that opened them would wait for a
// writer forever or read without end.
TEST_F(VornelProjectStore, ListingSkipsPipesAndDevicesAtOnce) {
    ASSERT_EQ(s.post("/api/projects/Real", project()).status, 200);
    ASSERT_EQ(::mkfifo((projects() / "x.json").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", projects() / "zero.json");
    const Reply list = s.get("/api/projects");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json()["projects"].size(), 1u) << list.body;
    EXPECT_EQ(list.json()["projects"][0]["name"], "Real");
    // Opened by name, the pipe and the link to the device are treated as if no such project
    // existed, and the request returns instead of hanging.
    EXPECT_EQ(s.get("/api/projects/x").status, 404);
    EXPECT_EQ(s.get("/api/projects/zero").status, 404);
}

TEST_F(VornelProjectStore, NamesTooLongForTheFileSystemAreRefusedBeforeWriting) {
    const std::string longest(backend::MAX_PROJECT_NAME_BYTES, 'n');
    EXPECT_EQ(s.post("/api/projects/" + longest, project()).status, 200);
    EXPECT_TRUE(fs::is_regular_file(projects() / (longest + ".json")));
    // The first length is one past the limit. At 251, adding ".json" gives 256 bytes, more than
    // the 255 that Linux file systems commonly allow for a name, so the refusal has to come from
    // the store before any write.
    for (std::size_t n : {backend::MAX_PROJECT_NAME_BYTES + 1, std::size_t(251), std::size_t(400)}) {
        const Reply r = s.post("/api/projects/" + std::string(n, 'm'), project());
        EXPECT_EQ(r.status, 400) << n;
        EXPECT_EQ(r.detail(), "Project name is too long (" + std::to_string(n) + " characters); use at most " +
                                  std::to_string(backend::MAX_PROJECT_NAME_BYTES));
    }
    // The two entries are the .json and the launcher of the longest name; the refused names left
    // no file, not even a temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()), 2);
}

TEST(VornelProjectStoreDirect, StaleTemporaryFilesOfKilledSavesGoAtStart) {
    TempDir dir;
    const fs::path projects = dir / "Projects";
    // The form that is cleaned up: the name of a project file or launcher, then twelve hex digits,
    // then .tmp.
    const std::vector<std::string> stale{"A.json.0123456789ab.tmp", "A_Run.bat.ba9876543210.tmp"};
    const std::vector<std::string> kept{"B.json.0123456789ab.tmp",  // a save going on now
                                        "notes.tmp", "A.json", "C.json.xyz.tmp", "D.txt.0123456789ab.tmp"};
    for (const auto& n : stale) write_file(projects / n, "{");
    for (const auto& n : kept) write_file(projects / n, "{");
    // Age matters as well as form. B.json's temporary file has the right form but keeps its fresh
    // time, so it stays; the three aged below are old enough but have the wrong form.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const auto& n : stale) fs::last_write_time(projects / n, old);
    for (const auto& n : {"notes.tmp", "C.json.xyz.tmp", "D.txt.0123456789ab.tmp"}) fs::last_write_time(projects / n, old);
    // The constructor does the cleaning, so there is no further call to make before checking the
    // folder.
    backend::ProjectStore store(projects, dir.path(), dir / "vornel");
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(projects / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(projects / n)) << n;
    // Without the folder there is nothing to do.
    EXPECT_NO_THROW(backend::ProjectStore(dir / "missing", dir.path(), dir / "vornel"));
}

TEST_F(VornelProjectStore, ALoneSurrogateTravelsAsItsEscapeBothWays) {
    // In the raw string the escape stays as six ASCII characters. It is posted as text because
    // half a surrogate pair has no valid UTF-8 form.
    const std::string body = R"({"printer_type": "zebra", "spec": {"text": "a\ud800b"}})";
    const Reply saved = s.post_text("/api/projects/S", body);
    ASSERT_EQ(saved.status, 200);
    const Reply loaded = s.get("/api/projects/S");
    for (const Reply* r : {&saved, &loaded}) {
        EXPECT_NE(r->body.find(R"("text":"a\ud800b")"), std::string::npos) << r->body;
        for (unsigned char c : r->body) EXPECT_LT(c, 0x80);  // no bytes that are not UTF-8
    }
    // Sent back as the page got it, it is still the same text.
    ASSERT_EQ(s.post_text("/api/projects/S", loaded.body).status, 200);
    // Compares the text after a full round trip of load, save and load, which would differ if the
    // escape had been replaced or doubled on the way.
    EXPECT_EQ(s.get("/api/projects/S").json()["spec"]["text"], loaded.json()["spec"]["text"]);
}

TEST_F(VornelProjectStore, BodiesNestedDeeperThanALabelAreRefused) {
    // Wraps the number 1 in the given number of arrays; together with the two objects around them,
    // the depth is levels + 2.
    auto with_nesting = [](std::size_t levels) {
        return R"({"printer_type": "zebra", "spec": {"deep": )" + std::string(levels, '[') + "1" +
               std::string(levels, ']') + "}}";
    };
    // The body itself and "spec" take two levels.
    EXPECT_EQ(s.post_text("/api/projects/N", with_nesting(backend::MAX_BODY_NESTING - 2)).status, 200);
    // MAX_BODY_NESTING - 1 arrays make a body one level too deep, and 9998 make 10,000 levels.
    // Both must be answered in the ordinary way, without exhausting the stack.
    for (std::size_t levels : {std::size_t(backend::MAX_BODY_NESTING - 1), std::size_t(9998)}) {
        const Reply r = s.post_text("/api/projects/M", with_nesting(levels));
        EXPECT_EQ(r.status, 422) << levels;
        EXPECT_EQ(r.detail()[0]["type"], "too_deeply_nested");
    }
    EXPECT_FALSE(fs::exists(projects() / "M.json"));
}

// The Projects folder, a project file and its launcher have names the store fixes: whatever is
// planted under one of them (a link, a dangling link, a pipe, a read-only file) is refused and
// never written through, and no dangling link's target is made outside the folder.
TEST(VornelProjectStoreDirect, PlantedNamesOfASaveAreNeverWrittenThrough) {
    for (const char* name : {"Projects/A.json", "Projects/A_Run.bat", "Projects"}) {
        const auto faults = check_planted_name(name, [](const fs::path& d) {
            // The store is built inside the callback because the planted name may be the Projects
            // folder itself, which the constructor already meets.
            backend::ProjectStore store(d / "Projects", d, d / "vornel");
            store.save_project("A", project());
        });
        EXPECT_TRUE(faults.empty()) << name << ": " << ::testing::PrintToString(faults);
    }
}

// A save refused over its launcher writes nothing, and the answer says so.
TEST_F(VornelProjectStore, ASaveRefusedOverItsLauncherWritesNothingAndSaysSo) {
    fs::create_directories(projects());
    ASSERT_EQ(::mkfifo((projects() / "A_Run.bat").c_str(), 0644), 0);
    const Reply r = s.post("/api/projects/A", project());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.detail(), "Cannot write " + (projects() / "A_Run.bat").string() +
                              ": it is a named pipe, not a file; nothing was saved");
    // The project file is absent although its own name was free, so the launcher's place is
    // checked before the project file is written.
    EXPECT_FALSE(fs::exists(projects() / "A.json"));
    fs::remove(projects() / "A_Run.bat");
    // The link points at a file that does not exist; opening it for writing would create that file
    // outside Projects, which the check for elsewhere.json rules out.
    fs::create_symlink(s.dir / "elsewhere.json", projects() / "A.json");
    const Reply linked = s.post("/api/projects/A", project());
    EXPECT_EQ(linked.status, 500);
    EXPECT_NE(linked.detail().get<std::string>().find("symbolic link"), std::string::npos) << linked.body;
    EXPECT_FALSE(fs::exists(s.dir / "elsewhere.json"));
    // With the pipe removed the launcher's name was free, yet it was not written: a refusal over
    // either name stops both files.
    EXPECT_FALSE(fs::exists(projects() / "A_Run.bat"));
}
