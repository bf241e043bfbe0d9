// The studio's start-up: from the program's start to its first window mapped on the X server,
// with no project and with a project of 10,000 tags (20 screens of 50 widgets, and again with 200
// screens) named on the command line, beside an empty QMainWindow with the same Qt (startup_anchor_window), started the
// same way in the same run. The three are started in turn, round after round, each with a home
// of its own (one start of each first, untimed, so each finds its settings as a user's second
// start does). The map is seen by the benchmark's own X client: the first MapNotify on the root
// of a window whose _NET_WM_PID is the started program's, or, under a window manager, of the
// frame that holds such a window.
// Target: the first window under 0.3 s with 10,000 tags, with 20 screens and with 200 (the screens
// not shown are built when first shown). Also the run-entry bench's 10,000-point plant, built from
// its brief with all its logic: under 0.4 s.
//
//   bench_studio_startup [rounds]     7 rounds unless given; needs DISPLAY (an Xvfb's)
//   bench_studio_startup --write DIR  writes the 10,000-tag projects into DIR (for profiling)
#include <poll.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/json_codec.h"
#include "session/project/project_document.h"

namespace {

using namespace velquor;
using namespace velquor::bench;
namespace fs = std::filesystem;

// Watches the root window for windows being mapped.
class MapWatcher {
public:
    explicit MapWatcher(const char* display) {
        _c = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(_c)) {
            std::fprintf(stderr, "cannot connect to the X display %s\n", display ? display : "");
            std::exit(1);
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(_c, screen->root, XCB_CW_EVENT_MASK, &mask);
        const char* name = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        _pid_atom = atom ? atom->atom : XCB_NONE;
        std::free(atom);
        xcb_flush(_c);
    }
    ~MapWatcher() { xcb_disconnect(_c); }

    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(_c)) std::free(e);
    }

    // Seconds from t0 to the first window of `pid` mapped; nullopt past `timeout_s`.
    std::optional<double> wait_for_map(pid_t pid, Clock::time_point t0, double timeout_s) {
        while (seconds_since(t0) < timeout_s) {
            xcb_generic_event_t* e = xcb_poll_for_event(_c);
            if (!e) {
                pollfd p{xcb_get_file_descriptor(_c), POLLIN, 0};
                ::poll(&p, 1, 5);
                continue;
            }
            const double t = seconds_since(t0);
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> hold(e, &std::free);
            if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (map->override_redirect || !holds_pid(map->window, pid, 2)) continue;
            return t;
        }
        return std::nullopt;
    }

private:
    // The window is the program's, or a window manager's frame around one of its windows (a
    // frame is mapped on the root once the program's window was reparented into it and mapped).
    bool holds_pid(xcb_window_t w, pid_t pid, int depth) {
        if (window_pid(w) == pid) return true;
        if (depth == 0) return false;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, w), nullptr);
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        bool found = false;
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) found = holds_pid(children[i], pid, depth - 1);
        std::free(tree);
        return found;
    }
    pid_t window_pid(xcb_window_t w) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(_c, xcb_get_property(_c, 0, w, _pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (r && xcb_get_property_value_length(r) == 4) pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(r)));
        std::free(r);
        return pid;
    }

    xcb_connection_t* _c = nullptr;
    xcb_atom_t _pid_atom = XCB_NONE;
};

// 10,000 tags of the kinds a plant has, and `screens` screens of 50 widgets bound to them.
fs::path write_tag_project(const fs::path& dir, int screens) {
    ProjectState s = blank_project_state(nullptr, Json::array());
    const char* types[] = {"BOOL", "REAL", "DINT", "BOOL", "INT"};
    for (int i = 0; i < 10000; ++i)
        s.tags.push_back(Json{{"name", "Area_" + std::to_string(i / 500) + ".Tag_" + std::to_string(i)},
                              {"data_type", types[i % 5]},
                              {"plc_address", "sim:sine:0:" + std::to_string(i % 100 + 1) + ":30"},
                              {"description", "Measurement point " + std::to_string(i)},
                              {"initial_value", ""},
                              {"retentive", i % 2 == 0}});
    s.screens = Json::array();
    for (int sc = 1; sc <= screens; ++sc) {
        Json widgets = Json::array();
        for (int w = 0; w < 50; ++w)
            widgets.push_back(Json{{"type", "NumericDisplay"}, {"x", 20 + 120 * (w % 10)}, {"y", 20 + 60 * (w / 10)},
                                   {"w", 100}, {"h", 40},
                                   {"tag_name", "Area_0.Tag_" + std::to_string((sc * 50 + w) % 500)},
                                   {"label", "Value " + std::to_string(w)}});
        s.screens.push_back(Json{{"screen_id", sc},
                                 {"name", "Screen " + std::to_string(sc)},
                                 {"canvas", Json{{"widgets", std::move(widgets)}, {"connections", Json::array()}}}});
    }
    fs::create_directories(dir);
    const fs::path p = dir / ("tags10k_" + std::to_string(screens) + "_screens.hmi");
    write_json_file(p, project_to_document(s));
    return p;
}

struct Program {
    const char* label;
    std::vector<std::string> argv;
    fs::path home;
    std::vector<double> times;
    int missed = 0;
};

std::optional<double> start_once(MapWatcher& x, const Program& p) {
    fs::create_directories(p.home);
    const std::vector<std::string> env = environment_with(
        {{"HOME", p.home.string()}, {"XDG_CONFIG_HOME", (p.home / ".config").string()},
         {"XDG_DATA_HOME", (p.home / ".local/share").string()}, {"QT_QPA_PLATFORM", "xcb"}});
    x.drain();
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = spawn(p.argv, env, (p.home / "output.txt").string());
    if (pid < 0) return std::nullopt;
    const std::optional<double> t = x.wait_for_map(pid, t0, 20);
    stop_child(pid);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::printf("%s\n%s\n", write_tag_project(argv[2], 20).c_str(), write_tag_project(argv[2], 200).c_str());
        return 0;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "bench_studio_startup starts programs on an X11 display: set DISPLAY (e.g. an Xvfb's)\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path scratch = fs::temp_directory_path() / ("bench_studio_startup_" + std::to_string(::getpid()));
    const fs::path project = write_tag_project(scratch / "project", 20);
    const fs::path large = write_tag_project(scratch / "project", 200);
    // The run-entry bench's plant, built from its brief: 10,000 I/O points with their logic.
    const fs::path plant = scratch / "plant" / "Plant.hmi";
    {
        const pid_t writer = spawn({(build_dir() / "bench" / "bench_run_entry").string(), "--write",
                                    (scratch / "plant").string()},
                                   environment_with({}));
        int status = 0;
        if (writer < 0 || ::waitpid(writer, &status, 0) != writer || !fs::exists(plant)) {
            std::fprintf(stderr, "bench_run_entry --write did not write %s\n", plant.c_str());
            return 1;
        }
    }
    const fs::path studio = build_dir() / "velquor-studio";
    const fs::path anchor = build_dir() / "bench" / "startup_anchor_window";
    std::vector<Program> programs{
        {"empty QMainWindow (anchor)", {anchor.string()}, scratch / "home_anchor", {}},
        {"studio, no project", {studio.string()}, scratch / "home_empty", {}},
        {"studio, 10,000 tags", {studio.string(), project.string()}, scratch / "home_tags", {}},
        {"studio, 10,000 tags, 200 screens", {studio.string(), large.string()}, scratch / "home_screens", {}},
        {"studio, the 10,000-point plant", {studio.string(), plant.string()}, scratch / "home_plant", {}},
    };
    MapWatcher x(display);
    for (Program& p : programs) start_once(x, p);
    for (int r = 0; r < rounds; ++r)
        for (Program& p : programs) {
            if (const std::optional<double> t = start_once(x, p)) p.times.push_back(*t);
            else ++p.missed;
        }
    std::printf("Start to first window mapped, min / median of %d rounds:\n", rounds);
    for (const Program& p : programs) {
        const auto [lo, mid] = min_median(p.times);
        std::printf("  %-34s %6.1f / %6.1f ms%s\n", p.label, lo * 1e3, mid * 1e3,
                    p.missed ? ("  (" + std::to_string(p.missed) + " starts never mapped a window)").c_str() : "");
    }
    std::printf("  target: studio with 10,000 tags under 300 ms, with 20 screens and with 200; the plant under 400 ms\n");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
