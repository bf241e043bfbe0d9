/*
 * Builds the data logging settings window and writes each edit straight into the project's JSON
 * section that the caller passed by reference, so there is nothing to apply or undo on closing.
 * The text fields are bound to one JSON key each, while the tag table is a view of the "tags" list
 * plus three settings looked up by tag name. Table actions change the JSON first and then have the
 * whole table rebuilt from it, so the JSON is the state and the widgets are disposable. A row drag
 * takes the same path: the table works out a new row order, signals it, and the dialog rearranges
 * the list. Dialogs, menus and tag picking go through replaceable function members, which lets the
 * logic run without real windows.
 */
#include "hmi/data_dialogs/data_logger_dialog.h"

#include <algorithm>
#include <set>

#include <QCheckBox>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "logic/stores/data_logger.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

const char* const kPanelBg = "#f0f2f7";
const char* const kLoggerAccent = "#2563ab";


QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tag table drops

std::vector<int> DataLogTagTable::order_after_drop(const QPoint& pos) const {
    // A selected row contributes an index for each of its cells, so the set reduces them to one
    // entry per row. It also sorts them, and the block of dragged rows relies on that below.
    std::set<int> selected;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) selected.insert(index.row());
    const int rows = rowCount();
    if (selected.empty()) return {};
    // A drop below the last row hits no row, and the target then stays at the end of the table.
    int target = rows;
    const int at = rowAt(pos.y());
    if (at >= 0) {
        const QRect rect = visualRect(model()->index(at, 0));
        // The half of the row under the pointer decides between before and after. For a row
        // covering y 30 to 59 the centre is 44, so a drop at 43 lands above the row and one at 44
        // lands below it.
        target = pos.y() < rect.center().y() ? at : at + 1;
    }
    // The result lists old row numbers in their new order: unselected rows before the target, the
    // selected rows as one block, then the remaining unselected rows. With five rows, rows 1 and 3
    // selected and target 4, the three loops give 0, 2, then 1, 3, then 4.
    std::vector<int> order;
    for (int r = 0; r < std::min(target, rows); ++r)
        if (!selected.count(r)) order.push_back(r);
    for (int r : selected)
        if (r < rows) order.push_back(r);
    for (int r = target; r < rows; ++r)
        if (!selected.count(r)) order.push_back(r);
    // An order that equals 0, 1, 2… means that nothing moved, and it is reported as empty.
    // Dropping row 1 on the lower half of row 0 gives target 1 and ends here.
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        if (order[static_cast<std::size_t>(i)] != i) return order;
    return {};
}

// Replaces the base class handler without calling it, so the table never moves its own items. The
// cells in columns 1 to 3 are widgets rather than items; they come out right because the listener
// reorders the JSON list and rebuilds the rows.
void DataLogTagTable::dropEvent(QDropEvent* event) {
    const std::vector<int> order = order_after_drop(event->position().toPoint());
    // Copy, not Move: a Move result makes the drag source remove the dragged rows afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // An empty order stands for no selection or no change, so listeners receive complete
    // permutations that really move something.
    if (!order.empty()) emit rows_reordered(order);
}

// ---------------------------------------------------------------------------------------------
// The dialog

DataLoggerConfigDialog::DataLoggerConfigDialog(Json& data_logging, TagSource tag_source, QWidget* parent)
    : QDialog(parent), _dl(data_logging), _tag_source(std::move(tag_source)) {
    // The section is repaired in place, because _dl refers to the caller's own JSON. Later code
    // indexes it by key and needs an object here.
    if (!_dl.is_object()) _dl = Json::object();
    // Only absent keys are filled in; a key that exists keeps its value whatever its type, which
    // is why the readers further down still test types.
    const Json defaults = default_data_logging();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!_dl.contains(it.key())) _dl[it.key()] = it.value();

    // Cancelling gives nothing, while accepting without a choice gives an empty list. The body
    // reads prompts at call time, so replacing prompts after construction still takes effect here.
    pick_tags = [this](const Json& tags, const TagPick& pick) -> std::optional<QStringList> {
        TagBrowserDialog browser(tags, this, {}, pick.current, {}, pick.multi_select);
        if (!pick.title.isEmpty()) browser.setWindowTitle(pick.title);
        if (prompts.run_modal(&browser) != QDialog::Accepted) return std::nullopt;
        if (pick.multi_select) return browser.selected_names();
        return browser.selected().isEmpty() ? QStringList{} : QStringList{browser.selected()};
    };
    // The choice is passed back as the label of the action, empty when the menu is dismissed. A
    // replacement can therefore answer with plain text, but the labels must match those compared
    // in _show_row_context_menu.
    run_menu = [](QMenu& menu, const QPoint& global) {
        QAction* chosen = menu.exec(global);
        return chosen ? chosen->text() : QString();
    };

    setWindowTitle("Data Logging");
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(640, 460);
    // The size is 1220 by 900, limited to 92 % of the available screen and never below the
    // minimum. An available area of 1366 by 768 gives 1220 by 706; one of 640 by 480 would give
    // 588 by 441 and is raised to 640 by 460.
    int width = 1220, height = 900;
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        width = std::min(1220, static_cast<int>(0.92 * avail.width()));
        height = std::min(900, static_cast<int>(0.92 * avail.height()));
    }
    resize(std::max(width, 640), std::max(height, 460));
    setStyleSheet(QString("QDialog { background:%1; color:#1e2d4a; }"
                          "QGroupBox { font-weight:bold; border:1px solid #c8d0e0; border-radius:4px; "
                          "margin-top:10px; background:#f7f8fb; }"
                          "QGroupBox::title { subcontrol-origin:margin; left:8px; padding:0 4px; color:#2563ab; }"
                          "QSplitter::handle { background:#c8d0e0; }"
                          "QSplitter::handle:hover { background:#2563ab; }")
                      .arg(kPanelBg));

    auto* root = new QVBoxLayout(this);
    _cb_enabled = new QCheckBox("Enable Data Logging");
    // The box is set before its signal is connected, so loading the dialog does not write the
    // value back. The text fields follow the same order.
    _cb_enabled->setChecked(_dl.value("enabled", false) == true);
    connect(_cb_enabled, &QCheckBox::toggled, this, [this](bool on) { _on_enabled_toggled(on); });
    root->addWidget(_cb_enabled);

    // Section 1
    auto* form1 = new QFormLayout;
    form1->setSpacing(5);
    form1->addRow(_sub_heading("Triggers"));
    _trigger_row(form1, "Log Trigger Tag:", "log_trigger_tag",
                 "Rising edge (0 -> nonzero) of this tag writes one log event, recording the current value of every "
                 "tag in Tags to Log.\nA Modbus Coil is read at most every 5 s whatever the poll interval: a Coil as "
                 "the trigger\nmisses rises shorter than that; trigger from a register or a tag the logic sets.");
    _trigger_row(form1, "Report Trigger Tag:", "retrieve_trigger_tag",
                 "Rising edge of this tag opens (or refreshes) the Data Log Viewer.");
    _trigger_row(form1, "Get Data Trigger Tag:", "get_data_trigger_tag",
                 "Rising edge of this tag looks up the row whose Unique tag matches\n"
                 "its current value, and writes every other stored value back out\n"
                 "to its matching live tag — recalling a saved batch/recipe.");
    form1->addRow(_sub_heading("Handshake (ACK)"));
    _trigger_row(form1, "Write ACK Tag (BOOL):", "write_ack_tag",
                 "Set TRUE when a Log Trigger's (or Write Cell Trigger's) database\n"
                 "write succeeds. Reset FALSE when that trigger goes back to FALSE.");
    _trigger_row(form1, "Read ACK Tag (BOOL):", "read_ack_tag",
                 "Set TRUE when a Get Data Trigger's (or Read Cell Trigger's) database\n"
                 "read succeeds. Reset FALSE when that trigger goes back to FALSE.");
    form1->addRow(_sub_heading("Database"));
    {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        // A path holding a character that would draw it as another (a right-to-left override) shows
        // escaped; while the field still shows it, it names the stored path.
        _e_db = new QLineEdit;
        show_stored_name(*_e_db, json_text(_dl, "db_path"));
        _e_db->setStyleSheet(_EDIT_SS);
        _e_db->setPlaceholderText("(default: next to the project file)");
        // The signal's text is ignored by the handler, which asks name_shown_in for the name
        // instead, since the field may be showing an escaped form.
        connect(_e_db, &QLineEdit::textChanged, this, [this](const QString& t) { _on_db_path_changed(t); });
        auto* browse = new QPushButton("…");
        browse->setFixedWidth(28);
        connect(browse, &QPushButton::clicked, this, [this] { _browse_db_path(); });
        row->addWidget(_e_db, 1);
        row->addWidget(browse);
        form1->addRow("Database file:", box);
    }
    _trigger_row(form1, "Database File Tag (STRING):", "db_file_tag",
                 "Loaded with the current database file name at Run start.\n"
                 "Write a different name/path to it from the PLC to switch logging\n"
                 "to that file (created if it doesn't exist). A bare name goes in the\n"
                 "project's data folder; \".db\" is added if no extension is given.");
    // The doubled ampersand is Qt's escape for a literal one; a single "&" in a group box title
    // would mark a shortcut letter.
    QGroupBox* section1 = _section("1. Triggers && Database", form1);

    // Section 2
    auto* form2 = new QFormLayout;
    form2->setSpacing(5);
    form2->addRow(_hint("Lets the PLC read or write ONE cell of the log: the row is found by its Unique tag value, "
                        "the column by tag name (or Tag Description). Needs a tag marked Unique in Tags to Log. Set "
                        "Row ID / Column / Value first, then raise the trigger. Success sets the Read/Write ACK tag."));
    _trigger_row(form2, "Row ID Tag:", "cell_id_tag",
                 "Holds the Unique ID value of the row to read/write\n(matched against the Unique tag's column).");
    _trigger_row(form2, "Column Tag (STRING):", "cell_column_tag",
                 "Holds the column to read/write: a logged tag's name,\n"
                 "or its Tag Description. \"logged_at\" can be read, not written.");
    _trigger_row(form2, "Value Tag:", "cell_value_tag",
                 "Read: the cell's value is written into this tag.\nWrite: this tag's value is stored into the cell.");
    _trigger_row(form2, "Read Cell Trigger Tag:", "cell_read_trigger_tag",
                 "Rising edge reads the cell into the Value Tag.\n"
                 "Read ACK goes TRUE on success, FALSE when this trigger drops.");
    _trigger_row(form2, "Write Cell Trigger Tag:", "cell_write_trigger_tag",
                 "Rising edge stores the Value Tag into the cell (existing rows only).\n"
                 "Write ACK goes TRUE on success, FALSE when this trigger drops.");
    QGroupBox* section2 = _section("2. Cell Access by Unique ID (PLC)", form2);

    // Section 3: the tag table
    auto* tag_layout = new QVBoxLayout;
    tag_layout->addWidget(_hint(
        "Each tag becomes its own column. Tag Description is optional — when set, it's used as that column's "
        "heading in the Data Log Viewer and CSV export instead of the raw tag name. Decimals rounds a "
        "floating-point tag's value before it's logged (\"Full\" logs it unrounded). Check \"Unique\" for the one "
        "tag (e.g. a Batch/Recipe ID) that should identify a single record — logging that value again updates the "
        "existing row instead of adding a new one. Drag rows to reorder."));
    // Column 0 holds ordinary items, while columns 1 to 3 hold a line edit, a spin box and a
    // centred check box that _refresh_table creates. The table starts without rows and is filled
    // at the end of the constructor.
    _table = new DataLogTagTable(0, 4);
    _table->setHorizontalHeaderLabels({"Tag Name", "Tag Description", "Decimals", "Unique"});
    _table->horizontalHeaderItem(0)->setToolTip(
        "The project tag being logged — one column in the SQLite table. Hover a row's cell to see the full tag "
        "name if it's truncated. Double-click a row to replace its tag.");
    QHeaderView* header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setCascadingSectionResizes(false);
    header->setStretchLastSection(false);
    const int widths[] = {220, 160, 84, 60};
    for (int c = 0; c < 4; ++c) _table->setColumnWidth(c, widths[c]);
    // Names are not typed in place: a double-click reaches _on_tag_cell_double_clicked, so a
    // replacement name goes through the tag picker and its checks.
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Selecting whole rows matches how drops, Duplicate and Delete work, all of which act on row
    // numbers.
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setDragEnabled(true);
    _table->setAcceptDrops(true);
    _table->setDropIndicatorShown(true);
    _table->setDragDropMode(QAbstractItemView::InternalMove);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    _table->setStyleSheet("background:#ffffff; color:#1e2d4a;");
    // The table only proposes an order. The handler changes the list and rebuilds the table, which
    // is what makes the drop visible.
    connect(_table, &DataLogTagTable::rows_reordered, this,
            [this](const std::vector<int>& order) { _on_tag_rows_moved(order); });
    connect(_table, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { _on_tag_cell_double_clicked(r, c); });
    connect(_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { _show_row_context_menu(p); });
    tag_layout->addWidget(_table, 1);
    auto* tag_buttons = new QHBoxLayout;
    auto* add = new QPushButton("+ Add Tag");
    auto* del = new QPushButton("Delete");
    auto* dup = new QPushButton("Duplicate");
    dup->setToolTip(
        "For each selected tag, opens the tag browser so you can pick a\n"
        "different tag to add as a new row with the same Tag Description\n"
        "and Decimals setting already filled in -- a tag can't appear\n"
        "twice, so the duplicate still needs its own tag chosen.");
    connect(add, &QPushButton::clicked, this, [this] { _add_tag(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete_tag(); });
    connect(dup, &QPushButton::clicked, this, [this] { _duplicate_tag(); });
    tag_buttons->addWidget(add);
    tag_buttons->addWidget(del);
    tag_buttons->addWidget(dup);
    tag_buttons->addStretch();
    tag_layout->addLayout(tag_buttons);
    // No outer scroll area here, because the table scrolls its own rows.
    _tags_section = _section("3. Tags to Log", tag_layout, false);

    _split_top = new QSplitter(Qt::Horizontal);
    _split_top->addWidget(section1);
    _split_top->addWidget(section2);
    // Without this a handle could be dragged until a section disappears completely.
    _split_top->setChildrenCollapsible(false);
    _split_top->setHandleWidth(6);
    _split_top->setSizes({600, 560});
    _split_main = new QSplitter(Qt::Vertical);
    _split_main->addWidget(_split_top);
    _split_main->addWidget(_tags_section);
    _split_main->setChildrenCollapsible(false);
    _split_main->setHandleWidth(6);
    // Extra height from enlarging the window goes to the tag table, while the upper sections keep
    // theirs.
    _split_main->setStretchFactor(0, 0);
    _split_main->setStretchFactor(1, 1);
    // The upper part asks for the taller of its two sections and the table gets the rest, but at
    // least 260. With a height of 900 and a top of 420 the table asks for 480; with a height of
    // 460 it would be left 40 and asks for 260 instead. The splitter scales these requests to the
    // space it really has.
    const int top = std::max(section1->sizeHint().height(), section2->sizeHint().height());
    _split_main->setSizes({top, std::max(260, this->height() - top)});
    root->addWidget(_split_main, 1);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    auto* close = new QPushButton("Close");
    close->setStyleSheet(QString("background:%1; color:white; padding:5px 16px; border-radius:4px;").arg(kLoggerAccent));
    // Accepting only closes the window, since the edits are already in the JSON.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    close_row->addWidget(close);
    root->addLayout(close_row);

    // Runs last because it needs the table, and it fills the rows from the section as repaired
    // above.
    _refresh_table();
}

QLabel* DataLoggerConfigDialog::_sub_heading(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(
        "font-weight:bold; color:#1e2d4a; margin-top:4px; border-bottom:1px solid #c8d0e0; background:transparent;");
    return label;
}

QLabel* DataLoggerConfigDialog::_hint(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet("color:#6680aa; font-size:8pt; font-weight:normal; background:transparent;");
    return label;
}

// Wraps a finished layout in a titled box, either directly or inside a scroll area. The layout
// must not belong to a widget yet, as it is handed over to the box or to the inner widget here.
QGroupBox* DataLoggerConfigDialog::_section(const QString& title, QLayout* layout, bool scroll) {
    auto* group = new QGroupBox(title);
    auto* outer = new QVBoxLayout(group);
    outer->setContentsMargins(8, 14, 8, 8);
    if (!scroll) {
        outer->addLayout(layout);
        return group;
    }
    auto* inner = new QWidget;
    // The transparent background is the plain widget's own: reaching the buttons inside, it would
    // take their frame and leave them as black squares.
    inner->setObjectName("section_body");
    // The second rule undoes the bold font that the dialog's style sheet gives group boxes, which
    // would otherwise reach the rows inside.
    inner->setStyleSheet("#section_body { background:transparent; } * { font-weight:normal; }");
    inner->setLayout(layout);
    // Preferred size: the content plus room for the scroll bar, so a splitter can show every row.
    class SizedScroll : public QScrollArea {
    public:
        // QScrollArea limits its own size hint, so tall content would ask for too little room.
        // This one reports the content itself: 500 by 300 with a scroll bar 15 wide gives 515 by
        // 302.
        QSize sizeHint() const override {
            const QWidget* w = widget();
            if (!w) return QScrollArea::sizeHint();
            const QSize s = w->sizeHint();
            return {s.width() + verticalScrollBar()->sizeHint().width(), s.height() + 2};
        }
    };
    auto* area = new SizedScroll;
    // Lets the content widget grow with the area; it would otherwise stay at its own size and
    // leave the fields narrow.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet("QScrollArea { background:transparent; }");
    area->setWidget(inner);
    outer->addWidget(area);
    return group;
}

void DataLoggerConfigDialog::_on_enabled_toggled(bool ticked) { _dl["enabled"] = ticked; }

// Adds one labelled field bound to a single key of the section, with a button that opens the tag
// picker. The lambdas copy the key because the argument is gone by the time they run, and both
// ways of editing write to that same key.
void DataLoggerConfigDialog::_trigger_row(QFormLayout* form, const QString& label, const std::string& key,
                                          const QString& tooltip) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit;
    show_stored_name(*edit, json_text(_dl, key.c_str()));
    edit->setStyleSheet(_EDIT_SS);
    edit->setToolTip(tooltip);
    connect(edit, &QLineEdit::textChanged, this, [this, key, edit] { _dl[key] = name_shown_in(*edit, true); });
    auto* browse = new QPushButton("…");
    browse->setFixedWidth(28);
    connect(browse, &QPushButton::clicked, this, [this, key, edit] {
        // The tag currently in the field is passed along as the picker's current choice.
        const std::optional<QString> name = _pick_one({QString(), to_qstring(name_shown_in(*edit)), false});
        // Cancelling or choosing nothing leaves both field and key alone, so a tag is removed by
        // clearing the field and not through the picker.
        if (!name) return;
        show_stored_name(*edit, to_std(*name));
        // Written after the field is updated, so the exact name that was picked is what remains
        // stored, whatever the field's change handler wrote in between.
        _dl[key] = name->toStdString();
    });
    row->addWidget(edit, 1);
    row->addWidget(browse);
    form->addRow(label, box);
    _fields.emplace_back(key, edit);
}

void DataLoggerConfigDialog::_on_db_path_changed(const QString&) { _dl["db_path"] = name_shown_in(*_e_db, true); }

// Each entry of new_order is the old row that belongs at that position: tags A, B, C with the
// order 2, 0, 1 become C, A, B. Descriptions, decimals and the unique tag are keyed by name and
// need no reordering.
void DataLoggerConfigDialog::_on_tag_rows_moved(const std::vector<int>& new_order) {
    const Json old = _tags();
    // An order made for a different number of rows cannot be applied. This also protects the
    // indexing below, as the entries are row numbers of a table with one row per tag.
    if (new_order.size() != old.size()) return;
    Json moved = Json::array();
    for (int r : new_order) moved.push_back(old[static_cast<std::size_t>(r)]);
    if (moved == old) return;
    _dl["tags"] = std::move(moved);
    _refresh_table();
}

void DataLoggerConfigDialog::_browse_db_path() {
    const QString shown = q(name_shown_in(*_e_db, true));
    // An empty field still gives the file dialog a name to begin with; this suggestion is not
    // stored unless the user confirms it.
    const QString start = shown.isEmpty() ? QString("datalog.db") : shown;
    const QString path = prompts.save_file(this, "Choose Database File", start, "SQLite Database (*.db)", {});
    if (path.isEmpty()) return;
    show_stored_name(*_e_db, to_std(path));
    // Stored last for the same reason as in the tag fields: the chosen path itself is what must
    // remain.
    _dl["db_path"] = to_std(path);
}

// ---------------------------------------------------------------------------------------------
// Tag table

Json& DataLoggerConfigDialog::_tags() {
    Json& tags = _dl["tags"];
    if (!tags.is_array()) tags = Json::array();
    return tags;
}

// The comparison is exact, including letter case, and an entry that is not a string never matches
// a name.
bool DataLoggerConfigDialog::_listed(const std::string& name) {
    const Json& tags = _tags();
    return std::find(tags.begin(), tags.end(), Json(name)) != tags.end();
}

// Reduces the picker's outcomes to one name or nothing: cancelling, an empty selection and an
// empty name all count as nothing. The tag source is asked on each call, so the picker offers the
// tags as they are now, or an empty list when there is no source.
std::optional<QString> DataLoggerConfigDialog::_pick_one(const TagPick& pick) {
    const Json tags = _tag_source ? _tag_source() : Json::array();
    const std::optional<QStringList> names = pick_tags(tags.is_array() ? tags : Json::array(), pick);
    if (!names || names->isEmpty() || names->front().isEmpty()) return std::nullopt;
    return names->front();
}

void DataLoggerConfigDialog::_already_added(const QString& name) {
    prompts.message(this, QMessageBox::Information, "Already Added",
                    QString("\"%1\" is already in the log list.").arg(shown_name(to_std(name))));
}

// Returns true when the name must not be used, after telling the user why, so callers just drop
// the name without a message of their own.
bool DataLoggerConfigDialog::_refused(const QString& name) {
    // The store would refuse the column anyway; say so before the name is listed.
    const std::optional<std::string> problem = data_logger::unusable_tag_name(name.toStdString());
    if (!problem) return false;
    prompts.message(this, QMessageBox::Information, "Cannot Log Tag", q(*problem));
    return true;
}

// Rebuilds the rows from the JSON, one per list entry and in list order. Other methods rely on
// this, because they use a table row number directly as an index into the list.
void DataLoggerConfigDialog::_refresh_table() {
    // This silences the table itself and not the widgets in its cells. Those stay quiet because
    // each gets its value before its signal is connected.
    const QSignalBlocker block(_table);
    const Json tags = _tags();
    _table->setRowCount(static_cast<int>(tags.size()));
    // Indexing adds a null for a key that is absent, so both maps are tested for being objects
    // before each lookup.
    const Json& descriptions = _dl["tag_descriptions"];
    const Json& decimals = _dl["tag_decimals"];
    const std::string unique = json_text(_dl, "unique_tag");
    for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
        // An entry that is not a string is shown as its JSON text, the number 5 as "5", instead of
        // being left out; skipping it would shift the later rows against the list.
        const std::string tag = tags[static_cast<std::size_t>(i)].is_string()
                                    ? tags[static_cast<std::size_t>(i)].get<std::string>()
                                    : tags[static_cast<std::size_t>(i)].dump();
        auto* item = new QTableWidgetItem(shown_name(tag));
        item->setToolTip(shown_name(tag));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        _table->setItem(i, 0, item);

        auto* desc = new QLineEdit;
        desc->setStyleSheet(_EDIT_SS);
        // The placeholder shows the tag name, which is the heading used while no description is
        // given.
        desc->setPlaceholderText(shown_name(tag));
        desc->setText(descriptions.is_object() && descriptions.contains(tag) ? q(json_text(descriptions, tag.c_str())) : QString());
        // The handlers in these cells capture the tag name and not the row number, since the
        // settings they change are stored by name.
        connect(desc, &QLineEdit::textChanged, this,
                [this, tag](const QString& t) { _on_description_changed(tag, t); });
        // The table owns the widget and disposes of the one that was in this cell before. A
        // rebuild therefore must not happen while such a widget is still emitting a signal.
        _table->setCellWidget(i, 1, desc);

        auto* spin = new QSpinBox;
        spin->setStyleSheet(_EDIT_SS);
        spin->setRange(-1, 6);
        // Qt shows this text in place of the minimum, so -1 reads as "Full" and 0 to 6 are real
        // decimal counts.
        spin->setSpecialValueText("Full");
        spin->setToolTip("Decimal places to round this tag's value to before logging.\n"
                         "\"Full\" logs it exactly as read, unrounded.");
        const auto d = decimals.is_object() ? decimals.find(tag) : decimals.end();
        // A missing or non-numeric setting shows as "Full". The range limits what is displayed, so
        // a stored 9 appears as 6, and the stored value stays 9 until the user changes the box.
        spin->setValue(decimals.is_object() && d != decimals.end() && d->is_number() ? d->get<int>() : -1);
        connect(spin, &QSpinBox::valueChanged, this, [this, tag](int v) { _on_decimals_changed(tag, v); });
        _table->setCellWidget(i, 2, spin);

        // A check box placed directly in the cell would sit at its left edge; the holder exists to
        // centre it.
        auto* holder = new QWidget;
        auto* center = new QHBoxLayout(holder);
        center->setContentsMargins(0, 0, 0, 0);
        center->setAlignment(Qt::AlignCenter);
        auto* check = new QCheckBox;
        // An empty unique tag means that none is chosen, so it must not tick a row whose own name
        // is empty.
        check->setChecked(!unique.empty() && unique == tag);
        connect(check, &QCheckBox::toggled, this, [this, tag](bool on) { _on_unique_toggled(tag, on); });
        center->addWidget(check);
        _table->setCellWidget(i, 3, holder);
    }
}

// "Full" is stored as the absence of an entry: choosing 2 writes 2 under the tag name, and going
// back to -1 removes it.
void DataLoggerConfigDialog::_on_decimals_changed(const std::string& tag, int value) {
    Json& decimals = _dl["tag_decimals"];
    if (!decimals.is_object()) decimals = Json::object();
    if (value < 0) decimals.erase(tag);
    else decimals[tag] = value;
}

// Text is stored without surrounding blanks, and blank text removes the entry so that the tag name
// serves as heading again. The field keeps what was typed, so a space in the middle of typing is
// not taken away.
void DataLoggerConfigDialog::_on_description_changed(const std::string& tag, const QString& text) {
    Json& descriptions = _dl["tag_descriptions"];
    if (!descriptions.is_object()) descriptions = Json::object();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) descriptions.erase(tag);
    else descriptions[tag] = trimmed.toStdString();
}

// One key holds the unique tag, so at most one name can be chosen. Ticking B while A is set
// overwrites A, and the rebuild that follows clears A's box.
void DataLoggerConfigDialog::_on_unique_toggled(const std::string& tag, bool ticked) {
    if (ticked) {
        _dl["unique_tag"] = tag;
        // Not now: the toggled box is still inside its own signal.
        QTimer::singleShot(0, this, [this] { _refresh_table(); });
    } else if (json_text(_dl, "unique_tag") == tag) {
        // Reached only when the unticked tag is the stored one, so unticking a box cannot clear
        // another tag's choice.
        _dl["unique_tag"] = "";
    }
}

// Adds several tags from one visit to the picker. Unusable names are reported one by one by
// _refused, while names already present are collected for a single message at the end.
void DataLoggerConfigDialog::_add_tag() {
    const Json tags = _tag_source ? _tag_source() : Json::array();
    const std::optional<QStringList> names = pick_tags(tags.is_array() ? tags : Json::array(), {QString(), {}, true});
    if (!names || names->isEmpty()) return;
    QStringList skipped, fresh;
    for (const QString& n : *names) {
        if (n.isEmpty() || _refused(n)) continue;
        // Checking the new names as well catches repeats within one selection. With A listed and
        // A, B, B picked, B is added once, and A and the second B are skipped.
        if (_listed(n.toStdString()) || fresh.contains(n)) skipped << n;
        else fresh << n;
    }
    if (!fresh.isEmpty()) {
        for (const QString& n : fresh) _tags().push_back(n.toStdString());
        _refresh_table();
    }
    if (!skipped.isEmpty())
        prompts.message(this, QMessageBox::Information, "Already Added",
                        "Already in the log list (skipped):\n" + skipped.join('\n'));
}

void DataLoggerConfigDialog::_on_tag_cell_double_clicked(int row, int column) {
    // Only the name column opens the picker, and the row must still exist in the list.
    if (column != 0 || row < 0 || row >= static_cast<int>(_tags().size())) return;
    const std::string old = _tags()[static_cast<std::size_t>(row)].get<std::string>();
    const std::optional<QString> pick = _pick_one({QString("Replace \"%1\" With…").arg(q(old)), q(old), false});
    // Picking the same tag again counts as no change; without this test it would be reported as
    // already added.
    if (!pick || pick->toStdString() == old) return;
    const std::string name = pick->toStdString();
    if (_refused(*pick)) return;
    if (_listed(name)) return _already_added(*pick);
    _tags()[static_cast<std::size_t>(row)] = name;
    // The settings are stored by name, so they have to move along with the replacement: a
    // description "Oven" under the old name ends up under the new one and the old entry goes. The
    // unique mark follows below.
    for (const char* map : {"tag_descriptions", "tag_decimals"}) {
        Json& m = _dl[map];
        if (!m.is_object() || !m.contains(old)) continue;
        m[name] = m[old];
        m.erase(old);
    }
    if (json_text(_dl, "unique_tag") == old) _dl["unique_tag"] = name;
    _refresh_table();
}

void DataLoggerConfigDialog::_show_row_context_menu(const QPoint& pos) {
    int row = _table->rowAt(pos.y());
    // A click below the last row is treated as the position after it, where "Insert Row" appends.
    // On a row, that row is selected first so that Duplicate and Delete have it to act on.
    if (row < 0) row = _table->rowCount();
    else _table->selectRow(row);
    QMenu menu(this);
    QAction* above = menu.addAction("Insert Row Above");
    QAction* below = menu.addAction("Insert Row Below");
    if (row >= _table->rowCount()) {
        above->setEnabled(false);
        below->setEnabled(false);
        menu.addAction("Insert Row");
    }
    menu.addSeparator();
    menu.addAction("Duplicate");
    menu.addAction("Delete");
    const QString chosen = run_menu(menu, _table->viewport()->mapToGlobal(pos));
    // The action is found again by its label, so changing a label above means changing it here
    // too. A dismissed menu returns an empty text and matches no branch.
    if (chosen == "Insert Row Above" || chosen == "Insert Row") _insert_tag_at(row);
    else if (chosen == "Insert Row Below") _insert_tag_at(row + 1);
    else if (chosen == "Duplicate") _duplicate_tag();
    else if (chosen == "Delete") _delete_tag();
}

// Asks for a tag and places it at the given list position; cancelled, unusable and already listed
// picks leave the list untouched.
void DataLoggerConfigDialog::_insert_tag_at(int index) {
    const std::optional<QString> pick = _pick_one({});
    if (!pick || _refused(*pick)) return;
    if (_listed(pick->toStdString())) return _already_added(*pick);
    // The list is fetched after the picker has closed, so the limits come from its current size.
    // An index of 5 in a list of 3 becomes 3, which appends.
    Json& tags = _tags();
    const int at = std::clamp(index, 0, static_cast<int>(tags.size()));
    tags.insert(tags.begin() + at, pick->toStdString());
    _refresh_table();
}

// Returns each selected row once and in ascending order, though the selection holds an index per
// cell: rows 1 and 3 arrive as eight indexes and leave as two numbers. _delete_tag depends on this
// order.
std::vector<int> DataLoggerConfigDialog::_selected_tag_rows() {
    std::set<int> rows;
    for (const QModelIndex& index : _table->selectionModel()->selectedIndexes())
        if (index.row() >= 0 && index.row() < static_cast<int>(_tags().size())) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void DataLoggerConfigDialog::_duplicate_tag() {
    // The names are copied before the first picker opens, so the loop does not depend on the
    // selection or on row numbers while the list grows.
    std::vector<std::string> sources;
    for (int r : _selected_tag_rows()) sources.push_back(_tags()[static_cast<std::size_t>(r)].get<std::string>());
    if (sources.empty()) {
        prompts.message(this, QMessageBox::Information, "Duplicate Tag", "Select one or more tags first.");
        return;
    }
    bool added = false;
    for (const std::string& source : sources) {
        const std::optional<QString> pick = _pick_one({QString("Duplicate \"%1\" As…").arg(q(source)), {}, false});
        // Giving up on one tag moves on to the next selected one, and duplicates already made
        // stay.
        if (!pick || _refused(*pick)) continue;
        const std::string name = pick->toStdString();
        if (_listed(name)) {
            _already_added(*pick);
            continue;
        }
        _tags().push_back(name);
        // Description and decimals are copied to the new name. The unique mark is not, because
        // only one tag can hold it.
        for (const char* map : {"tag_descriptions", "tag_decimals"}) {
            Json& m = _dl[map];
            if (m.is_object() && m.contains(source)) m[name] = m[source];
        }
        added = true;
    }
    // One rebuild after the loop covers all additions, and none is needed when every pick was
    // dropped.
    if (added) _refresh_table();
}

void DataLoggerConfigDialog::_delete_tag() {
    std::vector<int> rows = _selected_tag_rows();
    if (rows.empty()) return;
    // Rows are removed from the last to the first so that the remaining numbers stay valid. With
    // A, B, C, D and rows 1 and 3, D goes first and then B; the other way round, row 3 would no
    // longer exist after B was removed.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        Json& tags = _tags();
        // The name is read before the entry is erased, since the settings below are found by it.
        const std::string tag = tags[static_cast<std::size_t>(*it)].get<std::string>();
        tags.erase(static_cast<std::size_t>(*it));
        // Settings go together with the tag, so adding the same tag again later starts without the
        // old description, decimals or unique mark.
        for (const char* map : {"tag_descriptions", "tag_decimals"})
            if (_dl[map].is_object()) _dl[map].erase(tag);
        if (json_text(_dl, "unique_tag") == tag) _dl["unique_tag"] = "";
    }
    _refresh_table();
}

}  // namespace velquor
