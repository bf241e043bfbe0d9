#pragma once
// The User Management dialog: the switch that asks for a login on entering Run mode, the user
// groups, and the users with their group, enabled state and password. It edits the project's live
// security map in place (no working copy, no Cancel); the caller reads `changed` afterwards.
//
// Plain passwords live only in the password dialog's fields for one Set Password; the record gets
// the salted hash alone, and neither is ever logged.
#include <optional>
#include <string>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

// The new password of one user, typed twice. Nothing is trimmed; the only rule is non-empty.
class SetPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit SetPasswordDialog(const QString& username, QWidget* parent = nullptr);

    // Set only by an accepted dialog.
    std::optional<QString> password;
    QLineEdit* _e_pw = nullptr;
    QLineEdit* _e_confirm = nullptr;
    QLabel* _lbl_error = nullptr;
    QDialogButtonBox* _buttons = nullptr;

    void _on_ok();
};

class UserManagerDialog : public QDialog {
    Q_OBJECT
public:
    // `security_data`: the project's live security map, which must outlive the dialog. Missing
    // `enabled`, `groups` and `users` keys are added with their defaults.
    explicit UserManagerDialog(Json& security_data, QWidget* parent = nullptr);

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _security;
    // True once anything in the map was edited.
    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();

    QCheckBox* _cb_enabled = nullptr;
    QTableWidget* _grp_table = nullptr;
    QTableWidget* _usr_table = nullptr;

    static const QStringList _USER_COLS;
    static constexpr int _COL_USERNAME = 0;
    static constexpr int _COL_GROUP = 1;
    static constexpr int _COL_ENABLED = 2;
    static constexpr int _COL_PW_SET = 3;
    static constexpr int _COL_PASSWORD = 4;

    void _on_enabled_toggled(bool val);

    QWidget* _build_groups_tab();
    void _refresh_groups();
    void _add_group();
    void _delete_group();

    QWidget* _build_users_tab();
    // Rebuilds every row from the records; writes nothing into them.
    void _refresh_users();
    // A row's group box and password button are made when the row first comes into view (and at
    // once for the first rows): a thousand of them would take the better part of a second.
    static constexpr int _EAGER_ROWS = 32;
    void _fill_row_widgets(int first, int last);
    void _fill_visible_rows();
    QComboBox* _make_group_combo(int row);
    void _on_group_changed(int row, const QString& value);
    void _on_user_item_changed(QTableWidgetItem* item);
    void _add_user();
    void _delete_user();
    void _set_password(int row);

private:
    // The live lists, looked up at every use: a list that a hand-edited file holds as something
    // else reads as empty, and is replaced by a list when an entry is added.
    const Json& _groups() const;
    const Json& _users() const;
    Json& _writable(const char* key);
    int _user_count() const;
    // The trimmed answer of a name prompt; nothing when it was cancelled or left blank.
    std::optional<std::string> _ask_name(const QString& title, const QString& label);
    // The "+ Add …" and "Delete" buttons below a tab's table, at its left.
    QHBoxLayout* _add_delete_row(const QString& add_text, void (UserManagerDialog::*on_add)(),
                                 void (UserManagerDialog::*on_delete)());
    // The record of that row, when the row exists and holds a record.
    Json* _user_record(int row);
};

}  // namespace velquor
