#pragma once
// Modbus TCP remote I/O units on 127.0.0.1 for plant tests: coils are the outputs, discrete
// inputs what the plant reports. Several units share one IoImage, so a test reads every unit's
// coils at one instant and sees each coil change the moment a unit applies it. A unit can be slow
// to carry out writes: it waits `write_delay_ms` before it applies one and answers; and slow to
// answer reads of its bits: `read_delay_ms` before each answer. Served: read coils (01), read
// discrete inputs (02), read holding and input
// registers (03, 04: zeros), write single coil (05), write multiple coils (15); other function
// codes get exception 01.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "peers/framed_server.h"

namespace velquor::test {

struct IoImage {
    std::mutex mutex;
    // Called under `mutex` after a unit applied a write that changed a coil.
    std::function<void()> on_coil_change;
};

class ModbusIoUnit : public FramedServer {
public:
    static constexpr int POINTS = 64;

    explicit ModbusIoUnit(IoImage& image, std::uint16_t port = 0) : FramedServer(port), _image(image) { start(); }
    ~ModbusIoUnit() override { stop(); }

    std::atomic<int> write_delay_ms{0};
    std::atomic<int> read_delay_ms{0};
    // Writes are answered with exception 04 (device failure) and not carried out; counted.
    std::atomic<bool> refuse_writes{false};
    std::atomic<int> writes_refused{0};
    // Writes are carried out and never answered (reads still are).
    std::atomic<bool> unanswered_writes{false};

    // Under the image's mutex.
    bool coil(int address) const { return _coils[static_cast<std::size_t>(address)]; }
    void set_input(int address, bool on) { _inputs[static_cast<std::size_t>(address)] = on; }

protected:
    std::size_t header_size() const override { return 7; }
    std::size_t body_size(const Bytes& h) const override {
        const std::size_t n = static_cast<std::size_t>(h[4]) << 8 | h[5];
        return n > 1 ? n - 1 : 0;
    }
    std::optional<Bytes> handle(const Bytes& req) override {
        if (req.size() < 12) return std::nullopt;
        const int fc = req[7];
        const int addr = req[8] << 8 | req[9];
        const int count = req[10] << 8 | req[11];
        Bytes out(req.begin(), req.begin() + 8);
        const auto fail = [&](std::uint8_t code) {
            out[7] = static_cast<std::uint8_t>(fc | 0x80);
            out.push_back(code);
        };
        if (fc == 0x05 || fc == 0x0F) {
            if (const int d = write_delay_ms.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
            const int n = fc == 0x05 ? 1 : count;
            if (refuse_writes) {
                ++writes_refused;
                fail(0x04);
            } else if (addr + n > POINTS || (fc == 0x0F && req.size() < 13 + static_cast<std::size_t>((n + 7) / 8))) {
                fail(0x02);
            } else {
                std::lock_guard lock(_image.mutex);
                bool changed = false;
                for (int i = 0; i < n; ++i) {
                    const bool on = fc == 0x05 ? req[10] == 0xFF : ((req[13 + i / 8] >> (i % 8)) & 1) != 0;
                    changed |= _coils[static_cast<std::size_t>(addr + i)] != on;
                    _coils[static_cast<std::size_t>(addr + i)] = on;
                }
                if (changed && _image.on_coil_change) _image.on_coil_change();
                if (unanswered_writes) return Bytes{};
                out.insert(out.end(), req.begin() + 8, req.begin() + 12);
            }
        } else if (fc == 0x01 || fc == 0x02) {
            if (const int d = read_delay_ms.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
            if (count < 1 || addr + count > POINTS) {
                fail(0x02);
            } else {
                std::lock_guard lock(_image.mutex);
                const auto& bits = fc == 0x01 ? _coils : _inputs;
                Bytes packed(static_cast<std::size_t>((count + 7) / 8), 0);
                for (int i = 0; i < count; ++i)
                    if (bits[static_cast<std::size_t>(addr + i)]) packed[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1 << (i % 8));
                out.push_back(static_cast<std::uint8_t>(packed.size()));
                out.insert(out.end(), packed.begin(), packed.end());
            }
        } else if (fc == 0x03 || fc == 0x04) {
            if (count < 1 || count > 125) {
                fail(0x03);
            } else {
                out.push_back(static_cast<std::uint8_t>(2 * count));
                out.insert(out.end(), static_cast<std::size_t>(2 * count), 0);
            }
        } else {
            fail(0x01);
        }
        const std::size_t length = out.size() - 6;
        out[4] = static_cast<std::uint8_t>(length >> 8);
        out[5] = static_cast<std::uint8_t>(length);
        return out;
    }

private:
    IoImage& _image;
    std::vector<bool> _coils = std::vector<bool>(POINTS, false);
    std::vector<bool> _inputs = std::vector<bool>(POINTS, false);
};

}  // namespace velquor::test
