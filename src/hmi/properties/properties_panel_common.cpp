// PropertiesPanel: the groups most widget types share: General, Visibility, Authorization,
// Rotation, Font and Geometry with its zone address.
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "core/py_number.h"
#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

const char* const FONT_FAMILIES[] = {"Segoe UI", "Arial", "Verdana", "Tahoma", "Calibri", "Courier New", "Consolas",
                                     "Times New Roman"};

// The group is in `form` before it is filled: its rows join a group already in the panel and are
// styled once, where a filled group moved in would be styled again with all it holds.
QGroupBox* group_box(QFormLayout* form, const char* title, QFormLayout*& inner) {
    QGroupBox* box = titled_group(title);
    inner = new QFormLayout(box);
    form->addRow(box);
    return box;
}

// Calls `refresh` after every move and resize of the watched widget, for as long as it lives
// (it dies with the form it belongs to, and Qt then drops the filter).
class GeometryFollower : public QObject {
public:
    GeometryFollower(QWidget* watched, std::function<void()> refresh, QObject* parent)
        : QObject(parent), _refresh(std::move(refresh)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) _refresh();
        return false;
    }

private:
    std::function<void()> _refresh;
};

void set_quietly(QSpinBox* spin, int value) {
    if (spin->value() == value) return;  // leaves a value being typed as it is
    const bool blocked = spin->blockSignals(true);
    spin->setValue(value);
    spin->blockSignals(blocked);
}

// An angle as the spin box shows it: the nearest whole degree, an exact half to the even one.
int whole_degrees(double angle) {
    if (!std::isfinite(angle)) return 0;
    return static_cast<int>(std::clamp(py_round(angle), -1e9, 1e9));
}

}  // namespace

// ---- General ---------------------------------------------------------------------------------

void PropertiesPanel::_build_general_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    group_box(form, "General", f);
    QPointer<HMIWidget> guard(w);

    if (!is_widget_class(w, "NumericDisplay")) {
        QLineEdit* label = _styled_edit(Json(w->widget_label));
        connect(label, &QLineEdit::editingFinished, this, [this, guard, label] {
            const std::string text = to_std(label->text());
            _apply_to(guard, [this, text](HMIWidget* x) {
                x->widget_label = text;
                _call_refresh();
            });
        });
        f->addRow(QStringLiteral("Label:"), label);
    }

    _tag_row(
        f, QStringLiteral("Tag:"), to_qstring(w->single_tag()),
        [this, guard](const QString& text) { _on_tag_changed(guard.data(), text); }, _browse());
    // A tag that gives the widget no value to show is told here, where it is bound.
    if (const std::optional<std::string> problem = one_value_binding_problem(w->type_name(), _tags(), w->single_tag())) {
        QLabel* hint = _hint_label(to_qstring(*problem));
        hint->setObjectName(QStringLiteral("binding_problem"));
        hint->setStyleSheet(QStringLiteral("color:#b3261e; font-size:8pt;"));
        f->addRow(hint);
    }

    if (!is_widget_class(w, "DateTimeEntryWidget")) {
        QDoubleSpinBox* mn = _dspin(w->tag_min, -DBL_MAX, DBL_MAX);
        connect(mn, &QDoubleSpinBox::valueChanged, this,
                [this, guard](double v) { _apply_to(guard, [v](HMIWidget* x) { x->tag_min = v; }); });
        f->addRow(QStringLiteral("Min:"), mn);
        QDoubleSpinBox* mx = _dspin(w->tag_max, -DBL_MAX, DBL_MAX);
        connect(mx, &QDoubleSpinBox::valueChanged, this,
                [this, guard](double v) { _apply_to(guard, [v](HMIWidget* x) { x->tag_max = v; }); });
        f->addRow(QStringLiteral("Max:"), mx);
    }
}

void PropertiesPanel::_on_tag_changed(HMIWidget* w, const QString& text) {
    const std::string name = to_std(text);
    const std::optional<std::string> was =
        w ? one_value_binding_problem(w->type_name(), _tags(), w->single_tag()) : std::nullopt;
    _apply_to(w, [name](HMIWidget* x) { x->set_single_tag(name); });
    if (!w) return;
    // The binding's note beside the field follows the tag.
    const bool told = was != one_value_binding_problem(w->type_name(), _tags(), name);
    if (!is_widget_class(w, "NumericDisplay")) {
        if (told) QTimer::singleShot(0, this, [this] { _rebuild(); });
        return;
    }
    const auto range = _type_range_for_tag(name);
    if (!range) {
        if (told) QTimer::singleShot(0, this, [this] { _rebuild(); });
        return;
    }
    _apply_to(w, [range](HMIWidget* x) {
        x->tag_min = RecordNumber::from_json(range->first, "tag_min");
        x->tag_max = RecordNumber::from_json(range->second, "tag_max");
    });
    // Later, so the commit that got us here has returned before its field is replaced.
    QTimer::singleShot(0, this, [this] { _rebuild(); });
}

// ---- Visibility ------------------------------------------------------------------------------

void PropertiesPanel::_build_visibility_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    group_box(form, "Visibility (Run Mode)", f);
    QPointer<HMIWidget> guard(w);

    auto* visible = new WrappingCheckBox(QStringLiteral("Visible"));
    visible->setChecked(w->visibility_enabled);
    visible->setToolTip(QStringLiteral(
        "Uncheck to always hide this widget when running\n(it stays visible here in the designer for editing)."));
    connect(visible, &QCheckBox::toggled, this,
            [this, guard](bool on) { _apply_to(guard, [on](HMIWidget* x) { x->visibility_enabled = on; }); });
    f->addRow(QString(), visible);

    _tag_row(
        f, QStringLiteral("Visibility Tag:"), to_qstring(w->visibility_tag),
        [this, guard](const QString& text) {
            const std::string name = to_std(text);
            _apply_to(guard, [name](HMIWidget* x) { x->visibility_tag = name; });
        },
        _browse(), true);

    auto* invert = new WrappingCheckBox(QStringLiteral("Invert"));
    invert->setChecked(w->visibility_invert);
    invert->setToolTip(QStringLiteral("Hide the widget when the tag is TRUE (instead of when it's FALSE)."));
    connect(invert, &QCheckBox::toggled, this,
            [this, guard](bool on) { _apply_to(guard, [on](HMIWidget* x) { x->visibility_invert = on; }); });
    f->addRow(QString(), invert);
}

// ---- Authorization ---------------------------------------------------------------------------

void PropertiesPanel::_build_authorization_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    group_box(form, "Authorization (Run Mode)", f);
    QPointer<HMIWidget> guard(w);

    const std::vector<std::string> groups = project_group_names(*this);
    // Names the widget still allows that are no longer project groups: shown ticked and marked,
    // so they can be seen and cleared instead of locking the widget out of sight.
    const std::vector<std::string> stale = stale_group_names(groups, w->allowed_groups);

    group_choice_rows(f, groups, w->allowed_groups, this,
                      [this, guard](const std::string& name, bool on) { _on_group_toggle(on, guard.data(), name); });

    if (!groups.empty() || !stale.empty()) {
        auto* mode = new QComboBox;
        mode->setStyleSheet(QString::fromUtf8(EDIT_SS));
        for (std::string_view m : AUTH_MODES) mode->addItem(to_qstring(m));
        mode->setCurrentText(to_qstring(w->auth_mode));
        mode->setToolTip(QStringLiteral("Hidden: disappears entirely for unauthorized groups.\nRead-only: stays visible "
                                        "but locked against interaction."));
        connect(mode, &QComboBox::currentTextChanged, this, [this, guard](const QString& text) {
            const std::string m = to_std(text);
            _apply_to(guard, [m](HMIWidget* x) { x->auth_mode = m; });
        });
        f->addRow(QStringLiteral("If unauthorized:"), mode);
    }
}

void PropertiesPanel::_on_group_toggle(bool state, HMIWidget* w, const std::string& name) {
    _apply_to(w, [state, name](HMIWidget* x) {
        x->allowed_groups = toggled_names(x->allowed_groups, name, state);
    });
}

// ---- Rotation and font -----------------------------------------------------------------------

void PropertiesPanel::_build_rotation_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    group_box(form, "Rotation", f);
    QPointer<HMIWidget> guard(w);

    QSpinBox* angle = _ispin(whole_degrees(w->rotation), 0, 359);
    angle->setSuffix(QString::fromUtf8("\u00b0"));
    // Applied on Return, focus-out or an arrow step, not per keystroke: a multi-digit angle can
    // be typed without the frame swapping (and the form rebuilding) after its first digit.
    angle->setKeyboardTracking(false);
    const bool swaps_frame = is_widget_class(w, "PistonWidget") || is_widget_class(w, "RulerWidget");
    if (swaps_frame) {
        angle->setToolTip(QString::fromUtf8(
            "Rotates the widget's drawing around its center.\n90\u00b0/270\u00b0 also resizes the frame to fit (long "
            "and short axes swap) -- no manual resize needed there.\nResize manually first for other angles to avoid "
            "clipping."));
        connect(angle, &QSpinBox::valueChanged, this, [this, guard](int v) {
            _apply_to(guard, [v](HMIWidget* x) {
                const double a = v;
                if (!QMetaObject::invokeMethod(x, "set_rotation", Qt::DirectConnection, Q_ARG(double, a))) {
                    x->rotation = a;
                    x->update();
                }
            });
            _rebuild();
        });
    } else {
        angle->setToolTip(QStringLiteral(
            "Rotates the widget's drawing around its center.\nResize non-square widgets first to avoid clipping at "
            "some angles."));
        connect(angle, &QSpinBox::valueChanged, this, [this, guard](int v) {
            _apply_to(guard, [v](HMIWidget* x) {
                x->rotation = static_cast<double>(v);
                x->update();
            });
        });
    }
    f->addRow(QStringLiteral("Angle:"), angle);
}

void PropertiesPanel::_build_font_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    group_box(form, "Font", f);
    QPointer<HMIWidget> guard(w);

    auto* family = new QComboBox;
    family->setStyleSheet(QString::fromUtf8(EDIT_SS));
    int current = 0;
    for (int i = 0; i < static_cast<int>(std::size(FONT_FAMILIES)); ++i) {
        family->addItem(QString::fromUtf8(FONT_FAMILIES[i]));
        if (w->font_family == FONT_FAMILIES[i]) current = i;
    }
    family->setCurrentIndex(current);
    connect(family, &QComboBox::currentTextChanged, this, [this, guard](const QString& text) {
        const std::string name = to_std(text);
        _apply_to(guard, [name](HMIWidget* x) { x->font_family = name; });
    });
    f->addRow(QStringLiteral("Family:"), family);

    QSpinBox* size = _ispin(w->font_size(), 6, 96);
    connect(size, &QSpinBox::valueChanged, this,
            [this, guard](int v) { _apply_to(guard, [v](HMIWidget* x) { x->set_font_size(v); }); });
    f->addRow(QStringLiteral("Size:"), size);

    auto* style = new QWidget;
    auto* row = new QHBoxLayout(style);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* bold = new WrappingCheckBox(QStringLiteral("Bold"));
    bold->setChecked(w->font_bold);
    connect(bold, &QCheckBox::toggled, this,
            [this, guard](bool on) { _apply_to(guard, [on](HMIWidget* x) { x->font_bold = on; }); });
    auto* italic = new WrappingCheckBox(QStringLiteral("Italic"));
    italic->setChecked(w->font_italic);
    connect(italic, &QCheckBox::toggled, this,
            [this, guard](bool on) { _apply_to(guard, [on](HMIWidget* x) { x->font_italic = on; }); });
    row->addWidget(bold);
    row->addWidget(italic);
    row->addStretch();
    f->addRow(QStringLiteral("Style:"), style);

    f->addRow(QStringLiteral("Text color:"), _color_button(w, "text_color", [guard] {
                  if (!guard) return;
                  guard->_update_fonts();
                  guard->update();
              }));
}

// ---- Geometry --------------------------------------------------------------------------------

std::string _col_lbl(long long n) {
    std::string text;
    while (n >= 0) {
        text.insert(text.begin(), static_cast<char>('A' + n % 26));
        n = n / 26 - 1;
    }
    return text;
}

std::optional<std::pair<long long, long long>> _parse_zone(const std::string& text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    std::size_t i = begin;
    long long col = 0;
    // Far beyond any zone grid (and any widget position): refused like text that is no address.
    constexpr long long LIMIT = 100'000;
    // Latin letters only, whatever the locale says about other bytes.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    while (i < end && letter(text[i])) {
        const char upper = text[i] >= 'a' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        col = col * 26 + (upper - 'A' + 1);
        if (col > LIMIT) return std::nullopt;
        ++i;
    }
    if (i == begin || i == end) return std::nullopt;
    long long row = 0;
    const std::size_t digits = i;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
        row = row * 10 + (text[i] - '0');
        if (row > LIMIT) return std::nullopt;
        ++i;
    }
    if (i != end || i == digits) return std::nullopt;
    return std::make_pair(col - 1, row - 1);
}

void PropertiesPanel::_build_geometry_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = group_box(form, "Geometry", f);
    QPointer<HMIWidget> guard(w);

    QSpinBox* xs = _ispin(w->x(), 0, 4000);
    QSpinBox* ys = _ispin(w->y(), 0, 4000);
    QSpinBox* ws = _ispin(w->width(), 40, 2000);
    QSpinBox* hs = _ispin(w->height(), 30, 2000);

    // The zone address of the widget's top-left corner on the canvas's grid at its current zoom.
    auto zone_text = [](const Canvas* canvas, const HMIWidget* x) {
        const long long zw = std::max(1, canvas->zone_w);
        const long long zh = std::max(1, canvas->zone_h);
        auto floordiv = [](long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
        const long long col = std::max(0LL, floordiv(x->x() - ROW_HEADER_W, zw));
        const long long row = std::max(0LL, floordiv(x->y() - COL_HEADER_H, zh));
        return _col_lbl(col) + std::to_string(row + 1);
    };
    QPointer<QLineEdit> grid_field;
    // While an address typed into "Grid:" moves the widget, the field keeps what was typed.
    auto zone_move = std::make_shared<bool>(false);
    if (Canvas* canvas = _canvas.data()) {
        QLineEdit* grid = _styled_edit(Json(zone_text(canvas, w)));
        grid_field = grid;
        grid->setPlaceholderText(QStringLiteral("e.g. B3"));
        grid->setFixedWidth(70);
        QPointer<QSpinBox> xg(xs), yg(ys);
        connect(grid, &QLineEdit::editingFinished, this, [this, guard, grid, xg, yg, zone_move] {
            const auto zone = _parse_zone(to_std(grid->text()));
            Canvas* c = _canvas.data();
            if (!zone || !c) return;
            const long long x = ROW_HEADER_W + zone->first * c->zone_w;
            const long long y = COL_HEADER_H + zone->second * c->zone_h;
            if (guard) {
                *zone_move = true;
                guard->move(static_cast<int>(x), static_cast<int>(y));
                *zone_move = false;
            }
            for (auto [spin, value] : {std::pair{xg, x}, std::pair{yg, y}})
                if (spin) set_quietly(spin, static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)));
            // The move is announced through the edit path; position is never copied to siblings.
            _apply([] {});
        });
        f->addRow(QStringLiteral("Grid:"), grid);
    }

    // Position and size change the widget before the edit path runs, so its snapshot already
    // holds them: nothing is copied to other selected widgets (not even the font size a height
    // change rescales), yet the change is announced and so saved and undoable.
    auto geometry = [this, guard](const std::function<void(HMIWidget*)>& change) {
        if (guard) change(guard.data());
        _apply([] {});
    };
    connect(xs, &QSpinBox::valueChanged, this, [geometry](int v) { geometry([v](HMIWidget* x) { x->move(v, x->y()); }); });
    connect(ys, &QSpinBox::valueChanged, this, [geometry](int v) { geometry([v](HMIWidget* x) { x->move(x->x(), v); }); });
    connect(ws, &QSpinBox::valueChanged, this,
            [geometry](int v) { geometry([v](HMIWidget* x) { x->resize(v, x->height()); }); });
    connect(hs, &QSpinBox::valueChanged, this,
            [geometry](int v) { geometry([v](HMIWidget* x) { x->resize(x->width(), v); }); });
    f->addRow(QStringLiteral("X:"), xs);
    f->addRow(QStringLiteral("Y:"), ys);
    f->addRow(QStringLiteral("W:"), ws);
    f->addRow(QStringLiteral("H:"), hs);
    // A move or resize with the mouse (or by any other path) shows here at once; the rows' own
    // handlers are not run again. An address typed into "Grid:" is left as it is.
    new GeometryFollower(
        w,
        [this, guard, rows = std::array<QPointer<QSpinBox>, 4>{xs, ys, ws, hs}, grid_field, zone_text, zone_move] {
            if (!guard) return;
            const int values[] = {guard->x(), guard->y(), guard->width(), guard->height()};
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i]) set_quietly(rows[i], values[i]);
            const Canvas* c = _canvas.data();
            if (grid_field && c && !*zone_move && !grid_field->hasFocus())
                grid_field->setText(to_qstring(zone_text(c, guard)));
        },
        box);
}

}  // namespace velquor
