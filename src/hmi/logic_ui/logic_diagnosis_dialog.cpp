#include "hmi/logic_ui/logic_diagnosis_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <vector>

#include "hmi/app/dialog_look.h"
#include "logic/st/logic_value_format.h"
#include "logic/st/st_editor_vocabulary.h"
#include "hmi/qt_text.h"
#include "hmi/tools/window_registry.h"

namespace velquor {

void set_live_cell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        table->setItem(row, column, new QTableWidgetItem(text));
        return;
    }
    if (item->text() != text) item->setText(text);
}

ScanStatus scan_status(double scan_ms, const Json& errors) {
    // Rounded as the value formatter rounds (an exact tie to even), whatever the locale.
    char buf[400];
    const auto end = std::to_chars(buf, buf + sizeof buf, scan_ms, std::chars_format::fixed, 1).ptr;
    QString text = QStringLiteral("Last scan: ") + QString::fromLatin1(buf, end - buf) + QStringLiteral(" ms");
    if (!errors.is_object() || errors.empty())
        return {text + QStringLiteral("  \u2014  no errors"), "color:" + to_qstring(logic::C_OK) + ";"};
    std::string joined;
    for (const auto& [key, message] : errors.items()) {
        if (!joined.empty()) joined += "; ";
        if (!key.starts_with('_')) joined += key + ": ";
        joined += message.is_string() ? message.get<std::string>() : logic::fmt_logic_value(message);
    }
    // Routine and variable names in the texts show escaped, as everywhere else they are shown.
    return {text + QStringLiteral("  \u2014  ") + shown_name(joined), "color:" + to_qstring(logic::C_ERROR) + ";"};
}

namespace {

const QString kDiagnosisEllipsis = QString(QChar(0x2026));

// One "Sequence:" / "Routine:" / "Ladder:" row: the selector over the list's records (text the
// name, data the id, null for a record without one) and its View button.
QComboBox* add_selector_row(LogicDiagnosisDialog* dlg, QVBoxLayout* root, const QString& label, const Json& list,
                            const char* id_key, const QString& button_text, const QString& tooltip,
                            void (LogicDiagnosisDialog::*on_view)()) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(label));
    auto* combo = new QComboBox();
    for (const Json& record : list)
        combo->addItem(shown_name(json_text(record, "name")), QVariant::fromValue(json_member(record, id_key)));
    row->addWidget(combo, 1);
    auto* button = new QPushButton(button_text + kDiagnosisEllipsis);
    button->setToolTip(tooltip);
    QObject::connect(button, &QPushButton::clicked, dlg, on_view);
    row->addWidget(button);
    root->addLayout(row);
    return combo;
}

bool has_records(const Json* list) { return list && list->is_array() && !list->empty(); }

}  // namespace

LogicDiagnosisDialog::LogicDiagnosisDialog(const Json& snapshot, double scan_ms, const Json& errors,
                                           const Json* sequences, const Json* routines, const Json* ladder_routines,
                                           QWidget* parent)
    : LogicDiagnosisWindow(parent), _sequences(sequences), _routines(routines), _ladder_routines(ladder_routines) {
    setWindowTitle(QStringLiteral("Logic Diagnosis"));
    setModal(false);
    setMinimumSize(480, 420);
    setStyleSheet(look::panel_style());
    auto* root = new QVBoxLayout(this);

    if (has_records(_sequences))
        _combo_seq = add_selector_row(this, root, QStringLiteral("Sequence:"), *_sequences, "sequence_id",
                                      QStringLiteral("View Sequence"),
                                      QStringLiteral("Opens the Sequence Designer for the selected sequence in a "
                                                     "read-only live view: the currently executing step highlights "
                                                     "green, and blinks red while that step's own TimeOut has been "
                                                     "exceeded."),
                                      &LogicDiagnosisDialog::_on_view_sequence_clicked);
    if (has_records(_routines))
        _combo_routine = add_selector_row(this, root, QStringLiteral("Routine:"), *_routines, "routine_id",
                                          QStringLiteral("View Routine"),
                                          QStringLiteral("Opens the selected routine's ST source (read-only) "
                                                         "alongside a self-refreshing live table of every tag its "
                                                         "variables are bound to."),
                                          &LogicDiagnosisDialog::_on_view_routine_clicked);
    if (has_records(_ladder_routines))
        _combo_ladder = add_selector_row(this, root, QStringLiteral("Ladder:"), *_ladder_routines, "ladder_id",
                                         QStringLiteral("View Ladder"),
                                         QStringLiteral("Opens the Ladder Designer for the selected routine in a "
                                                        "read-only live view: energized contacts, coils, timers, and "
                                                        "counters highlight green."),
                                         &LogicDiagnosisDialog::_on_view_ladder_clicked);

    auto* filter_row = new QHBoxLayout();
    filter_row->addWidget(new QLabel(QStringLiteral("Filter:")));
    _filter = new QLineEdit();
    _filter->setStyleSheet(QStringLiteral("background:#ffffff; padding:3px;"));
    connect(_filter, &QLineEdit::textChanged, this, &LogicDiagnosisDialog::_apply_filter);
    filter_row->addWidget(_filter);
    root->addLayout(filter_row);

    _table = new QTableWidget(0, 2);
    _table->setHorizontalHeaderLabels({QStringLiteral("Variable"), QStringLiteral("Value")});
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(look::list_style());
    root->addWidget(_table, 1);

    _lbl_status = new QLabel();
    _lbl_status->setWordWrap(true);
    root->addWidget(_lbl_status);

    refresh(snapshot, scan_ms, errors);
}

void LogicDiagnosisDialog::refresh(const Json& snapshot, double scan_ms, const Json& errors) {
    _snapshot = snapshot.is_object() ? snapshot : Json::object();
    _populate(_snapshot);
    const ScanStatus status = scan_status(scan_ms, errors);
    _lbl_status->setStyleSheet(status.style);
    _lbl_status->setText(status.text);
}

void LogicDiagnosisDialog::_apply_filter(const QString&) { _populate(_snapshot); }

void LogicDiagnosisDialog::_populate(const Json& snapshot) {
    // Spaces count: " mot" finds only names with a space before "mot".
    const QString filter = _filter->text().toLower();
    std::vector<std::pair<QString, const Json*>> rows;
    if (snapshot.is_object()) {
        rows.reserve(snapshot.size());
        for (const auto& [name, value] : snapshot.items()) {
            QString shown = shown_name(name);
            if (filter.isEmpty() || shown.toLower().contains(filter)) rows.emplace_back(std::move(shown), &value);
        }
    }
    _table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        set_live_cell(_table, r, 0, rows[static_cast<std::size_t>(r)].first);
        set_live_cell(_table, r, 1, to_qstring(logic::fmt_logic_value(*rows[static_cast<std::size_t>(r)].second)));
    }
}

const Json* LogicDiagnosisDialog::_selected(const QComboBox* combo, const Json* list, const char* key) const {
    if (!combo || combo->currentIndex() < 0 || !list) return nullptr;
    const Json id = combo->currentData().value<Json>();
    // The list is the project's: a record deleted since the dialog opened is no longer found.
    const auto at = record_index(*list, key, id);
    return at ? &(*list)[*at] : nullptr;
}

void LogicDiagnosisDialog::_on_view_sequence_clicked() {
    if (const Json* r = _selected(_combo_seq, _sequences, "sequence_id")) emit view_sequence_requested(Json(*r));
}

void LogicDiagnosisDialog::_on_view_routine_clicked() {
    if (const Json* r = _selected(_combo_routine, _routines, "routine_id")) emit view_routine_requested(Json(*r));
}

void LogicDiagnosisDialog::_on_view_ladder_clicked() {
    if (const Json* r = _selected(_combo_ladder, _ladder_routines, "ladder_id")) emit view_ladder_requested(Json(*r));
}

LogicDiagnosisWindow* open_logic_diagnosis(const LogicDiagnosisRequest& request) {
    return new LogicDiagnosisDialog(request.snapshot, request.scan_ms, request.errors, request.sequences,
                                    request.routines, request.ladder_routines, request.parent);
}

}  // namespace velquor
