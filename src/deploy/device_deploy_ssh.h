#pragma once
// The studio's only way onto a Linux panel: one SSH connection with the panel's host key pinned
// in the studio's own known-hosts file (trust on first use, a changed key refused), commands run
// with their output streamed line by line, sudo, and folder uploads over SFTP. Everything blocks
// on the caller's thread; no GUI toolkit is used.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct ssh_session_struct;

namespace velquor::device_deploy {

// Anything that goes wrong on the way to a panel; the message is written for the developer and
// shown unchanged.
class DeviceDeployError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The panel presented a host key other than the pinned one (re-imaged, replaced, or intercepted).
// The SSH dialogs offer "Forget saved host key" on exactly this error.
class HostKeyChangedError : public DeviceDeployError {
public:
    using DeviceDeployError::DeviceDeployError;
};

// A failure of the SSH or SFTP layer itself (a dropped connection, a failed channel): not a
// message for the developer, so callers report it as unexpected.
class SshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An SFTP status error (no such file, permission denied, failure), the kind `_mkdir_p` expects.
class SftpIoError : public SshError {
public:
    SftpIoError(const std::string& message, int status) : SshError(message), _status(status) {}
    int status() const noexcept { return _status; }

private:
    int _status;
};

// One line of progress, without a line break, called on the thread that runs the operation.
using OnLog = std::function<void(const std::string&)>;

// The deadlines of the network steps. The TCP connection, and the handshake with the login, must
// be done within theirs; every later step may go this long without a sign of life from the panel
// (anything it sends: an answer, output of a command, the answer to a probe) before the link is
// taken as gone and cut, so long transfers and long commands run as long as the panel answers.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};       // the TCP connection
inline constexpr std::chrono::seconds LOGIN_TIMEOUT{30};         // SSH handshake and authentication
inline constexpr std::chrono::seconds TRANSFER_STALL_LIMIT{30};  // an SFTP upload
inline constexpr std::chrono::seconds REPLY_TIMEOUT{30};         // a channel, an SFTP request, a command
// A running command has its panel probed this often, so a quiet command on a live panel is told
// apart from a panel that stopped answering.
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{10};
// A stop request ends a step that is blocked on the network this long after it was made.
inline constexpr std::chrono::milliseconds STOP_GRACE{300};

// Process-wide connection settings. `ssh_dir` is where this PC's default keys (id_ed25519, ...)
// are looked for; empty means the user's own ~/.ssh. Each connection takes the waits as they are
// when it is opened (tests shorten them).
struct SshSettings {
    std::filesystem::path ssh_dir;
    std::chrono::seconds connect_timeout{CONNECT_TIMEOUT};
    std::chrono::milliseconds login_timeout{LOGIN_TIMEOUT};
    std::chrono::milliseconds transfer_stall_limit{TRANSFER_STALL_LIMIT};
    std::chrono::milliseconds reply_timeout{REPLY_TIMEOUT};
    std::chrono::milliseconds keepalive_interval{KEEPALIVE_INTERVAL};
};
SshSettings ssh_settings();
void set_ssh_settings(SshSettings settings);

// "30 s", "1.5 s": a wait as the messages show it.
std::string describe_wait(std::chrono::milliseconds wait);
// "512 bytes", "2.0 MB": an amount of data as the messages show it.
std::string describe_size(std::uint64_t bytes);

class LinkWatch;

// An open, authenticated connection. Closing it ends every channel and SFTP session on it.
class SshClient {
public:
    SshClient(ssh_session_struct* session, std::string host, int port, std::unique_ptr<LinkWatch> watch,
              SshSettings settings);
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    void close() noexcept;
    bool is_open() const noexcept { return _session != nullptr; }
    ssh_session_struct* native() const;
    const std::string& host() const noexcept { return _host; }
    int port() const noexcept { return _port; }
    const SshSettings& settings() const noexcept { return _settings; }

    // Texts that never leave the connection in a log line or a message (passwords, keys): each
    // occurrence in a device's output is replaced by asterisks.
    void add_secret(std::string secret);
    std::string mask(std::string_view text) const;

    // A stop request aborts the command that runs and every later one.
    void set_stop_token(std::stop_token stop);
    std::stop_token stop_token() const;

    // Runs one network step. When `limit` passes without a sign of life, or shortly after a stop
    // request, the link is cut so that whatever blocks returns; the step then raises
    // DeviceDeployError: "Stopped.", or the text of `stalled`. A cut link stays cut. The step
    // itself does not refuse to start after a stop request, so closing still works.
    template <class F>
    decltype(auto) step(std::chrono::milliseconds limit, const std::function<std::string()>& stalled, F&& fn) {
        StepScope scope(*this, limit);
        try {
            return fn();
        } catch (...) {
            raise_if_cut(stalled);
            throw;
        }
    }
    // A sign of life for the running step when the panel has sent anything since the last look;
    // called after each call of the SSH library that may have read from it.
    void note_traffic() noexcept;
    bool cut() const noexcept;
    // The DeviceDeployError of a cut link; returns when the link is not cut.
    void raise_if_cut(const std::function<std::string()>& stalled) const;
    // "The device at host:port stopped answering " + during + ...: the text of a step that got
    // no answer for the reply wait.
    std::string stalled_text(const std::string& during) const;

private:
    class StepScope {
    public:
        StepScope(SshClient& client, std::chrono::milliseconds limit);
        ~StepScope();
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;

    private:
        SshClient& _client;
        std::optional<std::chrono::milliseconds> _outer;
    };

    ssh_session_struct* _session;
    std::string _host;
    int _port;
    std::unique_ptr<LinkWatch> _watch;
    SshSettings _settings;
    std::vector<std::string> _secrets;
};

// What a remote path's attributes say (zero for what the server left out).
struct SftpAttributes {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
};

// An SFTP session on a connection; closed with the object or by closing the connection. Its
// requests block; a status answer (no such file, permission denied, ...) is SftpIoError, a
// failure of the session itself SshError.
class SftpSession {
public:
    explicit SftpSession(SshClient& client);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;
    void close() noexcept;
    SshClient& client() const noexcept { return _client; }

    SftpAttributes stat(const std::string& path);
    // With mode < 0 the panel's default mode.
    void mkdir(const std::string& path, int mode = -1);
    void remove(const std::string& path);
    // Moves `from` to `to`, replacing a file there in one step where the server can.
    void rename(const std::string& from, const std::string& to);
    // Writes a whole file, created or replaced (`exclusive`: only created), from `read`, which
    // fills the buffer and returns how much it put there (0 at the end). The writes are sent
    // without waiting for each answer; `on_confirmed` hears how many bytes the panel has confirmed
    // so far. Returns the remote size once the file is closed. Runs as one step of the connection
    // with the transfer stall limit, whose `stalled` text it raises when the panel stops answering.
    std::uint64_t put(const std::string& path, const std::function<std::size_t(char*, std::size_t)>& read,
                      int mode = -1, bool exclusive = false,
                      const std::function<void(std::uint64_t)>& on_confirmed = {},
                      const std::function<std::string()>& stalled = {});

private:
    struct Impl;
    SshClient& _client;
    std::unique_ptr<Impl> _impl;
};

// The pinned-key file, "ssh_known_hosts" in the per-machine data folder (created when missing).
std::filesystem::path _known_hosts_path();
// The name a key is pinned under: the host for port 22, else "[host]:port".
std::string _host_key_name(const std::string& host, int port);

// Opens and authenticates a connection: this PC's agent keys, then its default key files, then
// the password. DeviceDeployError or HostKeyChangedError; a pin file that cannot be written after
// the login fails with its own error.
// A stop request ends the attempt at any point with DeviceDeployError "Stopped.".
std::unique_ptr<SshClient> _connect_ssh(const std::string& host, int port, const std::string& username,
                                        const std::string& password, std::stop_token stop = {});
// Removes every key pinned for host and port; false (file untouched) when there is none.
bool forget_device_host_key(const std::string& host, int port = 22);

// `name` under the POSIX folder `dir`; a name that begins with "/" is the whole path.
std::string _posix_join(const std::string& dir, const std::string& name);
// Creates remote_dir and its missing parents; a folder that cannot be made is left to fail on use.
void _mkdir_p(SftpSession& sftp, const std::string& remote_dir);
// Uploads local_dir's tree into remote_dir, files in code-point order of their names, logging
// "  " + name for each file. The first error ends the upload.
void _upload_dir(SftpSession& sftp, const std::filesystem::path& local_dir, const std::string& remote_dir,
                 const OnLog& on_log);
// Uploads one file: written under a temporary name in its folder (see `_partial_name`), its size
// checked, then renamed into place, so a file under its final name is always whole. A file that
// is executable here is executable on the panel; others get the panel's default mode. A panel that
// stops answering, or a lost connection, raises DeviceDeployError naming the file and how much
// of it had arrived.
void _upload_file(SftpSession& sftp, const std::filesystem::path& local_file, const std::string& remote_path);

// What every temporary upload name ends with.
inline constexpr const char* PARTIAL_SUFFIX = ".velquor-partial";
// The temporary name of an upload of `name`: hidden, unique to this upload, and never matching
// the start script's "*.hmi".
std::string _partial_name(const std::string& name);

// Runs `command` on a pseudo-terminal, handing each non-empty output line to on_log as it arrives.
// A sudo password (an empty one included) is written to the command's input, never echoed.
// DeviceDeployError "Command failed (exit N): ..." for a non-zero status.
void _run(SshClient& client, const std::string& command, const OnLog& on_log,
          const std::optional<std::string>& sudo_password = std::nullopt);

// What a command run without a terminal printed, and its exit status (-1 when none came).
struct DirectResult {
    std::string out;
    std::string err;
    int status = -1;
};
// Runs `command` directly (no terminal, no sudo); `input` is written and the input closed. With a
// `limit`, a command still running then is ended and DeviceDeployError `limit_message` raised.
// Commands may run as long as they need while the panel answers (see KEEPALIVE_INTERVAL).
DirectResult _run_direct(SshClient& client, const std::string& command,
                         const std::optional<std::string>& input = std::nullopt,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt,
                         const std::string& limit_message = {});

// None when sudo needs no password; otherwise the password, once the device's sudo has accepted it
// (DeviceDeployError when it does not, instead of a sudo that waits for ever).
std::optional<std::string> _resolve_sudo_password(SshClient& client, const std::string& password);
// With a password (an empty one included) "sudo -S " + command with the password fed on its
// input; with none, for a sudo that needs no password, "sudo " + command.
void _sudo(SshClient& client, const std::string& command, const OnLog& on_log,
           const std::optional<std::string>& sudo_pw);

}  // namespace velquor::device_deploy
