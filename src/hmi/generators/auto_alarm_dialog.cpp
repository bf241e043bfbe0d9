#include "hmi/generators/auto_alarm_dialog.h"

#include <algorithm>
#include <limits>
#include <map>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "logic/codegen/auto_alarm_codegen.h"

namespace velquor {

namespace {

const QStringList _CONDITION_TYPES{QStringLiteral("BOOL Tag"), QStringLiteral("Raw ST")};
const QStringList _ONOFF_LABELS{QStringLiteral("ON"), QStringLiteral("OFF")};
const QStringList _JOIN_LABELS{QStringLiteral("AND"), QStringLiteral("OR")};
const QString _IDLE_HEADING = QStringLiteral("Select an Alarm row below to edit its conditions.");
const QString _EM = QStringLiteral(" \u2014 ");

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString alarm_cell_text(const QTableWidget* t, int r, int c) {
    const QTableWidgetItem* it = t->item(r, c);
    return it ? it->text() : QString();
}

QString box_text(const QTableWidget* t, int r, int c, const QString& fallback) {
    const auto* box = qobject_cast<QComboBox*>(t->cellWidget(r, c));
    return box ? box->currentText() : fallback;
}

// The text form of a stored value: a text as it is, a number in decimal, nothing as empty.
QString value_text(const Json& v) {
    if (v.is_string()) return to_qstring(v.get<std::string>());
    if (v.is_null()) return QString();
    return to_qstring(v.dump());
}

QString one_of(const Json& c, const char* key, const QStringList& allowed, const QString& fallback) {
    const QString v = to_qstring(json_text(c, key));
    return allowed.contains(v) ? v : fallback;
}

long long start_id_of(const Json& record) {
    const Json& v = json_member(record, "start_id");
    if (v.is_null()) return _DEFAULT_START_ID;
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    return whole_number(v).value_or(_DEFAULT_START_ID);
}

}  // namespace

std::optional<long long> whole_number(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    int i = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (int k = i; k < text.size(); ++k)
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::optional<long long> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<unsigned long long>() > 9223372036854775807ULL) return std::nullopt;
        return value.get<long long>();
    }
    if (value.is_string()) return whole_number(to_qstring(value.get<std::string>()).trimmed());
    return std::nullopt;
}

AutoAlarmDialog::AutoAlarmDialog(TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                                 const Json& existing_sources, QWidget* parent)
    : QDialog(parent), _tag_source(std::move(tag_source)), _add_tags(std::move(add_tags)) {
    edit_raw_condition = [this](Json& node) {
        RawConditionEditDialog dlg(node, _tag_source, _add_tags, this);
        return dlg.exec() == QDialog::Accepted;
    };
    setWindowTitle(QStringLiteral("Auto Alarms"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(760, 640);
    resize(860, 760);
    setStyleSheet(QStringLiteral("background:#f0f2f7; color:#1e2d4a;"));
    auto* lay = new QVBoxLayout(this);

    auto* rt_group = new QGroupBox(QStringLiteral("Routines"), this);
    auto* rt_row = new QHBoxLayout(rt_group);
    rt_row->addWidget(new QLabel(QStringLiteral("Routine:"), rt_group));
    _routine_combo = new QComboBox(rt_group);
    _routine_combo->setMinimumWidth(220);
    _routine_combo->setToolTip(QStringLiteral(
        "Each Auto Alarm routine has its own Target Tag and alarm list -- the Target Tag takes the ID of "
        "whichever of THAT routine's alarms is active."));
    rt_row->addWidget(_routine_combo, 1);
    _btn_rt_add = new QPushButton(QStringLiteral("+ Add Routine"), rt_group);
    _btn_rt_del = new QPushButton(QStringLiteral("Delete Routine"), rt_group);
    rt_row->addWidget(_btn_rt_add);
    rt_row->addWidget(_btn_rt_del);
    lay->addWidget(rt_group);

    auto* set_group = new QGroupBox(QStringLiteral("Routine Settings"), this);
    auto* form = new QFormLayout(set_group);
    _name_edit = new QLineEdit(QStringLiteral("Auto_Alarms"), set_group);
    _target_field = new TagField(_tag_source, _add_tags, QString::fromLatin1(_DEFAULT_TARGET), set_group);
    _start_id_spin = new QSpinBox(set_group);
    _start_id_spin->setRange(1, _MAX_START_ID);
    _start_id_spin->setValue(_DEFAULT_START_ID);
    _start_id_spin->setToolTip(QStringLiteral(
        "Proposed ID for the next \"+ Add Alarm\" row -- each alarm's ID is editable in the table below "
        "afterward, so this is only a starting suggestion, not a fixed base."));
    form->addRow(QStringLiteral("Routine Name:"), _name_edit);
    form->addRow(QStringLiteral("Target Tag:"), _target_field);
    form->addRow(QStringLiteral("Start ID:"), _start_id_spin);
    lay->addWidget(set_group);

    auto* help = new QLabel(QStringLiteral(
        "One Alarm per row below — double-click (or select + F2) to edit its ID or Message directly; ID must be "
        "a unique whole number, Message is required. That ID is written to the Target Tag above whenever the "
        "row's own Conditions (edited below) combine to TRUE; the Target Tag resets to 0 once none of them are."),
                            this);
    help->setWordWrap(true);
    lay->addWidget(help);

    auto* cond_group = new QGroupBox(QStringLiteral("Conditions"), this);
    auto* cond_lay = new QVBoxLayout(cond_group);
    auto* cond_help = new QLabel(QStringLiteral(
        "Conditions for whichever Alarm row is selected below, combined top-to-bottom by each row's own Join "
        "(the first row's Join is ignored). Type picks the input: \"BOOL Tag\" checks one tag's ON/OFF state "
        "(double-click the Tag cell to browse); \"Raw ST\" is a free-form ST boolean expression for anything a "
        "plain tag check can't express (e.g. \"Tank_Level > Tank_Setpoint\") — double-click a Raw ST cell for a "
        "bigger editor with tag-name autocomplete."),
                                 cond_group);
    cond_help->setWordWrap(true);
    cond_lay->addWidget(cond_help);
    _cond_target_lbl = new QLabel(_IDLE_HEADING, cond_group);
    _cond_target_lbl->setStyleSheet(QStringLiteral("color:#2563ab; font-weight:bold;"));
    cond_lay->addWidget(_cond_target_lbl);
    _cond_table = new QTableWidget(0, 4, cond_group);
    _cond_table->setHorizontalHeaderLabels(
        {QStringLiteral("Join"), QStringLiteral("Type"), QStringLiteral("Tag / Raw ST"), QStringLiteral("ON/OFF")});
    for (int c : {0, 1, 3}) _cond_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    _cond_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    _cond_table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _cond_table->setMaximumHeight(160);
    _cond_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    _cond_table->setEnabled(false);
    cond_lay->addWidget(_cond_table);
    auto* cond_btns = new QHBoxLayout;
    _btn_cond_add = new QPushButton(QStringLiteral("+ Row"), cond_group);
    _btn_cond_del = new QPushButton(QStringLiteral("- Row"), cond_group);
    _btn_cond_add->setEnabled(false);
    _btn_cond_del->setEnabled(false);
    cond_btns->addWidget(_btn_cond_add);
    cond_btns->addWidget(_btn_cond_del);
    cond_btns->addStretch();
    cond_lay->addLayout(cond_btns);
    lay->addWidget(cond_group);

    _table = new QTableWidget(0, 2, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Message")});
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    lay->addWidget(_table, 1);

    auto* bottom = new QHBoxLayout;
    _btn_add_alarm = new QPushButton(QStringLiteral("+ Add Alarm"), this);
    _btn_del_alarm = new QPushButton(QStringLiteral("Delete Alarm"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _btn_generate = new QPushButton(QStringLiteral("Generate && Save"), this);
    _btn_generate->setStyleSheet(
        QStringLiteral("background:#2563ab; color:white; font-weight:bold; padding:5px 14px;"));
    bottom->addWidget(_btn_add_alarm);
    bottom->addWidget(_btn_del_alarm);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(_btn_generate);
    lay->addLayout(bottom);

    connect(_routine_combo, &QComboBox::currentIndexChanged, this, &AutoAlarmDialog::_on_routine_combo_changed);
    connect(_btn_rt_add, &QPushButton::clicked, this, [this] { _add_routine(); });
    connect(_btn_rt_del, &QPushButton::clicked, this, [this] { _delete_routine(); });
    connect(_name_edit, &QLineEdit::textEdited, this, &AutoAlarmDialog::_on_name_edited);
    connect(_cond_table, &QTableWidget::itemChanged, this, [this] { _on_cond_table_changed(); });
    // The heading names the alarm it edits as its message is typed, not only when it is picked.
    // (the model's signal: a message typed into a cell that had no item yet makes one silently).
    connect(_table->model(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (_current_alarm_row >= from.row() && _current_alarm_row <= to.row() && from.column() <= 1 && to.column() >= 1)
            _show_cond_heading(_current_alarm_row);
    });
    connect(_cond_table, &QTableWidget::cellDoubleClicked, this, &AutoAlarmDialog::_on_cond_cell_double_clicked);
    connect(_btn_cond_add, &QPushButton::clicked, this, [this] { _add_cond_row(); });
    connect(_btn_cond_del, &QPushButton::clicked, this, [this] { _delete_cond_rows(); });
    connect(_table, &QTableWidget::itemSelectionChanged, this, &AutoAlarmDialog::_on_alarm_selection_changed);
    connect(_btn_add_alarm, &QPushButton::clicked, this, [this] { _add_row(); });
    connect(_btn_del_alarm, &QPushButton::clicked, this, [this] { _delete_rows(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_generate, &QPushButton::clicked, this, [this] { _generate(); });

    if (existing_sources.is_array())
        for (const Json& s : existing_sources)
            if (s.is_object()) {
                _routines.push_back(s);
                _stored_names.insert(json_text(s, "name"));
            }
    if (_routines.empty())
        _routines.push_back({{"name", "Auto_Alarms"}, {"target_tag", _DEFAULT_TARGET},
                             {"start_id", _DEFAULT_START_ID}, {"alarms", Json::array()}});
    _rebuild_routine_combo(0);
}

// ---- routines ---------------------------------------------------------------------------------

void AutoAlarmDialog::_rebuild_routine_combo(int select) {
    {
        const QSignalBlocker block(_routine_combo);
        _routine_combo->clear();
        for (const Json& r : _routines) {
            const QString name = shown_name(json_text(r, "name"));
            _routine_combo->addItem(name.isEmpty() ? QStringLiteral("(unnamed)") : name);
        }
        _routine_combo->setCurrentIndex(select);
    }
    _show_routine(select);
}

void AutoAlarmDialog::_show_routine(int idx) {
    _cur_routine = idx;
    _load_existing_source(_routines[static_cast<std::size_t>(idx)]);
    _btn_rt_del->setEnabled(_routines.size() > 1);
}

void AutoAlarmDialog::_store_current_routine() {
    if (_cur_routine < 0 || static_cast<std::size_t>(_cur_routine) >= _routines.size()) return;
    _sync_current_alarm_conditions();
    Json alarms = Json::array();
    for (int r = 0; r < _table->rowCount(); ++r) {
        const QString id_text = alarm_cell_text(_table, r, 0).trimmed();
        Json entry = Json::object();
        if (const std::optional<long long> n = whole_number(id_text))
            entry["id"] = *n;
        else
            entry["id"] = to_std(id_text);
        entry["message"] = to_std(alarm_cell_text(_table, r, 1).trimmed());
        entry["conditions"] = static_cast<std::size_t>(r) < _alarm_conditions.size()
                                  ? _alarm_conditions[static_cast<std::size_t>(r)]
                                  : Json::array();
        alarms.push_back(std::move(entry));
    }
    Json& rec = _routines[static_cast<std::size_t>(_cur_routine)];
    // Left as shown, the field names the stored name and not its escapes.
    rec["name"] = name_shown_in(*_name_edit, true);
    rec["target_tag"] = to_std(_target_field->value());
    rec["start_id"] = _start_id_spin->value();
    rec["alarms"] = std::move(alarms);
}

void AutoAlarmDialog::_on_routine_combo_changed(int idx) {
    if (idx < 0 || idx == _cur_routine) return;
    _store_current_routine();
    _show_routine(idx);
}

void AutoAlarmDialog::_on_name_edited(const QString& text) {
    if (_cur_routine < 0 || _cur_routine >= _routine_combo->count()) return;
    const QString t = text.trimmed();
    _routine_combo->setItemText(_cur_routine, t.isEmpty() ? QStringLiteral("(unnamed)") : t);
}

void AutoAlarmDialog::_add_routine() {
    _store_current_routine();
    std::set<QString> names;
    for (const Json& r : _routines) names.insert(to_qstring(json_text(r, "name")).toLower());
    std::size_t n = _routines.size() + 1;
    while (names.count(QStringLiteral("auto_alarms_%1").arg(n))) ++n;
    long long start = _DEFAULT_START_ID;
    if (const std::set<long long> ids = _all_ids(); !ids.empty()) {
        // The first ID of the next hundred (floor division, as for negative IDs), held to the Start
        // ID's range; a huge ID goes straight to the top so the arithmetic cannot overflow.
        const long long top = *ids.rbegin();
        if (top >= _MAX_START_ID) {
            start = _MAX_START_ID;
        } else {
            const long long q = top / 100 - (top % 100 < 0 ? 1 : 0);
            start = std::clamp<long long>((q + 1) * 100 + 1, 1, _MAX_START_ID);
        }
    }
    _routines.push_back({{"name", "Auto_Alarms_" + std::to_string(n)}, {"target_tag", ""},
                         {"start_id", start}, {"alarms", Json::array()}});
    _rebuild_routine_combo(static_cast<int>(_routines.size()) - 1);
    _name_edit->setFocus();
    _name_edit->selectAll();
}

void AutoAlarmDialog::_delete_routine() {
    if (_routines.size() < 2) return;
    QString name = _name_edit->text().trimmed();
    if (name.isEmpty()) name = QStringLiteral("(unnamed)");
    QString text = QStringLiteral("Delete Auto Alarm routine ") + quoted(name) + QStringLiteral("?");
    if (!json_member(_routines[static_cast<std::size_t>(_cur_routine)], "routine_id").is_null())
        text += QStringLiteral("\n\nIts generated ST routine will be removed from the project when you click "
                               "Generate & Save.");
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Routine"), text, QString(), QString()))
        return;
    const int gone = _cur_routine;
    _routines.erase(_routines.begin() + gone);
    _cur_routine = -1;  // the deleted routine's widgets are not stored
    _rebuild_routine_combo(std::max(0, gone - 1));
}

// ---- alarm rows -------------------------------------------------------------------------------

std::set<long long> AutoAlarmDialog::_all_ids() const {
    std::set<long long> ids;
    for (const Json& r : _routines) {
        const Json& alarms = json_member(r, "alarms");
        if (!alarms.is_array()) continue;
        for (const Json& a : alarms)
            if (const std::optional<long long> n = whole_number(json_member(a, "id"))) ids.insert(*n);
    }
    return ids;
}

std::set<long long> AutoAlarmDialog::_existing_ids(int skip_row) const {
    std::set<long long> ids;
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (r == skip_row || !_table->item(r, 0)) continue;
        if (const std::optional<long long> n = whole_number(alarm_cell_text(_table, r, 0).trimmed())) ids.insert(*n);
    }
    return ids;
}

long long AutoAlarmDialog::_next_default_id() const {
    std::set<long long> ids = _existing_ids();
    ids.insert(_start_id_spin->value() - 1LL);
    const long long top = *ids.rbegin();
    return top == std::numeric_limits<long long>::max() ? top : top + 1;
}

void AutoAlarmDialog::_add_row() {
    const int r = _table->rowCount();
    {
        const QSignalBlocker block(_table);
        _table->insertRow(r);
    }
    _table->setItem(r, 0, new QTableWidgetItem(QString::number(_next_default_id())));
    _table->setItem(r, 1, new QTableWidgetItem(QString()));
    _alarm_conditions.insert(_alarm_conditions.begin() + r, Json::array());
    _table->clearSelection();
    _table->setCurrentCell(r, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void AutoAlarmDialog::_delete_rows() {
    _sync_current_alarm_conditions();
    std::set<int> rows;
    for (const QModelIndex& i : _table->selectionModel()->selectedIndexes()) rows.insert(i.row());
    {
        const QSignalBlocker block(_table);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            _table->removeRow(*it);
            if (*it >= 0 && static_cast<std::size_t>(*it) < _alarm_conditions.size())
                _alarm_conditions.erase(_alarm_conditions.begin() + *it);
        }
    }
    _current_alarm_row = -1;
    _load_conditions_for_row(-1);
}

void AutoAlarmDialog::_on_alarm_selection_changed() {
    _sync_current_alarm_conditions();
    const int r = _table->currentRow();
    _current_alarm_row = r >= 0 && static_cast<std::size_t>(r) < _alarm_conditions.size() ? r : -1;
    _load_conditions_for_row(_current_alarm_row);
}

// ---- conditions -------------------------------------------------------------------------------

void AutoAlarmDialog::_append_cond_row(int i, const QString& join, const QString& type, const QString& value,
                                       const QString& onoff) {
    _cond_table->insertRow(i);
    QComboBox* j = _make_join_combo(join);
    j->setEnabled(i > 0);
    _cond_table->setCellWidget(i, 0, j);
    QComboBox* t = _make_type_combo(type);
    // The box finds its row when it changes: rows above it may have gone since.
    connect(t, &QComboBox::currentTextChanged, this, [this, t] { _on_cond_type_changed(t); });
    _cond_table->setCellWidget(i, 1, t);
    _set_cond_row_fields(i, type, value, onoff);
}

void AutoAlarmDialog::_load_conditions_for_row(int row) {
    const bool valid = row >= 0 && static_cast<std::size_t>(row) < _alarm_conditions.size();
    {
        const QSignalBlocker block(_cond_table);
        _cond_table->setRowCount(0);
        if (valid) {
            const Json& list = _alarm_conditions[static_cast<std::size_t>(row)];
            int i = 0;
            for (const Json& c : list.is_array() ? list : Json::array()) {
                _append_cond_row(i, one_of(c, "join", _JOIN_LABELS, QStringLiteral("AND")),
                                 one_of(c, "type", _CONDITION_TYPES, QStringLiteral("BOOL Tag")),
                                 value_text(json_member(c, "value")),
                                 one_of(c, "onoff", _ONOFF_LABELS, QStringLiteral("ON")));
                ++i;
            }
        }
    }
    _cond_table->setEnabled(valid);
    _btn_cond_add->setEnabled(valid);
    _btn_cond_del->setEnabled(valid);
    _show_cond_heading(valid ? row : -1);
}

void AutoAlarmDialog::_show_cond_heading(int row) {
    if (row < 0) {
        _cond_target_lbl->setText(_IDLE_HEADING);
        return;
    }
    const QString msg = alarm_cell_text(_table, row, 1).trimmed();
    _cond_target_lbl->setText(QStringLiteral("Editing conditions for: ") +
                              (msg.isEmpty() ? QStringLiteral("(unnamed alarm)") : msg));
}

void AutoAlarmDialog::_sync_current_alarm_conditions() {
    if (_current_alarm_row >= 0 && static_cast<std::size_t>(_current_alarm_row) < _alarm_conditions.size())
        _alarm_conditions[static_cast<std::size_t>(_current_alarm_row)] = _current_cond_rows();
}

Json AutoAlarmDialog::_current_cond_rows() const {
    Json out = Json::array();
    for (int r = 0; r < _cond_table->rowCount(); ++r) {
        const QString type = box_text(_cond_table, r, 1, QStringLiteral("BOOL Tag"));
        const QTableWidgetItem* cell = _cond_table->item(r, 2);
        // A tag term names its stored tag while its cell shows it; a Raw ST term is its text.
        const std::string value = !cell                                ? std::string()
                                  : type == QLatin1String("BOOL Tag") ? name_shown_in(*cell, true)
                                                                      : to_std(cell->text().trimmed());
        if (value.empty()) continue;
        Json c = Json::object();
        c["type"] = to_std(type);
        c["value"] = value;
        if (r > 0) c["join"] = to_std(box_text(_cond_table, r, 0, QStringLiteral("AND")));
        if (type == QLatin1String("BOOL Tag")) c["onoff"] = to_std(box_text(_cond_table, r, 3, QStringLiteral("ON")));
        out.push_back(std::move(c));
    }
    return out;
}

void AutoAlarmDialog::_on_cond_table_changed() { _sync_current_alarm_conditions(); }

// The current text is set before any connection, so building a box runs no handler.
static QComboBox* box_of(const QStringList& items, const QString& initial) {
    auto* box = new QComboBox;
    box->addItems(items);
    box->setCurrentText(initial);
    return box;
}

QComboBox* AutoAlarmDialog::_make_join_combo(const QString& initial) {
    QComboBox* box = box_of(_JOIN_LABELS, initial);
    connect(box, &QComboBox::currentTextChanged, this, [this] { _on_cond_table_changed(); });
    return box;
}

QComboBox* AutoAlarmDialog::_make_type_combo(const QString& initial) { return box_of(_CONDITION_TYPES, initial); }

QComboBox* AutoAlarmDialog::_make_onoff_combo(const QString& initial) {
    QComboBox* box = box_of(_ONOFF_LABELS, initial);
    connect(box, &QComboBox::currentTextChanged, this, [this] { _on_cond_table_changed(); });
    return box;
}

void AutoAlarmDialog::_set_cond_row_fields(int r, const QString& itype, const QString& value, const QString& onoff) {
    auto* cell = new QTableWidgetItem(value);
    if (itype == QLatin1String("BOOL Tag")) show_stored_name(*cell, to_std(value));
    _cond_table->setItem(r, 2, cell);
    if (itype == QLatin1String("BOOL Tag")) {
        _cond_table->setCellWidget(r, 3, _make_onoff_combo(onoff));
    } else {
        _cond_table->removeCellWidget(r, 3);
        auto* blank = new QTableWidgetItem(QString());
        blank->setFlags(blank->flags() & ~Qt::ItemIsEditable);
        _cond_table->setItem(r, 3, blank);
    }
}

void AutoAlarmDialog::_on_cond_type_changed(QComboBox* box) {
    int row = -1;
    for (int r = 0; r < _cond_table->rowCount(); ++r)
        if (_cond_table->cellWidget(r, 1) == box) row = r;
    if (row >= 0) {
        const QString type = box_text(_cond_table, row, 1, QStringLiteral("BOOL Tag"));
        const QSignalBlocker block(_cond_table);
        _set_cond_row_fields(row, type);
    }
    _sync_current_alarm_conditions();
}

void AutoAlarmDialog::_add_cond_row() {
    if (_current_alarm_row < 0) return;
    const int r = _cond_table->rowCount();
    {
        const QSignalBlocker block(_cond_table);
        _append_cond_row(r, QStringLiteral("AND"), QStringLiteral("BOOL Tag"), QString(), QStringLiteral("ON"));
    }
    _sync_current_alarm_conditions();
}

void AutoAlarmDialog::_delete_cond_rows() {
    std::set<int> rows;
    for (const QModelIndex& i : _cond_table->selectionModel()->selectedIndexes()) rows.insert(i.row());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) _cond_table->removeRow(*it);
    if (_cond_table->rowCount() > 0)
        if (QWidget* j = _cond_table->cellWidget(0, 0)) j->setEnabled(false);
    _sync_current_alarm_conditions();
}

void AutoAlarmDialog::_on_cond_cell_double_clicked(int row, int col) {
    if (col != 2) return;
    const QString type = box_text(_cond_table, row, 1, QStringLiteral("BOOL Tag"));
    const QTableWidgetItem* cell = _cond_table->item(row, 2);
    const QString cur = !cell ? QString() : type == QLatin1String("Raw ST") ? cell->text() : to_qstring(name_shown_in(*cell));
    if (type == QLatin1String("Raw ST")) {
        Json node = {{"text", to_std(cur)}};
        if (!edit_raw_condition(node)) return;
        _cond_table->setItem(row, 2, new QTableWidgetItem(to_qstring(json_text(node, "text"))));
        _sync_current_alarm_conditions();
        return;
    }
    const std::optional<QString> picked = pick_tag(this, tags_of(_tag_source), _add_tags, cur);
    if (!picked || picked->isEmpty()) return;
    auto* tag = new QTableWidgetItem;
    show_stored_name(*tag, to_std(*picked));
    _cond_table->setItem(row, 2, tag);
    _sync_current_alarm_conditions();
}

// ---- loading and generating -------------------------------------------------------------------

void AutoAlarmDialog::_load_existing_source(const Json& source) {
    // A record without a name shows a blank field (read as "Auto_Alarms"), never the name of the
    // routine shown before, which the next store would otherwise copy into this record.
    show_stored_name(*_name_edit, json_text(source, "name"));
    const Json& target = json_member(source, "target_tag");
    show_stored_name(*_target_field->edit, target.is_null() ? std::string(_DEFAULT_TARGET) : to_std(value_text(target)));
    const long long start = start_id_of(source);
    _start_id_spin->setValue(static_cast<int>(std::clamp<long long>(start, 1, _MAX_START_ID)));
    const Json& alarms_v = json_member(source, "alarms");
    const Json alarms = alarms_v.is_array() ? alarms_v : Json::array();
    {
        const QSignalBlocker block(_table);
        _table->setRowCount(0);
        long long i = 0;
        for (const Json& a : alarms) {
            const int r = _table->rowCount();
            _table->insertRow(r);
            const Json& id = json_member(a, "id");
            _table->setItem(r, 0, new QTableWidgetItem(id.is_null() ? QString::number(start + i) : value_text(id)));
            _table->setItem(r, 1, new QTableWidgetItem(value_text(json_member(a, "message"))));
            ++i;
        }
    }
    _alarm_conditions.clear();
    for (const Json& a : alarms) {
        const Json& c = json_member(a, "conditions");
        _alarm_conditions.push_back(c.is_array() ? c : Json::array());
    }
    _current_alarm_row = -1;
    _load_conditions_for_row(-1);
    if (!alarms.empty()) {
        _table->clearSelection();
        _table->setCurrentCell(0, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        _add_row();
    }
}

void AutoAlarmDialog::_generate() {
    _store_current_routine();
    std::set<QString> names_seen;
    std::map<QString, QString> targets_seen;
    Json routines = Json::array();
    for (std::size_t idx = 0; idx < _routines.size(); ++idx) {
        const Json& rec = _routines[idx];
        const auto fail = [&](const QString& msg) {
            if (static_cast<int>(idx) != _cur_routine) _routine_combo->setCurrentIndex(static_cast<int>(idx));
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Auto Alarms"), msg);
        };
        QString name = to_qstring(json_text(rec, "name")).trimmed();
        if (name.isEmpty()) name = QStringLiteral("Auto_Alarms");
        // The routine takes the name: a new one that would show as another is refused, its
        // routine shown with the field as typed.
        if (!_stored_names.count(to_std(name)) && hidden_character_in(to_std(name))) {
            if (static_cast<int>(idx) != _cur_routine) _routine_combo->setCurrentIndex(static_cast<int>(idx));
            refuse_hidden_name(prompts, this, QStringLiteral("Auto Alarms"), "Routine", to_std(name));
            return;
        }
        const QString shown = shown_name(to_std(name));
        const QString label = QStringLiteral("Routine ") + quoted(shown);
        if (!names_seen.insert(name.toLower()).second)
            return fail(QStringLiteral("Two routines are both named ") + quoted(shown) + _EM +
                        QStringLiteral("routine names must be unique."));
        const QString target = to_qstring(json_text(rec, "target_tag")).trimmed();
        if (target.isEmpty()) return fail(label + QStringLiteral(": set a Target Tag first."));
        if (const auto it = targets_seen.find(target); it != targets_seen.end())
            return fail(label + QStringLiteral(" uses the same Target Tag (") + target +
                        QStringLiteral(") as routine ") + quoted(it->second) + _EM +
                        QStringLiteral("each routine needs its own Target Tag, or they'd overwrite each other's "
                                       "alarm ID."));
        targets_seen.emplace(target, shown);

        Json entries = Json::array();
        std::set<long long> ids;
        const Json& alarms_v = json_member(rec, "alarms");
        const Json alarms = alarms_v.is_array() ? alarms_v : Json::array();
        for (std::size_t r = 0; r < alarms.size(); ++r) {
            const Json& a = alarms[r];
            const QString id_text = value_text(json_member(a, "id")).trimmed();
            const QString message = to_qstring(json_text(a, "message")).trimmed();
            const Json& cv = json_member(a, "conditions");
            const Json conditions = cv.is_array() ? cv : Json::array();
            if (id_text.isEmpty() && message.isEmpty() && conditions.empty()) continue;
            const std::optional<long long> id = whole_number(id_text);
            if (!id)
                return fail(label + QStringLiteral(": row %1's ID (").arg(r + 1) + quoted(id_text) +
                            QStringLiteral(") must be a whole number."));
            if (!ids.insert(*id).second)
                return fail(label + QStringLiteral(": Alarm ID %1 is used by more than one row").arg(*id) + _EM +
                            QStringLiteral("IDs must be unique."));
            // The generator refuses these after the dialog has closed, losing every edit; catch
            // them here, in its words, while the dialog is still open.
            const std::size_t n = entries.size() + 1;
            if (message.isEmpty())
                return fail(label + QStringLiteral(": Alarm #%1 needs a Message before generating ST.").arg(n));
            if (conditions.empty())
                return fail(label +
                            QStringLiteral(": Alarm #%1 needs at least one condition row before generating ST.").arg(n));
            for (std::size_t k = 0; k < conditions.size(); ++k)
                if (const std::string problem = auto_alarm_codegen::condition_row_problem(conditions[k]); !problem.empty())
                    return fail(label + QStringLiteral(": Alarm #%1's condition row %2 ").arg(n).arg(k + 1) +
                                to_qstring(problem));
            entries.push_back({{"id", *id}, {"message", to_std(message)}, {"conditions", conditions}});
        }
        if (entries.empty()) return fail(label + QStringLiteral(": add at least one alarm first."));
        Json out = {{"name", to_std(name)}, {"target_tag", to_std(target)}, {"start_id", start_id_of(rec)},
                    {"alarms", std::move(entries)}};
        if (const Json& rid = json_member(rec, "routine_id"); !rid.is_null()) out["routine_id"] = rid;
        routines.push_back(std::move(out));
    }
    result = {{"routines", std::move(routines)}};
    accept();
}

}  // namespace velquor
