// HELP.md and the user manual's source name every command of the studio's menus, every widget
// family of the registry and every key the brief importer reads, so the documents follow the
// program: a new command, widget or brief key without a word in them fails here.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "core/json_codec.h"
#include "hmi/widgets/capture_probe_test_support.h"
#include "hmi/widgets/widgets.h"
#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

namespace {

const std::filesystem::path SOURCE = VELQUOR_SOURCE_DIR;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string documents() {
    return read_text(SOURCE / "HELP.md") + "\n" + read_text(SOURCE / "tools/manual/Velquor_User_Manual.md");
}

// A menu entry as the documents spell it: no mnemonic marks and no leading emoji.
std::string entry_text(const QAction* a) {
    std::string t = to_std(a->text());
    std::erase(t, '&');
    std::size_t i = 0;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) >= 0x80 || t[i] == ' ')) ++i;
    return t.substr(i);
}

void walk(const QMenu* menu, std::vector<std::string>& out) {
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        out.push_back(entry_text(a));
        // Open Recent lists files, not commands.
        if (a->menu() && a->text() != "Open Recent") walk(a->menu(), out);
    }
}

// The keys the importer's accessors read: the second argument of find_key, text_key, map_key and
// their kin when it is a literal.
std::set<std::string> importer_keys() {
    static const std::vector<std::string> accessors{"find_key(", "flag_key(", "list_key(", "map_key(",
                                                    "required_key(", "text_key(", "trimmed_key("};
    std::set<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE / "src/builder/brief")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string s = read_text(entry.path());
        for (const std::string& name : accessors) {
            for (std::size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_')) continue;
                // To the first comma outside brackets, then the literal that follows it.
                int depth = 0;
                std::size_t i = at + name.size();
                for (; i < s.size(); ++i) {
                    const char c = s[i];
                    if (c == '"') {
                        for (++i; i < s.size() && s[i] != '"'; ++i)
                            if (s[i] == '\\') ++i;
                    } else if (c == '(' || c == '[' || c == '{') {
                        ++depth;
                    } else if (c == ')' || c == ']' || c == '}') {
                        if (depth-- == 0) break;
                    } else if (c == ',' && depth == 0) {
                        break;
                    }
                }
                if (i >= s.size() || s[i] != ',') continue;
                std::size_t j = s.find_first_not_of(" \t\n", i + 1);
                if (j == std::string::npos || s[j] != '"') continue;
                const std::size_t end = s.find('"', j + 1);
                const std::string key = s.substr(j + 1, end - j - 1);
                if (!key.empty() && std::islower(static_cast<unsigned char>(key[0])) &&
                    key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
                    keys.insert(key);
            }
        }
    }
    return keys;
}

void collect_keys_of(const Json& v, std::set<std::string>& out) {
    if (v.is_object()) {
        for (const auto& [k, x] : v.items()) {
            out.insert(k);
            collect_keys_of(x, out);
        }
    } else if (v.is_array()) {
        for (const Json& x : v) collect_keys_of(x, out);
    }
}

// What the same accessors read from the project, the build report and the applied-brief record:
// keys of the studio's own files, not of brief.json.
const std::set<std::string> NOT_BRIEF_KEYS{"array_mapped_tags", "auto_display_sizing", "auto_sync", "bit_mapped_tags", "brief_folder",
                                           "created", "length", "linked_routine_id", "manual_scale", "mapped_tag",
                                           "routine_id", "source", "timeout_secs", "todo", "username", "users"};

}  // namespace

using DocumentsCoverage = IsolatedSettings;

TEST_F(DocumentsCoverage, EveryMenuCommandIsNamed) {
    MainWindow w;
    std::vector<std::string> entries;
    for (const QAction* a : w.menuBar()->actions()) {
        ASSERT_NE(a->menu(), nullptr);
        walk(a->menu(), entries);
    }
    ASSERT_GT(entries.size(), 40u);  // the whole menu bar was walked
    const std::string docs = documents();
    for (const std::string& e : entries) EXPECT_NE(docs.find("**" + e + "**"), std::string::npos) << "menu command " << e;
}

TEST_F(DocumentsCoverage, EveryWidgetFamilyIsNamed) {
    const std::vector<std::string> kinds = WIDGET_REGISTRY().keys();
    ASSERT_GT(kinds.size(), 20u);
    const std::string docs = documents();
    for (const std::string& kind : kinds) {
        // The tests' own widgets, registered by fixtures that may have run before in this process.
        if (kind == "ProbeWidget" || kind == test::CaptureProbe::TYPE) continue;
        const std::string name = widget_display_name(kind);
        EXPECT_NE(docs.find("**" + name + "**"), std::string::npos) << "widget family " << name << " (" << kind << ")";
    }
}

TEST_F(DocumentsCoverage, EveryBriefKeyIsNamed) {
    std::set<std::string> keys = importer_keys();
    ASSERT_GT(keys.size(), 50u);  // the accessors were found
    // The full fixture brief the importer's tests build: keys read by loops and lookups too.
    collect_keys_of(read_json_file(SOURCE / "tests/builder/brief/data/build_full/brief.json"), keys);
    const std::string docs = documents();
    for (const std::string& key : keys) {
        if (NOT_BRIEF_KEYS.contains(key)) continue;
        // A key read as a prefix ("out_" + side) is named by its full keys.
        const std::string written = key.ends_with('_') ? "`" + key : "`" + key + "`";
        EXPECT_NE(docs.find(written), std::string::npos) << "brief key " << key;
    }
}
