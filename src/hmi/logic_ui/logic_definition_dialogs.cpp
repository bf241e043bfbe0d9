#include "hmi/logic_ui/logic_definition_dialogs.h"

#include <memory>
#include <string_view>

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "hmi/tools/unsaved_work.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_vocabulary.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {


QString error_text(const logic::ParseError& e) {
    // The message may quote the text, hidden characters and all: shown as a stored name is.
    return QStringLiteral("line %1, column %2: ").arg(e.line()).arg(e.column()) + shown_name(e.message());
}

// The name a source declares: the word after its first TYPE or FUNCTION_BLOCK, up to the ':',
// ';', '(', blank or line end that closes it. Read without the parser, so that a name the parser
// stops at is still seen whole.
std::string declared_name(std::string_view text) {
    const auto word_end = [&](std::size_t i) {
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
        return i;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        const std::size_t end = word_end(i);
        std::string word(text.substr(i, end - i));
        for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        i = end;
        if (word != "TYPE" && word != "FUNCTION_BLOCK") continue;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t stop = i;
        while (stop < text.size() && std::string_view(":;( \n\r").find(text[stop]) == std::string_view::npos) ++stop;
        return std::string(text.substr(i, stop - i));
    }
    return {};
}

}  // namespace

LogicSourceEditorDialog::LogicSourceEditorDialog(Json& record, const QString& title_prefix,
                                                 std::function<std::string(const std::string&)> parse, QWidget* parent)
    : QDialog(parent), _def(record), _parse(std::move(parse)),
      _noun(to_std(title_prefix.section(QChar(0x2014), 0, 0).trimmed())) {
    setWindowTitle(title_prefix + shown_name(json_text(_def, "name")));
    setStyleSheet(to_qstring(st_vocab::dialog_style()));
    auto* root = new QVBoxLayout(this);
    _editor = new QPlainTextEdit;
    _editor->setPlainText(to_qstring(json_text(_def, "source")));
    _editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    _editor->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;"));
    root->addWidget(_editor, 1);

    auto* status_row = new QHBoxLayout;
    _btn_validate = new QPushButton(QStringLiteral("Validate"));
    _lbl_status = new QLabel(QStringLiteral("Not validated yet."));
    _lbl_status->setWordWrap(true);
    status_row->addWidget(_btn_validate);
    status_row->addWidget(_lbl_status, 1);
    root->addLayout(status_row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    _btn_save = new QPushButton(QStringLiteral("Save && Close"));
    _btn_save->setStyleSheet(to_qstring(st_vocab::primary_button_style()));
    buttons->addWidget(cancel);
    buttons->addWidget(_btn_save);
    root->addLayout(buttons);

    connect(_btn_validate, &QPushButton::clicked, this, [this] { _validate(true); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, [this] { _save_and_close(); });
    _validate(false);
}

bool LogicSourceEditorDialog::_validate(bool show_success) {
    try {
        const std::string name = _parse(to_std(_editor->toPlainText()));
        _clear_error_highlight(_editor);
        _lbl_status->setStyleSheet(to_qstring(st_vocab::status_style(true)));
        _lbl_status->setText(show_success ? QStringLiteral("OK \u2014 no syntax errors.") : QString());
        _def["name"] = name;
        return true;
    } catch (const logic::ParseError& e) {
        _lbl_status->setStyleSheet(to_qstring(st_vocab::status_style(false)));
        _lbl_status->setText(QStringLiteral("Syntax error at ") + error_text(e));
        _highlight_error_line(_editor, e.line());
        return false;
    }
}

void LogicSourceEditorDialog::_save_and_close() {
    const std::string text = to_std(_editor->toPlainText());
    // A declared name that would show as another is refused as every new name is, parsed or
    // not: "Save anyway" would keep it in the source. The editor stays open on the text.
    if (refuse_hidden_name(prompts, this, QStringLiteral("Save"), _noun.c_str(), declared_name(text))) return;
    try {
        const std::string name = _parse(text);
        if (refuse_hidden_name(prompts, this, QStringLiteral("Save"), _noun.c_str(), name)) return;
        _def["name"] = name;
        _def["source"] = text;
        accept();
    } catch (const logic::ParseError& e) {
        _highlight_error_line(_editor, e.line());
        if (!prompts.ask_yes_no(this, QMessageBox::Warning, QStringLiteral("Syntax Error"),
                                error_text(e) + QStringLiteral("\n\nSave anyway?"), QString(), QString()))
            return;
        _def["source"] = text;
        accept();
    }
}

void LogicSourceEditorDialog::keep_text() {
    const std::string text = to_std(_editor->toPlainText());
    try {
        _def["name"] = _parse(text);
    } catch (const logic::ParseError& e) {
        get_logger("logic_editor")
            .warning("{}: the typed text is kept though it does not parse: {}", to_std(windowTitle()), e.what());
    }
    _def["source"] = text;
}

LogicDefinitionManagerDialog::LogicDefinitionManagerDialog(Json& defs, const DefinitionKind& kind, QWidget* parent)
    : QDialog(parent), _defs(defs), _kind(kind) {
    // Adds and deletes change the list in place: they are the project's edits while this is open.
    new InPlaceEdits(this, [this, opened = defs] { return _defs != opened; });
    setWindowTitle(QString::fromUtf8(kind.title));
    setMinimumSize(420, 360);
    setStyleSheet(to_qstring(st_vocab::dialog_style()));
    auto* root = new QVBoxLayout(this);
    _table = new QTableWidget(0, 2);
    _table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name")});
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this] { _edit(); });
    root->addWidget(_table, 1);

    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QString::fromUtf8(kind.add_label));
    auto* edit = new QPushButton(QStringLiteral("Edit\u2026"));
    auto* del = new QPushButton(QStringLiteral("Delete"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    row->addWidget(add);
    row->addWidget(edit);
    row->addWidget(del);
    row->addStretch();
    row->addWidget(close);
    root->addLayout(row);
    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    connect(edit, &QPushButton::clicked, this, [this] { _edit(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    _refresh();
}

void LogicDefinitionManagerDialog::_refresh() {
    _table->setRowCount(static_cast<int>(_defs.size()));
    for (int r = 0; r < static_cast<int>(_defs.size()); ++r) {
        const Json& d = _defs[static_cast<std::size_t>(r)];
        const auto id = d.is_object() ? d.find(_kind.id_key) : d.end();
        const QString id_text = d.is_object() && id != d.end() && !id->is_null()
                                    ? to_qstring(id->is_string() ? id->get<std::string>() : id->dump())
                                    : QString::number(r + 1);
        _table->setItem(r, 0, new QTableWidgetItem(id_text));
        _table->setItem(r, 1, new QTableWidgetItem(d.is_object() ? shown_name(json_text(d, "name")) : QString()));
    }
}

std::optional<int> LogicDefinitionManagerDialog::_selected_row() const { return single_selected_row(_table); }

bool LogicDefinitionManagerDialog::run_editor(Json& edited, const Json& record, std::size_t row, bool* kept) {
    std::unique_ptr<LogicSourceEditorDialog> editor(make_editor(edited));
    editor->prompts = prompts;
    // The typed text is the user's work: a close of the studio or a signal keeps it in the list
    // at once, before the project is saved or kept.
    LogicSourceEditorDialog* form = editor.get();
    const FormDraft* draft = new FormDraft(form, [this, form, &edited, &record, row] {
        form->keep_text();
        if (const auto at = find_record(record, row)) _defs[*at] = edited;
    });
    const bool accepted = prompts.run_modal(form) != 0;
    if (kept) *kept = draft->applied();
    return accepted || draft->applied();
}

std::optional<std::size_t> LogicDefinitionManagerDialog::find_record(const Json& record, std::size_t row) const {
    const Json& id = json_member(record, _kind.id_key);
    if (!id.is_null()) {
        for (std::size_t i = 0; i < _defs.size(); ++i)
            if (json_member(_defs[i], _kind.id_key) == id) return i;
        return std::nullopt;
    }
    if (row < _defs.size() && _defs[row] == record) return row;
    for (std::size_t i = 0; i < _defs.size(); ++i)
        if (_defs[i] == record) return i;
    return std::nullopt;
}

void LogicDefinitionManagerDialog::_add() {
    long long n = 1;
    auto used = [&](long long id) {
        for (const Json& d : _defs)
            if (d.is_object() && d.contains(_kind.id_key) && d[_kind.id_key].is_number_integer() &&
                d[_kind.id_key].get<long long>() == id)
                return true;
        return false;
    };
    while (used(n)) ++n;
    Json record = Json::object();
    record[_kind.id_key] = n;
    record["name"] = _kind.name_prefix + std::to_string(n);
    record["source"] = _kind.template_source(n);
    // In the list while the editor runs, so the id stays taken for anything added meanwhile.
    _defs.push_back(record);
    _refresh();
    Json edited = record;
    const bool saved = run_editor(edited, record, _defs.size() - 1);
    if (const auto at = find_record(record, _defs.size() - 1)) {
        if (saved)
            _defs[*at] = std::move(edited);
        else
            _defs.erase(*at);
    }
    _refresh();
}

void LogicDefinitionManagerDialog::_edit() {
    const auto row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, QString::fromUtf8(_kind.edit_title),
                        QString::fromUtf8(_kind.edit_message));
        return;
    }
    const auto index = static_cast<std::size_t>(*row);
    if (index >= _defs.size()) return;
    // A cancelled edit leaves the record as it was, even the name a successful check writes.
    const Json old_def = _defs[index];
    Json edited = old_def;
    bool kept = false;
    if (!run_editor(edited, old_def, index, &kept)) return;
    // Nothing takes a record out of the list while the editor runs; one that is gone is not
    // written back anywhere else.
    const auto at = find_record(old_def, index);
    if (!at) return;
    _defs[*at] = edited;
    _refresh();
    // Kept by a close or a signal: nobody is there to answer the rename questions.
    if (kept) return;
    // The copy: the rename questions that follow run event loops of their own.
    after_edit(old_def, edited);
}

void LogicDefinitionManagerDialog::_delete() {
    const auto row = _selected_row();
    if (!row) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QString::fromUtf8(_kind.delete_title),
                            QString::fromUtf8(_kind.delete_message), QString(), QString()))
        return;
    _defs.erase(static_cast<std::size_t>(*row));
    _refresh();
}

}  // namespace velquor
