#pragma once
// One libmodbus context of the Modbus driver, TCP or RTU, and what it does after a request went
// wrong so that the next one reads its own answer.
//
// TCP: an answer is paired with its request by the transaction id: one of another id (a repeater's
// or a retrying gateway's copy of an earlier answer) is dropped, and the request's own awaited
// within its time-out. A request given up on (no answer in time, or an answer that does not belong
// to it) closes the connection, and the next request opens a new one first: an answer still on its
// way goes to the closed connection, where it can never pass for the next request's, and the one
// late answer costs one request. A connection that failed (closed by the peer, reset, refused) is opened again
// the same way; until that works every request fails at once as a link failure.
//
// RTU: a serial frame carries no transaction id, and a read's answer does not name its address,
// so every frame the line brings is read and judged here (libmodbus would take the first of the
// right unit, function and length, and keep nothing of one it refuses), and none is thrown away
// unseen: bytes read past the end of a wait are judged with what follows, or by the next drain,
// for a frame dropped unseen would make its copy look new. Bytes that make no whole frame (noise
// on the line) answer nothing, and a frame behind them is still judged. A new frame that comes
// sooner than the unit ever answers (another request's answer come late, or a stranger's) is
// never taken by a read of the usual length: taken, it would leave every later request taking
// the one before's answer. When nothing new comes by the time the own answer is due, the read
// is asked again as one whose answer is told by its length (see out_of_step). Writes of every
// function go out raw and are judged by their echo the same way. Before every request the line is drained: a duplicated answer, or a late one that came while the line was
// idle, is dropped, waiting one inter-frame gap for a frame under way; a port found gone there
// fails the request before anything was sent. A line repeater or a retrying gateway sends each
// answer again a few ms later, often once the next request is out: every frame the line brought
// lately is kept, with whether its copy has come, and an answer is judged by what the line brought,
// not by when it came (a starved thread reads late): a frame whose copy is still to come, from a
// unit seen sending copies, is that copy; another address's frame byte for byte, not this one's, is
// a copy unless nothing new comes before the request's time-out (and from a unit seen sending
// copies, even then: the request goes unanswered); the request's own answer is then
// awaited behind it. This address's frame again is its answer (the value as it was), except that
// from a unit that sends copies, or sooner than the unit answers, a new frame coming by the time
// the answer is due is taken in its place; when none came, a unit that sends copies still owes
// that read's own answer, and the next new frame of its function and length is that read's (the
// unit answers in order), never another request's. A unit never seen sending copies is asked each
// request once, however late its answers come. A frame drained that was not
// seen before puts its unit under the watch described next. After a give-up its answer may still
// come. A device
// that queued the requests sends it with the next one's own right behind it, so every answer of
// that unit must have the line quiet behind it for as long as the device takes to answer (its
// slowest recent answer, twice over); and since a device may hold the owed answer while it
// answers others, that check goes on for two more time-outs (owed_window_s), each give-up
// starting it again. A busy device that drops the requests it gets meanwhile sends the owed
// answer seconds late, at any later request, from its very first request on: an answer that
// matches a given-up request is not taken even with the line quiet, however soon it came, and the
// request is asked again. A quiet line behind an answer settles no owed answer (a starved unit
// sends one later than any window): only a read whose answer has a length none owed has does,
// by its own answer (see out_of_step). A port
// that failed (an unplugged adapter) is closed and opened again by the next request.
//
// Requests are serialised by the endpoint lock of the drivers that share the context.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocols/abort_signal.h"

struct pollfd;
struct timespec;
typedef struct _modbus modbus_t;

namespace velquor {

// No answer within the response time-out (as against a link that failed or an answer refused).
class ModbusTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No answer to a read asked longer than wanted, to be told from an answer still owed (see
// out_of_step): the addresses it was widened to may be the ones that never answer.
class ModbusWidenedTimeout : public ModbusTimeout {
public:
    using ModbusTimeout::ModbusTimeout;
};

// An answer came that this request cannot take: garbled, or another request's. The device is
// there; the next request gets a clean start.
class ModbusOutOfStep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The link itself failed: the connection was closed, reset or refused, or the port is gone.
class ModbusLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device closed or reset the connection while the answer to a request was awaited: the
// request went out, and the device may have carried it out.
class ModbusAnswerLost : public ModbusLinkError {
public:
    using ModbusLinkError::ModbusLinkError;
};

// The link would not open again before a request: the request was never sent.
class ModbusLinkNotOpen : public ModbusLinkError {
public:
    using ModbusLinkError::ModbusLinkError;
};

// The request's own driver cut it (its owner stopped it): it was never sent. Nothing about the
// device.
class ModbusCut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lock of one endpoint that several drivers share (a gateway with units behind it, a serial
// line): one request at a time, handed out in order of asking when it comes free, except that
// writes go first (outputs switched off after a stop must not wait behind reads), and that after a
// request of a unit that has stopped answering (which held the endpoint for a whole time-out) a
// waiting read of another unit goes next: so silent units cost the others at most one time-out in
// a row, and are still asked in their turn.
class EndpointLock {
public:
    enum class Rank { Write = 0, Read = 1, Probe = 2 };

    void lock(Rank rank);
    void lock() { lock(Rank::Read); }
    void unlock();
    // The drivers that send through this endpoint (connected or trying to).
    void join() { ++_users; }
    void leave() { --_users; }
    // More than one driver sends through it: what one of them waits for, the others wait for too.
    bool shared() const { return _users.load() > 1; }
    // Asked by a requester just after its own request let the endpoint go: another one has it, or
    // waits for it.
    bool contended();
    // Before a request of a unit that has stopped answering: waits, at most `for_s`, until a
    // request of another driver has ended, so that its short wait falls in the idle part of
    // their interval and does not delay their next due poll.
    void await_request_of_others(double for_s);

    class Guard {
    public:
        Guard(EndpointLock& lock, Rank rank) : _lock(lock) { _lock.lock(rank); }
        ~Guard() { _lock.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        EndpointLock& _lock;
    };

private:
    struct Waiter {
        std::uint64_t ticket;
        Rank rank;
    };
    // Under _mutex: the waiter that gets the endpoint next.
    std::uint64_t _next_locked() const;

    std::mutex _mutex;
    std::condition_variable _free;
    bool _busy = false;
    bool _last_was_probe = false;
    std::uint64_t _requests_ended = 0;  // requests other than probes that let the endpoint go
    std::uint64_t _tickets = 0;
    std::deque<Waiter> _waiting;  // in order of asking
    std::atomic<int> _users{0};
};

class ModbusClient {
public:
    struct Response {
        bool error = false;  // the device answered with an exception
        int exception = 0;   // its code
        std::string text;    // the exception's text
        std::vector<std::uint16_t> registers;
        std::vector<std::uint8_t> bits;
    };

    // `baudrate` is the serial line's (0 for TCP): it sets the inter-frame gap.
    ModbusClient(modbus_t* ctx, bool serial, double timeout_s, long baudrate);
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    bool serial() const { return _serial; }
    double timeout_s() const { return _timeout_s; }
    // Throws protocols::SerialError when another handle holds the serial port: two masters on one
    // RS-485 line garble each other's frames.
    bool open(const std::string& serial_port);
    void close();
    bool is_open() const { return _open.load(); }
    // From another thread: a request waiting on the socket fails at once, and so does every later
    // one. The descriptor itself stays the context's, closed by close().
    void shut_down();

    // One request of one driver, under the endpoint lock: once `cut` is aborted (its owner's
    // stop), the request is not sent (ModbusCut), or its wait on the serial line for the answer
    // ends at once, as if no answer came (one that still comes is judged as a given-up request's
    // is). On a line several drivers share, only the request of the driver the signal is of.
    class CutScope {
    public:
        CutScope(ModbusClient& client, const std::shared_ptr<protocols::AbortSignal>& cut);
        ~CutScope();
        CutScope(const CutScope&) = delete;
        CutScope& operator=(const CutScope&) = delete;

    private:
        ModbusClient& _client;
        std::optional<protocols::AbortHook> _hook;
    };

    // How long a request of a unit that has stopped answering waits, on an endpoint others wait
    // for: a unit that is back answers within its usual time (its slowest recent answer, four
    // times over), so it is given that and not the whole time-out. Under the endpoint lock. The
    // floor is well under a poll interval: each such request delays the others' due poll by
    // its wait.
    static constexpr double PROBE_TIMEOUT_FLOOR_S = 0.05;
    double probe_timeout_s() const;
    // The last request to `unit` went unanswered. Under the endpoint lock.
    bool missed(int unit) const { return std::find(_missed.begin(), _missed.end(), unit) != _missed.end(); }

    // Throws ModbusTimeout when no answer came in time, ModbusOutOfStep for an answer it cannot
    // take, ModbusLinkError when the link failed, and std::runtime_error when the client is
    // closed; an exception answer is a Response with `error` set. `timeout_s` is how long this
    // request waits (0: the client's time-out).
    Response read(std::string_view kind, int addr, int count, int unit, double timeout_s = 0);
    Response write_register(int addr, std::uint16_t value, int unit, double timeout_s = 0);
    Response write_coil(int addr, bool on, int unit, double timeout_s = 0);
    // Write Multiple Registers (16) and Write Multiple Coils (15): consecutive addresses from `addr` in one request.
    Response write_registers(int addr, const std::vector<std::uint16_t>& values, int unit, double timeout_s = 0);
    Response write_coils(int addr, const std::vector<std::uint8_t>& values, int unit, double timeout_s = 0);

private:
    // What an answer must match for libmodbus to take it.
    struct Signature {
        int unit = 0;
        int function = 0;
        int count = 0;
        bool operator==(const Signature&) const = default;
    };
    // RTU: reads that took their address's frame again (a value it held) while a copy of that
    // frame was still to come, and whose own answer did not come by when it was due: it may yet.
    // Settled by the frame again (one of the two was the own answer) or by a new frame of the
    // request's unit, function and length, which is that request's, the unit answering in order.
    struct Pending {
        Signature request;
        int addr;
        std::string frame;
        std::chrono::steady_clock::time_point at;
    };

    void prepare(const Signature& request, double timeout_s);
    // TCP: sends `pdu` under a transaction id of its own and reads answers until the one of that
    // id comes, within `timeout_s`: an answer of another id is an earlier request's (its late
    // answer, or a repeater's copy of it), dropped. Returns the answer from its unit id on; an
    // exception answer, none in time or a link failure sets errno and returns none.
    std::optional<std::string> tcp_exchange(const Signature& request, const std::vector<std::uint8_t>& pdu, double timeout_s);
    // TCP: a write of `request`'s function; `word` is a single write's value or a multiple one's
    // count, whose values `data` holds as they go on the wire. False with errno set.
    bool tcp_write(const Signature& request, int addr, std::uint16_t word, const std::vector<std::uint8_t>& data);
    // RTU: a write sent, and its echo awaited past the strays. `word` is a single write's value,
    // or a multiple write's count, whose values `data` holds as they go on the line.
    Response write_on_line(const Signature& request, int addr, std::uint16_t word, const std::vector<std::uint8_t>& data,
                           std::chrono::steady_clock::time_point started, double timeout_s);
    // The device has closed or reset its side of the TCP link (seen without waiting).
    bool peer_closed() const;
    void set_response_timeout(double timeout_s);
    // `widened`: the request was a read asked longer than wanted.
    Response failed(const Signature& request, int addr = -1, bool widened = false);
    // False for an answer in doubt that is not taken (the line is quiet behind it).
    // `answer` is the answer's frame as it came (RTU reads; empty otherwise), read for `addr`, and
    // `took_s` how long after the request it came (negative: until now). With `own` given, the
    // answer is a frame this address was answered with before, which may be a copy: a frame of
    // the request's function and length never seen before that comes right behind it is the
    // unit's own answer, put in `own` and taken in its place.
    bool finish(const Signature& request, std::chrono::steady_clock::time_point started, const std::string& answer,
                int addr = -1, double took_s = -1, std::string* own = nullptr);
    // What the line brings within `window_ms` behind `answer`: nothing, copies (the answer again,
    // or but `in_doubt` frames seen before), or another frame (read and dropped).
    enum class Trailing { Quiet, Copy, Other };
    // Copies of any unit are noted as such; a whole frame of another unit than `unit` is dropped.
    // With `own` given: a whole frame of `own_of`'s unit, function and length never seen before is
    // no other answer but the request's own, put in `own` (see finish).
    Trailing read_trailing(int window_ms, const std::string& answer, bool in_doubt, int unit, int addr,
                           std::string* own = nullptr, const Signature* own_of = nullptr);
    // An answer that took this long came later than this unit answers: a copy may have come in
    // front of the request's own answer.
    bool answer_was_slow(double took_s) const;
    // A frame the line brought for a request, and how long after the request it came.
    struct Follower {
        std::string frame;
        double took_s = 0;
        bool exception = false;
        bool ask_again = false;  // an answer came that cannot be told from another request's
        bool untold = false;     // no frame: the one that came could be another request's answer
        bool unsure = false;     // taken for want of another, and the own answer may come yet
        // no frame: the one that came, sooner than the unit answers, had nothing behind it by
        // when the own answer was due, and may be the request before's own answer
        bool early_alone = false;
    };
    // RTU: reads until `until` for this request's answer: its
    // exception answer, or `echo` (a write's) or, with `echo` empty, a read answer of its function
    // and length. Every other frame is a stray, dropped while the wait goes on: a frame of another
    // unit, of another function or length, a copy of a frame the line brought lately (its unit
    // noted as sending copies). A read answer that is a frame seen lately is judged by what is
    // known, not by when it came: one whose copy is still to come from a unit that sends copies is
    // that copy; another address's frame, not this one's, is a copy unless nothing new comes by the
    // time-out (it is taken then, but never from a unit that sends copies); this address's own
    // frame again is its answer, except that from
    // a unit that sends copies, with that frame's copy still to come, a new answer coming by the
    // time the unit's answer is due is taken in its place. A new frame that may be an earlier
    // read's late answer as well as this one's (that read's frame came again behind it) is
    // nobody's: with nothing new behind it the read shows no value (`untold`). What the line
    // holds when the wait is up is still judged. `not_taken` is the frame this read was just
    // answered with and did not take, for it could be a request's given up on: that frame again
    // may be this read's own answer as well as a copy, so a new frame behind it may be that
    // request's, and is nobody's. A frame no request took, again from a unit that sends copies,
    // is not taken either, but the unit has answered: the read waits only until its own answer
    // is due, and with none taken it shows no value (it is no time-out). A frame sooner than
    // the unit answers with nothing new behind it by then is taken only `told_by_length` (a
    // read of a length no answer owed has); otherwise it comes back `early_alone`. So is the
    // line's last exception answer again, that soon, at a register whose last answer was none
    // (a copy of another register's error reply looks like it): taken only `told_by_length`, or
    // by the read `asked_again` for such a frame (the unit's own, fast: nothing came behind it
    // twice). Coming later, as the unit answers, it waits until the read's answer is due: a frame
    // of the read's own by then is taken in its place, and with none the exception is taken.
    std::optional<Follower> await_own(const Signature& request, int addr, const std::string& echo,
                                      std::chrono::steady_clock::time_point started,
                                      std::chrono::steady_clock::time_point until, const std::string& not_taken = {},
                                      bool told_by_length = false, bool asked_again = false);
    // RTU: frames the line brought lately, taken or dropped: a frame that comes again is a copy.
    void remember(const std::string& frame, int addr);
    // The address a frame seen lately, byte for byte, was taken for (-1: dropped); none when not seen.
    std::optional<int> seen_address(const std::string& frame) const;
    // `unit` sends frames again (a line repeater, a retrying gateway): until it has sent none for
    // as long as an owed answer may come, even an answer like its own last one waits for what
    // may come behind it.
    void note_copier(int unit);
    bool copier(int unit) const;
    // A frame seen lately whose copy has not come yet, from a unit that sends copies: a frame like
    // it is that copy. Each copy settles one frame (the oldest).
    bool copy_owed(const std::string& frame) const;
    // How many sightings of `frame` still owe their copy.
    std::size_t copies_owed(const std::string& frame) const;
    void mark_copied(const std::string& frame);
    // The frame `addr` was last answered with, for `request`'s unit and function; null when none.
    const std::string* last_taken(int addr, const Signature& request) const;
    // A pending read of another address than `addr` that `frame` (a new read answer) may answer.
    std::vector<Pending>::iterator pending_of_shape(const std::string& frame, int addr);
    void settle_pending_like(const std::string& frame);
    void doubt(const Signature& request);
    // RTU: after a request given up on, or a frame the unit sent unasked, the unit's answers may
    // come a request behind, and nothing the line brings can be told apart by when it comes, on a
    // machine that may starve the unit or this thread for any time. By its shape it can: a read
    // whose answer has a length no answer still owed has is asked (one register or bit more,
    // read and dropped as gap registers are), and a new frame of that length is its own answer;
    // the unit answering in order, every answer owed before it has come or never will. Only that
    // settles the unit; until then every read of it is asked so, but never widened to an address
    // a read given up on meanwhile asked for (it may be one the unit never answers, and the
    // longer read would go unanswered with it).
    bool out_of_step(int unit) const;
    // The unit answered this request with nothing it could surely take: its own answer may come
    // yet, so the unit is out of step; the line behind its answers is not watched for it (that
    // answer is told by its length).
    void owe(const Signature& request);
    void in_step(int unit);
    // The read that tells `request` (from `addr`) apart from every answer still owed: its count,
    // with `from` its first address; 0 when none does.
    int telling_count(const Signature& request, int addr, int& from) const;
    // `unit`'s answers are checked for one right behind, for as long as an owed answer may come.
    void watch(int unit);
    void reopen();
    bool connect_link();
    void close_link();
    // Drops what has arrived, waiting one inter-frame gap at a time while more comes; a frame
    // dropped there settles an owed answer of its unit and function, and one seen before (a
    // copy) marks its unit as one that sends frames again. Throws ModbusLinkNotOpen when
    // the port is gone: the request was never sent.
    void drain_line();
    // RTU: reads what the line holds now into _unjudged, for the next look at the line to judge
    // (the bytes behind an answer, or the drain before the next request): a frame thrown away
    // unseen would make its copy look new, and could hide a request's own answer.
    void keep_unjudged();
    // Forgets the watches, copiers and frames seen whose time is up.
    void expire_watches();
    // An answer of `unit` may still be owed: its answers are checked for one right behind.
    bool watched(int unit) const;
    int gap_ms() const;
    // RTU: what is left of one inter-frame gap since the line last brought a byte.
    int quiet_left_ms() const;
    // How long a second answer may take to follow the first: this device's slowest recent
    // answer, twice over, within the response time-out.
    int trailing_window_ms() const;

    // How long after a give-up its answer may still come: two more time-outs. A device busy
    // enough to answer later than that drops the requests it gets meanwhile, and each of those
    // given up on starts this again.
    double owed_window_s() const { return std::max(1.0, 2 * _timeout_s); }

    // The line's waits (poll, ppoll) for the request under way: they end at once, as a time-out,
    // once its owner cut it (CutScope).
    int poll_line(pollfd& p, int timeout_ms);
    int ppoll_line(pollfd& p, const timespec* wait);
    // Before anything is sent: throws ModbusCut once the request under way was cut.
    void check_not_cut() const;

    modbus_t* _ctx;
    // The request under way was cut (set, and _wake made readable, by the cutting thread).
    std::atomic<bool> _cut{false};
    int _wake = -1;  // an eventfd polled beside the line
    const bool _serial;
    const double _timeout_s;
    const long _baudrate;
    std::string _serial_port;
    std::atomic<bool> _open{false};  // in service between open() and close()
    bool _link_up = false;           // the descriptor is open (under the endpoint lock)
    // RTU: the requests given up on since the line was last quiet behind an answer of their
    // unit, whose answers may yet come.
    std::vector<Signature> _owed;
    // RTU: units that had a request given up on, until no answer to it can come any more.
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> _watched;
    bool _check_trailing = false;     // the request under way is in doubt
    struct SeenFrame {
        std::string bytes;
        int addr;  // the address it was taken for; -1: dropped, or not a read's
        std::chrono::steady_clock::time_point at;
        bool copied = false;  // its copy has come
    };
    std::deque<SeenFrame> _seen;  // RTU: frames the line brought lately
    std::string _unjudged;        // RTU: bytes read off the line that no frame was judged of yet
    std::vector<Pending> _pending;
    std::vector<int> _out_of_step;  // RTU: units not settled since their answers may lag (see out_of_step)
    // RTU: reads (unit, function, first address, downwards) whose longer form the unit refused.
    std::vector<std::tuple<int, int, int, bool>> _refused_longer;
    // RTU: reads (unit, function, first address, count, as asked of this client) that went
    // unanswered since their unit was last settled: no longer form is widened to their addresses.
    std::vector<std::tuple<int, int, int, int>> _given_up;
    // RTU: units that sent a frame again, until when they count as such.
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> _copiers;
    // RTU: units seen answering a read with another address's frame, byte for byte, and nothing
    // behind it for a whole time-out (registers that hold equal values), until seen sending copies.
    std::vector<int> _answers_alone;
    std::deque<double> _answer_times_s;  // recent answered requests' durations
    std::vector<int> _missed;            // units whose last request went unanswered
    double _applied_timeout_s = 0;       // the response time-out libmodbus has now
    std::uint16_t _tcp_transaction = 0;  // TCP: the transaction id of the last request sent
    std::chrono::steady_clock::time_point _last_rx{};  // RTU: when a byte was last read off the line
};

}  // namespace velquor
