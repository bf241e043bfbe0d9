#pragma once
// One tool-calling request of a chat panel on a thread of its own: sends the panel's history,
// books the usage in the AI cost ledger and hands back the whole reply, every block unchanged, for
// the panel to keep. The panel runs the tools; the worker never does.
#include <atomic>
#include <string>

#include <QString>
#include <QThread>

#include "core/json.h"
#include "builder/ai/ai_client.h"
#include "builder/ai/ai_reply_blocks.h"
#include "hmi/json_metatype.h"

namespace velquor {

class ClaudeToolWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int DEFAULT_MAX_TOKENS = 16000;

    ClaudeToolWorker(Json history, std::string system, Json tools, std::string model = ai_client::MODEL,
                     std::string api_key = "", int max_tokens = DEFAULT_MAX_TOKENS, std::string effort = "medium",
                     std::string usage_kind = "AI Assistant");
    // Ends a request still under way and waits for the thread.
    ~ClaudeToolWorker() override;

    // The request body, exactly as sent.
    Json request_body() const;
    // Ends the transfer (or a retry wait); the run then reports an error.
    void request_stop() { _stop = true; }

signals:
    // Exactly one of the two per run, emitted on the worker's thread.
    void finished(const QString& display_text, const velquor::Json& content_blocks);
    void error(const QString& message);

protected:
    void run() override;

private:
    Json _history;
    std::string _system;
    Json _tools;
    std::string _model;
    std::string _api_key;
    int _max_tokens;
    std::string _effort;
    std::string _usage_kind;
    std::atomic<bool> _stop{false};
};

}  // namespace velquor
