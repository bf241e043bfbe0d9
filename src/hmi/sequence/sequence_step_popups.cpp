// The designer's step popups (step actions, transition, time-out) and the step override dialog.
#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_step_editors.h"

namespace velquor {

namespace {

// Appends a right-aligned Close button. It ends the dialog through accept(), and so through
// done(), where a dialog can finish pending edits. Call it last, since the row lands at the end of
// the layout as it stands.
void add_close_row(QDialog* dialog, QVBoxLayout* lay) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setStyleSheet(seq_editor::accent_button_style());
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    lay->addLayout(row);
}

// The list under `key` of a map, put there empty first when it is missing or no list.
Json& list_member(Json::object_t& map, const char* key) {
    Json& list = map[key];
    // Indexing adds a missing key as null, so this one test covers both a missing entry and one of
    // the wrong type. A value that is no list is replaced.
    if (!list.is_array()) list = Json::array();
    return list;
}

// Text is taken directly because dump() would put quotes around it: the number 12 and the text
// "12" both show as 12. A missing number gives an empty string.
QString step_number_text(const Json::object_t& step) {
    const auto it = step.find("step_number");
    return it == step.end() ? QString() : to_qstring(it->second.is_string() ? it->second.get<std::string>() : it->second.dump());
}

// Missing entries and values that are not text read as empty, so callers need no checks of their
// own.
std::string map_text(const Json::object_t& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

}  // namespace

// ---- Step actions ----------------------------------------------------------------------------

StepActionsDialog::StepActionsDialog(Json& step, SeqTagSource tag_source, RenameTagsFn rename_tags,
                                     SetInitialValueFn set_tag_initial_value, TagBrowserDialog::AddTags add_tags,
                                     NamePrefixSource name_prefix_source, QWidget* parent)
    : StepActionsDialog(fixed_locator(step), std::move(tag_source), std::move(rename_tags),
                        std::move(set_tag_initial_value), std::move(add_tags), std::move(name_prefix_source), parent) {}

// Builds the editor on a locator. Edits go straight into the step as they are made, so Close has
// nothing left to save except a name still being edited.
StepActionsDialog::StepActionsDialog(JsonLocator step_, SeqTagSource tag_source, RenameTagsFn rename_tags,
                                     SetInitialValueFn set_tag_initial_value, TagBrowserDialog::AddTags add_tags,
                                     NamePrefixSource name_prefix_source, QWidget* parent)
    : QDialog(parent), _locate(std::move(step_)), _rename_tags(std::move(rename_tags)) {
    setWindowTitle(QStringLiteral("Step #") + step_number_text(step()) + QStringLiteral(" — Action Settings"));
    resize(560, 640);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);

    auto* group = new QGroupBox(QStringLiteral("Step"), this);
    auto* g = new QVBoxLayout(group);
    // The baseline for the rename: _finish_name_edit() compares with it to see whether the name
    // changed and which tag names to look for.
    _name_at_edit_start = map_text(step(), "name");
    g->addWidget(new QLabel(QStringLiteral("Name:"), group));
    _e_name = new QLineEdit(group);
    // Filled before its signals are connected, so showing the stored name does not count as an
    // edit.
    show_stored_name(*_e_name, _name_at_edit_start);
    g->addWidget(_e_name);
    g->addWidget(new QLabel(QStringLiteral("Description:"), group));
    _e_desc = new QLineEdit(to_qstring(map_text(step(), "description")), group);
    g->addWidget(_e_desc);
    // The name has two handlers: each change of the text stores it, while the end of editing
    // checks it and renames the tags.
    connect(_e_name, &QLineEdit::textChanged, this, &StepActionsDialog::_on_name_changed);
    connect(_e_name, &QLineEdit::editingFinished, this, &StepActionsDialog::_finish_name_edit);
    connect(_e_desc, &QLineEdit::textChanged, this, &StepActionsDialog::_on_desc_changed);
    // The tag source, add function and prefix source are copied here because the action tables
    // below need them again; the initial-value setter has its last use here and is moved.
    _time_row = new TimeTimeoutRow(tag_source, std::move(set_tag_initial_value), add_tags, name_prefix_source, group);
    _time_row->set_step(_locate);
    connect(_time_row, &TimeTimeoutRow::changed, this, &StepActionsDialog::changed);
    g->addWidget(_time_row);
    lay->addWidget(group);

    for (const auto& [key, title] : {std::pair{"on_activate", "ON ACTIVATE"}, std::pair{"while_active", "WHILE ON"},
                                     std::pair{"on_deactivate", "ON DEACTIVATE"}}) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        auto* b = new QVBoxLayout(box);
        // Makes sure that the list exists before the table gets a locator to it.
        list_member(step(), key);
        auto* table = new TermRowTable(list_member_locator(_locate, key), QStringLiteral("action"), tag_source, add_tags,
                                       name_prefix_source, box);
        connect(table, &TermRowTable::changed, this, &StepActionsDialog::changed);
        b->addWidget(table);
        lay->addWidget(box);
        _action_tables.push_back(table);
    }
    add_close_row(this, lay);
}

// Finds the step again on each call. If it is gone, the private _detached object takes its place,
// so callers have a valid reference and their edits do not reach the record. Don't keep the result
// across changes that may move or remove the step.
Json::object_t& StepActionsDialog::step() {
    Json::object_t* found = located_map(_locate);
    return found ? *found : _detached;
}

void StepActionsDialog::_on_name_changed(const QString& text) {
    // Left as shown, the field names the stored name and not its escapes.
    (void)text;
    (step())["name"] = name_shown_in(*_e_name);
    emit changed();
}

void StepActionsDialog::_on_desc_changed(const QString& text) {
    (step())["description"] = to_std(text);
    emit changed();
}

// Runs at the end of editing and again when the dialog closes. The comparison with the baseline
// makes a repeated call for the same name do nothing.
void StepActionsDialog::_finish_name_edit() {
    const std::string name = map_text(step(), "name");
    if (name == _name_at_edit_start) return;
    // A name that would show as another is refused: the step keeps the name it had (put back
    // before the box, whose focus change ends the edit again), the field what was typed.
    if (hidden_character_in(name)) {
        // With the old name back in the step, a second call finds it equal to the baseline and
        // returns, so the refusal is not shown twice.
        step()["name"] = _name_at_edit_start;
        emit changed();
        refuse_hidden_name(prompts, this, QStringLiteral("Rename Step"), "Step", name);
        return;
    }
    // Only the finished name renames: the names passed while typing may be another step's.
    const std::string time_tag = map_text(step(), "time_tag"), timeout_tag = map_text(step(), "timeout_tag");
    // The tag names were copied just above so that the comparison below can tell whether the
    // rename touched them.
    _rename_step_auto_tags(step(), _name_at_edit_start, name, _rename_tags);
    // The baseline moves on, so a further rename starts from this name and not from the one the
    // dialog opened with.
    _name_at_edit_start = name;
    if (map_text(step(), "time_tag") == time_tag && map_text(step(), "timeout_tag") == timeout_tag) return;
    // The time row still shows the old tag names. Loading it again blocks its signals, so the
    // change is reported separately on the next line.
    _time_row->set_step(_locate);
    emit changed();
}

// Accepting, rejecting and closing the window all pass through here, so a name still being edited
// is checked and its tags renamed before the dialog ends.
void StepActionsDialog::done(int result) {
    _finish_name_edit();
    QDialog::done(result);
}


// ---- Transition and time-out -----------------------------------------------------------------

namespace {

// The target field with its hint as both connector popups build it.
StepTargetSpinBox* target_field(QDialog* dialog, QHBoxLayout* row, QLabel*& hint, int value,
                                const ValidStepsSource& valid_steps_source) {
    // The value is set before the callers connect the spin box, so opening a popup does not write
    // the target back.
    StepTargetSpinBox* spin = new_step_target_spin(dialog);
    spin->setValue(value);
    row->addWidget(spin);
    hint = make_step_target_hint();
    // Setting a parent hides a widget, so this has to come before the update, which may show the
    // hint. The caller places the hint in its layout, on a line of its own.
    hint->setParent(dialog);
    update_step_target_hint(hint, value, valid_steps_source);
    return spin;
}

// A missing key reads as -1, the same as a stored null.
int target_in(const Json::object_t& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? -1 : step_target_of(it->second);
}

}  // namespace

TransitionSettingsDialog::TransitionSettingsDialog(Json& transition, const QString& title, SeqTagSource tag_source,
                                                   TagBrowserDialog::AddTags add_tags,
                                                   NamePrefixSource name_prefix_source,
                                                   ValidStepsSource valid_steps_source, QWidget* parent)
    : TransitionSettingsDialog(fixed_locator(transition), title, std::move(tag_source), std::move(add_tags),
                               std::move(name_prefix_source), std::move(valid_steps_source), parent) {}

// Builds the popup for one transition. Its fields are filled before they are connected, and each
// edit is written directly to the record.
TransitionSettingsDialog::TransitionSettingsDialog(JsonLocator transition_, const QString& title,
                                                   SeqTagSource tag_source, TagBrowserDialog::AddTags add_tags,
                                                   NamePrefixSource name_prefix_source,
                                                   ValidStepsSource valid_steps_source, QWidget* parent)
    : QDialog(parent), _locate(std::move(transition_)), _valid_steps_source(std::move(valid_steps_source)) {
    setWindowTitle(title + QStringLiteral(" — Transition Settings"));
    resize(520, 420);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Target Step:"), this));
    _spin_target = target_field(this, row, _lbl_target_hint, target_in(transition(), "target_step"), _valid_steps_source);
    row->addStretch();
    lay->addLayout(row);
    lay->addWidget(_lbl_target_hint);
    connect(_spin_target, qOverload<int>(&QSpinBox::valueChanged), this, &TransitionSettingsDialog::_on_target_changed);
    lay->addWidget(new QLabel(QStringLiteral("Conditions:"), this));
    // The conditions table works through a locator to "terms", so the list is created first if it
    // is missing.
    list_member(transition(), "terms");
    _table = new TermRowTable(list_member_locator(_locate, "terms"), QStringLiteral("condition"), std::move(tag_source),
                              std::move(add_tags), std::move(name_prefix_source), this);
    connect(_table, &TermRowTable::changed, this, &TransitionSettingsDialog::changed);
    lay->addWidget(_table, 1);
    add_close_row(this, lay);
}

// Looks the transition up afresh for each use. When it cannot be found, edits land in _detached
// and are not part of the sequence.
Json::object_t& TransitionSettingsDialog::transition() {
    Json::object_t* found = located_map(_locate);
    return found ? *found : _detached;
}

void TransitionSettingsDialog::_on_target_changed(int value) {
    // The hint is updated before the change is reported, and a target without a step is stored all
    // the same.
    update_step_target_hint(_lbl_target_hint, value, _valid_steps_source);
    (transition())["target_step"] = step_target_value(value);
    emit changed();
}

TimeoutSettingsDialog::TimeoutSettingsDialog(Json& step, SeqTagSource tag_source, TagBrowserDialog::AddTags add_tags,
                                             NamePrefixSource name_prefix_source, ValidStepsSource valid_steps_source,
                                             SetInitialValueFn set_tag_initial_value, QWidget* parent)
    : TimeoutSettingsDialog(fixed_locator(step), std::move(tag_source), std::move(add_tags),
                            std::move(name_prefix_source), std::move(valid_steps_source),
                            std::move(set_tag_initial_value), parent) {}

// Builds the time-out popup: seconds, tag and target step, each read from the step before its
// signal is connected. The callbacks are kept as members because the browse button and the
// handlers use them after construction.
TimeoutSettingsDialog::TimeoutSettingsDialog(JsonLocator step_, SeqTagSource tag_source,
                                             TagBrowserDialog::AddTags add_tags, NamePrefixSource name_prefix_source,
                                             ValidStepsSource valid_steps_source,
                                             SetInitialValueFn set_tag_initial_value, QWidget* parent)
    : QDialog(parent),
      _locate(std::move(step_)),
      _tag_source(std::move(tag_source)),
      _add_tags(std::move(add_tags)),
      _name_prefix_source(std::move(name_prefix_source)),
      _valid_steps_source(std::move(valid_steps_source)),
      _set_tag_initial_value(std::move(set_tag_initial_value)) {
    setWindowTitle(QStringLiteral("Step #") + step_number_text(step()) + QStringLiteral(" — Timeout (\"A\") Settings"));
    resize(400, 190);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);

    auto* first = new QHBoxLayout();
    first->addWidget(new QLabel(QStringLiteral("TimeOut (s):"), this));
    _spin_timeout = new QDoubleSpinBox(this);
    _spin_timeout->setRange(0, 100000);
    // Loaded as the time row loads it, so both show what the tag holds.
    _spin_timeout->setValue(load_step_seconds(step(), "timeout_secs", "timeout_tag", [this](const std::string& n) {
        return tag_initial_seconds(tags_from(_tag_source), n);
    }));
    first->addWidget(_spin_timeout);
    lay->addLayout(first);

    auto* second = new QHBoxLayout();
    second->addWidget(new QLabel(QStringLiteral("TimeOut Tag:"), this));
    // Shown before textChanged is connected, so opening the popup leaves the stored name as it is,
    // including any spaces around it.
    _e_timeout_tag = new QLineEdit(to_qstring(map_text(step(), "timeout_tag")), this);
    _e_timeout_tag->setPlaceholderText(QStringLiteral("(use fixed TimeOut above)"));
    _e_timeout_tag->setToolTip(
        QStringLiteral("Optional -- when set, TimeOut is read from this tag's live value each scan instead."));
    second->addWidget(_e_timeout_tag);
    auto* browse = new QPushButton(QStringLiteral("…"), this);
    browse->setMaximumWidth(28);
    second->addWidget(browse);
    lay->addLayout(second);

    auto* third = new QHBoxLayout();
    third->addWidget(new QLabel(QStringLiteral("TimeOut -> Step:"), this));
    _spin_target = target_field(this, third, _lbl_target_hint, target_in(step(), "timeout_next_step"),
                                _valid_steps_source);
    lay->addLayout(third);
    lay->addWidget(_lbl_target_hint);

    connect(_spin_timeout, &QDoubleSpinBox::valueChanged, this, &TimeoutSettingsDialog::_on_timeout_changed);
    connect(_e_timeout_tag, &QLineEdit::textChanged, this, &TimeoutSettingsDialog::_on_timeout_tag_changed);
    // The value goes to the tag when editing ends, not on each keystroke, because a half-typed
    // name may be that of another tag. By then textChanged has put the full name into the step,
    // where write_seconds_through() looks for it.
    connect(_e_timeout_tag, &QLineEdit::editingFinished, this, [this] {
        write_seconds_through(step(), "timeout_tag", _spin_timeout->value(), _set_tag_initial_value);
    });
    connect(browse, &QPushButton::clicked, this, &TimeoutSettingsDialog::_browse_timeout_tag);
    connect(_spin_target, qOverload<int>(&QSpinBox::valueChanged), this, &TimeoutSettingsDialog::_on_target_changed);
    add_close_row(this, lay);
    // A step's generated tag names are long ("Sequence1_Settings_Time_Max.Step10"): the entry
    // opens as wide as the name it holds, and the window with it.
    ensurePolished();
    // A style sheet's font takes effect when the widget is polished; measured earlier, the text
    // width could belong to another font.
    _e_timeout_tag->ensurePolished();
    const int needs = _e_timeout_tag->fontMetrics().horizontalAdvance(_e_timeout_tag->text()) + 20;
    // The limit keeps a very long name from forcing a huge window: a name needing 720 pixels gets
    // a minimum of 640, one needing 300 gets 300.
    _e_timeout_tag->setMinimumWidth(std::min(needs, 640));
    // The window can just grow here. A short name leaves the width set above as it was.
    resize(std::max(width(), sizeHint().width()), height());
}

// Returns the step as it is found now, or _detached if it is gone, so the handlers can write
// without a check.
Json::object_t& TimeoutSettingsDialog::step() {
    Json::object_t* found = located_map(_locate);
    return found ? *found : _detached;
}

void TimeoutSettingsDialog::_on_timeout_changed(double value) {
    // Stores the seconds in the step and, if a tag is named, in that tag's initial value as well,
    // so the next load does not bring back the tag's older value.
    store_step_seconds(step(), "timeout_secs", "timeout_tag", value, _set_tag_initial_value);
    emit changed();
}

// Trimming makes an entry of spaces count as no tag.
void TimeoutSettingsDialog::_on_timeout_tag_changed(const QString& text) {
    (step())["timeout_tag"] = to_std(text.trimmed());
    emit changed();
}

void TimeoutSettingsDialog::_browse_timeout_tag() {
    if (!browse_tag) return;
    const QString prefix = _name_prefix_source ? _name_prefix_source() : QString();
    const std::optional<QString> picked =
        browse_tag(this, tags_from(_tag_source), _add_tags, _e_timeout_tag->text(), prefix);
    // Cancelling the browser or picking nothing keeps the tag that was set.
    if (!picked || picked->isEmpty()) return;
    // Setting the text runs the handler that stores the name, which the next line relies on. The
    // picked tag then takes over the seconds shown here; its own initial value is not loaded.
    _e_timeout_tag->setText(*picked);
    write_seconds_through(step(), "timeout_tag", _spin_timeout->value(), _set_tag_initial_value);
}

// Stores the step to go to after a time-out, with null standing for none.
void TimeoutSettingsDialog::_on_target_changed(int value) {
    update_step_target_hint(_lbl_target_hint, value, _valid_steps_source);
    (step())["timeout_next_step"] = step_target_value(value);
    emit changed();
}

// ---- Step overrides --------------------------------------------------------------------------

const std::vector<std::pair<QString, std::string>>& OVERRIDE_MODES() {
    // The order matters: an entry's position is its index in the mode box, and the first entry is
    // what rows show for an unknown mode. The first text is the label, the second the stored
    // value.
    static const std::vector<std::pair<QString, std::string>> modes{{QStringLiteral("One Time"), "one_time"},
                                                                    {QStringLiteral("Continuous"), "continuous"}};
    return modes;
}

namespace {

// The position of the stored mode (absent reads as "one_time"); none for an unknown value.
std::optional<int> mode_index(const Json::object_t& record) {
    const auto it = record.find("mode");
    std::string mode = "one_time";
    if (it != record.end()) {
        // A mode that is not text counts as unknown, unlike a missing one, which reads as the
        // default.
        if (!it->second.is_string()) return std::nullopt;
        mode = it->second.get<std::string>();
    }
    const auto& modes = OVERRIDE_MODES();
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].second == mode) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

// Builds one rule's row. The locator may find nothing yet, as when StepOverrideDialog creates the
// row; the final load() then shows defaults, and the dialog loads again once the row has its
// place.
StepOverrideRow::StepOverrideRow(JsonLocator override_, SeqTagSource tag_source, TagBrowserDialog::AddTags add_tags,
                                 NamePrefixSource name_prefix_source, QWidget* parent)
    : QGroupBox(parent), _locate(std::move(override_)) {
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Destination Step:"), this));
    _spin_dest = new QSpinBox(this);
    _spin_dest->setRange(-1, 9999);
    _spin_dest->setSpecialValueText(QStringLiteral("(none)"));
    connect(_spin_dest, qOverload<int>(&QSpinBox::valueChanged), this, &StepOverrideRow::_on_dest_changed);
    row->addWidget(_spin_dest);
    row->addWidget(new QLabel(QStringLiteral("Action Mode:"), this));
    _combo_mode = new QComboBox(this);
    // Adding the first item selects it and emits currentIndexChanged. The handler is connected
    // after the loop, so filling the box does not write a mode into the rule.
    for (const auto& [label, value] : OVERRIDE_MODES()) _combo_mode->addItem(label);
    connect(_combo_mode, qOverload<int>(&QComboBox::currentIndexChanged), this, &StepOverrideRow::_on_mode_changed);
    row->addWidget(_combo_mode);
    row->addStretch();
    auto* del = new QPushButton(QStringLiteral("✕ Delete"), this);
    del->setToolTip(QStringLiteral("Remove this override rule."));
    // The row just asks for its removal; the dialog owns the list and must take out the rule and
    // the row together.
    connect(del, &QPushButton::clicked, this, [this] { emit delete_requested(this); });
    row->addWidget(del);
    lay->addLayout(row);
    lay->addWidget(new QLabel(QStringLiteral("Trigger:"), this));
    _table = new TermRowTable(list_member_locator(_locate, "trigger"), QStringLiteral("condition"), std::move(tag_source),
                              std::move(add_tags), std::move(name_prefix_source), this);
    connect(_table, &TermRowTable::changed, this, &StepOverrideRow::changed);
    lay->addWidget(_table);
    load();
}

// Fills the fields from the rule with their signals blocked, so that showing a rule neither writes
// to it nor reports a change. It can be called again whenever the rule behind the row may be a
// different one.
void StepOverrideRow::load() {
    {
        const QSignalBlocker dest(_spin_dest);
        _spin_dest->setValue(target_in(record(), "destination_step"));
    }
    {
        const QSignalBlocker mode(_combo_mode);
        // An unknown mode is shown as the first entry, but the stored value stays until another
        // mode is chosen.
        _combo_mode->setCurrentIndex(mode_index(record()).value_or(0));
    }
    // The trigger list is created just for a rule that was found, and before the refresh, which
    // reads the list through its locator.
    if (located_map(_locate)) list_member(record(), "trigger");
    _table->refresh();
    _update_title();
}

// Resolves the rule on each call, because its place in the list shifts when an earlier rule is
// deleted. Without a rule the row works on _detached.
Json::object_t& StepOverrideRow::record() {
    Json::object_t* found = located_map(_locate);
    return found ? *found : _detached;
}

// Builds the title from the record and not from the fields, so the handlers must store a value
// before calling it. Destination 12 with "continuous" gives "Override → Step 12  [Continuous]".
void StepOverrideRow::_update_title() {
    const int dest = target_in(record(), "destination_step");
    const QString where = dest < 0 ? QStringLiteral("(no destination set)") : QStringLiteral("Step %1").arg(dest);
    const QString mode = OVERRIDE_MODES()[static_cast<std::size_t>(mode_index(record()).value_or(0))].first;
    setTitle(QStringLiteral("Override → ") + where + QStringLiteral("  [") + mode + QStringLiteral("]"));
}

void StepOverrideRow::_on_dest_changed(int value) {
    (record())["destination_step"] = step_target_value(value);
    _update_title();
    emit changed();
}

void StepOverrideRow::_on_mode_changed(int index) {
    // A combo box reports -1 when nothing is selected; cast to an unsigned index, that would reach
    // far outside the list.
    if (index < 0 || static_cast<std::size_t>(index) >= OVERRIDE_MODES().size()) return;
    (record())["mode"] = OVERRIDE_MODES()[static_cast<std::size_t>(index)].second;
    _update_title();
    emit changed();
}

StepOverrideDialog::StepOverrideDialog(Json& sequence, SeqTagSource tag_source, TagBrowserDialog::AddTags add_tags,
                                       NamePrefixSource name_prefix_source, QWidget* parent)
    : StepOverrideDialog(fixed_locator(sequence), std::move(tag_source), std::move(add_tags),
                         std::move(name_prefix_source), parent) {}

// Builds the list of rules with one row for each. Rows and rules are matched by position alone, so
// the two must be added, removed and kept in the same order.
StepOverrideDialog::StepOverrideDialog(JsonLocator sequence, SeqTagSource tag_source,
                                       TagBrowserDialog::AddTags add_tags, NamePrefixSource name_prefix_source,
                                       QWidget* parent)
    : QDialog(parent),
      _locate(std::move(sequence)),
      _tag_source(std::move(tag_source)),
      _add_tags(std::move(add_tags)),
      _name_prefix_source(std::move(name_prefix_source)) {
    // The sequence may not be found; the title then has an empty name and no rows are made.
    const Json::object_t* rec = located_map(_locate);
    setWindowTitle(QStringLiteral("Step Override — ") + shown_name(rec ? map_text(*rec, "name") : std::string()));
    resize(760, 560);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("Global jump rules, checked every scan regardless of the current step. When a rule's Trigger "
                       "becomes true, the sequence immediately jumps to its Destination Step. “One Time” fires once "
                       "per rising edge of the trigger; “Continuous” re-forces the jump every scan the trigger stays "
                       "true, holding the sequence there (e.g. a safety interlock) until it goes false."),
        this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    lay->addWidget(note);
    auto* top = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("+ Add Override"), this);
    connect(add, &QPushButton::clicked, this, &StepOverrideDialog::_add_override);
    top->addWidget(add);
    top->addStretch();
    lay->addLayout(top);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget();
    _rows_vl = new QVBoxLayout(holder);
    // The stretch stays the last item and pushes the rows to the top. New rows are inserted in
    // front of it.
    _rows_vl->addStretch();
    scroll->setWidget(holder);
    lay->addWidget(scroll, 1);
    add_close_row(this, lay);
    // Rows are made in list order, so the row at position n belongs to the rule at position n.
    if (Json* list = overrides())
        for (std::size_t i = 0; i < list->size(); ++i) _add_row_widget();
}

// Gives the rule list, or null without a sequence. A missing list is created on the way, so even a
// plain look-up can add an empty "step_overrides" to the record.
Json* StepOverrideDialog::overrides() {
    Json::object_t* rec = located_map(_locate);
    return rec ? &list_member(*rec, "step_overrides") : nullptr;
}

// Turns a row's position in the layout into its rule. A null row, or one not yet in the layout, is
// not found and gives null, as does a row with no rule at its position.
Json* StepOverrideDialog::override_of(const StepOverrideRow* row) {
    Json* list = overrides();
    if (!list) return nullptr;
    const std::vector<StepOverrideRow*> all = rows();
    const auto at = std::find(all.begin(), all.end(), row);
    const auto i = static_cast<std::size_t>(at - all.begin());
    return at != all.end() && i < list->size() ? &(*list)[i] : nullptr;
}

void StepOverrideDialog::_add_override() {
    Json* list = overrides();
    if (!list) return;
    // The rule is appended before its row is made, since the row looks for it at once: with two
    // rules present, the new rule and the new row both take position 2. It starts without a
    // destination and with an empty trigger.
    list->push_back({{"trigger", Json::array()}, {"destination_step", nullptr}, {"mode", "one_time"}});
    _add_row_widget();
    emit changed();
}

StepOverrideRow* StepOverrideDialog::_add_row_widget() {
    // The row finds its rule by its own place, so it loads once it has one.
    auto self = std::make_shared<const StepOverrideRow*>(nullptr);
    // The locator needs the row's address, which does not exist until the constructor returns. It
    // therefore reads a shared pointer that is null during construction, when override_of() finds
    // nothing, and is set right afterwards.
    auto* row = new StepOverrideRow([this, self] { return override_of(*self); }, _tag_source, _add_tags,
                                    _name_prefix_source);
    *self = row;
    _rows_vl->insertWidget(_rows_vl->count() - 1, row);
    // Now that the row has its place in the layout, its locator finds the rule. Loading before the
    // insertion would show defaults.
    row->load();
    connect(row, &StepOverrideRow::changed, this, &StepOverrideDialog::changed);
    connect(row, &StepOverrideRow::delete_requested, this, &StepOverrideDialog::_delete_row);
    return row;
}

void StepOverrideDialog::_delete_row(StepOverrideRow* row) {
    // By place: two rules of equal content are still two rules.
    Json* list = overrides();
    const std::vector<StepOverrideRow*> all = rows();
    const auto at = std::find(all.begin(), all.end(), row);
    const auto i = static_cast<std::size_t>(at - all.begin());
    // Both the row's position and the list size are checked, so a row without a rule is removed
    // without touching the list.
    if (list && at != all.end() && i < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
    // Removing the parent takes the row out of the layout at once. With rules A, B and C, deleting
    // B leaves rows A and C at positions 0 and 1, matching the list; if B's row stayed until its
    // deletion, C's row would find no rule.
    row->setParent(nullptr);
    // The request comes from a click inside this row, so the row must survive until that signal
    // has been handled.
    row->deleteLater();
    emit changed();
}

std::vector<StepOverrideRow*> StepOverrideDialog::rows() const {
    std::vector<StepOverrideRow*> out;
    for (int i = 0; i < _rows_vl->count(); ++i)
        if (auto* r = qobject_cast<StepOverrideRow*>(_rows_vl->itemAt(i)->widget())) out.push_back(r);
    return out;
}

}  // namespace velquor
