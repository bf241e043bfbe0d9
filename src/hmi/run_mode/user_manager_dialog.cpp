/*
 * Edits a project's groups and users directly in the caller's JSON map, so each edit is in force
 * at once and closing the dialog undoes nothing. The Groups and Users tables are views of two
 * lists in that map, and a table row number is also the index into its list. Handlers check the
 * input, write the map, set `changed` and, where rows or captions are affected, rebuild the
 * tables. Passwords are typed in a separate small dialog and stored only as a hash with its salt.
 * Combo boxes and password buttons are created lazily, for the rows near the visible part of the
 * table.
 */
#include "hmi/run_mode/user_manager_dialog.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"

namespace velquor {
namespace {

const QString TABLE_STYLE = QStringLiteral("background:#ffffff; color:#1e2d4a;");

// A list entry (a group name) as text; anything but a text reads as the empty name.
std::string entry_text(const Json& entry) { return entry.is_string() ? entry.get<std::string>() : std::string(); }

// Names go through this trimming before they are compared or stored, so " Admin " and "Admin" are
// meant to count as one name.
std::string user_trimmed(const QString& text) { return std::string(py_strip(to_std(text))); }

// The separator is put in front of a name once the result holds some text: "Admin" and "Operator"
// give "Admin, Operator", and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Calls `on_change` when the watched widget is shown or resized.
class ShowResizeWatcher : public QObject {
public:
    // The watched widget becomes the parent, so the watcher is deleted along with it and needs no
    // owner of its own.
    ShowResizeWatcher(QWidget* watched, std::function<void()> on_change)
        : QObject(watched), _on_change(std::move(on_change)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize) _on_change();
        // Returning false passes the event on, so the watched widget still does its own showing
        // and resizing.
        return false;
    }

private:
    std::function<void()> _on_change;
};

}  // namespace

// ---- The password dialog ----------------------------------------------------------------------

SetPasswordDialog::SetPasswordDialog(const QString& username, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Password \u2014 ") + username);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    _e_pw = new QLineEdit(this);
    _e_confirm = new QLineEdit(this);
    for (QLineEdit* e : {_e_pw, _e_confirm}) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(look::field_style());
    }
    form->addRow(QStringLiteral("New password:"), _e_pw);
    form->addRow(QStringLiteral("Confirm:"), _e_confirm);
    layout->addLayout(form);

    _lbl_error = new QLabel(QString(), this);
    _lbl_error->setStyleSheet(QStringLiteral("color:#c53030; font-size:9pt;"));
    _lbl_error->hide();
    layout->addWidget(_lbl_error);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttons->setStyleSheet(look::ok_box_buttons());
    // OK leads to the checks and not straight to accept(), so the dialog stays open with its
    // message when a check fails.
    connect(_buttons, &QDialogButtonBox::accepted, this, &SetPasswordDialog::_on_ok);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttons);
}

void SetPasswordDialog::_on_ok() {
    // Taken exactly as typed: blanks are part of a password.
    const QString typed = _e_pw->text();
    // Checked before the comparison: two empty boxes match each other and would otherwise pass as
    // a valid password.
    if (typed.isEmpty()) {
        _lbl_error->setText(QStringLiteral("Password cannot be blank."));
        _lbl_error->show();
        return;
    }
    if (typed != _e_confirm->text()) {
        _lbl_error->setText(QStringLiteral("Passwords do not match."));
        _lbl_error->show();
        return;
    }
    // Set only after both checks have passed, so the caller finds no password after a cancel.
    password = typed;
    accept();
}

// ---- The dialog frame and the Groups tab ------------------------------------------------------

const QStringList UserManagerDialog::_USER_COLS{QStringLiteral("Username"), QStringLiteral("Group"),
                                                QStringLiteral("Enabled"), QStringLiteral("Password Set"),
                                                QStringLiteral("Password")};

UserManagerDialog::UserManagerDialog(Json& security_data, QWidget* parent) : QDialog(parent), _security(security_data) {
    // A project file may hold null here; the map is what every reader expects.
    if (!_security.is_object()) _security = Json::object();
    // Missing keys are filled in so that later reads find them. This is no edit by the user, which
    // is why `changed` is false afterwards. A "groups" or "users" entry of the wrong type is left
    // alone here; _groups and _users read it as empty until _writable replaces it.
    if (!_security.contains("enabled")) _security["enabled"] = false;
    if (!_security.contains("groups")) _security["groups"] = Json::array();
    if (!_security.contains("users")) _security["users"] = Json::array();
    changed = false;

    setWindowTitle(QStringLiteral("User Management"));
    setMinimumSize(560, 420);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    _cb_enabled = new QCheckBox(QStringLiteral("Require login when entering Run Mode"), this);
    // Set before the connection: showing the stored state is no edit.
    _cb_enabled->setChecked(is_truthy(_security.at("enabled")));
    connect(_cb_enabled, &QCheckBox::toggled, this, &UserManagerDialog::_on_enabled_toggled);
    layout->addWidget(_cb_enabled);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(_build_groups_tab(), QStringLiteral("Groups"));
    tabs->addTab(_build_users_tab(), QStringLiteral("Users"));
    layout->addWidget(tabs, 1);

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setStyleSheet(look::accent_buttons(5, 16));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);

    // The tables are filled last, since both refreshes need the widgets that the tab builders
    // create.
    _refresh_groups();
    _refresh_users();
}

// Returns a shared empty array when the entry is missing or is no array, so callers can loop and
// index by size without checks. Reading never alters the map; that is left to _writable.
const Json& UserManagerDialog::_groups() const {
    static const Json none = Json::array();
    const auto it = _security.find("groups");
    return it != _security.end() && it->is_array() ? *it : none;
}

const Json& UserManagerDialog::_users() const {
    static const Json none = Json::array();
    const auto it = _security.find("users");
    return it != _security.end() && it->is_array() ? *it : none;
}

// For use just before a list is changed: a missing or wrongly typed entry becomes an empty array,
// and any previous value of another type is lost. Callers that only look should use _groups or
// _users.
Json& UserManagerDialog::_writable(const char* key) {
    Json& list = _security[key];
    if (!list.is_array()) list = Json::array();
    return list;
}

int UserManagerDialog::_user_count() const { return static_cast<int>(_users().size()); }

// The range check also covers a "users" entry that is no array, because _user_count is then 0 and
// the indexing below is never reached. A list element that is no object gives null too, so callers
// must test the result. The pointer leads into the live list and should not be kept across adding
// or deleting users.
Json* UserManagerDialog::_user_record(int row) {
    if (row < 0 || row >= _user_count()) return nullptr;
    Json& record = _security["users"][static_cast<std::size_t>(row)];
    return record.is_object() ? &record : nullptr;
}

void UserManagerDialog::_on_enabled_toggled(bool val) {
    // Takes effect at the next Run-mode entry; the running session's enforcement is not touched.
    _security["enabled"] = val;
    changed = true;
}

QWidget* UserManagerDialog::_build_groups_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* hint = new QLabel(QStringLiteral("Groups are the security levels users get assigned to (e.g. Operator,\n"
                                           "Supervisor, Admin). Screens and widgets are restricted by group name\n"
                                           "elsewhere (Screen Settings, and each widget's Authorization section)."),
                            page);
    hint->setStyleSheet(look::hint_style());
    layout->addWidget(hint);

    _grp_table = new QTableWidget(0, 1, page);
    _grp_table->setHorizontalHeaderLabels({QStringLiteral("Group Name")});
    _grp_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Groups can't be renamed in the table. Users refer to their group by its name, and nothing
    // here would carry a new name over to their records.
    _grp_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _grp_table->setStyleSheet(TABLE_STYLE);
    layout->addWidget(_grp_table, 1);

    layout->addLayout(_add_delete_row(QStringLiteral("+ Add Group"), &UserManagerDialog::_add_group, &UserManagerDialog::_delete_group));
    return page;
}

// Both tabs share this row and differ only in the caption and the two member functions passed in.
// The buttons start without a parent and get the page as theirs when the caller adds the row to
// the page's layout.
QHBoxLayout* UserManagerDialog::_add_delete_row(const QString& add_text, void (UserManagerDialog::*on_add)(),
                                                void (UserManagerDialog::*on_delete)()) {
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(add_text);
    auto* del = new QPushButton(QStringLiteral("Delete"));
    connect(add, &QPushButton::clicked, this, on_add);
    connect(del, &QPushButton::clicked, this, on_delete);
    row->addWidget(add);
    row->addWidget(del);
    row->addStretch();
    return row;
}

// Rows follow the order of the list exactly, including entries that aren't texts, which show an
// empty name. _delete_group relies on this when it turns selected rows back into names.
void UserManagerDialog::_refresh_groups() {
    const Json& groups = _groups();
    _grp_table->setRowCount(static_cast<int>(groups.size()));
    for (std::size_t i = 0; i < groups.size(); ++i)
        _grp_table->setItem(static_cast<int>(i), 0, new QTableWidgetItem(shown_name(entry_text(groups[i]))));
}

std::optional<std::string> UserManagerDialog::_ask_name(const QString& title, const QString& label) {
    // The title also decides the noun handed to the prompt: exactly "Add Group" gives "Group", and
    // every other title gives "User". Changing that caption at the caller therefore changes the
    // wording here as well.
    const std::optional<QString> answer =
        ask_name(prompts, this, title, label, QString(), title == QLatin1String("Add Group") ? "Group" : "User",
                 [](const QString& a) { return user_trimmed(a); });
    if (!answer) return std::nullopt;
    std::string name = user_trimmed(*answer);
    // A name of nothing but blanks is treated like a cancel, so callers get either no name or a
    // non-empty, trimmed one.
    if (name.empty()) return std::nullopt;
    return name;
}

void UserManagerDialog::_add_group() {
    const std::optional<std::string> asked = _ask_name(QStringLiteral("Add Group"), QStringLiteral("Group name:"));
    if (!asked) return;
    const std::string& name = *asked;
    for (const Json& g : _groups()) {
        // The comparison is exact, so "admin" can be added beside "Admin".
        if (entry_text(g) != name) continue;
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Duplicate Group"),
                        to_qstring("A group named \"" + visible_name(name) + "\" already exists."));
        return;
    }
    _writable("groups").push_back(name);
    changed = true;
    _refresh_groups();
    // The users are rebuilt too, because each group combo box holds its own copy of the group
    // names.
    _refresh_users();
}

// Deletes all selected groups or none: if even one of them is still assigned to a user, the whole
// request is refused and the holders are listed. Names are gathered first, since the check and the
// removal both work by name and not by row.
void UserManagerDialog::_delete_group() {
    const std::vector<int> rows = selected_rows(_grp_table);
    std::vector<std::string> names;
    const Json& groups = _groups();
    for (const int r : rows)
        if (r < static_cast<int>(groups.size())) names.push_back(entry_text(groups[static_cast<std::size_t>(r)]));
    if (names.empty()) return;

    // Every user that holds one of them, disabled ones too; std::string orders by byte, which for
    // UTF-8 is the order of the code points.
    std::set<std::string> holders;
    for (const Json& user : _users()) {
        const std::string group = json_text(user, "group");
        for (const std::string& n : names)
            if (group == n) holders.insert(json_text(user, "username"));
    }
    if (!holders.empty()) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Group In Use"),
                        to_qstring("Can't delete \u2014 still assigned to: " +
                                   joined(visible_names(std::vector<std::string>(holders.begin(), holders.end()))) +
                                   "\nReassign or delete those users first."));
        return;
    }
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Group(s)"),
                            to_qstring("Delete " + joined(visible_names(names)) + "?"), {}, {}))
        return;
    Json& list = _writable("groups");
    // Each name is looked up afresh, so earlier removals can't shift the wrong entry into place.
    // One entry goes per selected row: from Operator, Admin, Operator with one Operator row
    // selected, Admin and one Operator remain.
    for (const std::string& n : names) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (entry_text(list[i]) != n) continue;
            list.erase(i);
            // Leaves the inner loop at once, since the elements after `i` have moved down by one.
            break;
        }
    }
    changed = true;
    _refresh_groups();
    _refresh_users();
}

// ---- The Users tab ----------------------------------------------------------------------------

QWidget* UserManagerDialog::_build_users_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    _usr_table = new QTableWidget(0, static_cast<int>(_USER_COLS.size()), page);
    _usr_table->setHorizontalHeaderLabels(_USER_COLS);
    _usr_table->horizontalHeader()->setSectionResizeMode(_COL_USERNAME, QHeaderView::Stretch);
    {
        // Wide enough for the longer of the row buttons' texts in the user's font.
        QPushButton probe(QStringLiteral("Change Password\u2026"));
        // Keeps whichever is wider, the column's present width or the button's size hint plus 4
        // pixels, so the column never shrinks.
        _usr_table->setColumnWidth(_COL_PASSWORD,
                                   std::max(_usr_table->columnWidth(_COL_PASSWORD), probe.sizeHint().width() + 4));
    }
    _usr_table->setStyleSheet(TABLE_STYLE);
    connect(_usr_table, &QTableWidget::itemChanged, this, &UserManagerDialog::_on_user_item_changed);
    // Scrolling brings up rows that have no widgets yet, and so does showing or enlarging the
    // viewport, which the watcher below reports. Both lead to the same fill function, which skips
    // finished rows.
    connect(_usr_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _fill_visible_rows(); });
    new ShowResizeWatcher(_usr_table->viewport(), [this] { _fill_visible_rows(); });
    layout->addWidget(_usr_table, 1);

    layout->addLayout(_add_delete_row(QStringLiteral("+ Add User"), &UserManagerDialog::_add_user, &UserManagerDialog::_delete_user));
    return page;
}

void UserManagerDialog::_refresh_users() {
    const Json& users = _users();
    // Setting items makes the table emit itemChanged, and without the blocker
    // _on_user_item_changed would take this filling for edits by the user.
    const QSignalBlocker block(_usr_table);
    const BulkTableUpdate bulk(_usr_table);
    // Emptied first, so no cell widget of the last build survives into this one.
    _usr_table->setRowCount(0);
    const int rows = static_cast<int>(users.size());
    _usr_table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const Json& user = users[static_cast<std::size_t>(r)];
        auto* username = new QTableWidgetItem;
        show_stored_name(*username, json_text(user, "username"));
        _usr_table->setItem(r, _COL_USERNAME, username);

        auto* enabled = new QTableWidgetItem;
        // The item is not editable as text; the check box is the only thing the user can change in
        // this cell.
        enabled->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        enabled->setCheckState(user_enabled(user) ? Qt::Checked : Qt::Unchecked);
        _usr_table->setItem(r, _COL_ENABLED, enabled);

        auto* pw_set = new QTableWidgetItem(user_has_password(user) ? QStringLiteral("Yes") : QStringLiteral("No"));
        pw_set->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        pw_set->setTextAlignment(Qt::AlignCenter);
        _usr_table->setItem(r, _COL_PW_SET, pw_set);
    }
    // The first rows get their widgets even while the table is hidden. With no users the last row
    // is -1 and the loop does nothing; the call after this one adds the rows in view.
    _fill_row_widgets(0, std::min(rows, _EAGER_ROWS) - 1);
    _fill_visible_rows();
}

// Can be called repeatedly with overlapping or out-of-range rows: the range is clamped to the
// list, and rows already filled are skipped. Testing the group cell is enough, because the combo
// box and the button are always created together.
void UserManagerDialog::_fill_row_widgets(int first, int last) {
    const Json& users = _users();
    last = std::min(last, static_cast<int>(users.size()) - 1);
    for (int r = std::max(first, 0); r <= last; ++r) {
        if (_usr_table->cellWidget(r, _COL_GROUP)) continue;
        _usr_table->setCellWidget(r, _COL_GROUP, _make_group_combo(r));
        const bool has_password = user_has_password(users[static_cast<std::size_t>(r)]);
        auto* button = new QPushButton(has_password ? QStringLiteral("Change Password\u2026")
                                                    : QStringLiteral("Set Password\u2026"));
        // The handler remembers a row number, which stays right only because adding and deleting
        // users rebuild all the row widgets through _refresh_users.
        connect(button, &QPushButton::clicked, this, [this, r] { _set_password(r); });
        _usr_table->setCellWidget(r, _COL_PASSWORD, button);
    }
}

void UserManagerDialog::_fill_visible_rows() {
    // A hidden table has no useful row positions to ask for; the watcher calls again when the
    // viewport is shown.
    if (!_usr_table->isVisible() || _usr_table->rowCount() == 0) return;
    const int first = _usr_table->rowAt(0);
    if (first < 0) return;
    const int bottom = _usr_table->rowAt(_usr_table->viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the foot of the viewport, in which case the last row
    // of the table is in view.
    const int last = bottom < 0 ? _usr_table->rowCount() - 1 : bottom;
    // A page's margin either way, so a short scroll finds its rows complete.
    const int page = last - first + 1;
    // With rows 10 to 19 in view a page is 10 rows, so rows 0 to 29 are filled; _fill_row_widgets
    // cuts that to 24 if there are only 25 users.
    _fill_row_widgets(first - page, last + page);
}

QComboBox* UserManagerDialog::_make_group_combo(int row) {
    auto* combo = new QComboBox;
    QStringList names;
    for (const Json& g : _groups()) names << to_qstring(entry_text(g));
    const Json& users = _users();
    const QString current =
        row >= 0 && row < static_cast<int>(users.size())
            ? to_qstring(json_text(users[static_cast<std::size_t>(row)], "group"))
            : QString();
    // A group missing from the list is still shown; a user without a group shows an empty first
    // entry, so the first group is never taken for the user's own.
    if (!current.isEmpty() && !names.contains(current)) names << current;
    // With no groups at all the list stays empty and the combo box has no entries.
    if (current.isEmpty() && !names.isEmpty()) names.prepend(QString());
    // Each shown as a stored name is, the stored name kept as the entry's data.
    for (const QString& n : names) combo->addItem(shown_name(to_std(n)), n);
    // For groups Operator and Admin and a user in the unlisted group Guest, Guest was appended as
    // the third entry and index 2 is selected.
    if (!current.isEmpty()) combo->setCurrentIndex(static_cast<int>(names.indexOf(current)));
    // Connected only now, so filling and selecting write nothing into the record.
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, row, combo](int index) { _on_group_changed(row, combo->itemData(index).toString()); });
    return combo;
}

// Receives the stored name from the entry's data, not the shown text, and an empty value when the
// blank entry is picked. Nothing needs rebuilding, as the combo box already shows the choice, and
// _delete_group reads the live record when it looks for holders.
void UserManagerDialog::_on_group_changed(int row, const QString& value) {
    Json* record = _user_record(row);
    if (!record) return;
    (*record)["group"] = to_std(value);
    changed = true;
}

// Handles edits of the username and the enabled check box; changes in other columns are ignored. A
// refused username is put back into the cell from the record, so table and map agree again.
void UserManagerDialog::_on_user_item_changed(QTableWidgetItem* item) {
    if (!item) return;
    const int row = item->row();
    if (row < 0 || row >= _user_count()) return;
    if (item->column() == _COL_USERNAME) {
        // Left as shown, the cell names the stored name and not its escapes.
        const std::string stored = to_std(item->data(STORED_NAME_ROLE).toString());
        const std::string name(py_strip(name_shown_in(*item, true)));
        // Runs before the uniqueness check and only when the name differs from the stored one, so
        // leaving an existing name as it is never triggers this refusal.
        if (name != stored && refuse_hidden_cell_name(prompts, *item, QStringLiteral("Invalid Username"), "User", name,
                                                      shown_name(stored)))
            return;
        bool valid = !name.empty();
        const Json& users = _users();
        // The row's own record is skipped; otherwise confirming an unchanged name would count as a
        // duplicate of itself.
        for (std::size_t i = 0; valid && i < users.size(); ++i)
            if (static_cast<int>(i) != row && json_text(users[i], "username") == name) valid = false;
        // A list element that is no object has no record to write to and takes the same path as an
        // invalid name.
        Json* record = valid ? _user_record(row) : nullptr;
        if (!record) {
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Invalid Username"),
                            QStringLiteral("Username must be non-empty and unique."));
            // Putting the old name back changes the item again, which would call this handler a
            // second time if the signals weren't blocked.
            const QSignalBlocker block(_usr_table);
            show_stored_name(*item, json_text(_users()[static_cast<std::size_t>(row)], "username"));
            return;
        }
        (*record)["username"] = name;
        changed = true;
        // The cell shows the name as stored, without the blanks typed around it.
        const QSignalBlocker block(_usr_table);
        show_stored_name(*item, name);
        return;
    }
    if (item->column() == _COL_ENABLED) {
        Json* record = _user_record(row);
        if (!record) return;
        (*record)["enabled"] = item->checkState() == Qt::Checked;
        changed = true;
    }
}

void UserManagerDialog::_add_user() {
    // A new user is given the first group below, so the list must have at least one entry before
    // that index is read.
    if (_groups().empty()) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("No Groups"),
                        QStringLiteral("Define at least one Group first."));
        return;
    }
    const std::optional<std::string> asked = _ask_name(QStringLiteral("Add User"), QStringLiteral("Username:"));
    if (!asked) return;
    const std::string& name = *asked;
    for (const Json& user : _users()) {
        if (json_text(user, "username") != name) continue;
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Duplicate User"),
                        to_qstring("A user named \"" + visible_name(name) + "\" already exists."));
        return;
    }
    Json record = Json::object();
    record["username"] = name;
    // Hash and salt stay empty until _set_password fills them both.
    record["password_hash"] = "";
    record["salt"] = "";
    // With groups Operator and Admin the new user starts in Operator; the combo box in the row
    // changes it.
    record["group"] = entry_text(_groups()[0]);
    record["enabled"] = true;
    _writable("users").push_back(std::move(record));
    changed = true;
    _refresh_users();
}

void UserManagerDialog::_delete_user() {
    // These rows are used directly as indices into the users list. They must come in ascending
    // order, since the removal walks them backwards: for rows 1 and 3, index 3 goes first and
    // index 1 still means the same user.
    const std::vector<int> rows = selected_rows(_usr_table);
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete User(s)"),
                            QStringLiteral("Delete the selected user(s)?"), {}, {}))
        return;
    Json& users = _writable("users");
    // Highest first, so the lower indices stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < static_cast<int>(users.size())) users.erase(static_cast<std::size_t>(*it));
    changed = true;
    _refresh_users();
}

void UserManagerDialog::_set_password(int row) {
    if (row < 0 || row >= _user_count()) return;
    SetPasswordDialog dlg(shown_name(json_text(_users()[static_cast<std::size_t>(row)], "username")), this);
    if (prompts.run_modal(&dlg) != QDialog::Accepted || !dlg.password || dlg.password->isEmpty()) return;
    // Looked up only after the modal dialog has closed, so no pointer into the list is held while
    // other events are being handled.
    Json* record = _user_record(row);
    if (!record) return;
    // The result is collected here before the record is touched. If hashing fails, the old hash
    // and salt stay in place as a matching pair and the password remains unchanged.
    std::pair<std::string, std::string> hashed;
    try {
        // No salt given: a fresh one for every password set.
        hashed = hash_password(to_std(*dlg.password));
    } catch (const SecurityError& e) {
        prompts.message(this, QMessageBox::Critical, QStringLiteral("Set Password"),
                        QStringLiteral("The password could not be set: ") + QString::fromUtf8(e.what()));
        return;
    }
    (*record)["password_hash"] = hashed.first;
    (*record)["salt"] = hashed.second;
    changed = true;
    // Rebuilds the rows so the "Password Set" cell and the button's caption follow the new state.
    _refresh_users();
}

}  // namespace velquor
