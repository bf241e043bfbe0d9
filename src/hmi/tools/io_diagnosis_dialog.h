#pragma once
// IO Diagnosis: a non-modal window listing every browsable tag with its type, live value and
// description, filtered as the user types, beside a Watch Window of pinned tags that shows when
// each last updated, greys the stale ones, forces values through the host's gated write and
// exports itself as CSV. The dialog writes nothing itself: forces and watch-list changes leave
// through its two signals.
#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QStringList>
#include <QTableWidget>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tools/hub_windows.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"

class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QTimer;

namespace velquor {

// The display text of a tag value: "" for none, "True"/"False", a float in three decimals with
// its trailing zeros and then a bare point dropped ("2.5", "-0", "nan"), an integer's digits, a
// text unchanged.
std::string fmt_io_value(const Json& value);
// Whether a value shows as an on/off state: a boolean, or a number or numeric text (read as
// Python's float() reads it) equal to 0 or 1.
bool is_bool_like(const Json& value);

enum class IoValueStyle { On, Off, Plain };
// On and Off for bool-like values (true or 1 is on), Plain for every other value.
IoValueStyle io_value_style(const Json& value);

// The names of the tag records whose data type is a DATE_TIME type.
std::unordered_set<std::string> io_date_time_names(const Json& tags);

// The Watch Window as a CSV file's text: the header, then name, value and update time per row,
// minimal quoting, CR LF after every record.
std::string watch_csv_text(const std::vector<std::array<std::string, 3>>& rows);

// The tag list. Dragging carries the current row's tag name as plain text, nothing else.
class TagListTable : public QTableWidget {
    Q_OBJECT
public:
    explicit TagListTable(QWidget* parent = nullptr);
    // What a drag carries (the caller owns it); null without a current row.
    QMimeData* drag_data() const;

protected:
    void startDrag(Qt::DropActions supported_actions) override;
};

// The Watch Window's table. A drop adds no row: its text leaves through tag_dropped, and the
// dialog decides whether that names a tag to pin.
class WatchTable : public QTableWidget {
    Q_OBJECT
public:
    explicit WatchTable(QWidget* parent = nullptr);

signals:
    void tag_dropped(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class IODiagnosisDialog : public IODiagnosisWindow {
    Q_OBJECT
public:
    static constexpr const char* C_ACCENT = "#2563ab";
    static constexpr const char* C_PANEL_BG = "#f0f2f7";
    static constexpr double STALE_AFTER_SEC = 3.0;
    // The range the numeric force entry shows; nothing enforces it.
    static constexpr double FORCE_VAL_MIN = -1000000000.0;
    static constexpr double FORCE_VAL_MAX = 1000000000.0;
    // How wide the tag list and the watch table may grow for their texts.
    static constexpr int LEFT_TABLE_MAX_WIDTH = 1200;
    static constexpr int WATCH_TABLE_MAX_WIDTH = 600;
    // The least the tag list and the watch table keep on a screen too narrow for all columns.
    static constexpr int LEFT_TABLE_LEAST_WIDTH = 320;
    static constexpr int WATCH_TABLE_LEAST_WIDTH = 240;
    static const QStringList COLS_ALL;
    static const QStringList COLS_WATCH;

    // Where the dialog reads the time: seconds of a monotonic clock for staleness, and the wall
    // clock shown as each update's time of day.
    struct Clock {
        std::function<double()> monotonic;
        std::function<std::time_t()> wall;
        static Clock system();
    };
    using Keyboard = std::function<std::pair<QString, bool>(QWidget* parent, const QString& title,
                                                            const QString& current)>;
    using Keypad = std::function<std::optional<double>(QWidget* parent, const NumericEntryRequest& request)>;
    // TRUE or FALSE for a BOOL; nothing when cancelled. `current` is the value shown, if known.
    using BoolChoice = std::function<std::optional<bool>(QWidget* parent, const QString& title, std::optional<bool> current)>;
    using MenuRunner = std::function<QAction*(QMenu* menu, const QPoint& global)>;

    // tags: browsable tag records (name, data_type, description); value_cache: tag name to its
    // last value; watch_tags: the names to pin, of which only listed tags are kept.
    IODiagnosisDialog(Json tags, const Json& value_cache, const Json& watch_tags, QWidget* parent = nullptr);

    void set_tags(const Json& tags) override;
    // A live or written value; names outside the tag list are ignored.
    void update_tag(const std::string& name, const Json& value) override;
    void set_cross_reference_finder(std::function<Json(const std::string&)> find,
                                    std::function<void(const Json&)> jump) override;
    // Pins a listed tag that is not pinned yet; anything else changes nothing.
    void add_watch(const QString& tag_name);

    // The seams of the prompts and menus; the defaults are the touch dialogs and the real boxes.
    Clock clock = Clock::system();
    Keyboard keyboard;
    Keypad keypad;
    BoolChoice bool_choice;
    // Empty: the registered touch picker, looked up at each force.
    TouchInput::DateTimePicker datetime_picker;
    LogicPrompts prompts = LogicPrompts::standard();
    MenuRunner run_menu;

    Json _tags = Json::array();
    std::unordered_set<std::string> _tag_names;
    std::unordered_set<std::string> _dt_names;
    std::function<Json(const std::string&)> _find_cross_references;
    std::function<void(const Json&)> _jump_to_cross_reference;
    std::unordered_map<std::string, Json> _values;
    std::unordered_map<std::string, double> _updated_at;
    std::unordered_map<std::string, std::string> _updated_str;
    std::vector<std::string> _watch;
    std::unordered_map<std::string, int> _row_by_name;
    std::unordered_map<std::string, int> _watch_row_by_name;
    QLineEdit* _filter = nullptr;
    QLabel* _count_lbl = nullptr;
    TagListTable* _left_table = nullptr;
    WatchTable* _watch_table = nullptr;
    QTimer* _stale_timer = nullptr;

    // ---- tag list and live values
    Json _shown(const std::string& name) const;
    void _colorize(QTableWidgetItem* item, const Json& shown) const;
    void _show_value(QTableWidgetItem* item, const Json& shown) const;
    void _populate_left(const QString& filter_text = {});
    // Once a table's columns grew: the window takes the width its panes then need, as far as its
    // screen holds it; past that the tag list gives way, and its columns scroll inside its pane.
    void _room_for_tables();
    void _fit_room_to_tables();
    bool _room_pending = false;
    void showEvent(QShowEvent* event) override;
    void _apply_filter(const QString& text);
    void _open_filter_keyboard();
    void _left_context_menu(const QPoint& pos);
    void _refresh_stale_styles();
    void _open_cross_reference(const std::string& tag_name);

    // ---- Watch Window
    void _populate_watch();
    void _set_watch_row(int row, const std::string& name);
    void _watch_context_menu(const QPoint& pos);
    void _on_watch_double_clicked(int row, int col);
    // Whether a force can be asked for: a DATE_TIME tag needs the date/time picker.
    bool _can_force(const std::string& name) const;
    void _prompt_force_value(const std::string& name);
    void _remove_watch_selected();
    void _remove_watch_rows(std::vector<int> rows);
    void _clear_watch();
    void _export_watch_csv();

private:
    // The "%H:%M:%S" text of the wall clock now, formatted once per second.
    const std::string& _time_of_day();
    std::string _data_type_of(const std::string& name) const;
    void _emit_watch_list();
    QAction* _exec_menu(QMenu* menu, const QPoint& pos, QWidget* viewport);

    std::time_t _stamp_second = -1;
    std::string _stamp_text;
    QFont _font_regular;
    QFont _font_bold;
};

// The window factory the main window opens IO Diagnosis through.
IODiagnosisWindow* open_io_diagnosis(const IODiagnosisRequest& request);

}  // namespace velquor
