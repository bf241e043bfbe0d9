#pragma once
// Registers the ".hmi" project file type for the current user, on every launch, so the
// association repairs itself and follows the copy of the studio started last. On Windows it
// writes the per-user classes in the registry; on Linux it installs a freedesktop MIME type and
// desktop entry in the user's data folder. Failures are logged, never raised.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor {

inline constexpr const char* HMI_PROG_ID = "Velquor.HMIProject";
inline constexpr const char* HMI_DESCRIPTION = "Velquor HMI Project";

// An operating-system failure of a registry call; what() is the system's description.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegistryValue {
    enum class Type { String, None, Other };
    Type type = Type::String;
    std::string text;
};

// An open key below HKEY_CURRENT_USER; closed when destroyed. Every call may throw RegistryError.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // The named value ("" is the default value); nullopt when it does not exist.
    virtual std::optional<RegistryValue> query(const std::string& name) = 0;
    virtual void set_string(const std::string& name, const std::string& text) = 0;
    virtual void set_none(const std::string& name) = 0;
};

// The few registry and shell operations the association needs, so the rules run against the real
// Windows registry or an in-memory one.
class Registry {
public:
    virtual ~Registry() = default;
    virtual std::unique_ptr<RegistryKey> create_key(const std::string& path) = 0;
    virtual std::unique_ptr<RegistryKey> open_key_for_reading(const std::string& path) = 0;
    // SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr)
    virtual void notify_associations_changed() = 0;
};

// The ProgIDs Explorer recorded as the user's own choice for ".hmi" (UserChoice first, then
// UserChoiceLatest); keys or values that cannot be read are skipped.
std::vector<std::string> user_choice_prog_ids(Registry& registry);

// The registry rules: writes what differs, the open-with value always, and notifies the shell only
// after a real change. Registry failures are logged on "velquor.file_association" and end the call.
void register_hmi_file_type(Registry& registry, const std::string& icon_path, const std::string& launcher);

// What Explorer or the desktop runs to open a project: the studio executable in a distributed
// build, the developer launcher in the source tree otherwise.
std::string launcher_path();

// Linux desktops: a MIME type for "*.hmi" and a desktop entry that opens it with the launcher, in
// $XDG_DATA_HOME (default ~/.local/share). Files are rewritten only when their text differs; after
// a change `refresh` runs (by default the desktop databases' update commands, when installed).
void register_hmi_file_type_freedesktop(const std::string& icon_path, const std::string& launcher,
                                        const std::function<void(const std::string& data_home)>& refresh = {});

// The platform's form, called once at start-up.
void register_hmi_file_type(const std::string& icon_path);

}  // namespace velquor
