#pragma once
// MitsubishiDriver: MELSEC iQ-F (FX5), iQ-R, Q and L controllers over the MC protocol (SLMP), 3E
// frame in binary code, through the shared MC client. Tag addresses are device addresses
// (mitsubishi_address.h). Polling reads many tags with few requests: a read plan groups nearby
// addresses of one device into batch reads and delivers a value only when it changed.
//
// A request that went wrong closes the connection, and the next request opens it again; a link
// that failed (closed, refused) shows the PLC down at once. A block or address that does not
// answer while the others do is held back (SilenceBackoff).
//
// Threads: connect and disconnect on the caller's thread; write_tag and read_tag synchronously on
// the caller's (the GUI thread for writes); read_tags on the initial-read worker; the poll loop on
// its own thread. Every request holds the reentrant _io_lock for that one request (a bit-of-word
// write for its read and its write), never for a whole pass.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "comms/drivers/mitsubishi_address.h"
#include "comms/poll_thread.h"
#include "protocols/abort_signal.h"

namespace velquor {

namespace protocols {
class McClient;
}

// Device words travel as signed 16-bit values; multi-word values are little-endian at both the
// word and the byte level.
int mc_signed16(std::int64_t w);
// DINT, REAL, LREAL from 2, 2, 4 words; any other type gives the first word. Throws
// std::invalid_argument when the word count does not fit the type.
Json mc_decode_words(const std::vector<int>& words, std::string_view word_type);
// Two ASCII characters a word, low byte first, up to the first zero byte; bytes above 127 become
// U+FFFD.
std::string mc_decode_string(const std::vector<int>& words);
// Exactly `n_words` words: the value's text in ASCII ("?" for anything else), at most
// 2*n_words-1 bytes, zero-filled to the end.
std::vector<int> mc_encode_string(const Json& value, int n_words);
// 1, 2 or 4 words of the value for INT (reduced modulo 65536), DINT, REAL or LREAL. Throws
// std::invalid_argument for a value that does not convert or does not fit DINT or REAL.
std::vector<int> mc_encode_words(const Json& value, std::string_view word_type);

class MitsubishiDriver : public BaseDriver {
public:
    struct Series {
        std::string_view name;
        std::string_view plc_type;  // the MC client's PLC type
        bool xy_octal;              // X and Y numbered in octal
    };
    // In the order the names are offered to the user.
    static constexpr std::array<Series, 3> SERIES{{{"iQ-F / FX5 (3E)", "Q", true},
                                                   {"iQ-R (3E)", "Q", false},
                                                   {"Q / L (3E)", "Q", false}}};
    // Names older projects saved, and their current name.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> LEGACY_SERIES{
        {{"iQ-R / iQ-F (3E)", "iQ-R (3E)"}}};

    static constexpr std::int64_t MAX_BLOCK_WORDS = 480;
    static constexpr std::int64_t MAX_BLOCK_BITS = 1024;
    static constexpr std::int64_t MAX_GAP_WORDS = 32;
    static constexpr std::int64_t MAX_GAP_BITS = 64;
    static constexpr const char* CLOSED_BY_PLC =
        "PLC closed the connection (no reply) -- is another client already using this SLMP port?";

    // One batch request of the plan.
    struct ReadBlock {
        std::string device;
        bool is_bit = false;
        std::int64_t start = 0;
        std::int64_t size = 0;
        std::vector<std::pair<std::string, MelsecAddress>> members;  // ascending (number, end)
    };
    struct ReadPlan {
        std::vector<ReadBlock> blocks;
        std::vector<std::string> singles;  // read one at a time
    };

    MitsubishiDriver();
    ~MitsubishiDriver() override;

    std::string_view driver_class_name() const override { return "MitsubishiDriver"; }
    // A word device steps the words of the element's type (D100, D102, ... for DINT), a bit
    // device one point (M100, M101, ...).
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override;

    // Settings host ("192.168.1.1"), port (5007) and series ("iQ-F / FX5 (3E)"). True when the
    // TCP connection is open; no request is sent.
    bool connect(const Json& settings) override;
    // Stops polling (waiting up to 2 s) and closes the connection.
    void disconnect() override;
    // One request; nullopt when not connected or when the read fails (last error "read ...").
    std::optional<Json> read_tag(const std::string& tag) override;
    // No result; a failure is recorded as "write <tag>: ..." and printed.
    void write_tag(const std::string& tag, const Json& value) override;
    // A word takes a whole number of 16 bits (-32768..65535), DINT and REAL what their two words
    // hold, STRING a text of at most 2 * words - 1 bytes; bits take any value.
    std::optional<std::string> write_refusal(const std::string& tag, const Json& value) const override;
    // A word device read as INT or DINT, not one of its bits.
    bool holds_whole_word(const std::string& address) const override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    // Stops the loop, waiting up to 2 s for it.
    void stop_polling() override;

    // A run of consecutive word points of one type, or of bit points, is one batch write.
    bool writes_elements_at_once() const override { return true; }

protected:
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;
    // What a write that threw tells, the link (`io`) let go first; `where` follows the tag in the texts.
    void _write_threw(const std::exception& e, std::unique_lock<std::recursive_mutex>& io, const std::string& tag,
                      const std::string& where, bool sent);
    // Without the wait for the loop's end that stop_polling makes.
    void _end_polls() override {
        _polling.store(false);
        _poll.request_stop();
    }

public:
    // The batched initial read, without a time budget; an empty object when not connected.
    Json read_tags(const std::vector<std::string>& tags) override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    bool xy_octal() const { return _xy_octal.load(); }

    // The plan for `tags` (distinct addresses, first-seen order). Addresses without a device
    // address are left out and reported once in the last error.
    ReadPlan _build_read_plan(const std::vector<std::string>& tags);
    // What a poll pass learnt about the PLC.
    struct PassOutcome {
        bool answered = false;  // any request was answered, an error answer included
    };
    // Values of one pass over the plan, in the order read. A poll pass gives `outcome` and holds
    // silent blocks back; `stopping` ends the pass between requests.
    std::vector<std::pair<std::string, Json>> _read_plan(const ReadPlan& plan, PassOutcome* outcome = nullptr,
                                                         const std::function<bool()>& stopping = {});
    // The value of a word-device address from exactly a.words() words.
    static Json _decode(const MelsecAddress& a, const std::vector<int>& words);
    // The cached parse of an address text under the connected series' X/Y numbering.
    MelsecAddress _parse(const std::string& tag);
    // The MC client's head-device text of a device and number; McError for a device the client
    // does not know.
    static std::string _client_head(std::string_view device, std::int64_t number);

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    void _interrupt_link() override { _cut->abort(); }
    std::shared_ptr<protocols::McClient> _client() const;
    // With _io_lock held: the client, its connection opened again when a request closed it.
    // `poll`: for a request of the poll loop or a write, which waits only _request_wait_s
    // while the PLC is in doubt; any other request waits the whole time-out.
    std::shared_ptr<protocols::McClient> _ready_client_locked(bool poll = false);
    std::chrono::steady_clock::duration _timeout() const;
    // A failure of the link itself (not a time-out, not a garbled reply) shows the PLC down.
    bool _link_failed(const std::exception& e);
    std::optional<Json> _read_device(const std::string& tag, bool poll = false);
    Json _read_device_locked(protocols::McClient& plc, const std::string& tag);
    void _write_device(protocols::McClient& plc, const std::string& tag, const Json& value);
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);
    // Records a poll failure under `key`, logging it only when it is news (see FailureMemory).
    void _poll_failure(const std::string& key, const std::string& text, const std::string& description);

    mutable std::mutex _plc_mutex;  // guards _plc (the pointer only)
    std::shared_ptr<protocols::McClient> _plc;
    // Every client this driver opens hears it: interrupt_io cuts a connect or request under way.
    std::shared_ptr<protocols::AbortSignal> _cut = std::make_shared<protocols::AbortSignal>();
    std::atomic<bool> _xy_octal{false};
    std::atomic<bool> _polling{false};
    std::recursive_mutex _io_lock;

    std::mutex _state_mutex;  // guards the maps below
    std::unordered_map<std::string, MelsecAddress> _addr_cache;
    std::unordered_set<std::string> _unbatchable;
    bool _plan_dirty = false;
    std::unordered_map<std::string, Json> _last_values;

    FailureMemory _failures;
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
