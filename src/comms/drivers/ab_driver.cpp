#include "comms/drivers/ab_driver.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/tag_value.h"
#include "core/utf8.h"
#include "comms/driver_support.h"
#include "comms/drivers/modbus_driver.h"
#include "protocols/cip_client.h"

namespace velquor {

namespace {

using protocols::CipClient;
using protocols::CipConnectionError;
using protocols::CipTagResult;
using protocols::cip_status_refuses_request;

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// The reply status as the driver reads it: "Success" or the client's error text.
std::string status_of(const CipTagResult& r) { return r.error.empty() ? std::string("Success") : r.error; }

}  // namespace

// A client and the mutex that keeps its requests one at a time. The poll thread holds its own
// reference for a whole cycle, so a disconnect that drops the driver's never pulls the client
// out from under a request in flight.
struct ABDriver::Link {
    Link(std::string path, double timeout_s) : timeout(seconds(timeout_s)), client(std::move(path)) {}
    // The client, its session opened again first when an earlier request gave it up (a time-out,
    // a reply out of step). Called with `io` held. `open_wait`: how long the opening may take,
    // when shorter than the time-out (the poll loop's, while the controller is in doubt).
    CipClient& ready(std::optional<std::chrono::steady_clock::duration> open_wait = std::nullopt) {
        if (client.is_open()) return client;
        // Past the run's end nothing new is opened.
        if (!reopens.load()) throw std::runtime_error("not connected: the run is ending");
        // The session's registration waits the client's time-out, as a request does.
        const auto wait = open_wait ? std::min(*open_wait, timeout) : timeout;
        client.set_timeout(wait);
        try {
            client.open(wait);
        } catch (...) {
            client.set_timeout(timeout);
            throw;
        }
        client.set_timeout(timeout);
        return client;
    }
    const std::chrono::steady_clock::duration timeout;
    // Held for each request; an array's elements hold it for all of theirs.
    std::recursive_mutex io;
    CipClient client;
    std::atomic<bool> reopens{true};
};

void ABDriver::_end_polls() {
    _polling.store(false);
    _poll.request_stop();
    if (const std::shared_ptr<Link> link = _link()) link->reopens.store(false);
}

namespace {

// A poll request's or a write's shorter wait while the controller is in doubt, for that request alone (held
// with the link's `io`): every other request keeps the whole time-out.
struct PollWait {
    PollWait(CipClient& c, std::chrono::steady_clock::duration full, double wait_s) : client(c), full(full) {
        client.set_timeout(std::min(full, seconds(wait_s)));
    }
    ~PollWait() { client.set_timeout(full); }
    CipClient& client;
    const std::chrono::steady_clock::duration full;
};

}  // namespace

namespace {

bool is_time_out(const std::exception& e) {
    const auto* c = dynamic_cast<const CipConnectionError*>(&e);
    return c && c->timed_out();
}

constexpr const char* BATCH_KEY = "\n batch";

}  // namespace

bool is_connection_status(std::string_view status) {
    for (std::string_view s : {std::string_view("Connection failure"), std::string_view("Connection lost")}) {
        if (status == s) return true;
        if (status.size() > s.size() + 1 && status.substr(0, s.size()) == s && status.substr(s.size(), 2) == " (")
            return true;
    }
    return false;
}

namespace {

// The controller cannot serve the tag now (busy, out of resources, in the wrong state): asked again
// at the next cycle, and told in error.log as a spell, not a line per request.
bool is_passing_status(const CipTagResult& r) {
    return r.general_status != 0 && !is_connection_status(r.error) &&
           !cip_status_refuses_request(r.general_status, r.extended_status);
}

}  // namespace

bool _is_connection_error(const std::exception& error) {
    return dynamic_cast<const CipConnectionError*>(&error) != nullptr ||
           dynamic_cast<const protocols::TransportError*>(&error) != nullptr ||
           dynamic_cast<const std::system_error*>(&error) != nullptr;
}

ABDriver::ABDriver() : _poll("comms.ABDriver") {}

ABDriver::~ABDriver() {
    _polling.store(false);
    _poll.request_stop();
    const std::shared_ptr<Link> link = _link();
    if (!_poll.stop_and_wait(std::chrono::milliseconds(static_cast<int>(STOP_POLLING_JOIN_S * 1000))) && link)
        link->client.force_close();
}

std::shared_ptr<ABDriver::Link> ABDriver::_link() const {
    std::lock_guard lock(_link_mutex);
    return _comm;
}

Json ABDriver::_decode_value(const Json& value) {
    if (!value.is_binary()) return value;
    const auto& bytes = value.get_binary();
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(nul - bytes.begin()));
    return Json(utf8_decode_replacing(raw));
}

bool ABDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool ABDriver::_open_link(const Json& settings) {
    {
        std::lock_guard lock(_sets_mutex);
        _bad_tags = {};
        _solo_tags = {};
        _refused_tags = {};
        _quiet_tags = {};
        ++_sets_version;
    }
    _silence.clear();
    // One driver object serves one connection; a second connect replaces the first.
    if (_link()) disconnect();
    try {
        const std::string host = setting_text(settings, "host", DEFAULT_HOST);
        const std::int64_t slot = setting_int(settings, "slot", 0);
        if (slot < 0 || slot > 255) throw std::invalid_argument("slot " + std::to_string(slot) + " is not 0-255");
        auto link = std::make_shared<Link>(host + "/" + std::to_string(slot), request_timeout_s());
        link->client.set_timeout(seconds(request_timeout_s()));
        {
            std::lock_guard lock(_link_mutex);
            _comm = link;
        }
        std::lock_guard io(link->io);
        link->client.open(seconds(request_timeout_s()));
        const protocols::CipClockReading clock = link->client.read_clock();
        if (!clock.error.empty()) {
            _set_last_error("connect: " + clock.error);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        print_console_line(std::string("[AB] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        return false;
    }
}

void ABDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(_link_mutex);
        link = std::move(_comm);
        _comm.reset();
    }
    if (!link) return;
    // A request still in flight (a poll thread that outlived its wait, an initial read) is cut
    // short; its own thread closes the socket as it returns.
    std::unique_lock io(link->io, std::try_to_lock);
    if (io.owns_lock()) link->client.close();
    else link->client.force_close();
}

void ABDriver::_interrupt_link() {
    if (const std::shared_ptr<Link> link = _link()) link->client.force_close();
}

BaseDriver::ArrayLayout ABDriver::array_layout(const std::string& address, std::string_view data_type,
                                             std::int64_t size) const {
    (void)data_type;
    const std::string tag(strip_ascii(address));
    if (tag.empty()) return refused_array_layout("it has no controller tag");
    // From an element of its own ("Tag[5]") the array goes on at the next indexes.
    std::string base = tag;
    std::int64_t first = 0;
    if (tag.back() == ']') {
        const std::size_t open = tag.rfind('[');
        const std::string digits = open == std::string::npos ? std::string() : tag.substr(open + 1, tag.size() - open - 2);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return refused_array_layout("its address \"" + address + "\" is not one index of a controller tag's array");
        base = tag.substr(0, open);
        first = std::stoll(digits);
    }
    ArrayLayout layout;
    layout.kind = ArrayLayout::Kind::Elements;
    for (std::int64_t i = 0; i < size; ++i) layout.elements.push_back(base + "[" + std::to_string(first + i) + "]");
    return layout;
}

std::optional<Json> ABDriver::read_tag(const std::string& tag) {
    const std::shared_ptr<Link> link = _link();
    if (!link) return std::nullopt;
    try {
        CipTagResult r;
        {
            std::lock_guard io(link->io);
            r = link->ready().read(tag);
        }
        if (!r.error.empty()) {
            _set_last_error("read " + tag + ": " + r.error);
            return std::nullopt;
        }
        return _decode_value(r.value);
    } catch (const std::exception& e) {
        print_console_line("[AB] read_tag " + tag + ": " + e.what());
        _set_last_error("read " + tag + ": " + e.what());
        return std::nullopt;
    }
}

Json ABDriver::read_tags(const std::vector<std::string>& tags) {
    Json result = Json::object();
    const std::shared_ptr<Link> link = _link();
    if (!link) return result;
    const double budget = initial_read_budget_s();
    const double deadline = _monotonic_now() + budget;
    for (std::size_t start = 0; start < tags.size() && !io_interrupted(); start += INITIAL_READ_CHUNK) {
        if (_monotonic_now() > deadline) {
            _set_last_error(fmt::format("initial read: stopped after {:.0f}s, {} tag(s) not read", budget, tags.size() - start));
            break;
        }
        const std::vector<std::string> chunk(tags.begin() + static_cast<std::ptrdiff_t>(start),
                                             tags.begin() + static_cast<std::ptrdiff_t>(std::min(tags.size(), start + INITIAL_READ_CHUNK)));
        std::vector<CipTagResult> replies;
        // The controller was found gone by an unanswered read: the read ends here, rather than
        // wait a time-out for each tag left (one that never answered is shown down at once).
        bool gone = false;
        try {
            std::lock_guard io(link->io);
            replies = link->ready().read(chunk);
            _note_request(true);
        } catch (const std::exception& e) {
            if (is_time_out(e) && _read_unanswered()) {
                _set_last_error(std::string("initial read: ") + e.what() + " -- the controller does not answer");
                break;
            }
            _set_last_error(std::string("initial read: ") + e.what() + " -- retrying chunk one tag at a time");
            replies.clear();
            // The chunk's miss may have been one silent tag's: that tag asked alone again is the
            // same miss, not a second one in a row.
            bool chunk_missed = is_time_out(e);
            for (const std::string& tag : chunk) {
                if (io_interrupted()) break;
                try {
                    std::lock_guard io(link->io);
                    replies.push_back(link->ready().read(tag));
                    _note_request(true);
                    chunk_missed = false;
                } catch (const std::exception& e2) {
                    _set_last_error("initial read " + tag + ": " + e2.what());
                    if (!is_time_out(e2)) continue;
                    if (std::exchange(chunk_missed, false)) continue;
                    if (_read_unanswered()) {
                        gone = true;
                        break;
                    }
                }
            }
        }
        for (const CipTagResult& r : replies)
            if (r.error.empty()) result[r.tag] = _decode_value(r.value);
        if (gone) break;
    }
    return result;
}

void ABDriver::write_tag(const std::string& tag, const Json& value) {
    const std::shared_ptr<Link> link = _link();
    // No link object (between a reconnect's disconnect and its connect, or left so by one): nothing
    // goes out, and the caller must not take the write for done.
    if (!link) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    bool sent = false;
    double wait_s = request_timeout_s();
    try {
        CipTagResult r;
        {
            std::lock_guard io(link->io);
            // A write that waited behind a poll read must not go ahead of the run's last writes.
            if (_hold_write()) return;
            // A write to a controller in doubt waits no longer than a poll request would: writes
            // queued behind a hung controller must not keep it shown up past the poll loop's bound.
            wait_s = _request_wait_s(request_timeout_s());
            try {
                CipClient& client = link->ready(seconds(wait_s));
                const PollWait wait(client, link->timeout, wait_s);
                if (!_write_going()) {
                    _write_given_up(tag);
                    return;
                }
                sent = true;
                r = client.write(tag, value);
            } catch (const std::exception& e) {
                // Counted before the link is let go: the request queued behind it is in doubt.
                if (is_time_out(e)) _note_request(false);
                throw;
            }
        }
        _note_request(true);
        if (!r.error.empty()) _write_failed("write " + tag + ": " + r.error);
    } catch (const std::exception& e) {
        print_console_line("[AB] write_tag " + tag + ": " + e.what());
        // Sent, and no answer came: the controller may have carried it out.
        if (sent && is_time_out(e)) {
            _write_unconfirmed(tag, wait_s);
        } else if (dynamic_cast<const protocols::CipNotSentError*>(&e)) {
            // The controller had closed the link: nothing went out, and it is shown down at once.
            _transport_closed(e.what());
            _write_failed(write_refused_link_down(tag));
        } else if (sent && dynamic_cast<const protocols::CipReplyLostError*>(&e)) {
            // Sent, and the controller closed or reset the link before its answer: it may have
            // carried it out.
            _transport_closed(e.what());
            _write_unconfirmed_link_ended(tag, e.what());
        } else if (!sent) {
            // The link would not open: nothing went out, and the controller is down.
            if (!is_time_out(e)) _transport_refused();
            _write_failed(write_refused_link_down(tag));
        } else {
            _write_failed("write " + tag + ": " + e.what());
        }
    }
}

void ABDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    const std::shared_ptr<Link> link = _link();
    if (!link) {
        if (!addresses.empty()) _write_failed(write_refused_link_down(addresses.front()));
        return;
    }
    std::lock_guard io(link->io);
    for (std::size_t i = 0; i < addresses.size(); ++i) write_tag(addresses[i], values[i]);
}

// ---------------------------------------------------------------------------------------------
// Polling

void ABDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void ABDriver::stop_polling() {
    _polling.store(false);
    _poll.request_stop();
    // A subscriber on the poll thread may stop the polling: that thread ends by itself.
    if (_poll_thread_id.load() == std::this_thread::get_id()) {
        _poll.release();
        return;
    }
    const double wait = _stop_wait_s();
    if (!_poll.stop_and_wait(std::chrono::milliseconds(static_cast<std::int64_t>(wait * 1000)))) {
        _set_last_error(fmt::format("stop_polling: poll thread still running after {:.0f}s -- disconnect() is closing the "
                                    "socket out from under it anyway; a following reconnect may briefly overlap with "
                                    "its last in-flight request",
                                    wait));
    }
    _poll.release();
}

bool ABDriver::_pause(const std::stop_token& stop, double seconds) { return PollThread::sleep_for(stop, seconds); }

// A refused tag waits as long as a refused Modbus address does.
double ABDriver::_refused_retry_s() const { return ModbusDriver::REFUSED_RETRY_S; }

bool ABDriver::_exclude(const std::string& tag) {
    const auto due = std::chrono::steady_clock::now() + seconds(_refused_retry_s());
    std::lock_guard lock(_sets_mutex);
    const bool added = _bad_tags.try_emplace(tag, due).second;
    _solo_tags.erase(tag);
    ++_sets_version;
    return added;
}

void ABDriver::_retry_due_exclusions() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(_sets_mutex);
    const auto before = _bad_tags.size();
    std::erase_if(_bad_tags, [&](const auto& entry) { return entry.second <= now; });
    if (_bad_tags.size() != before) ++_sets_version;
}

std::string ABDriver::_next_excluded(const std::vector<std::string>& tags) {
    std::lock_guard lock(_sets_mutex);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::size_t at = (_next_excluded_at + i) % tags.size();
        if (_bad_tags.count(tags[at])) {
            _next_excluded_at = at + 1;
            return tags[at];
        }
    }
    return {};
}

void ABDriver::_readmit_excluded() {
    std::lock_guard lock(_sets_mutex);
    if (_bad_tags.empty()) return;
    _bad_tags.clear();
    ++_sets_version;
}

void ABDriver::_make_solo(const std::string& tag) {
    std::lock_guard lock(_sets_mutex);
    if (_solo_tags.insert(tag).second) ++_sets_version;
}

bool ABDriver::_first_refusal(const std::string& tag) {
    std::lock_guard lock(_sets_mutex);
    return _refused_tags.insert(tag).second;
}

std::vector<std::string> ABDriver::bad_tags() const {
    std::lock_guard lock(_sets_mutex);
    std::vector<std::string> out;
    for (const auto& [tag, due] : _bad_tags) out.push_back(tag);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ABDriver::solo_tags() const {
    std::lock_guard lock(_sets_mutex);
    std::vector<std::string> out(_solo_tags.begin(), _solo_tags.end());
    std::sort(out.begin(), out.end());
    return out;
}

void ABDriver::_shows_value(const std::string& tag) {
    bool was_excluded = false;
    {
        std::lock_guard lock(_sets_mutex);
        // Had none: a refusal after this one is logged again.
        if (_with_value.insert(tag).second) _refused_tags.erase(tag);
        was_excluded = _exclusion_told.erase(tag) > 0;
    }
    // The log said it was left out: it must say it is read again.
    if (was_excluded) _log_warning("tag served again, polled as before: " + tag);
}

void ABDriver::_exclude_and_tell(const std::string& tag, const std::string& why) {
    if (!_exclude(tag)) return;
    {
        std::lock_guard lock(_sets_mutex);
        _exclusion_told.insert(tag);
    }
    _set_last_error(BAD_TAG_TEXT + tag + ": " + why);
}

bool ABDriver::_loses_value(const std::string& tag) {
    std::lock_guard lock(_sets_mutex);
    return _with_value.erase(tag) > 0;
}

bool ABDriver::_read_alone(const std::stop_token& stop, Link& link, const std::string& tag, bool solo, bool& success,
                           bool& replied) {
    const auto stopping = [&] { return !_polling.load() || stop.stop_requested(); };
    try {
        CipTagResult r;
        {
            std::lock_guard io(link.io);
            if (polls_ended()) return false;
            try {
                // A session given up by the request before is opened again within what is left
                // of the time the controller has to be shown down in, as the request itself.
                const double wait_s = _request_wait_s(request_timeout_s());
                CipClient& client = link.ready(seconds(wait_s));
                const PollWait wait(client, link.timeout, wait_s);
                r = client.read(tag);
            } catch (const std::exception& e) {
                // Before the link is let go: a write queued behind this request is in doubt.
                if (is_time_out(e)) _silence.missed();
                throw;
            }
        }
        _silence.answered(tag);
        _unquiet(tag);
        if (r.error.empty()) {
            if (r.value.is_binary()) _make_solo(r.tag);
            _shows_value(r.tag);
            _notify(r.tag, _decode_value(r.value));
            success = true;
            return true;
        }
        if (r.general_status != 0) replied = true;
        // No value until it reads again: its last one is not shown as current.
        if (_loses_value(tag)) _notify(tag, Json());
        if (is_connection_status(r.error)) {
            // Told as a spell, as the passing statuses: a line per request would flood the log.
            _error_reply(CONNECTION_ISSUE_TEXT + tag + ": " + r.error);
        } else if (is_passing_status(r)) {
            // Never excluded.
            _error_reply(REFUSED_TAG_TEXT + tag + ": " + r.error);
        } else {
            _exclude_and_tell(tag, status_of(r));
        }
    } catch (const std::exception& e) {
        // What a disconnect does to a request in flight says nothing about the tag.
        if (stopping()) return false;
        if (_is_connection_error(e)) {
            _set_last_error(CONNECTION_ISSUE_TEXT + tag + ": " + e.what());
            // Closed or reset by the controller: shown down at once; the next cycle opens it again.
            if (!is_time_out(e)) {
                _transport_closed(e.what());
                return false;
            }
            // Asked alone from now on, so that it holds up no batch, and held back while silent.
            if (!solo) _make_quiet(tag);
            if (_silence.unanswered(tag)) return false;
        } else {
            _exclude_and_tell(tag, e.what());
        }
    }
    return true;
}

void ABDriver::_make_quiet(const std::string& tag) {
    std::lock_guard lock(_sets_mutex);
    _quiet_tags.insert(tag);
    if (_solo_tags.insert(tag).second) ++_sets_version;
}

void ABDriver::_unquiet(const std::string& tag) {
    std::lock_guard lock(_sets_mutex);
    // Back into the batch once it answers again, unless it is solo for its value's sake.
    if (_quiet_tags.erase(tag) && _solo_tags.erase(tag)) ++_sets_version;
}

void ABDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    _poll_thread_id.store(std::this_thread::get_id());
    const auto stopping = [&] { return !_polling.load() || stop.stop_requested(); };
    std::vector<std::string> batch, solo;
    std::uint64_t sets_seen = ~std::uint64_t{0};
    // How the batched read failed, as last logged, until it reads again.
    std::string batch_failure_told;
    while (!stopping()) {
        const std::shared_ptr<Link> link = _link();
        if (!link) break;
        bool success = false;
        // The controller answered a read with an error status: an answer, though no value.
        bool replied = false;
        bool shutting_down = false;
        // A session given up by an earlier request is opened again here; until that works the
        // device shows as down.
        bool link_up = true;
        try {
            std::lock_guard io(link->io);
            if (polls_ended()) break;
            // Opened again after a request went unanswered: the controller is in doubt.
            link->ready(seconds(_request_wait_s(request_timeout_s())));
        } catch (const std::exception& e) {
            link_up = false;
            if (stopping()) break;
            _set_last_error(std::string("reconnect: ") + e.what());
            _transport_refused();
        }
        if (!link_up) {
            if (!tags.empty()) _note_poll_cycle(false);
            if (_pause(stop, _pause_after_cycle_s(interval))) break;
            continue;
        }
        _retry_due_exclusions();
        // The split is made again only after a tag turned bad or solo.
        if (const std::uint64_t now = _sets_version.load(); now != sets_seen) {
            sets_seen = now;
            batch.clear();
            solo.clear();
            std::lock_guard lock(_sets_mutex);
            for (const std::string& tag : tags) {
                if (_bad_tags.count(tag)) continue;
                (_solo_tags.count(tag) ? solo : batch).push_back(tag);
            }
        }

        _silence.begin_cycle();
        // Whether the cycle ended early: nothing answered, the controller looks silent.
        bool cut = false;
        if (!batch.empty()) {
            std::string failure;
            bool raised = false;
            bool timed_out = false;
            bool closed = false;
            try {
                std::vector<CipTagResult> replies;
                {
                    std::lock_guard io(link->io);
                    // Judged once the link is the poll's: a read that waited behind one of the
                    // run's last writes must not go between them.
                    if (polls_ended()) break;
                    try {
                        CipClient& client = link->ready();
                        const PollWait wait(client, link->timeout, _request_wait_s(request_timeout_s()));
                        replies = client.read(batch);
                    } catch (const std::exception& e) {
                        // Before the link is let go: a write queued behind this request is in doubt.
                        if (is_time_out(e)) _silence.missed();
                        throw;
                    }
                }
                _silence.answered(BATCH_KEY);
                batch_failure_told.clear();
                // A tag the controller refused gets no value this cycle and stays in the batch (it
                // may be downloaded later); it is logged once per connection until it reads again,
                // not once per cycle.
                for (const CipTagResult& r : replies) {
                    if (!r.error.empty()) {
                        if (r.general_status != 0) replied = true;
                        if (is_passing_status(r))
                            _error_reply(REFUSED_TAG_TEXT + r.tag + ": " + r.error);
                        else if (is_connection_status(r.error))
                            _error_reply(CONNECTION_ISSUE_TEXT + r.tag + ": " + r.error);
                        else if (_first_refusal(r.tag))
                            _set_last_error(REFUSED_TAG_TEXT + r.tag + ": " + r.error);
                        // No value until it reads again: its last one is not shown as current.
                        if (_loses_value(r.tag)) _notify(r.tag, Json());
                        continue;
                    }
                    _shows_value(r.tag);
                    if (r.value.is_binary()) {
                        _make_solo(r.tag);
                        _notify(r.tag, _decode_value(r.value));
                    } else {
                        _notify(r.tag, r.value);
                    }
                    success = true;
                }
            } catch (const std::exception& e) {
                raised = true;
                failure = e.what();
                timed_out = is_time_out(e);
                closed = _is_connection_error(e) && !timed_out;
            }
            if (raised) {
                if (stopping()) {
                    shutting_down = true;
                } else if (closed) {
                    // Closed or reset by the controller: shown down at once, and the cycle ends
                    // here; the next one opens the link again.
                    _set_last_error(std::string(CONNECTION_ISSUE_TEXT) + "batch: " + failure);
                    _transport_closed(failure);
                    cut = true;
                } else if (timed_out && _silence.known_good(BATCH_KEY) && !_silence.cycle_answered()) {
                    // A batch that always answered, with nothing answered yet: the controller may be
                    // gone, and asking each tag alone would cost each a time-out. Asked again first.
                    _set_last_error("poll cycle: " + failure);
                    cut = _silence.unanswered(BATCH_KEY);
                } else if (timed_out && _silence.never_answered() && _silence.unanswered(BATCH_KEY)) {
                    // Nothing has answered on this link yet: the controller is gone for all it can
                    // tell, and is shown down now, not after one request more for each tag alone.
                    _set_last_error("poll cycle: " + failure);
                    cut = true;
                } else {
                    if (timed_out) _silence.unanswered(BATCH_KEY);
                    // A batch that fails alike every cycle is told once, not ten times a second.
                    if (failure != batch_failure_told) _set_last_error("poll cycle: " + failure + " -- isolating bad tag(s)");
                    batch_failure_told = failure;
                    for (const std::string& tag : batch) {
                        if (stopping()) {
                            shutting_down = true;
                            break;
                        }
                        if (!_read_alone(stop, *link, tag, false, success, replied)) {
                            cut = !stopping();
                            shutting_down = !cut;
                            break;
                        }
                    }
                }
            }
        }
        if (!shutting_down && !cut && batch.empty() && solo.empty()) {
            // Every tag is excluded: one is asked each cycle all the same, so that the controller
            // is never left with nothing to be asked, and a controller that serves it again has
            // the others asked again at once.
            if (const std::string tag = _next_excluded(tags); !tag.empty()) {
                bool served = false;
                if (!_read_alone(stop, *link, tag, true, served, replied)) {
                    cut = !stopping();
                    shutting_down = !cut;
                } else if (served) {
                    _readmit_excluded();
                    success = true;
                }
            }
        }
        if (!shutting_down && !cut) {
            for (const std::string& tag : _silence.schedule(solo, [](const std::string& t) { return t; })) {
                if (stopping()) {
                    shutting_down = true;
                    break;
                }
                if (!_read_alone(stop, *link, tag, true, success, replied)) {
                    shutting_down = stopping();
                    break;
                }
            }
        }
        if (shutting_down) break;
        const bool answered = _silence.end_cycle(interval);
        // A cycle the controller answered with error statuses is answered: no back-off, and the
        // controller stays shown up.
        if (!tags.empty()) _note_poll_cycle(success || replied, answered || success || replied);
        if (_pause(stop, _pause_after_cycle_s(interval))) break;
    }
    // A successor started meanwhile has put its own id here.
    std::thread::id self = std::this_thread::get_id();
    _poll_thread_id.compare_exchange_strong(self, std::thread::id{});
}

}  // namespace velquor
