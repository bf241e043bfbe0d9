// The User Management dialog over a live security map: the login switch, the groups and their
// delete rule, the users table, the password dialog (checked against python3's hashlib), and
// Project > User Management… in the window, down to a Run-mode login of the user it added.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/project/project_test_support.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/run_mode/login_dialog.h"
#include "hmi/run_mode/run_mode_test_support.h"
#include "session/access/security.h"
#include "hmi/run_mode/user_manager_dialog.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

using U = UserManagerDialog;

// A null `enabled` leaves the key out of the record, which lets a test tell a missing key from an
// explicit false. The empty hash and salt describe a user without a password.
Json user_rec(const std::string& name, const std::string& group, Json enabled = Json()) {
    Json u = {{"username", name}, {"password_hash", ""}, {"salt", ""}, {"group", group}};
    if (!enabled.is_null()) u["enabled"] = enabled;
    return u;
}

Json security_with(Json groups, Json users, bool enabled = false) {
    return Json{{"enabled", enabled}, {"groups", std::move(groups)}, {"users", std::move(users)}};
}

// A dialog whose boxes and input dialogs a script answers.
struct Manager {
    // The dialog works on the caller's map itself, so `security` must outlive the Manager.
    // `script` is declared before `dlg` and is therefore destroyed after it, while the dialog
    // still holds its prompts.
    explicit Manager(Json& security) : dlg(security) { dlg.prompts = script.prompts(); }
    ScriptedPrompts script;
    UserManagerDialog dlg;

    // One title for each box or input dialog, in the order they came up, so a comparison also
    // proves that no further question was asked.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const SeenMessage& m : script.seen) out.push_back(m.title);
        return out;
    }
    // Null when the row has no box yet: boxes are built for rows in view, which the scrolling test
    // depends on.
    QComboBox* combo(int row) const { return qobject_cast<QComboBox*>(dlg._usr_table->cellWidget(row, U::_COL_GROUP)); }
    QPushButton* pw_button(int row) const {
        return qobject_cast<QPushButton*>(dlg._usr_table->cellWidget(row, U::_COL_PASSWORD));
    }
    QStringList combo_items(int row) const {
        QStringList out;
        for (int i = 0; i < combo(row)->count(); ++i) out << combo(row)->itemText(i);
        return out;
    }
    // The next password dialog gets these two lines and Ok (or Cancel when `ok` is false).
    void answer_password(const QString& pw, const QString& confirm, bool ok = true) {
        // Captured by value, because the script runs at a later button click, when the arguments
        // of answer_password are gone. The real Ok and Cancel buttons are clicked, so the dialog's
        // own checks apply.
        script.modal = [=](QDialog* d) {
            auto* p = qobject_cast<SetPasswordDialog*>(d);
            EXPECT_NE(p, nullptr);
            if (!p) return int(QDialog::Rejected);
            p->_e_pw->setText(pw);
            p->_e_confirm->setText(confirm);
            if (ok) p->_buttons->button(QDialogButtonBox::Ok)->click();
            else p->_buttons->button(QDialogButtonBox::Cancel)->click();
            // After a refused Ok the dialog is still open and its result is still the initial 0,
            // which equals Rejected. The manager therefore sees a refused entry as a cancelled
            // one.
            return p->result();
        };
    }
};

// python3's hashlib on the stored record: the password travels in the environment.
bool python_verifies(const std::string& password, const Json& record) {
    // Recomputes the hash outside the application: PBKDF2 with SHA-256, the salt decoded from hex
    // to raw bytes, 100000 rounds. A change of any of these in the application makes stored
    // passwords fail here.
    TempDir dir;
    const auto script = dir.path() / "verify.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before python3 starts.
    std::ofstream(script) << "import hashlib, hmac, os, sys\n"
                             "pw = os.environ['VELQUOR_TEST_PW'].encode('utf-8')\n"
                             "h = hashlib.pbkdf2_hmac('sha256', pw, bytes.fromhex(sys.argv[1]), 100000).hex()\n"
                             "print('ok' if hmac.compare_digest(h, sys.argv[2]) else 'bad')\n";
    // The child process inherits the variable; it is removed as soon as the child is done, so it
    // does not linger for later tests.
    setenv("VELQUOR_TEST_PW", password.c_str(), 1);
    const std::string out =
        run_python_script(script.string(), {record["salt"].get<std::string>(), record["password_hash"].get<std::string>()});
    unsetenv("VELQUOR_TEST_PW");
    // The whole output must match, newline included, so "bad" and an empty output both count as
    // not verified.
    return out == "ok\n";
}

// An empty string passes as well, so callers check the length separately.
bool lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// ---- The frame and the switch -----------------------------------------------------------------

TEST(UserManager, OpeningAddsOnlyMissingKeysAndAnUneditedRunLeavesChangedFalse) {
    // Two of the three keys are missing. The dialog fills them in on opening, and that repair does
    // not count as an edit: `changed` is still false at the end.
    Json sec = {{"enabled", true}};
    Manager m(sec);
    EXPECT_EQ(sec, Json::parse(R"({"enabled": true, "groups": [], "users": []})"));
    EXPECT_EQ(m.dlg.windowTitle(), "User Management");
    EXPECT_EQ(m.dlg.minimumSize(), QSize(560, 420));
    EXPECT_TRUE(m.dlg._cb_enabled->isChecked());
    auto* tabs = m.dlg.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "Groups");
    EXPECT_EQ(tabs->tabText(1), "Users");
    EXPECT_EQ(m.dlg._usr_table->rowCount(), 0);

    m.dlg.show();
    QPushButton* close = nullptr;
    for (QPushButton* b : m.dlg.findChildren<QPushButton*>())
        if (b->text() == "Close") close = b;
    ASSERT_NE(close, nullptr);
    close->click();
    // Close accepts the dialog even when nothing was edited. The result therefore says nothing
    // about edits; `changed` is what a caller has to look at.
    EXPECT_EQ(m.dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(m.dlg.changed);
    EXPECT_EQ(sec, Json::parse(R"({"enabled": true, "groups": [], "users": []})"));

    // Present values are kept as they are, and a null section becomes the map.
    Json full = security_with(Json::array({"A"}), Json::array({user_rec("u", "A")}));
    // A separate copy, since the dialog gets `full` by reference and a comparison with itself
    // would prove nothing.
    const Json before = full;
    Manager kept(full);
    EXPECT_EQ(full, before);
    Json null_section;
    Manager from_null(null_section);
    EXPECT_EQ(null_section, Json::parse(R"({"enabled": false, "groups": [], "users": []})"));
}

TEST(UserManager, TheSwitchStoresEachToggleButLeavesTheRunningSessionAlone) {
    // The session switch is global state that an earlier test may have left on. It is set to a
    // known value so that the last check shows the dialog did not touch it.
    set_security_enabled(false);
    Json sec = {{"enabled", false}};
    Manager m(sec);
    m.dlg._cb_enabled->setChecked(true);
    EXPECT_EQ(sec["enabled"], true);
    EXPECT_TRUE(m.dlg.changed);
    m.dlg._cb_enabled->setChecked(false);
    EXPECT_EQ(sec["enabled"], false) << "back at its first value";
    // The flag is not worked out by comparing with the start: false to true and back to false
    // leaves the map as it was, yet `changed` stays true.
    EXPECT_TRUE(m.dlg.changed);
    EXPECT_FALSE(is_security_enabled());
}

// ---- Groups -----------------------------------------------------------------------------------

TEST(UserManager, AddGroupTrimsTheNameAndRefusesOnlyAnExactDuplicate) {
    // The one user is there for its group box, which the last check reads to see that new groups
    // reach the Users tab.
    Json sec = security_with(Json::array(), Json::array({user_rec("u1", "")}));
    Manager m(sec);
    // One answer for each call below, with nullopt as Cancel. " Operator " is stored trimmed,
    // "Operator" is refused, "operator" differs in case and is stored, the blank name is dropped
    // without a message, and Cancel ends the round.
    m.script.texts = {QString(" Operator "), QString("Operator"), QString("operator"), QString("  \t "), std::nullopt};
    for (int i = 0; i < 5; ++i) m.dlg._add_group();
    EXPECT_EQ(sec["groups"], Json::array({"Operator", "operator"}));
    EXPECT_TRUE(m.dlg.changed);
    // Five calls give six titles, because the second one is followed by the warning; that puts the
    // warning at index 2.
    ASSERT_EQ(m.titles(), (std::vector<std::string>{"Add Group", "Add Group", "Duplicate Group", "Add Group",
                                                     "Add Group", "Add Group"}));
    EXPECT_EQ(m.script.seen[0].text, "Group name:");
    EXPECT_EQ(m.script.seen[2].text, "A group named \"Operator\" already exists.");
    EXPECT_EQ(m.script.seen[2].icon, QMessageBox::Warning);
    EXPECT_EQ(column(m.dlg._grp_table, 0), (std::vector<std::string>{"Operator", "operator"}));
    // Every user row offers the new groups at once.
    EXPECT_EQ(m.combo_items(0), (QStringList{"", "Operator", "operator"}));
}

TEST(UserManager, DeletingGroupsFollowsTheInUseRuleAndTheQuestion) {
    // A is held by the disabled u1, C by several users with "b" twice, and D by the user called
    // "free". B and E are unused, so they are the groups that can go.
    const Json users = Json::array({user_rec("u1", "A", false), user_rec("b", "C"), user_rec("B", "C"),
                                    user_rec("\xC3\xA9t\xC3\xA9", "C"), user_rec("a", "C"), user_rec("b", "C"),
                                    user_rec("free", "D")});
    // Each case selects `rows`, answers the question with `answers`, and states the groups left
    // and the boxes seen. The refused cases also have a Yes ready, so a skipped in-use check would
    // show up as a real deletion.
    const struct {
        const char* why;
        std::vector<int> rows;
        std::deque<bool> answers;
        Json groups_after;
        std::vector<std::string> titles;
        std::string text;  // of the last box
    } cases[] = {
        {"a disabled user still holds A: nothing goes", {0, 1}, {true}, Json::array({"A", "B", "C", "D", "E"}),
         {"Group In Use"}, "Can't delete \u2014 still assigned to: u1\nReassign or delete those users first."},
        {"holders named once each, by code point", {2}, {true}, Json::array({"A", "B", "C", "D", "E"}),
         {"Group In Use"},
         "Can't delete \u2014 still assigned to: B, a, b, \xC3\xA9t\xC3\xA9\nReassign or delete those users first."},
        {"one free and one held group", {1, 3}, {true}, Json::array({"A", "B", "C", "D", "E"}), {"Group In Use"},
         "Can't delete \u2014 still assigned to: free\nReassign or delete those users first."},
        {"two free groups after Yes", {1, 4}, {true}, Json::array({"A", "C", "D"}), {"Delete Group(s)"}, "Delete B, E?"},
        {"No keeps them", {4, 1}, {false}, Json::array({"A", "B", "C", "D", "E"}), {"Delete Group(s)"}, "Delete B, E?"},
        {"several cells of one row ask once", {1, 1}, {true}, Json::array({"A", "C", "D", "E"}), {"Delete Group(s)"},
         "Delete B?"},
        {"nothing selected", {}, {true}, Json::array({"A", "B", "C", "D", "E"}), {}, ""},
    };
    // In the second case the holders b, B, été, a, b become "B, a, b, été": the repeated b is
    // named once, capitals sort before small letters, and é comes after the ASCII letters. In the
    // third case the free B stays too, because one held group blocks the whole deletion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Json sec = security_with(Json::array({"A", "B", "C", "D", "E"}), users);
        const Json before = sec;
        Manager m(sec);
        m.script.yes_no = c.answers;
        // Starts from an empty selection, so the row list of the case is the full selection. Each
        // row is then added with the Select flag, which keeps the rows selected before it.
        m.dlg._grp_table->clearSelection();
        for (int r : c.rows)
            m.dlg._grp_table->selectionModel()->select(m.dlg._grp_table->model()->index(r, 0), QItemSelectionModel::Select);
        m.dlg._delete_group();
        EXPECT_EQ(sec["groups"], c.groups_after);
        EXPECT_EQ(sec["users"], before["users"]) << "a group delete touches no user";
        EXPECT_EQ(m.titles(), c.titles);
        // The case with nothing selected shows no box, and back() on an empty list is undefined.
        if (!c.titles.empty()) {
            EXPECT_EQ(m.script.seen.back().text, c.text);
        }
        // Refusals, a No and an empty selection must leave the flag false; it becomes true just
        // when the list of groups differs.
        EXPECT_EQ(m.dlg.changed, sec["groups"] != before["groups"]);
        EXPECT_EQ(m.dlg._grp_table->rowCount(), static_cast<int>(c.groups_after.size()));
    }
}

// ---- The users table --------------------------------------------------------------------------

TEST(UserManager, TheTableShowsEveryKindOfRecordAndWritesNothingIntoThem) {
    Json users = Json::array();
    users.push_back(user_rec("alice", "Ops"));  // 0: no `enabled`
    users.push_back(user_rec("bob", "Admins", false));
    Json with_pw = user_rec("carol", "Gone", true);  // 2: group no longer listed
    with_pw["password_hash"] = std::string(64, 'a');
    with_pw["salt"] = "not hex at all";  // a hand edit: shown as set, never hashed here
    users.push_back(with_pw);
    // A hash without a salt cannot be checked, so the table shows "No" for this row, while carol
    // with both fields gets "Yes".
    Json hash_only = user_rec("dave", "");  // 3: no group while groups exist
    hash_only["password_hash"] = std::string(64, 'b');
    users.push_back(hash_only);
    users.push_back(Json{{"group", "Ops"}});  // 4: a bare record
    Json sec = security_with(Json::array({"Ops", "Admins"}), users);
    const Json before = sec;
    Manager m(sec);
    QTableWidget* t = m.dlg._usr_table;

    // Covers the bare record in particular: its missing username, hash and salt are shown as
    // empty, but not written into the map.
    EXPECT_EQ(sec, before);
    EXPECT_FALSE(m.dlg.changed);
    ASSERT_EQ(t->rowCount(), 5);
    ASSERT_EQ(t->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << t->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Username", "Group", "Enabled", "Password Set", "Password"}));
    EXPECT_EQ(column(t, U::_COL_USERNAME), (std::vector<std::string>{"alice", "bob", "carol", "dave", ""}));
    EXPECT_EQ(column(t, U::_COL_PW_SET), (std::vector<std::string>{"No", "No", "Yes", "No", "No"}));
    // A missing `enabled` is shown as ticked. Just bob, with an explicit false, is unticked.
    const Qt::CheckState states[] = {Qt::Checked, Qt::Unchecked, Qt::Checked, Qt::Checked, Qt::Checked};
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t->item(r, U::_COL_ENABLED)->checkState(), states[r]);
        // Without the editable flag nobody can type text into the cell; it can still be ticked.
        // The Password Set cell lacks the checkable flag too, so it is for display alone.
        EXPECT_EQ(t->item(r, U::_COL_ENABLED)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        EXPECT_EQ(t->item(r, U::_COL_PW_SET)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        EXPECT_EQ(t->item(r, U::_COL_PW_SET)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_EQ(m.pw_button(r)->text(), r == 2 ? QString::fromUtf8("Change Password\u2026") : QString::fromUtf8("Set Password\u2026"));
    }
    EXPECT_EQ(m.combo_items(0), (QStringList{"Ops", "Admins"}));
    EXPECT_EQ(m.combo(1)->currentText(), "Admins");
    // A group that is no longer listed is appended to the choices of its user. Without that entry
    // the box could not show "Gone" and would misstate the record.
    EXPECT_EQ(m.combo_items(2), (QStringList{"Ops", "Admins", "Gone"}));
    EXPECT_EQ(m.combo(2)->currentText(), "Gone");
    EXPECT_EQ(m.combo_items(3), (QStringList{"", "Ops", "Admins"})) << "no group is not the first group";
    EXPECT_EQ(m.combo(3)->currentText(), "");

    // Without groups: an empty group has no entries, a set one only itself.
    Json bare = security_with(Json::array(), Json::array({user_rec("x", ""), user_rec("y", "Old")}));
    Manager none(bare);
    EXPECT_EQ(none.combo_items(0), QStringList());
    EXPECT_EQ(none.combo_items(1), QStringList{"Old"});
    EXPECT_FALSE(none.dlg.changed);
}

TEST(UserManager, RenamesTrimAndRefuseBlankOrAnotherUsersExactName) {
    // Names are trimmed before they are compared: " bob " becomes bob's exact name and is refused,
    // while "Bob" differs in case and passes. " alice " becomes the row's own name, which is no
    // clash.
    const struct {
        const char* typed;
        const char* stored;  // row 0 afterwards
        bool refused;
    } cases[] = {
        {"", "alice", true},         {"   ", "alice", true},       {"bob", "alice", true},
        {" bob ", "alice", true},    {"Bob", "Bob", false},        {" alice ", "alice", false},
        {"carol\t", "carol", false}, {"\xC3\xA9ve", "\xC3\xA9ve", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Json sec = security_with(Json::array({"Ops"}), Json::array({user_rec("alice", "Ops"), user_rec("bob", "Ops")}));
        Manager m(sec);
        // Remembered as proof that the table is not rebuilt: a rebuild would put a new box into
        // the cell.
        QComboBox* combo_before = m.combo(0);
        // Setting the item's text emits the same itemChanged signal as an edit typed into the
        // cell, so the dialog's rename path runs without an editor.
        m.dlg._usr_table->item(0, U::_COL_USERNAME)->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(sec["users"][0]["username"], c.stored);
        EXPECT_EQ(sec["users"][1]["username"], "bob");
        // The cell must follow the map in both outcomes: the old name is put back after a refusal,
        // and the trimmed name replaces what was typed otherwise.
        EXPECT_EQ(m.dlg._usr_table->item(0, U::_COL_USERNAME)->text(), QString::fromUtf8(c.stored));
        // " alice " stores the name it already had and still sets the flag, as each accepted
        // rename counts as an edit.
        EXPECT_EQ(m.dlg.changed, !c.refused);
        if (c.refused) {
            ASSERT_EQ(m.titles(), std::vector<std::string>{"Invalid Username"});
            EXPECT_EQ(m.script.seen[0].text, "Username must be non-empty and unique.");
        } else {
            EXPECT_TRUE(m.script.seen.empty());
        }
        EXPECT_EQ(m.combo(0), combo_before) << "a rename does not rebuild the table";
    }
}

TEST(UserManager, TickingEnabledAndPickingAGroupWriteAtOnceWithoutARebuild) {
    Json sec = security_with(Json::array({"Ops", "Admins"}),
                             Json::array({user_rec("alice", "Ops"), user_rec("dave", "")}));
    Manager m(sec);
    QTableWidget* t = m.dlg._usr_table;
    // The item is kept across both toggles. If ticking rebuilt the table, this pointer would be
    // stale, so its identity is checked before it is used again.
    QTableWidgetItem* tick = t->item(0, U::_COL_ENABLED);
    tick->setCheckState(Qt::Unchecked);
    EXPECT_EQ(sec["users"][0]["enabled"], false);
    EXPECT_TRUE(m.dlg.changed);
    EXPECT_EQ(t->item(0, U::_COL_ENABLED), tick);
    tick->setCheckState(Qt::Checked);
    EXPECT_EQ(sec["users"][0]["enabled"], true);

    QComboBox* combo = m.combo(0);
    // Picking an entry from code sends the box's change signal just as a user's choice does, and
    // the new group is in the map when the call returns.
    combo->setCurrentText("Admins");
    EXPECT_EQ(sec["users"][0]["group"], "Admins");
    EXPECT_EQ(m.combo(0), combo);
    // The user without a group gets one only when one is picked.
    EXPECT_EQ(sec["users"][1]["group"], "");
    m.combo(1)->setCurrentText("Ops");
    EXPECT_EQ(sec["users"][1]["group"], "Ops");

    // A handler of a row that no longer exists writes nothing.
    const Json before = sec;
    // With two users the valid rows are 0 and 1, so 7, -1 and 2 lie outside. The last one is the
    // row just past the end, and there must be no crash and no new record.
    m.dlg._on_group_changed(7, "Ops");
    m.dlg._on_group_changed(-1, "Ops");
    m.dlg._set_password(2);
    EXPECT_EQ(sec, before);
}

TEST(UserManager, RowsFurtherDownGetTheirBoxAndButtonWhenScrolledIntoView) {
    Json users = Json::array();
    // Even rows belong to A and odd ones to B, so row 250 starts with A and its neighbour 249 with
    // B.
    for (int i = 0; i < 300; ++i) users.push_back(user_rec("user" + std::to_string(i), i % 2 ? "B" : "A"));
    Json sec = security_with(Json::array({"A", "B", "C"}), users);
    Manager m(sec);
    // The Users page must be in front and the dialog shown at a small size, because which rows get
    // their box depends on what is in view.
    m.dlg.findChild<QTabWidget*>()->setCurrentIndex(1);
    m.dlg.resize(600, 450);
    m.dlg.show();
    QApplication::processEvents();
    QTableWidget* t = m.dlg._usr_table;
    ASSERT_NE(m.combo(0), nullptr);
    EXPECT_EQ(m.combo(250), nullptr) << "not built before it is seen";
    EXPECT_EQ(column(t, U::_COL_USERNAME).size(), 300u) << "the texts are all there";

    t->scrollToItem(t->item(250, U::_COL_USERNAME));
    // The boxes of the new rows are expected after the scroll has been processed, not from
    // scrollToItem alone.
    QApplication::processEvents();
    ASSERT_NE(m.combo(250), nullptr);
    EXPECT_EQ(m.combo(250)->currentText(), "A");
    m.combo(250)->setCurrentText("C");
    EXPECT_EQ(sec["users"][250]["group"], "C");
    // The neighbour keeps its group, so a box built late is tied to its own row and not to its
    // position on the screen.
    EXPECT_EQ(sec["users"][249]["group"], "B");
    QString opened_for;
    // Notes the title and returns Rejected, so the click shows which user the button belongs to
    // without setting a password.
    m.script.modal = [&](QDialog* d) {
        opened_for = d->windowTitle();
        return int(QDialog::Rejected);
    };
    m.pw_button(250)->click();
    EXPECT_EQ(opened_for, QString::fromUtf8("Set Password \u2014 user250"));

    // A rebuild drops every box of the last one; the rows in view get new ones at once.
    QComboBox* old = m.combo(250);
    m.dlg._refresh_users();
    // The old pointer is compared and not dereferenced, since the rebuild may have deleted that
    // box.
    EXPECT_NE(m.combo(250), old);
    ASSERT_NE(m.combo(250), nullptr);
    EXPECT_EQ(m.combo(250)->currentText(), "C");
    EXPECT_EQ(sec["users"][250]["group"], "C") << "building the boxes wrote nothing";
}

TEST(UserManager, AddUserNeedsAGroupAndAFreshName) {
    Json sec = {{"enabled", true}};
    Manager m(sec);
    // A name is ready although none should be asked for; if the group check came too late, the
    // title "Add User" would give it away.
    m.script.texts = {QString("u1")};
    m.dlg._add_user();
    EXPECT_EQ(m.titles(), std::vector<std::string>{"No Groups"}) << "no name is asked for";
    EXPECT_EQ(m.script.seen[0].text, "Define at least one Group first.");
    EXPECT_EQ(sec["users"], Json::array());
    EXPECT_FALSE(m.dlg.changed);

    // Written straight into the map behind the dialog's back. The next _add_user finds the groups
    // there, because the dialog keeps no copy of the list.
    sec["groups"] = Json::array({"Op", "Admin"});
    // Drops the box of the first part, so the indexes below count from the first of the five
    // calls.
    m.script.seen.clear();
    m.script.texts = {QString("  u1  "), QString("u1"), QString("U1"), QString("   "), std::nullopt};
    for (int i = 0; i < 5; ++i) m.dlg._add_user();
    EXPECT_EQ(m.titles(), (std::vector<std::string>{"Add User", "Add User", "Duplicate User", "Add User", "Add User",
                                                     "Add User"}));
    EXPECT_EQ(m.script.seen[0].text, "Username:");
    EXPECT_EQ(m.script.seen[2].text, "A user named \"u1\" already exists.");
    ASSERT_EQ(sec["users"].size(), 2u);
    // Pins the complete new record, including the order of its keys: the first group of the list,
    // enabled, and an empty hash and salt until a password is set.
    EXPECT_EQ(sec["users"][0].dump(), R"({"username":"u1","password_hash":"","salt":"","group":"Op","enabled":true})");
    EXPECT_EQ(sec["users"][1]["username"], "U1");
    EXPECT_TRUE(m.dlg.changed);
    QTableWidget* t = m.dlg._usr_table;
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(1, U::_COL_USERNAME)->text(), "U1");
    EXPECT_EQ(m.combo(1)->currentText(), "Op");
    EXPECT_EQ(t->item(1, U::_COL_ENABLED)->checkState(), Qt::Checked);
    EXPECT_EQ(t->item(1, U::_COL_PW_SET)->text(), "No");
    EXPECT_EQ(m.pw_button(1)->text(), QString::fromUtf8("Set Password\u2026"));
}

TEST(UserManager, DeleteUserRemovesEachSelectedRowOnceAfterYes) {
    auto five = [] {
        Json users = Json::array();
        for (const char* n : {"u0", "u1", "u2", "u3", "u4"}) users.push_back(user_rec(n, "Op"));
        return security_with(Json::array({"Op"}), users);
    };
    // The first case names rows 1 and 3 twice each and out of order. Removing row 1 first would
    // move u3 to row 2, so row 3 would then hit u4; removing row 1 twice would take u2 as well.
    // Just u0, u2 and u4 may remain.
    const struct {
        const char* why;
        std::vector<std::pair<int, int>> cells;
        std::deque<bool> answers;
        std::vector<std::string> left;
        bool asked;
    } cases[] = {
        {"rows 1 and 3, several cells each", {{1, 0}, {3, 2}, {1, 3}, {3, 0}}, {true}, {"u0", "u2", "u4"}, true},
        {"No", {{1, 0}}, {false}, {"u0", "u1", "u2", "u3", "u4"}, true},
        {"nothing selected", {}, {true}, {"u0", "u1", "u2", "u3", "u4"}, false},
        {"the last row", {{4, 4}}, {true}, {"u0", "u1", "u2", "u3"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Json sec = five();
        Manager m(sec);
        m.script.yes_no = c.answers;
        select_cells(m.dlg._usr_table, c.cells);
        m.dlg._delete_user();
        std::vector<std::string> left;
        for (const Json& u : sec["users"]) left.push_back(u["username"].get<std::string>());
        EXPECT_EQ(left, c.left);
        // The map and the table are checked apart, since a row could vanish from one and stay in
        // the other.
        EXPECT_EQ(column(m.dlg._usr_table, U::_COL_USERNAME), c.left);
        EXPECT_EQ(m.titles(), c.asked ? std::vector<std::string>{"Delete User(s)"} : std::vector<std::string>{});
        if (c.asked) {
            EXPECT_EQ(m.script.seen[0].text, "Delete the selected user(s)?");
        }
        EXPECT_EQ(m.dlg.changed, left.size() != 5);
    }
}

// ---- Passwords --------------------------------------------------------------------------------

TEST(SetPasswordDialog, OkChecksBlankThenMatchAndTakesTheTextAsTyped) {
    // The order of the checks shows in the second case, which is both blank and mismatched and
    // reports blank. Nothing is trimmed: "a " does not match "a", and three spaces are an accepted
    // password.
    const struct {
        const char* pw;
        const char* confirm;
        const char* error;  // null: accepted
    } cases[] = {
        {"", "", "Password cannot be blank."},
        {"", "x", "Password cannot be blank."},
        {"a", "b", "Passwords do not match."},
        {"a ", "a", "Passwords do not match."},
        {"Secret", "secret", "Passwords do not match."},
        {"   ", "   ", nullptr},
        {"p\xC3\xA4ss w\xC3\xB6rd", "p\xC3\xA4ss w\xC3\xB6rd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pw + std::string("/") + c.confirm);
        SetPasswordDialog d(QString::fromUtf8("u1"));
        // Shown because isVisible() further down is true just for widgets on a visible window;
        // before Ok, isHidden() tests the label's own state.
        d.show();
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Set Password \u2014 u1"));
        EXPECT_EQ(d._e_pw->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d._e_confirm->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(d._lbl_error->isHidden());
        d._e_pw->setText(QString::fromUtf8(c.pw));
        d._e_confirm->setText(QString::fromUtf8(c.confirm));
        d._buttons->button(QDialogButtonBox::Ok)->click();
        if (c.error) {
            EXPECT_TRUE(d.isVisible()) << "stays open";
            EXPECT_EQ(d._lbl_error->text(), c.error);
            EXPECT_TRUE(d._lbl_error->isVisible());
            EXPECT_EQ(d._lbl_error->styleSheet(), "color:#c53030; font-size:9pt;");
            // A refused Ok hands out no password, so a caller that reads the field cannot pick up
            // a rejected entry.
            EXPECT_EQ(d.password, std::nullopt);
            d._e_pw->setText("typing on");
            EXPECT_TRUE(d._lbl_error->isVisible()) << "typing does not hide the message";
        } else {
            EXPECT_EQ(d.result(), QDialog::Accepted);
            EXPECT_EQ(d.password, QString::fromUtf8(c.pw));
        }
    }
    // Both lines match here, so Ok would have accepted them; the empty result is due to Cancel
    // alone.
    SetPasswordDialog cancelled(QString::fromUtf8("u1"));
    cancelled.show();
    cancelled._e_pw->setText("x");
    cancelled._e_confirm->setText("x");
    cancelled._buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(cancelled.password, std::nullopt);
}

TEST(UserManager, SetPasswordStoresAFreshSaltedHashThatPythonVerifies) {
    Json sec = {{"enabled", true}};
    Manager m(sec);
    // The answers are used in this order: the group has to exist before _add_user, which otherwise
    // stops at its "No Groups" box.
    m.script.texts = {QString("Op"), QString("u1")};
    m.dlg._add_group();
    m.dlg._add_user();
    const std::string password = "Start 1\xC3\xA4 ";  // blanks and non-ASCII kept as typed
    // Started before the first password is entered, so the log check at the end covers all
    // password changes of this test.
    const LogCapture log;
    m.answer_password(QString::fromUtf8(password), QString::fromUtf8(password));
    m.pw_button(0)->click();

    const Json first = sec["users"][0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    // Setting a password fills the existing fields in place; the record gains no key and its order
    // stays the same.
    EXPECT_EQ(keys, (std::vector<std::string>{"username", "password_hash", "salt", "group", "enabled"}));
    const std::string hash = first["password_hash"].get<std::string>();
    const std::string salt = first["salt"].get<std::string>();
    // SHA-256 gives 32 bytes, which are 64 hex digits; the salt of 32 digits is 16 bytes.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_TRUE(lower_hex(hash) && lower_hex(salt));
    EXPECT_TRUE(python_verifies(password, first));
    EXPECT_FALSE(python_verifies("Start 1\xC3\xA4", first)) << "the trailing blank is part of it";
    EXPECT_EQ(m.dlg._usr_table->item(0, U::_COL_PW_SET)->text(), "Yes");
    EXPECT_EQ(m.pw_button(0)->text(), QString::fromUtf8("Change Password\u2026"));

    // The same password again: a new salt, so a new hash.
    m.answer_password(QString::fromUtf8(password), QString::fromUtf8(password));
    m.pw_button(0)->click();
    EXPECT_NE(sec["users"][0]["salt"], salt);
    EXPECT_NE(sec["users"][0]["password_hash"], hash);
    // The second hash goes through the application's own check, the counterpart to python3's
    // verdict on the first.
    EXPECT_TRUE(verify_password(password, sec["users"][0]["password_hash"].get<std::string>(),
                                sec["users"][0]["salt"].get<std::string>()));

    // Cancelled, or closed after a refused entry: nothing changes, `changed` included.
    const Json kept = sec;
    // The flag is true from the earlier edits. Reset by hand, it can show whether one of the next
    // two attempts sets it again.
    m.dlg.changed = false;
    m.answer_password("other", "other", false);
    m.pw_button(0)->click();
    // Ok with lines that differ leaves the password dialog open and unaccepted, so the manager
    // must store nothing, as after Cancel.
    m.answer_password("other", "typo", true);
    m.pw_button(0)->click();
    EXPECT_EQ(sec, kept);
    EXPECT_FALSE(m.dlg.changed);

    const std::string logged = log.text();
    // Looks for the password, the first hash and salt, and the hash of the second change, each as
    // a whole string.
    for (const std::string& secret : {password, hash, salt, sec["users"][0]["password_hash"].get<std::string>()})
        EXPECT_EQ(logged.find(secret), std::string::npos) << "a secret reached the log";
}

// ---- In the window ----------------------------------------------------------------------------

struct UserManagerWindow : RunWindow {
    // Sets up the isolated settings and then builds the window here with a project of one screen.
    // `_unsaved` is cleared last, after the steps above have run, so a true value later comes from
    // the test itself.
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        w->_project.screens = Json::array({screen(1)});
        w->_refresh_shell_panels();
        w->show();
        w->_unsaved = false;
    }
    // Runs Project > User Management… with `act` on the open dialog, which then closes it.
    void run_dialog(std::function<void(UserManagerDialog&)> act) {
        bool seen = false;
        // Armed before the action is triggered, because trigger() does not return until the dialog
        // has closed.
        NextDialog<UserManagerDialog> next([&](UserManagerDialog* d) {
            seen = true;
            EXPECT_EQ(d->parentWidget(), w.get());
            // Compares addresses: a dialog on a copy would hold equal values, but its edits would
            // never reach the project.
            EXPECT_EQ(&d->_security, &w->_project.security) << "the live map, not a copy";
            act(*d);
            if (d->isVisible()) d->accept();
        });
        w->_shell.act_users->trigger();
        EXPECT_TRUE(seen);
    }
};

TEST_F(UserManagerWindow, AnEditMarksTheProjectUnsavedTheGroupReachesThePanelAndTheNewUserLogsIn) {
    ASSERT_TRUE(w->_shell.act_users->isEnabled());
    run_dialog([](UserManagerDialog&) {});
    EXPECT_FALSE(w->_unsaved) << "no edit, nothing to save";

    // A widget must be selected for the properties panel to show a form with Authorization rows,
    // which are checked after the dialog closes.
    ProbeWidget* probe = place(*w, 20, 20);
    w->_canvas->_set_selection({probe});
    ScriptedPrompts script;
    run_dialog([&](UserManagerDialog& d) {
        // The window creates this dialog itself, so the scripted prompts are put in here, before
        // the first call that asks for something.
        d.prompts = script.prompts();
        script.texts = {QString("Op"), QString("u1")};
        // The one dialog run through this hook is the password dialog opened by _set_password(0),
        // which the cast relies on.
        script.modal = [](QDialog* pd) {
            auto* p = static_cast<SetPasswordDialog*>(pd);
            p->_e_pw->setText("pw-1");
            p->_e_confirm->setText("pw-1");
            p->_on_ok();
            return p->result();
        };
        d._add_group();
        d._add_user();
        d._set_password(0);
        d._cb_enabled->setChecked(true);
        // Escape rejects the dialog, but each edit went into the live map when it was made. The
        // project must therefore be marked unsaved whatever result the dialog returns.
        QTest::keyClick(&d, Qt::Key_Escape);  // closing this way keeps the edits as well
    });
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project.security["groups"], Json::array({"Op"}));
    QApplication::processEvents();  // the rebuilt form's rows are shown, the old ones gone
    bool listed = false;
    // Visibility is judged relative to the panel, so hidden rows of the previous form do not count
    // and the state of the window around the panel plays no part.
    for (QCheckBox* c : w->_properties_panel()->findChildren<QCheckBox*>())
        listed |= c->isVisibleTo(w->_properties_panel()) && c->text() == "Op";
    EXPECT_TRUE(listed) << "the Authorization rows offer the new group";

    // Run entry asks for a login, answered in the real dialog.
    NextDialog<LoginDialog> login([](LoginDialog* d) {
        d->_e_user->setText("u1");
        d->_e_pass->setText("pw-1");
        d->_try_login();
        // A failed login leaves its dialog open; rejecting it lets the switch to Run mode return,
        // and the checks below then fail instead of the test hanging.
        if (d->isVisible()) d->reject();
    });
    // Checking this action starts Run mode, and the login dialog runs inside the call, so the
    // handler above has to be in place first.
    w->_shell.act_edit->setChecked(true);
    EXPECT_TRUE(login.answered());
    ASSERT_TRUE(w->_shell.act_edit->isChecked());
    // The name and the group come from the record made in the dialog, so this covers the whole
    // path from _add_user over the stored hash to the session.
    EXPECT_EQ(get_current_user(), std::optional<std::string>("u1"));
    EXPECT_EQ(get_current_group(), std::optional<std::string>("Op"));
    // The dialog alone does not switch the running session, as the switch test shows; here Run
    // mode has been entered with the stored setting on.
    EXPECT_TRUE(is_security_enabled());
}

}  // namespace
}  // namespace velquor::test
