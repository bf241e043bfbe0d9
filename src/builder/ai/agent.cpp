/*
 * Runs one model conversation as a loop: send the whole history, book the reply's usage, run the
 * tool calls it asks for, append their results and send again, until the model asks for nothing
 * more or a limit, a refusal or a cancel ends the run. The counters, the last request and the
 * client sit in a shared State behind one mutex, because keep-alive threads use them beside the
 * run's thread. Such a thread starts when a tool asks the user something. The ledger run opens
 * before the loop and closes only after these threads are joined.
 */
#include "builder/ai/agent.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "builder/ai/ai_reply_blocks.h"
#include "builder/ai/ai_usage.h"
#include "builder/ai/prompt.h"
#include "builder/ai/tools.h"

namespace velquor::ai_builder {

namespace {

constexpr const char* STOPPED_BY_USER = "Stopped by the user.";
constexpr const char* DECLINED = "The AI declined to continue this task.";
constexpr const char* CONTINUE_AFTER_CUT = "Your reply was cut off. Continue, in smaller pieces.";
constexpr const char* CALL_CUT_OFF = "This call was cut off (max_tokens) and not run. Send it again in smaller pieces.";
constexpr std::size_t RESULT_SUMMARY_CHARS = 300;

// The four parts in the order of every token map, with their usage fields; the price row of
// PRICES has the same order.
constexpr std::array<std::pair<const char*, const char*>, 4> PARTS = {{
    {"input", "input_tokens"},
    {"output", "output_tokens"},
    {"cache_read", "cache_read_input_tokens"},
    {"cache_write", "cache_creation_input_tokens"},
}};

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Works from the right, so an insertion never shifts a position still to come: 1234567 gets a
// comma at 4, then at 1, giving 1,234,567. The sign is added last and so is not counted as a
// digit.
std::string with_commas(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return (n < 0 ? "-" : "") + digits;
}

// A missing key or a value that is no object gives a shared null, so a malformed reply needs no
// checks at the call. The reference points into `map` and is good only as long as `map` lives.
const Json& member(const Json& map, const char* key) {
    static const Json none;
    if (!map.is_object()) return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

}  // namespace

const Json& system_blocks() {
    static const Json blocks = Json::array({Json{{"type", "text"},
                                                 {"text", std::string(SYSTEM)},
                                                 {"cache_control", Json{{"type", "ephemeral"}}}}});
    return blocks;
}

// Length is counted in code points, so a cut cannot split a UTF-8 character. A text of exactly n
// comes back whole; a longer one becomes n code points plus the ellipsis.
std::string _short(const Json& v, std::size_t n) {
    const std::string text = v.is_string() ? v.get<std::string>() : json_dumps(v);
    if (py_len(text) <= n) return text;
    return py_slice(text, 0, static_cast<std::int64_t>(n)) + "\u2026";
}

// What the run's thread and its keep-alive threads share: the counters under `lock`, the last
// request, the client and the ledger run. Held by shared_ptr, so a keep-alive that is still ending
// never reads freed memory.
struct BuilderAgent::State {
    // The constructor fills these four fields before a keep-alive can exist and nothing changes
    // them later, so they are read without the lock.
    std::string model;
    std::string effort;
    double max_cost = DEFAULT_MAX_COST_USD;
    EventSink on_event;
    // Nothing lowers this again: a cancelled agent stays cancelled for a later run too.
    std::atomic<bool> cancelled{false};
    // Raised when the run ends: ends a keep-alive request under way.
    std::atomic<bool> abort_keepalives{false};

    // Guards the fields below it. It is not recursive, so code holding it must not call `cost_now`
    // or `account`.
    mutable std::mutex lock;
    std::array<std::int64_t, 4> tokens{};
    std::array<double, 4> cost_parts{};
    double cost = 0.0;
    int calls = 0;
    int keepalives = 0;
    // Const and shared, so a keep-alive can take the pointer under the lock and read the request
    // without it, even after the run has moved on to a newer one.
    std::shared_ptr<const Json> last_req;
    ai_client::ClientPtr client_obj;
    std::optional<ai_usage::RunHandle> ledger_run;

    double cost_now() const {
        std::lock_guard g(lock);
        return cost;
    }

    // Must be called without the lock, since a sink may read the agent's `cost()` or `tokens()`. A
    // "usage" event can arrive from a keep-alive while the run's thread reports something else.
    void emit(const char* kind, const Json& data) const {
        if (on_event) on_event(kind, data);
    }

    // Books one answered request.
    void account(const Json& usage_in, bool keepalive) {
        const Json usage = usage_in.is_object() ? usage_in : Json::object();
        // The ledger's reading of the counts: missing, null or no count at all is 0.
        const ai_usage::Priced priced = ai_usage::price(model, usage);
        // A model without a price row of its own is charged at the fallback model's prices.
        const auto row_it = ai_usage::PRICES.find(model);
        const ai_usage::PriceRow& row =
            row_it != ai_usage::PRICES.end() ? row_it->second : ai_usage::PRICES.at(ai_usage::FALLBACK_PRICE_MODEL);
        Json snapshot = Json::object();
        std::optional<ai_usage::RunHandle> handle;
        {
            std::lock_guard g(lock);
            double total = 0.0;
            for (std::size_t i = 0; i < PARTS.size(); ++i) {
                const std::int64_t n = priced.tokens[PARTS[i].first].get<std::int64_t>();
                tokens[i] += n;
                // Prices are per million tokens: 2,000 tokens at a price of 3 add 0.006.
                cost_parts[i] += static_cast<double>(n) * row[i] / 1'000'000.0;
                total += cost_parts[i];
            }
            // Summed afresh from the four parts, so the total and the cost table cannot drift
            // apart.
            cost = total;
            if (keepalive) ++keepalives;
            else ++calls;
            for (std::size_t i = 0; i < PARTS.size(); ++i) snapshot[PARTS[i].first] = tokens[i];
            // Rounded for the event only; the cost limit is checked against the exact sum.
            snapshot["cost_usd"] = py_round(cost, 3);
            handle = ledger_run;
        }
        // The handle was copied under the lock, so the ledger's work does not hold up the other
        // threads.
        if (handle) ai_usage::LEDGER.add(*handle, model, usage);
        emit("usage", snapshot);
    }
};

// One keep-alive thread: its stop token ends the wait (the answer came), `done` tells the run's
// thread it may be joined without waiting.
struct BuilderAgent::KeepAlive {
    // The thread's function holds this flag as well and sets it as its last step, so joining after
    // that hardly waits.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
};

namespace {

// Waits before it sends, so a question answered within one interval costs nothing. The first
// failure ends the loop, and no exception may leave it, because one escaping a thread's function
// would terminate the program.
void keepalive_loop(std::stop_token stop, const std::shared_ptr<BuilderAgent::State>& state, double interval_s,
                    const std::string& api_key) {
    std::mutex m;
    std::condition_variable_any cv;
    const auto interval = std::chrono::duration<double>(interval_s);
    int sent = 0;
    // Declared outside the try so that the handler can mask the error text with it; it is still
    // empty if the failure came before a client was fetched.
    ai_client::ClientPtr client;
    try {
        while (sent < MAX_KEEPALIVES_PER_QUESTION) {
            {
                std::unique_lock lk(m);
                // Nobody notifies this variable: it is a sleep that the stop token can break. The
                // predicate is false throughout, so a spurious wake-up goes back to waiting.
                cv.wait_for(lk, stop, interval, [] { return false; });
            }
            if (stop.stop_requested() || state->cancelled.load()) return;
            std::shared_ptr<const Json> req;
            {
                std::lock_guard g(state->lock);
                req = state->last_req;
                client = state->client_obj;
                // The credit limit holds for keep-alives too: past it the cache may expire.
                if (state->cost >= state->max_cost) return;
            }
            if (!req || !client) return;
            // A copy, as the stored request is shared. Only the output limit changes; the system
            // text, tools and messages must stay identical to hit the same cache entry.
            Json body = *req;
            body["max_tokens"] = KEEPALIVE_MAX_TOKENS;
            // The stop token is not passed: an answer from the user lets this request finish and
            // be booked, while the end of the run breaks it off through the flag.
            const Json reply = client->create_message(body, &state->abort_keepalives);
            ++sent;
            state->account(member(reply, "usage"), true);
        }
    } catch (const ai_client::RequestStopped&) {
        // The run ended while this keep-alive was under way.
    } catch (const std::exception& e) {
        // Only that keep-alive ends; the run is not told. The text never carries the key.
        const char* env_key = std::getenv("ANTHROPIC_API_KEY");
        std::string text = client ? client->mask(e.what()) : std::string(e.what());
        text = ai_client::mask_secrets(std::move(text), {api_key, env_key ? std::string(env_key) : std::string()});
        get_logger("ai_builder").info("A prompt-cache keep-alive failed: {}", text);
    } catch (...) {
        get_logger("ai_builder").info("A prompt-cache keep-alive failed");
    }
}

}  // namespace

BuilderAgent::BuilderAgent(ToolRunner run_tool, EventSink on_event, BuilderAgentOptions options)
    : _run_tool(std::move(run_tool)), _ask_user(std::move(options.ask_user)), _api_key(std::move(options.api_key)),
      _client(std::move(options.client)), _usage_project(std::move(options.usage_project)),
      _max_turns(options.max_turns), _state(std::make_shared<State>()) {
    if (!_run_tool) throw std::invalid_argument("BuilderAgent needs a tool runner");
    _state->model = std::move(options.model);
    _state->effort = std::move(options.effort);
    _state->max_cost = options.max_cost_usd;
    _state->on_event = std::move(on_event);
}

BuilderAgent::~BuilderAgent() { _stop_keepalives(); }

// The flag is looked at before each turn, before each tool call and after each keep-alive wait. A
// model request or a tool already under way runs to its end first.
void BuilderAgent::cancel() { _state->cancelled.store(true); }

bool BuilderAgent::cancelled() const { return _state->cancelled.load(); }

double BuilderAgent::cost() const { return _state->cost_now(); }

Json BuilderAgent::tokens() const {
    std::lock_guard g(_state->lock);
    Json t = Json::object();
    for (std::size_t i = 0; i < PARTS.size(); ++i) t[PARTS[i].first] = _state->tokens[i];
    return t;
}

Json BuilderAgent::cost_parts() const {
    std::lock_guard g(_state->lock);
    Json t = Json::object();
    for (std::size_t i = 0; i < PARTS.size(); ++i) t[PARTS[i].first] = _state->cost_parts[i];
    return t;
}

int BuilderAgent::calls() const {
    std::lock_guard g(_state->lock);
    return _state->calls;
}

int BuilderAgent::keepalives() const {
    std::lock_guard g(_state->lock);
    return _state->keepalives;
}

void BuilderAgent::_emit(const char* kind, const Json& data) const { _state->emit(kind, data); }

void BuilderAgent::run(const std::string& task) {
    if (_usage_project && !_usage_project->empty()) {
        const ai_usage::RunHandle handle = ai_usage::LEDGER.start_run(USAGE_KIND, _state->model, *_usage_project);
        std::lock_guard g(_state->lock);
        _state->ledger_run = handle;
    }
    const auto close = [this] {
        // No keep-alive may book into a closed ledger run.
        _stop_keepalives();
        std::optional<ai_usage::RunHandle> handle;
        {
            std::lock_guard g(_state->lock);
            // The swap empties the field, so the handle is ended once and a later run starts
            // without it.
            handle.swap(_state->ledger_run);
        }
        if (handle) ai_usage::LEDGER.end_run(*handle);
    };
    try {
        _run(task);
    } catch (...) {
        close();
        throw;
    }
    // Outside the try, so an exception thrown while closing does not lead to a second close.
    close();
}

// The history starts afresh, but the counters go on from an earlier run of the same agent, so the
// cost limit covers both together.
void BuilderAgent::_run(const std::string& task) {
    ai_client::ClientPtr client = _client;
    if (!client) {
        ai_client::load_component();
        client = ai_client::make_client(_api_key);
    }
    {
        std::lock_guard g(_state->lock);
        _state->client_obj = client;
    }
    AskUser ask;
    // Without a way to ask, `ask` stays empty, which is how a tool can tell that there is nobody
    // to answer.
    if (_ask_user)
        ask = [this](const std::string& q, const std::vector<std::string>& o) { return _ask_with_keepalive(q, o); };
    const auto now = [this] { return clock ? clock() : wall_clock(); };

    _messages = Json::array({Json{{"role", "user"}, {"content", task}}});
    for (int turn = 0; turn < _max_turns; ++turn) {
        if (_state->cancelled.load()) {
            _emit("stopped", STOPPED_BY_USER);
            return;
        }
        // Checked only between turns: with a limit of 25 and 24.90 spent, one more request goes
        // out and its tool calls still run, even if that passes the limit.
        if (_state->cost_now() >= _state->max_cost) {
            _emit("stopped", "Stopped: the limit of " + ai_usage::fmt_credits(_state->max_cost) + " for one run was reached.");
            return;
        }
        // A new object each turn, because a keep-alive from an earlier question may still be
        // reading the previous request.
        auto req = std::make_shared<Json>(Json::object());
        Json& r = *req;
        r["model"] = _state->model;
        r["max_tokens"] = MAX_TOKENS;
        r["system"] = SYSTEM_BLOCKS;
        r["tools"] = TOOLS;
        // Copies the history, so messages appended later do not alter the request that a
        // keep-alive re-sends.
        r["messages"] = _messages;
        r["thinking"] = Json{{"type", "adaptive"}, {"display", "summarized"}};
        r["output_config"] = Json{{"effort", _state->effort}};
        r["cache_control"] = Json{{"type", "ephemeral"}};
        std::shared_ptr<const Json> sent = req;
        {
            std::lock_guard g(_state->lock);
            _state->last_req = sent;
        }
        const Json reply = client->create_message(*sent);
        // Booked before the reply is examined, since a refused or cut-off reply has used tokens
        // too.
        _state->account(member(reply, "usage"), false);

        Json blocks = content_block_maps(reply);
        // The reply must enter the history ahead of its results: the service matches each tool
        // result to a tool call in the message before it.
        _messages.push_back(Json{{"role", "assistant"}, {"content", blocks}});
        const Json& stop_reason = member(reply, "stop_reason");
        if (stop_reason == "refusal") {
            _emit("error", DECLINED);
            return;
        }
        const bool cut_off = stop_reason == "max_tokens";
        for (const Json& b : blocks) {
            const Json& type = member(b, "type");
            if (type == "thinking") {
                const Json& t = member(b, "thinking");
                if (t.is_string() && !t.get<std::string>().empty()) _emit("progress", t);
            } else if (type == "text") {
                const Json& t = member(b, "text");
                if (t.is_string() && !py_strip(t.get_ref<const std::string&>()).empty()) _emit("progress", t);
            }
        }
        // These pointers lead into `blocks`, which must not change until the calls are answered.
        std::vector<const Json*> uses;
        for (const Json& b : blocks)
            if (member(b, "type") == "tool_use") uses.push_back(&b);
        if (uses.empty()) {
            // The cut-off text stays in the history and the model is asked to go on from it. This
            // uses up one of the turns.
            if (cut_off) {
                _messages.push_back(Json{{"role", "user"}, {"content", CONTINUE_AFTER_CUT}});
                continue;
            }
            if (_summary.empty()) _summary = display_text_of(blocks);
            _emit("finished", _summary);
            return;
        }

        Json results = Json::array();
        bool finished = false;
        for (const Json* call : uses) {
            Json result = Json::object();
            result["type"] = "tool_result";
            result["tool_use_id"] = member(*call, "id");
            // Skipped calls get a result as well, because the service rejects a history with an
            // unanswered call. A cancel during the first of three calls skips the other two, and
            // the next turn's check reports the stop.
            if (_state->cancelled.load()) {
                result["content"] = STOPPED_BY_USER;
                result["is_error"] = true;
                results.push_back(std::move(result));
                continue;
            }
            // No call of a cut-off reply is run, not even one that looks complete, since the cut
            // may have fallen inside an input.
            if (cut_off) {
                result["content"] = CALL_CUT_OFF;
                result["is_error"] = true;
                results.push_back(std::move(result));
                continue;
            }
            const std::string name = member(*call, "name").is_string() ? member(*call, "name").get<std::string>() : "";
            const Json& given = member(*call, "input");
            const Json input = given.is_null() || (given.is_object() && given.empty()) ? Json::object() : given;
            _emit("tool", Json{{"name", name}, {"summary", _short(input)}});
            const double t0 = now();
            // May block while a question is open, so the reported seconds include the user's
            // thinking time. An exception from the tool ends the whole run.
            ToolResult out = _run_tool(name, input, ask);
            Json done = Json::object();
            done["name"] = name;
            done["ok"] = !out.is_error;
            done["seconds"] = py_round(now() - t0, 1);
            // Must come before the content is moved into the result below. Array content is
            // reported by one word, which keeps its data out of the event.
            done["summary"] = out.content.is_array() ? std::string("image") : _short(out.content, RESULT_SUMMARY_CHARS);
            _emit("tool_result", done);
            result["content"] = std::move(out.content);
            if (out.is_error) result["is_error"] = true;
            results.push_back(std::move(result));
            // The loop goes on, so the remaining calls of this reply still run and get their
            // results. If two calls finish the run, the later summary wins.
            if (out.finished) {
                finished = true;
                const Json& s = member(input, "summary");
                _summary = s.is_string() ? s.get<std::string>() : s.is_null() ? std::string() : json_dumps(s);
            }
        }
        _messages.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
        if (finished) {
            _emit("finished", _summary);
            return;
        }
    }
    // Reached when the last permitted turn still left work open; with a limit of 0 no request is
    // sent at all.
    _emit("stopped", "Stopped after " + std::to_string(_max_turns) + " turns.");
}

std::string BuilderAgent::_ask_with_keepalive(const std::string& question, const std::vector<std::string>& options) {
    // Joins the threads of earlier questions that have ended, so the list does not grow with each
    // question.
    _reap_keepalives();
    auto ka = std::make_unique<KeepAlive>();
    // Captures copies and the shared state but not `this`, so the thread does not touch the
    // agent's own members.
    ka->thread = std::jthread([state = _state, done = ka->done, interval = keepalive_s,
                               key = _api_key](std::stop_token stop) {
        keepalive_loop(std::move(stop), state, interval, key);
        done->store(true);
    });
    KeepAlive& mine = *ka;
    // Listed before the question is asked, so closing the run finds and joins the thread even if
    // asking throws. `mine` stays valid because the move leaves the object where it is.
    _keepalive_threads.push_back(std::move(ka));
    // The answer ends the waiting, whether asking returned or failed; a keep-alive already under
    // way finishes and is booked.
    struct StopOnExit {
        KeepAlive& k;
        ~StopOnExit() { k.thread.request_stop(); }
    } stop_on_exit{mine};
    return _ask_user(question, options);
}

void BuilderAgent::_reap_keepalives() {
    for (auto it = _keepalive_threads.begin(); it != _keepalive_threads.end();) {
        if ((*it)->done->load()) {
            (*it)->thread.join();
            it = _keepalive_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void BuilderAgent::_stop_keepalives() {
    if (_keepalive_threads.empty()) return;
    // Raised before the joins, or a join could wait for a whole request to finish.
    _state->abort_keepalives.store(true);
    // All are told to stop before the first join, so their waits end together and not one after
    // another.
    for (auto& k : _keepalive_threads) k->thread.request_stop();
    for (auto& k : _keepalive_threads) k->thread.join();
    _keepalive_threads.clear();
    // Lowered only after the last join, so that keep-alives of a later run are not broken off at
    // once.
    _state->abort_keepalives.store(false);
}

std::string BuilderAgent::cost_breakdown() const {
    std::array<std::int64_t, 4> tokens{};
    std::array<double, 4> parts{};
    double cost = 0.0;
    int calls = 0, keepalives = 0;
    {
        std::lock_guard g(_state->lock);
        tokens = _state->tokens;
        parts = _state->cost_parts;
        cost = _state->cost;
        calls = _state->calls;
        keepalives = _state->keepalives;
    }
    // Avoids 0 divided by 0 before anything is booked: each part is then 0 and shows as 0%. Shares
    // are rounded one by one and need not add up to 100.
    const double divisor = cost != 0.0 ? cost : 1e-9;
    std::string out = "Model " + _state->model + ", effort " + _state->effort + ": " + std::to_string(calls) + " AI calls";
    if (keepalives > 0) out += " + " + std::to_string(keepalives) + " cache keep-alives";
    out += ", estimated " + ai_usage::fmt_credits(cost);
    struct Line {
        std::size_t part;
        const char* label;
    };
    // `part` is an index in the order of PARTS, so 3 is cache_write; the rows are printed in their
    // own order.
    static constexpr std::array<Line, 4> LINES = {{
        {1, "output (writing + thinking)"},
        {3, "cache writes"},
        {2, "cache reads"},
        {0, "uncached input"},
    }};
    for (const Line& l : LINES) {
        out += "\n  " + py_ljust(l.label, 28) + " " + py_rjust(with_commas(tokens[l.part]), 10) + " tok  " +
               py_rjust(ai_usage::fmt_credits(parts[l.part], false), 9) + " cr  " +
               py_rjust(std::to_string(py_round_to_int(100.0 * parts[l.part] / divisor)), 4) + "%";
    }
    return out;
}

}  // namespace velquor::ai_builder
