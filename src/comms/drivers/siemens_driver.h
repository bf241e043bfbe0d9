#pragma once
// SiemensDriver: data-block members of an S7-300/400/1200/1500 over ISO-on-TCP through the snap7
// client. Addresses are "DB<n>.<byte>.REAL", ".INT", ".DINT" or "DB<n>.<byte>.BOOL.<bit>" (any
// letter case); multi-byte values are big-endian as the PLC stores them. The poll reads the
// consecutive members of one data block (an array's elements) as one span, in as few requests as
// the PDU allows; a BOOL is written as its bit alone (transport size BIT), so the PLC's other bits
// of its byte are never written back. An address of any other form has no meaning here: it reads
// nothing and writes nothing.
//
// A request given up on, or answered out of step, leaves the link in doubt: the next request opens
// it again first. A link that failed (closed, reset, refused) shows the PLC down at once. A data
// block that does not answer while the others do is held back (SilenceBackoff), in the poll loop
// and in the initial read, so the other blocks keep their poll rate.
//
// Threads: connect, disconnect, read_tag and write_tag on the caller's thread; the poll loop on its
// own. One lock serialises the requests on the connection. Stopping cuts short a request that waits for an answer, so it never takes longer than
// one request's time-out.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "comms/poll_thread.h"

namespace velquor {

// A decoded data-block address.
struct S7DbAddress {
    int db = 0;
    std::int64_t offset = 0;
    std::string type;  // REAL, INT, DINT or BOOL
    int bit = 0;       // BOOL only
};

// The error replies an S7 CPU gives a read, and what each says of it. A reply's header may carry
// an error class for the whole request (its code byte names the case within the class); else its
// data item carries a return code. A refusal (no such object, an address or type the CPU will not
// serve, access not allowed) stands however often the read is asked; the others say the CPU
// cannot serve it now (a hardware fault, no resources, a job it could not carry out). Either is an
// answer: the link stays, the address has no value meanwhile and is asked again at the next cycle.
// A write answered with one is told as refused, in the CPU's code and its name.
struct S7ErrorReplyInfo {
    bool header_class;  // a header error class, else a data item's return code
    int code;
    std::string_view name;
    bool refuses_request;
};
inline constexpr std::array<S7ErrorReplyInfo, 13> S7_ERROR_REPLIES{{
    {true, 0x81, "application relationship error", false},
    {true, 0x82, "object definition error", true},
    {true, 0x83, "no resources available", false},
    {true, 0x84, "error on service processing", false},
    {true, 0x85, "error on supplies", true},
    {true, 0x87, "access error", true},
    {false, 0x01, "hardware fault", false},
    {false, 0x02, "temporary lack of resources", false},
    {false, 0x03, "accessing the object not allowed", true},
    {false, 0x05, "invalid address", true},
    {false, 0x06, "data type not supported", true},
    {false, 0x07, "data type inconsistent", true},
    {false, 0x0A, "object does not exist", true},
}};
// What a read's error reply was, from the code the client kept for it ((class << 8) | code for a
// header error, else the item's return code): a refusal or not. Codes outside the table are the
// CPU's passing trouble.
bool s7_error_reply_refuses(int reply_error);

class SiemensDriver : public BaseDriver {
public:
    static constexpr int TIMEOUT_MS = 2000;
    static constexpr int DEFAULT_PORT = 102;

    SiemensDriver();
    ~SiemensDriver() override;

    std::string_view driver_class_name() const override { return "SiemensDriver"; }
    // Element i at the address the syntax steps to.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        return stepped_array_layout(address, data_type, size);
    }

    // Settings host ("192.168.1.1"; an IP address or a host name), rack (0), slot (1) and port
    // (102, the ISO-on-TCP port; another one reaches a CPU behind a port forward or a test
    // server). True when the client reports itself connected.
    bool connect(const Json& settings) override;
    // Stops polling (waiting up to 2 s) and closes the connection.
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // A run of words of one data block is one write; a run of bits one write of as many bit items
    // as a request carries.
    bool writes_elements_at_once() const override { return true; }
    // Once polls ended, the run's last writes are gathered here, and the first of them to go takes
    // all of them along in one multi-variable write (as many items as a request carries): none
    // waits behind another's answer from a PLC that answers late.
    void stage_last_write(const std::string& address, const Json& value) override;
    // REAL takes a number a 32-bit float holds, INT and DINT a whole number of 16 and 32 bits,
    // BOOL bits 0-7 of the byte; an address without meaning takes no write.
    std::optional<std::string> write_refusal(const std::string& tag, const Json& value) const override;
    // An INT or DINT of a data block.
    bool holds_whole_word(const std::string& address) const override;
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    void stop_polling() override;

protected:
    // Without the wait for the loop's end that stop_polling makes.
    void _end_polls() override {
        _polling.store(false);
        _poll.request_stop();
    }

public:
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    // nullopt for an address without meaning; throws std::invalid_argument when a part that must
    // be a number is not one.
    static std::optional<S7DbAddress> _decode_address(const std::string& tag);
    // One read; nullopt for an address without meaning or without a client. Throws on failure.
    std::optional<Json> _read_s7(const std::string& tag, int wait_ms = 0);
    // The initial read: a data block that did not answer is not asked again, and a failed link
    // ends the read.
    Json read_tags(const std::vector<std::string>& tags) override;

    // Why a request failed.
    enum class Failure {
        item,     // the CPU answered: no such data block, an offset outside it
        busy,     // the CPU answered that it cannot serve the request now
        garbled,  // an answer came that the request cannot take
        silent,   // no answer within the time-out
        link,     // the connection failed or could not be opened again
    };
    class RequestError : public std::runtime_error {
    public:
        RequestError(Failure kind, const std::string& what) : std::runtime_error(what), _kind(kind) {}
        Failure kind() const { return _kind; }

    private:
        Failure _kind;
    };

protected:
    void _interrupt_link() override;
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);
    // `wait_ms`: how long the reply may take (0: the time-out).
    std::vector<std::uint8_t> _db_read(int db, std::int64_t offset, int size, int wait_ms = 0);
    // `wait_ms`: as for _db_read.
    void _db_write(int db, std::int64_t offset, const std::vector<std::uint8_t>& bytes, int wait_ms = 0);
    // Bit `bit` of byte `offset` of data block `db` set to `on`, nothing else of the byte.
    struct BitItem {
        int db = 0;
        std::int64_t offset = 0;
        int bit = 0;
        bool on = false;
    };
    // As many bit items a request as the PDU carries; `wait_ms` as for _db_read.
    void _bits_write(const std::vector<BitItem>& bits, int wait_ms = 0);
    // One of the run's last writes, staged (stage_last_write): its bytes (a bit's 0 or 1), and once
    // sent with the others, how its item fared.
    struct StagedWrite {
        std::string tag;
        S7DbAddress a;
        std::vector<std::uint8_t> bytes;
        bool sent = false;
        std::optional<RequestError> error;  // none: the CPU took it
        int wait_ms = 0;
        bool went = false;  // its request went out: a link lost before the answer may have been after the CPU took it
        SentMark mark;      // of the write that staged it (SendWatch)
        bool given_up = false;  // not sent: its owner had stopped waiting for it
    };
    // When `tag` is staged: sends every staged write not yet sent (the link held), tells `tag`'s
    // outcome as its own write's and returns true. False when it is not staged.
    bool _write_staged(const std::string& tag);
    bool _link_gone_under_staged = false;  // under _staged_mutex
    // Items of data blocks written in as few multi-variable requests as their items and the PDU
    // allow; each item's outcome recorded in its entry.
    void _items_write(std::vector<StagedWrite*>& items, int wait_ms);
    // Throws the refusal of a write the CPU answered with an error reply, else as _check.
    void _check_write(int rc);
    // A write is about to reach bytes [begin, end) of `db`: a poll read of a span it overlaps,
    // taken in parts with the link let go between them, reads that span again.
    void _note_written(int db, std::int64_t begin, std::int64_t end);
    // One cycle's span of a data block: consecutive members read together.
    struct Span;
    // Reads `span` in parts of what one reply carries, letting a waiting write take the link
    // every BLOCK_HOLD; read again when a write to the span went between its parts. nullopt when
    // the run's polls ended meanwhile. Throws RequestError as _db_read; `gone` is set when a
    // request went unanswered: whether the PLC now looks gone.
    std::optional<std::vector<std::uint8_t>> _read_span(const Span& span, const std::function<bool()>& stopping,
                                                         std::optional<bool>& gone);
    // The spans `tags` make in their order: consecutive members of one data block together. An
    // address that does not decode is told through `bad` and left out.
    static std::vector<Span> _spans_of(const std::vector<std::string>& tags,
                                       const std::function<void(const std::string&, const std::exception&)>& bad);
    void _close_client();
    // Opens the link again when the last request left it in doubt, waiting at most `wait_ms`
    // (0: the time-out) for each step; throws when that fails, as silent when the CPU did not
    // answer in time.
    void _ensure_link(int wait_ms = 0);
    bool _link_for_write(const std::string& tag, int wait_ms);
    // What a write that threw tells; `where` follows the tag in the texts.
    void _write_threw(const std::exception& e, const std::string& tag, const std::string& where, bool sent, int wait_ms);
    // Throws RequestError for a failed request, marking the link for reopening unless the CPU
    // answered it properly with an item error (a data block it does not have).
    // `reply_error`: the CPU's own error reply to a read, as the client kept it (0: none).
    void _check(int rc, int reply_error = 0);
    // Ends a wait for an answer on the poll thread until it has stopped, within one time-out.
    void _stop_poll_thread();

    std::recursive_mutex _io_lock;  // guards _client and every request on it
    std::uintptr_t _client = 0;     // snap7 client object; 0 when none
    std::atomic<std::uintptr_t> _waiting_client{0};  // _client, for cutting a wait short
    std::string _address;           // where connect went, for reopening
    int _rack = 0;
    int _slot = 1;
    bool _reopen = false;           // the link must be reopened before the next request
    int _garbled_in_row = 0;        // replies in a row that did not fit their request
    static constexpr int GARBLED_QUIET_MS = 10;
    std::atomic<bool> _has_client{false};
    std::atomic<bool> _polling{false};
    std::atomic<std::thread::id> _poll_thread_id{};
    FailureMemory _failures;
    std::mutex _staged_mutex;  // guards _staged
    std::vector<StagedWrite> _staged;
    // Addresses told they have no value since their last one (poll thread only).
    std::set<std::string> _shown_without_value;
    // The span the poll is reading in parts, and whether a write reached it meanwhile (_io_lock).
    struct SpanInRead {
        bool active = false;
        int db = 0;
        std::int64_t begin = 0, end = 0;
        bool written = false;
    } _span_in_read;
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
