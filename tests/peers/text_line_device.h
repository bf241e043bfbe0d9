#pragma once
// A text instrument on a socat pty pair for the raw serial fault tests. It answers in order, one
// command at a time: "R<n>?" (ended by CR) gets 100 + n, so a reply always tells which command it
// answers, followed by `line_end` (CR, or CRLF as many instruments send whatever they are set to).
// Faults on demand: one command never answered, no answers at all, the next answer late, a busy
// spell (one command answered late while every command sent meanwhile is dropped), one command's
// answer held back while the others are answered, every answer sent twice (the instrument held up
// for the copy, or a line repeater that copies it later without holding anything up), one answer's
// copy held until the next command has come (a device or repeater held up on a busy machine, at a
// moment the test chooses), the answer to a command asked twice in a row held until the next
// command has come (a device that answers both askings, the second late), and the port unplugged and plugged in again at the same name.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "peers/pty_pair.h"

namespace velquor::test {

class TextLineDevice {
public:
    explicit TextLineDevice(const std::filesystem::path& dir, std::string line_end = "\r")
        : _line_end(std::move(line_end)), _line(dir), _thread([this] { serve(); }) {}
    ~TextLineDevice() {
        _run = false;
        _thread.join();
    }
    TextLineDevice(const TextLineDevice&) = delete;
    TextLineDevice& operator=(const TextLineDevice&) = delete;

    std::string port() const { return _line.port(); }

    std::atomic<int> silent_command{-1};  // n of the "R<n>?" never answered
    std::atomic<bool> silent{false};
    // Answers `n` more commands, then falls silent (sets `silent`).
    void fall_silent_after(int n) { _answers_before_silence = n; }
    // When the device took the last request it answered before the hang fall_silent_after set
    // (steady-clock seconds; 0: none yet).
    double last_answer_before_silence() const { return _last_answer_before_silence.load(); }
    void delay_next_answer(int ms) { _delay_next_ms = ms; }
    // Every command answered 100, as a bank of channels that all read the same.
    std::atomic<bool> same_answer{false};
    // A slow device: every answer `ms` late (0: at once).
    std::atomic<int> slow_ms{0};
    // The next request is never answered; the ones after it are.
    std::atomic<bool> drop_next{false};
    // The next answer is sent twice, the copy right behind it.
    std::atomic<bool> duplicate_next{false};
    // The next "R<n>?" is answered `ms` late, at the first other command after that, and what
    // the device is sent until then is dropped.
    void busy_at(int n, int ms) {
        _busy_ms = ms;
        _busy_command = n;
    }
    // The next "R<n>?" is answered `ms` late while the commands after it are answered at once,
    // right before the answer of the first command that comes once the time is up.
    void hold_next_answer(int n, int ms) {
        _hold_ms = ms;
        _hold_command = n;
    }
    int held_sent() const { return _held_sent.load(); }
    // Every answer sent twice, the copy `ms` after it (0: right behind it); -1: once.
    std::atomic<int> duplicate_ms{-1};
    // When set (>= 0), every second copy comes that late instead (the first one at duplicate_ms).
    std::atomic<int> duplicate_late_ms{-1};
    int duplicates_sent() const { return _duplicates_sent.load(); }
    // A line repeater: a byte-identical copy of every answer `ms` after it, the answers behind it
    // going out as ever (-1: none).
    std::atomic<int> repeat_ms{-1};
    int repeats_sent() const { return _repeats_sent.load(); }
    // The next answer gets a copy (in place of its own copy, when it has one) that waits until the
    // next command has come: it goes out `after_command_ms` after that command, and the answer to
    // that command `answer_after_ms` after the copy (and slow_ms on top). Whether the device
    // otherwise copies or not.
    void hold_next_copy(int after_command_ms, int answer_after_ms) {
        _hold_after_ms = after_command_ms;
        _hold_answer_ms = answer_after_ms;
        _hold_copy = true;
    }
    int held_copies_sent() const { return _held_copies_sent.load(); }
    // The next command asked twice in a row (the driver asking again) has the answer to its second
    // asking held until the next command has come: it goes out `after_command_ms` after that
    // command, with its copy when the device copies (duplicate_ms, repeat_ms), ahead of that
    // command's own answer. -1: that answer is never sent.
    void hold_next_repeat_answer(int after_command_ms) {
        _repeat_after_ms = after_command_ms;
        _hold_repeat = true;
    }
    // Answers to a second asking held (or dropped) by hold_next_repeat_answer.
    int repeat_answers_held() const { return _repeat_answers_held.load(); }
    // The most a copy (duplicate_ms, repeat_ms) went out later than it was meant to, in seconds:
    // on a loaded machine the device's own thread may be late, and a copy meant for the quiet
    // line behind its reply then comes behind the next command instead.
    double longest_copy_late_s() const { return _longest_copy_late_s.load(); }
    void unplug() { _line.unplug(); }
    void plug_in() { _line.plug_in(); }
    // How many times "R<n>?" was asked.
    int asked(int n) const { return n >= 0 && n < 10 ? _asked[n].load() : 0; }

private:
    void serve() {
        while (_run) {
            PtyPair* pty = _line.serve();
            if (!pty) {
                _pty_read = nullptr;
                _pending.clear();
                _repeats.clear();
                _held_copy.reset();
                _held_repeat.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (pty != _pty_read) {
                _pty_read = pty;
                _pending.clear();  // a fresh line: nothing of the old one is in it
            }
            // The repeater's copies that are due go out between the answers, never inside one.
            auto wait = std::chrono::milliseconds(20);
            while (!_repeats.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(_repeats.front().first - std::chrono::steady_clock::now());
                if (left.count() > 0) {
                    wait = std::min(wait, left);
                    break;
                }
                try {
                    late_by(std::chrono::steady_clock::now() - _repeats.front().first);
                    pty->send(_repeats.front().second);
                    ++_repeats_sent;
                } catch (const std::exception&) {
                }
                _repeats.pop_front();
            }
            // A command split across two waits (the thread preempted between its bytes) is
            // still one command: its start is kept until its terminator comes.
            _pending += pty->receive_until("\r", wait);
            if (_pending.empty() || _pending.back() != '\r') continue;
            const std::string cmd = std::exchange(_pending, std::string());
            if (cmd.size() != 4 || cmd[0] != 'R' || cmd[2] != '?' || cmd[1] < '0' || cmd[1] > '9') continue;
            const int n = cmd[1] - '0';
            ++_asked[n];
            const int before = std::exchange(_last_asked, n);
            if (_held_repeat) {
                std::this_thread::sleep_for(std::chrono::milliseconds(_repeat_after_ms.load()));
                try {
                    send_answer(*pty, *_held_repeat);
                } catch (const std::exception&) {
                }
                _held_repeat.reset();
            }
            if (_held_copy) {
                std::this_thread::sleep_for(std::chrono::milliseconds(_hold_after_ms.load()));
                try {
                    pty->send(*_held_copy);
                } catch (const std::exception&) {
                }
                _held_copy.reset();
                ++_held_copies_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(_hold_answer_ms.load()));
            }
            if (_busy_reply) {
                // Done at last, the device sends the late reply at the next other command, in
                // place of that command's own: the worst moment for the driver.
                if (std::chrono::steady_clock::now() < _busy_until || n == _busy_reply_for) continue;
                try {
                    pty->send(*_busy_reply);
                } catch (const std::exception&) {
                }
                _busy_reply.reset();
                continue;
            }
            if (_answers_before_silence.load() == 0) {
                _answers_before_silence = -1;
                silent = true;
            }
            if (silent || n == silent_command) continue;
            if (_answers_before_silence.load() > 0 && --_answers_before_silence == 0)
                _last_answer_before_silence = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            if (n == _busy_command.load()) {
                _busy_reply_for = n;
                _busy_command = -1;
                _busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(_busy_ms.load());
                _busy_reply = std::to_string(100 + n) + _line_end;
                continue;
            }
            if (n == _hold_command.load()) {
                _hold_command = -1;
                _held_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(_hold_ms.load());
                _held = std::to_string(100 + n) + _line_end;
                continue;
            }
            if (_held && std::chrono::steady_clock::now() >= _held_until) {
                try {
                    pty->send(*_held);
                } catch (const std::exception&) {
                }
                _held.reset();
                ++_held_sent;
            }
            if (drop_next.exchange(false)) continue;
            if (const int late = std::max(_delay_next_ms.exchange(0), slow_ms.load()); late > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(late));
            try {
                const std::string answer = std::to_string(same_answer ? 100 : 100 + n) + _line_end;
                if (n == before && _hold_repeat.exchange(false)) {
                    ++_repeat_answers_held;
                    if (_repeat_after_ms.load() >= 0) _held_repeat = answer;
                    continue;
                }
                pty->send(answer);
                if (_hold_copy.exchange(false)) {
                    _held_copy = answer;
                    continue;
                }
                if (const int ms = repeat_ms.load(); ms >= 0)
                    _repeats.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), answer);
                if (duplicate_next.exchange(false)) pty->send(answer);
                int copy_ms = duplicate_ms.load();
                if (copy_ms >= 0 && duplicate_late_ms.load() >= 0 && _duplicates_sent.load() % 2 == 1)
                    copy_ms = duplicate_late_ms.load();
                if (copy_ms >= 0) {
                    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(copy_ms);
                    if (copy_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(copy_ms));
                    late_by(std::chrono::steady_clock::now() - due);
                    pty->send(answer);
                    ++_duplicates_sent;
                }
            } catch (const std::exception&) {
            }
        }
    }

    // An answer with the copy the device or repeater gives it.
    void send_answer(PtyPair& pty, const std::string& answer) {
        pty.send(answer);
        if (const int ms = repeat_ms.load(); ms >= 0)
            _repeats.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), answer);
        if (const int ms = duplicate_ms.load(); ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            pty.send(answer);
            ++_duplicates_sent;
        }
    }

    void late_by(std::chrono::steady_clock::duration d) {
        const double s = std::chrono::duration<double>(d).count();
        if (s > _longest_copy_late_s.load()) _longest_copy_late_s = s;
    }

    std::atomic<double> _longest_copy_late_s{0};
    std::string _line_end;
    std::atomic<bool> _run{true};
    std::atomic<int> _delay_next_ms{0};
    std::atomic<int> _busy_command{-1};
    std::atomic<int> _busy_ms{0};
    std::atomic<int> _hold_command{-1};
    std::atomic<int> _hold_ms{0};
    std::atomic<int> _held_sent{0};
    std::atomic<int> _duplicates_sent{0};
    std::atomic<int> _repeats_sent{0};
    std::atomic<bool> _hold_copy{false};
    std::atomic<int> _hold_after_ms{0};
    std::atomic<int> _hold_answer_ms{0};
    std::atomic<int> _held_copies_sent{0};
    std::optional<std::string> _held_copy;  // serving thread only: the copy waiting for the next command
    std::atomic<bool> _hold_repeat{false};
    std::atomic<int> _repeat_after_ms{0};
    std::atomic<int> _repeat_answers_held{0};
    std::optional<std::string> _held_repeat;  // serving thread only: the second asking's answer, held
    int _last_asked = -1;                     // serving thread only: the n of the command before
    // Serving thread only: the repeater's copies still to go, by when.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> _repeats;
    std::optional<std::string> _held;  // serving thread only
    std::chrono::steady_clock::time_point _held_until;
    std::atomic<int> _answers_before_silence{-1};  // -1: no hang set
    std::atomic<double> _last_answer_before_silence{0};
    std::optional<std::string> _busy_reply;  // serving thread only
    int _busy_reply_for = -1;                // the n of the command _busy_reply answers
    std::string _pending;                    // serving thread only: a command still arriving
    const PtyPair* _pty_read = nullptr;      // serving thread only: the line _pending came from
    std::chrono::steady_clock::time_point _busy_until;
    std::atomic<int> _asked[10] = {};
    PluggablePty _line;
    std::thread _thread;            // last: started once the rest is in place
};

}  // namespace velquor::test
