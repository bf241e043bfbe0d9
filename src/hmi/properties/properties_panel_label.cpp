// PropertiesPanel: the section of the text label: alignment and a frame whose colour follows a
// tag, messages picked by a tag value, and operator entry at run time.
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/label.h"

namespace velquor {

namespace {

using E = EditForm;

// Tells how an edit of each row is applied. A row is found by its group, label and caption, so
// these texts must match the ones used in build_label_section() and add_entry_button(). Checkboxes
// and add buttons have an empty label and are told apart by the caption.
const std::vector<SectionRow> LABEL_ROWS = {
    {"Label", "Horizontal Align:", nullptr, E::SetInApply},
    {"Label", "Vertical Align:", nullptr, E::SetInApply},
    {"Label", "", "Frame", E::SetInApply},
    {"Label", "Frame default color:", nullptr, E::SetThenApply},
    {"Label", "Frame Color Tag:", nullptr, E::SetInApply},
    {"Label", "", "+ Add Color", E::SetInApply},
    {"Messages", "", "Enable multiple messages", E::SetInApply},
    {"Messages", "Message Tag:", nullptr, E::SetInApply},
    {"Messages", "Default message:", nullptr, E::SetInApply},
    {"Messages", "", "+ Add Message", E::SetInApply},
    {"Write", "", "Enable write", E::SetInApply},
};

const char* const FRAME_TIP = "Show a background box around the label text.";
const char* const FRAME_HINT =
    "When Frame Color Tag is set (and Frame is on), the box uses the first row below whose Value matches the "
    "tag's current value (checked in order). Default color above is used if none match.";
const char* const MESSAGES_TIP =
    "When enabled, Message Tag below selects one of the messages\n"
    "below instead of showing the static Label text.";
const char* const MESSAGES_HINT =
    "Shows the first row below whose Value matches Message Tag's current value (checked in order); Default "
    "message above is used if none match.";
const char* const WRITE_HINT = "Lets the operator type a new value into this label at runtime \u2014 writes to the Tag above.";
const char* const WRITE_TIP =
    "When enabled, an edit badge (\u270e) marks the label in Edit mode and\n"
    "a click on the label in Run mode opens the on-screen keyboard.\n"
    "Enter writes the new value to Tag; Escape cancels.";
const char* const WRITE_HOW = "How: click the label while running: the on-screen keyboard opens.";
const char* const WRITE_HOW_SS = "color:#6680aa; font-size:8pt; font-style:italic;";

// The cast is not checked at run time, so x must really be a StaticLabel; another widget class
// here would be undefined behaviour.
StaticLabel& label_of(HMIWidget* x) { return *static_cast<StaticLabel*>(x); }

// A list area of the section: its rows are rebuilt from the label's list after every addition
// and removal; old rows go on a later turn of the event loop.
struct ListArea {
    QPointer<QWidget> container;
    // list_area() leaves this empty. The section builder has to set it before the first refresh,
    // because calling an empty std::function throws.
    std::function<QWidget*(int idx)> row;
    // Just the pointer is kept, not a copy of the text, so it must point to storage that outlives
    // the area, such as a string literal.
    const char* key;
    QPointer<HMIWidget> w;

    // Empties the container, then builds one row per entry of the list as it stands now. Since a
    // row knows its entry by index, a removal makes the later indices stale and the whole list has
    // to be built again.
    static void refresh(const std::shared_ptr<ListArea>& self) {
        if (!self->container) return;
        // The rows are cleared before the label is tested, so a deleted label leaves an empty list
        // instead of rows that edit nothing.
        clear_rows(self->container->layout());
        if (!self->w) return;
        const Json list = widget_field(self->w, self->key);
        // A field that is missing or not an array lists no rows.
        const int n = list.is_array() ? static_cast<int>(list.size()) : 0;
        for (int i = 0; i < n; ++i) self->container->layout()->addWidget(self->row(i));
    }
};

std::shared_ptr<ListArea> list_area(HMIWidget* w, const char* key) {
    auto area = std::make_shared<ListArea>();
    auto* container = new QWidget;
    auto* v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    area->container = container;
    area->key = key;
    area->w = w;
    return area;
}

// "+ Add …": appends an entry valued by the count before it, inside the edit (the whole list
// reaches the other selected labels), then lists the rows again.
QPushButton* add_entry_button(PropertiesPanel& p, const char* text, const std::shared_ptr<ListArea>& area,
                              const char* second_key, const char* second_value, void (StaticLabel::*after)()) {
    QPushButton* add = styled_button(text, ADD_BUTTON_SS);
    // The group is derived from the key: "color_map" belongs to Label, the other list to Messages.
    // The std::string makes this a comparison of the text, not of two pointers.
    const EditForm ef = row_form(LABEL_ROWS, area->key == std::string("color_map") ? "Label" : "Messages", "", text);
    // Copied into strings because the click handler runs long after this call has returned.
    const std::string key = area->key, k2 = second_key, v2 = second_value;
    // The button keeps the area for the life of the form; the rows refer to it weakly.
    QObject::connect(add, &QPushButton::clicked, add, [pp = &p, ef, a = area, key, k2, v2, after] {
        run_row_edit(*pp, ef, a->w, [key, k2, v2, after](HMIWidget* x) {
            StaticLabel& l = label_of(x);
            // The edit may run on several labels, so the list is taken from x each time and not
            // from the area.
            Json& list = key == "color_map" ? l.color_map : l.message_map;
            if (!list.is_array()) list = Json::array();
            // The value is text and is worked out before the entry goes in: the first entry gets
            // "0", and a list that already holds two gets "2".
            list.push_back(Json{{"value", std::to_string(list.size())}, {k2, v2}});
            (l.*after)();
        });
        // Comes after the edit, since refresh reads the list back from the label and would
        // otherwise miss the new entry.
        ListArea::refresh(a);
    });
    return add;
}

// Builds the Label, Messages and Write groups. The handlers passed to the Binder capture nothing
// and work on the x they are handed, so the same code serves each label an edit reaches. Each one
// stores the field first, then calls the label's method that brings the change into view.
void build_label_section(PropertiesPanel& p, QFormLayout* form, StaticLabel* w) {
    const Binder b{p, LABEL_ROWS, w};
    QPointer<HMIWidget> guard(w);
    // Works on the shown label, and does nothing once that label is gone. The colour button and
    // the colour rows use it after a change.
    auto apply_frame = [guard] {
        if (guard) label_of(guard)._apply_frame();
    };

    // ---- Label ----
    QFormLayout* lf = nullptr;
    QGroupBox* label_box = section_group("Label", lf);
    QComboBox* align_h = plain_choice({"Left", "Center", "Right"}, w->text_align_h);
    b.choice(align_h, "Label", "Horizontal Align:", [](HMIWidget* x, const std::string& s) {
        label_of(x).text_align_h = s;
        label_of(x)._apply_alignment();
    });
    lf->addRow(QStringLiteral("Horizontal Align:"), align_h);
    QComboBox* align_v = plain_choice({"Top", "Middle", "Bottom"}, w->text_align_v);
    b.choice(align_v, "Label", "Vertical Align:", [](HMIWidget* x, const std::string& s) {
        label_of(x).text_align_v = s;
        label_of(x)._apply_alignment();
    });
    lf->addRow(QStringLiteral("Vertical Align:"), align_v);
    QCheckBox* frame = check_box("Frame", w->show_frame);
    frame->setToolTip(QString::fromUtf8(FRAME_TIP));
    b.check(frame, "Label", "", "Frame", [](HMIWidget* x, bool on) {
        label_of(x).show_frame = on;
        label_of(x)._apply_frame();
    });
    lf->addRow(QString(), frame);
    lf->addRow(QStringLiteral("Frame default color:"), p._color_button(w, "color_default", apply_frame));
    b.tag_as(lf, "Label", "Frame Color Tag:", w->color_tag, [](HMIWidget* x, const std::string& s) {
        label_of(x).color_tag = s;
        label_of(x)._apply_frame();
    });
    lf->addRow(p._hint_label(QString::fromUtf8(FRAME_HINT)));
    auto colors = list_area(w, "color_map");
    // The row function is stored in the area itself, so capturing the area strongly would make it
    // own itself and it would never be freed.
    std::weak_ptr<ListArea> weak_colors = colors;
    colors->row = [pp = &p, guard, weak_colors, apply_frame](int idx) {
        // Passes two callables: the first lists the rows again, the second redraws the frame. If
        // the area is already gone, lock() gives null and the first one does nothing.
        return pp->_build_color_map_row(guard, idx, [weak_colors] {
            if (auto a = weak_colors.lock()) ListArea::refresh(a);
        }, apply_frame, false);
    };
    lf->addRow(colors->container.data());
    // The button's connection takes the lasting strong reference to the area. Once this function
    // returns, the local colors is gone and the area lives as long as that connection.
    lf->addRow(add_entry_button(p, "+ Add Color", colors, "color", "#fff3b0", &StaticLabel::_apply_frame));
    // Has to come after the row function is set. From here on, the list is refreshed by the add
    // button and by the rows themselves.
    ListArea::refresh(colors);
    form->addRow(label_box);

    // ---- Messages ----
    QFormLayout* mf = nullptr;
    QGroupBox* messages_box = section_group("Messages", mf);
    QCheckBox* enabled = check_box("Enable multiple messages", w->message_enabled);
    enabled->setToolTip(QString::fromUtf8(MESSAGES_TIP));
    b.check(enabled, "Messages", "", "Enable multiple messages", [](HMIWidget* x, bool on) {
        label_of(x).message_enabled = on;
        label_of(x).refresh_labels();
    });
    mf->addRow(enabled);
    b.tag_as(mf, "Messages", "Message Tag:", w->message_tag, [](HMIWidget* x, const std::string& s) {
        label_of(x).message_tag = s;
        label_of(x).refresh_labels();
    });
    QLineEdit* default_message = p._styled_edit(Json(w->message_default));
    default_message->setPlaceholderText(QStringLiteral("shown when no row below matches"));
    b.text(default_message, "Messages", "Default message:", [](HMIWidget* x, const std::string& s) {
        label_of(x).message_default = s;
        label_of(x).refresh_labels();
    });
    mf->addRow(QStringLiteral("Default message:"), default_message);
    mf->addRow(p._hint_label(QString::fromUtf8(MESSAGES_HINT)));
    // Same arrangement as the colour list: the area is held by its add button, and its rows reach
    // it through a weak pointer.
    auto messages = list_area(w, "message_map");
    std::weak_ptr<ListArea> weak_messages = messages;
    messages->row = [pp = &p, guard, weak_messages](int idx) {
        return pp->_build_message_map_row(guard, idx, [weak_messages] {
            if (auto a = weak_messages.lock()) ListArea::refresh(a);
        });
    };
    mf->addRow(messages->container.data());
    // A new message starts with an empty text, and its value is the number of entries before it.
    // refresh_labels runs on each label that got the entry, since the new row may match at once.
    mf->addRow(add_entry_button(p, "+ Add Message", messages, "message", "", &StaticLabel::refresh_labels));
    ListArea::refresh(messages);
    form->addRow(messages_box);

    // ---- Write ----
    QFormLayout* wf = nullptr;
    QGroupBox* write_box = section_group("Write", wf);
    wf->addRow(p._hint_label(QString::fromUtf8(WRITE_HINT)));
    QCheckBox* writable = check_box("Enable write", w->write_enabled);
    writable->setToolTip(QString::fromUtf8(WRITE_TIP));
    b.check(writable, "Write", "", "Enable write", [](HMIWidget* x, bool on) {
        label_of(x).write_enabled = on;
        label_of(x).refresh_labels();
    });
    wf->addRow(QString(), writable);
    QLabel* how = p._hint_label(QString::fromUtf8(WRITE_HOW));
    how->setStyleSheet(QString::fromUtf8(WRITE_HOW_SS));
    wf->addRow(how);
    form->addRow(write_box);
}

}  // namespace

// Returns the address of the static table, so the caller must not free it. Any class other than
// StaticLabel gives null.
const std::vector<SectionRow>* label_section_rows(std::string_view class_name) {
    return class_name == "StaticLabel" ? &LABEL_ROWS : nullptr;
}

// The key has to equal the class name exactly. Assigning through operator[] replaces a builder
// already registered under that name.
void add_label_section(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["StaticLabel"] = builder<StaticLabel>(build_label_section);
}

}  // namespace velquor
