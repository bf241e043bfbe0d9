#pragma once
// TagRouter: the tag I/O routing of the main window without Qt. It turns tag names into
// addresses and routes, subscribes what the screens and services need on the main driver and the
// Data Exchange devices, fans every received value out in one fixed order and carries writes from
// operators, outside clients and the logic to the right device and back onto the screens.
//
// Threads: everything runs on the GUI thread, except the subscription callbacks, which run on
// driver threads and only hand the name and value to the emitters (the main window queues them
// to the GUI thread through its signals), and the writes to drivers that wait on a device: those
// go to the route's writer thread (WriteQueue) and what the GUI thread must hear of them comes
// back through the write-result emitter.
//
// Break before make: an ON write of a tag whose record lists outputs kept apart from it
// (BREAK_BEFORE_MAKE_KEY, core/device_tags.h) goes to its device only once each of them has been
// written off and its device has taken that write, whatever devices the outputs sit on; every
// other write goes as it comes.
//
// The services that follow values (tag servers, IO Diagnosis, the tag panel and the trigger
// checks) are consumer slots, called in a fixed order when registered; the services that add tags
// to a subscription pass are source slots. A slot nobody registered is skipped.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/device_tags.h"
#include "core/json.h"
#include "session/tags/room_refusal_spell.h"
#include "core/tag_value.h"
#include "comms/base_driver.h"
#include "comms/write_answer.h"
#include "comms/write_queue.h"

namespace velquor {

class DeviceIOManager;

// The route of an internal (memory) tag: its value lives in the tag-value cache only.
inline constexpr std::string_view INTERNAL_ROUTE = "__internal__";
// No value: the main PLC connection; INTERNAL_ROUTE; any other text: a Data Exchange device id.
using TagRoute = std::optional<std::string>;

// The system tags of the signed-in user; the system data tags join them when they are defined.
inline constexpr std::array<std::string_view, 2> USER_SYSTEM_TAG_NAMES{"System.CurrentUser", "System.CurrentUserGroup"};
// The one system tag that can be written.
inline constexpr std::string_view SHUTDOWN_DEVICE_TAG = "_Shutdown_Device";
// The main connection's poll interval.
inline constexpr int MAIN_POLL_INTERVAL_MS = 250;

// A record that cannot be routed: a bit-tag chain that returns to itself, or a bit number the
// source cannot hold. what() says which tag and why.
class TagRouteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Services that follow values, in the order the read path calls them. The write paths call the
// same slots except the tag panel and the popup auto-open check, and the tag servers only for
// internal tags (a device's value reaches them through its poll).
enum class TagConsumer : int {
    WebViewer,  // every value
    OpcUaServer,  // values of the exposed tags only
    IoDiagnosis,
    TagPanel,
    DialogAutoOpen,
    DataLogging,
    SqlCells,
    Reports,
    AlarmBanners,
    Recipes,
    DataTransfers,
    CameraKeepRunning,
    DevicePollEnable,
};
inline constexpr int TAG_CONSUMER_COUNT = 13;

// Services whose tags a subscription pass adds, in the order they are gathered.
enum class TagSource : int {
    DataLogs,
    Recipes,
    Reports,
    SqlCellAccess,
    DataTransfers,
    LogicBindings,
    XyCharts,
    TrendCharts,
    AlarmBanners,
    CameraKeepRunning,
    PollEnableGates,
    OpcUaServer,
    PopupDialogs,
    LabelEngine,
    IoDiagnosis,
    // The Screen Navigation Tag: a PLC drives the shown screen only while the tag is polled.
    ScreenNavigation,
};
inline constexpr int TAG_SOURCE_COUNT = 16;

// A value as a whole number (a Screen Navigation Tag's screen id): a number truncated toward
// zero, a text by its decimal reading, a boolean as 1 or 0; nothing for anything without a finite
// reading that fits 64 bits.
std::optional<std::int64_t> truncated_number(const Json& value);

// Who asked for a write from outside the studio, each of them listed.
enum class ExternalWriter { OpcUaClient, LabelBridge };
inline constexpr std::array<ExternalWriter, 2> EXTERNAL_WRITERS{ExternalWriter::OpcUaClient, ExternalWriter::LabelBridge};
// How the log names the writer.
const char* external_writer_text(ExternalWriter writer);

// What the GUI thread must hear of a write that went to a route's writer thread.
struct TagWriteResult {
    enum class Kind {
        // The device took the write (or its driver's own writer thread did).
        Written,
        // The write did not take: the link was down by the time its turn came, or the device
        // answered it with a failure. `error` says why.
        Failed,
        // The source word of a bit tag was read for the bit's read-modify-write (no source_value:
        // it could not be read); the bit's write goes on from there.
        SourceRead,
        // A poll read `source` in a cycle that began after write `seq` of it had ended (taken
        // or not confirmed): the value it delivered, just before, is the device's own after it.
        ReadBack,
    };
    Kind kind = Kind::Failed;
    TagRoute route;
    // The tag written and its value (SourceRead: the bit tag's); `source`: the tag whose value
    // went to the device (a bit tag's source, else the tag itself).
    std::string tag;
    Json value;
    std::string source;
    std::optional<Json> source_value;
    bool from_operator = false;
    // Written and Failed: which write of `source` this was (the router's count), and why it failed.
    std::uint64_t seq = 0;
    std::string error;
    // Failed: its device's writer thread had no room for it. The writes of `source` ahead of it
    // still wait for their turn.
    bool no_room = false;
    // Failed: refused before its writer thread, its link known to be down: nothing was sent.
    bool link_down = false;
};

// Why a write along `route` is refused now, or nothing when it may go: a route whose driver
// waits on a device and whose link is known to be down takes no write. A route without a driver
// (no main PLC connection, a device the manager holds none for) and the internal store are not
// refused here. Any thread: it asks only the driver's and the device manager's link states.
std::optional<std::string> link_down_refusal(const TagRoute& route, const std::shared_ptr<BaseDriver>& main_driver,
                                             const DeviceIOManager& device_io);

// What the router needs of the window around it; all on the GUI thread.
class TagRouterHost {
public:
    virtual ~TagRouterHost() = default;
    // A cache entry changed (the window publishes it for other threads).
    virtual void tag_cached(const std::string& name, const Json& value) = 0;
    // A write of the tag is on its way to its device: other threads are given `device_value`
    // (null: none) in place of the written value, until tag_write_settled. Called again when a
    // read brings the device's value meanwhile.
    virtual void tag_write_on_its_way(const std::string& name, const Json& device_value) {
        (void)name;
        (void)device_value;
    }
    // Its device took the write, refused it or left it unanswered: other threads get the cache's
    // value again (and every later one).
    virtual void tag_write_settled(const std::string& name) { (void)name; }
    // The current screen's canvas, then every open popup's canvas in opening order.
    virtual void update_screens(const std::string& name, const Json& value) = 0;
    // Drops the tag index of the current screen's canvas and of every open popup's.
    virtual void invalidate_tag_indexes() = 0;
    // Shows the first screen with this id (nothing when there is none or it is shown).
    virtual void switch_to_screen_by_id(std::int64_t screen_id) = 0;
    // The logic forgets what it last wrote to the outputs bound to the tag.
    virtual void invalidate_logic_output(const std::string& name) = 0;
    // A write reached an internal tag (the window schedules the save of retentive ones).
    virtual void note_internal_write(const std::string& name) = 0;
    // True when the tag is a device's reconnect command and was handled.
    virtual bool handle_device_reconnect_write(const std::string& name, const Json& value) = 0;
    // A write of the shutdown tag, after it was cached and shown.
    virtual void handle_shutdown_tag_write(const Json& value) = 0;
    // An operator's (or an outside client's) write did not take: refused at once for a link
    // known down, or failed after it was sent. `text` says so for the operator; the screens
    // already show the device's value again.
    virtual void write_not_taken(const std::string& tag, const std::string& text) = 0;
};

class TagRouter {
public:
    // A value of the logic that its device refused goes again this often while the logic keeps
    // it, on a link that stayed up: a refused OFF still reaches a device that takes writes again,
    // without a request at every scan meanwhile.
    static constexpr double REFUSED_WRITE_RETRY_S = 1.0;

    using Consumer = std::function<void(const std::string& name, const Json& value)>;
    using Source = std::function<std::vector<std::string>()>;
    using ValueEmitter = std::function<void(const std::string& name, const Json& value)>;
    using SoftPlcEmitter = std::function<void(const std::string& name, const std::string& address)>;
    using ExternalWritePolicy = std::function<bool(ExternalWriter writer, const std::string& name)>;
    using WriteResultEmitter = std::function<void(const TagWriteResult& result)>;

    // The state the router reads lives in the window: the project's tag list and Data Exchange
    // device list, the tag-value cache, the main driver and the main driver whose initial read
    // runs, the device manager and the Screen Nav Tag. Every reference must outlive the router.
    struct Links {
        const Json& tags;
        const Json& device_modules;
        std::unordered_map<std::string, Json>& cache;
        const std::shared_ptr<BaseDriver>& driver;
        const std::shared_ptr<BaseDriver>& initial_read_driver;
        DeviceIOManager& device_io;
        const std::string& screen_nav_tag;
    };

    // The emitters are called on driver threads and writer threads; they hand what they are given
    // to the GUI thread, which passes write results to on_write_result.
    TagRouter(Links links, TagRouterHost& host, ValueEmitter on_value, SoftPlcEmitter on_soft_plc,
              WriteResultEmitter on_write_result = nullptr);
    // Silences every callback still registered on a driver before the router goes.
    ~TagRouter();
    TagRouter(const TagRouter&) = delete;
    TagRouter& operator=(const TagRouter&) = delete;

    void set_consumer(TagConsumer slot, Consumer consumer);
    void set_source(TagSource slot, Source source);
    // The one place where writes of outside clients are allowed or refused; with no policy every
    // write is allowed.
    void set_external_write_policy(ExternalWritePolicy policy);
    void add_system_tag_names(const std::vector<std::string>& names);
    // The clock of ONs held back for break before make, in seconds (steady by default).
    void set_clock(std::function<double()> now) { _now = std::move(now); }
    bool is_system_tag(const std::string& name) const;

    // ---- Routes and bit tags --------------------------------------------------------------------
    // The first record of the tag list with this name, or nullptr. Answered from an index of the
    // list, made again when the list is replaced, grows or shrinks, or a record no longer carries
    // the name it was indexed under.
    const Json* find_tag(const std::string& name) const;
    // The device address; a bit tag answers with its source's. Throws TagRouteError for a chain
    // of bit tags that returns to itself.
    std::string resolve_tag_address(const std::string& name) const;
    TagRoute resolve_tag_driver(const std::string& name) const;
    // The route of a tag a driver holds (empty: the main PLC); none for an internal tag or a
    // name whose chain of bit tags does not resolve.
    std::optional<TagRoute> driver_route(const std::string& name) const;
    // The array tag and index of an element name "base[i]" that has no record of its own, where
    // base's record holds a list of at least i + 1 values; nothing for any other name.
    std::optional<std::pair<std::string, std::int64_t>> list_element_of(const std::string& name) const;
    // The element names ("name[0]", ...) of an array tag that its device is read for element by
    // element (its driver's array_layout gives each element an address of its own); empty for
    // any other tag, an internal one included.
    std::vector<std::string> elements_read_apart(const std::string& name) const;
    // Why the array tag's driver cannot hold it (BaseDriver::array_layout); nothing for a tag it
    // can hold, for a tag that is no array and when there is no driver to ask.
    std::optional<std::string> array_refusal(const std::string& name) const;
    // The record's own data type, "" when none or not listed.
    std::string tag_data_type(const std::string& name) const;
    // Why a write of `value` to the tag cannot reach its address whole, as the tag's driver would
    // write it once the value is converted to the tag's type; nothing when it can, for an internal
    // tag, a bit tag (its source's whole word goes), or a route without a driver. No I/O.
    std::optional<std::string> write_refusal(const std::string& name, const Json& value) const;
    // Why a write to the tag would be refused now because its link is down ("the link to device
    // "Press" is down"); nothing when its link is up, for an internal tag or a broken chain.
    std::optional<std::string> link_down_for(const std::string& name) const;
    // (tag, value) for an ordinary tag; for a bit tag its source and the source's new full value,
    // from the source's cached value. A source never seen is read from its device first. Throws
    // TagRouteError when the bit cannot be written (unreadable source, bad bit number).
    std::pair<std::string, Json> resolve_bit_write(const std::string& tag, const Json& value);
    // Hands the source's full value to the read path for every bit tag of the source but `exclude`.
    void sync_bit_siblings(const std::string& source_tag, const Json& source_value, const std::string& exclude);
    // The bit index and the name index are rebuilt from the tag list at their next use (also when
    // the list's length changed since the last build). Called whenever the list was edited.
    void invalidate_bit_index() {
        _bit_index_valid = false;
        _names.valid = false;
    }

    // ---- Subscriptions --------------------------------------------------------------------------
    void subscribe_tags(const std::vector<std::string>& tags, bool start_poll = true);
    // The disconnect: every name counts as new at the next pass; no device is known to hold an
    // output off any more, and ON writes still held back are dropped.
    void clear_subscriptions();
    const std::vector<std::string>& subscribed_tags() const { return _subscribed_order; }
    bool is_subscribed(const std::string& name) const { return _subscribed.count(name) != 0; }
    bool is_dispatch_relevant(const std::string& name) const { return _dispatch_relevant.count(name) != 0; }

    // ---- Read path ------------------------------------------------------------------------------
    void on_tag_received(const std::string& name, Json value);
    void on_soft_plc_tag_changed(const std::string& name, const std::string& address);

    // While held (the logic's scan), an exposed array's elements written change its list without
    // serving it; the last release serves each changed list once, whole.
    void hold_array_lists();
    void release_array_lists();
    // While held (values read once, the initial read), elements read apart that come in make up
    // their arrays' lists at the last release; a poll's lists come whole from its cycles.
    void hold_initial_values() { ++_initial_held; }
    void release_initial_values();

    // ---- Write paths ----------------------------------------------------------------------------
    void on_widget_write(const std::string& tag, const Json& value);
    void logic_write_tag(const std::string& tag, const Json& value);
    // An outside client's write: the policy decides, then it goes the operator's way. `answer`,
    // when given, hears once what became of it: at once when it was taken, refused or held
    // here, else once its device's writer has carried it out (GUI thread either way).
    void on_external_write(ExternalWriter writer, const std::string& tag, const Json& value,
                           WriteAnswerCallback answer = nullptr);
    // True when the tag was a system or device status tag and needs no ordinary write.
    bool handle_system_tag_write(const std::string& tag, const Json& value);
    void check_screen_nav_write(const std::string& tag, const Json& value);
    // A writer thread's report, on the GUI thread.
    void on_write_result(const TagWriteResult& result);
    // What an outside client's write of one of `tags` would meet, for a server that answers the
    // client before the write reaches the GUI thread: a callable for any thread that gives the
    // refusal of link_down_refusal for the tag's route (nothing for a tag not listed here or
    // without a route). Made on the GUI thread; the main driver is the one of this moment, which
    // the servers' life follows (they stop when it goes).
    std::function<std::optional<std::string>(const std::string& tag)> write_refusal_probe(
        const std::vector<std::string>& tags) const;
    // Whether the device of a tag has been read since the tag was written. A control whose tap
    // asked for a value goes from that value until its device tells what it holds after the write:
    // a poll read before the write (or the echo of an earlier one) may still come in after it.
    // write_mark: a mark of the writes so far, taken just before a write. device_read_back: of the
    // writes of `tag` after `mark`, none went to a device's writer (nothing); the latest still
    // waits for its device to be read after it (false); or a poll read the device after it, or
    // the device refused it (true). GUI thread.
    std::uint64_t write_mark() const { return _write_seq; }
    std::optional<bool> device_read_back(const std::string& tag, std::uint64_t mark) const;
    // The value of the latest write of `tag`, the operator's or the logic's, when its device has
    // not been read after it yet (nothing once it was, or when it went to no device's writer):
    // what the device holds once it has taken it, whatever a poll read before it says. GUI thread.
    std::optional<Json> write_on_its_way(const std::string& tag) const;
    // Blocks until every write handed to a writer thread has run, or `timeout` passed; true when
    // none is left.
    bool wait_for_writes(std::chrono::milliseconds timeout) const { return _writes.wait_idle(timeout); }
    // The writes after `mark` (write_mark) that their writer thread found failed (the device
    // refused them, or the link was down), the latest 256 at most. Any thread.
    std::vector<TagWriteResult> failed_writes_after(std::uint64_t mark) const;
    // The run's last writes (the SHUTDOWN routine's), from begin_final_writes on: each goes to
    // its device ahead of every write still waiting there, in the order they come; a waiting
    // write of an address one of them writes is dropped; a value the device refused a moment ago
    // is sent all the same. GUI thread.
    void begin_final_writes();
    // They are all queued (the routine has run): they go now. Each driver is told all of its
    // own first (BaseDriver::stage_last_write), so one that sends a block sends them together.
    void release_final_writes();
    // One of them that had not run when they were ended: `sent` when its driver had sent its
    // request (no answer yet: the device may still take it), else it never left this process.
    struct UnfinishedWrite {
        std::string tag;
        Json value;
        bool sent = false;
    };
    // Blocks until each of them has run (taken, refused or failed) or `timeout` passed, and ends
    // them. Those that had not run, in the order written. Every write still waiting behind them
    // is dropped: nothing of the scans' goes to a device after the run's last writes.
    std::vector<UnfinishedWrite> end_final_writes(std::chrono::milliseconds timeout);

private:
    struct Emitters;

    void _write(const std::string& tag, Json value, bool from_operator, WriteAnswerCallback answer = nullptr);
    // A whole list written to an array read element by element: each element to its own address,
    // with one answer for them all.
    void _write_elements(const std::string& tag, const std::vector<std::string>& elements, const Json& list,
                         bool from_operator, WriteAnswerCallback answer);
    // The answers of outside writes on a writer thread, by the write's seq; and of bit writes
    // waiting for their source word, one per deferred bit write of the tag, in order (empty for
    // the writes nobody waits on).
    // A write replaced in its queue by a later one of the same tag never ends on its own: it is
    // answered once the one that took its place ended, as not written (Replaced), unless that
    // one carried the same value: then with its outcome, the device having got the value.
    struct WaitingAnswer {
        std::string source;
        WriteAnswerCallback answer;
        std::string tag;
        Json value;
    };
    std::map<std::uint64_t, WaitingAnswer> _answers_by_seq;
    std::unordered_map<std::string, std::vector<WriteAnswerCallback>> _bit_answers;
    // How a write left _send.
    struct Sent {
        bool internal = false;  // went to the internal store, whose values come back from nowhere
        std::uint64_t queued = 0;  // the seq of a write handed to the route's writer thread
        std::optional<std::string> failure;  // a write that failed at once, and why
        bool written = false;  // a write the driver took at once
        bool queue_full = false;  // its writer thread had too many writes waiting to take it
    };
    // The log line's account of a failed write: "did not take: ...", or for one the device may
    // have taken "not confirmed: ...; the control follows the next poll".
    static std::string _failure_text(const std::string& error);
    // A write that failed on its way or at its device, logged as _write_not_taken does.
    void _write_failed(const TagRoute& route, const std::string& tag, const Json& value, const std::string& error,
                       bool from_operator);
    // After a failed write of a tag that had no value before it.
    void _forget_written_value(const std::string& source, bool bit_source);
    Sent _send(const std::string& tag, const Json& value, const std::string& write_tag, const Json& write_value,
               bool from_operator);
    // Hands `send` (nothing when the write went, else why not) to the route's writer thread; its
    // seq (0 when the queue would not take it).
    // `driver`: the driver that took the write, asked once it ended, whose polls then tell
    // when the device is read after it (nothing: none to ask).
    std::uint64_t _queue_write(const TagRoute& route, const std::string& tag, const Json& value, const std::string& source,
                               const std::string& address, bool from_operator,
                               std::function<std::optional<std::string>()> send,
                               std::function<std::shared_ptr<BaseDriver>()> driver,
                               BaseDriver::SentMark sent_mark = nullptr);
    // A write to a route whose link is known down: refused before anything is cached, sent or
    // shown; true when it was.
    bool _refuse_if_link_down(const std::string& tag, const Json& value, bool from_operator);
    // Logs a write that did not take (`once_per_outage`: only the first of the tag until its
    // route takes a write again) and tells the operator; a logic write to a link that is down is
    // written again by the logic's next scan.
    // `unconfirmed`: the write was sent and went unanswered (the device may have carried it out).
    void _write_not_taken(const TagRoute& route, const std::string& tag, const Json& value, const std::string& what,
                          bool once_per_outage, bool from_operator, bool unconfirmed = false);
    // A write of `tag` over `route` that took: after writes of it that did not, one line says so
    // and how many went unlogged in between. The device takes writes again: the logic's values
    // it refused go at their next write, without waiting out REFUSED_WRITE_RETRY_S.
    void _note_write_taken(const TagRoute& route, const std::string& tag, const Json& value);
    // A write that failed: the read path gets the device's value as the write found it (a bit
    // tag's source word: its bit tags follow).
    void _give_device_value_back(const std::string& source, const Json& value, bool bit_source);
    // The readers (screens, tag servers) shown the tag's cached value again: a widget that moved
    // by itself and an OPC UA node a client wrote give way to the device's value.
    void _show_cached_again(const std::string& tag);
    // Why the tag's driver carries nothing out at its address (TagRouter's copy of
    // BaseDriver::takes_no_write, through a bit tag to its source word), or nothing.
    std::optional<std::string> _takes_no_write(const std::string& name) const;
    // A bit write whose source word was never seen and lives on a device that answers slowly:
    // the word is read on the route's writer thread and the write goes on in on_write_result.
    // False when the source can be read here at once (or the tag is no bit tag).
    bool _defer_bit_write(const std::string& tag, const Json& value, bool from_operator, WriteAnswerCallback& answer);
    // The tag servers' share of a value: the web viewer, and the OPC UA server for exposed tags.
    // An element "base[i]" of an exposed array tag reaches the server as the base's whole list.
    void _publish_to_tag_servers(const std::string& name, const Json& value);
    // The list last served for each exposed array tag, to which its elements' values are applied.
    std::unordered_map<std::string, Json> _array_lists;
    // Array lists held back while the logic's scan writes their elements, and those changed meanwhile.
    int _lists_held = 0;
    mutable std::unordered_set<std::string> _lists_due;
    void _publish_list(const std::string& base);
    // The element names of an array in the runtime's own memory (internal, the soft PLC's, the
    // simulator's): a whole list written to it goes to each element, so the logic, the retained
    // store and every reader hold the same values. Empty for any other tag.
    std::vector<std::string> _elements_held_apart(const std::string& tag) const;
    // A list read whole for the array tag `name`: null when its length is not the array's or an
    // element is none of the tag's type (said once until a fitting list comes); any other tag's
    // value unchanged.
    Json _list_as_read(const std::string& name, Json list);
    std::unordered_set<std::string> _unfit_lists_logged;
    // The data type of a tag (or an array's element) a device gives its values for, and whether
    // it gives them as 16-bit words without sign or as whole words of any width; nothing for an
    // internal tag, a type that fixes no kind, a source of the studio's own, and bit tags (their
    // source word is theirs).
    struct DeviceValueType {
        std::string type;
        bool words = false;
        bool whole_word = false;
        // A device's value as the tag's type reads a word of it (a BOOL on any whole word is TRUE
        // for any word but 0), before it is taken strictly as the type.
        Json as_read(const Json& value) const;
    };
    std::optional<DeviceValueType> _device_value_type(const std::string& name) const;
    std::optional<std::string> _device_word_type(const std::string& name) const;
    // A device's value (or word) as its tag's type reads it; null when it is no value of the type
    // (said once until one that is comes).
    Json _device_value(const std::string& name, const std::string& type, const Json& value);
    Json _device_word_value(const std::string& name, const std::string& type, const Json& word);
    std::unordered_set<std::string> _unfit_words_logged;
    // Writes refused because the array's driver holds no list: the first is logged, the rest counted.
    struct RefusedArrayWrites {
        std::string why;
        std::size_t more = 0;
    };
    std::map<std::string, RefusedArrayWrites> _refused_array_writes;
    void _tell_refused_array_writes();  // the count of each array's refused writes since its line
    // Why `value` written to `name` would not read back as written from its device's word.
    std::optional<std::string> _word_write_refusal(const std::string& name, const Json& value) const;
    void _write_held_apart(const std::string& tag, const std::vector<std::string>& elements, const Json& list,
                           bool from_operator, WriteAnswerCallback answer);
    // Why a whole list cannot be written to the array tag `tag`, checked before any of it is.
    std::optional<std::string> _list_write_refusal(const std::string& tag, const Json& list) const;
    // An element's value of an array tag read element by element.
    void _receive_element(const std::string& base, const std::string& name, const Json& value);
    // The screens and the other readers of a name something on screen or in the project binds.
    void _tell_readers(const std::string& name, const Json& value);
    // The array tag's layout as its driver gives it (the route's live driver, else one of the
    // device's protocol asked without a link); nullptr for no array or nobody to ask.
    const BaseDriver::ArrayLayout* _array_layout(const std::string& name) const;
    struct LayoutEntry {
        std::weak_ptr<BaseDriver> driver;
        std::string address;
        std::string type;
        std::int64_t size = 0;
        BaseDriver::ArrayLayout layout;
    };
    mutable std::unordered_map<std::string, LayoutEntry> _layouts;
    mutable std::unordered_map<std::string, std::shared_ptr<BaseDriver>> _protocol_drivers;
    // (tag, why) of refused arrays already logged.
    std::set<std::pair<std::string, std::string>> _array_refusals_logged;
    // The array element `name` is read apart: its array, index and size.
    struct ElementRef {
        std::string base;
        std::size_t index = 0;
        std::size_t size = 0;
    };
    std::optional<ElementRef> _element_read_apart(const std::string& name) const;
    // Whether elements_read_apart would name any, without naming them.
    bool _reads_elements_apart(const std::string& name) const;
    // An element of an array its device holds whole (an array node): written as the whole list.
    std::optional<ElementRef> _element_of_whole_array(const std::string& name) const;
    int _initial_held = 0;
    std::unordered_set<std::string> _elements_due;
    // Elements of device arrays the logic's scan wrote, sent when the scan is done: consecutive
    // ones in one request where the driver has one, so that no poll reads them half written.
    struct StagedElement {
        std::size_t index = 0;
        bool whole = false;  // of an array its device holds whole: `address` is the array's
        std::string address;
        Json value;
        TagWriteResult result;
    };
    std::map<std::string, std::vector<StagedElement>> _staged_writes;
    std::uint64_t _stage_element_write(const TagRoute& route, const std::string& tag, const Json& value,
                                       const ElementRef& element, const std::string& address, bool from_operator);
    // While a whole list from outside is written: its elements are staged as the logic's are.
    bool _staging_whole_list = false;
    void _flush_staged_writes();
    void _queue_elements(const std::string& base, std::vector<StagedElement> run);
    void _queue_element_writes(const std::string& base, const TagRoute& route, std::vector<std::string> addresses,
                               std::vector<Json> values, std::vector<TagWriteResult> results);
    // The staged elements of an array its device holds whole, as one write of its list.
    void _queue_whole_list(const std::string& base, std::vector<StagedElement> elements);
    // The link of the route took a write: the next outage is logged again.
    void _note_link_up(const TagRoute& route);
    void _rebuild_bit_index();
    // Break before make: the outputs the record keeps apart from its tag.
    std::vector<std::string> _kept_apart_from(const std::string& tag) const;
    // An ON write of a tag with outputs kept apart from it, held back while any of them is not
    // known off at its device; true when it was (a later write of the tag replaces it).
    bool _hold_back_on(const std::string& tag, const Json& value, bool from_operator);
    // How a write of a tag that some record keeps apart from another left _send.
    void _note_off_state(const std::string& tag, const Json& value, const Sent& sent);
    // Sends each held ON write whose outputs kept apart are all known off now.
    void _release_held_on();
    // Logs, once, each ON held back for longer than the time-out of a device that has not taken
    // the OFF it waits for: the output's tag reads ON while its device holds it off.
    void _check_held_on();
    // An ON held back no longer is (`why`): said when its wait was logged.
    void _note_held_end(const std::string& tag, double since, bool warned, const std::string& why) const;
    // The request time-out of the link the tag is written over.
    double _timeout_of(const std::string& tag) const;
    void _consume(TagConsumer slot, const std::string& name, const Json& value) const;
    void _cache(const std::string& name, const Json& value);
    void _switch_for_nav_value(const Json& value);
    bool _is_opcua_exposed(const std::string& name) const;
    std::optional<Json> _read_source(const std::string& source);
    bool _is_device_status_tag(const std::string& tag) const;

    Links _links;
    TagRouterHost& _host;
    std::shared_ptr<Emitters> _emitters;
    std::array<Consumer, TAG_CONSUMER_COUNT> _consumers;
    std::array<Source, TAG_SOURCE_COUNT> _sources;
    ExternalWritePolicy _external_policy;
    std::unordered_set<std::string> _system_tags;

    std::vector<std::string> _subscribed_order;
    std::unordered_set<std::string> _subscribed;
    // The elements asked for of each array its device holds whole: read as the array (an element
    // has no address of its own there), each given its element of every list that comes.
    std::unordered_map<std::string, std::set<std::string>> _whole_list_elements;
    // Whether the tag's values come from a device over its link (not the studio's own memory).
    bool _read_from_peer(const std::string& name) const;
    // Gives the elements asked for of `base` their values of `list` (none each for no list).
    void _share_whole_list(const std::string& base, const Json& list);
    std::unordered_set<std::string> _dispatch_relevant;

    // Name -> position of the first record with that name, for the list whose storage and length
    // it was made from; names looked up and not listed are remembered until the next build.
    struct NameIndex {
        bool valid = false;
        const Json* storage = nullptr;
        std::size_t size = 0;
        std::unordered_map<std::string, std::size_t> first;
        std::unordered_set<std::string> absent;
        // Every tag some record's BREAK_BEFORE_MAKE_KEY names.
        std::unordered_set<std::string> kept_apart;
    };
    void _index_names() const;
    mutable NameIndex _names;

    bool _bit_index_valid = false;
    std::unordered_map<std::string, std::int64_t> _bit_index;
    // Source tag -> its bit tags' names, in list order.
    std::unordered_map<std::string, std::vector<std::string>> _bit_tags_of_source;
    std::size_t _bit_index_list_size = 0;

    // (route key, tag) of writes already logged during the current outage of that route.
    std::set<std::pair<std::string, std::string>> _down_writes_logged;
    // Tags whose sent writes did not take since one last took: each answer the device gave them
    // logged once, and how many more did not than those logged: the logic writes again every
    // scan. Those left unanswered are counted apart: the device may have carried them out, so
    // they are not told as not taken.
    struct FailedWrites {
        std::set<std::string> answers;
        std::uint64_t not_taken = 0;
        std::uint64_t unconfirmed = 0;
    };
    std::unordered_map<std::string, FailedWrites> _failed_writes_logged;
    // Outside writes refused for room for their texts, one spell for each writer (EXTERNAL_WRITERS'
    // order): a client that writes long texts in a loop is refused at its own pace.
    std::array<RoomRefusalSpell, EXTERNAL_WRITERS.size()> _room_refusals;
    bool _room_refusals_open = false;
    void _room_refused(ExternalWriter writer, const std::string& tag);
    void _check_room_refusals();
    void _end_room_refusals();
    // Route keys whose writer queue refused a write since it last took one.
    std::set<std::string> _full_routes_logged;
    // Logic writes their device refused (its answer, not a lost link), by tag: the value, the
    // driver that carried it and when. An output the logic reads back differs from the device's
    // value at every scan, and the device would be asked the same again at every one.
    struct RefusedWrite {
        Json value;
        std::weak_ptr<BaseDriver> driver;
        double at = 0.0;
    };
    std::unordered_map<std::string, RefusedWrite> _refused_logic_writes;
    // The logic's write of `value` repeats one its device refused, over the same driver with its
    // link up, less than REFUSED_WRITE_RETRY_S ago: it is not sent. Another value forgets it.
    bool _repeats_refused_write(const std::string& tag, const Json& value);
    void _note_refused_logic_write(const TagRoute& route, const std::string& tag, const Json& value);
    std::shared_ptr<BaseDriver> _driver_of(const TagRoute& route) const;
    // Writes on a writer thread whose end is not known yet, by the tag whose value went to the
    // device: the latest write's seq, and the device's value as the write path found it (polls
    // that arrive meanwhile replace it). A write that fails gives the readers that value back.
    struct PendingWrite {
        std::uint64_t seq = 0;
        std::optional<Json> device_value;
        bool bit_source = false;  // the tag is a bit tag's source: its bit tags follow it back
    };
    std::unordered_map<std::string, PendingWrite> _pending_writes;
    // Tags whose latest write went unanswered, by the tag whose value went to the device, with
    // the device's own value as that write found it (none: it never gave one). The cache holds
    // the written value, which the device never confirmed: no reader is given it as the
    // device's, and a later write that fails gives back this one, until the device is read again.
    std::unordered_map<std::string, std::optional<Json>> _unconfirmed;
    // What the device last gave for `name` (a bit tag: its bit of its source's word), as a failed
    // write gives it back: the cache's value unless a write left unanswered holds its place;
    // nothing when there is none.
    std::optional<Json> _device_own_value(const std::string& name) const;
    // The tags other threads are given their device's value of in place of a write's
    // (TagRouterHost::tag_write_on_its_way), until the device took it or was read after it.
    std::unordered_set<std::string> _written_for_outside;
    void _hold_for_outside(const std::string& tag, const Json& device_value);
    void _settle_for_outside(const std::string& tag);
    std::uint64_t _write_seq = 0;
    // Of each tag written through a writer thread: the tag whose value went to the device, the
    // latest write's seq, and the latest seq after which the device was read or refused the write.
    struct DeviceWrite {
        std::string source;
        std::uint64_t seq = 0;
        std::uint64_t read_back = 0;
        Json value;  // what the latest write asked of the tag
    };
    std::unordered_map<std::string, DeviceWrite> _device_writes;
    // The tags of _device_writes by their source (a name may stay after its source changed): a
    // list written whole hears of each element's read back, which must not walk every write.
    std::unordered_map<std::string, std::unordered_set<std::string>> _device_writes_by_source;
    // The device told what `source` holds after its write `seq`.
    void _device_read_back(const std::string& source, std::uint64_t seq);
    // A write of `tag` refused before it was queued (its link is down): settled, as one its
    // device refused.
    void _note_refused_at_once(const std::string& tag);
    // Break before make. Of each tag a record keeps apart from another: whether its device holds
    // it off for certain, and the seq and value of a write still on its way. Until the tag is first
    // written its device's own value (its poll) tells; from then on only the device's taking of
    // a FALSE does, since a poll may have been read before a write that is on its way.
    // A write sent and never answered may have been carried out or not: once a poll begun after
    // it ended reads the device, the device's value tells again (`unanswered`: that write's seq).
    struct OffState {
        bool off = false;
        bool written = false;
        std::uint64_t seq = 0;
        bool sent_on = false;
        std::uint64_t unanswered = 0;
        std::optional<bool> device_off;  // the device's own value, as its latest poll read it
    };
    // The device of `source` was read after its write `seq`: an unanswered write of a tag kept
    // apart from another no longer leaves it unknown.
    void _off_state_read_back(const std::string& source, std::uint64_t seq);
    std::unordered_map<std::string, OffState> _off_state;
    // ON writes held back, by tag, with who made them.
    struct HeldOn {
        Json value;
        bool from_operator = false;
        double since = 0.0;   // on the router's clock, when the first ON of the wait came
        bool warned = false;  // the wait was logged
    };
    std::unordered_map<std::string, HeldOn> _held_on;
    std::function<double()> _now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    bool _releasing_held = false;
    // The write path hands its own value to the read path (a bit write's source word): that is
    // no value of the device.
    bool _echoing_write = false;
    // The final writes not run yet, by seq, as begin_final_writes collects them (null: none
    // collected). Shared with their jobs on the writer threads.
    struct FinalWrites {
        std::mutex mutex;
        std::condition_variable done;
        struct Waiting {
            std::string tag;
            Json value;
            BaseDriver::SentMark sent;
        };
        std::map<std::uint64_t, Waiting> waiting;
    };
    std::shared_ptr<FinalWrites> _final_writes;
    // Its destructor waits for the writes that are running; they reach the router only through
    // the emitters, which the router's destructor has closed by then.
    WriteQueue _writes;

public:
    // The tags the OPC UA server exposes (replaced when a project is loaded or its settings saved).
    std::unordered_set<std::string> opcua_exposed;
    // The list of an array tag as its elements' cached values make it up, in its element type's
    // first value where an element was never seen; null when the tag is no array of values or
    // an element holds no value.
    Json list_of_elements(const std::string& base) const;
};

// Holds the lists of arrays read apart while values read once are handed in.
class InitialValuesHold {
public:
    explicit InitialValuesHold(TagRouter& router) : _router(router) { _router.hold_initial_values(); }
    ~InitialValuesHold() {
        try {
            _router.release_initial_values();
        } catch (...) {
        }
    }
    InitialValuesHold(const InitialValuesHold&) = delete;
    InitialValuesHold& operator=(const InitialValuesHold&) = delete;

private:
    TagRouter& _router;
};

// Holds the router's array lists for a scope (the logic's scan), released however it ends.
class ArrayListHold {
public:
    explicit ArrayListHold(TagRouter& router) : _router(router) { _router.hold_array_lists(); }
    ~ArrayListHold() {
        try {
            _router.release_array_lists();
        } catch (...) {
        }
    }
    ArrayListHold(const ArrayListHold&) = delete;
    ArrayListHold& operator=(const ArrayListHold&) = delete;

private:
    TagRouter& _router;
};

}  // namespace velquor
