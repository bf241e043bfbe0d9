// The AI panels' requests through the studio's Messages API worker and its access status.
#include "builder/ai/ai_client.h"
#include "hmi/ai/claude_tool_worker.h"
#include "hmi/logic_ui/logic_ai_panel.h"

namespace velquor {

namespace {

class ClaudeAiWorker final : public AiWorker {
public:
    explicit ClaudeAiWorker(AiRequest r)
        : _thread(std::move(r.history), std::move(r.system), std::move(r.tools), ai_client::MODEL,
                  std::move(r.api_key), ClaudeToolWorker::DEFAULT_MAX_TOKENS, "medium", std::move(r.usage_kind)) {
        // Emitted on the worker's thread; the panel connects queued to these.
        connect(&_thread, &ClaudeToolWorker::finished, this, &AiWorker::finished, Qt::DirectConnection);
        connect(&_thread, &ClaudeToolWorker::error, this, &AiWorker::error, Qt::DirectConnection);
        connect(&_thread, &QThread::finished, this, &AiWorker::thread_ended, Qt::QueuedConnection);
    }
    void start() override { _thread.start(); }
    bool is_running() const override { return _thread.isRunning(); }
    void request_stop() override { _thread.request_stop(); }

private:
    ClaudeToolWorker _thread;
};

}  // namespace

void install_ai_service() {
    set_ai_worker_factory([](AiRequest r) -> std::unique_ptr<AiWorker> { return std::make_unique<ClaudeAiWorker>(std::move(r)); });
    set_ai_status([](const std::string& key) { return ai_client::status(key); }, [] { ai_client::warm_up(); });
}

}  // namespace velquor
