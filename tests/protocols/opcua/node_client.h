#pragma once
// The JSON line protocol of tests/peers/opcua_client.js (a node-opcua client) over a NodePeer.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "protocols/opcua/node_peer.h"

namespace velquor::test {

class NodeClient {
public:
    explicit NodeClient(NodePeer& peer) : _peer(peer) {}

    // Called while a call waits for its answer, when set: a server in this process whose answer
    // waits for the GUI thread gets it to run (a test sets it to process the Qt events).
    std::function<void()> idle;

    Json call(Json cmd, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        cmd["id"] = ++_next;
        _peer.send_line(cmd.dump());
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const auto line = _peer.read_line(idle ? std::min(left, std::chrono::milliseconds(5)) : left);
            if (!line && idle && std::chrono::steady_clock::now() < end) {
                idle();
                continue;
            }
            if (!line) break;
            Json j = Json::parse(*line, nullptr, false);
            if (j.is_discarded()) continue;
            if (j.contains("event")) {
                _events.push_back(j);
                continue;
            }
            if (j.value("id", 0) == _next) return j;
        }
        return Json{{"ok", false}, {"error", "no answer from the node-opcua client: " + _peer.stderr_text()}};
    }

    // Waits for a change event for `node` whose value satisfies `match`.
    bool wait_change(const std::string& node, const std::function<bool(const Json&)>& match,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (const Json& e : _events)
                if (e.value("event", "") == "change" && e.value("nodeId", "") == node && match(e["value"])) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const auto line = _peer.read_line(left);
            if (!line) return false;
            Json j = Json::parse(*line, nullptr, false);
            if (!j.is_discarded() && j.contains("event")) _events.push_back(j);
        }
    }

    // Takes in the events that arrive for `how_long`.
    void collect_for(std::chrono::milliseconds how_long) {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            const auto line = _peer.read_line(left);
            if (!line) return;
            Json j = Json::parse(*line, nullptr, false);
            if (!j.is_discarded() && j.contains("event")) _events.push_back(j);
        }
    }
    // The change events of `node` taken in so far, in arrival order.
    std::vector<Json> changes_of(const std::string& node) const {
        std::vector<Json> out;
        for (const Json& e : _events)
            if (e.value("event", "") == "change" && e.value("nodeId", "") == node) out.push_back(e);
        return out;
    }

private:
    NodePeer& _peer;
    int _next = 0;
    std::vector<Json> _events;
};

// One node-opcua client (tests/peers/opcua_client.js) shared by a test suite: started in its
// SetUpTestSuite, ended in its TearDownTestSuite.
class SuiteNodeClient {
public:
    void start() {
        _peer = std::make_unique<NodePeer>("opcua_client.js", std::vector<std::string>{"{pki}"});
        _peer->wait_ready();
        _client = std::make_unique<NodeClient>(*_peer);
    }
    void stop() {
        _client.reset();
        _peer.reset();
    }
    NodeClient* operator->() { return _client.get(); }

private:
    std::unique_ptr<NodePeer> _peer;
    std::unique_ptr<NodeClient> _client;
};

}  // namespace velquor::test
