#include "deploy/device_deploy.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "core/json_codec.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"

namespace velquor::device_deploy {

const std::vector<std::string> APT_PACKAGES = {"apt", "libxcb-cursor0"};

namespace {

const char* const APT_OPTIONS = "-y -o Acquire::ForceIPv4=true";

bool is_set(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string joined(const std::vector<std::string>& items, bool quote) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += " ";
        out += quote ? shell_quote(s) : s;
    }
    return out;
}

// A name that begins with "-" would reach apt-get (as root) as an option, quoting or not.
void check_package_names(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (n.empty() || n.front() == '-')
            throw DeviceDeployError("\"" + n + "\" is not a package name.");
    }
}

// The install script runs as root, so its address may only be a plain https:// address: no
// quotes, blanks, query or shell characters that could change the command around it.
void check_install_url(const std::string& url) {
    static const PyRegex pattern(R"(https://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~/%+=-]*)?)");
    if (!pattern.fullmatch(url))
        throw DeviceDeployError("The Tailscale install address must be a plain https:// address, not \"" + url + "\".");
}

std::string random_suffix() {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) s += digits[rd() % 16];
    return s;
}

// Writes `text` to a new remote file that only its owner can read.
void write_private_file(SftpSession& sftp, const std::string& path, const std::string& text) {
    bool sent = false;
    sftp.put(
        path,
        [&](char* buf, std::size_t size) {
            if (sent) return std::size_t{0};
            sent = true;
            const std::size_t n = std::min(size, text.size());
            std::copy_n(text.data(), n, buf);
            return n;
        },
        0600, true);
}

// The Tailscale join with the auth key in a private file on the panel instead of on a command
// line, where the panel's auth log and every `ps` would show it. The file goes again at once.
void join_tailnet(SshClient& client, const std::string& remote_dir, const std::string& authkey,
                  const std::optional<std::string>& hostname, const OnLog& on_log,
                  const std::optional<std::string>& sudo_pw) {
    const std::string key_file = remote_dir + "/.tailscale-authkey-" + random_suffix();
    {
        SftpSession sftp(client);
        _mkdir_p(sftp, remote_dir);
        write_private_file(sftp, key_file, authkey);
    }
    std::string cmd = "tailscale up --auth-key=file:" + shell_quote(key_file);
    if (is_set(hostname)) cmd += " --hostname=" + shell_quote(*hostname);
    auto remove_key_file = [&] {
        // Removed even when the deploy is being stopped.
        const std::stop_token stop = client.stop_token();
        client.set_stop_token({});
        try {
            SftpSession sftp(client);
            sftp.remove(key_file);
        } catch (...) {
            // The connection is gone; the error that ended it is the one to report.
        }
        client.set_stop_token(stop);
    };
    try {
        _sudo(client, cmd, on_log, sudo_pw);
    } catch (...) {
        remove_key_file();
        throw;
    }
    remove_key_file();
}

// Temporary upload files that a deploy whose link was lost left behind; only names of that form
// are touched, and a folder that is not there yet is no error.
void remove_partial_uploads(SshClient& client, const std::string& remote_dir) {
    _run_direct(client, "find " + shell_quote(remote_dir) + " -type f -name " +
                            shell_quote(std::string(".*") + PARTIAL_SUFFIX) + " -exec rm -f {} + 2>/dev/null");
}

// The launcher runs in the background, and "exec" hands its process over to the runtime, so the
// launched process still running a moment later is the runtime up. One that has ended (a
// program that cannot run, a missing library, no project) is reported with the end of its log.
void confirm_runtime_running(SshClient& client, const std::string& remote_dir, const std::string& pid) {
    const std::string log = _posix_join(remote_dir, "runtime.log");
    const bool is_pid = !pid.empty() && std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::string out;
    if (is_pid) {
        // A process that has ended but was not reaped yet shows the state Z.
        out = utf8_decode_replacing(
            _run_direct(client, "sleep " + std::to_string(RUNTIME_CHECK_DELAY.count()) +
                                    "; s=$(sed 's/.*) //' /proc/" + pid +
                                    "/stat 2>/dev/null | cut -c1); if [ -n \"$s\" ] && [ \"$s\" != Z ]; then echo "
                                    "DEPLOY_RUNNING; else tail -n " +
                                    std::to_string(RUNTIME_LOG_TAIL_LINES) + " " + shell_quote(log) + "; fi")
                .out);
        if (out.find("DEPLOY_RUNNING") != std::string::npos) return;
    }
    const std::string tail(py_strip(out));
    throw DeviceDeployError(client.mask(
        "The runtime did not start on the device: its process had ended within " +
        describe_wait(RUNTIME_CHECK_DELAY + std::chrono::seconds(1)) + " of the launch. " +
        (tail.empty() ? log + " on the device is empty." : "The last lines of " + log + " on the device:\n" + tail)));
}

std::string deploy_text_of(const Json& v) { return v.is_null() ? std::string("None") : value_to_text(v); }

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Python's `obj.get(key) or {}`: the member when it is a non-empty object, else an empty one.
const Json& object_or_empty(const Json& obj, const char* key) {
    static const Json empty = Json::object();
    const Json* m = member(obj, key);
    return m && m->is_object() ? *m : empty;
}

void examine_port(const Json* port, const std::string& name, const std::string& protocol,
                  std::vector<WindowsSerialPort>& out) {
    static const PyRegex com(R"(^COM(\d+)$)", re_flags::IGNORECASE);
    const std::string raw = port && is_truthy(*port) ? value_to_text(*port) : std::string();
    const std::string text(py_strip(raw));
    const auto m = com.match(text);
    if (!m) return;
    // \d takes the decimal digits of any script; their value decides, leading zeros ignored.
    const std::string digits(m->group(1).value_or(""));
    std::uint64_t n = 0;
    for (std::size_t pos = 0; pos < digits.size();) {
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(py_char_decimal_value(next_utf8(digits, pos))),
                                    1000);
    }
    out.push_back({name, protocol, text, n >= 1 && n <= 4 ? "/dev/com" + std::to_string(n) : "/dev/com1../dev/com4"});
}

}  // namespace

std::string shell_quote(std::string_view value) {
    if (value.empty()) return "''";
    bool safe = true;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
        if (!ok) {
            safe = false;
            break;
        }
    }
    if (safe) return std::string(value);
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> read_dependency_list(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in || std::filesystem::is_directory(path))
        throw DeviceDeployError("The runtime's dependency list cannot be read: " + path.string());
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const std::string name(py_strip(line));
        if (!name.empty()) names.push_back(name);
    }
    if (in.bad()) throw DeviceDeployError("The runtime's dependency list cannot be read: " + path.string());
    check_package_names(names);
    return names;
}

void deploy_to_device(const std::string& host, int port, const std::string& username, const std::string& password,
                      const std::filesystem::path& local_dist_dir, const std::optional<std::string>& project_file,
                      const std::string& remote_dir_name, bool install_deps, bool project_only,
                      bool enable_autostart, const std::vector<std::string>& extra_packages,
                      const std::optional<std::string>& tailscale_authkey,
                      const std::optional<std::string>& tailscale_hostname, const OnLog& on_log,
                      const DeploySettings& settings) {
    // 1. Inputs, before any line or connection.
    if (project_only && !is_set(project_file))
        throw DeviceDeployError("Project-only mode needs a project file selected.");
    if (py_strip(host).empty()) throw DeviceDeployError("Enter the device's IP/host first.");
    if (port < 1 || port > 65535)
        throw DeviceDeployError("The SSH port must be a number from 1 to 65535, not " + std::to_string(port) + ".");
    if (!project_only && !std::filesystem::is_directory(local_dist_dir))
        throw DeviceDeployError("No Linux/Pi build found at " + local_dist_dir.string() +
                                " \u2014 run Tools -> Build Runtime\u2026 first.");
    std::vector<std::string> library_packages;
    if (install_deps) library_packages = read_dependency_list(settings.dependency_list);
    check_package_names(extra_packages);
    if (is_set(tailscale_authkey)) check_install_url(settings.tailscale_install_url);

    // 2, 3. The connection, closed with `client` however the deploy ends.
    on_log("Connecting to " + username + "@" + host + ":" + std::to_string(port) + "\u2026");
    std::unique_ptr<SshClient> client = _connect_ssh(host, port, username, password, settings.stop);
    client->add_secret(password);
    if (is_set(tailscale_authkey)) {
        client->add_secret(*tailscale_authkey);
        client->add_secret(shell_quote(*tailscale_authkey));
    }

    // 4. The remote layout.
    const DirectResult home_out = _run_direct(*client, "echo $HOME");
    check_utf8(home_out.out);
    std::string home(py_strip(home_out.out));
    if (home.empty()) home = "/home/" + username;
    const std::string remote_dir = _posix_join(home, remote_dir_name);
    const std::string projects_dir = _posix_join(remote_dir, "Projects");
    const std::string project_name =
        is_set(project_file) ? std::filesystem::path(*project_file).filename().string() : std::string();
    remove_partial_uploads(*client, remote_dir);

    if (project_only) {
        // 5. Just the project file.
        on_log("Project-only update: pushing just " + project_name + " to " + projects_dir + "\u2026");
        SftpSession sftp(*client);
        _mkdir_p(sftp, projects_dir);
        _upload_file(sftp, *project_file, _posix_join(projects_dir, project_name));
    } else {
        // 6. The runtime folder, the project, and the scripts made executable.
        on_log("Connected. Copying files to " + remote_dir + " over SFTP\u2026");
        {
            SftpSession sftp(*client);
            _upload_dir(sftp, local_dist_dir, remote_dir, on_log);
            if (is_set(project_file)) {
                on_log("  Projects/" + project_name);
                _mkdir_p(sftp, projects_dir);
                _upload_file(sftp, *project_file, _posix_join(projects_dir, project_name));
            }
        }
        on_log("Setting run_runtime.sh / install_autostart.sh executable\u2026");
        _run(*client,
             "chmod +x " + shell_quote(_posix_join(remote_dir, "run_runtime.sh")) + " " +
                 shell_quote(_posix_join(remote_dir, "install_autostart.sh")),
             on_log);
    }

    // 7. The sudo password, only when a step needs sudo.
    const bool needs_sudo = install_deps || enable_autostart || !extra_packages.empty() || is_set(tailscale_authkey);
    const std::optional<std::string> sudo_pw =
        needs_sudo ? _resolve_sudo_password(*client, password) : std::optional<std::string>();

    // 8. IPv6 off until the next reboot, best effort.
    if (install_deps || !extra_packages.empty()) {
        on_log("Disabling IPv6 (best-effort \u2014 works around broken IPv6 routes that some networks hand out, "
               "which break apt/apt-get)\u2026");
        try {
            _sudo(*client, "sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1", on_log,
                  sudo_pw);
        } catch (const DeviceDeployError& e) {
            if (settings.stop.stop_requested()) throw;
            on_log(std::string("  (couldn't disable IPv6, continuing anyway: ") + e.what() + ")");
        }
    }

    // 9. The OS packages and the runtime's libraries.
    if (install_deps) {
        on_log("Installing OS packages (sudo apt-get update)\u2026 this can take a few minutes.");
        _sudo(*client, std::string("apt-get update ") + APT_OPTIONS, on_log, sudo_pw);
        on_log("Installing: " + joined(APT_PACKAGES, false));
        _sudo(*client, std::string("apt-get install ") + APT_OPTIONS + " " + joined(APT_PACKAGES, true), on_log,
              sudo_pw);
        on_log("Installing runtime library packages: " + joined(library_packages, false));
        _sudo(*client, std::string("apt-get install ") + APT_OPTIONS + " " + joined(library_packages, true), on_log,
              sudo_pw);
    } else if (!project_only) {
        on_log("Skipping dependency install (assuming this device already has them).");
    }

    // 10. Optional driver libraries.
    if (!extra_packages.empty()) {
        on_log("Installing optional PLC driver libraries: " + joined(extra_packages, false));
        _sudo(*client, std::string("apt-get install ") + APT_OPTIONS + " " + joined(extra_packages, true), on_log,
              sudo_pw);
    }

    // 11. Tailscale.
    if (is_set(tailscale_authkey)) {
        on_log("Installing Tailscale (curl | sh, official install script)\u2026");
        // -f fails on an HTTP error instead of piping an error page into the shell; --proto keeps
        // a redirect from leaving https.
        const std::string fetch = "curl -fsSL --proto =https " + shell_quote(settings.tailscale_install_url) + " | sh";
        _sudo(*client, "sh -c " + shell_quote(fetch), on_log, sudo_pw);
        on_log("Joining tailnet\u2026");
        join_tailnet(*client, remote_dir, *tailscale_authkey, tailscale_hostname, on_log, sudo_pw);
        const std::string ip(py_strip(utf8_decode_replacing(_run_direct(*client, "tailscale ip -4").out)));
        on_log("Tailscale joined" + (ip.empty() ? std::string() : " \u2014 IP " + ip) +
               ". The device stays reachable from anywhere on your tailnet, even behind NAT/firewalls you don't "
               "control.");
    }

    // 12. Autostart and desktop autologin.
    if (enable_autostart) {
        on_log("Setting up autostart entry (install_autostart.sh)\u2026");
        _run(*client, "sh " + shell_quote(_posix_join(remote_dir, "install_autostart.sh")), on_log);
        on_log("Enabling Desktop Autologin (raspi-config)\u2026");
        _sudo(*client, "raspi-config nonint do_boot_behaviour B4", on_log, sudo_pw);
    }

    // 13. Any runtime already running; none running is the usual case.
    on_log("Stopping any currently running Velquor Runtime instance\u2026");
    _run_direct(*client, std::string("pkill -f ") + RUNTIME_PROGRAM);

    // 14, 15. Launch, detached from the connection, and its confirmation.
    on_log("Launching Velquor Runtime on the device's display\u2026");
    const std::string q = shell_quote(remote_dir);
    const DirectResult launch = _run_direct(
        *client, "(cd " + q +
                     " && export DISPLAY=${DISPLAY:-:0} && export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority} && exec "
                     "setsid ./run_runtime.sh) > " +
                     q + "/runtime.log 2>&1 < /dev/null & pid=$!; disown 2>/dev/null; sleep 1; echo DEPLOY_LAUNCHED $pid");
    const std::string launched = utf8_decode_replacing(launch.out);
    const std::size_t mark = launched.find("DEPLOY_LAUNCHED");
    if (mark == std::string::npos) {
        throw DeviceDeployError(client->mask("Launch didn't confirm \u2014 check " + remote_dir +
                                             "/runtime.log on the device.\n" +
                                             std::string(py_strip(utf8_decode_replacing(launch.err)))));
    }
    confirm_runtime_running(*client, remote_dir, std::string(py_strip(launched.substr(mark + 15))));
    on_log("Launched. If nothing appears on the device's screen, it's most likely a display-environment mismatch "
           "(e.g. Wayland instead of X11, or a different DISPLAY number) \u2014 check " +
           remote_dir + "/runtime.log on the device for the actual Qt error.");
    // 16. The connection closes with `client`.
}

std::vector<WindowsSerialPort> find_windows_serial_ports(const std::filesystem::path& project_file) {
    Json project;
    try {
        std::ifstream in(project_file, std::ios::binary);
        if (!in) return {};
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
        project = json_loads(text);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<WindowsSerialPort> out;
    if (!project.is_object()) return out;

    const Json& plc = object_or_empty(project, "plc_connection");
    const Json* driver = member(plc, "driver_type");
    if (driver && driver->is_string() && driver->get<std::string>() == "modbus_rtu")
        examine_port(member(object_or_empty(plc, "kwargs"), "serial_port"), "Main PLC connection", "modbus_rtu", out);

    const Json* modules = member(project, "device_io_modules");
    if (!modules || !modules->is_array()) return out;
    for (const Json& mod : *modules) {
        const Json* protocol = member(mod, "protocol");
        if (!protocol || !protocol->is_string()) continue;
        const std::string proto = protocol->get<std::string>();
        if (proto != "modbus_rtu" && proto != "raw_serial") continue;
        const Json& conn = object_or_empty(mod, "connection");
        std::string name = "?";
        if (const Json* n = member(mod, "name"); n && is_truthy(*n)) name = deploy_text_of(*n);
        else if (const Json* id = member(mod, "device_id")) name = deploy_text_of(*id);
        const Json* port = member(conn, "serial_port");
        if (!port) port = member(conn, "port");
        examine_port(port, name, proto, out);
    }
    return out;
}

}  // namespace velquor::device_deploy
