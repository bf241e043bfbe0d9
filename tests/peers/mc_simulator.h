#pragma once
// A MELSEC controller as an MC protocol (SLMP) peer: the 3E frame in binary code with the Q/L
// command layout, batch read (0401) and batch write (1401) in word units (subcommand 0000) and
// bit units (0001). Device memory is kept per binary device code. Requests for an unknown device
// code, beyond `max_device_number` or of an unknown command get an error end code with the error
// information block, as a CPU answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "peers/framed_server.h"

namespace velquor::test {

class McSimulator : public FramedServer {
public:
    static constexpr std::uint16_t END_DEVICE_ERROR = 0xC05C;
    static constexpr std::uint16_t END_RANGE_ERROR = 0xC056;
    static constexpr std::uint16_t END_COMMAND_ERROR = 0xC059;

    // Binary device codes of the Q/L layout (public MC protocol reference).
    static constexpr std::uint8_t X = 0x9C, Y = 0x9D, M = 0x90, B = 0xA0, F = 0x93, SM = 0x91, SB = 0xA1;
    static constexpr std::uint8_t D = 0xA8, W = 0xB4, R = 0xAF, ZR = 0xB0, SD = 0xA9, SW = 0xB5, TN = 0xC2,
                                  CN = 0xC5;

    McSimulator() { start(); }
    ~McSimulator() override { stop(); }

    std::uint32_t max_device_number = 0x7FFF;
    // A word read covering D<silent_d> is never answered.
    std::atomic<int> silent_d{-1};
    // Word device n reads as (n & 0x7F) << 8 plus the count of reads so far (low byte), so that
    // every pass delivers a new value and the value still tells its device number.
    std::atomic<bool> counting_reads{false};
    // Batch writes (1401) are answered with end code C059 while set, and change nothing.
    std::atomic<bool> refuse_writes{false};
    // While not 0, batch writes are answered with this end code, and change nothing.
    std::atomic<int> write_end_code{0};
    // Batch writes are left unanswered while set, and change nothing.
    std::atomic<bool> ignore_writes{false};
    // When set (non-zero), every batch read is answered with this end code.
    std::atomic<int> read_end_code{0};
    // Batch reads received so far.
    int reads_received() const { return _reads_received.load(); }
    // Each batch write is answered this much later, as a slow CPU's.
    std::atomic<int> write_delay_ms{0};
    // The word-unit batch writes taken so far to a word device: (head device number, words).
    std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> word_writes(std::uint8_t code) const {
        std::lock_guard lock(_mem);
        const auto it = _word_writes.find(code);
        return it == _word_writes.end() ? std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>>() : it->second;
    }

    void set_word(std::uint8_t code, std::uint32_t number, std::uint16_t v) {
        std::lock_guard lock(_mem);
        _words[code][number] = v;
    }
    std::uint16_t word(std::uint8_t code, std::uint32_t number) const {
        std::lock_guard lock(_mem);
        auto it = _words.find(code);
        if (it == _words.end()) return 0;
        auto jt = it->second.find(number);
        return jt == it->second.end() ? 0 : jt->second;
    }
    void set_bit(std::uint8_t code, std::uint32_t number, bool v) {
        std::lock_guard lock(_mem);
        _bits[code][number] = v ? 1 : 0;
    }
    bool bit(std::uint8_t code, std::uint32_t number) const {
        std::lock_guard lock(_mem);
        auto it = _bits.find(code);
        if (it == _bits.end()) return false;
        auto jt = it->second.find(number);
        return jt != it->second.end() && jt->second;
    }

protected:
    std::size_t header_size() const override { return 9; }
    std::size_t body_size(const Bytes& h) const override { return le16(h, 7); }

    std::optional<Bytes> handle(const Bytes& req) override {
        if (req[0] != 0x50 || req[1] != 0x00 || req.size() < 9 + 6) return std::nullopt;
        const std::uint16_t command = le16(req, 11);
        const std::uint16_t sub = le16(req, 13);
        if ((command != 0x0401 && command != 0x1401) || (sub != 0 && sub != 1) || req.size() < 21)
            return error(req, END_COMMAND_ERROR);
        if (command == 0x1401 && ignore_writes) return Bytes{};
        if (command == 0x1401 && write_delay_ms.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(write_delay_ms.load()));
        if (command == 0x1401 && refuse_writes) return error(req, END_COMMAND_ERROR);
        if (command == 0x1401 && write_end_code.load() != 0) return error(req, static_cast<std::uint16_t>(write_end_code.load()));
        if (command == 0x0401) ++_reads_received;
        if (command == 0x0401 && read_end_code.load() != 0) return error(req, static_cast<std::uint16_t>(read_end_code.load()));
        const std::uint32_t head = req[15] | (req[16] << 8) | (req[17] << 16);
        const std::uint8_t code = req[18];
        const std::uint16_t points = le16(req, 19);
        const bool is_bit_device = BIT_CODES.count(code) > 0;
        if (!is_bit_device && !WORD_CODES.count(code)) return error(req, END_DEVICE_ERROR);
        const bool bit_units = sub == 1;
        const std::uint32_t span = bit_units || is_bit_device ? points * (bit_units ? 1u : 16u) : points;
        if (points == 0 || head + span - 1 > max_device_number) return error(req, END_RANGE_ERROR);
        if (bit_units && !is_bit_device) return error(req, END_DEVICE_ERROR);

        if (command == 0x0401 && code == D && !bit_units) {
            const int quiet = silent_d.load();
            if (quiet >= 0 && static_cast<std::uint32_t>(quiet) >= head && static_cast<std::uint32_t>(quiet) < head + points)
                return Bytes{};  // no answer
        }
        Bytes data;
        std::lock_guard lock(_mem);
        if (command == 0x0401 && counting_reads && !bit_units && !is_bit_device) {
            const auto n = ++_reads;
            for (std::uint16_t i = 0; i < points; ++i)
                put_le16(data, static_cast<std::uint16_t>(((head + i) & 0x7F) << 8 | (n & 0xFF)));
            return reply(req, 0, data);
        }
        if (command == 0x0401) {
            if (bit_units) {
                for (std::uint16_t i = 0; i < points; i += 2) {
                    std::uint8_t b = static_cast<std::uint8_t>(_bits[code][head + i] << 4);
                    if (i + 1 < points) b |= _bits[code][head + i + 1];
                    data.push_back(b);
                }
            } else if (is_bit_device) {
                for (std::uint16_t w = 0; w < points; ++w) {
                    std::uint16_t v = 0;
                    for (int k = 0; k < 16; ++k)
                        if (_bits[code][head + 16u * w + static_cast<std::uint32_t>(k)]) v |= static_cast<std::uint16_t>(1u << k);
                    put_le16(data, v);
                }
            } else {
                for (std::uint16_t i = 0; i < points; ++i) put_le16(data, _words[code][head + i]);
            }
        } else {
            const std::size_t need = bit_units ? (points + 1u) / 2u : points * 2u;
            if (req.size() != 21 + need) return error(req, END_RANGE_ERROR);
            if (bit_units) {
                for (std::uint16_t i = 0; i < points; ++i) {
                    const std::uint8_t b = req[21 + i / 2];
                    _bits[code][head + i] = (i % 2 == 0 ? (b >> 4) : (b & 0x0F)) ? 1 : 0;
                }
            } else if (is_bit_device) {
                for (std::uint16_t w = 0; w < points; ++w) {
                    const std::uint16_t v = le16(req, 21 + 2u * w);
                    for (int k = 0; k < 16; ++k) _bits[code][head + 16u * w + static_cast<std::uint32_t>(k)] = (v >> k) & 1;
                }
            } else {
                std::vector<std::uint16_t> written;
                for (std::uint16_t i = 0; i < points; ++i) written.push_back(_words[code][head + i] = le16(req, 21 + 2u * i));
                _word_writes[code].emplace_back(head, std::move(written));
            }
        }
        return reply(req, 0, data);
    }

private:
    std::atomic<int> _reads_received{0};
    static Bytes reply(const Bytes& req, std::uint16_t end_code, const Bytes& data) {
        Bytes out = {0xD0, 0x00, req[2], req[3], req[4], req[5], req[6]};
        put_le16(out, static_cast<std::uint16_t>(2 + data.size()));
        put_le16(out, end_code);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    static Bytes error(const Bytes& req, std::uint16_t end_code) {
        // Error information: network, PC, I/O (2), station, command (2), subcommand (2).
        Bytes info = {req[2], req[3], req[4], req[5], req[6], req[11], req[12], req[13], req[14]};
        return reply(req, end_code, info);
    }

    inline static const std::set<std::uint8_t> BIT_CODES = {0x9C, 0x9D, 0x90, 0x92, 0x93, 0x94, 0xA0, 0x91, 0xA1,
                                                            0xA2, 0xA3, 0xC1, 0xC0, 0xC7, 0xC6, 0xC4, 0xC3};
    inline static const std::set<std::uint8_t> WORD_CODES = {0xA8, 0xB4, 0xAF, 0xB0, 0xCC, 0xA9, 0xB5, 0xC2, 0xC8, 0xC5};

    mutable std::mutex _mem;
    std::uint32_t _reads = 0;
    std::map<std::uint8_t, std::map<std::uint32_t, std::uint16_t>> _words;
    std::map<std::uint8_t, std::map<std::uint32_t, std::uint8_t>> _bits;
    std::map<std::uint8_t, std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>>> _word_writes;
};

}  // namespace velquor::test
