#include "hmi/ladder/ladder_element_dialogs.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <cstdint>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_raw_st.h"

namespace velquor::ladder {

namespace {

template <std::size_t N>
QStringList texts(const std::array<std::string_view, N>& items) {
    QStringList list;
    for (std::string_view s : items) list << to_qstring(s);
    return list;
}

// Position of `value` in `items`, or 0 when it is none of them.
template <std::size_t N>
int index_or_first(const std::array<std::string_view, N>& items, const std::string& value) {
    const auto it = std::find(items.begin(), items.end(), value);
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

// The stored text, or `fallback` when the key is absent or not text.
std::string text_or(const Json& node, const char* key, const char* fallback) {
    const Json& v = json_member(node, key);
    return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

void add_caption(QVBoxLayout* lay, const QString& caption, QWidget* parent) {
    lay->addWidget(new QLabel(caption, parent));
}

// A caption above a tag field.
TagField* add_tag_row(QVBoxLayout* lay, const QString& caption, TagSourceFn tag_source,
                      TagBrowserDialog::AddTags add_tags, const std::string& initial, QWidget* parent) {
    add_caption(lay, caption, parent);
    auto* field = new TagField(std::move(tag_source), std::move(add_tags), to_qstring(initial), parent);
    lay->addWidget(field);
    return field;
}

// A caption above a fixed-choice combo box showing entry `index`.
QComboBox* add_choice_row(QVBoxLayout* lay, const QString& caption, const QStringList& items, int index,
                          QWidget* parent) {
    add_caption(lay, caption, parent);
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    combo->setCurrentIndex(index);
    lay->addWidget(combo);
    return combo;
}

void add_buttons(QDialog* dlg, QVBoxLayout* lay) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    lay->addWidget(buttons);
}

// A node that is not a map is replaced whole only on OK, so Cancel never rewrites it.
void ensure_map(Json& node) {
    if (!node.is_object()) node = Json::object();
}

}  // namespace

// ---- Contact --------------------------------------------------------------------------------

ContactEditDialog::ContactEditDialog(Json& node, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                                     QWidget* parent)
    : QDialog(parent), _node(node) {
    setWindowTitle(QStringLiteral("Edit Contact"));
    auto* lay = new QVBoxLayout(this);
    _tag = add_tag_row(lay, QStringLiteral("Tag:"), std::move(tag_source), std::move(add_tags), json_text(node, "tag"),
                       this);
    _op = add_choice_row(lay, QStringLiteral("Type:"), texts(CONTACT_OP_LABELS),
                         index_or_first(CONTACT_OPS, text_or(node, "op", "XIC")), this);
    _instance_label = new QLabel(QStringLiteral("Instance name (for the hidden edge detector):"), this);
    lay->addWidget(_instance_label);
    _instance = new QLineEdit(this);
    show_stored_name(*_instance, json_text(node, "instance"));
    lay->addWidget(_instance);
    add_buttons(this, lay);
    _update_instance_visibility();
    connect(_op, &QComboBox::currentIndexChanged, this, [this] { _update_instance_visibility(); });
}

bool ContactEditDialog::_is_edge() const {
    const std::string_view op = CONTACT_OPS[static_cast<std::size_t>(std::max(0, _op->currentIndex()))];
    return op == "OSR" || op == "OSF";
}

void ContactEditDialog::_update_instance_visibility() {
    const bool edge = _is_edge();
    _instance_label->setVisible(edge);
    _instance->setVisible(edge);
}

void ContactEditDialog::accept() {
    const QString tag = _tag->value();
    if (tag.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Tag is required."));
        return;
    }
    const std::string op(CONTACT_OPS[static_cast<std::size_t>(std::max(0, _op->currentIndex()))]);
    const QString instance = to_qstring(name_shown_in(*_instance)).trimmed();
    const bool edge = _is_edge();
    if (edge && instance.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(),
                        QStringLiteral("Instance name is required for a Rising/Falling Edge contact."));
        return;
    }
    ensure_map(_node);
    _node["type"] = "contact";
    _node["tag"] = to_std(tag);
    _node["op"] = op;
    if (edge)
        _node["instance"] = to_std(instance);
    else
        _node.erase("instance");
    QDialog::accept();
}

// ---- Compare --------------------------------------------------------------------------------

CompareEditDialog::CompareEditDialog(Json& node, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                                     QWidget* parent)
    : QDialog(parent), _node(node) {
    setWindowTitle(QStringLiteral("Edit Compare"));
    auto* lay = new QVBoxLayout(this);
    _t1 = add_tag_row(lay, QStringLiteral("Value A (tag or literal):"), tag_source, add_tags, json_text(node, "tag1"),
                      this);
    _opr = add_choice_row(lay, QStringLiteral("Operator:"), texts(COMPARISON_OPRS),
                          index_or_first(COMPARISON_OPRS, text_or(node, "opr", "=")), this);
    _t2 = add_tag_row(lay, QStringLiteral("Value B (tag or literal):"), std::move(tag_source), std::move(add_tags),
                      json_text(node, "tag2"), this);
    add_buttons(this, lay);
}

void CompareEditDialog::accept() {
    const QString a = _t1->value();
    const QString b = _t2->value();
    if (a.isEmpty() || b.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Both values are required."));
        return;
    }
    ensure_map(_node);
    _node["type"] = "compare";
    _node["tag1"] = to_std(a);
    _node["opr"] = to_std(_opr->currentText());
    _node["tag2"] = to_std(b);
    QDialog::accept();
}

// ---- Function-block bit ---------------------------------------------------------------------

FbBitEditDialog::FbBitEditDialog(Json& node, const std::vector<std::string>& instance_names, QWidget* parent)
    : QDialog(parent), _node(node) {
    setWindowTitle(QStringLiteral("Edit Function Block Bit"));
    auto* lay = new QVBoxLayout(this);
    add_caption(lay, QStringLiteral("Instance (Timer/Counter placed elsewhere in this routine):"), this);
    _instance = new QComboBox(this);
    _instance->setEditable(true);
    // Each instance shown as shown_name gives it, its stored name beside it.
    for (const std::string& name : instance_names) _instance->addItem(shown_name(name), to_qstring(name));
    _instance->setEditText(shown_name(json_text(node, "instance")));
    lay->addWidget(_instance);
    add_caption(lay, QStringLiteral("Field:"), this);
    _field = new QComboBox(this);
    _field->setEditable(true);
    _field->addItems(texts(FB_FIELDS));
    _field->setEditText(to_qstring(text_or(node, "field", "Q")));
    lay->addWidget(_field);
    add_buttons(this, lay);
}

void FbBitEditDialog::accept() {
    // The text names an offered instance, or the stored one, while it shows it.
    QString instance = _instance->currentText().trimmed();
    if (const int i = _instance->findText(instance, Qt::MatchExactly | Qt::MatchCaseSensitive); i >= 0)
        instance = _instance->itemData(i).toString();
    else
        instance = to_qstring(field_name(instance, json_text(_node, "instance")));
    if (instance.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Instance name is required."));
        return;
    }
    ensure_map(_node);
    _node["type"] = "fb_bit";
    _node["instance"] = to_std(instance);
    _node["field"] = to_std(_field->currentText());
    QDialog::accept();
}

// ---- Coil ---------------------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 3> COIL_OPS{"OTE", "OTL", "OTU"};

// A stored number as a double; 0 for anything else.
double number_or_zero(const Json& out, const char* key) {
    const Json& v = json_member(out, key);
    return v.is_number() ? v.get<double>() : 0.0;
}
}  // namespace

CoilEditDialog::CoilEditDialog(Json& out, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                               QWidget* parent)
    : QDialog(parent), _out(out) {
    setWindowTitle(QStringLiteral("Edit Coil"));
    auto* lay = new QVBoxLayout(this);
    _tag = add_tag_row(lay, QStringLiteral("Tag:"), std::move(tag_source), std::move(add_tags), json_text(out, "tag"),
                       this);
    _op = add_choice_row(lay, QStringLiteral("Type:"),
                         {QStringLiteral("OTE (Output Energize)"), QStringLiteral("OTL (Latch)"), QStringLiteral("OTU (Unlatch)")},
                         index_or_first(COIL_OPS, text_or(out, "op", "OTE")), this);
    add_buttons(this, lay);
}

void CoilEditDialog::accept() {
    const QString tag = _tag->value();
    if (tag.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Tag is required."));
        return;
    }
    ensure_map(_out);
    _out["type"] = "coil";
    _out["tag"] = to_std(tag);
    _out["op"] = std::string(COIL_OPS[static_cast<std::size_t>(std::max(0, _op->currentIndex()))]);
    QDialog::accept();
}

// ---- Timer ----------------------------------------------------------------------------------

TimerEditDialog::TimerEditDialog(Json& out, QWidget* parent) : QDialog(parent), _out(out) {
    setWindowTitle(QStringLiteral("Edit Timer"));
    auto* lay = new QVBoxLayout(this);
    add_caption(lay, QStringLiteral("Instance name:"), this);
    _instance = new QLineEdit(this);
    show_stored_name(*_instance, json_text(out, "instance"));
    lay->addWidget(_instance);
    _fb_type = add_choice_row(lay, QStringLiteral("Type:"), texts(TIMER_TYPES),
                              index_or_first(TIMER_TYPES, text_or(out, "fb_type", "TON")), this);
    add_caption(lay, QStringLiteral("Preset (seconds):"), this);
    _preset = new QDoubleSpinBox(this);
    _preset->setDecimals(3);
    _preset->setRange(0.0, 86400.0);
    _preset->setValue(number_or_zero(out, "preset_ms") / 1000.0);  // the box clamps into its range
    lay->addWidget(_preset);
    add_buttons(this, lay);
}

void TimerEditDialog::accept() {
    const QString instance = to_qstring(name_shown_in(*_instance)).trimmed();
    if (instance.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Instance name is required."));
        return;
    }
    ensure_map(_out);
    _out["type"] = "timer";
    _out["instance"] = to_std(instance);
    _out["fb_type"] = to_std(_fb_type->currentText());
    _out["preset_ms"] = static_cast<std::int64_t>(std::llround(_preset->value() * 1000.0));
    QDialog::accept();
}

// ---- Counter --------------------------------------------------------------------------------

CounterEditDialog::CounterEditDialog(Json& out, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                                     QWidget* parent)
    : QDialog(parent), _out(out) {
    setWindowTitle(QStringLiteral("Edit Counter"));
    auto* lay = new QVBoxLayout(this);
    add_caption(lay, QStringLiteral("Instance name:"), this);
    _instance = new QLineEdit(this);
    show_stored_name(*_instance, json_text(out, "instance"));
    lay->addWidget(_instance);
    _fb_type = add_choice_row(lay, QStringLiteral("Type:"), texts(COUNTER_TYPES),
                              index_or_first(COUNTER_TYPES, text_or(out, "fb_type", "CTU")), this);
    add_caption(lay, QStringLiteral("Preset value:"), this);
    _preset = new QSpinBox(this);
    constexpr double kMaxPreset = 2'000'000'000.0;
    _preset->setRange(0, static_cast<int>(kMaxPreset));
    // Cut toward zero and clamped before the conversion, so a huge stored value cannot overflow.
    _preset->setValue(static_cast<int>(std::clamp(std::trunc(number_or_zero(out, "preset")), 0.0, kMaxPreset)));
    lay->addWidget(_preset);
    _reset = add_tag_row(lay, QStringLiteral("Reset tag (blank = never resets):"), tag_source, add_tags,
                         json_text(json_member(out, "reset_condition"), "tag"), this);
    _acc_tag = add_tag_row(lay,
                           QStringLiteral("ACC Tag (blank = not exposed -- the running count\n"
                                          "stays internal to this routine, not readable elsewhere):"),
                           std::move(tag_source), std::move(add_tags), json_text(out, "acc_tag"), this);
    add_buttons(this, lay);
}

void CounterEditDialog::accept() {
    const QString instance = to_qstring(name_shown_in(*_instance)).trimmed();
    if (instance.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("Instance name is required."));
        return;
    }
    const QString reset = _reset->value();
    ensure_map(_out);
    _out["type"] = "counter";
    _out["instance"] = to_std(instance);
    _out["fb_type"] = to_std(_fb_type->currentText());
    _out["preset"] = _preset->value();
    _out["reset_condition"] =
        reset.isEmpty() ? Json(nullptr) : Json{{"type", "contact"}, {"op", "XIC"}, {"tag", to_std(reset)}};
    _out["acc_tag"] = to_std(_acc_tag->value());
    QDialog::accept();
}

// ---- Raw ST action --------------------------------------------------------------------------

RawStEditDialog::RawStEditDialog(Json& out, const TagSourceFn& tag_source, TagBrowserDialog::AddTags add_tags,
                                 QWidget* parent)
    : QDialog(parent), _out(out) {
    setWindowTitle(QStringLiteral("Edit Raw ST Action"));
    auto* lay = new QVBoxLayout(this);
    add_caption(lay, QStringLiteral("ST statement (runs when this rung's condition is TRUE):"), this);
    _text = new RawStTextEdit(to_qstring(json_text(out, "text")), tags_of(tag_source), std::move(add_tags), this);
    _text->setFont(QFont(QStringLiteral("Consolas"), 10));
    _text->setFixedHeight(80);
    lay->addWidget(_text);
    add_buttons(this, lay);
}

void RawStEditDialog::accept() {
    ensure_map(_out);
    _out["type"] = "raw_st";
    _out["text"] = to_std(_text->toPlainText().trimmed());
    QDialog::accept();
}

// ---- Openers --------------------------------------------------------------------------------

namespace {

// Runs `dlg` modally while the canvas knows it as its open editor, so a rebuild waits for it.
bool run_editor(QDialog& dlg, Ctx& ctx) {
    const QPointer<QWidget> before = ctx.open_editor;
    ctx.open_editor = &dlg;
    const int result = dlg.exec();
    ctx.open_editor = before;
    return result == QDialog::Accepted;
}

}  // namespace

bool open_standard_leaf_editor(const std::string& node_type, Json& node, Ctx& ctx) {
    if (node_type == "fb_bit") {
        FbBitEditDialog dlg(node, ctx.instance_names(), ctx.parent_widget());
        return run_editor(dlg, ctx);
    }
    const TagBrowserDialog::AddTags add_tags = names_as_json(ctx.add_tags);
    if (node_type == "contact") {
        ContactEditDialog dlg(node, ctx.tag_source, add_tags, ctx.parent_widget());
        return run_editor(dlg, ctx);
    }
    if (node_type == "compare") {
        CompareEditDialog dlg(node, ctx.tag_source, add_tags, ctx.parent_widget());
        return run_editor(dlg, ctx);
    }
    if (node_type == "raw") {
        RawConditionEditDialog dlg(node, ctx.tag_source, add_tags, ctx.parent_widget());
        return run_editor(dlg, ctx);
    }
    // No other leaf kind has an editor: nothing opens and nothing changes.
    return false;
}

bool open_standard_output_editor(const std::string& out_type, Json& out, Ctx& ctx) {
    QWidget* parent = ctx.parent_widget();
    if (out_type == "timer") {
        TimerEditDialog dlg(out, parent);
        return run_editor(dlg, ctx);
    }
    if (out_type == "motion") {
        MotionEditDialog dlg(out, ctx, parent);
        return run_editor(dlg, ctx);
    }
    const TagBrowserDialog::AddTags add_tags = names_as_json(ctx.add_tags);
    if (out_type == "coil") {
        CoilEditDialog dlg(out, ctx.tag_source, add_tags, parent);
        return run_editor(dlg, ctx);
    }
    if (out_type == "counter") {
        CounterEditDialog dlg(out, ctx.tag_source, add_tags, parent);
        return run_editor(dlg, ctx);
    }
    RawStEditDialog dlg(out, ctx.tag_source, add_tags, parent);
    return run_editor(dlg, ctx);
}

void install_element_editors() {
    set_leaf_editor_opener(open_standard_leaf_editor);
    set_output_editor_opener(open_standard_output_editor);
}

}  // namespace velquor::ladder
