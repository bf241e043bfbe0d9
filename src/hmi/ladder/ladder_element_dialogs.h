#pragma once
// The modal editors of one rung element. Each edits the map it is given in place, and only on an
// OK whose checks all pass: Cancel, Esc and a failed check leave the map exactly as it was.
#include <map>
#include <string>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/tag_field.h"

namespace velquor {
class RawStTextEdit;
}

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace velquor::ladder {

class Ctx;

// A contact leaf: tag, op and, for an edge contact, the name of its hidden edge detector.
class ContactEditDialog : public QDialog {
    Q_OBJECT
public:
    ContactEditDialog(Json& node, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                      QWidget* parent = nullptr);
    void accept() override;
    bool _is_edge() const;
    void _update_instance_visibility();

    TagField* _tag = nullptr;
    QComboBox* _op = nullptr;
    QLabel* _instance_label = nullptr;
    QLineEdit* _instance = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _node;
};

// A compare leaf: value A, operator, value B (tags or literals).
class CompareEditDialog : public QDialog {
    Q_OBJECT
public:
    CompareEditDialog(Json& node, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                      QWidget* parent = nullptr);
    void accept() override;

    TagField* _t1 = nullptr;
    QComboBox* _opr = nullptr;
    TagField* _t2 = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _node;
};

// A function-block bit leaf: an instance of the routine and one of its output members.
class FbBitEditDialog : public QDialog {
    Q_OBJECT
public:
    FbBitEditDialog(Json& node, const std::vector<std::string>& instance_names, QWidget* parent = nullptr);
    void accept() override;

    QComboBox* _instance = nullptr;
    QComboBox* _field = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _node;
};

// A coil output: the tag it drives and OTE, OTL or OTU.
class CoilEditDialog : public QDialog {
    Q_OBJECT
public:
    CoilEditDialog(Json& out, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags, QWidget* parent = nullptr);
    void accept() override;

    TagField* _tag = nullptr;
    QComboBox* _op = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _out;
};

// A timer output: instance, type and a preset edited in seconds, stored in whole milliseconds.
class TimerEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit TimerEditDialog(Json& out, QWidget* parent = nullptr);
    void accept() override;

    QLineEdit* _instance = nullptr;
    QComboBox* _fb_type = nullptr;
    QDoubleSpinBox* _preset = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _out;
};

// A counter output: instance, type, preset, the tag that resets it and the tag that shows its count.
class CounterEditDialog : public QDialog {
    Q_OBJECT
public:
    CounterEditDialog(Json& out, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                      QWidget* parent = nullptr);
    void accept() override;

    QLineEdit* _instance = nullptr;
    QComboBox* _fb_type = nullptr;
    QSpinBox* _preset = nullptr;
    TagField* _reset = nullptr;
    TagField* _acc_tag = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _out;
};

// A raw ST action: statements run while the rung is true; an empty text is allowed.
class RawStEditDialog : public QDialog {
    Q_OBJECT
public:
    RawStEditDialog(Json& out, const TagSourceFn& tag_source, TagBrowserDialog::AddTags add_tags = {},
                    QWidget* parent = nullptr);
    void accept() override;

    RawStTextEdit* _text = nullptr;

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _out;
};

// A motion box: instance, block type, the axis it drives with the axis's register tags, and the
// motion parameters its type takes. The register tags belong to the axis: a blank field is
// filled from the routine's other boxes of the same axis, and the required ones may be bound
// on any of them.
class MotionEditDialog : public QDialog {
    Q_OBJECT
public:
    MotionEditDialog(Json& out, Ctx& ctx, QWidget* parent = nullptr);
    void accept() override;
    void _update_param_visibility();
    void _prefill_axis_tags(const QString& axis_name);

    QLineEdit* _instance = nullptr;
    QComboBox* _fb_type = nullptr;
    QComboBox* _axis_name = nullptr;
    std::map<std::string, TagField*> _axis_fields;
    QGroupBox* _param_box = nullptr;
    TagField* _position = nullptr;
    TagField* _velocity = nullptr;
    TagField* _acceleration = nullptr;
    TagField* _deceleration = nullptr;
    QFormLayout* _param_form = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the canvas gives a copy of its own, written back once accepted.
    Json& _out;
    Ctx& _ctx;
};

// Shows or hides `field` of `form` together with its row label, when it has one.
void _set_form_row_visible(QFormLayout* form, QWidget* field, bool visible);

// The canvas's standard leaf editor: the dialog of `node_type` over the canvas, run modally,
// with `ctx.open_editor` naming it while it is open. True when accepted.
bool open_standard_leaf_editor(const std::string& node_type, Json& node, Ctx& ctx);

// The canvas's standard output editor, opened like the leaf editor; an output of no known type
// opens as raw ST.
bool open_standard_output_editor(const std::string& out_type, Json& out, Ctx& ctx);

// Makes the dialogs above (and the output dialogs) the editors the rung widgets open.
void install_element_editors();

}  // namespace velquor::ladder
