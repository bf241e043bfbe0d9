#pragma once
// The modal questions of Run mode (login, warnings, refusals). The window asks through this
// interface so that tests can answer them without a nested event loop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

class QWidget;

namespace velquor {

class LoginThrottle;

struct LoginResult {
    std::string username;
    std::string group;
};

// The dialog's "Save Connection": the driver type and its settings with the import keys.
struct ConnectionRequest {
    std::string driver_type;
    Json kwargs = Json::object();
};

// What the connection settings dialog is opened with.
struct ConnectionDialogArgs {
    bool runtime_mode = false;
    // The three are read during the one call they are passed to.
    const Json& existing_connection;  // the programmed connection record, or an empty object
    const Json& known_tags;
    bool is_connected = false;
    const Json& udt_defs;
    // Puts what is typed into the project as it stands, asking nothing and connecting nothing:
    // the project is closed or the studio ended while the dialog is open. Empty where the typing
    // is no work of the project (the runtime's Connect).
    std::function<void(const ConnectionRequest&)> keep_draft;
};

class RunPrompter {
public:
    virtual ~RunPrompter() = default;
    // One login dialog over the project's security map (Run entry and the user badge); absent when
    // the operator gave up.
    virtual std::optional<LoginResult> login(const Json& security) = 0;
    // "Login Required" in the runtime: true for "Log In", false for "Exit Runtime".
    virtual bool retry_login() = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void critical(const std::string& title, const std::string& text) = 0;
    virtual void information(const std::string& title, const std::string& text) = 0;
    // A Yes/No question, No the default.
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // The power menu at the given global position: the chosen item's text, absent when dismissed.
    virtual std::optional<std::string> power_menu(const std::vector<std::string>& items, int x, int y) = 0;
    // The connection settings dialog, run modally; the request it saved, absent when cancelled.
    virtual std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs& args) = 0;
};

// Message boxes, the login dialog and the connection settings dialog over `parent`. The throttle
// (may be null) holds back attempts after repeated failures within a Run session.
class MessageBoxPrompter : public RunPrompter {
public:
    explicit MessageBoxPrompter(QWidget* parent, LoginThrottle* throttle = nullptr)
        : _parent(parent), _throttle(throttle) {}
    std::optional<LoginResult> login(const Json& security) override;
    bool retry_login() override;
    void warning(const std::string& title, const std::string& text) override;
    void critical(const std::string& title, const std::string& text) override;
    void information(const std::string& title, const std::string& text) override;
    bool confirm(const std::string& title, const std::string& text) override;
    std::optional<std::string> power_menu(const std::vector<std::string>& items, int x, int y) override;
    std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs& args) override;

private:
    QWidget* _parent;
    LoginThrottle* _throttle;
};

}  // namespace velquor
