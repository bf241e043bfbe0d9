#pragma once
// The AI chat panel of the Structured Text routine editor: chat bubbles, the developer key row,
// a system prompt grounded in the routine, the project's tags and its data types, and a request
// engine that runs the AI's tool calls against the open editor and sends the results back. The
// panel never saves or runs anything; its tools change the editor as typing would.
#include <QPlainTextEdit>
#include <QString>
#include <QTextBrowser>
#include <QWidget>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/logic_ui/logic_routine_editor.h"

class QDialog;
class QLineEdit;
class QMimeData;
class QPushButton;
class QVBoxLayout;

namespace velquor {

// One request to the AI service, run on a thread of its own. Exactly one of the two signals
// per run; the panel receives them queued on its own thread.
class AiWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual bool is_running() const = 0;
    // Ends the transfer early; the run then still ends with one of its signals or none.
    virtual void request_stop() = 0;

signals:
    void finished(const QString& display_text, const velquor::Json& content_blocks);
    void error(const QString& message);
    // The worker's thread has ended: from then on the object may be destroyed.
    void thread_ended();
};

// Everything one request carries; the history is the panel's history as it was at the start.
struct AiRequest {
    Json history;
    std::string system;
    Json tools;
    std::string api_key;
    std::string usage_kind;
};
using AiWorkerFactory = std::function<std::unique_ptr<AiWorker>(AiRequest)>;
// (available, one status line) for a developer key (may be empty).
using AiStatusFn = std::function<std::pair<bool, std::string>(const std::string& api_key)>;

// The AI service the panels use. Without a factory every panel reports the AI as unavailable.
void set_ai_worker_factory(AiWorkerFactory factory);
void set_ai_status(AiStatusFn status, std::function<void()> warm_up = {});
// The studio's own service: Messages API workers, the AI access status and its warm-up.
void install_ai_service();
// Back to no AI service at all.
void clear_ai_service();
// The installed status; without a worker factory the AI is unavailable whatever it says.
std::pair<bool, std::string> ai_status(const std::string& api_key);
void ai_warm_up();

// Keeps a worker alive until its thread has ended, then deletes it; a worker already done goes
// at once (on the next turn of the event loop).
void retire_ai_worker(std::unique_ptr<AiWorker> worker);

inline constexpr int MAX_GROUNDED_TAGS = 300;
// Consecutive automatic follow-up requests after tool calls, before the chain waits for the user.
inline constexpr int MAX_AUTO_FOLLOW_UPS = 20;

// How many of `words` (repeats counted) occur in the lower-cased tag name.
int tag_relevance(const std::string& tag_name, const std::vector<std::string>& words);
// The runs of a-z and 0-9 of the lower-cased message, in order, repeats included.
std::vector<std::string> relevance_words(const std::string& message);
// The tag lines of the prompt ("name : type<separator>description"): all tags in list order up
// to MAX_GROUNDED_TAGS, else the best ranked ones and a closing line that counts the rest. The
// rank is whether `used_names` holds the name (when given), then the relevance to the last
// message; a stable sort, so equal tags keep their list order.
std::string grounded_tag_block(const Json& tags, const std::string& last_user_message,
                               std::string_view separator = " \u2014 ",
                               const std::set<std::string, std::less<>>* used_names = nullptr);
std::string grounded_udt_block(const Json& udts);
// `tmpl` with each slot replaced once, in one pass: a slot name inside an inserted text stays as
// it is. The slots occur in the template in the order of `fills`.
std::string fill_prompt_slots(std::string_view tmpl,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> fills);
// The routine editor's system prompt with its three slots filled.
std::string logic_system_prompt(const std::string& source, const std::string& tag_block,
                                const std::string& udt_block);
// The two tools of the routine editor's panel.
const Json& logic_tools();

// What a kind of panel says of itself; the base constructor takes these, as a derived class
// cannot answer virtual calls before it exists.
struct AiPanelTexts {
    QString title;
    QString placeholder;
    QString welcome;
    Json tools;
    std::string usage_kind;
    // Automatic follow-up requests after tool calls per send, before the chain waits for the user.
    int max_follow_ups = MAX_AUTO_FOLLOW_UPS;
    // Names the panel in its console lines ("[<name> Tool] ..."); empty: the usage kind.
    std::string log_name;
};
AiPanelTexts logic_ai_panel_texts();

// Text from outside (the AI, the gateway) for a rich-text view: shown as written, markup
// included, with its line breaks kept.
QString escaped_lines(const QString& text);

// The most of one message that a chat bubble shows: characters, lines, and the longest stretch
// without a place to break a line. The chat lays out everything it holds on the GUI thread, each
// line has its cost, and a stretch that has to be broken anywhere costs more the longer it is;
// the whole message stays one click away ("Show all").
inline constexpr int MAX_BUBBLE_CHARS = 16 * 1024;
inline constexpr int MAX_BUBBLE_LINES = 1000;
inline constexpr int MAX_BUBBLE_UNBROKEN_CHARS = 512;

// How many characters from the start of `text` a bubble shows: all of them, or the most that
// keep within the three bounds without splitting a character (a cut for the lines comes before
// the line break that would begin line MAX_BUBBLE_LINES + 1).
qsizetype bubble_cut(const QString& text);

// A read-only view of a whole message, however long, that lays out only the part it shows. Its
// blocks hold at most LINE_CHARS characters: short lines share one, a longer line is shown over
// several (broken after a blank near the limit when there is one); a copy still gives the text's
// own characters.
class FullTextView : public QPlainTextEdit {
public:
    static constexpr int LINE_CHARS = 1024;
    explicit FullTextView(const QString& text, QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString _text;
    std::vector<qsizetype> _starts;  // where each block of the view starts in _text
};

// A member the AI's input must have (KeyError: 'key'), and one that must be a text (TypeError).
const Json& ai_required(const Json& rec, const char* key);
std::string ai_required_text(const Json& rec, const char* key);
// The error's kind as the console and the AI read it ("KeyError", "TypeError", "ValueError", ...).
const char* ai_error_kind(const std::exception& e);

class LogicAiPanel : public QWidget {
    Q_OBJECT
public:
    // The result text sent back to the AI and the action line shown to the user.
    using ToolOutcome = std::pair<std::string, QString>;

    explicit LogicAiPanel(RoutineAiHooks hooks, QWidget* parent = nullptr);
    LogicAiPanel(RoutineAiHooks hooks, AiPanelTexts texts, QWidget* parent);
    ~LogicAiPanel() override;

    void append_bubble(const QString& text, const QString& style, const QString& prefix = {});
    void append_user(const QString& text);
    void append_ai(const QString& text);
    void append_error(const QString& text);
    void append_system(const QString& text);
    void clear_chat();
    void save_key();
    void update_key_visibility();

    void send();
    // Ends the running chain: its request is aborted, and whatever of it still comes back is
    // shown at most, never acted on.
    void stop();
    bool request_running() const;

    // Built afresh before every request.
    virtual std::string build_system_prompt();

    const Json& history() const { return _history; }
    const std::string& last_user_message() const { return _last_user_message; }
    const AiPanelTexts& texts() const { return _texts; }
    QTextBrowser* chat() const { return _chat; }
    QWidget* key_frame() const { return _key_frame; }
    QLineEdit* key_input() const { return _key_input; }
    QLineEdit* input() const { return _input; }
    QPushButton* send_button() const { return _send_btn; }
    QPushButton* stop_button() const { return _stop_btn; }
    QPushButton* clear_button() const { return _clear_btn; }
    QVBoxLayout* main_layout() const { return _layout; }

    // The whole texts of the bubbles that show only their start, in chat order; "Show all" of
    // the n-th opens show_full_text(n).
    const std::vector<QString>& full_texts() const { return _full_texts; }
    // A window with the whole text of cut bubble `index`; nullptr when there is no such bubble.
    QDialog* show_full_text(std::size_t index);

    // One tool call of the AI: a failing tool answers with its error, it never throws.
    ToolOutcome execute_tool(const std::string& name, const Json& inp);

protected:
    // The panel's own tools; an unknown name gets the "Unknown tool: " answer.
    virtual ToolOutcome dispatch_tool(const std::string& name, const Json& inp);
    ToolOutcome tool_set_routine_source(const Json& inp);
    ToolOutcome tool_set_variable_binding(const Json& inp);
    void run_worker();
    void on_finished(unsigned chain, const QString& display_text, const Json& content_blocks);
    void on_error(unsigned chain, const QString& msg);

    RoutineAiHooks _hooks;
    std::string _api_key;  // memory only: never written, printed or put into a message

private:
    void build_ui();
    void handle_reply(const Json& content_blocks);
    void set_running(bool running);
    std::string log_name() const;

    AiPanelTexts _texts;
    Json _history = Json::array();
    std::unique_ptr<AiWorker> _worker;
    std::string _last_user_message;
    // Bumped by Clear and Stop: a reply of an older chain is shown but never appended or acted on.
    unsigned _chain = 0;
    int _follow_ups = 0;
    // From the start of a request until its reply has been handled: the worker's thread ends
    // before its queued reply arrives, and no Send may slip in between.
    bool _busy = false;

    QVBoxLayout* _layout = nullptr;
    std::vector<QString> _full_texts;
    QTextBrowser* _chat = nullptr;
    QWidget* _key_frame = nullptr;
    QLineEdit* _key_input = nullptr;
    QLineEdit* _input = nullptr;
    QPushButton* _send_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    QPushButton* _clear_btn = nullptr;
};

}  // namespace velquor
