#include "comms/drivers/modbus_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus.h>

#include "core/tag_value.h"
#include "protocols/serial_port.h"

namespace velquor {

// No answer within the response timeout (as against a link that failed or an answer refused).
class ModbusTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A libmodbus context. Requests are serialised by the endpoint lock of the drivers that use it;
// the open flag may be read without it.
class ModbusClient {
public:
    struct Response {
        bool error = false;  // the device answered with an exception
        std::string text;    // the exception's text
        std::vector<std::uint16_t> registers;
        std::vector<std::uint8_t> bits;
    };

    ModbusClient(modbus_t* ctx, bool serial) : _ctx(ctx), _serial(serial) {
        modbus_set_response_timeout(_ctx, static_cast<std::uint32_t>(ModbusDriver::REQUEST_TIMEOUT_S), 0);
    }
    ~ModbusClient() {
        close();
        modbus_free(_ctx);
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    bool serial() const { return _serial; }
    // Throws SerialError when another handle holds the serial port: two masters on one RS-485
    // line garble each other's frames.
    bool open(const std::string& serial_port) {
        if (modbus_connect(_ctx) != 0) return false;
        if (_serial) {
            try {
                protocols::claim_serial_descriptor(modbus_get_socket(_ctx), serial_port);
            } catch (...) {
                modbus_close(_ctx);
                throw;
            }
        }
        _open.store(true);
        return true;
    }
    void close() {
        if (_open.exchange(false)) modbus_close(_ctx);
    }
    bool is_open() const { return _open.load(); }
    // From another thread: a request waiting on the socket fails at once, and so does every later
    // one. The descriptor itself stays the context's, closed by close().
    void shut_down() {
        const int fd = modbus_get_socket(_ctx);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    // Throws std::runtime_error when the request fails (no connection, no answer in time, a
    // garbled answer); an exception answer is a Response with `error` set.
    Response read(std::string_view kind, int addr, int count, int unit) {
        prepare(unit);
        Response r;
        int rc = -1;
        if (kind == "HR" || kind == "IR") {
            r.registers.resize(static_cast<std::size_t>(count));
            rc = kind == "HR" ? modbus_read_registers(_ctx, addr, count, r.registers.data())
                              : modbus_read_input_registers(_ctx, addr, count, r.registers.data());
            if (rc >= 0) r.registers.resize(static_cast<std::size_t>(rc));
        } else {
            r.bits.resize(static_cast<std::size_t>(count));
            rc = kind == "CO" ? modbus_read_bits(_ctx, addr, count, r.bits.data())
                              : modbus_read_input_bits(_ctx, addr, count, r.bits.data());
            if (rc >= 0) r.bits.resize(static_cast<std::size_t>(rc));
        }
        if (rc < 0) return failed();
        check_no_second_answer();
        return r;
    }
    Response write_register(int addr, std::uint16_t value, int unit) {
        prepare(unit);
        if (modbus_write_register(_ctx, addr, value) < 0) return failed();
        check_no_second_answer();
        return {};
    }
    Response write_coil(int addr, bool on, int unit) {
        prepare(unit);
        if (modbus_write_bit(_ctx, addr, on ? 1 : 0) < 0) return failed();
        check_no_second_answer();
        return {};
    }

private:
    void prepare(int unit) {
        if (!_open.load()) throw std::runtime_error("the connection is not open");
        _in_doubt = _resync.exchange(false);
        if (_in_doubt) wait_for_quiet_line();
        if (modbus_set_slave(_ctx, unit) != 0)
            throw std::runtime_error("unit id " + std::to_string(unit) + ": " + modbus_strerror(errno));
    }
    Response failed() {
        const int e = errno;
        if (e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
            Response r;
            r.error = true;
            r.text = modbus_strerror(e);
            return r;
        }
        // Drop whatever a late answer leaves behind, so the next request reads its own.
        modbus_flush(_ctx);
        // A serial frame carries no transaction id: an answer that is still on its way would pass
        // for the next request's when it has the same function and length.
        if (_serial) _resync.store(true);
        if (e == ETIMEDOUT) throw ModbusTimeout(modbus_strerror(e));
        throw std::runtime_error(modbus_strerror(e));
    }
    // libmodbus takes an answer whose unit, function and byte count match the request. After a
    // give-up that is not enough: the old answer can come later than any quiet wait, with this
    // request's own right behind it from a device that answers in order. So the first request
    // after it also wants a quiet line behind its answer; a second answer fails it.
    void check_no_second_answer() {
        if (!_serial || !std::exchange(_in_doubt, false)) return;
        const int fd = modbus_get_socket(_ctx);
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        const int quiet_ms = static_cast<int>(ModbusDriver::REQUEST_TIMEOUT_S * 1000);
        if (::poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) return;
        modbus_flush(_ctx);
        _resync.store(true);
        throw std::runtime_error("a second answer followed within the response timeout: the answers are out of step");
    }
    // Reads until the line has been quiet for one response timeout, dropping what comes. A line
    // that never falls quiet is given up on after a few rounds; the request then goes anyway.
    void wait_for_quiet_line() {
        const int fd = modbus_get_socket(_ctx);
        if (fd < 0) return;
        const int quiet_ms = static_cast<int>(ModbusDriver::REQUEST_TIMEOUT_S * 1000);
        for (int round = 0; round < 8; ++round) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) break;
            char junk[256];
            if (::read(fd, junk, sizeof junk) <= 0) break;
        }
        modbus_flush(_ctx);
    }

    modbus_t* _ctx;
    bool _serial;
    std::atomic<bool> _open{false};
    std::atomic<bool> _resync{false};  // the next request first waits for a quiet line
    bool _in_doubt = false;            // the request under way follows a give-up
};

namespace {

constexpr std::array<std::string_view, 1> SLOW_KINDS{"CO"};

struct SharedTables {
    std::mutex locks_guard;
    std::map<ModbusDriver::EndpointKey, std::shared_ptr<std::mutex>> locks;
    std::mutex clients_guard;
    std::map<ModbusDriver::EndpointKey, std::shared_ptr<ModbusClient>> clients;
    std::map<ModbusDriver::EndpointKey, int> refcount;
};

SharedTables& shared() {
    static SharedTables* tables = new SharedTables();  // process-wide, never destroyed
    return *tables;
}

std::string lower_strip(std::string_view s) { return lower_ascii(strip_ascii(s)); }

// Why a TCP connect fails, tried once more outside libmodbus with a 2 s limit; empty when it
// succeeds.
std::string probe_tcp(const std::string& host, std::int64_t port) {
    const auto failure = tcp_connect_failure(host, port, 2000);
    return failure ? " -- " + host + ":" + std::to_string(port) + ": " + *failure : std::string();
}

std::string probe_serial(const std::string& port) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return " -- " + errno_kind(e) + ": " + std::strerror(e);
    }
    ::close(fd);
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Addresses

const ModbusKindInfo* ModbusDriver::_kind_info(std::string_view kind) {
    for (const auto& k : MODBUS_KIND_INFO)
        if (k.kind == kind) return &k;
    return nullptr;
}

std::pair<std::string, std::int64_t> ModbusDriver::_parse_tag(const std::string& tag) {
    const std::size_t colon = tag.find(':');
    if (colon == std::string::npos || tag.find(':', colon + 1) != std::string::npos)
        throw ModbusAddressError("Invalid tag format: " + tag);
    const std::string number_text = tag.substr(colon + 1);
    const auto number = int_from_text(number_text);
    if (!number) throw ModbusAddressError("invalid literal for int() with base 10: '" + number_text + "'");
    return {upper_ascii(tag.substr(0, colon)), *number};
}

std::int64_t ModbusDriver::_raw_addr(const ModbusKindInfo& kind, std::int64_t number) {
    // A request carries a 16-bit address: a number below the base or past the last item names no
    // register, and sending it would wrap to another one.
    const std::string k(kind.kind);
    if (number < kind.base)
        throw ModbusAddressError("number " + std::to_string(number) + " is below the " + k + " base " + std::to_string(kind.base));
    const std::int64_t raw = number - kind.base;
    if (raw > 65535)
        throw ModbusAddressError("number " + std::to_string(number) + " is past the last " + k + " number " +
                                 std::to_string(kind.base + 65535));
    return raw;
}

// ---------------------------------------------------------------------------------------------
// Connection

std::shared_ptr<std::mutex> ModbusDriver::_get_shared_lock(const EndpointKey& key) {
    auto& t = shared();
    std::lock_guard lock(t.locks_guard);
    auto& slot = t.locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

int ModbusDriver::_shared_client_users(const EndpointKey& key) {
    auto& t = shared();
    std::lock_guard lock(t.clients_guard);
    if (!t.clients.count(key)) return 0;
    const auto it = t.refcount.find(key);
    return it == t.refcount.end() ? 0 : it->second;
}

ModbusDriver::ModbusDriver() : _client_lock(std::make_shared<std::mutex>()), _poll("comms.ModbusDriver") {}

ModbusDriver::~ModbusDriver() {
    _polling.store(false);
    _poll.request_stop();
    _poll.stop_and_wait(std::chrono::milliseconds(10000));
    _release_client();
}

std::shared_ptr<ModbusClient> ModbusDriver::_current_client() const {
    std::lock_guard lock(_fields_mutex);
    return _client;
}

bool ModbusDriver::connect(const Json& settings) {
    const std::string mode = setting_text(settings, "mode", "tcp");
    const bool tcp = mode == "tcp";
    try {
        _unit_id.store(static_cast<int>(setting_int(settings, "unit_id", 1)));
    } catch (const std::exception& e) {
        _set_last_error(std::string("connect: ") + e.what());
        return false;
    }
    const std::string host = setting_text(settings, "host", "127.0.0.1");
    const std::string serial_port = setting_text(settings, "serial_port", "COM1");
    // A TCP port that is no number is the caller's error, not a connection failure.
    const std::int64_t port = tcp ? setting_int(settings, "port", 502) : 0;
    const EndpointKey key = tcp ? EndpointKey{"tcp", lower_strip(host), port}
                                : EndpointKey{"rtu", upper_ascii(strip_ascii(serial_port)), 0};
    // A client held from an earlier connect is let go first, so a shared line is not counted twice.
    _release_client();
    // A new connection (a restarted PLC may have another map) starts with no refused address
    // and logs its failures afresh.
    {
        std::lock_guard r(_refusal_mutex);
        _split_kinds.clear();
        _refused.clear();
        _silent.clear();
    }
    _failures.forget_all();
    auto lock = _get_shared_lock(key);
    {
        std::lock_guard f(_fields_mutex);
        _client_lock = lock;
    }

    if (!tcp) {
        auto& t = shared();
        std::lock_guard guard(t.clients_guard);
        const auto it = t.clients.find(key);
        if (it != t.clients.end() && it->second->is_open()) {
            ++t.refcount[key];
            std::lock_guard f(_fields_mutex);
            _client = it->second;
            _client_key = key;
            return true;
        }
    }

    try {
        modbus_t* ctx = nullptr;
        if (tcp) {
            if (port < 0 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + " is not 0-65535");
            ctx = modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str());
        } else {
            const std::string parity = setting_text(settings, "parity", "N");
            const std::int64_t baud = setting_int(settings, "baudrate", 9600);
            const std::int64_t stopbits = setting_int(settings, "stopbits", 1);
            const std::int64_t bytesize = setting_int(settings, "bytesize", 8);
            if (parity.size() != 1) throw std::invalid_argument("parity '" + parity + "' is not one of N, E, O");
            ctx = modbus_new_rtu(serial_port.c_str(), static_cast<int>(baud), parity[0], static_cast<int>(bytesize),
                                 static_cast<int>(stopbits));
        }
        if (!ctx) throw std::runtime_error(modbus_strerror(errno));
        auto client = std::make_shared<ModbusClient>(ctx, !tcp);
        {
            std::lock_guard f(_fields_mutex);
            _client = client;
        }
        if (client->open(serial_port)) {
            if (!tcp) {
                auto& t = shared();
                std::lock_guard guard(t.clients_guard);
                t.clients[key] = client;
                ++t.refcount[key];
                std::lock_guard f(_fields_mutex);
                _client_key = key;
            }
            return true;
        }
        const std::string reason = tcp ? probe_tcp(host, port) : probe_serial(serial_port);
        _set_last_error("connect: could not open connection" + reason);
        return false;
    } catch (const std::exception& e) {
        print_console_line(std::string("[Modbus] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        return false;
    }
}

void ModbusDriver::_release_client() {
    std::shared_ptr<ModbusClient> client;
    std::optional<EndpointKey> key;
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = std::move(_client);
        _client.reset();
        key = std::move(_client_key);
        _client_key.reset();
        lock = _client_lock;
    }
    if (!client) return;
    if (key) {
        auto& t = shared();
        std::lock_guard guard(t.clients_guard);
        const auto it = t.refcount.find(*key);
        const int left = (it == t.refcount.end() ? 1 : it->second) - 1;
        if (left <= 0) {
            t.refcount.erase(*key);
            const auto c = t.clients.find(*key);
            if (c != t.clients.end() && c->second == client) t.clients.erase(c);
            // The last user closes the line; a request in flight on it finishes first.
            std::lock_guard request(*lock);
            client->close();
        } else {
            it->second = left;
        }
        return;
    }
    std::lock_guard request(*lock);
    client->close();
}

void ModbusDriver::_interrupt_link() {
    const std::shared_ptr<ModbusClient> client = _current_client();
    if (client && !client->serial()) client->shut_down();
}

void ModbusDriver::disconnect() {
    stop_polling();
    _release_client();
}

// ---------------------------------------------------------------------------------------------
// Reads and writes

bool ModbusDriver::_failure(const std::string& key, const std::string& text, const std::string& description,
                            bool of_link) {
    if (!(of_link ? _failures.should_report_shared(key, description) : _failures.should_report(key, description)))
        return false;
    _set_last_error(text);
    return true;
}

std::optional<Json> ModbusDriver::read_tag(const std::string& tag) {
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = _client;
        lock = _client_lock;
    }
    if (!client) return std::nullopt;
    try {
        const auto [kind, number] = _parse_tag(tag);
        const ModbusKindInfo* info = _kind_info(kind);
        if (!info) return std::nullopt;
        const std::int64_t raw = _raw_addr(*info, number);
        ModbusClient::Response r;
        {
            std::lock_guard request(*lock);
            r = client->read(info->kind, static_cast<int>(raw), 1, _unit_id.load());
        }
        if (r.error) {
            _failure(tag, "read " + tag + ": " + r.text, r.text);
            return std::nullopt;
        }
        _failures.forget(tag);
        if (!r.registers.empty()) return static_cast<std::int64_t>(r.registers[0]);
        if (!r.bits.empty()) return r.bits[0] != 0;
        throw std::runtime_error("empty answer");
    } catch (const std::exception& e) {
        // Once per address and reason: an initial read against a dead device is one line, not one per tag.
        if (_failure(tag, "read " + tag + ": " + e.what(), e.what(), true))
            print_console_line("[Modbus] read_tag " + tag + ": " + e.what());
        return std::nullopt;
    }
}

void ModbusDriver::write_tag(const std::string& tag, const Json& value) {
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = _client;
        lock = _client_lock;
    }
    if (!client) return;
    try {
        const auto [kind, number] = _parse_tag(tag);
        // A write the device can never take must say so: a dropped one looks like a PLC that ignored it.
        if (kind == "IR" || kind == "DI")
            throw std::invalid_argument(std::string(kind == "IR" ? "input registers" : "discrete inputs") +
                                        " are read-only; only holding registers (HR) and coils (CO) can be written");
        if (kind != "HR" && kind != "CO") return;
        const std::int64_t raw = _raw_addr(*_kind_info(kind), number);
        ModbusClient::Response r;
        if (kind == "HR") {
            const auto v = value_to_int(value);
            if (!v) throw std::invalid_argument("invalid literal for int() with base 10: '" + value_to_text(value) + "'");
            if (*v < MIN_REGISTER_VALUE || *v > MAX_REGISTER_VALUE)
                throw std::invalid_argument("value " + std::to_string(*v) + " does not fit a register (" +
                                            std::to_string(MIN_REGISTER_VALUE) + ".." +
                                            std::to_string(MAX_REGISTER_VALUE) + ")");
            // Negative values travel as their 16-bit two's complement.
            const auto word = static_cast<std::uint16_t>(*v & 0xFFFF);
            std::lock_guard request(*lock);
            r = client->write_register(static_cast<int>(raw), word, _unit_id.load());
        } else {
            const bool on = is_truthy(value);
            std::lock_guard request(*lock);
            r = client->write_coil(static_cast<int>(raw), on, _unit_id.load());
        }
        if (r.error) _set_last_error("write " + tag + ": " + r.text);
    } catch (const std::exception& e) {
        print_console_line("[Modbus] write_tag " + tag + ": " + e.what());
        _set_last_error("write " + tag + ": " + e.what());
    }
}

std::vector<std::pair<std::string, Json>> ModbusDriver::_read_batch(const ModbusKindInfo& kind, const Pairs& pairs,
                                                                    bool& answered) {
    std::vector<std::pair<std::string, Json>> values;
    if (pairs.empty()) return values;
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = _client;
        lock = _client_lock;
    }
    if (!client) throw std::runtime_error("not connected");
    const int unit = _unit_id.load();
    const std::string kind_name(kind.kind);
    const double now = _monotonic_now();
    auto value_of = [](const ModbusClient::Response& r, std::size_t i) -> std::optional<Json> {
        if (i < r.registers.size()) return Json(static_cast<std::int64_t>(r.registers[i]));
        if (i < r.bits.size()) return Json(r.bits[i] != 0);
        return std::nullopt;
    };

    // Addresses the device refused are left out of the batches, which are split around them so
    // that no request covers one and the others keep updating; each is asked alone again once its
    // retry time has come.
    // Addresses that did not answer at all are left out of the batches the same way, so that one
    // silent address cannot hold up the others; each is asked alone again every cycle, after them.
    Pairs batch, singles, silent_singles;
    std::vector<std::int64_t> refused_raws;
    {
        std::lock_guard r(_refusal_mutex);
        const bool split = _split_kinds.erase(kind_name) > 0;
        const auto& refused = _refused[kind_name];
        const auto& silent = _silent[kind_name];
        for (const auto& [raw, retry_at] : refused) refused_raws.push_back(raw);
        refused_raws.insert(refused_raws.end(), silent.begin(), silent.end());
        for (const auto& pair : pairs) {
            const auto it = refused.find(pair.second);
            if (silent.count(pair.second)) silent_singles.push_back(pair);
            else if (it == refused.end()) (split ? singles : batch).push_back(pair);
            else if (now >= it->second) singles.push_back(pair);
        }
    }

    // One value per address text, however often it is listed.
    std::unordered_set<std::string> done;  // owned: the runs it is filled from are copies that go
    int unanswered_in_a_row = 0;
    const auto read_singly = [&](const Pairs& list) {
        for (const auto& [tag, raw] : list) {
            if (!done.insert(tag).second) continue;
            ModbusClient::Response r;
            try {
                std::lock_guard request(*lock);
                r = client->read(kind.kind, static_cast<int>(raw), 1, unit);
            } catch (const ModbusTimeout& e) {
                {
                    std::lock_guard g(_refusal_mutex);
                    _silent[kind_name].insert(raw);
                }
                _failure(tag, "read " + tag + ": " + e.what(), e.what());
                // Two in a row and nothing else answered this cycle: the device is gone, not
                // one address.
                if (++unanswered_in_a_row >= 2 && !answered) throw;
                continue;
            }
            unanswered_in_a_row = 0;
            {
                std::lock_guard g(_refusal_mutex);
                _silent[kind_name].erase(raw);
            }
            answered = true;
            if (r.error) {
                {
                    std::lock_guard g(_refusal_mutex);
                    _refused[kind_name][raw] = now + REFUSED_RETRY_S;
                }
                _failure(tag, "read " + tag + ": " + r.text, r.text);
                continue;
            }
            {
                std::lock_guard g(_refusal_mutex);
                _refused[kind_name].erase(raw);
            }
            if (auto v = value_of(r, 0)) {
                values.emplace_back(tag, std::move(*v));
                _failures.forget(tag);
            }
        }
    };
    const auto read_run = [&](const Pairs& run) {
        std::int64_t lo = run.front().second, hi = lo;
        for (const auto& [tag, raw] : run) {
            lo = std::min(lo, raw);
            hi = std::max(hi, raw);
        }
        const std::int64_t count = hi - lo + 1;
        if (count > kind.span) {
            read_singly(run);
            return;
        }
        ModbusClient::Response r;
        try {
            std::lock_guard request(*lock);
            r = client->read(kind.kind, static_cast<int>(lo), static_cast<int>(count), unit);
        } catch (const ModbusTimeout&) {
            // No answer to the batch: the next cycle asks each address alone, to find the silent one.
            std::lock_guard g(_refusal_mutex);
            _split_kinds.insert(kind_name);
            throw;
        }
        answered = true;
        if (r.error) {
            _failure(kind_name, "read " + kind_name + " [" + std::to_string(lo) + ":" + std::to_string(lo + count) + "]: " + r.text,
                     r.text);
            // The next cycle asks each address alone, to find the ones the device refuses.
            std::lock_guard g(_refusal_mutex);
            _split_kinds.insert(kind_name);
            return;
        }
        _failures.forget(kind_name);
        for (const auto& [tag, raw] : run) {
            if (!done.insert(tag).second) continue;
            if (auto v = value_of(r, static_cast<std::size_t>(raw - lo))) values.emplace_back(tag, std::move(*v));
        }
    };

    if (refused_raws.empty()) {
        if (!batch.empty()) read_run(batch);
    } else {
        // In address order, a new run wherever a refused address lies between two wanted ones.
        Pairs sorted = batch;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        std::sort(refused_raws.begin(), refused_raws.end());
        Pairs run;
        for (const auto& pair : sorted) {
            if (!run.empty()) {
                const auto gap = std::upper_bound(refused_raws.begin(), refused_raws.end(), run.back().second);
                if (gap != refused_raws.end() && *gap < pair.second) {
                    read_run(run);
                    run.clear();
                }
            }
            run.push_back(pair);
        }
        if (!run.empty()) read_run(run);
    }
    read_singly(singles);
    read_singly(silent_singles);
    return values;
}

// ---------------------------------------------------------------------------------------------
// Polling

bool ModbusDriver::_due_for_slow_read(std::string_view kind) {
    if (std::find(SLOW_KINDS.begin(), SLOW_KINDS.end(), kind) == SLOW_KINDS.end()) return true;
    const double now = _monotonic_now();
    std::lock_guard lock(_slow_mutex);
    auto& last = _last_slow_read_at[std::string(kind)];
    if (now - last < SLOW_KIND_INTERVAL_S) return false;
    last = now;
    return true;
}

void ModbusDriver::_poll_once(const std::vector<std::string>& tags) {
    bool attempted = false;
    bool delivered = false;
    try {
        std::vector<std::pair<const ModbusKindInfo*, Pairs>> by_kind;
        for (const std::string& tag : tags) {
            try {
                const auto [kind, number] = _parse_tag(tag);
                const ModbusKindInfo* info = _kind_info(kind);
                if (!info) continue;
                const std::int64_t raw = _raw_addr(*info, number);
                auto it = std::find_if(by_kind.begin(), by_kind.end(), [&](const auto& e) { return e.first == info; });
                if (it == by_kind.end()) it = by_kind.insert(by_kind.end(), {info, Pairs{}});
                it->second.emplace_back(tag, raw);
            } catch (const ModbusAddressError& e) {
                _failure(tag, "read " + tag + ": " + e.what(), e.what());
            }
        }
        // An exception answer is an answer: a device that refuses the only addresses asked for is
        // still there.
        bool answered = false;
        for (const auto& [info, pairs] : by_kind) {
            if (!_due_for_slow_read(info->kind)) continue;
            attempted = true;
            for (const auto& [tag, value] : _read_batch(*info, pairs, answered)) {
                _notify(tag, value);
                delivered = true;
            }
        }
        // A cycle in which nothing was due (or nothing could be asked for) is not reported.
        if (attempted) {
            _note_poll_cycle(delivered || answered);
            _failures.forget("cycle");
        }
    } catch (const std::exception& e) {
        _failure("cycle", std::string("poll cycle: ") + e.what(), e.what(), true);
        if (!tags.empty()) _note_poll_cycle(false);
    }
}

void ModbusDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    while (_polling.load() && !stop.stop_requested()) {
        _poll_once(tags);
        const std::int64_t failed = consecutive_failed_cycles();
        const double pause =
            failed == 0 ? interval
                        : std::min(interval * std::pow(2.0, static_cast<double>(std::min<std::int64_t>(failed, 5))),
                                   MAX_POLL_BACKOFF_S);
        if (PollThread::sleep_for(stop, pause)) break;
    }
}

void ModbusDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void ModbusDriver::stop_polling() {
    _polling.store(false);
    _poll.request_stop();
}

}  // namespace velquor
