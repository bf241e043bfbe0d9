#pragma once
// ScreenSettingsDialog ("Screen Settings"): one table of every screen's id, name, allowed user
// groups, background colour and master template, with the project's Screen Navigation Tag above
// it. The edits collect in working copies, one entry per row (row r is the screen at index r);
// the caller reads them after an accepted run and applies them, so Cancel changes nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class ScreenSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Returns the chosen colour, or an invalid one when the user cancels.
    using ColorPicker = std::function<QColor(const QString& current)>;
    // Returns the chosen groups, or nothing when the user cancels.
    using GroupPicker =
        std::function<std::optional<QStringList>(const QStringList& current, const QStringList& all, QWidget* parent)>;

    // screens, masters: read while the dialog is built, never changed. live_background: the
    // colour of the screen shown (row current_screen), which may not be stored yet.
    ScreenSettingsDialog(const Json& screens, int current_screen, const QString& live_background, const Json& masters,
                         const QStringList& all_groups, const std::string& screen_nav_tag, ColorPicker pick_color,
                         GroupPicker pick_groups = {}, QWidget* parent = nullptr);

    static constexpr int COL_ID = 0;
    static constexpr int COL_NAME = 1;
    static constexpr int COL_GROUPS = 2;
    static constexpr int COL_BACKGROUND = 3;
    static constexpr int COL_MASTER = 4;

    // Working copies.
    std::vector<QStringList> allowed_groups_by_row;
    std::vector<QString> bg_by_row;
    std::vector<Json> master_id_by_row;  // null for "(None)"

    QLineEdit* _nav_edit = nullptr;
    QTableWidget* _table = nullptr;

    QString _screen_bg(int i, const Json& s) const;
    QString _groups_text(int row) const;
    QPushButton* _bg_button(int row);
    QComboBox* _master_combo(int row);
    void _edit_groups(int row, int col);
    // The boxes ticked in a group picker still open, taken into its row as its OK would: a close
    // or a signal applies this dialog while the picker is open above it.
    void take_open_group_picks();
    void _pick(int row);
    // A name typed into a Name cell: one that would show as another is refused.
    void _on_item_changed(QTableWidgetItem* item);
    LogicPrompts prompts = LogicPrompts::standard();

    // What OK applies.
    std::string screen_nav_tag() const;
    // The typed id, or nothing when the cell does not read as a whole decimal number.
    std::optional<std::int64_t> screen_id_at(int row) const;
    // The typed name as it is, or nothing when the row has no name cell.
    std::optional<std::string> name_at(int row) const;

    // How a colour and a group list are chosen (replaceable while the dialog is open).
    ColorPicker _pick_color;
    GroupPicker _pick_groups;

private:
    int _current_screen;
    Json _masters;
    QString _live_background;
    QStringList _all_groups;
    int _groups_row = -1;  // the row whose group picker is open
};

}  // namespace velquor
