#pragma once
// RawTcpDriver: a flat byte buffer on a device, read and written over TCP with a small
// length-prefixed protocol. Read: "R", offset, length (16-bit big-endian) answered by a 16-bit
// length and the bytes; write: "W", offset, length, bytes answered by 0x01 (any other byte is a
// refusal). "PB:" addresses are polled together in one request per cycle; "CB:" addresses are read
// once when polling starts and on demand.
//
// The stream has no sync marker, so one late or short reply would shift every later reply. Each
// exchange therefore discards input already waiting before it sends, and a timeout or a reply of
// the wrong length closes the connection; the next exchange opens a new one.
//
// Threads: exchanges run under one lock on the caller's thread (read_tag, write_tag) or the poll
// thread. The destructor stops and joins the poll thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"
#include "protocols/tcp_stream.h"

namespace velquor {

namespace raw_tcp {

struct Address {
    std::string kind;  // "PB" or "CB"
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string data_type;  // upper case
    std::optional<std::int64_t> bit;
};

// "(PB|CB):offset:length:TYPE[:bit]", letter case ignored, nothing trimmed. Throws
// std::invalid_argument "Invalid RawTCP tag format: " + tag.
Address parse_address(const std::string& tag);
void check_frame_field(std::int64_t v);
// A big-endian unsigned number from the first n bytes.
std::uint64_t be_read(std::string_view raw, std::size_t n);
// The value of an address's bytes; nullopt for a type the codec does not know. Throws
// std::runtime_error when a numeric type has too few bytes.
std::optional<Json> decode(const std::string& data_type, std::string_view raw, std::optional<std::int64_t> bit);
// The write payload of a value; `existing` holds the address's current bytes for a bit write.
// Throws std::runtime_error for a value the type cannot hold.
std::string encode(const std::string& data_type, std::int64_t length, const Json& value,
                   std::optional<std::int64_t> bit, std::string_view existing = {});

}  // namespace raw_tcp

class RawTcpDriver : public BaseDriver {
public:
    RawTcpDriver();
    ~RawTcpDriver() override;

    std::string_view driver_class_name() const override { return "RawTcpDriver"; }
    // Element i at the address the syntax steps to.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        return stepped_array_layout(address, data_type, size);
    }

    // host ("127.0.0.1"), port (9000), timeout (2.0 s).
    bool connect(const Json& settings) override;
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // A SINT, INT or DINT field without a bit.
    bool holds_whole_word(const std::string& address) const override;
    // A bit number above 7 (no bit of the byte: a write changes nothing) and a type the codec
    // does not know (its write would send zero bytes, never the value).
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    // Bytes one after another are one write; bits go one by one with the link held.
    bool writes_elements_at_once() const override { return true; }
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    // Each request opens a connection that is gone (closed, refused) again.
    bool reopens_link() const override { return true; }

    // The payload of one read exchange.
    // `wait`: how long the reply may take (the time-out when absent).
    std::string _read_span(std::int64_t offset, std::int64_t length,
                           std::optional<std::chrono::steady_clock::duration> wait = std::nullopt);
    // True when the device acknowledged the write with 0x01. `wait` as for _read_span.
    bool _write_span(std::int64_t offset, const std::string& payload,
                     std::optional<std::chrono::steady_clock::duration> wait = std::nullopt);

protected:
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    using Clock = std::chrono::steady_clock;
    bool _is_open() const { return _open.load(); }
    void _interrupt_link() override;
    // With `_lock` held: the connection, opened again when an earlier exchange dropped it.
    std::shared_ptr<protocols::TcpStream> _stream_locked();
    void _drop_locked();
    void _drain_locked(protocols::TcpStream& sock);
    std::string _recv_exact_locked(protocols::TcpStream& sock, std::size_t n, std::chrono::steady_clock::duration wait);
    void _poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval);

    std::string _host;
    std::uint16_t _port = 9000;
    Clock::duration _timeout = std::chrono::seconds(2);
    // One exchange at a time; reentrant, so that a request's wait is judged with it held.
    std::recursive_mutex _lock;
    mutable std::mutex _sock_mutex;  // the pointer only, held briefly: disconnect shuts it down at once
    std::shared_ptr<protocols::TcpStream> _sock;
    std::atomic<bool> _open{false};  // connect succeeded and no disconnect since
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
