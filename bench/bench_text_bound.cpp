// The bound on what texts hold together, where a user would see it pass: the resident memory of
// `run_runtime` on a project that holds long texts, beside the same project holding short ones
// (its twin, in the same run). Each shape runs its long-text project and its twin for a while
// with its clients, and the peak resident memory (the kernel's high-water mark) is read; the
// difference may not pass the texts' total (MAX_LIVE_TEXT_BYTES, 256 MiB as HELP states) and room
// for what the texts' blocks take beyond their characters. The OPC UA server serves every tag.
//   - "array": the logic writes an 80-element STRING array of 600 KB texts, every element anew at
//     every scan; no client.
//   - "pollers": 80 STRING outputs of 600 KB, new at every scan, with 8 browsers reloading the
//     web viewer's tag list, then the runtime started again on its retained values.
//   - "bridge": a label program writing 50 internal STRING tags in a loop through the label
//     bridge (POST /write), 600 KB a text, two browsers reloading the tag list.
//   - "subscribers": 10 STRING outputs of 600 KB, new at every scan, watched by 20 SCADA clients
//     (node-opcua, an item of queue 10 on each tag) and two browsers reloading the tag list;
//     "subscribers_60" and "subscribers_80" with 60 and 80 such clients (what the server holds for
//     its clients may not grow with their number).
//   - "studio": the subscribers shape (20 clients) in the studio's Run mode (`velquor-studio --run`
//     on the project's file, on the X11 display DISPLAY names), its screen showing the ten texts
//     in labels. Left out when DISPLAY is not set.
//   - "array_clients": the array shape with a SCADA client watching the array and two browsers.
//
//   bench_text_bound [seconds] [shape...]       every shape unless named; 20 s a run
//   BENCH_RUNTIME_DIR=DIR bench_text_bound ...  the run_runtime, velquor-studio (and their modules)
//                                                of another build
// Exits 1 when a shape passes the bound.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "core/json_codec.h"
#include "core/text_budget.h"
#include "protocols/opcua/node_peer.h"
#include "support/free_port.h"
#include "support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::bench;
using velquor::test::RawConnection;

constexpr std::size_t LONG_TEXT = 600000;
// What 256 MiB of texts take beyond their characters (the blocks' rounding to pages, the heaps'
// own), and a loaded machine's noise.
constexpr long ROOM_MB = 48;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json base_project() {
    return Json{{"version", 1},
                {"screens", Json::array({Json{{"name", "Main"}, {"canvas", Json{{"widgets", Json::array()}}}}})},
                {"tags", Json::array()},
                {"plc_connection", Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}}},
                {"web_viewer", Json{{"enabled", true}, {"port", velquor::test::free_loopback_port()}}}};
}

// The OPC UA server serves every tag, as a panel that shares its tags does (no client need watch).
void expose_all(Json& doc) {
    Json names = Json::array();
    for (const Json& t : doc["tags"]) names.push_back(t["name"]);
    doc["opcua_server"] = Json{{"enabled", true}, {"port", velquor::test::free_loopback_port()}, {"tags", names}};
}

// A text of `n` characters the logic makes once: doubled up to 2^19, then topped up.
std::string make_text_st(std::size_t n) {
    if (n >= 524288)
        return "IF n = 0 THEN t := 'x'; FOR i := 1 TO 19 DO t := CONCAT(t, t); END_FOR; t := CONCAT(t, LEFT(t, " +
               std::to_string(n - 524288) + ")); END_IF;\nn := n + 1;\n";
    return "IF n = 0 THEN t := 'x'; FOR i := 1 TO 19 DO t := CONCAT(t, t); END_FOR; t := LEFT(t, " + std::to_string(n) +
           "); END_IF;\nn := n + 1;\n";
}

Json logic_project(std::size_t text, bool array, int N = 80) {
    Json doc = base_project();
    Json tags = Json::array(), bindings = Json::object();
    std::string decls, body = make_text_st(text);
    if (array) {
        tags.push_back(Json{{"name", "TA"}, {"data_type", "STRING"}, {"plc_address", ""}, {"array_dim", N}});
        decls = "VAR_OUTPUT\nA : ARRAY[1.." + std::to_string(N) + "] OF STRING;\nEND_VAR\n";
        body += "FOR k := 1 TO " + std::to_string(N) + " DO A[k] := CONCAT(LEFT(t, " + std::to_string(text - 10) +
                "), DINT_TO_STRING(n + k)); END_FOR;\n";
        for (int k = 1; k <= N; ++k) bindings["A[" + std::to_string(k) + "]"] = "TA[" + std::to_string(k - 1) + "]";
    } else {
        decls = "VAR_OUTPUT\n";
        for (int k = 1; k <= N; ++k) {
            const std::string n = std::to_string(k);
            tags.push_back(Json{{"name", "T" + n}, {"data_type", "STRING"}, {"plc_address", ""}, {"array_dim", 1}});
            bindings["o" + n] = "T" + n;
            decls += "o" + n + " : STRING;\n";
            body += "o" + n + " := CONCAT(LEFT(t, " + std::to_string(text - 10) + "), DINT_TO_STRING(n + " + n + "));\n";
        }
        decls += "END_VAR\n";
    }
    decls += "VAR t : STRING; n : DINT; i : INT; k : INT; END_VAR\n";
    doc["tags"] = tags;
    expose_all(doc);
    doc["logic_engine_enabled"] = true;
    doc["logic_scan_ms"] = 200;
    doc["logic_routines"] = Json::array({Json{{"routine_id", 1},
                                              {"name", "Main"},
                                              {"is_main", true},
                                              {"enabled", true},
                                              {"source", decls + body},
                                              {"var_bindings", bindings}}});
    return doc;
}

Json bridge_project() {
    Json doc = base_project();
    for (int k = 1; k <= 50; ++k)
        doc["tags"].push_back(Json{{"name", "T" + std::to_string(k)}, {"data_type", "STRING"}, {"internal", true}});
    expose_all(doc);
    return doc;
}

struct Sandbox {
    fs::path dir;
    std::vector<std::string> env;
    bool studio = false;
    // The program and its arguments for the project `file`.
    std::vector<std::string> argv(const fs::path& file) const {
        if (studio) return {(dir / "bin" / "velquor-studio").string(), "--run", file.string()};
        return {(dir / "bin" / "run_runtime").string(), file.string()};
    }
};

Sandbox sandbox(const fs::path& dir, const fs::path& programs, bool studio = false) {
    Sandbox s{dir, {}, studio};
    fs::create_directories(dir / "bin");
    for (const char* f : {"run_runtime", "velquor-studio", "velquor_st_jit.so", "velquor_vision_module.so"}) {
        if (!fs::exists(programs / f) || fs::exists(dir / "bin" / f)) continue;
        std::error_code ec;
        fs::create_hard_link(programs / f, dir / "bin" / f, ec);
        if (ec) fs::copy_file(programs / f, dir / "bin" / f);
    }
    for (const char* d : {"local", "home", "runtime", "work", "share", "config"}) fs::create_directories(dir / d);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    s.env = environment_with({{"QT_QPA_PLATFORM", studio ? "xcb" : "offscreen"},
                              {"LOCALAPPDATA", (dir / "local").string()},
                              {"HOME", (dir / "home").string()},
                              {"XDG_DATA_HOME", (dir / "share").string()},
                              {"XDG_CONFIG_HOME", (dir / "config").string()},
                              {"XDG_RUNTIME_DIR", (dir / "runtime").string()}});
    return s;
}

// Browsers reloading the viewer's tag list, each on a thread of its own.
class Browsers {
public:
    Browsers(int port, int n) {
        for (int i = 0; i < n; ++i)
            _threads.emplace_back([this, port] {
                while (!_stop) {
                    RawConnection c(static_cast<std::uint16_t>(port));
                    if (!c.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") ||
                        c.read_reply(std::chrono::seconds(30)).rfind("HTTP/1.1 200", 0) != 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    }
    ~Browsers() {
        _stop = true;
        for (std::thread& t : _threads) t.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// SCADA clients watching `nodes` over OPC UA, each with an item of queue `queue` on every node;
// what they saw is told when they go.
class Watchers {
public:
    Watchers(int port, int n, int queue, const std::vector<std::string>& nodes) {
        std::vector<std::string> args{"--queue=" + std::to_string(queue), "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"};
        for (const std::string& node : nodes) args.push_back("ns=2;s=" + node);
        for (int i = 0; i < n; ++i) _peers.push_back(std::make_unique<velquor::test::NodePeer>("opcua_watch.js", args));
        for (auto& p : _peers) {
            try {
                p->wait_ready();
            } catch (const std::exception&) {
                continue;  // told as one fewer watching
            }
            for (int i = 0; i < 120; ++i)
                if (const auto line = p->read_line(std::chrono::seconds(1)); line && *line == "WATCHING") {
                    ++watching;
                    break;
                }
        }
    }
    // "w watching, c changes (b without a good value), r reconnects" over all of them.
    std::string stop() {
        long changes = 0, bad = 0, reconnects = 0, gone = 0;
        std::vector<bool> asked;
        for (auto& p : _peers) {
            try {
                p->send_line("STOP");
                asked.push_back(true);
            } catch (const std::exception&) {
                asked.push_back(false);
                ++gone;
            }
        }
        for (std::size_t k = 0; k < _peers.size(); ++k)
            for (int i = 0; asked[k] && i < 60; ++i)
                if (const auto line = _peers[k]->read_line(std::chrono::seconds(1)); line && line->rfind("{", 0) == 0) {
                    const Json j = Json::parse(*line, nullptr, false);
                    if (j.is_object()) {
                        changes += j.value("changes", 0L);
                        bad += j.value("bad", 0L);
                        reconnects += j.value("reconnects", 0L);
                    }
                    break;
                }
        return std::to_string(watching) + " watching, " + std::to_string(changes) + " changes (" + std::to_string(bad) +
               " without a good value), " + std::to_string(reconnects) + " reconnects" +
               (gone ? ", " + std::to_string(gone) + " clients ended early" : std::string());
    }
    int watching = 0;

private:
    std::vector<std::unique_ptr<velquor::test::NodePeer>> _peers;
};

std::vector<std::string> tag_names(const Json& doc) {
    std::vector<std::string> out;
    for (const Json& t : doc["tags"]) out.push_back(t["name"].get<std::string>());
    return out;
}

// A label program writing T1..T50 in turn through the bridge, texts of `text` characters.
class BridgeWriter {
public:
    BridgeWriter(const fs::path& discovery, std::size_t text) {
        _thread = std::thread([this, discovery, text] {
            const Json found = Json::parse(slurp(discovery), nullptr, false);
            const std::string url = found.is_object() ? found.value("url", std::string()) : std::string();
            const std::size_t colon = url.rfind(':');
            if (colon == std::string::npos) return;
            const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
            const std::string token = found.value("token", std::string());
            for (long c = 0; !_stop; ++c) {
                for (int k = 1; k <= 50 && !_stop; ++k) {
                    const std::string body =
                        json_dumps(Json{{"name", "T" + std::to_string(k)}, {"value", std::string(text - 10, 'y') + std::to_string(c + k)}});
                    RawConnection conn(port);
                    conn.send("POST /write HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
                              "X-Bridge-Token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
                    const std::string reply = conn.read_reply(std::chrono::seconds(30));
                    const bool ok = reply.rfind("HTTP/1.", 0) == 0 && reply.compare(8, 5, " 200 ") == 0;
                    ++(ok ? taken : refused);
                    if (!ok && first_refusal.empty()) {
                        std::lock_guard lock(_mutex);
                        const std::size_t body_at = reply.find("\r\n\r\n");
                        first_refusal = reply.substr(0, reply.find("\r\n")) + (body_at == std::string::npos ? "" : " " + reply.substr(body_at + 4, 160));
                    }
                }
            }
        });
    }
    ~BridgeWriter() {
        _stop = true;
        _thread.join();
    }
    std::atomic<long> taken{0}, refused{0};
    std::string refusal() {
        std::lock_guard lock(_mutex);
        return first_refusal;
    }

private:
    std::mutex _mutex;
    std::string first_refusal;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

struct RunResult {
    bool up = false;
    long peak_mb = 0;
    std::string note;
};

RunResult run(const Sandbox& s, const Json& doc, double seconds, const std::function<std::string(const Json&, const Sandbox&)>& clients) {
    RunResult r;
    const fs::path file = s.dir / "work" / "Plant.hmi";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << json_dumps(doc);
    }
    fs::remove(s.dir / "bin" / "error.log");
    const pid_t pid = spawn(s.argv(file), s.env, (s.dir / "stderr.txt").string());
    if (pid < 0) return r;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < 120 && child_alive(pid) && !r.up) {
        r.up = slurp(s.dir / "bin" / "error.log").find("Runtime in Run mode") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (r.up) {
        std::string note;
        std::thread load([&] { note = clients(doc, s); });
        load.join();
        (void)seconds;
        r.peak_mb = status_kb(pid, "VmHWM") / 1024;
        r.note = note;
        if (!child_alive(pid)) r.note += " (the runtime ended)";
    }
    stop_child(pid);
    return r;
}

struct Shape {
    const char* name;
    std::function<Json(std::size_t)> project;
    std::function<std::string(const Json&, const Sandbox&, double)> clients;
    bool restart;
    bool studio = false;
};

// The ten texts of the subscribers project shown in labels on its screen.
Json shown_on_screen(Json doc) {
    Json widgets = Json::array();
    for (int k = 1; k <= 10; ++k)
        widgets.push_back(Json{{"type", "StaticLabel"}, {"widget_id", "l" + std::to_string(k)}, {"x", 20 + 100 * ((k - 1) % 5)},
                               {"y", 20 + 60 * ((k - 1) / 5)}, {"w", 90}, {"h", 50}, {"tag_name", "T" + std::to_string(k)}});
    doc["screens"][0]["canvas"]["widgets"] = widgets;
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that ended early is told, not a reason for the bench to end and leave its program running.
    std::signal(SIGPIPE, SIG_IGN);
    double seconds = 20;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!a.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) seconds = std::atof(a.c_str());
        else only.push_back(a);
    }
    const char* other = std::getenv("BENCH_RUNTIME_DIR");
    const fs::path programs = other ? fs::path(other) : build_dir();
    const auto wait = [](double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(s * 1000))); };
    // `n` SCADA clients watching every tag, and two browsers.
    const auto subscribed = [&](int n) {
        return [&wait, n](const Json& doc, const Sandbox&, double s) {
            Watchers w(doc["opcua_server"]["port"].get<int>(), n, 10, tag_names(doc));
            Browsers b(doc["web_viewer"]["port"].get<int>(), 2);
            wait(s);
            return w.stop();
        };
    };
    const bool display = std::getenv("DISPLAY") != nullptr;
    const std::vector<Shape> shapes = {
        {"array", [](std::size_t n) { return logic_project(n, true); },
         [&](const Json&, const Sandbox&, double s) {
             wait(s);
             return std::string();
         },
         false},
        {"pollers", [](std::size_t n) { return logic_project(n, false); },
         [&](const Json& doc, const Sandbox&, double s) {
             Browsers b(doc["web_viewer"]["port"].get<int>(), 8);
             wait(s);
             return std::string();
         },
         true},
        {"bridge", [](std::size_t) { return bridge_project(); },
         [&](const Json& doc, const Sandbox& sb, double s) {
             // The twin's texts are short: the writer is told the size by the project's name.
             const std::size_t text = doc.value("project_name", std::string()) == "short" ? 20 : LONG_TEXT;
             Browsers b(doc["web_viewer"]["port"].get<int>(), 2);
             BridgeWriter w(sb.dir / "local" / "Velquor" / "hmi_tag_bridge.json", text);
             wait(s);
             const std::string why = w.refusal();
             return "writes taken " + std::to_string(w.taken.load()) + ", refused " + std::to_string(w.refused.load()) +
                    (why.empty() ? "" : " (first: " + why + ")");
         },
         false},
        {"subscribers", [](std::size_t n) { return logic_project(n, false, 10); }, subscribed(20), false},
        {"subscribers_60", [](std::size_t n) { return logic_project(n, false, 10); }, subscribed(60), false},
        {"subscribers_80", [](std::size_t n) { return logic_project(n, false, 10); }, subscribed(80), false},
        {"studio", [](std::size_t n) { return shown_on_screen(logic_project(n, false, 10)); }, subscribed(20), false, true},
        {"array_clients", [](std::size_t n) { return logic_project(n, true); },
         [&](const Json& doc, const Sandbox&, double s) {
             Watchers w(doc["opcua_server"]["port"].get<int>(), 1, 2, tag_names(doc));
             Browsers b(doc["web_viewer"]["port"].get<int>(), 2);
             wait(s);
             return w.stop();
         },
         false},
    };
    const fs::path scratch = fs::temp_directory_path() / ("bench_text_bound_" + std::to_string(::getpid()));
    const long bound_mb = static_cast<long>(MAX_LIVE_TEXT_BYTES >> 20) + ROOM_MB;
    std::printf("Peak resident memory of run_runtime or the studio (%s), long texts beside their short twin, %.0f s a run; "
                "bound: the twin + %zu MiB of texts + %ld MiB\n",
                programs.string().c_str(), seconds, MAX_LIVE_TEXT_BYTES >> 20, ROOM_MB);
    bool over = false;
    for (const Shape& shape : shapes) {
        if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
        if (shape.studio && !display) {
            std::printf("  %-8s left out: the studio needs an X11 display (DISPLAY, e.g. an Xvfb's)\n", shape.name);
            over = over || !only.empty();
            continue;
        }
        const auto clients = [&](const Json& d, const Sandbox& s) { return shape.clients(d, s, seconds); };
        Json twin = shape.project(20);
        twin["project_name"] = "short";
        const RunResult t = run(sandbox(scratch / (std::string(shape.name) + "_short"), programs, shape.studio), twin, seconds, clients);
        const Sandbox long_box = sandbox(scratch / (std::string(shape.name) + "_long"), programs, shape.studio);
        Json long_doc = shape.project(LONG_TEXT);
        long_doc["project_name"] = "long";
        std::vector<std::pair<std::string, RunResult>> runs{{"first run", run(long_box, long_doc, seconds, clients)}};
        if (shape.restart) runs.emplace_back("restart", run(long_box, long_doc, seconds, clients));
        for (const auto& [label, r] : runs) {
            const long above = r.peak_mb - t.peak_mb;
            const bool ok = t.up && r.up && above <= bound_mb;
            over = over || !ok;
            std::printf("  %-8s %-9s twin %5ld MB, long texts %5ld MB: %+5ld MB above the twin (bound %ld)%s%s%s\n", shape.name,
                        label.c_str(), t.peak_mb, r.peak_mb, above, bound_mb, ok ? "" : "  ABOVE THE BOUND",
                        r.note.empty() ? "" : ("  " + r.note).c_str(), t.up && r.up ? "" : "  (a run never reached Run mode)");
            std::fflush(stdout);
        }
    }
    // The build to weigh this one against runs beside it, not from figures of another day.
    if (!other) std::printf("  (another build beside: BENCH_RUNTIME_DIR=<its build folder> %s)\n", argv[0]);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return over ? 1 : 0;
}
