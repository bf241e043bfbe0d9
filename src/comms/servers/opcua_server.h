#pragma once
// OpcUaServerService: an OPC UA server inside the process that exposes chosen tags to other
// devices, readable and writable, so another panel's runtime can reach soft-PLC and calculated
// tags that no real PLC holds. Endpoint "opc.tcp://<host>:<port>/velquor/server/", security
// policy None, anonymous access; one variable per tag under Objects/"Tags", node id
// "ns=2;s=<TagName>". A tag's data type fixes its variable's type (BOOL Boolean, every whole-
// number type Int64, REAL and LREAL Double, STRING String, a list an array of that), and its
// first value and every update are converted to that type by the tag's rules, whatever kind the
// caller hands in; a tag without a value starts at its type's first value (false, 0, 0.0 or "").
// A tag of another data type (UDT, none) is typed by its first value instead (boolean Boolean,
// integer Int64, real Double, text String, list an array of its first element's type), or takes
// a value of any kind when it has none, and its updates are not converted. A client's value of
// another type than the variable's is refused, and so is one that does not convert to the tag's
// data type.
//
// Threads: the server runs on a thread and event loop of its own (the stack's). `start`, `stop`,
// `update_tag`, `is_running` and `last_error` may be called from any thread. `on_write` runs on
// the server thread for every client write of an exposed variable's value that the server
// accepted, except the notifications of the service's own updates.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comms/write_answer.h"
#include "core/json.h"
#include "core/tag_value.h"  // MAX_WRITTEN_TEXT_BYTES

namespace velquor {

class OpcUaServerService {
public:
    using WriteCallback = std::function<void(const std::string& tag_name, const Json& value)>;
    // A client's write that the client is answered for only once `answer` has been called (from
    // any thread): Good when the device took it, Bad when it refused it (the device's own OPC UA
    // status when its answer names one), BadNotConnected when nothing could be sent, Uncertain
    // when it was not confirmed; Uncertain too when no answer came before the request's
    // time-out was nearly used up.
    using ConfirmedWriteCallback =
        std::function<void(const std::string& tag_name, const Json& value, WriteAnswerCallback answer)>;
    // Why a client's write of the tag cannot be taken now, or nothing; asked on the server thread
    // before the value is stored, so it must answer at once and from any thread.
    using WriteGate = std::function<std::optional<std::string>(const std::string& tag_name)>;

    static constexpr int DEFAULT_PORT = 4840;
    static constexpr const char* NAMESPACE_URI = "urn:velquor:studio:tags";
    static constexpr const char* ENDPOINT_PATH = "/velquor/server/";
    static constexpr const char* FOLDER_NAME = "Tags";

    explicit OpcUaServerService(WriteCallback on_write);
    explicit OpcUaServerService(ConfirmedWriteCallback on_write);
    ~OpcUaServerService();
    OpcUaServerService(const OpcUaServerService&) = delete;
    OpcUaServerService& operator=(const OpcUaServerService&) = delete;

    // The address the server listens on: every IPv4 interface unless changed (tests and loopback
    // deployments use "127.0.0.1"). Takes effect at the next start.
    void set_listen_host(std::string host);
    // The gate every client write of a tag passes (none: every write that converts is taken).
    // Takes effect at the next start.
    void set_write_gate(WriteGate gate);

    // Stops a running server, then builds the address space from `initial_values` (a map from
    // tag name to value, in its order; null for a tag without a value yet) and listens on `port`.
    // `data_types` maps tag names to their data types ("DINT" ...); a value that does not convert
    // to its tag's type is logged and the variable starts at the type's first value. Answers
    // whether it runs; on failure `last_error` says why (a port that cannot be taken, a value
    // without a data type ...).
    // `array_tags` lists the tags that hold a list (an array tag of a device or the internal
    // store): their variables are arrays of their data type's kind from the start, also without
    // a value yet. A typed tag whose first value says neither (none yet) takes a scalar or a
    // list, since a device's array node is known only once it has been read.
    bool start(const Json& initial_values, int port = DEFAULT_PORT, const Json& data_types = Json::object(),
               const Json& array_tags = Json::array());
    // Ends the server and every client connection; nothing happens when it does not run.
    void stop();
    // Hands the tag's new value over for its variable; never waits, and never wakes the server
    // thread: the latest value of each tag is stored, converted to the variable's type when the
    // tag's data type fixes it, when the server needs it (before it serves a client's request,
    // before each subscription publishes, and once a second while a client is connected), so
    // updates between two of those cost one store, and none while no client is connected.
    // Nothing when the tag is not exposed or the server does not run. A null value says the tag
    // has no value from its device: the node's status becomes BadNoCommunication (with its type's
    // first value), until the next value. A value that does not
    // convert, or that the variable refuses, is logged once when it is stored, until an update
    // of that tag goes through again.
    void update_tag(const std::string& tag_name, const Json& value);
    bool is_running() const;
    // Why the last start failed; "" after a successful one.
    std::string last_error() const;
    // The endpoint clients connect to while running ("" when stopped).
    std::string endpoint_url() const;

private:
    struct Running;

    WriteCallback _on_write;
    ConfirmedWriteCallback _on_confirmed_write;
    mutable std::mutex _mutex;
    std::string _listen_host = "0.0.0.0";
    WriteGate _write_gate;
    std::shared_ptr<Running> _running;
    std::string _start_error;
};

}  // namespace velquor
