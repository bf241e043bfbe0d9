#pragma once
// RawSerialDriver: a text device on one of the panel's serial ports. "request_response": each
// "SER:" command tag is sent once per cycle and its reply line read back; writes go through one
// writer thread with a single pending slot (the latest command wins), since a write and its
// read-back can take a whole timeout and the logic scan writes inline. "streaming": one reader
// thread publishes every line under "SER:RX" as it arrives; writes go out at once. A write made
// through write_checked waits for its exchange on the writer thread: no reply to it makes it not
// confirmed, and every failed write is recorded and logged by the writer.
// Pseudo-addresses: "SER:RX" (latest line or reply), "SER:RX_COUNT", "SER:LINK", "SER:TX" (write:
// the value is the command).
//
// A reply is only ever taken for the command it answers. Every exchange drops what is waiting, and
// what comes within one character gap, before it sends; a reply that missed its timeout, or a
// copy of a reply, may still be on its way, and no drain catches bytes that come after it; right
// behind a reply the drain waits for a short quiet line, as a copy comes a few ms after it. A
// drain that found more than line ends means the device sends what it was not asked for: for a
// while every reply then needs the quiet line behind it described next. A device answers in order, so such a late reply comes before
// the next command's own: the first exchange after a timed-out one drops what arrives within one
// character gap before it sends, and after its reply the line must stay quiet for as long as the
// device takes to answer (its slowest recent reply, twice over, within the read timeout); a second
// reply fails it. A device that holds the late reply while it answers other commands sends it at
// any moment, so every exchange gets that check for as long as a reply may be late (a few
// time-outs). A busy device that drops what it is sent sends the late reply at any later
// command, from its very first on, so the first reply after a give-up is never taken; once the
// line was quiet behind it, it settled the owed reply and the command is sent again. Line-end characters the
// device adds after the configured terminator (CRLF for CR) are no second reply. Lines and replies are capped at MAX_DEVICE_TEXT_BYTES.
// A copy held up (a repeater or device on a busy machine) may come only after the next command
// went out, ahead of that command's own reply and as long before it as the device likes: on a
// device seen to copy, a line like the last reply (of another command) whose copy has not come is
// that copy, whenever it comes, and so is an earlier reply's copy that a slow repeater sends behind
// a later reply that can be no copy itself; on any device, a line that came sooner than the device has lately
// answered anything has the line behind it watched for the command's own reply. On a device not
// known to copy, a line like the last reply (of another command) is that reply's first copy held
// up, or this command's own reply of the same text: until the device has shown by a few replies
// that it does not copy, the line behind it is watched for as long as the device takes to answer
// (a reply there makes the exchange out of step); and one that came sooner than most of what the
// device takes to answer is not taken, from its first reply on.
// A line dropped as a copy with nothing behind it may have been the reply itself: the command is
// asked once more. The device may then owe one answer more (and its copy), which may come behind
// the next command: a line like it is dropped until it came, the device answered something else
// (it answers in order) or two time-outs passed.
//
// A command that goes unanswered while the others answer is held back (SilenceBackoff), so the
// others keep their poll rate. A port that fails (an unplugged adapter) shows the device down at
// once and is opened again by the next exchange.
//
// Threads: the poll or reader thread and the writer thread; all end by stop token and are joined
// by disconnect and the destructor. Closing the port wakes a thread waiting on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"
#include "protocols/serial_port.h"

namespace velquor {

namespace raw_serial {

inline constexpr std::string_view RX_TAG = "SER:RX";
inline constexpr std::string_view RX_COUNT_TAG = "SER:RX_COUNT";
inline constexpr std::string_view LINK_TAG = "SER:LINK";
inline constexpr double WRITE_DROP_REPORT_COOLDOWN_S = 2.0;
// The pause after a failed read at the port in streaming mode.
inline constexpr double PORT_ERROR_PAUSE_S = 0.5;
// How long the line must have been quiet behind a reply before the next command goes out.
inline constexpr int COPY_QUIET_MS = 10;
// A device that copies its replies no later than this has each copy waited for behind its reply.
inline constexpr double COPY_WAIT_MAX_S = 0.05;
// A line like the last reply that came sooner than this share of the device's fastest recent
// answer was on its way before the command reached the device.
inline constexpr double LIKE_LAST_SOONER = 0.8;
// Replies in a row, with no copy seen, after which a device is taken not to copy its replies (from
// its start, or since it was last seen to).
inline constexpr int REPLIES_TO_SHOW_NO_COPIES = 8;
// The least wait of a request while the device is in doubt (see _wait_ms_locked).
inline constexpr double ANSWER_WAIT_FLOOR_S = 0.05;

// No complete line within one read timeout: a quiet device, not a failed port.
class ReadTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "SER:P" gives "P" (prefix in any case); any other address is taken whole.
std::string split_tag(std::string_view tag);
// ("P", ":STR") for "P:str", ("P", ":LINES") for "P:LINES"; the command is not trimmed.
std::pair<std::string, std::optional<std::string>> split_output_suffix(std::string_view mnemonic);
bool is_pseudo(const std::string& upper_mnemonic);
// Integer, else real, else the trimmed text.
Json decode_value(std::string_view text);

}  // namespace raw_serial

class RawSerialDriver : public BaseDriver {
public:
    // The end of one write handed to the writer thread, for a caller that waits for it.
    struct WriteTicket {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool taken = false;  // handed to the writer (set by the caller's thread)
        SentMark mark;       // of the caller's write (SendWatch), marked on the writer thread
        bool done = false;
        std::optional<std::string> error;
        void finish(std::optional<std::string> why);
    };

    RawSerialDriver();
    ~RawSerialDriver() override;

    std::string_view driver_class_name() const override { return "RawSerialDriver"; }
    // A frame's field is one value.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return refused_array_layout("a raw serial address reads one value from the device's frames and holds no list");
    }

    // port ("COM1"), baudrate (9600), parity ("N"), stopbits (1), bytesize (8), timeout (1.0 s),
    // terminator ("CR", "LF", "CRLF"; else "CR"), mode ("request_response" or "streaming"; else
    // "request_response").
    bool connect(const Json& settings) override;
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // The port's status addresses (RX, RX_COUNT, LINK) are read-only: a write there sends nothing.
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    // The clock of the replaced-write report cooldown; set before use.
    void set_clock(std::function<double()> clock) { _clock = std::move(clock); }
    // A seam for tests: runs in place of starting the writer thread (a throw means it failed).
    void set_writer_start_hook(std::function<void()> hook) { _writer_start_hook = std::move(hook); }

    // `wait_ms`: how long each byte of the reply may take, when shorter than the time-out (a poll
    // request while the device is in doubt); 0: the time-out.
    std::string _transact(const std::string& command, int wait_ms = 0);
    // `wait_ms` as for _transact: it is also the quiet that ends the reply.
    // `quiet_as_device`: once a line came, the reply ends on a quiet line as long as the device
    // takes to answer rather than on the whole wait.
    std::string _transact_multiline(const std::string& command, int wait_ms = 0, bool quiet_as_device = false);

protected:
    double _monotonic_now() const override { return _clock ? _clock() : BaseDriver::_monotonic_now(); }
    // The port is closed: an exchange, the reader and the writer waiting on it end at once.
    void _interrupt_link() override;

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    std::shared_ptr<protocols::SerialPort> _port() const;
    std::string _term_bytes() const;
    // (line without its terminator, terminator seen).
    std::pair<std::string, bool> _read_line_result(protocols::SerialPort& port, int wait_ms = 0);
    std::string _read_until_terminator(protocols::SerialPort& port, int wait_ms = 0);
    // Into `lines`, which keep what came when the port fails on the way.
    void _read_multiline_response(protocols::SerialPort& port, const std::string& command, int wait_ms,
                                  std::vector<std::string>& lines, bool quiet_as_device);
    void _send_locked(protocols::SerialPort& port, const std::string& command);
    // With `_lock` held: the port for the next exchange, opened again when it failed. Throws
    // SerialError when there is none or it cannot be opened.
    std::shared_ptr<protocols::SerialPort> _ready_port_locked();
    // With `_lock` held: drops what is waiting and what comes within a character gap; true when
    // that held more than line ends.
    bool _drain_locked(protocols::SerialPort& port);
    // Drains (watching the device when that found something) and sends: a port that fails up to
    // then throws CommandNotSent, as the device got nothing. True when the drain found something.
    bool _send_fresh_locked(protocols::SerialPort& port, const std::string& command);
    // With `_lock` held: every reply needs a quiet line behind it for a while.
    void _watch_locked(const protocols::SerialPort& port);
    // An exchange gave up or went out of step: its reply is owed, and may come for a while.
    // `gave_up`: the exchange ran into its time-out, so its reply may come at any moment for a while.
    void _owe_reply_locked(const protocols::SerialPort& port, bool gave_up);
    // With `_lock` held: whether a line `took_s` after its command came sooner than this device
    // can have answered it. `like_last`: the line is like the last reply (_like_last_reply_locked).
    bool _too_soon_locked(double took_s, bool like_last = false) const;
    // With `_lock` held, where the reply to `command` is due on a device not known to copy:
    // whether `line` is like the last reply, which answered another command and whose copy has
    // not come: that copy held up, or this command's own reply of the same text.
    bool _like_last_reply_locked(const std::string& line, const std::string& command) const;
    // With `_lock` held, right after `reply` was taken (and seen): whether an earlier reply of
    // its text still awaits its copy, so that `reply` may be that copy.
    bool _awaits_copy_locked(const std::string& reply) const;
    // With `_lock` held: how long this device takes to answer (its slowest recent prompt reply,
    // twice over, within the read timeout; the read timeout before it has answered).
    int _reply_window_ms(const protocols::SerialPort& port) const;
    // With `_lock` held: whether a second reply follows `reply`, the line just read, within
    // `window_ms` (0: _reply_window_ms). A copy of it, or of an earlier reply, is no second reply.
    // `copy_wait_ms`: until then, the window goes on while the reply's copy has not come.
    bool _second_reply_locked(protocols::SerialPort& port, const std::string& reply, int window_ms = 0,
                              int copy_wait_ms = 0);
    // With `_lock` held: `line` (a reply the device sent to `command`) may have a copy still to come.
    void _seen_locked(const std::string& line, const std::string& command);
    // With `_lock` held, where the reply to `command` is due on a device known to copy: whether
    // `line` is the copy still owed of the last reply, which answered another command. A copy held
    // up comes at any moment within a time-out, and ahead of the own reply of the command after
    // it, so such a line is taken for that copy (and done with), never for this command's reply.
    bool _owed_copy_locked(const std::string& line, const std::string& command);
    // With `_lock` held, where a line is read: whether `line` is an answer an ask-again left the
    // device owing (or that answer's copy), and so done with. The device answers both askings of
    // a command asked again: the first answer was taken, the second may come at any moment after,
    // even behind the next command.
    bool _owed_answer_locked(const std::string& line);
    // With `_lock` held: the reply `line` to a command asked again was taken: the device owes one
    // more answer like it (and its copy, on a device known to copy). `anew`: false when the asking
    // again was for a line dropped as such an answer: owed only while that one still was.
    void _owe_answer_locked(const std::string& line, double timeout_s, bool anew);
    // With `_lock` held: `line` was taken for a reply. A device answers in order: a reply unlike
    // the owed answer, come before it, says the device never sent it.
    void _reply_taken_locked(const std::string& line);
    // With `_lock` held: whether `line` is a copy of a reply the device sent before (a line
    // repeater), and so dropped. `extra`: it came where no reply was due (in front of a command,
    // or behind the reply already read), which tells the device copies its replies; a line that
    // came where a reply was due is taken for a copy only of a device known to copy.
    // `waited`: it may have waited in the port since it came (found in front of a command).
    bool _copy_locked(const std::string& line, bool extra, bool waited = false);
    // With `_lock` held: whether every line found in front of a command is a copy; before the
    // device is known to copy, they must be its last replies again, in their order.
    bool _copies_locked(const std::vector<std::string>& lines);
    // A failure of the port itself (not a quiet device, nor a close by disconnect): the device is
    // shown down and the port opened again by the next exchange. True when `e` was one.
    bool _port_failed(const std::exception& e, const std::shared_ptr<protocols::SerialPort>& port);
    // For a poll loop with no command to ask: a port that failed opened again, and the device
    // shown back when it opens.
    enum class Reopen { NotFailed, StillGone, Opened };
    Reopen _reopen_if_failed();
    int _gap_ms() const;
    void _set_link(bool up);
    void _publish_rx(const std::string& text);
    void _report_replaced_write(const std::string& replaced, const std::string& command);
    void _write_worker(std::stop_token stop, std::string command, std::shared_ptr<WriteTicket> ticket, bool last);
    // Nothing when the device replied, else why the write is not known to have taken.
    // `last`: one of the run's last writes (any other is held back once the polls ended).
    std::optional<std::string> _write_and_readback(const std::string& command, bool last);
    void _stop_writer();
    void _reader_loop(std::stop_token stop);
    void _poll_loop(std::stop_token stop, std::vector<std::string> tags, double interval);

    std::optional<std::string> _write_outcome(const std::string& tag, const Json& value) override;
    // With `_lock` held: the wait_ms of the next exchange (_request_wait_s, 0 for the whole
    // time-out), judged now that the port is this exchange's.
    int _wait_ms_locked(double timeout_s) const;

    mutable std::mutex _ser_mutex;  // the pointer only, held briefly
    std::shared_ptr<protocols::SerialPort> _ser;
    // One exchange on the port at a time; reentrant, so that an exchange's wait is judged with it held.
    std::recursive_mutex _lock;
    bool _resync = false;  // under _lock: a late reply may still come
    // Under _lock: until then a late reply may still come at any moment.
    std::chrono::steady_clock::time_point _watch_until{};
    std::optional<protocols::SerialSettings> _settings;  // under _lock: for opening it again
    bool _failed = false;                                // under _lock: the port must be opened again
    std::deque<double> _reply_times_s;                   // under _lock: recent prompt replies
    std::chrono::steady_clock::time_point _last_reply_at{};  // under _lock: when the last reply ended
    struct SeenLine {
        std::string text;  // trimmed
        std::chrono::steady_clock::time_point at;
        std::string command;  // that it answered
        std::uint64_t seq = 0;  // of _seen_seq
    };
    std::uint64_t _seen_seq = 0;  // under _lock: replies seen, the last one's number
    // Under _lock: the last reply seen, while its copy has not come (kept past _uncopied's prune).
    std::optional<SeenLine> _last_seen;
    void _copy_came_locked(std::uint64_t seq);
    std::deque<SeenLine> _uncopied;  // under _lock: recent replies whose copy has not come
    void _prune_seen_locked(double timeout_s);
    // A copy of `it` came: it is done with, and says how late copies come.
    void _copied_locked(std::deque<SeenLine>::iterator it, bool extra, double timeout_s, bool waited);
    // The device is seen to copy its replies: known to for two time-outs more.
    void _copies_seen_locked(double timeout_s);
    // Under _lock: until then the device is known to copy its replies (seen to lately).
    std::chrono::steady_clock::time_point _copies_until{};
    double _copy_after_s = 0;  // under _lock: the latest a copy came behind its reply
    // Under _lock: the answers an ask-again left owed, all of one text. Kept until they come, the
    // device answers something else, or `until` (not put off by the ask-agains meanwhile: a device
    // whose commands all answer alike would otherwise be asked twice for ever).
    struct OwedAnswers {
        std::string text;  // trimmed
        int answers = 0;
        int copies = 0;
        std::chrono::steady_clock::time_point until{};
    };
    OwedAnswers _owed_answers;
    int _too_soon_in_a_row = 0;  // under _lock: exchanges in a row whose line came too soon, alone
    int _uncopied_replies = 0;   // under _lock: replies taken since the start or the last copy seen
    // Under _lock: until then a reply given up on may still come (an extra line may be it).
    std::chrono::steady_clock::time_point _owed_until{};
    std::atomic<bool> _closing{false};                   // disconnect is closing the port
    std::string _mode = "request_response";
    std::string _terminator = "CR";
    std::string _timeout_text = "1.0";

    mutable std::mutex _rx_mutex;  // the text and its count change together
    std::optional<std::string> _latest_rx;
    std::int64_t _rx_count = 0;
    std::atomic<bool> _link{false};

    std::mutex _write_state_lock;
    bool _write_busy = false;
    std::optional<std::string> _pending_write;
    std::shared_ptr<WriteTicket> _pending_ticket;  // of _pending_write, when a caller waits for it
    bool _pending_last = false;                     // _pending_write is one of the run's last writes
    std::optional<double> _last_write_drop_report_at;  // nullopt: never reported
    std::jthread _writer;

    std::function<double()> _clock;
    std::function<void()> _writer_start_hook;
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
