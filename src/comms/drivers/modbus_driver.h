#pragma once
// ModbusDriver: Modbus TCP and Modbus RTU devices through libmodbus. Addresses are a register
// kind and a number: "HR:40001" (holding register 0), "IR:30001", "CO:1", "DI:1". Registers read
// as unsigned 16-bit integers, coils and discrete inputs as booleans. A poll cycle reads every
// subscribed address of one kind with one request when they fit one request's span.
//
// Sharing: drivers on one serial port share one client (the line runs with the settings of the
// driver that opened it); drivers of one endpoint (TCP host and port, or serial port) share one
// lock, so at most one request is in flight per endpoint. The lock is held for exactly one
// request and its answer.
//
// A link that failed (closed, refused, the port gone) shows the device down at once and is
// opened again by the next request; see modbus_client.h for what follows a request given up on.
//
// Threads: connect, disconnect, read_tag and write_tag on the caller's thread (write_tag blocks
// up to the request time-out, 2 s); the poll loop on its own thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "comms/poll_thread.h"
#include "comms/drivers/modbus_client.h"

namespace velquor {

// An address text that names no register: a wrong shape, a number that does not convert, or a
// number outside its kind's 65536 items.
class ModbusAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct ModbusKindInfo {
    std::string_view kind;
    std::int64_t base;  // the number of the kind's first item
    std::int64_t span;  // the most items one read request may cover
};
inline constexpr std::array<ModbusKindInfo, 4> MODBUS_KIND_INFO{
    {{"HR", 40001, 125}, {"IR", 30001, 125}, {"CO", 1, 2000}, {"DI", 1, 2000}}};

// The exception answers Modbus defines, and what each says of a read. Illegal function, address
// or value refuse the request as asked: the device will not serve it, however often it is asked.
// The others say the device cannot serve it now (busy, failed, a gateway without its target): an
// answer all the same, and the same request is asked again at the next cycle.
struct ModbusExceptionInfo {
    int code;
    std::string_view name;
    bool refuses_request;
};
inline constexpr std::array<ModbusExceptionInfo, 10> MODBUS_EXCEPTIONS{{
    {0x01, "illegal function", true},
    {0x02, "illegal data address", true},
    {0x03, "illegal data value", true},
    {0x04, "server device failure", false},
    {0x05, "acknowledge", false},
    {0x06, "server device busy", false},
    {0x07, "negative acknowledge", false},
    {0x08, "memory parity error", false},
    {0x0A, "gateway path unavailable", false},
    {0x0B, "gateway target device failed to respond", false},
}};
// Codes outside the table are taken as the device's passing trouble, not a refusal.
bool modbus_exception_refuses_request(int code);
// A write's failure for the exception answer `code` (its `text`) to `what` ("write HR:40001"):
// one the device took and has not yet carried out (05) is a write not confirmed.
std::string modbus_write_exception_failure(const std::string& what, int code, const std::string& text);

class ModbusClient;

class ModbusDriver : public BaseDriver {
public:
    // ("tcp", host trimmed and lowered, port) or ("rtu", serial port trimmed and upper-cased, 0).
    using EndpointKey = std::tuple<std::string, std::string, std::int64_t>;

    static constexpr double SLOW_KIND_INTERVAL_S = 5.0;  // coils are read at most this often
    // An address the device refused (an exception answer that refuses the request) is left out of
    // its kind's batch and asked alone again this long after, or sooner: once another refused
    // address is served again, or when nothing else of its kind is left to ask.
    static constexpr double REFUSED_RETRY_S = 60.0;
    // A register write outside this range is refused: libmodbus would send it truncated.
    static constexpr std::int64_t MIN_REGISTER_VALUE = -32768;
    static constexpr std::int64_t MAX_REGISTER_VALUE = 65535;
    // The most items one Write Multiple Registers or Write Multiple Coils request carries.
    static constexpr std::size_t MAX_WRITE_REGISTERS = 123;
    static constexpr std::size_t MAX_WRITE_COILS = 1968;

    ModbusDriver();
    ~ModbusDriver() override;

    std::string_view driver_class_name() const override { return "ModbusDriver"; }
    // Element i at the address the syntax steps to.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        return stepped_array_layout(address, data_type, size);
    }
    // Consecutive holding registers in one Write Multiple Registers, coils in one Write Multiple Coils.
    bool writes_elements_at_once() const override { return true; }
    // Holding and input registers.
    bool reads_unsigned_words(const std::string& address) const override;

    // Settings host ("127.0.0.1"), port (502), mode ("tcp"; anything else is RTU), serial_port
    // ("COM1"), baudrate (9600), unit_id (1), parity ("N"), stopbits (1), bytesize (8). True when
    // the client is open. A TCP port that is no whole number throws std::invalid_argument.
    bool connect(const Json& settings) override;
    // Stops polling (without waiting) and releases the client.
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    // HR and CO only; IR, DI and unknown kinds are ignored. A failure is recorded, never thrown.
    void write_tag(const std::string& tag, const Json& value) override;
    // IR and DI take no write, nor a kind outside the table; HR takes a whole number of 16 bits
    // (MIN_REGISTER_VALUE..MAX_REGISTER_VALUE); CO any value.
    std::optional<std::string> write_refusal(const std::string& tag, const Json& value) const override;
    // Input registers and discrete inputs are read-only, and a kind outside the table names
    // nothing: their writes are ignored.
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    // The 16-bit word write_tag sends for `value`; throws std::invalid_argument when the value is
    // no whole number or does not fit a register.
    static std::uint16_t _register_word(const Json& value);
    using BaseDriver::start_polling;
    // A new loop becomes current; an earlier one ends at its next check.
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    // Clears the running flag and returns at once.
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    int unit_id() const { return _unit_id.load(); }

    // (kind upper-cased, number). Throws ModbusAddressError for a text without exactly one ":"
    // or a number that does not convert. The kind may be one outside the table.
    static std::pair<std::string, std::int64_t> _parse_tag(const std::string& tag);
    // The request address of a number of a listed kind: number - base, which must be 0..65535.
    static std::int64_t _raw_addr(const ModbusKindInfo& kind, std::int64_t number);
    static const ModbusKindInfo* _kind_info(std::string_view kind);
    static std::shared_ptr<EndpointLock> _get_shared_lock(const EndpointKey& key);
    // The rank of this driver's reads on its endpoint.
    // The unit has stopped answering: shown down, or its last cycle got no answer.
    bool _unit_silent() const;
    EndpointLock::Rank _read_rank() const;
    // _read_rank, once a probe of a silent unit has waited for its place on a shared endpoint.
    EndpointLock::Rank _queue_for_read(EndpointLock& lock) const;
    // Ends the poll cycle under way (throws PollsEnded) once end_polls was called; under the
    // endpoint lock, before each poll request.
    struct PollsEnded : std::exception {};
    void _check_polls_go_on() const;
    // How long a request waits for its answer (0: the client's time-out); under the endpoint lock.
    double _wait_s(const ModbusClient& client, const EndpointLock& lock) const;
    // How many drivers use the shared serial client of `key` (0 when none is registered).
    static int _shared_client_users(const EndpointKey& key);

    // One poll cycle over `tags`, as the loop polling every `interval` s runs it (reads,
    // notifications, health report).
    void _poll_once(const std::vector<std::string>& tags, double interval = 1.0);
    // The client this driver sends through (for tests: whether two drivers share one).
    std::shared_ptr<ModbusClient> _current_client() const;

protected:
    // This driver's requests are cut (a line it shares goes on serving the others); a TCP
    // link's socket is shut down as well.
    void _interrupt_link() override;
    // Consecutive holding registers or coils of one kind in one request.
    void _write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) override;

private:
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

    // Values of one kind's addresses; error answers are recorded, failed requests throw. A batch
    // the device refuses is read address by address on the next cycle, and the addresses it
    // refuses then stay out of later batches. `answered` is set when the device answered at all.
    std::vector<std::pair<std::string, Json>> _read_batch(const ModbusKindInfo& kind, const Pairs& pairs, bool& answered);
    bool _due_for_slow_read(std::string_view kind);
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);
    // Records a failure under `key`, logging it only when it is news (see FailureMemory; `of_link`
    // for failures of the request rather than of the address); true then.
    bool _failure(const std::string& key, const std::string& text, const std::string& description, bool of_link = false);
    void _release_client();
    // What a write request that threw leaves recorded: unconfirmed (no answer in time, or a
    // serial line lost with the request on it), refused as the link is down, or failed.
    void _write_threw(const std::string& tag, const std::exception& e, const ModbusClient& client, double waited_s);
    // The kind written is read by the next two poll cycles (see write_tag).
    void _owe_slow_reads(const std::string& kind);

    mutable std::mutex _fields_mutex;  // guards the client fields below
    std::shared_ptr<ModbusClient> _client;
    std::optional<EndpointKey> _client_key;
    std::shared_ptr<EndpointLock> _client_lock;
    std::shared_ptr<EndpointLock> _joined_lock;  // the endpoint this driver counts as a user of
    std::atomic<int> _unit_id{1};
    std::atomic<bool> _polling{false};

    std::mutex _slow_mutex;
    std::unordered_map<std::string, double> _last_slow_read_at;
    std::unordered_map<std::string, int> _slow_reads_owed;  // cycles that read the kind after a write of it

    std::mutex _refusal_mutex;  // poll loops may overlap for a cycle
    std::unordered_set<std::string> _split_kinds;       // kinds whose last batch was refused
    // kind -> raw address the device refused -> when it is asked alone again
    std::unordered_map<std::string, std::map<std::int64_t, double>> _refused;
    // Addresses whose last read got an exception answer, their subscribers told there is no value.
    std::unordered_set<std::string> _shown_without_value;

    FailureMemory _failures;
    // Its owner's stop (interrupt_io, disconnect): every request of this driver's then under way
    // or begun later is cut (ModbusClient::CutScope).
    std::shared_ptr<protocols::AbortSignal> _cut = std::make_shared<protocols::AbortSignal>();
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
