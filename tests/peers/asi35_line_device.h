#pragma once
// A leak detector's Ethernet I/O board for the fault tests: a command ended by CR, answered with
// its value, CR and the ack byte. "?R<n>" holds 100 + n, so a value always tells which command it
// answers; `silent_command` is never answered, and every other fault of FramedServer (silence, a
// late reply, dropped connections, gone and back) is at hand. One client at a time, as the board.
#include <atomic>
#include <mutex>
#include <string>

#include "peers/framed_server.h"

namespace velquor::test {

class Asi35LineDevice : public FramedServer {
public:
    Asi35LineDevice() { start(); }
    ~Asi35LineDevice() override { stop(); }

    std::atomic<int> silent_command{-1};  // n of the "?R<n>" never answered
    // "!R<n>" is a command the board acks (and that changes no value); refused with NK while set.
    std::atomic<bool> refuse_writes{false};
    // "!R<n>" is left unanswered while set.
    std::atomic<bool> ignore_writes{false};
    int writes() const { return _writes.load(); }
    // "?R<n>" is answered with NK while set.
    std::atomic<bool> reject_reads{false};
    // How many "?R<n>" commands were sent, of any n.
    int reads() const {
        int n = 0;
        for (const auto& a : _asked) n += a.load();
        return n;
    }

    // How many times "?R<n>" was asked.
    int asked(int n) const { return n >= 0 && n < 10 ? _asked[n].load() : 0; }

protected:
    // A byte at a time: a command is whole at its CR.
    std::size_t header_size() const override { return 1; }
    std::size_t body_size(const Bytes&) const override { return 0; }
    std::optional<Bytes> handle(const Bytes& request) override {
        std::lock_guard lock(_mutex);
        if (request[0] != '\r') {
            _line += static_cast<char>(request[0]);
            return Bytes{};
        }
        const std::string command = std::exchange(_line, std::string());
        if (command.size() == 3 && command.compare(0, 2, "!R") == 0) {
            ++_writes;
            if (ignore_writes) return Bytes{};
            if (refuse_writes) return Bytes{0x15};
            return Bytes{'\r', 0x06};
        }
        if (command.size() != 3 || command.compare(0, 2, "?R") != 0 || command[2] < '0' || command[2] > '9')
            return Bytes{0x15};
        const int n = command[2] - '0';
        ++_asked[n];
        if (n == silent_command) return Bytes{};
        if (reject_reads) return Bytes{0x15};
        const std::string reply = std::to_string(100 + n) + "\r\x06";
        return Bytes(reply.begin(), reply.end());
    }

private:
    std::mutex _mutex;
    std::string _line;  // the command so far
    std::atomic<int> _asked[10] = {};
    std::atomic<int> _writes{0};
};

}  // namespace velquor::test
