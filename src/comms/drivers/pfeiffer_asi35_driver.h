#pragma once
// PfeifferASI35Driver: Pfeiffer Vacuum ASI 35 and other 3G-platform leak detectors over TCP (the
// unit's Ethernet I/O board, port 2101). Commands are "?" (request), "!" (immediate) or "="
// (parameter) + mnemonic + CR; a reply is the value, CR and an ack byte (0x06 accepted, 0x15
// rejected), or the ack byte alone. Values are plain integers or the detector's compressed numbers
// ("132-12R" = 132e-12); addresses may end in ":STR", ":MANT" or ":EXP" for a formatted text, the
// mantissa or the exponent. One request per distinct command serves every address in a cycle.
//
// A reply is only ever taken for the command it answers, and nothing in a reply names its command.
// A late ack byte or unasked bytes already waiting are discarded before a command goes out, and
// right behind a reply the line must first stay quiet for COPY_QUIET_S: a device that sends a
// reply twice sends the copy a moment after it, and once the next command is out that copy would
// pass for its reply. Once the device has sent something unasked, every reply must itself be
// followed by such a quiet line, for COPY_WATCH_S after the last find; two replies to one command
// mean neither is taken. A reply that did not come within the timeout may still be on its way,
// and no discard can catch bytes that arrive after it, so a timed-out transaction marks the
// connection and the next one closes and reopens it first: the late reply then lands on a closed
// socket. A connection the device closed or refused shows the device down
// at once and is opened again the same way by the next transaction; a command that stays silent
// while the others answer is held back (SilenceBackoff), so the others keep their poll rate.
//
// Threads: transactions run under one lock on the caller's thread (read_tag, write_tag) or the
// poll thread. Waits end at disconnect; the destructor stops and joins the poll thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"
#include "protocols/tcp_stream.h"

namespace velquor {

namespace asi35 {

inline constexpr unsigned char ACK = 0x06;
inline constexpr unsigned char NAK = 0x15;

// "ASI:LE" and "LE" give "LE"; the mnemonic keeps its letter case.
std::string split_tag(std::string_view tag);
// ("LE", ":STR") for "LE:str"; the suffix in upper case, none when there is none.
std::pair<std::string, std::optional<std::string>> split_output_suffix(std::string_view mnemonic);
// The trimmed mnemonic when it starts with "?", "!" or "=", else `default_prefix` + it.
std::string command_for(std::string_view mnemonic, std::string_view default_prefix);
// A compressed number as a real, a plain integer as an integer, anything else as its trimmed text.
Json decode_value(std::string_view text);
std::pair<double, std::int64_t> mantissa_exponent(double value);
std::string format_as_string(const Json& value);
std::optional<Json> apply_output_suffix(const std::optional<Json>& value, const std::optional<std::string>& suffix);

}  // namespace asi35

class PfeifferASI35Driver : public BaseDriver {
public:
    // How long an ack byte that did not come with the CR is waited for.
    static constexpr double LATE_ACK_WAIT_S = 0.3;
    // The quiet line behind a reply before the next command goes out, and behind every reply
    // while the device is watched; how long it is watched after it last sent something unasked.
    static constexpr double COPY_QUIET_S = 0.01;
    static constexpr double COPY_WATCH_S = 10.0;

    PfeifferASI35Driver();
    ~PfeifferASI35Driver() override;

    std::string_view driver_class_name() const override { return "PfeifferASI35Driver"; }
    // A command's answer is one value.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return refused_array_layout("an ASI 35 command answers one value and holds no list");
    }

    // host ("127.0.0.1"), port (2101), timeout (2.0 s).
    bool connect(const Json& settings) override;
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // A Request ('?') command takes no write; an '=' command no value with a control character.
    std::optional<std::string> write_refusal(const std::string& tag, const Json& value) const override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    // One command (without CR) and its reply's value text. Throws protocols::TransportError for
    // a failed connection, std::runtime_error otherwise (a rejection, an unsendable command).
    // `reply_wait`: how long the reply may take, when shorter than the time-out (a poll request
    // while the device is in doubt).
    std::string _transact(const std::string& command, std::optional<std::chrono::steady_clock::duration> reply_wait = std::nullopt);

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    void _interrupt_link() override;
    std::shared_ptr<protocols::TcpStream> _stream() const;
    std::pair<std::string, std::optional<unsigned char>> _read_response(protocols::TcpStream& sock,
                                                                        const std::string& command,
                                                                        std::chrono::steady_clock::duration wait);
    // With `_lock` held: a fresh connection in place of one a timed-out reply may still arrive on.
    std::shared_ptr<protocols::TcpStream> _reopen_locked();
    // With `_lock` held: drops what has come, and what comes while the line is not yet quiet
    // `quiet` after the last byte (and after `quiet_from`); true when anything came. A device
    // that never falls quiet is given up on after a reply's worth of bytes.
    bool _drop_unasked_locked(protocols::TcpStream& sock, std::chrono::steady_clock::time_point quiet_from,
                              std::chrono::steady_clock::duration quiet);
    void _poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval);

    std::chrono::steady_clock::duration _timeout = std::chrono::seconds(2);
    // One transaction at a time; reentrant, so that a request's wait is judged with it held.
    // Timed: a poll command waits for a write that holds the link no longer than it would wait
    // for a reply of its own.
    std::recursive_timed_mutex _lock;
    // The last poll command went unanswered (an answered one clears it).
    std::atomic<bool> _last_poll_missed{false};
    // The last command went out on the line (under _lock): a failure before it sent nothing.
    bool _command_sent = false;
    mutable std::mutex _sock_mutex;  // the pointer only, held briefly
    std::shared_ptr<protocols::TcpStream> _sock;
    std::string _host;
    std::uint16_t _port = 2101;
    bool _resync = false;  // under _lock: the next transaction reopens the connection first
    // Under _lock: when the last reply ended, and until when every reply needs a quiet line
    // behind it (the device sent something unasked).
    std::chrono::steady_clock::time_point _last_reply_at{};
    std::chrono::steady_clock::time_point _copies_until{};
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
