#pragma once
// What the AI panels' tests share: a worker that replays recorded replies, the fixture for a
// chain through the studio's own worker, and the lines of a prompt.
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/qt_text.h"
#include "support/temp_dir.h"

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

// The studio's worker against the local Messages API stand-in, with a cost ledger of its own.
struct AiPanelServiceFixture : AiFixture {
    TempDir dir;
    void SetUp() override {
        AiFixture::SetUp();
        ai_usage::LEDGER.set_project((dir / "plant.hmi").string());
    }
    void TearDown() override {
        clear_ai_service();
        ai_usage::LEDGER.set_project(std::nullopt);
        AiFixture::TearDown();
    }
};

// The lines of a text; a closing line break gives a last empty line.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) return out;
        pos = nl + 1;
    }
}

}  // namespace velquor::test
