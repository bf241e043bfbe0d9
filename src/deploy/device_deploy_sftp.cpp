// SFTP (version 3) spoken over an SSH channel of our own. libssh's SFTP client waits for the
// answer to every write; here the writes of a file, its close and the size check go out
// together, so an upload runs at the link's speed rather than at one round trip per 32 KiB.
#include <libssh/libssh.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <deque>
#include <fstream>
#include <random>
#include <system_error>

#include "deploy/device_deploy_ssh.h"

namespace velquor::device_deploy {

namespace {

enum : std::uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_WRITE = 6,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};
// OpenSSH's rename that replaces the target in one step, as rename(2) does.
const char* const POSIX_RENAME = "posix-rename@openssh.com";
// OpenSSH's statvfs(2): what a failed write leaves free on the device's disk.
const char* const STATVFS = "statvfs@openssh.com";
constexpr std::uint32_t STATUS_NO_SUCH_FILE = 2;
// The one status SFTP version 3 has for every other failure, a full disk among them.
constexpr std::uint32_t STATUS_FAILURE = 4;
enum : std::uint32_t { PF_WRITE = 0x02, PF_CREAT = 0x08, PF_TRUNC = 0x10, PF_EXCL = 0x20 };
enum : std::uint32_t { ATTR_SIZE = 0x1, ATTR_UIDGID = 0x2, ATTR_PERMISSIONS = 0x4, ATTR_ACMODTIME = 0x8,
                       ATTR_EXTENDED = 0x80000000u };

// Data per write request, and how many requests may wait for their answers at once.
constexpr std::size_t WRITE_CHUNK = 32 * 1024;
constexpr std::size_t MAX_IN_FLIGHT = 64;

std::string status_name(std::uint32_t code) {
    static const char* const names[] = {"OK",           "End of file",        "No such file",
                                        "Permission denied", "Failure",        "Bad message",
                                        "No connection", "Connection lost",   "Operation unsupported"};
    return code < std::size(names) ? names[code] : "SFTP status " + std::to_string(code);
}

class Packet {
public:
    Packet& u8(std::uint8_t v) {
        _b += static_cast<char>(v);
        return *this;
    }
    Packet& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) _b += static_cast<char>((v >> s) & 0xff);
        return *this;
    }
    Packet& u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        return u32(static_cast<std::uint32_t>(v));
    }
    Packet& str(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        _b.append(s);
        return *this;
    }
    Packet& attrs(int mode) {
        if (mode < 0) return u32(0);
        return u32(ATTR_PERMISSIONS).u32(static_cast<std::uint32_t>(mode));
    }
    // The wire form: length, then the body.
    std::string framed() const {
        Packet p;
        p.u32(static_cast<std::uint32_t>(_b.size()));
        return p._b + _b;
    }

private:
    std::string _b;
};

class Reader {
public:
    explicit Reader(std::string_view b) : _b(b) {}
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(_b[_p++]);
        return v;
    }
    std::uint64_t u64() {
        const std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    std::string str() {
        const std::uint32_t n = u32();
        need(n);
        std::string s(_b.substr(_p, n));
        _p += n;
        return s;
    }
    SftpAttributes attrs() {
        SftpAttributes a;
        const std::uint32_t flags = u32();
        if (flags & ATTR_SIZE) a.size = u64();
        if (flags & ATTR_UIDGID) u64();
        if (flags & ATTR_PERMISSIONS) a.permissions = u32();
        if (flags & ATTR_ACMODTIME) u64();
        if (flags & ATTR_EXTENDED) {
            for (std::uint32_t n = u32(); n > 0; --n) {
                str();
                str();
            }
        }
        return a;
    }

    bool done() const noexcept { return _p >= _b.size(); }

private:
    void need(std::size_t n) const {
        if (_b.size() - _p < n) throw SshError("The device sent a malformed SFTP answer.");
    }
    std::string_view _b;
    std::size_t _p = 0;
};

struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string body;  // after the id
};

}  // namespace

struct SftpSession::Impl {
    SshClient& client;
    ssh_channel ch = nullptr;
    std::uint32_t next_id = 1;
    std::string in;
    bool posix_rename = false;
    bool statvfs = false;

    explicit Impl(SshClient& c) : client(c) {
        c.step(c.settings().reply_timeout, opening_stalled(), [&] {
            ch = ssh_channel_new(c.native());
            if (!ch) fail("Cannot open SFTP");
            if (ssh_channel_open_session(ch) != SSH_OK || ssh_channel_request_subsystem(ch, "sftp") != SSH_OK) {
                const std::string text = ssh_get_error(c.native());
                ssh_channel_free(ch);
                ch = nullptr;
                throw SshError("Cannot open SFTP: " + text);
            }
            send(Packet().u8(FXP_INIT).u32(3));
            const std::string version = read_packet();
            if (version.empty() || static_cast<std::uint8_t>(version[0]) != FXP_VERSION)
                throw SshError("The device's SFTP server did not answer.");
            // The version, then pairs of extension name and data.
            Reader r(std::string_view(version).substr(1));
            r.u32();
            while (!r.done()) {
                const std::string name = r.str();
                r.str();
                if (name == POSIX_RENAME) posix_rename = true;
                if (name == STATVFS) statvfs = true;
            }
        });
    }
    ~Impl() { close(); }
    void close() noexcept {
        if (!ch) return;
        try {
            client.step(std::chrono::seconds(2), {}, [&] {
                if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
            });
        } catch (...) {
            // A link that is gone has nothing left to close.
        }
        ssh_channel_free(ch);
        ch = nullptr;
    }

    std::function<std::string()> opening_stalled() const {
        return [this] { return client.stalled_text("while SFTP was being opened"); };
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw SshError(what + ": " + ssh_get_error(client.native()));
    }
    void check_open() const {
        if (!ch) throw SshError("The SFTP session is closed.");
    }

    // One request and its answer as one step of the connection; `during` says what was being
    // done should the panel stop answering.
    template <class F>
    decltype(auto) step(const std::string& during, F&& fn) {
        return client.step(client.settings().reply_timeout,
                           [&] { return client.stalled_text("while " + during); }, std::forward<F>(fn));
    }

    void send(const Packet& p) {
        check_open();
        const std::string data = p.framed();
        std::size_t done = 0;
        while (done < data.size()) {
            const int n = ssh_channel_write(ch, data.data() + done, static_cast<std::uint32_t>(data.size() - done));
            client.note_traffic();
            if (n < 0 || client.cut()) fail("SFTP connection lost");
            done += static_cast<std::size_t>(n);
        }
    }

    // One whole packet's body (type first), read in short waits so a stop request is seen.
    std::string read_packet() {
        check_open();
        char buf[65536];
        while (true) {
            if (in.size() >= 4) {
                const std::uint32_t len = Reader(in).u32();
                if (len > 4 * 1024 * 1024) throw SshError("The device sent a malformed SFTP answer.");
                if (in.size() >= 4 + static_cast<std::size_t>(len)) {
                    std::string body = in.substr(4, len);
                    in.erase(0, 4 + static_cast<std::size_t>(len));
                    return body;
                }
            }
            if (client.stop_token().stop_requested()) throw DeviceDeployError("Stopped.");
            const int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 100);
            client.note_traffic();
            if (n == SSH_ERROR || client.cut()) fail("SFTP connection lost");
            if (n > 0) in.append(buf, static_cast<std::size_t>(n));
            else if (ssh_channel_is_eof(ch)) throw SshError("The device ended the SFTP session.");
        }
    }

    Reply read_reply() {
        const std::string body = read_packet();
        Reply rep;
        if (body.empty()) throw SshError("The device sent a malformed SFTP answer.");
        rep.type = static_cast<std::uint8_t>(body[0]);
        rep.body = body.substr(1);
        Reader ids(rep.body);
        rep.id = ids.u32();
        rep.body.erase(0, 4);
        return rep;
    }

    // Sends `fields` as a request of `type` and returns its id.
    std::uint32_t send_request(std::uint8_t type, const std::function<void(Packet&)>& fields) {
        const std::uint32_t id = next_id++;
        Packet p;
        p.u8(type).u32(id);
        fields(p);
        send(p);
        return id;
    }

    // The bytes an unprivileged writer may still put on the disk of `folder`; nothing when the
    // device does not say.
    std::optional<std::uint64_t> free_bytes(const std::string& folder) {
        const Reply r = expect(send_request(FXP_EXTENDED, [&](Packet& p) { p.str(STATVFS).str(folder); }));
        if (r.type != FXP_EXTENDED_REPLY) return std::nullopt;
        Reader rd(r.body);
        rd.u64();  // f_bsize
        const std::uint64_t fragment = rd.u64();
        rd.u64();  // f_blocks
        rd.u64();  // f_bfree
        const std::uint64_t available = rd.u64();
        return fragment * available;
    }

    // Raises for a status other than OK; `what` names the request for the message.
    static void check_status(const Reply& r, const std::string& what) {
        if (r.type != FXP_STATUS) throw SshError(what + ": unexpected SFTP answer");
        Reader rd(r.body);
        const std::uint32_t code = rd.u32();
        if (code == 0) return;
        std::string message;
        try {
            message = rd.str();
        } catch (const SshError&) {
        }
        throw SftpIoError(what + ": " + (message.empty() ? status_name(code) : message), static_cast<int>(code));
    }
    Reply expect(std::uint32_t id) {
        Reply r = read_reply();
        if (r.id != id) throw SshError("The device answered SFTP requests out of order.");
        return r;
    }
    // Sends one request and checks that its answer is OK.
    void simple(std::uint8_t type, const std::function<void(Packet&)>& fields, const std::string& what,
                const std::string& during) {
        step(during, [&] { check_status(expect(send_request(type, fields)), what); });
    }
};

SftpSession::SftpSession(SshClient& client) : _client(client), _impl(std::make_unique<Impl>(client)) {}
SftpSession::~SftpSession() = default;
void SftpSession::close() noexcept { _impl->close(); }

SftpAttributes SftpSession::stat(const std::string& path) {
    const std::string what = "Cannot examine " + path;
    return _impl->step(path + " was being examined", [&] {
        const Reply r = _impl->expect(_impl->send_request(FXP_STAT, [&](Packet& p) { p.str(path); }));
        if (r.type == FXP_ATTRS) return Reader(r.body).attrs();
        Impl::check_status(r, what);
        throw SshError(what + ": unexpected SFTP answer");
    });
}

void SftpSession::mkdir(const std::string& path, int mode) {
    _impl->simple(FXP_MKDIR, [&](Packet& p) { p.str(path).attrs(mode); }, "Cannot create " + path,
                  path + " was being created");
}

void SftpSession::remove(const std::string& path) {
    _impl->simple(FXP_REMOVE, [&](Packet& p) { p.str(path); }, "Cannot remove " + path, path + " was being removed");
}

void SftpSession::rename(const std::string& from, const std::string& to) {
    const std::string what = "Cannot move " + from + " to " + to;
    const std::string during = to + " was being moved into place";
    if (_impl->posix_rename) {
        _impl->simple(FXP_EXTENDED, [&](Packet& p) { p.str(POSIX_RENAME).str(from).str(to); }, what, during);
        return;
    }
    // Plain SFTP refuses to replace a file; without the one-step rename the old file goes first.
    try {
        remove(to);
    } catch (const SftpIoError& e) {
        if (e.status() != static_cast<int>(STATUS_NO_SUCH_FILE)) throw;
    }
    _impl->simple(FXP_RENAME, [&](Packet& p) { p.str(from).str(to); }, what, during);
}

std::uint64_t SftpSession::put(const std::string& path, const std::function<std::size_t(char*, std::size_t)>& read,
                               int mode, bool exclusive, const std::function<void(std::uint64_t)>& on_confirmed,
                               const std::function<std::string()>& stalled) {
    const std::string what = "Cannot write " + path;
    const auto limit = _client.settings().transfer_stall_limit;
    const std::function<std::string()> silent =
        stalled ? stalled : [&] { return _client.stalled_text("while " + path + " was being written"); };
    return _client.step(limit, silent, [&] {
        const std::uint32_t flags = PF_WRITE | PF_CREAT | (exclusive ? PF_EXCL : PF_TRUNC);
        const std::uint32_t open_id =
            _impl->send_request(FXP_OPEN, [&](Packet& p) { p.str(path).u32(flags).attrs(mode); });
        const Reply opened = _impl->expect(open_id);
        if (opened.type != FXP_HANDLE) {
            Impl::check_status(opened, what);
            throw SshError(what + ": unexpected SFTP answer");
        }
        const std::string handle = Reader(opened.body).str();

        // Every answer is read even after a failed write, so the session stays in step; the first
        // failure is the one reported.
        std::deque<std::pair<std::uint32_t, std::size_t>> waiting;  // id, bytes
        std::exception_ptr first_error;
        std::uint64_t confirmed = 0;
        auto settle_one = [&] {
            const Reply r = _impl->expect(waiting.front().first);
            const std::size_t bytes = waiting.front().second;
            waiting.pop_front();
            try {
                Impl::check_status(r, what);
                confirmed += bytes;
                if (on_confirmed) on_confirmed(confirmed);
            } catch (const SftpIoError&) {
                if (!first_error) first_error = std::current_exception();
            }
        };
        std::vector<char> buf(WRITE_CHUNK);
        std::uint64_t offset = 0;
        try {
            while (!first_error) {
                const std::size_t n = read(buf.data(), buf.size());
                if (n == 0) break;
                waiting.emplace_back(_impl->send_request(FXP_WRITE,
                                                         [&](Packet& p) {
                                                             p.str(handle).u64(offset).str(
                                                                 std::string_view(buf.data(), n));
                                                         }),
                                     n);
                offset += n;
                if (waiting.size() >= MAX_IN_FLIGHT) settle_one();
            }
        } catch (const std::system_error&) {
            // A local read error: the remote file is closed before the error goes on. A failure of
            // the link itself needs no tidying: the connection is gone.
            try {
                while (!waiting.empty()) settle_one();
                _impl->expect(_impl->send_request(FXP_CLOSE, [&](Packet& p) { p.str(handle); }));
            } catch (...) {
            }
            throw;
        }
        // The close and the size check go out behind the last write.
        const std::uint32_t close_id = _impl->send_request(FXP_CLOSE, [&](Packet& p) { p.str(handle); });
        const std::uint32_t stat_id = _impl->send_request(FXP_STAT, [&](Packet& p) { p.str(path); });
        while (!waiting.empty()) settle_one();
        const Reply closed = _impl->expect(close_id);
        const Reply attrs = _impl->expect(stat_id);
        try {
            if (first_error) std::rethrow_exception(first_error);
            Impl::check_status(closed, what);
        } catch (const SftpIoError& e) {
            // SFTP tells a full disk only as "Failure": the device's free space says which it was.
            if (e.status() != static_cast<int>(STATUS_FAILURE) || !_impl->statvfs) throw;
            const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
            std::optional<std::uint64_t> free;
            try {
                free = _impl->free_bytes(folder);
            } catch (const SshError&) {
            }
            if (!free || *free >= std::max<std::uint64_t>(offset - confirmed, 1)) throw;
            throw SftpIoError(what + ": the disk is full (" + std::to_string(*free) + " bytes free on the device)",
                              e.status());
        }
        if (attrs.type != FXP_ATTRS) {
            Impl::check_status(attrs, "Cannot examine " + path);
            throw SshError("Cannot examine " + path + ": unexpected SFTP answer");
        }
        return Reader(attrs.body).attrs().size;
    });
}

// ---------------------------------------------------------------------------------------------

std::string _posix_join(const std::string& dir, const std::string& name) {
    if (name.starts_with("/")) return name;
    if (dir.empty() || dir.ends_with("/")) return dir + name;
    return dir + "/" + name;
}

namespace {

std::string posix_dirname(const std::string& p) {
    const std::size_t i = p.rfind('/');
    if (i == std::string::npos) return "";
    std::string head = p.substr(0, i + 1);
    if (head.find_first_not_of('/') != std::string::npos) {
        while (!head.empty() && head.back() == '/') head.pop_back();
    }
    return head;
}

}  // namespace

void _mkdir_p(SftpSession& sftp, const std::string& remote_dir) {
    try {
        sftp.stat(remote_dir);
        return;
    } catch (const SftpIoError&) {
        // Missing (or not examinable): made below.
    }
    std::string trimmed = remote_dir;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const std::string parent = posix_dirname(trimmed);
    if (!parent.empty() && parent != remote_dir) _mkdir_p(sftp, parent);
    try {
        sftp.mkdir(remote_dir, 0755);
    } catch (const SftpIoError&) {
        // It may have appeared meanwhile; if it cannot be made, the upload into it says so.
    }
}

std::string _partial_name(const std::string& name) {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += digits[rd() % 16];
    return "." + name + "." + tag + PARTIAL_SUFFIX;
}

void _upload_file(SftpSession& sftp, const std::filesystem::path& local_file, const std::string& remote_path) {
    namespace fs = std::filesystem;
    std::ifstream in(local_file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + local_file.string());
    std::error_code ec;
    const std::uint64_t total = fs::file_size(local_file, ec);
    const fs::perms perms = fs::status(local_file, ec).permissions();
    // The execute bits come along, so the runtime program and its scripts can run on the panel.
    // Nobody but the panel's user may write what arrives, whatever the server's umask: the runtime
    // refuses a module beside it that group or others could have replaced.
    const auto exec_bits = static_cast<int>(perms & (fs::perms::owner_exec | fs::perms::group_exec |
                                                     fs::perms::others_exec));
    const int mode = exec_bits != 0 ? 0644 | exec_bits : 0644;

    const std::size_t slash = remote_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : remote_path.substr(0, slash + 1);
    const std::string temp = folder + _partial_name(remote_path.substr(slash == std::string::npos ? 0 : slash + 1));

    SshClient& client = sftp.client();
    std::uint64_t sent = 0, confirmed = 0;
    const auto so_far = [&] { return describe_size(confirmed) + " of " + describe_size(total) + " had arrived"; };
    const auto stalled = [&] {
        return "The device at " + client.host() + ":" + std::to_string(client.port()) +
               " stopped answering while " + remote_path + " was being uploaded (" + so_far() +
               "; nothing came back for " + describe_wait(client.settings().transfer_stall_limit) + ").";
    };
    bool written = false;
    try {
        const std::uint64_t remote_size = sftp.put(
            temp,
            [&](char* buf, std::size_t size) {
                in.read(buf, static_cast<std::streamsize>(size));
                if (in.bad())
                    throw std::system_error(errno, std::generic_category(), "Cannot read " + local_file.string());
                const std::size_t n = static_cast<std::size_t>(in.gcount());
                sent += n;
                return n;
            },
            mode, true, [&](std::uint64_t n) { confirmed = n; }, stalled);
        written = true;
        if (remote_size != sent)
            throw SftpIoError("Size mismatch after uploading " + remote_path + ": " + std::to_string(remote_size) +
                                  " != " + std::to_string(sent),
                              4);
        sftp.rename(temp, remote_path);
    } catch (const SftpIoError&) {
        // The panel refused something; the link still works, so the temporary file goes at once.
        try {
            sftp.remove(temp);
        } catch (const SshError&) {
        }
        throw;
    } catch (const SshError& e) {
        throw DeviceDeployError("The connection to " + client.host() + ":" + std::to_string(client.port()) +
                                " was lost while " + remote_path + " was being uploaded (" +
                                (written ? "it had arrived whole" : so_far()) + "): " + e.what());
    } catch (const std::system_error&) {
        try {
            sftp.remove(temp);
        } catch (const SshError&) {
        }
        throw;
    }
}

void _upload_dir(SftpSession& sftp, const std::filesystem::path& local_dir, const std::string& remote_dir,
                 const OnLog& on_log) {
    _mkdir_p(sftp, remote_dir);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(local_dir)) names.push_back(e.path().filename().string());
    // Byte order of UTF-8 names is code-point order: "A" before "a".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::filesystem::path local = local_dir / name;
        const std::string remote = _posix_join(remote_dir, name);
        if (std::filesystem::is_directory(local)) {
            _upload_dir(sftp, local, remote, on_log);
        } else {
            on_log("  " + name);
            _upload_file(sftp, local, remote);
        }
    }
}

}  // namespace velquor::device_deploy
