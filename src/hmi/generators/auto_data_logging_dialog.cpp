#include "hmi/generators/auto_data_logging_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "hmi/app/dialog_look.h"
#include "hmi/generators/generator_dialog_parts.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

QString proposal(const Json& sequence) { return QStringLiteral("DataLog_") + to_qstring(json_text(sequence, "name")); }

}  // namespace

AutoDataLoggingDialog::AutoDataLoggingDialog(const Json& sequences, const Json& /*data_logging_configs*/,
                                             QWidget* parent)
    : QDialog(parent), _sequences(sequences_with_steps(sequences)) {
    setWindowTitle(QStringLiteral("Auto Data Logging Generation"));
    setMinimumSize(520, 460);
    setStyleSheet(look::panel_style());
    auto* lay = new QVBoxLayout(this);

    auto* help = new QLabel(QStringLiteral(
        "Creates (or updates) an independent Data Logging entry — one column per checked step's own "
        "\"<Sequence Name>_Report_Values.<Step>\" tag, described as that step's own name. Also creates 3 trigger "
        "tags if missing (Log/Report/Get Data Trigger) and a database file named after the Sequence, in the "
        "project's own folder. Running this again for the SAME Sequence updates its own entry in place; a "
        "DIFFERENT Sequence gets its own, fully separate entry."),
                            this);
    help->setWordWrap(true);
    help->setStyleSheet(look::hint_style());
    lay->addWidget(help);

    auto* form = new QFormLayout;
    _combo = new QComboBox(this);
    _name_edit = new QLineEdit(this);
    form->addRow(QStringLiteral("Sequence:"), _combo);
    form->addRow(QStringLiteral("Data Log Name:"), _name_edit);
    lay->addLayout(form);

    lay->addLayout(step_list_header(QStringLiteral("Select Steps:"), this,
                                    [this](bool checked) { _set_all_steps_checked(checked); }));
    _steps_list = new QListWidget(this);
    _steps_list->setStyleSheet(look::list_style());
    lay->addWidget(_steps_list, 1);

    _btn_generate = add_cancel_and_primary(this, lay, QStringLiteral("Generate"));
    connect(_btn_generate, &QPushButton::clicked, this, [this] { _on_generate(); });
    wire_sequence_combo(_combo, _sequences, this, [this](int idx) { _on_sequence_changed(idx); });
}

void AutoDataLoggingDialog::_on_sequence_changed(int idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= _sequences.size()) return;
    const Json& seq = *_sequences[static_cast<std::size_t>(idx)];
    show_stored_name(*_name_edit, to_std(proposal(seq)));
    fill_step_list(_steps_list, seq);
}

void AutoDataLoggingDialog::_set_all_steps_checked(bool checked) { set_all_checked(_steps_list, checked); }

void AutoDataLoggingDialog::_on_generate() {
    const int idx = _combo->currentIndex();
    if (idx < 0 || static_cast<std::size_t>(idx) >= _sequences.size()) return;
    const QStringList steps = checked_texts(_steps_list);
    if (steps.isEmpty()) {
        prompts.message(this, QMessageBox::Information, windowTitle(), QStringLiteral("Select at least one step to log."));
        return;
    }
    // Left as offered, the field names the offered name and not its escapes; the new data log
    // takes it, so one that would show as another is refused, the field kept as typed.
    QString name = to_qstring(name_shown_in(*_name_edit, true));
    if (name.isEmpty()) name = proposal(*_sequences[static_cast<std::size_t>(idx)]);
    if (refuse_hidden_name(prompts, this, windowTitle(), "Data log", to_std(name))) return;
    selected_sequence = _sequences[static_cast<std::size_t>(idx)];
    data_log_name = name;
    selected_step_names = steps;
    accept();
}

}  // namespace velquor
