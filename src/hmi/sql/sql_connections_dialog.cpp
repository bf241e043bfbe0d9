#include "hmi/sql/sql_connections_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/tag_value.h"
#include "hmi/qt_text.h"

namespace velquor::sql {

namespace {

// Spin boxes clamp to their own ranges; this only keeps huge numbers inside an int.
int record_int(const Json& rec, const char* key, int fallback) {
    auto it = rec.find(key);
    if (it == rec.end()) return fallback;
    const std::optional<std::int64_t> v = value_to_int(*it);
    if (!v) return fallback;
    return static_cast<int>(std::clamp<std::int64_t>(*v, -1'000'000, 1'000'000));
}

QString record_text(const Json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

SqlConnectionsDialog::SqlConnectionsDialog(Json& connections, Json* cell_entries, QWidget* parent)
    : QDialog(parent), _conns(connections), _cells(cell_entries ? *cell_entries : _own_cells), _watcher(this) {
    if (!_conns.is_object()) _conns = Json::object();
    setWindowTitle(QStringLiteral("SQL Connections"));
    setMinimumSize(800, 600);
    setStyleSheet(panel_style());

    auto* root = new QVBoxLayout(this);
    root->addWidget(hint(QStringLiteral(
        "Named SQL Server connections. Logic uses them by name (SQL_READ / SQL_WRITE: Conn := 'MES'), and so "
        "does SQL Cell Access. Queries run in the background, so a slow or offline server never stalls the PLC "
        "connections.")));

    auto* split = new QSplitter(Qt::Horizontal);
    auto [column, list, buttons] = side_list({QStringLiteral("Add"), QStringLiteral("Rename"), QStringLiteral("Delete")});
    _list = list;
    connect(buttons[0], &QPushButton::clicked, this, [this] { _add(); });
    connect(buttons[1], &QPushButton::clicked, this, [this] { _rename(); });
    connect(buttons[2], &QPushButton::clicked, this, [this] { _delete(); });
    connect(_list, &QListWidget::currentItemChanged, this, [this] { _on_select(); });
    split->addWidget(column);

    _form_box = new QGroupBox(QStringLiteral("Connection"));
    auto* form = new QFormLayout(_form_box);
    // On a narrow or scaled-up screen a caption goes above its field rather than either being cut.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    _server = new QLineEdit;
    _server->setPlaceholderText(QStringLiteral("192.168.1.50\\SQLEXPRESS  or  SQLHOST"));
    _server->setToolTip(QStringLiteral(
        "Host name or IP. For a named instance write HOST\\INSTANCE (needs the SQL Server Browser service) or "
        "set the Port instead."));
    _port = new QSpinBox;
    _port->setRange(0, 65535);
    _port->setSpecialValueText(QStringLiteral("Default (1433)"));
    _port->setToolTip(QStringLiteral("Leave at Default for port 1433 or a named instance found via SQL Browser."));
    _database = new QLineEdit;
    _database->setPlaceholderText(QStringLiteral("e.g. Production"));
    _auth = new QComboBox;
    _auth->addItems({QString::fromUtf8(AUTH_SQL), QString::fromUtf8(AUTH_WINDOWS)});
    _user = new QLineEdit;
    _password = new QLineEdit;
    _password->setEchoMode(QLineEdit::Password);
    _show_pw = new QCheckBox(QStringLiteral("Show"));
    connect(_show_pw, &QCheckBox::toggled, this,
            [this](bool on) { _password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    auto* pw_row = new QWidget;
    auto* pw_layout = new QHBoxLayout(pw_row);
    pw_layout->setContentsMargins(0, 0, 0, 0);
    pw_layout->addWidget(_password, 1);
    pw_layout->addWidget(_show_pw);
    _timeout = new QSpinBox;
    _timeout->setRange(1, 300);
    _timeout->setSuffix(QStringLiteral(" s"));
    _login_timeout = new QSpinBox;
    _login_timeout->setRange(1, 60);
    _login_timeout->setSuffix(QStringLiteral(" s"));
    _saf = new QCheckBox(QStringLiteral("Buffer SQL_WRITE records on this PC while the server is unreachable"));
    _saf->setToolTip(QStringLiteral(
        "Every SQL_WRITE on this connection is saved to <project>_sql_outbox.db first and sent in order. If the "
        "server can't be reached the FB still reports Done (with Buffered = TRUE) and the records are sent "
        "automatically once it is back, also after a restart. Use a unique index on the table so a record that "
        "was retried after a dropped link can never be stored twice."));
    _retry = new QSpinBox;
    _retry->setRange(2, 600);
    _retry->setSuffix(QStringLiteral(" s"));
    _retry->setToolTip(QStringLiteral("How often a buffered backlog is retried while the server is unreachable."));
    connect(_saf, &QCheckBox::toggled, _retry, &QWidget::setEnabled);
    // Its caption is long: the form's field column never gives it less than it takes (on a
    // display scaled to 125% the rounded measures came out a few pixels short).
    _saf->ensurePolished();
    _saf->setMinimumWidth(_saf->sizeHint().width() + 8);

    _btn_local = new QPushButton(QStringLiteral("This PC ▾"));
    _btn_local->setToolTip(QStringLiteral("Fill in Server/Port for SQL Server installed on this same PC."));
    auto* menu = new QMenu(_btn_local);
    for (const LocalPreset& p : LOCAL_PRESETS) {
        QString server = QString::fromUtf8(p.server);
        int port = p.port;
        connect(menu->addAction(QString::fromUtf8(p.label)), &QAction::triggered, this,
                [this, server, port] { _apply_local_preset(server, port); });
    }
    _btn_local->setMenu(menu);
    _btn_test = new QPushButton(QStringLiteral("Test Connection"));
    connect(_btn_test, &QPushButton::clicked, this, [this] { _test(); });
    auto* btn_row = new QHBoxLayout;
    btn_row->addWidget(_btn_local);
    btn_row->addWidget(_btn_test);
    btn_row->addStretch();
    _status = new QLabel;
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    form->addRow(QStringLiteral("Server:"), _server);
    form->addRow(QStringLiteral("Port:"), _port);
    form->addRow(QStringLiteral("Database:"), _database);
    form->addRow(QStringLiteral("Authentication:"), _auth);
    form->addRow(QStringLiteral("User:"), _user);
    form->addRow(QStringLiteral("Password:"), pw_row);
    form->addRow(QStringLiteral("Query timeout:"), _timeout);
    form->addRow(QStringLiteral("Login timeout:"), _login_timeout);
    form->addRow(QStringLiteral("Store and forward:"), _saf);
    form->addRow(QStringLiteral("Retry every:"), _retry);
    form->addRow(btn_row);
    form->addRow(_status);
    form->addRow(hint(QStringLiteral(
        "The password is saved in the project file as plain text. Prefer Windows authentication, or a SQL login "
        "that only has rights to the tables the HMI needs.")));
    split->addWidget(_form_box);
    split->setSizes({220, 540});
    root->addWidget(split, 1);

    root->addLayout(close_row(this));

    for (QLineEdit* e : {_server, _database, _user, _password}) {
        e->setStyleSheet(QString::fromUtf8(EDIT_SS));
        connect(e, &QLineEdit::textChanged, this, [this] { _store(); });
    }
    for (QSpinBox* s : {_port, _timeout, _login_timeout, _retry})
        connect(s, &QSpinBox::valueChanged, this, [this] { _store(); });
    connect(_saf, &QCheckBox::toggled, this, [this] { _store(); });
    connect(_auth, &QComboBox::currentIndexChanged, this, [this] {
        _store();
        _update_auth_fields();
    });

    _refresh_list();
}

void SqlConnectionsDialog::_refresh_list(const std::optional<std::string>& select) {
    {
        const QSignalBlocker block(_list);
        _list->clear();
        for (const auto& [name, rec] : _conns.items()) {
            auto* item = new QListWidgetItem(shown_name(name));
            item->setData(STORED_NAME_ROLE, to_qstring(name));
            _list->addItem(item);
        }
    }
    std::optional<std::string> target;
    if (select && _conns.contains(*select)) target = select;
    else if (!_conns.empty()) target = _conns.begin().key();
    if (target) {
        for (int r = 0; r < _list->count(); ++r)
            if (to_std(_list->item(r)->data(STORED_NAME_ROLE).toString()) == *target) {
                _list->setCurrentRow(r);
                break;
            }
    }
    _on_select();
}

void SqlConnectionsDialog::_on_select() {
    QListWidgetItem* item = _list->currentItem();
    _current = item ? std::optional<std::string>(to_std(item->data(STORED_NAME_ROLE).toString())) : std::nullopt;
    _form_box->setEnabled(_current.has_value());
    Json rec = Json::object();
    if (_current) {
        auto it = _conns.find(*_current);
        if (it != _conns.end() && it->is_object()) rec = *it;
    }
    _loading = true;
    _form_box->setTitle(_current ? QStringLiteral("Connection: ") + shown_name(*_current)
                                 : QStringLiteral("Connection"));
    _server->setText(record_text(rec, "server"));
    _port->setValue(record_int(rec, "port", 0));
    _database->setText(record_text(rec, "database"));
    bool windows = rec.contains("windows_auth") && rec["windows_auth"] == true;
    _auth->setCurrentText(QString::fromUtf8(windows ? AUTH_WINDOWS : AUTH_SQL));
    _user->setText(record_text(rec, "user"));
    _password->setText(record_text(rec, "password"));
    _timeout->setValue(record_int(rec, "timeout_s", 10));
    _login_timeout->setValue(record_int(rec, "login_timeout_s", 5));
    _saf->setChecked(rec.contains("store_and_forward") && rec["store_and_forward"] == true);
    _retry->setValue(record_int(rec, "retry_s", 10));
    _retry->setEnabled(_saf->isChecked());
    _status->clear();
    _loading = false;
    _update_auth_fields();
}

void SqlConnectionsDialog::_update_auth_fields() {
    bool sql = _auth->currentText() == QString::fromUtf8(AUTH_SQL);
    _user->setEnabled(sql);
    _password->setEnabled(sql);
    _show_pw->setEnabled(sql);
}

Json SqlConnectionsDialog::_form_config() const {
    Json c = Json::object();
    c["server"] = _server->text().trimmed().toStdString();
    c["database"] = _database->text().trimmed().toStdString();
    c["timeout_s"] = _timeout->value();
    c["login_timeout_s"] = _login_timeout->value();
    if (_port->value() != 0) c["port"] = _port->value();
    if (_saf->isChecked()) {
        c["store_and_forward"] = true;
        c["retry_s"] = _retry->value();
    }
    if (_auth->currentText() == QString::fromUtf8(AUTH_WINDOWS)) {
        c["windows_auth"] = true;
    } else {
        c["user"] = _user->text().trimmed().toStdString();
        c["password"] = _password->text().toStdString();
    }
    return c;
}

void SqlConnectionsDialog::_store() {
    if (_loading || !_current) return;
    _conns[*_current] = _form_config();
    changed = true;
}

std::optional<std::string> SqlConnectionsDialog::_ask_name(const QString& title, const QString& initial, bool keep_initial) {
    // A rename offers the stored name as it shows; left so, the answer names the stored name.
    const auto name_in = [&](const QString& answer) {
        return keep_initial ? to_qstring(field_name(answer, to_std(initial))) : answer.trimmed();
    };
    std::optional<QString> typed =
        ask_name(prompts, this, title, QStringLiteral("Connection name:"),
                 keep_initial ? shown_name(to_std(initial)) : initial, "Connection", [&](const QString& answer) {
                     const QString n = name_in(answer);
                     return keep_initial && n == initial ? std::string() : to_std(n);
                 });
    if (!typed) return std::nullopt;
    QString name = name_in(*typed);
    if (name.isEmpty()) return std::nullopt;
    if (name.contains(QLatin1Char('\''))) {
        prompts.message(this, QMessageBox::Warning, title,
                        QStringLiteral("The name can't contain a ' character (logic refers to it as a 'quoted' string)."));
        return std::nullopt;
    }
    std::string n = to_std(name);
    if (_conns.contains(n) && !(keep_initial && name == initial)) {
        prompts.message(this, QMessageBox::Warning, title,
                        QStringLiteral("A connection named \"%1\" already exists.").arg(shown_name(to_std(name))));
        return std::nullopt;
    }
    return n;
}

void SqlConnectionsDialog::_add() {
    QString proposed = _conns.empty() ? QStringLiteral("MES") : QStringLiteral("SQL%1").arg(_conns.size() + 1);
    auto name = _ask_name(QStringLiteral("Add SQL Connection"), proposed);
    if (!name) return;
    _conns[*name] = default_connection();
    changed = true;
    _refresh_list(name);
    _database->setFocus();
}

void SqlConnectionsDialog::_apply_local_preset(const QString& server, int port) {
    _server->setText(server);
    _port->setValue(port);
    _status->clear();
}

void SqlConnectionsDialog::_rename() {
    if (!_current) return;
    const std::string old = *_current;
    auto renamed = _ask_name(QStringLiteral("Rename SQL Connection"), to_qstring(old), true);
    if (!renamed || *renamed == old) return;
    std::vector<std::pair<std::string, Json>> pairs;
    for (auto& [name, rec] : _conns.items()) pairs.emplace_back(name == old ? *renamed : name, std::move(rec));
    _conns = Json::object();
    for (auto& [name, rec] : pairs) _conns[name] = std::move(rec);
    if (_cells.is_array()) {
        for (Json& entry : _cells) {
            if (entry.is_object() && entry.contains("connection") && entry["connection"] == old)
                entry["connection"] = *renamed;
        }
    }
    changed = true;
    _refresh_list(renamed);
    prompts.message(this, QMessageBox::Information, QStringLiteral("Rename SQL Connection"),
                    QStringLiteral("SQL Cell Access entries were updated. Logic that uses Conn := '%1' must be "
                                   "changed to '%2' by hand.")
                        .arg(shown_name(old), shown_name(*renamed)));
}

void SqlConnectionsDialog::_delete() {
    if (!_current) return;
    const std::string name = *_current;
    QStringList users;
    if (_cells.is_array()) {
        for (const Json& entry : _cells) {
            if (!entry.is_object() || !entry.contains("connection") || entry["connection"] != name) continue;
            users << shown_name(to_std(record_text(entry, "name")));
        }
    }
    QString text = QStringLiteral("Delete SQL connection \"%1\"?").arg(shown_name(name));
    if (!users.isEmpty()) text += QStringLiteral("\n\nUsed by SQL Cell Access: ") + users.join(QStringLiteral(", "));
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete SQL Connection"), text, {}, {}))
        return;
    _conns.erase(name);
    changed = true;
    _refresh_list();
}

void SqlConnectionsDialog::_test() {
    Json cfg = _form_config();
    if (cfg["server"].get<std::string>().empty()) {
        _status->setStyleSheet(QString::fromUtf8(ERR_SS));
        _status->setText(QStringLiteral("Enter a Server first."));
        return;
    }
    _btn_test->setEnabled(false);
    _status->setStyleSheet(QString::fromUtf8(INFO_SS));
    _status->setText(QStringLiteral("Connecting…"));
    _watcher.watch(probe(cfg, TEST_QUERY, {}),
                   [this](std::optional<logic::SqlResult> result, std::string err) { _on_test_done(result, err); });
}

void SqlConnectionsDialog::_on_test_done(const std::optional<logic::SqlResult>& result, const std::string& err) {
    _btn_test->setEnabled(true);
    if (!err.empty()) {
        _status->setStyleSheet(QString::fromUtf8(ERR_SS));
        QString text = QStringLiteral("Failed: ") + QString::fromStdString(err);
        if (is_local_server(_server->text().toStdString()))
            text += QStringLiteral("\n\n") + QString::fromUtf8(LOCAL_SETUP_HINT);
        _status->setText(text);
        return;
    }
    std::vector<logic::SqlValue> row(3);
    if (result && !result->rows.empty()) row = result->rows.front();
    row.resize(std::max<std::size_t>(row.size(), 3));
    _status->setStyleSheet(QString::fromUtf8(OK_SS));
    _status->setText(QString::fromStdString("Connected to " + sql_value_text(row[0]) + ", database " + sql_value_text(row[1]) +
                                            " (SQL Server " + sql_value_text(row[2]) + ")"));
}

}  // namespace velquor::sql
