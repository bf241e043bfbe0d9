#include "hmi/ladder/ladder_manager_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "hmi/app/dialog_look.h"
#include "hmi/header_fit.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "logic/st/routine_calls.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const QString EDIT_TITLE = QStringLiteral("Edit Ladder Routine");
const QString DELETE_TITLE = QStringLiteral("Delete Ladder Routine");

QTableWidgetItem* cell(const QString& text) { return new QTableWidgetItem(text); }

QString id_text(const Json& id, int row) {
    if (id.is_null()) return QString::number(row + 1);
    return to_qstring(id.is_string() ? id.get<std::string>() : id.dump());
}

}  // namespace

LadderManagerDialog::LadderManagerDialog(const LadderManagerRequest& request)
    : LadderManagerWindow(request.parent),
      _ladder_routines(request.ladder_routines ? *request.ladder_routines : _own_list),
      _logic_routines(request.routines ? *request.routines : _own_routines),
      _logic_udt_defs(request.udt_defs ? *request.udt_defs : _own_udts),
      _sequences(request.sequences ? *request.sequences : _own_sequences),
      _hooks(request.hooks),
      _windows(request.windows ? *request.windows : _own_windows),
      _mark_changed(request.mark_changed) {
    setWindowTitle(QStringLiteral("Ladder Designer \u2014 Routines"));
    setMinimumSize(460, 360);
    setStyleSheet(look::panel_style());
    auto* root = new QVBoxLayout(this);
    _table = new QTableWidget(0, 3, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Rungs")});
    _table->setColumnWidth(0, 50);
    _table->setColumnWidth(1, 280);
    _table->setColumnWidth(2, 60);
    // The names take the window's width, so the header spans the whole table.
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(look::list_style());
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { _edit(); });
    root->addWidget(_table);

    // Two rows (the routines' own commands, then the files'), so the window fits a small or
    // scaled-up screen with every caption whole.
    auto* commands = new QHBoxLayout;
    auto* files = new QHBoxLayout;
    QHBoxLayout* buttons = commands;
    const auto button = [&](const QString& text, void (LadderManagerDialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    button(QStringLiteral("+ Add Ladder Routine"), &LadderManagerDialog::_add);
    button(QStringLiteral("\u2699 Auto-Generate Output Program\u2026"), &LadderManagerDialog::_auto_generate);
    button(QStringLiteral("Edit\u2026"), &LadderManagerDialog::_edit);
    button(QStringLiteral("Delete"), &LadderManagerDialog::_delete);
    commands->addStretch(1);
    buttons = files;
    button(QStringLiteral("Export\u2026"), &LadderManagerDialog::_export);
    button(QStringLiteral("Import\u2026"), &LadderManagerDialog::_import);
    button(QStringLiteral("Import from L5X\u2026"), &LadderManagerDialog::_import_l5x)
        ->setToolTip(QStringLiteral("Imports an RLL (ladder) routine from a Studio 5000 .L5X file as a new Ladder "
                                    "Designer routine -- either a real Studio 5000 project export, or one made by "
                                    "this app's own \"Export to L5X\u2026\" button."));
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    root->addLayout(commands);
    root->addLayout(files);
    _refresh();
}

LadderManagerDialog::~LadderManagerDialog() {
    QWidget* host = parentWidget();
    for (auto& [key, designer] : _open_designers) {
        if (!designer) continue;
        if (!host) {
            designer->close();
            continue;
        }
        const QRect where = designer->geometry();
        designer->setParent(host, designer->windowFlags());
        designer->setGeometry(where);
        // The registry's finished handler was owned by this manager; the new parent owns it now.
        if (&_windows != &_own_windows) {
            _windows.editors.hold_until_finished(key, designer, host);
        } else {
            LadderDesignerWindow* d = designer;
            connect(d, &QDialog::finished, host, [d](int) { d->deleteLater(); });
        }
        designer->show();
    }
}

void LadderManagerDialog::_refresh() {
    const int rows = _ladder_routines.is_array() ? static_cast<int>(_ladder_routines.size()) : 0;
    _table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const Json& rec = _ladder_routines[static_cast<std::size_t>(r)];
        const Json& rungs = json_member(rec, "rungs");
        _table->setItem(r, 0, cell(id_text(json_member(rec, "ladder_id"), r)));
        _table->setItem(r, 1, cell(shown_name(json_text(rec, "name"))));
        _table->setItem(r, 2, cell(QString::number(rungs.is_array() ? rungs.size() : 0)));
    }
    look::keep_columns_whole(_table);
}

std::optional<int> LadderManagerDialog::_selected_row() const {
    const std::optional<int> row = single_selected_row(_table);
    if (!row || !_ladder_routines.is_array() || *row >= static_cast<int>(_ladder_routines.size())) return std::nullopt;
    return row;
}

void LadderManagerDialog::_add() {
    if (!_ladder_routines.is_array()) _ladder_routines = Json::array();
    const long long n = smallest_free_id(_ladder_routines, "ladder_id");
    const std::string fallback = "Ladder" + std::to_string(n);
    const auto answer = ask_name(prompts, this, QStringLiteral("New Ladder Routine"), QStringLiteral("Name:"),
                                 to_qstring(fallback), "Routine", [](const QString& a) { return std::string(py_strip(to_std(a))); });
    if (!answer) return;
    const std::string typed = to_std(*answer);
    const std::string_view name = py_strip(typed);
    _ladder_routines.push_back(
        Json{{"ladder_id", n}, {"name", name.empty() ? fallback : std::string(name)}, {"rungs", Json::array()}});
    changed = true;
    _refresh();
    _open_designer(_ladder_routines.size() - 1);
}

void LadderManagerDialog::_edit() {
    const auto row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, EDIT_TITLE, QStringLiteral("Select exactly one routine to edit."));
        return;
    }
    _open_designer(static_cast<std::size_t>(*row));
}

void LadderManagerDialog::_open_designer(std::size_t row) {
    const Json key = json_member(_ladder_routines[row], "ladder_id");
    if (_windows.editors.raise(key)) return;
    LadderDesignerRequest request;
    request.ladder = record_locator(_ladder_routines, "ladder_id", key);
    request.routines = &_logic_routines;
    request.udt_defs = &_logic_udt_defs;
    request.hooks = _hooks;
    // The designer may outlive this manager: it marks the project itself.
    request.mark_changed = _mark_changed;
    request.parent = this;
    const LadderDesignerFactory& factory = ladder_designer_factory();
    LadderDesignerWindow* designer = factory ? factory(request) : open_ladder_designer(request);
    if (!designer) return;
    connect(designer, &QDialog::finished, this, [this, key, designer](int) {
        std::erase_if(_open_designers, [&](const auto& entry) { return entry.second == designer || !entry.second; });
        if (designer->changed) changed = true;
        _refresh();
    });
    _windows.editors.hold_until_finished(key, designer, this);
    _open_designers.emplace_back(key, designer);
    designer->show();
}

void LadderManagerDialog::_delete() {
    const auto row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, DELETE_TITLE,
                        QStringLiteral("Select exactly one routine to delete."));
        return;
    }
    const Json& rec = _ladder_routines[static_cast<std::size_t>(*row)];
    const Json linked = json_member(rec, "linked_routine_id");
    const bool has_linked = !linked.is_null() && record_index(_logic_routines, "routine_id", linked).has_value();
    QString text = QStringLiteral("Delete \"") + shown_name(json_text(rec, "name")) + QStringLiteral("\"?");
    if (has_linked)
        text += QStringLiteral("\n\nIts linked Logic Editor routine will NOT be deleted automatically -- remove it "
                               "separately from Logic Editor if it's no longer needed.");
    if (!prompts.ask_yes_no(this, QMessageBox::Question, DELETE_TITLE, text, QString(), QString())) return;
    // Every window of the routine closes first, wherever it was opened: none may go on editing
    // a record that is gone.
    const Json key = json_member(rec, "ladder_id");
    _windows.close_routine(key);
    _ladder_routines.erase(static_cast<std::size_t>(*row));
    changed = true;
    _refresh();
}

LadderManagerWindow* open_ladder_manager(const LadderManagerRequest& request) {
    return new LadderManagerDialog(request);
}

}  // namespace velquor
