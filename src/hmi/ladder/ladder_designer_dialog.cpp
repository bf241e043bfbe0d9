// The designer window: its two modes, renaming, rungs handed over whole, the live monitor's zoom
// and live refresh.
// The standard library's blocks name members "slots": it comes before any Qt header.
#include "logic/st/stdlib_blocks.h"

#include "hmi/ladder/ladder_designer_dialog.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/ladder/ladder_element_dialogs.h"
#include "hmi/ladder/ladder_palette.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_value.h"
#include "hmi/qt_text.h"

namespace velquor {

QString ladder_status_style(const char* colour) {
    return QStringLiteral("color:") + QString::fromLatin1(colour) + QStringLiteral("; font-weight:bold;");
}

namespace {

QString title_of(bool live, const Json& record) {
    return (live ? QStringLiteral("Ladder Designer (Live) \u2014 ") : QStringLiteral("Ladder Designer \u2014 ")) +
           shown_name(json_text(record, "name"));
}

}  // namespace

LadderDesignerDialog::LadderDesignerDialog(const LadderDesignerRequest& request)
    : LadderDesignerWindow(request.parent),
      read_only(request.read_only),
      _locate(request.ladder),
      _logic_routines(request.routines ? *request.routines : _own_routines),
      _logic_udt_defs(request.udt_defs ? *request.udt_defs : _own_udts),
      _hooks(request.hooks),
      _mark_changed(request.mark_changed) {
    ladder::install_element_editors();
    Json* record = routine();
    if (!record) record = &_own_record;
    const Json* stored_rungs = record->is_object() ? &json_member(*record, "rungs") : nullptr;
    if (record != &_own_record && (!stored_rungs || (!stored_rungs->is_null() && !stored_rungs->is_array()))) {
        _detached = true;
        _own_record = Json{{"name", json_text(*record, "name")}, {"rungs", Json::array()}};
    }
    setWindowTitle(title_of(read_only, *record));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(960, 620);
    setStyleSheet(QStringLiteral("background:") + QString::fromLatin1(LADDER_C_PANEL_BG) +
                  QStringLiteral("; color:#1e2d4a;"));

    auto* root = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Name:"), this));
    _name_edit = new QLineEdit(this);
    show_stored_name(*_name_edit, json_text(*record, "name"));
    _name_edit->setReadOnly(read_only);
    connect(_name_edit, &QLineEdit::editingFinished, this, &LadderDesignerDialog::_on_name_changed);
    header->addWidget(_name_edit);
    header->addStretch(1);
    root->addLayout(header);
    if (!read_only) root->addWidget(new ladder::LadderPalette(this));

    _canvas = new ladder::LadderCanvas(_detached ? _own_record : *record, _hooks.tag_source, _hooks.add_tags, read_only, _hooks.live_tag_value,
                                       _hooks.find_tag_references, _hooks.jump_to_tag_reference, this);
    // Insertions into the routine list move the record; the canvas finds it again by id.
    if (_locate && !_detached) _canvas->follow(_locate);
    if (!read_only) {
        connect(_canvas, &ladder::LadderCanvas::changed, this, [this] {
            _adopt_rungs();
            _sync_generated_st();
        });
        _add_ai_panel(header, root);
    } else {
        _add_zoom_controls(header);
        root->addWidget(_canvas, 1);
    }

    auto* bottom = new QHBoxLayout;
    if (read_only) {
        bottom->addWidget(new QLabel(QStringLiteral("Live View \u2014 green = currently energized"), this), 1);
    } else {
        _status_lbl = new QLabel(this);
        _status_lbl->setWordWrap(true);
        bottom->addWidget(_status_lbl, 1);
    }
    auto* view_st = new QPushButton(QStringLiteral("View Generated ST\u2026"), this);
    connect(view_st, &QPushButton::clicked, this, &LadderDesignerDialog::_view_generated_st);
    bottom->addWidget(view_st);
    if (!read_only && ladder_l5x_exporter()) {
        auto* l5x = new QPushButton(QStringLiteral("Export to L5X\u2026"), this);
        l5x->setToolTip(QStringLiteral(
            "Exports this ladder routine (as real Studio 5000 RLL, not its ST shadow) plus every tag it depends on as a "
            "single Studio 5000 Routine (.L5X) -- import it via right-click a Program's Routines folder in the "
            "Controller Organizer -> Import Routine\u2026, merging it into an existing program without touching "
            "anything else already there."));
        connect(l5x, &QPushButton::clicked, this, &LadderDesignerDialog::_export_l5x);
        bottom->addWidget(l5x);
    }
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    root->addLayout(bottom);

    if (!read_only) _sync_generated_st();
}

LadderDesignerDialog::~LadderDesignerDialog() {
    _name_edit->disconnect(this);
    _canvas->disconnect(this);
}

Json* LadderDesignerDialog::routine() const { return _locate ? _locate() : nullptr; }

void LadderDesignerDialog::_touched() {
    changed = true;
    if (_mark_changed) _mark_changed();
}

void LadderDesignerDialog::_set_record_member(Json& record, const char* key, Json value) {
    const bool added = !record.contains(key);
    record[key] = std::move(value);
    if (added && _canvas && !_detached) _canvas->rebuild_now();
}

void LadderDesignerDialog::_add_zoom_controls(QHBoxLayout* header) {
    header->addWidget(new QLabel(QStringLiteral("Zoom:"), this));
    const auto button = [&](const QString& text, int width, const QString& tip) {
        auto* b = new QPushButton(text, this);
        if (width > 0) b->setFixedWidth(width);
        b->setToolTip(tip);
        header->addWidget(b);
        return b;
    };
    auto* out = button(QStringLiteral("\u2212"), 30, QStringLiteral("Zoom out (Ctrl+-, Ctrl+wheel)"));
    _zoom_btn = button(QStringLiteral("100%"), 56, QStringLiteral("Reset to 100% (Ctrl+0)"));
    auto* in = button(QStringLiteral("+"), 30, QStringLiteral("Zoom in (Ctrl+=, Ctrl+wheel)"));
    auto* fit = button(QStringLiteral("Fit Width"), 0, QStringLiteral("Zoom so the widest rung fits the window"));
    connect(out, &QPushButton::clicked, _canvas, &ladder::LadderCanvas::zoom_out);
    connect(_zoom_btn, &QPushButton::clicked, _canvas, [this] { _canvas->set_zoom(1.0); });
    connect(in, &QPushButton::clicked, _canvas, &ladder::LadderCanvas::zoom_in);
    connect(fit, &QPushButton::clicked, _canvas, &ladder::LadderCanvas::zoom_fit_width);
    connect(_canvas, &ladder::LadderCanvas::zoom_changed, this, [this](double z) {
        _zoom_btn->setText(QString::number(py_round_to_int(z * 100)) + QStringLiteral("%"));
    });
    const auto shortcut = [this](const QKeySequence& keys, auto slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, _canvas, slot);
    };
    shortcut(QKeySequence(QKeySequence::ZoomIn), [this] { _canvas->zoom_in(); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+=")), [this] { _canvas->zoom_in(); });
    shortcut(QKeySequence(QKeySequence::ZoomOut), [this] { _canvas->zoom_out(); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+0")), [this] { _canvas->set_zoom(1.0); });
}

void LadderDesignerDialog::_on_name_changed() {
    Json* record = routine();
    if (read_only || !record || !record->is_object()) return;
    // Left as shown, the field names the stored name and not its escapes.
    std::string name(py_strip(name_shown_in(*_name_edit, true)));
    if (name.empty()) name = json_text(*record, "name");
    const Json& current = json_member(*record, "name");
    if (current.is_string() && current.get_ref<const std::string&>() == name) return;
    // Refused, the field keeps what was typed so that it can be mended; nothing takes it.
    if (refuse_hidden_name(prompts, this, QStringLiteral("Routine Name"), "Routine", name)) return;
    _set_record_member(*record, "name", name);
    _name_edit->setProperty("stored_name", to_qstring(name));
    _touched();
    setWindowTitle(title_of(false, *record));
    _sync_generated_st();
}

void LadderDesignerDialog::_adopt_rungs() {
    Json* record = routine();
    if (!_detached || read_only || !record) return;
    _detached = false;
    // A move keeps the list object, which the canvas's widgets name.
    (*record)["rungs"] = std::move(_own_record["rungs"]);
    _canvas->follow(_locate);
}

void LadderDesignerDialog::_apply_ai_rungs(const Json& rungs) {
    _adopt_rungs();
    Json* record = routine();
    if (!record || !record->is_object()) return;
    Json& list = (*record)["rungs"];
    if (!list.is_array()) list = Json::array();
    // Content only: the canvases and their widgets name this very list. A copy first, as the
    // rungs given may be that list's own.
    const Json given = rungs.is_array() ? rungs : Json::array();
    const auto& items = given.get_ref<const Json::array_t&>();
    list.get_ref<Json::array_t&>().assign(items.begin(), items.end());
    _canvas->refresh();
}

void LadderDesignerDialog::refresh_live(const Json& snapshot) {
    // Block instances arrive as maps of their members; the rungs read them as blocks, so each
    // instance of this routine is made again as a block of its type.
    std::unordered_map<std::string, std::string> block_types;
    if (const Json* record = routine()) {
        try {
            for (const auto& [name, type] : laddergen::_collect(*record).fb_instances)
                block_types.emplace(laddergen::_sanitize_instance_name(name), type);
        } catch (const std::invalid_argument&) {
            // A record the generator cannot read has no instances to show.
        }
    }
    logic::EngineSnapshot snap;
    if (snapshot.is_object())
        for (const auto& [name, value] : snapshot.items()) {
            const auto type = value.is_object() ? block_types.find(name) : block_types.end();
            logic::Ref<logic::FbInstance> block;
            if (type != block_types.end()) block = logic::make_fb(type->second);
            if (!block) {
                snap.add(name, logic::from_json(value));
                continue;
            }
            for (const auto& [member, v] : value.items())
                if (const auto i = block->find_member(member)) block->member(*i) = logic::from_json(v);
            snap.add(name, logic::StValue(std::move(block)));
        }
    _canvas->refresh_live(&snap);
}

LadderDesignerWindow* open_ladder_designer(const LadderDesignerRequest& request) {
    return new LadderDesignerDialog(request);
}

}  // namespace velquor
