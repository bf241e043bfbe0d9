/*
 * Shows a JSON array of data log records as a two-column table in which row i stands for array
 * element i. Add and Delete change the array first and then rebuild the whole table, so that rows
 * and elements match again. A typed name travels through itemChanged into its record, while
 * Configure and View pass a reference to the one selected record to callables given by the caller.
 * `changed` is raised along the way and never lowered here.
 */
#include "hmi/data_dialogs/data_logging_manager_dialog.h"


#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "session/project/project_document.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {
const char* const kManagerPanelBg = "#f0f2f7";
const char* const kManagerAccent = "#2563ab";
}  // namespace

DataLoggingManagerDialog::DataLoggingManagerDialog(Json& data_logging_configs, TagSource tag_source,
                                                   RecordFactory config_factory, RecordFactory viewer_factory,
                                                   QWidget* parent)
    : QDialog(parent),
      _configs(data_logging_configs),
      _tag_source(std::move(tag_source)),
      _config_factory(std::move(config_factory)),
      _viewer_factory(std::move(viewer_factory)) {
    // Replaces a value of another type in the caller's own data, since the methods below index and
    // append to an array. This repair alone does not raise `changed`.
    if (!_configs.is_array()) _configs = Json::array();
    setWindowTitle("Data Logging");
    setMinimumSize(480, 380);
    setStyleSheet(QString("background:%1; color:#1e2d4a;").arg(kManagerPanelBg));

    auto* root = new QVBoxLayout(this);
    auto* hint = new QLabel(
        "Each Data Log is its own separate, independent database (timestamped historian rows). Configure a "
        "log's tags and Log/Report/Get Data trigger tags, or open its data directly to view and export what's "
        "been recorded.");
    hint->setWordWrap(true);
    hint->setStyleSheet("color:#6680aa; font-size:9pt;");
    root->addWidget(hint);

    _table = new QTableWidget(0, 2);
    _table->setHorizontalHeaderLabels({"ID", "Name"});
    _table->horizontalHeader()->setSectionResizeMode(_COL_NAME, QHeaderView::Stretch);
    _table->setStyleSheet("background:#ffffff; color:#1e2d4a;");
    root->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("+ Add Data Log");
    auto* del = new QPushButton("Delete");
    auto* configure = new QPushButton("Configure…");
    configure->setStyleSheet(
        QString("background:%1; color:white; padding:4px 12px; border-radius:4px;").arg(kManagerAccent));
    auto* view = new QPushButton("View Data…");
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addWidget(configure);
    buttons->addWidget(view);
    add_close_button(buttons, this);
    root->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete(); });
    connect(configure, &QPushButton::clicked, this, [this] { _configure(); });
    connect(view, &QPushButton::clicked, this, [this] { _view_data(); });
    connect(_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { _on_item_changed(item); });

    _refresh_table();
}

void DataLoggingManagerDialog::_refresh_table() {
    // Without the blocker, filling the cells would emit itemChanged and run _on_item_changed as if
    // the user had typed the names. It silences only the table widget; the internal model still
    // tells the view to repaint.
    const QSignalBlocker block(_table);
    _table->setRowCount(static_cast<int>(_configs.size()));
    for (int i = 0; i < static_cast<int>(_configs.size()); ++i) {
        const Json& record = _configs[static_cast<std::size_t>(i)];
        _table->setItem(i, 0, record_id_item(record, "data_log_id"));
        // Filled before it joins the table, so that no change is signalled for it.
        auto* name = new QTableWidgetItem;
        show_stored_name(*name, json_text(record, "name"));
        _table->setItem(i, _COL_NAME, name);
    }
}

// itemChanged arrives for every column, so cells outside the Name column are turned away before
// the record is touched. `changed` follows the result of take_cell_name.
void DataLoggingManagerDialog::_on_item_changed(QTableWidgetItem* item) {
    if (!item) return;
    const int row = item->row();
    if (row < 0 || row >= static_cast<int>(_configs.size()) || item->column() != _COL_NAME) return;
    if (take_cell_name(prompts, *item, _configs[static_cast<std::size_t>(row)], "name", QStringLiteral("Data Log Name"),
                       "Data log"))
        changed = true;
}

std::vector<int> DataLoggingManagerDialog::_selected_rows() const { return selected_rows(_table); }

// The new record is made from the list as it stands before the append and becomes the last row.
// Appending may move the elements, so a pointer from _one_selected must not be kept across this
// call.
void DataLoggingManagerDialog::_add() {
    _configs.push_back(new_data_log_config(_configs));
    changed = true;
    _refresh_table();
}

// The rows are read before the question and erased after it, so the list must stay the same while
// the question is open.
void DataLoggingManagerDialog::_delete() {
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, "Delete Data Log(s)", "Delete the selected data log config(s)?",
                            {}, {}))
        return;
    erase_rows(_configs, rows);
    changed = true;
    _refresh_table();
}

Json* DataLoggingManagerDialog::_one_selected(const QString& title, const QString& text) {
    const std::vector<int> rows = _selected_rows();
    // The size test comes first, so front() is not called on an empty selection. No row and
    // several rows end in the same message.
    if (rows.size() != 1 || rows.front() >= static_cast<int>(_configs.size())) {
        prompts.message(this, QMessageBox::Information, title, text);
        return nullptr;
    }
    return &_configs[static_cast<std::size_t>(rows.front())];
}

void DataLoggingManagerDialog::_configure() {
    Json* record = _one_selected("Configure Data Log", "Select exactly one data log to configure.");
    if (!record || !_config_factory) return;
    // The callable edits the record in place, so the earlier state survives only in this copy.
    // Opening a record may already complete missing keys, which is why the comparison below also
    // takes the default record.
    const Json before = *record;
    _config_factory(*record);
    // Closed without a change, the project is as it was.
    if (differs_beyond_defaults(before, *record, default_data_logging())) changed = true;
    _refresh_table();
}

// The selection is checked before the callable, so the message about picking one log appears even
// when no viewer was given.
void DataLoggingManagerDialog::_view_data() {
    Json* record = _one_selected("View Data Log", "Select exactly one data log to view.");
    if (record && _viewer_factory) _viewer_factory(*record);
}

}  // namespace velquor
