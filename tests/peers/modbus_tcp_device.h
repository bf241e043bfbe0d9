#pragma once
// A Modbus TCP device on 127.0.0.1 for the fault tests: holding register n holds n, so a value
// always tells which register it came from, and coil n is on when n is odd. Read coils (01), read
// holding registers (03) and write single register (06) are served; a read that covers `silent_address` is never answered, and every other fault of
// FramedServer (silence, a late reply, dropped connections, gone and back) is at hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "peers/framed_server.h"

namespace velquor::test {

class ModbusTcpDevice : public FramedServer {
public:
    ModbusTcpDevice() { start(); }
    ~ModbusTcpDevice() override { stop(); }

    std::atomic<int> silent_address{-1};
    // Bit u set: unit id u never answers (a dead device behind a gateway).
    std::atomic<std::uint64_t> silent_units{0};

    // When each request for `unit` (of function code `function`, 0 for any) arrived, in seconds
    // of the steady clock.
    std::vector<double> arrivals(int unit, int function = 0) const {
        std::lock_guard lock(_arrivals_mutex);
        std::vector<double> out;
        for (const Arrival& a : _arrivals)
            if (a.unit == unit && (function == 0 || a.function == function)) out.push_back(a.at);
        return out;
    }
    // Writes are answered with exception 02 (illegal data address).
    std::atomic<bool> refuse_writes{false};
    // When set (non-zero), writes are answered with this exception code.
    std::atomic<int> write_exception_code{0};
    // When set (non-zero), every read is answered with this exception code, or with
    // `exception_every` set (> 1), every that many-th read.
    std::atomic<int> exception_code{0};
    std::atomic<int> exception_every{0};
    // Writes are left unanswered and not carried out; reads are answered as ever.
    std::atomic<bool> ignore_writes{false};

    int writes() const {
        int n = 0;
        for (const Bytes& r : requests()) n += r.size() >= 8 && r[7] == 0x06;
        return n;
    }

    // How many read requests covered `address` so far.
    int reads_covering(int address) const {
        int n = 0;
        for (const Bytes& r : requests()) {
            if (r.size() < 12 || r[7] != 0x03) continue;
            const int addr = r[8] << 8 | r[9];
            const int count = r[10] << 8 | r[11];
            if (addr <= address && address < addr + count) ++n;
        }
        return n;
    }

protected:
    std::size_t header_size() const override { return 7; }
    std::size_t body_size(const Bytes& h) const override {
        const std::size_t n = static_cast<std::size_t>(h[4]) << 8 | h[5];
        return n > 1 ? n - 1 : 0;
    }
    std::optional<Bytes> handle(const Bytes& req) override {
        if (req.size() < 12) return std::nullopt;
        const int unit = req[6];
        {
            std::lock_guard lock(_arrivals_mutex);
            _arrivals.push_back(
                {unit, req[7], std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()});
        }
        if (unit < 64 && ((silent_units.load() >> unit) & 1u)) return Bytes{};
        Bytes out(req.begin(), req.begin() + 8);
        if (req[7] == 0x06 && ignore_writes) return Bytes{};
        if (req[7] == 0x06 && (refuse_writes || write_exception_code.load() != 0)) {
            out[7] = 0x86;
            out.push_back(refuse_writes ? 0x02 : static_cast<std::uint8_t>(write_exception_code.load()));
        } else if (req[7] == 0x06) {
            out.insert(out.end(), req.begin() + 8, req.begin() + 12);
        } else if (req[7] == 0x03 && exception_code.load() != 0 &&
                   (exception_every.load() <= 1 || ++_reads_seen % exception_every.load() == 0)) {
            out[7] = 0x83;
            out.push_back(static_cast<std::uint8_t>(exception_code.load()));
        } else if (req[7] == 0x03) {
            const int addr = req[8] << 8 | req[9];
            const int count = req[10] << 8 | req[11];
            const int silent = silent_address.load();
            if (silent >= addr && silent < addr + count) return Bytes{};  // no answer
            out.push_back(static_cast<std::uint8_t>(2 * count));
            for (int a = addr; a < addr + count; ++a) {
                out.push_back(static_cast<std::uint8_t>(a >> 8));
                out.push_back(static_cast<std::uint8_t>(a & 0xFF));
            }
        } else if (req[7] == 0x01) {
            const int addr = req[8] << 8 | req[9];
            const int count = req[10] << 8 | req[11];
            Bytes bits(static_cast<std::size_t>((count + 7) / 8), 0);
            for (int i = 0; i < count; ++i)
                if ((addr + i) % 2 == 1) bits[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
            out.push_back(static_cast<std::uint8_t>(bits.size()));
            out.insert(out.end(), bits.begin(), bits.end());
        } else {
            return std::nullopt;
        }
        const std::size_t length = out.size() - 6;
        out[4] = static_cast<std::uint8_t>(length >> 8);
        out[5] = static_cast<std::uint8_t>(length);
        return out;
    }

private:
    int _reads_seen = 0;  // serving thread only
    mutable std::mutex _arrivals_mutex;
    struct Arrival {
        int unit;
        int function;
        double at;
    };
    std::vector<Arrival> _arrivals;
};

}  // namespace velquor::test
