/*
 * Builds the window in which a sequence is edited or, when read-only, watched live.
 * open_sequence_designer checks the request and fills the context, and the constructor then lays
 * out the name row, tool rows, canvas and properties panel and wires their signals. User actions
 * mostly run through _guarded, which shows an exception as a message. The record is looked up anew
 * through sequence() whenever it is needed, edits go straight into it, and _touched tells the
 * project. On closing, the record is compared with a snapshot from the start to catch edits that
 * were not reported.
 */
#include "hmi/sequence/sequence_designer_dialog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_editors.h"

namespace velquor {

namespace {

const QString TITLE_HEAD = QStringLiteral("Sequence Designer \u2014 ");
const QString LIVE_SUFFIX = QStringLiteral("  [Live View \u2014 read only]");

// The button has no parent yet; it gets one when its layout becomes part of the window.
QPushButton* tool_button(const QString& text, const QString& tip = QString()) {
    auto* b = new QPushButton(text);
    if (!tip.isEmpty()) b->setToolTip(tip);
    return b;
}

// An entry that asks for the width of the whole text it holds, so that a long name reads whole
// wherever the row has the room.
class WholeTextEdit : public QLineEdit {
public:
    // A layout keeps the old width until it is told that the size hint has changed, so each change
    // of text reports it.
    WholeTextEdit() {
        connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
    }
    // Takes the wider of the usual hint and the text's own width plus its surroundings. With a
    // width of 200, a contents width of 190 and no text margins, 16 is added, so a text of 300
    // asks for 316.
    QSize sizeHint() const override {
        const QSize hint = QLineEdit::sizeHint();
        QStyleOptionFrame opt;
        initStyleOption(&opt);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
        const QMargins m = textMargins();
        // The frame and margins around the text, the entry's own inner margin and its cursor.
        const int around = width() - contents.width() + m.left() + m.right() + 2 * 2 + 2;
        return {std::max(hint.width(), fontMetrics().horizontalAdvance(text()) + around), hint.height()};
    }
};

}  // namespace

// The order of building is binding: the pan and zoom buttons must exist before the canvas is wired
// to them, fields are filled before their slots are connected, and the first automatic sync comes
// last, when the widgets it may touch are there. A reference that finds no record still gives a
// window, with an empty name.
SequenceDesignerDialog::SequenceDesignerDialog(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only_)
    : SequenceDesignerWindow(parent), read_only(read_only_), _sequences(sequences), _sequence(sequence),
      _logic_routines(logic_routines), _logic_udt_defs(logic_udt_defs), _ctx(std::move(context)) {
    // A full copy, taken before the user can edit; the finished handler compares the record with
    // it.
    if (const Json* rec = this->sequence()) _snapshot = *rec;
    const std::string name = this->sequence() ? json_text(*this->sequence(), "name") : std::string();

    setWindowTitle(TITLE_HEAD + shown_name(name) + (read_only ? LIVE_SUFFIX : QString()));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1300, 780);
    setMinimumSize(900, 600);
    setStyleSheet(seq_editor::panel_style());

    auto* vl = new QVBoxLayout(this);
    auto* name_row = new QHBoxLayout;
    // The name entry as wide as the whole name, beside the selector (as wide as its longest
    // name); when both do not fit the window, the selector goes under the name.
    _name_groups = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* name_group = new QHBoxLayout;
    name_group->addWidget(new QLabel(QStringLiteral("Sequence Name:")));
    _e_seq_name = new WholeTextEdit;
    show_stored_name(*_e_seq_name, name);
    _e_seq_name->setReadOnly(read_only);
    // Connected after the field has been filled, so showing the stored name does not count as an
    // edit.
    connect(_e_seq_name, &QLineEdit::textChanged, this,
            [this](const QString& t) { _guarded("Sequence Name", [&] { _on_seq_name_changed(t); }); });
    // A longer or shorter name changes the width the row needs, so the arrangement is chosen again
    // without waiting for a resize.
    connect(_e_seq_name, &QLineEdit::textChanged, this, [this] { _fit_name_groups(); });
    name_group->addWidget(_e_seq_name);
    name_group->addStretch(1);
    _name_groups->addLayout(name_group);
    // Without the selector _name_groups holds one group, and _fit_name_groups then leaves it
    // alone.
    if (!read_only && _sequences.is_array() && !_sequences.empty()) {
        auto* combo_group = new QHBoxLayout;
        combo_group->addWidget(new QLabel(QStringLiteral("Sequence:")));
        _combo_sequence = new QComboBox;
        _combo_sequence->setMinimumWidth(160);
        _combo_sequence->setToolTip(QStringLiteral("Switch to a different sequence without leaving Sequence Designer."));
        const Json own_id = this->sequence() ? json_member(*this->sequence(), "sequence_id") : Json();
        int current = -1;
        for (const Json& rec : _sequences) {
            const Json& id = json_member(rec, "sequence_id");
            // The count before the item is added is the index it will get: if the third record
            // matches, current becomes 2. The first match stays, even when a later record has the
            // same id.
            if (current < 0 && id == own_id) current = _combo_sequence->count();
            // An id that is not an integer is stored as an invalid QVariant, which
            // _on_sequence_combo_changed takes to stand for a null id.
            _combo_sequence->addItem(shown_name(json_text(rec, "name")),
                                     id.is_number_integer() ? QVariant(static_cast<qlonglong>(id.get<std::int64_t>()))
                                                            : QVariant());
        }
        // Set before the slot is connected, so that opening the window does not ask for a switch.
        // If no id matches, the first entry is shown.
        _combo_sequence->setCurrentIndex(current < 0 ? 0 : current);
        connect(_combo_sequence, &QComboBox::currentIndexChanged, this,
                [this](int i) { _guarded("Sequence", [&] { _on_sequence_combo_changed(i); }); });
        combo_group->addWidget(_combo_sequence);
        combo_group->addStretch(1);
        _name_groups->addLayout(combo_group);
    }
    name_row->addLayout(_name_groups);
    name_row->addStretch(1);
    // The live view has no toolbar, so the pan, zoom, watch and print controls go in the name row.
    if (read_only) {
        name_row->addWidget(_build_pan_button());
        name_row->addWidget(_build_zoom_controls());
        name_row->addWidget(_build_watch_button());
        name_row->addWidget(_build_print_button());
        _lbl_live_status = new QLabel(QStringLiteral("Waiting for live data\u2026"));
        _lbl_live_status->setStyleSheet(QStringLiteral("color:#6680aa;"));
        name_row->addWidget(_lbl_live_status);
    }
    vl->addLayout(name_row);
    if (read_only) {
        _lbl_override_status = new QLabel;
        _lbl_override_status->setWordWrap(true);
        _lbl_override_status->setStyleSheet(
            QStringLiteral("color:#b45309; font-weight:bold; background:#fff7e6; border:1px solid #f5d78a; "
                           "border-radius:4px; padding:4px 8px;"));
        // A hidden widget takes no room, so the rows below close up until there is something to
        // show.
        _lbl_override_status->hide();
        vl->addWidget(_lbl_override_status);
    }

    if (!read_only) {
        auto* toolbar = new QHBoxLayout;
        auto* add = tool_button(QStringLiteral("+ Add Step"));
        auto* del = tool_button(QStringLiteral("Delete Step"));
        auto* copy = tool_button(QStringLiteral("Copy"), QStringLiteral("Copy the selected step card(s) (Ctrl+C)."));
        auto* paste = tool_button(QStringLiteral("Paste"),
                                  QStringLiteral("Paste the copied step card(s) as new step(s) (Ctrl+V)."));
        auto* connect_btn = tool_button(
            QStringLiteral("\u21e2 Connect Transition"),
            QStringLiteral("Select two step cards (click the source step, then Ctrl+click the target step), then click "
                           "this to auto-add a transition line from the first to the second."));
        // The title given to _guarded is the caption of the message box shown if the action
        // throws.
        connect(add, &QPushButton::clicked, this, [this] { _guarded("Add Step", [this] { _add_step(); }); });
        connect(del, &QPushButton::clicked, this, [this] { _guarded("Delete Step", [this] { _delete_step(); }); });
        connect(copy, &QPushButton::clicked, this, [this] { _guarded("Copy", [this] { _copy_step(); }); });
        connect(paste, &QPushButton::clicked, this, [this] { _guarded("Paste", [this] { _paste_step(); }); });
        connect(connect_btn, &QPushButton::clicked, this,
                [this] { _guarded("Connect Transition", [this] { _auto_connect_transition(); }); });
        for (QPushButton* b : {add, del, copy, paste, connect_btn}) toolbar->addWidget(b);
        toolbar->addWidget(_build_pan_button());
        toolbar->addWidget(_build_zoom_controls());
        toolbar->addWidget(_build_watch_button());
        toolbar->addWidget(_build_print_button());
        toolbar->addStretch();
        vl->addLayout(toolbar);

        // Two groups that stand side by side when the window is wide enough and one above the
        // other when not, each button as wide as its text asks.
        _tool_groups = new QBoxLayout(QBoxLayout::LeftToRight);
        auto* toolbar2 = new QHBoxLayout;
        auto* tail = new QHBoxLayout;
        auto* import_xlsx = tool_button(QStringLiteral("Import from Excel\u2026"));
        auto* export_xlsx = tool_button(QStringLiteral("Export to Excel\u2026"));
        connect(import_xlsx, &QPushButton::clicked, this,
                [this] { _guarded("Import from Excel", [this] { _import_excel(); }); });
        connect(export_xlsx, &QPushButton::clicked, this,
                [this] { _guarded("Export to Excel", [this] { _export_excel(); }); });
        toolbar2->addWidget(import_xlsx);
        toolbar2->addWidget(export_xlsx);
        // Asked once, while the window is built: an exporter that becomes available later adds no
        // button to a window already open.
        if (sequence_l5x_exporter()) {
            auto* export_l5x = tool_button(
                QStringLiteral("Export to L5X\u2026"),
                QStringLiteral("Exports this sequence's generated ST routine (run \"Generate ST\u2026\" first) plus "
                               "every tag it depends on as a single Studio 5000 Routine (.L5X) -- import it via "
                               "right-click a Program's Routines folder in the Controller Organizer -> Import "
                               "Routine\u2026, merging it into an existing program without touching anything else "
                               "already there."));
            connect(export_l5x, &QPushButton::clicked, this,
                    [this] { _guarded("Export to L5X", [this] { _export_l5x(); }); });
            toolbar2->addWidget(export_l5x);
        }
        toolbar2->addSpacing(16);
        auto* add_tag = tool_button(QStringLiteral("+ Add Tag"),
                                    QStringLiteral("Create a new project tag (Name, Data Type, PLC Address, "
                                                   "Description) without leaving Sequence Designer."));
        auto* regen = tool_button(
            QStringLiteral("Re-Generate Missing Tags"),
            QStringLiteral("Recreates any of THIS sequence's step tags (Settings Min/Max, Report Values/Status, "
                           "Settings Time/Time Max -- 6 per step) that are currently missing from the project, e.g. "
                           "after one was deleted by hand or a merged/imported project dropped them. Existing tags "
                           "are left completely alone."));
        auto* sync = tool_button(
            QStringLiteral("Sync Tag Initial Values"),
            QStringLiteral("Pushes every step's Time (s)/TimeOut (s) into its Time Tag/TimeOut Tag's project-tag "
                           "Initial Value, for every step in this sequence at once -- the same write-through a hand "
                           "edit does, without needing to touch any field. Use this if a step's tag ever falls out "
                           "of sync (e.g. an import from before this project had this write-through, or a tag "
                           "created after its step). No-op per tag that doesn't exist in the project yet."));
        auto* overrides = tool_button(
            QStringLiteral("Step Override\u2026"),
            QStringLiteral("Global jump rules, checked every scan regardless of the current step: when a rule's "
                           "Trigger condition becomes true, the sequence immediately jumps to its Destination Step. "
                           "\"One Time\" fires once per rising edge of the trigger; \"Continuous\" re-forces the jump "
                           "every scan the trigger stays true, holding the sequence there (e.g. a safety interlock) "
                           "until it goes false."));
        connect(add_tag, &QPushButton::clicked, this, [this] { _guarded("Add Tag", [this] { _add_tag(); }); });
        connect(regen, &QPushButton::clicked, this,
                [this] { _guarded("Re-Generate Missing Tags", [this] { _regenerate_missing_tags(); }); });
        connect(sync, &QPushButton::clicked, this,
                [this] { _guarded("Sync Tag Initial Values", [this] { _sync_all_time_tags(); }); });
        connect(overrides, &QPushButton::clicked, this,
                [this] { _guarded("Step Override", [this] { _open_step_override_dialog(); }); });
        toolbar2->addWidget(add_tag);
        toolbar2->addWidget(regen);
        toolbar2->addWidget(sync);
        // This gap must stay the first item of the group, because _fit_tool_groups takes item 0 as
        // the gap and shrinks it to 0 when the groups are stacked.
        tail->addSpacing(16);
        tail->addWidget(overrides);
        tail->addStretch();
        _cb_auto_sync = new QCheckBox(QStringLiteral("Auto Sync"));
        _cb_auto_sync->setToolTip(QStringLiteral(
            "Keeps this sequence's linked routine's ST source AND tag bindings updated automatically as you edit -- "
            "no need to click Generate ST\u2026 or Auto-bind by Name yourself. Turning this on the first time asks "
            "which routine to link (existing or new); after that, every change here is regenerated into it within a "
            "couple seconds. Still visible/editable any time in the Logic Editor -- this never opens it for you."));
        const Json* rec = this->sequence();
        // Only a JSON true turns this on; a number or a string in its place leaves the box
        // unchecked.
        const bool auto_sync = rec && json_member(*rec, "auto_sync") == Json(true);
        // Set before the slot is connected: opening a window never asks for a routine.
        _cb_auto_sync->setChecked(auto_sync);
        connect(_cb_auto_sync, &QCheckBox::toggled, this,
                [this](bool on) { _guarded("Auto Sync", [&] { _on_auto_sync_toggled(on); }); });
        auto* generate = tool_button(QStringLiteral("Generate ST\u2026"));
        generate->setStyleSheet(QStringLiteral(
            "QPushButton{background:#2563ab;color:white;padding:5px 16px;border-radius:4px;}"));
        connect(generate, &QPushButton::clicked, this, [this] { _guarded("Generate ST", [this] { _generate_st(); }); });
        tail->addWidget(_cb_auto_sync);
        tail->addWidget(generate);
        _tool_groups->addLayout(toolbar2);
        _tool_groups->setAlignment(toolbar2, Qt::AlignLeft);
        // The stretch gives spare width to the second group, while the first keeps to the left at
        // its own width.
        _tool_groups->addLayout(tail, 1);
        vl->addLayout(_tool_groups);

        _lbl_sync_status = new QLabel;
        _lbl_sync_status->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
        vl->addWidget(_lbl_sync_status);
        _sync_timer = new QTimer(this);
        // Edits are not pushed to the routine one by one; the timer asks for a sync every 1.5
        // seconds, so several quick edits can go over together.
        _sync_timer->setInterval(1500);
        connect(_sync_timer, &QTimer::timeout, this, [this] {
            // Not while a step's name is being typed: its tags follow once, when the edit ends,
            // and a name that is then refused leaves no tag behind.
            if (_e_name && selected_step() && name_shown_in(*_e_name) != _name_at_edit_start) return;
            _guarded("Auto Sync", [this] { _sync_routine(); });
        });
        // The box was checked before its slot was connected, so the slot did not run and the timer
        // has to be started here.
        if (_cb_auto_sync->isChecked()) _sync_timer->start();
    }

    auto* splitter = new QSplitter(Qt::Horizontal);
    // Built without a parent; setWidget below hands it to the scroll area, which then owns it.
    _canvas = new SequenceCanvas(_sequences, _sequence, nullptr, read_only);
    auto* canvas_scroll = new QScrollArea;
    // The canvas sets its own size from its content. If the scroll area resized it to the viewport
    // instead, a large diagram could no longer be scrolled in full.
    canvas_scroll->setWidgetResizable(false);
    canvas_scroll->setWidget(_canvas);
    // Without this the canvas does not start a pan from its own mouse presses and _pan_move has no
    // scroll bars to move.
    _canvas->set_scroll_area(canvas_scroll);
    // These buttons were made above, in the name row or in the toolbar depending on read_only; a
    // branch that left them out would pass null to connect.
    connect(_btn_pan, &QPushButton::toggled, _canvas, &SequenceCanvas::set_pan_mode);
    connect(_btn_zoom_out, &QPushButton::clicked, _canvas, &SequenceCanvas::zoom_out);
    connect(_btn_zoom_in, &QPushButton::clicked, _canvas, &SequenceCanvas::zoom_in);
    connect(_canvas, &SequenceCanvas::zoom_changed, this, [this](double z) {
        // Rounded and not cut off: 1.15 times 100 comes out just below 115 in floating point and
        // would otherwise show as 114%.
        _lbl_zoom->setText(QString::number(static_cast<long long>(std::nearbyint(z * 100.0))) + QStringLiteral("%"));
    });
    splitter->addWidget(canvas_scroll);
    // The same canvas signals lead to different work by mode: picking a step fills the properties
    // panel when editing and opens its live tags when read-only. Double clicks, deletion and
    // pasting are wired for editing alone.
    if (!read_only) {
        connect(_canvas, &SequenceCanvas::step_selected, this,
                [this](const JsonRef& step) { _guarded("Select Step", [&] { _on_step_picked(step); }); });
        connect(_canvas, &SequenceCanvas::step_double_clicked, this,
                [this](const JsonRef& step) { _guarded("Step", [&] { _open_step_actions_popup(step); }); });
        connect(_canvas, &SequenceCanvas::waypoint_double_clicked, this, [this](qint64 number, const QString& kind) {
            _guarded("Connector", [&] { _open_waypoint_popup(number, kind); });
        });
        connect(_canvas, &SequenceCanvas::delete_steps_requested, this,
                [this] { _guarded("Delete Step", [this] { _delete_step(); }); });
        connect(_canvas, &SequenceCanvas::steps_pasted, this,
                [this](const QList<JsonRef>& steps) { _guarded("Paste", [&] { _on_steps_pasted(steps); }); });
        _props = _build_properties_panel();
        splitter->addWidget(_props);
        splitter->setSizes({850, 420});
    } else {
        connect(_canvas, &SequenceCanvas::step_selected, this,
                [this](const JsonRef& step) { _guarded("Live Tags", [&] { _open_live_tags_for_step(step); }); });
        connect(_canvas, &SequenceCanvas::waypoint_clicked, this, [this](qint64 number, const QString& kind) {
            _guarded("Live Tags", [&] { _open_live_tags_for_waypoint(number, kind); });
        });
    }
    // The right-click menus depend on the lookup being supplied and not on the mode, so the live
    // view can have them too.
    if (_ctx.find_tag_references) {
        connect(_canvas, &SequenceCanvas::step_context_requested, this, [this](const JsonRef& step, QPoint pos) {
            _guarded("Cross Reference", [&] { _on_step_context_menu(step, pos); });
        });
        connect(_canvas, &SequenceCanvas::waypoint_context_requested, this,
                [this](qint64 number, const QString& kind, QPoint pos) {
                    _guarded("Cross Reference", [&] { _on_waypoint_context_menu(number, kind, pos); });
                });
    }
    vl->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Closing by this button goes through accept, which emits finished and so runs the last name
    // and change checks below.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close);
    vl->addLayout(footer);

    // A dragged card or bend point is an edit of the project at once, as a field's edit is.
    connect(_canvas, &SequenceCanvas::layout_edited, this, [this] {
        if (!read_only) _touched();
    });
    // Edits the canvas makes without telling still reach the project.
    connect(this, &QDialog::finished, this, [this](int) {
        // Stopped first, so that no timed sync starts while the window is closing, for instance
        // during a message box.
        if (_sync_timer) _sync_timer->stop();
        _guarded("Sequence Designer", [this] {
            // A name still being typed must be settled before the comparison, or its change would
            // be missed.
            _finish_name_edit();
            const Json* rec = this->sequence();
            // The whole record is compared, so an edit that was later taken back does not mark the
            // project here.
            if (rec && *rec != _snapshot && _ctx.mark_changed) _ctx.mark_changed();
        });
    });
    // Return finishes a field's edit; it must not press "+ Add Step" or "Close" as a dialog's
    // default button would.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // The loop reaches only buttons that exist at this point, so buttons added to the
        // constructor belong above it.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // No step has been picked yet, so the panel has nothing to write its fields to.
    if (!read_only) _set_props_enabled(false);
    // Held in a member so that a caller can replace the dialog with another way of choosing.
    // Cancelling gives nullopt, which keeps it apart from a chosen item whose text is empty.
    choose_item = [](QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                     int current) -> std::optional<QString> {
        bool ok = false;
        const QString picked = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
        if (!ok) return std::nullopt;
        return picked;
    };
    // Brings the routine up to date at once and not only after the first 1.5 seconds.
    if (_cb_auto_sync && _cb_auto_sync->isChecked()) _guarded("Auto Sync", [this] { _sync_routine(); });
}

// The base class handles the event first. Both rows are then arranged for the new width, while the
// splitter is corrected from the event loop; with this dialog as the timer's context, the call is
// dropped if the dialog is gone by then.
void SequenceDesignerDialog::resizeEvent(QResizeEvent* event) {
    SequenceDesignerWindow::resizeEvent(event);
    _fit_tool_groups();
    _fit_name_groups();
    // A narrower window takes its width from both sides of the splitter: the chart gets back the
    // room its first two cards need, once the layout has settled.
    if (event->oldSize().width() != event->size().width())
        QTimer::singleShot(0, this, [this] { _keep_chart_room(); });
}

// Compares the width both groups ask for with the width inside the margins. Hints of 700 and 400
// with a spacing of 6 need 1106; a window 1100 wide with margins of 9 offers 1082, so the groups
// are stacked.
void SequenceDesignerDialog::_fit_tool_groups() {
    // The live view has no tool groups, and a resize can come before both groups are in place.
    if (!_tool_groups || _tool_groups->count() != 2) return;
    int needs = _tool_groups->spacing();
    for (int i = 0; i < 2; ++i)
        if (QLayout* l = _tool_groups->itemAt(i)->layout()) needs += l->sizeHint().width();
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
    const auto direction = width() - m.left() - m.right() < needs ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Leaving when nothing changes keeps a resize from setting off needless layout work.
    if (_tool_groups->direction() == direction) return;
    _tool_groups->setDirection(direction);
    // The gap that sets the second group off from the first starts no row of its own.
    if (QLayout* tail = _tool_groups->itemAt(1)->layout(); tail && tail->count() > 0)
        if (QSpacerItem* gap = tail->itemAt(0)->spacerItem()) {
            // A spacer's new size has no effect until its layout is invalidated, hence the next
            // call.
            gap->changeSize(direction == QBoxLayout::LeftToRight ? 16 : 0, 0);
            tail->invalidate();
        }
}

// Works like _fit_tool_groups but has no gap to adjust. It also runs when the name changes, so the
// row can be rearranged while the window keeps its size.
void SequenceDesignerDialog::_fit_name_groups() {
    if (!_name_groups || _name_groups->count() != 2) return;
    int needs = _name_groups->spacing();
    for (int i = 0; i < 2; ++i)
        if (QLayout* l = _name_groups->itemAt(i)->layout()) needs += l->sizeHint().width();
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
    const auto direction = width() - m.left() - m.right() < needs ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (_name_groups->direction() != direction) _name_groups->setDirection(direction);
}

SequenceDesignerDialog::~SequenceDesignerDialog() = default;

// Found again on each call and null if the record is gone. The pointer leads into the JSON array
// and can go stale when that array changes, so it should not be kept across such an edit.
Json* SequenceDesignerDialog::sequence() const { return _sequence.resolve(_sequences); }

// Null until the constructor has made the canvas, which handlers running early have to allow for.
Json* SequenceDesignerDialog::_steps() const { return _canvas ? _canvas->steps() : nullptr; }

// Resolves against the steps as they are now, so callers must be ready for null after a deletion
// or before a first choice.
Json* SequenceDesignerDialog::selected_step() const {
    Json* steps = _steps();
    return steps ? _selected_step.resolve(*steps) : nullptr;
}

// The empty static array gives a valid reference when there is no source. With the source set up
// in open_sequence_designer a later call overwrites the same list, so a reference from an earlier
// call must not be relied on to stay unchanged.
const Json& SequenceDesignerDialog::_tags() const {
    static const Json none = Json::array();
    return _ctx.hooks.tag_source ? _ctx.hooks.tag_source() : none;
}

// An empty function tells the tag browser that there is no way to add tags from here.
TagBrowserDialog::AddTags SequenceDesignerDialog::_add_tags_json() const {
    return _ctx.hooks.add_tags ? names_as_json(_ctx.hooks.add_tags) : TagBrowserDialog::AddTags();
}

void SequenceDesignerDialog::_touched() {
    if (_ctx.mark_changed) _ctx.mark_changed();
}

// Slots run from Qt's event loop, which an exception must not pass through. Only std::exception
// and its descendants are caught, and changes made before the throw stay in the record, as nothing
// is rolled back.
void SequenceDesignerDialog::_guarded(const char* title, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, QString::fromUtf8(title), QString::fromUtf8(e.what()));
    }
}

QString SequenceDesignerDialog::_title() const { return windowTitle(); }

// Runs at each change of the text, so a rename reaches the record and the window title as it is
// typed.
void SequenceDesignerDialog::_on_seq_name_changed(const QString&) {
    // Left as shown, the field names the stored name and not its escapes; a new name that would
    // show as another one is not taken, and the field says why until it is mended.
    const std::string name = name_shown_in(*_e_seq_name);
    std::string refused;
    // The name as stored is taken without the check, so an older name that breaks the rules is not
    // marked until someone changes it.
    if (name != to_std(_e_seq_name->property("stored_name").toString())) {
        try {
            check_name_characters("Sequence", name);
        } catch (const NameCharacterError& e) {
            refused = e.what();
        }
    }
    // With no refusal both the tip and the red border are cleared, so mending the name also
    // removes the warning.
    _e_seq_name->setToolTip(to_qstring(refused));
    _e_seq_name->setStyleSheet(refused.empty() ? QString() : QStringLiteral("border:2px solid #c0392b;"));
    // While a name is refused the record keeps the last accepted one, although the field shows the
    // new text.
    if (!refused.empty()) return;
    if (Json* rec = sequence()) (*rec)["name"] = name;
    setWindowTitle(TITLE_HEAD + shown_name(name) + (read_only ? LIVE_SUFFIX : QString()));
    _touched();
}

// Finds the record behind the chosen entry, asks the owner to open it and closes this window; the
// designer does not load another sequence into itself.
void SequenceDesignerDialog::_on_sequence_combo_changed(int index) {
    // Qt reports index -1 when a combo box has no current entry.
    if (!_combo_sequence || index < 0) return;
    const QVariant data = _combo_sequence->itemData(index);
    const Json* rec = sequence();
    const Json own_id = rec ? json_member(*rec, "sequence_id") : Json();
    // Choosing the sequence already shown must not close and reopen the window. The next line does
    // the same for a sequence whose id is null.
    if (data.isValid() && own_id.is_number_integer() && data.toLongLong() == own_id.get<std::int64_t>()) return;
    if (!data.isValid() && own_id.is_null()) return;
    for (const Json& other : _sequences) {
        const Json& id = json_member(other, "sequence_id");
        // An entry with an integer id matches that id alone; one without matches the first record
        // whose id is null.
        const bool same = data.isValid() ? (id.is_number_integer() && id.get<std::int64_t>() == data.toLongLong())
                                         : id.is_null();
        if (!same) continue;
        // Sent before accept, so the listener learns of the request ahead of the finished signal
        // that closing sends.
        emit switch_sequence_requested(JsonRef::of(other, "sequence_id"));
        accept();
        return;
    }
}

// The button does nothing by itself until the constructor connects its toggled signal to the
// canvas, which does not exist yet at this point.
QPushButton* SequenceDesignerDialog::_build_pan_button() {
    _btn_pan = new QPushButton(QStringLiteral("\u270b Pan"));
    _btn_pan->setCheckable(true);
    _btn_pan->setToolTip(QStringLiteral(
        "Toggle Pan mode \u2014 while on, a single-finger or left-button drag anywhere pans the canvas instead of "
        "selecting or moving a step (handy on a touchscreen, which has no middle-click). Panning with the middle "
        "mouse button always works, on or off."));
    _btn_pan->setStyleSheet(QStringLiteral(
        "QPushButton { background:#2563ab; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
        "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#1d4f8f; }QPushButton:checked { "
        "background:#d97706; }QPushButton:checked:hover { background:#b45f04; }"));
    return _btn_pan;
}

QPushButton* SequenceDesignerDialog::_build_watch_button() {
    auto* b = tool_button(QStringLiteral("\U0001F441 Watch Window"),
                          QStringLiteral("Open a Watch Window \u2014 type any tag name (autocomplete) or double-click a "
                                         "row to browse, and see its live value update continuously. Independent of "
                                         "any step's programmed actions."));
    connect(b, &QPushButton::clicked, this, [this] { _guarded("Watch Window", [this] { _open_watch_window(); }); });
    return b;
}

QPushButton* SequenceDesignerDialog::_build_print_button() {
    auto* b = tool_button(QStringLiteral("\U0001F5A8 Print\u2026"),
                          QStringLiteral("Saves the sequence's canvas diagram as a PDF file, sized to fit the whole "
                                         "diagram on one page."));
    connect(b, &QPushButton::clicked, this, [this] { _guarded("Print Sequence", [this] { _print(); }); });
    return b;
}

// Stores the two buttons and the label in members, since the constructor connects them to the
// canvas later. The label starts at 100% and afterwards changes only when zoom_changed arrives, so
// a zoom refused by the canvas leaves it as it was.
QWidget* SequenceDesignerDialog::_build_zoom_controls() {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    _btn_zoom_out = new QPushButton(QStringLiteral("\u2212"));
    _btn_zoom_out->setToolTip(QStringLiteral("Zoom out (Ctrl+-, or Ctrl+scroll)"));
    _btn_zoom_out->setFixedWidth(26);
    _lbl_zoom = new QLabel(QStringLiteral("100%"));
    _lbl_zoom->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons from shifting when the text goes from two digits to three.
    _lbl_zoom->setFixedWidth(42);
    _btn_zoom_in = new QPushButton(QStringLiteral("+"));
    _btn_zoom_in->setToolTip(QStringLiteral("Zoom in (Ctrl+=, or Ctrl+scroll)"));
    _btn_zoom_in->setFixedWidth(26);
    h->addWidget(_btn_zoom_out);
    h->addWidget(_lbl_zoom);
    h->addWidget(_btn_zoom_in);
    return w;
}

// Goes through the canvas's own card selection and then scrolls the card into view. A number
// without a card changes nothing.
void SequenceDesignerDialog::select_step(std::int64_t step_number) {
    StepCardWidget* card = _canvas->card(step_number);
    if (!card) return;
    _canvas->_on_card_selected(card->step_ref());
    if (_canvas->_scroll_area) _canvas->_scroll_area->ensureWidgetVisible(card);
}

// Gives back a new window that has not been shown; unless a parent is given to delete it, the
// caller must see to that.
SequenceDesignerDialog* make_sequence_designer(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only) {
    return new SequenceDesignerDialog(sequences, sequence, logic_routines, logic_udt_defs, std::move(context), parent,
                                      read_only);
}

// Returns null if the request lacks the sequences, routines, definitions or record getter, or if
// the getter finds no record, so callers have to test the result.
SequenceDesignerWindow* open_sequence_designer(const SequenceDesignerRequest& request) {
    if (!request.sequences || !request.routines || !request.udt_defs || !request.sequence) return nullptr;
    Json* record = request.sequence();
    if (!record) return nullptr;
    SequenceDesignerContext context;
    context.hooks = request.editor_hooks;
    // Hooks given for the editor take precedence; those of the window only fill the gaps.
    if (!context.hooks.live_tag_value) context.hooks.live_tag_value = request.hooks.live_tag_value;
    if (!context.hooks.tag_source && request.hooks.tag_source) {
        // The window hook builds a fresh list per call; the designer reads it by reference.
        auto held = std::make_shared<Json>();
        // The lambda shares ownership of the list, so the reference it returns stays valid after
        // this function ends and for as long as a copy of the hook lives. Each call replaces the
        // content.
        context.hooks.tag_source = [src = request.hooks.tag_source, held]() -> const Json& {
            *held = src();
            return *held;
        };
    }
    // Only the address is kept, so the object behind it must outlive the window; without the hook
    // it is null.
    context.function_blocks = request.hooks.function_blocks ? &request.hooks.function_blocks() : nullptr;
    context.mark_changed = request.mark_changed;
    context.find_tag_references = request.hooks.find_tag_references;
    context.jump_to_tag_reference = request.hooks.jump_to_tag_reference;
    // The record is handed on as a reference by its "sequence_id" and not as the pointer found
    // above, so the window can look it up again after the array has changed.
    return make_sequence_designer(*request.sequences, JsonRef::of(*record, "sequence_id"), *request.routines, *request.udt_defs,
                                  std::move(context), request.parent, request.read_only);
}

}  // namespace velquor
