// PropertiesPanel: the sections of the recipe widget (edit access by user group), the rotary
// switch (colours and positions) and the P&ID symbol, and the message rows of value-map lists.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/whole_text.h"
#include "hmi/widgets/pid_symbol.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/rotary_switch.h"

namespace velquor {

namespace {

using E = EditForm;

const std::vector<SectionRow> RECIPE_ROWS = {
    {"Edit Button Access", "", "(group)", E::SetInApply},
};

// The two colour rows are built by _color_button, which makes its own edit. Only the "+ Add
// Position" entry is looked up by the builder below.
const std::vector<SectionRow> ROTARY_ROWS = {
    {"Colors", "Knob color:", nullptr, E::SetThenApply},
    {"Colors", "Pointer color:", nullptr, E::SetThenApply},
    {"Positions", "", "+ Add Position", E::SetThenApply},
};

// The order follows the form from top to bottom. The symbol and line-width entries are looked up
// by their captions, colon included.
const std::vector<SectionRow> PID_ROWS = {
    {"P&ID Symbol", "Symbol:", nullptr, E::SetInApply},
    {"P&ID Symbol", "Line color:", nullptr, E::SetThenApply},
    {"P&ID Symbol", "Fill color:", nullptr, E::SetThenApply},
    {"P&ID Symbol", "Line width:", nullptr, E::SetInApply},
};

// States the rule the check boxes rest on: an empty list of groups means no restriction, not that
// nobody may edit.
const char* const RECIPE_HINT =
    "Groups allowed to actually edit when Edit is pressed. Anyone else\n"
    "still gets the recipe table \u2014 just read-only. Leave none checked\n"
    "for everyone to have full edit access.";
const char* const PID_HINT =
    "The Label above is drawn as the equipment/instrument tag, e.g.\n"
    "\"P-101\" for equipment, or the tag text inside an instrument\n"
    "bubble \u2014 PT/LT/FT/TT/PG-101 are suggested automatically.";

// A disabled button stays in place, so the rows keep their columns when the last entry may not be
// removed.
QPushButton* remove_button(bool enabled) {
    auto* b = new QPushButton(QString::fromUtf8("\u00d7"));
    b->setFixedWidth(22);
    b->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
    b->setEnabled(enabled);
    return b;
}

QLineEdit* list_edit(const QString& text, const char* placeholder) {
    auto* e = new QLineEdit(text);
    e->setStyleSheet(QString::fromUtf8(EDIT_SS));
    e->setPlaceholderText(QString::fromUtf8(placeholder));
    return e;
}

// The text of one member of a list entry; empty for an entry that is not a map or lacks it.
QString member_text(const Json& entry, const char* key) {
    // The object test comes first because a list entry may be any JSON value, and looking up a key
    // in a number or a text would fail.
    if (!entry.is_object() || !entry.contains(key)) return QString();
    return value_text(entry[key]);
}

// ---- Recipe widget ---------------------------------------------------------------------------

void build_recipe_widget_section(PropertiesPanel& p, QFormLayout* form, RecipeWidget* w) {
    // section_group fills f with the layout of the new group, so f can be used only after that
    // call.
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Edit Button Access", f);
    f->addRow(p._hint_label(QString::fromUtf8(RECIPE_HINT)));

    const std::vector<std::string> groups = project_group_names(p);
    // Names of deleted groups are shown ticked and marked, so they can be cleared: a hidden
    // name would keep the list non-empty and lock every user out of editing.
    const std::vector<std::string> stale = stale_group_names(groups, w->edit_allowed_groups);

    // The notice does not end the section: names of deleted groups still get their boxes below,
    // even when the project defines no group at all.
    if (groups.empty()) {
        auto* none = new QLabel(QString::fromUtf8("No groups defined.\nSee Project \u2192 User Management\u2026"));
        none->setStyleSheet(QStringLiteral("color:#8899bb; font-size:9pt;"));
        f->addRow(none);
    }
    // Looked up once and copied into each box's handler, as all the boxes edit the same field in
    // the same way.
    const EditForm ef = row_form(RECIPE_ROWS, "Edit Button Access", "", "(group)");
    QPointer<HMIWidget> guard(w);
    // Used for defined and for deleted groups alike. The stored name and the shown text are
    // separate, so a marker added to the text never reaches the stored list.
    auto add_box = [&](const std::string& name, const QString& text) {
        auto* check = new WrappingCheckBox(text);
        const auto& allowed = w->edit_allowed_groups;
        // The tick is set before toggled is connected; otherwise building the form would count as
        // an edit.
        check->setChecked(std::find(allowed.begin(), allowed.end(), name) != allowed.end());
        QObject::connect(check, &QCheckBox::toggled, &p, [pp = &p, ef, guard, name](bool on) {
            // The change is worked out anew for each widget the edit reaches, from that widget's
            // own list. Unticking A turns {A, B} into {B} and leaves a widget that holds only {B}
            // as it is.
            run_row_edit(*pp, ef, guard, [on, name](HMIWidget* x) {
                auto& r = *static_cast<RecipeWidget*>(x);
                std::vector<std::string> list = r.edit_allowed_groups;
                const auto it = std::find(list.begin(), list.end(), name);
                // A name is added only if it is absent and erased only if it is present, so
                // repeating an edit adds no duplicate and removing a missing name does nothing.
                if (on && it == list.end()) list.push_back(name);
                else if (!on && it != list.end()) list.erase(it);
                r.edit_allowed_groups = list;
            });
        });
        f->addRow(QString(), check);
    };
    for (const std::string& name : groups) add_box(name, shown_name(name));
    for (const std::string& name : stale) add_box(name, shown_name(name) + QString::fromUtf8(NOT_DEFINED_SUFFIX));
    form->addRow(box);
}

// ---- Rotary switch ---------------------------------------------------------------------------

// The positions list of one section build; its rows act only in the generation they were built.
struct RotaryPositions {
    // Rows reach the panel through this plain pointer, while the widget and the container are
    // guarded since either can go first. All three are filled in by the section builder before the
    // first refresh.
    PropertiesPanel* p;
    QPointer<HMIWidget> w;
    QPointer<QWidget> container;
    // A number that grows with each rebuild. A row remembers the one it was built under and
    // ignores its signals once the two differ.
    ListGenerationPtr gen = std::make_shared<ListGeneration>();

    // Only a cast, so the result is null when the widget is gone. Callers check w before they use
    // it.
    RotarySwitchWidget* rotary() const { return static_cast<RotarySwitchWidget*>(w.data()); }

    // Rebuilds all rows from the widget's states. It takes the shared pointer rather than this,
    // because each row needs a weak reference to the same object.
    static void refresh(const std::shared_ptr<RotaryPositions>& self) {
        if (!self->container) return;
        // Raised before the old rows are cleared, since a field that loses focus while being
        // removed may still send editingFinished. Its remembered number no longer matches, so it
        // cannot write to an index that now means another position.
        ++self->gen->value;
        clear_rows(self->container->layout());
        if (!self->w) return;
        const std::size_t n = self->rotary()->states.size();
        for (std::size_t i = 0; i < n; ++i) self->container->layout()->addWidget(row(self, static_cast<int>(i)));
    }

    // idx must lie inside the present states list, as it does when refresh calls this.
    static QWidget* row(const std::shared_ptr<RotaryPositions>& self, int idx) {
        const RotarySwitchWidget* r = self->rotary();
        const Json& entry = r->states[static_cast<std::size_t>(idx)];
        const std::uint64_t gen = self->gen->value;
        // The handlers hold the list weakly, so a row does not keep it alive. The lasting owner is
        // the handler of the add button, and once that is gone the rows do nothing.
        std::weak_ptr<RotaryPositions> weak = self;

        QHBoxLayout* h = nullptr;
        QWidget* line = row_line(h, 3);
        QLineEdit* label = list_edit(member_text(entry, "label"), "label");
        QLineEdit* value = list_edit(member_text(entry, "value"), "value");
        // The last position cannot be removed. With two states both buttons work; after one
        // removal the rebuilt single row has its button disabled.
        QPushButton* remove = remove_button(r->states.size() > 1);
        h->addWidget(label, 1);
        h->addWidget(value, 1);
        h->addWidget(remove);

        // An entry that is not a map is shown empty and kept as it is.
        auto bind = [weak, gen, idx, r](QLineEdit* edit, const char* key, const char* field) {
            const std::string k = key;
            // Decided once, when the row is built. Members that end up in a tag get the byte limit
            // checked below, and others are stored at any length.
            const bool written = writes_member_to_tag(r, "states", k);
            if (written) take_whole_texts(edit);
            QObject::connect(edit, &QLineEdit::editingFinished, edit, [weak, gen, idx, edit, k, written, field] {
                auto s = weak.lock();
                // Three ways for the row to be out of date: its section has gone, the list was
                // rebuilt, or the widget was deleted. In each case the text is dropped.
                if (!s || s->gen->value != gen || !s->w) return;
                if (written) {
                    const auto& states = s->rotary()->states;
                    const std::size_t i = static_cast<std::size_t>(idx);
                    // The stored text is fetched at this moment, so a refused entry goes back to
                    // what the widget holds now. An entry that is missing or not a map gives an
                    // empty text.
                    const Json stored =
                        i < states.size() && states[i].is_object() ? states[i].value(k, Json("")) : Json("");
                    if (s->p->_refused_tag_text(edit, QString::fromUtf8(field), stored)) return;
                }
                const std::string text = to_std(edit->text());
                run_row_edit(*s->p, E::SetThenApply, s->w,
                             [idx, k, text](HMIWidget* x) {
                                 auto& states = static_cast<RotarySwitchWidget*>(x)->states;
                                 // The check is made for each widget, as another one in the edit
                                 // may have fewer positions. Index 3 writes nothing to a widget
                                 // with three states, whose last index is 2.
                                 if (idx < 0 || static_cast<std::size_t>(idx) >= states.size()) return;
                                 Json& e = states[static_cast<std::size_t>(idx)];
                                 if (e.is_object()) e[k] = text;
                             },
                             [](HMIWidget* x) { x->update(); });
            });
        };
        bind(label, "label", "Position label");
        bind(value, "value", "Position value");
        QObject::connect(remove, &QPushButton::clicked, remove, [weak, gen, idx] {
            // A click on a row from an earlier build has already been turned away, so idx refers
            // to the list the user sees. Locking the weak pointer keeps the list alive while
            // refresh removes the row that holds this button.
            auto s = weak.lock();
            if (!s || s->gen->value != gen) return;
            if (RotarySwitchWidget* rw = s->w ? s->rotary() : nullptr) {
                if (idx >= 0 && static_cast<std::size_t>(idx) < rw->states.size())
                    rw->states.erase(rw->states.begin() + idx);
            }
            refresh(s);
            s->p->_apply_to(s->w, [](HMIWidget* x) { x->update(); });
        });
        return line;
    }
};

void build_rotary_switch_section(PropertiesPanel& p, QFormLayout* form, RotarySwitchWidget* w) {
    // Guarded, because the colour buttons keep this function and may call it after the widget is
    // deleted.
    auto repaint = [guard = QPointer<HMIWidget>(w)] {
        if (guard) guard->update();
    };
    QFormLayout* cf = nullptr;
    QGroupBox* colors = section_group("Colors", cf);
    cf->addRow(QStringLiteral("Knob color:"), p._color_button(w, "knob_color", repaint));
    cf->addRow(QStringLiteral("Pointer color:"), p._color_button(w, "pointer_color", repaint));
    form->addRow(colors);

    QVBoxLayout* pv = nullptr;
    QGroupBox* positions = section_list_group("Positions", pv);
    // Shared, since it must outlive this function: the add button's handler keeps it for as long
    // as that button exists.
    auto list = std::make_shared<RotaryPositions>();
    list->p = &p;
    list->w = w;
    list->container = list_rows_container(pv);
    // Must follow the three assignments above: without a container refresh returns at once, and
    // without a widget it leaves the list empty.
    RotaryPositions::refresh(list);
    QPushButton* add = styled_button("+ Add Position", ADD_BUTTON_SS);
    pv->addWidget(add);
    const EditForm af = row_form(ROTARY_ROWS, "Positions", "", "+ Add Position");
    QObject::connect(add, &QPushButton::clicked, &p, [list, af] {
        run_row_edit(*list->p, af, list->w,
                     [list](HMIWidget* x) {
                         auto& states = static_cast<RotarySwitchWidget*>(x)->states;
                         // The count is taken before the new entry goes in. With two states the
                         // addition is labelled "Position 3" and has the value "2", so captions
                         // count from one and values from zero.
                         const std::size_t n = states.size();
                         states.push_back(Json{{"label", "Position " + std::to_string(n + 1)}, {"value", std::to_string(n)}});
                         RotaryPositions::refresh(list);
                     },
                     [](HMIWidget* x) { x->update(); });
    });
    form->addRow(positions);
}

// ---- P&ID symbol -----------------------------------------------------------------------------

// A caption the user has not made their own: empty or one of the suggested bubble captions.
bool suggested_caption(const std::string& caption) {
    if (caption.empty()) return true;
    // Compares with the suggested captions, not with the symbol names that lead to them. A user
    // who types exactly a suggested caption is therefore treated as not having chosen one.
    return std::any_of(BUBBLE_DEFAULT_TAG.begin(), BUBBLE_DEFAULT_TAG.end(),
                       [&](const auto& kv) { return kv.second == caption; });
}

void build_pid_symbol_section(PropertiesPanel& p, QFormLayout* form, PIDSymbolWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("P&ID Symbol", f);
    QPointer<HMIWidget> guard(w);

    auto* symbol = new QComboBox;
    symbol->setStyleSheet(QString::fromUtf8(EDIT_SS));
    // Filling the list and choosing the current item both happen before the signal is connected,
    // so showing the form does not change the widget.
    for (std::string_view name : PID_SYMBOLS) symbol->addItem(to_qstring(std::string(name)));
    symbol->setCurrentText(to_qstring(w->symbol_type()));  // an unknown name leaves the first item
    f->addRow(QStringLiteral("Symbol:"), symbol);
    const EditForm sf = row_form(PID_ROWS, "P&ID Symbol", "Symbol:");
    QObject::connect(symbol, &QComboBox::currentTextChanged, &p, [pp = &p, sf, guard](const QString& text) {
        const std::string v = to_std(text);
        run_row_edit(*pp, sf, guard, [v](HMIWidget* x) {
            auto& s = *static_cast<PIDSymbolWidget*>(x);
            const auto it = BUBBLE_DEFAULT_TAG.find(v);
            // The caption follows the symbol only while it is empty or still a suggestion. One
            // left over from another bubble is replaced, "Boiler feed" is kept, and a symbol
            // without a suggestion leaves the caption alone.
            if (it != BUBBLE_DEFAULT_TAG.end() && suggested_caption(s.widget_label)) s.widget_label = it->second;
            s.set_symbol_type(Json(v));
            s.update();
        });
        // The common "Label:" row must show the caption as it now stands. This combo is among the
        // controls the rebuild removes; the panel deletes them only after this handler returns.
        pp->_rebuild();
    });
    f->addRow(p._hint_label(QString::fromUtf8(PID_HINT)));
    auto repaint = [guard] {
        if (guard) guard->update();
    };
    f->addRow(QStringLiteral("Line color:"), p._color_button(w, "line_color", repaint));
    f->addRow(QStringLiteral("Fill color:"), p._color_button(w, "fill_color", repaint));
    // Brings a stored width into the range of the box and drops the fraction: 0.2 shows as 1, 7.9
    // as 7 and 40 as 12. Anything that is not a number shows as 2. This is for display only, and
    // the stored width stays as it is until the box is changed.
    const int width = w->line_width.is_number() ? static_cast<int>(std::clamp(w->line_width.get<double>(), 1.0, 12.0)) : 2;
    QSpinBox* lw = p._ispin(width, 1, 12);
    f->addRow(QStringLiteral("Line width:"), lw);
    const EditForm wf = row_form(PID_ROWS, "P&ID Symbol", "Line width:");
    // _ispin has already set the value, so this handler first runs when the user changes it. From
    // then on the width is stored as a whole number.
    QObject::connect(lw, &QSpinBox::valueChanged, &p, [pp = &p, wf, guard](int v) {
        run_row_edit(*pp, wf, guard, [v](HMIWidget* x) {
            static_cast<PIDSymbolWidget*>(x)->line_width = v;
            x->update();
        });
    });
    form->addRow(box);
}

}  // namespace

// ---- Message rows ----------------------------------------------------------------------------

QWidget* PropertiesPanel::_build_message_map_row(HMIWidget* w, int idx, std::function<void()> refresh_fn) {
    QPointer<HMIWidget> guard(w);
    // A copy of the list as it is now. It supplies the texts to show and the length by which the
    // row later knows whether it is still current.
    const Json list = widget_field(w, "message_map");
    const std::size_t built_size = list.is_array() ? list.size() : 0;
    // An index outside the list gives a null entry, which member_text turns into empty fields.
    const Json entry =
        list.is_array() && idx >= 0 && static_cast<std::size_t>(idx) < list.size() ? list[static_cast<std::size_t>(idx)] : Json();

    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h, 3);
    QLineEdit* value = list_edit(member_text(entry, "value"), "value");
    value->setFixedWidth(60);
    QLineEdit* message = _styled_edit(Json(to_std(member_text(entry, "message"))));
    message->setPlaceholderText(QStringLiteral("message"));
    QPushButton* remove = remove_button(true);
    h->addWidget(value);
    h->addWidget(message, 1);
    h->addWidget(remove);

    // The rows are rebuilt after every addition and removal, so a row whose list no longer has
    // the length it was built for belongs to an earlier list and writes nothing.
    auto current = [guard, idx, built_size] {
        const Json now = widget_field(guard, "message_map");
        return now.is_array() && now.size() == built_size && idx >= 0 && static_cast<std::size_t>(idx) < built_size;
    };
    // All writes of this row pass through here: check the row, change the record, run the
    // follow-up if there is one, then have the labels refreshed on the widgets the edit reaches.
    auto change = [this, guard, current](const std::function<void(Json&)>& f,
                                         const std::function<void()>& then = {}) {
        if (guard && !current()) return;
        // f gets the list inside the record by reference, so its changes land in the record
        // itself. The check above is what allows f to use idx without testing it again.
        edit_widget_record(guard, [&](Json& rec) { f(rec["message_map"]); });
        if (then) then();
        _apply_to(guard, [](HMIWidget* x) { invoke_widget_operation(x, "refresh_labels"); });
    };
    auto bind = [change, idx](QLineEdit* edit, const char* key) {
        const std::string k = key;
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [change, idx, edit, k] {
            const std::string text = to_std(edit->text());
            change([idx, k, text](Json& list) {
                // Inside the list, because current() has just confirmed the length and the index.
                // An entry that is not a map is left as it is.
                Json& e = list[static_cast<std::size_t>(idx)];
                if (e.is_object()) e[k] = text;
            });
        });
    };
    bind(value, "value");
    bind(message, "message");
    QObject::connect(remove, &QPushButton::clicked, this, [change, idx, refresh_fn] {
        // refresh_fn is passed as the follow-up, so the rows are rebuilt after the entry is erased
        // and before the labels are refreshed. The editing handlers pass none and keep their rows.
        change([idx](Json& list) { list.erase(static_cast<std::size_t>(idx)); }, refresh_fn);
    });
    return line;
}

// Gives the table for one of the three widget classes handled here, or null for another name. The
// tables live as long as the program, so the pointer may be kept.
const std::vector<SectionRow>* misc_section_rows(std::string_view class_name) {
    if (class_name == "RecipeWidget") return &RECIPE_ROWS;
    if (class_name == "RotarySwitchWidget") return &ROTARY_ROWS;
    if (class_name == "PIDSymbolWidget") return &PID_ROWS;
    return nullptr;
}

// The keys must be the class names used in misc_section_rows, so that a widget's form and its row
// table agree. An entry already under one of these names is replaced.
void add_misc_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["RecipeWidget"] = builder<RecipeWidget>(build_recipe_widget_section);
    builders["RotarySwitchWidget"] = builder<RotarySwitchWidget>(build_rotary_switch_section);
    builders["PIDSymbolWidget"] = builder<PIDSymbolWidget>(build_pid_symbol_section);
}

}  // namespace velquor
