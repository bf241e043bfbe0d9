/*
 * Checks what registering the .hmi file type writes, leaves alone and logs, using an in-memory
 * registry for the Windows form and a temporary folder for the freedesktop form. The registry
 * tests pass a FakeRegistry to register_hmi_file_type; the keys it hands out refer back to it, so
 * writes land in one shared map beside the counters. Tests seed or read that map directly, and
 * repeat a call on the same state to tell a needed write from a redundant one. The freedesktop
 * tests must set XDG_DATA_HOME before the call and pass a callback in place of the real refresh.
 */
#include "deploy/file_association.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/error_log.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

using namespace velquor;
using velquor::test::read_file;
using velquor::test::TempDir;

namespace {

// HKEY_CURRENT_USER in memory, with keys that can be made to fail.
class FakeRegistry final : public Registry {
public:
    // Key path, then value name, then value; the empty value name is a key's default value. Paths
    // compare letter by letter here, unlike in the Windows registry, so a test has to look a key
    // up in the exact spelling it was written with.
    std::map<std::string, std::map<std::string, RegistryValue>> keys;
    std::set<std::string> deny_write;  // create_key fails with "Access is denied."
    // Counts set_string calls only. set_none adds nothing, so the OpenWithProgids value is not
    // part of the expected totals.
    int writes = 0;
    int notifications = 0;
    std::vector<std::string> written_keys;

    class Key final : public RegistryKey {
    public:
        // The key keeps a reference to the registry, which therefore has to outlive it.
        Key(FakeRegistry& r, std::string path) : _r(r), _path(std::move(path)) {}
        std::optional<RegistryValue> query(const std::string& name) override {
            auto& values = _r.keys[_path];
            auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        }
        void set_string(const std::string& name, const std::string& text) override {
            _r.keys[_path][name] = {RegistryValue::Type::String, text};
            ++_r.writes;
            _r.written_keys.push_back(_path);
        }
        void set_none(const std::string& name) override { _r.keys[_path][name] = {RegistryValue::Type::None, ""}; }

    private:
        FakeRegistry& _r;
        std::string _path;
    };

    std::unique_ptr<RegistryKey> create_key(const std::string& path) override {
        // The refusal comes before the map is touched, so a denied key leaves no empty entry
        // behind.
        if (deny_write.count(path)) throw RegistryError("Access is denied.");
        // Indexing is done for its side effect: it adds an empty key if there is none and keeps
        // the values of an existing one.
        keys[path];
        return std::make_unique<Key>(*this, path);
    }
    std::unique_ptr<RegistryKey> open_key_for_reading(const std::string& path) override {
        if (!keys.count(path)) throw RegistryError("The system cannot find the file specified.");
        return std::make_unique<Key>(*this, path);
    }
    void notify_associations_changed() override { ++notifications; }

    // Looks up with find so that asking about a key does not create it, which would upset later
    // checks on keys.count. An absent value gives "<absent>", distinct from one holding empty
    // text.
    std::string default_of(const std::string& path) {
        auto it = keys.find(path);
        if (it == keys.end() || !it->second.count("")) return "<absent>";
        return it->second[""].text;
    }
};

const std::string C = "Software\\Classes\\";
const std::string EXTS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.hmi";
const std::string ICON = "C:\\Velquor\\velquor.ico";
const std::string LAUNCHER = "C:\\Velquor\\VelquorStudio.exe";

}  // namespace

TEST(FileAssociation, FirstLaunchWritesEverythingAndNotifiesOnce) {
    FakeRegistry reg;
    register_hmi_file_type(reg, ICON, LAUNCHER);
    EXPECT_EQ(reg.default_of(C + "Velquor.HMIProject"), "Velquor HMI Project");
    EXPECT_EQ(reg.default_of(C + "Velquor.HMIProject\\DefaultIcon"), "\"C:\\Velquor\\velquor.ico\",0");
    EXPECT_EQ(reg.default_of(C + "Velquor.HMIProject\\shell\\open\\command"),
              "\"C:\\Velquor\\VelquorStudio.exe\" \"%1\"");
    EXPECT_EQ(reg.default_of(C + ".hmi"), "Velquor.HMIProject");
    ASSERT_TRUE(reg.keys[C + ".hmi\\OpenWithProgids"].count("Velquor.HMIProject"));
    EXPECT_EQ(reg.keys[C + ".hmi\\OpenWithProgids"]["Velquor.HMIProject"].type, RegistryValue::Type::None);
    // Four strings: the type's name, its icon, its open command and the default of .hmi.
    EXPECT_EQ(reg.writes, 4);
    EXPECT_EQ(reg.notifications, 1);

    // Second launch of the same copy: nothing written, no notification.
    register_hmi_file_type(reg, ICON, LAUNCHER);
    EXPECT_EQ(reg.writes, 4);
    EXPECT_EQ(reg.notifications, 1);

    // A copy in another folder takes the association over.
    register_hmi_file_type(reg, "D:\\Other\\velquor.ico", "D:\\Other\\VelquorStudio.exe");
    // Only the icon and the command contain the folder, so two values change: 4 + 2 = 6.
    EXPECT_EQ(reg.writes, 6);
    EXPECT_EQ(reg.notifications, 2);
    EXPECT_EQ(reg.default_of(C + "Velquor.HMIProject\\shell\\open\\command"), "\"D:\\Other\\VelquorStudio.exe\" \"%1\"");
}

TEST(FileAssociation, ValuesThatDifferInCaseOrTypeAreRewritten) {
    FakeRegistry reg;
    register_hmi_file_type(reg, ICON, LAUNCHER);
    // The first seeded value differs from the right one only in letter case, the second only in
    // type; a comparison that ignores either would leave one of them standing.
    reg.keys[C + "Velquor.HMIProject"][""] = {RegistryValue::Type::String, "velquor hmi project"};
    reg.keys[C + ".hmi"][""] = {RegistryValue::Type::Other, "Velquor.HMIProject"};
    // Forgets the first registration's writes, so the list below holds just the repairs, in the
    // order they were made.
    reg.written_keys.clear();
    register_hmi_file_type(reg, ICON, LAUNCHER);
    EXPECT_EQ(reg.written_keys, (std::vector<std::string>{C + "Velquor.HMIProject", C + ".hmi"}));
    EXPECT_EQ(reg.notifications, 2);
}

TEST(FileAssociation, UserChoiceOfTheStudioGetsTheIconOnce) {
    struct Case {
        std::string user_choice, user_choice_latest;
        int expected_rows;
    } cases[] = {
        {"Applications\\velquorstudio.EXE", "", 1},                       // other letter case
        {"Applications\\VelquorStudio.exe", "Applications\\VelquorStudio.exe", 1},  // both: one row
        {"SomeOther.Viewer", "", 0},                                       // another application
    };
    for (const Case& c : cases) {
        FakeRegistry reg;
        // UserChoice holds ProgId as a value directly, while UserChoiceLatest holds it in a subkey
        // also named ProgId. An empty field in the case creates no key, so opening it for reading
        // throws.
        if (!c.user_choice.empty()) reg.keys[EXTS + "\\UserChoice"]["ProgId"] = {RegistryValue::Type::String, c.user_choice};
        if (!c.user_choice_latest.empty())
            reg.keys[EXTS + "\\UserChoiceLatest\\ProgId"]["ProgId"] = {RegistryValue::Type::String, c.user_choice_latest};
        register_hmi_file_type(reg, ICON, LAUNCHER);
        // Built from the user's own spelling, so the first case expects the icon under
        // "Applications\velquorstudio.EXE" and not under the launcher's spelling.
        const std::string icon_key = C + c.user_choice + "\\DefaultIcon";
        EXPECT_EQ(std::count(reg.written_keys.begin(), reg.written_keys.end(), icon_key), c.expected_rows) << c.user_choice;
        if (c.expected_rows) EXPECT_EQ(reg.default_of(icon_key), "\"C:\\Velquor\\velquor.ico\",0");
        else EXPECT_EQ(reg.keys.count(icon_key), 0u);
        // The icon row comes on top of the four usual strings: 5 for the studio, 4 for another
        // application.
        EXPECT_EQ(reg.writes, 4 + c.expected_rows);
    }
}

TEST(FileAssociation, ADeniedKeyLogsOneErrorAndSendsNoNotification) {
    velquor::test::LogCapture log;
    FakeRegistry reg;
    reg.deny_write.insert(C + "Velquor.HMIProject\\shell\\open\\command");
    register_hmi_file_type(reg, ICON, LAUNCHER);  // does not throw
    // The type's name and icon are written, then create_key throws for the command, so the default
    // of .hmi is not reached.
    EXPECT_EQ(reg.writes, 2);                      // what came before the failure stays
    EXPECT_EQ(reg.notifications, 0);
    EXPECT_THAT(log.text(),
                ::testing::HasSubstr("ERROR    [velquor.file_association] Could not register .hmi file type: Access is denied."));
}

TEST(FileAssociation, FreedesktopFormWritesOnlyOnChange) {
    TempDir dir;
    velquor::test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
    int refreshes = 0;
    // Checks on each call that the refresh is given the data folder itself, not one of its
    // subfolders.
    const auto refresh = [&](const std::string& home) {
        EXPECT_EQ(home, dir.path().string());
        ++refreshes;
    };
    register_hmi_file_type_freedesktop("/opt/velquor/velquor.ico", "/opt/velquor/velquor-studio", refresh);
    const std::string desktop = read_file(dir / "applications" / "velquor-studio.desktop");
    EXPECT_THAT(desktop, ::testing::HasSubstr("Exec=\"/opt/velquor/velquor-studio\" %f\n"));
    EXPECT_THAT(desktop, ::testing::HasSubstr("MimeType=application/x-velquor-hmi;\n"));
    EXPECT_THAT(read_file(dir / "mime" / "packages" / "velquor-hmi.xml"), ::testing::HasSubstr("<glob pattern=\"*.hmi\"/>"));
    EXPECT_EQ(refreshes, 1);
    register_hmi_file_type_freedesktop("/opt/velquor/velquor.ico", "/opt/velquor/velquor-studio", refresh);
    EXPECT_EQ(refreshes, 1);
    // A launcher path with characters the Exec key reserves stays one argument.
    register_hmi_file_type_freedesktop("/i.ico", "/opt/my \"odd\" $dir/studio", refresh);
    // Inside the quotes a double quote becomes \" and a dollar sign \$, while the spaces need only
    // the quotes. The %f stays outside them as an argument of its own.
    EXPECT_THAT(read_file(dir / "applications" / "velquor-studio.desktop"),
                ::testing::HasSubstr("Exec=\"/opt/my \\\"odd\\\" \\$dir/studio\" %f\n"));
    EXPECT_EQ(refreshes, 2);
}

TEST(FileAssociation, FreedesktopFailureIsLoggedNotRaised) {
    TempDir dir;
    velquor::test::LogCapture log;
    // A regular file stands where a parent folder is needed, so creating anything below it fails
    // even for root, which a permission bit would not ensure.
    velquor::test::write_file(dir / "blocker", "x");
    velquor::test::ScopedEnv env("XDG_DATA_HOME", (dir / "blocker" / "share").c_str());
    register_hmi_file_type_freedesktop("/i.ico", "/studio", [](const std::string&) { FAIL() << "refreshed after a failure"; });
    EXPECT_THAT(log.text(), ::testing::HasSubstr("Could not register .hmi file type"));
}
