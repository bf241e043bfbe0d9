// The main window keeps the SQL client service on the open project's connections.
#include "hmi/main_window/main_window_test_support.h"
#include "session/sql/sql_client.h"
#include "peers/tds_sim.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace velquor;

using SqlClientMainWindow = velquor::test::IsolatedSettings;

// One project file passes through two windows while sql::client() stays the same shared service,
// so each check of its connection names shows what the latest window action configured.
TEST_F(SqlClientMainWindow, LoadSaveNewAndCloseReconfigureTheService) {
    // Any statement starting with "SELECT v" gets one int row holding 7. The simulator is declared
    // before the windows, so it is destroyed after them and its port stays open for the query.
    velquor::test::TdsSim sim(Json::parse(R"({"rules": [{"match": "^SELECT v", "columns": [{"name": "v", "type": "int"}],
                                                         "rows": [[7]]}]})"));
    velquor::test::TempDir folder;
    const std::string file = (folder / "plant.hmi").string();
    const Json line = {{"server", "127.0.0.1"}, {"port", sim.port()}, {"user", "sa"}, {"password", "secret"}};
    {
        MainWindow w;
        w._project.sql_connections = {{"Line", line}};
        w.set_current_file(file);
        w._files.on_save();
        EXPECT_EQ(sql::client().connection_names(), (std::vector<std::string>{"Line"}));
        w._files.reset_to_blank_project(nullptr);  // New and Close Project
        EXPECT_TRUE(sql::client().connection_names().empty());
    }
    MainWindow again;
    again._files.load_project(file);
    EXPECT_EQ(sql::client().connection_names(), (std::vector<std::string>{"Line"}));
    const auto f = sql::client().submit("Line", "SELECT v", {}, true, false);
    ASSERT_TRUE(velquor::test::wait_until([&] { return f->done(); }, std::chrono::milliseconds(10000)));
    // This must be an ASSERT, because the next line reads a result that exists only for this
    // outcome.
    ASSERT_EQ(f->outcome(), logic::SqlFuture::Outcome::Result) << sql::error_text(f->failure());
    EXPECT_EQ(f->result().rows.at(0).at(0), logic::SqlValue(std::int64_t{7}));
    // The project's file keeps the password as typed; the service never writes a record.
    EXPECT_NE(velquor::test::read_file(file).find("\"secret\""), std::string::npos);
    again.close();
    // An unknown connection name has to give a future that is already finished, so there is no
    // wait here.
    const auto queued = sql::client().submit("Nope", "SELECT v", {}, true, false);
    EXPECT_TRUE(queued->done());
    // The service outlives this test, so an empty map is configured to keep "Line" from leaking
    // into later tests in the same process.
    sql::client().configure(Json::object());
}
