#pragma once
// BaseDriver: what the studio may ask of every communication driver, and the machinery they all
// share: the subscription map and value delivery, the last-error text (also written to the error
// log), the poll-cycle health accounting and the one-shot initial read under a time budget.
//
// Threads: the poll loop delivers values and connection reports on the driver's own thread;
// subscribe, the status callback setter and the health queries may be called from any thread at
// the same time. No lock is held while a callback runs, so a callback may subscribe.
//
// Lifetime: a driver stops and joins its threads in its own destructor. A class derived from a
// concrete driver does the same in its destructor, since the loops call virtual members (the
// poll-cycle accounting, the clock) that must not run while the object is being taken apart.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "comms/error_reply_spell.h"
#include "comms/silence_backoff.h"

namespace velquor {

// How a write's failure ends when its request went out and no answer came: the device may have
// carried it out, so the write is neither done nor undone (write_not_confirmed tells it apart).
inline constexpr std::string_view WRITE_NOT_CONFIRMED = "the device may have taken it";
bool write_not_confirmed(std::string_view failure);
// How a write is refused while the device's link is known down: nothing was sent. Every refusal
// of that kind, in a driver or on the way to one, says it so.
std::string write_refused_link_down(std::string_view tag);
// `failure` is such a refusal: the write was never sent.
bool write_refused_for_link_down(std::string_view failure);
// What write_checked answers for a write held back once the run's polls ended: nothing was sent,
// and the write may go after the run's last writes (BaseDriver::LastWrites).
inline constexpr std::string_view WRITE_HELD_BACK = "held back behind the run's last writes -- not sent yet";

// What a write fails with when its owner stopped waiting for it before it was sent
// (BaseDriver::give_up_writes): it never goes.
inline constexpr std::string_view WRITE_GIVEN_UP = "its owner stopped waiting for it -- not sent";

// How interrupt_io tells a cut request when its owner gives no reason of its own.
inline constexpr std::string_view IO_INTERRUPTED = "stopped: the program ended the link";
bool write_held_back(std::string_view failure);
// What a write's failure says of the device's answer, for telling one answer from another: the
// text without the time a request waited ("no answer within 2 s" and "within 0.7 s" are one
// answer), the code or status kept.
std::string write_failure_answer(std::string_view failure);

class BaseDriver {
public:
    using ValueCallback = std::function<void(const Json&)>;
    using StatusCallback = std::function<void(bool)>;

    // Failed poll cycles in a row after which a connected driver reports itself disconnected.
    static constexpr int DISCONNECT_AFTER_FAILED_CYCLES = 6;
    // Cycles in a row without an answer to any request after which it does so sooner: a device
    // that answers nothing at all is gone, whatever the count of failed cycles says.
    static constexpr int DISCONNECT_AFTER_SILENT_CYCLES = 2;
    // The longest pause between poll cycles of a device that keeps failing.
    static constexpr double MAX_POLL_BACKOFF_S = 10.0;
    // The pause after n failed cycles in a row: min(interval * 2^min(n, 5), MAX_POLL_BACKOFF_S);
    // the interval after a good one.
    static double backoff_wait_s(double interval_s, std::int64_t failed_cycles);
    // How long a request waits for its answer unless the driver class says otherwise.
    static constexpr double DEFAULT_REQUEST_TIMEOUT_S = 2.0;
    // Time budget of read_tags, in seconds; a driver class may answer its own (initial_read_budget_s).
    static constexpr double INITIAL_READ_BUDGET_S = 30.0;

    BaseDriver();
    virtual ~BaseDriver();
    BaseDriver(const BaseDriver&) = delete;
    BaseDriver& operator=(const BaseDriver&) = delete;

    // The concrete class's name ("ModbusDriver"): the driver's log area is "comms." + this.
    virtual std::string_view driver_class_name() const = 0;

    // A poll cycle of this driver has read a tag; a driver without requests may answer always.
    virtual bool has_answered() const { return _answered.load(); }
    // Appends `callback` to the subscribers of exactly `tag`; the same callable twice is called twice.
    virtual void subscribe(const std::string& tag, ValueCallback callback);
    std::string last_error() const;
    // Replaces any earlier receiver of the connected / disconnected reports.
    void set_connection_status_callback(StatusCallback callback);
    // Why the device was last shown down, as the log tells it: what the transport said when the
    // link closed, else that the poll cycles went unanswered.
    std::string link_loss_cause() const;
    bool is_connected() const { return _connected.load(); }
    // Sets the link state without a report: a driver whose connect is still to come, or that was
    // just opened again, starts from it; the next poll cycle that changes it reports as usual.
    void set_link_state(bool up) { _connected.store(up); }
    // Put in front of every line this driver writes to the error log ("Boiler (modbus_tcp
    // 127.0.0.1:502): "), so that the lines of many devices can be told apart. The last error
    // text stays without it.
    void set_log_label(std::string label);
    // The device's name in the project ("main" for the main PLC): the driver's threads are named
    // after it ("poll:" + the name), so that their CPU can be read per device.
    void set_device_name(std::string name);
    // `role` + ":" + the device's name (the driver's class name before one was given).
    std::string device_thread_name(std::string_view role) const;
    std::int64_t consecutive_failed_cycles() const { return _consecutive_failed_cycles.load(); }
    // Poll cycles noted so far. A cycle is noted after it delivered its values, so a value
    // delivered once this passed n was read by a cycle that began after the n-th one ended.
    std::uint64_t poll_cycles_noted() const { return _poll_cycles_noted.load(); }
    // nullopt until a poll cycle was reported.
    std::optional<double> seconds_since_last_poll() const;
    // The poll loop should run but has stopped finishing cycles.
    virtual bool poll_stalled() const { return false; }
    // The driver's poll (or reader) thread exists and is running.
    virtual bool poll_thread_alive() const { return false; }
    // While its poll loop runs, the driver opens a failed link again by itself and reports the
    // device back at its first answer: an owner need not replace it to bring the device back.
    virtual bool reopens_link() const { return false; }
    // The initial read: every address read once, in order, within initial_read_budget_s(). The
    // result maps each address that gave a value to it; failed and unread addresses are left out.
    // It ends at a read that showed the device gone (_read_unanswered): a device that has
    // answered nothing on its link is shown down at its first unanswered read, not after a
    // time-out for each address, and its owner's polling goes on as for any device shown down.
    virtual Json read_tags(const std::vector<std::string>& tags);

    // `settings` is an object of the connection's named settings. True when the link is open.
    virtual bool connect(const Json& settings) = 0;
    virtual void disconnect() = 0;
    // nullopt when the read failed.
    virtual std::optional<Json> read_tag(const std::string& tag) = 0;
    // A failed write is recorded as the last error, never thrown.
    virtual void write_tag(const std::string& tag, const Json& value) = 0;
    // write_tag that says whether the write went: nothing when it was written (or handed to the
    // driver's own writer thread), else why not (the text recorded as the last error). A device whose link is known to be down is not
    // written to at all: the write is refused at once rather than lost on the way.
    std::optional<std::string> write_checked(const std::string& tag, const Json& value);
    // Why `value` cannot go whole to `tag` as write_tag writes it (a number wider than the
    // address's register or word, a text longer than it holds, an address that takes no write),
    // or nothing when it can, or when only the device knows (a node or tag of its own declared
    // type). No I/O; any thread.
    virtual std::optional<std::string> write_refusal(const std::string& tag, const Json& value) const {
        (void)tag;
        (void)value;
        return std::nullopt;
    }
    // An address write_tag carries nothing out at and records no error for (a read-only part of
    // the device, a form the driver gives no meaning): why, or nothing. The write's asker must
    // not be told it was written. No I/O; any thread.
    virtual std::optional<std::string> takes_no_write(const std::string& address) const {
        (void)address;
        return std::nullopt;
    }
    // For write_refusal of an address that holds whole numbers: a number with a fraction, which
    // would arrive cut to its whole part.
    static std::optional<std::string> fraction_refusal(std::string_view holder, const Json& value);
    // How an array tag of `size` elements of `data_type` whose address is `address` lives on
    // the device. Every driver answers: an array its driver cannot hold is refused, never read
    // as one number at its address.
    struct ArrayLayout {
        enum class Kind {
            // Each element at an address of its own (`elements`, element 0 first), polled apart;
            // the list is made of one poll cycle's values.
            Elements,
            // The address holds the whole list (an array node, an array kept in this process).
            Whole,
            // The driver has no way to hold it (`why`).
            Refused,
        };
        Kind kind = Kind::Refused;
        std::vector<std::string> elements;
        std::string why;
    };
    virtual ArrayLayout array_layout(const std::string& address, std::string_view data_type,
                                     std::int64_t size) const = 0;
    // The layout of an address written in a syntax that steps from element to element
    // (increment_plc_address): refused when this one does not.
    static ArrayLayout stepped_array_layout(const std::string& address, std::string_view data_type, std::int64_t size);
    static ArrayLayout refused_array_layout(std::string why);
    static ArrayLayout whole_array_layout();
    // Whether values read at `address` are 16-bit words as the device holds them, 0..65535 with no
    // sign: the tag's data type says what such a word means (tag_word_value).
    virtual bool reads_unsigned_words(const std::string& address) const {
        (void)address;
        return false;
    }
    // Whether `address` holds a whole integer word of the device's memory (a register, a word
    // device, an integer field of a byte image), not one bit of it nor an item the device types
    // itself: a BOOL tag there is TRUE for any word but 0, as a PLC takes a word for a condition.
    virtual bool holds_whole_word(const std::string& address) const { return reads_unsigned_words(address); }
    // Whether write_elements_checked carries consecutive elements of an array in one request.
    virtual bool writes_elements_at_once() const { return false; }
    // One of the run's last writes (the SHUTDOWN routine's), told before any of them is sent, on
    // the caller's thread, nothing sent: a driver that sends a whole block may put it in now, so
    // that the first send carries them all. Its own write_checked follows as usual.
    virtual void stage_last_write(const std::string& address, const Json& value) {
        (void)address;
        (void)value;
    }
    // write_checked for consecutive elements of an array: `values[i]` to `addresses[i]`, the
    // addresses as array_layout gives them, in one request, so that no poll reads them half
    // written. Only for a driver whose writes_elements_at_once is true.
    std::optional<std::string> write_elements_checked(const std::vector<std::string>& addresses,
                                                      const std::vector<Json>& values);
    // Called on the poll thread after every poll cycle, once the cycle's values were delivered
    // (also after a cycle in which nothing was due); replaces an earlier receiver.
    void set_cycle_end_callback(std::function<void()> callback);
    // Polls exactly `tags` every `interval_ms` on the driver's own thread; a later call replaces
    // a running loop.
    virtual void start_polling(const std::vector<std::string>& tags, int interval_ms) = 0;
    void start_polling(const std::vector<std::string>& tags) { start_polling(tags, default_poll_interval_ms()); }
    virtual void stop_polling() = 0;
    // The run is ending and only its last writes go: the poll loop asks nothing more from its
    // next request on (one in flight ends as it would) and the owner starts it no more. Returns at
    // once; any thread.
    void end_polls() {
        _polls_ended.store(true);
        _end_polls();
    }
    bool polls_ended() const { return _polls_ended.load(); }
    // While one lives, the writes this thread makes are among the run's last ones (or wait no
    // more for them): they go once polls ended. Any other write a driver takes after end_polls is
    // held back unsent (write_held_back), so that none goes ahead of or between the last ones.
    class LastWrites {
    public:
        explicit LastWrites(bool last = true);
        ~LastWrites();
        LastWrites(const LastWrites&) = delete;
        LastWrites& operator=(const LastWrites&) = delete;

    private:
        bool _was;
    };
    // Whether a write's request has left for its device, as its driver tells it: marked when the
    // request goes out (before any answer), never for a write held back, refused before it went
    // or still waiting for the link. An owner that stops waiting for a write under way tells one
    // that went (unanswered: the device may yet take it) from one that never did, and one it gave
    // up on before it went never goes: what the owner tells of it stays true.
    class WriteFate {
    public:
        bool sent() const { return _state.load() == SENT; }

    private:
        friend class BaseDriver;
        static constexpr int WAITING = 0, SENT = 1, GIVEN_UP = 2;
        std::atomic<int> _state{WAITING};
    };
    using SentMark = std::shared_ptr<WriteFate>;
    static SentMark new_sent_mark() { return std::make_shared<WriteFate>(); }
    // The owner stops waiting for these writes: for each, whether it had been sent; one that had
    // not will not be (its driver's send refuses it).
    static std::vector<bool> give_up_writes(const std::vector<SentMark>& marks);
    // While one lives, the write this thread makes, and a last write it stages, report to `mark`.
    class SendWatch {
    public:
        explicit SendWatch(SentMark mark);
        ~SendWatch();
        SendWatch(const SendWatch&) = delete;
        SendWatch& operator=(const SendWatch&) = delete;

    private:
        SentMark _was;
    };
    // False for a driver whose values live in this process (the simulator, the soft PLC): its
    // reads and writes never wait for a device, so callers may make them on any thread.
    virtual bool waits_on_peer() const { return true; }
    // The interval start_polling uses when none is given.
    virtual int default_poll_interval_ms() const { return 1000; }

    virtual double initial_read_budget_s() const { return INITIAL_READ_BUDGET_S; }

    // How long one request waits for its answer. Set before connect; a driver that takes its
    // time-out from its settings ignores it.
    double request_timeout_s() const { return _request_timeout_s.load(); }
    void set_request_timeout_s(double seconds) { _request_timeout_s.store(seconds); }
    std::int64_t consecutive_silent_cycles() const { return _consecutive_silent_cycles.load(); }

    // For a driver its owner is about to drop, from any thread: a read blocked on the link
    // returns at once (the link is cut where the class can) and read_tags reads nothing more, so
    // the owner's threads end without waiting for answers. The driver is not used afterwards.
    // `why` is how the owner's end is told to a request it cuts ("stopped: the runtime is
    // ending"): a write cut so is answered not confirmed, never as the device's failure (one
    // whose SendWatch tells it never went: not sent).
    void interrupt_io(std::string why = std::string(IO_INTERRUPTED));
    // The same telling for a driver its owner is about to disconnect the usual way (the studio
    // leaving Run mode, a device removed or replaced), without cutting the link: what the end
    // does to a request in flight is `why`, no news of the device.
    void end_by_owner(std::string why);
    bool io_interrupted() const { return _interrupted.load(); }

protected:
    // The owner has ended the link: told so (end_by_owner, interrupt_io), or it disconnected the
    // driver and has not connected it again. What comes of a request in flight then is the
    // owner's doing, no news of the device.
    bool ended_by_owner() const { return io_interrupted() || _closed_by_owner.load(); }
    // For write_tag, with the link held, before anything is sent: true when the write is to be
    // held back (polls ended, and it is not one of the run's last writes); nothing then is sent
    // and write_checked answers WRITE_HELD_BACK.
    bool _hold_write() const;
    // Whether the writes this thread makes are among the run's last ones (LastWrites), for a
    // driver that hands them to a thread of its own.
    static bool _writes_last_on_this_thread();
    // The write under way on this thread goes out now (SendWatch), told right before its request
    // is sent: false when its owner gave up on it first, and then nothing may be sent
    // (_write_given_up tells it).
    static bool _write_going() { return _writes_going({_watched_write()}); }
    // The same for the writes one request carries together: false, marking none, when the owner
    // gave up on any of them.
    static bool _writes_going(const std::vector<SentMark>& marks);
    // The mark of the write under way on this thread (null when nobody watches it), for a driver
    // that sends it from a thread of its own or in one request with others.
    static SentMark _watched_write();
    // Records the failure of a write _write_going refused.
    void _write_given_up(const std::string& tag) { _write_failed("write " + tag + ": " + std::string(WRITE_GIVEN_UP)); }
    // The first thing a class's disconnect does, before it stops or cuts anything: its owner
    // closes the link, with or without a word first (end_by_owner), and a request the close cuts
    // (a read that times out meanwhile, a socket shut under it) fails by the owner's doing.
    // Until connect opens the link again nothing is logged against the device, no link report
    // is made, and the link state and the record of the device's silence stay as they were.
    void _closing_by_owner() { _closed_by_owner.store(true); }
    // A class's connect: the owner's close ends (what comes of the new link is the device's
    // again), `open` opens the link and its outcome is taken as _connect_outcome takes it.
    template <typename Open> bool _connect_anew(Open&& open) {
        _closed_by_owner.store(false);
        return _connect_outcome(open());
    }
    // The class's part of end_polls: stop_polling, unless that waits for the loop to end.
    virtual void _end_polls() { stop_polling(); }
    // The class's part of interrupt_io, on the interrupting thread: e.g. shut its socket down.
    virtual void _interrupt_link() {}
    // What write_checked and write_elements_checked do first: wait for the poll's verdict after an
    // unanswered write (`judges_link`: still in doubt then), and refuse when the link is down.
    std::optional<std::string> _before_write(const std::string& tag, bool& judges_link);
    // write_checked once the link is up: write_tag, and the failure it recorded on this thread.
    // A driver that hands writes to a writer thread of its own waits here for that write's end.
    virtual std::optional<std::string> _write_outcome(const std::string& tag, const Json& value);
    // The request of write_elements_checked; a failure is recorded as write_tag records one.
    virtual void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
        (void)addresses;
        (void)values;
        _write_failed("this driver writes no elements at once");
    }
    // write_tag, and the failure it recorded on this thread, without ending the address's spell
    // of failures when there was none: for a driver whose write is carried out later.
    std::optional<std::string> _write_tag_outcome(const std::string& tag, const Json& value);
    // Stores the failure reason and writes it as one WARNING line of "comms.<class>" (`log`).
    void _set_last_error(std::string message, bool log = true);
    // A warning in error.log under the driver's area, after its log label.
    void _log_warning(const std::string& message) const;
    // The same as an INFO line.
    void _log_info(const std::string& message) const;
    // The same for a write that did not go, as write_checked learns it. Of an address whose
    // writes keep failing (the logic writes again every scan), only the first failure with each
    // answer (write_failure_answer) since one of them took is logged.
    void _write_failed(std::string message);
    // The same for a write of `address` told off write_tag (when its send ended).
    void _write_failed(const std::string& address, std::string message);
    // The rule of _write_failed for a write the driver makes of its own (a refresh of outputs),
    // off write_checked's thread: true when `message` is the first failure of `address` with its
    // answer since a write of it took. _write_took ends the address's failures: true when it had
    // some.
    bool _first_write_failure(const std::string& address, const std::string& message);
    bool _write_took(const std::string& address);
    // A poll read the device answered with an error reply (busy, failed, a Bad status): `text`
    // names the address and the answer. It is the last error; error.log tells a spell of them
    // as ErrorReplySpell does, not one line per reply.
    void _error_reply(std::string text);
    // A write sent without an answer within `timeout_s`: "write <tag>: no answer within 2 s: the
    // device may have taken it". Returns that text, the write's own failure.
    std::string _write_unconfirmed(const std::string& tag, double timeout_s);
    // A write sent whole whose connection then ended before its answer came: "write <tag>: the
    // connection ended before the device answered (<why>): the device may have taken it".
    std::string _write_unconfirmed_link_ended(const std::string& tag, const std::string& why);
    // Calls the subscribers of exactly `tag`, in subscription order.
    void _notify(const std::string& tag, const Json& value);
    // Calls the subscribers of every address equal to `tag` when both are upper-cased and the
    // address is trimmed: for pseudo-tags a user may type in any case.
    void _notify_any_case(const std::string& tag, const Json& value);
    // The subscribers _notify_any_case would call now (null when none), for a driver that
    // delivers many values to one address in a row and looks them up once.
    using CallbackList = std::vector<ValueCallback>;
    using AnyCaseCallbacks = std::shared_ptr<const std::vector<std::shared_ptr<const CallbackList>>>;
    AnyCaseCallbacks _any_case_callbacks(const std::string& tag) const;
    // The subscribers of exactly `tag` (null when none), and a number that changes with every
    // subscription: a loop that delivers to many addresses each cycle looks them up again only
    // when it changed.
    std::shared_ptr<const CallbackList> _exact_callbacks(const std::string& tag) const;
    std::uint64_t _subscriptions_version() const { return _subscription_version.load(std::memory_order_acquire); }
    void _call(const AnyCaseCallbacks& callbacks, const Json& value) {
        if (!callbacks) return;
        _count_delivery(value);
        for (const auto& list : *callbacks)
            for (const auto& cb : *list) cb(value);
    }
    // Each address of `tags` once, in the order first listed. Tags that share an address are
    // polled with one read, whose value reaches each of their subscribers once per cycle; every
    // start_polling takes its list through this.
    static std::vector<std::string> _distinct_addresses(const std::vector<std::string>& tags);
    // What a driver's transport code reports, and all it reports: the link state, the pause
    // before the next cycle (which is also when a lost link is opened again) and whether a write
    // may go are derived here from these events alone, the same for every driver.
    //
    // One poll cycle; the poll loop calls it once per iteration that polled tags. A driver that
    // can tell an unanswered request from a refused one also says whether the device answered
    // anything at all (an error answer is an answer); the one-argument form counts every failed
    // cycle as answered. The device is shown down after DISCONNECT_AFTER_SILENT_CYCLES cycles
    // without any answer (or DISCONNECT_AFTER_FAILED_CYCLES failed ones) and back at the first
    // cycle that read a tag.
    void _note_poll_cycle(bool any_tag_succeeded) { _note_poll_cycle(any_tag_succeeded, true); }
    virtual void _note_poll_cycle(bool any_tag_succeeded, bool device_answered);
    // A cycle in which nothing was due to be read: not reported, but counted among the cycles
    // noted, so that the next one that reads is known to have begun after it.
    void _note_idle_cycle() {
        _poll_cycles_noted.fetch_add(1);
        _cycle_ended();
    }
    void _cycle_ended() const;
    // What connect came to, as connect returns it: a link that did not open leaves the device
    // shown down (a caller that writes then is refused, not told it went), with no report, since
    // the caller has the result; one that opened starts the counts afresh and undoes what a
    // failed connect did.
    bool _connect_outcome(bool opened);
    // A new connection was opened (by connect): the counts of failed and silent cycles start
    // over. A link the poll loop opens again is not reported: an asked device is shown back at
    // its first answer, and one whose link opens but that answers nothing goes on counting its
    // silent cycles.
    void _transport_opened();
    // A device that pushes without being asked has its link open again: the open link is all
    // the answer there is, so it is shown back at once.
    void _transport_answered();
    // The peer closed or reset the link, or the port went away: the device is shown down at
    // once, not after failed cycles; the poll loop opens the link again. `why`: what the
    // transport said ("the device closed the connection"), which link_loss_cause then tells.
    void _transport_closed(std::string why = "the link to the device closed");
    // Opening the link failed at once (refused, no route, no such port): the same as closed.
    void _transport_refused() { _transport_closed("the link to the device could not be opened"); }
    // The wait after a poll cycle, on the schedule above. A loop that keeps a fixed rate passes
    // when its cycle started: a healthy cycle then waits out only the rest of the interval.
    double _pause_after_cycle_s(double interval_s, std::optional<double> cycle_started_at = std::nullopt) const;
    // Whether the pause grows from the first failed cycle on (the default) or only once the
    // device is shown down: a device that drops its side of the link when it is not asked for a
    // while must go on being asked at the poll rate until then.
    virtual bool _backs_off_while_shown_up() const { return true; }
    // Whether a request of a device shown down waits the whole time-out (see _request_wait_s).
    virtual bool _whole_wait_once_shown_down() const { return true; }
    // A request outside the poll cycle (a write) was answered or not. It goes into the same
    // record as the poll's requests (_silence), so that a timed-out write and a timed-out read
    // count as two unanswered requests in a row, whichever came first. Two (SilenceBackoff::
    // found_gone) show the device down here and now: writes that keep the link busy must not keep
    // the poll loop from telling that the device is gone.
    // A write's miss (one made within write_checked, or `write`) alone never shows the device
    // down: a device may leave writes unanswered and still answer its polls, so a poll request
    // has to go unanswered too (SilenceBackoff::request_unanswered).
    void _note_request(bool answered);
    void _note_request(bool answered, bool write);
    // A read outside the poll cycle (read_tag, the initial read) went unanswered: noted as a poll
    // request's miss. True when that showed the device gone (nothing had answered on this link,
    // or it is the second miss in a row), so that a read of many addresses ends here.
    bool _read_unanswered();
    // A write was answered, or a reply to a request already given up on came after all: the
    // device is there, whatever came of the poll requests around it
    // (one that gave up waiting behind the write, one that went ahead of it with what was left
    // of the time to show a hung device down in). It goes into the silence record as an answer,
    // its silent cycles start over, and a device its silence showed down is shown back at once
    // rather than at a poll that may itself be answered late. One shown down for failed cycles
    // the device answered (error replies) or for a closed link stays down: its polls tell.
    void _device_answered();
    // How long a request waits for its answer (SilenceBackoff::request_wait_s), a poll's or a
    // write's alike: `timeout_s` unless the device is in doubt, then what is left of the time it
    // has to be shown down in, but never less than it takes this device to answer when it is
    // there (_usual_answer_wait_s). Judged once the request has the link (with the lock it queued
    // on held): one that waited behind a request that just went unanswered is in doubt too. A
    // device still shown up after a cycle without any answer is in doubt as well, for a driver
    // whose requests the silence record does not hear of.
    double _request_wait_s(double timeout_s, bool missed = false) const {
        return _request_wait_s(timeout_s, _usual_answer_wait_s(timeout_s), missed);
    }
    // The same with `floor_s` of the driver's own measure of its device's answer time.
    double _request_wait_s(double timeout_s, double floor_s, bool missed) const {
        // Once shown down there is nothing left to show in time: a device that came back slower
        // than it was gets its whole time-out to answer, or it would never be shown back.
        if (!_connected.load() && _whole_wait_once_shown_down()) return timeout_s;
        const bool silent_cycle = _connected.load() && _consecutive_silent_cycles.load() > 0;
        // A polled device that has not answered since its link opened has the time from the
        // opening: it started out shown up, and that start must not outlast what a hung one is
        // given. (A read outside the poll shows nothing, and waits its time-out.)
        const bool polled = _silence.polling_begun() || _poll_cycles_noted.load() > 0;
        const double since = std::max(_last_good_cycle_at.load(), polled ? _opened_at.load() : 0.0);
        return _silence.request_wait_s(timeout_s, _poll_interval_s.load(), floor_s, missed || silent_cycle, since);
    }
    // What a device that is back is given to answer: its slowest recent answer four times over
    // (answers timed by the silence record), at least ANSWER_WAIT_FLOOR_S, at most `timeout_s`.
    static constexpr double ANSWER_WAIT_FLOOR_S = 0.05;
    // What a write that waits for the poll's verdict on the device (write_checked) allows over
    // one poll interval and one time-out.
    static constexpr double POLL_VERDICT_MARGIN_S = 0.25;
    double _usual_answer_wait_s(double timeout_s) const {
        return std::min(timeout_s, std::max(ANSWER_WAIT_FLOOR_S, 4 * _silence.slowest_answer_s()));
    }
    // For drivers that mark themselves connected or disconnected directly.
    void _report_connection(bool connected);
    // The device is shown down for unanswered cycles or requests, not for a closed link.
    void _forget_loss_cause();
    // The monotonic clock in seconds (a seam for tests).
    virtual double _monotonic_now() const;

    std::atomic<bool> _connected{true};
    std::atomic<std::int64_t> _consecutive_failed_cycles{0};
    std::atomic<double> _last_poll_at{0.0};
    std::atomic<bool> _answered{false};
    std::atomic<std::int64_t> _consecutive_silent_cycles{0};
    // The interval of the running poll loop, in seconds; its start_polling sets it.
    std::atomic<double> _poll_interval_s{1.0};
    // When the last cycle that read a tag ended (SilenceBackoff's clock; 0: none).
    std::atomic<double> _last_good_cycle_at{0.0};
    // When connect last opened the link (SilenceBackoff's clock; 0: never).
    std::atomic<double> _opened_at{0.0};
    // The parts of the device that stopped answering, for the poll loop to hold back.
    SilenceBackoff _silence;
    ErrorReplySpell _error_spell;
    // Values (not "no value") handed to subscribers, and how many there were when the last poll
    // cycle was noted: a cycle that delivered none read no value.
    std::atomic<std::uint64_t> _values_delivered{0};
    std::atomic<std::uint64_t> _values_at_last_cycle{0};
    void _count_delivery(const Json& value) {
        if (!value.is_null()) _values_delivered.fetch_add(1, std::memory_order_relaxed);
    }

private:
    // The device is shown down because it answered nothing (silent cycles, or two requests in a
    // row unanswered), not for a closed link or failed cycles it answered.
    std::atomic<bool> _down_for_silence{false};
    std::atomic<double> _request_timeout_s{DEFAULT_REQUEST_TIMEOUT_S};
    std::atomic<bool> _interrupted{false};
    std::atomic<bool> _closed_by_owner{false};  // _closing_by_owner, until _connect_anew
    std::atomic<bool> _polls_ended{false};
    std::atomic<bool> _down_by_failed_connect{false};
    std::atomic<std::uint64_t> _poll_cycles_noted{0};
    std::atomic<std::uint64_t> _subscription_version{0};

    mutable std::mutex _mutex;  // guards the subscriptions, the last error and the status receiver
    std::string _interrupted_why;  // interrupt_io's `why`
    // A write's failure as told once the owner cut the link: the cut's, not the device's.
    // `closed_before`: the owner's disconnect had closed the link before the write began.
    std::optional<std::string> _told_after_cut(const std::string& tag, std::optional<std::string> failure,
                                               bool closed_before) const;
    // Each address's list is replaced, never changed in place, so a delivery iterates its
    // snapshot without the lock.
    std::unordered_map<std::string, std::shared_ptr<const CallbackList>> _tag_callbacks;
    std::vector<std::string> _subscription_order;
    // Trimmed, upper-cased address -> the callback lists of every address with that key, in
    // subscription order.
    std::unordered_map<std::string, AnyCaseCallbacks> _any_case;
    std::shared_ptr<const StatusCallback> _connection_status_callback;
    std::shared_ptr<const std::function<void()>> _cycle_end_callback;
    std::string _last_error;
    std::string _loss_cause;  // of the last showing down; empty: the cycles went unanswered
    // Addresses whose last write failed, with the answers their failures since logged.
    std::unordered_map<std::string, std::unordered_set<std::string>> _failing_writes;
    std::string _log_label;
    std::string _device_name;
};

}  // namespace velquor
