/*
 * Shows the stored panel models in a table above a form that adds or changes one model. Each
 * successful save or delete goes to hmi_model_db first and then reads the whole list again, so
 * _rows and the table keep the same order and a table row serves as an index into _rows.
 * _editing_id decides what the form does: empty means add, set means update that model. In picker
 * mode the chosen model is copied to selected_model before the dialog accepts.
 */
#include "hmi/canvas/hmi_model_manager_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "session/data/hmi_model_db.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr int DEFAULT_W = 800;
constexpr int DEFAULT_H = 480;
// Upper limit of both the spin boxes and pixels_of, so a loaded size fits the box that shows it.
constexpr int MAX_PIXELS = 8000;

// A missing key and a null value both give an empty string, so an incomplete model shows blank
// cells.
QString model_text_of(const Json& model, const char* key) {
    const auto it = model.find(key);
    return it == model.end() || it->is_null() ? QString() : to_qstring(value_to_text(*it));
}

// Missing or unconvertible values count as 1, and the rest are clamped: 0 gives 1, 800 stays 800,
// 12000 gives 8000. The clamp works on 64 bits before the cast, so a huge stored number cannot
// wrap when narrowed to int.
int pixels_of(const Json& model, const char* key) {
    const auto it = model.find(key);
    const auto v = it == model.end() ? std::nullopt : value_to_int(*it);
    return static_cast<int>(std::clamp<std::int64_t>(v.value_or(1), 1, MAX_PIXELS));
}

}  // namespace

const QStringList HMIModelManagerDialog::_COLS{QStringLiteral("Model Name"), QStringLiteral("Size"),
                                               QStringLiteral("Resolution")};

HMIModelManagerDialog::HMIModelManagerDialog(QWidget* parent, bool select_mode)
    : QDialog(parent), _select_mode(select_mode) {
    setWindowTitle(select_mode ? QStringLiteral("Select HMI Model") : QStringLiteral("HMI Model Database"));
    setMinimumSize(560, 460);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(
        QStringLiteral("Master list of HMI panel models -- shared across every project. Each model's Resolution "
                       "auto-calculates the zone grid (Columns/Rows) wherever it's selected, the same way entering a "
                       "target resolution directly already does."),
        this);
    hint->setWordWrap(true);
    hint->setStyleSheet(look::hint_style());
    layout->addWidget(hint);

    _table = new QTableWidget(0, static_cast<int>(_COLS.size()), this);
    _table->setHorizontalHeaderLabels(_COLS);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    layout->addWidget(_table, 1);

    auto* delete_row = new QHBoxLayout;
    _btn_delete = new QPushButton(QStringLiteral("Delete"), this);
    _btn_delete->setEnabled(false);
    delete_row->addWidget(_btn_delete);
    delete_row->addStretch();
    layout->addLayout(delete_row);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    _e_name = new QLineEdit(this);
    _e_name->setPlaceholderText(QStringLiteral("e.g. AB PanelView 800"));
    _e_size = new QLineEdit(this);
    _e_size->setPlaceholderText(QStringLiteral("e.g. 7-inch"));
    _s_width = new QSpinBox(this);
    _s_height = new QSpinBox(this);
    for (QSpinBox* s : {_s_width, _s_height}) s->setRange(1, MAX_PIXELS);
    // The same start values as in _clear_form, so a fresh dialog and a cleared form look alike.
    _s_width->setValue(DEFAULT_W);
    _s_height->setValue(DEFAULT_H);
    for (QWidget* w : std::initializer_list<QWidget*>{_e_name, _e_size}) w->setStyleSheet(look::field_style());
    // A box whose sheet gives it a border of its own loses the style's arrows unless its buttons
    // are styled as well.
    for (QSpinBox* s : {_s_width, _s_height})
        s->setStyleSheet(QStringLiteral("QSpinBox { ") + look::field_style() + QStringLiteral(" }") + look::spin_buttons());
    form->addRow(QStringLiteral("Model Name:"), _e_name);
    form->addRow(QStringLiteral("Size:"), _e_size);
    auto* resolution = new QHBoxLayout;
    resolution->addWidget(_s_width);
    resolution->addWidget(new QLabel(QStringLiteral("x"), this));
    resolution->addWidget(_s_height);
    form->addRow(QStringLiteral("Resolution (px):"), resolution);
    layout->addLayout(form);

    auto* save_row = new QHBoxLayout;
    _btn_save = new QPushButton(QStringLiteral("Add Model"), this);
    _btn_save->setStyleSheet(look::accent_buttons(5, 16));
    auto* clear = new QPushButton(QStringLiteral("Clear Form"), this);
    save_row->addWidget(_btn_save);
    save_row->addWidget(clear);
    save_row->addStretch();
    layout->addLayout(save_row);

    auto* bottom = new QHBoxLayout;
    // _btn_use is created in this branch alone and stays null in manager mode, which is why
    // _on_row_selected tests it. Skip rejects and leaves selected_model empty, while Close in the
    // other mode accepts.
    if (select_mode) {
        _btn_use = new QPushButton(QStringLiteral("Use Selected Model"), this);
        _btn_use->setStyleSheet(look::accent_buttons(5, 16));
        _btn_use->setEnabled(false);
        bottom->addWidget(_btn_use);
        bottom->addStretch();
        auto* skip = new QPushButton(QStringLiteral("Skip"), this);
        skip->setToolTip(QStringLiteral("Continue without picking a model -- use the default grid instead."));
        bottom->addWidget(skip);
        connect(_btn_use, &QPushButton::clicked, this, &HMIModelManagerDialog::_on_use_selected);
        connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        bottom->addStretch();
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        bottom->addWidget(close);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
    }
    layout->addLayout(bottom);

    connect(_table, &QTableWidget::itemSelectionChanged, this, &HMIModelManagerDialog::_on_row_selected);
    // The lambda drops the clicked item; the handler works from the selected row instead.
    connect(_table, &QTableWidget::itemDoubleClicked, this, [this] { _on_row_double_clicked(); });
    connect(_btn_delete, &QPushButton::clicked, this, &HMIModelManagerDialog::_on_delete);
    connect(_btn_save, &QPushButton::clicked, this, &HMIModelManagerDialog::_on_save);
    connect(clear, &QPushButton::clicked, this, &HMIModelManagerDialog::_clear_form);

    // Comes after the buttons are built and the signals connected, because the refresh ends in
    // _on_row_selected, which uses _btn_delete and _btn_use.
    _refresh_table();
    // The picker opens on its first model, which the table shows as the current row: that row is
    // selected, so "Use Selected Model" takes the model the user sees marked.
    if (select_mode && _table->rowCount() > 0) _table->selectRow(0);
}

// Replaces _rows and brings the table into line with it. Both must change together, since
// _current_row_model uses the table row as an index into _rows.
void HMIModelManagerDialog::_refresh_table() {
    _rows = hmi_model_db::list_models();
    _table->setRowCount(static_cast<int>(_rows.size()));
    for (int r = 0; r < static_cast<int>(_rows.size()); ++r) {
        const Json& m = _rows[static_cast<std::size_t>(r)];
        const QString cells[] = {shown_name(to_std(model_text_of(m, "name"))), model_text_of(m, "size"),
                                 model_text_of(m, "width") + QStringLiteral(" x ") + model_text_of(m, "height")};
        for (int c = 0; c < 3; ++c) {
            // Cells left from an earlier fill are reused with new text; new items are created just
            // for rows the table has gained. setRowCount has already removed the surplus ones.
            if (QTableWidgetItem* item = _table->item(r, c)) {
                item->setText(cells[c]);
                continue;
            }
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            _table->setItem(r, c, item);
        }
    }
    // Called directly because rewriting cell text under an unchanged selection emits no selection
    // signal, and the buttons must still match the new rows.
    _on_row_selected();
}

// Gives a copy, so the model stays usable after _refresh_table replaces _rows. The bound check
// covers the moment in a refresh when _rows is already shorter than the table.
std::optional<Json> HMIModelManagerDialog::_current_row_model() const {
    const auto row = single_selected_row(_table);
    if (!row || *row >= static_cast<int>(_rows.size())) return std::nullopt;
    return _rows[static_cast<std::size_t>(*row)];
}

void HMIModelManagerDialog::_on_row_selected() {
    const bool one = _current_row_model().has_value();
    _btn_delete->setEnabled(one);
    if (_btn_use) _btn_use->setEnabled(one);
}

// A double click picks the model in picker mode and loads it into the form in manager mode.
// Picking never sets _editing_id, so the picker's form goes on adding.
void HMIModelManagerDialog::_on_row_double_clicked() {
    const auto model = _current_row_model();
    if (!model) return;
    if (_select_mode) {
        selected_model = *model;
        accept();
        return;
    }
    _load_into_form(*model);
}

// Puts the form into edit mode: with _editing_id set, the next save updates this model instead of
// adding one. The button text is changed along with it so that the user can tell the two modes
// apart.
void HMIModelManagerDialog::_load_into_form(const Json& model) {
    _editing_id = value_to_int(model.value("id", Json()));
    show_stored_name(*_e_name, to_std(model_text_of(model, "name")));
    _e_size->setText(model_text_of(model, "size"));
    // The sizes pass through pixels_of, so a stored width of 0 appears as 1, and saving the form
    // writes that 1 back.
    _s_width->setValue(pixels_of(model, "width"));
    _s_height->setValue(pixels_of(model, "height"));
    _btn_save->setText(QStringLiteral("Save Changes"));
}

// Returns the form to add mode. Resetting _editing_id is the essential step: otherwise the next
// save would overwrite the model edited before.
void HMIModelManagerDialog::_clear_form() {
    _editing_id.reset();
    show_stored_name(*_e_name, "");
    _e_size->clear();
    _s_width->setValue(DEFAULT_W);
    _s_height->setValue(DEFAULT_H);
    _btn_save->setText(QStringLiteral("Add Model"));
}

// Checks the name, writes to the store, then resets the form and reloads the table. Each early
// return leaves the fields and _editing_id as they are, so the user can correct the entry and save
// again.
void HMIModelManagerDialog::_on_save() {
    // Left as shown, the field still names the stored name.
    const std::string name(py_strip(name_shown_in(*_e_name, true)));
    if (name.empty()) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Missing Name"), QStringLiteral("Enter a model name."));
        return;
    }
    // A name equal to the field's stored_name skips the check, so a model's size or resolution can
    // be changed without renaming it. Any other name must pass refuse_hidden_name before the store
    // is touched.
    if (name != to_std(_e_name->property("stored_name").toString()) &&
        refuse_hidden_name(prompts, this, QStringLiteral("Model Name"), "Model", name))
        return;
    const std::string size(py_strip(to_std(_e_size->text())));
    try {
        if (_editing_id)
            hmi_model_db::update_model(*_editing_id, name, size, _s_width->value(), _s_height->value());
        else
            hmi_model_db::add_model(name, size, _s_width->value(), _s_height->value());
    } catch (const hmi_model_db::IntegrityError&) {
        // The store reports the clash by exception, so no search of _rows is needed beforehand.
        // Both adding and renaming can end here.
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Duplicate Name"),
                        QStringLiteral("A model named \"") + shown_name(name) + QStringLiteral("\" already exists."));
        return;
    }
    // Reached only once the store call has succeeded. Clearing also ends edit mode, so a second
    // click on the button does not update the same model again.
    _clear_form();
    _refresh_table();
}

// Deletes the selected model after a confirmation. The question is asked before the store is
// called, so declining changes nothing.
void HMIModelManagerDialog::_on_delete() {
    const auto model = _current_row_model();
    if (!model) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Model"),
                            QStringLiteral("Delete \"") + shown_name(to_std(model_text_of(*model, "name"))) +
                                QStringLiteral("\" from the database?"),
                            {}, {}))
        return;
    const auto id = value_to_int(model->value("id", Json()));
    if (!id) return;
    hmi_model_db::delete_model(*id);
    // If the deleted model is the one in the form, edit mode must end, or the next save would
    // update an id that is gone. id holds a value here, so an empty _editing_id never matches and
    // a half-typed new model survives.
    if (_editing_id == id) _clear_form();
    _refresh_table();
}

// Without a usable row nothing happens and the dialog stays open.
void HMIModelManagerDialog::_on_use_selected() {
    if (const auto model = _current_row_model()) {
        selected_model = *model;
        accept();
    }
}

}  // namespace velquor
