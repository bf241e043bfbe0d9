// The SQL connections dialog: editing the map in place, its name checks, and the connection test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <deque>
#include <memory>
#include <stdexcept>

#include "session/sql/sql_client.h"
#include "hmi/sql/sql_connections_dialog.h"
#include "peers/tds_sim.h"

using namespace velquor;
using namespace velquor::sql;
using namespace velquor::test;

namespace {

// Scripted answers for the name prompt and a record of every box shown.
struct Script {
    // One entry is used up per name prompt, and nullopt plays a cancelled prompt. A test must
    // queue an entry for each prompt it triggers, since front() on an empty deque is undefined
    // behaviour.
    std::deque<std::optional<QString>> names;
    std::deque<bool> answers;
    std::vector<QString> messages;
    std::vector<QString> questions;

    // The callbacks capture this, so the script must stay at the same address for as long as the
    // dialog can prompt.
    void install(SqlConnectionsDialog& d) {
        d.prompts.get_text = [this](QWidget*, const QString&, const QString&, const QString&) {
            auto n = names.front();
            names.pop_front();
            return n;
        };
        d.prompts.message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            messages.push_back(text);
        };
        d.prompts.ask_yes_no = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text, const QString&,
                                      const QString&) {
            // The question is stored before the answer is taken, so questions[n] pairs with the
            // nth answer.
            questions.push_back(text);
            bool yes = answers.front();
            answers.pop_front();
            return yes;
        };
    }
};

// Returns the keys in iteration order, which lets the tests check the position of a connection as
// well as its presence.
std::vector<std::string> connection_names_of(const Json& map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(SqlConnectionsDialog, AddPresetAndLoginDumpInFixedOrder) {
    Json conns = Json::object();
    SqlConnectionsDialog d(conns);
    Script s;
    s.install(d);
    // With an empty map there is no record to edit, so the form stays disabled until a connection
    // is added.
    EXPECT_FALSE(d._form_box->isEnabled());
    s.names.push_back(QStringLiteral("MES"));
    d._add();
    ASSERT_TRUE(conns.contains("MES"));
    EXPECT_EQ(conns["MES"], default_connection());
    EXPECT_EQ(d._auth->currentText(), QString::fromUtf8(AUTH_WINDOWS));
    EXPECT_FALSE(d._user->isEnabled());

    // The new record starts with Windows login. Switching to SQL login enables the user field and
    // leaves windows_auth out of the dump below, with user and password last.
    d._apply_local_preset(QStringLiteral("localhost"), 1433);
    d._auth->setCurrentText(QString::fromUtf8(AUTH_SQL));
    EXPECT_TRUE(d._user->isEnabled());
    d._user->setText(QStringLiteral("u "));
    d._password->setText(QStringLiteral(" p "));
    EXPECT_EQ(d._password->echoMode(), QLineEdit::Password);
    // Comparing the dumped text also pins the key order. The user "u " is trimmed to "u", while
    // the password keeps its spaces because they may be part of it.
    EXPECT_EQ(conns["MES"].dump(), R"({"server":"localhost","database":"","timeout_s":10,"login_timeout_s":5,"port":1433,"user":"u","password":" p "})");
    EXPECT_TRUE(d.changed);
}

TEST(SqlConnectionsDialog, FormConfigKeysAndOmissions) {
    struct Case {
        Json record;
        const char* dump;
    };
    // Each record is read into the form and back. Port 0 is left out, "1500" becomes the number
    // 1500 and 1e12 is capped at 65535. Timeouts 999 and 0 clamp to 300 and 1, and the text "x"
    // falls back to 10. retry_s is written only with store_and_forward and is raised from 1 to 2.
    // The text "yes" does not count as true for windows_auth, and the unknown key "extra" is
    // dropped.
    const std::vector<Case> cases = {
        {{{"server", " h "}, {"windows_auth", true}, {"port", 0}},
         R"({"server":"h","database":"","timeout_s":10,"login_timeout_s":5,"windows_auth":true})"},
        {{{"server", "h"}, {"store_and_forward", true}, {"retry_s", 30}, {"port", "1500"}, {"user", "sa"}},
         R"({"server":"h","database":"","timeout_s":10,"login_timeout_s":5,"port":1500,"store_and_forward":true,"retry_s":30,"user":"sa","password":""})"},
        {{{"server", "h"}, {"store_and_forward", false}, {"retry_s", 30}, {"timeout_s", 999}, {"login_timeout_s", 0}},
         R"({"server":"h","database":"","timeout_s":300,"login_timeout_s":1,"user":"","password":""})"},
        {{{"server", "h"}, {"port", 1e12}, {"timeout_s", "x"}, {"windows_auth", "yes"}},
         R"({"server":"h","database":"","timeout_s":10,"login_timeout_s":5,"port":65535,"user":"","password":""})"},
        {{{"server", "h"}, {"retry_s", 1}, {"store_and_forward", true}, {"extra", 1}},
         R"({"server":"h","database":"","timeout_s":10,"login_timeout_s":5,"store_and_forward":true,"retry_s":2,"user":"","password":""})"},
    };
    for (const Case& c : cases) {
        Json conns = {{"A", c.record}};
        // The dialog selects the first record by itself, so the form is already filled from "A".
        SqlConnectionsDialog d(conns);
        EXPECT_EQ(d._form_config().dump(), c.dump) << c.record.dump();
        EXPECT_FALSE(d.changed);  // showing a record stores nothing
        EXPECT_EQ(conns["A"], c.record);
    }
}

TEST(SqlConnectionsDialog, NameChecksChangeNothing) {
    Json conns = {{"MES", default_connection()}};
    SqlConnectionsDialog d(conns);
    Script s;
    s.install(d);
    for (const char* bad : {"", "   ", "it's", "MES"}) s.names.push_back(QString::fromUtf8(bad));
    s.names.push_back(std::nullopt);
    // Five calls consume the five queued names. The two blank ones and the cancel end silently,
    // while "it's" and the duplicate "MES" each show a box, which gives the two messages expected
    // below.
    for (int i = 0; i < 5; ++i) d._add();
    EXPECT_EQ(connection_names_of(conns), (std::vector<std::string>{"MES"}));
    EXPECT_FALSE(d.changed);
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0], QStringLiteral("The name can't contain a ' character (logic refers to it as a 'quoted' string)."));
    EXPECT_EQ(s.messages[1], QStringLiteral("A connection named \"MES\" already exists."));
    s.names.push_back(QStringLiteral("mes"));  // case-sensitive
    d._add();
    EXPECT_EQ(connection_names_of(conns), (std::vector<std::string>{"MES", "mes"}));
}

TEST(SqlConnectionsDialog, RenameKeepsOrderAndRewritesEntries) {
    Json conns = {{"A", {{"server", "a"}}}, {"B", {{"server", "b"}}}, {"C", {{"server", "c"}}}};
    Json cells = Json::array({{{"name", "x"}, {"connection", "B"}}, {{"name", "y"}, {"connection", "A"}}});
    SqlConnectionsDialog d(conns, &cells);
    Script s;
    s.install(d);
    // Row 1 is "B", the middle entry, so a rename that moved it to the end would be noticed.
    d._list->setCurrentRow(1);
    s.names.push_back(QStringLiteral("B"));  // own name: nothing happens, no message
    d._rename();
    EXPECT_FALSE(d.changed);
    EXPECT_TRUE(s.messages.empty());
    s.names.push_back(QStringLiteral("Line2"));
    d._rename();
    // The renamed key keeps its place. Removing "B" and appending "Line2" would give A, C, Line2
    // instead.
    EXPECT_EQ(connection_names_of(conns), (std::vector<std::string>{"A", "Line2", "C"}));
    EXPECT_EQ(conns["Line2"], Json({{"server", "b"}}));
    // Only entries that pointed at the old name follow the rename: x moves from "B" to "Line2", y
    // stays on "A".
    EXPECT_EQ(cells[0]["connection"], "Line2");
    EXPECT_EQ(cells[1]["connection"], "A");
    EXPECT_EQ(d._list->currentItem()->text(), QStringLiteral("Line2"));
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], QStringLiteral("SQL Cell Access entries were updated. Logic that uses Conn := 'B' must be "
                                            "changed to 'Line2' by hand."));
}

TEST(SqlConnectionsDialog, DeleteListsUsersAndAsks) {
    Json conns = {{"A", {{"server", "a"}}}, {"B", {{"server", "b"}}}};
    Json cells = Json::array({{{"name", "x"}, {"connection", "A"}}, {{"connection", "A"}}, {{"name", "z"}, {"connection", "B"}}});
    SqlConnectionsDialog d(conns, &cells);
    Script s;
    s.install(d);
    // The first _delete is refused and must leave everything as it was; the second is confirmed.
    s.answers = {false, true};
    // No row is chosen here, so the delete acts on "A", the row selected when the dialog opens.
    d._delete();
    EXPECT_EQ(connection_names_of(conns).size(), 2u);
    EXPECT_FALSE(d.changed);
    d._delete();
    EXPECT_EQ(connection_names_of(conns), (std::vector<std::string>{"B"}));
    // Two entries use "A", but the second has no name and adds an empty string after the
    // separator, hence the trailing ", ". Entry z uses "B" and is not listed.
    EXPECT_EQ(s.questions[0], QStringLiteral("Delete SQL connection \"A\"?\n\nUsed by SQL Cell Access: x, "));
    EXPECT_EQ(d._list->currentItem()->text(), QStringLiteral("B"));
    EXPECT_EQ(cells[0]["connection"], "A");  // entries keep the name they used
}

TEST(SqlConnectionsDialog, TestRunsInBackgroundAndReportsWithoutThePassword) {
    Json conns = {{"A", {{"server", "localhost"}, {"user", "sa"}, {"password", "hunter2"}}}};
    SqlConnectionsDialog d(conns);
    auto future = std::make_shared<logic::SqlFuture>();
    Json seen;
    std::string query;
    // The fake probe hands out whatever future currently holds, as it is captured by reference.
    // The test therefore decides when and how a connection test ends, and can swap in a new future
    // for the next run.
    d.probe = [&](const Json& cfg, const std::string& q, std::vector<logic::SqlValue>) {
        seen = cfg;
        query = q;
        return future;
    };
    d._test();
    EXPECT_EQ(seen["password"], "hunter2");  // the unsaved form, not the stored record
    EXPECT_EQ(query, SqlConnectionsDialog::TEST_QUERY);
    // While the future is open the button stays disabled. Its return to enabled is the signal the
    // waits below rely on.
    EXPECT_FALSE(d._btn_test->isEnabled());
    EXPECT_EQ(d._status->text(), QStringLiteral("Connecting…"));
    future->set_failure(std::make_exception_ptr(std::runtime_error("Connection test: login failed")));
    // QTRY_VERIFY keeps processing events while it waits, which gives the dialog the chance to
    // notice the outcome and update its status.
    QTRY_VERIFY(d._btn_test->isEnabled());
    EXPECT_EQ(d._status->styleSheet(), QString::fromUtf8(ERR_SS));
    EXPECT_EQ(d._status->text(), QStringLiteral("Failed: Connection test: login failed\n\n") + QString::fromUtf8(LOCAL_SETUP_HINT));
    EXPECT_FALSE(d._status->text().contains(QStringLiteral("hunter2")));

    future = std::make_shared<logic::SqlFuture>();
    // This future is finished before _test starts, so the dialog must also cope with an outcome
    // that is there from the beginning.
    future->set_result(logic::SqlResult{});  // no rows: three nulls
    d._test();
    QTRY_VERIFY(d._btn_test->isEnabled());
    EXPECT_EQ(d._status->styleSheet(), QString::fromUtf8(OK_SS));
    EXPECT_EQ(d._status->text(), QStringLiteral("Connected to None, database None (SQL Server None)"));

    // A missing server is answered within _test itself, so the status can be checked at once
    // without waiting for events.
    d._server->setText(QString());
    d._test();
    EXPECT_EQ(d._status->text(), QStringLiteral("Enter a Server first."));
    EXPECT_TRUE(d._btn_test->isEnabled());
}

TEST(SqlConnectionsDialog, TestAgainstTheSimulator) {
    // The service is declared before the dialogs because their probe callbacks hold a reference to
    // it.
    SqlClientService svc;
    Json conns = Json::object();
    {
        // The simulator lives only in this block, while conns lies outside it and carries the same
        // port into the second half.
        TdsSim sim;
        conns["A"] = {{"server", "127.0.0.1"}, {"port", sim.port()}, {"database", "plant"},
                      {"user", "sa"},          {"password", "secret"}, {"login_timeout_s", 2}};
        SqlConnectionsDialog d(conns);
        d.probe = [&](const Json& cfg, const std::string& q, std::vector<logic::SqlValue>) { return svc.probe(cfg, q); };
        d._test();
        QTRY_VERIFY_WITH_TIMEOUT(d._btn_test->isEnabled(), 10000);
        EXPECT_EQ(d._status->styleSheet(), QString::fromUtf8(OK_SS)) << d._status->text().toStdString();
        EXPECT_TRUE(d._status->text().startsWith(QStringLiteral("Connected to "))) << d._status->text().toStdString();
    }
    // The simulator is gone: the same settings fail within the login timeout.
    SqlConnectionsDialog d(conns);
    d.probe = [&](const Json& cfg, const std::string& q, std::vector<logic::SqlValue>) { return svc.probe(cfg, q); };
    d._test();
    // The login timeout in the record is 2 seconds, so 8 seconds leave room for the failure to
    // arrive and be shown.
    QTRY_VERIFY_WITH_TIMEOUT(d._btn_test->isEnabled(), 8000);
    EXPECT_EQ(d._status->styleSheet(), QString::fromUtf8(ERR_SS));
    EXPECT_TRUE(d._status->text().startsWith(QStringLiteral("Failed: ")));
    // The setup hint is added to failures; the success text checked in the previous test ends
    // without it.
    EXPECT_TRUE(d._status->text().endsWith(QStringLiteral("\n\n") + QString::fromUtf8(LOCAL_SETUP_HINT)));
    svc.shutdown();
}

}  // namespace
