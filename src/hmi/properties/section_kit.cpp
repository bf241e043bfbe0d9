// What the widget sections share: row forms, list-row rebuilding and the small list styles.
#include "hmi/properties/section_kit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QAbstractItemView>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>
#include <QStylePainter>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "hmi/widgets/base.h"

namespace velquor {

// Provides the building blocks of property sections and the route by which their changes reach a
// widget. Groups, rows, buttons and choices are created unconnected, and a changed control goes
// through run_row_edit, whose EditForm is looked up in a row table by row_form. The form decides
// whether the write happens inside the panel's edit, before it, or without it. The rest fits
// controls to a narrow pane: check boxes wrap their text, and fit_to_pane puts event filters on
// combo boxes to elide the closed box and widen the opened list. Dynamic properties on the combo
// mark what is already installed, so repeated calls add no second filter.
const char* const ADD_BUTTON_SS =
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:3px 8px; "
    "font-size:9pt;";
const char* const CLEAR_BUTTON_SS =
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:3px 8px; "
    "font-size:9pt;";
const char* const FILE_NAME_SS = "color:#1e2d4a; font-size:9pt;";
const char* const RED_ACTION_SS =
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:1px 6px; "
    "font-size:9pt;";
const char* const REMOVE_BUTTON_SS =
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; font-weight:bold;";
const char* const LIST_ROW_SS = "background:#f0f4fc; border-radius:3px;";
const char* const NOT_DEFINED_SUFFIX = " (not defined)";
// Starts with a space because it is appended to another style; that style has to end its last
// declaration with a semicolon.
const char* const BAD_ENTRY_SS = " border:1px solid #c0392b;";
const char* const ROW_CAPTION_SS = "font-size:8pt; color:#6680aa;";

// The colour goes into the style sheet as given, so it must be text a style sheet accepts:
// "#ff0000" yields "background:#ff0000; border:1px solid #c8d0e0; border-radius:3px;".
QString list_swatch_ss(const QString& color) {
    return QStringLiteral("background:") + color + QStringLiteral("; border:1px solid #c8d0e0; border-radius:3px;");
}

QString color_button_ss(const QString& color) {
    return QStringLiteral("background:") + color + QStringLiteral("; border:1px solid #c8d0e0;");
}

// The rows get a widget of their own, so clear_rows on its layout empties the list and leaves the
// group's other controls in place. The group takes ownership of the container.
QWidget* list_rows_container(QVBoxLayout* group_layout) {
    auto* container = new QWidget;
    auto* rows = new QVBoxLayout(container);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    group_layout->addWidget(container);
    return container;
}

// The tables are asked in turn and the first that knows the class wins, so a class held by two of
// them gets the earlier one's rows. An unknown class gets a reference to the static empty vector,
// which stays valid after the return.
const std::vector<SectionRow>& section_rows(std::string_view class_name) {
    static const std::vector<SectionRow> none;
    if (const auto* rows = chart_section_rows(class_name)) return *rows;
    if (const auto* rows = misc_section_rows(class_name)) return *rows;
    if (const auto* rows = equipment_section_rows(class_name)) return *rows;
    if (const auto* rows = label_section_rows(class_name)) return *rows;
    if (const auto* rows = control_section_rows(class_name)) return *rows;
    if (const auto* rows = banner_combo_section_rows(class_name)) return *rows;
    if (const auto* rows = grid_section_rows(class_name)) return *rows;
    if (const auto* rows = twin_section_rows(class_name)) return *rows;
    return none;
}

EditForm row_form(const std::vector<SectionRow>& table, std::string_view group, std::string_view label,
                  std::string_view control) {
    for (const SectionRow& r : table)
        if (group == r.group && label == r.label && control == (r.control ? r.control : "")) return r.form;
    // Binder looks its form up before it connects the control, so a label that differs from the
    // table fails while the section is being built, not at the first edit.
    throw std::logic_error("no such section row: " + std::string(group) + " / " + std::string(label) + " / " +
                           std::string(control));
}

// `write` is called without a test and so must hold a function; only `then` may be empty. The
// closures given to the panel hold both by value and do not lean on the caller's references.
void run_row_edit(PropertiesPanel& panel, EditForm form, HMIWidget* w, const std::function<void(HMIWidget*)>& write,
                  const std::function<void(HMIWidget*)>& then) {
    QPointer<HMIWidget> guard(w);
    if (form == EditForm::Direct) {
        // Direct never reaches _apply_to, so nothing the panel does around an edit happens for it.
        if (guard) {
            write(guard);
            if (then) then(guard);
        }
        return;
    }
    if (form == EditForm::SetThenApply) {
        // Written before the edit path takes its snapshot, so no other selected widget follows.
        if (guard) write(guard);
        panel._apply_to(guard, [then](HMIWidget* x) {
            if (then) then(x);
        });
        return;
    }
    // The write acts on x, the widget the edit passes in, not on w. A setter that captured its own
    // widget instead of using its argument would change that one each time.
    panel._apply_to(guard, [write, then](HMIWidget* x) {
        write(x);
        if (then) then(x);
    });
}

// Key and member must match in the same entry; a hit on one of them alone is not enough. A null
// widget writes nothing and gives false.
bool writes_member_to_tag(const HMIWidget* w, const std::string& key, const std::string& member) {
    if (!w) return false;
    for (const HMIWidget::WrittenText& t : w->written_texts())
        if (t.key == key && t.member == member) return true;
    return false;
}

// takeAt hands the item over, so it is deleted here. Rows have to be added as widgets, as row_line
// and list_row_frame make them: widget() is null for a nested layout, and the widgets it manages
// would stay behind.
void clear_rows(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

QGroupBox* titled_group(const char* title) {
    // Qt draws "&&" as one "&" and takes a single one as a shortcut mark: "A & B" is stored as "A
    // && B" and shown as "A & B".
    auto* box = new QGroupBox(QString::fromUtf8(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    box->setStyleSheet(QString::fromUtf8(GRP_SS));
    return box;
}

// `form` is an output: whatever it pointed to before is overwritten. The box owns the layout but
// has no parent itself, so the caller has to place it.
QGroupBox* section_group(const char* title, QFormLayout*& form) {
    QGroupBox* box = titled_group(title);
    form = new QFormLayout(box);
    return box;
}

QGroupBox* section_list_group(const char* title, QVBoxLayout*& vbox) {
    QGroupBox* box = titled_group(title);
    vbox = new QVBoxLayout(box);
    vbox->setSpacing(4);
    return box;
}

QWidget* row_line(QHBoxLayout*& layout, int spacing, QWidget* parent) {
    auto* line = new QWidget(parent);
    layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative spacing, the default, leaves the style's own; 0 really sets the controls edge to
    // edge.
    if (spacing >= 0) layout->setSpacing(spacing);
    return line;
}

QWidget* list_row_frame(QVBoxLayout*& lines, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setStyleSheet(QString::fromUtf8(LIST_ROW_SS));
    lines = new QVBoxLayout(frame);
    lines->setContentsMargins(4, 4, 4, 4);
    lines->setSpacing(3);
    return frame;
}

QString file_line_text(const std::string& name, const char* none) {
    return name.empty() ? QString::fromUtf8(none) : to_qstring(name);
}

// The two buttons come back unconnected; the caller gives them their actions and updates the name,
// for which file_line_text yields the same wording.
FileLine file_line(PropertiesPanel& p, const std::string& name, const char* none) {
    FileLine f;
    QHBoxLayout* h = nullptr;
    f.row = row_line(h, 4);
    f.name = p._hint_label(file_line_text(name, none));
    f.name->setStyleSheet(QString::fromUtf8(FILE_NAME_SS));
    f.browse = styled_button("Browse\u2026", BROWSE_SS);
    f.clear = styled_button("Clear", RED_ACTION_SS);
    // The stretch gives the name all the spare width, so the buttons stay at the right edge.
    h->addWidget(f.name, 1);
    h->addWidget(f.browse);
    h->addWidget(f.clear);
    return f;
}

namespace {
// Shared by the measuring in heightForWidth and the drawing in paintEvent; if the two used
// different flags, lines could break elsewhere than measured and be cut off.
constexpr int WRAP_FLAGS = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
}  // namespace

// The CheckBox control type in the policy lets the style go on spacing this box from its
// neighbours as a check box.
WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    // Narrower than its one line and taller by its lines, as the row gives it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::CheckBox);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Asks the style where the text would go in a box of the given size, not the current one, since a
// layout asks about widths the box does not have yet. For that reason the option's rect is
// replaced after initStyleOption.
QRect WrappingCheckBox::text_room(int width, int height) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.rect = QRect(0, 0, width, height);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
}

QSize WrappingCheckBox::minimumSizeHint() const {
    const QSize one_line = QCheckBox::minimumSizeHint();
    // Down to its longest word.
    int word = 0;
    for (const QString& w : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        word = std::max(word, fontMetrics().horizontalAdvance(w));
    const QRect room = text_room(one_line.width(), one_line.height());
    // room.left() is what the indicator and its gap take. With 20 for that, a longest word of 60
    // and a one-line width of 200, the minimum is min(200, 20 + 60 + 2) = 82.
    return {std::min(one_line.width(), room.left() + word + 2), one_line.height()};
}

int WrappingCheckBox::heightForWidth(int width) const {
    const QSize one_line = sizeHint();
    // The counterpart of wrapped(): from the size hint's width upward the text stays on one line.
    if (width >= one_line.width()) return one_line.height();
    const QRect room = text_room(width, one_line.height());
    // The rectangle is at least 1 wide, should the indicator leave no room, and tall enough that
    // only the width limits the text.
    const int lines = fontMetrics().boundingRect(QRect(0, 0, std::max(1, room.width()), 100000), WRAP_FLAGS, text()).height();
    // Swaps one line of text for the wrapped block and keeps the style's padding: a one-line
    // height of 20, a font height of 16 and a block of 48 give 20 - 16 + 48 = 52.
    return std::max(one_line.height(), one_line.height() - fontMetrics().height() + lines);
}

void WrappingCheckBox::paintEvent(QPaintEvent* event) {
    if (!wrapped()) {
        QCheckBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString shown = opt.text;
    // With its text emptied the style draws the indicator alone; the saved text is then drawn
    // wrapped. Left in, it would also appear as a single line beneath.
    opt.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, opt);
    style()->drawItemText(&painter, text_room(width(), height()), WRAP_FLAGS, opt.palette, isEnabled(), shown,
                          QPalette::WindowText);
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const {
    // The wrapped lines take clicks as the one line does.
    return wrapped() ? rect().contains(pos) : QCheckBox::hitButton(pos);
}

QCheckBox* check_box(const char* text, bool on) {
    auto* box = new WrappingCheckBox(QString::fromUtf8(text));
    box->setChecked(on);
    return box;
}

QWidget* check_line(std::initializer_list<QCheckBox*> boxes) {
    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h);
    for (QCheckBox* b : boxes) h->addWidget(b);
    h->addStretch();
    return line;
}

QPushButton* styled_button(const char* text, const char* style) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setStyleSheet(QString::fromUtf8(style));
    return b;
}

// Needs mn <= mx, as std::clamp does. In a box of 0 to 100, 150 shows as 100, while a text or null
// shows as 0.
double shown_number(const Json& v, double mn, double mx) {
    if (!v.is_number() || v.is_boolean()) return mn;
    const double d = v.get<double>();
    // NaN is caught first because every comparison with it is false, so clamp would hand it back
    // unchanged.
    return std::isnan(d) ? mn : std::clamp(d, mn, mx);
}

// Clamping comes before rounding and both ends are integers, so the result stays within them and
// fits an int. Halves round away from zero: 7.5 shows as 8, -2.5 as -3.
int shown_int(const Json& v, int mn, int mx) { return static_cast<int>(std::lround(shown_number(v, mn, mx))); }

QComboBox* plain_choice(const std::vector<QString>& items, const Json& current) {
    auto* cb = new QComboBox;
    cb->setStyleSheet(QString::fromUtf8(EDIT_SS));
    for (const QString& item : items) cb->addItem(item);
    // A value that is not a string, or that matches no item, gives -1 and so falls to the first
    // item. The box is still unconnected here, so choosing an item triggers no write. Without any
    // items the box keeps no current item.
    const int at = current.is_string() ? cb->findText(to_qstring(current.get<std::string>()), Qt::MatchExactly) : -1;
    cb->setCurrentIndex(at >= 0 ? at : 0);
    return cb;
}

QPushButton* repaint_color_button(PropertiesPanel& p, HMIWidget* w, const char* attr) {
    // The callback can outlive the widget, so it holds a QPointer and does nothing once the widget
    // is gone.
    return p._color_button(w, attr, [guard = QPointer<HMIWidget>(w)] {
        if (guard) guard->update();
    });
}

// A missing source, a result that is not an array and entries that are not texts are all passed
// over without an error; duplicates are kept.
std::vector<std::string> project_group_names(const PropertiesPanel& panel) {
    std::vector<std::string> groups;
    if (!panel._groups_source) return groups;
    const Json list = panel._groups_source();
    if (list.is_array())
        for (const Json& g : list)
            if (g.is_string()) groups.push_back(g.get<std::string>());
    return groups;
}

// With groups {A, B} and allowed {C, A, C} the result is {C}: A is still defined, and the second C
// is already in the result.
std::vector<std::string> stale_group_names(const std::vector<std::string>& groups,
                                           const std::vector<std::string>& allowed) {
    std::vector<std::string> stale;
    for (const std::string& name : allowed)
        if (std::find(groups.begin(), groups.end(), name) == groups.end() &&
            std::find(stale.begin(), stale.end(), name) == stale.end())
            stale.push_back(name);
    return stale;
}

// The hint depends on the project's groups alone, so boxes for stale names can follow it.
void group_choice_rows(QFormLayout* f, const std::vector<std::string>& groups, const std::vector<std::string>& chosen,
                       QObject* context, const std::function<void(const std::string&, bool)>& on_toggle) {
    if (groups.empty()) {
        auto* hint = new QLabel(QString::fromUtf8("No groups defined.\nSee Project \u2192 User Management\u2026"));
        hint->setStyleSheet(QStringLiteral("color:#8899bb; font-size:9pt;"));
        f->addRow(hint);
    }
    auto add_box = [&](const std::string& name, const QString& text) {
        auto* check = new WrappingCheckBox(text);
        // Ticked before the toggle is connected: building the rows changes nothing.
        check->setChecked(std::find(chosen.begin(), chosen.end(), name) != chosen.end());
        // The handler copies on_toggle and the name, as both references end with this call.
        // `context` bounds the connection: once it is destroyed, toggles are no longer reported.
        QObject::connect(check, &QCheckBox::toggled, context, [on_toggle, name](bool on) { on_toggle(name, on); });
        f->addRow(QString(), check);
    };
    for (const std::string& name : groups) add_box(name, shown_name(name));
    for (const std::string& name : stale_group_names(groups, chosen))
        add_box(name, shown_name(name) + QString::fromUtf8(NOT_DEFINED_SUFFIX));
}

// Works on its own copy and returns it, so the caller has to store the result. Ticking a name
// already present changes nothing; clearing A in {A, B, A} gives {B, A}.
std::vector<std::string> toggled_names(std::vector<std::string> names, const std::string& name, bool on) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (on && it == names.end()) names.push_back(name);
    else if (!on && it != names.end()) names.erase(it);
    return names;
}

namespace {

// A box shrunk below its text draws the text elided, as the toolkit's lists do, rather than cut
// mid-letter at its edge; the text itself, and so the value read back, is left as it is.
class ElidedChoiceLabel : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true keeps the combo from painting itself, so everything, frame and arrow
    // included, must have been drawn here by then. Each false leaves the normal painting to run,
    // and is returned before a painter is opened.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* cb = qobject_cast<QComboBox*>(watched);
        if (!cb || event->type() != QEvent::Paint || cb->isEditable()) return false;
        // The combo's initStyleOption is protected, so the option is filled by hand; whatever is
        // left out here would look different only on boxes whose text is elided.
        QStyleOptionComboBox opt;
        opt.initFrom(cb);
        opt.editable = false;
        opt.frame = cb->hasFrame();
        opt.subControls = QStyle::SC_All;
        if (cb->view() && cb->view()->isVisible()) opt.state |= QStyle::State_On;
        opt.currentText = cb->currentText();
        opt.currentIcon = cb->itemIcon(cb->currentIndex());
        opt.iconSize = cb->iconSize();
        QRect field = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
        // The icon and a gap of 4 take their share of the field before the text is measured.
        if (!opt.currentIcon.isNull()) field.setLeft(field.left() + opt.iconSize.width() + 4);
        const QFontMetrics fm = cb->fontMetrics();
        if (fm.horizontalAdvance(opt.currentText) <= field.width()) return false;  // fits: drawn as ever
        opt.currentText = fm.elidedText(opt.currentText, Qt::ElideRight, field.width());
        QStylePainter painter(cb);
        painter.setPen(cb->palette().color(QPalette::Text));
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
        return true;
    }
};

// On the list's frame, shown as the combo opens it: widens the list to the widest item.
class PopupFit : public QObject {
public:
    // The filter is a child of the combo, so _cb stays valid for as long as the filter can be
    // called.
    PopupFit(QComboBox* cb) : QObject(cb), _cb(cb) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Fitted at every opening, since items, font or screen may have changed since the last
        // one. The event is passed on in any case.
        if (event->type() == QEvent::Show) fit(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void fit(QWidget* frame) {
        QAbstractItemView* view = _cb->view();
        // Visibility is asked relative to the frame, so the answer does not hang on the state of
        // the windows above it. A visible bar takes width from the items and is added to the need.
        const int bar = view->verticalScrollBar()->isVisibleTo(frame) ? view->verticalScrollBar()->sizeHint().width() : 0;
        // The list draws each item as a menu entry (a check column, margins and the text); its
        // own size hint is the list's width, so each entry is measured as the style sizes it.
        int widest = 0;
        const QFontMetrics fm(view->font());
        for (int i = 0; i < _cb->count(); ++i) {
            QStyleOptionMenuItem opt;
            opt.initFrom(view);
            opt.menuItemType = QStyleOptionMenuItem::Normal;
            opt.checkType = QStyleOptionMenuItem::NonExclusive;
            opt.text = _cb->itemText(i);
            opt.font = view->font();
            opt.fontMetrics = fm;
            const QIcon icon = _cb->itemIcon(i);
            opt.icon = icon;
            opt.maxIconWidth = icon.isNull() ? 0 : _cb->iconSize().width() + 4;
            const QSize text(fm.horizontalAdvance(opt.text) + opt.maxIconWidth, fm.height());
            widest = std::max(widest, _cb->style()->sizeFromContents(QStyle::CT_MenuItem, &opt, text, _cb).width());
        }
        // The frame's own margins around the list.
        const int margins = frame->width() - view->width();
        const QRect room = screen_room();
        // No wider than the screen: what is longer still is elided in the list.
        const int needs = std::min(widest + 2 * view->frameWidth() + bar, room.width() - margins);
        if (view->minimumWidth() != needs) view->setMinimumWidth(needs);
        QRect placed = frame->geometry();
        // The frame is only ever widened here: a list already wider than its items keeps its
        // width.
        placed.setWidth(std::max(placed.width(), needs + margins));
        // A list widened past the screen's edge moves back onto it, as the toolkit moves its own.
        if (placed.right() > room.right()) placed.moveRight(room.right());
        // Comes after the shift from the right edge, so the left edge wins if both cannot be met
        // and the start of the items stays in view.
        if (placed.left() < room.left()) placed.moveLeft(room.left());
        // At a fractional scale the toolkit rounds a window's place and size apart, which can put
        // its last pixel one past the screen's edge: the list keeps that pixel on the screen too.
        const qreal ratio = frame->devicePixelRatioF();
        // At a ratio of 1.25 and a screen ending at 1536, a list at 1134 of width 402 rounds to
        // 1418 + 503 = 1921 device pixels, past 1920. One step left gives 1416 + 503 = 1919 and
        // ends the loop. The first test stops it at the screen's left edge.
        while (placed.left() > room.left() && std::lround(placed.x() * ratio) + std::lround(placed.width() * ratio) >
                                                  std::lround((room.right() + 1) * ratio))
            placed.translate(-1, 0);
        if (placed != frame->geometry()) frame->setGeometry(placed);
    }

    // Where the list may lie: the room of the screen that shows the combo.
    QRect screen_room() const {
        // screenAt gives null when the combo's centre lies on no screen, for instance in a window
        // dragged partly out of view; the combo's own screen is used then.
        QScreen* screen = QGuiApplication::screenAt(_cb->mapToGlobal(_cb->rect().center()));
        if (!screen) screen = _cb->screen();
        return screen->availableGeometry();
    }

    QComboBox* _cb;
};

}  // namespace

// `w` must not be null. Calling again for the same control is harmless: the filters are marked on
// the combo and the wrap policy is merely set once more.
void fit_to_pane(QWidget* w) {
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        fit_popup_to_items(cb);
        let_choice_shrink(cb);
    }
    // A row whose label and field do not fit side by side puts its field under its label: with
    // every row side by side, the widest label and the widest field of two different rows would
    // set the form's width between them.
    if (QLayout* layout = w->layout()) {
        if (auto* rows = qobject_cast<QFormLayout*>(layout)) rows->setRowWrapPolicy(QFormLayout::WrapLongRows);
        // Finds forms nested in this layout, since sub-layouts are its child objects. A form set
        // on a child widget belongs to that widget and needs a call of its own.
        for (QFormLayout* rows : layout->findChildren<QFormLayout*>()) rows->setRowWrapPolicy(QFormLayout::WrapLongRows);
    }
}

// Looks at the items present at the call. A box found short is left unmarked, so a later call,
// after longer items were added, can still let it shrink.
void let_choice_shrink(QComboBox* cb) {
    if (!cb) return;
    // Only a box whose items are longer than that: a shorter one keeps the width it asks for.
    const QFontMetrics fm = cb->fontMetrics();
    const int few = SHRUNK_CHOICE_LETTERS * fm.horizontalAdvance(QLatin1Char('X'));
    for (int i = 0; i < cb->count(); ++i)
        if (fm.boundingRect(cb->itemText(i)).width() > few) {
            // With a length set, Qt takes the minimum width from that many letters instead of the
            // widest item; the preferred width still follows the items, so the box shrinks only
            // under pressure.
            cb->setMinimumContentsLength(SHRUNK_CHOICE_LETTERS);
            if (!cb->property("velquor_label_elided").toBool()) {
                cb->setProperty("velquor_label_elided", true);
                cb->installEventFilter(new ElidedChoiceLabel(cb));
            }
            return;
        }
}

void fit_popup_to_items(QComboBox* cb) {
    // The mark is needed because each call would otherwise add another PopupFit, and every opening
    // would measure all items once per filter.
    if (!cb || cb->property("velquor_popup_fit").toBool()) return;
    cb->setProperty("velquor_popup_fit", true);
    // The view's parent is the frame the combo shows as its list.
    if (QWidget* frame = cb->view()->parentWidget()) frame->installEventFilter(new PopupFit(cb));
}

}  // namespace velquor
