/*
 * Builds the form that edits one motion instruction record and writes the input back only once it
 * passes the checks. The constructor fills the widgets from the JSON record. Choosing an
 * instruction then shows the parameter rows that type uses, and a change of axis name fills blank
 * register fields from what the context knows about that axis. Accepting validates first, counting
 * tags already known for the axis, and then stores the fields in the record, which must therefore
 * outlive the dialog.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_element_dialogs.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

using logic::AXIS_REF_MEMBERS;

// These three sets decide both which rows are shown and which values are required. A type in none
// of them takes no parameters, and the whole parameter box is hidden for it.
const std::set<std::string, std::less<>> POSITION_TYPES{"MC_MoveAbsolute", "MC_MoveRelative"};
const std::set<std::string, std::less<>> VELOCITY_TYPES{"MC_MoveAbsolute", "MC_MoveRelative", "MC_MoveVelocity"};
const std::set<std::string, std::less<>> ACCEL_DECEL_TYPES{"MC_MoveAbsolute", "MC_MoveRelative", "MC_MoveVelocity",
                                                           "MC_Stop"};

// A stored parameter as the user typed it: text as is, a number as its decimal text.
QString parameter_text(const Json& out, const char* key) {
    // A stored 12.5 shows as "12.5" and a stored text shows unchanged; a boolean, null or other
    // value leaves the field blank.
    const Json& v = json_member(out, key);
    if (v.is_string()) return to_qstring(v.get<std::string>());
    if (v.is_number()) return to_qstring(v.dump());
    return {};
}

}  // namespace

// The label has to be switched along with its field, or a hidden field would leave its caption
// behind. A row without a label is accepted.
void _set_form_row_visible(QFormLayout* form, QWidget* field, bool visible) {
    field->setVisible(visible);
    if (QWidget* label = form->labelForField(field)) label->setVisible(visible);
}

MotionEditDialog::MotionEditDialog(Json& out, Ctx& ctx, QWidget* parent) : QDialog(parent), _out(out), _ctx(ctx) {
    setWindowTitle(QStringLiteral("Edit Motion Instruction"));
    const TagBrowserDialog::AddTags add_tags = names_as_json(ctx.add_tags);
    auto* lay = new QVBoxLayout(this);

    lay->addWidget(new QLabel(QStringLiteral("Instance name:"), this));
    _instance = new QLineEdit(to_qstring(json_text(out, "instance")), this);
    lay->addWidget(_instance);

    lay->addWidget(new QLabel(QStringLiteral("Instruction:"), this));
    _fb_type = new QComboBox(this);
    for (std::string_view t : MOTION_FB_TYPES) _fb_type->addItem(to_qstring(t));
    const std::string stored_type = json_text(out, "fb_type");
    const auto known = std::find(MOTION_FB_TYPES.begin(), MOTION_FB_TYPES.end(), stored_type);
    // A stored type that is not in the list, or none at all, selects the first entry.
    _fb_type->setCurrentIndex(known == MOTION_FB_TYPES.end() ? 0 : static_cast<int>(known - MOTION_FB_TYPES.begin()));
    // Connected after the index is set, because the handler touches parameter fields that are only
    // created further down.
    connect(_fb_type, &QComboBox::currentTextChanged, this, [this] { _update_param_visibility(); });

    lay->addWidget(new QLabel(QStringLiteral("Axis name (shared by every instruction driving the same servo):"), this));
    _axis_name = new QComboBox(this);
    _axis_name->setEditable(true);
    for (const std::string& name : ctx.axis_names()) _axis_name->addItem(to_qstring(name));
    // A fresh box shows no name although the list offers the routine's axes.
    _axis_name->setEditText(to_qstring(json_text(out, "axis_name")));
    lay->addWidget(_axis_name);
    // Connected after the stored name is in place, so opening the dialog does not trigger a
    // prefill. The signal fires for typed text as well as for a choice from the list.
    connect(_axis_name, &QComboBox::currentTextChanged, this, [this](const QString& name) { _prefill_axis_tags(name); });

    auto* axis_box = new QGroupBox(
        QStringLiteral("Axis register tags (fill in once per Axis name -- other instructions on the same axis reuse them)"),
        this);
    auto* axis_form = new QFormLayout(axis_box);
    const Json& stored_tags = json_member(out, "axis_tags");
    for (std::string_view member : AXIS_REF_MEMBERS) {
        const std::string key(member);
        auto* field = new TagField(ctx.tag_source, add_tags, to_qstring(json_text(stored_tags, key.c_str())), axis_box);
        _axis_fields[key] = field;
        axis_form->addRow(to_qstring(key) + QLatin1Char(':'), field);
    }
    lay->addWidget(axis_box);

    _param_box = new QGroupBox(QStringLiteral("Motion parameters"), this);
    _param_form = new QFormLayout(_param_box);
    auto param = [&](const char* key, const char* caption) {
        auto* field = new TagField(ctx.tag_source, add_tags, parameter_text(out, key), _param_box);
        _param_form->addRow(QString::fromUtf8(caption), field);
        return field;
    };
    _position = param("position", "Position (tag or literal):");
    _velocity = param("velocity", "Velocity (tag or literal):");
    _acceleration = param("acceleration", "Acceleration (blank = drive default):");
    _deceleration = param("deceleration", "Deceleration (blank = drive default):");
    lay->addWidget(_param_box);

    // The first pass has to be made by hand, since the stored type was selected before the signal
    // was connected.
    _update_param_visibility();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

// Hidden fields keep their text: switching the type back shows it again, and accept stores it
// whatever the type.
void MotionEditDialog::_update_param_visibility() {
    const std::string t = to_std(_fb_type->currentText());
    _set_form_row_visible(_param_form, _position, POSITION_TYPES.count(t) > 0);
    _set_form_row_visible(_param_form, _velocity, VELOCITY_TYPES.count(t) > 0);
    _set_form_row_visible(_param_form, _acceleration, ACCEL_DECEL_TYPES.count(t) > 0);
    _set_form_row_visible(_param_form, _deceleration, ACCEL_DECEL_TYPES.count(t) > 0);
    // Velocity needs no test of its own, because each velocity type is also in the acceleration
    // set. MC_Stop keeps the box open for its two ramp rows alone.
    _param_box->setVisible(POSITION_TYPES.count(t) > 0 || ACCEL_DECEL_TYPES.count(t) > 0);
}

void MotionEditDialog::_prefill_axis_tags(const QString& axis_name) {
    const Json tags = _ctx.axis_tags_for(Json(to_std(axis_name)));
    if (!tags.is_object()) return;
    for (const auto& [member, tag] : tags.items()) {
        const auto field = _axis_fields.find(member);
        // Only blank fields are filled, so a tag the user has entered is not overwritten by the
        // one known for the axis.
        if (field == _axis_fields.end() || !field->second->value().isEmpty() || !tag.is_string()) continue;
        field->second->edit->setText(to_qstring(tag.get<std::string>()));
    }
}

// Each refusal returns before the first write to the record, so a rejected or cancelled dialog
// leaves it as it was.
void MotionEditDialog::accept() {
    auto refuse = [this](const char* text) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QString::fromUtf8(text));
    };
    const QString instance = _instance->text().trimmed();
    const QString axis = _axis_name->currentText().trimmed();
    if (instance.isEmpty()) return refuse("Instance name is required.");
    if (axis.isEmpty()) return refuse("Axis name is required.");
    const std::string type = to_std(_fb_type->currentText());

    Json own = Json::object();
    for (std::string_view member : AXIS_REF_MEMBERS)
        own[std::string(member)] = to_std(_axis_fields.at(std::string(member))->value());
    // The merged tags serve the check alone; the record stores this box's own entries, blanks
    // included. If the axis already has a StatusWord and this box adds just ControlWord, the check
    // passes and StatusWord is saved as an empty text here.
    Json merged = _ctx.axis_tags_for(Json(to_std(axis)));
    if (!merged.is_object()) merged = Json::object();
    for (const auto& [member, tag] : own.items())
        if (!tag.get<std::string>().empty()) merged[member] = tag;
    auto bound = [&merged](const char* member) {
        const Json& v = json_member(merged, member);
        return v.is_string() && !QString::fromStdString(v.get<std::string>()).trimmed().isEmpty();
    };
    if (!bound("ControlWord") || !bound("StatusWord"))
        return refuse("ControlWord and StatusWord tags are required (on this box, or any other Motion Instruction "
                      "already using this Axis name).");
    // Only values whose rows are visible for the chosen type can be demanded. Acceleration and
    // deceleration may stay blank, which the captions describe as the drive default.
    if (POSITION_TYPES.count(type) && _position->value().isEmpty()) return refuse("Position is required.");
    if (VELOCITY_TYPES.count(type) && _velocity->value().isEmpty()) return refuse("Velocity is required.");

    if (!_out.is_object()) _out = Json::object();
    _out["type"] = "motion";
    _out["fb_type"] = type;
    _out["instance"] = to_std(instance);
    _out["axis_name"] = to_std(axis);
    _out["axis_tags"] = std::move(own);
    // The parameters are stored as text even if they were numbers before, so 12.5 comes back as
    // "12.5"; parameter_text reads both forms.
    _out["position"] = to_std(_position->value());
    _out["velocity"] = to_std(_velocity->value());
    _out["acceleration"] = to_std(_acceleration->value());
    _out["deceleration"] = to_std(_deceleration->value());
    QDialog::accept();
}

}  // namespace velquor::ladder
