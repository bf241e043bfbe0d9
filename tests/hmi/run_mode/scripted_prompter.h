/*
 * Stands in for the operator: an override that asks something notes the call, then takes the front
 * answer of its own queue through `next`. Tests fill the queues beforehand, in the order the
 * questions will come. Queues do not affect one another; only `calls` keeps the order across
 * kinds.
 */
#pragma once
// The Run-mode questions answered from a script, each recorded in `calls` ("login", "retry",
// "warning:<title>:<text>", "critical:…", "information:…", "confirm:<title>",
// "connection_settings"). Unscripted questions get the cautious answer: no login, no retry, No,
// no menu choice, no connection request.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hmi/run_mode/run_prompter.h"

namespace velquor::test {

class ScriptedPrompter : public RunPrompter {
public:
    std::vector<std::string> calls;
    // An empty entry answers like a queue that has run out, so a refusal can be scripted ahead of
    // a login.
    std::deque<std::optional<LoginResult>> logins;
    // The caller's own object, not a copy: read it only while that object lives.
    const Json* last_security = nullptr;
    std::deque<bool> retries;
    std::deque<bool> confirms;
    // Not used up: every menu gets this answer until the test changes it.
    std::optional<std::string> menu_choice;
    std::vector<std::string> menu_items;
    std::deque<std::optional<ConnectionRequest>> requests;
    // Empty until the settings are first asked for, which differs from asked while disconnected.
    std::optional<bool> dialog_saw_connected;
    // Called with the title of every warning, after it is recorded.
    std::function<void(const std::string&)> on_warning;

    std::optional<LoginResult> login(const Json& security) override {
        calls.push_back("login");
        last_security = &security;
        return next(logins, std::optional<LoginResult>());
    }
    bool retry_login() override {
        calls.push_back("retry");
        return next(retries, false);
    }
    void warning(const std::string& title, const std::string& text) override {
        calls.push_back("warning:" + title + ":" + text);
        if (on_warning) on_warning(title);
    }
    void critical(const std::string& title, const std::string& text) override {
        calls.push_back("critical:" + title + ":" + text);
    }
    void information(const std::string& title, const std::string& text) override {
        calls.push_back("information:" + title + ":" + text);
    }
    bool confirm(const std::string& title, const std::string&) override {
        calls.push_back("confirm:" + title);
        return next(confirms, false);
    }
    // Leaves no entry in `calls`; `menu_items` holds the latest menu only.
    std::optional<std::string> power_menu(const std::vector<std::string>& items, int, int) override {
        menu_items = items;
        return menu_choice;
    }
    std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs& args) override {
        calls.push_back("connection_settings");
        dialog_saw_connected = args.is_connected;
        return next(requests, std::optional<ConnectionRequest>());
    }

    bool saw_prefix(const std::string& prefix) const {
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    // Both arguments must give the same T, so callers pass a typed empty optional. With {true}
    // queued and fallback false, two calls give true, then false.
    template <class T>
    static T next(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T r = std::move(queue.front());
        queue.pop_front();
        return r;
    }
};

}  // namespace velquor::test
