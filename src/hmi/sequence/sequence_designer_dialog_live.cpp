// The designer's live view: the executing step of each logic snapshot, the step-override banner,
// the Live Tags popups of its boxes, the watch window and the cross-reference menus, which the
// editor offers too.
#include <QLabel>
#include <QMenu>
#include <cmath>
#include <cstdio>

#include "core/py_format.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/model/sequence_reference_scan.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "logic/model/sequence_canvas_rules.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

namespace {

// Turns a logic snapshot into what the designer shows of a running sequence: refresh_live finds
// the sequence's step variable in it by name, compares the step's elapsed time with its timeout,
// and passes the result to the status label, the canvas and the override banner. The rest opens
// windows on request: a watch window, popups for a step, its timeout or a transition, and
// cross-reference menus. Popups are kept in a map by key, so a second request raises the open one.
// Steps are looked up again at each call and not kept, since edits can move them.
const QString LIVE_ERROR_STYLE = QStringLiteral("color:#cc2222;");
const QString LIVE_OK_STYLE = QStringLiteral("color:#1a8a4a;");

// Python's truth of a snapshot value.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number()) return v.get<double>() != 0.0;
    // A string is true for having any text, so "0" and "false" count as true here; null reaches
    // the last line and is false.
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return false;
}

// A style sheet change repolishes the label: only a real change is applied, since the view is
// updated on every logic scan.
void show_live_status(QLabel* label, const QString& style, const QString& text) {
    if (label->styleSheet() != style) label->setStyleSheet(style);
    if (label->text() != text) label->setText(text);
}

// Compares as double, so 0 and 0.0 both match; null, booleans and strings never match, not even
// the string "0".
bool number_equals(const Json& v, double x) { return v.is_number() && v.get<double>() == x; }

// str() of a value as the status and banner show it.
QString live_value_text(const Json& v) {
    // Strings are taken as they are because dump() would put quotes around them; null, lists and
    // objects do go through dump().
    if (v.is_string()) return to_qstring(v.get<std::string>());
    if (v.is_boolean() || v.is_number()) return to_qstring(py_format_value(v, ""));
    return to_qstring(v.dump());
}

// The result points into the given list and is good only until that list changes. With duplicate
// step numbers the first one wins.
const Json* step_of(const Json* steps, const Json& number) {
    if (!steps || !steps->is_array() || !number.is_number()) return nullptr;
    for (const Json& s : *steps) {
        const Json& n = json_member(s, "step_number");
        if (n.is_number() && n.get<double>() == number.get<double>()) return &s;
    }
    return nullptr;
}

// Any kind other than T1 picks the second transition, so callers must sort out other kinds first.
// A missing or malformed entry yields a shared empty object, which lets callers read members
// without a null test.
const Json& transition_of(const Json& step, const QString& kind) {
    static const Json empty = Json::object();
    const Json& list = json_member(step, "transitions");
    const std::size_t i = kind == QStringLiteral("T1") ? 0 : 1;
    return list.is_array() && i < list.size() && list[i].is_object() ? list[i] : empty;
}

}  // namespace

std::function<Json(const std::string&)> SequenceDesignerDialog::_live_value_hook() const {
    return _ctx.hooks.live_tag_value;
}

void SequenceDesignerDialog::refresh_live(const Json& snapshot) {
    if (!read_only) return;
    const auto hook = _live_value_hook();
    // Done before the snapshot is examined, so the time badges stay current even when this
    // sequence has no live data.
    _canvas->update_live_time_badges(hook);
    const Json* rec = sequence();
    const std::string prefix = seqgen::_sanitize_name(rec ? json_text(*rec, "name") : std::string());
    std::string step_var = prefix + "_Step";
    const std::string timer_var = prefix + "_Timer";
    // Presence counts, not the value: a bound mirror whose tag has no value yet is null.
    const bool has = snapshot.is_object() && snapshot.contains(step_var);
    // The second name is tried only when the first is absent. If both are absent step_var keeps
    // the first, which is the one the message below names.
    if (!has && snapshot.is_object() && snapshot.contains(prefix + "_Auto_Seq_Step")) step_var = prefix + "_Auto_Seq_Step";
    if (!snapshot.is_object() || !snapshot.contains(step_var)) {
        show_live_status(_lbl_live_status, LIVE_ERROR_STYLE,
                         QStringLiteral("No live data for '") + to_qstring(step_var) +
                             QStringLiteral("' \u2014 generate/enable this sequence's routine (Generate ST\u2026), "
                                            "or check it hasn't been renamed since it was last generated."));
        // Clears the highlight and the banner left by an earlier snapshot, which would otherwise
        // still look live.
        _canvas->set_live_state(std::nullopt, false);
        _lbl_override_status->hide();
        return;
    }
    // The const operator[] needs an existing key; the presence test above guarantees it.
    const Json& active = snapshot[step_var];
    const Json& timer = json_member(snapshot, timer_var.c_str());
    const Json& et = json_member(timer, "ET");
    // A timer without a numeric ET counts as zero elapsed, so it cannot show a timeout.
    const double elapsed_ms = et.is_number() ? et.get<double>() : 0.0;

    const Json* steps = _canvas->steps();
    // Zero and COMPLETE_STEP are states of the sequence, not steps, so they are not looked up and
    // can never time out.
    const Json* step = (number_equals(active, 0) || number_equals(active, static_cast<double>(seqgen::COMPLETE_STEP)))
                           ? nullptr
                           : step_of(steps, active);
    bool timed_out = false;
    if (step) {
        const Json& secs_value = json_member(*step, "timeout_secs");
        double secs = secs_value.is_number() ? secs_value.get<double>() : 0.0;
        const std::string tag = json_text(*step, "timeout_tag");
        // A live value that converts to seconds replaces the stored timeout_secs; with no tag, no
        // hook or an unusable value the stored seconds stand.
        if (!tag.empty() && hook)
            if (const auto live = sequence_canvas::coerce_live_seconds(hook(tag))) secs = *live;
        // Half to even, as the generator rounds the same seconds into the timer preset.
        const double timeout_ms = std::nearbyint(secs * 1000.0);
        const Json& next = json_member(*step, "timeout_next_step");
        // A step times out only with a positive limit and a step to go to. With 2.5 seconds the
        // limit is 2500 ms: 2499 elapsed is still running, 2500 is a timeout.
        timed_out = timeout_ms > 0 && !next.is_null() && elapsed_ms >= timeout_ms;
    }
    QString text;
    if (number_equals(active, 0))
        text = QStringLiteral("Idle (waiting for start condition)");
    else if (number_equals(active, static_cast<double>(seqgen::COMPLETE_STEP)))
        text = QStringLiteral("Sequence Complete");
    else if (!active.is_null())
        text = QStringLiteral("Active step: #") + live_value_text(active);
    else
        text = QStringLiteral("No data yet");
    if (timed_out) text += QStringLiteral("  \u2014  TIMEOUT");
    show_live_status(_lbl_live_status, timed_out ? LIVE_ERROR_STYLE : LIVE_OK_STYLE, text);

    std::optional<std::int64_t> lit;
    // Only a finite whole number within the range of int64 may be cast, as the cast is undefined
    // outside it. 12.0 lights step 12, while 12.5 or null lights none.
    if (active.is_number() && std::isfinite(active.get<double>()) && active.get<double>() == std::trunc(active.get<double>()) &&
        std::abs(active.get<double>()) < 9.0e18)
        lit = static_cast<std::int64_t>(active.get<double>());
    _canvas->set_live_state(lit, timed_out);

    QStringList entries;
    static const Json no_overrides = Json::array();
    const Json& overrides = rec ? json_member(*rec, "step_overrides") : no_overrides;
    if (overrides.is_array())
        for (const Json& ovr : overrides) {
            // Dereferencing rec is sound here: without a record the loop runs over the empty
            // no_overrides.
            const std::string var = seqgen::override_active_var(*rec, ovr);
            if (var.empty() || !truthy(json_member(snapshot, var.c_str()))) continue;
            // Any mode other than "continuous", a missing one included, is shown as One Time.
            const bool continuous = json_text(ovr, "mode") == "continuous";
            entries << QStringLiteral("\u2192 Step ") + live_value_text(json_member(ovr, "destination_step")) +
                           QStringLiteral(" [") + (continuous ? QStringLiteral("Continuous") : QStringLiteral("One Time")) +
                           QStringLiteral("]");
        }
    if (entries.isEmpty()) {
        _lbl_override_status->hide();
    } else {
        const QString banner = QStringLiteral("\u26a0 Step Override Active:  ") + entries.join(QStringLiteral("   "));
        if (_lbl_override_status->text() != banner) _lbl_override_status->setText(banner);
        _lbl_override_status->show();
    }
}

void SequenceDesignerDialog::_open_watch_window() {
    // One watch window per designer: while it is open it is raised as it stands, even if the
    // designer has since moved to another sequence.
    if (_watch_window) {
        _watch_window->raise();
        _watch_window->activateWindow();
        return;
    }
    Json* rec = sequence();
    if (!rec) return;
    // The window stays with this sequence, found again at every use, whatever the designer shows next.
    const JsonLocator locate = [this, ref = _sequence] { return ref.resolve(_sequences); };
    auto* dlg = new SequenceWatchWindowDialog(locate, _ctx.hooks.tag_source, _live_value_hook(), _add_tags_json(),
                                              [this] { return _current_tag_name_prefix(); }, this);
    // The window frees itself once finished; the QPointer forgets it then.
    _watch_window = dlg;
    dlg->show();
}

void SequenceDesignerDialog::_open_live_tags_for_step(const JsonRef& step_ref) {
    Json* steps = _canvas->steps();
    const Json* step = steps ? step_ref.resolve(*steps) : nullptr;
    if (!step || !step->is_object() || step->empty()) return;
    const QString number = live_value_text(json_member(*step, "step_number"));
    // The "step|" and "waypoint|" prefixes keep the keys apart, so a step's popup and those of its
    // timeout and transitions can be open together.
    _open_live_popup("step|" + to_std(number), QStringLiteral("Step #") + number + QStringLiteral(" \u2014 Live Tags"),
                     logic::_step_referenced_tags(*step), QString(), to_qstring(_step_actions_text(*step)));
}

void SequenceDesignerDialog::_open_live_tags_for_waypoint(std::int64_t step_number, const QString& kind) {
    const Json* step = _canvas->step_by_number(step_number);
    if (!step) return;
    const QString number = QString::number(step_number);
    // For step 12 and its first transition the key is "waypoint|12|T1".
    const std::string key = "waypoint|" + std::to_string(step_number) + "|" + to_std(kind);
    if (kind == QStringLiteral("A")) {
        const Json& secs = json_member(*step, "timeout_secs");
        char buf[64];
        // %g drops trailing zeros, so 2.0 reads "2" and 2.5 reads "2.5"; a value that is no number
        // reads "0".
        std::snprintf(buf, sizeof buf, "%g", secs.is_number() ? secs.get<double>() : 0.0);
        const QString condition = QStringLiteral("Elapsed time in step >= ") + QString::fromLatin1(buf) +
                                  QStringLiteral("s  ->  Step #") + live_value_text(json_member(*step, "timeout_next_step"));
        _open_live_popup(key, QStringLiteral("Step #") + number + QStringLiteral(" \u2014 Timeout (\"A\") \u2014 Live Tags"),
                         {}, condition);
        return;
    }
    // Kind "A" has returned by now, so whatever is not T1 is treated as T2, in step with
    // transition_of.
    const QString which = kind == QStringLiteral("T1") ? QStringLiteral("T1") : QStringLiteral("T2");
    const Json& transition = transition_of(*step, which);
    const Json& terms = json_member(transition, "terms");
    // The expression is rendered for display alone, so a fresh allocator serves each call and no
    // numbering carries over from an earlier one.
    seqgen::TempAllocator temps("Disp");
    const seqgen::Rendered expr = seqgen::_terms_to_expr(terms.is_array() ? terms : Json::array(), {}, {}, {}, temps);
    const QString condition =
        to_qstring(expr.first) + QStringLiteral("  ->  Step #") + live_value_text(json_member(transition, "target_step"));
    _open_live_popup(key,
                     QStringLiteral("Step #") + number + QStringLiteral(" \u2014 Transition ") + which +
                         QStringLiteral(" \u2014 Live Tags"),
                     logic::_transition_referenced_tags(transition), condition);
}

void SequenceDesignerDialog::_open_live_popup(const std::string& key, const QString& title,
                                              const std::vector<std::string>& tag_names, const QString& condition_text,
                                              const QString& actions_text) {
    // An entry whose popup no longer exists counts as absent and is overwritten below.
    if (const auto it = _live_popups.find(key); it != _live_popups.end() && it->second) {
        it->second->raise();
        it->second->activateWindow();
        return;
    }
    std::function<void(const std::string&)> cross_reference;
    // Without a reference finder the function stays empty, and that is what the popup receives.
    if (_ctx.find_tag_references) cross_reference = [this](const std::string& tag) { _open_cross_reference(tag); };
    auto* popup = new LiveTagsPopup(title, tag_names, _live_value_hook(), this, condition_text, actions_text,
                                    std::move(cross_reference));
    // The popup stops its timer and frees itself once finished; its key is free again.
    connect(popup, &QDialog::finished, this, [this, key, popup] {
        const auto it = _live_popups.find(key);
        // Erases the entry only if it is empty or still holds this popup, so a late finish cannot
        // drop a newer popup registered under the same key.
        if (it != _live_popups.end() && (!it->second || it->second == popup)) _live_popups.erase(it);
    });
    _live_popups[key] = popup;
    popup->show();
}

void SequenceDesignerDialog::_on_step_context_menu(const JsonRef& step_ref, const QPoint& global_pos) {
    Json* steps = _canvas->steps();
    const Json* step = steps ? step_ref.resolve(*steps) : nullptr;
    if (!step || !step->is_object() || step->empty()) return;
    _show_cross_reference_menu(logic::_step_referenced_tags(*step), global_pos);
}

void SequenceDesignerDialog::_on_waypoint_context_menu(std::int64_t step_number, const QString& kind,
                                                       const QPoint& global_pos) {
    // The timeout waypoint has to be turned away here, because transition_of would take "A" for
    // the second transition.
    if (kind != QStringLiteral("T1") && kind != QStringLiteral("T2")) return;
    const Json* step = _canvas->step_by_number(step_number);
    if (!step) return;
    _show_cross_reference_menu(logic::_transition_referenced_tags(transition_of(*step, kind)), global_pos);
}

// Returns null when the tags give no actions, so no empty menu pops up; otherwise the caller must
// delete the menu.
QMenu* SequenceDesignerDialog::_cross_reference_menu(const std::vector<std::string>& tag_names) {
    auto* menu = new QMenu(this);
    add_cross_reference_actions(menu, tag_names, [this](const std::string& tag) { _open_cross_reference(tag); });
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void SequenceDesignerDialog::_show_cross_reference_menu(const std::vector<std::string>& tag_names,
                                                        const QPoint& global_pos) {
    QMenu* menu = _cross_reference_menu(tag_names);
    if (!menu) return;
    // exec() blocks until the menu closes and runs the chosen action before it returns, so the
    // menu can be deleted right after.
    menu->exec(global_pos);
    delete menu;
}

void SequenceDesignerDialog::_open_cross_reference(const std::string& tag_name) {
    // Calling an empty std::function throws, hence the test before the lookup.
    if (tag_name.empty() || !_ctx.find_tag_references) return;
    show_cross_reference(tag_name, _ctx.find_tag_references(tag_name), _ctx.jump_to_tag_reference, this);
}

}  // namespace velquor
