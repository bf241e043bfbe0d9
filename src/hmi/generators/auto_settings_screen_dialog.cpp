#include "hmi/generators/auto_settings_screen_dialog.h"

#include <cmath>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "hmi/canvas/canvas.h"
#include "hmi/app/dialog_look.h"
#include "hmi/generators/generator_dialog_parts.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr int MAX_GRID_NR = 999;
constexpr int MAX_SPAN = 50;
constexpr QSize MIN_SIZE(700, 460);

QSpinBox* spin(QWidget* parent, int lo, int hi, int value) {
    auto* s = new QSpinBox(parent);
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

// The grid's row count; the canvas default when the settings lack a whole number for it.
int zone_rows_of(const Json& grid) {
    const Json& v = json_member(grid, "zone_rows");
    double n = 0;
    if (v.is_number_integer()) {
        // Clamped to what the field can show; values beyond int are far past it anyway.
        if (v.is_number_unsigned()) return std::min<std::uint64_t>(v.get<std::uint64_t>(), std::numeric_limits<int>::max());
        n = static_cast<double>(v.get<std::int64_t>());
    } else if (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::trunc(v.get<double>())) {
        n = v.get<double>();
    } else {
        return DEFAULT_ROWS;
    }
    return static_cast<int>(std::clamp<double>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

AutoSettingsScreenDialog::AutoSettingsScreenDialog(const Json& sequences, const Json& screens,
                                                   const Json& grid_settings, QWidget* parent)
    : QDialog(parent), _sequences(sequences_with_steps(sequences)), _zone_rows(zone_rows_of(grid_settings)) {
    if (screens.is_array())
        for (const Json& s : screens) _existing_names.insert(to_qstring(json_text(s, "name")));

    setWindowTitle(QStringLiteral("Auto Settings Screen"));
    setMinimumSize(MIN_SIZE);
    setStyleSheet(look::panel_style());
    auto* lay = new QVBoxLayout(this);

    auto* help = new QLabel(QStringLiteral(
        "Creates one new Screen with a Grid View widget per checked step of the chosen Sequence — column 1 shows "
        "static labels, columns 2-3 are Write-enabled Min/Max and Dwell-Time/Max-Time tag cells. The first Grid "
        "View starts at the chosen starting Grid Nr (zone A1 by default); each widget after it fills downward "
        "(top to bottom) until the Bottom End Grid Nr, then wraps sideways into the next column — no Grid View is "
        "ever placed below that row. Drag items in Select Steps to control placement order; each column's own "
        "width is set in Zone Grid cells below. Check \"Generate Recipe\" to also build a matching Recipe from the "
        "same Grid View tags."),
                            this);
    help->setWordWrap(true);
    help->setStyleSheet(look::hint_style());
    lay->addWidget(help);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* form = new QFormLayout;
    _combo = new QComboBox(this);
    _name_edit = new QLineEdit(this);
    _recipe_check = new QCheckBox(QStringLiteral("Generate Recipe"), this);
    _recipe_check->setChecked(generate_recipe);
    _recipe_check->setToolTip(QStringLiteral(
        "Creates/updates a Recipe named \"Recipe_<Sequence Name>\" with one column per Grid View tag "
        "(Min/Max/Time/Time_Max of the checked steps), described as that tag name minus the \"<Sequence Name>_\" "
        "prefix. Also creates the recipe's own control tags if missing: Recipe_ID_<Sequence Name> (Assigned Unique "
        "ID), Recipe_<Sequence Name>_Save_Trigger, ..._Load_Trigger, ..._Edit_Trigger, and database file "
        "\"Recipe_<Sequence Name>.db\"."));
    _start_col_spin = spin(this, 1, MAX_GRID_NR, start_zone_col + 1);
    _start_row_spin = spin(this, 1, MAX_GRID_NR, start_zone_row + 1);
    _bottom_row_spin = spin(this, 1, MAX_GRID_NR, _zone_rows);
    _col1_spin = spin(this, 1, MAX_SPAN, col_spans[0]);
    _col2_spin = spin(this, 1, MAX_SPAN, col_spans[1]);
    _col3_spin = spin(this, 1, MAX_SPAN, col_spans[2]);
    _rows_spin = spin(this, 1, MAX_SPAN, rows_span);
    _font_spin = spin(this, 4, 40, font_size);
    form->addRow(QStringLiteral("Sequence:"), _combo);
    form->addRow(QStringLiteral("Screen Name:"), _name_edit);
    form->addRow(_recipe_check);
    form->addRow(QStringLiteral("Start Column (Grid Nr):"), _start_col_spin);
    form->addRow(QStringLiteral("Start Row (Grid Nr):"), _start_row_spin);
    form->addRow(QStringLiteral("Bottom End Grid Nr:"), _bottom_row_spin);
    form->addRow(QStringLiteral("Column 1 Width (Grids) — Label:"), _col1_spin);
    form->addRow(QStringLiteral("Column 2 Width (Grids) — Min/Time:"), _col2_spin);
    form->addRow(QStringLiteral("Column 3 Width (Grids) — Max/Max Time:"), _col3_spin);
    form->addRow(QStringLiteral("Nr of Grids for Rows:"), _rows_spin);
    form->addRow(QStringLiteral("Font Size:"), _font_spin);
    left->addLayout(form);
    left->addStretch();

    auto* right = new QVBoxLayout;
    right->addLayout(step_list_header(QStringLiteral("Select Steps (drag to reorder):"), this,
                                      [this](bool checked) { _set_all_steps_checked(checked); }));
    _steps_list = new QListWidget(this);
    _steps_list->setStyleSheet(look::list_style());
    _steps_list->setDragDropMode(QAbstractItemView::InternalMove);
    _steps_list->setDefaultDropAction(Qt::MoveAction);
    right->addWidget(_steps_list, 1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    lay->addLayout(columns, 1);

    _btn_generate = add_cancel_and_primary(this, lay, QStringLiteral("Generate"));
    connect(_btn_generate, &QPushButton::clicked, this, [this] { _on_generate(); });
    wire_sequence_combo(_combo, _sequences, this, [this](int idx) { _on_sequence_changed(idx); });
}

QString AutoSettingsScreenDialog::_unique_name(const QString& base) const {
    if (!_existing_names.count(base)) return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n);
        if (!_existing_names.count(candidate)) return candidate;
    }
}

namespace {

// The entry is at least as wide as the name it was given, so a long sequence's screen name is
// read whole, its beginning included; the user may still shorten it.
void widen_to_text(QLineEdit* e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    const int chrome = e->width() - e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width();
    const QMargins margins = e->textMargins();
    // Two pixels stay clear on either side of the text, as the entry draws it.
    const int need = e->fontMetrics().horizontalAdvance(e->text()) + 1 + 4 + margins.left() + margins.right() + chrome;
    if (need > e->minimumWidth()) e->setMinimumWidth(need);
    e->setCursorPosition(0);
}

}  // namespace

void AutoSettingsScreenDialog::_on_sequence_changed(int idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= _sequences.size()) return;
    const Json& seq = *_sequences[static_cast<std::size_t>(idx)];
    show_stored_name(*_name_edit, to_std(_unique_name(to_qstring(json_text(seq, "name")) + QStringLiteral(" Settings"))));
    widen_to_text(_name_edit);
    fill_step_list(_steps_list, seq);
    // The window never gets smaller than its rows need: a long sequence name widens the form, and
    // a window opened at two thirds of a scaled screen would squeeze the form's fields under the
    // step list.
    setMinimumSize(MIN_SIZE.expandedTo(layout()->totalMinimumSize()));
}

void AutoSettingsScreenDialog::_set_all_steps_checked(bool checked) { set_all_checked(_steps_list, checked); }

void AutoSettingsScreenDialog::_on_generate() {
    const int idx = _combo->currentIndex();
    if (idx < 0 || static_cast<std::size_t>(idx) >= _sequences.size()) return;
    const QStringList steps = checked_texts(_steps_list);
    const QString title = windowTitle();
    if (steps.isEmpty()) {
        prompts.message(this, QMessageBox::Information, title,
                        QStringLiteral("Select at least one step to generate a Grid View for."));
        return;
    }
    if (_bottom_row_spin->value() < _start_row_spin->value()) {
        prompts.message(this, QMessageBox::Information, title,
                        QStringLiteral("Bottom End Grid Nr must be greater than or equal to Start Row (Grid Nr)."));
        return;
    }
    const Json& seq = *_sequences[static_cast<std::size_t>(idx)];
    // Left as offered, the field names the offered name and not its escapes.
    QString name = to_qstring(name_shown_in(*_name_edit, true));
    // A screen needs a name: a nameless sequence falls back to "Settings" as well.
    if (name.isEmpty()) name = to_qstring(json_text(seq, "name")).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Settings");
    // The new screen takes it: one that would show as another is refused, the field kept as typed.
    if (refuse_hidden_name(prompts, this, title, "Screen", to_std(name))) return;
    selected_sequence = &seq;
    selected_step_names = steps;
    screen_name = name;
    col_spans = {_col1_spin->value(), _col2_spin->value(), _col3_spin->value()};
    rows_span = _rows_spin->value();
    font_size = _font_spin->value();
    start_zone_col = _start_col_spin->value() - 1;
    start_zone_row = _start_row_spin->value() - 1;
    bottom_end_zone_row = _bottom_row_spin->value() - 1;
    generate_recipe = _recipe_check->isChecked();
    accept();
}

}  // namespace velquor
