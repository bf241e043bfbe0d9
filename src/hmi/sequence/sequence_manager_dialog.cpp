#include "hmi/sequence/sequence_manager_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "logic/model/sequence_record.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_editors.h"

namespace velquor {

SequenceManagerDialog::SequenceManagerDialog(Json& sequences, Json& logic_routines, Json& logic_udt_defs,
                                             SequenceDesignerContext context, QWidget* parent)
    : QDialog(parent), _sequences(sequences), _logic_routines(logic_routines), _logic_udt_defs(logic_udt_defs),
      _ctx(std::move(context)) {
    if (!_sequences.is_array()) _sequences = Json::array();
    setWindowTitle(QStringLiteral("Sequence Designer \u2014 Sequences"));
    setMinimumSize(460, 360);
    setStyleSheet(seq_editor::panel_style());
    auto* vl = new QVBoxLayout(this);
    _table = new QTableWidget(0, 3);
    _table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Steps")});
    _table->setColumnWidth(0, 50);
    _table->setColumnWidth(1, 250);
    _table->setColumnWidth(2, 70);
    _table->setStyleSheet(QString::fromLatin1(seq_editor::TABLE_STYLE));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { _edit(); });
    vl->addWidget(_table, 1);

    auto* row = new QHBoxLayout;
    const std::pair<const char*, void (SequenceManagerDialog::*)()> buttons[] = {
        {"+ Add Sequence", &SequenceManagerDialog::_add},
        {"Edit\u2026", &SequenceManagerDialog::_edit},
        {"Delete", &SequenceManagerDialog::_delete},
        {"Export\u2026", &SequenceManagerDialog::_export},
        {"Import\u2026", &SequenceManagerDialog::_import}};
    for (const auto& [text, slot] : buttons) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        connect(b, &QPushButton::clicked, this, [this, slot = slot] {
            try {
                (this->*slot)();
            } catch (const std::exception& e) {
                prompts.message(this, QMessageBox::Critical, windowTitle(), QString::fromUtf8(e.what()));
            }
        });
        row->addWidget(b);
    }
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    vl->addLayout(row);
    _refresh();
}

void SequenceManagerDialog::_refresh() {
    _table->setRowCount(static_cast<int>(_sequences.size()));
    for (std::size_t i = 0; i < _sequences.size(); ++i) {
        const Json& rec = _sequences[i];
        const Json& id = json_member(rec, "sequence_id");
        const Json& steps = json_member(rec, "steps");
        const int r = static_cast<int>(i);
        _table->setItem(r, 0, new QTableWidgetItem(id.is_null() ? QString::number(i + 1) : to_qstring(id.dump())));
        _table->setItem(r, 1, new QTableWidgetItem(shown_name(json_text(rec, "name"))));
        _table->setItem(r, 2, new QTableWidgetItem(QString::number(steps.is_array() ? steps.size() : 0)));
    }
}

std::optional<int> SequenceManagerDialog::_selected_row() const { return single_selected_row(_table); }

void SequenceManagerDialog::_add() {
    const std::int64_t id = logic::next_sequence_id(_sequences);
    const QString fallback = to_qstring(logic::default_sequence_name(id));
    const std::optional<QString> answer =
        ask_name(prompts, this, QStringLiteral("New Sequence"), QStringLiteral("Sequence name:"), fallback, "Sequence",
                 [&](const QString& a) { return to_std(a.trimmed().isEmpty() ? fallback : a.trimmed()); });
    if (!answer) return;
    const QString name = answer->trimmed().isEmpty() ? fallback : answer->trimmed();
    _sequences.push_back(logic::new_sequence_record(id, to_std(name)));
    if (_ctx.mark_changed) _ctx.mark_changed();
    _refresh();
    _open_designer(JsonRef::of(_sequences.back(), "sequence_id"));
}

void SequenceManagerDialog::_edit() {
    const std::optional<int> row = _selected_row();
    if (!row || *row >= static_cast<int>(_sequences.size())) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Edit Sequence"),
                        QStringLiteral("Select exactly one sequence to edit."));
        return;
    }
    _open_designer(JsonRef::of(_sequences[static_cast<std::size_t>(*row)], "sequence_id"));
}

SequenceDesignerDialog* SequenceManagerDialog::designer_for(const Json& sequence_id) const {
    for (const auto& [key, designer] : _open_designers)
        if (key == sequence_id && designer) return designer;
    return nullptr;
}

SequenceDesignerDialog* SequenceManagerDialog::_open_designer(const JsonRef& ref) {
    const Json* rec = ref.resolve(_sequences);
    if (!rec) return nullptr;
    const Json key = json_member(*rec, "sequence_id");
    if (SequenceDesignerDialog* open = designer_for(key)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* designer = make_sequence_designer(_sequences, ref, _logic_routines, _logic_udt_defs, _ctx, this);
    designer->setAttribute(Qt::WA_DeleteOnClose);
    connect(designer, &SequenceDesignerDialog::switch_sequence_requested, this,
            [this](const JsonRef& picked) { _open_designer(picked); });
    connect(designer, &QDialog::finished, this, [this, key, designer](int) { _forget(key, designer); });
    _open_designers.emplace_back(key, designer);
    if (on_designer_opened) on_designer_opened(designer);
    designer->show();
    return designer;
}

void SequenceManagerDialog::_forget(const Json& key, const SequenceDesignerDialog* designer) {
    for (auto it = _open_designers.begin(); it != _open_designers.end(); ++it)
        if (it->first == key && (it->second == designer || !it->second)) {
            _open_designers.erase(it);
            break;
        }
    _refresh();
}

void SequenceManagerDialog::_delete() {
    const std::optional<int> row = _selected_row();
    if (!row || *row >= static_cast<int>(_sequences.size())) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Sequence"),
                            QStringLiteral("Delete the selected sequence?"), QString(), QString()))
        return;
    const std::size_t at = static_cast<std::size_t>(*row);
    const JsonRef ref = JsonRef::of(_sequences[at], "sequence_id");
    if (SequenceDesignerDialog* open = designer_for(json_member(_sequences[at], "sequence_id"))) open->close();
    // Closing the designer may have edited the list (a finished name edit): find the record again.
    const std::optional<std::size_t> index = ref.index_in(_sequences);
    if (!index) return;
    const std::vector<std::string> names = logic::sequence_auto_tag_names(_sequences[*index]);
    _sequences.erase(*index);
    if (_ctx.mark_changed) _ctx.mark_changed();
    // Another sequence of the same name may still own some of them.
    const std::vector<std::string> unused = logic::tags_no_longer_used(names, _sequences);
    if (!unused.empty() && _ctx.hooks.remove_tags) _ctx.hooks.remove_tags(unused);
    _refresh();
}

}  // namespace velquor
