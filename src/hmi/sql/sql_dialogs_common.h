// What the SQL connection and cell access dialogs share: their styles and texts, small widget
// makers, and the watcher that brings background probe results back to the GUI thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "logic/st/sql_client.h"

class QDialog;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QObject;
class QPushButton;
class QTimer;
class QWidget;

namespace velquor::sql {

inline constexpr const char* C_ACCENT = "#2563ab";
inline constexpr const char* C_PANEL_BG = "#f0f2f7";
inline constexpr const char* EDIT_SS =
    "background:#ffffff; border:1px solid #c8d0e0; padding:2px 4px; min-height:20px;";
inline constexpr const char* OK_SS = "color:#1a7f37; background:transparent;";
inline constexpr const char* ERR_SS = "color:#c62828; background:transparent;";
inline constexpr const char* INFO_SS = "color:#6680aa; background:transparent;";
inline constexpr const char* AUTH_SQL = "SQL Server login";
inline constexpr const char* AUTH_WINDOWS = "Windows authentication";
extern const char* const LOCAL_SETUP_HINT;

struct LocalPreset {
    const char* label;
    const char* server;
    int port;  // 0: the default port
};
extern const std::vector<LocalPreset> LOCAL_PRESETS;

// The settings of a connection made with Add (a fresh copy each call).
Json default_connection();
// Runs one statement on a throwaway connection made from an unsaved record; the studio's SQL
// client unless a test puts its own in place.
using Probe = std::function<std::shared_ptr<logic::SqlFuture>(const Json& cfg, const std::string& query,
                                                              std::vector<logic::SqlValue> params)>;
Probe studio_probe();

// A value of the server's answer as Python's str() shows it (NULL is "None").
std::string sql_value_text(const logic::SqlValue& value);

// Placeholder of an optional tag field, empty for keys without one.
QString tag_placeholder(std::string_view key);

// The style sheet every SQL dialog sets on itself.
QString panel_style();
QPushButton* accent_button(const QString& text);
// A list over a row of buttons, in the order of `buttons`.
std::tuple<QWidget*, QListWidget*, std::vector<QPushButton*>> side_list(const std::vector<QString>& buttons);
QLabel* hint(const QString& text);
// The bottom row of a dialog: a stretch, then the accent "Close" button, which accepts it.
QHBoxLayout* close_row(QDialog* dialog);
// Whether `server` names this PC (only the loopback names count).
bool is_local_server(std::string_view server);

// Polls probe futures every 50 ms on the GUI thread and runs each callback once its future has
// finished: (result, "") on success, (none, the failure's text or its type name) on failure.
// The timer is a child of the owner, so nothing is delivered once the owner is gone.
class FutureWatcher {
public:
    using Callback = std::function<void(std::optional<logic::SqlResult>, std::string)>;

    explicit FutureWatcher(QObject* parent);
    FutureWatcher(const FutureWatcher&) = delete;
    FutureWatcher& operator=(const FutureWatcher&) = delete;

    // Never runs the callback here, even for a future that has already finished.
    void watch(std::shared_ptr<logic::SqlFuture> future, Callback callback);

    std::size_t pending() const noexcept { return _jobs.size(); }
    bool polling() const;

private:
    void _poll();

    struct Job {
        std::shared_ptr<logic::SqlFuture> future;
        Callback callback;
    };
    std::vector<Job> _jobs;
    QTimer* _timer;
};

}  // namespace velquor::sql
