/*
 * Carries a twin's result from the host to the widget and a reset request back. The timer, an
 * incoming tag and the switch to Run mode all lead to _pull_latest(), where _entry_to_take() lets
 * an entry through once per signature. A click on the reset disc passes the group check and the
 * operator's question before the host is asked, and the display is cleared only if the host
 * agrees. Derived constructors call _init_display(), whose field table then drives defaults,
 * loading, saving and numeric fallbacks.
 */
#include "hmi/twins/twin_base.h"

#include <algorithm>

#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/twins/twin_host.h"

namespace velquor {

namespace {

class BoxPrompts : public TwinPrompts {
public:
    // Modal: the call returns only when the box is closed, and events are processed meanwhile.
    void warning(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox::warning(parent, to_qstring(title), to_qstring(text));
    }
    bool question(QWidget* parent, const std::string& title, const std::string& text) override {
        return QMessageBox::question(parent, to_qstring(title), to_qstring(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
};

BoxPrompts box_prompts;
// Not owned: prompts installed by a caller must stay alive until others replace them.
TwinPrompts* installed_twin_prompts = &box_prompts;

// The const field() returns a reference, so its null for an unknown key needs an object that
// outlives the call.
const Json NULL_JSON;

// A missing key or a non-number gives 0, and a fraction is cut: 12.9 becomes 12. An entry with
// neither signature key thus has the signature {0, 0} and is taken once until it is forgotten.
std::int64_t integer_of(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}

}  // namespace

TwinPrompts& twin_prompts() { return *installed_twin_prompts; }
void set_twin_prompts(TwinPrompts* prompts) { installed_twin_prompts = prompts ? prompts : &box_prompts; }

TwinWidgetBase::TwinWidgetBase(QWidget* parent) : HMIWidget(parent), _timer(new QTimer(this)) {
    // The timer is created stopped. _pull_latest() is pure virtual here, so it is reached only
    // from a timeout, when the derived object exists, and not from this constructor.
    connect(_timer, &QTimer::timeout, this, [this] { _pull_latest(); });
}

void TwinWidgetBase::_init_display(const char* label, const std::vector<Field>* fields) {
    widget_label = label;
    set_font_size(8);
    _logical_font_size = 8.0;
    // Only the pointer is stored; the table must live as long as the widget.
    _fields = fields;
    _config = Json::object();
    for (const Field& f : *fields) _config[f.key] = f.fallback;
    resize(200, 140);
    _show_through_container_sheets();
}

void TwinWidgetBase::_paint_box(QPainter& p) const {
    p.fillRect(rect(), QColor(0xf8, 0xfa, 0xff));
    p.setPen(QColor(0xb0, 0xbc, 0xd4));
    // A one-pixel outline reaches one pixel beyond its rectangle's width and height, so without
    // the adjustment the right and bottom edges would fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

QRectF TwinWidgetBase::_paint_title_and_badge(QPainter& p, const QColor& status, double text_factor,
                                              const QString& text) {
    const int w = width();
    const int fs = font_size();
    const int lbl_h = std::max(7, fs) + 6;
    p.setFont(_make_font(std::max(7, fs)));
    p.setPen(QColor(to_qstring(text_color)));
    p.drawText(QRectF(0, 2, w, lbl_h), Qt::AlignCenter, to_qstring(widget_label));

    // The diameter follows the height within 24 to 56, keeping 46 pixels back for the gap and the
    // lines below. At 200 x 140 and font size 8 the title takes 14, 80 is left and the disc is 56
    // wide at (72, 18); at height 80 only 20 is left and it stays at 24.
    const int d = std::max(24, std::min(56, height() - lbl_h - 46));
    const QRectF badge(w / 2.0 - d / 2.0, lbl_h + 4, d, d);
    p.setPen(QPen(status, 4));
    p.setBrush(status.lighter(170));
    p.drawEllipse(badge);
    p.setPen(QColor("#1e2d4a"));
    // For a disc of 56 a factor of 0.22 gives 12.32, so size 12; for one of 24 it gives 5, which
    // is raised to 8. This font and the tinted brush are still set on the painter when the method
    // returns.
    p.setFont(_make_font(std::max(8, static_cast<int>(py_round(d * text_factor))), true));
    p.drawText(badge, Qt::AlignCenter, text);
    return badge;
}

// Unlike the non-const overload, which inserts a null for an unknown key, this one leaves _config
// as it is.
const Json& TwinWidgetBase::field(const char* key) const {
    const auto it = _config.find(key);
    return it == _config.end() ? NULL_JSON : *it;
}

double TwinWidgetBase::number_field(const char* key) const {
    double fallback = 0.0;
    if (_fields)
        for (const Field& f : *_fields)
            if (std::string_view(f.key) == key && f.fallback.is_number()) fallback = f.fallback.get<double>();
    return twin_number(field(key), fallback);
}

bool TwinWidgetBase::flag_field(const char* key) const { return is_truthy(field(key)); }

std::set<std::string> TwinWidgetBase::_tags_of(const std::vector<const char*>& keys) const {
    std::set<std::string> out;
    for (const char* k : keys) {
        const Json& v = field(k);
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.insert(v.get<std::string>());
    }
    return out;
}

std::set<std::string> TwinWidgetBase::all_tags() const { return {}; }

void TwinWidgetBase::receive_tag(const std::string&, const Json&) { _pull_latest(); }

void TwinWidgetBase::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    // Edit mode only stops the refresh; the result last shown stays.
    if (value) {
        _timer->stop();
        return;
    }
    // A run without a database restarts the cycle count at 1, which may equal the count taken
    // last run: forget it so the first result of this run shows (the display stays).
    _forget_pulled_entry();
    _pull_latest();
    _timer->start(REFRESH_MS);
}

// Calling this marks the entry as taken, so the caller has to use the result at once: a second
// call for the same entry returns nullptr.
const Json* TwinWidgetBase::_entry_to_take() {
    const TwinHost* host = find_twin_host(this);
    if (!host) return nullptr;
    const Json* entry = host->twin_entry(widget_id);
    if (!entry || !entry->is_object()) return nullptr;
    const std::pair<std::int64_t, std::int64_t> sig{integer_of(*entry, "result_seq"), integer_of(*entry, "cycle_count")};
    // An empty _last_pulled_sig equals no pair, so after a forget any entry passes. After {7, 12},
    // the pair {8, 12} counts as new although the cycle is the same.
    if (_last_pulled_sig == sig) return nullptr;
    _last_pulled_sig = sig;
    return entry;
}

std::string TwinWidgetBase::_reset_confirm_text() const {
    return "Reset the baseline for \"" + widget_label +
           "\"?\n\nPast cycle history is kept (not deleted) -- it's just excluded from the new baseline going forward.";
}

void TwinWidgetBase::_paint_reset_icon(QPainter& painter, double w) {
    if (edit_mode()) {
        // An empty rectangle is what makes mouseReleaseEvent() ignore clicks where the disc was.
        _icon_rect = QRectF();
        return;
    }
    // The hit area is set by painting. For a width of 200 it runs from x 180 to 196 and from y 4
    // to 20.
    _icon_rect = QRectF(w - RESET_ICON_D - RESET_ICON_MARGIN, RESET_ICON_MARGIN, RESET_ICON_D, RESET_ICON_D);
    painter.setPen(QPen(QColor("#8899bb"), 1));
    painter.setBrush(QColor("#ffffff"));
    painter.drawEllipse(_icon_rect);
    painter.setFont(_make_font(9, true));
    painter.setPen(QColor("#6680aa"));
    painter.drawText(_icon_rect, Qt::AlignCenter, QStringLiteral("\u21BA"));
}

void TwinWidgetBase::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the base handler runs, since handling the release may end the gesture.
    const bool gesture = _gesture_in_progress();
    HMIWidget::mouseReleaseEvent(event);
    if (edit_mode() || gesture || event->button() != Qt::LeftButton || _icon_rect.isNull()) return;
    if (!_icon_rect.contains(event->position())) return;
    _confirm_reset_baseline();
}

// The group check comes first, so an unauthorized user gets the warning and never the question.
void TwinWidgetBase::_confirm_reset_baseline() {
    if (!is_authorized(reset_baseline_groups)) {
        twin_prompts().warning(window(), "Reset Baseline",
                               "You're not authorized to reset this widget's baseline.\n"
                               "Ask an authorized user, or adjust it from the Properties panel in Dev Tool.");
        return;
    }
    if (!twin_prompts().question(window(), "Reset Baseline", _reset_confirm_text())) return;
    // Looked up again: the question kept the event loop running.
    TwinHost* host = find_twin_host(this);
    if (!host) return;
    // The display is cleared only after the host reports success; otherwise it keeps showing the
    // old result.
    if (host->reset_twin_baseline(widget_id, widget_label)) _on_baseline_reset();
}

Json TwinWidgetBase::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["db_path"] = db_path;
    Json groups = _reset_groups_record;
    if (!groups.is_array() || groups.size() != reset_baseline_groups.size() ||
        !std::all_of(groups.begin(), groups.end(), [](const Json& g) { return g.is_string(); }) ||
        groups.get<std::vector<std::string>>() != reset_baseline_groups)
        groups = reset_baseline_groups;
    d["reset_baseline_groups"] = std::move(groups);
    // Values go out as stored, whatever their type, and fields still at their default are written
    // too.
    if (_fields)
        for (const Field& f : *_fields) d[f.key] = field(f.key);
    return d;
}

void TwinWidgetBase::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    const auto path = d.find("db_path");
    db_path = path == d.end() ? Json("") : *path;
    const auto groups = d.find("reset_baseline_groups");
    _reset_groups_record = groups == d.end() ? Json::array() : *groups;
    reset_baseline_groups.clear();
    if (_reset_groups_record.is_array())
        for (const Json& g : _reset_groups_record)
            if (g.is_string()) reset_baseline_groups.push_back(g.get<std::string>());
    if (_fields)
        for (const Field& f : *_fields) {
            // A missing key takes the default, not the widget's former value: a leak test record
            // without p_ultimate loads as 5.0. A present value of the wrong type is kept.
            const auto it = d.find(f.key);
            _config[f.key] = it == d.end() ? f.fallback : *it;
        }
    update();
}

}  // namespace velquor
