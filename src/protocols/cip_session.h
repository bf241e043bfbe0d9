#pragma once
// Connected explicit messaging with a generic EtherNet/IP adapter: an encapsulation session over
// TCP, one Class 3 CIP connection opened with Forward Open at open() (Large Forward Open when a
// message does not fit a standard connection), every request sent over it with SendUnitData,
// its connected address and sequence count, and Forward Close at close(). Requests address one
// attribute of one object instance (Get_Attribute_Single, Set_Attribute_Single, ...).
//
// Replies are read by an end-of-stream-safe reader: a device that closes the connection halfway
// through a reply is an error ("socket connection closed by device"), never a wait without end.
// A reply that does not come in time is only that ("no reply within ... s", timed_out()): the
// session stays open, and a reply that comes afterwards answers a request already given up on,
// known by its sender context, and is passed over.
//
// Threads: one request at a time (the caller serialises them); force_close() may come from any
// other thread while a request waits, which then fails at once. The socket stays open until the
// last holder of the session lets go, so a stuck request never works on a reused descriptor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/cip_client.h"
#include "protocols/tcp_stream.h"

namespace velquor::protocols {

// The reply to one explicit message: `error` is empty on success, else the device's status text.
struct CipMessageReply {
    std::vector<std::uint8_t> value;
    std::string error;
    std::uint8_t general_status = 0;  // the reply's own status; 0 when it succeeded
    std::string label;
};

class CipSession {
public:
    using Duration = std::chrono::steady_clock::duration;

    // The largest connected message a standard Forward Open can ask for; a larger one takes the
    // Large Forward Open.
    static constexpr std::size_t STANDARD_CONNECTION_MAX = 511;
    // Chunk size of the reply reader.
    static constexpr std::size_t RECEIVE_CHUNK = 256;

    // `host` is an address or name, optionally followed by ":port" (44818 otherwise).
    explicit CipSession(std::string host);
    ~CipSession();
    CipSession(const CipSession&) = delete;
    CipSession& operator=(const CipSession&) = delete;

    // TCP connect, RegisterSession and Forward Open, each bounded by `connect_timeout`. The
    // connection is sized for request or reply data of `largest_data` bytes. Throws
    // CipConnectionError for socket failures (the socket error nested as its cause), CipError
    // when the device refuses the session or the connection.
    void open(Duration connect_timeout, std::size_t largest_data = 0);
    // Forward Close, UnRegisterSession and the end of the socket, best effort. `reply_wait`: how
    // long the Forward Close's reply is waited for.
    void close(Duration reply_wait = std::chrono::milliseconds(500)) noexcept;
    // Any thread: shuts the socket down so that a waiting request fails at once.
    void force_close() noexcept;
    bool is_open() const { return _stream && _session != 0 && _o_t_connection != 0; }
    bool large_connection() const { return _large; }
    void set_timeout(Duration timeout) { _timeout = timeout; }
    // Called, on the requesting thread, for each reply to an earlier request that comes while a
    // later one waits (a reply later than its time-out, or a copy): the device answers.
    void set_late_reply_callback(std::function<void()> callback) { _late_reply = std::move(callback); }

    // One connected request to class/instance/attribute. A reply's data beyond `response_size`
    // is dropped (0: keep all). CipConnectionError for socket-level failures; CipError for a
    // reply that does not parse.
    CipMessageReply generic_message(std::uint8_t service, std::uint16_t class_id, std::uint32_t instance,
                                    std::uint16_t attribute, const std::vector<std::uint8_t>& request_data,
                                    std::size_t response_size, std::string label);

    // One whole encapsulation packet from the socket, read in chunks of at most RECEIVE_CHUNK
    // bytes until the header's declared length arrived. A zero timeout keeps the session's own.
    // When the wait runs out, what came of the packet is kept for the next call.
    std::vector<std::uint8_t> receive(Duration timeout = Duration::zero());

    // The logical path of class/instance/attribute (8-, 16- or 32-bit segments as needed).
    static std::vector<std::uint8_t> attribute_path(std::uint16_t class_id, std::uint32_t instance, std::uint16_t attribute);

private:
    std::vector<std::uint8_t> exchange(std::uint16_t command, const std::vector<std::uint8_t>& data, Duration timeout);
    // Gives the link up and throws CipConnectionError(why): for a reply that is not the answer
    // to the request just sent (its sender context, sequence count or service differ).
    [[noreturn]] void out_of_step(const std::string& why);
    std::vector<std::uint8_t> recv_some(Duration timeout);
    // An unconnected request to the Connection Manager (Forward Open / Close); the CIP reply.
    std::vector<std::uint8_t> unconnected(const std::vector<std::uint8_t>& message, Duration timeout);

    std::string _host;
    std::uint16_t _port = ENIP_PORT;
    std::shared_ptr<TcpStream> _stream;
    // force_close's copy of the stream, for the other thread.
    std::mutex _shutdown_mutex;
    std::shared_ptr<TcpStream> _shutdown_handle;
    // A force_close that came before the stream was there: the stream is shut as soon as it is.
    bool _closed_early = false;
    std::uint32_t _session = 0;
    std::uint32_t _o_t_connection = 0;
    std::uint32_t _t_o_connection = 0;
    std::uint16_t _connection_serial = 0;
    std::uint16_t _sequence = 0;
    std::uint64_t _context = 0;  // sender context of the last request
    // Bytes of a packet not yet whole when a wait ran out, or of one that came behind a reply.
    std::vector<std::uint8_t> _partial;
    bool _large = false;
    Duration _timeout = std::chrono::seconds(2);
    std::function<void()> _late_reply;
};

}  // namespace velquor::protocols
