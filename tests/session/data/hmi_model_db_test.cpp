// The panel-model store against python3's sqlite3 on the same file: the one-time seeding, the
// writes and their errors, the folder fallback of an installed program and another program's lock.
#include "session/data/hmi_model_db.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::hmi_model_db {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Inside single quotes the shell takes every character literally except the quote itself, which is
// closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns standard output alone. A command that ends with a non-zero status throws, so a failed
// peer script stops the test instead of passing on half its output.
std::string run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
    return out;
}

const std::string PEER = VELQUOR_SOURCE_DIR "/tests/session/data/data/hmi_models_peer.py";

std::string peer(const std::vector<std::string>& args) {
    std::string cmd = shell_quote(VELQUOR_PYTHON) + " " + shell_quote(PEER);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    return run(cmd);
}

// Reads the file from another process, so a test sees what was really committed and not what the
// open store might remember.
Json inspect(const fs::path& db) { return Json::parse(peer({"inspect", db.string()})); }

// Keeps the order of list_models(), so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Json& m : list_models()) out.push_back(m["name"].get<std::string>());
    return out;
}

// In id order, the order of seeding; list_models() sorts by name instead and puts Dorvik 15, id 3,
// first.
const Json STANDARD_ROWS = Json::parse(R"([
    [1, "Harnet 7", "7 Inches", 1024, 600],
    [2, "Quillon 10", "10.1 Inches", 1280, 800],
    [3, "Dorvik 15", "15 Inches", 1024, 768],
    [4, "Dorvik 17", "17 Inches", 1280, 1024]])");

// Each test starts with a path below a folder that does not exist yet. The members are initialised
// in the order declared, so dir has to stay ahead of the two paths built from it. TearDown resets
// the store before dir is destroyed.
class HmiModelDb : public ::testing::Test {
protected:
    void SetUp() override { set_path(db); }
    void TearDown() override { reset(); }
    TempDir dir;
    const fs::path program = dir / "program";
    const fs::path db = program / "hmi_model_authority" / "hmi_models.db";
};

TEST_F(HmiModelDb, AFirstUseCreatesTheFolderAndSeedsTheFourStandardModels) {
    ASSERT_FALSE(fs::exists(db.parent_path()));
    EXPECT_EQ(names(), (std::vector<std::string>{"Dorvik 15", "Dorvik 17", "Harnet 7", "Quillon 10"}));
    EXPECT_EQ(active_path(), db);

    // The line a maintainer types to look at an installation.
    const std::string printed =
        run(shell_quote(VELQUOR_PYTHON) + " -c " +
            shell_quote("import sqlite3;c=sqlite3.connect('" + db.string() +
                        "');print(c.execute('pragma user_version').fetchone(),c.execute('select id,name,width,height "
                        "from hmi_models order by id').fetchall())"));
    EXPECT_EQ(printed, "(1,) [(1, 'Harnet 7', 1024, 600), (2, 'Quillon 10', 1280, 800), (3, 'Dorvik 15', 1024, 768), "
                       "(4, 'Dorvik 17', 1280, 1024)]\n");
    const Json seen = inspect(db);
    EXPECT_EQ(seen["rows"], STANDARD_ROWS);
    // The highest id given so far, held apart from the rows; the next model added gets 5.
    EXPECT_EQ(seen["sequence"], Json::parse(R"([["hmi_models", 4]])"));

    const auto quillon = get_model(2);
    ASSERT_TRUE(quillon);
    EXPECT_EQ(*quillon, (Json{{"id", 2}, {"name", "Quillon 10"}, {"size", "10.1 Inches"}, {"width", 1280}, {"height", 800}}));
    EXPECT_FALSE(get_model(99));
}

TEST_F(HmiModelDb, ASeededFileKeepsTheUsersChoicesAcrossRuns) {
    // The peer writes the file with user_version 1, which marks it as seeded: the store adds no
    // standard rows to it.
    peer({"write", db.string(), "1", R"([["Shop Panel", "12 Inches", 1280, 800]])"});
    EXPECT_EQ(names(), std::vector<std::string>{"Shop Panel"});  // deleted standard models stay deleted
    reset();
    set_path(db);
    // Id 1 is Shop Panel, the one row in the file. The model added next carries a standard name,
    // and reopening must still not bring back the other three.
    delete_model(1);
    add_model("Harnet 7", "7 Inches", 1024, 600);
    reset();
    set_path(db);
    EXPECT_EQ(names(), std::vector<std::string>{"Harnet 7"});
    EXPECT_EQ(inspect(db)["user_version"], 1);
}

TEST_F(HmiModelDb, AnOldFileLosesItsPlaceholdersAndGetsTheStandardRowsBesideTheUsersOwn) {
    peer({"write", db.string(), "0",
          R"([["Generic 7in Placeholder", "7", 800, 480], ["Line 4 Panel", null, 640, 480],
              ["Dorvik 15", "15 in", 800, 600], ["Generic 10in Placeholder", "10", 1024, 600],
              ["Generic 15in Placeholder", "15", 1024, 768], ["dorvik 17", "", 1, 1]])"});
    // Six rows before and six after: the three placeholders and the old Dorvik 15 go, and four
    // standard rows come.
    EXPECT_EQ(list_models().size(), 6u);
    const Json seen = inspect(db);
    EXPECT_EQ(seen["user_version"], 1);
    // The old rows had ids 1 to 6 in the order written, so the new ones start at 7. Dorvik 15
    // matches a standard name exactly and returns as id 9 with the standard size; dorvik 17
    // differs in case and stays as the user's own row.
    EXPECT_EQ(seen["rows"], Json::parse(R"([
        [2, "Line 4 Panel", null, 640, 480],
        [6, "dorvik 17", "", 1, 1],
        [7, "Harnet 7", "7 Inches", 1024, 600],
        [8, "Quillon 10", "10.1 Inches", 1280, 800],
        [9, "Dorvik 15", "15 Inches", 1024, 768],
        [10, "Dorvik 17", "17 Inches", 1280, 1024]])"));
}

TEST_F(HmiModelDb, NamesAreUniqueExactlyAndListedIgnoringCase) {
    for (const char* n : {"gamma", "Beta", "alpha"}) add_model(n, "", 800, 480);
    // A plain byte order would put alpha and gamma behind Quillon 10, since capitals sort before
    // small letters.
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Beta", "Dorvik 15", "Dorvik 17", "gamma", "Harnet 7",
                                                 "Quillon 10"}));
    // Names that differ in letter case only are two models (listed side by side, in either order).
    add_model("Panel A", "", 800, 480);
    add_model("panel a", "", 800, 480);
    const auto listed = names();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Panel A") + std::count(listed.begin(), listed.end(), "panel a"), 2);
    const auto before = list_models();
    try {
        add_model("Beta", "x", 1, 1);
        FAIL() << "a second Beta was stored";
    } catch (const IntegrityError& e) {
        // This is SQLite's own wording, so the store has to pass the message on unchanged.
        EXPECT_EQ(std::string(e.what()), "UNIQUE constraint failed: hmi_models.name");
    }
    EXPECT_EQ(list_models(), before);
}

TEST_F(HmiModelDb, UpdatesKeepTheirOwnNameAndRefuseAnotherModelsName) {
    const auto id = add_model("Cab 5", "5 Inches", 800, 480);
    // Saving a model under the name it already has is no duplicate, so the size and width can
    // change alone.
    update_model(id, "Cab 5", "5.7 Inches", 640, 480);
    EXPECT_EQ(*get_model(id), (Json{{"id", id}, {"name", "Cab 5"}, {"size", "5.7 Inches"}, {"width", 640}, {"height", 480}}));
    const auto before = list_models();
    // Harnet 7 belongs to id 1. The whole update is refused, so the 1 by 1 size must not be stored
    // either.
    EXPECT_THROW(update_model(id, "Harnet 7", "", 1, 1), IntegrityError);
    EXPECT_EQ(list_models(), before);
    // Ids that no row has change nothing and say nothing.
    EXPECT_NO_THROW(update_model(999, "Ghost", "", 1, 1));
    EXPECT_NO_THROW(delete_model(999));
    EXPECT_EQ(list_models(), before);
}

TEST_F(HmiModelDb, IdsOfDeletedModelsAreNeverGivenAgainAndAnEmptySizeStaysText) {
    const auto first = add_model("Temp", "", 320, 240);
    EXPECT_EQ(first, 5);
    EXPECT_EQ((*get_model(first))["size"], "");
    delete_model(first);
    EXPECT_FALSE(get_model(first));
    // Taking the highest id present plus one would give 5 again; 6 shows that the deleted id is
    // remembered.
    EXPECT_EQ(add_model("Next", "", 320, 240), 6);
    EXPECT_EQ(inspect(db)["rows"][4], Json::parse(R"([6, "Next", "", 320, 240])"));
}

TEST_F(HmiModelDb, AnInstalledProgramsFolderFallsBackToThePerMachineDataFolder) {
    // A regular file where a folder is needed stops the folder from being created even for root,
    // whom permission bits would not stop.
    test::write_file(dir / "blocker", "a file, not a folder");
    const fs::path installed = dir / "blocker" / "opt" / "hmi_model_authority" / "hmi_models.db";
    {
        ScopedEnv data("LOCALAPPDATA", (dir / "appdata").c_str());
        set_path(installed);
        EXPECT_EQ(list_models().size(), 4u);
        const fs::path used = dir / "appdata" / "Velquor" / "hmi_model_authority" / "hmi_models.db";
        EXPECT_EQ(active_path(), used);
        EXPECT_EQ(inspect(used)["rows"], STANDARD_ROWS);
    }
    // With nowhere to write, the error is the store's and not the integrity error; a later call
    // tries again instead of keeping a half-opened store.
    ScopedEnv data("LOCALAPPDATA", (dir / "blocker" / "appdata").c_str());
    set_path(installed);
    try {
        list_models();
        FAIL() << "opened below a regular file";
    } catch (const IntegrityError&) {
        FAIL() << "reported as a duplicate name";
    } catch (const DatabaseError&) {
    }
    EXPECT_TRUE(active_path().empty());
    set_path(db);
    EXPECT_EQ(list_models().size(), 4u);
}

TEST_F(HmiModelDb, AnotherProgramsLockFailsAWriteAfterTheBusyTimeout) {
    // Opens and seeds the database before the lock is taken, so the time measured below is that of
    // the write alone.
    ASSERT_EQ(list_models().size(), 4u);
    const fs::path ready = dir / "locked";
    // The hold of 12 outlasts the 7 second upper bound below, so the write cannot get through by
    // waiting.
    test::ChildProcess holder(VELQUOR_PYTHON, {PEER, "lock", db.string(), ready.string(), "12"}, {}, dir / "peer.err");
    // The ready file tells that the lock is held; without this wait add_model could get in first
    // and succeed.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }, std::chrono::seconds(10)))
        << test::read_file(dir / "peer.err");
    test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    try {
        add_model("Blocked", "", 800, 480);
        FAIL() << "written through an exclusive lock";
    } catch (const IntegrityError&) {
        FAIL() << "a lock reported as a duplicate name";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound rules out a write that fails at once without waiting, the upper one a write
    // that goes on retrying after the timeout.
    EXPECT_GE(waited, 4.5);
    EXPECT_LE(waited, 7.0);
    EXPECT_EQ(log.count("velquor.hmi_model_db", "WARNING", "add_model gave up after"), 1) << log.text();
    // Ends the peer and with it the lock. The next model gets id 5, so the refused write used up
    // no id.
    holder.stop();
    EXPECT_EQ(add_model("Free", "", 800, 480), 5);  // the same connection, once the lock is gone
}

TEST_F(HmiModelDb, AWriteThatWaitedForAShortLockSucceedsAndSaysSoInTheLog) {
    ASSERT_EQ(list_models().size(), 4u);
    const fs::path ready = dir / "locked";
    // Held briefly this time and never stopped by the test: the lock has to end by itself while
    // add_model is waiting.
    test::ChildProcess holder(VELQUOR_PYTHON, {PEER, "lock", db.string(), ready.string(), "1"}, {}, dir / "peer.err");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }, std::chrono::seconds(10)))
        << test::read_file(dir / "peer.err");
    test::LogCapture log;
    EXPECT_EQ(add_model("Patient", "", 800, 480), 5);
    EXPECT_EQ(log.count("velquor.hmi_model_db", "WARNING", "add_model waited"), 1) << log.text();
}

}  // namespace
}  // namespace velquor::hmi_model_db
