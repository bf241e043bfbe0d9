#include "hmi/sequence/sequence_designer_dialog.h"

#include <cmath>
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_editors.h"

namespace velquor {

namespace {

const QString TITLE_HEAD = QStringLiteral("Sequence Designer \u2014 ");
const QString LIVE_SUFFIX = QStringLiteral("  [Live View \u2014 read only]");

QPushButton* tool_button(const QString& text, const QString& tip = QString()) {
    auto* b = new QPushButton(text);
    if (!tip.isEmpty()) b->setToolTip(tip);
    return b;
}

}  // namespace

SequenceDesignerDialog::SequenceDesignerDialog(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only_)
    : SequenceDesignerWindow(parent), read_only(read_only_), _sequences(sequences), _sequence(sequence),
      _logic_routines(logic_routines), _logic_udt_defs(logic_udt_defs), _ctx(std::move(context)) {
    if (const Json* rec = this->sequence()) _snapshot = *rec;
    const std::string name = this->sequence() ? json_text(*this->sequence(), "name") : std::string();

    setWindowTitle(TITLE_HEAD + to_qstring(name) + (read_only ? LIVE_SUFFIX : QString()));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1300, 780);
    setMinimumSize(900, 600);
    setStyleSheet(seq_editor::panel_style());

    auto* vl = new QVBoxLayout(this);
    auto* name_row = new QHBoxLayout;
    name_row->addWidget(new QLabel(QStringLiteral("Sequence Name:")));
    _e_seq_name = new QLineEdit(to_qstring(name));
    _e_seq_name->setMaximumWidth(260);
    _e_seq_name->setReadOnly(read_only);
    connect(_e_seq_name, &QLineEdit::textChanged, this,
            [this](const QString& t) { _guarded("Sequence Name", [&] { _on_seq_name_changed(t); }); });
    name_row->addWidget(_e_seq_name);
    if (!read_only && _sequences.is_array() && !_sequences.empty()) {
        name_row->addWidget(new QLabel(QStringLiteral("Sequence:")));
        _combo_sequence = new QComboBox;
        _combo_sequence->setMinimumWidth(160);
        _combo_sequence->setToolTip(QStringLiteral("Switch to a different sequence without leaving Sequence Designer."));
        const Json own_id = this->sequence() ? json_member(*this->sequence(), "sequence_id") : Json();
        int current = -1;
        for (const Json& rec : _sequences) {
            const Json& id = json_member(rec, "sequence_id");
            if (current < 0 && id == own_id) current = _combo_sequence->count();
            _combo_sequence->addItem(to_qstring(json_text(rec, "name")),
                                     id.is_number_integer() ? QVariant(static_cast<qlonglong>(id.get<std::int64_t>()))
                                                            : QVariant());
        }
        _combo_sequence->setCurrentIndex(current < 0 ? 0 : current);
        connect(_combo_sequence, &QComboBox::currentIndexChanged, this,
                [this](int i) { _guarded("Sequence", [&] { _on_sequence_combo_changed(i); }); });
        name_row->addWidget(_combo_sequence);
    }
    name_row->addStretch();
    if (read_only) {
        name_row->addWidget(_build_pan_button());
        name_row->addWidget(_build_zoom_controls());
    }
    vl->addLayout(name_row);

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
        connect(add, &QPushButton::clicked, this, [this] { _guarded("Add Step", [this] { _add_step(); }); });
        connect(del, &QPushButton::clicked, this, [this] { _guarded("Delete Step", [this] { _delete_step(); }); });
        connect(copy, &QPushButton::clicked, this, [this] { _guarded("Copy", [this] { _copy_step(); }); });
        connect(paste, &QPushButton::clicked, this, [this] { _guarded("Paste", [this] { _paste_step(); }); });
        connect(connect_btn, &QPushButton::clicked, this,
                [this] { _guarded("Connect Transition", [this] { _auto_connect_transition(); }); });
        for (QPushButton* b : {add, del, copy, paste, connect_btn}) toolbar->addWidget(b);
        toolbar->addWidget(_build_pan_button());
        toolbar->addWidget(_build_zoom_controls());
        toolbar->addStretch();
        vl->addLayout(toolbar);

        auto* toolbar2 = new QHBoxLayout;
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
        toolbar2->addSpacing(16);
        toolbar2->addWidget(overrides);
        toolbar2->addStretch();
        vl->addLayout(toolbar2);
    }

    auto* splitter = new QSplitter(Qt::Horizontal);
    _canvas = new SequenceCanvas(_sequences, _sequence, nullptr, read_only);
    auto* canvas_scroll = new QScrollArea;
    canvas_scroll->setWidgetResizable(false);
    canvas_scroll->setWidget(_canvas);
    _canvas->set_scroll_area(canvas_scroll);
    connect(_btn_pan, &QPushButton::toggled, _canvas, &SequenceCanvas::set_pan_mode);
    connect(_btn_zoom_out, &QPushButton::clicked, _canvas, &SequenceCanvas::zoom_out);
    connect(_btn_zoom_in, &QPushButton::clicked, _canvas, &SequenceCanvas::zoom_in);
    connect(_canvas, &SequenceCanvas::zoom_changed, this, [this](double z) {
        _lbl_zoom->setText(QString::number(static_cast<long long>(std::nearbyint(z * 100.0))) + QStringLiteral("%"));
    });
    splitter->addWidget(canvas_scroll);
    if (!read_only) {
        connect(_canvas, &SequenceCanvas::step_selected, this,
                [this](const JsonRef& step) { _guarded("Select Step", [&] { _on_step_selected(step); }); });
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
    }
    vl->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close);
    vl->addLayout(footer);

    // Edits the canvas makes without telling (card drags, bend points) still reach the project.
    connect(this, &QDialog::finished, this, [this](int) {
        _guarded("Sequence Designer", [this] {
            _finish_name_edit();
            const Json* rec = this->sequence();
            if (rec && *rec != _snapshot && _ctx.mark_changed) _ctx.mark_changed();
        });
    });
    // Return finishes a field's edit; it must not press "+ Add Step" or "Close" as a dialog's
    // default button would.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (!read_only) _set_props_enabled(false);
}

SequenceDesignerDialog::~SequenceDesignerDialog() = default;

Json* SequenceDesignerDialog::sequence() const { return _sequence.resolve(_sequences); }

Json* SequenceDesignerDialog::_steps() const { return _canvas ? _canvas->steps() : nullptr; }

Json* SequenceDesignerDialog::selected_step() const {
    Json* steps = _steps();
    return steps ? _selected_step.resolve(*steps) : nullptr;
}

const Json& SequenceDesignerDialog::_tags() const {
    static const Json none = Json::array();
    return _ctx.hooks.tag_source ? _ctx.hooks.tag_source() : none;
}

TagBrowserDialog::AddTags SequenceDesignerDialog::_add_tags_json() const {
    return _ctx.hooks.add_tags ? names_as_json(_ctx.hooks.add_tags) : TagBrowserDialog::AddTags();
}

void SequenceDesignerDialog::_touched() {
    if (_ctx.mark_changed) _ctx.mark_changed();
}

void SequenceDesignerDialog::_guarded(const char* title, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, QString::fromUtf8(title), QString::fromUtf8(e.what()));
    }
}

QString SequenceDesignerDialog::_title() const { return windowTitle(); }

void SequenceDesignerDialog::_on_seq_name_changed(const QString& text) {
    if (Json* rec = sequence()) (*rec)["name"] = to_std(text);
    setWindowTitle(TITLE_HEAD + text + (read_only ? LIVE_SUFFIX : QString()));
    _touched();
}

void SequenceDesignerDialog::_on_sequence_combo_changed(int index) {
    if (!_combo_sequence || index < 0) return;
    const QVariant data = _combo_sequence->itemData(index);
    const Json* rec = sequence();
    const Json own_id = rec ? json_member(*rec, "sequence_id") : Json();
    if (data.isValid() && own_id.is_number_integer() && data.toLongLong() == own_id.get<std::int64_t>()) return;
    if (!data.isValid() && own_id.is_null()) return;
    for (const Json& other : _sequences) {
        const Json& id = json_member(other, "sequence_id");
        const bool same = data.isValid() ? (id.is_number_integer() && id.get<std::int64_t>() == data.toLongLong())
                                         : id.is_null();
        if (!same) continue;
        emit switch_sequence_requested(JsonRef::of(other));
        accept();
        return;
    }
}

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
    _lbl_zoom->setFixedWidth(42);
    _btn_zoom_in = new QPushButton(QStringLiteral("+"));
    _btn_zoom_in->setToolTip(QStringLiteral("Zoom in (Ctrl+=, or Ctrl+scroll)"));
    _btn_zoom_in->setFixedWidth(26);
    h->addWidget(_btn_zoom_out);
    h->addWidget(_lbl_zoom);
    h->addWidget(_btn_zoom_in);
    return w;
}

void SequenceDesignerDialog::select_step(std::int64_t step_number) {
    StepCardWidget* card = _canvas->card(step_number);
    if (!card) return;
    _canvas->_on_card_selected(card->step_ref());
    if (_canvas->_scroll_area) _canvas->_scroll_area->ensureWidgetVisible(card);
}

SequenceDesignerDialog* make_sequence_designer(Json& sequences, const JsonRef& sequence, Json& logic_routines,
                                               Json& logic_udt_defs, SequenceDesignerContext context, QWidget* parent,
                                               bool read_only) {
    return new SequenceDesignerDialog(sequences, sequence, logic_routines, logic_udt_defs, std::move(context), parent,
                                      read_only);
}

SequenceDesignerWindow* open_sequence_designer(const SequenceDesignerRequest& request) {
    if (request.read_only || !request.sequences || !request.routines || !request.udt_defs || !request.sequence)
        return nullptr;
    Json* record = request.sequence();
    if (!record) return nullptr;
    SequenceDesignerContext context;
    context.hooks = request.editor_hooks;
    context.function_blocks = request.hooks.function_blocks ? &request.hooks.function_blocks() : nullptr;
    context.mark_changed = request.mark_changed;
    return make_sequence_designer(*request.sequences, JsonRef::of(*record), *request.routines, *request.udt_defs,
                                  std::move(context), request.parent);
}

}  // namespace velquor
