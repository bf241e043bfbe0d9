#pragma once
// What the builder agent's tests share: faithful reply blocks, an event log that takes events from
// two threads, a tool runner that records its calls, and a fixture that points the AI client at
// the in-process Messages peer. No Qt, so the threaded tests also build under ThreadSanitizer.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "builder/ai/agent.h"
#include "peers/messages_api_peer.h"
#include "support/temp_dir.h"

namespace velquor::test::builder {

using ai_builder::AskUser;
using Agent = ai_builder::BuilderAgent;
using ai_builder::BuilderAgentOptions;
using ai_builder::BuilderEvent;
using ai_builder::ToolResult;
using Peer = MessagesApiPeer;

inline Json thinking(const std::string& text, const std::string& signature) {
    return Json{{"type", "thinking"}, {"thinking", text}, {"signature", signature}};
}
// As the service sends it: `citations` null, which the history leaves out.
inline Json text(const std::string& t) { return Json{{"type", "text"}, {"text", t}, {"citations", nullptr}}; }
inline Json tool_use(const std::string& id, const std::string& name, Json input = Json::object()) {
    return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
inline Json reply(Json content, const std::string& stop_reason = "tool_use", Json usage = Peer::usage(100, 50, 400, 20)) {
    Json m = Peer::message(std::move(content), stop_reason, std::move(usage));
    m["model"] = ai_builder::BUILDER_MODEL;
    return m;
}

// A peer step decided by the request's body.
inline Peer::Step by_body(std::function<Json(const Json& body)> f) {
    Peer::Step s;
    s.make = [f = std::move(f)](const Peer::Request& r) { return Peer::reply(f(r.json())); };
    return s;
}
inline bool is_keepalive(const Json& body) { return body.value("max_tokens", -1) == 0; }
// The tool_result blocks of the request's last message.
inline Json last_results(const Json& body) {
    const Json& last = body["messages"].back();
    return last["content"].is_array() ? last["content"] : Json::array();
}

class EventLog {
public:
    void add(const std::string& kind, const Json& data) {
        std::lock_guard g(_m);
        _events.push_back({kind, data});
    }
    std::vector<BuilderEvent> all() const {
        std::lock_guard g(_m);
        return _events;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const auto& e : all()) k.push_back(e.kind);
        return k;
    }
    std::vector<Json> of(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& e : all())
            if (e.kind == kind) out.push_back(e.data);
        return out;
    }
    std::optional<BuilderEvent> last() const {
        std::lock_guard g(_m);
        if (_events.empty()) return std::nullopt;
        return _events.back();
    }
    ai_builder::EventSink sink() {
        return [this](const std::string& k, const Json& d) { add(k, d); };
    }

private:
    mutable std::mutex _m;
    std::vector<BuilderEvent> _events;
};

// Records every call; answers "finish" and "ask_user" as the dispatch does, everything else with
// what `answer` gives (default: a plain text naming the tool).
class ToolLog {
public:
    struct Call {
        std::string name;
        Json input;
        bool had_ask = false;
    };
    std::function<ToolResult(const std::string& name, const Json& input, const AskUser& ask)> answer;

    ai_builder::ToolRunner runner() {
        return [this](const std::string& name, const Json& input, const AskUser& ask) {
            {
                std::lock_guard g(_m);
                _calls.push_back({name, input, static_cast<bool>(ask)});
            }
            if (answer) return answer(name, input, ask);
            if (name == "finish") return ToolResult{"OK", false, true};
            if (name == "ask_user") {
                if (!ask) return ToolResult{"No user is available -- decide sensibly, note the assumption, carry on.", false, false};
                std::vector<std::string> options;
                for (const Json& o : input.value("options", Json::array())) options.push_back(o.get<std::string>());
                return ToolResult{ask(input.value("question", ""), options), false, false};
            }
            return ToolResult{"done: " + name, false, false};
        };
    }
    std::vector<Call> calls() const {
        std::lock_guard g(_m);
        return _calls;
    }

private:
    mutable std::mutex _m;
    std::vector<Call> _calls;
};

struct BuilderAgentFixture : AiFixture {
    TempDir dir;
    EventLog events;
    ToolLog tools;
    std::string project() const { return (dir / "plant.hmi").string(); }

    // The client made by the agent reaches the peer through the developer-key path; the client
    // cache's clock moves past its lifetime, so a client of an earlier peer is not taken again.
    void use(const Peer& peer) {
        now = now.load() + 2 * ai_client::CACHE_TTL_S;
        base_url.set(peer.url());
        key.set("sk-ant-test-key");
    }
    BuilderAgentOptions options() const { return BuilderAgentOptions{}; }
    std::vector<Json> bodies(const Peer& peer) const {
        std::vector<Json> out;
        for (const auto& r : peer.requests()) out.push_back(r.json());
        return out;
    }
    std::vector<Json> turns(const Peer& peer) const {
        std::vector<Json> out;
        for (const Json& b : bodies(peer))
            if (!is_keepalive(b)) out.push_back(b);
        return out;
    }
    std::vector<Json> keepalives(const Peer& peer) const {
        std::vector<Json> out;
        for (const Json& b : bodies(peer))
            if (is_keepalive(b)) out.push_back(b);
        return out;
    }
};

}  // namespace velquor::test::builder

// The suite of the agent's tests, keep-alive tests included.
struct BuilderAgent : velquor::test::builder::BuilderAgentFixture {
    static constexpr double INTERVAL = 0.2;
    // An agent whose questions are answered by `answer` on the run's thread, keep-alives every
    // INTERVAL seconds.
    std::unique_ptr<velquor::ai_builder::BuilderAgent> make(velquor::ai_builder::AskUser answer,
                                                            velquor::ai_builder::BuilderAgentOptions o = {}) {
        o.ask_user = std::move(answer);
        auto agent = std::make_unique<velquor::ai_builder::BuilderAgent>(tools.runner(), events.sink(), std::move(o));
        agent->keepalive_s = INTERVAL;
        return agent;
    }
};
