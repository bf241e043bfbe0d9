#pragma once
// An S7 CPU on 127.0.0.1 whose replies follow a script: each data-block read may be answered
// late, twice, with more data than asked for, or not at all, and its reply may be rewritten
// (`rewrite_replies`: fewer bytes than asked for, another PDU reference, ...). It speaks just enough of ISO-on-TCP
// (connection confirm, PDU negotiation, read and write var) for the snap7 client. Data block n
// holds the bytes n*0x10, n*0x10+1, ..., so an INT at offset 0 of DB1, DB2 and DB3 reads 4113,
// 8225 and 12337: a value always tells which block it came from.
//
// Every connection is served on a thread of its own, so the client may give up on a link and open
// another while a late reply is still pending on the old one. All threads end in the destructor.
// The CPU can also drop its connections, or go away (connections refused) and come back on the
// same port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace velquor::test {

class S7ScriptedPeer {
public:
    // Write var is answered with this return code (FF: done; 03: access denied); while
    // silent_writes is set it is not answered at all. `writes` counts those received.
    std::atomic<std::uint8_t> write_return{0xFF};
    // While not 0, Write var is answered with this error instead, as error_reply below gives it.
    std::atomic<int> write_error_reply{0};
    std::atomic<bool> silent_writes{false};
    std::atomic<int> writes{0};
    // Every read and write answered this late (on top of the script's delay).
    std::atomic<int> late_ms{0};
    // What the CPU was asked, in order: 'C' a new connection, 'R' a read, 'W' a write, with its
    // data block, start byte and bytes (a read's are as many zeros as it asked for).
    struct Asked {
        char kind;
        int db = 0;
        std::size_t start = 0;
        std::vector<std::uint8_t> data;
        int request = 0;  // a write's: the number of the write request that carried it (1, 2, ...)
    };
    std::vector<Asked> asked() const {
        std::lock_guard lock(_mutex);
        return _asked;
    }

    // Every data-block read is answered with this error while it is not 0: (class << 8) | code
    // for an error class in the reply's header (a reply without parameters or data), else the
    // return code of the reply's data item (a data item without data).
    std::atomic<int> error_reply{0};

    using Bytes = std::vector<std::uint8_t>;
    struct Reply {
        int delay_ms = 0;   // before the (first) reply is sent
        int copies = 1;     // 2: the same reply twice; 0: never answered
        int extra_bytes = 0;  // data past what the request asked for
        bool copy_with_next = false;  // with 2 copies: the second goes out ahead of the next read's reply
        // With 2 copies: the second in a send of its own a moment later, which the TCP stack may
        // hold back until the client acknowledges the first (Nagle), so that it comes in step
        // with the client's next request.
        bool copy_apart = false;
    };
    // Called for each read with the data block and how many reads of it came before (over all
    // connections).
    using Script = std::function<Reply(int db, int nth)>;
    // Edits the S7 PDU of a read's reply (header, parameters, the data item) before it is sent.
    using Rewrite = std::function<void(int db, int nth, Bytes& pdu)>;

    // Offsets in a read reply's PDU: the PDU reference, and the data item's header and data.
    static constexpr std::size_t PDU_REFERENCE = 4;
    static constexpr std::size_t DATA_LENGTH = 8;    // the header's length of what follows the parameters
    static constexpr std::size_t ITEM = 14;          // return code, transport size, length in bits
    static constexpr std::size_t ITEM_DATA = 18;

    // The reply with its last `n` data bytes left out and every length told so: a whole,
    // well-formed reply that carries less than the read asked for.
    static void drop_last_bytes(Bytes& pdu, std::size_t n) {
        pdu.resize(pdu.size() - n);
        const std::size_t data_len = (static_cast<std::size_t>(pdu[DATA_LENGTH]) << 8 | pdu[DATA_LENGTH + 1]) - n;
        pdu[DATA_LENGTH] = static_cast<std::uint8_t>(data_len >> 8);
        pdu[DATA_LENGTH + 1] = static_cast<std::uint8_t>(data_len);
        const std::size_t bits = pdu.size() - ITEM_DATA;
        pdu[ITEM + 2] = static_cast<std::uint8_t>((bits * 8) >> 8);
        pdu[ITEM + 3] = static_cast<std::uint8_t>(bits * 8);
    }

    static std::int64_t int_of(int db) { return static_cast<std::int16_t>((db * 0x10) << 8 | (db * 0x10 + 1)); }

    explicit S7ScriptedPeer(Script script = {}) : _script(std::move(script)) {
        const LoopbackListener listener = listen_on_loopback();
        _fd = listener.fd;
        _port = listener.port;
        _acceptor = std::thread([this] { accept_loop(); });
    }
    ~S7ScriptedPeer() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _acceptor.join();
        for (auto& t : _threads) t.join();
        if (_fd >= 0) ::close(_fd);
    }

    // Closes every open connection (a CPU restart); the listener stays open.
    void drop_connections() {
        std::lock_guard lock(_mutex);
        for (int c : _open) ::shutdown(c, SHUT_RDWR);
    }
    // The CPU is gone: every connection is closed and connecting is refused, until come_back()
    // listens again on the same port.
    void go_away() {
        std::lock_guard lock(_mutex);
        for (int c : _open) ::shutdown(c, SHUT_RDWR);
        ::close(_fd.exchange(-1));
    }
    // While on, each connection is closed as soon as a read or write request has come on it, unanswered.
    void close_at_requests(bool on) { _close_at_request = on; }
    // While on, each write request is recorded (taken) and its connection then closed, unanswered.
    void take_then_close_at_requests(bool on) { _take_then_close = on; }
    // While on, each connection is ended as soon as its connection request has come, before the
    // confirm: closed, or with `reset` reset (RST).
    void end_at_connection_requests(bool on, bool reset = false) {
        _reset_at_end = reset;
        _end_at_connection_request = on;
    }
    void come_back() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(_port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            throw std::runtime_error("the S7 peer cannot listen on its port again");
        }
        _fd = fd;
    }
    S7ScriptedPeer(const S7ScriptedPeer&) = delete;
    S7ScriptedPeer& operator=(const S7ScriptedPeer&) = delete;

    // A hung CPU answers nothing, not even a new connection's request or its PDU negotiation:
    // while `hung` holds, those go unanswered too. Set before the first connection.
    void hang_handshakes_while(std::function<bool()> hung) {
        std::lock_guard lock(_mutex);
        _handshakes_hung = std::move(hung);
    }
    bool handshakes_hung() const {
        std::lock_guard lock(_mutex);
        return _handshakes_hung && _handshakes_hung();
    }

    // Set before the first connection.
    void rewrite_replies(Rewrite rewrite) {
        std::lock_guard lock(_mutex);
        _rewrite = std::move(rewrite);
    }

    int port() const { return _port; }
    int connections() const { return _connections.load(); }
    int reads_of(int db) const {
        std::lock_guard lock(_mutex);
        const auto it = _reads.find(db);
        return it == _reads.end() ? 0 : it->second;
    }

private:
    bool stopping() const {
        std::lock_guard lock(_mutex);
        return _stop;
    }
    // Sleeps up to `ms`; false when the peer is stopping.
    bool pause(int ms) {
        std::unique_lock lock(_mutex);
        return !_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stop; });
    }
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    void accept_loop() {
        while (!stopping()) {
            const int fd = _fd.load();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!readable(fd)) continue;
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++_connections;
            std::lock_guard lock(_mutex);
            _asked.push_back({'C', 0, 0, {}});
            _open.insert(c);
            _threads.emplace_back([this, c] {
                serve(c);
                {
                    std::lock_guard l(_mutex);
                    _open.erase(c);
                }
                ::close(c);
            });
        }
    }

    // Reads exactly n bytes; false on end of stream, an error or a stop.
    bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (stopping()) return false;
            if (!readable(fd)) continue;
            const ssize_t r = ::recv(fd, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    static void send_all(int fd, const Bytes& b) {
        std::size_t sent = 0;
        while (sent < b.size()) {
            const ssize_t r = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return;
            sent += static_cast<std::size_t>(r);
        }
    }
    // An ISO data telegram around an S7 PDU.
    static Bytes telegram(const Bytes& s7) {
        const std::size_t n = s7.size() + 7;
        Bytes out{0x03, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0x02, 0xF0, 0x80};
        out.insert(out.end(), s7.begin(), s7.end());
        return out;
    }
    static Bytes ack_header(const Bytes& req, std::size_t par_len, std::size_t data_len) {
        return {0x32, 0x03, 0x00, 0x00, req[4], req[5], static_cast<std::uint8_t>(par_len >> 8),
                static_cast<std::uint8_t>(par_len), static_cast<std::uint8_t>(data_len >> 8),
                static_cast<std::uint8_t>(data_len), 0x00, 0x00};
    }

    void serve(int fd) {
        Bytes held_copy;
        while (true) {
            Bytes head(4);
            if (!read_exact(fd, head.data(), 4)) return;
            const std::size_t len = static_cast<std::size_t>(head[2]) << 8 | head[3];
            if (len < 7) return;
            Bytes body(len - 4);
            if (!read_exact(fd, body.data(), body.size())) return;
            if (body[1] == 0xE0 && _end_at_connection_request) {
                // With no time to linger, the close that follows sends a reset.
                const linger now{1, 0};
                if (_reset_at_end) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                else ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (body[1] == 0xE0) {  // connection request: confirm it with the same parameters
                if (handshakes_hung()) continue;
                body[1] = 0xD0;
                send_all(fd, head);
                send_all(fd, body);
                continue;
            }
            const Bytes s7(body.begin() + 3, body.end());
            if (s7.size() < 12 || s7[0] != 0x32) return;
            const std::uint8_t function = s7[10];
            if ((function == 0x04 || function == 0x05) && _close_at_request) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (function == 0xF0) {  // negotiate: 480 bytes
                if (handshakes_hung()) continue;
                Bytes pdu = ack_header(s7, 8, 0);
                pdu.insert(pdu.end(), {0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0});
                send_all(fd, telegram(pdu));
            } else if (function == 0x05) {  // write var: nothing stored
                const int request = ++writes;
                // Each item of the request is told as a write of its own, in the request's order:
                // its 12 bytes of address among the parameters, then its data (4 bytes of header,
                // the bytes, a fill byte after an odd count but the last).
                const std::size_t items = std::max<std::size_t>(1, s7[11]);
                std::size_t data_at = 12 + 12 * items;
                for (std::size_t i = 0; i < items && data_at + 4 <= s7.size() && 24 + 12 * i <= s7.size(); ++i) {
                    const std::uint8_t* it = s7.data() + 12 + 12 * i;
                    const std::size_t count = static_cast<std::size_t>(it[4]) << 8 | it[5];
                    const std::size_t start = (static_cast<std::size_t>(it[9]) << 16 | it[10] << 8 | it[11]) >> 3;
                    const std::size_t n = std::min(count, s7.size() - (data_at + 4));
                    {
                        std::lock_guard lock(_mutex);
                        _asked.push_back({'W', it[6] << 8 | it[7], start,
                                          Bytes(s7.begin() + static_cast<std::ptrdiff_t>(data_at + 4),
                                                s7.begin() + static_cast<std::ptrdiff_t>(data_at + 4 + n)),
                                          request});
                    }
                    data_at += 4 + n + (n % 2 == 1 && i + 1 < items ? 1 : 0);
                }
                if (silent_writes) continue;
                if (_take_then_close) {
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
                if (const int late = late_ms.load(); late > 0 && !pause(late)) return;
                Bytes pdu = ack_header(s7, 2, items);
                pdu.insert(pdu.end(), {0x05, static_cast<std::uint8_t>(items)});
                for (std::size_t i = 0; i < items; ++i) pdu.push_back(write_return.load());
                if (const int error = write_error_reply.load(); error >= 0x100) {
                    pdu = ack_header(s7, 0, 0);
                    pdu[10] = static_cast<std::uint8_t>(error >> 8);
                    pdu[11] = static_cast<std::uint8_t>(error);
                } else if (error > 0) {
                    pdu.back() = static_cast<std::uint8_t>(error);
                }
                send_all(fd, telegram(pdu));
            } else if (function == 0x04 && s7.size() >= 24) {
                const std::size_t count = static_cast<std::size_t>(s7[16]) << 8 | s7[17];
                const int db = s7[18] << 8 | s7[19];
                const std::size_t start = (static_cast<std::size_t>(s7[21]) << 16 | s7[22] << 8 | s7[23]) >> 3;
                int nth = 0;
                {
                    std::lock_guard lock(_mutex);
                    nth = _reads[db]++;
                    _asked.push_back({'R', db, start, Bytes(count)});
                }
                const Reply r = _script ? _script(db, nth) : Reply{};
                const std::size_t n = count + static_cast<std::size_t>(r.extra_bytes);
                Bytes pdu = ack_header(s7, 2, 4 + n);
                pdu.insert(pdu.end(), {0x04, 0x01, 0xFF, 0x04, static_cast<std::uint8_t>((n * 8) >> 8),
                                       static_cast<std::uint8_t>(n * 8)});
                for (std::size_t i = 0; i < n; ++i) pdu.push_back(static_cast<std::uint8_t>(db * 0x10 + start + i));
                {
                    std::lock_guard lock(_mutex);
                    if (_rewrite) _rewrite(db, nth, pdu);
                }
                if (const int error = error_reply.load(); error >= 0x100) {
                    pdu = ack_header(s7, 0, 0);
                    pdu[10] = static_cast<std::uint8_t>(error >> 8);
                    pdu[11] = static_cast<std::uint8_t>(error);
                } else if (error > 0) {
                    pdu = ack_header(s7, 2, 4);
                    pdu.insert(pdu.end(), {0x04, 0x01, static_cast<std::uint8_t>(error), 0x00, 0x00, 0x00});
                }
                if (const int delay = std::max(r.delay_ms, late_ms.load()); delay > 0 && !pause(delay)) return;
                if (!held_copy.empty()) send_all(fd, held_copy);
                held_copy.clear();
                // The copies that go now leave in one send, the reply's own segment.
                Bytes out;
                for (int i = 0; i < r.copies; ++i) {
                    const Bytes t = telegram(pdu);
                    if (i == 1 && r.copy_with_next) {
                        held_copy = t;
                    } else if (i == 1 && r.copy_apart) {
                        send_all(fd, out);
                        out.clear();
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                        send_all(fd, t);
                    } else {
                        out.insert(out.end(), t.begin(), t.end());
                    }
                }
                if (!out.empty()) send_all(fd, out);
            } else {
                return;
            }
        }
    }

    Script _script;
    Rewrite _rewrite;  // guarded by _mutex
    std::function<bool()> _handshakes_hung;  // guarded by _mutex
    std::atomic<int> _fd{-1};
    std::atomic<bool> _close_at_request{false};
    std::atomic<bool> _take_then_close{false};
    std::atomic<bool> _end_at_connection_request{false};
    std::atomic<bool> _reset_at_end{false};
    std::set<int> _open;  // connections being served
    std::vector<Asked> _asked;
    int _port = 0;
    std::atomic<int> _connections{0};
    mutable std::mutex _mutex;  // guards _stop, _reads, _threads, _open, _asked, _rewrite and _handshakes_hung
    std::condition_variable _wake;
    bool _stop = false;
    std::map<int, int> _reads;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

}  // namespace velquor::test
