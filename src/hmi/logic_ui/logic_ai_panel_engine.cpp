// The request engine of the AI panels: one request at a time, replies shown, tool calls run
// against the editor and their results sent back, with a bound on automatic follow-ups.
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

struct AiService {
    AiWorkerFactory factory;
    AiStatusFn status;
    std::function<void()> warm_up;
};

AiService& service() {
    static AiService s;
    return s;
}

// A field the reply or a tool call must have; its text names the key, as the AI reads it back.
class MissingField : public std::runtime_error {
public:
    explicit MissingField(const std::string& key) : std::runtime_error("'" + key + "'") {}
};

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

const Json& ai_required(const Json& rec, const char* key) {
    if (!rec.is_object() || !rec.contains(key)) throw MissingField(key);
    return rec[key];
}

std::string ai_required_text(const Json& rec, const char* key) {
    const Json& v = ai_required(rec, key);
    if (!v.is_string()) throw std::invalid_argument(std::string("'") + key + "' is not a text");
    return v.get<std::string>();
}

const char* ai_error_kind(const std::exception& e) {
    if (dynamic_cast<const MissingField*>(&e)) return "KeyError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "TypeError";
    if (dynamic_cast<const Json::exception*>(&e)) return "ValueError";
    return "Exception";
}

void set_ai_worker_factory(AiWorkerFactory factory) { service().factory = std::move(factory); }

void set_ai_status(AiStatusFn status, std::function<void()> warm_up) {
    service().status = std::move(status);
    service().warm_up = std::move(warm_up);
}

void clear_ai_service() { service() = AiService{}; }

std::pair<bool, std::string> ai_status(const std::string& api_key) {
    const AiService& s = service();
    if (!s.factory || !s.status) return {false, "The AI assistant is not available in this build."};
    return s.status(api_key);
}

void ai_warm_up() {
    if (service().warm_up) service().warm_up();
}

void retire_ai_worker(std::unique_ptr<AiWorker> worker) {
    if (!worker) return;
    AiWorker* w = worker.release();
    // Connected before the check, so an end between the two is not missed; a second
    // deleteLater is harmless.
    QObject::connect(w, &AiWorker::thread_ended, w, &QObject::deleteLater);
    if (!w->is_running()) w->deleteLater();
}

LogicAiPanel::~LogicAiPanel() {
    // A closed panel wants no more of its request: end it early and let it go once its thread has.
    if (_worker && _worker->is_running()) _worker->request_stop();
    retire_ai_worker(std::move(_worker));
}

bool LogicAiPanel::request_running() const { return _busy; }

void LogicAiPanel::set_running(bool running) {
    _busy = running;
    _stop_btn->setEnabled(running);
}

std::string LogicAiPanel::build_system_prompt() {
    const std::string source = _hooks.get_source ? to_std(_hooks.get_source()) : std::string();
    const Json tags = _hooks.tag_source ? _hooks.tag_source() : Json::array();
    const Json udts = _hooks.udt_source ? _hooks.udt_source() : Json::array();
    return logic_system_prompt(source, grounded_tag_block(tags, _last_user_message), grounded_udt_block(udts));
}

void LogicAiPanel::send() {
    const QString text = _input->text().trimmed();
    if (text.isEmpty()) return;
    const auto [available, status_text] = ai_status(_api_key);
    if (!available) {
        append_error(to_qstring(status_text));
        return;
    }
    if (request_running()) return;
    _input->clear();
    append_user(text);
    _last_user_message = to_std(text);
    _history.push_back(Json{{"role", "user"}, {"content", _last_user_message}});
    _follow_ups = 0;
    run_worker();
}

std::string LogicAiPanel::log_name() const { return _texts.log_name.empty() ? _texts.usage_kind : _texts.log_name; }

void LogicAiPanel::stop() {
    if (!_busy) return;
    ++_chain;
    set_running(false);
    // Aborted, so a looping chain spends nothing more; the thread ends on its own.
    if (_worker) _worker->request_stop();
    append_system("Stopped. Nothing more of this request is acted on.");
}

void LogicAiPanel::run_worker() {
    AiRequest request{_history, build_system_prompt(), _texts.tools, _api_key, _texts.usage_kind};
    std::unique_ptr<AiWorker> next = service().factory ? service().factory(std::move(request)) : nullptr;
    if (!next) {
        append_error(to_qstring(ai_status(_api_key).second));
        return;
    }
    retire_ai_worker(std::move(_worker));
    _worker = std::move(next);
    const unsigned chain = _chain;
    const AiWorker* from = _worker.get();
    // Queued with the panel as context: a reply that comes after the panel has gone is dropped.
    connect(_worker.get(), &AiWorker::finished, this, [this, chain, from](const QString& t, const Json& b) {
        if (from == _worker.get()) set_running(false);
        on_finished(chain, t, b);
    }, Qt::QueuedConnection);
    connect(_worker.get(), &AiWorker::error, this, [this, chain, from](const QString& m) {
        if (from == _worker.get()) set_running(false);
        on_error(chain, m);
    }, Qt::QueuedConnection);
    set_running(true);
    _worker->start();
}

void LogicAiPanel::on_finished(unsigned chain, const QString& display_text, const Json& content_blocks) {
    const QString shown = display_text.trimmed();
    if (!shown.isEmpty()) append_ai(shown);
    if (chain != _chain) return;  // cleared or stopped since: shown, never appended or acted on
    try {
        handle_reply(content_blocks);
    } catch (const std::exception& e) {
        print_line("[" + log_name() + " Panel _on_finished Error]\n" + ai_error_kind(e) + ": " + e.what());
        append_error(QString("Internal error: ") + ai_error_kind(e) + ": " + to_qstring(e.what()));
    }
}

void LogicAiPanel::handle_reply(const Json& content_blocks) {
    if (content_blocks.is_array() && !content_blocks.empty())
        _history.push_back(Json{{"role", "assistant"}, {"content", content_blocks}});
    std::vector<const Json*> calls;
    if (content_blocks.is_array())
        for (const auto& b : content_blocks)
            if (json_text(b, "type") == "tool_use") calls.push_back(&b);
    if (calls.empty()) return;
    Json results = Json::array();
    QStringList actions;
    std::size_t done = 0;
    try {
        for (; done < calls.size(); ++done) {
            const Json& call = *calls[done];
            const std::string name = ai_required_text(call, "name");
            const Json& inp = ai_required(call, "input");
            const std::string id = ai_required_text(call, "id");
            auto [result, action] = execute_tool(name, inp);
            print_line("[" + log_name() + " Tool] " + name + "(" + inp.dump() + ") \u2192 " + result);
            results.push_back(Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", result}});
            actions << action;
        }
    } catch (const std::exception& e) {
        // The reply is already in the history: every tool call in it needs its result, or each
        // later request is refused until the chat is cleared.
        const std::string text = std::string("Internal error: ") + ai_error_kind(e) + ": " + e.what();
        for (; done < calls.size(); ++done) {
            const std::string id = json_text(*calls[done], "id");
            if (!id.empty())
                results.push_back(
                    Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}, {"is_error", true}});
        }
        if (!results.empty()) _history.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
        throw;
    }
    if (!actions.isEmpty()) append_system(actions.join('\n'));
    _history.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
    if (_follow_ups >= _texts.max_follow_ups) {
        append_error(QString("Stopped after %1 automatic follow-up requests. Send a message to continue.")
                         .arg(_texts.max_follow_ups));
        return;
    }
    ++_follow_ups;
    run_worker();
}

void LogicAiPanel::on_error(unsigned chain, const QString& msg) {
    // A stopped request ends in an error by design; one from before a Stop or Clear has no chat.
    if (chain != _chain) return;
    append_error(msg);
}

LogicAiPanel::ToolOutcome LogicAiPanel::dispatch_tool(const std::string& name, const Json& inp) {
    if (name == "set_routine_source") return tool_set_routine_source(inp);
    if (name == "set_variable_binding") return tool_set_variable_binding(inp);
    return {"Unknown tool: " + name, QString::fromUtf8("\u26a0 Unknown tool: ") + to_qstring(name)};
}

LogicAiPanel::ToolOutcome LogicAiPanel::execute_tool(const std::string& name, const Json& inp) {
    try {
        return dispatch_tool(name, inp);
    } catch (const std::exception& e) {
        print_line("[" + log_name() + " Tool '" + name + "' Error]\n" + ai_error_kind(e) + ": " + e.what());
        return {std::string("Error: ") + e.what(),
                QString::fromUtf8("\u26a0 ") + to_qstring(name) + " failed: " + to_qstring(e.what())};
    }
}

LogicAiPanel::ToolOutcome LogicAiPanel::tool_set_routine_source(const Json& inp) {
    const std::string source = ai_required_text(inp, "source");
    if (!_hooks.apply_source) throw std::runtime_error("the routine editor takes no source");
    const auto [ok, status] = _hooks.apply_source(to_qstring(source));
    if (ok) return {"OK \u2014 no syntax errors.", QString::fromUtf8("\u2714 Applied \u2014 ") + status};
    return {"Applied, but: " + to_std(status), QString::fromUtf8("\u26a0 Applied \u2014 ") + status};
}

LogicAiPanel::ToolOutcome LogicAiPanel::tool_set_variable_binding(const Json& inp) {
    const std::string path = ai_required_text(inp, "variable_path");
    const std::string tag = ai_required_text(inp, "tag_name");
    if (!_hooks.bind_variable) throw std::runtime_error("the routine editor binds no variable");
    const auto [ok, message] = _hooks.bind_variable(to_qstring(path), to_qstring(tag));
    if (ok) return {"OK", QString::fromUtf8("\u2714 ") + message};
    return {"Error: " + to_std(message), QString::fromUtf8("\u26a0 ") + message};
}

}  // namespace velquor
