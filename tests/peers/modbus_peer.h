#pragma once
// The pymodbus peer of the Modbus tests (tests/peers/modbus_server.py), started with Debian's
// python3 on 127.0.0.1, and a socat pty pair for Modbus RTU. Each peer is a child process that
// the object stops (SIGTERM, then SIGKILL) when it goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velquor::test {

// A child process whose stdout the test reads line by line. Its stdin is a pipe held open until
// stop(), for peers that end when their input closes.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        int fds[2], in[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // No socket of the test's other peers stays open in this one (support/child_process.h).
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<std::string> args = argv;
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        const int rc = posix_spawn(&_pid, args[0].c_str(), &actions, nullptr, cargs.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(in[0]);
        _out = fds[0];
        _in = in[1];
        if (rc != 0) {
            _pid = -1;
            throw std::runtime_error("could not start " + args[0]);
        }
    }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next whole line of stdout, or nothing when none comes within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const std::size_t nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(_out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // One line to the child's standard input.
    void write_line(const std::string& line) {
        const std::string data = line + "\n";
        if (_in < 0 || ::write(_in, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            throw std::runtime_error("could not write to the peer");
    }

    void stop() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100; ++i) {
                if (waitpid(_pid, &status, WNOHANG) == _pid) {
                    _pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (_pid > 0) {
                ::kill(_pid, SIGKILL);
                waitpid(_pid, &status, 0);
                _pid = -1;
            }
        }
        if (_out >= 0) {
            ::close(_out);
            _out = -1;
        }
        if (_in >= 0) {
            ::close(_in);
            _in = -1;
        }
    }

private:
    pid_t _pid = -1;
    int _out = -1;
    int _in = -1;
    std::string _buffer;
};

inline std::string modbus_server_script() { return std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_server.py"; }

// pymodbus serving Modbus TCP on 127.0.0.1 at `port` (0: a port the system picks). `refuse`
// ("hr:50,ir:60", zero-based) lists addresses whose reads unit 1 answers with exception 02.
// `request_log`, when given, is the file where the peer logs its connections and requests.
// `refuse_writes` ("hr:0") lists addresses whose writes unit 1 answers with exception 02 while
// still answering their reads. `more` goes on the peer's command line as it is ("--put-back",
// "hr:0", "--write-log", path: see modbus_server.py).
class PymodbusTcpPeer {
public:
    explicit PymodbusTcpPeer(int port = 0, const std::string& refuse = "", const std::string& request_log = "",
                             const std::string& refuse_writes = "", const std::vector<std::string>& more = {})
        : _process(argv(port, refuse, request_log, refuse_writes, more)) {
        // python3 and pymodbus start slowly on a busy machine: only a peer that never starts ends the wait.
        const auto line = _process.read_line(std::chrono::seconds(90));
        if (!line || line->rfind("READY ", 0) != 0) throw std::runtime_error("the pymodbus TCP peer did not start");
        _port = std::stoi(line->substr(6));
    }
    int port() const { return _port; }
    void stop() { _process.stop(); }
    // Changes unit 1's memory ("hr", 2, 555: holding register 2) and waits until the peer took it.
    void set(const std::string& kind, int address, int value) {
        const std::string command = "set " + kind + " " + std::to_string(address) + " " + std::to_string(value);
        _process.write_line(command);
        while (auto line = _process.read_line(std::chrono::seconds(5)))
            if (*line == "DONE " + command) return;
        throw std::runtime_error("the pymodbus peer did not take: " + command);
    }
    // Every later answer waits this long first (0 ends it).
    void delay_answers(double seconds) { command("delay " + std::to_string(seconds)); }
    // The same, but a request whose connection closed during its wait is dropped, not carried out.
    void answer_late_on_open_links(double seconds) { command("late " + std::to_string(seconds)); }
    // Unit 1 answers every write "slave device busy" and changes nothing, or takes writes again.
    void refuse_writes(bool refuse) { command(refuse ? "writes refuse" : "writes take"); }

    // One line of the peer's command language (see modbus_server.py), once the peer took it.
    void command(const std::string& text) {
        _process.write_line(text);
        while (auto line = _process.read_line(std::chrono::seconds(5)))
            if (*line == "DONE " + text) return;
        throw std::runtime_error("the pymodbus peer did not take: " + text);
    }

private:
    static std::vector<std::string> argv(int port, const std::string& refuse, const std::string& request_log,
                                         const std::string& refuse_writes, const std::vector<std::string>& more) {
        std::vector<std::string> a{VELQUOR_PYTHON, modbus_server_script(), "tcp", std::to_string(port)};
        if (!refuse.empty()) a.insert(a.end(), {"--refuse", refuse});
        if (!refuse_writes.empty()) a.insert(a.end(), {"--refuse-writes", refuse_writes});
        if (!request_log.empty()) a.insert(a.end(), {"--log", request_log});
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    PeerProcess _process;
    int _port = 0;
};


// A socat pty pair ("A" and "B" in `dir`) with pymodbus's RTU server on A; the driver opens B.
// With `address_unit` above 0 the server is a lone device at that unit that keeps its own
// address in holding register 0x4000 (see modbus_server.py).
class PymodbusRtuPeer {
public:
    explicit PymodbusRtuPeer(const std::filesystem::path& dir, int address_unit = 0)
        : _a(dir / "A"), _b(dir / "B"),
          _socat({"/usr/bin/socat", "pty,raw,echo=0,link=" + _a.string(), "pty,raw,echo=0,link=" + _b.string()}) {
        for (int i = 0; i < 1500 && !(std::filesystem::exists(_a) && std::filesystem::exists(_b)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(_b)) throw std::runtime_error("socat made no pty pair");
        std::vector<std::string> argv{VELQUOR_PYTHON, modbus_server_script(), "rtu", _a.string(), "19200"};
        if (address_unit > 0) argv.insert(argv.end(), {"--address-unit", std::to_string(address_unit)});
        _server.emplace(argv);
        const auto line = _server->read_line(std::chrono::seconds(90));
        if (!line || line->rfind("READY ", 0) != 0) throw std::runtime_error("the pymodbus RTU peer did not start");
    }
    ~PymodbusRtuPeer() {
        _server.reset();
        _socat.stop();
    }
    std::string device() const { return _b.string(); }

private:
    std::filesystem::path _a, _b;
    PeerProcess _socat;
    std::optional<PeerProcess> _server;
};

}  // namespace velquor::test
