#pragma once
// MC protocol (SLMP) client for MELSEC controllers: the 3E frame in binary code, with the Q/L
// series command layout (3-byte device numbers), which Q, L, iQ-R and iQ-F CPUs all accept on
// their SLMP/MC ports. One request at a time; each reply is awaited with a deadline.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocols/tcp_channel.h"

namespace velquor::protocols {

// One device of the client's table: its binary device code, whether it is addressed in bits, and
// the base in which a head-device text ("X01F", "D100") writes its number.
struct McDeviceInfo {
    std::string_view name;
    std::uint8_t code;
    bool is_bit;
    int text_base;
};

// nullptr when the client has no such device.
const McDeviceInfo* mc_device(std::string_view name);
// Every device of the table.
const std::vector<McDeviceInfo>& mc_devices();

class McError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection failed, timed out (`timed_out`), the PLC closed it (`closed_by_peer`; an FX5
// accepts a second client on its SLMP port and closes it at once), or the PLC answered with a
// reply that does not fit the request (`garbled`), or had closed it before the request went
// out (`not_sent`: nothing reached the PLC). The connection is closed in every case.
class McConnectionError : public McError {
public:
    enum class Cause { link, timed_out, garbled, not_sent };
    McConnectionError(const std::string& what, bool closed_by_peer = false, Cause cause = Cause::link)
        : McError(what), _closed_by_peer(closed_by_peer), _cause(cause) {}
    bool closed_by_peer() const { return _closed_by_peer; }
    bool timed_out() const { return _cause == Cause::timed_out; }
    bool garbled() const { return _cause == Cause::garbled; }
    bool not_sent() const { return _cause == Cause::not_sent; }
    Cause cause() const { return _cause; }

private:
    bool _closed_by_peer;
    Cause _cause;
};

// The PLC answered with a non-zero end code (a device number out of range, for example).
class McEndCodeError : public McError {
public:
    McEndCodeError(std::uint16_t end_code, const std::string& what) : McError(what), _end_code(end_code) {}
    std::uint16_t end_code() const { return _end_code; }

private:
    std::uint16_t _end_code;
};

class McClient {
public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr std::size_t MAX_WORD_POINTS = 960;
    static constexpr std::size_t MAX_BIT_POINTS = 7168;

    McClient(std::string host, std::uint16_t port);
    McClient(const McClient&) = delete;
    McClient& operator=(const McClient&) = delete;

    const std::string& host() const { return _host; }
    std::uint16_t port() const { return _port; }

    // Opens the TCP connection; McConnectionError on failure.
    void connect(Duration timeout = std::chrono::seconds(3));
    void close() noexcept;
    bool is_connected() const { return _channel.is_open(); }
    // Deadline for sending a request and receiving its reply (default 3 s).
    void set_timeout(Duration timeout) { _timeout = timeout; }
    // Once `signal` is aborted, the call in progress and every later one fail at once.
    void set_abort_signal(std::shared_ptr<AbortSignal> signal) { _channel.set_abort_signal(std::move(signal)); }

    // Batch read and write of consecutive points. Word devices may be read in bit units too (16
    // points per word); bit devices in word units (16 bits per word, lowest device in bit 0).
    std::vector<std::uint16_t> batch_read_words(std::string_view device, std::uint32_t head, std::size_t count);
    std::vector<std::uint8_t> batch_read_bits(std::string_view device, std::uint32_t head, std::size_t count);
    void batch_write_words(std::string_view device, std::uint32_t head, const std::vector<std::uint16_t>& values);
    void batch_write_bits(std::string_view device, std::uint32_t head, const std::vector<std::uint8_t>& values);

    // The same with a head-device text in the table's notation: "D100", "X01F", "B0A".
    std::vector<std::uint16_t> batch_read_words(std::string_view head_device, std::size_t count);
    std::vector<std::uint8_t> batch_read_bits(std::string_view head_device, std::size_t count);
    void batch_write_words(std::string_view head_device, const std::vector<std::uint16_t>& values);
    void batch_write_bits(std::string_view head_device, const std::vector<std::uint8_t>& values);

    // Splits a head-device text into its device and number; McError when it does not parse.
    static std::pair<const McDeviceInfo*, std::uint32_t> parse_head(std::string_view head_device);

private:
    std::vector<std::uint8_t> exchange(std::uint16_t command, std::uint16_t subcommand,
                                       const std::vector<std::uint8_t>& body);
    static std::vector<std::uint8_t> device_spec(const McDeviceInfo& device, std::uint32_t head, std::size_t count);

    std::string _host;
    std::uint16_t _port;
    Duration _timeout = std::chrono::seconds(3);
    // Until then each reply needs a quiet line behind it: the device has lately sent a reply twice.
    std::chrono::steady_clock::time_point _copies_until{};
    std::chrono::steady_clock::time_point _last_reply_at{};
    TcpChannel _channel;
};

}  // namespace velquor::protocols
