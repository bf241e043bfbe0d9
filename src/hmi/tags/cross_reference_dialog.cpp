// The Cross Reference window and the context-menu entries that open it.
#include "hmi/tags/cross_reference_dialog.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr const char* XREF_ACCENT = "#2563ab";
constexpr const char* C_ERROR = "#cc2222";

const QString kEllipsis = QString::fromUtf8("\u2026");

// Zero, one and several each have their own wording: 1 gives "1 reference found.", 2 gives "2
// references found."
QString count_text(std::size_t n) {
    if (n == 0) return QString::fromUtf8("No references found \u2014 this tag isn't used anywhere yet.");
    return QString::number(n) + (n == 1 ? " reference found." : " references found.");
}

}  // namespace

// Builds the widgets once and leaves the content to _populate, which the Replace Tag flow calls
// again to refill the same table.
CrossReferenceDialog::CrossReferenceDialog(const std::string& tag_name, const Json& references,
                                           CrossReferenceJump on_jump, QWidget* parent)
    : QDialog(parent), _tag_name(tag_name), _on_jump(std::move(on_jump)) {
    setWindowTitle(QString::fromUtf8("Cross Reference \u2014 ") + shown_name(tag_name));
    resize(640, 420);
    setStyleSheet(look::panel_style());

    auto* layout = new QVBoxLayout(this);
    _count_lbl = new QLabel(this);
    _count_lbl->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    layout->addWidget(_count_lbl);

    _table = new QTableWidget(0, 4, this);
    _table->setHorizontalHeaderLabels({"Category", "Location", "Detail", "Destructive"});
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = _table->horizontalHeader();
    // With the last section's stretch off, Detail alone takes the spare width and the Destructive
    // column keeps its 80 pixels.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    _table->setColumnWidth(0, 110);
    _table->setColumnWidth(1, 150);
    _table->setColumnWidth(3, 80);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    // The clicked cell is ignored: the double click has already made its row current, and _go_to
    // reads the current row.
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { _go_to(); });
    layout->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    // Decided once, while building. _replace_tag fetches the hooks again on each click, since they
    // may have been cleared in the meantime.
    if (replace_support()) {
        _btn_replace = new QPushButton("Replace Tag" + kEllipsis, this);
        _btn_replace->setToolTip("Replace this tag with another tag at every location where it is used.");
        connect(_btn_replace, &QPushButton::clicked, this, [this] { _replace_tag(); });
        buttons->addWidget(_btn_replace);
    }
    buttons->addStretch();
    _btn_goto = new QPushButton("Go To", this);
    _btn_goto->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;padding:5px 16px;border-radius:4px;}").arg(XREF_ACCENT));
    connect(_btn_goto, &QPushButton::clicked, this, [this] { _go_to(); });
    buttons->addWidget(_btn_goto);
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Must come after the widgets are built, because _populate writes to _count_lbl, _table and
    // _btn_goto without checking them for null.
    _populate(references);
}

// Replaces the whole content. Table row r shows _references[r], and _go_to relies on that match,
// so sorting or filtering the table on its own would make it jump to the wrong place.
void CrossReferenceDialog::_populate(const Json& references) {
    // Anything but an array counts as an empty list, so the window then shows the "No references
    // found" text and a disabled Go To.
    _references = references.is_array() ? references : Json::array();
    const std::size_t n = _references.size();
    _count_lbl->setText(count_text(n));

    // One pass of painting and sizing for the whole list, not one per cell.
    _table->setUpdatesEnabled(false);
    // Deletes the old items but keeps the rows; setRowCount then fits their number to the new
    // list, for instance from 5 down to 2 after a partial replace.
    _table->clearContents();
    _table->setRowCount(static_cast<int>(n));
    QFont bold = _table->font();
    bold.setBold(true);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& row = _references[i];
        const int r = static_cast<int>(i);
        // The table takes ownership of every item set here and deletes it when it is cleared or
        // destroyed.
        _table->setItem(r, 0, new QTableWidgetItem(to_qstring(json_text(row, "category"))));
        _table->setItem(r, 1, new QTableWidgetItem(shown_name(json_text(row, "location"))));
        const QString detail = to_qstring(json_text(row, "detail"));
        auto* detail_item = new QTableWidgetItem(detail);
        detail_item->setToolTip(detail);
        _table->setItem(r, 2, detail_item);
        const bool writes = is_truthy(json_member(row, "destructive"));
        auto* flag = new QTableWidgetItem(writes ? "Y" : "N");
        flag->setTextAlignment(Qt::AlignCenter);
        if (writes) {
            flag->setForeground(QBrush(QColor(C_ERROR)));
            flag->setFont(bold);
            flag->setToolTip("Writes to this tag.");
        } else {
            flag->setToolTip("Reads this tag's value only.");
        }
        _table->setItem(r, 3, flag);
    }
    _table->setUpdatesEnabled(true);
    // Makes the first row current, so Go To works at once without a click in the table.
    if (n > 0) _table->selectRow(0);
    _btn_goto->setEnabled(n > 0);
}

// Serves both the button and the double click. currentRow() is -1 when no row is current, which
// the range check catches before the index is used.
void CrossReferenceDialog::_go_to() {
    const int row = _table->currentRow();
    if (row < 0 || row >= static_cast<int>(_references.size())) return;
    const Json target = json_member(_references[static_cast<std::size_t>(row)], "target");
    // A row without a target can be listed but not jumped to, and a window built without a
    // callback only shows the list.
    if (!is_truthy(target) || !_on_jump) return;
    // The jump may close or rebuild this window: call a copy, with a copy of the target.
    const CrossReferenceJump jump = _on_jump;
    jump(target);
}

// Each call makes a separate window, so several can be open together, even for the same tag. The
// returned pointer dangles once the user closes the window; a caller that keeps it needs a
// QPointer.
CrossReferenceDialog* show_cross_reference(const std::string& tag_name, const Json& references,
                                           CrossReferenceJump on_jump, QWidget* parent) {
    auto* dlg = new CrossReferenceDialog(tag_name, references, std::move(on_jump), parent);
    // This covers the Close button as well, since reject() closes the dialog.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setModal(false);
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
    return dlg;
}

// Turns the typed rows into the maps the dialog reads and forwards them, so both overloads open
// the window in the same way.
CrossReferenceDialog* show_cross_reference(const std::string& tag_name, const CrossReferenceRows& references,
                                           CrossReferenceJump on_jump, QWidget* parent) {
    return show_cross_reference(tag_name, rows_to_json(references), std::move(on_jump), parent);
}

// Drops empty and repeated names but keeps the order of first appearance: B, "", A, B becomes B,
// A. The number left after that, not the number passed in, chooses between a single entry and a
// submenu.
void add_cross_reference_actions(QMenu* menu, const std::vector<std::string>& tag_names,
                                 const std::function<void(const std::string&)>& open_fn) {
    if (!menu || !open_fn) return;
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& n : tag_names)
        if (!n.empty() && seen.insert(n).second) names.push_back(n);
    if (names.empty()) return;
    // Only a menu that already has entries gets a separator, so none stands at the top.
    if (!menu->actions().isEmpty()) menu->addSeparator();
    if (names.size() == 1) {
        QAction* act = menu->addAction("Cross Reference '" + shown_name(names[0]) + "'" + kEllipsis);
        // The callback and the name are captured by value, because the action can be triggered
        // after this function and its arguments are gone.
        QObject::connect(act, &QAction::triggered, menu, [open_fn, name = names[0]] { open_fn(name); });
        return;
    }
    QMenu* sub = menu->addMenu("Cross Reference");
    for (const std::string& n : names) {
        QAction* act = sub->addAction(shown_name(n) + kEllipsis);
        QObject::connect(act, &QAction::triggered, sub, [open_fn, n] { open_fn(n); });
    }
}

}  // namespace velquor
