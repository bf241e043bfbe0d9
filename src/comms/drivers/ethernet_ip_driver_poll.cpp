// EtherNetIPDriver: the poll loop and its supervision (health log, watchdog session replacement,
// output refresh, heartbeat, stall test).
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "core/error_log.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "protocols/cip_session.h"

namespace velquor {
namespace {

Logger& enip_poll_log() { return get_logger("comms.EtherNetIPDriver"); }

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

}  // namespace

bool EtherNetIPDriver::_sleep(const std::stop_token& stop, double seconds) { return PollThread::sleep_for(stop, seconds); }

void EtherNetIPDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    // One run at a time: the previous run's thread ends at its next check (its sleep is cut
    // short) and is joined, unless this is that thread.
    _poll.stop_and_wait(std::chrono::milliseconds(5000));
    _polling = true;
    _poll_started_at = _monotonic_now();
    _poll_ever_started = true;
    const double interval = static_cast<double>(interval_ms) / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void EtherNetIPDriver::stop_polling() {
    _polling = false;
    _poll.request_stop();
}

bool EtherNetIPDriver::poll_stalled() const {
    if (!_polling || !_poll_ever_started) return false;
    if (!_poll.alive()) return true;
    return _monotonic_now() - std::max(_last_poll_at.load(), _poll_started_at.load()) > _POLL_STALL_S;
}

void EtherNetIPDriver::_note_poll_cycle(bool any_tag_succeeded, bool device_answered) {
    const bool was = _connected.load();
    BaseDriver::_note_poll_cycle(any_tag_succeeded, device_answered);
    if (any_tag_succeeded) _reopen_tried = false;
    const bool now = _connected.load();
    if (was && !now) {
        const std::string error = last_error();
        enip_poll_log().warning("{}: DISCONNECTED after {} failed poll cycles. Last error: {}", _host,
                           consecutive_failed_cycles(), error.empty() ? "none" : error);
    } else if (!was && now) {
        enip_poll_log().info("{}: RECONNECTED", _host);
    }
}

void EtherNetIPDriver::_replace_session_after_watchdog(double gap) {
    enip_poll_log().warning("{}: no reply for {:.1f}s, longer than the device watchdog ({} ms) -- the device has probably "
                       "faulted (BF); opening a fresh session",
                       _host, gap, static_cast<std::int64_t>(_watchdog_s * 1000.0));
    std::shared_ptr<protocols::CipSession> old;
    {
        std::lock_guard lock(_cip_lock);
        old = std::atomic_exchange(&_cip, std::shared_ptr<protocols::CipSession>());
        _session_lost = true;
        _reopen_tried = false;
    }
    _close_session(old);
}

void EtherNetIPDriver::_maybe_refresh_outputs() {
    if (!_refresh_outputs || _output_instance == 0 || !session_open()) return;
    {
        std::lock_guard lock(_cache_mutex);
        if (!_out_cache) return;
    }
    const double now = _monotonic_now();
    LivenessSource liveness;
    {
        std::lock_guard lock(_callback_mutex);
        liveness = _liveness;
    }
    // A stalled studio stops the refresh, so that the device's own output watchdog brings it to
    // its safe state instead of holding outputs the studio no longer decides.
    if (liveness) {
        const double stamp = liveness();
        if (stamp <= 0.0 || now - stamp >= _LIVENESS_MAX_AGE_S) return;
    }
    if (now - _last_out_sent_at.load() >= _OUTPUT_REFRESH_S && !_pending_out.load()) {
        _pending_out = true;
        _wake_writer();
    }
}

void EtherNetIPDriver::_maybe_log_heartbeat(const std::vector<std::uint8_t>* raw_in) {
    if (raw_in) {
        if (_hb_last_in && *_hb_last_in != *raw_in) ++_hb_in_changes;
        _hb_last_in = *raw_in;
    }
    const double now = _monotonic_now();
    if (now - _hb_at < _HEARTBEAT_S) return;
    const double last_out = _last_out_write_at.load();
    const std::string last = last_out == 0.0 ? std::string("never") : fmt::format("{:.1f}s ago", now - last_out);
    const auto status = _last_status.load();
    const auto out = output_copy();
    enip_poll_log().info("{}: heartbeat {:.0f}s: cycles ok={} fail={}, input changes={}, writes ok={} fail={} (last {}), "
                    "longest silence {:.1f}s, connected={}, session={}, status={}, in={}, out={}",
                    _host, now - _hb_at, _hb_ok, _hb_fail, _hb_in_changes, _hb_writes_ok.exchange(0),
                    _hb_writes_fail.exchange(0), last, _hb_max_gap.exchange(0.0), _connected.load() ? "True" : "False",
                    session_open() ? "open" : "closed", status ? fmt::format("0x{:04X}", *status) : std::string("-"),
                    _hb_last_in ? hex_bytes(*_hb_last_in) : std::string("-"), out ? hex_bytes(*out) : std::string("-"));
    _hb_at = now;
    _hb_ok = _hb_fail = _hb_in_changes = 0;
}

void EtherNetIPDriver::_field_not_held(const std::string& tag, const char* assembly, std::size_t size,
                                       const std::string& why) {
    // Shown without value once a poll run; told once, until the address reads again: a poll
    // started again at start-up tells nothing new.
    if (!_shown_without_value.insert(tag).second) return;
    if (!_told_not_held.insert(tag).second) {
        _notify(tag, Json());
        return;
    }
    _set_last_error(fmt::format("{}: refused -- the address is not held by the {}-byte {} assembly ({}); it has no value",
                                tag, size, assembly, why));
    _notify(tag, Json());
}

void EtherNetIPDriver::_poll_loop(const std::stop_token& stop, std::vector<std::string> tags, double interval) {
    std::vector<std::pair<std::string, enip::TagAddress>> in, out, cfg;
    for (const auto& t : tags) {
        try {
            enip::TagAddress a = enip::_parse_tag(t);
            auto& list = a.region == "IN" ? in : a.region == "OUT" ? out : cfg;
            list.emplace_back(t, std::move(a));
        } catch (const std::invalid_argument&) {
        }
    }
    for (const auto& [t, a] : cfg) {
        if (auto v = read_tag(t)) _notify(t, *v);
    }
    const bool any = !in.empty() || !out.empty() || !cfg.empty();
    std::vector<std::uint8_t> field;
    _shown_without_value.clear();
    {
        std::lock_guard lock(_cache_mutex);
        _polled_out = out;
    }
    while (_polling && !stop.stop_requested()) {
        try {
            const double gap = _watchdog_gap.exchange(-1.0);
            if (gap >= 0.0) _replace_session_after_watchdog(gap);
            // A lost session is opened again at every cycle until it opens (the cycles back off):
            // the device comes back without anyone's help.
            if (!session_open() && _session_lost) {
                // What the adapter holds is known again only from its answer.
                _out_lost_with_session();
                _reopen_tried = true;
                _try_reopen_session();
            }
            bool success = false;
            // The adapter answered the read with an error status: an answer, and no inputs.
            bool replied = false;
            const std::uint64_t misses_before = _poll_misses.load();
            std::optional<std::vector<std::uint8_t>> raw;
            if (!in.empty()) {
                raw = _read_assembly_bytes(_input_instance, _input_size, true, &replied);
                if (raw) {
                    success = true;
                    for (const auto& [t, a] : in) {
                        const std::size_t from = std::min<std::size_t>(a.offset, raw->size());
                        const std::size_t n = std::min<std::size_t>(a.length, raw->size() - from);
                        std::optional<Json> v;
                        try {
                            v = enip::_decode(a.dtype, raw->data() + from, n, a.bit);
                        } catch (const std::exception& e) {
                            // An address the assembly does not hold is that address's fault
                            // alone: it has no value, and the device and its other fields stay.
                            _field_not_held(t, "Input", raw->size(), e.what());
                            continue;
                        }
                        if (v) {
                            _shown_without_value.erase(t);
                            if (!_told_not_held.empty()) _told_not_held.erase(t);
                            _notify(t, *v);
                        }
                    }
                } else if (replied) {
                    for (const auto& [t, a] : in)
                        if (_shown_without_value.insert(t).second) _notify(t, Json());
                }
            } else if (!out.empty() || !cfg.empty()) {
                success = _check_alive(true);
            }
            // An output a send left in doubt is settled by asking the adapter, whether or not a
            // refresh or a later write would send again.
            if (success && !out.empty()) _read_out_in_doubt();
            if (!out.empty()) {
                // What the adapter took, not a write still on its way to it, all of one send (an
                // array sent whole is never delivered half from the one before); a field a send
                // left without an answer may have changed has no value until a send is answered.
                std::vector<std::pair<const std::string*, std::optional<Json>>> seen;
                std::vector<std::pair<const std::string*, std::string>> not_held;
                std::size_t took = 0;
                // A send whose answer is on its way settles its fields: waited for as long as
                // this adapter takes to answer, so that a healthy one's outputs never blink
                // without a value; past that they are in doubt until it answers.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(_usual_answer_wait_s(_SOCKET_TIMEOUT_S)));
                for (;;) {
                    {
                        std::lock_guard lock(_cache_mutex);
                        if (!_out_in_flight) break;
                    }
                    if (std::chrono::steady_clock::now() >= until || stop.stop_requested()) break;
                    std::unique_lock sent(_sent_mutex);
                    _sent_cv.wait_for(sent, std::chrono::milliseconds(5));
                }
                {
                    std::lock_guard lock(_cache_mutex);
                    if (_out_device) {
                        took = _out_device->size();
                        for (const auto& [t, a] : out) {
                            try {
                                seen.emplace_back(&t, _confirmed_out_field(a, field));
                            } catch (const std::exception& e) {
                                not_held.emplace_back(&t, e.what());
                            }
                        }
                    }
                }
                for (const auto& [t, why] : not_held) _field_not_held(*t, "Output", took, why);
                for (const auto& [t, v] : seen) {
                    if (!v) continue;
                    if (v->is_null()) {
                        if (_shown_without_value.insert(*t).second) _notify(*t, Json());
                        continue;
                    }
                    _shown_without_value.erase(*t);
                    if (!_told_not_held.empty()) _told_not_held.erase(*t);
                    _notify(*t, *v);
                }
            }
            if (any) {
                // A cycle whose request went unanswered, or whose session was dropped, got no answer.
                _note_poll_cycle(success || replied,
                                 success || replied || (session_open() && _poll_misses.load() == misses_before));
                ++(success ? _hb_ok : _hb_fail);
                _maybe_log_heartbeat(raw ? &*raw : nullptr);
                if (success) {
                    _check_device_status();
                    _maybe_refresh_outputs();
                }
            }
        } catch (const std::exception& e) {
            _set_last_error(std::string("poll cycle: ") + e.what());
            if (any) {
                _note_poll_cycle(false);
                ++_hb_fail;
            }
        }
        if (_sleep(stop, _pause_after_cycle_s(interval))) return;
    }
}

}  // namespace velquor
