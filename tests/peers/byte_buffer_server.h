#pragma once
// A byte-buffer device for the raw TCP driver's tests and benchmark: one 64 KiB buffer, read with
// "R" offset length and written with "W" offset length bytes (16-bit big-endian fields). Every
// request is logged. Faults on demand: a refusing ack, a reply whose length field lies, and stray
// bytes sent after a reply, as a late duplicate would arrive.
#include <cstdint>
#include <mutex>
#include <optional>

#include "peers/framed_server.h"

namespace velquor::test {

class ByteBufferServer : public FramedServer {
public:
    ByteBufferServer() : _buffer(65536, 0) { start(); }
    ~ByteBufferServer() override { stop(); }

    void set_bytes(std::size_t offset, const Bytes& bytes) {
        std::lock_guard lock(_data_mutex);
        std::copy(bytes.begin(), bytes.end(), _buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    Bytes bytes(std::size_t offset, std::size_t n) const {
        std::lock_guard lock(_data_mutex);
        return Bytes(_buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                     _buffer.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    // 1 accepts writes; any other ack refuses them.
    void set_ack(std::uint8_t ack) { _ack = ack; }
    // Writes are left unanswered while set, and change nothing.
    std::atomic<bool> ignore_writes{false};
    // Write requests received so far, answered or not.
    int writes() const {
        int n = 0;
        for (const Bytes& r : requests()) n += !r.empty() && r[0] == 'W';
        return n;
    }
    // The next read reply claims this length and carries that many bytes.
    void lie_about_length_once(std::uint16_t n) {
        std::lock_guard lock(_data_mutex);
        _lie = n;
    }
    // The next read reply is followed by these bytes.
    void trail_next_reply(const Bytes& extra) {
        std::lock_guard lock(_data_mutex);
        _trail = extra;
    }

protected:
    std::size_t header_size() const override { return 5; }
    std::size_t body_size(const Bytes& h) const override {
        return h[0] == 'W' ? static_cast<std::size_t>((h[3] << 8) | h[4]) : 0;
    }
    std::optional<Bytes> handle(const Bytes& req) override {
        const std::size_t offset = static_cast<std::size_t>((req[1] << 8) | req[2]);
        std::size_t n = static_cast<std::size_t>((req[3] << 8) | req[4]);
        std::lock_guard lock(_data_mutex);
        if (req[0] == 'W') {
            if (ignore_writes) return Bytes{};
            // A refused write leaves the buffer as it was.
            if (_ack.load() == 1) std::copy(req.begin() + 5, req.end(), _buffer.begin() + static_cast<std::ptrdiff_t>(offset));
            return Bytes{_ack.load()};
        }
        if (req[0] != 'R') return std::nullopt;
        if (_lie) n = *std::exchange(_lie, std::nullopt);
        Bytes out{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
        for (std::size_t i = 0; i < n; ++i) out.push_back(offset + i < _buffer.size() ? _buffer[offset + i] : 0);
        out.insert(out.end(), _trail.begin(), _trail.end());
        _trail.clear();
        return out;
    }

private:
    mutable std::mutex _data_mutex;
    Bytes _buffer;
    std::atomic<std::uint8_t> _ack{1};
    std::optional<std::uint16_t> _lie;
    Bytes _trail;
};

}  // namespace velquor::test
