// EtherNetIPDriver: state, the request path, the session (connect, reopen, disconnect) and the
// Identity status supervision.
#include "comms/drivers/ethernet_ip_driver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/error_log.h"
#include "comms/driver_support.h"
#include "protocols/cip_session.h"

namespace velquor {
namespace {

Logger& enip_log() { return get_logger("comms.EtherNetIPDriver"); }


std::chrono::steady_clock::duration enip_seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

std::uint32_t setting_u32(const Json& settings, std::string_view key, std::int64_t fallback) {
    const std::int64_t v = setting_int(settings, key, fallback);
    if (v < 0 || v > 0xFFFFFFFFll) throw std::invalid_argument(fmt::format("{} {} is out of range", key, v));
    return static_cast<std::uint32_t>(v);
}

}  // namespace

thread_local double EtherNetIPDriver::_request_waited_s = EtherNetIPDriver::_SOCKET_TIMEOUT_S;

EtherNetIPDriver::EtherNetIPDriver() : _writer("comms.EtherNetIPDriver"), _poll("comms.EtherNetIPDriver") {
    _hb_at = _monotonic_now();
}

EtherNetIPDriver::~EtherNetIPDriver() {
    _polling = false;
    _writing = false;
    _poll.request_stop();
    _writer.request_stop();
    _wake_writer();
    // A stuck request ends at once; the PollThread members join (never their own thread).
    if (auto session = std::atomic_load(&_cip)) session->force_close();
    _poll.stop_and_wait(std::chrono::milliseconds(5000));
    _writer.stop_and_wait(std::chrono::milliseconds(5000));
    if (auto session = std::atomic_exchange(&_cip, std::shared_ptr<protocols::CipSession>())) _close_session(session);
}

void EtherNetIPDriver::_console(const std::string& line) const { print_console_line("[EtherNetIP] " + line); }

std::size_t EtherNetIPDriver::_largest_assembly() const {
    return std::max({_input_size, _output_size, _config_size});
}

void EtherNetIPDriver::_close_session(const std::shared_ptr<protocols::CipSession>& session,
                                      std::chrono::steady_clock::duration reply_wait) noexcept {
    try {
        if (session) session->close(reply_wait);
    } catch (...) {
    }
}

std::shared_ptr<protocols::CipSession> EtherNetIPDriver::_open_session(double connect_timeout) {
    auto session = std::make_shared<protocols::CipSession>(_host);
    session->set_timeout(enip_seconds(_SOCKET_TIMEOUT_S));
    // A reply later than its request's time-out is passed over, but it is an answer: an adapter
    // its silence showed down is shown back by it, not at the answer of a later request.
    session->set_late_reply_callback([this] {
        if (!is_connected()) _device_answered();
    });
    // Published before its handshake, so that the owner's stop cuts an opening under way.
    std::atomic_store(&_opening, session);
    if (io_interrupted()) session->force_close();
    try {
        session->open(enip_seconds(connect_timeout), _largest_assembly());
    } catch (...) {
        std::atomic_store(&_opening, std::shared_ptr<protocols::CipSession>());
        _close_session(session);
        throw;
    }
    std::atomic_store(&_opening, std::shared_ptr<protocols::CipSession>());
    // The connect time-out covered the open only; every request waits the socket time-out.
    session->set_timeout(enip_seconds(_SOCKET_TIMEOUT_S));
    return session;
}

bool EtherNetIPDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool EtherNetIPDriver::_open_link(const Json& settings) {
    _host = setting_text(settings, "host", DEFAULT_HOST);
    _input_instance = setting_u32(settings, "input_instance", 100);
    _input_size = setting_u32(settings, "input_size", 0);
    _output_instance = setting_u32(settings, "output_instance", 0);
    _output_size = setting_u32(settings, "output_size", 0);
    _config_instance = setting_u32(settings, "config_instance", 0);
    _config_size = setting_u32(settings, "config_size", 0);
    std::int64_t watchdog_ms = 0;
    if (const auto it = settings.find("watchdog_ms"); it != settings.end() && !it->is_null()) {
        const bool blank = it->is_string() && it->get<std::string>().find_first_not_of(" \t") == std::string::npos;
        if (!blank) watchdog_ms = setting_int(settings, "watchdog_ms", 0);
    }
    _watchdog_s = static_cast<double>(std::max<std::int64_t>(0, watchdog_ms)) / 1000.0;
    const auto refresh = settings.find("refresh_outputs");
    _refresh_outputs = refresh != settings.end() && refresh->is_boolean() ? refresh->get<bool>()
                       : refresh != settings.end() && refresh->is_number() ? refresh->get<double>() != 0.0
                                                                           : false;
    _cfg_written = false;
    _cfg_known = false;
    _session_lost = false;
    _reopen_tried = false;
    {
        std::lock_guard lock(_cip_lock);
        _last_reply_at = 0.0;
    }

    try {
        std::atomic_store(&_cip, _open_session(_SOCKET_TIMEOUT_S));
    } catch (const std::exception& e) {
        _console(std::string("connect error: ") + e.what());
        _set_last_error(_host + ": connect: " + _error_chain(e));
        std::atomic_store(&_cip, std::shared_ptr<protocols::CipSession>());
        return false;
    }
    enip_log().info("{}: CONNECTED", _host);

    if (_output_instance != 0 && _output_size != 0) {
        auto bytes = _read_assembly_bytes(_output_instance, _output_size);
        if (!bytes) {
            // Outputs start off: a zero Output assembly is the device's de-energised state.
            _console(fmt::format("could not read back Output assembly {} at connect -- seeding a zero-filled {}-byte "
                                 "buffer instead. The first write from this session may clobber other fields in this "
                                 "assembly until corrected.",
                                 _output_instance, _output_size));
            bytes.emplace(_output_size, 0);
        }
        std::lock_guard lock(_cache_mutex);
        _out_device = bytes;
        _out_held = bytes;
        _out_held_carried = _out_asked.load();
        _out_on_link.reset();
        _out_in_flight = false;
        _out_doubt.clear();
        _out_last_begun = false;
        _out_last_mask.clear();
        _out_unreadable = false;
        _cfg_last_begun = false;
        _out_reread = false;
        _out_cache = std::move(bytes);
    }
    if (_config_instance != 0 && _config_size != 0) {
        if (!_read_back_config()) {
            _console(fmt::format("could not read back Configuration assembly {} at connect -- seeding a zero-filled "
                                 "{}-byte buffer instead.",
                                 _config_instance, _config_size));
            std::lock_guard lock(_cache_mutex);
            _cfg_cache.emplace(_config_size, 0);
        }
    }

    _writing = true;
    _pending_out = false;
    _pending_cfg = false;
    _pending_cfg_readback = false;
    {
        std::lock_guard lock(_wake_mutex);
        _wake = false;
    }
    _writer.start(device_thread_name("cipw"), [this](std::stop_token stop) { _writer_loop(stop); });
    return true;
}

bool EtherNetIPDriver::_read_back_config() {
    auto bytes = _read_assembly_bytes(_config_instance, _config_size);
    if (!bytes) return false;
    std::lock_guard lock(_cache_mutex);
    _cfg_cache = std::move(bytes);
    _cfg_known = true;
    return true;
}

void EtherNetIPDriver::disconnect() {
    _closing_by_owner();
    _polling = false;
    _poll.request_stop();
    _writing = false;
    _writer.request_stop();
    _wake_writer();
    if (auto session = std::atomic_exchange(&_cip, std::shared_ptr<protocols::CipSession>())) {
        std::unique_lock lock(_cip_lock, std::defer_lock);
        // Plain try_lock in short steps: the same bound, and every checker sees the lock.
        // A request waiting on a silent adapter is cut short rather than waited out: stopping
        // takes no longer than the request in flight has already waited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (!lock.try_lock() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (lock.owns_lock()) {
            _close_session(session);
        } else {
            _console("disconnect: a CIP request is still stuck -- force-closing its socket");
            // The socket is shut down here; its descriptor closes when the stuck request lets go.
            session->force_close();
        }
    }
    _writer.stop_and_wait(std::chrono::milliseconds(5000));
    _poll.stop_and_wait(std::chrono::milliseconds(5000));
    // A reopen that passed its test just before the session was detached.
    if (auto late = std::atomic_exchange(&_cip, std::shared_ptr<protocols::CipSession>())) _close_session(late);
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(_cache_mutex);
        asked = _out_asked.load();
        _out_cache.reset();
        _out_device.reset();
        _out_held.reset();
        _out_on_link.reset();
        _out_doubt.clear();
        _cfg_cache.reset();
    }
    // Writes the writer had not sent when it ended never go: their waiters are told so now,
    // not after their whole wait for a send that cannot come.
    bool unsent = false;
    {
        std::lock_guard lock(_sent_mutex);
        unsent = _out_sent < asked;
    }
    if (unsent) {
        OutSendEnd end;
        end.carried = asked;
        _end_out_send(std::move(end));
    }
}

void EtherNetIPDriver::_interrupt_link() {
    if (auto session = std::atomic_load(&_cip)) session->force_close();
    if (auto session = std::atomic_load(&_opening)) session->force_close();
}

void EtherNetIPDriver::_drop_session_locked() {
    std::atomic_store(&_cip, std::shared_ptr<protocols::CipSession>());
    _session_lost = true;
}

std::optional<protocols::CipMessageReply> EtherNetIPDriver::_cip_request(
    std::uint8_t service, std::uint16_t class_id, std::uint32_t instance, std::uint16_t attribute,
    const std::vector<std::uint8_t>& data, std::size_t response_size, const std::string& label, bool poll,
    const std::function<bool()>* at_send) {
    std::unique_lock lock(_cip_lock, std::defer_lock);
    if (poll) {
        // A write holds the session for its whole time-out while it waits for its own answer. A
        // poll request behind one the adapter left unanswered waits for it no longer than it would
        // wait for an answer of its own, and is unanswered too when the adapter has answered
        // nothing by then: the adapter is shown down in its time, and the write keeps its wait.
        // (An adapter that answers its polls is only slow with writes: the poll waits its turn.)
        const double wait_s = _request_wait_s(_SOCKET_TIMEOUT_S);
        if (!_lock_for_poll(lock, wait_s)) {
            if (!_last_poll_missed.load()) {
                lock.lock();
            } else {
                _note_request(false);
                ++_poll_misses;
                throw std::runtime_error(fmt::format("no answer within {:.1f} s: a write still waits for its own", wait_s));
            }
        }
    } else {
        lock.lock();
    }
    // Judged once the session is this request's: a poll request that waited behind one of the
    // run's last writes must not go between them.
    if (poll && polls_ended()) return std::nullopt;
    const auto session = std::atomic_load(&_cip);
    if (!session) return std::nullopt;
    if (at_send && !(*at_send)()) return std::nullopt;
    // A poll request to an adapter in doubt waits only what is left of the time it has to be
    // shown down in, judged now that the session is this request's. A write gets its whole
    // time-out for its own answer, whatever the request before it met: an adapter that is merely
    // slow must not be told it may not have taken it. The shorter wait is for this request alone.
    const bool judged = poll;
    struct Wait {
        protocols::CipSession& session;
        bool set;
        ~Wait() {
            if (set) session.set_timeout(enip_seconds(_SOCKET_TIMEOUT_S));
        }
    } const wait{*session, judged};
    _request_waited_s = judged ? _request_wait_s(_SOCKET_TIMEOUT_S) : _SOCKET_TIMEOUT_S;
    if (judged) session->set_timeout(enip_seconds(_request_waited_s));
    try {
        auto reply = session->generic_message(service, class_id, instance, attribute, data, response_size, label);
        _note_reply();
        // Timed from the wait above: how fast the adapter answers, for the waits while in doubt.
        if (poll) {
            _note_request(true);
            _last_poll_missed = false;
        } else if (service == enip::_SET_ATTR_SINGLE) {
            // Whatever the poll requests around it met, in whichever order: the adapter is there.
            _device_answered();
        }
        return reply;
    } catch (const protocols::CipConnectionError& e) {
        if (e.timed_out()) {
            // A request without an answer: the session stays (a reply that comes after all is
            // passed over by its sender context), and the silence record counts the miss; an
            // assembly write the writer thread sent is a write's miss, whichever thread sent it.
            _note_request(false, service == enip::_SET_ATTR_SINGLE);
            if (poll) {
                ++_poll_misses;
                _last_poll_missed = true;
            }
            throw;
        }
        // Closed, reset or out of step: this session is never used again, and the device is
        // shown down at once.
        if (std::atomic_load(&_cip) == session) _drop_session_locked();
        _close_session(session);
        _transport_closed(e.what());
        throw;
    }
}

bool EtherNetIPDriver::_lock_for_poll(std::unique_lock<std::timed_mutex>& lock, double wait_s) {
    // A send that holds the session longer than this adapter takes to answer leaves the outputs
    // it changes in doubt: told while the poll waits for it, not once it is over.
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + enip_seconds(wait_s);
    const auto doubt_at = start + enip_seconds(std::min(wait_s, _usual_answer_wait_s(_SOCKET_TIMEOUT_S)));
    if (lock.try_lock_until(doubt_at)) return true;
    _tell_outputs_on_their_way();
    return lock.try_lock_until(until);
}

std::vector<std::string> EtherNetIPDriver::_polled_out_in_doubt_locked() const {
    std::vector<std::string> in_doubt;
    std::vector<std::uint8_t> field;
    for (const auto& [t, a] : _polled_out) {
        try {
            if (const auto v = _confirmed_out_field(a, field); v && v->is_null()) in_doubt.push_back(t);
        } catch (const std::exception&) {
            // An address the assembly does not hold: the poll tells it.
        }
    }
    return in_doubt;
}

void EtherNetIPDriver::_tell_without_value(const std::vector<std::string>& tags) {
    for (const std::string& t : tags)
        if (_shown_without_value.insert(t).second) _notify(t, Json());
}

void EtherNetIPDriver::_tell_outputs_on_their_way() {
    std::vector<std::string> in_doubt;
    {
        std::lock_guard lock(_cache_mutex);
        if (!_out_in_flight) return;
        in_doubt = _polled_out_in_doubt_locked();
    }
    _tell_without_value(in_doubt);
}

void EtherNetIPDriver::_note_reply() {
    const double now = _monotonic_now();
    if (_last_reply_at != 0.0) {
        const double gap = now - _last_reply_at;
        if (gap > _hb_max_gap.load()) _hb_max_gap = gap;
        if (_watchdog_s != 0.0 && gap > _watchdog_s && _watchdog_gap.load() < 0.0) _watchdog_gap = gap;
    }
    _last_reply_at = now;
}

bool EtherNetIPDriver::_try_reopen_session() {
    // Past the run's end nothing new is opened.
    if (polls_ended()) return false;
    std::shared_ptr<protocols::CipSession> fresh;
    try {
        // An adapter in doubt gets only what is left of the time it has to be shown down in.
        fresh = _open_session(std::min(_REOPEN_CONNECT_TIMEOUT_S, _request_wait_s(_SOCKET_TIMEOUT_S)));
    } catch (const std::exception& e) {
        _set_last_error(_host + ": reopen session: " + _error_chain(e));
        // Refused or reset: the device is down. An adapter that is slow to answer is not shown
        // down for it; the poll cycles count its silence.
        const auto* cip = dynamic_cast<const protocols::CipConnectionError*>(&e);
        const auto* transport = dynamic_cast<const protocols::TransportError*>(&e);
        if (!(cip && cip->timed_out()) && !(transport && transport->timed_out())) _transport_refused();
        // Unanswered: after a request that went unanswered, the second in a row.
        else _note_request(false);
        return false;
    }
    {
        std::lock_guard lock(_cip_lock);
        if (!_writing) {
            _close_session(fresh);
            return false;
        }
        std::atomic_store(&_cip, fresh);
        _session_lost = false;
        _last_reply_at = 0.0;
    }
    enip_log().info("{}: session reopened after a network error", _host);
    bool have_out = false, have_cfg = false;
    {
        std::lock_guard lock(_cache_mutex);
        have_out = _out_cache.has_value();
        have_cfg = _cfg_cache.has_value();
    }
    if (_refresh_outputs && _output_instance != 0 && have_out) _pending_out = true;
    if (_cfg_written && _config_instance != 0 && have_cfg) _pending_cfg = true;
    if (_config_instance != 0 && _config_size != 0 && !_cfg_known) _pending_cfg_readback = true;
    _wake_writer();
    return true;
}

void EtherNetIPDriver::set_device_status_callback(DeviceStatusCallback callback) {
    std::lock_guard lock(_callback_mutex);
    _device_status_callback = std::move(callback);
}

void EtherNetIPDriver::set_liveness_source(LivenessSource source) {
    std::lock_guard lock(_callback_mutex);
    _liveness = std::move(source);
}

void EtherNetIPDriver::request_reconnect() {
    _polling = false;
    _poll.request_stop();
    _transport_closed();
}

void EtherNetIPDriver::_check_device_status() {
    const double now = _monotonic_now();
    if (_status_unsupported || now < _next_status_check_at) return;
    _next_status_check_at = now + _STATUS_CHECK_S;
    std::optional<protocols::CipMessageReply> reply;
    try {
        reply = _cip_request(enip::_GET_ATTR_SINGLE, enip::_IDENTITY_CLASS, 1, enip::_IDENTITY_STATUS_ATTR, {}, 2,
                             "identity_status", true);
    } catch (const std::exception&) {
        return;
    }
    if (!reply) return;
    if (!reply->error.empty()) {
        _status_unsupported = true;
        enip_log().info("{}: device status (Identity attribute 5) not readable, status monitoring off for this session: {}",
                        _host, reply->error);
        return;
    }
    // A device that answers without data says nothing about its state; monitoring stays on.
    if (reply->value.empty()) return;
    const int status = reply->value.size() >= 2 ? (reply->value[0] | (reply->value[1] << 8)) : reply->value[0];
    const std::optional<int> prev = _last_status.load();
    if (prev && *prev == status) return;
    _last_status = status;
    const bool fault_onset = prev && !status_faulted(*prev) && status_faulted(status);
    const std::string before = prev ? _describe_status(*prev) : std::string("none");
    if (status_faulted(status)) enip_log().warning("{}: device status {} -> {}", _host, before, _describe_status(status));
    else enip_log().info("{}: device status {} -> {}", _host, before, _describe_status(status));
    DeviceStatusCallback cb;
    {
        std::lock_guard lock(_callback_mutex);
        cb = _device_status_callback;
    }
    if (cb) cb(status, fault_onset);
}

bool EtherNetIPDriver::_check_alive(bool poll) {
    if (!session_open()) return false;
    try {
        const auto reply = _cip_request(enip::_GET_ATTR_SINGLE, enip::_IDENTITY_CLASS, 1, enip::_IDENTITY_VENDOR_ID_ATTR,
                                        {}, 2, "identity_vendor_id", poll);
        if (!reply) return false;
        if (!reply->error.empty()) {
            _set_last_error("identity check: " + reply->error);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        _console(std::string("identity check error: ") + e.what());
        _set_last_error(std::string("identity check: ") + e.what());
        return false;
    }
}

}  // namespace velquor
