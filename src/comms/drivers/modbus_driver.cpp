#include "comms/drivers/modbus_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <modbus.h>

#include "core/tag_value.h"
#include "comms/drivers/modbus_client.h"
#include "protocols/serial_port.h"

namespace velquor {

namespace {

constexpr std::array<std::string_view, 1> SLOW_KINDS{"CO"};

struct SharedTables {
    std::mutex locks_guard;
    std::map<ModbusDriver::EndpointKey, std::shared_ptr<EndpointLock>> locks;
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

std::string modbus_write_exception_failure(const std::string& what, int code, const std::string& text) {
    // 05 (acknowledge): the device took the request and is still carrying it out.
    if (code == 0x05) return what + ": " + text + " (taken, not yet carried out): " + std::string(WRITE_NOT_CONFIRMED);
    return what + ": " + text;
}

bool modbus_exception_refuses_request(int code) {
    for (const auto& e : MODBUS_EXCEPTIONS)
        if (e.code == code) return e.refuses_request;
    return false;
}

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

std::shared_ptr<EndpointLock> ModbusDriver::_get_shared_lock(const EndpointKey& key) {
    auto& t = shared();
    std::lock_guard lock(t.locks_guard);
    auto& slot = t.locks[key];
    if (!slot) slot = std::make_shared<EndpointLock>();
    return slot;
}

int ModbusDriver::_shared_client_users(const EndpointKey& key) {
    auto& t = shared();
    std::lock_guard lock(t.clients_guard);
    if (!t.clients.count(key)) return 0;
    const auto it = t.refcount.find(key);
    return it == t.refcount.end() ? 0 : it->second;
}

ModbusDriver::ModbusDriver() : _client_lock(std::make_shared<EndpointLock>()), _poll("comms.ModbusDriver") {}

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
    return _connect_anew([&] { return _open_link(settings); });
}

bool ModbusDriver::_open_link(const Json& settings) {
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
    // Connected anew by its owner, who cut the last link's requests when it disconnected it; a
    // driver interrupted stays cut (it is not used again).
    if (!io_interrupted()) _cut->clear();
    // A new connection (a restarted PLC may have another map) starts with no refused address
    // and logs its failures afresh.
    {
        std::lock_guard r(_refusal_mutex);
        _split_kinds.clear();
        _refused.clear();
        _shown_without_value.clear();
    }
    _silence.clear();
    _failures.forget_all();
    auto lock = _get_shared_lock(key);
    lock->join();
    {
        std::lock_guard f(_fields_mutex);
        _client_lock = lock;
        _joined_lock = lock;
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
        std::int64_t baud = 0;
        if (tcp) {
            if (port < 0 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + " is not 0-65535");
            ctx = modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str());
        } else {
            const std::string parity = setting_text(settings, "parity", "N");
            baud = setting_int(settings, "baudrate", 9600);
            const std::int64_t stopbits = setting_int(settings, "stopbits", 1);
            const std::int64_t bytesize = setting_int(settings, "bytesize", 8);
            if (parity.size() != 1) throw std::invalid_argument("parity '" + parity + "' is not one of N, E, O");
            ctx = modbus_new_rtu(serial_port.c_str(), static_cast<int>(baud), parity[0], static_cast<int>(bytesize),
                                 static_cast<int>(stopbits));
        }
        if (!ctx) throw std::runtime_error(modbus_strerror(errno));
        auto client = std::make_shared<ModbusClient>(ctx, !tcp, request_timeout_s(), static_cast<long>(baud));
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
    std::shared_ptr<EndpointLock> lock;
    {
        std::lock_guard f(_fields_mutex);
        if (_joined_lock) std::exchange(_joined_lock, nullptr)->leave();
        client = std::move(_client);
        _client.reset();
        key = std::move(_client_key);
        _client_key.reset();
        lock = _client_lock;
    }
    if (!client) return;
    if (key) {
        bool last = false;
        {
            auto& t = shared();
            std::lock_guard guard(t.clients_guard);
            const auto it = t.refcount.find(*key);
            const int left = (it == t.refcount.end() ? 1 : it->second) - 1;
            last = left <= 0;
            if (last) {
                t.refcount.erase(*key);
                const auto c = t.clients.find(*key);
                if (c != t.clients.end() && c->second == client) t.clients.erase(c);
            } else {
                it->second = left;
            }
        }
        // The last user closes the line; a request in flight on it finishes first. Waited for
        // outside the tables' lock, which every Modbus line of the process shares: one line's
        // request must not hold up the other lines' connects and disconnects. The line's own
        // lock keeps a new client of this line from asking meanwhile.
        if (last) {
            EndpointLock::Guard request(*lock, EndpointLock::Rank::Write);
            client->close();
        }
        return;
    }
    EndpointLock::Guard request(*lock, EndpointLock::Rank::Write);
    client->close();
}

void ModbusDriver::_interrupt_link() {
    // This driver's request under way ends, on a line it shares too (the others' go on), and none
    // is sent after it.
    _cut->abort();
    const std::shared_ptr<ModbusClient> client = _current_client();
    if (client && !client->serial()) client->shut_down();
}

void ModbusDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    // A request of this driver's own waiting for its answer on the line would hold the line's
    // close for its whole time-out.
    _cut->abort();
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

bool ModbusDriver::_unit_silent() const { return !is_connected() || _silence.previous_cycle_silent(); }

EndpointLock::Rank ModbusDriver::_read_rank() const {
    // A unit that has stopped answering waits behind the others on a shared endpoint.
    return _unit_silent() ? EndpointLock::Rank::Probe : EndpointLock::Rank::Read;
}

EndpointLock::Rank ModbusDriver::_queue_for_read(EndpointLock& lock) const {
    const EndpointLock::Rank rank = _read_rank();
    // Its short wait goes right after another unit's request, not just before that unit's next
    // due poll. Waited for longer than an interval: a unit polled at this pace, or a little slower,
    // or a little late on a loaded machine, would otherwise be due just as the wait runs out,
    // and wait behind it. Never longer than a second, so that stopping the poll is not held up.
    if (rank == EndpointLock::Rank::Probe && lock.shared())
        lock.await_request_of_others(std::min(1.0, 1.5 * _poll_interval_s.load()));
    return rank;
}

double ModbusDriver::_wait_s(const ModbusClient& client, const EndpointLock& lock) const {
    // Nor does it hold a shared endpoint for a whole time-out once it has missed one: it is given
    // as long as it takes to answer when it is back, so the others keep their rate and a write
    // to another unit never waits long behind it. The client knows of the miss before the
    // endpoint is let go; the poll loop learns of it only after.
    const double probe = client.probe_timeout_s();
    const bool missed = client.missed(_unit_id.load());
    if (lock.shared() && (_unit_silent() || missed)) return probe;
    // A device in doubt is given what is left of the time it has to be shown down in.
    const double wait = _request_wait_s(client.timeout_s(), probe, missed);
    return wait < client.timeout_s() ? wait : 0;
}

void ModbusDriver::_check_polls_go_on() const {
    // Judged once the request has the link: a poll read that waited behind one of the run's last
    // writes must not go between them.
    if (polls_ended()) throw PollsEnded();
}

std::optional<Json> ModbusDriver::read_tag(const std::string& tag) {
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<EndpointLock> lock;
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
            EndpointLock::Guard request(*lock, _queue_for_read(*lock));
            const ModbusClient::CutScope cut(*client, _cut);
            r = client->read(info->kind, static_cast<int>(raw), 1, _unit_id.load(), _wait_s(*client, *lock));
        }
        // An exception reply is an answer too.
        _note_request(true);
        if (r.error) {
            _failure(tag, "read " + tag + ": " + r.text, r.text);
            return std::nullopt;
        }
        _failures.forget(tag);
        if (!r.registers.empty()) return static_cast<std::int64_t>(r.registers[0]);
        if (!r.bits.empty()) return r.bits[0] != 0;
        throw std::runtime_error("empty answer");
    } catch (const std::exception& e) {
        if (dynamic_cast<const ModbusLinkError*>(&e)) _transport_closed(e.what());
        // Unanswered, as a poll request would be (read_tags ends at one that shows the device gone).
        else if (dynamic_cast<const ModbusTimeout*>(&e)) (void)_read_unanswered();
        // Once per address and reason: an initial read against a dead device is one line, not one per tag.
        if (_failure(tag, "read " + tag + ": " + e.what(), e.what(), true))
            print_console_line("[Modbus] read_tag " + tag + ": " + e.what());
        return std::nullopt;
    }
}

std::uint16_t ModbusDriver::_register_word(const Json& value) {
    const auto v = value_to_int(value);
    if (!v) throw std::invalid_argument("invalid literal for int() with base 10: '" + value_to_text(value) + "'");
    if (*v < MIN_REGISTER_VALUE || *v > MAX_REGISTER_VALUE)
        throw std::invalid_argument("value " + std::to_string(*v) + " does not fit a register (" +
                                    std::to_string(MIN_REGISTER_VALUE) + ".." + std::to_string(MAX_REGISTER_VALUE) + ")");
    // Negative values travel as their 16-bit two's complement.
    return static_cast<std::uint16_t>(*v & 0xFFFF);
}

bool ModbusDriver::reads_unsigned_words(const std::string& address) const {
    try {
        const auto [kind, number] = _parse_tag(address);
        (void)number;
        return kind == "HR" || kind == "IR";
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::optional<std::string> ModbusDriver::write_refusal(const std::string& tag, const Json& value) const {
    try {
        const auto [kind, number] = _parse_tag(tag);
        if (kind == "IR" || kind == "DI")
            return std::string(kind == "IR" ? "input registers" : "discrete inputs") + " are read-only";
        const ModbusKindInfo* info = kind == "HR" || kind == "CO" ? _kind_info(kind) : nullptr;
        if (!info) return "the register kind " + kind + " takes no write";
        (void)_raw_addr(*info, number);
        if (kind != "HR") return std::nullopt;
        if (auto fraction = fraction_refusal("a register", value)) return fraction;
        (void)_register_word(value);
        return std::nullopt;
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> ModbusDriver::takes_no_write(const std::string& address) const {
    try {
        const auto [kind, number] = _parse_tag(address);
        (void)number;
        if (kind == "IR" || kind == "DI")
            return std::string(kind == "IR" ? "input registers" : "discrete inputs") + " are read-only";
        if (kind != "HR" && kind != "CO") return "the register kind " + kind + " takes no write";
    } catch (const std::invalid_argument&) {
        // An address that does not parse: the write itself fails and says so.
    }
    return std::nullopt;
}

void ModbusDriver::write_tag(const std::string& tag, const Json& value) {
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<EndpointLock> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = _client;
        lock = _client_lock;
    }
    // No client: nothing goes out, which the caller must hear.
    if (!client) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    double waited_s = client->timeout_s();
    std::string sent_kind;
    try {
        const auto [kind, number] = _parse_tag(tag);
        // A write the device can never take must say so: a dropped one looks like a PLC that ignored it.
        if (kind == "IR" || kind == "DI")
            throw std::invalid_argument(std::string(kind == "IR" ? "input registers" : "discrete inputs") +
                                        " are read-only; only holding registers (HR) and coils (CO) can be written");
        if (kind != "HR" && kind != "CO") return;
        const std::int64_t raw = _raw_addr(*_kind_info(kind), number);
        sent_kind = kind;
        ModbusClient::Response r;
        // Each with the link held: a write that waited behind a poll read must not go ahead of
        // the run's last writes.
        if (kind == "HR") {
            const std::uint16_t word = _register_word(value);
            EndpointLock::Guard request(*lock, EndpointLock::Rank::Write);
            if (_hold_write()) return;
            if (const double wait = _wait_s(*client, *lock); wait > 0) waited_s = wait;
            if (!_write_going()) {
                _write_given_up(tag);
                return;
            }
            const ModbusClient::CutScope cut(*client, _cut);
            r = client->write_register(static_cast<int>(raw), word, _unit_id.load(), waited_s);
        } else {
            const bool on = is_truthy(value);
            EndpointLock::Guard request(*lock, EndpointLock::Rank::Write);
            if (_hold_write()) return;
            if (const double wait = _wait_s(*client, *lock); wait > 0) waited_s = wait;
            if (!_write_going()) {
                _write_given_up(tag);
                return;
            }
            const ModbusClient::CutScope cut(*client, _cut);
            r = client->write_coil(static_cast<int>(raw), on, _unit_id.load(), waited_s);
        }
        _note_request(true);
        if (r.error) _write_failed(modbus_write_exception_failure("write " + tag, r.exception, r.text));
    } catch (const std::exception& e) {
        print_console_line("[Modbus] write_tag " + tag + ": " + e.what());
        _write_threw(tag, e, *client, waited_s);
    }
    if (!sent_kind.empty()) _owe_slow_reads(sent_kind);
}

void ModbusDriver::_write_threw(const std::string& tag, const std::exception& e, const ModbusClient& client,
                                double waited_s) {
    if (dynamic_cast<const ModbusLinkError*>(&e)) _transport_closed(e.what());
    if (dynamic_cast<const ModbusTimeout*>(&e)) {
        _write_unconfirmed(tag, waited_s);
        _note_request(false);
    } else if (dynamic_cast<const ModbusLinkNotOpen*>(&e)) {
        _write_failed(write_refused_link_down(tag));
    } else if (dynamic_cast<const ModbusAnswerLost*>(&e)) {
        _write_unconfirmed_link_ended(tag, e.what());
    } else if (dynamic_cast<const ModbusLinkError*>(&e) && client.serial()) {
        // The line was there just before the request went out: the device may have got it.
        _write_failed("write " + tag + ": " + e.what() + ": " + std::string(WRITE_NOT_CONFIRMED));
    } else {
        _write_failed("write " + tag + ": " + e.what());
    }
}

void ModbusDriver::_owe_slow_reads(const std::string& kind) {
    // What the device holds after a write is known from the first poll begun after it (the tag
    // router holds an output kept apart from this one until then): a kind read only every few
    // seconds is read by the next two cycles, the one that may be running as the write ends and
    // the one surely begun after it.
    std::lock_guard due(_slow_mutex);
    _slow_reads_owed[kind] = 2;
}

void ModbusDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<EndpointLock> lock;
    {
        std::lock_guard f(_fields_mutex);
        client = _client;
        lock = _client_lock;
    }
    if (addresses.empty()) return;
    if (!client) {
        _write_failed(write_refused_link_down(addresses.front()));
        return;
    }
    const std::string& tag = addresses.front();
    double waited_s = client->timeout_s();
    std::string sent_kind;
    try {
        const auto [kind, number] = _parse_tag(tag);
        if (kind != "HR" && kind != "CO")
            throw std::invalid_argument("only holding registers (HR) and coils (CO) can be written");
        const std::int64_t first = _raw_addr(*_kind_info(kind), number);
        // One request covers only the consecutive addresses of one kind.
        for (std::size_t i = 1; i < addresses.size(); ++i) {
            const auto [k, n] = _parse_tag(addresses[i]);
            if (k != kind || _raw_addr(*_kind_info(k), n) != first + static_cast<std::int64_t>(i))
                throw std::invalid_argument(addresses[i] + " does not follow " + addresses[i - 1]);
        }
        std::vector<std::uint16_t> words;
        std::vector<std::uint8_t> bits;
        if (kind == "HR") {
            for (const Json& v : values) words.push_back(_register_word(v));
        } else {
            for (const Json& v : values) bits.push_back(is_truthy(v) ? 1 : 0);
        }
        sent_kind = kind;
        // As few requests as the protocol lets one carry; the first that fails ends the write.
        const std::size_t most = kind == "HR" ? MAX_WRITE_REGISTERS : MAX_WRITE_COILS;
        for (std::size_t at = 0; at < addresses.size(); at += most) {
            const std::size_t n = std::min(most, addresses.size() - at);
            ModbusClient::Response r;
            {
                EndpointLock::Guard request(*lock, EndpointLock::Rank::Write);
                if (_hold_write()) return;
                if (const double wait = _wait_s(*client, *lock); wait > 0) waited_s = wait;
                if (!_write_going()) {
                    _write_given_up(addresses[at]);
                    return;
                }
                const int start = static_cast<int>(first + static_cast<std::int64_t>(at));
                const ModbusClient::CutScope cut(*client, _cut);
                if (kind == "HR")
                    r = client->write_registers(start, std::vector<std::uint16_t>(words.begin() + static_cast<long>(at),
                                                                                  words.begin() + static_cast<long>(at + n)),
                                                _unit_id.load(), waited_s);
                else
                    r = client->write_coils(start, std::vector<std::uint8_t>(bits.begin() + static_cast<long>(at),
                                                                             bits.begin() + static_cast<long>(at + n)),
                                            _unit_id.load(), waited_s);
            }
            _note_request(true);
            if (r.error) {
                _write_failed(modbus_write_exception_failure("write " + addresses[at] + " to " + addresses[at + n - 1],
                                                             r.exception, r.text));
                break;
            }
        }
    } catch (const std::exception& e) {
        _write_threw(tag, e, *client, waited_s);
    }
    if (!sent_kind.empty()) _owe_slow_reads(sent_kind);
}

std::vector<std::pair<std::string, Json>> ModbusDriver::_read_batch(const ModbusKindInfo& kind, const Pairs& pairs,
                                                                    bool& answered) {
    std::vector<std::pair<std::string, Json>> values;
    if (pairs.empty()) return values;
    std::shared_ptr<ModbusClient> client;
    std::shared_ptr<EndpointLock> lock;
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
    const auto single_key = [&](std::int64_t raw) { return kind_name + ":" + std::to_string(raw); };

    // Addresses the device refused are left out of the batches, which are split around them so
    // that no request covers one and the others keep updating; each is asked alone again once its
    // retry time has come.
    // Addresses that went unanswered are left out of the batches the same way, so that one silent
    // address cannot hold up the others; each is asked alone, after them, as often as its back-off
    // lets it.
    Pairs batch, singles, silent_singles;
    std::vector<std::int64_t> refused_raws;
    std::optional<std::pair<double, Pairs::value_type>> held_first;  // the refused address due first
    {
        std::lock_guard r(_refusal_mutex);
        const bool split = _split_kinds.erase(kind_name) > 0;
        const auto& refused = _refused[kind_name];
        for (const auto& [raw, retry_at] : refused) refused_raws.push_back(raw);
        for (const auto& pair : pairs) {
            const auto it = refused.find(pair.second);
            if (_silence.suspect(single_key(pair.second)) || !_silence.due(single_key(pair.second))) {
                refused_raws.push_back(pair.second);
                silent_singles.push_back(pair);
            } else if (it == refused.end()) {
                (split ? singles : batch).push_back(pair);
            } else if (now >= it->second) {
                singles.push_back(pair);
            } else if (!held_first || it->second < held_first->first) {
                held_first.emplace(it->second, pair);
            }
        }
    }
    silent_singles = _silence.schedule(silent_singles, [&](const auto& pair) { return single_key(pair.second); });
    // A kind whose every address is held back for a refusal still has one of them asked each
    // cycle, the one due first: the device may have refused them in a passing spell, and without
    // a request it could never be seen to serve them again.
    if (batch.empty() && singles.empty() && silent_singles.empty() && held_first) singles.push_back(held_first->second);

    // An address whose read got an exception answer has no value: its subscribers are told so
    // once (a null value), rather than left showing the last one as if it were current.
    const auto without_value = [&](const std::string& tag) {
        std::lock_guard g(_refusal_mutex);
        if (_shown_without_value.insert(tag).second) values.emplace_back(tag, Json());
    };
    const auto with_value = [&](const std::string& tag, Json v) {
        {
            std::lock_guard g(_refusal_mutex);
            if (!_shown_without_value.empty()) _shown_without_value.erase(tag);
        }
        values.emplace_back(tag, std::move(v));
    };

    // One value per address text, however often it is listed.
    std::unordered_set<std::string> done;  // owned: the runs it is filled from are copies that go
    const auto read_singly = [&](const Pairs& list) {
        for (const auto& [tag, raw] : list) {
            if (!done.insert(tag).second) continue;
            const std::string key = single_key(raw);
            ModbusClient::Response r;
            try {
                EndpointLock::Guard request(*lock, _queue_for_read(*lock));
                _check_polls_go_on();
                const ModbusClient::CutScope cut(*client, _cut);
                r = client->read(kind.kind, static_cast<int>(raw), 1, unit, _wait_s(*client, *lock));
            } catch (const ModbusTimeout& e) {
                _failure(tag, "read " + tag + ": " + e.what(), e.what());
                // Nothing else answered this cycle either: the device is gone, not one address.
                if (_silence.unanswered(key, lock->contended(), dynamic_cast<const ModbusWidenedTimeout*>(&e) != nullptr)) throw;
                continue;
            } catch (const ModbusOutOfStep& e) {
                answered = true;
                // On a line the client has judged every frame that came and gives the next request
                // a clean start: this address has no value now, and the others are still asked.
                if (!client->serial()) throw;
                _silence.answered(key);
                _failure(tag, "read " + tag + ": " + e.what(), e.what());
                without_value(tag);
                continue;
            }
            _silence.answered(key);
            answered = true;
            if (r.error) {
                // Only a refusal of the request keeps the address out of the batches; a device
                // that cannot serve it now (busy, failed) is asked again at the next cycle.
                if (modbus_exception_refuses_request(r.exception)) {
                    {
                        std::lock_guard g(_refusal_mutex);
                        _refused[kind_name][raw] = now + REFUSED_RETRY_S;
                    }
                    _failure(tag, "read " + tag + ": " + r.text, r.text);
                } else {
                    _error_reply("read " + tag + ": " + r.text);
                }
                without_value(tag);
                continue;
            }
            {
                std::lock_guard g(_refusal_mutex);
                auto& refused = _refused[kind_name];
                // Served again after a refusal: the device may have its whole map back, so the
                // other addresses it refused are asked again at once.
                if (refused.erase(raw) > 0)
                    for (auto& [other, retry_at] : refused) retry_at = std::min(retry_at, now);
            }
            if (auto v = value_of(r, 0)) {
                with_value(tag, std::move(*v));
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
        const std::string key = kind_name + "@" + std::to_string(lo) + "+" + std::to_string(count);
        // Named as the user wrote the addresses: the first and the last of the run.
        const auto by_raw = [](const auto& a, const auto& b) { return a.second < b.second; };
        const auto& first = *std::min_element(run.begin(), run.end(), by_raw);
        const auto& last = *std::max_element(run.begin(), run.end(), by_raw);
        const std::string named = "read " + (first.second == last.second ? first.first : first.first + " to " + last.first);
        ModbusClient::Response r;
        try {
            EndpointLock::Guard request(*lock, _queue_for_read(*lock));
            _check_polls_go_on();
            const ModbusClient::CutScope cut(*client, _cut);
            r = client->read(kind.kind, static_cast<int>(lo), static_cast<int>(count), unit, _wait_s(*client, *lock));
        } catch (const ModbusTimeout& e) {
            // A batch that always answered, in a cycle with no answer yet, is asked whole once more:
            // the device may be gone. Otherwise the next cycle asks each address alone, to find the
            // silent one.
            if (!(_silence.known_good(key) && !_silence.cycle_answered())) {
                std::lock_guard g(_refusal_mutex);
                _split_kinds.insert(kind_name);
            }
            _failure(kind_name, named + ": " + e.what(), e.what(), true);
            if (_silence.unanswered(key, lock->contended(), dynamic_cast<const ModbusWidenedTimeout*>(&e) != nullptr)) throw;
            return;
        } catch (const ModbusOutOfStep& e) {
            answered = true;
            if (!client->serial()) throw;
            _silence.answered(key);
            _failure(kind_name, named + ": " + e.what(), e.what());
            for (const auto& [tag, raw] : run)
                if (done.insert(tag).second) without_value(tag);
            return;
        }
        _silence.answered(key);
        answered = true;
        if (r.error) {
            const std::string text = named + ": " + r.text;
            // A refused run is told by each of its addresses, asked alone at the next cycle.
            if (modbus_exception_refuses_request(r.exception)) _set_last_error(text, false);
            else _error_reply(text);
            if (modbus_exception_refuses_request(r.exception)) {
                // The next cycle asks each address alone, to find the ones the device refuses.
                std::lock_guard g(_refusal_mutex);
                _split_kinds.insert(kind_name);
            } else {
                for (const auto& [tag, raw] : run)
                    if (done.insert(tag).second) without_value(tag);
            }
            return;
        }
        _failures.forget(kind_name);
        for (const auto& [tag, raw] : run) {
            if (!done.insert(tag).second) continue;
            if (auto v = value_of(r, static_cast<std::size_t>(raw - lo))) with_value(tag, std::move(*v));
        }
    };

    if (refused_raws.empty()) {
        if (!batch.empty()) read_run(batch);
    } else {
        // In address order, a new run wherever a refused or silent address lies between two wanted ones.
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
    if (const auto owed = _slow_reads_owed.find(std::string(kind)); owed != _slow_reads_owed.end()) {
        if (--owed->second == 0) _slow_reads_owed.erase(owed);
        last = now;
        return true;
    }
    if (now - last < SLOW_KIND_INTERVAL_S) return false;
    last = now;
    return true;
}

void ModbusDriver::_poll_once(const std::vector<std::string>& tags, double interval) {
    bool attempted = false;
    bool delivered = false;
    // An exception answer is an answer: a device that refuses the only addresses asked for is
    // still there.
    bool answered = false;
    bool failed = false;
    _silence.begin_cycle();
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
        for (const auto& [info, pairs] : by_kind) {
            if (!_due_for_slow_read(info->kind)) continue;
            attempted = true;
            for (const auto& [tag, value] : _read_batch(*info, pairs, answered)) {
                _notify(tag, value);
                if (!value.is_null()) delivered = true;
            }
        }
    } catch (const PollsEnded&) {
        // The run's last writes have the link: the cycle ends unreported.
        return;
    } catch (const ModbusLinkError& e) {
        failed = true;
        _failure("cycle", std::string("poll cycle: ") + e.what(), e.what(), true);
        _transport_closed(e.what());
    } catch (const std::exception& e) {
        failed = true;
        _failure("cycle", std::string("poll cycle: ") + e.what(), e.what(), true);
    }
    answered = _silence.end_cycle(interval) || answered;
    if (failed) {
        if (!tags.empty()) _note_poll_cycle(false, answered);
        return;
    }
    // A cycle in which nothing was due (or nothing could be asked for) is not reported.
    if (attempted) {
        _note_poll_cycle(delivered || answered, answered);
        _failures.forget("cycle");
    } else {
        _note_idle_cycle();
    }
}

void ModbusDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    while (_polling.load() && !stop.stop_requested()) {
        // At a fixed rate: a healthy cycle waits out only the rest of its interval, so a unit on
        // a shared gateway keeps its rate when another unit's requests take the endpoint a while.
        const double started = _monotonic_now();
        _poll_once(tags, interval);
        if (PollThread::sleep_for(stop, _pause_after_cycle_s(interval, started))) break;
    }
}

void ModbusDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void ModbusDriver::stop_polling() {
    _polling.store(false);
    _poll.request_stop();
}

}  // namespace velquor
