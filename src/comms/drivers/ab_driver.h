#pragma once
// ABDriver: Allen-Bradley Logix controllers over EtherNet/IP, tags by their symbolic names, through
// the shared CIP client. Each poll cycle reads every tag that needs no special care in one
// batched read (Multiple Service Packets); when that read fails, the cycle reads each tag alone
// and excludes for the rest of the connection only the tags that fail for a reason of their own,
// never those that fail because the link did. A tag the controller answers with an error status
// has no value until it reads again; one that says the controller cannot serve it now (the CIP
// and Logix status tables in cip_client.h tell) is never excluded, and a cycle the controller
// answered, errors and all, is an answered cycle. A tag whose own read goes unanswered is read alone
// and held back while it stays silent (SilenceBackoff), so the others keep their poll rate. After
// failed cycles the wait between cycles grows, up to 10 s.
//
// Threads: connect, disconnect, start_polling and stop_polling on the caller's thread; write_tag
// and read_tag synchronously on the caller's (the GUI thread for writes); read_tags on the caller's
// initial-read worker; the poll loop on a std::jthread of its own, which also runs the subscribers.
// Every request holds the mutex of its client for that one request, so the poll thread and the
// synchronous calls take turns on the link. Waits between cycles and for the poll thread end as
// soon as a stop is asked for.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"

namespace velquor {

// True for a failure of the link itself (refused, reset, aborted, timed out, closed): such a
// failure never excludes a tag.
bool _is_connection_error(const std::exception& error);

// Reply statuses that mean the connection failed, not the tag. A status may carry its extended
// status after the text ("Connection failure (extended status 0x0312)").
bool is_connection_status(std::string_view status);

class ABDriver : public BaseDriver {
public:
    static constexpr std::size_t INITIAL_READ_CHUNK = 50;
    static constexpr double STOP_POLLING_JOIN_S = 15.0;
    // Where a connection without a host setting goes; callers always pass their own.
    static constexpr const char* DEFAULT_HOST = "192.168.1.1";
    static constexpr const char* BAD_TAG_TEXT = "bad tag, excluding from further polls: ";
    static constexpr const char* CONNECTION_ISSUE_TEXT = "tag read failed, connection issue -- not excluding: ";
    static constexpr const char* REFUSED_TAG_TEXT = "tag not read by the controller, still polling: ";

    ABDriver();
    ~ABDriver() override;

    std::string_view driver_class_name() const override { return "ABDriver"; }
    // The controller tag's own elements: Tag[0], Tag[1], ... (from Tag[5]: Tag[5], Tag[6], ...).
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override;

    // Settings host (an address, optionally with ":port") and slot (the processor's backplane
    // slot, 0). Opens a session and reads the controller's clock; true when the controller
    // answered. A setting that does not convert is a false result with its reason as last error.
    bool connect(const Json& settings) override;
    // Stops polling and closes the connection.
    void disconnect() override;
    // Raw bytes (a Json binary) become text: the bytes before the first NUL, as UTF-8 with
    // U+FFFD for what does not decode. Anything else is returned unchanged.
    static Json _decode_value(const Json& value);
    std::optional<Json> read_tag(const std::string& tag) override;
    // The one-shot read: chunks of 50 tags, one batched read each, within the time budget.
    Json read_tags(const std::vector<std::string>& tags) override;
    // The value is written in the tag's own CIP type, learnt by a read the first time.
    void write_tag(const std::string& tag, const Json& value) override;
    // An array's elements one after another with the link held: the poll's batched read of the
    // array never falls between them.
    bool writes_elements_at_once() const override { return true; }
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    // Waits up to 15 s for the poll thread to end (it ends at once unless a request is in flight).
    void stop_polling() override;

protected:
    // Without the wait for the loop's end that stop_polling makes.
    // Opens no link again either.
    void _end_polls() override;

public:
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    // Copies, for diagnostics and tests.
    std::vector<std::string> bad_tags() const;
    std::vector<std::string> solo_tags() const;

protected:
    // The wait between cycles; true when a stop came. A seam for tests.
    virtual bool _pause(const std::stop_token& stop, double seconds);
    // How long stop_polling waits for the poll thread, in seconds.
    virtual double _stop_wait_s() const { return STOP_POLLING_JOIN_S; }
    // How long an excluded tag waits before it is asked again, in seconds.
    virtual double _refused_retry_s() const;
    void _interrupt_link() override;
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    struct Link;

    std::shared_ptr<Link> _link() const;
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);
    // One tag read alone inside a cycle, classified; false when the driver is stopping.
    // `replied`: set when the controller answered it with an error status.
    bool _read_alone(const std::stop_token& stop, Link& link, const std::string& tag, bool solo, bool& success,
                     bool& replied);
    // A value of `tag` went to its subscribers; the next error reply takes it away. A tag whose
    // exclusion was logged is told served again, once.
    void _shows_value(const std::string& tag);
    // Excludes `tag` as _exclude does and logs it (`why`: the controller's answer).
    void _exclude_and_tell(const std::string& tag, const std::string& why);
    // True when `tag` was shown with a value: its subscribers are to be told it has none.
    bool _loses_value(const std::string& tag);
    // Left out of the batches until its retry comes due; true when it was not excluded already
    // (an excluded tag asked again and still refused is not logged again).
    bool _exclude(const std::string& tag);
    // The excluded tags whose retry came due are asked again from this cycle on.
    void _retry_due_exclusions();
    // With every tag excluded, the one asked this cycle, in turn (empty: none is excluded).
    std::string _next_excluded(const std::vector<std::string>& tags);
    // An excluded tag was served again: the controller may have its tags back, so the others are
    // asked again at once.
    void _readmit_excluded();
    void _make_solo(const std::string& tag);
    // A tag whose own read went unanswered is read alone (and held back while silent) until it
    // answers again.
    void _make_quiet(const std::string& tag);
    void _unquiet(const std::string& tag);
    // True the first time this connection sees `tag` refused.
    bool _first_refusal(const std::string& tag);

    mutable std::mutex _link_mutex;  // guards _comm (the pointer only)
    std::shared_ptr<Link> _comm;
    std::atomic<bool> _polling{false};
    std::atomic<std::thread::id> _poll_thread_id{};

    // Changed only by the poll thread while it runs (and by connect before); the lock is for
    // the copies other threads take.
    mutable std::mutex _sets_mutex;
    // Excluded tags, and when each is asked again.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> _bad_tags;
    std::size_t _next_excluded_at = 0;  // where _next_excluded looks first (poll thread only)
    std::unordered_set<std::string> _solo_tags;
    // Tags the controller refused, already logged this connection since they last had a value
    // (one it could not serve now is told in the error-reply spell instead).
    std::unordered_set<std::string> _refused_tags;
    std::unordered_set<std::string> _quiet_tags;  // solo because they went unanswered
    // Tags whose exclusion was logged and that have not been served since.
    std::unordered_set<std::string> _exclusion_told;
    // Tags whose subscribers were last given a value (kept over reconnects: the value is theirs).
    std::unordered_set<std::string> _with_value;
    std::atomic<std::uint64_t> _sets_version{0};  // moves on at every change of the two sets

    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
