#pragma once
// AlarmBannerWidget: watches a list of alarms (tag, condition, message, priority, group) and keeps
// a log of their occurrences. "Popup" shows a warning icon that flashes while an alarm is active
// and opens the alarm list window on a Run-mode click; "Fixed" is the log table itself with an
// Export PDF button. In a window that keeps the alarm log store the log is the store's list for
// the widget id and the window evaluates the alarms; elsewhere the banner evaluates them itself.
//
// The class is spread over alarm_banner.cpp (rules, record, evaluation), alarm_banner_input.cpp
// (icon and pointer input), alarm_banner_list.cpp (the alarm list window) and
// alarm_banner_report.cpp (the log table and the PDF report).
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QMetaType>
#include <QPointer>
#include <QTimer>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "session/data/alarm_log_store.h"
#include "session/data/alarm_banner_rules.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/on_demand.h"

class QDialog;
class QPushButton;
class QTableWidget;

namespace velquor {

class AlarmBannerWidget : public HMIWidget {
    Q_OBJECT

public:
    static constexpr std::array<const char*, 6> LOG_COLS{"Date/Time", "Message", "Priority",
                                                          "Group",     "Status",  "ACK"};
    static constexpr std::array<int, 6> LOG_COL_DEFAULT_WIDTHS{130, 220, 100, 100, 100, 100};
    static constexpr int FLASH_MS = 500;

    explicit AlarmBannerWidget(QWidget* parent = nullptr);
    ~AlarmBannerWidget() override;

    // Saved settings. The alarm rows are one list shared with the editors that change it in
    // place (they may outlive the banner).
    std::shared_ptr<Json> alarms;
    std::string color_active = "#c53030";
    std::string color_idle = "#334155";
    long long max_log_entries = MAX_LOG_ENTRIES;  // as stored; every use holds it in 10..5000
    std::string active_message_out_tag;
    std::vector<int> column_widths;
    Json config_column_widths = Json::array();

    // Run-time state.
    std::unordered_map<std::string, Json> _tag_values;
    bool _flash_on = true;
    QPointer<QDialog> _list_dialog;
    // The alarm list editor the properties panel opened for this banner (it deletes itself).
    QPointer<QDialog> _alarm_config_dialog;
    AlarmLogPtr _alarm_log;
    std::vector<bool> _prev_active;
    std::vector<AlarmLogEntryPtr> _current_log_entry;
    QTimer _flash_timer;
    // The log table and its Export PDF bar of the "Fixed" display, made when first shown or used.
    OnDemand<QWidget> _fixed_toolbar;
    OnDemand<QPushButton> _btn_export_fixed;
    OnDemand<QTableWidget> _fixed_table;
    // The boxes and the save dialog, replaceable so that tests answer them.
    LogicPrompts prompts = LogicPrompts::standard();

    const std::string& display_mode() const { return _display_mode; }
    void set_display_mode(const std::string& mode);
    void set_edit_mode(bool value) override;
    void set_max_log_entries(long long n);
    // The cap in force: max_log_entries held in 10..5000.
    int _log_cap() const { return clamp_max_log_entries(max_log_entries); }

    void _update_fonts() override;
    // Whether the row's tag holds a value that meets its condition.
    bool _row_active(const Json& alarm) const;
    std::vector<std::string> _active_messages() const;
    bool _any_active() const;
    void _ensure_tracking();
    void _check_alarm_transitions();
    void _sync_timers();
    void _sync_fixed_table();
    void _on_flash_tick();
    std::set<std::string> all_tags() const override;
    bool uses_tag(const std::string& name) const override;
    void receive_tag(const std::string& name, const Json& value) override;
    // The store of the banner's top-level window, or nullptr.
    AlarmLogStore* _shared_log_store() const;
    void set_value(const Json& value) override;

    void _on_column_resized(int index, int old_size, int new_size);

    void _open_alarm_list();
    void _acknowledge_selected();
    void _delete_selected();
    void _refresh_alarm_list();

    // Refills the table with the log, newest first, unless it already shows this log at its
    // current change count. Selected rows stay selected by the entries they show.
    void _populate_alarm_table(QTableWidget* table);
    std::string _build_alarm_report_html() const;
    void _export_pdf();

    Json to_dict() const override;
    void from_dict(const Json& d) override;

    // The table of the open alarm list window, or nullptr.
    QTableWidget* _list_table() const;
    // The log entries shown on the selected rows of the table, in row order.
    static std::vector<AlarmLogEntryPtr> _selected_entries(const QTableWidget* table);

protected:
    bool eventFilter(QObject* source, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void _paint_popup_icon(QPainter& painter);

private:
    void _attach_shared_log(AlarmLogStore& store);
    void _apply_column_widths(QTableWidget* table);
    void _apply_column_widths(QTableWidget* table, const std::vector<int>& widths);
    QTableWidget* _new_log_table(QWidget* parent);
    struct FixedParts {
        QWidget* toolbar;
        QPushButton* export_button;
        QTableWidget* table;
    };
    std::optional<FixedParts> _fixed;
    // The widths the fixed table holds from the last record read (or the defaults): a table made
    // later starts from them, not from drags in the alarm list window.
    std::vector<int> _fixed_table_widths{LOG_COL_DEFAULT_WIDTHS.begin(), LOG_COL_DEFAULT_WIDTHS.end()};
    const FixedParts& _fixed_parts();
    bool _fixed_parts_made() const { return _fixed.has_value(); }

    std::string _display_mode = "Popup";
    // The alarm list window and the fixed table refilled from the log.
    void _refresh_log_views();
    bool _log_refresh_queued = false;
    // Set while stored widths are applied to a table, so the header's echo writes nothing back.
    bool _applying_widths = false;
};

// The icon's size for a widget of w x h pixels: max(6, m - max(2, round(m / 10))), m = min(w, h),
// rounding half to even.
int alarm_icon_size(int w, int h);
// The point size of the icon's exclamation mark for an icon of `size` pixels.
int alarm_mark_point_size(int size);
// The alarm list window's initial height for a log of n entries.
int alarm_list_height(std::size_t n);

}  // namespace velquor

Q_DECLARE_METATYPE(velquor::AlarmLogEntryPtr)
