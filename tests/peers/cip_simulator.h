#pragma once
// A Logix controller behind an EtherNet/IP adapter, as an explicit-messaging peer: the
// encapsulation commands RegisterSession (0065), UnRegisterSession (0066) and SendRRData (006F)
// with the common packet format (null address item, unconnected data item 00B2); CIP requests
// either sent to the adapter directly or wrapped in the Connection Manager's Unconnected Send
// (52) with a route path; the Logix services Read Tag (4C) and Write Tag (4D) on ANSI extended
// symbolic paths with element segments; Multiple Service Packet (0A) to the Message Router, each
// embedded request answered on its own (an unknown tag gets its own error status) and the whole
// reply refused with "Reply data too large" beyond one unconnected message (504 bytes);
// Get_Attributes_All (01) of the Identity object; Get_Attribute_List (03) of the Wall Clock Time
// object (8B), attribute 0B, the current time in microseconds. A tag's type code is whatever the
// test sets, also one no client knows (UNKNOWN_TYPE).
//
// It is also a generic EtherNet/IP adapter: Forward Open (54), Large Forward Open (5B) and Forward
// Close (4E) to the Connection Manager, SendUnitData (0070) with the connected address and data
// items, and Get_Attribute_Single (0E) / Set_Attribute_Single (10) on the Data attribute (3) of
// Assembly (class 4) instances (Input 100, Output 150, Configuration 151 by default) and on the
// Identity object (class 1, instance 1: attribute 1 Vendor ID, attribute 5 Status, scripted).
// A Set whose data is not the assembly's size is refused. Faults on demand: Sets held until
// released, a reply cut in half with the connection closed, replies delayed, silence.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "peers/framed_server.h"

namespace velquor::test {

class CipSimulator : public FramedServer {
public:
    static constexpr std::uint16_t BOOL = 0xC1, SINT = 0xC2, INT = 0xC3, DINT = 0xC4, REAL = 0xCA, UDINT = 0xC8,
                                   STRUCT = 0x02A0, STRING_HANDLE = 0x0FCE;
    // A type code Logix clients do not decode (a reserved elementary code).
    static constexpr std::uint16_t UNKNOWN_TYPE = 0x00DA;
    static constexpr std::size_t MAX_MESSAGE = 504;
    static constexpr std::uint32_t SESSION = 0x4E2A0017;

    struct Tag {
        std::uint16_t type = 0;
        std::uint16_t handle = 0;
        Bytes data;
    };
    // What the last Unconnected Send carried.
    struct Routed {
        Bytes route;
        std::uint8_t service = 0;
        Bytes path;
        Bytes data;
    };

    // One explicit request of the adapter personality, as it arrived.
    struct Explicit {
        std::uint8_t service = 0;
        std::uint32_t class_id = 0;
        std::uint32_t instance = 0;
        std::uint32_t attribute = 0;
        Bytes data;
        bool connected = false;
    };
    struct ForwardOpen {
        bool large = false;
        std::uint32_t o_t_size = 0;
        std::uint32_t t_o_size = 0;
    };
    // The O->T connection id of the first Forward Open; later ones count on from it.
    static constexpr std::uint32_t O_T_CONNECTION = 0x7A000001;

    CipSimulator() {
        set_assembly(100, Bytes(16, 0));
        set_assembly(150, Bytes(8, 0));
        set_assembly(151, Bytes(4, 0));
        start();
    }
    ~CipSimulator() override {
        release_sets();
        stop();
    }

    void set_assembly(std::uint32_t instance, Bytes data) {
        std::lock_guard lock(_m);
        _assemblies[instance] = std::move(data);
    }
    void remove_assembly(std::uint32_t instance) {
        std::lock_guard lock(_m);
        _assemblies.erase(instance);
    }
    Bytes assembly(std::uint32_t instance) const {
        std::lock_guard lock(_m);
        auto it = _assemblies.find(instance);
        return it == _assemblies.end() ? Bytes{} : it->second;
    }
    std::vector<Explicit> explicit_requests() const {
        std::lock_guard lock(_m);
        return _explicit;
    }
    std::vector<Explicit> explicit_requests(std::uint8_t service, std::uint32_t class_id, std::uint32_t instance) const {
        std::vector<Explicit> out;
        for (const auto& e : explicit_requests())
            if (e.service == service && e.class_id == class_id && e.instance == instance) out.push_back(e);
        return out;
    }
    void clear_explicit() {
        std::lock_guard lock(_m);
        _explicit.clear();
    }
    // Set_Attribute_Single requests on an assembly's Data attribute received so far, answered or
    // not (a hung adapter still gets them): what the driver really sent.
    int assembly_writes_received(std::uint32_t instance) const {
        Bytes path{0x10, 0x03, 0x20, 0x04, 0x24, static_cast<std::uint8_t>(instance), 0x30, 0x03};
        if (instance > 0xFF) path = {0x10, 0x04, 0x20, 0x04, 0x25, 0x00, static_cast<std::uint8_t>(instance & 0xFF),
                                     static_cast<std::uint8_t>(instance >> 8), 0x30, 0x03};
        int n = 0;
        for (const Bytes& r : requests())
            if (std::search(r.begin(), r.end(), path.begin(), path.end()) != r.end()) ++n;
        return n;
    }
    std::vector<ForwardOpen> forward_opens() const {
        std::lock_guard lock(_m);
        return _forward_opens;
    }
    int forward_closes() const { return _forward_closes; }

    // Identity Status word; with identity_status_error the read is refused (attribute not
    // supported), with identity_status_empty answered without data.
    std::atomic<std::uint16_t> identity_status{0x0034};
    std::atomic<bool> identity_status_error{false};
    std::atomic<bool> identity_status_empty{false};
    // The adapter hangs at the next read of its Identity Status: that read and everything after
    // it go unanswered, on every connection, until set_silent(false).
    std::atomic<bool> hang_at_identity_status{false};
    std::atomic<bool> assembly_read_error{false};
    // While not 0, every assembly read is answered with this general status (and no data).
    std::atomic<int> assembly_read_status{0};
    // Assembly reads received, answered or not.
    std::atomic<int> assembly_reads{0};
    // While not 0, every Read Tag is answered with this general status (and the extended status
    // below, when not negative), and no data: alone, or within a Multiple Service Packet whose
    // reply then says an embedded service failed. With read_status_on_packet the packet itself
    // is answered with it instead.
    std::atomic<int> read_tag_status{0};
    std::atomic<int> read_tag_extended{-1};
    std::atomic<bool> read_status_on_packet{false};
    // While set, a Multiple Service Packet's reply holds no Read Tag answer: every batched read
    // fails to decode as a whole, and each tag is read alone.
    std::atomic<bool> packet_undecodable{false};
    // Routed requests that read tags (a Read Tag, or a Multiple Service Packet), answered or not.
    std::atomic<int> tag_reads{0};
    // A Read Tag of `name` sent alone (not within a Multiple Service Packet) is answered with this
    // general status (and extended status, when not negative) while it is not 0.
    void set_alone_read_status(const std::string& name, int status, int extended = -1) {
        std::lock_guard lock(_m);
        _alone_read_status[name] = {status, extended};
    }
    // Every connected reply waits this long first.
    std::atomic<int> reply_delay_ms{0};
    // A Read Tag of this tag is never answered, nor a Multiple Service Packet that holds one
    // (empty: none).
    void set_silent_tag(const std::string& name) {
        std::lock_guard lock(_m);
        _silent_tag = name;
    }

    // Set_Attribute_Single requests wait until release_sets (they are logged on arrival).
    void hold_sets() {
        std::lock_guard lock(_hold_m);
        _holding = true;
    }
    void release_sets() {
        {
            std::lock_guard lock(_hold_m);
            _holding = false;
        }
        _hold_cv.notify_all();
    }
    int sets_waiting() const { return _sets_waiting; }
    // The next connected reply is cut after its first 30 bytes and the connection closed.
    void close_next_reply_midway() { cut_next_reply(30); }

    // The route the controller is reached by (port 1, slot 0 by default).
    Bytes expected_route = {0x01, 0x00};
    // The Wall Clock Time object's current value; a clock status other than 0 answers with it.
    std::atomic<std::uint64_t> clock_us{1'766'000'000'000'000ull};
    std::atomic<std::uint8_t> clock_status{0};

    // The number of Read Tag requests a routed Multiple Service Packet carried (0 for any other).
    static std::size_t batch_count(const Routed& r) {
        return r.service == 0x0A && r.data.size() >= 2 ? le16(r.data, 0) : 0;
    }

    void set_tag(const std::string& name, std::uint16_t type, Bytes data, std::uint16_t handle = 0) {
        std::lock_guard lock(_m);
        _tags[name] = Tag{type, handle, std::move(data)};
    }
    // Write Tag and Set_Attribute_Single are answered with privilege violation (0F) while set,
    // and change nothing.
    std::atomic<bool> refuse_writes{false};
    // The same writes are left unanswered while set, and change nothing.
    std::atomic<bool> ignore_writes{false};
    // While not 0, Set_Attribute_Single of an assembly is answered with this general status,
    // and changes nothing.
    std::atomic<int> assembly_write_status{0};
    // While not 0, Set_Attribute_Single of an assembly is taken at once and answered this many
    // milliseconds later (an adapter slow to answer its writes).
    std::atomic<int> assembly_write_answer_ms{0};
    // The next Set_Attribute_Single of an assembly is carried out and its connection closed
    // before the answer (an adapter that resets, a link cut after the request arrived).
    std::atomic<bool> close_after_next_set{false};
    // The same, at the next Set that changes what the assembly holds: a driver's own refresh of
    // the copy it sent before comes and goes meanwhile.
    std::atomic<bool> close_after_next_change{false};
    // The next this many assembly Sets are refused (0x0F), the ones after them taken.
    std::atomic<int> refuse_next_sets{0};
    // While not 0, Write Tag is answered with this general status, and changes nothing.
    std::atomic<int> write_tag_status{0};

    void set_dint(const std::string& name, std::int32_t v) {
        Bytes b;
        put_le32(b, static_cast<std::uint32_t>(v));
        set_tag(name, DINT, b);
    }
    void set_int(const std::string& name, std::int16_t v) {
        Bytes b;
        put_le16(b, static_cast<std::uint16_t>(v));
        set_tag(name, INT, b);
    }
    void set_bool(const std::string& name, bool v) { set_tag(name, BOOL, Bytes{static_cast<std::uint8_t>(v ? 0xFF : 0)}); }
    void set_real(const std::string& name, float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        Bytes b;
        put_le32(b, u);
        set_tag(name, REAL, b);
    }
    void set_string(const std::string& name, const std::string& text) {
        Bytes b;
        put_le32(b, static_cast<std::uint32_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        b.resize(88, 0);
        set_tag(name, STRUCT, b, STRING_HANDLE);
    }
    std::optional<Tag> tag(const std::string& name) const {
        std::lock_guard lock(_m);
        auto it = _tags.find(name);
        if (it == _tags.end()) return std::nullopt;
        return it->second;
    }
    std::string string_value(const std::string& name) const {
        auto t = tag(name);
        if (!t || t->data.size() < 4) return {};
        const std::uint32_t len = le32(t->data, 0);
        return std::string(t->data.begin() + 4, t->data.begin() + 4 + len);
    }
    std::int32_t dint_value(const std::string& name) const {
        auto t = tag(name);
        return t ? static_cast<std::int32_t>(le32(t->data, 0)) : 0;
    }
    std::vector<Routed> routed() const {
        std::lock_guard lock(_m);
        return _routed;
    }

protected:
    std::size_t header_size() const override { return 24; }
    std::size_t body_size(const Bytes& h) const override { return le16(h, 2); }

    std::optional<Bytes> handle(const Bytes& req) override {
        const std::uint16_t command = le16(req, 0);
        const std::uint32_t session = le32(req, 4);
        if (command == 0x0065) {
            if (req.size() != 28 || le16(req, 24) != 1) return encap(req, 0x69, 0, {});
            Bytes data(req.begin() + 24, req.end());
            return encap(req, 0, SESSION, data);
        }
        if (command == 0x0066) return std::nullopt;
        if (command == 0x0070) {
            if (session != SESSION) return encap(req, 0x64, session, {});
            std::optional<Bytes> reply = send_unit_data(req);
            if (std::exchange(_close_unanswered, false)) return std::nullopt;
            return reply;
        }
        if (command != 0x006F) return encap(req, 0x01, session, {});
        if (session != SESSION) return encap(req, 0x64, session, {});
        // Interface handle (4), timeout (2), item count (2), items.
        std::size_t pos = 24 + 6;
        const std::uint16_t items = le16(req, pos);
        pos += 2;
        Bytes message;
        for (std::uint16_t i = 0; i < items && pos + 4 <= req.size(); ++i) {
            const std::uint16_t type = le16(req, pos);
            const std::uint16_t len = le16(req, pos + 2);
            pos += 4;
            if (type == 0x00B2) message.assign(req.begin() + static_cast<long>(pos), req.begin() + static_cast<long>(pos + len));
            pos += len;
        }
        if (message.size() < 2) return encap(req, 0x03, session, {});
        const Bytes answer = cpf(cip(message));
        if (std::exchange(_no_answer, false)) return Bytes{};
        return encap(req, 0, session, answer);
    }

private:
    static Bytes encap(const Bytes& req, std::uint32_t status, std::uint32_t session, const Bytes& data) {
        Bytes out;
        put_le16(out, le16(req, 0));
        put_le16(out, static_cast<std::uint16_t>(data.size()));
        put_le32(out, session);
        put_le32(out, status);
        out.insert(out.end(), req.begin() + 12, req.begin() + 24);  // sender context, options
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    static Bytes cpf(const Bytes& message) {
        Bytes out;
        put_le32(out, 0);
        put_le16(out, 0);
        put_le16(out, 2);
        put_le16(out, 0x0000);
        put_le16(out, 0);
        put_le16(out, 0x00B2);
        put_le16(out, static_cast<std::uint16_t>(message.size()));
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }
    static Bytes cip_reply(std::uint8_t service, std::uint8_t status, const Bytes& data = {},
                           std::vector<std::uint16_t> ext = {}) {
        Bytes out = {static_cast<std::uint8_t>(service | 0x80), 0, status, static_cast<std::uint8_t>(ext.size())};
        for (auto e : ext) put_le16(out, e);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    Bytes cip(const Bytes& msg) {
        const std::uint8_t service = msg[0];
        const std::size_t path_words = msg[1];
        if (msg.size() < 2 + 2 * path_words) return cip_reply(service, 0x04);
        const Bytes path(msg.begin() + 2, msg.begin() + 2 + static_cast<long>(2 * path_words));
        const Bytes data(msg.begin() + 2 + static_cast<long>(2 * path_words), msg.end());
        if (service == 0x52 && path == Bytes{0x20, 0x06, 0x24, 0x01}) {
            // Priority/tick, timeout ticks, embedded size, embedded request, pad, route size, reserved, route.
            if (data.size() < 4) return cip_reply(service, 0x13);
            const std::uint16_t size = le16(data, 2);
            std::size_t pos = 4 + size + (size % 2);
            if (data.size() < pos + 2) return cip_reply(service, 0x13);
            const Bytes embedded(data.begin() + 4, data.begin() + 4 + size);
            const std::size_t route_words = data[pos];
            pos += 2;
            if (data.size() < pos + 2 * route_words) return cip_reply(service, 0x13);
            const Bytes route(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + 2 * route_words));
            {
                std::lock_guard lock(_m);
                Routed r;
                r.route = route;
                r.service = embedded.empty() ? 0 : embedded[0];
                if (embedded.size() >= 2 && embedded.size() >= 2u + 2u * embedded[1]) {
                    r.path.assign(embedded.begin() + 2, embedded.begin() + 2 + 2 * embedded[1]);
                    r.data.assign(embedded.begin() + 2 + 2 * embedded[1], embedded.end());
                }
                if (r.service == 0x4C || r.service == 0x0A) ++tag_reads;
                _routed.push_back(r);
            }
            // A route to nowhere: connection failure, "link address not valid".
            if (route != expected_route) return cip_reply(service, 0x01, {}, {0x0312});
            if (embedded.size() < 2) return cip_reply(service, 0x13);
            return cip(embedded);
        }
        if (service == 0x01 && path == Bytes{0x20, 0x01, 0x24, 0x01}) {
            Bytes id;
            put_le16(id, 1);       // vendor: Rockwell Automation
            put_le16(id, 0x0E);    // device type: programmable logic controller
            put_le16(id, 0x0096);  // product code
            id.push_back(32);
            id.push_back(11);
            put_le16(id, 0x3060);
            put_le32(id, 0x00C0FFEE);
            const std::string name = "1756-L83E/B";
            id.push_back(static_cast<std::uint8_t>(name.size()));
            id.insert(id.end(), name.begin(), name.end());
            return cip_reply(service, 0, id);
        }
        if (path == Bytes{0x20, 0x06, 0x24, 0x01} && (service == 0x54 || service == 0x5B)) return forward_open(service, data);
        if (path == Bytes{0x20, 0x06, 0x24, 0x01} && service == 0x4E) {
            ++_forward_closes;
            return cip_reply(service, 0, Bytes(data.size() >= 10 ? 10 : 0, 0));
        }
        if (service == 0x0E || service == 0x10) return attribute_service(service, path, data, false);
        if (service == 0x0A && path == Bytes{0x20, 0x02, 0x24, 0x01}) return multiple_service_packet(data);
        if (service == 0x03 && path == Bytes{0x20, 0x8B, 0x24, 0x01}) {
            if (clock_status != 0) return cip_reply(service, clock_status);
            if (data.size() < 2) return cip_reply(service, 0x13);
            const std::uint16_t count = le16(data, 0);
            if (data.size() < 2u + 2u * count) return cip_reply(service, 0x13);
            Bytes out;
            put_le16(out, count);
            for (std::uint16_t i = 0; i < count; ++i) {
                const std::uint16_t id = le16(data, 2 + 2 * i);
                put_le16(out, id);
                if (id != 0x0B) {
                    put_le16(out, 0x14);  // attribute not supported
                    continue;
                }
                put_le16(out, 0);
                const std::uint64_t us = clock_us;
                put_le32(out, static_cast<std::uint32_t>(us));
                put_le32(out, static_cast<std::uint32_t>(us >> 32));
            }
            return cip_reply(service, 0, out);
        }
        if (service != 0x4C && service != 0x4D) return cip_reply(service, 0x08);
        const auto name = symbol(path);
        if (!name) return cip_reply(service, 0x04);
        std::lock_guard lock(_m);
        if (service == 0x4C && !_silent_tag.empty() && *name == _silent_tag) _no_answer = true;
        if (const int status = read_tag_status.load(); service == 0x4C && status != 0) return read_status_reply(service);
        if (const auto alone = _alone_read_status.find(*name);
            service == 0x4C && !t_in_packet && alone != _alone_read_status.end() && alone->second.first != 0) {
            std::vector<std::uint16_t> ext;
            if (alone->second.second >= 0) ext.push_back(static_cast<std::uint16_t>(alone->second.second));
            return cip_reply(service, static_cast<std::uint8_t>(alone->second.first), {}, ext);
        }
        auto it = _tags.find(*name);
        if (it == _tags.end()) return cip_reply(service, 0x04);
        Tag& t = it->second;
        if (service == 0x4C) {
            if (data.size() != 2 || le16(data, 0) != 1) return cip_reply(service, 0xFF, {}, {0x2105});
            Bytes out;
            put_le16(out, t.type);
            if (t.type == STRUCT) put_le16(out, t.handle);
            out.insert(out.end(), t.data.begin(), t.data.end());
            return cip_reply(service, 0, out);
        }
        if (data.size() < 4) return cip_reply(service, 0x13);
        const std::uint16_t type = le16(data, 0);
        std::size_t pos = 2;
        std::uint16_t handle = 0;
        if (type == STRUCT) {
            handle = le16(data, 2);
            pos = 4;
        }
        if (ignore_writes) _no_answer = true;
        if (refuse_writes || ignore_writes) return cip_reply(service, 0x0F);
        if (refuse_next_sets.load() > 0) {
            --refuse_next_sets;
            return cip_reply(service, 0x0F);
        }  // privilege violation: the tag keeps its value
        if (const int status = write_tag_status.load(); status != 0) return cip_reply(service, static_cast<std::uint8_t>(status));
        if (type != t.type || handle != t.handle) return cip_reply(service, 0xFF, {}, {0x2107});
        if (data.size() < pos + 2 || le16(data, pos) != 1) return cip_reply(service, 0xFF, {}, {0x2105});
        pos += 2;
        const Bytes value(data.begin() + static_cast<long>(pos), data.end());
        if (value.size() != t.data.size()) return cip_reply(service, value.size() < t.data.size() ? 0x13 : 0x15);
        t.data = value;
        return cip_reply(service, 0);
    }

    std::optional<Bytes> send_unit_data(const Bytes& req) {
        std::size_t pos = 24 + 6;
        if (req.size() < pos + 2) return encap(req, 0x03, SESSION, {});
        const std::uint16_t items = le16(req, pos);
        pos += 2;
        std::uint32_t connection = 0;
        Bytes data;
        for (std::uint16_t i = 0; i < items && pos + 4 <= req.size(); ++i) {
            const std::uint16_t type = le16(req, pos);
            const std::uint16_t len = le16(req, pos + 2);
            pos += 4;
            if (type == 0x00A1 && len == 4) connection = le32(req, pos);
            if (type == 0x00B1) data.assign(req.begin() + static_cast<long>(pos), req.begin() + static_cast<long>(pos + len));
            pos += len;
        }
        std::uint32_t t_o = 0;
        {
            std::lock_guard lock(_m);
            const auto it = _connections.find(connection);
            if (it != _connections.end()) t_o = it->second;
        }
        if (t_o == 0 || data.size() < 4) return encap(req, 0x03, SESSION, {});
        const std::uint16_t sequence = le16(data, 0);
        const Bytes msg(data.begin() + 2, data.end());
        const std::uint8_t service = msg[0];
        const std::size_t path_words = msg[1];
        Bytes answer;
        if (msg.size() < 2 + 2 * path_words) {
            answer = cip_reply(service, 0x04);
        } else {
            const Bytes path(msg.begin() + 2, msg.begin() + 2 + static_cast<long>(2 * path_words));
            const Bytes body(msg.begin() + 2 + static_cast<long>(2 * path_words), msg.end());
            answer = attribute_service(service, path, body, true);
        }
        if (const int delay = reply_delay_ms; delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (const int late = std::exchange(_answer_after_ms, 0); late > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(late));
        if (std::exchange(_no_answer, false)) return Bytes{};
        Bytes out;
        put_le32(out, 0);
        put_le16(out, 0);
        put_le16(out, 2);
        put_le16(out, 0x00A1);
        put_le16(out, 4);
        put_le32(out, t_o);
        put_le16(out, 0x00B1);
        put_le16(out, static_cast<std::uint16_t>(2 + answer.size()));
        put_le16(out, sequence);
        out.insert(out.end(), answer.begin(), answer.end());
        return encap(req, 0, SESSION, out);
    }

    Bytes forward_open(std::uint8_t service, const Bytes& data) {
        const bool large = service == 0x5B;
        const std::size_t need = large ? 40 : 36;
        if (data.size() < need) return cip_reply(service, 0x13);
        ForwardOpen fo;
        fo.large = large;
        const std::uint32_t t_o = le32(data, 6);
        std::size_t pos = 2 + 4 + 4 + 2 + 2 + 4 + 4 + 4;
        if (large) {
            fo.o_t_size = le32(data, pos) & 0xFFFF;
            fo.t_o_size = le32(data, pos + 8) & 0xFFFF;
        } else {
            fo.o_t_size = le16(data, pos) & 0x1FF;
            fo.t_o_size = le16(data, pos + 6) & 0x1FF;
        }
        std::uint32_t o_t = 0;
        {
            std::lock_guard lock(_m);
            _forward_opens.push_back(fo);
            o_t = O_T_CONNECTION + static_cast<std::uint32_t>(_connections.size());
            _connections[o_t] = t_o;
        }
        Bytes out;
        put_le32(out, o_t);
        put_le32(out, t_o);
        out.insert(out.end(), data.begin() + 10, data.begin() + 18);  // serial, vendor, originator serial
        put_le32(out, 2'000'000);
        put_le32(out, 2'000'000);
        out.push_back(0);
        out.push_back(0);
        return cip_reply(service, 0, out);
    }

    // Class/instance/attribute from a logical path; false when it is not one.
    static bool logical(const Bytes& path, std::uint32_t& c, std::uint32_t& i, std::uint32_t& a) {
        std::size_t pos = 0;
        std::uint32_t* targets[3] = {&c, &i, &a};
        const std::uint8_t kinds[3] = {0x20, 0x24, 0x30};
        c = i = a = 0;
        for (int k = 0; k < 3 && pos < path.size(); ++k) {
            const std::uint8_t seg = path[pos];
            if ((seg & 0xFC) != kinds[k]) return k == 2;
            if ((seg & 3) == 0 && pos + 2 <= path.size()) *targets[k] = path[pos + 1], pos += 2;
            else if ((seg & 3) == 1 && pos + 4 <= path.size()) *targets[k] = le16(path, pos + 2), pos += 4;
            else if ((seg & 3) == 2 && pos + 6 <= path.size()) *targets[k] = le32(path, pos + 2), pos += 6;
            else return false;
        }
        return pos == path.size();
    }

    Bytes attribute_service(std::uint8_t service, const Bytes& path, const Bytes& data, bool connected) {
        Explicit e;
        e.service = service;
        e.data = data;
        e.connected = connected;
        if (!logical(path, e.class_id, e.instance, e.attribute)) return cip_reply(service, 0x04);
        {
            std::lock_guard lock(_m);
            _explicit.push_back(e);
        }
        if (service != 0x0E && service != 0x10) return cip_reply(service, 0x08);
        if (e.class_id == 1) {
            if (service != 0x0E || e.instance != 1) return cip_reply(service, 0x08);
            Bytes out;
            if (e.attribute == 1) put_le16(out, 0x0123);
            else if (e.attribute == 5) {
                if (hang_at_identity_status.exchange(false)) {
                    set_silent(true);
                    _no_answer = true;
                }
                if (identity_status_error) return cip_reply(service, 0x14);
                if (!identity_status_empty) put_le16(out, identity_status);
            } else return cip_reply(service, 0x14);
            return cip_reply(service, 0, out);
        }
        if (e.class_id != 4 || e.attribute != 3) return cip_reply(service, 0x14);
        if (service == 0x10) {
            std::unique_lock hold(_hold_m);
            ++_sets_waiting;
            _hold_cv.wait(hold, [this] { return !_holding; });
            --_sets_waiting;
        }
        std::lock_guard lock(_m);
        auto it = _assemblies.find(e.instance);
        if (it == _assemblies.end()) return cip_reply(service, 0x05);
        if (service == 0x0E) {
            ++assembly_reads;
            if (const int status = assembly_read_status.load(); status != 0) return cip_reply(service, static_cast<std::uint8_t>(status));
            if (assembly_read_error) return cip_reply(service, 0x0C);
            return cip_reply(service, 0, it->second);
        }
        if (data.size() != it->second.size()) return cip_reply(service, data.size() < it->second.size() ? 0x13 : 0x15);
        if (ignore_writes) _no_answer = true;
        if (refuse_writes || ignore_writes) return cip_reply(service, 0x0F);
        if (refuse_next_sets.load() > 0) {
            --refuse_next_sets;
            return cip_reply(service, 0x0F);
        }
        if (const int status = assembly_write_status.load(); status != 0) return cip_reply(service, static_cast<std::uint8_t>(status));
        const bool changes = it->second != data;
        it->second = data;
        if (close_after_next_set.exchange(false)) _close_unanswered = true;
        if (changes && close_after_next_change.exchange(false)) _close_unanswered = true;
        _answer_after_ms = assembly_write_answer_ms;
        return cip_reply(service, 0);
    }

    Bytes read_status_reply(std::uint8_t service) const {
        std::vector<std::uint16_t> ext;
        if (const int e = read_tag_extended.load(); e >= 0) ext.push_back(static_cast<std::uint16_t>(e));
        return cip_reply(service, static_cast<std::uint8_t>(read_tag_status.load()), {}, ext);
    }

    Bytes multiple_service_packet(const Bytes& data) {
        if (read_tag_status.load() != 0 && read_status_on_packet) return read_status_reply(0x0A);
        if (data.size() < 2) return cip_reply(0x0A, 0x13);
        const std::size_t n = le16(data, 0);
        if (n == 0 || data.size() < 2 + 2 * n) return cip_reply(0x0A, 0x13);
        std::vector<Bytes> replies;
        bool any_error = false;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t start = le16(data, 2 + 2 * k);
            const std::size_t end = k + 1 < n ? le16(data, 2 + 2 * (k + 1)) : data.size();
            if (start < 2 + 2 * n || end > data.size() || start + 2 > end) return cip_reply(0x0A, 0x03);
            t_in_packet = true;
            replies.push_back(cip(Bytes(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(end))));
            t_in_packet = false;
            Bytes& reply = replies.back();
            // Another service's answer in the place of each Read Tag's.
            if (packet_undecodable) reply[0] = 0xCB;
            any_error = any_error || reply[2] != 0;
        }
        Bytes out;
        put_le16(out, static_cast<std::uint16_t>(n));
        std::size_t offset = 2 + 2 * n;
        for (const Bytes& r : replies) {
            put_le16(out, static_cast<std::uint16_t>(offset));
            offset += r.size();
        }
        for (const Bytes& r : replies) out.insert(out.end(), r.begin(), r.end());
        if (4 + out.size() > MAX_MESSAGE) return cip_reply(0x0A, 0x11);
        return cip_reply(0x0A, any_error ? 0x1E : 0x00, out);
    }

    // "Name.Member[3]" back from a symbolic request path.
    static std::optional<std::string> symbol(const Bytes& path) {
        std::string name;
        std::size_t pos = 0;
        while (pos < path.size()) {
            const std::uint8_t seg = path[pos];
            if (seg == 0x91) {
                if (pos + 2 > path.size()) return std::nullopt;
                const std::size_t len = path[pos + 1];
                if (pos + 2 + len > path.size()) return std::nullopt;
                if (!name.empty()) name += '.';
                name.append(path.begin() + static_cast<long>(pos + 2), path.begin() + static_cast<long>(pos + 2 + len));
                pos += 2 + len + (len % 2);
            } else if (seg == 0x28) {
                if (pos + 2 > path.size()) return std::nullopt;
                name += "[" + std::to_string(path[pos + 1]) + "]";
                pos += 2;
            } else if (seg == 0x29) {
                if (pos + 4 > path.size()) return std::nullopt;
                name += "[" + std::to_string(le16(path, pos + 2)) + "]";
                pos += 4;
            } else if (seg == 0x2A) {
                if (pos + 6 > path.size()) return std::nullopt;
                name += "[" + std::to_string(le32(path, pos + 2)) + "]";
                pos += 6;
            } else {
                return std::nullopt;
            }
        }
        if (name.empty()) return std::nullopt;
        return name;
    }

    bool _no_answer = false;  // the request being handled gets no reply (io thread only)
    bool _close_unanswered = false;  // its connection is closed instead (io thread only)
    int _answer_after_ms = 0;  // its reply waits this long first (io thread only)
    mutable std::mutex _m;
    std::string _silent_tag;
    std::map<std::string, std::pair<int, int>> _alone_read_status;  // general, extended; guarded by _m
    // Set on the thread that serves a Multiple Service Packet while it answers the packet's requests.
    static inline thread_local bool t_in_packet = false;
    std::map<std::string, Tag> _tags;
    std::vector<Routed> _routed;
    std::map<std::uint32_t, Bytes> _assemblies;
    std::vector<Explicit> _explicit;
    std::vector<ForwardOpen> _forward_opens;
    std::atomic<int> _forward_closes{0};
    std::map<std::uint32_t, std::uint32_t> _connections;  // O->T id to the originator's T->O id
    std::mutex _hold_m;
    std::condition_variable _hold_cv;
    bool _holding = false;
    std::atomic<int> _sets_waiting{0};
};

}  // namespace velquor::test
