#pragma once
// "Recipe Editor": the stored rows of one recipe database, one table row per recipe and one column
// per recipe tag. Cell edits are written straight back; rows can be added, duplicated under a
// generated key, deleted, looked up by key and exported. Non-modal, so it can outlive the dialog
// that opened it: it keeps the profile's id, never a reference into the profile list, and finds
// the profile again on every use.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class RecipeEditorDialog : public QDialog {
    Q_OBJECT
public:
    // The profile with that recipe_id as it is now, or null once it has been deleted.
    using ProfileLookup = std::function<const Json*(const Json& recipe_id)>;
    using Keyboard = std::function<std::pair<QString, bool>(QWidget* parent, const QString& title,
                                                            const QString& current)>;
    using SaveFileName = std::function<QString(QWidget* parent, const QString& caption, const QString& name,
                                               const QString& filter, bool keyboard,
                                               QFileDialog::Options options)>;

    static constexpr int _ROW_ID_ROLE = Qt::UserRole;
    static constexpr int FETCH_LIMIT = 500;

    // Without `lookup` the editor works on its own copy of `profile`.
    RecipeEditorDialog(const Json& profile, std::string db_path, bool read_only = false, QWidget* parent = nullptr,
                       ProfileLookup lookup = {});

    // The newest rows, newest first.
    void refresh();

    const bool read_only;
    // The boxes run through here; the keyboard and the Save dialog are the touch panel's own.
    LogicPrompts prompts = LogicPrompts::standard();
    Keyboard keyboard;
    SaveFileName save_file_name;
    // Where the editor says why it closed itself (the main window's status bar); may be empty.
    std::function<void(const QString&)> status_message;
    // The data type of a recipe tag, so that a cell is stored only when its tag can take it; when
    // empty every text is stored.
    std::function<std::string(const std::string& tag)> tag_data_type;
    // Why a value of its type cannot reach the tag's device address whole (a number wider than
    // its register), or nothing; when empty no address is asked.
    std::function<std::optional<std::string>(const std::string& tag, const Json& value)> tag_write_refusal;

    bool eventFilter(QObject* watched, QEvent* event) override;

    Json _recipe_id;
    Json _own_profile;
    ProfileLookup _lookup;
    std::string _db_path;
    bool _kb_enabled = false;
    QCheckBox* _cb_kb = nullptr;
    QLabel* _lbl_hint = nullptr;
    QLineEdit* _e_lookup = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_add = nullptr;
    QPushButton* _btn_delete = nullptr;
    QPushButton* _btn_duplicate = nullptr;

    void _show_rows(const std::vector<Json>& rows);
    void _do_lookup();
    void _on_item_changed(QTableWidgetItem* item);
    void _on_cell_clicked(int row, int column);
    void _on_kb_toggled(bool on);
    void _add_row();
    void _delete_selected();
    void _duplicate_selected();
    void _export_csv();

private:
    // The current profile; null (and the editor closing) once it has been deleted.
    const Json* _profile();
    std::string _text_of(const char* key);
    Json _descriptions();
};

// The generated key of a copy: base_Copy, then base_Copy2, base_Copy3 … until one is not taken;
// "Recipe" stands in for an empty base.
std::string copy_name(const std::string& base, const std::set<std::string>& taken);

// A lookup by recipe_id into a list that stays where it is (the main window's own list).
RecipeEditorDialog::ProfileLookup profile_lookup_in(const Json& recipes);

}  // namespace velquor
