// The fields of a step: the step-target spin box with its hint, the transition block, the time
// and time-out row with its tag write-through, and the rename of a step's automatic tags.
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/py_number.h"
#include "core/py_text.h"
#include "logic/model/sequence_record.h"
#include "logic/model/sequence_step_tags.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_step_editors.h"

namespace velquor {

// ---- Step-target field -----------------------------------------------------------------------

void StepTargetSpinBox::focusInEvent(QFocusEvent* event) {
    QSpinBox::focusInEvent(event);
    // The base places the cursor after this handler returns, which would undo the selection.
    QTimer::singleShot(0, this, [this] { selectAll(); });
}

StepTargetSpinBox* new_step_target_spin(QWidget* parent) {
    auto* spin = new StepTargetSpinBox(parent);
    // The minimum, -1, doubles as "no target": QSpinBox shows its special text at the minimum, so
    // moving the lower bound would turn "(none)" into a plain number.
    spin->setRange(-1, 9999);
    spin->setSpecialValueText(QStringLiteral("(none)"));
    return spin;
}

// Step 0 is a real target, so just negative values become null: -1 gives null, 0 gives 0.
Json step_target_value(int value) { return value < 0 ? Json(nullptr) : Json(value); }

// Reads a stored target back into the spin box's range. Null, text and fractional numbers such as
// 12.0 count as no target.
int step_target_of(const Json& target) {
    if (!target.is_number_integer()) return -1;
    const std::int64_t v = target.get<std::int64_t>();
    // The range is tested on the 64-bit value before narrowing; otherwise 4294967297 could wrap to
    // 1 and name a real step.
    return v < -1 || v > 9999 ? -1 : static_cast<int>(v);
}

// Made hidden and without a parent, so the caller must put it into a widget's layout or give it a
// parent.
QLabel* make_step_target_hint() {
    auto* lbl = new QLabel();
    lbl->setStyleSheet(QStringLiteral("color:#c53030; font-size:8pt;"));
    lbl->setWordWrap(true);
    lbl->hide();
    return lbl;
}

// Advises without refusing: a target with no step yet is still stored by the callers. With no
// source the list stays empty, so any target from 0 up shows the hint.
void update_step_target_hint(QLabel* lbl, int value, const ValidStepsSource& valid_steps_source) {
    std::vector<std::int64_t> steps;
    if (valid_steps_source) steps = valid_steps_source();
    // With steps 10 and 20, a value of 20 hides the hint, 30 shows it, and -1 hides it because no
    // target is a valid choice.
    if (value >= 0 && std::find(steps.begin(), steps.end(), value) == steps.end()) {
        lbl->setText(QStringLiteral("⚠ No step #%1 yet — the arrow will appear once one is added.").arg(value));
        lbl->show();
    } else {
        lbl->hide();
    }
}

// ---- Transition block ------------------------------------------------------------------------

TransitionGroup::TransitionGroup(const QString& title, SeqTagSource tag_source, TagBrowserDialog::AddTags add_tags,
                                 NamePrefixSource name_prefix_source, ValidStepsSource valid_steps_source,
                                 QWidget* parent)
    : QGroupBox(title, parent), _valid_steps_source(std::move(valid_steps_source)) {
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Target Step:"), this));
    _spin_target = new_step_target_spin(this);
    connect(_spin_target, qOverload<int>(&QSpinBox::valueChanged), this, &TransitionGroup::_on_target_changed);
    row->addWidget(_spin_target);
    row->addStretch();
    lay->addLayout(row);
    _lbl_target_hint = make_step_target_hint();
    lay->addWidget(_lbl_target_hint);
    // The table needs a list to work on from the start, so it gets the group's own _unbound_terms
    // until set_transition() points it at a real one.
    _table = new TermRowTable(_unbound_terms, QStringLiteral("condition"), std::move(tag_source), std::move(add_tags),
                              std::move(name_prefix_source), this);
    connect(_table, &TermRowTable::changed, this, &TransitionGroup::changed);
    lay->addWidget(_table);
}

// Gives a locator that walks from the step to the transition again on each call, so no pointer
// into the array is kept while edits may move its elements. The slot is a position: if an earlier
// transition is removed, the same locator finds the one that moved up.
JsonLocator transition_locator(JsonLocator step, std::size_t slot) {
    return [step = std::move(step), slot]() -> Json* {
        Json* s = step ? step() : nullptr;
        if (!s || !s->is_object()) return nullptr;
        const auto it = s->find("transitions");
        // With two transitions, slots 0 and 1 pass and slot 2 yields null.
        if (it == s->end() || !it->is_array() || it->size() <= slot) return nullptr;
        Json& t = (*it)[slot];
        return t.is_object() ? &t : nullptr;
    };
}

// A null pointer becomes an empty locator, which leaves the group unbound.
void TransitionGroup::set_transition(Json* transition) {
    set_transition(transition ? fixed_locator(*transition) : JsonLocator());
}

// Binds the group to another transition and shows its content. The locator is replaced first,
// because the terms locator further down is built from it.
void TransitionGroup::set_transition(JsonLocator transition) {
    _locate = std::move(transition);
    int value = -1;
    Json::object_t* map = located_map(_locate);
    if (map) {
        const auto it = map->find("target_step");
        if (it != map->end()) value = step_target_of(it->second);
    }
    {
        // Loading is not an edit. Unblocked, setValue() would run _on_target_changed(), which
        // writes the target back and reports a change; a stored 12000, shown as -1, would then be
        // replaced by null.
        const QSignalBlocker self(this);
        const QSignalBlocker spin(_spin_target);
        _spin_target->setValue(value);
    }
    // The blocked spin box did not run its handler, so the hint is brought up to date here.
    update_step_target_hint(_lbl_target_hint, value, _valid_steps_source);
    if (map) {
        // Indexing adds a missing "terms" as null, and the next line turns that or any other
        // non-list into an empty list. Loading can therefore alter the record without a changed
        // signal.
        Json& terms = (*map)["terms"];
        if (!terms.is_array()) terms = Json::array();
        _table->set_rows(list_member_locator(_locate, "terms"));
    } else {
        // Without a transition the table goes back to an emptied private list, so no terms entered
        // while unbound carry over.
        _unbound_terms = Json::array();
        _table->set_rows(_unbound_terms);
    }
}

void TransitionGroup::_on_target_changed(int value) {
    // The hint follows the number even when no transition is bound; in that case nothing is stored
    // and no change is reported.
    update_step_target_hint(_lbl_target_hint, value, _valid_steps_source);
    Json::object_t* map = located_map(_locate);
    if (!map) return;
    (*map)["target_step"] = step_target_value(value);
    emit changed();
}

// ---- Automatic tag rename --------------------------------------------------------------------

namespace {

// The name comes from the caller and the number from the step, so the same step can yield the
// suffix for its old and its new name. A missing number is passed as null; the static value lets
// both branches be references, without a copy.
std::string step_tag_suffix(const Json::object_t& step, const std::string& name) {
    static const Json none;
    const auto it = step.find("step_number");
    return logic::step_tag_step_name(name, it != step.end() ? it->second : none);
}

// A missing key and a value that is not text both read as empty, which the callers here treat as
// no tag.
std::string text_in(const Json::object_t& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

}  // namespace

void _rename_step_auto_tags(Json& step, const std::string& old_name, const std::string& new_name,
                            const RenameTagsFn& rename_tags) {
    // A step that is not an object is left alone.
    if (auto* map = step.get_ptr<Json::object_t*>()) _rename_step_auto_tags(*map, old_name, new_name, rename_tags);
}

// Renames the tags whose names were generated from the step's name, then the step's own references
// to them. Both names are parameters, so it does not matter whether the step already holds the new
// one.
void _rename_step_auto_tags(Json::object_t& step, const std::string& old_name, const std::string& new_name,
                            const RenameTagsFn& rename_tags) {
    if (!rename_tags) return;
    const std::string from = step_tag_suffix(step, old_name);
    const std::string to = step_tag_suffix(step, new_name);
    // Different names can still give the same suffix, and then no tag name changes.
    if (from == to) return;
    // The pairs are worked out from the time tag alone. The time-out tag is adjusted below if its
    // name appears among them.
    const TagRenamePairs mapping = logic::rename_step_tag_names(text_in(step, "time_tag"), from, to);
    if (mapping.empty()) return;
    rename_tags(mapping);
    for (const char* key : {"time_tag", "timeout_tag"}) {
        // The name is read once, before the pairs are tried. With pairs A to B and B to C, a field
        // holding A ends as B, since the second pair is still compared with A.
        const std::string current = text_in(step, key);
        for (const auto& [old_tag, new_tag] : mapping)
            if (old_tag == current) step[key] = new_tag;
    }
}

// ---- Time and time-out row -------------------------------------------------------------------

std::optional<double> seconds_of(const Json& value) {
    // Numbers are taken as they are and text is parsed, so 5 and "5" can both serve as seconds.
    // Null, booleans, lists and objects give no value, which leaves the fallback to the caller.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return py_float_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

Json whole_seconds(double value) { return logic::whole_seconds_value(value); }

// The tag's initial value wins over the seconds stored in the step, and the step is updated to
// match. With 5 stored and a tag starting at 8, the result is 8 and the step then holds 8. If the
// tag is unset or has no usable value, the 5 stays. The initial_value function must be callable,
// as it is not tested first.
double load_step_seconds(Json::object_t& step, const char* secs_key, const char* tag_key,
                         const std::function<std::optional<double>(const std::string&)>& initial_value) {
    const auto secs = step.find(secs_key);
    double value = secs == step.end() ? 0.0 : seconds_of(secs->second).value_or(0.0);
    const auto tag = step.find(tag_key);
    if (tag != step.end() && tag->second.is_string() && !tag->second.get_ref<const std::string&>().empty()) {
        if (const std::optional<double> v = initial_value(tag->second.get<std::string>())) {
            value = *v;
            step[secs_key] = value;
        }
    }
    return value;
}

TagNameEdit::TagNameEdit(QWidget* parent) : QLineEdit(parent) {
    // The text decides the number of lines, so each change of it may alter the height the entry
    // asks for.
    connect(this, &QLineEdit::textChanged, this, [this] { _refit(); });
}

QRect TagNameEdit::_text_room() const {
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QMargins margins = textMargins();
    // The entry keeps two pixels clear on either side of its text.
    return style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(margins).adjusted(2, 0, -2, 0);
}

// Splits the name into lines for the given width, with areas counted from the origin. An empty
// result means that no wrapping is needed or possible, and the callers then treat the entry as an
// ordinary one-line field.
std::vector<TagNameEdit::Line> TagNameEdit::_lines_for(int width) const {
    std::vector<Line> out;
    const QString name = text();
    if (name.isEmpty() || width <= 0 || echoMode() != QLineEdit::Normal) return out;
    const QFontMetrics fm = fontMetrics();
    if (fm.horizontalAdvance(name) + 1 <= width) return out;
    // Broken after the name's separators where a line can end there, anywhere else where not.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString breakable = name;
    // A zero-width space after each underscore and dot gives the layout a place to break without
    // showing anything. "Seq_Time.Step10" can so be split into "Seq_Time." and "Step10".
    breakable.replace(QLatin1Char('_'), QStringLiteral("_\u200b")).replace(QLatin1Char('.'), QStringLiteral(".\u200b"));
    QTextLayout layout(breakable, font());
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's start and length are read, since it determines
        // how much text the line takes.
        line.setLineWidth(width);
        QString part = breakable.mid(line.textStart(), line.textLength());
        // The added break marks come out again, so what is drawn contains just the characters of
        // the name.
        part.remove(QChar(0x200b));
        out.push_back({part, QRect(0, y, width, fm.height())});
        y += fm.lineSpacing();
    }
    layout.endLayout();
    return out;
}

std::vector<TagNameEdit::Line> TagNameEdit::wrapped_lines() const {
    // While the entry has the focus it stays a normal one-line editor, because cursor and
    // selection are drawn by the base class.
    if (hasFocus()) return {};
    const QRect room = _text_room();
    std::vector<Line> lines = _lines_for(room.width());
    if (lines.size() < 2) return {};
    const int spacing = fontMetrics().lineSpacing();
    // Centres the block in the room. Two lines of 15 pixels in a height of 40 start 5 pixels down;
    // three lines need 45, and the limit of 0 keeps the first line from starting above the room.
    const int top = room.top() + std::max(0, (room.height() - spacing * int(lines.size())) / 2);
    for (Line& l : lines) l.area.translate(room.left(), top);
    return lines;
}

QSize TagNameEdit::sizeHint() const {
    QSize s = QLineEdit::sizeHint();
    // The base hint already covers one line, so three lines of 15 pixels add 30.
    s.setHeight(s.height() + (_line_count - 1) * fontMetrics().lineSpacing());
    return s;
}

QSize TagNameEdit::minimumSizeHint() const {
    QSize s = QLineEdit::minimumSizeHint();
    // The minimum is raised as well, otherwise a tight layout could squeeze the entry back and cut
    // off the wrapped lines.
    s.setHeight(std::max(s.height(), sizeHint().height()));
    return s;
}

// Recounts the lines and asks for a new layout when the count differs. The focus is left out of
// the count, so the entry keeps its height when it is clicked into.
void TagNameEdit::_refit() {
    // _lines_for() returns nothing for a name that fits, which counts as one line here.
    const int lines = std::max<int>(1, int(_lines_for(_text_room().width()).size()));
    if (lines != _line_count) {
        _line_count = lines;
        updateGeometry();
    }
    // Repainted even with an equal count, as the breaks may have moved.
    update();
}

void TagNameEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Wrapping depends on the width. Skipping pure height changes also means that the extra height
    // requested by _refit() does not start another count.
    if (event->oldSize().width() != event->size().width()) _refit();
}

void TagNameEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Gaining the focus switches from the wrapped drawing to the one-line editor; focusOutEvent()
    // repaints for the way back.
    update();
}

void TagNameEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    update();
}

void TagNameEdit::paintEvent(QPaintEvent* event) {
    const std::vector<Line> lines = wrapped_lines();
    if (lines.empty()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    // The base paint is skipped for wrapped text because it would draw the name on one line too,
    // so the frame and background have to be drawn here.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (const Line& l : lines) p.drawText(l.area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.text);
}

// Builds the fields unbound: until set_step() supplies a step, the handlers find no record and
// drop the edit.
TimeTimeoutRow::TimeTimeoutRow(SeqTagSource tag_source, SetInitialValueFn set_tag_initial_value,
                               TagBrowserDialog::AddTags add_tags, NamePrefixSource name_prefix_source, QWidget* parent)
    : QWidget(parent),
      _tag_source(std::move(tag_source)),
      _set_tag_initial_value(std::move(set_tag_initial_value)),
      _add_tags(std::move(add_tags)),
      _name_prefix_source(std::move(name_prefix_source)) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* times = new QHBoxLayout();
    const auto spin = [this] {
        auto* s = new QDoubleSpinBox(this);
        s->setRange(0, 100000);
        return s;
    };
    times->addWidget(new QLabel(QStringLiteral("Time (s):"), this));
    _spin_time = spin();
    times->addWidget(_spin_time);
    times->addWidget(new QLabel(QStringLiteral("TimeOut (s):"), this));
    _spin_timeout = spin();
    times->addWidget(_spin_timeout);
    lay->addLayout(times);
    connect(_spin_time, &QDoubleSpinBox::valueChanged, this, &TimeTimeoutRow::_on_time_changed);
    connect(_spin_timeout, &QDoubleSpinBox::valueChanged, this, &TimeTimeoutRow::_on_timeout_changed);

    // One row per tag, so each name has the panel's width rather than half of it.
    auto* tags = new QGridLayout();
    tags->setColumnStretch(1, 1);
    int rows = 0;
    // Builds one tag row and hands back its entry, with the clear button returned through the
    // reference. The connections capture pointers by value, because the reference captures of this
    // helper end with the constructor; tag_key is a string literal and outlives them.
    const auto tag_field = [&](const QString& label, const QString& placeholder, const QString& tip,
                               const QString& clear_tip, const char* tag_key, QDoubleSpinBox* value_spin,
                               QPushButton*& clear) {
        const int row = rows++;
        tags->addWidget(new QLabel(label, this), row, 0);
        auto* edit = new TagNameEdit(this);
        edit->setPlaceholderText(placeholder);
        edit->setToolTip(tip);
        tags->addWidget(edit, row, 1);
        auto* browse = new QPushButton(QStringLiteral("…"), this);
        browse->setMaximumWidth(28);
        tags->addWidget(browse, row, 2);
        clear = new QPushButton(QStringLiteral("✕"), this);
        clear->setMaximumWidth(24);
        clear->setToolTip(clear_tip);
        clear->setEnabled(false);
        tags->addWidget(clear, row, 3);
        connect(browse, &QPushButton::clicked, this, [this, edit] { _browse(edit); });
        // Clearing goes through textChanged like typing, so the step's tag name is emptied by the
        // same handler.
        connect(clear, &QPushButton::clicked, edit, &QLineEdit::clear);
        connect(edit, &QLineEdit::textChanged, clear,
                [clear](const QString& text) { clear->setEnabled(!text.trimmed().isEmpty()); });
        // A name counts as complete when its editing ends; names passed on the way keep their values.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, tag_key, value_spin] { _write_through(tag_key, value_spin->value()); });
        return edit;
    };
    _e_time_tag = tag_field(QStringLiteral("Time Tag:"), QStringLiteral("(use fixed Time)"),
                            QStringLiteral("Optional -- when set, Time is read from this tag's live value each scan "
                                           "instead."),
                            QStringLiteral("Remove the Time Tag -- reverts to the fixed Time (s) value above."),
                            "time_tag", _spin_time, _btn_time_clear);
    _e_timeout_tag = tag_field(QStringLiteral("TimeOut Tag:"), QStringLiteral("(use fixed TimeOut)"),
                               QStringLiteral("Optional -- when set, TimeOut is read from this tag's live value each "
                                              "scan instead."),
                               QStringLiteral("Remove the TimeOut Tag -- reverts to the fixed TimeOut (s) value above."),
                               "timeout_tag", _spin_timeout, _btn_timeout_clear);
    // These handlers store the name in the step with each text change. The write-through at the
    // end of editing reads the name from the step, so it depends on them having run.
    connect(_e_time_tag, &QLineEdit::textChanged, this, &TimeTimeoutRow::_on_time_tag_changed);
    connect(_e_timeout_tag, &QLineEdit::textChanged, this, &TimeTimeoutRow::_on_timeout_tag_changed);
    lay->addLayout(tags);
}

// Looks up a tag's initial value as seconds. The first tag with the name decides, even if its
// value is unusable and a later one has the same name.
std::optional<double> tag_initial_seconds(const Json& tags, const std::string& name) {
    if (name.empty() || !tags.is_array()) return std::nullopt;
    for (const Json& tag : tags) {
        if (json_text(tag, "name") != name) continue;
        const Json& v = json_member(tag, "initial_value");
        // An empty text means that no initial value is set, so the caller keeps its own seconds.
        if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::nullopt;
        return seconds_of(v);
    }
    return std::nullopt;
}

// Hands the seconds to the tag named in the step, if there is one. The step itself is not changed.
void write_seconds_through(const Json::object_t& step, const char* tag_key, double value,
                           const SetInitialValueFn& set_tag_initial_value) {
    if (!set_tag_initial_value) return;
    const auto it = step.find(tag_key);
    if (it == step.end() || !it->second.is_string()) return;
    const std::string& name = it->second.get_ref<const std::string&>();
    if (!name.empty()) set_tag_initial_value(name, whole_seconds(value));
}

void store_step_seconds(Json::object_t& step, const char* secs_key, const char* tag_key, double value,
                        const SetInitialValueFn& set_tag_initial_value) {
    // The step keeps the number as entered, while the tag receives the form made by
    // whole_seconds().
    step[secs_key] = value;
    write_seconds_through(step, tag_key, value, set_tag_initial_value);
}

std::optional<double> TimeTimeoutRow::_tag_initial_value(const std::string& name) const {
    return tag_initial_seconds(tags_from(_tag_source), name);
}

void TimeTimeoutRow::set_step(Json* step) { set_step(step ? fixed_locator(*step) : JsonLocator()); }

// Shows another step, or zeros and empty names when the locator finds none. Loading may already
// update the stored seconds from the tags.
void TimeTimeoutRow::set_step(JsonLocator step) {
    _locate = std::move(step);
    QString time_tag, timeout_tag;
    double time = 0, timeout = 0;
    if (Json::object_t* s = located_map(_locate)) {
        const auto initial = [this](const std::string& name) { return _tag_initial_value(name); };
        time = load_step_seconds(*s, "time_secs", "time_tag", initial);
        timeout = load_step_seconds(*s, "timeout_secs", "timeout_tag", initial);
        time_tag = to_qstring(text_in(*s, "time_tag"));
        timeout_tag = to_qstring(text_in(*s, "timeout_tag"));
    }
    for (auto [spin, v] : {std::pair{_spin_time, time}, std::pair{_spin_timeout, timeout}}) {
        // Unblocked, showing a value would store it again and write it to the tag. The spin box
        // rounds to two decimals, so a stored 1.234 would turn into 1.23 just by being shown.
        const QSignalBlocker block(spin);
        spin->setValue(v);
    }
    for (auto [edit, t] : {std::pair{_e_time_tag, time_tag}, std::pair{_e_timeout_tag, timeout_tag}}) {
        const QSignalBlocker block(edit);
        show_stored_name(*edit, to_std(t));
        // A name longer than its entry shows its beginning, not its last letters.
        edit->setCursorPosition(0);
    }
    // The blocked entries did not update their clear buttons, so that is done here.
    _btn_time_clear->setEnabled(!time_tag.isEmpty());
    _btn_timeout_clear->setEnabled(!timeout_tag.isEmpty());
}

// Tells how many more pixels of width the longer tag name needs to stand on one line, or 0 if both
// fit. A name 150 pixels wide in a room of 120 gives 150 + 1 - 120 = 31.
int TimeTimeoutRow::missing_tag_width() const {
    int missing = 0;
    for (const QLineEdit* e : {_e_time_tag, _e_timeout_tag}) {
        if (e->text().isEmpty()) continue;
        // The style option is filled by hand because QLineEdit's own initStyleOption() is
        // protected and cannot be called from here.
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QMargins margins = e->textMargins();
        // The entry keeps two pixels clear on either side of its text.
        const int room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - margins.left() -
                         margins.right() - 4;
        missing = std::max(missing, e->fontMetrics().horizontalAdvance(e->text()) + 1 - room);
    }
    return missing;
}

void TimeTimeoutRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) emit width_changed();
}

void TimeTimeoutRow::_write_through(const char* tag_key, double value) {
    // The name is taken from the step and not from the entry, so the text handler must have stored
    // it first. No change is reported from here.
    if (Json::object_t* s = located_map(_locate)) write_seconds_through(*s, tag_key, value, _set_tag_initial_value);
}

// Stores the time in the step and its tag before reporting, so listeners to changed() find both up
// to date.
void TimeTimeoutRow::_on_time_changed(double value) {
    Json::object_t* s = located_map(_locate);
    if (!s) return;
    store_step_seconds(*s, "time_secs", "time_tag", value, _set_tag_initial_value);
    emit changed();
}

void TimeTimeoutRow::_on_timeout_changed(double value) {
    Json::object_t* s = located_map(_locate);
    if (!s) return;
    store_step_seconds(*s, "timeout_secs", "timeout_tag", value, _set_tag_initial_value);
    emit changed();
}

void TimeTimeoutRow::_on_time_tag_changed(const QString& /*text*/) {
    Json::object_t* s = located_map(_locate);
    if (!s) return;
    (*s)["time_tag"] = name_shown_in(*_e_time_tag, true);
    emit changed();
}

void TimeTimeoutRow::_on_timeout_tag_changed(const QString& /*text*/) {
    Json::object_t* s = located_map(_locate);
    if (!s) return;
    (*s)["timeout_tag"] = name_shown_in(*_e_timeout_tag, true);
    emit changed();
}

void TimeTimeoutRow::_browse(QLineEdit* line_edit) {
    // The browser is a replaceable function and may be unset; the button then does nothing.
    if (!browse_tag) return;
    const QString prefix = _name_prefix_source ? _name_prefix_source() : QString();
    const std::optional<QString> picked =
        browse_tag(this, tags_from(_tag_source), _add_tags, to_qstring(name_shown_in(*line_edit, true)), prefix);
    // A cancelled or empty pick leaves the present name in place.
    if (!picked || picked->isEmpty()) return;
    // Changing the text runs the handler that stores the name in the step, which the write-through
    // below then reads. It is called directly because a change made by code does not emit
    // editingFinished.
    show_stored_name(*line_edit, to_std(*picked));
    // A pick is a complete name.
    if (line_edit == _e_time_tag) _write_through("time_tag", _spin_time->value());
    else _write_through("timeout_tag", _spin_timeout->value());
}

}  // namespace velquor
