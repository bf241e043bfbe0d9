#include "hmi/logic_ui/instruction_palette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include "logic/st/instruction_catalogue.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const char* INSTRUCTION_LIST_STYLE =
    "QListWidget{background:#ffffff;border:1px solid #c8d0e0;font-family:Consolas;}QListWidget::item{padding:2px 4px;}";

QListWidgetItem* header_item(const QString& text) {
    auto* item = new QListWidgetItem(text.toUpper());
    item->setFlags(Qt::NoItemFlags);
    QFont f = item->font();
    f.setBold(true);
    item->setFont(f);
    item->setForeground(Qt::darkGray);
    return item;
}

}  // namespace

FunctionPaletteList::FunctionPaletteList(QWidget* parent, const Json* project_fbs) : QListWidget(parent) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setStyleSheet(INSTRUCTION_LIST_STYLE);
    const logic::InstructionCatalogue& cat = logic::instruction_catalogue();
    for (const auto& g : cat.groups) {
        add_header(to_qstring(g.name));
        for (const auto& item : g.items) {
            const logic::InsertTemplate& tpl = cat.insert_templates.at(item.name);
            auto* row = new QListWidgetItem(to_qstring(logic::palette_label(g.kind, item)));
            row->setData(PALETTE_TEMPLATE_ROLE, QStringList{to_qstring(tpl.insert_text), to_qstring(tpl.placeholder)});
            row->setToolTip(to_qstring(logic::palette_tooltip(g.kind, item, tpl, cat)));
            addItem(row);
        }
    }
    if (!project_fbs || !project_fbs->is_array() || project_fbs->empty()) return;
    add_header("Project Function Blocks");
    for (const Json& rec : *project_fbs) {
        const auto e = logic::project_fb_entry(rec, cat);
        if (!e) continue;
        auto* row = new QListWidgetItem(to_qstring(e->label));
        row->setData(PALETTE_TEMPLATE_ROLE, QStringList{to_qstring(e->tpl.insert_text), to_qstring(e->tpl.placeholder)});
        row->setToolTip(to_qstring(e->tooltip));
        addItem(row);
    }
}

void FunctionPaletteList::add_header(const QString& text) { addItem(header_item(text)); }

QStringList FunctionPaletteList::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* FunctionPaletteList::mimeData(const QList<QListWidgetItem*>& items) const {
    auto* data = new QMimeData;
    QString text;
    for (const QListWidgetItem* item : items) {
        const QStringList pair = item->data(PALETTE_TEMPLATE_ROLE).toStringList();
        if (pair.size() == 2) text += pair[0];
    }
    if (!text.isEmpty()) data->setText(text);
    return data;
}

void insert_palette_item(QPlainTextEdit* editor, QListWidgetItem* item) {
    if (!editor || !item) return;
    const QStringList pair = item->data(PALETTE_TEMPLATE_ROLE).toStringList();
    if (pair.size() != 2) return;
    const QString& insert_text = pair[0];
    const QString& placeholder = pair[1];
    QTextCursor cursor = editor->textCursor();
    const int start = cursor.selectionStart();
    const QString line = editor->document()->findBlock(start).text();
    int ws = 0;
    while (ws < line.size() && (line[ws] == ' ' || line[ws] == '\t')) ++ws;
    const QString indent = line.left(ws);
    QStringList lines = insert_text.split('\n');
    for (int k = 1; k < lines.size(); ++k) lines[k] = indent + lines[k];
    cursor.insertText(lines.join('\n'));
    if (!placeholder.isEmpty()) {
        const auto i = insert_text.indexOf(placeholder);
        if (i >= 0) {
            const auto n = insert_text.left(i).count('\n');
            const int sel_start = start + static_cast<int>(i + n * indent.size());
            cursor.setPosition(sel_start);
            cursor.setPosition(sel_start + static_cast<int>(placeholder.size()), QTextCursor::KeepAnchor);
        }
    }
    editor->setTextCursor(cursor);
    editor->setFocus();
}

// ---- Help window ------------------------------------------------------------------------------------

StHelpList::StHelpList(QWidget* parent) : QListWidget(parent) {
    setStyleSheet(INSTRUCTION_LIST_STYLE);
    for (const auto& g : logic::instruction_catalogue().groups) {
        const int header = count();
        addItem(header_item(to_qstring(g.name)));
        _header_rows.push_back(header);
        _group_name_of_header[header] = to_qstring(g.name).toLower();
        for (const auto& i : g.items) {
            auto* row = new QListWidgetItem("  " + to_qstring(i.name));
            row->setData(Qt::UserRole, to_qstring(i.name));
            _group_of_row[count()] = header;
            addItem(row);
        }
    }
}

void StHelpList::apply_filter(const QString& text) {
    const QString needle = text.trimmed().toLower();
    std::map<int, bool> matches, visible;
    for (int h : _header_rows) {
        matches[h] = !needle.isEmpty() && _group_name_of_header[h].contains(needle);
        visible[h] = matches[h];
    }
    for (const auto& [row, header] : _group_of_row) {
        QListWidgetItem* it = item(row);
        const QString name = it->data(Qt::UserRole).toString();
        if (name.isEmpty()) continue;
        const bool show = needle.isEmpty() || matches[header] || name.toLower().contains(needle);
        it->setHidden(!show);
        if (show) visible[header] = true;
    }
    for (int h : _header_rows) item(h)->setHidden(!visible[h]);
}

StHelpDialog::StHelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("ST Instruction Help");
    resize(780, 500);
    auto* layout = new QVBoxLayout(this);
    _search = new QLineEdit;
    _search->setPlaceholderText("Search instructions...");
    _search->setStyleSheet("background:#ffffff; padding:4px;");
    layout->addWidget(_search);
    auto* middle = new QHBoxLayout;
    _list = new StHelpList;
    _list->setFixedWidth(220);
    middle->addWidget(_list);
    _detail = new QTextEdit;
    _detail->setReadOnly(true);
    _detail->setStyleSheet("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;");
    middle->addWidget(_detail, 1);
    layout->addLayout(middle, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton("Close");
    close->setAutoDefault(false);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(_search, &QLineEdit::textChanged, _list, &StHelpList::apply_filter);
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { on_selected(current); });
    for (int r = 0; r < _list->count(); ++r) {
        if (!_list->item(r)->data(Qt::UserRole).toString().isEmpty()) {
            _list->setCurrentRow(r);
            break;
        }
    }
}

void StHelpDialog::on_selected(QListWidgetItem* current) {
    if (!current) return;
    const QString name = current->data(Qt::UserRole).toString();
    if (name.isEmpty()) return;
    // The page is HTML made only of the built-in catalogue's own texts.
    const auto& help = logic::instruction_catalogue().help_text;
    const auto it = help.find(to_std(name));
    _detail->setHtml("<h3 style='margin:0'>" + name.toHtmlEscaped() + "</h3>" +
                     (it == help.end() ? QString("<i>No help available.</i>") : to_qstring(it->second)));
}

StHelpDialog* open_help_dialog(QPointer<StHelpDialog>& slot, QWidget* parent) {
    if (!slot) slot = new StHelpDialog(parent);
    slot->setModal(false);
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

}  // namespace velquor
