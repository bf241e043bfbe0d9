/*
 * Keeps the last value of each received tag and works out from those values which alarm rows are
 * active. receive_tag drives it: the value is stored, then the banner either binds to its window's
 * shared log or looks for transitions itself, and the flash timer, picture and tables follow. A
 * row that turns active opens a log entry, and one that turns inactive marks that same entry
 * inactive. _prev_active and _current_log_entry run parallel to the rows, so _ensure_tracking has
 * to come before they are indexed. The fixed table and its bar are built on first use, so merely
 * reading one of their on-demand members can create them.
 */
#include "hmi/widgets/alarm_banner.h"

#include <algorithm>
#include <utility>

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/datetime_value.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {

using alarm_banner::row_text;

// A text field of a row as row_text gives it, without a copy when it is a text: a banner of
// hundreds of rows is checked on every value of any of its tags.
const std::string& row_field(const Json& row, const char* key, std::string& spare) {
    // The result refers either into the row or to spare, so both must outlive its use, and the
    // next call with the same spare may overwrite it. That is why _row_active, which holds two
    // fields at once, passes two spares.
    if (row.is_object()) {
        const auto it = row.find(key);
        if (it != row.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    spare = row_text(row, key);
    return spare;
}

// Six whole numbers, or nothing: anything else loads the default widths.
std::optional<std::vector<int>> six_widths(const Json& d) {
    // One bad entry drops the whole list. 120 and 120.0 are both taken as 120, 120.5 is refused,
    // and whole numbers out of range are held: -5 becomes 0 and 250000 becomes 100000.
    const auto it = d.find("column_widths");
    if (it == d.end() || !it->is_array() || it->size() != AlarmBannerWidget::LOG_COLS.size()) return std::nullopt;
    std::vector<int> out;
    for (const Json& w : *it) {
        if (w.is_number_integer()) {
            out.push_back(static_cast<int>(std::clamp<long long>(w.get<long long>(), 0, 100000)));
        } else if (w.is_number_float() && w.get<double>() == static_cast<double>(static_cast<long long>(w.get<double>()))) {
            out.push_back(static_cast<int>(std::clamp<double>(w.get<double>(), 0, 100000)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

AlarmBannerWidget::AlarmBannerWidget(QWidget* parent)
    : HMIWidget(parent),
      alarms(std::make_shared<Json>(alarm_banner::DEFAULT_ALARMS())),
      column_widths(LOG_COL_DEFAULT_WIDTHS.begin(), LOG_COL_DEFAULT_WIDTHS.end()),
      _alarm_log(std::make_shared<AlarmLog>()) {
    widget_label = "Alarms";
    set_font_size(10);
    // The timer is a member as well as a child. Members are destroyed before the QObject base
    // deletes its children, and the timer leaves the child list as it goes, so it is not deleted
    // twice.
    _flash_timer.setParent(this);
    _flash_timer.setInterval(FLASH_MS);
    connect(&_flash_timer, &QTimer::timeout, this, &AlarmBannerWidget::_on_flash_tick);

    // One maker for the three: the bar and the table come together.
    _fixed_toolbar = [this] { return _fixed_parts().toolbar; };
    _btn_export_fixed = [this] { return _fixed_parts().export_button; };
    _fixed_table = [this] { return _fixed_parts().table; };

    _display_mode = "Popup";
    resize(320, 40);
    // The banner paints its own picture; the sheet that keeps the surface's background and border
    // off the bar and the table comes with them, so a banner that never shows them carries none
    // (a sheet costs every widget several KB of rule caches).
    _show_through_container_sheets();
}

AlarmBannerWidget::~AlarmBannerWidget() {
    // The window belongs to the banner's top-level window; without its banner it would show a
    // log nobody refreshes.
    if (_list_dialog) {
        QDialog* dialog = _list_dialog;
        // Cleared before close(), so code that runs while the window closes finds no list window
        // on the banner. deleteLater leaves the deletion to the event loop.
        _list_dialog = nullptr;
        dialog->close();
        dialog->deleteLater();
    }
}

QTableWidget* AlarmBannerWidget::_new_log_table(QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(LOG_COLS.size()), parent);
    QStringList headers;
    for (const char* c : LOG_COLS) headers << QString::fromUtf8(c);
    table->setHorizontalHeaderLabels(headers);
    QHeaderView* header = table->horizontalHeader();
    // With no cascading and no stretched last section, a drag changes the width of its own column
    // alone, and a resize of the table does not reach _on_column_resized as if the operator had
    // dragged.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setCascadingSectionResizes(false);
    header->setStretchLastSection(false);
    _apply_column_widths(table);
    // Connected after the stored widths are applied, so only the operator's drags are recorded.
    connect(header, &QHeaderView::sectionResized, this, &AlarmBannerWidget::_on_column_resized);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With sorting on, a QTableWidget moves rows while their cells are being set, which would mix
    // up entries during a refill.
    table->setSortingEnabled(false);
    return table;
}

void AlarmBannerWidget::_apply_column_widths(QTableWidget* table) { _apply_column_widths(table, column_widths); }

void AlarmBannerWidget::_apply_column_widths(QTableWidget* table, const std::vector<int>& widths) {
    // setColumnWidth sends sectionResized at once, and _on_column_resized ignores it while the
    // flag is set. The former value is put back rather than false, so a nested call does not lift
    // the guard of the outer one.
    const bool outer = _applying_widths;
    _applying_widths = true;
    for (std::size_t i = 0; i < widths.size() && i < LOG_COLS.size(); ++i)
        table->setColumnWidth(static_cast<int>(i), widths[i]);
    _applying_widths = outer;
}

// The icon's font is made from the icon size at each paint, so a repaint is enough.
void AlarmBannerWidget::_update_fonts() { update(); }

bool AlarmBannerWidget::_row_active(const Json& alarm) const {
    std::string tag_spare, condition_spare;
    const std::string& tag = row_field(alarm, "tag", tag_spare);
    // A row without a tag is never active, whatever its condition says.
    if (tag.empty()) return false;
    const auto it = _tag_values.find(tag);
    // A null pointer tells the rule that no value has arrived for this tag yet, which differs from
    // a value that is null.
    return alarm_banner::_value_matches(it == _tag_values.end() ? nullptr : &it->second,
                                        row_field(alarm, "condition", condition_spare));
}

std::vector<std::string> AlarmBannerWidget::_active_messages() const {
    std::vector<std::string> out;
    if (!alarms || !alarms->is_array()) return out;
    for (const Json& alarm : *alarms)
        if (_row_active(alarm)) out.push_back(row_text(alarm, "message"));
    return out;
}

// Stops at the first active row and builds no message texts, unlike _active_messages.
bool AlarmBannerWidget::_any_active() const {
    if (!alarms || !alarms->is_array()) return false;
    for (const Json& alarm : *alarms)
        if (_row_active(alarm)) return true;
    return false;
}

void AlarmBannerWidget::set_max_log_entries(long long n) {
    // Stores the held value, while from_dict stores the number as read and leaves the limits to
    // _log_cap. The log is cut here at once instead of at the next alarm.
    max_log_entries = clamp_max_log_entries(n);
    _alarm_log->trim_to(static_cast<std::size_t>(max_log_entries));
}

void AlarmBannerWidget::_ensure_tracking() {
    const std::size_t n = alarms && alarms->is_array() ? alarms->size() : 0;
    // The row count is the sole test: a row edited in place keeps its state, while an added or
    // removed row resets them all, so a row that is active then counts as newly active at the next
    // check.
    if (_prev_active.size() == n) return;
    _prev_active.assign(n, false);
    _current_log_entry.assign(n, nullptr);
}

void AlarmBannerWidget::_check_alarm_transitions() {
    _ensure_tracking();
    // Taken once, at the first new alarm of this pass, so alarms raised by the same value carry
    // the same time.
    std::optional<std::string> stamp;
    const std::size_t cap = static_cast<std::size_t>(_log_cap());
    for (std::size_t i = 0; i < _prev_active.size(); ++i) {
        const Json& alarm = (*alarms)[i];
        const bool active = _row_active(alarm);
        const bool was = _prev_active[i];
        if (active && !was) {
            if (!stamp) stamp = alarm_banner::now_text();
            AlarmLogEntryPtr entry = alarm_banner::new_occurrence(alarm, *stamp);
            _alarm_log->append(entry);
            _current_log_entry[i] = entry;
            // Takes off as many entries as were just added, so the log stops growing without being
            // cut down: with a cap of 10, a log of 10 goes to 11 and back to 10, and a log of 15
            // stays at 15.
            if (_alarm_log->size() > cap) _alarm_log->trim_to(_alarm_log->size() - 1);
        } else if (!active && was) {
            // The kept pointer leads straight to the occurrence this row opened, without a search
            // through the log.
            if (_current_log_entry[i]) _alarm_log->set_active(*_current_log_entry[i], false);
            _current_log_entry[i] = nullptr;
        }
        _prev_active[i] = active;
    }
}

void AlarmBannerWidget::_sync_timers() {
    const bool run = _any_active() && !edit_mode();
    if (run) {
        // start() on a running QTimer begins its interval anew, so values arriving faster than
        // every 500 ms would hold off the tick for good.
        if (!_flash_timer.isActive()) _flash_timer.start();
    } else {
        _flash_timer.stop();
        // Back to the bright phase, so the next alarm does not begin with the darkened colour.
        _flash_on = true;
    }
}

const AlarmBannerWidget::FixedParts& AlarmBannerWidget::_fixed_parts() {
    // Later calls return the same parts. The widgets are children of the banner, which deletes
    // them; _fixed merely points at them.
    if (_fixed) return *_fixed;
    setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* toolbar = new QWidget(this);
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch();
    auto* export_button = new QPushButton(QStringLiteral("Export PDF\u2026"), toolbar);
    export_button->setStyleSheet(QStringLiteral(
        "background:#2563ab; color:white; padding:2px 10px; border-radius:3px; font-size:8pt;"));
    connect(export_button, &QPushButton::clicked, this, [this] { _export_pdf(); });
    bar->addWidget(export_button);
    toolbar->hide();
    layout->addWidget(toolbar);

    auto* table = _new_log_table(this);
    table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; font-size:8pt;"));
    table->hide();
    layout->addWidget(table);

    // Mouse events over the cells go to the table's viewport, not to the table, so it needs the
    // filter as well as the header, the table and the button.
    table->viewport()->installEventFilter(this);
    table->horizontalHeader()->installEventFilter(this);
    table->installEventFilter(this);
    export_button->installEventFilter(this);
    // Replaces the widths _new_log_table took from column_widths, which may hold drags from
    // another table. The header is already connected, and the guard in _apply_column_widths keeps
    // this out of the saved widths.
    _apply_column_widths(table, _fixed_table_widths);
    _fixed = FixedParts{toolbar, export_button, table};
    return *_fixed;
}

void AlarmBannerWidget::set_edit_mode(bool value) {
    // The base goes first because _sync_timers asks edit_mode(), which has to give the new mode.
    HMIWidget::set_edit_mode(value);
    _sync_timers();
    if (!value) {
        if (AlarmLogStore* store = _shared_log_store()) {
            // The shared log is bound before the table is filled, so the table does not show the
            // banner's former list.
            _attach_shared_log(*store);
            if (_display_mode == "Fixed") _populate_alarm_table(_fixed_table);
        }
    } else if (_list_dialog) {
        _list_dialog->close();
    }
}

void AlarmBannerWidget::set_display_mode(const std::string& mode) {
    // The text is kept as given and saved that way; anything other than "Fixed" behaves as the
    // popup.
    _display_mode = mode;
    _sync_fixed_table();
    update();
}

void AlarmBannerWidget::_sync_fixed_table() {
    const bool fixed = _display_mode == "Fixed";
    // A popup banner that never showed its table has none.
    if (!fixed && !_fixed_parts_made()) return;
    _fixed_table->setVisible(fixed);
    _fixed_toolbar->setVisible(fixed);
    if (fixed) _populate_alarm_table(_fixed_table);
}

void AlarmBannerWidget::_on_flash_tick() {
    _flash_on = !_flash_on;
    update();
}

std::set<std::string> AlarmBannerWidget::all_tags() const {
    std::set<std::string> tags;
    if (!alarms || !alarms->is_array()) return tags;
    for (const Json& alarm : *alarms)
        if (std::string tag = row_text(alarm, "tag"); !tag.empty()) tags.insert(std::move(tag));
    return tags;
}

// Asks the same question as a search in all_tags() but builds no set. The early return keeps an
// empty name from matching rows without a tag.
bool AlarmBannerWidget::uses_tag(const std::string& name) const {
    if (name.empty() || !alarms || !alarms->is_array()) return false;
    std::string spare;
    for (const Json& alarm : *alarms)
        if (row_field(alarm, "tag", spare) == name) return true;
    return false;
}

void AlarmBannerWidget::receive_tag(const std::string& name, const Json& value) {
    // Stored before anything else, because both the transition check and the timer's question
    // about active rows read _tag_values.
    _tag_values[name] = value;
    if (AlarmLogStore* store = _shared_log_store()) {
        _attach_shared_log(*store);
        // The window hands a value to its screens before it evaluates the banners: the entry this
        // value raises is in the shared log only once the delivery is over, so the tables are
        // filled again then (once for any number of values in a row).
        if (!_log_refresh_queued) {
            _log_refresh_queued = true;
            // Passing the banner as context drops the call if the banner is destroyed first.
            QTimer::singleShot(0, this, [this] {
                _log_refresh_queued = false;
                _refresh_log_views();
            });
        }
    } else {
        // Runs solely without a store; where the window evaluates the alarms, a check here as well
        // would log an occurrence twice.
        _check_alarm_transitions();
    }
    _sync_timers();
    update();
    _refresh_log_views();
}

void AlarmBannerWidget::_refresh_log_views() {
    _refresh_alarm_list();
    if (_display_mode == "Fixed") _populate_alarm_table(_fixed_table);
}

// Looked up at each call and not kept, so a banner moved into another window finds that window's
// store.
AlarmLogStore* AlarmBannerWidget::_shared_log_store() const {
    auto* host = window_host<AlarmLogStoreHost>(window());
    return host ? &host->alarm_log_store() : nullptr;
}

void AlarmBannerWidget::_attach_shared_log(AlarmLogStore& store) { _alarm_log = log_for(store, widget_id); }

// The value is not used: alarms get theirs by tag name through receive_tag.
void AlarmBannerWidget::set_value(const Json&) { update(); }

Json AlarmBannerWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    Json rows = Json::array();
    // A null or non-array list is saved as an empty array. The log itself and the tag values are
    // run-time state and are not written.
    if (alarms && alarms->is_array()) rows = *alarms;
    d["alarms"] = std::move(rows);
    d["color_active"] = color_active;
    d["color_idle"] = color_idle;
    d["display_mode"] = _display_mode;
    d["max_log_entries"] = max_log_entries;
    Json widths = Json::array();
    for (int w : column_widths) widths.push_back(w);
    d["column_widths"] = std::move(widths);
    d["config_column_widths"] = config_column_widths;
    d["active_message_out_tag"] = active_message_out_tag;
    return d;
}

void AlarmBannerWidget::from_dict(const Json& d) {
    // Everything is read before anything changes, so a bad record leaves the widget as it was.
    std::optional<Json> rows = record_keys::list_of_maps(d, "alarms");
    const auto active = record_keys::text(d, "color_active");
    const auto idle = record_keys::text(d, "color_idle");
    const auto mode = record_keys::text(d, "display_mode");
    const auto cap = record_keys::whole(d, "max_log_entries");
    const auto out_tag = record_keys::text(d, "active_message_out_tag");
    const std::optional<std::vector<int>> widths = six_widths(d);
    const auto cfg = d.find("config_column_widths");
    HMIWidget::from_dict(d);

    Json new_rows = rows ? std::move(*rows) : alarm_banner::DEFAULT_ALARMS();
    for (Json& row : new_rows) {
        const auto p = row.find("priority");
        // A row without a priority passes null and still ends up with the key, so code after this
        // finds it on each row.
        row["priority"] = alarm_banner::migrate_priority(p == row.end() ? nullptr : &*p);
    }
    // In place: an open alarm list editor keeps editing the banner's list.
    if (!alarms) alarms = std::make_shared<Json>();
    *alarms = std::move(new_rows);
    color_active = active.value_or("#c53030");
    color_idle = idle.value_or("#334155");
    set_display_mode(mode.value_or("Popup"));
    // Kept as read, even outside the limits, so saving again writes the same number; _log_cap
    // holds it in range when it is used.
    max_log_entries = cap.value_or(MAX_LOG_ENTRIES);
    active_message_out_tag = out_tag.value_or("");
    column_widths = widths ? *widths : std::vector<int>(LOG_COL_DEFAULT_WIDTHS.begin(), LOG_COL_DEFAULT_WIDTHS.end());
    _fixed_table_widths = column_widths;
    // Needed even on a first load: set_display_mode above may just have built the table, with the
    // widths from before this record.
    if (_fixed_parts_made()) _apply_column_widths(_fixed_table);
    config_column_widths = cfg != d.end() && cfg->is_array() ? *cfg : Json::array();
}

}  // namespace velquor
