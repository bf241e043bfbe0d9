#pragma once
// The studio's label tag bridge: a small HTTP server on 127.0.0.1 through which the label printing
// program lists, reads and writes the open project's tags and hands its label project over. Every
// request carries the per-run token in "X-Bridge-Token". The bridge knows no GUI: the studio gives
// it plain callables, which it calls on its request threads. A write whose value does not convert
// to the tag's data type (as the tag listing gives it) is refused with 400 before `write` runs;
// one the studio did not take is answered with what became of it (WriteNotTakenError).
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "comms/write_answer.h"
#include "core/json.h"

namespace velquor {

namespace protocols {
class HttpServer;
}

// What `read` throws for a name that is no studio tag. `what()` is the name in single quotes, so
// that "Unknown HMI tag " + what() reads as the bridge's other unknown-tag answers.
class UnknownTagError : public std::runtime_error {
public:
    explicit UnknownTagError(const std::string& name) : std::runtime_error("'" + name + "'"), _name(name) {}
    const std::string& name() const { return _name; }

private:
    std::string _name;
};

// What `assign_label` throws for a label project the studio does not take (one whose label no
// printer prints). The bridge answers 400 with its text; nothing is assigned.
class LabelRefusedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What `write` throws for a write the studio did not take (refused, not sent, or not confirmed
// by its device in time): the client is answered with the kind and the reason, never "ok".
class WriteNotTakenError : public std::runtime_error {
public:
    explicit WriteNotTakenError(WriteAnswer answer) : std::runtime_error(answer.why), _answer(std::move(answer)) {}
    const WriteAnswer& answer() const { return _answer; }

private:
    WriteAnswer _answer;
};

// The HTTP status a write that was not taken is answered with: 400 refused, 403 a tag that
// takes no write from outside, 503 its link down or no room for its text (worth asking again),
// 504 sent and not confirmed by its device in time.
int not_taken_status(WriteAnswer::Kind kind);

// A tag value as it leaves the bridge: NaN and the infinities as "nan", "inf", "-inf"; null,
// booleans, numbers and texts unchanged; anything else as its text form.
Json _jsonable(const Json& value);

class LabelTagBridge {
public:
    using ListTags = std::function<Json()>;
    using Read = std::function<Json(const std::string&)>;  // throws UnknownTagError
    // Returns once the write was taken; throws WriteNotTakenError otherwise.
    using Write = std::function<void(const std::string&, const Json&)>;
    using Subscribe = std::function<void(const std::vector<std::string>&)>;
    using ProjectName = std::function<std::string()>;
    using LabelStatus = std::function<Json()>;
    using AssignLabel = std::function<void(const Json&)>;

    // An empty `label_status` or `assign_label` leaves its route answering 404. Draws the token;
    // opens no socket. `list_tag_types` lists the tags as `list_tags` does without their values
    // (what a write looks up): a write to one tag then copies no other tag's text. Empty: a
    // write asks `list_tags`.
    LabelTagBridge(ListTags list_tags, Read read, Write write, Subscribe subscribe, ProjectName project_name,
                   LabelStatus label_status = {}, AssignLabel assign_label = {}, ListTags list_tag_types = {});
    // Stops the server and waits for requests still being handled, so no callable runs afterwards.
    ~LabelTagBridge();
    LabelTagBridge(const LabelTagBridge&) = delete;
    LabelTagBridge& operator=(const LabelTagBridge&) = delete;

    // Starts the server when it is not running, on a port the system picks. False (and a WARNING
    // in the log) when the socket cannot be bound. GUI thread only, as is stop().
    bool start();
    void stop();
    bool is_running() const { return _server != nullptr; }
    // "http://127.0.0.1:<port>" while running, empty while stopped.
    std::string url() const;
    // 32 lower-case hexadecimal digits, the same for the life of the object.
    const std::string& token() const { return _token; }

    struct Callables {
        LabelStatus label_status;
        AssignLabel assign_label;
        ListTags list_tags;
        Read read;
        Write write;
        Subscribe subscribe;
        ProjectName project_name;
        ListTags list_tag_types;
    };

private:
    Callables _callables;
    std::string _token;
    std::unique_ptr<protocols::HttpServer> _server;
};

}  // namespace velquor
