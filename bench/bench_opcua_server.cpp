// The OPC UA server on 127.0.0.1 (any free port):
// - the service's update_tag on the caller's thread, the call the GUI thread makes for every
//   exposed tag change: it must only hand the value over, never wait for the server (500 exposed
//   tags, no client connected);
// - closing a session that holds 100,000 monitored items of one node, timed until another
//   client's Read is answered, since nobody is served meanwhile (target: well under 1 s);
// - Read throughput of four node-opcua clients in parallel (tests/peers/opcua_client.js), one
//   Read of four tags after another each, against the service and against node-opcua's own
//   server (tests/peers/opcua_server.js), with the ratio of the two;
// - a node-opcua client with 100 items sampled every 100 ms on tags whose values change every
//   20 ms, for 10 s: the notifications it receives per second (target: 1,000, one per item and
//   interval) and the server's CPU time over the wall time (target: under 2 % of a core);
//   "opcua_thread_cpu_share" is the server thread's own ("opcua"), to set beside open62541 1.4 on
//   the same work (0.20 CPU-s over 13.9 s, 1.44 % of a core: the target is at or below that);
// - the same 100 tags exposed with no client for 10 s: the server thread's and the process's
//   CPU-s, which should be close to nothing, so that an idle project's CPU is its scan's.
//
// - the studio's path: 100 internal tags written every 20 ms by the scan's writes through the tag
//   router (logic_write_tag, whose tag-server consumer calls update_tag as the main window's
//   does), with one node-opcua client subscribed to all 100 at 100 ms, and with no client ever
//   connected, 10 s each: the server thread's CPU-s (from its schedstat, in nanoseconds), its
//   share of a core and its context switches per second (its wake-ups). Targets: at or below
//   open62541 1.4's whole process on the same work (0.8-0.95 % of a core, measured beside the
//   studio; no Debian package to run it here), and under 0.01 CPU-s per 10 s with no client.
//
// Needs node and node-opcua in .deps (scripts/setup).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "comms/device_io_manager.h"
#include "comms/servers/opcua_server.h"
#include "session/tags/tag_router.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_server.h"

#include "bench_timing.h"

using velquor::bench::named_thread_cpu_seconds;

namespace {

namespace ua = velquor::protocols::opcua;
using Clock = std::chrono::steady_clock;

constexpr int TAGS = 500;

struct Exposed {
    std::unique_ptr<velquor::OpcUaServerService> service;
    std::vector<std::string> names;
};

Exposed& exposed() {
    static Exposed* e = [] {
        auto* x = new Exposed;
        x->service = std::make_unique<velquor::OpcUaServerService>([](const std::string&, const velquor::Json&) {});
        x->service->set_listen_host("127.0.0.1");
        velquor::Json initial = velquor::Json::object();
        for (int i = 0; i < TAGS; ++i) {
            x->names.push_back("Tag" + std::to_string(i));
            initial[x->names.back()] = 0.0;
        }
        if (!x->service->start(initial, 0)) throw std::runtime_error(x->service->last_error());
        return x;
    }();
    return *e;
}

void BM_UpdateTagHandOver(benchmark::State& state) {
    Exposed& e = exposed();
    double v = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        e.service->update_tag(e.names[i], velquor::Json(v));
        i = (i + 1) % e.names.size();
        v += 0.5;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateTagHandOver);

void BM_UpdateTagNotExposed(benchmark::State& state) {
    Exposed& e = exposed();
    for (auto _ : state) e.service->update_tag("NotExposed", velquor::Json(1.0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateTagNotExposed);

constexpr std::size_t ITEMS = 100000;
constexpr std::size_t ITEMS_PER_SUBSCRIPTION = 10000;

void BM_CloseSessionWith100000Items(benchmark::State& state) {
    ua::ServerConfig config;
    config.endpoint_url = "opc.tcp://127.0.0.1:0/velquor/server/";
    ua::Server server(config);
    const std::uint16_t ns = server.register_namespace("urn:velquor:bench");
    ua::VariableSettings v;
    v.node_id = ua::NodeId(ns, "Level");
    v.browse_name = ua::QualifiedName(ns, "Level");
    v.data_type = ua::NodeId(0, ua::id::Double);
    v.value = ua::Variant(0.0);
    const ua::NodeId level = server.add_variable(server.add_folder(ua::NodeId(0, ua::id::ObjectsFolder), ua::QualifiedName(ns, "Tags")), v);
    server.start();
    ua::Client other;
    other.connect(server.endpoint_url());
    for (auto _ : state) {
        ua::ClientConfig cc;
        cc.call_timeout = cc.request_timeout = std::chrono::seconds(60);
        ua::Client holder(cc);
        holder.connect(server.endpoint_url());
        ua::SubscriptionSettings quiet;
        quiet.publishing_enabled = false;  // the items' first values stay queued
        quiet.publishing_interval_ms = 1000;
        for (std::size_t made = 0; made < ITEMS; made += ITEMS_PER_SUBSCRIPTION) {
            const auto sub = holder.create_subscription(quiet, [](std::uint32_t, const std::vector<ua::MonitoredItemNotification>&) {});
            std::vector<ua::MonitoredItemCreateRequest> items(ITEMS_PER_SUBSCRIPTION);
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i].item_to_monitor.node_id = level;
                items[i].requested_parameters.client_handle = static_cast<std::uint32_t>(made + i);
            }
            for (const auto& r : holder.create_monitored_items(sub.subscription_id, items))
                if (r.status_code.is_bad()) state.SkipWithError(r.status_code.to_string().c_str());
        }
        const auto start = Clock::now();
        holder.disconnect();
        other.read_value(level);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["items"] = static_cast<double>(ITEMS);
}
BENCHMARK(BM_CloseSessionWith100000Items)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Four node-opcua clients, each reading the same four variables one Read after another for
// `ms`; the reads per second of all four together.
double parallel_read_rate(std::vector<std::unique_ptr<velquor::test::NodePeer>>& clients, const std::string& url,
                          const velquor::Json& node_ids, int ms) {
    using velquor::Json;
    auto answer = [](velquor::test::NodePeer& p) {
        while (auto line = p.read_line(std::chrono::seconds(60))) {
            const Json j = Json::parse(*line, nullptr, false);
            if (j.is_discarded() || !j.contains("ok")) continue;
            if (!j["ok"].get<bool>()) throw std::runtime_error(j.value("error", std::string("node-opcua client failed")));
            return j;
        }
        throw std::runtime_error("no answer from a node-opcua client: " + p.stderr_text());
    };
    for (auto& c : clients) c->send_line(Json{{"id", 1}, {"op", "connect"}, {"url", url}}.dump());
    for (auto& c : clients) answer(*c);
    for (auto& c : clients) c->send_line(Json{{"id", 2}, {"op", "readLoop"}, {"nodeIds", node_ids}, {"ms", ms}}.dump());
    double rate = 0;
    for (auto& c : clients) {
        const Json r = answer(*c);
        rate += r["reads"].get<double>() * 1000.0 / r["ms"].get<double>();
    }
    for (auto& c : clients) c->send_line(Json{{"id", 3}, {"op", "disconnect"}}.dump());
    for (auto& c : clients) answer(*c);
    return rate;
}

void BM_FourNodeOpcuaClientsReadInParallel(benchmark::State& state) {
    using velquor::Json;
    velquor::OpcUaServerService ours([](const std::string&, const Json&) {});
    ours.set_listen_host("127.0.0.1");
    if (!ours.start(Json{{"Bool", true}, {"Int64", 42}, {"Double", 3.25}, {"String", "hello"}}, 0)) {
        state.SkipWithError(ours.last_error().c_str());
        return;
    }
    velquor::test::NodePeer theirs("opcua_server.js", {std::to_string(velquor::test::free_loopback_port()), "{pki}"});
    const std::string their_url = theirs.wait_ready();
    std::vector<std::unique_ptr<velquor::test::NodePeer>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<velquor::test::NodePeer>("opcua_client.js", std::vector<std::string>{"{pki}"}));
    for (auto& c : clients) c->wait_ready();
    auto ids = [](int ns) {
        Json out = Json::array();
        for (const char* name : {"Bool", "Int64", "Double", "String"}) out.push_back("ns=" + std::to_string(ns) + ";s=" + name);
        return out;
    };
    double our_rate = 0, their_rate = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        our_rate = parallel_read_rate(clients, ours.endpoint_url(), ids(2), 3000);
        their_rate = parallel_read_rate(clients, their_url, ids(1), 3000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["ours_reads_per_s"] = our_rate;
    state.counters["node_opcua_reads_per_s"] = their_rate;
    state.counters["ratio"] = their_rate > 0 ? our_rate / their_rate : 0;
}
BENCHMARK(BM_FourNodeOpcuaClientsReadInParallel)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Connects the client and subscribes it to every tag at 100 ms (a queue of 10), then takes the
// first values; false, with the state's error set, when the client fails.
bool connect_and_subscribe(benchmark::State& state, velquor::test::NodeClient& client, const std::string& url,
                           const std::vector<std::string>& names) {
    using velquor::Json;
    if (!client.call({{"op", "connect"}, {"url", url}}).value("ok", false)) {
        state.SkipWithError("the node-opcua client did not connect");
        return false;
    }
    for (const std::string& n : names) {
        const Json r = client.call({{"op", "subscribe"}, {"nodeId", "ns=2;s=" + n}, {"samplingInterval", 100}, {"queueSize", 10}});
        if (!r.value("ok", false)) {
            state.SkipWithError(r.dump().c_str());
            return false;
        }
    }
    client.collect_for(std::chrono::milliseconds(500));
    return true;
}

// The values are written and the client's lines read on this thread; the server's share is the
// process's CPU time less this thread's.
void BM_HundredItemsSampledEvery100msOfValuesChangingEvery20ms(benchmark::State& state) {
    using velquor::Json;
    constexpr int kItems = 100;
    velquor::OpcUaServerService service([](const std::string&, const Json&) {});
    service.set_listen_host("127.0.0.1");
    Json initial = Json::object();
    std::vector<std::string> names;
    for (int i = 0; i < kItems; ++i) {
        names.push_back("Flow" + std::to_string(i));
        initial[names.back()] = 0.5;
    }
    if (!service.start(initial, 0)) {
        state.SkipWithError(service.last_error().c_str());
        return;
    }
    velquor::test::NodePeer peer("opcua_client.js", {"{pki}"});
    peer.wait_ready();
    velquor::test::NodeClient client(peer);
    if (!connect_and_subscribe(state, client, service.endpoint_url(), names)) return;
    auto received = [&] {
        std::size_t n = 0;
        for (const std::string& name : names) n += client.changes_of("ns=2;s=" + name).size();
        return n;
    };
    double rate = 0, server_share = 0, thread_share = 0, overflowed = 0;
    double v = 1.0;
    for (auto _ : state) {
        const std::size_t before = received();
        const double cpu0 = process_cpu_seconds(), own0 = thread_cpu_seconds();
        const double opcua0 = named_thread_cpu_seconds("opcua");
        const auto start = Clock::now();
        for (int step = 1; step <= 500; ++step) {
            v += 0.25;
            for (const std::string& n : names) service.update_tag(n, Json(v));
            const auto next = start + std::chrono::milliseconds(20 * step);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            if (left.count() > 0) client.collect_for(left);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double server_cpu = (process_cpu_seconds() - cpu0) - (thread_cpu_seconds() - own0);
        thread_share = (named_thread_cpu_seconds("opcua") - opcua0) / wall;
        state.SetIterationTime(wall);
        rate = static_cast<double>(received() - before) / wall;
        server_share = server_cpu / wall;
    }
    for (const std::string& name : names)
        for (const Json& c : client.changes_of("ns=2;s=" + name))
            if (c.value("statusCode", "") != "Good") ++overflowed;
    client.call({{"op", "disconnect"}});
    state.counters["notifications_per_s"] = rate;
    state.counters["server_cpu_share"] = server_share;
    state.counters["opcua_thread_cpu_share"] = thread_share;
    state.counters["not_good_notifications"] = overflowed;
}
BENCHMARK(BM_HundredItemsSampledEvery100msOfValuesChangingEvery20ms)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_HundredTagsExposedWithNoClient(benchmark::State& state) {
    using velquor::Json;
    velquor::OpcUaServerService service([](const std::string&, const Json&) {});
    service.set_listen_host("127.0.0.1");
    Json initial = Json::object();
    for (int i = 0; i < 100; ++i) initial["Flow" + std::to_string(i)] = 0.5;
    if (!service.start(initial, 0)) {
        state.SkipWithError(service.last_error().c_str());
        return;
    }
    double thread_s = 0, process_s = 0;
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds(), opcua0 = named_thread_cpu_seconds("opcua");
        const auto start = Clock::now();
        ::usleep(10'000'000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        thread_s = named_thread_cpu_seconds("opcua") - opcua0;
        process_s = process_cpu_seconds() - cpu0;
    }
    state.counters["opcua_thread_cpu_s"] = thread_s;
    state.counters["process_cpu_s"] = process_s;
}
BENCHMARK(BM_HundredTagsExposedWithNoClient)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The server thread ("opcua"): its CPU time in seconds from schedstat (nanoseconds, where stat
// counts whole ticks) and its context switches.
struct ThreadUse {
    double cpu_s = -1;
    long switches = -1;
};

ThreadUse server_thread_use() {
    ThreadUse use;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return use;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != "opcua") continue;
        double ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        use.cpu_s = ns * 1e-9;
        use.switches = 0;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                use.switches += std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return use;
}

// The router of a project of `count` internal tags, all exposed, feeding `service` as the main
// window does.
class NoWindow : public velquor::TagRouterHost {
public:
    void tag_cached(const std::string&, const velquor::Json&) override {}
    void update_screens(const std::string&, const velquor::Json&) override {}
    void invalidate_tag_indexes() override {}
    void switch_to_screen_by_id(std::int64_t) override {}
    void invalidate_logic_output(const std::string&) override {}
    void note_internal_write(const std::string&) override {}
    bool handle_device_reconnect_write(const std::string&, const velquor::Json&) override { return false; }
    void handle_shutdown_tag_write(const velquor::Json&) override {}
    void write_not_taken(const std::string&, const std::string&) override {}
};

struct StudioPath {
    explicit StudioPath(int count) {
        for (int i = 0; i < count; ++i) {
            names.push_back("Flow" + std::to_string(i));
            tags.push_back(velquor::Json{{"name", names.back()}, {"data_type", "LREAL"}, {"internal", true}});
            router.opcua_exposed.insert(names.back());
            initial[names.back()] = 0.0;
            types[names.back()] = "LREAL";
        }
        router.set_consumer(velquor::TagConsumer::OpcUaServer,
                            [this](const std::string& n, const velquor::Json& v) { service.update_tag(n, v); });
        service.set_listen_host("127.0.0.1");
    }
    // One scan's writes.
    void scan(double value) {
        for (const std::string& n : names) router.logic_write_tag(n, velquor::Json(value));
    }

    std::vector<std::string> names;
    velquor::Json tags = velquor::Json::array(), modules = velquor::Json::array();
    velquor::Json initial = velquor::Json::object(), types = velquor::Json::object();
    std::unordered_map<std::string, velquor::Json> cache;
    std::shared_ptr<velquor::BaseDriver> driver, initial_read_driver;
    velquor::DeviceIOManager device_io;
    std::string screen_nav_tag;
    NoWindow host;
    velquor::TagRouter router{velquor::TagRouter::Links{tags, modules, cache, driver, initial_read_driver, device_io, screen_nav_tag},
                              host, nullptr, nullptr};
    velquor::OpcUaServerService service{[](const std::string&, const velquor::Json&) {}};
};

// Scans every 20 ms for `seconds` on this thread (the studio's GUI thread), `between` filling the
// rest of each 20 ms; the server thread's use over that time.
void run_scans(benchmark::State& state, StudioPath& studio, int seconds, const std::function<void(std::chrono::milliseconds)>& between) {
    const ThreadUse start_use = server_thread_use();
    const auto start = Clock::now();
    double v = 1.0;
    for (int step = 1; step <= seconds * 50; ++step) {
        v += 0.25;
        studio.scan(v);
        const auto next = start + std::chrono::milliseconds(20 * step);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        if (left.count() > 0) between(left);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const ThreadUse end_use = server_thread_use();
    state.SetIterationTime(wall);
    state.counters["opcua_thread_cpu_s"] = end_use.cpu_s - start_use.cpu_s;
    state.counters["opcua_thread_cpu_share_pct"] = 100.0 * (end_use.cpu_s - start_use.cpu_s) / wall;
    state.counters["opcua_thread_wakeups_per_s"] = static_cast<double>(end_use.switches - start_use.switches) / wall;
}

void BM_StudioScanEvery20msOneClientWith100ItemsAt100ms(benchmark::State& state) {
    using velquor::Json;
    StudioPath studio(100);
    if (!studio.service.start(studio.initial, 0, studio.types)) {
        state.SkipWithError(studio.service.last_error().c_str());
        return;
    }
    velquor::test::NodePeer peer("opcua_client.js", {"{pki}"});
    peer.wait_ready();
    velquor::test::NodeClient client(peer);
    if (!connect_and_subscribe(state, client, studio.service.endpoint_url(), studio.names)) return;
    auto received = [&] {
        std::size_t n = 0;
        for (const std::string& name : studio.names) n += client.changes_of("ns=2;s=" + name).size();
        return n;
    };
    for (auto _ : state) {
        const std::size_t before = received();
        const auto start = Clock::now();
        run_scans(state, studio, 10, [&](std::chrono::milliseconds left) { client.collect_for(left); });
        state.counters["notifications_per_s"] =
            static_cast<double>(received() - before) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    client.call({{"op", "disconnect"}});
}
BENCHMARK(BM_StudioScanEvery20msOneClientWith100ItemsAt100ms)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);

void BM_StudioScanEvery20msNoClient(benchmark::State& state) {
    StudioPath studio(100);
    if (!studio.service.start(studio.initial, 0, studio.types)) {
        state.SkipWithError(studio.service.last_error().c_str());
        return;
    }
    for (auto _ : state) run_scans(state, studio, 10, [](std::chrono::milliseconds left) { std::this_thread::sleep_for(left); });
}
BENCHMARK(BM_StudioScanEvery20msNoClient)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
