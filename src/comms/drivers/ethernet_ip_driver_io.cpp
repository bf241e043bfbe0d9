// EtherNetIPDriver: tag reads and writes, the assembly copies and the writer thread.
#include <algorithm>

#include <fmt/format.h>

#include "comms/driver_support.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "protocols/cip_session.h"

namespace velquor {

std::optional<std::vector<std::uint8_t>> EtherNetIPDriver::_read_assembly_bytes(std::uint32_t instance, std::uint32_t size, bool poll,
                                                                               bool* error_reply) {
    if (!session_open()) return std::nullopt;
    try {
        const auto reply = _cip_request(enip::_GET_ATTR_SINGLE, enip::_ASSEMBLY_CLASS, instance, enip::_ASSEMBLY_DATA_ATTR,
                                        {}, size, "assembly_" + std::to_string(instance), poll);
        if (!reply) return std::nullopt;
        if (!reply->error.empty()) {
            if (error_reply) *error_reply = true;
            const std::string text = fmt::format("read assembly {}: {}", instance, reply->error);
            if (poll) _error_reply(text);
            else _set_last_error(text);
            return std::nullopt;
        }
        return reply->value;
    } catch (const std::exception& e) {
        _console(fmt::format("read assembly {} error: {}", instance, e.what()));
        _set_last_error(fmt::format("read assembly {}: {}", instance, e.what()));
        return std::nullopt;
    }
}

bool EtherNetIPDriver::_write_assembly_bytes(std::uint32_t instance, const std::vector<std::uint8_t>& data,
                                             std::string* failure, bool* unanswered,
                                             const std::function<bool()>* at_send, bool* link_ended) {
    if (!session_open()) return false;
    // The assembly is sent again at every refresh and every write: a refusal is logged once per
    // answer until a send takes, as any failing write is.
    const std::string address = "assembly " + std::to_string(instance);
    try {
        const auto reply = _cip_request(enip::_SET_ATTR_SINGLE, enip::_ASSEMBLY_CLASS, instance, enip::_ASSEMBLY_DATA_ATTR,
                                        data, 0, "assembly_" + std::to_string(instance) + "_write", false, at_send);
        if (!reply) return false;
        if (!reply->error.empty()) {
            const std::string why = fmt::format("write assembly {}: {}", instance, reply->error);
            if (failure) *failure = why;
            _set_last_error(why, _first_write_failure(address, why));
            return false;
        }
        // A refusal's end is told, whether a write or a refresh met it.
        if (_write_took(address)) _log_info(fmt::format("write {}: the device takes it again", address));
        return true;
    } catch (const std::exception& e) {
        _console(fmt::format("write assembly {} error: {}", instance, e.what()));
        const std::string why = fmt::format("write assembly {}: {}", instance, e.what());
        // No failure text for a send that never went out: the write is told refused for the link down.
        if (failure && !dynamic_cast<const protocols::CipNotSentError*>(&e)) *failure = why;
        // Sent whole, and no answer came, in time or before the link ended: the adapter may
        // have taken it.
        if (const auto* c = dynamic_cast<const protocols::CipConnectionError*>(&e); c && c->timed_out() && unanswered)
            *unanswered = true;
        if (dynamic_cast<const protocols::CipReplyLostError*>(&e) && unanswered) {
            *unanswered = true;
            if (link_ended) *link_ended = true;
        }
        _set_last_error(why, _first_write_failure(address, why));
        return false;
    }
}

bool EtherNetIPDriver::holds_whole_word(const std::string& address) const {
    try {
        const enip::TagAddress a = enip::_parse_tag(address);
        return !a.bit && (a.dtype == "SINT" || a.dtype == "INT" || a.dtype == "DINT");
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::optional<std::string> EtherNetIPDriver::takes_no_write(const std::string& address) const {
    enip::TagAddress a;
    try {
        a = enip::_parse_tag(address);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
    if (a.region == "IN") return std::string("the Input assembly is read-only");
    if (a.region == "OUT" && (_output_instance == 0 || _output_size == 0)) return std::string("no Output assembly is configured for this device");
    if (a.region == "CFG" && (_config_instance == 0 || _config_size == 0))
        return std::string("no Configuration assembly is configured for this device");
    return std::nullopt;
}

std::optional<Json> EtherNetIPDriver::read_tag(const std::string& tag) {
    enip::TagAddress a;
    try {
        a = enip::_parse_tag(tag);
    } catch (const std::invalid_argument& e) {
        _console(e.what());
        return std::nullopt;
    }
    try {
        if (a.region == "IN") {
            const auto raw = _read_assembly_bytes(_input_instance, _input_size);
            if (!raw) return std::nullopt;
            const std::size_t from = std::min<std::size_t>(a.offset, raw->size());
            const std::size_t n = std::min<std::size_t>(a.length, raw->size() - from);
            return enip::_decode(a.dtype, raw->data() + from, n, a.bit);
        }
        std::vector<std::uint8_t> field;
        if (a.region == "OUT") {
            // What the adapter confirmed, not a write on its way or one it may not have taken.
            std::lock_guard lock(_cache_mutex);
            auto value = _confirmed_out_field(a, field);
            if (value && value->is_null()) return std::nullopt;
            return value;
        }
        {
            std::lock_guard lock(_cache_mutex);
            const auto& cache = _cfg_cache;
            if (!cache) return std::nullopt;
            const std::size_t from = std::min<std::size_t>(a.offset, cache->size());
            const std::size_t n = std::min<std::size_t>(a.length, cache->size() - from);
            field.assign(cache->begin() + static_cast<long>(from), cache->begin() + static_cast<long>(from + n));
        }
        return enip::_decode(a.dtype, field.data(), field.size(), a.bit);
    } catch (const std::exception& e) {
        _console("read_tag " + tag + ": " + e.what());
        _set_last_error("read " + tag + ": " + e.what());
        return std::nullopt;
    }
}

void EtherNetIPDriver::write_tag(const std::string& tag, const Json& value) {
    enip::TagAddress a;
    try {
        a = enip::_parse_tag(tag);
    } catch (const std::invalid_argument& e) {
        _console(e.what());
        return;
    }
    if (a.region == "IN") {
        _console("write_tag " + tag + ": Input assembly is read-only, ignoring.");
        return;
    }
    // Once the run's polls ended only its last writes change the copies.
    if (_hold_write()) return;
    const bool out = a.region == "OUT";
    const std::uint32_t instance = out ? _output_instance : _config_instance;
    enum class Outcome { written, already_taken, no_assembly, config_unknown, failed } outcome = Outcome::written;
    std::string failure;
    {
        std::lock_guard lock(_cache_mutex);
        auto& cache = out ? _out_cache : _cfg_cache;
        if (!cache || instance == 0) {
            outcome = Outcome::no_assembly;
        } else if (!out && !_cfg_known) {
            outcome = Outcome::config_unknown;
        } else {
            if (out) _begin_last_out_writes();
            if (polls_ended() && !out) _cfg_last_begun = true;
            try {
                const std::size_t from = std::min<std::size_t>(a.offset, cache->size());
                const std::size_t have = a.bit ? std::min<std::size_t>(a.length, cache->size() - from) : 0;
                enip::_encode_into(_scratch, a.dtype, a.length, value, a.bit, cache->data() + from, have);
                // The copy keeps the size the device gave it: a field past its end is refused.
                if (static_cast<std::size_t>(a.offset) + _scratch.size() > cache->size())
                    throw std::out_of_range(fmt::format("field ends at byte {}, past the {}-byte assembly",
                                                        static_cast<std::size_t>(a.offset) + _scratch.size(), cache->size()));
                // One of the run's last writes that an earlier of their sends already carried
                // and the adapter took: nothing more to send.
                const auto same = [&](const std::vector<std::uint8_t>& bytes) {
                    return bytes.size() >= a.offset + _scratch.size() &&
                           std::equal(_scratch.begin(), _scratch.end(), bytes.begin() + a.offset);
                };
                const bool taken = out && _out_last_begun && !_out_in_flight && _out_device && same(*cache) &&
                                   same(*_out_device) && _out_doubt.empty() && *cache == *_out_device;
                std::copy(_scratch.begin(), _scratch.end(), cache->begin() + a.offset);
                if (out && !taken) {
                    ++_out_asked;
                    if (_out_last_begun) _mark_last_out_write(a, _scratch.size());
                    if (SentMark mark = _watched_write()) _out_marks.push_back(std::move(mark));
                }
                if (taken) outcome = Outcome::already_taken;
            } catch (const std::exception& e) {
                outcome = Outcome::failed;
                failure = e.what();
            }
        }
    }
    if (outcome == Outcome::no_assembly) {
        _console("write_tag " + tag + ": no " + (out ? "Output" : "Configuration") + " assembly configured for this device.");
        // Nothing goes out: with an assembly configured, its copy is gone because the link is (a
        // reconnect's disconnect drops it until the next connect reads it back).
        if (instance != 0) _write_failed(write_refused_link_down(tag));
        else _write_failed("write " + tag + ": no " + std::string(out ? "Output" : "Configuration") +
                           " assembly is configured for this device");
        return;
    }
    if (outcome == Outcome::config_unknown) {
        // Sending a copy that is not the device's would zero every other configuration field.
        _pending_cfg_readback = true;
        _wake_writer();
        _write_failed(fmt::format("write {}: refused -- Configuration assembly {} has not been read back from the "
                                    "device yet, so other configuration fields would be overwritten with zeros; "
                                    "retrying the read-back",
                                    tag, _config_instance));
        return;
    }
    if (outcome == Outcome::failed) {
        _console("write_tag " + tag + ": " + failure);
        _write_failed("write " + tag + ": " + failure);
        return;
    }
    if (outcome == Outcome::already_taken) return;
    if (out) {
        _pending_out = true;
    } else {
        _pending_cfg = true;
        _cfg_written = true;
    }
    _wake_writer();
}

std::optional<std::string> EtherNetIPDriver::_write_outcome(const std::string& tag, const Json& value) {
    const std::uint64_t before = _out_asked.load();
    if (auto failure = _write_tag_outcome(tag, value)) return failure;
    const std::uint64_t mine = _out_asked.load();
    if (mine == before) {
        _write_took(tag);
        return std::nullopt;  // no output write (a configuration one, or nothing to send)
    }
    return _out_send_outcome(tag, mine);
}

std::optional<std::string> EtherNetIPDriver::_out_send_outcome(const std::string& tag, std::uint64_t mine) {
    const auto held_back = [&] {
        return mine > _out_held_back_from.load() && mine <= _out_held_back_upto.load();
    };
    const std::string held_message = "write " + tag + ": " + std::string(WRITE_HELD_BACK);
    // The writer's send may wait out a whole socket time-out on a hung adapter.
    const auto bound = std::chrono::duration<double>(2 * _SOCKET_TIMEOUT_S + 1.0);
    std::unique_lock lock(_sent_mutex);
    if (!_sent_cv.wait_for(lock, bound, [&] { return _out_sent >= mine || held_back(); })) {
        lock.unlock();
        return _write_unconfirmed(tag, 2 * _SOCKET_TIMEOUT_S + 1.0);
    }
    // Taken out of the copy for the run's last writes: not sent.
    if (held_back()) return held_message;
    // The first send that carried this write tells it, however long this thread took to look.
    const auto end = std::find_if(_out_send_ends.begin(), _out_send_ends.end(),
                                  [&](const OutSendEnd& e) { return e.carried >= mine; });
    if (mine <= _out_send_ends_gone || end == _out_send_ends.end()) {
        // So many sends ended since that its own is no longer known: it went, or may have.
        lock.unlock();
        return _write_unconfirmed(tag, 2 * _SOCKET_TIMEOUT_S + 1.0);
    }
    const OutSendEnd outcome = *end;
    lock.unlock();
    // Its send held behind the run's last writes: not sent.
    if (outcome.held) return held_message;
    if (outcome.ok) {
        _write_took(tag);
        return std::nullopt;
    }
    // Sent, and no answer came: the adapter may have taken it.
    if (outcome.unanswered)
        return outcome.link_ended ? _write_unconfirmed_link_ended(tag, outcome.error)
                                  : _write_unconfirmed(tag, outcome.wait_s);
    // No failure text: the writer found no session to send it with, so nothing went out.
    std::string message = outcome.error.empty() ? write_refused_link_down(tag)
                                                : "write " + tag + ": the Output assembly was not written (" +
                                                      outcome.error + ")";
    // Told once the send ended, off write_tag: as the address's own failure all the same.
    _write_failed(tag, message);
    return message;
}

void EtherNetIPDriver::_end_out_send(OutSendEnd end) {
    {
        std::lock_guard lock(_sent_mutex);
        _out_sent = std::max(_out_sent, end.carried);
        _out_send_ends.push_back(std::move(end));
        while (_out_send_ends.size() > _OUT_SEND_ENDS_KEPT) {
            _out_send_ends_gone = _out_send_ends.front().carried;
            _out_send_ends.pop_front();
        }
    }
    _sent_cv.notify_all();
}

void EtherNetIPDriver::_mark_last_out_write(const enip::TagAddress& a, std::size_t bytes) {
    if (!_out_cache) return;
    _out_last_mask.resize(_out_cache->size(), 0);
    if (a.bit && a.dtype == "BOOL") {
        if (a.offset < _out_last_mask.size() && *a.bit < 8) _out_last_mask[a.offset] |= static_cast<std::uint8_t>(1u << *a.bit);
        return;
    }
    for (std::size_t i = a.offset; i < static_cast<std::size_t>(a.offset) + bytes && i < _out_last_mask.size(); ++i)
        _out_last_mask[i] = 0xFF;
}

void EtherNetIPDriver::_begin_last_out_writes() {
    if (!polls_ended() || _out_last_begun) return;
    // The first of the run's last writes: they are made on what last went to the adapter,
    // without the run's writes not sent by then, which are held back.
    _out_last_begun = true;
    _out_last_mask.clear();
    const auto& base = _out_in_flight ? _out_on_link : _out_held ? _out_held : _out_device;
    if (base) {
        _out_cache = *base;
        _out_held_back_from = _out_in_flight ? _out_on_link_carried : _out_held_carried;
        _out_held_back_upto = _out_asked.load();
    }
}

void EtherNetIPDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    std::vector<enip::TagAddress> parsed;
    try {
        for (const std::string& a : addresses) parsed.push_back(enip::_parse_tag(a));
    } catch (const std::invalid_argument& e) {
        _console(e.what());
        _write_failed("write " + addresses.front() + ": " + e.what());
        return;
    }
    const bool out = std::all_of(parsed.begin(), parsed.end(), [](const enip::TagAddress& a) { return a.region == "OUT"; });
    if (!out) {
        for (std::size_t i = 0; i < addresses.size(); ++i) (void)_write_outcome(addresses[i], values[i]);
        return;
    }
    const std::string& tag = addresses.front();
    // Once the run's polls ended only its last writes change the copy.
    if (_hold_write()) return;
    bool no_assembly = false;
    std::string failure;
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(_cache_mutex);
        if (!_out_cache || _output_instance == 0) {
            no_assembly = true;
        } else {
            _begin_last_out_writes();
            try {
                // Every element into a copy first: one that does not fit changes nothing.
                std::vector<std::uint8_t> next = *_out_cache;
                std::vector<std::size_t> widths;
                for (std::size_t i = 0; i < parsed.size(); ++i) {
                    const enip::TagAddress& a = parsed[i];
                    const std::size_t from = std::min<std::size_t>(a.offset, next.size());
                    const std::size_t have = a.bit ? std::min<std::size_t>(a.length, next.size() - from) : 0;
                    enip::_encode_into(_scratch, a.dtype, a.length, values[i], a.bit, next.data() + from, have);
                    if (static_cast<std::size_t>(a.offset) + _scratch.size() > next.size())
                        throw std::out_of_range(fmt::format("field {} ends at byte {}, past the {}-byte assembly", addresses[i],
                                                            static_cast<std::size_t>(a.offset) + _scratch.size(), next.size()));
                    std::copy(_scratch.begin(), _scratch.end(), next.begin() + a.offset);
                    widths.push_back(_scratch.size());
                }
                if (_out_last_begun)
                    for (std::size_t i = 0; i < parsed.size(); ++i) _mark_last_out_write(parsed[i], widths[i]);
                *_out_cache = std::move(next);
                mine = ++_out_asked;
                if (SentMark mark = _watched_write()) _out_marks.push_back(std::move(mark));
                _pending_out = true;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
    }
    if (no_assembly) {
        _console("write_tag " + tag + ": no Output assembly configured for this device.");
        if (_output_instance != 0) _write_failed(write_refused_link_down(tag));
        else _write_failed("write " + tag + ": no Output assembly is configured for this device");
        return;
    }
    if (!failure.empty()) {
        _console("write_tag " + tag + ": " + failure);
        _write_failed("write " + tag + ": " + failure);
        return;
    }
    _wake_writer();
    (void)_out_send_outcome(tag, mine);
}

void EtherNetIPDriver::stage_last_write(const std::string& tag, const Json& value) {
    if (!polls_ended()) return;
    enip::TagAddress a;
    try {
        a = enip::_parse_tag(tag);
    } catch (const std::invalid_argument&) {
        return;  // its own write tells
    }
    if (a.region != "OUT") return;
    std::lock_guard lock(_cache_mutex);
    if (!_out_cache || _output_instance == 0) return;
    _begin_last_out_writes();
    try {
        const std::size_t from = std::min<std::size_t>(a.offset, _out_cache->size());
        const std::size_t have = a.bit ? std::min<std::size_t>(a.length, _out_cache->size() - from) : 0;
        enip::_encode_into(_scratch, a.dtype, a.length, value, a.bit, _out_cache->data() + from, have);
        if (static_cast<std::size_t>(a.offset) + _scratch.size() > _out_cache->size()) return;
        std::copy(_scratch.begin(), _scratch.end(), _out_cache->begin() + a.offset);
        _mark_last_out_write(a, _scratch.size());
        // Whichever send carries it first tells its write that it went.
        if (SentMark mark = _watched_write()) _out_marks.push_back(std::move(mark));
    } catch (const std::exception&) {
        // A value the field cannot hold: its own write refuses it.
    }
}

void EtherNetIPDriver::_wake_writer() {
    {
        std::lock_guard lock(_wake_mutex);
        _wake = true;
    }
    _wake_cv.notify_all();
}

void EtherNetIPDriver::_count_write(bool ok) { ++(ok ? _hb_writes_ok : _hb_writes_fail); }

std::optional<Json> EtherNetIPDriver::_confirmed_out_field(const enip::TagAddress& a, std::vector<std::uint8_t>& field) const {
    if (!_out_device) return std::nullopt;
    const std::size_t from = std::min<std::size_t>(a.offset, _out_device->size());
    const std::size_t n = std::min<std::size_t>(a.length, _out_device->size() - from);
    // In doubt: the bits a send left without an answer may have changed, and those a send whose
    // answer is on its way changes (the adapter may hold either value until it answers).
    const auto doubt = [&](std::size_t i) -> std::uint8_t {
        std::uint8_t d = i < _out_doubt.size() ? _out_doubt[i] : 0;
        if (_out_in_flight && _out_on_link && i < _out_on_link->size())
            d |= static_cast<std::uint8_t>((*_out_on_link)[i] ^ (*_out_device)[i]);
        return d;
    };
    if (a.bit && a.dtype == "BOOL") {
        // A bit of the field's first byte.
        if (from < _out_device->size() && *a.bit < 8 && ((doubt(from) >> *a.bit) & 1) != 0) return Json();
    } else {
        for (std::size_t i = from; i < from + n; ++i)
            if (doubt(i) != 0) return Json();
    }
    field.assign(_out_device->begin() + static_cast<long>(from), _out_device->begin() + static_cast<long>(from + n));
    return enip::_decode(a.dtype, field.data(), field.size(), a.bit);
}

void EtherNetIPDriver::_read_out_in_doubt() {
    std::uint64_t ended = 0;
    {
        std::lock_guard lock(_cache_mutex);
        if (_out_doubt.empty() || _out_in_flight || !_out_device || _out_unreadable || _output_instance == 0) return;
        ended = _out_sends_ended;
    }
    // A send on its way tells what the adapter took.
    if (_pending_out.load()) return;
    std::optional<protocols::CipMessageReply> reply;
    try {
        reply = _cip_request(enip::_GET_ATTR_SINGLE, enip::_ASSEMBLY_CLASS, _output_instance, enip::_ASSEMBLY_DATA_ATTR, {},
                             _output_size, "assembly_" + std::to_string(_output_instance), true);
    } catch (const std::exception&) {
        return;  // unanswered: still in doubt, and the cycle counts the miss
    }
    if (!reply) return;
    std::lock_guard lock(_cache_mutex);
    if (!reply->error.empty()) {
        // It does not give its outputs back: the next answered send settles them.
        _out_unreadable = true;
        return;
    }
    if (_out_sends_ended != ended || _out_in_flight || !_out_device || reply->value.size() != _out_device->size()) return;
    _take_out_readback(reply->value);
}

void EtherNetIPDriver::_take_out_readback(const std::vector<std::uint8_t>& bytes) {
    _out_device = bytes;
    _out_doubt.clear();
    if (!std::exchange(_out_reread, false)) return;
    // Outputs the driver refreshes are its own: the refresh sends them again.
    if (_refresh_outputs || !_out_cache || !_out_held || _out_cache->size() != bytes.size() ||
        _out_held->size() != bytes.size())
        return;
    // What the adapter holds now is the base of every later send, so that none puts back a value
    // it no longer holds; the bits of writes not sent yet (where the copy is ahead of the last
    // send) stay theirs.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto ahead = static_cast<std::uint8_t>((*_out_cache)[i] ^ (*_out_held)[i]);
        (*_out_cache)[i] = static_cast<std::uint8_t>((bytes[i] & ~ahead) | ((*_out_cache)[i] & ahead));
    }
    _out_held = bytes;
}

void EtherNetIPDriver::_reread_outputs() {
    std::uint64_t ended = 0;
    {
        std::lock_guard lock(_cache_mutex);
        if (!_out_reread || _refresh_outputs || !_out_device || _output_instance == 0 || _output_size == 0) return;
        ended = _out_sends_ended;
    }
    bool refused = false;
    const auto bytes = _read_assembly_bytes(_output_instance, _output_size, false, &refused);
    std::lock_guard lock(_cache_mutex);
    if (refused) _out_unreadable = true;
    if (!bytes || _out_sends_ended != ended || !_out_device || bytes->size() != _out_device->size()) return;
    _take_out_readback(*bytes);
}

void EtherNetIPDriver::_out_lost_with_session() {
    std::vector<std::string> in_doubt;
    {
        std::lock_guard lock(_cache_mutex);
        if (!_out_device) return;
        _out_doubt.assign(_out_device->size(), 0xFF);
        _out_reread = true;
        // A new session: an adapter that refused to give its outputs back may give them now.
        _out_unreadable = false;
        in_doubt = _polled_out_in_doubt_locked();
    }
    _tell_without_value(in_doubt);
}

std::optional<std::vector<std::uint8_t>> EtherNetIPDriver::output_copy() const {
    std::lock_guard lock(_cache_mutex);
    return _out_cache;
}

std::optional<std::vector<std::uint8_t>> EtherNetIPDriver::config_copy() const {
    std::lock_guard lock(_cache_mutex);
    return _cfg_cache;
}

void EtherNetIPDriver::_writer_loop(const std::stop_token& stop) {
    while (_writing && !stop.stop_requested()) {
        {
            std::unique_lock lock(_wake_mutex);
            _wake_cv.wait(lock, stop, [this] { return _wake; });
            if (stop.stop_requested()) return;
            _wake = false;
        }
        if (!_writing) return;
        if (_pending_cfg_readback.exchange(false) && !_cfg_known) _read_back_config();
        _reread_outputs();
        if (_pending_out.exchange(false)) {
            // The writes this send carries: those in the copy when it is taken.
            std::uint64_t carried = 0;
            std::optional<std::vector<std::uint8_t>> snapshot;
            bool last = false;
            std::vector<SentMark> marks;
            {
                std::lock_guard lock(_cache_mutex);
                carried = _out_asked.load();
                snapshot = _out_cache;
                last = _out_last_begun;
                marks = std::exchange(_out_marks, {});
            }
            if (_output_instance != 0 && snapshot) {
                // Its own failure, not the last error: that may be a write's report already.
                std::string failure;
                bool unanswered = false;
                bool link_ended = false;
                bool held = false;
                // Judged with the session held: once the run's polls ended, a copy made before
                // its last writes began carries values of the run's that must not go after them.
                const std::function<bool()> at_send = [&] {
                    std::lock_guard lock(_cache_mutex);
                    // Nor one of them their owner stopped waiting for: it stays unsent, as told.
                    if ((!last && polls_ended()) || !_writes_going(marks)) {
                        held = true;
                        return false;
                    }
                    _out_on_link = *snapshot;
                    _out_on_link_carried = carried;
                    _out_in_flight = true;
                    return true;
                };
                const bool ok = _write_assembly_bytes(_output_instance, *snapshot, &failure, &unanswered, &at_send, &link_ended);
                std::vector<std::string> now_in_doubt;
                {
                    std::lock_guard lock(_cache_mutex);
                    if (!held) _out_in_flight = false;
                    if (ok) {
                        _out_device = *snapshot;
                        _out_doubt.clear();
                        _out_reread = false;
                    } else if (unanswered && _out_device) {
                        // The adapter may have taken it: the bits it changes are in doubt until
                        // a send is answered.
                        _out_doubt.resize(snapshot->size(), 0);
                        for (std::size_t i = 0; i < snapshot->size() && i < _out_device->size(); ++i)
                            _out_doubt[i] |= static_cast<std::uint8_t>((*snapshot)[i] ^ (*_out_device)[i]);
                        std::vector<std::uint8_t> field;
                        for (const auto& [t, a] : _polled_out) {
                            try {
                                if (const auto v = _confirmed_out_field(a, field); v && v->is_null()) now_in_doubt.push_back(t);
                            } catch (const std::exception&) {
                                // An address the assembly does not hold: the poll tells it.
                            }
                        }
                    }
                    if (!held) ++_out_sends_ended;
                    if (ok || unanswered) {
                        _out_held = *snapshot;
                        _out_held_carried = carried;
                    } else if (!held && _out_held && _out_last_begun && !_out_last_mask.empty() && _out_cache &&
                               _out_cache->size() == _out_held->size()) {
                        // Refused or not sent after the run's last writes were made on it (the
                        // send on its way when they began): they go on what the adapter last
                        // took, not on the value it refused.
                        std::vector<std::uint8_t> back = *_out_held;
                        for (std::size_t i = 0; i < back.size() && i < _out_last_mask.size(); ++i)
                            back[i] = static_cast<std::uint8_t>((back[i] & ~_out_last_mask[i]) |
                                                                ((*_out_cache)[i] & _out_last_mask[i]));
                        _out_cache = std::move(back);
                    } else if (!held && _out_held && _out_asked.load() == carried) {
                        // Refused or not sent: put back, unless a later write is in the copy,
                        // which its own send carries.
                        _out_cache = _out_held;
                    }
                }
                // What the adapter may now hold is not known: no value until a send is answered.
                for (const std::string& t : now_in_doubt) _notify(t, Json());
                if (!held) {
                    _count_write(ok);
                    _last_out_sent_at = _monotonic_now();
                    if (ok) _last_out_write_at = _last_out_sent_at.load();
                }
                OutSendEnd end;
                end.carried = carried;
                end.ok = ok;
                end.held = !ok && held;
                end.unanswered = !ok && unanswered;
                end.link_ended = end.unanswered && link_ended;
                if (!ok && !held) end.error = failure;
                end.wait_s = _request_waited_s;
                _end_out_send(std::move(end));
            }
        }
        if (_pending_cfg.exchange(false)) {
            std::optional<std::vector<std::uint8_t>> snapshot;
            bool last = false;
            {
                std::lock_guard lock(_cache_mutex);
                snapshot = _cfg_cache;
                last = _cfg_last_begun;
            }
            bool held = false;
            const std::function<bool()> at_send = [&] {
                std::lock_guard lock(_cache_mutex);
                held = !last && polls_ended();
                return !held;
            };
            if (_config_instance != 0 && snapshot) {
                const bool ok = _write_assembly_bytes(_config_instance, *snapshot, nullptr, nullptr, &at_send);
                if (!held) _count_write(ok);
            }
        }
    }
}

}  // namespace velquor
