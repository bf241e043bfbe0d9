#include "comms/base_driver.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/address_utils.h"
#include "core/error_log.h"
#include "core/tag_value.h"

namespace velquor {

BaseDriver::BaseDriver() = default;
BaseDriver::~BaseDriver() = default;

void BaseDriver::subscribe(const std::string& tag, ValueCallback callback) {
    std::lock_guard lock(_mutex);
    auto& list = _tag_callbacks[tag];
    auto next = list ? std::make_shared<CallbackList>(*list) : std::make_shared<CallbackList>();
    if (!list) _subscription_order.push_back(tag);
    next->push_back(std::move(callback));
    list = std::move(next);
    // The any-case view of this address's key is rebuilt here, so that a delivery under a
    // pseudo-address costs one lookup, not a pass over every subscribed address.
    const std::string key = upper_ascii(strip_ascii(tag));
    auto lists = std::make_shared<std::vector<std::shared_ptr<const CallbackList>>>();
    for (const auto& address : _subscription_order)
        if (upper_ascii(strip_ascii(address)) == key) lists->push_back(_tag_callbacks[address]);
    _any_case[key] = std::move(lists);
    _subscription_version.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const BaseDriver::CallbackList> BaseDriver::_exact_callbacks(const std::string& tag) const {
    std::lock_guard lock(_mutex);
    const auto it = _tag_callbacks.find(tag);
    return it == _tag_callbacks.end() ? nullptr : it->second;
}

std::string BaseDriver::last_error() const {
    std::lock_guard lock(_mutex);
    return _last_error;
}

void BaseDriver::set_connection_status_callback(StatusCallback callback) {
    auto next = callback ? std::make_shared<const StatusCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(_mutex);
    _connection_status_callback = std::move(next);
}

std::optional<double> BaseDriver::seconds_since_last_poll() const {
    const double at = _last_poll_at.load();
    if (at == 0.0) return std::nullopt;
    return _monotonic_now() - at;
}

void BaseDriver::set_log_label(std::string label) {
    std::lock_guard lock(_mutex);
    _log_label = std::move(label);
}

void BaseDriver::set_device_name(std::string name) {
    std::lock_guard lock(_mutex);
    _device_name = std::move(name);
}

std::string BaseDriver::device_thread_name(std::string_view role) const {
    std::lock_guard lock(_mutex);
    return std::string(role) + ":" + (_device_name.empty() ? std::string(driver_class_name()) : _device_name);
}

void BaseDriver::_set_last_error(std::string message, bool log) {
    {
        std::lock_guard lock(_mutex);
        _last_error = message;
    }
    if (log) _log_warning(message);
}

void BaseDriver::_log_warning(const std::string& message) const {
    // Once its owner has ended the link (interrupt_io, end_by_owner, disconnect), a failure is
    // the owner's, not the device's: nothing is logged that would blame the device for it.
    if (ended_by_owner()) return;
    std::string label;
    {
        std::lock_guard lock(_mutex);
        label = _log_label;
    }
    if (label.empty()) get_logger("comms." + std::string(driver_class_name())).warning("{}", message);
    else get_logger("comms." + std::string(driver_class_name())).warning("{}: {}", label, message);
}

void BaseDriver::_log_info(const std::string& message) const {
    if (ended_by_owner()) return;
    std::string label;
    {
        std::lock_guard lock(_mutex);
        label = _log_label;
    }
    if (label.empty()) get_logger("comms." + std::string(driver_class_name())).info("{}", message);
    else get_logger("comms." + std::string(driver_class_name())).info("{}: {}", label, message);
}

void BaseDriver::_error_reply(std::string text) {
    const auto line = _error_spell.error_reply(text, SilenceBackoff::monotonic_s());
    _set_last_error(std::move(text), false);
    if (line) _log_warning(*line);
}

namespace {

// Write failures recorded by the calling thread: write_tag runs on its caller's thread, so a
// change across one call is that write's own failure.
thread_local std::uint64_t t_write_failures = 0;
// The text of the latest of them: the last error may meanwhile be another thread's (a reconnect).
thread_local std::string t_write_failure;
// The address write_checked is writing on this thread, if any.
thread_local const std::string* t_writing = nullptr;
// This thread's write goes out with no poll loop to tell whether the device is there: its miss
// counts as a poll request's would.
thread_local bool t_write_judges_link = false;
// This thread's writes are among the run's last ones (BaseDriver::LastWrites).
thread_local bool t_last_writes = false;
// The write under way on this thread was held back (_hold_write).
thread_local bool t_write_held = false;

// The mark of the write this thread makes (BaseDriver::SendWatch).
thread_local BaseDriver::SentMark t_sent_mark;

}  // namespace

BaseDriver::SendWatch::SendWatch(SentMark mark) : _was(std::exchange(t_sent_mark, std::move(mark))) {}
BaseDriver::SendWatch::~SendWatch() { t_sent_mark = std::move(_was); }

BaseDriver::SentMark BaseDriver::_watched_write() { return t_sent_mark; }

namespace {
// Sends and giving up are judged under one lock: a request carrying several writes goes with all
// of them, or with none once any was given up.
std::mutex g_fate_mutex;
}  // namespace

bool BaseDriver::_writes_going(const std::vector<SentMark>& marks) {
    std::lock_guard lock(g_fate_mutex);
    for (const SentMark& m : marks)
        if (m && m->_state.load() == WriteFate::GIVEN_UP) return false;
    for (const SentMark& m : marks)
        if (m) m->_state.store(WriteFate::SENT);
    return true;
}

std::vector<bool> BaseDriver::give_up_writes(const std::vector<SentMark>& marks) {
    std::lock_guard lock(g_fate_mutex);
    std::vector<bool> sent;
    for (const SentMark& m : marks) {
        if (m && m->_state.load() == WriteFate::WAITING) m->_state.store(WriteFate::GIVEN_UP);
        sent.push_back(m && m->_state.load() == WriteFate::SENT);
    }
    return sent;
}

BaseDriver::LastWrites::LastWrites(bool last) : _was(std::exchange(t_last_writes, last)) {}
BaseDriver::LastWrites::~LastWrites() { t_last_writes = _was; }

bool BaseDriver::_hold_write() const {
    if (!polls_ended() || t_last_writes) return false;
    t_write_held = true;
    return true;
}

bool BaseDriver::_writes_last_on_this_thread() { return t_last_writes; }

bool write_held_back(std::string_view failure) {
    return failure.size() >= WRITE_HELD_BACK.size() &&
           failure.substr(failure.size() - WRITE_HELD_BACK.size()) == WRITE_HELD_BACK;
}

void BaseDriver::_write_failed(std::string message) {
    ++t_write_failures;
    t_write_failure = message;
    // One line per address and answer until a write of it takes: a logic rewrites its output
    // every scan. The tag layer counts the rest and tells the operator of each write of theirs.
    const bool first = !t_writing || _first_write_failure(*t_writing, message);
    _set_last_error(std::move(message), first);
}

void BaseDriver::_write_failed(const std::string& address, std::string message) {
    ++t_write_failures;
    t_write_failure = message;
    const bool first = _first_write_failure(address, message);
    _set_last_error(std::move(message), first);
}

bool BaseDriver::_first_write_failure(const std::string& address, const std::string& message) {
    std::lock_guard lock(_mutex);
    return _failing_writes[address].insert(write_failure_answer(message)).second;
}

bool BaseDriver::_write_took(const std::string& address) {
    std::lock_guard lock(_mutex);
    return _failing_writes.erase(address) != 0;
}

std::string write_failure_answer(std::string_view failure) {
    // "within 2 s", "within 1500 ms": how long was waited, not what came.
    std::string out;
    out.reserve(failure.size());
    constexpr std::string_view within = "within ";
    for (std::size_t i = 0; i < failure.size();) {
        if (failure.substr(i, within.size()) == within) {
            std::size_t j = i + within.size();
            const std::size_t digits = j;
            while (j < failure.size() && (std::isdigit(static_cast<unsigned char>(failure[j])) || failure[j] == '.')) ++j;
            if (j > digits) {
                out += "within";
                i = j;
                continue;
            }
        }
        out += failure[i++];
    }
    return out;
}

std::string BaseDriver::_write_unconfirmed(const std::string& tag, double timeout_s) {
    std::string message = fmt::format("write {}: no answer within {:g} s: {}", tag, timeout_s, WRITE_NOT_CONFIRMED);
    _write_failed(tag, message);
    return message;
}

std::string BaseDriver::_write_unconfirmed_link_ended(const std::string& tag, const std::string& why) {
    std::string message =
        fmt::format("write {}: the connection ended before the device answered ({}): {}", tag, why, WRITE_NOT_CONFIRMED);
    _write_failed(tag, message);
    return message;
}

bool write_not_confirmed(std::string_view failure) {
    return failure.size() >= WRITE_NOT_CONFIRMED.size() &&
           failure.substr(failure.size() - WRITE_NOT_CONFIRMED.size()) == WRITE_NOT_CONFIRMED;
}

std::string write_refused_link_down(std::string_view tag) {
    return "write " + std::string(tag) + ": the link to the device is down -- not written";
}

bool write_refused_for_link_down(std::string_view failure) {
    constexpr std::string_view tail = ": the link to the device is down -- not written";
    return failure.size() >= tail.size() && failure.substr(failure.size() - tail.size()) == tail;
}

std::optional<std::string> BaseDriver::_before_write(const std::string& tag, bool& judges_link) {
    // After an unanswered write the next poll request tells whether the device is there (one
    // that answers its polls may just not answer writes): the next write waits for it, so that
    // writes one after another neither show a device down that answers its polls nor keep the
    // poll from showing one down that is gone.
    judges_link = false;
    if (waits_on_peer() && is_connected() && _silence.in_doubt_from_writes()) {
        const double until = _monotonic_now() + _poll_interval_s.load() + request_timeout_s() + POLL_VERDICT_MARGIN_S;
        while (poll_thread_alive() && is_connected() && _silence.in_doubt_from_writes() && _monotonic_now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        judges_link = _silence.in_doubt_from_writes();
    }
    if (waits_on_peer() && !is_connected()) {
        std::string message = write_refused_link_down(tag);
        _write_failed(message);
        return message;
    }
    return std::nullopt;
}

std::optional<std::string> BaseDriver::write_checked(const std::string& tag, const Json& value) {
    bool judges_link = false;
    if (std::optional<std::string> refused = _before_write(tag, judges_link)) return refused;
    const bool closed_before = _closed_by_owner.load();
    const bool was = std::exchange(t_write_judges_link, judges_link);
    auto outcome = _write_outcome(tag, value);
    t_write_judges_link = was;
    return _told_after_cut(tag, std::move(outcome), closed_before);
}

std::optional<std::string> BaseDriver::write_elements_checked(const std::vector<std::string>& addresses,
                                                              const std::vector<Json>& values) {
    if (addresses.empty() || addresses.size() != values.size()) return std::string("no elements to write");
    const std::string& first = addresses.front();
    bool judges_link = false;
    if (std::optional<std::string> refused = _before_write(first, judges_link)) return refused;
    const bool closed_before = _closed_by_owner.load();
    const bool was = std::exchange(t_write_judges_link, judges_link);
    const std::uint64_t before = t_write_failures;
    {
        const std::string* writing = std::exchange(t_writing, &first);
        _write_elements(addresses, values);
        t_writing = writing;
    }
    t_write_judges_link = was;
    if (t_write_failures != before) return _told_after_cut(first, t_write_failure, closed_before);
    std::lock_guard lock(_mutex);
    _failing_writes.erase(first);
    return std::nullopt;
}

BaseDriver::ArrayLayout BaseDriver::stepped_array_layout(const std::string& address, std::string_view data_type,
                                                         std::int64_t size) {
    ArrayLayout layout;
    try {
        if (size > 1 && increment_plc_address(address, 1, data_type) == address + "[1]")
            return refused_array_layout("its address \"" + address + "\" names one value and does not step to the next element");
        for (std::int64_t i = 0; i < size; ++i) layout.elements.push_back(increment_plc_address(address, i, data_type));
    } catch (const std::out_of_range&) {
        return refused_array_layout("its elements would lie past the last address of \"" + address + "\"");
    }
    layout.kind = ArrayLayout::Kind::Elements;
    return layout;
}

BaseDriver::ArrayLayout BaseDriver::refused_array_layout(std::string why) {
    ArrayLayout layout;
    layout.kind = ArrayLayout::Kind::Refused;
    layout.why = std::move(why);
    return layout;
}

BaseDriver::ArrayLayout BaseDriver::whole_array_layout() {
    ArrayLayout layout;
    layout.kind = ArrayLayout::Kind::Whole;
    return layout;
}

void BaseDriver::set_cycle_end_callback(std::function<void()> callback) {
    auto shared = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard lock(_mutex);
    _cycle_end_callback = std::move(shared);
}

void BaseDriver::_cycle_ended() const {
    std::shared_ptr<const std::function<void()>> cb;
    {
        std::lock_guard lock(_mutex);
        cb = _cycle_end_callback;
    }
    if (cb) (*cb)();
}

std::optional<std::string> BaseDriver::_write_outcome(const std::string& tag, const Json& value) {
    auto failure = _write_tag_outcome(tag, value);
    if (!failure) _write_took(tag);
    return failure;
}

std::optional<std::string> BaseDriver::_write_tag_outcome(const std::string& tag, const Json& value) {
    const std::uint64_t before = t_write_failures;
    t_write_held = false;
    struct Writing {
        const std::string* was;
        explicit Writing(const std::string& tag) : was(std::exchange(t_writing, &tag)) {}
        ~Writing() { t_writing = was; }
    };
    {
        const Writing writing(tag);
        write_tag(tag, value);
    }
    if (std::exchange(t_write_held, false)) return "write " + tag + ": " + std::string(WRITE_HELD_BACK);
    if (t_write_failures != before) return t_write_failure;
    return std::nullopt;
}

std::vector<std::string> BaseDriver::_distinct_addresses(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    out.reserve(tags.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(tags.size());
    for (const std::string& tag : tags)
        if (seen.insert(tag).second) out.push_back(tag);
    return out;
}

void BaseDriver::_notify(const std::string& tag, const Json& value) {
    std::shared_ptr<const CallbackList> callbacks;
    {
        std::lock_guard lock(_mutex);
        const auto it = _tag_callbacks.find(tag);
        if (it == _tag_callbacks.end()) return;
        callbacks = it->second;
    }
    _count_delivery(value);
    for (const auto& cb : *callbacks) cb(value);
}

BaseDriver::AnyCaseCallbacks BaseDriver::_any_case_callbacks(const std::string& tag) const {
    const std::string key = upper_ascii(tag);
    std::lock_guard lock(_mutex);
    const auto it = _any_case.find(key);
    return it == _any_case.end() ? nullptr : it->second;
}

void BaseDriver::_notify_any_case(const std::string& tag, const Json& value) { _call(_any_case_callbacks(tag), value); }

void BaseDriver::_report_connection(bool connected) {
    // Once its owner has cut the link (interrupt_io), what that does to a request in flight, and
    // a link the poll opens again meanwhile, is no news of the device: nothing more is reported.
    if (io_interrupted()) return;
    std::shared_ptr<const StatusCallback> cb;
    {
        std::lock_guard lock(_mutex);
        cb = _connection_status_callback;
    }
    if (cb) (*cb)(connected);
}

void BaseDriver::_note_poll_cycle(bool any_tag_succeeded, bool device_answered) {
    _poll_cycles_noted.fetch_add(1);
    _cycle_ended();
    // A cycle its owner's disconnect cut says nothing of the device.
    if (_closed_by_owner.load()) return;
    // A cycle that ended because the device fell silent counts as one without an answer, whatever
    // answered before it hung.
    if (_silence.ended_silent()) any_tag_succeeded = device_answered = false;
    // Nor one whose link closed under it: what it read before the close must not show a device
    // up that the close has just shown down.
    if (_silence.take_link_closed()) any_tag_succeeded = device_answered = false;
    _last_poll_at.store(_monotonic_now());
    // A device that answered but read no value (it refused every address asked) has not answered
    // normally: a spell of error replies does not end there. Judged from what the cycle handed
    // its subscribers, whatever the driver counts as success.
    const std::uint64_t delivered = _values_delivered.load();
    const bool any_value = _values_at_last_cycle.exchange(delivered) != delivered;
    const bool read_value = any_tag_succeeded && any_value;
    if (const auto line = _error_spell.cycle_ended(read_value, SilenceBackoff::monotonic_s())) _log_warning(*line);
    if (any_tag_succeeded) {
        _last_good_cycle_at.store(SilenceBackoff::monotonic_s());
        _answered.store(true);
        _consecutive_failed_cycles.store(0);
        _consecutive_silent_cycles.store(0);
        if (!_connected.exchange(true)) _report_connection(true);
        return;
    }
    const std::int64_t failed = ++_consecutive_failed_cycles;
    const std::int64_t silent = device_answered ? (_consecutive_silent_cycles.store(0), 0) : ++_consecutive_silent_cycles;
    // Two requests in a row unanswered, the second in doubt: gone now, whatever the cycles say.
    const bool gone = !device_answered && _silence.found_gone();
    const bool show_down = failed >= DISCONNECT_AFTER_FAILED_CYCLES || silent >= DISCONNECT_AFTER_SILENT_CYCLES || gone;
    // Told before the link state, so that a write answered meanwhile finds why it went down.
    if (show_down && _connected.load()) _down_for_silence.store(!device_answered);
    if (show_down && _connected.exchange(false)) {
        _forget_loss_cause();
        if (const auto line = _error_spell.link_lost(SilenceBackoff::monotonic_s())) _log_warning(*line);
        _report_connection(false);
    }
}

void BaseDriver::_note_request(bool answered) { _note_request(answered, t_writing != nullptr); }

void BaseDriver::_note_request(bool answered, bool write) {
    if (answered) {
        _silence.request_answered();
        return;
    }
    if (_closed_by_owner.load()) return;
    // Unless no poll is there to tell: then the write's miss counts as a poll's.
    _silence.request_unanswered(write && !t_write_judges_link);
    if (!_silence.found_gone()) return;
    // Counted as silent cycles, so that the first cycle that reads shows it back.
    _consecutive_silent_cycles.store(std::max<std::int64_t>(_consecutive_silent_cycles.load(), DISCONNECT_AFTER_SILENT_CYCLES));
    if (_connected.load()) _down_for_silence.store(true);
    if (_connected.exchange(false)) {
        _forget_loss_cause();
        _report_connection(false);
    }
}

bool BaseDriver::_read_unanswered() {
    _note_request(false, false);
    return _silence.found_gone();
}

void BaseDriver::_device_answered() {
    _silence.request_answered();
    if (_closed_by_owner.load()) return;
    _consecutive_silent_cycles.store(0);
    if (_connected.load() || !_down_for_silence.load()) return;
    _consecutive_failed_cycles.store(0);
    if (!_connected.exchange(true)) _report_connection(true);
}

void BaseDriver::_transport_closed(std::string why) {
    // The platform's word for a connection the device reset names no one: the device did it (the
    // owner's own cut is never told, see _report_connection).
    if (why.find("reset by peer") != std::string::npos || why.find("Broken pipe") != std::string::npos)
        why = "the device reset the connection (" + why + ")";
    // The owner's own close, as the transport tells it.
    if (_closed_by_owner.load()) return;
    _silence.link_closed();
    if (const auto line = _error_spell.link_lost(SilenceBackoff::monotonic_s())) _log_warning(*line);
    _down_for_silence.store(false);
    if (!_connected.exchange(false)) return;
    {
        std::lock_guard lock(_mutex);
        _loss_cause = std::move(why);
    }
    _report_connection(false);
}

void BaseDriver::_forget_loss_cause() {
    std::lock_guard lock(_mutex);
    _loss_cause.clear();
}

std::string BaseDriver::link_loss_cause() const {
    std::lock_guard lock(_mutex);
    return _loss_cause.empty() ? "no answer to the last poll cycles" : _loss_cause;
}

bool BaseDriver::_connect_outcome(bool opened) {
    if (!opened) {
        _down_for_silence.store(false);
        if (_connected.exchange(false)) _down_by_failed_connect.store(true);
        return false;
    }
    _transport_opened();
    _opened_at.store(SilenceBackoff::monotonic_s());
    // Up again only where a failed connect took it down: a link its cycles showed down is shown
    // back, and reported, by the first cycle that reads.
    if (_down_by_failed_connect.exchange(false)) set_link_state(true);
    return true;
}

void BaseDriver::_transport_opened() {
    _consecutive_failed_cycles.store(0);
    _consecutive_silent_cycles.store(0);
}

void BaseDriver::_transport_answered() {
    _transport_opened();
    if (!_connected.exchange(true)) _report_connection(true);
}

double BaseDriver::backoff_wait_s(double interval_s, std::int64_t failed_cycles) {
    if (failed_cycles <= 0) return interval_s;
    return std::min(interval_s * std::pow(2.0, static_cast<double>(std::min<std::int64_t>(failed_cycles, 5))),
                    MAX_POLL_BACKOFF_S);
}

double BaseDriver::_pause_after_cycle_s(double interval_s, std::optional<double> cycle_started_at) const {
    std::int64_t failed = _consecutive_failed_cycles.load();
    if (!_backs_off_while_shown_up() && _connected.load()) failed = 0;
    // A device still shown up after a cycle without any answer, or whose last request went
    // unanswered, is asked again at once: whether it is gone is known by the next request, and a
    // pause of one interval on top of the time-out would leave no time to show it down in.
    if (_connected.load() && (_consecutive_silent_cycles.load() > 0 || _silence.in_doubt())) return 0.0;
    if (failed > 0 || !cycle_started_at) return backoff_wait_s(interval_s, failed);
    return std::max(0.0, interval_s - (_monotonic_now() - *cycle_started_at));
}

double BaseDriver::_monotonic_now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BaseDriver::interrupt_io(std::string why) {
    end_by_owner(std::move(why));
    _interrupt_link();
}

void BaseDriver::end_by_owner(std::string why) {
    {
        std::lock_guard lock(_mutex);
        if (!_interrupted.load()) _interrupted_why = std::move(why);
    }
    _interrupted.store(true);
}

std::optional<std::string> BaseDriver::_told_after_cut(const std::string& tag, std::optional<std::string> failure,
                                                       bool closed_before) const {
    // A write held back was never sent; any other that failed once the link was cut failed by
    // the cut, and may have reached the device before it: neither taken nor refused by it. So
    // did one under way when its owner disconnected the driver with no word first; one made on a
    // link its owner had closed already failed as any write to a closed link does.
    const bool cut = io_interrupted() || (!closed_before && _closed_by_owner.load());
    if (!failure || !cut || write_held_back(*failure)) return failure;
    std::string why;
    {
        std::lock_guard lock(_mutex);
        why = _interrupted_why.empty() ? std::string(IO_INTERRUPTED) : _interrupted_why;
    }
    // One its driver tells never went (SendWatch) cannot have reached the device.
    if (const SentMark mark = _watched_write(); mark && !mark->sent()) return "write " + tag + ": " + why + " -- not sent";
    return "write " + tag + ": " + why + ": " + std::string(WRITE_NOT_CONFIRMED);
}

Json BaseDriver::read_tags(const std::vector<std::string>& tags) {
    Json result = Json::object();
    const double budget = initial_read_budget_s();
    const double deadline = _monotonic_now() + budget;
    for (std::size_t i = 0; i < tags.size() && !io_interrupted(); ++i) {
        if (_monotonic_now() > deadline) {
            _set_last_error(fmt::format("initial read: stopped after {:.0f}s, {} tag(s) not read", budget, tags.size() - i));
            break;
        }
        auto value = read_tag(tags[i]);
        if (value) result[tags[i]] = std::move(*value);
        // The read went unanswered and the device is gone: each address after it would wait a
        // time-out of its own.
        else if (_silence.found_gone()) break;
    }
    return result;
}

std::optional<std::string> BaseDriver::fraction_refusal(std::string_view holder, const Json& value) {
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) == d) return std::nullopt;
    return std::string(holder) + " holds a whole number, not " + value_to_text(value);
}

}  // namespace velquor
