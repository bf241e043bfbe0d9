#include "hmi/sql/sql_dialogs_common.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>

#include "core/py_number.h"

#include "session/sql/sql_client.h"

namespace velquor::sql {

const char* const LOCAL_SETUP_HINT =
    "For SQL Server on this PC check: TCP/IP enabled in SQL Server Configuration Manager (Express ships "
    "with it off) and the service restarted; for localhost\\SQLEXPRESS the SQL Server Browser service "
    "running (or give the instance a fixed port and use localhost + Port); for a SQL login, Mixed Mode "
    "authentication turned on.";

const std::vector<LocalPreset> LOCAL_PRESETS = {
    {"SQL Server Express (localhost\\SQLEXPRESS)", "localhost\\SQLEXPRESS", 0},
    {"Default instance (localhost)", "localhost", 0},
    {"Fixed port 1433 (localhost, port 1433)", "localhost", 1433},
};

Json default_connection() {
    Json c = Json::object();
    c["server"] = "localhost\\SQLEXPRESS";
    c["database"] = "";
    c["windows_auth"] = true;
    c["timeout_s"] = 10;
    c["login_timeout_s"] = 5;
    return c;
}

Probe studio_probe() {
    return [](const Json& cfg, const std::string& query, std::vector<logic::SqlValue> params) {
        return client().probe(cfg, query, std::move(params));
    };
}

std::string sql_value_text(const logic::SqlValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return "None";
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* d = std::get_if<double>(&v)) return py_float_repr(*d);
    return "?";
}

QString tag_placeholder(std::string_view key) {
    if (key == "column_tag") return QStringLiteral("Optional: STRING tag with the column name (overrides Column)");
    if (key == "read_ack_tag") return QStringLiteral("Optional: TRUE after a successful read");
    if (key == "write_ack_tag") return QStringLiteral("Optional: TRUE after a successful write");
    if (key == "error_tag") return QStringLiteral("Optional BOOL: TRUE when the last read/write failed");
    return {};
}

QString panel_style() { return QStringLiteral("background:%1; color:#1e2d4a;").arg(C_PANEL_BG); }

QPushButton* accent_button(const QString& text) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(QStringLiteral("background:%1; color:white; padding:5px 16px; border-radius:4px;").arg(C_ACCENT));
    return b;
}

std::tuple<QWidget*, QListWidget*, std::vector<QPushButton*>> side_list(const std::vector<QString>& buttons) {
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListWidget;
    list->setStyleSheet(QStringLiteral("background:#ffffff;"));
    v->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    std::vector<QPushButton*> made;
    for (const QString& text : buttons) {
        auto* b = new QPushButton(text);
        row->addWidget(b);
        made.push_back(b);
    }
    v->addLayout(row);
    return {column, list, made};
}

QLabel* hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt; background:transparent;"));
    return l;
}

QHBoxLayout* close_row(QDialog* dialog) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = accent_button(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return row;
}

bool is_local_server(std::string_view server) {
    server = server.substr(0, server.find('\\'));
    server = server.substr(0, server.find(','));
    std::string host;
    for (char ch : server) host += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto space = [](unsigned char ch) { return std::isspace(ch) != 0; };
    host.erase(host.begin(), std::find_if_not(host.begin(), host.end(), space));
    host.erase(std::find_if_not(host.rbegin(), host.rend(), space).base(), host.end());
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

FutureWatcher::FutureWatcher(QObject* parent) : _timer(new QTimer(parent)) {
    _timer->setInterval(50);
    QObject::connect(_timer, &QTimer::timeout, _timer, [this] { _poll(); });
}

void FutureWatcher::watch(std::shared_ptr<logic::SqlFuture> future, Callback callback) {
    _jobs.push_back({std::move(future), std::move(callback)});
    _timer->start();
}

bool FutureWatcher::polling() const { return _timer->isActive(); }

void FutureWatcher::_poll() {
    // Walk by index: a callback may watch a new job, which this same pass then examines. Each
    // finished job leaves the list before its callback runs, so a throwing callback can never
    // have its job delivered twice.
    std::vector<Job> pending;
    std::size_t i = 0;
    while (i < _jobs.size()) {
        if (!_jobs[i].future->done()) {
            pending.push_back(std::move(_jobs[i]));
            _jobs.erase(_jobs.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        Job job = std::move(_jobs[i]);
        _jobs.erase(_jobs.begin() + static_cast<std::ptrdiff_t>(i));
        std::optional<logic::SqlResult> result;
        std::string error;
        switch (job.future->outcome()) {
            case logic::SqlFuture::Outcome::Result: result = job.future->result(); break;
            case logic::SqlFuture::Outcome::Failure: error = error_text(job.future->failure()); break;
            default: error = "cancelled"; break;
        }
        if (!result && error.empty()) error = "unknown error";
        try {
            job.callback(std::move(result), std::move(error));
        } catch (...) {
            _jobs.insert(_jobs.begin(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
            if (_jobs.empty()) _timer->stop();
            throw;
        }
    }
    _jobs = std::move(pending);
    if (_jobs.empty()) _timer->stop();
}

}  // namespace velquor::sql
