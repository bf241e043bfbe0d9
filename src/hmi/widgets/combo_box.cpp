/*
 * Shows a list of labelled values and ties the chosen entry to two tags, one holding the item's
 * value and one its label. Polls arrive through receive_tag and move the selection; an operator's
 * pick goes through _on_activated, which emits the tag writes. Entries are the saved items
 * followed by the run-time ones, and that order is what tells the two kinds apart. Until the child
 * controls are made, _entries and _current hold the state; afterwards the QComboBox's own index is
 * the current one. Remembered tag values keep repeated polls from undoing a choice and keep the
 * two tags from writing to each other endlessly.
 */
#include "hmi/widgets/combo_box.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "session/data/combo_items_db.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"

namespace velquor {

namespace {

constexpr const char* kTextColor = "#3d4bc4";
constexpr const char* kTextColorSel = "#ffffff";
constexpr const char* kComboBorderColor = "#c9d3e8";
constexpr const char* kArrowBg = "#eef1fb";
constexpr const char* kSelectBg = "#4a55c9";
constexpr const char* kHoverBg = "#eef1fb";
constexpr const char* kAccentBar = "#d6249f";

QString q(const char* s) { return QString::fromUtf8(s); }

QString lines(std::initializer_list<QString> parts) {
    QStringList l(parts);
    return l.join(u'\n');
}

QToolButton* make_button(QWidget* parent, const QString& text, int width, const QString& sheet) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedWidth(width);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    b->setStyleSheet(sheet);
    return b;
}

std::string item_value(const Json& item) { return input_values::item_text(item, "value"); }

}  // namespace

// Selection takes precedence over hover, so a row that is both gets the selected colours. The
// painter is shared between rows, hence the save and restore around the pen change.
void ComboItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRect r = option.rect;
    if (selected) {
        painter->fillRect(r, QColor(q(kSelectBg)));
        painter->fillRect(QRect(r.left(), r.top(), 4, r.height()), QColor(q(kAccentBar)));
        painter->setPen(QColor(q(kTextColorSel)));
    } else if (hovered) {
        painter->fillRect(r, QColor(q(kHoverBg)));
        painter->setPen(QColor(q(kTextColor)));
    } else {
        painter->fillRect(r, QColor("#ffffff"));
        painter->setPen(QColor(q(kTextColor)));
    }
    // A selected row's text starts at 14, which is the 4 pixel accent bar plus the usual 10 pixel
    // indent.
    const QRect text_rect = r.adjusted(selected ? 14 : 10, 0, -6, 0);
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize ComboItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least 30 pixels high; a larger font can still make them taller.
    s.setHeight(std::max(s.height(), 30));
    return s;
}

// Used for a new widget and for a record without an item list. The values are texts, and
// _next_default_value would propose "4" after these four.
std::vector<Json> ComboBoxWidget::default_items() {
    return {Json{{"label", "List Item 1"}, {"value", "0"}}, Json{{"label", "List Item 2"}, {"value", "1"}},
            Json{{"label", "List Item 3"}, {"value", "2"}}, Json{{"label", "List Item 4"}, {"value", "3"}}};
}

namespace {

// A combo box whose list (Qt's popup container: a list view with its frame and scroll bars) is
// made when it first opens, with the item delegate: most combo boxes of a screen never open, and
// the list weighs more than the rest of the widget.
class ListOnDemandCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Told when the list opens and when it closes, however it closes (a pick, Escape, a click
    // elsewhere).
    std::function<void(bool)> on_list_open;
    // Sets the delegate on the first opening, lets Qt show the list, then watches the list's
    // window so that its closing can be reported.
    void showPopup() override {
        if (!_delegate_set) {
            _delegate_set = true;
            setItemDelegate(new ComboItemDelegate(this));
        }
        QComboBox::showPopup();
        QWidget* list = view()->window();
        // The filter is installed again only if the list now lives in another window than last
        // time.
        if (list != _list) {
            _list = list;
            list->installEventFilter(this);
        }
        // Qt opens no popup for an empty combo box. Reporting it as open anyway would leave the
        // owner waiting for a Hide event that does not come.
        if (list->isVisible() && on_list_open) on_list_open(true);
    }
    // As QComboBox paints itself, but the entry shown ends in an ellipsis by the font's metrics
    // where the field is narrower than its text: a narrow box beside its buttons cuts no entry.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        // Only the style option's copy of the text is shortened; the item's own label, which is
        // compared with tags and written to them, stays whole.
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The popup's Hide event covers the different ways of closing in one place. The event is
        // only observed here and still goes on to QComboBox.
        if (watched == _list && event->type() == QEvent::Hide && on_list_open) on_list_open(false);
        return QComboBox::eventFilter(watched, event);
    }

private:
    bool _delegate_set = false;
    QWidget* _list = nullptr;
};

}  // namespace

ComboBoxWidget::ComboBoxWidget(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Combo Box";
    items = default_items();
    set_font_size(9);
    resize(180, 60);
    // These accessors create the controls on first use, so merely calling one ends the cheap state
    // without child widgets. Code that must not trigger that tests _controls instead.
    _lbl_name = [this] { return _made().name; };
    _box = [this] { return _made().box; };
    _combo = [this] { return _made().combo; };
    _btn_clear = [this] { return _made().clear; };
    _btn_add = [this] { return _made().add; };
    _btn_remove = [this] { return _made().remove; };
    _btn_arrow = [this] { return _made().arrow; };
    // Clear of the background and border the surface hands down; the sheet that keeps them off
    // the controls comes with the controls, so a combo box that never made them carries none.
    _show_through_container_sheets();
    _rebuild_items();
}

// The reference points into _controls, which _make_controls fills; _ensure_controls therefore has
// to run before the dereference.
const ComboBoxWidget::Controls& ComboBoxWidget::_made() {
    _ensure_controls();
    return *_controls;
}

// Builds the child widgets from the state gathered so far. Qt's parent links own them, and the
// Controls struct only holds pointers.
void ComboBoxWidget::_make_controls() {
    // Clear of the styles the surface hands down, for the controls and the list they open.
    setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    Controls c{};
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    c.name = new QLabel(to_qstring(widget_label), this);
    outer->addWidget(c.name);

    c.box = new QFrame(this);
    c.box->setStyleSheet(lines({"QFrame {", "background:#ffffff;", "border:1px solid " + q(kComboBorderColor) + ";",
                                "border-radius:6px;", "}"}));
    auto* row = new QHBoxLayout(c.box);
    row->setContentsMargins(10, 1, 1, 1);
    row->setSpacing(2);

    auto* combo = new ListOnDemandCombo(c.box);
    combo->on_list_open = [this](bool open) { _on_list_open(open); };
    c.combo = combo;
    c.combo->setEditable(false);
    c.combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt's own drop-down arrow is shrunk to nothing because the separate arrow button at the end
    // of the row opens the list.
    c.combo->setStyleSheet(lines({"QComboBox {", "background:transparent;", "border:none;",
                                  "color:" + q(kTextColor) + ";", "padding:2px 2px;", "}",
                                  "QComboBox::drop-down { width:0px; border:none; }",
                                  "QComboBox::down-arrow { width:0px; height:0px; }", "QComboBox QAbstractItemView {",
                                  "background:#ffffff;", "border:1px solid " + q(kComboBorderColor) + ";", "outline:none;",
                                  "}"}));
    // Takes over the entries and selection held while there were no controls, so making them
    // changes nothing the operator sees selected.
    for (const Entry& e : _entries) c.combo->addItem(e.label, e.value);
    c.combo->setCurrentIndex(_current);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex. A selection moved
    // by a poll is therefore not mistaken for a pick and written back to the tag.
    connect(c.combo, &QComboBox::activated, this, &ComboBoxWidget::_on_activated);
    row->addWidget(c.combo, 1);

    c.clear = make_button(c.box, QString::fromUtf8("\u2715"), 22,
                          lines({"QToolButton {", "background:transparent; border:none;",
                                 "color:" + q(kTextColor) + "; font-weight:bold; padding:0px 4px;", "}",
                                 "QToolButton:hover { color:#c53030; }"}));
    connect(c.clear, &QToolButton::clicked, this, &ComboBoxWidget::_on_clear_clicked);
    row->addWidget(c.clear);

    const QString add_sheet = lines({"QToolButton {", "background:transparent; border:none;",
                                     "color:" + q(kTextColor) + "; font-weight:bold; padding:0px 4px;", "}",
                                     "QToolButton:hover { color:" + q(kAccentBar) + "; }",
                                     "QToolButton:disabled { color:#b8c0d8; }"});
    c.add = make_button(c.box, QStringLiteral("+"), 22, add_sheet);
    c.add->setToolTip(QStringLiteral("Add item"));
    connect(c.add, &QToolButton::clicked, this, &ComboBoxWidget::_on_add_clicked);
    row->addWidget(c.add);
    c.remove = make_button(c.box, QString::fromUtf8("\u2212"), 22, add_sheet);
    c.remove->setToolTip(QStringLiteral("Remove selected item (run-time added items only)"));
    connect(c.remove, &QToolButton::clicked, this, &ComboBoxWidget::_on_remove_clicked);
    row->addWidget(c.remove);

    auto* sep = new QFrame(c.box);
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedWidth(1);
    sep->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    sep->setStyleSheet("color:" + q(kComboBorderColor) + ";");
    row->addWidget(sep);

    // The right corners have radius 5 because the button sits 1 pixel inside a box whose radius is
    // 6, so its background follows the rounded border.
    c.arrow = make_button(c.box, QString::fromUtf8("\u25BE"), 28,
                          lines({"QToolButton {", "background:" + q(kArrowBg) + "; border:none;",
                                 "color:" + q(kTextColor) + "; padding:0px 8px;",
                                 "border-top-right-radius:5px; border-bottom-right-radius:5px;", "}"}));
    connect(c.arrow, &QToolButton::clicked, this, &ComboBoxWidget::_show_popup);
    row->addWidget(c.arrow);

    outer->addWidget(c.box, 1);
    // Sends the children's events through eventFilter, which in edit mode hands mouse actions to
    // the widget itself.
    for (QObject* child : {static_cast<QObject*>(c.box), static_cast<QObject*>(c.combo), static_cast<QObject*>(c.clear),
                           static_cast<QObject*>(c.add), static_cast<QObject*>(c.remove), static_cast<QObject*>(c.arrow)})
        child->installEventFilter(this);
    // Assigned only once the struct is complete, and before the two calls below: both just request
    // a repaint while _controls is empty, which would leave fonts and button visibility unset.
    _controls = c;
    _update_fonts();
    _update_clear_visibility();
}

// Joins the selected index, the entries and a flag into one text that changes when they do. With
// index 0 and a single entry "On" of value "1" it is "0", a newline, "On", a tab and "1-". The
// flag turns to "r" when run-time adding is on and a run-time item is selected, which affects the
// remove button.
QString ComboBoxWidget::_controls_look_state() const {
    QString state = QString::number(_current);
    for (const Entry& e : _entries) state += u'\n' + e.label + u'\t' + e.value;
    return state + (runtime_add_enabled && _is_runtime_index(_current) ? u'r' : u'-');
}

// Builds a second widget with this one's look and real controls. The order matters: from_dict
// rebuilds the entries from the saved items alone, so the run-time items, entries and index are
// copied after it, and the controls are made last so that they pick those up.
std::unique_ptr<ControlsOnDemandWidget> ComboBoxWidget::_controls_prototype() const {
    auto proto = std::make_unique<ComboBoxWidget>();
    proto->from_dict(to_dict());
    proto->_runtime_items = _runtime_items;
    proto->_entries = _entries;
    proto->_current = _current;
    proto->_ensure_controls();
    // Set from this widget's mode and selection, overriding what the prototype worked out from its
    // own mode.
    proto->_controls->remove->setEnabled(edit_mode() || _is_runtime_index(_current));
    return proto;
}

int ComboBoxWidget::_current_index() const {
    // Once made, the list itself is the state the operator changes.
    return _controls ? _controls->combo->currentIndex() : _current;
}

// Moves the selection without counting as a pick. The index is stored in both states, while the
// blocker keeps the combo box from emitting signals for a change made by code.
void ComboBoxWidget::_set_current_index(int index) {
    _current = index;
    if (_controls) {
        const QSignalBlocker block(_controls->combo);
        _controls->combo->setCurrentIndex(index);
    } else {
        update();
    }
}

// Without controls there is nothing to restyle, and a repaint picks up the new font or colour.
void ComboBoxWidget::_update_fonts() {
    if (!_controls) {
        update();
        return;
    }
    const QFont f = _make_font();
    _controls->combo->setFont(f);
    _controls->name->setFont(f);
    set_style_sheet_if_changed(_controls->name, QStringLiteral("color:") + to_qstring(text_color) +
                                                    QStringLiteral("; background:transparent;"));
}

void ComboBoxWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    // Forgets the last seen tag values, so the first poll after a mode change is applied even if
    // it equals the one before. With the old key kept, an unchanged value would be skipped and the
    // rebuilt list would go on showing its starting entry.
    _text_tag_value.reset();
    _last_value_key.reset();
    _unmatched = false;
    // Edit mode lists the saved items only. On entering Run mode the operator's additions are
    // loaded again by widget_id, but only where adding is enabled.
    if (value)
        _runtime_items.clear();
    else if (runtime_add_enabled) {
        // A store that fails to read must not stop Run entry; the widget runs with its saved items.
        try {
            _runtime_items = combo_items_db::load_items(widget_id);
        } catch (const std::exception& e) {
            _runtime_items.clear();
            get_logger("widgets").error("Combo Box {}: run-time items could not be read: {}", widget_id, e.what());
        }
    }
    // Comes last because it depends on the mode, on _unmatched and on the run-time items set
    // above.
    _rebuild_items();
}

// Run-time items are left out on purpose: they belong to combo_items_db, and writing them here
// would turn them into saved items on the next load.
Json ComboBoxWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["items"] = Json::array();
    for (const Json& it : items) d["items"].push_back(it);
    d["text_tag_name"] = text_tag_name;
    d["runtime_add_enabled"] = runtime_add_enabled;
    return d;
}

// Reads the widget's own fields before anything is assigned, so an exception from one of these
// reads leaves the widget as it was. An absent item list gives the default items, an absent text
// tag an empty name, and an absent flag turns run-time adding off.
void ComboBoxWidget::from_dict(const Json& d) {
    using namespace input_values;
    auto its = read_item_list(d, "items");
    const auto ttag = read_text(d, "text_tag_name");
    const auto rt = read_bool(d, "runtime_add_enabled");
    HMIWidget::from_dict(d);
    items = its ? std::move(*its) : default_items();
    text_tag_name = ttag.value_or("");
    runtime_add_enabled = rt.value_or(false);
    // Needed because the entries still mirror the old items until they are rebuilt.
    refresh_labels();
}

std::set<std::string> ComboBoxWidget::all_tags() const {
    std::set<std::string> tags = HMIWidget::all_tags();
    // The base class knows nothing of the text tag, so it is added here. An empty name means that
    // no text tag is set and must not enter the set.
    if (!text_tag_name.empty()) tags.insert(text_tag_name);
    return tags;
}

void ComboBoxWidget::refresh_labels() {
    if (_controls) _controls->name->setText(to_qstring(widget_label));
    _rebuild_items();
    update();
}

// Refills the entries and restores the selection by value rather than by index. If the entry of
// value "2" was shown at index 2 and an item is inserted before it, the entry is found again at
// index 3.
void ComboBoxWidget::_rebuild_items() {
    // Must be read before the entries are cleared, since afterwards the index no longer leads to a
    // value.
    const int shown = _current_index();
    const std::optional<QString> remembered =
        shown >= 0 && shown < _entry_count() ? std::optional<QString>(_entries[static_cast<std::size_t>(shown)].value)
                                             : std::nullopt;
    _entries.clear();
    // Saved items go first and run-time items after them; _is_runtime_index and _on_remove_clicked
    // calculate with that order.
    for (const auto* list : {&items, &_runtime_items})
        for (const Json& it : *list) _entries.push_back({to_qstring(input_values::item_text(it, "label")), to_qstring(item_value(it))});
    // As a list that is filled anew: the first entry shows until another is chosen, unless the
    // tag's value in Run mode matched none.
    _current = _entries.empty() || (_unmatched && !edit_mode()) ? -1 : 0;
    if (_controls) {
        const QSignalBlocker block(_controls->combo);
        _controls->combo->clear();
        for (const Entry& e : _entries) _controls->combo->addItem(e.label, e.value);
        _controls->combo->setCurrentIndex(_current);
    }
    // Overrides the starting entry when the remembered value still exists. If its item is gone,
    // the selection set above stays.
    if (remembered) _select_value(Json(to_std(*remembered)));
    _update_clear_visibility();
}

// Selects the first entry whose value equals the given one and returns false, with the selection
// untouched, if there is none. Text is compared across the whole list before numbers are, so with
// entries "2" and "2.0" the key "2.0" picks the second although the first is the same number.
bool ComboBoxWidget::_select_value(const Json& value) {
    const QString key = to_qstring(input_values::text_form(value));
    for (int i = 0; i < _entry_count(); ++i) {
        if (_entries[static_cast<std::size_t>(i)].value == key) {
            _set_current_index(i);
            return true;
        }
    }
    // A number the tag's type changed in form (an item's 2 written to a REAL tag comes back as
    // 2.0) still selects the item of that number.
    const std::optional<double> number = value.is_string() ? float_from_text(value.get<std::string>())
                                         : value.is_boolean() || value.is_number() ? value_as_py_float(value)
                                                                                    : std::nullopt;
    // Text that is not a number, null, arrays and objects have no numeric form, so for them the
    // text comparison was the last chance.
    if (!number) return false;
    for (int i = 0; i < _entry_count(); ++i) {
        const std::optional<double> item = float_from_text(to_std(_entries[static_cast<std::size_t>(i)].value));
        // Entries whose value is not a number are passed over; the rest must be exactly equal,
        // with no tolerance.
        if (item && *item == *number) {
            _set_current_index(i);
            return true;
        }
    }
    return false;
}

void ComboBoxWidget::set_value(const Json& value) {
    // A value that matches no entry shows none (an empty field, as the clear button leaves it):
    // the operator must not read an entry the machine is not in.
    _unmatched = !_select_value(value);
    // _select_value leaves the old entry showing on failure, so it has to be cleared explicitly.
    if (_unmatched) _set_current_index(-1);
    _update_clear_visibility();
    // The label is passed on only once a text tag value is known, from a poll or an earlier write.
    // Otherwise the first poll of the value tag could overwrite a text tag that has not been read
    // yet.
    if (_text_tag_value) _sync_text_tag();
}

// Handles a choice made by the operator, from the list or by adding an item: it writes the value
// to the value tag and then the label to the text tag. In edit mode nothing is written.
void ComboBoxWidget::_on_activated(int index) {
    if (edit_mode()) return;
    _unmatched = false;
    // The operator's pick supersedes whatever was polled while the list was open.
    _polled_while_open.clear();
    _update_clear_visibility();
    if (!tag_name.empty() && index >= 0 && index < _entry_count()) {
        const std::string value = to_std(_entries[static_cast<std::size_t>(index)].value);
        // The pick is what shows now, so it is the value the next poll is compared with: a write
        // that does not take brings the old value back, and that must show again.
        _last_value_key = value;
        emit write_tag(to_qstring(tag_name), Json(value));
    }
    _sync_text_tag();
}

// Writes the shown entry's label to the text tag if it differs from the last known text. An empty
// selection writes nothing, so the tag then keeps its previous label.
void ComboBoxWidget::_sync_text_tag() {
    const int shown = _current_index();
    if (edit_mode() || text_tag_name.empty() || shown < 0 || shown >= _entry_count()) return;
    const std::string label = to_std(_entries[static_cast<std::size_t>(shown)].label);
    if (_text_tag_value && *_text_tag_value == label) return;
    // Remembered before the write is emitted, so that a poll returning the same label counts as
    // unchanged and does not start another selection.
    _text_tag_value = label;
    emit write_tag(to_qstring(text_tag_name), Json(label));
}

void ComboBoxWidget::_on_list_open(bool open) {
    _list_open = open;
    if (open || _polled_while_open.empty()) return;
    // Qt closes the list before it reports the pick; what was polled meanwhile shows only when
    // the operator closed it without one.
    QTimer::singleShot(0, this, [this] {
        // The list may have been opened again before this deferred call runs. The waiting polls
        // then stay queued until the next close.
        if (_list_open) return;
        // The queue is emptied before the replay, so receive_tag can add to it without disturbing
        // this loop. Values are replayed in the order they arrived.
        for (const auto& [name, value] : std::exchange(_polled_while_open, {})) receive_tag(name, value);
    });
}

// Takes a polled value and acts only when it differs from the last one known. That lets a pick or
// a cleared field stand while the tag keeps reporting the same value. One name may serve as both
// tags, which is why the two tests below are independent.
void ComboBoxWidget::receive_tag(const std::string& name, const Json& value) {
    // While the list is open the operator is choosing: polls wait, so they neither move the
    // entry shown nor the one the list picks from.
    if (_list_open && !edit_mode() && (name == tag_name || name == text_tag_name)) {
        _polled_while_open.emplace_back(name, value);
        return;
    }
    if (name == text_tag_name) {
        // A null counts as empty text here, so it can only select an entry with a blank label.
        const std::string text = value.is_null() ? std::string() : input_values::text_form(value);
        if (!_text_tag_value || *_text_tag_value != text) {
            _text_tag_value = text;
            _select_text(text);
        } else {
            _text_tag_value = text;
        }
    }
    if (name == tag_name) {
        const std::string key = input_values::text_form(value);
        if (_last_value_key && *_last_value_key == key) return;
        _last_value_key = key;
        set_value(value);
    }
}

// Selects the entry whose label matches the text tag and carries its value over to the value tag.
// With entries "Off" of value "0" and "Auto" of value "1", the text "Auto  " has no exact match,
// equals "Auto" once stripped, selects index 1 and writes "1". Unlike set_value, a text without a
// match leaves the selection alone.
void ComboBoxWidget::_select_text(const std::string& text) {
    if (edit_mode()) return;
    const QString t = to_qstring(text);
    int target = -1;
    for (int i = 0; i < _entry_count() && target < 0; ++i)
        if (_entries[static_cast<std::size_t>(i)].label == t) target = i;
    // The stripped comparison is a second pass, so an exact label wins even if an earlier one
    // differs from it only in blanks.
    if (target < 0) {
        // PLC STRINGs often come padded with blanks.
        const std::string_view want = strip_ascii(text);
        for (int i = 0; i < _entry_count() && target < 0; ++i)
            if (strip_ascii(to_std(_entries[static_cast<std::size_t>(i)].label)) == want) target = i;
    }
    // With the matching entry already showing there is nothing to move, and no value is written
    // either.
    if (target < 0 || target == _current_index()) return;
    _unmatched = false;
    _set_current_index(target);
    _update_clear_visibility();
    const std::string value = to_std(_entries[static_cast<std::size_t>(target)].value);
    // Skips the write when the value tag is already known to hold this value, which keeps the two
    // tags from answering each other's polls.
    if (!tag_name.empty() && (!_last_value_key || *_last_value_key != value)) {
        _last_value_key = value;
        emit write_tag(to_qstring(tag_name), Json(value));
    }
}

// Empties the field only: no tag is written and the last value key stays, so the entry comes back
// when the tag reports a different value, not on the next identical poll.
void ComboBoxWidget::_on_clear_clicked() {
    if (edit_mode()) return;
    if (_current_index() >= 0) {
        _set_current_index(-1);
        _update_clear_visibility();
    }
}

void ComboBoxWidget::_show_popup() {
    if (edit_mode()) return;
    _combo->showPopup();
}

// Brings the buttons in line with the selection and the mode; to be called after a change to
// either. The clear button shows only while there is something to clear, and the remove button is
// enabled in Run mode only for a run-time item.
void ComboBoxWidget::_update_clear_visibility() {
    if (!_controls) {
        update();
        return;
    }
    const int shown = _current_index();
    _controls->clear->setVisible(shown >= 0);
    _controls->add->setVisible(runtime_add_enabled);
    _controls->remove->setVisible(runtime_add_enabled);
    _controls->remove->setEnabled(edit_mode() || _is_runtime_index(shown));
}

// With 4 saved and 2 run-time items, indexes 4 and 5 are run-time ones. An empty selection, -1, is
// below the range and gives false.
bool ComboBoxWidget::_is_runtime_index(int index) const {
    const auto n = static_cast<int>(items.size());
    return index >= n && index < n + static_cast<int>(_runtime_items.size());
}

// Proposes a value for a new item: one above the largest if the values are whole numbers,
// otherwise the number of items. "0", "1" and "7" give "8"; "0" and "A" give "2". It is only a
// suggestion, and _on_add_clicked checks the value finally entered against those in use.
std::string ComboBoxWidget::_next_default_value() const {
    std::vector<std::string> values;
    for (const auto* list : {&items, &_runtime_items})
        for (const Json& it : *list) values.push_back(item_value(it));
    if (values.empty()) return "0";
    std::optional<std::int64_t> largest;
    for (const std::string& v : values) {
        const std::optional<std::int64_t> n = int_from_text(v);
        if (!n) return std::to_string(values.size());
        if (!largest || *n > *largest) largest = n;
    }
    // A whole number at the top of the 64-bit range has no successor; fall back to the count.
    if (*largest == INT64_MAX) return std::to_string(values.size());
    return std::to_string(*largest + 1);
}

// Shows the text for 5 seconds, or nothing at all when the widget's window is not a QMainWindow.
void ComboBoxWidget::_status_message(const QString& text) {
    if (auto* mw = qobject_cast<QMainWindow*>(window())) {
        if (QStatusBar* bar = mw->statusBar()) bar->showMessage(text, 5000);
    }
}

// Asks for a label and then a value, stores the item, lists it and selects it as if the operator
// had picked it. Cancelling either question or leaving it blank ends the action with nothing
// changed.
void ComboBoxWidget::_on_add_clicked() {
    if (edit_mode()) return;
    // The on-screen keyboard when one is registered, else a plain text dialog.
    const std::optional<QString> first = ask_text(this, TextEntryRequest{QStringLiteral("New Item Text"), {}, {}, false});
    if (!first) return;
    const std::string label = std::string(strip_ascii(to_std(*first)));
    if (label.empty()) return;
    const QString proposal = to_qstring(_next_default_value());
    const std::optional<QString> second = ask_text(
        this, TextEntryRequest{QStringLiteral("Value for \"") + to_qstring(label) + QStringLiteral("\""), proposal, proposal, false});
    if (!second) return;
    const std::string value = std::string(strip_ascii(to_std(*second)));
    if (value.empty()) return;
    // Values must be unique because entries are selected and removed from the store by value. The
    // comparison is by text, so "1" and "1.0" count as different here.
    for (const auto* list : {&items, &_runtime_items}) {
        for (const Json& it : *list) {
            if (item_value(it) == value) {
                QMessageBox::warning(window(), QStringLiteral("Add Item"),
                                     QStringLiteral("Value \"") + to_qstring(value) +
                                         QStringLiteral("\" is already used by another item."));
                return;
            }
        }
    }
    const Json item{{"label", label}, {"value", value}};
    // The store is written before the list, so a failed insert leaves the list as it was.
    bool stored = false;
    try {
        stored = combo_items_db::add_item(widget_id, label, value);
    } catch (const std::exception& e) {
        QMessageBox::warning(window(), QStringLiteral("Combo Box"), QString::fromUtf8(e.what()));
        return;
    }
    // A false result is not an error: the item could not be kept in the store but still works
    // until the list is next reloaded or cleared.
    if (!stored)
        _status_message(
            QStringLiteral("Combo Box item added for this session only -- save the project to keep run-time items"));
    _runtime_items.push_back(item);
    _rebuild_items();
    // Run-time items are listed last and the new one was appended, so it is the last entry after
    // the rebuild.
    const int last = _entry_count() - 1;
    _set_current_index(last);
    // Called directly because selecting by code emits no activated signal; without it the new
    // value and label would not reach the tags.
    _on_activated(last);
}

// Removes the selected run-time item after a confirmation. Saved items are part of the widget's
// record and are refused here, even though the button is normally disabled for them.
void ComboBoxWidget::_on_remove_clicked() {
    if (edit_mode()) return;
    const int index = _current_index();
    if (!_is_runtime_index(index)) return;
    // Converts the list index to a position among the run-time items: with 4 saved items, index 5
    // is position 1.
    const auto pos = static_cast<std::size_t>(index - static_cast<int>(items.size()));
    const Json item = _runtime_items[pos];
    const auto answer = QMessageBox::question(
        window(), QStringLiteral("Remove Item"),
        QStringLiteral("Remove item \"") + to_qstring(input_values::item_text(item, "label")) + QStringLiteral("\"?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // The store first: an item whose row could not be deleted stays listed, as it would come back.
    try {
        combo_items_db::remove_item(widget_id, item_value(item));
    } catch (const std::exception& e) {
        QMessageBox::warning(window(), QStringLiteral("Combo Box"), QString::fromUtf8(e.what()));
        return;
    }
    _runtime_items.erase(std::find(_runtime_items.begin(), _runtime_items.end(), item));
    // Cleared before the rebuild so that the removed item's value is not remembered and searched
    // for; the rebuild then sets its starting entry. No tag is written by this.
    _set_current_index(-1);
    _rebuild_items();
}

// In edit mode, mouse presses, moves and releases on the controls go to this widget's own
// handlers. Returning true stops them there, so a click neither opens the list nor triggers a
// button. In Run mode, and for other events, the base class decides.
bool ComboBoxWidget::eventFilter(QObject* source, QEvent* event) {
    const bool ours = _controls && (source == _controls->box || source == _controls->combo ||
                                    source == _controls->clear || source == _controls->add ||
                                    source == _controls->remove || source == _controls->arrow);
    if (ours && source != nullptr && edit_mode()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(event)); return true;
        case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(event)); return true;
        default: break;
        }
    }
    return HMIWidget::eventFilter(source, event);
}

}  // namespace velquor
