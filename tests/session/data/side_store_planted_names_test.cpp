// Every per-project SQLite store lies beside the project under a name the program fixes: a link,
// a dangling link, a pipe or a read-only file planted under that name is refused with the reason,
// never written through, never waited on, and the file a link names keeps its bytes (SQLite must
// not take "<target>-journal" and its kin for its own either).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comms/soft_plc_retention_db.h"
#include "core/sqlite_db.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/pump_health_db.h"
#include "logic/stores/recipe_db.h"
#include "session/data/combo_items_db.h"
#include "session/sql/sql_outbox.h"
#include "support/planted_names.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

struct SideStore {
    const char* name;
    std::function<void(const std::string& path)> open_and_write;
};

const std::vector<SideStore>& side_stores() {
    static const std::vector<SideStore> stores = {
        {"p_internal_retain.db",
         [](const std::string& p) { soft_plc_retention_db::save_values(p, Json{{"Level", 3}}); }},
        {"p_soft_plc_retain.db",
         [](const std::string& p) { soft_plc_retention_db::save_values(p, Json{{"%MW0", 7}}); }},
        {"p_combo_items.db",
         [](const std::string& p) {
             combo_items_db::set_active_db(p);
             combo_items_db::add_item("w1", "Part A", "A");
         }},
        {"p_sql_outbox.db", [](const std::string& p) { sql::Outbox box(p); }},
        {"p_datalog.db", [](const std::string& p) { data_logger::open_database(p, {"Level"}); }},
        {"p_recipe.db", [](const std::string& p) { recipe_db::open_database(p, {"Name"}); }},
        {"p_digitaltwin.db", [](const std::string& p) { pump_health_db::open_database(p); }},
    };
    return stores;
}

}  // namespace

TEST(SideStorePlantedNames, EveryStoreRefusesWhatIsPlantedUnderItsName) {
    for (const SideStore& store : side_stores()) {
        const auto faults = test::check_planted_name(store.name, [&](const fs::path& dir) {
            store.open_and_write((dir / store.name).string());
        });
        EXPECT_TRUE(faults.empty()) << store.name << ": " << ::testing::PrintToString(faults);
    }
}

// The refusal names the planted file and why, for the log and the box that report it.
TEST(SideStorePlantedNames, TheRefusalSaysWhichNameAndWhy) {
    for (const SideStore& store : side_stores()) {
        test::TempDir dir;
        test::write_file(dir / "other.db", "");
        fs::create_symlink(dir / "other.db", dir / store.name);
        std::string error;
        try {
            store.open_and_write((dir / store.name).string());
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find((dir / store.name).string() + " is refused: it is a symbolic link"), std::string::npos)
            << store.name << ": " << error;
        EXPECT_EQ(test::read_file(dir / "other.db"), "") << store.name;
        combo_items_db::close();
        soft_plc_retention_db::close_database();
    }
}

// A link to a file that is no database: SQLite would take the journals beside that file for
// its own and delete them.
TEST(SideStorePlantedNames, TheFilesBesideALinkedFileAreLeftAlone) {
    for (const SideStore& store : side_stores()) {
        test::TempDir dir;
        test::write_file(dir / "notes.txt", "not a database");
        for (const char* suffix : {"-journal", "-wal", "-shm"}) test::write_file(dir / (std::string("notes.txt") + suffix), "mine");
        fs::create_symlink(dir / "notes.txt", dir / store.name);
        try {
            store.open_and_write((dir / store.name).string());
        } catch (const std::exception&) {
        }
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            EXPECT_EQ(test::read_file(dir / (std::string("notes.txt") + suffix)), "mine") << store.name << suffix;
        EXPECT_EQ(test::read_file(dir / "notes.txt"), "not a database") << store.name;
        combo_items_db::close();
        soft_plc_retention_db::close_database();
    }
}

// A plain file keeps working as before, and a link in the folder's path is no plant.
TEST(SideStorePlantedNames, AStoreInALinkedFolderStillOpens) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    const std::string path = (dir / "linked" / "p_internal_retain.db").string();
    soft_plc_retention_db::save_values(path, Json{{"Level", 5}});
    EXPECT_EQ(soft_plc_retention_db::load_values(path).at("Level"), "5");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real" / "p_internal_retain.db")));
    soft_plc_retention_db::close_database();
}
