#include "deploy/file_association.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/safe_file.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <unistd.h>
#include <sys/wait.h>
#include <system_error>

#include "core/process_spawn.h"
#endif

namespace fs = std::filesystem;

namespace velquor {
namespace {

const std::string CLASSES = "Software\\Classes\\";
const std::string FILE_EXTS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.hmi";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string file_name_of(const std::string& path) {
    const auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

void log_failure(const std::string& description) {
    get_logger("file_association").error("Could not register .hmi file type: {}", description);
}

}  // namespace

std::vector<std::string> user_choice_prog_ids(Registry& registry) {
    std::vector<std::string> ids;
    for (const char* sub : {"\\UserChoice", "\\UserChoiceLatest\\ProgId"}) {
        try {
            auto key = registry.open_key_for_reading(FILE_EXTS + sub);
            if (auto v = key->query("ProgId")) ids.push_back(v->text);
        } catch (const RegistryError&) {
            // no recorded choice there
        }
    }
    return ids;
}

void register_hmi_file_type(Registry& registry, const std::string& icon_path, const std::string& launcher) {
    const std::string icon_value = "\"" + icon_path + "\",0";
    const std::string open_command = "\"" + launcher + "\" \"%1\"";
    std::vector<std::pair<std::string, std::string>> wanted = {
        {CLASSES + HMI_PROG_ID, HMI_DESCRIPTION},
        {CLASSES + HMI_PROG_ID + "\\DefaultIcon", icon_value},
        {CLASSES + HMI_PROG_ID + "\\shell\\open\\command", open_command},
        {CLASSES + ".hmi", HMI_PROG_ID},
    };
    bool changed = false;
    try {
        const std::string own_app_prog_id = "Applications\\" + file_name_of(launcher);
        for (const std::string& id : user_choice_prog_ids(registry)) {
            if (lower(id) != lower(own_app_prog_id)) continue;
            const std::string key = CLASSES + id + "\\DefaultIcon";
            const bool present = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
            if (!present) wanted.emplace_back(key, icon_value);
        }
        for (const auto& [path, text] : wanted) {
            auto key = registry.create_key(path);
            const auto current = key->query("");
            if (!current || current->type != RegistryValue::Type::String || current->text != text) {
                key->set_string("", text);
                changed = true;
            }
        }
        registry.create_key(CLASSES + ".hmi\\OpenWithProgids")->set_none(HMI_PROG_ID);
    } catch (const RegistryError& e) {
        log_failure(e.what());
        return;
    }
    if (changed) registry.notify_associations_changed();
}

std::string launcher_path() {
#if defined(_WIN32) && !VELQUOR_DISTRIBUTED_BUILD
    return (fs::path(VELQUOR_SOURCE_ROOT) / "Launch_Dravo_DevTool.bat").string();
#else
    // A developer build on Linux has no batch launcher: the desktop entry starts the executable
    // of the build tree directly.
    return executable_path().string();
#endif
}

namespace {

// Quoting of the Exec key of desktop entries: reserved characters inside double quotes.
std::string desktop_exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string one_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

fs::path data_home() {
    if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/') return fs::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw RegistryError("no home folder to register the file type in");
    return fs::path(home) / ".local" / "share";
}

// Writes the file only when its text differs; true when it was written.
bool write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream current;
        current << in.rdbuf();
        if (current.str() == text) return false;
    }
    fs::create_directories(path.parent_path());
    try {
        write_own_file_safely(path, text, fs::path(path.string() + ".tmp"));
    } catch (const FileWriteError& e) {
        throw RegistryError(e.what());
    }
    return true;
}

void run_if_installed(const char* program, const std::string& arg) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const std::string exe = std::string(dir) + program;
        if (access(exe.c_str(), X_OK) != 0) continue;
        ChildSetup setup;
        setup.output_null = true;
        try {
            const pid_t pid = spawn_process({exe, arg}, setup);
            int status = 0;
            waitpid(pid, &status, 0);
        } catch (const std::system_error&) {
            // A refresh tool that does not start changes nothing that was registered.
        }
        return;
    }
}

}  // namespace

void register_hmi_file_type_freedesktop(const std::string& icon_path, const std::string& launcher,
                                        const std::function<void(const std::string&)>& refresh) {
#ifdef _WIN32
    (void)icon_path, (void)launcher, (void)refresh;
#else
    try {
        const fs::path home = data_home();
        const std::string mime =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"application/x-velquor-hmi\">\n"
            "    <comment>" + xml_escape(HMI_DESCRIPTION) + "</comment>\n"
            "    <glob pattern=\"*.hmi\"/>\n"
            "  </mime-type>\n"
            "</mime-info>\n";
        const std::string desktop =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velquor Studio\n"
            "Comment=" + std::string(HMI_DESCRIPTION) + "\n"
            "Exec=" + desktop_exec_quote(one_line(launcher)) + " %f\n"
            "Icon=" + one_line(icon_path) + "\n"
            "MimeType=application/x-velquor-hmi;\n"
            "Terminal=false\n"
            "Categories=Development;\n";
        bool changed = write_if_changed(home / "mime" / "packages" / "velquor-hmi.xml", mime);
        changed = write_if_changed(home / "applications" / "velquor-studio.desktop", desktop) || changed;
        if (!changed) return;
        if (refresh) {
            refresh(home.string());
        } else {
            run_if_installed("update-mime-database", (home / "mime").string());
            run_if_installed("update-desktop-database", (home / "applications").string());
        }
    } catch (const std::exception& e) {
        log_failure(e.what());
    }
#endif
}

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

RegistryError os_error(LONG code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? narrow(text) : "registry error " + std::to_string(code);
    LocalFree(text);
    return RegistryError(message);
}

class WinKey final : public RegistryKey {
public:
    explicit WinKey(HKEY key) : _key(key) {}
    ~WinKey() override { RegCloseKey(_key); }
    std::optional<RegistryValue> query(const std::string& name) override {
        const std::wstring wname = widen(name);
        DWORD type = 0, size = 0;
        LONG rc = RegQueryValueExW(_key, wname.empty() ? nullptr : wname.c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) throw os_error(rc);
        std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
        rc = RegQueryValueExW(_key, wname.empty() ? nullptr : wname.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buf.data()), &size);
        if (rc != ERROR_SUCCESS) throw os_error(rc);
        RegistryValue v;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            buf.resize(size / sizeof(wchar_t));
            while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
            v.type = RegistryValue::Type::String;
            v.text = narrow(buf);
        } else {
            v.type = type == REG_NONE ? RegistryValue::Type::None : RegistryValue::Type::Other;
        }
        return v;
    }
    void set_string(const std::string& name, const std::string& text) override {
        const std::wstring wname = widen(name), wtext = widen(text);
        const LONG rc = RegSetValueExW(_key, wname.empty() ? nullptr : wname.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(wtext.c_str()),
                                       static_cast<DWORD>((wtext.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) throw os_error(rc);
    }
    void set_none(const std::string& name) override {
        const std::wstring wname = widen(name);
        const LONG rc = RegSetValueExW(_key, wname.c_str(), 0, REG_NONE, nullptr, 0);
        if (rc != ERROR_SUCCESS) throw os_error(rc);
    }

private:
    HKEY _key;
};

class WinRegistry final : public Registry {
public:
    std::unique_ptr<RegistryKey> create_key(const std::string& path) override {
        HKEY key = nullptr;
        const LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                        nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) throw os_error(rc);
        return std::make_unique<WinKey>(key);
    }
    std::unique_ptr<RegistryKey> open_key_for_reading(const std::string& path) override {
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) throw os_error(rc);
        return std::make_unique<WinKey>(key);
    }
    void notify_associations_changed() override { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }
};

}  // namespace
#endif

void register_hmi_file_type(const std::string& icon_path) {
    try {
#ifdef _WIN32
        WinRegistry registry;
        register_hmi_file_type(registry, icon_path, launcher_path());
#else
        register_hmi_file_type_freedesktop(icon_path, launcher_path());
#endif
    } catch (const std::exception& e) {
        log_failure(e.what());
    }
}

}  // namespace velquor
