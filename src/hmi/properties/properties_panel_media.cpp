// PropertiesPanel: the sections of the static graphics: the shape (type, line direction, fill and
// border colours each with its own alpha, border width) and the image (default picture, scale mode
// and the tag-driven image states).
#include <cstdint>
#include <memory>
#include <string>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/image_widget.h"
#include "hmi/widgets/shape.h"

namespace velquor {

namespace {

using E = EditForm;

// Shown when no picture is set, both when a row is built and after a Clear, so the two cases read
// the same.
const char* const NO_IMAGE = "No image selected";
const char* const DEFAULT_IMAGE_HINT =
    "Shown when the Tag (General section above) is blank, or its\nvalue doesn't match any state below.";
const char* const STATES_HINT =
    "Each state shows its own image whenever the Tag's value matches\nits trigger. First match wins.";
const char* const MEDIA_ADD_STATE_TIP = "Add another image, shown when the Tag equals its own trigger value.";

// The edit path with nothing left to change: a change already made on the shown widget stays on
// it, and the widget repaints and the change is announced. Every handler below is connected with
// its section's group as context, so none outlives the form.
void refresh_only(PropertiesPanel& p, HMIWidget* w) {
    p._apply_to(w, [](HMIWidget*) {});
}

// ---- Shape -----------------------------------------------------------------------------------

void build_shape_section(PropertiesPanel& p, QFormLayout* form, ShapeWidget* w) {
    // The handlers in this section hold the shape through a guard and capture their values by
    // copy, because they run after this function has returned.
    QFormLayout* gf = nullptr;
    QGroupBox* box = section_group("Shape", gf);
    const QPointer<HMIWidget> guard(w);

    auto* type = new QComboBox;
    type->setStyleSheet(QString::fromUtf8(EDIT_SS));
    for (const QString& t : choice_texts(SHAPE_TYPES_2D)) type->addItem(t);
    // The separator takes up an index of its own: with n flat types it sits at n, and the first 3D
    // type at n + 1. That is why the stored type is looked up by its text and not by its position
    // in a table.
    type->insertSeparator(type->count());
    for (const QString& t : choice_texts(SHAPE_TYPES_3D)) type->addItem(t);
    // The separator has no text: only a stored name that is one of the items selects one.
    const QString stored = w->shape_type.is_string() ? to_qstring(w->shape_type.get<std::string>()) : QString();
    const int at = stored.isEmpty() ? -1 : type->findText(stored, Qt::MatchExactly);
    // A type that is not in the list shows as the first item. The signal is connected after this
    // line, so the shape keeps its stored type until the operator picks one.
    type->setCurrentIndex(at >= 0 ? at : 0);
    QObject::connect(type, &QComboBox::currentTextChanged, box, [pp = &p, guard](const QString& t) {
        const std::string s = to_std(t);
        run_row_edit(*pp, E::SetInApply, guard, [s](HMIWidget* x) { widget_as<ShapeWidget>(x).shape_type = s; },
                     [](HMIWidget* x) { x->update(); });
    });
    gf->addRow(QStringLiteral("Type:"), type);

    QComboBox* dir = plain_choice(choice_texts(LINE_DIRS), w->line_dir);
    QObject::connect(dir, &QComboBox::currentTextChanged, box, [pp = &p, guard](const QString& t) {
        const std::string s = to_std(t);
        run_row_edit(*pp, E::SetInApply, guard, [s](HMIWidget* x) { widget_as<ShapeWidget>(x).line_dir = s; },
                     [](HMIWidget* x) { x->update(); });
    });
    gf->addRow(QStringLiteral("Direction:"), dir);

    // A colour picked here stays on the shown shape; an alpha reaches the whole selection.
    auto color_alpha_row = [&](const char* label, const char* color_attr, Json ShapeWidget::*alpha) {
        // One lambda builds both rows: the colour is named by its attribute and the alpha by a
        // pointer to member. It captures by reference, which is fine because it is called within
        // this function alone.
        QHBoxLayout* h = nullptr;
        QWidget* row = row_line(h, 4);
        QPushButton* color = p._color_button(w, color_attr);
        QSpinBox* spin = p._ispin(shown_int(w->*alpha, 0, 255), 0, 255);
        spin->setFixedWidth(60);
        // This handler outlives the function, so alpha is captured by value here; a reference to
        // the lambda's parameter would dangle.
        QObject::connect(spin, &QSpinBox::valueChanged, box, [pp = &p, guard, alpha](int v) {
            run_row_edit(*pp, E::SetInApply, guard, [alpha, v](HMIWidget* x) { widget_as<ShapeWidget>(x).*alpha = v; });
        });
        auto* caption = new QLabel(QString::fromUtf8("\u03b1:"));
        caption->setStyleSheet(QStringLiteral("font-size:8pt; color:#6680aa;"));
        h->addWidget(color, 1);
        h->addWidget(caption);
        h->addWidget(spin);
        gf->addRow(QString::fromUtf8(label), row);
    };
    color_alpha_row("Fill:", "fill_color", &ShapeWidget::fill_alpha);
    color_alpha_row("Border:", "border_color", &ShapeWidget::border_alpha);

    // The width is limited to 0 to 20, both for the value shown and for what can be entered.
    QSpinBox* width = p._ispin(shown_int(w->border_width, 0, 20), 0, 20);
    QObject::connect(width, &QSpinBox::valueChanged, box, [pp = &p, guard](int v) {
        run_row_edit(*pp, E::SetInApply, guard, [v](HMIWidget* x) { widget_as<ShapeWidget>(x).border_width = v; });
    });
    gf->addRow(QStringLiteral("Border width:"), width);
    form->addRow(box);
}

// ---- Image -----------------------------------------------------------------------------------

// The state rows of one section build. A row acts only while the rows it was built with are the
// current ones: an edit of a removed row that reports its end late must not write into the state
// that now holds its index.
struct ImageStates {
    // Set by build_image_section() before the first refresh. The row handlers use it without a
    // null test.
    PropertiesPanel* p = nullptr;
    QPointer<ImageWidget> w;
    QPointer<QWidget> container;
    // Raised by one on each refresh. A row remembers the number it was built under, and its
    // handlers stop once the two differ.
    ListGenerationPtr gen = std::make_shared<ListGeneration>();

    static void refresh(const std::shared_ptr<ImageStates>& self) {
        if (!self->container) return;
        // Raised before the rows are cleared, because taking away a row whose editor has the focus
        // can make that editor report its end. With states A, B, C and A removed, a late edit from
        // old row 0 would otherwise be written into B, which is now state 0.
        ++self->gen->value;
        clear_rows(self->container->layout());
        // With the image widget gone, the old rows are still cleared and no new ones are built.
        if (!self->w) return;
        for (std::size_t i = 0; i < self->w->states.size(); ++i)
            self->container->layout()->addWidget(row(self, static_cast<long long>(i)));
    }

    // Needs a live widget and an index within states; refresh() ensures both. The handlers capture
    // the index and a weak pointer, so a row does not keep the section's data alive.
    static QWidget* row(const std::shared_ptr<ImageStates>& self, long long idx) {
        // This reference is for building the row. Adding or removing a state can move the vector's
        // elements, so the handlers look the state up again by index.
        const ImageState& state = self->w->states[static_cast<std::size_t>(idx)];
        const std::uint64_t gen = self->gen->value;
        std::weak_ptr<ImageStates> weak = self;
        // The live list and the shown widget, or nothing once this row's generation is over.
        auto current = [weak, gen]() -> std::shared_ptr<ImageStates> {
            auto s = weak.lock();
            // Three things end a row's right to act: the list is gone, a later refresh has
            // replaced the row, or the image widget has been deleted.
            if (!s || s->gen->value != gen || !s->w) return nullptr;
            return s;
        };

        QVBoxLayout* v = nullptr;
        QWidget* frame = list_row_frame(v);

        QHBoxLayout* top = nullptr;
        QWidget* top_line = row_line(top, 4);
        auto* trigger = new QLineEdit(to_qstring(state.trigger));
        trigger->setStyleSheet(QString::fromUtf8(EDIT_SS));
        trigger->setPlaceholderText(QStringLiteral("trigger value"));
        QPushButton* remove = styled_button("\u00d7", REMOVE_BUTTON_SS);
        remove->setFixedWidth(22);
        top->addWidget(trigger, 1);
        top->addWidget(remove);
        v->addWidget(top_line);

        const FileLine picture = file_line(*self->p, state.image_name, NO_IMAGE);
        QLabel* file = picture.name;
        QPushButton* browse = picture.browse;
        QPushButton* clear = picture.clear;
        v->addWidget(picture.row);

        // List edits are made on the shown widget first, so they stay on it.
        QObject::connect(trigger, &QLineEdit::editingFinished, frame, [current, idx, trigger] {
            auto s = current();
            // The index is checked against the vector as it is now, since states could have
            // changed without a refresh of these rows.
            if (!s || idx >= static_cast<long long>(s->w->states.size())) return;
            s->w->states[static_cast<std::size_t>(idx)].trigger = to_std(trigger->text());
            s->p->_apply_to(s->w, [](HMIWidget* x) { x->update(); });
        });
        QObject::connect(remove, &QPushButton::clicked, frame, [current, idx] {
            auto s = current();
            if (!s) return;
            // The order matters: the state is removed first, so that refresh builds the rows from
            // the shortened list, and the change is announced last. This row is already outdated
            // by then, so the handler goes on with s and not with the row's controls.
            s->w->remove_state(idx);
            refresh(s);
            refresh_only(*s->p, s->w);
        });
        QObject::connect(browse, &QPushButton::clicked, frame, [current, idx, file = QPointer<QLabel>(file)] {
            auto s = current();
            if (!s) return;
            // Held by a guard and not a plain pointer, because the widget could be deleted while
            // the file dialog is open.
            QPointer<ImageWidget> w = s->w;
            w->browse_state_image(idx);
            // The dialog ran a loop of its own: read everything again.
            s = current();
            if (!s) return;
            // The name is read back from the state after the dialog, so the label shows what the
            // widget really holds, including when nothing was picked.
            if (file && idx < static_cast<long long>(w->states.size()))
                file->setText(file_line_text(w->states[static_cast<std::size_t>(idx)].image_name, NO_IMAGE));
            refresh_only(*s->p, w);
        });
        QObject::connect(clear, &QPushButton::clicked, frame, [current, idx, file = QPointer<QLabel>(file)] {
            auto s = current();
            if (!s) return;
            s->w->clear_state_image(idx);
            // The number and order of the states do not change here, so the label is updated in
            // place and the rows are not rebuilt.
            if (file) file->setText(QString::fromUtf8(NO_IMAGE));
            refresh_only(*s->p, s->w);
        });
        return frame;
    }
};

// Builds two groups: the default picture with its scale mode, and the list of states driven by the
// tag. Browse and Clear act on the shown widget first and then go through refresh_only(), while
// the scale mode is set inside the edit path.
void build_image_section(PropertiesPanel& p, QFormLayout* form, ImageWidget* w) {
    QFormLayout* gf = nullptr;
    QGroupBox* box = section_group("Image", gf);
    const QPointer<ImageWidget> guard(w);

    QLabel* file = p._hint_label(file_line_text(w->image_name, NO_IMAGE));
    file->setStyleSheet(QString::fromUtf8(FILE_NAME_SS));
    gf->addRow(QStringLiteral("Default:"), file);
    gf->addRow(p._hint_label(QString::fromUtf8(DEFAULT_IMAGE_HINT)));
    QHBoxLayout* h = nullptr;
    QWidget* buttons = row_line(h, 4);
    QPushButton* browse = styled_button("Browse\u2026", BROWSE_SS);
    QPushButton* clear = styled_button("Clear", RED_ACTION_SS);
    h->addWidget(browse);
    h->addWidget(clear);
    gf->addRow(buttons);
    const QPointer<QLabel> file_guard(file);
    QObject::connect(browse, &QPushButton::clicked, box, [pp = &p, guard, file_guard] {
        if (!guard) return;
        guard->browse_image();
        // browse_image() can run an event loop of its own, in which the widget may be deleted, so
        // the guard is tested a second time.
        if (!guard) return;
        if (file_guard) file_guard->setText(file_line_text(guard->image_name, NO_IMAGE));
        refresh_only(*pp, guard);
    });
    QObject::connect(clear, &QPushButton::clicked, box, [pp = &p, guard, file_guard] {
        if (!guard) return;
        guard->clear_image();
        if (file_guard) file_guard->setText(QString::fromUtf8(NO_IMAGE));
        refresh_only(*pp, guard);
    });

    QComboBox* scale = plain_choice(choice_texts(SCALE_MODES), Json(w->scale_mode));
    QObject::connect(scale, &QComboBox::currentTextChanged, box, [pp = &p, guard](const QString& t) {
        const std::string s = to_std(t);
        run_row_edit(*pp, E::SetInApply, guard, [s](HMIWidget* x) { widget_as<ImageWidget>(x).scale_mode = s; },
                     [](HMIWidget* x) { x->update(); });
    });
    gf->addRow(QStringLiteral("Scale mode:"), scale);
    form->addRow(box);

    auto* states_box = new QGroupBox(QStringLiteral("Tag-Driven Images"));
    states_box->setStyleSheet(QString::fromUtf8(GRP_SS));
    auto* sv = new QVBoxLayout(states_box);
    sv->setSpacing(6);
    sv->addWidget(p._hint_label(QString::fromUtf8(STATES_HINT)));
    // Shared because the add button's handler needs it after this function returns. That handler
    // holds the one lasting strong reference; the rows keep weak ones, so the data goes away with
    // the group.
    auto states = std::make_shared<ImageStates>();
    states->p = &p;
    states->w = w;
    states->container = new QWidget;
    // The layout must be on the container before the first refresh, which adds the rows through
    // container->layout().
    auto* rows = new QVBoxLayout(states->container);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    sv->addWidget(states->container);
    ImageStates::refresh(states);
    QPushButton* add = styled_button("+ Add Image State", ADD_BUTTON_SS);
    add->setToolTip(QString::fromUtf8(MEDIA_ADD_STATE_TIP));
    sv->addWidget(add);
    QObject::connect(add, &QPushButton::clicked, states_box, [states] {
        if (!states->w) return;
        states->w->add_state();
        // A new state needs a new row, so the list is rebuilt after add_state(). This also
        // outdates the existing rows, which are replaced by fresh ones with the same indices.
        ImageStates::refresh(states);
        refresh_only(*states->p, states->w);
    });
    form->addRow(states_box);
}

}  // namespace

// The keys have to equal the widget class names. Each builder takes its own widget type, and
// builder<T>() wraps it into the common form the map stores.
void add_media_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["ShapeWidget"] = builder<ShapeWidget>(build_shape_section);
    builders["ImageWidget"] = builder<ImageWidget>(build_image_section);
}

}  // namespace velquor
