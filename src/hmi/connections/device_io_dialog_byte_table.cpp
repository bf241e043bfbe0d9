/*
 * Turns the JSON field records of a device into editable table rows and back again. load_fields
 * and add_row put the values that have a column into cells and combo boxes and keep the mapping
 * values, which have none, in user roles of the Name item; to_fields gathers both into records.
 * The _filling flag keeps the code's own writes to a Name cell from being taken for an edit, and
 * _loading holds back the register-kind callback until a whole map is in. The delegate at the end
 * edits tag names in their shown form while the stored name travels along in STORED_NAME_ROLE.
 */
#include "hmi/connections/device_io_dialog_byte_table.h"

#include <algorithm>
#include <optional>
#include <set>

#include <QSignalBlocker>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>

#include "core/address_utils.h"
#include "comms/device_io_manager.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/json_metatype.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// An absent key and a null value both give the fallback; any other value goes through value_text,
// so numbers and strings can stand in the same cell.
QString text_of_field(const Json& field, const char* key, const QString& fallback) {
    const auto it = field.find(key);
    if (it == field.end() || it->is_null()) return fallback;
    return to_qstring(device_io::value_text(*it));
}

// Anything but an object gives an empty object, so the mapping roles filled from here hold an
// object even when the record is damaged or lacks the key.
Json map_of_field(const Json& field, const char* key) {
    const auto it = field.find(key);
    return it != field.end() && it->is_object() ? *it : Json::object();
}

// The box has no parent yet; setCellWidget hands it to the table. Entries keep the order of the
// list, which matters because set_choice falls back to the first one.
QComboBox* make_choice(const auto& entries) {
    auto* combo = new QComboBox;
    for (const auto& e : entries) combo->addItem(to_qstring(e));
    return combo;
}

// A whole base-10 integer: an optional sign and ASCII digits only.
std::optional<std::int64_t> strict_int(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // The digit check starts behind a sign: "-12" is checked from index 1, "12" from index 0.
    int i = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    // A lone "+" or "-" has no digit after it and is no number.
    if (i >= text.size()) return std::nullopt;
    for (int k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // Digits alone do not make it fit: 9223372036854775808 passes the check above but is one more
    // than 64 signed bits hold, so it is refused rather than wrapped.
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// A cell without a combo box gives an empty text instead of failing.
QString combo_text(const QTableWidget* t, int row, int col) {
    const auto* c = qobject_cast<const QComboBox*>(t->cellWidget(row, col));
    return c ? c->currentText() : QString();
}

// `absent` stands in only for a cell that has no item at all; a cell the user emptied gives an
// empty text.
QString cell_text(const QTableWidget* t, int row, int col, const QString& absent) {
    const QTableWidgetItem* item = t->item(row, col);
    return item ? item->text().trimmed() : absent;
}

// A role that was never set, or that holds something other than an object, reads as an empty
// object, so to_fields writes these keys with one type throughout.
Json hidden_map(const QTableWidgetItem* item, int role) {
    const QVariant v = item->data(role);
    if (!v.canConvert<Json>()) return Json::object();
    const Json j = v.value<Json>();
    return j.is_object() ? j : Json::object();
}

}  // namespace

// The order must match the Column enum, since headers are placed by position while the code
// addresses cells by enum value. The constructor also takes the column count from this list.
const QStringList ByteTable::BYTE_COLS{QStringLiteral("Name"),          QStringLiteral("Offset"),
                                       QStringLiteral("Length"),        QStringLiteral("Data Type"),
                                       QStringLiteral("Register Kind"), QStringLiteral("Direction"),
                                       QStringLiteral("Description")};

ByteTable::ByteTable(QWidget* parent) : QTableWidget(0, static_cast<int>(BYTE_COLS.size()), parent) {
    setHorizontalHeaderLabels(BYTE_COLS);
    // itemChanged reports changes made by code as well as by the user, and for every column and
    // role, so the handler first drops whatever is not an edit of a Name cell.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        if (_filling || !cell || cell->column() != NAME) return;
        // Left as shown, the cell names the stored name and not its escapes.
        const std::string stored = to_std(cell->data(STORED_NAME_ROLE).toString());
        const std::string name = name_shown_in(*cell, true);
        // The comparison comes first, so the hook is asked only about a name that really differs.
        // Writing a hidden mapping value also ends here, because the name is still the stored one.
        // After a refusal the stored name stays as it was.
        if (name == stored || (refuse_name && refuse_name(*cell, name, shown_name(stored)))) return;
        // Taken: the cell keeps what was typed and names the new name from now on.
        const QSignalBlocker block(this);
        // Setting the role is itself an item change; without the blocker above, this handler would
        // be entered again from its own write.
        cell->setData(STORED_NAME_ROLE, to_qstring(name));
    });
    horizontalHeader()->setSectionResizeMode(DESCRIPTION, QHeaderView::Stretch);
    horizontalHeaderItem(REGISTER_KIND)
        ->setToolTip(QStringLiteral(
            "Which Modbus memory space this field lives in (Coil / Discrete Input / Holding Register / Input "
            "Register). Ignored for Raw TCP and EtherNet/IP (generic) devices, which address by byte offset instead "
            "-- for EtherNet/IP, Direction picks Input vs Output assembly instead of this column. Also ignored for "
            "Pfeiffer ASI 35 and OPC-UA, neither of which has byte addressing at all."));
    horizontalHeaderItem(OFFSET)->setToolTip(QStringLiteral(
        "Byte offset for Modbus/Raw TCP/EtherNet-IP fields. For a Pfeiffer ASI 35 it holds the RS-232 command "
        "mnemonic instead (e.g. \"LE\" for the helium leak signal, or an explicit \"?LE\", \"!AC\" or \"=XX\"; see "
        "the leak detector's command list). For a generic serial device it holds the ASCII command to send (e.g. "
        "\"P\", or \"SP{}\" for a writable field, where {} is replaced by the written value), or one of the "
        "pseudo-addresses \"RX\", \"TX\", \"RX_COUNT\" and \"LINK\"; the serial driver's tag format also takes "
        "\":LINES\" for a command whose reply is several lines. For a TCP ASCII/Text device (e.g. a Keyence SR-X) "
        "it names \"RX\" (latest line received), \"RX_COUNT\" (lines received so far), \"TX\", or a command to "
        "send such as \"LON\" (see the TCP ASCII driver's tag format). For OPC-UA it holds the target's OPC-UA "
        "NodeId string instead (e.g. \"ns=2;s=MyTag\"); the OPC-UA Server settings dialog shows the NodeId format "
        "under which another Velquor device exposes its tags."));
    // Whole rows are selected, which fits remove_selected, where one selected cell is enough to
    // remove its row.
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

namespace {

// Only a value that is no object, or an empty one, is replaced by the new-row record. A record
// with just some keys passes unchanged, and the readers of each key fill its gaps with their own
// fallbacks.
Json field_or_default(const Json& given) {
    if (given.is_object() && !given.empty()) return given;
    // There is no register_kind here on purpose of the rule in fill_choices: the kind of a new row
    // is derived from its type, INT.
    return Json{{"name", ""}, {"offset", 0}, {"length", 1}, {"data_type", "INT"}, {"direction", "Read"},
                {"description", ""}};
}

// Matching is exact and case-sensitive, so "int" does not select "INT". A text that is not in the
// list selects entry 0, and that entry is then what the row holds.
void set_choice(QComboBox* combo, const QString& current) {
    const int i = combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(i >= 0 ? i : 0);
}

// The three choices of a row from its record.
void fill_choices(QComboBox* type, QComboBox* kinds, QComboBox* direction, const Json& field, bool kinds_enabled) {
    const QString data_type = text_of_field(field, "data_type", QStringLiteral("INT"));
    set_choice(type, data_type);
    QString kind = text_of_field(field, "register_kind", QString());
    // The kind of a row saved before rows had one: the space its type lived in then.
    if (kind.isEmpty()) kind = to_qstring(default_register_kind(to_std(data_type)));
    set_choice(kinds, kind);
    // Disabling only greys the box. It keeps its kind, and to_fields still writes it, so the
    // choice survives while the column does not count.
    kinds->setEnabled(kinds_enabled);
    set_choice(direction, text_of_field(field, "direction", QStringLiteral("Read")));
}

// Sets the shown name and all six hidden values, so a reused row keeps nothing of the field it
// held before. The role offsets 0 to 5 are shared with _set_hidden and to_fields and must change
// together.
void fill_name(QTableWidgetItem* name, const Json& field) {
    show_stored_name(*name, to_std(text_of_field(field, "name", QString())));
    name->setData(Qt::UserRole, text_of_field(field, "mapped_tag", QString()));
    name->setData(Qt::UserRole + 1, QVariant::fromValue(map_of_field(field, "bit_mapped_tags")));
    name->setData(Qt::UserRole + 2, QVariant::fromValue(map_of_field(field, "array_mapped_tags")));
    name->setData(Qt::UserRole + 3, text_of_field(field, "assign_direction", QString()));
    name->setData(Qt::UserRole + 4, QVariant::fromValue(map_of_field(field, "bit_assign_direction")));
    name->setData(Qt::UserRole + 5, QVariant::fromValue(map_of_field(field, "array_assign_direction")));
}

}  // namespace

// Builds a complete row at the end of the table. The Name item is filled before it joins the
// table, and the flag covers the moment it is put in, so refuse_name is not asked about a name
// that was merely loaded.
void ByteTable::add_row(const Json& given) {
    const Json field = field_or_default(given);
    const int row = rowCount();
    insertRow(row);
    auto* name = new QTableWidgetItem;
    fill_name(name, field);
    _filling = true;
    setItem(row, NAME, name);
    setItem(row, OFFSET, new QTableWidgetItem(text_of_field(field, "offset", QStringLiteral("0"))));
    setItem(row, LENGTH, new QTableWidgetItem(text_of_field(field, "length", QStringLiteral("1"))));
    // The choices are set up before they join the (style-sheeted) window: every change made to
    // a styled widget costs a fresh style lookup.
    QComboBox* type = make_choice(TAG_DATA_TYPES);
    QComboBox* kinds = make_choice(MODBUS_REGISTER_KINDS);
    QComboBox* direction = make_choice(device_io::DIRECTIONS);
    fill_choices(type, kinds, direction, field, _register_kind_enabled);
    setCellWidget(row, DATA_TYPE, type);
    setCellWidget(row, REGISTER_KIND, kinds);
    // Connected after fill_choices has set the box, so the initial choice is not reported as a
    // change; the call at the end of this method reports the new row once.
    connect(kinds, &QComboBox::currentTextChanged, this, [this] { _register_kinds_changed(); });
    setCellWidget(row, DIRECTION, direction);
    setItem(row, DESCRIPTION, new QTableWidgetItem(text_of_field(field, "description", QString())));
    _filling = false;
    // The first row is the one fit_choice_columns measures, so later rows need no new fit here. A
    // table that is not visible yet is fitted by showEvent.
    if (row == 0 && isVisible()) fit_choice_columns();
    _register_kinds_changed();
}

bool ByteTable::has_coil_rows() const {
    // With the column switched off the boxes still hold their kinds, so the flag has to be tested
    // before their texts.
    if (!_register_kind_enabled) return false;
    for (int r = 0; r < rowCount(); ++r)
        if (auto* kinds = qobject_cast<QComboBox*>(cellWidget(r, REGISTER_KIND));
            kinds && kinds->currentText() == QStringLiteral("Coil"))
            return true;
    return false;
}

// Columns are only widened, never narrowed, so a column the user has dragged wider keeps its width
// when this runs again.
void ByteTable::fit_choice_columns() {
    if (rowCount() == 0) return;
    // Every row offers the same choices: the first row's box says how wide the longest one is
    // ("Holding Register" whole, not "Holding Reg"); Description, which stretches, gives way. A
    // cell is its section less the grid line.
    const int grid = showGrid() ? 1 : 0;
    for (const int column : {DATA_TYPE, REGISTER_KIND, DIRECTION}) {
        auto* box = qobject_cast<QComboBox*>(cellWidget(0, column));
        if (!box) continue;
        // The style must be applied before the size is asked for; otherwise the hint could be that
        // of an unstyled box.
        box->ensurePolished();
        // The widest of box, header and cell contents decides. With a box hint of 120, a grid line
        // of 1, a header of 95 and contents of 80, the column needs 121; a section already 150
        // wide stays at 150.
        const int needs = std::max({box->sizeHint().width() + grid, horizontalHeader()->sectionSizeHint(column),
                                    sizeHintForColumn(column)});
        if (horizontalHeader()->sectionSize(column) < needs) horizontalHeader()->resizeSection(column, needs);
    }
    // The names as wide as the longest one.
    if (const int needs = sizeHintForColumn(NAME); horizontalHeader()->sectionSize(NAME) < needs)
        horizontalHeader()->resizeSection(NAME, needs);
}

// Rows loaded while the table was hidden are measured here. Repeating it at each show does no
// harm, as the fit only widens.
void ByteTable::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    fit_choice_columns();
}

// Requires a row with all four items and three combo boxes, since nothing is checked before the
// casts; load_fields makes sure of that. Setting the kind box can fire its change signal, which
// stays quiet because _loading is set during the call.
void ByteTable::_fill_row(int row, const Json& given) {
    const Json field = field_or_default(given);
    // Only the Name write needs the flag; the change handler ignores the other columns.
    _filling = true;
    fill_name(item(row, NAME), field);
    _filling = false;
    item(row, OFFSET)->setText(text_of_field(field, "offset", QStringLiteral("0")));
    item(row, LENGTH)->setText(text_of_field(field, "length", QStringLiteral("1")));
    fill_choices(static_cast<QComboBox*>(cellWidget(row, DATA_TYPE)), static_cast<QComboBox*>(cellWidget(row, REGISTER_KIND)),
                 static_cast<QComboBox*>(cellWidget(row, DIRECTION)), field, _register_kind_enabled);
    item(row, DESCRIPTION)->setText(text_of_field(field, "description", QString()));
}

// The set reduces the many selected cells of a row to one row number. Removal runs from the bottom
// up because each removal shifts the rows below it: with rows 2 and 5 selected, taking 2 first
// would leave the old row 5 at 4.
void ByteTable::remove_selected() {
    std::set<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.insert(i.row());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) removeRow(*it);
    _register_kinds_changed();
}

// The flag is kept as well as applied, because rows added or refilled later take their enabled
// state from it.
void ByteTable::set_register_kind_enabled(bool enabled) {
    _register_kind_enabled = enabled;
    for (int r = 0; r < rowCount(); ++r)
        if (QWidget* w = cellWidget(r, REGISTER_KIND)) w->setEnabled(enabled);
    _register_kinds_changed();
}

Json ByteTable::to_fields() const {
    Json out = Json::array();
    for (int r = 0; r < rowCount(); ++r) {
        const QTableWidgetItem* name_item = item(r, NAME);
        const QString name = name_item ? to_qstring(name_shown_in(*name_item, true)) : QString();
        // Rows without a name are left out, so a record's index need not be its row number: with
        // rows "A", "" and "C", the record of row 2 has index 1.
        if (name.isEmpty()) continue;
        Json f = Json::object();
        f["name"] = to_std(name);
        const QString offset = cell_text(this, r, OFFSET, QStringLiteral("0"));
        // A whole number is stored as a JSON integer and anything else as text: "40" becomes 40,
        // while "?LE" or "ns=2;s=MyTag" stays a string.
        if (const auto v = strict_int(offset)) f["offset"] = *v;
        else f["offset"] = to_std(offset);
        const auto length = strict_int(cell_text(this, r, LENGTH, QString()));
        // The length is at least 1: "8" gives 8, while "0", "-3", "abc" and an empty cell all give
        // 1.
        f["length"] = std::max<std::int64_t>(1, length.value_or(1));
        f["data_type"] = to_std(combo_text(this, r, DATA_TYPE));
        f["register_kind"] = to_std(combo_text(this, r, REGISTER_KIND));
        f["direction"] = to_std(combo_text(this, r, DIRECTION));
        f["description"] = to_std(cell_text(this, r, DESCRIPTION, QString()));
        f["mapped_tag"] = to_std(name_item->data(Qt::UserRole).toString().trimmed());
        f["bit_mapped_tags"] = hidden_map(name_item, Qt::UserRole + 1);
        f["array_mapped_tags"] = hidden_map(name_item, Qt::UserRole + 2);
        f["assign_direction"] = to_std(name_item->data(Qt::UserRole + 3).toString());
        f["bit_assign_direction"] = hidden_map(name_item, Qt::UserRole + 4);
        f["array_assign_direction"] = hidden_map(name_item, Qt::UserRole + 5);
        out.push_back(std::move(f));
    }
    return out;
}

// Replaces the whole content of the table; a value that is no array leaves it empty.
void ByteTable::load_fields(const Json& fields) {
    // One repaint for the whole map, not one per row.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    _loading = true;
    // Rows already built are filled again rather than rebuilt: making the three choices of a
    // row is what a device switch would otherwise spend its time on. A row whose cells were
    // emptied or replaced is built afresh.
    const int wanted = fields.is_array() ? static_cast<int>(fields.size()) : 0;
    // Surplus rows go first, so the check below looks only at rows that will be used again.
    if (rowCount() > wanted) setRowCount(wanted);
    for (int r = 0; r < rowCount(); ++r) {
        const bool whole = item(r, NAME) && item(r, OFFSET) && item(r, LENGTH) && item(r, DESCRIPTION) &&
                           qobject_cast<QComboBox*>(cellWidget(r, DATA_TYPE)) &&
                           qobject_cast<QComboBox*>(cellWidget(r, REGISTER_KIND)) &&
                           qobject_cast<QComboBox*>(cellWidget(r, DIRECTION));
        if (!whole) {
            // Cuts the table at the first incomplete row, including the sound rows below it,
            // because add_row can only append. With row 2 of 5 incomplete, rows 0 and 1 are
            // refilled and the rest are built anew.
            setRowCount(r);
            break;
        }
    }
    for (int r = 0; r < wanted; ++r) {
        const Json& f = fields[static_cast<std::size_t>(r)];
        // Once the existing rows are used up, r equals rowCount(), so each appended row lands at
        // its own index. An element that is no object becomes a default row, which keeps the
        // following ones in place.
        if (r < rowCount()) _fill_row(r, f.is_object() ? f : Json::object());
        else add_row(f.is_object() ? f : Json::object());
    }
    _loading = false;
    // Must follow the reset of _loading, or the one notification for the whole load would be
    // swallowed too.
    _register_kinds_changed();
    // Puts back the earlier state instead of switching updates on, so a caller that had turned
    // them off keeps them off.
    setUpdatesEnabled(updates);
}

void ByteTable::_set_hidden(int row, int role_offset, const Json& value) {
    QTableWidgetItem* name = row >= 0 && row < rowCount() ? item(row, NAME) : nullptr;
    if (!name) return;
    // Text is stored as a QString and maps as Json, the forms in which to_fields reads them back.
    // A value that is neither becomes an empty object.
    if (value.is_string()) name->setData(Qt::UserRole + role_offset, to_qstring(value.get<std::string>()));
    else name->setData(Qt::UserRole + role_offset, QVariant::fromValue(value.is_object() ? value : Json::object()));
}

// In these setters offsets 0 and 3 hold text and the other four hold maps.
void ByteTable::set_mapped_tag(int row, const std::string& value) { _set_hidden(row, 0, Json(value)); }
void ByteTable::set_bit_mapped_tags(int row, const Json& value) { _set_hidden(row, 1, value.is_object() ? value : Json::object()); }
void ByteTable::set_array_mapped_tags(int row, const Json& value) { _set_hidden(row, 2, value.is_object() ? value : Json::object()); }
void ByteTable::set_assign_direction(int row, const std::string& value) { _set_hidden(row, 3, Json(value)); }
void ByteTable::set_bit_assign_direction(int row, const Json& value) { _set_hidden(row, 4, value.is_object() ? value : Json::object()); }
void ByteTable::set_array_assign_direction(int row, const Json& value) { _set_hidden(row, 5, value.is_object() ? value : Json::object()); }

MappedTagCompleterDelegate::MappedTagCompleterDelegate(const QStringList& tag_names, QObject* parent)
    : QStyledItemDelegate(parent), _tag_names(tag_names) {
    // Compares code points because QString's own order goes by UTF-16 units: U+1F600 starts with
    // the unit D83D and would come before U+FF01, although its code point is higher.
    std::sort(_tag_names.begin(), _tag_names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
}

// The completer is a child of the line edit and is destroyed with it, so every editor starts with
// a list of its own. Matching anywhere in the name lets "temp" find "Oven_Temp".
QWidget* MappedTagCompleterDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* edit = new QLineEdit(parent);
    // The list shows each name as the tag panel does; setModelData takes a pick back to its name.
    QStringList shown;
    for (const QString& name : _tag_names) shown << shown_name(to_std(name));
    auto* completer = new QCompleter(shown, edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(completer);
    return edit;
}

void MappedTagCompleterDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    // An index that never got a stored name, such as a cell filled with plain text, uses its
    // displayed text as the name.
    const QVariant stored = index.data(STORED_NAME_ROLE);
    show_stored_name(*edit, to_std(stored.isValid() ? stored.toString() : index.data(Qt::DisplayRole).toString()));
}

void MappedTagCompleterDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    // The cell's name while unchanged, a listed tag's name where its shown form was picked, else
    // what was typed.
    std::string name = name_shown_in(*edit, true);
    // The popup puts the shown form into the editor, so the typed text is compared with the shown
    // form of each listed tag. The first match in sorted order wins; without a match the name read
    // above stands.
    const QString typed = edit->text().trimmed();
    for (const QString& listed : _tag_names)
        if (shown_name(to_std(listed)) == typed) {
            name = to_std(listed);
            break;
        }
    // Both forms are written together: the cell displays the shown form, and the next
    // setEditorData takes the real name from the role. Changing only one would leave the cell
    // showing one tag and naming another.
    model->setData(index, shown_name(name), Qt::EditRole);
    model->setData(index, to_qstring(name), STORED_NAME_ROLE);
}

}  // namespace velquor
