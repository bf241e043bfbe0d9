#include "deploy/device_deploy_ssh.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "core/app_paths.h"
#include "core/json_codec.h"
#include "core/py_text.h"
#include "core/thread_name.h"
#include "core/utf8.h"

namespace velquor::device_deploy {

namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}
SshSettings& settings_store() {
    static SshSettings s;
    return s;
}

// Every rewrite of the pin file in this process goes through this lock, so two connections made
// at the same moment never drop each other's keys.
std::mutex& pin_file_mutex() {
    static std::mutex m;
    return m;
}

void init_libssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// One line of the pin file: entries are "names type base64"; anything else (comments, blank or
// damaged lines) is kept as it is when the file is rewritten.
struct PinLine {
    std::string text;
    std::vector<std::string> names;
    std::string type;
    std::string key;
    bool entry = false;

    bool pins(const std::string& name) const {
        return entry && std::find(names.begin(), names.end(), name) != names.end();
    }
};

PinLine parse_pin_line(const std::string& text) {
    PinLine l;
    l.text = text;
    const std::string_view s = py_strip(text);
    if (s.empty() || s.front() == '#') return l;
    const std::vector<std::string_view> fields = py_split(s);
    if (fields.size() < 3) return l;
    l.names = owned_texts(py_split(fields[0], ","));
    l.type = fields[1];
    l.key = fields[2];
    l.entry = true;
    return l;
}

std::vector<PinLine> read_pin_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    std::vector<PinLine> lines;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(parse_pin_line(line));
    }
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    return lines;
}

void write_pin_file(const std::filesystem::path& path, const std::vector<PinLine>& lines) {
    std::string text;
    for (const PinLine& l : lines) text += l.text + "\n";
    replace_own_file_text(path, text);
}

// Adds `line` to the file as it is now (a key pinned or forgotten meanwhile by another connection
// is kept as that connection left it) and rewrites the file whole.
void save_pin(const std::filesystem::path& path, const std::string& line) {
    std::lock_guard lock(pin_file_mutex());
    std::vector<PinLine> lines;
    if (std::filesystem::is_regular_file(path)) lines = read_pin_file(path);
    if (!line.empty()) {
        const PinLine added = parse_pin_line(line);
        const bool present = std::any_of(lines.begin(), lines.end(), [&](const PinLine& l) {
            return l.entry && l.names == added.names && l.type == added.type && l.key == added.key;
        });
        if (!present) lines.push_back(added);
    }
    write_pin_file(path, lines);
}

// The host-key algorithms that present a key of the pinned type.
std::string host_key_algorithms(const std::vector<std::string>& types) {
    std::string out;
    auto add = [&out](const std::string& a) {
        if (out.find(a) != std::string::npos) return;
        if (!out.empty()) out += ",";
        out += a;
    };
    for (const std::string& t : types) {
        if (t == "ssh-rsa") {
            add("rsa-sha2-512");
            add("rsa-sha2-256");
        } else {
            add(t);
        }
    }
    return out;
}

struct KeyGuard {
    ssh_key k = nullptr;
    ~KeyGuard() { ssh_key_free(k); }
};

std::string host_key_changed_text(const std::string& host, int port) {
    return host + ":" + std::to_string(port) +
           " presented a different SSH host key than it did last time this device was deployed to. Either "
           "the device was re-imaged or replaced, or something is intercepting the connection. If you "
           "re-imaged/replaced it on purpose, click \"Forget saved host key\" and try again.";
}

const char* const AUTH_FAILED = "Authentication failed \u2014 check the username/password.";

// A dead link (panel unplugged, cable pulled) is noticed by the socket instead of leaving a quiet
// command waiting for ever.
void enable_tcp_keepalive(int fd) {
    const int on = 1, idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Answers a keyboard-interactive login that asks for the password alone.
int kbdint_password(ssh_session s, const std::string& password) {
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < 4; ++round) {
        const int n = ssh_userauth_kbdint_getnprompts(s);
        if (n > 1) return SSH_AUTH_DENIED;
        if (n == 1 && ssh_userauth_kbdint_setanswer(s, 0, password.c_str()) < 0) return SSH_AUTH_ERROR;
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    return rc;
}

using Clock = std::chrono::steady_clock;

// A command channel, closed and freed with the object. Every wait on the panel is a step of the
// connection, so a panel that stops answering cuts the link instead of blocking for ever.
class Channel {
    // Defined first: the members below use it, and its type is deduced from its body.
    template <class F>
    decltype(auto) reply(F&& fn) {
        return _client.step(_client.settings().reply_timeout, _stalled, std::forward<F>(fn));
    }

public:
    Channel(SshClient& client, std::function<std::string()> stalled) : _client(client), _stalled(std::move(stalled)) {
        _ch = ssh_channel_new(client.native());
        if (!_ch) throw SshError(std::string("Cannot open a channel: ") + ssh_get_error(client.native()));
        try {
            reply([&] {
                if (ssh_channel_open_session(_ch) != SSH_OK) fail("Cannot open a channel");
            });
        } catch (...) {
            ssh_channel_free(_ch);
            throw;
        }
    }
    ~Channel() {
        try {
            reply([&] {
                if (ssh_channel_is_open(_ch)) ssh_channel_close(_ch);
            });
        } catch (...) {
            // A link that is gone has nothing left to close.
        }
        ssh_channel_free(_ch);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A plain terminal: no colours or cursor tricks in the lines that reach the log.
    void request_pty() {
        reply([&] {
            if (ssh_channel_request_pty_size(_ch, "dumb", 200, 50) != SSH_OK) fail("Cannot get a terminal");
        });
    }
    void exec(const std::string& command) {
        reply([&] {
            if (ssh_channel_request_exec(_ch, command.c_str()) != SSH_OK) fail("Cannot run a command");
        });
    }
    void write(const std::string& data) {
        reply([&] {
            std::size_t done = 0;
            while (done < data.size()) {
                const int n =
                    ssh_channel_write(_ch, data.data() + done, static_cast<uint32_t>(data.size() - done));
                _client.note_traffic();
                if (n < 0 || _client.cut()) fail("Cannot write to the command");
                done += static_cast<std::size_t>(n);
            }
        });
    }
    void send_eof() {
        reply([&] {
            if (ssh_channel_send_eof(_ch) != SSH_OK) fail("Cannot close the command's input");
        });
    }
    int exit_status() {
        return reply([&] { return ssh_channel_get_exit_status(_ch); });
    }

    // Reads both output streams until the command has closed them, handing each chunk over as it
    // arrives. Waits in short slices so a stop request or a time limit is seen promptly. A command
    // that prints nothing has its panel probed now and then, so a quiet command on a panel that
    // answers runs as long as it needs, while a panel that answers nothing for the reply time has
    // its link cut.
    void pump(const std::function<void(std::string_view)>& on_out, std::string& err,
              std::optional<Clock::time_point> deadline = std::nullopt, const std::string& limit_message = {}) {
        reply([&] {
            char buf[16384];
            bool out_done = false, err_done = false;
            auto probed = Clock::now();
            while (!out_done || !err_done) {
                if (_client.stop_token().stop_requested()) {
                    abort();
                    throw DeviceDeployError("Stopped.");
                }
                if (deadline && Clock::now() > *deadline) {
                    abort();
                    throw DeviceDeployError(limit_message);
                }
                if (!out_done) {
                    const int avail = ssh_channel_poll_timeout(_ch, 50, 0);
                    if (avail == SSH_ERROR) lost();
                    if (avail == SSH_EOF) {
                        out_done = true;
                    } else if (avail > 0) {
                        const int n = ssh_channel_read_nonblocking(_ch, buf, sizeof buf, 0);
                        if (n == SSH_ERROR) lost();
                        if (n > 0) on_out(std::string_view(buf, static_cast<std::size_t>(n)));
                    }
                }
                const int avail_err = ssh_channel_poll(_ch, 1);
                if (avail_err == SSH_ERROR) lost();
                if (avail_err == SSH_EOF) {
                    err_done = true;
                } else if (avail_err > 0) {
                    const int n = ssh_channel_read_nonblocking(_ch, buf, sizeof buf, 1);
                    if (n == SSH_ERROR) lost();
                    if (n > 0) err.append(buf, static_cast<std::size_t>(n));
                } else if (out_done && avail_err == 0 && !ssh_channel_is_eof(_ch)) {
                    ssh_channel_poll_timeout(_ch, 50, 1);
                }
                _client.note_traffic();
                if (_client.cut()) lost();
                if (Clock::now() - probed >= _client.settings().keepalive_interval) {
                    // Asks the panel for an answer; the answer is the sign of life that keeps a
                    // quiet command going.
                    ssh_send_keepalive(_client.native());
                    _client.note_traffic();
                    if (_client.cut() || !ssh_is_connected(_client.native())) lost();
                    probed = Clock::now();
                }
            }
        });
    }

private:
    void abort() {
        ssh_channel_request_send_signal(_ch, "TERM");
        ssh_channel_close(_ch);
    }
    [[noreturn]] void fail(const std::string& what) {
        throw SshError(what + ": " + ssh_get_error(_client.native()));
    }
    [[noreturn]] void lost() { fail("Connection lost while a command ran"); }
    SshClient& _client;
    std::function<std::string()> _stalled;
    ssh_channel _ch;
};

// Splits a byte stream into lines: CR and LF stripped, empty lines dropped.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> emit) : _emit(std::move(emit)) {}
    void feed(std::string_view data) {
        for (const char c : data) {
            if (c == '\n') flush();
            else _line += c;
        }
    }
    void flush() {
        while (!_line.empty() && (_line.back() == '\r' || _line.back() == '\n')) _line.pop_back();
        std::string line = std::move(_line);
        _line.clear();
        if (!line.empty()) _emit(line);
    }

private:
    std::function<void(const std::string&)> _emit;
    std::string _line;
};

// Printed by the remote shell once the terminal stops echoing, so a password written after it can
// never come back in the output.
const char* const ECHO_OFF_MARKER = "__velquor_echo_off__";

// A TCP connection to host:port made within `limit`, given up at once on a stop request.
// DeviceDeployError `where` + the failure's text.
int open_tcp(const std::string& host, int port, std::chrono::milliseconds limit, const std::stop_token& stop,
             const std::string& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) throw DeviceDeployError(where + ::gai_strerror(gai));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const auto deadline = Clock::now() + limit;
    std::string failure = "no address";
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        while (err == EINPROGRESS) {
            if (stop.stop_requested()) {
                ::close(fd);
                throw DeviceDeployError("Stopped.");
            }
            if (Clock::now() >= deadline) {
                ::close(fd);
                throw DeviceDeployError(where + "no answer within " + describe_wait(limit));
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0) {
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err == 0) return fd;
        failure = std::strerror(err);
        ::close(fd);
    }
    throw DeviceDeployError(where + failure);
}

}  // namespace

// Watches one connection from a thread of its own. While a step runs, a step that goes `limit`
// without a sign of life from the panel, or that still runs a moment after a stop request, has
// its socket shut down: every wait of the SSH library on it then ends at once, whatever it was
// waiting for. The watch owns the socket, which the SSH library uses but never closes, and closes
// it last, once the session that used it is gone.
class LinkWatch {
public:
    enum class Cut { none, stalled, stopped };

    // Takes over the socket `fd`.
    LinkWatch(int fd, std::stop_token stop) : _fd(fd), _stop(std::move(stop)) {
        try {
            _thread = std::jthread([this](const std::stop_token& own) {
                set_thread_name("deploy-watch");
                run(own);
            });
        } catch (...) {
            ::close(_fd);
            throw;
        }
    }
    ~LinkWatch() {
        _thread.request_stop();
        _thread.join();
        ::close(_fd);
    }
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // The bytes the SSH library has read from the socket, counted by the library itself on the
    // thread that runs the steps.
    ssh_counter_struct* counter() noexcept { return &_counter; }

    // Sets the limit of the step that starts (none: no step runs) and returns the one before.
    std::optional<std::chrono::milliseconds> arm(std::optional<std::chrono::milliseconds> limit) {
        std::lock_guard lock(_m);
        const auto outer = _limit;
        _limit = limit;
        _last.store(now_ns());
        return outer;
    }
    void progress() noexcept { _last.store(now_ns()); }
    // Progress when the panel has sent anything since the last look.
    void note_traffic() noexcept {
        if (_counter.in_bytes != _seen_in) {
            _seen_in = _counter.in_bytes;
            progress();
        }
    }
    Cut cut() const noexcept { return _cut.load(); }
    void set_stop(std::stop_token stop) {
        std::lock_guard lock(_m);
        _stop = std::move(stop);
        _stop_seen.reset();
    }
    std::stop_token stop() const {
        std::lock_guard lock(_m);
        return _stop;
    }

private:
    static std::int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }
    void run(const std::stop_token& own) {
        std::unique_lock lock(_m);
        while (!own.stop_requested() && _cut.load() == Cut::none) {
            _cv.wait_for(lock, own, std::chrono::milliseconds(20), [] { return false; });
            const auto now = Clock::now();
            if (_stop.stop_requested()) {
                if (!_stop_seen) _stop_seen = now;
                if (_limit && now - *_stop_seen >= STOP_GRACE) fire(Cut::stopped);
            } else if (_limit) {
                const auto quiet = std::chrono::nanoseconds(now_ns() - _last.load());
                if (quiet >= *_limit) fire(Cut::stalled);
            }
        }
    }
    void fire(Cut why) {
        _cut.store(why);
        ::shutdown(_fd, SHUT_RDWR);
    }

    mutable std::mutex _m;
    std::condition_variable_any _cv;
    const int _fd;
    std::stop_token _stop;
    std::optional<Clock::time_point> _stop_seen;
    std::optional<std::chrono::milliseconds> _limit;
    std::atomic<std::int64_t> _last{0};
    std::atomic<Cut> _cut{Cut::none};
    ssh_counter_struct _counter{};
    std::uint64_t _seen_in = 0;
    std::jthread _thread;
};

namespace {

// The DeviceDeployError of a cut link: "Stopped." or the text of `stalled`; returns when the link
// is not cut.
void raise_cut(const LinkWatch& w, const std::function<std::string()>& stalled) {
    switch (w.cut()) {
        case LinkWatch::Cut::none:
            return;
        case LinkWatch::Cut::stopped:
            throw DeviceDeployError("Stopped.");
        case LinkWatch::Cut::stalled:
            throw DeviceDeployError(stalled());
    }
}

// A session being opened; one that fails is closed again, its goodbye given a short wait.
struct Attempt {
    LinkWatch* watch;
    ssh_session s;
    ~Attempt() {
        if (!s) return;
        const auto outer = watch->arm(std::chrono::seconds(2));
        ssh_disconnect(s);
        ssh_free(s);
        watch->arm(outer);
    }
    ssh_session release() {
        ssh_session r = s;
        s = nullptr;
        return r;
    }
};

}  // namespace

std::string describe_wait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    std::string tenths = std::to_string((ms + 50) / 100);
    if (tenths.size() < 2) tenths.insert(0, 1, '0');
    return tenths.substr(0, tenths.size() - 1) + "." + tenths.substr(tenths.size() - 1) + " s";
}

std::string describe_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1024.0;
    std::size_t u = 0;
    while (v >= 1024.0 && u + 1 < std::size(units)) {
        v /= 1024.0;
        ++u;
    }
    const auto tenths = static_cast<std::uint64_t>(v * 10.0 + 0.5);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[u];
}

SshSettings ssh_settings() {
    std::lock_guard lock(settings_mutex());
    return settings_store();
}

void set_ssh_settings(SshSettings settings) {
    std::lock_guard lock(settings_mutex());
    settings_store() = std::move(settings);
}

// ---------------------------------------------------------------------------------------------
// SshClient

SshClient::SshClient(ssh_session_struct* session, std::string host, int port, std::unique_ptr<LinkWatch> watch,
                     SshSettings settings)
    : _session(session), _host(std::move(host)), _port(port), _watch(std::move(watch)), _settings(std::move(settings)) {}

SshClient::~SshClient() { close(); }

void SshClient::close() noexcept {
    if (!_session) return;
    try {
        step(std::chrono::seconds(2), {}, [&] { ssh_disconnect(_session); });
    } catch (...) {
    }
    ssh_free(_session);
    _session = nullptr;
    _watch.reset();
}

ssh_session_struct* SshClient::native() const {
    if (!_session) throw SshError("The SSH connection is closed.");
    return _session;
}

void SshClient::set_stop_token(std::stop_token stop) {
    if (_watch) _watch->set_stop(std::move(stop));
}

std::stop_token SshClient::stop_token() const { return _watch ? _watch->stop() : std::stop_token(); }

SshClient::StepScope::StepScope(SshClient& client, std::chrono::milliseconds limit) : _client(client) {
    if (_client._watch) _outer = _client._watch->arm(limit);
}

SshClient::StepScope::~StepScope() {
    if (_client._watch) _client._watch->arm(_outer);
}

void SshClient::note_traffic() noexcept {
    if (_watch) _watch->note_traffic();
}

bool SshClient::cut() const noexcept { return _watch && _watch->cut() != LinkWatch::Cut::none; }

void SshClient::raise_if_cut(const std::function<std::string()>& stalled) const {
    if (!_watch) return;
    raise_cut(*_watch, stalled ? stalled : [this] { return stalled_text("while waiting for an answer"); });
}

std::string SshClient::stalled_text(const std::string& during) const {
    return "The device at " + _host + ":" + std::to_string(_port) + " stopped answering " + during +
           " (nothing came back for " + describe_wait(_settings.reply_timeout) + "); the connection was given up.";
}

void SshClient::add_secret(std::string secret) {
    if (secret.empty()) return;
    if (std::find(_secrets.begin(), _secrets.end(), secret) != _secrets.end()) return;
    _secrets.push_back(std::move(secret));
    // Longer secrets first, so one that contains another is masked whole.
    std::sort(_secrets.begin(), _secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
}

std::string SshClient::mask(std::string_view text) const {
    std::string out(text);
    for (const std::string& s : _secrets) {
        for (std::size_t pos = out.find(s); pos != std::string::npos; pos = out.find(s, pos + 8))
            out.replace(pos, s.size(), "********");
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Host keys and the connection

std::filesystem::path _known_hosts_path() { return app_data_dir() / "ssh_known_hosts"; }

std::string _host_key_name(const std::string& host, int port) {
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

std::unique_ptr<SshClient> _connect_ssh(const std::string& host, int port, const std::string& username,
                                        const std::string& password, std::stop_token stop) {
    init_libssh();
    const std::filesystem::path path = _known_hosts_path();
    const bool had_file = std::filesystem::is_regular_file(path);
    std::vector<PinLine> pins;
    if (had_file) {
        std::lock_guard lock(pin_file_mutex());
        pins = read_pin_file(path);
    }
    const std::string name = _host_key_name(host, port);
    std::vector<const PinLine*> pinned;
    std::vector<std::string> pinned_types;
    for (const PinLine& l : pins) {
        if (!l.pins(name)) continue;
        pinned.push_back(&l);
        pinned_types.push_back(l.type);
    }
    const SshSettings settings = ssh_settings();
    const std::string where = "Could not connect to " + host + ":" + std::to_string(port) + ": ";

    // The socket is made here, so that the connection and every later wait on it have deadlines
    // and a stop request of their own.
    const int fd = open_tcp(host, port, settings.connect_timeout, stop, where);
    enable_tcp_keepalive(fd);
    auto watch = std::make_unique<LinkWatch>(fd, stop);
    // Declared after the watch: the session, which uses its socket and counts its traffic into
    // it, goes first.
    Attempt attempt{watch.get(), ssh_new()};
    ssh_session s = attempt.s;
    if (!s) throw DeviceDeployError(where + "out of memory");
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    ssh_set_counters(s, watch->counter(), nullptr);
    // The library's own waits are no shorter than the watch's, which is what ends a step that
    // gets no answer.
    const long timeout = static_cast<long>(
        std::chrono::ceil<std::chrono::seconds>(std::max(settings.login_timeout, settings.reply_timeout)).count());
    const unsigned int uport = static_cast<unsigned int>(port);
    const int no = 0;
    // Only the studio's own pins count: the user's and the system's known-hosts files and SSH
    // configuration files are never read.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &uport) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_USER, username.c_str()) != SSH_OK)
        throw DeviceDeployError(where + ssh_get_error(s));
    if (!settings.ssh_dir.empty()) ssh_options_set(s, SSH_OPTIONS_SSH_DIR, settings.ssh_dir.c_str());
    // Once a key is pinned, only its type may be presented: a panel offering another type would
    // otherwise slip past the pin as a "first" key.
    if (!pinned_types.empty())
        ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, host_key_algorithms(pinned_types).c_str());

    // The handshake and the login are one step that must be done within the login wait; a stop
    // request ends it at once.
    const std::function<std::string()> silent = [&] {
        return where + "the device stopped answering (nothing came back for " +
               describe_wait(settings.login_timeout) + ")";
    };
    LinkWatch& w = *watch;
    const auto as_login_step = [&](auto&& fn) {
        const auto outer = w.arm(settings.login_timeout);
        struct Disarm {
            LinkWatch& w;
            std::optional<std::chrono::milliseconds> outer;
            ~Disarm() { w.arm(outer); }
        } disarm{w, outer};
        try {
            fn();
        } catch (...) {
            raise_cut(w, silent);
            throw;
        }
        raise_cut(w, silent);
    };

    std::string new_line;
    as_login_step([&] {
        if (ssh_connect(s) != SSH_OK) {
            const std::string text = ssh_get_error(s);
            raise_cut(w, silent);
            if (!pinned.empty() && text.find("host key algo") != std::string::npos)
                throw HostKeyChangedError(host_key_changed_text(host, port));
            throw DeviceDeployError(where + text);
        }

        KeyGuard presented;
        if (ssh_get_server_publickey(s, &presented.k) != SSH_OK) throw DeviceDeployError(where + ssh_get_error(s));
        const char* type_c = ssh_key_type_to_char(ssh_key_type(presented.k));
        const std::string type = type_c ? type_c : "unknown";
        if (pinned.empty()) {
            char* b64 = nullptr;
            if (ssh_pki_export_pubkey_base64(presented.k, &b64) != SSH_OK)
                throw DeviceDeployError(where + "cannot read the host key");
            new_line = name + " " + type + " " + b64;
            ssh_string_free_char(b64);
            // With a pin file already there, the key is pinned at once, even if the login fails.
            if (had_file) save_pin(path, new_line);
        } else {
            bool same = false;
            for (const PinLine* l : pinned) {
                if (l->type != type) continue;
                KeyGuard stored;
                if (ssh_pki_import_pubkey_base64(l->key.c_str(), ssh_key_type_from_name(type.c_str()), &stored.k) ==
                        SSH_OK &&
                    ssh_key_cmp(stored.k, presented.k, SSH_KEY_CMP_PUBLIC) == 0) {
                    same = true;
                    break;
                }
            }
            if (!same) throw HostKeyChangedError(host_key_changed_text(host, port));
        }

        // ssh_userauth_publickey_auto offers the running agent's keys first, then the default key files.
        int rc = ssh_userauth_none(s, nullptr);
        if (rc != SSH_AUTH_SUCCESS && rc != SSH_AUTH_ERROR) {
            const int methods = ssh_userauth_list(s, nullptr);
            rc = SSH_AUTH_DENIED;
            if (methods & SSH_AUTH_METHOD_PUBLICKEY) rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
            if (rc != SSH_AUTH_SUCCESS && rc != SSH_AUTH_ERROR && (methods & SSH_AUTH_METHOD_PASSWORD))
                rc = ssh_userauth_password(s, nullptr, password.c_str());
            if (rc != SSH_AUTH_SUCCESS && rc != SSH_AUTH_ERROR && (methods & SSH_AUTH_METHOD_INTERACTIVE))
                rc = kbdint_password(s, password);
        }
        raise_cut(w, silent);
        if (rc == SSH_AUTH_ERROR) throw DeviceDeployError(where + ssh_get_error(s));
        if (rc != SSH_AUTH_SUCCESS) throw DeviceDeployError(AUTH_FAILED);
    });

    save_pin(path, new_line);
    return std::make_unique<SshClient>(attempt.release(), host, port, std::move(watch), settings);
}

bool forget_device_host_key(const std::string& host, int port) {
    const std::filesystem::path path = _known_hosts_path();
    std::lock_guard lock(pin_file_mutex());
    if (!std::filesystem::is_regular_file(path)) return false;
    std::vector<PinLine> lines = read_pin_file(path);
    const std::string name = _host_key_name(host, port);
    // Every type goes: a key left of another type would refuse the panel's new key as changed.
    const auto end = std::remove_if(lines.begin(), lines.end(), [&](const PinLine& l) { return l.pins(name); });
    if (end == lines.end()) return false;
    lines.erase(end, lines.end());
    write_pin_file(path, lines);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Commands

void _run(SshClient& client, const std::string& command, const OnLog& on_log,
          const std::optional<std::string>& sudo_password) {
    Channel ch(client, [&] { return client.stalled_text("while a command ran"); });
    ch.request_pty();
    const bool feed = sudo_password.has_value();
    // The terminal would echo a password that arrives before the command turns echo off, so echo
    // goes off first and the password is written only once the shell says so.
    ch.exec(feed ? std::string("stty -echo 2>/dev/null; echo ") + ECHO_OFF_MARKER + "; " + command : command);
    bool waiting = feed;
    auto mask = [&](const std::string& text) {
        std::string out = client.mask(text);
        if (sudo_password && !sudo_password->empty()) out = py_replace(out, *sudo_password, "********");
        return out;
    };
    LineSplitter lines([&](const std::string& raw) {
        if (waiting && raw == ECHO_OFF_MARKER) {
            waiting = false;
            // A command that ends without reading the password (cached credentials, a quick
            // failure) closes the channel first; its exit status decides, not this write.
            try {
                ch.write(*sudo_password + "\n");
            } catch (const SshError&) {
            }
            return;
        }
        on_log(mask(utf8_decode_replacing(raw)));
    });
    std::string err;
    ch.pump([&](std::string_view data) { lines.feed(data); }, err);
    lines.flush();
    const int status = ch.exit_status();
    if (status == 0) return;
    const std::string err_text(py_strip(utf8_decode_replacing(err)));
    throw DeviceDeployError(mask("Command failed (exit " + std::to_string(status) + "): " + command + "\n" + err_text));
}

DirectResult _run_direct(SshClient& client, const std::string& command, const std::optional<std::string>& input,
                         std::optional<std::chrono::milliseconds> limit, const std::string& limit_message) {
    Channel ch(client, [&] { return client.stalled_text("while a command ran"); });
    ch.exec(command);
    if (input) {
        ch.write(*input);
        ch.send_eof();
    }
    DirectResult r;
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;
    ch.pump([&](std::string_view data) { r.out.append(data); }, r.err, deadline, limit_message);
    r.status = ch.exit_status();
    return r;
}

std::optional<std::string> _resolve_sudo_password(SshClient& client, const std::string& password) {
    if (_run_direct(client, "sudo -n true").status == 0) return std::nullopt;
    // One try without a terminal and with the input closed: a wrong or empty password ends sudo at
    // once, where on a terminal it would ask again and wait for ever.
    const DirectResult check =
        _run_direct(client, "sudo -S -v", password + "\n", std::chrono::seconds(8),
                    "The device's sudo did not answer the password check \u2014 check the password.");
    if (check.status != 0)
        throw DeviceDeployError(
            "The device's sudo did not accept the password \u2014 enter the user's password (sudo uses the SSH "
            "password), or allow this user sudo without a password.");
    return password;
}

void _sudo(SshClient& client, const std::string& command, const OnLog& on_log,
           const std::optional<std::string>& sudo_pw) {
    // An empty password is fed like any other: a plain sudo would ask on a terminal that nobody
    // reads and wait for ever.
    _run(client, (sudo_pw ? "sudo -S " : "sudo ") + command, on_log, sudo_pw);
}

}  // namespace velquor::device_deploy
