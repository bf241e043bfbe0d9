// The designer's properties panel: the selected step's number, name, description, times,
// time-out target, two transitions and three action lists, all written into the step at once.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSplitter>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "logic/model/sequence_record.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/sequence/sequence_step_editors.h"

namespace velquor {

namespace {

const QString NO_STEP_TEXT = QStringLiteral("Select a step card to edit its details.");

QString header_for(const Json& step) {
    const Json& n = json_member(step, "step_number");
    return QStringLiteral("Editing Step #") + to_qstring(n.is_null() ? std::string() : n.dump());
}

}  // namespace

QScrollArea* SequenceDesignerDialog::_build_properties_panel() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(380);
    _props_widget = new QWidget;
    auto* vl = new QVBoxLayout(_props_widget);

    _lbl_step_header = new QLabel(NO_STEP_TEXT);
    _lbl_step_header->setWordWrap(true);
    _lbl_step_header->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    vl->addWidget(_lbl_step_header);

    const SeqTagSource tag_source = [this]() -> const Json& { return _tags(); };
    const TagBrowserDialog::AddTags add_tags = _add_tags_json();
    const NamePrefixSource prefix = [this] { return _current_tag_name_prefix(); };
    const ValidStepsSource valid = [this] { return _valid_step_numbers(); };

    auto* step_box = new QGroupBox(QStringLiteral("Step"));
    auto* sv = new QVBoxLayout(step_box);
    auto* num_row = new QHBoxLayout;
    num_row->addWidget(new QLabel(QStringLiteral("Step Number:")));
    _spin_step_number = new QSpinBox;
    _spin_step_number->setRange(1, 9998);
    // Typing "40" over "10" must renumber once, not through 4 on the way.
    _spin_step_number->setKeyboardTracking(false);
    connect(_spin_step_number, &QSpinBox::valueChanged, this,
            [this](int v) { _guarded("Renumber Step", [&] { _on_step_number_changed(v); }); });
    num_row->addWidget(_spin_step_number);
    num_row->addStretch();
    sv->addLayout(num_row);

    sv->addWidget(new QLabel(QStringLiteral("Name:")));
    _e_name = new QLineEdit;
    connect(_e_name, &QLineEdit::textChanged, this,
            [this](const QString& t) { _guarded("Rename Step", [&] { _on_name_changed(t); }); });
    connect(_e_name, &QLineEdit::editingFinished, this,
            [this] { _guarded("Rename Step", [this] { _finish_name_edit(); }); });
    sv->addWidget(_e_name);
    sv->addWidget(new QLabel(QStringLiteral("Description:")));
    _e_desc = new QLineEdit;
    connect(_e_desc, &QLineEdit::textChanged, this,
            [this](const QString& t) { _guarded("Description", [&] { _on_desc_changed(t); }); });
    sv->addWidget(_e_desc);

    SetInitialValueFn set_initial = _ctx.hooks.set_tag_initial_value;
    _time_row = new TimeTimeoutRow(tag_source, set_initial, add_tags, prefix);
    // Measured again whenever the row's width changes, once the layout has settled: a scroll bar
    // that comes with a step's many actions narrows the entries after the step was loaded.
    connect(_time_row, &TimeTimeoutRow::width_changed, this, [this] {
        QTimer::singleShot(0, this, [this] { _widen_panel_by(_time_row->missing_tag_width()); });
    });
    connect(_time_row, &TimeTimeoutRow::changed, this, &SequenceDesignerDialog::_on_canvas_data_changed);
    sv->addWidget(_time_row);

    auto* to_row = new QHBoxLayout;
    to_row->addWidget(new QLabel(QStringLiteral("TimeOut -> Step (\"A\"):")));
    _spin_timeout_next = new_step_target_spin();
    connect(_spin_timeout_next, &QSpinBox::valueChanged, this,
            [this](int v) { _guarded("TimeOut Step", [&] { _on_timeout_next_changed(v); }); });
    to_row->addWidget(_spin_timeout_next);
    to_row->addStretch();
    sv->addLayout(to_row);
    _lbl_timeout_next_hint = make_step_target_hint();
    sv->addWidget(_lbl_timeout_next_hint);
    vl->addWidget(step_box);

    _t1 = new TransitionGroup(QStringLiteral("Transition 1 (\"T1\")"), tag_source, add_tags, prefix, valid);
    _t2 = new TransitionGroup(QStringLiteral("Transition 2 (\"T2\")"), tag_source, add_tags, prefix, valid);
    for (TransitionGroup* g : {_t1, _t2}) {
        connect(g, &TransitionGroup::changed, this, &SequenceDesignerDialog::_on_canvas_data_changed);
        vl->addWidget(g);
    }

    for (auto [slot, title] : {std::pair{&_act_on_activate, "ON ACTIVATE"}, std::pair{&_act_while_active, "WHILE ON"},
                               std::pair{&_act_on_deactivate, "ON DEACTIVATE"}}) {
        auto* box = new QGroupBox(QString::fromLatin1(title));
        auto* b = new QVBoxLayout(box);
        *slot = new TermRowTable(_idle_rows, QStringLiteral("action"), tag_source, add_tags, prefix);
        connect(*slot, &TermRowTable::changed, this, &SequenceDesignerDialog::_on_canvas_data_changed);
        b->addWidget(*slot);
        vl->addWidget(box);
    }
    vl->addStretch();
    scroll->setWidget(_props_widget);
    return scroll;
}

void SequenceDesignerDialog::_set_props_enabled(bool enabled) {
    if (_props_widget) _props_widget->setEnabled(enabled);
}

void SequenceDesignerDialog::_clear_panel_bindings() {
    _time_row->set_step(static_cast<Json*>(nullptr));
    _t1->set_transition(nullptr);
    _t2->set_transition(nullptr);
    for (TermRowTable* t : {_act_on_activate, _act_while_active, _act_on_deactivate}) t->set_rows(_idle_rows);
}

void SequenceDesignerDialog::_widen_panel_by(int pixels) {
    auto* splitter = _props ? qobject_cast<QSplitter*>(_props->parentWidget()) : nullptr;
    if (!splitter || pixels <= 0) return;
    QList<int> sizes = splitter->sizes();
    if (sizes.size() != 2) return;
    // The chart keeps at least a third of the window and room for its first two step cards side by
    // side, as the window shows them at its default size; a long sequence name makes tag names that
    // need more, and its tag entries break them over lines instead.
    const int taken = std::min(pixels, sizes[0] - std::max((sizes[0] + sizes[1]) / 3, _chart_room_for_two_cards()));
    if (taken <= 0) return;
    sizes[0] -= taken;
    sizes[1] += taken;
    splitter->setSizes(sizes);
}

int SequenceDesignerDialog::_chart_room_for_two_cards() const {
    auto* area = _canvas ? qobject_cast<QScrollArea*>(_canvas->parentWidget() ? _canvas->parentWidget()->parentWidget()
                                                                                : nullptr)
                         : nullptr;
    if (!area) return 0;
    std::vector<int> rights;
    for (const StepCardWidget* c : _canvas->all_cards())
        if (c) rights.push_back(c->geometry().right() + 1);
    if (rights.empty()) return 0;
    std::sort(rights.begin(), rights.end());
    const int right = rights[std::min<std::size_t>(1, rights.size() - 1)];
    // The view's frame, a margin beside the card and the view's own vertical scroll bar.
    const int bar = area->verticalScrollBar()->isVisible() ? area->verticalScrollBar()->width() : 0;
    return right + 12 + 2 * area->frameWidth() + bar;
}

void SequenceDesignerDialog::_keep_chart_room() {
    auto* splitter = _props ? qobject_cast<QSplitter*>(_props->parentWidget()) : nullptr;
    if (!splitter) return;
    QList<int> sizes = splitter->sizes();
    if (sizes.size() != 2) return;
    const int given = std::min(_chart_room_for_two_cards() - sizes[0], sizes[1] - std::max(_props->minimumWidth(), _props->minimumSizeHint().width()));
    if (given <= 0) return;
    sizes[0] += given;
    sizes[1] -= given;
    splitter->setSizes(sizes);
}

void SequenceDesignerDialog::_on_step_picked(const JsonRef& ref) {
    const Json* current = selected_step();
    Json* steps = _steps();
    const Json* picked = steps ? ref.resolve(*steps) : nullptr;
    if (current && !_finish_name_edit(picked != current)) {
        // A refused name stays in the field with the step it was typed for, as a refused entry
        // stays open on what was typed: that step stays selected until the name is mended or
        // given up (the designer closed).
        if (const Json* still = selected_step())
            if (const Json& n = json_member(*still, "step_number"); n.is_number_integer())
                _canvas->select_quietly(n.get<std::int64_t>());
        // After the click that picked the card has given the chart the focus.
        QTimer::singleShot(0, _e_name, [this] { _e_name->setFocus(Qt::OtherFocusReason); });
        return;
    }
    _on_step_selected(ref);
}

void SequenceDesignerDialog::_on_step_selected(const JsonRef& ref) {
    if (!_props_widget) return;
    // A name being typed belongs to the step it was typed for.
    _finish_name_edit();
    _refused_name_text.clear();
    Json* steps = _steps();
    Json* step = steps ? ref.resolve(*steps) : nullptr;
    if (!step || !step->is_object()) {
        _selected_step = JsonRef();
        _clear_panel_bindings();
        _set_props_enabled(false);
        _lbl_step_header->setText(NO_STEP_TEXT);
        return;
    }
    _selected_step = ref;
    _set_props_enabled(true);
    _lbl_step_header->setText(header_for(*step));
    const Json& number = json_member(*step, "step_number");
    {
        const QSignalBlocker b(_spin_step_number);
        if (number.is_number_integer()) _spin_step_number->setValue(static_cast<int>(number.get<std::int64_t>()));
    }
    _name_at_edit_start = json_text(*step, "name");
    {
        const QSignalBlocker b(_e_name);
        show_stored_name(*_e_name, _name_at_edit_start);
    }
    {
        const QSignalBlocker b(_e_desc);
        _e_desc->setText(to_qstring(json_text(*step, "description")));
    }
    // The panel edits whichever step is selected, found again at every edit: the records above
    // the step move its maps and lists whenever they gain a member.
    const JsonLocator selected = [this] { return selected_step(); };
    _time_row->set_step(selected);
    _widen_panel_by(_time_row->missing_tag_width());
    const int timeout_next = step_target_of(json_member(*step, "timeout_next_step"));
    {
        const QSignalBlocker b(_spin_timeout_next);
        _spin_timeout_next->setValue(timeout_next);
    }
    update_step_target_hint(_lbl_timeout_next_hint, timeout_next, [this] { return _valid_step_numbers(); });
    // Loading shapes the step as every editor expects it, without redrawing the card.
    logic::pad_transitions(*step);
    logic::ensure_action_lists(*step);
    _t1->set_transition(transition_locator(selected, 0));
    _t2->set_transition(transition_locator(selected, 1));
    _act_on_activate->set_rows(list_member_locator(selected, "on_activate"));
    _act_while_active->set_rows(list_member_locator(selected, "while_active"));
    _act_on_deactivate->set_rows(list_member_locator(selected, "on_deactivate"));
}

void SequenceDesignerDialog::_on_canvas_data_changed() {
    if (!selected_step()) return;
    _redraw_selected_card();
    _touched();
}

void SequenceDesignerDialog::_redraw_selected_card() {
    const Json* step = selected_step();
    if (!step) return;
    const Json& n = json_member(*step, "step_number");
    if (n.is_number_integer()) _canvas->refresh_card(n.get<std::int64_t>());
}

void SequenceDesignerDialog::_on_step_number_changed(int value) {
    Json* step = selected_step();
    if (!step) return;
    const Json& n = json_member(*step, "step_number");
    if (!n.is_number_integer()) return;
    const std::int64_t old_number = n.get<std::int64_t>();
    if (value == old_number) return;
    const auto repointed = _canvas->renumber_step(old_number, value);
    if (!repointed) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Renumber Step"),
                        QStringLiteral("Step #%1 already exists. Choose a different number.").arg(value));
        const QSignalBlocker b(_spin_step_number);
        _spin_step_number->setValue(static_cast<int>(old_number));
        return;
    }
    _lbl_step_header->setText(QStringLiteral("Editing Step #%1").arg(value));
    _touched();
    if (!repointed->empty())
        prompts.message(this, QMessageBox::Information, QStringLiteral("Renumber Step"),
                        to_qstring(logic::renumber_report(old_number, value, *repointed)));
}

void SequenceDesignerDialog::_on_name_changed(const QString& text) {
    Json* step = selected_step();
    if (!step) return;
    // The tags follow once, when editing finishes: names passed while typing may be another step's.
    // So does the project's mark: a name that is refused then leaves the project as it was.
    (void)text;
    // A name that will be refused never reaches the step, where Auto Sync would make tags of it.
    const std::string typed = name_shown_in(*_e_name);
    if (hidden_character_in(typed)) return;
    (*step)["name"] = typed;
    _redraw_selected_card();
}

bool SequenceDesignerDialog::_finish_name_edit(bool leaving) {
    Json* step = selected_step();
    if (!step || !step->is_object()) return true;
    // What the field names, which after a refusal is no longer the step's name.
    const std::string name = name_shown_in(*_e_name);
    if (name == _name_at_edit_start && json_text(*step, "name") == name) {
        _refused_name_text.clear();
        return true;
    }
    // A name that would show as another is refused: the step keeps the name it had (put back
    // before the box, whose focus change ends the edit again), the field what was typed. The box
    // comes once for a text, and again at each try to leave the step with it.
    if (name != _name_at_edit_start && hidden_character_in(name)) {
        if (json_text(*step, "name") != _name_at_edit_start) {
            (*step)["name"] = _name_at_edit_start;
            _redraw_selected_card();
        }
        if (_e_name->text() != _refused_name_text || (leaving && !_refusal_just_told)) {
            _refused_name_text = _e_name->text();
            refuse_hidden_name(prompts, this, QStringLiteral("Rename Step"), "Step", name);
            // A click on another card first takes the focus from the field, which ends the edit
            // and tells the refusal; the pick that the same click then makes is not told again.
            _refusal_just_told = true;
            QTimer::singleShot(0, this, [this] { _refusal_just_told = false; });
        }
        return false;
    }
    _refused_name_text.clear();
    if (json_text(*step, "name") != name) {
        (*step)["name"] = name;
        _on_canvas_data_changed();
    }
    if (name == _name_at_edit_start) return true;
    _touched();
    const std::string old_name = _name_at_edit_start;
    _name_at_edit_start = name;
    const std::string time_tag = json_text(*step, "time_tag"), timeout_tag = json_text(*step, "timeout_tag");
    _rename_step_auto_tags(*step, old_name, name, _ctx.hooks.rename_tags);
    if (json_text(*step, "time_tag") != time_tag || json_text(*step, "timeout_tag") != timeout_tag) {
        if (_time_row) _time_row->set_step(JsonLocator([this] { return selected_step(); }));
        _on_canvas_data_changed();
    }
    return true;
}

void SequenceDesignerDialog::_on_desc_changed(const QString& text) {
    Json* step = selected_step();
    if (!step) return;
    (*step)["description"] = to_std(text);
    _on_canvas_data_changed();
}

void SequenceDesignerDialog::_on_timeout_next_changed(int value) {
    update_step_target_hint(_lbl_timeout_next_hint, value, [this] { return _valid_step_numbers(); });
    Json* step = selected_step();
    if (!step) return;
    (*step)["timeout_next_step"] = step_target_value(value);
    _on_canvas_data_changed();
}

std::vector<std::int64_t> SequenceDesignerDialog::_valid_step_numbers() const {
    const Json* rec = sequence();
    return rec ? logic::step_numbers(*rec) : std::vector<std::int64_t>{};
}

QString SequenceDesignerDialog::_current_tag_name_prefix() const {
    const Json* rec = sequence();
    const std::string name = rec ? json_text(*rec, "name") : std::string();
    return name.empty() ? QString() : to_qstring(name) + QStringLiteral(".");
}

}  // namespace velquor
