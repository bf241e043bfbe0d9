#pragma once
// A Modbus RTU unit on a socat pty pair for the fault tests, answering in order as a device on a
// line does: holding register n holds n, so a value always tells which register it came from.
// Faults on demand: one register never answered, no answers at all, the next answer late, a busy
// spell (the next read of one register answered late, at a request for another, while every request
// sent meanwhile is dropped), every answer sent twice, the next read's answer held back while the
// others are answered, every read answered with an exception, every answer sent again later by
// the line (a repeater) or ahead of the next answer by the unit (a retrying gateway), copies of a
// register's last answer come together in front of its next one, and the port
// unplugged and plugged in again at the same name.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/pty_pair.h"

namespace velquor::test {

class ModbusRtuDevice {
public:
    explicit ModbusRtuDevice(const std::filesystem::path& dir, int unit = 1)
        : _unit(unit), _line(dir), _thread([this] { serve(); }) {}
    ~ModbusRtuDevice() {
        _run = false;
        _thread.join();
    }
    ModbusRtuDevice(const ModbusRtuDevice&) = delete;
    ModbusRtuDevice& operator=(const ModbusRtuDevice&) = delete;

    // The name the driver opens.
    std::string port() const { return _line.port(); }

    std::atomic<int> silent_address{-1};
    std::atomic<bool> silent{false};
    // Answers `n` more requests of its unit, then falls silent (sets `silent`).
    void fall_silent_after(int n) { _answers_before_silence = n; }
    // When the device took the last request it answered before the hang fall_silent_after set
    // (steady-clock seconds; 0: none yet).
    double last_answer_before_silence() const { return _last_answer_before_silence.load(); }
    // Writes are answered with exception 02 (illegal data address).
    std::atomic<bool> refuse_writes{false};
    // When set (non-zero), writes are answered with this exception code.
    std::atomic<int> write_exception_code{0};
    // Write requests the unit was sent (answered or not), single (6) and multiple (16).
    int writes() const { return _writes.load(); }
    // Multiple-register writes (16) the unit took, and the words of the last one.
    int multiple_writes() const { return _multiple_writes.load(); }
    // Writes are taken (counted) but never answered; reads still are.
    std::atomic<bool> ignore_writes{false};
    void delay_next_answer(int ms) { _delay_next_ms = ms; }
    // A slow device: every answer `ms` late (0: at once).
    std::atomic<int> slow_ms{0};
    // The next request is never answered; the ones after it are.
    std::atomic<bool> drop_next{false};
    // The next answer is sent twice, the copy right behind it.
    std::atomic<bool> duplicate_next{false};
    // The next read of register `address` is answered `ms` late, at the first request for another
    // register after that, and what the unit is sent until then is dropped.
    void busy_at(int address, int ms) {
        _busy_ms = ms;
        _busy_address = address;
    }

    // Every answer is sent twice, back to back.
    std::atomic<bool> duplicate{false};
    // When set (>= 0), every read of this register has a second answer to it right behind, in
    // the same write, whose first register is one higher (a gateway that asked the unit again); a
    // repeater copies both.
    std::atomic<int> second_answer_at{-1};
    int second_answers_sent() const { return _second_answers_sent.load(); }
    // When set (>= 0), every answer is sent again this many ms after it (a line repeater, a
    // gateway that retries); what arrives meanwhile is served after the copy.
    std::atomic<int> duplicate_ms{-1};
    int duplicates_sent() const { return _duplicates_sent.load(); }
    // When set (>= 0), every answer is sent again this many ms after it by something on the line
    // (a repeater), while the unit goes on reading and answering requests meanwhile.
    std::atomic<int> repeat_ms{-1};
    // When set (>= 0) with `repeat_ms`, a second repeater copies every answer this many ms after it.
    std::atomic<int> repeat_again_ms{-1};
    // When set (> 0), each copy comes up to this many ms later than `repeat_ms` still, at random.
    std::atomic<int> repeat_spread_ms{0};
    // When set (>= 0), something else on the line sends a frame of this unit's, function 3 and one
    // register holding `stray_value`, this many ms after every `stray_every`-th request (each
    // one with 1 or less), before that request's own answer when the unit answers later (pace_ms).
    std::atomic<int> stray_after_request_ms{-1};
    std::atomic<int> stray_every{1};
    std::atomic<int> stray_value{4242};
    // With `stray_after_request_ms` set, the frame comes in one write with the request's own answer,
    // right in front of it: what a thread that reads late finds of the two.
    std::atomic<bool> stray_glued{false};
    int strays_sent() const { return _strays_sent.load(); }
    // When set (>= 0), something on the line copies every exception answer (and no other), the
    // copy coming this many ms after the next request the unit reads: in that request's wait,
    // ahead of its own answer when the unit answers later (pace_ms). Counted as duplicates_sent.
    std::atomic<int> exception_copy_into_next_ms{-1};
    // With `exception_copy_into_next_ms`, the request whose wait gets the copy is answered this much
    // later than the unit's pace.
    std::atomic<int> late_behind_exception_copy_ms{0};
    // The next read gets that frame `stray_ms` after the request, and its own answer `late_ms`
    // later than the unit's pace, the answers after it in order behind it.
    void stray_then_late_answer(int stray_ms, int late_ms) {
        _stray_once_late_ms = late_ms;
        _stray_once_ms = stray_ms;
    }
    // When set (>= 0), this many ms after every answer the line brings a few bytes of noise.
    std::atomic<int> noise_after_ms{-1};
    int noise_sent() const { return _noise_sent.load(); }
    // When set (> 0), every answer is sent this late without holding up the line's reading, so
    // that a copy `repeat_ms` behind an answer can come before the next request's answer.
    std::atomic<int> pace_ms{0};
    // When set (>= 0), the unit answers every read with its previous answer first, when the
    // answer is due (at its pace), and with the read's own answer this many ms behind it; a read
    // with no answer before it gets its own at once.
    std::atomic<int> own_answer_after_copy_ms{-1};
    // With `own_answer_after_copy_ms`, the previous answer comes this many ms after the request
    // (0: as soon as the request is read), and the read's own answer that many ms behind it.
    std::atomic<int> copy_first_after_ms{0};
    // With `own_answer_after_copy_ms`, the unit takes the next request off the line only once it
    // has sent the own answer of the one before (a unit that serves one request at a time).
    std::atomic<bool> copy_first_in_turn{false};
    // The next answer to a read of register `address` is sent again `copy_ms` after it (a
    // repeater's copy, as late as the unit's own answers come), and the answer after that copy
    // comes `then_ms` later than the unit's pace.
    void copy_next_answer_of(int address, int copy_ms, int then_ms) {
        _copy_then_ms = then_ms;
        _copy_ms = copy_ms;
        _copy_address = address;
    }
    // The next read of register `address` is answered with that register's previous answer first
    // (a copy, at the unit's pace) and its own answer `ms` behind it, the next answer after that.
    // With `older`, the answer before that one comes first (a value the register held a moment
    // ago, whose copy comes late).
    // With `spread_ms`, the copy's last bytes come that many ms after its first (a repeater that
    // passes bytes on as they come, at a slower speed).
    void copy_before_next_answer_of(int address, int ms, bool older = false, int spread_ms = 0) {
        _copy_before_spread_ms = spread_ms;
        _copy_before_older = older;
        _copy_before_ms = ms;
        _copy_before_address = address;
    }
    // The next read of register `address` is answered with that register's previous answer alone
    // (its last answer again, as a repeater sends it); its own answer, a value it counts to
    // meanwhile, comes as the next request is read (a unit answers in order: in front of that
    // request's own answer, whatever register it asks), with the previous answer once more behind
    // it in the same write, and that request's own answer 30 ms later: the line as a thread that
    // reads late finds it when the unit answered that read late and a repeater copied the old
    // answer again.
    void starve_next_answer_of(int address) { _starved_address = address; }
    // The next read of register `address` goes unanswered for now: the unit, busy with it past
    // the master's time-out, answers it late, as the next request comes, in front of that
    // request's own answer, which comes `ms` behind it. A unit answers in order, one request at
    // a time: an answer never comes behind the answer to a later request.
    void owe_next_answer_of(int address, int ms) {
        _owe_ms = ms;
        _owe_address = address;
    }
    int owed_sent() const { return _owed_sent.load(); }
    // The next `n` reads are each answered only as the request after them comes, in front of
    // that request's own handling, and the read after them gets the last of those answers with
    // its own right behind: a unit starved of time, a request behind for a while, its answers
    // past each request's time-out, then caught up.
    void lag_next_answers(int n) { _lag_left = n; }
    int lagged_sent() const { return _lagged_sent.load(); }
    // The next read of register `address` (read alone) is answered with that register's last answer
    // `copies` times as soon as it is read (a repeater's copies of it, come together), and then,
    // at the unit's pace, with its own answer: the register has counted one up meanwhile, and
    // holds that value from then on.
    void copies_in_front_of_next_answer_of(int address, int copies) {
        _front_copies = copies;
        _front_address = address;
    }
    int front_copies_sent() const { return _front_copies_sent.load(); }
    int starved_sent() const { return _starved_sent.load(); }
    // When set (non-zero), every read is answered with this exception code, or with
    // `exception_every` set (> 1), every that many-th read.
    std::atomic<int> exception_code{0};
    std::atomic<int> exception_every{0};
    // When set (>= 0), only reads of this register get `exception_code`.
    std::atomic<int> exception_at{-1};
    // When set (> 0), the unit answers this unit id too, register n of it holding n + 5000; with
    // `repeat_unit` set (> 0), only that unit's answers are sent again by `repeat_ms`.
    std::atomic<int> also_unit{-1};
    std::atomic<int> repeat_unit{-1};
    // Read requests of `also_unit`.
    int reads_of_also_unit() const { return _reads_also.load(); }
    // Read requests the unit was sent.
    int reads() const { return _reads.load(); }
    // While set, the unit does not run: its serving takes no turn (a stall, as longest_stall_s tells).
    std::atomic<bool> frozen{false};
    // The longest the unit went without a turn of its serving within [from, to] (steady-clock
    // seconds), counted from its last turn before: what a request sent meanwhile waited before
    // the unit could read it (each turn answers what it read at once, unless a fault is set).
    double longest_stall_s(double from, double to) const {
        std::lock_guard lock(_log_mutex);
        double longest = 0;
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const auto stall = [&](double since, double until) {
            if (since < to && until > from) longest = std::max(longest, std::min(until, to) - since);
        };
        for (const auto& [since, until] : _stalls) stall(since, until);
        if (_last_turn > 0) stall(_last_turn, now);
        return longest;
    }
    // The next read of register `address` is answered `ms` late, and the requests the unit is
    // sent meanwhile are answered after it, in order, as a unit busy with one request does: on a
    // line otherwise idle once the time is up, or (`with_next`) right before the first answer
    // after that, the worst moment for the driver.
    void hold_next_answer(int address, int ms, bool with_next) {
        _hold_with_next = with_next;
        _hold_ms = ms;
        _hold_address = address;
    }
    // Held answers sent so far.
    int held_sent() const { return _held_sent.load(); }

    // The adapter is pulled: the port's name goes away and the driver's descriptor fails.
    void unplug() { _line.unplug(); }
    void plug_in() { _line.plug_in(); }
    int requests() const { return _requests.load(); }
    // Every whole request of its unit, as received (CRC included), in order.
    std::vector<std::string> request_log() const {
        std::lock_guard lock(_log_mutex);
        return _log;
    }
    // The longest time within [from, to] (steady-clock seconds) in which the unit was sent no
    // request: how long the line was left waiting, as the unit sees it.
    double longest_unasked_s(double from, double to) const {
        std::lock_guard lock(_log_mutex);
        double last = from, gap = 0;
        for (const double at : _asked_at) {
            if (at < from || at > to) continue;
            gap = std::max(gap, at - last);
            last = at;
        }
        return std::max(gap, to - last);
    }
    // The most a frame the unit meant to send at a set time (an answer at its pace, a repeater's
    // copy) went out late within [from, to]: how long the unit itself was held up, on a loaded
    // machine, past what it was set to do.
    double longest_late_s(double from, double to) const {
        std::lock_guard lock(_log_mutex);
        double late = 0;
        for (const auto& [at, by] : _sent_late)
            if (at >= from && at <= to) late = std::max(late, by);
        return late;
    }
    // Requests the same, byte for byte, as the one right before them: a request sent twice.
    int repeated_requests() const { return _repeated.load(); }
    // Every register holds 0 (in place of its own address).
    std::atomic<bool> zeros{false};
    // When set (> 0), every register counts up by one each this many ms, from its own value
    // (n, or n + 5000) to 99 above it and round again: a copy of an earlier answer then differs
    // from the unit's own answer to the same register, as a live device's do.
    std::atomic<int> count_up_ms{0};
    // What a value read from register `address` of the unit may be (with count_up_ms set: its
    // own value or up to 99 above it).
    bool holds(int address, int value, bool also = false) const {
        const int base = address + (also ? 5000 : 0);
        return count_up_ms.load() > 0 ? value >= base && value < base + 100 : value == base;
    }

    static char id_of(int unit) { return static_cast<char>(unit); }
    static std::string with_crc(std::string frame) {
        std::uint16_t crc = 0xFFFF;
        for (unsigned char c : frame) {
            crc ^= c;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
        frame += static_cast<char>(crc & 0xFF);
        frame += static_cast<char>(crc >> 8);
        return frame;
    }

private:
    void serve() {
        std::string buf;
        while (_run) {
            if (frozen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            {
                // A turn is due every 20 ms at most: a longer gap is a unit that did not run.
                const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                std::lock_guard lock(_log_mutex);
                if (_last_turn > 0 && now - _last_turn > 0.05) _stalls.emplace_back(_last_turn, now);
                _last_turn = now;
            }
            PtyPair* pty = _line.serve();
            if (!pty) {
                buf.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            auto wait = std::chrono::milliseconds(20);
            if (!_scheduled.empty())
                wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(_scheduled.begin()->first - std::chrono::steady_clock::now()),
                                  std::chrono::milliseconds(1), wait);
            buf += pty->receive_some(wait);
            send_scheduled(*pty);
            if (_held && !_hold_with_next && std::chrono::steady_clock::now() >= _held_until) send_held(*pty);
            // Done with the held request: the ones it kept waiting are answered now, in order.
            if (!_queued.empty() && (!_held || std::chrono::steady_clock::now() >= _held_until))
                buf.insert(0, std::exchange(_queued, {}));
            while (buf.size() >= 8) {
                if (copy_first_in_turn && own_answer_after_copy_ms.load() >= 0 && !_scheduled.empty()) break;
                // A multiple write carries its values behind a byte count.
                const unsigned char fn = static_cast<unsigned char>(buf[1]);
                const std::size_t size = fn == 0x0F || fn == 0x10 ? 9 + static_cast<unsigned char>(buf[6]) : 8;
                if (buf.size() < size) break;
                const std::string request = buf.substr(0, size);
                buf.erase(0, size);
                // Busy with the held request: this one waits its turn.
                if (_held && std::chrono::steady_clock::now() < _held_until) {
                    _queued += request;
                    continue;
                }
                ++_requests;
                const bool asked_again = request == _last_request;
                if (asked_again) ++_repeated;
                _last_request = request;
                const auto byte = [&](int i) { return static_cast<unsigned char>(request[static_cast<std::size_t>(i)]); };
                const int unit = static_cast<unsigned char>(request[0]);
                if (unit != _unit && unit != also_unit.load()) continue;
                if (unit == _unit) {
                    std::lock_guard lock(_log_mutex);
                    _log.push_back(request);
                    _asked_at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
                }
                if (byte(1) == 0x06 || byte(1) == 0x10) ++_writes;
                if (const int copy = exception_copy_into_next_ms.load(); copy >= 0 && unit == _unit && !_exception_copy.empty()) {
                    _scheduled.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(copy),
                                       std::exchange(_exception_copy, {}));
                    ++_duplicates_sent;
                    _pace_extra_next_ms = late_behind_exception_copy_ms.load();
                }
                if (const int stray = stray_after_request_ms.load(); stray >= 0 && unit == _unit &&
                                                                     ++_requests_since_stray >= stray_every.load()) {
                    _requests_since_stray = 0;
                    const int v = stray_value.load();
                    const std::string frame = with_crc({id_of(unit), '\x03', '\x02', static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)});
                    if (stray_glued) _glued = frame;
                    else _scheduled.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(stray), frame);
                    ++_strays_sent;
                }
                if (const int once = _stray_once_ms.load(); once >= 0 && unit == _unit && byte(1) == 0x03) {
                    _stray_once_ms = -1;
                    const int v = stray_value.load();
                    _scheduled.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(once),
                                       with_crc({id_of(unit), '\x03', '\x02', static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}));
                    ++_strays_sent;
                    _pace_extra_next_ms = _stray_once_late_ms.load();
                }
                if (unit != _unit && byte(1) == 0x03) ++_reads_also;
                const char id = static_cast<char>(unit);
                if (_answers_before_silence.load() == 0) {
                    _answers_before_silence = -1;
                    silent = true;
                }
                if (silent) continue;
                if (byte(1) == 0x06 && ignore_writes) continue;
                if (_answers_before_silence.load() > 0 && --_answers_before_silence == 0)
                    _last_answer_before_silence = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                const int addr = byte(2) << 8 | byte(3);
                if (_busy_reply) {
                    // Done at last, the unit sends the late answer at the next request for another
                    // register, in place of that request's own: the worst moment for the driver.
                    if (std::chrono::steady_clock::now() < _busy_until || addr == _busy_reply_for) continue;
                    try {
                        pty->send(*_busy_reply);
                    } catch (const std::exception&) {
                    }
                    _busy_reply.reset();
                    continue;
                }
                std::string reply;
                if (byte(1) == 0x06 && (refuse_writes || write_exception_code.load() != 0)) {
                    reply = {id, '\x86',
                             refuse_writes ? '\x02' : static_cast<char>(write_exception_code.load())};
                } else if (byte(1) == 0x06) {
                    reply = request.substr(0, 6);
                } else if (byte(1) == 0x10) {
                    ++_multiple_writes;
                    reply = request.substr(0, 6);
                } else if (byte(1) == 0x03 && exception_code.load() != 0 && (exception_at.load() < 0 || addr == exception_at.load()) &&
                           (exception_every.load() <= 1 || (_reads.load() + 1) % exception_every.load() == 0)) {
                    ++_reads;
                    reply = {id, '\x83', static_cast<char>(exception_code.load())};
                    if (exception_copy_into_next_ms.load() >= 0) _exception_copy = with_crc(reply);
                } else if (byte(1) == 0x03) {
                    ++_reads;
                    const int count = byte(4) << 8 | byte(5);
                    const int quiet = silent_address.load();
                    if (quiet >= addr && quiet < addr + count) continue;
                    reply = {id, '\x03', static_cast<char>(2 * count)};
                    for (int a = addr; a < addr + count; ++a) {
                        int v = zeros ? 0 : a + (unit == _unit ? 0 : 5000);
                        if (const auto up = _raised.find(a); up != _raised.end() && unit == _unit) v += up->second;
                        if (const int step = count_up_ms.load(); step > 0)
                            v += static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - _started).count() / step % 100);
                        reply += static_cast<char>(v >> 8);
                        reply += static_cast<char>(v & 0xFF);
                    }
                } else {
                    continue;
                }
                if (byte(1) == 0x03 && addr == _busy_address.load()) {
                    _busy_reply_for = addr;
                    _busy_address = -1;
                    _busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(_busy_ms.load());
                    _busy_reply = with_crc(reply);
                    continue;
                }
                if (byte(1) == 0x03 && addr == _owe_address.load()) {
                    _owe_address = -1;
                    _owed_answer = with_crc(reply);
                    continue;
                }
                if (byte(1) == 0x03 && addr == _hold_address.load()) {
                    _hold_address = -1;
                    if (const int hold = _hold_ms.exchange(0); hold > 0) {
                        _held = with_crc(reply);
                        _held_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold);
                        continue;
                    }
                }
                // Right before the next answer.
                if (_held && _hold_with_next && std::chrono::steady_clock::now() >= _held_until) send_held(*pty);
                if (drop_next.exchange(false)) continue;
                if (const int late = std::max(_delay_next_ms.exchange(0), slow_ms.load()) + _after_copy_ms.exchange(0); late > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(late));
                const std::string framed = with_crc(reply);
                const auto now = std::chrono::steady_clock::now();
                if (byte(1) == 0x03 && (_lag_left.load() > 0 || !_lagged.empty())) {
                    try {
                        if (!_lagged.empty()) pty->send(std::exchange(_lagged, {}));
                    } catch (const std::exception&) {
                    }
                    if (_lag_left.load() > 0) {
                        --_lag_left;
                        _lagged = framed;
                        ++_lagged_sent;
                        continue;
                    }
                }
                if (byte(1) == 0x03 && addr == _starved_address.load() && !_last_of[addr].empty()) {
                    _starved_address = -1;
                    std::string own = reply;
                    if (with_crc(own) == _last_of[addr]) {
                        // A value the register counts to, never the one it last sent.
                        const int v = static_cast<unsigned char>(own[3]) << 8 | static_cast<unsigned char>(own[4]);
                        const int next = holds(addr, v + 1, unit != _unit) ? v + 1 : v - 1;
                        own[3] = static_cast<char>(next >> 8);
                        own[4] = static_cast<char>(next & 0xFF);
                    }
                    _starved_old = _last_of[addr];
                    _starved_own = with_crc(own);
                    _before_last_of[addr] = _last_of[addr];
                    _last_of[addr] = _starved_own;
                    try {
                        pty->send(_starved_old);
                    } catch (const std::exception&) {
                    }
                    ++_duplicates_sent;
                    continue;
                }
                if (byte(1) == 0x03 && addr == _front_address.load() && !_last_of[addr].empty() && reply.size() == 5) {
                    _front_address = -1;
                    try {
                        for (int i = 0; i < _front_copies.load(); ++i) pty->send(_last_of[addr]);
                    } catch (const std::exception&) {
                    }
                    _front_copies_sent += _front_copies.load();
                    ++_raised[addr];
                    const int v = (static_cast<unsigned char>(reply[3]) << 8 | static_cast<unsigned char>(reply[4])) + 1;
                    reply[3] = static_cast<char>(v >> 8);
                    reply[4] = static_cast<char>(v & 0xFF);
                    _last_of[addr] = with_crc(reply);
                    _scheduled.emplace(now + std::chrono::milliseconds(pace_ms.load()), _last_of[addr]);
                    send_scheduled(*pty);
                    continue;
                }
                if (byte(1) == 0x03) {
                    std::string& last = _last_of[addr];
                    std::string& before_last = _before_last_of[addr];
                    const std::string& first = _copy_before_older.load() ? before_last : last;
                    if (addr == _copy_before_address.load() && !first.empty()) {
                        _copy_before_address = -1;
                        if (const int spread = _copy_before_spread_ms.load(); spread > 0) {
                            _scheduled.emplace(now, first.substr(0, 2));
                            _scheduled.emplace(now + std::chrono::milliseconds(spread), first.substr(2));
                        } else {
                            _scheduled.emplace(now, first);
                        }
                        ++_duplicates_sent;
                        _scheduled.emplace(now + std::chrono::milliseconds(_copy_before_ms.load()), framed);
                        // A repeater on the line copies that answer too.
                        if (const int again = repeat_ms.load(); again >= 0) {
                            _scheduled.emplace(now + std::chrono::milliseconds(_copy_before_ms.load() + again), framed);
                            ++_duplicates_sent;
                        }
                        // A unit answers in order: the next answer comes after this one.
                        _delay_next_ms = _copy_before_ms.load();
                        before_last = last;
                        last = framed;
                        send_scheduled(*pty);
                        continue;
                    }
                    before_last = last;
                    last = framed;
                }
                if (const int behind = own_answer_after_copy_ms.load(); behind >= 0 && byte(1) == 0x03) {
                    const auto copy_at = now + std::chrono::milliseconds(copy_first_after_ms.load());
                    if (!_previous.empty()) {
                        _scheduled.emplace(copy_at, _previous);
                        ++_duplicates_sent;
                    }
                    _scheduled.emplace(_previous.empty() ? copy_at : copy_at + std::chrono::milliseconds(behind), framed);
                    _previous = framed;
                    send_scheduled(*pty);
                    continue;
                }
                _previous = framed;
                // A second answer to the same read right behind the first, in one write, its first
                // register one higher: what a retrying gateway that asked the unit again sends.
                std::string sent = std::exchange(_glued, {}) + framed;
                if (!_starved_own.empty() && byte(1) == 0x03) {
                    // This request's own answer comes a little later, at a slow unit's pace.
                    _scheduled.emplace(now + std::chrono::milliseconds(30), sent);
                    sent = std::exchange(_starved_own, {}) + std::exchange(_starved_old, {});
                    ++_starved_sent;
                    try {
                        pty->send(sent);
                    } catch (const std::exception&) {
                    }
                    continue;
                }
                if (addr == second_answer_at.load() && byte(1) == 0x03 && reply.size() >= 5) {
                    std::string second = reply;
                    const int v = (static_cast<unsigned char>(second[3]) << 8 | static_cast<unsigned char>(second[4])) + 1;
                    second[3] = static_cast<char>(v >> 8);
                    second[4] = static_cast<char>(v & 0xFF);
                    sent += with_crc(second);
                    ++_second_answers_sent;
                }
                auto pace = std::chrono::milliseconds(pace_ms.load() + _pace_extra_next_ms.exchange(0));
                // A unit answers in order: a request that came while an answer was still to go is
                // answered at the unit's pace after that one.
                if (now < _in_order_after) pace += std::chrono::ceil<std::chrono::milliseconds>(_in_order_after - now);
                if (!_owed_answer.empty()) {
                    // The late answer first, this request's own behind it.
                    _scheduled.emplace(now + pace, std::exchange(_owed_answer, {}));
                    ++_owed_sent;
                    pace += std::chrono::milliseconds(_owe_ms.load());
                }
                _in_order_after = std::max(_in_order_after, now + pace);
                if (const int noise = noise_after_ms.load(); noise >= 0) {
                    std::string bytes;
                    for (int i = 0; i < 5; ++i) bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(_random));
                    _scheduled.emplace(now + pace + std::chrono::milliseconds(noise), bytes);
                    ++_noise_sent;
                }
                if (const int again = repeat_ms.load(); again >= 0 && (repeat_unit.load() <= 0 || unit == repeat_unit.load())) {
                    const int spread = repeat_spread_ms.load();
                    const int late = spread > 0 ? std::uniform_int_distribution<int>(0, spread)(_random) : 0;
                    _scheduled.emplace(now + pace + std::chrono::milliseconds(again + late), sent);
                    ++_duplicates_sent;
                    if (const int more = repeat_again_ms.load(); more >= 0) {
                        _scheduled.emplace(now + pace + std::chrono::milliseconds(more), sent);
                        ++_duplicates_sent;
                    }
                }
                if (pace.count() > 0) {
                    _scheduled.emplace(now + pace, sent);
                    send_scheduled(*pty);
                    continue;
                }
                try {
                    pty->send(sent);
                    if (duplicate) pty->send(with_crc(reply));
                    if (duplicate_next.exchange(false)) pty->send(with_crc(reply));
                    if (const int copy_ms = duplicate_ms.load(); copy_ms >= 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(copy_ms));
                        pty->send(with_crc(reply));
                        ++_duplicates_sent;
                    }
                    if (byte(1) == 0x03 && addr == _copy_address.load()) {
                        _copy_address = -1;
                        std::this_thread::sleep_for(std::chrono::milliseconds(_copy_ms.load()));
                        pty->send(with_crc(reply));
                        ++_duplicates_sent;
                        _after_copy_ms = _copy_then_ms.load();
                    }
                } catch (const std::exception&) {
                }
            }
        }
    }

    void send_scheduled(PtyPair& pty) {
        while (!_scheduled.empty() && _scheduled.begin()->first <= std::chrono::steady_clock::now()) {
            {
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard lock(_log_mutex);
                _sent_late.emplace_back(std::chrono::duration<double>(now.time_since_epoch()).count(),
                                        std::chrono::duration<double>(now - _scheduled.begin()->first).count());
            }
            try {
                pty.send(_scheduled.begin()->second);
            } catch (const std::exception&) {
            }
            _scheduled.erase(_scheduled.begin());
        }
    }

    void send_held(PtyPair& pty) {
        try {
            pty.send(*_held);
        } catch (const std::exception&) {
        }
        _held.reset();
        ++_held_sent;
    }

    int _unit;
    std::atomic<bool> _run{true};
    std::atomic<int> _delay_next_ms{0};
    std::atomic<int> _busy_address{-1};
    std::atomic<int> _busy_ms{0};
    std::atomic<int> _answers_before_silence{-1};  // -1: no hang set
    std::atomic<double> _last_answer_before_silence{0};
    std::optional<std::string> _busy_reply;  // serving thread only
    int _busy_reply_for = -1;                // the register _busy_reply answers
    std::chrono::steady_clock::time_point _busy_until;
    std::atomic<int> _hold_ms{0};
    std::atomic<int> _hold_address{-1};
    std::atomic<bool> _hold_with_next{false};
    std::optional<std::string> _held;  // serving thread only
    std::string _queued;               // serving thread only: requests sent while an answer was held
    std::chrono::steady_clock::time_point _held_until;
    std::atomic<int> _held_sent{0};
    std::atomic<int> _requests{0};
    mutable std::mutex _log_mutex;
    std::vector<std::pair<double, double>> _stalls;  // under _log_mutex: gaps between turns of the serving
    double _last_turn = 0;                           // under _log_mutex
    std::vector<std::string> _log;
    std::vector<double> _asked_at;  // when each request of its unit came (steady-clock seconds)
    std::vector<std::pair<double, double>> _sent_late;  // when each timed frame went, and how late
    std::atomic<int> _repeated{0};
    std::string _last_request;  // serving thread only
    std::atomic<int> _writes{0};
    std::atomic<int> _multiple_writes{0};
    std::atomic<int> _strays_sent{0};
    std::atomic<int> _noise_sent{0};
    int _requests_since_stray = 0;  // serving thread only
    std::string _glued;             // serving thread only: a stray to send in front of the next answer
    std::string _exception_copy;    // serving thread only: the last exception answer, copied at the next request
    std::atomic<int> _reads{0};
    std::atomic<int> _reads_also{0};
    std::atomic<int> _duplicates_sent{0};
    std::atomic<int> _second_answers_sent{0};
    std::atomic<int> _copy_address{-1};
    std::atomic<int> _copy_ms{0};
    std::atomic<int> _copy_then_ms{0};
    std::atomic<int> _after_copy_ms{0};
    std::string _previous;  // serving thread only: the last answer sent
    std::map<int, std::string> _last_of;  // serving thread only: the last answer of each register
    std::atomic<int> _copy_before_address{-1};
    std::atomic<bool> _copy_before_older{false};
    std::atomic<int> _copy_before_spread_ms{0};
    std::map<int, std::string> _before_last_of;  // serving thread only: the answer before the last
    std::atomic<int> _copy_before_ms{0};
    std::atomic<int> _owe_address{-1};
    std::atomic<int> _owe_ms{0};
    std::atomic<int> _owed_sent{0};
    std::atomic<int> _lag_left{0};
    std::atomic<int> _stray_once_ms{-1};
    std::atomic<int> _stray_once_late_ms{0};
    std::atomic<int> _pace_extra_next_ms{0};
    std::chrono::steady_clock::time_point _in_order_after{};  // serving thread only
    std::atomic<int> _lagged_sent{0};
    std::string _lagged;  // serving thread only: the last read's answer, sent at the next request
    std::atomic<int> _front_address{-1};
    std::atomic<int> _front_copies{0};
    std::atomic<int> _front_copies_sent{0};
    std::map<int, int> _raised;  // serving thread only: what each register has counted up by
    std::string _owed_answer;  // serving thread only: the owed read's answer, still to send
    std::atomic<int> _starved_address{-1};
    std::atomic<int> _starved_sent{0};
    std::string _starved_own;  // serving thread only: the starved read's own answer, still to send
    std::string _starved_old;  // serving thread only: the answer it was given in its place
    std::minstd_rand _random{228};  // serving thread only
    const std::chrono::steady_clock::time_point _started = std::chrono::steady_clock::now();
    std::multimap<std::chrono::steady_clock::time_point, std::string> _scheduled;  // serving thread only
    PluggablePty _line;
    std::thread _thread;  // last: started once the rest is in place
};

}  // namespace velquor::test
