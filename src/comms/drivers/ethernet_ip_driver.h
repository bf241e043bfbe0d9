#pragma once
// EtherNetIPDriver: generic EtherNet/IP adapters (I/O blocks, drives, valve islands) by connected
// explicit messages on their Assembly and Identity objects. "EI:" fields are cut from the Input
// assembly read once per poll cycle; Output and Configuration fields are written into local
// copies of the whole assembly, which one writer thread sends whole (a device takes no partial
// assembly). A request without an answer in time is only that: the session stays, and a reply
// that comes after all is passed over by its sender context. The session is dropped when the
// device closes or resets it (or a reply is out of step) and reopened by the poll loop; the
// Identity status word is watched and a fault onset is reported.
//
// Threads: write_tag only changes memory and wakes the writer, on the caller's thread. The
// writer thread lives from connect to disconnect; each polling run has a thread of its own. Both
// wait interruptibly and are joined by disconnect and the destructor (never from themselves).
// Every request holds `_cip_lock` for its whole round trip, so the two threads take turns on the
// one session. No lock is held while a callback or a log line runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "comms/poll_thread.h"

namespace velquor {

namespace protocols {
class CipSession;
struct CipMessageReply;
}  // namespace protocols

namespace enip {
inline constexpr std::uint16_t _ASSEMBLY_CLASS = 0x04;
inline constexpr std::uint16_t _ASSEMBLY_DATA_ATTR = 3;
inline constexpr std::uint8_t _GET_ATTR_SINGLE = 0x0E;
inline constexpr std::uint8_t _SET_ATTR_SINGLE = 0x10;
inline constexpr std::uint16_t _IDENTITY_CLASS = 1;
inline constexpr std::uint16_t _IDENTITY_VENDOR_ID_ATTR = 1;
inline constexpr std::uint16_t _IDENTITY_STATUS_ATTR = 5;

// A parsed "EI:" address: region IN/OUT/CFG and type upper-cased.
struct TagAddress {
    std::string region;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::string dtype;
    std::optional<std::uint32_t> bit;
};

// "EI:(IN|OUT|CFG):offset:length:type[:bit]", letter case free, the whole text. Throws
// std::invalid_argument "Invalid EtherNet/IP tag format: <address>" otherwise (also for a number
// too large for 32 bits).
TagAddress _parse_tag(const std::string& tag);
// A field's value from its bytes; nullopt for a type outside the codec. Throws
// std::runtime_error when a numeric field is shorter than its type.
std::optional<Json> _decode(std::string_view dtype, const std::uint8_t* raw, std::size_t size,
                            std::optional<std::uint32_t> bit);
// The bytes to put at a field's offset; `existing` is the field's current bytes (a BOOL bit keeps
// the others). Throws std::runtime_error for a value the type cannot hold.
std::vector<std::uint8_t> _encode(std::string_view dtype, std::uint32_t length, const Json& value,
                                  std::optional<std::uint32_t> bit, const std::uint8_t* existing = nullptr,
                                  std::size_t existing_size = 0);
// The same into `out` (cleared first), without allocating once it has room.
void _encode_into(std::vector<std::uint8_t>& out, std::string_view dtype, std::uint32_t length, const Json& value,
                  std::optional<std::uint32_t> bit, const std::uint8_t* existing, std::size_t existing_size);
}  // namespace enip

// The Identity status word shows a fault: one of the four fault bits, or extended status 2 (a
// faulted I/O connection) or 5 (major fault).
bool status_faulted(std::int64_t status);
inline bool _status_faulted(std::int64_t status) { return status_faulted(status); }
// "0x0560 (extended status 6; minor recoverable fault, major recoverable fault)".
std::string _describe_status(std::int64_t status);
// The messages of an error and its nested causes, joined with " <- ", at most five.
std::string _error_chain(const std::exception& error);

class EtherNetIPDriver : public BaseDriver, public DeviceStatusSource {
public:
    static constexpr double _SOCKET_TIMEOUT_S = 2.0;
    static constexpr double _REOPEN_CONNECT_TIMEOUT_S = 1.0;
    static constexpr double _STATUS_CHECK_S = 2.0;
    static constexpr double _OUTPUT_REFRESH_S = 0.5;
    static constexpr double _HEARTBEAT_S = 60.0;
    static constexpr double _POLL_STALL_S = 20.0;
    // Outputs are refreshed only while the owner's liveness stamp is younger than this.
    static constexpr double _LIVENESS_MAX_AGE_S = 2.0;
    static constexpr const char* DEFAULT_HOST = "192.168.1.1";

    // The monotonic time of the owner's last sign of life (its GUI tick); 0.0 for none yet.
    using LivenessSource = std::function<double()>;

    EtherNetIPDriver();
    ~EtherNetIPDriver() override;

    std::string_view driver_class_name() const override { return "EtherNetIPDriver"; }
    // Element i at the address the syntax steps to.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        return stepped_array_layout(address, data_type, size);
    }

    // Settings host, input_instance (100), input_size, output_instance, output_size,
    // config_instance, config_size, watchdog_ms and refresh_outputs. Throws when watchdog_ms
    // does not convert to a whole number.
    bool connect(const Json& settings) override;
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // A SINT, INT or DINT field without a bit.
    bool holds_whole_word(const std::string& address) const override;
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    // Elements of the Output assembly change its copy together and go in one send.
    bool writes_elements_at_once() const override { return true; }
    // Into the Output copy, not sent: the first of the last writes' sends carries them all.
    void stage_last_write(const std::string& tag, const Json& value) override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    void stop_polling() override;
    bool poll_stalled() const override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    // A lost session is opened again by the poll loop itself.
    bool reopens_link() const override { return true; }

    void set_device_status_callback(DeviceStatusCallback callback) override;
    void request_reconnect() override;
    // Without a source (headless use) outputs are refreshed whenever refresh is on.
    void set_liveness_source(LivenessSource source) override;

    // Read-outs for diagnostics and tests.
    bool session_open() const { return std::atomic_load(&_cip) != nullptr; }
    double watchdog_s() const { return _watchdog_s; }
    std::optional<std::vector<std::uint8_t>> output_copy() const;
    std::optional<std::vector<std::uint8_t>> config_copy() const;
    std::optional<int> last_status() const { return _last_status; }
    bool config_known() const { return _cfg_known.load(); }

    // One explicit message through the session; nullopt when none is open. A socket-level
    // failure drops the session and is thrown again. `poll`: a request of the poll cycle, which
    // waits only _request_wait_s while the adapter is in doubt.
    std::optional<protocols::CipMessageReply> _cip_request(std::uint8_t service, std::uint16_t class_id,
                                                          std::uint32_t instance, std::uint16_t attribute,
                                                          const std::vector<std::uint8_t>& data,
                                                          std::size_t response_size, const std::string& label,
                                                          bool poll = false, const std::function<bool()>* at_send = nullptr);
    // `error_reply`, when given: set when the device answered with an error status.
    std::optional<std::vector<std::uint8_t>> _read_assembly_bytes(std::uint32_t instance, std::uint32_t size,
                                                                  bool poll = false, bool* error_reply = nullptr);
    // `failure`, when given: why it was not written; `unanswered`: it was sent and no answer came
    // (in time, or before the connection ended: `link_ended` then). `at_send`, when given, is
    // asked with the session held, just before the request goes out: false sends nothing.
    bool _write_assembly_bytes(std::uint32_t instance, const std::vector<std::uint8_t>& data,
                               std::string* failure = nullptr, bool* unanswered = nullptr,
                               const std::function<bool()>* at_send = nullptr, bool* link_ended = nullptr);
    // After a session was lost: every Output bit is in doubt until the adapter's Output assembly
    // has been read back (a restarted adapter holds its outputs off, a cut one what it took).
    void _out_lost_with_session();
    // The writer's read of the Output assembly after a reopened session, before it sends.
    void _reread_outputs();
    // The adapter's Output assembly as read back: shown from now on; after a lost session the
    // copy takes it too, but for the bits of writes not sent yet. Under _cache_mutex.
    void _take_out_readback(const std::vector<std::uint8_t>& bytes);
    bool _try_reopen_session();
    void _check_device_status();
    bool _check_alive(bool poll = false);

protected:
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;
    // Sleeps `seconds` or until `stop`; true when the stop came. A seam for tests.
    virtual bool _sleep(const std::stop_token& stop, double seconds);
    // Opens a session within `connect_timeout` seconds; a seam for tests.
    virtual std::shared_ptr<protocols::CipSession> _open_session(double connect_timeout);
    using BaseDriver::_note_poll_cycle;
    void _note_poll_cycle(bool any_tag_succeeded, bool device_answered) override;
    void _interrupt_link() override;
    // An adapter with a watchdog drops its I/O connection when it is not asked in time.
    bool _backs_off_while_shown_up() const override { return false; }

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    void _note_reply();
    void _drop_session_locked();
    // How long the calling thread's last request through _cip_request waited for its answer.
    static thread_local double _request_waited_s;
    void _writer_loop(const std::stop_token& stop);
    void _wake_writer();
    std::optional<std::string> _write_outcome(const std::string& tag, const Json& value) override;
    // After a change of the Output assembly's copy asked for as `mine`: waits for the writer's
    // send of it, and tells what came of it as `tag`'s write.
    std::optional<std::string> _out_send_outcome(const std::string& tag, std::uint64_t mine);
    void _count_write(bool ok);
    struct OutSendEnd;
    // Records how a send ended and wakes the writes waiting for it.
    void _end_out_send(OutSendEnd end);
    // An Output field as the adapter confirmed it; a null Json while a send left without an
    // answer may have changed it; nullopt without a copy. Under _cache_mutex.
    std::optional<Json> _confirmed_out_field(const enip::TagAddress& a, std::vector<std::uint8_t>& field) const;
    // The first of the run's last output writes rebuilds the copy; call with _cache_mutex held.
    void _begin_last_out_writes();
    // Marks a field of the Output copy as set by the run's last writes; under _cache_mutex.
    void _mark_last_out_write(const enip::TagAddress& a, std::size_t bytes);
    // While a send left the Output assembly in doubt and none is on its way, the poll asks the
    // adapter what it holds: the answer settles the doubt.
    void _read_out_in_doubt();
    // The poll's wait for the session (at most `wait_s`); true once it holds it. Poll thread.
    bool _lock_for_poll(std::unique_lock<std::timed_mutex>& lock, double wait_s);
    // The polled OUT fields a send on its way changes are told without a value. Poll thread.
    void _tell_outputs_on_their_way();
    // The polled OUT fields in doubt, which have no value. `_cache_mutex` held.
    std::vector<std::string> _polled_out_in_doubt_locked() const;
    // Tells each of `tags` without a value, once until it has one again.
    void _tell_without_value(const std::vector<std::string>& tags);
    void _poll_loop(const std::stop_token& stop, std::vector<std::string> tags, double interval);
    // A polled address its assembly (of `size` bytes) does not hold: no value, told once.
    void _field_not_held(const std::string& tag, const char* assembly, std::size_t size, const std::string& why);
    void _replace_session_after_watchdog(double gap);
    void _maybe_refresh_outputs();
    void _maybe_log_heartbeat(const std::vector<std::uint8_t>* raw_in);
    // Reads the Configuration assembly into the copy; true when it came back.
    bool _read_back_config();
    void _close_session(const std::shared_ptr<protocols::CipSession>& session,
                        std::chrono::steady_clock::duration reply_wait = std::chrono::milliseconds(500)) noexcept;
    void _console(const std::string& line) const;
    std::size_t _largest_assembly() const;

    // Session and settings.
    std::shared_ptr<protocols::CipSession> _cip;  // atomic access only
    // The session connect is opening, for interrupt_io to cut; atomic access only.
    std::shared_ptr<protocols::CipSession> _opening;
    std::string _host;
    std::uint32_t _input_instance = 0, _input_size = 0, _output_instance = 0, _output_size = 0, _config_instance = 0,
                  _config_size = 0;
    double _watchdog_s = 0.0;
    std::atomic<bool> _refresh_outputs{false};
    std::atomic<bool> _session_lost{false};
    std::atomic<bool> _reopen_tried{false};
    // Timed: a poll request waits for a write that holds the session no longer than it would
    // wait for an answer of its own.
    std::timed_mutex _cip_lock;

    // Reply tracking, written under _cip_lock.
    double _last_reply_at = 0.0;
    // Poll requests that went unanswered: a cycle that saw one got no answer.
    std::atomic<std::uint64_t> _poll_misses{0};
    // The last poll request went unanswered (an answered one clears it).
    std::atomic<bool> _last_poll_missed{false};
    std::atomic<double> _hb_max_gap{0.0};
    std::atomic<double> _watchdog_gap{-1.0};  // < 0: none pending

    // Assembly copies and the writer.
    mutable std::mutex _cache_mutex;
    std::optional<std::vector<std::uint8_t>> _out_cache;
    // The Output assembly as the adapter last took it, which the poll cycles deliver, so that no
    // reader shows outputs the adapter did not confirm.
    std::optional<std::vector<std::uint8_t>> _out_device;
    // The last Output assembly sent that the adapter did not refuse (taken, or left unanswered):
    // every later send is made on it, so that an output the adapter may have taken never goes
    // back by itself. A refused send puts the copy back to it.
    std::optional<std::vector<std::uint8_t>> _out_held;
    std::uint64_t _out_held_carried = 0;  // the output writes it carries
    // The bits a send left without an answer may have changed since the adapter last confirmed
    // its outputs (empty: none): a field with one of them is shown with no value.
    std::vector<std::uint8_t> _out_doubt;
    // The OUT fields the poll delivers (under _cache_mutex): a send left without an answer tells
    // those it put in doubt at once, not at a poll that may itself wait out a time-out.
    std::vector<std::pair<std::string, enip::TagAddress>> _polled_out;
    // The Output assembly handed to the link last, the writes it carries, and whether its answer
    // is still awaited.
    std::optional<std::vector<std::uint8_t>> _out_on_link;
    std::uint64_t _out_on_link_carried = 0;
    bool _out_in_flight = false;
    // The run's last writes began on the copies (polls ended): sends made before are held back.
    bool _out_last_begun = false;
    // The bits of the Output copy the run's last writes set: a refused send they were made on
    // puts the copy back to what the adapter last took, with these kept.
    std::vector<std::uint8_t> _out_last_mask;
    // Output sends that have ended, whatever came of them: a read of the Output assembly made
    // meanwhile tells less than the send did.
    std::uint64_t _out_sends_ended = 0;
    // The adapter refused a read of its Output assembly: what a send left in doubt waits for the
    // next answered send.
    bool _out_unreadable = false;
    // The session was lost since the Output assembly was last read or confirmed: the next read
    // of it takes the copy too (under _cache_mutex).
    bool _out_reread = false;
    bool _cfg_last_begun = false;
    std::optional<std::vector<std::uint8_t>> _cfg_cache;
    std::vector<std::uint8_t> _scratch;  // encode buffer of write_tag, under _cache_mutex
    std::atomic<bool> _cfg_known{false};  // the Configuration copy holds the device's bytes
    std::atomic<bool> _cfg_written{false};
    std::atomic<bool> _pending_out{false};
    std::atomic<bool> _pending_cfg{false};
    std::atomic<bool> _pending_cfg_readback{false};
    std::atomic<bool> _writing{false};
    std::mutex _wake_mutex;
    std::condition_variable_any _wake_cv;
    bool _wake = false;
    std::atomic<double> _last_out_write_at{0.0};
    // When the Output assembly was last sent, whatever the adapter answered: the refresh keeps
    // its pace when the adapter refuses it, rather than sending at every poll cycle.
    std::atomic<double> _last_out_sent_at{0.0};
    // Output writes asked for so far, and how far the writer has sent them: a checked write waits
    // for the send that carries it.
    std::atomic<std::uint64_t> _out_asked{0};
    // Under _cache_mutex: the watched writes (SendWatch) put in the Output copy since a send took
    // it; the send that carries them marks them gone.
    std::vector<SentMark> _out_marks;
    // Output writes in (from, upto] were taken out of the copy when the run's last writes began,
    // not sent: they are told held back.
    std::atomic<std::uint64_t> _out_held_back_from{0};
    std::atomic<std::uint64_t> _out_held_back_upto{0};
    // How one send of the Output assembly ended. A write is told by the first send that carried
    // it, never by a later one: a waiter slow to look (a starved thread) would otherwise read a
    // later send's answer, which may not carry its value at all (a refused send's value is put
    // back before the next one).
    struct OutSendEnd {
        std::uint64_t carried = 0;  // the output writes up to this one were in the copy it took
        bool ok = false;
        bool held = false;        // not sent, held behind the run's last writes
        bool unanswered = false;  // sent, and no answer came
        bool link_ended = false;  // unanswered: the connection ended before the answer
        std::string error;        // why it was not written; empty: nothing went out
        double wait_s = 0.0;      // how long its answer was waited for
    };
    static constexpr std::size_t _OUT_SEND_ENDS_KEPT = 64;
    std::mutex _sent_mutex;
    std::condition_variable _sent_cv;
    std::uint64_t _out_sent = 0;             // under _sent_mutex: the writes the sends ended so far carried
    std::deque<OutSendEnd> _out_send_ends;   // under _sent_mutex: the latest sends' ends, oldest first
    std::uint64_t _out_send_ends_gone = 0;   // under _sent_mutex: writes up to this one have no end kept
    std::atomic<std::int64_t> _hb_writes_ok{0};
    std::atomic<std::int64_t> _hb_writes_fail{0};

    // Device status (poll thread only, but read by tests once polling stopped).
    std::mutex _callback_mutex;
    DeviceStatusCallback _device_status_callback;
    LivenessSource _liveness;
    std::atomic<std::optional<int>> _last_status{};
    double _next_status_check_at = 0.0;
    bool _status_unsupported = false;

    // Polling and heartbeat.
    // Fields told they have no value since their last one (poll thread only).
    std::set<std::string> _shown_without_value;
    std::set<std::string> _told_not_held;  // poll thread: addresses told not held, across poll runs
    std::atomic<bool> _polling{false};
    std::atomic<std::uint64_t> _poll_generation{0};
    std::atomic<double> _poll_started_at{0.0};
    std::atomic<bool> _poll_ever_started{false};
    double _hb_at = 0.0;
    std::int64_t _hb_ok = 0, _hb_fail = 0, _hb_in_changes = 0;
    std::optional<std::vector<std::uint8_t>> _hb_last_in;

    PollThread _writer;  // last two: stopped before the fields above go
    PollThread _poll;
};

}  // namespace velquor
