// Opening a project completes its SQL cell access entries; a malformed entry fails the load and
// leaves the open project as it was.
#include <fstream>

#include "core/json_codec.h"
#include "hmi/main_window/main_window_test_support.h"
#include "session/sql/sql_cell_access.h"

namespace velquor::test {
namespace {

using SqlCellAccessLoad = IsolatedSettings;

void write_project(const std::filesystem::path& file, const char* cells) {
    std::ofstream(file) << R"({"screens": [{}], "sql_cell_access": )" << cells << "}";
}

TEST_F(SqlCellAccessLoad, LoadedEntriesAreCompletedAndABadMappingFailsTheLoad) {
    TempDir folder;
    const auto good = folder / "good.hmi";
    write_project(good, R"([{"cell_id": 4, "mode": "row", "mappings": [{"column": "Qty"}]}, 7])");
    MainWindow w;
    w._files.load_project(good.string());
    ASSERT_EQ(w._project.sql_cell_access.size(), 1u);
    Json expected = sql_cell_access::new_entry(4);
    expected["mode"] = "row";
    expected["mappings"] = Json::array({sql_cell_access::new_mapping("Qty")});
    // The stored keys come first, the added ones follow in their default order.
    EXPECT_EQ(nlohmann::json::parse(json_dumps(w._project.sql_cell_access[0])), nlohmann::json::parse(json_dumps(expected)));
    EXPECT_EQ(w._project.sql_cell_access[0].begin().key(), "cell_id");
    EXPECT_EQ(std::next(w._project.sql_cell_access[0].begin(), 2).key(), "mappings");

    const auto bad = folder / "bad.hmi";
    write_project(bad, R"([{"cell_id": 5, "mappings": ["Qty"]}])");
    try {
        w._files.load_project(bad.string());
        ADD_FAILURE() << "a mapping that is no map loaded";
    } catch (const ProjectLoadError& e) {
        EXPECT_NE(std::string(e.what()).find("sql_cell_access"), std::string::npos) << e.what();
    }
    ASSERT_EQ(w._project.sql_cell_access.size(), 1u);
    EXPECT_EQ(w._project.sql_cell_access[0]["cell_id"], 4);
}

}  // namespace
}  // namespace velquor::test
