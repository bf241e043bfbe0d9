#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/header_fit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "hmi/canvas/group_picker_dialog.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

QString bg_style(const QString& colour) {
    return QStringLiteral("background:%1; border:1px solid #c8d0e0;").arg(colour);
}

std::optional<QStringList> run_group_picker(const QStringList& current, const QStringList& all, QWidget* parent) {
    GroupPickerDialog picker(current, all, parent);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.selected;
}

QStringList screen_text_list(const Json& list) {
    QStringList out;
    if (list.is_array())
        for (const Json& t : list) out << to_qstring(value_to_text(t));
    return out;
}

}  // namespace

ScreenSettingsDialog::ScreenSettingsDialog(const Json& screens, int current_screen, const QString& live_background,
                                           const Json& masters, const QStringList& all_groups,
                                           const std::string& screen_nav_tag, ColorPicker pick_color,
                                           GroupPicker pick_groups, QWidget* parent)
    : QDialog(parent),
      _pick_color(std::move(pick_color)),
      _pick_groups(pick_groups ? std::move(pick_groups) : GroupPicker(run_group_picker)),
      _current_screen(current_screen),
      _masters(masters.is_array() ? masters : Json::array()),
      _live_background(live_background),
      _all_groups(all_groups) {
    setWindowTitle(QStringLiteral("Screen Settings"));
    setMinimumWidth(420);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    _nav_edit = new QLineEdit(to_qstring(screen_nav_tag));
    _nav_edit->setStyleSheet(QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:3px;"));
    _nav_edit->setPlaceholderText(QStringLiteral("e.g. HMI.ScreenSelect"));
    form->addRow(QStringLiteral("Screen Nav Tag:"), _nav_edit);
    layout->addLayout(form);
    auto* hint = new QLabel(QStringLiteral("When the PLC writes a value to this tag equal to a Screen ID,\n"
                                           "the HMI switches to that screen automatically."));
    hint->setStyleSheet(look::hint_style());
    layout->addWidget(hint);

    const std::size_t n = screens.is_array() ? screens.size() : 0;
    for (std::size_t r = 0; r < n; ++r) {
        const Json& s = screens[r];
        allowed_groups_by_row.push_back(screen_text_list(json_member(s, "allowed_groups")));
        bg_by_row.push_back(_screen_bg(static_cast<int>(r), s));
        master_id_by_row.push_back(json_member(s, "master_id"));
    }

    _table = new QTableWidget(static_cast<int>(n), 5, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("Screen ID"), QStringLiteral("Name"), QStringLiteral("Allowed Groups"),
                                       QStringLiteral("Background"), QStringLiteral("Master")});
    _table->horizontalHeader()->setSectionResizeMode(COL_NAME, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff;"));
    for (std::size_t r = 0; r < n; ++r) {
        const int row = static_cast<int>(r);
        const Json& s = screens[r];
        _table->setItem(row, COL_ID, new QTableWidgetItem(to_qstring(value_to_text(json_member(s, "screen_id")))));
        auto* name = new QTableWidgetItem;
        show_stored_name(*name, json_text(s, "name"));
        _table->setItem(row, COL_NAME, name);
        auto* groups = new QTableWidgetItem(_groups_text(row));
        groups->setFlags(groups->flags() & ~Qt::ItemIsEditable);
        groups->setToolTip(QStringLiteral("Double-click to choose which User Groups may view this screen."));
        _table->setItem(row, COL_GROUPS, groups);
        _table->setCellWidget(row, COL_BACKGROUND, _bg_button(row));
        _table->setCellWidget(row, COL_MASTER, _master_combo(row));
    }
    // The colour buttons and master boxes show their whole text.
    _table->resizeColumnToContents(COL_BACKGROUND);
    _table->resizeColumnToContents(COL_MASTER);
    look::keep_header_titles_whole(_table->horizontalHeader());
    look::keep_columns_whole(_table);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &ScreenSettingsDialog::_edit_groups);
    connect(_table, &QTableWidget::itemChanged, this, &ScreenSettingsDialog::_on_item_changed);
    layout->addWidget(_table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setStyleSheet(look::ok_box_buttons());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ScreenSettingsDialog::_on_item_changed(QTableWidgetItem* item) {
    if (!item || item->column() != COL_NAME) return;
    // Left as shown, the cell names the stored name and not its escapes.
    const std::string before = to_std(item->data(STORED_NAME_ROLE).toString());
    const std::string name = name_shown_in(*item);
    if (name == before || refuse_hidden_cell_name(prompts, *item, QStringLiteral("Screen Name"), "Screen", name,
                                                  shown_name(before)))
        return;
    // Taken: the cell keeps what was typed and names the new name from now on.
    const QSignalBlocker block(_table);
    item->setData(STORED_NAME_ROLE, to_qstring(name));
}

QString ScreenSettingsDialog::_screen_bg(int i, const Json& s) const {
    if (i == _current_screen) return _live_background;
    const Json& canvas = json_member(s, "canvas");
    const Json& bg = json_member(canvas, "background_color");
    return bg.is_null() ? QStringLiteral("#ffffff") : to_qstring(value_to_text(bg));
}

QString ScreenSettingsDialog::_groups_text(int row) const {
    const QStringList& groups = allowed_groups_by_row[static_cast<std::size_t>(row)];
    if (groups.isEmpty()) return QStringLiteral("(everyone)");
    QStringList shown;
    for (const QString& g : groups) shown << shown_name(to_std(g));
    return shown.join(QStringLiteral(", "));
}

QPushButton* ScreenSettingsDialog::_bg_button(int row) {
    auto* button = new QPushButton;
    button->setFixedHeight(22);
    button->setStyleSheet(bg_style(bg_by_row[static_cast<std::size_t>(row)]));
    connect(button, &QPushButton::clicked, this, [this, row] { _pick(row); });
    return button;
}

void ScreenSettingsDialog::_pick(int row) {
    if (!_pick_color || row < 0 || static_cast<std::size_t>(row) >= bg_by_row.size()) return;
    QString& colour = bg_by_row[static_cast<std::size_t>(row)];
    const QColor chosen = _pick_color(colour);
    if (!chosen.isValid()) return;
    colour = chosen.name(QColor::HexRgb);
    if (auto* button = qobject_cast<QPushButton*>(_table->cellWidget(row, COL_BACKGROUND)))
        button->setStyleSheet(bg_style(colour));
}

QComboBox* ScreenSettingsDialog::_master_combo(int row) {
    auto* combo = new QComboBox;
    // Entry i + 1 carries master i's id; entry 0 carries none.
    combo->addItem(QStringLiteral("(None)"));
    for (const Json& m : _masters) combo->addItem(shown_name(json_text(m, "name")));
    const Json& current = master_id_by_row[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < _masters.size(); ++i)
        if (ids_equal(json_member(_masters[i], "master_id"), current)) {
            combo->setCurrentIndex(static_cast<int>(i) + 1);
            break;
        }
    // Connected after the selection: a dangling id stays in the copy until the user chooses.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, row](int index) {
        master_id_by_row[static_cast<std::size_t>(row)] =
            index <= 0 ? Json() : json_member(_masters[static_cast<std::size_t>(index - 1)], "master_id");
    });
    return combo;
}

void ScreenSettingsDialog::_edit_groups(int row, int col) {
    if (col != COL_GROUPS || row < 0 || static_cast<std::size_t>(row) >= allowed_groups_by_row.size()) return;
    _groups_row = row;
    const std::optional<QStringList> chosen =
        _pick_groups(allowed_groups_by_row[static_cast<std::size_t>(row)], _all_groups, this);
    _groups_row = -1;
    if (!chosen) return;
    allowed_groups_by_row[static_cast<std::size_t>(row)] = *chosen;
    if (QTableWidgetItem* item = _table->item(row, COL_GROUPS)) item->setText(_groups_text(row));
}

void ScreenSettingsDialog::take_open_group_picks() {
    if (_groups_row < 0 || static_cast<std::size_t>(_groups_row) >= allowed_groups_by_row.size()) return;
    for (const GroupPickerDialog* picker : findChildren<GroupPickerDialog*>()) {
        if (!picker->isVisible()) continue;
        allowed_groups_by_row[static_cast<std::size_t>(_groups_row)] = picker->checked();
        if (QTableWidgetItem* item = _table->item(_groups_row, COL_GROUPS)) item->setText(_groups_text(_groups_row));
    }
}

std::string ScreenSettingsDialog::screen_nav_tag() const { return to_std(_nav_edit->text().trimmed()); }

std::optional<std::int64_t> ScreenSettingsDialog::screen_id_at(int row) const {
    const QTableWidgetItem* item = _table->item(row, COL_ID);
    if (!item) return std::nullopt;
    return int_from_text(to_std(item->text()));
}

std::optional<std::string> ScreenSettingsDialog::name_at(int row) const {
    const QTableWidgetItem* item = _table->item(row, COL_NAME);
    if (!item) return std::nullopt;
    return name_shown_in(*item);
}

}  // namespace velquor
