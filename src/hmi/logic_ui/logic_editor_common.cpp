/*
 * Supplies the logic dialogs with one replaceable set of prompts, and with the name, table and
 * error-mark helpers they share. Helpers that ask or warn do so through the LogicPrompts they are
 * given and open no box of their own. A typed name goes to refuse_hidden_name: ask_name repeats
 * its prompt around that check, refuse_hidden_cell_name adds the repair of a table cell, and
 * take_cell_name and prompt_import_name build on these two. Row numbers travel as ascending lists
 * without duplicates, which selected_rows produces and erase_rows needs.
 */
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/header_fit.h"

#include <QBoxLayout>
#include <QComboBox>
#include <algorithm>

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/st/st_vocabulary.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

// The boxes and dialogs opened here run an event loop until they are answered, so timers and other
// windows go on working meanwhile. A caller must expect its own data to have changed by the time
// an answer comes back.
LogicPrompts LogicPrompts::standard() {
    LogicPrompts p;
    p.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    };
    // Makes the two Yes / No prompts from one body; they differ only in the captured default
    // button. NoButton leaves the choice of default to the box itself.
    auto yes_no = [](QMessageBox::StandardButton default_button) {
        return [default_button](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                const QString& informative, const QString& details) {
            QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
            if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
            if (!informative.isEmpty()) box.setInformativeText(informative);
            if (!details.isEmpty()) box.setDetailedText(details);
            // Any end other than Yes, such as closing the box, counts as a refusal.
            return box.exec() == QMessageBox::Yes;
        };
    };
    p.choose = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  const QStringList& choices) {
        QMessageBox box(icon, title, text, QMessageBox::Cancel, parent);
        std::vector<QAbstractButton*> buttons;
        // Buttons are kept in the order of the choices, so a button's position here is the index
        // that is returned.
        for (const QString& choice : choices) buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // With three choices, a click on the second gives 1. Cancel is not in the vector, so the
        // search ends at end() and gives -1.
        const auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
        return it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin());
    };
    p.ask_yes_no = yes_no(QMessageBox::NoButton);
    p.ask_yes_no_default_no = yes_no(QMessageBox::No);
    p.save_file = [](QWidget* parent, const QString& caption, const QString& name, const QString& filter,
                     QFileDialog::Options options) {
        return QFileDialog::getSaveFileName(parent, caption, name, filter, nullptr, options);
    };
    p.open_file_in = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    p.choose_folder = [](QWidget* parent, const QString& caption, const QString& folder) {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    };
    // Captures a copy of open_file_in, which must therefore be set before this line. Replacing
    // open_file_in in the finished set does not redirect open_file; a caller that drives the
    // dialogs itself has to replace both.
    p.open_file = [open_in = p.open_file_in](QWidget* parent, const QString& caption, const QString& filter) {
        return open_in(parent, caption, QString(), filter);
    };
    p.get_text = [](QWidget* parent, const QString& caption, const QString& label,
                    const QString& initial) -> std::optional<QString> {
        QInputDialog dialog(parent);
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setWindowTitle(caption);
        dialog.setLabelText(label);
        dialog.setTextValue(initial);
        // The dialog's layout sets its minimum size from its contents (a minimum width set on the
        // dialog itself is overridden), so the entry is what holds it wide enough for the title.
        const int title_width = look::title_bar_width(dialog, caption);
        if (dialog.minimumSizeHint().width() < title_width)
            if (auto* entry = dialog.findChild<QLineEdit*>()) {
                const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
                // The entry sits inside the layout's margins, so they come off the width it has to
                // hold: for a title of 400 and margins of 11 on both sides, the entry gets 378.
                entry->setMinimumWidth(title_width - margins.left() - margins.right());
            }
        if (dialog.exec() != QDialog::Accepted) {
            // Closed by the studio's end from outside: the typed name goes into no file, and the
            // log says which, since nobody saw the box go.
            const UnsavedWork* work = UnsavedWork::current();
            if (work && work->ending() && dialog.textValue() != initial)
                get_logger("recovery").warning(
                    "The \"{}\" box was open when the studio was ended: the typed \"{}\" was not kept",
                    to_std(caption), to_std(dialog.textValue()));
            return std::nullopt;
        }
        return dialog.textValue();
    };
    p.run_modal = [](QDialog* dialog) { return dialog->exec(); };
    return p;
}

bool may_replace_file(const LogicPrompts& prompts, QWidget* parent, const QString& title, const QString& path) {
    if (!QFileInfo::exists(path)) return true;
    return prompts.ask_yes_no(parent, QMessageBox::Question, title,
                              QStringLiteral("\"") + path + QStringLiteral("\" already exists. Replace it?"), QString(),
                              QString());
}

// Turns the exception of the name check into a box and a return value. Only NameCharacterError is
// handled; other exceptions pass on to the caller.
bool refuse_hidden_name(const LogicPrompts& prompts, QWidget* parent, const QString& title, const char* kind,
                        const std::string& name) {
    try {
        check_name_characters(kind, name);
        return false;
    } catch (const NameCharacterError& e) {
        prompts.message(parent, QMessageBox::Warning, title, QString::fromUtf8(e.what()));
        return true;
    }
}

std::optional<QString> ask_name(const LogicPrompts& prompts, QWidget* parent, const QString& title,
                                const QString& label, const QString& initial, const char* kind,
                                const std::function<std::string(const QString&)>& name_of) {
    QString offer = initial;
    while (true) {
        const std::optional<QString> answer = prompts.get_text(parent, title, label, offer);
        // The test for a cancelled prompt has to come first, since name_of is given the
        // dereferenced answer. What is returned is the raw answer, not the checked name, so
        // callers apply their own name rule to it again.
        if (!answer || !refuse_hidden_name(prompts, parent, title, kind, name_of(*answer))) return answer;
        offer = *answer;
    }
}

bool refuse_hidden_cell_name(const LogicPrompts& prompts, QTableWidgetItem& item, const QString& title,
                             const char* kind, const std::string& name, const QString& shown_before) {
    QTableWidget* table = item.tableWidget();
    if (!refuse_hidden_name(prompts, table, title, kind, name)) return false;
    // Read before the cell is reset below, because the reopened editor has to show this text and
    // not the old name.
    const QString typed = item.text();
    {
        // Without the block, setting the text would emit itemChanged and run the table's handler
        // again in the middle of this refusal.
        const QSignalBlocker block(table);
        item.setText(shown_before);
    }
    // An item outside a table has no editor to reopen, but its name is refused all the same.
    if (!table) return true;
    // Opened once the commit that brought the name in has closed its editor.
    QPointer<QTableWidget> t(table);
    const int row = item.row(), col = item.column();
    // The zero timer waits for the event loop, and the table may be refilled or destroyed before
    // it fires. The lambda therefore holds a guarded pointer and the cell's position, not the
    // item, and looks the cell up anew; if it is gone, nothing opens.
    QTimer::singleShot(0, table, [t, row, col, typed] {
        QTableWidgetItem* cell = t ? t->item(row, col) : nullptr;
        if (!cell) return;
        t->setCurrentItem(cell);
        t->editItem(cell);
        // editItem opens on the restored text, so the refused text is put over it for the user to
        // mend.
        if (auto* edit = qobject_cast<QLineEdit*>(t->indexWidget(t->model()->index(row, col)))) edit->setText(typed);
    });
    return true;
}

bool take_cell_name(const LogicPrompts& prompts, QTableWidgetItem& item, Json& record, const char* key,
                    const QString& title, const char* kind) {
    const std::string stored = json_text(record, key);
    const std::string name = name_shown_in(item, true);
    // An unchanged name skips the check, so a stored name that would be refused today does not
    // block its own cell. A refusal returns before the record is touched.
    if (kind && name != stored && refuse_hidden_cell_name(prompts, item, title, kind, name, shown_name(stored)))
        return false;
    record[key] = name;
    {
        // setData emits itemChanged as well, which would bring the table's handler back in here.
        const QSignalBlocker block(item.tableWidget());
        // The cell keeps what was typed; it names the new stored name from now on.
        item.setData(STORED_NAME_ROLE, to_qstring(name));
    }
    return name != stored;
}

// Settles a name clash before an import; a free name returns at once without a prompt.
std::optional<std::string> prompt_import_name(const LogicPrompts& prompts, QWidget* parent, const QString& title,
                                              const std::string& noun, const std::set<std::string>& taken,
                                              const std::string& proposed) {
    if (!taken.count(proposed)) return proposed;
    std::string offer = proposed + " (Imported)";
    // With "Mix" and "Mix (Imported)" taken, the first offer fails and n = 2 gives "Mix (Imported
    // 2)". The loop ends at the first free name, so the offer itself never clashes.
    for (int n = 2; taken.count(offer); ++n) offer = proposed + " (Imported " + std::to_string(n) + ")";
    const std::string named = "A " + noun + " named \"";
    std::string kind = noun;
    // The noun stands inside sentences in lower case, while the refusal takes a capitalised kind:
    // "routine" becomes "Routine". Only the letters a to z are changed.
    if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z') kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    // Left as offered, the answer names the offered name and not its escapes.
    const auto name_in = [&](const QString& answer) {
        std::string n(py_strip(field_name(answer, offer)));
        return n.empty() ? offer : n;
    };
    const std::optional<QString> typed = ask_name(
        prompts, parent, title,
        to_qstring(named + visible_name(proposed) + "\" already exists. Enter a name for the imported " + noun + ":"),
        shown_name(offer), kind.c_str(), [&](const QString& answer) {
            const std::string n = name_in(answer);
            // An answer that comes to the offer is handed over as an empty name, so the character
            // check looks at what the user made up and not at the name the import brought along.
            return n == offer ? std::string() : n;
        });
    if (!typed) return std::nullopt;
    const std::string name = name_in(*typed);
    // Only a name the user entered can end here, as the offer was chosen to be free.
    if (taken.count(name)) {
        prompts.message(parent, QMessageBox::Critical, title, to_qstring(named + visible_name(name) + "\" already exists."));
        return std::nullopt;
    }
    return name;
}

// Records every column's mode before the second loop changes them. The table is held by a bare
// pointer and must outlive this object.
BulkTableUpdate::BulkTableUpdate(QTableWidget* table) : _t(table) {
    QHeaderView* header = _t->horizontalHeader();
    for (int i = 0; i < header->count(); ++i) _modes.push_back(header->sectionResizeMode(i));
    for (int i = 0; i < header->count(); ++i) header->setSectionResizeMode(i, QHeaderView::Interactive);
    _t->setUpdatesEnabled(false);
}

BulkTableUpdate::~BulkTableUpdate() {
    QHeaderView* header = _t->horizontalHeader();
    // Columns removed inside the scope have no mode to get back.
    for (std::size_t i = 0; i < _modes.size() && static_cast<int>(i) < header->count(); ++i)
        header->setSectionResizeMode(static_cast<int>(i), _modes[i]);
    // Painting resumes after the modes are back, so the table is not drawn with the temporary
    // ones.
    _t->setUpdatesEnabled(true);
}

std::vector<int> selected_rows(const QTableWidget* table) {
    // The set merges cells of one row and sorts: cells in rows 2, 2 and 0 give {0, 2}.
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

std::optional<int> single_selected_row(const QTableWidget* table) {
    const std::vector<int> rows = selected_rows(table);
    if (rows.size() != 1) return std::nullopt;
    return rows.front();
}

void erase_rows(Json& list, const std::vector<int>& rows) {
    // For rows {1, 3} of five entries, 3 goes first and then 1. The other way round, index 3 would
    // by then hold the entry that started at 4. A row listed twice would take a neighbour with it,
    // so rows must be distinct.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && *it < static_cast<int>(list.size())) list.erase(static_cast<std::size_t>(*it));
}

QTableWidgetItem* record_id_item(const Json& record, const char* id_key) {
    const auto id = record.find(id_key);
    auto* item = new QTableWidgetItem(id == record.end() ? QString() : to_qstring(value_to_text(*id)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QComboBox* choice_combo(const std::vector<std::string>& choices, const std::string& current) {
    auto* combo = new QComboBox;
    for (const std::string& c : choices) combo->addItem(to_qstring(c));
    const int at = combo->findText(to_qstring(current));
    // findText gives -1 for a text outside the choices, which selects the first one. This happens
    // before the caller can connect to the combo, so no handler takes it for a user's choice.
    combo->setCurrentIndex(at < 0 ? 0 : at);
    return combo;
}

QLabel* manager_help_label(const QString& text) {
    auto* help = new QLabel(text);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    return help;
}

QTableWidget* manager_table(const QStringList& headers, int stretch_column) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(stretch_column, QHeaderView::Stretch);
    table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    look::keep_header_titles_whole(table->horizontalHeader());
    table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    return table;
}

QPushButton* add_close_button(QBoxLayout* row, QDialog* dialog) {
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return close;
}

void _highlight_error_line(QPlainTextEdit* editor, int line) {
    QTextEdit::ExtraSelection sel;
    sel.format.setBackground(QColor(st_vocab::C_ERROR_LINE_BG));
    sel.format.setProperty(QTextFormat::FullWidthSelection, true);
    const QTextBlock block = editor->document()->findBlockByNumber(std::max(0, line - 1));
    sel.cursor = QTextCursor(block);
    // Replaces the editor's whole list of extra selections, so an earlier mark disappears without
    // being cleared first.
    editor->setExtraSelections({sel});
}

void _clear_error_highlight(QPlainTextEdit* editor) { editor->setExtraSelections({}); }

}  // namespace velquor
