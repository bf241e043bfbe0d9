#pragma once
// A stand-in for the AI service's worker that replays recorded replies, for the AI panels' tests.
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/qt_text.h"

namespace velquor::test {

// One recorded reply: the display text and blocks of a finished run, or an error text.
struct Reply {
    Reply(std::string t, Json b, std::optional<std::string> e = std::nullopt)
        : text(std::move(t)), blocks(std::move(b)), error(std::move(e)) {}
    std::string text;
    Json blocks;
    std::optional<std::string> error;
};

// Replays recorded replies in order; the last one repeats. Each run "ends" on the next turn of
// the event loop, as a worker thread's queued signal would arrive.
struct Replay {
    std::deque<Reply> script;
    std::vector<AiRequest> requests;
    bool hold = false;  // when set, runs wait for release()
    std::vector<QPointer<AiWorker>> open;

    struct Worker : AiWorker {
        Replay* owner;
        Reply reply;
        bool running = false;
        Worker(Replay* o, Reply r) : owner(o), reply(std::move(r)) {}
        void start() override {
            running = true;
            if (!owner->hold) QTimer::singleShot(0, this, [this] { finish(); });
        }
        bool is_running() const override { return running; }
        void request_stop() override {}
        void finish() {
            if (!running) return;
            if (reply.error) emit error(to_qstring(*reply.error));
            else emit finished(to_qstring(reply.text), reply.blocks);
            running = false;
            emit thread_ended();
        }
    };

    AiWorkerFactory factory() {
        return [this](AiRequest r) -> std::unique_ptr<AiWorker> {
            requests.push_back(std::move(r));
            Reply next = script.size() > 1 ? script.front() : script.back();
            if (script.size() > 1) script.pop_front();
            auto w = std::make_unique<Worker>(this, std::move(next));
            open.emplace_back(w.get());
            return w;
        };
    }
    void release() {
        for (auto& w : open)
            if (w) static_cast<Worker*>(w.data())->finish();
    }
};

inline Json text_block(const std::string& t) { return Json{{"type", "text"}, {"text", t}}; }
inline Json tool_use(const std::string& id, const std::string& name, Json input) {
    return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

}  // namespace velquor::test
