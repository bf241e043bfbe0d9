// OPC UA Read throughput of our server against node-opcua's server (tests/peers/opcua_server.js)
// on 127.0.0.1, in one run and with the same client (ours): 100 nodes per Read request, one
// client, one request at a time. Also our client's round trip for a one-node Read against both.
// Prints the ratio of the two servers' read rates; the target is at least 10.
//
// Needs node and node-opcua in .deps (scripts/setup); the sources are found from the program's
// folder upwards, or from $VELQUOR_SOURCE_DIR.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_server.h"

// Serves the same variables from two OPC UA servers, ours in this process and node-opcua in a
// child process, and times one client against each. main builds Servers, publishes it through
// g_servers and registers four benchmarks that go through read_nodes. The reporter stores the rate
// of each run under the run's full name, and main looks up two of those names afterwards to print
// the ratio. The servers have to be up before the first run and stay alive until the last one
// ends.
extern char** environ;

using namespace velquor::protocols::opcua;

namespace {

// Binding to port 0 makes the system pick an unused loopback port. The acceptor closes on return,
// which leaves the number for the child to bind.
std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

// node-opcua's server, with $HOME and its PKI in a temp folder; ended in the destructor.
class NodeServer {
public:
    NodeServer() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/velquor-bench-uastack-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        _dir = tmpl;
        std::filesystem::create_directories(_dir / "home");
        const auto root = std::filesystem::path(VELQUOR_SOURCE_DIR);
        std::vector<std::string> argv_s{"node", (root / "tests/peers/opcua_server.js").string(),
                                        std::to_string(free_port()), (_dir / "pki").string()};
        std::vector<std::string> env_s;
        // The inherited HOME and NODE_PATH are dropped before our own are added, so the child sees
        // one entry of each. rfind with position 0 matches at the start only: "HOME=/x" is
        // dropped, "MYHOME=/x" is kept.
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            if (v.rfind("HOME=", 0) != 0 && v.rfind("NODE_PATH=", 0) != 0) env_s.push_back(v);
        }
        env_s.push_back("HOME=" + (_dir / "home").string());
        env_s.push_back("NODE_PATH=" + (root / ".deps/node_modules").string());
        std::vector<char*> argv, envp;
        // These arrays point into the strings of argv_s and env_s, which must stay unchanged until
        // the spawn. Both end with a null pointer, as exec requires.
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2], out[2];
        // With O_CLOEXEC the child keeps only the ends duplicated onto 0 and 1 below. Otherwise it
        // would also hold the write end of its own stdin and could never see end of file there.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&_pid, "node", &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        _stdin = in[1];
        // The parent has closed its copy of out[1], so read returns 0 once the child has exited
        // and the wait below ends early.
        _stdout = out[0];
        if (rc != 0) throw std::runtime_error("cannot start node");
        // "READY <url>" within a minute.
        std::string buf;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{_stdout, POLLIN, 0};
            // Waits in slices of 200 ms, so the deadline is checked again even when the child
            // prints nothing.
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[512];
            const ssize_t n = ::read(_stdout, chunk, sizeof chunk);
            if (n <= 0) break;
            // Output is collected because the READY line may arrive split over several reads.
            buf.append(chunk, static_cast<std::size_t>(n));
            const auto at = buf.find("READY ");
            // The newline is searched from READY onwards, so earlier output lines do not cut the
            // URL. For "warn\nREADY u\n", at is 5 and nl is 12, which leaves a URL of one
            // character.
            const auto nl = buf.find('\n', at);
            if (at != std::string::npos && nl != std::string::npos) {
                _url = buf.substr(at + 6, nl - at - 6);
                return;
            }
        }
        throw std::runtime_error("node-opcua server did not start");
    }
    ~NodeServer() {
        if (_stdin >= 0) ::close(_stdin);
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            int st = 0;
            // waitpid returns 0 while the child still runs, so this waits up to 100 x 50 ms = 5 s
            // for SIGTERM to work. If the child was reaped here, the next waitpid returns -1 and
            // no SIGKILL is sent.
            for (int i = 0; i < 100 && waitpid(_pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(_pid, &st, WNOHANG) == 0) {
                ::kill(_pid, SIGKILL);
                // Blocks until the killed child is reaped, so no zombie stays behind.
                waitpid(_pid, &st, 0);
            }
        }
        if (_stdout >= 0) ::close(_stdout);
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
    const std::string& url() const { return _url; }

private:
    std::filesystem::path _dir;
    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    std::string _url;
};

// The variables of opcua_server.js, mirrored in our server.
struct NodeDef {
    // Serves as both the string node id and the browse name on our server.
    const char* name;
    std::uint32_t type;
    // OPC UA value rank: -1 is a scalar, 1 a one-dimensional array.
    std::int32_t rank;
    Variant value;
};
std::vector<NodeDef> node_defs() {
    return {{"Bool", id::Boolean, -1, Variant(true)},
            {"Byte", id::Byte, -1, Variant(std::uint8_t{200})},
            {"Int16", id::Int16, -1, Variant(std::int16_t{-12})},
            {"UInt16", id::UInt16, -1, Variant(std::uint16_t{60000})},
            {"Int32", id::Int32, -1, Variant(std::int32_t{-123456})},
            {"UInt32", id::UInt32, -1, Variant(std::uint32_t{4000000000u})},
            {"Int64", id::Int64, -1, Variant(std::int64_t{0x7fffffffffffLL})},
            {"Float", id::Float, -1, Variant(1.5f)},
            {"Double", id::Double, -1, Variant(3.25)},
            {"String", id::String, -1, Variant(std::string("hello"))},
            {"DateTime", id::DateTime, -1, Variant(DateTime::from_unix_ms(1714564800000))},
            {"ByteString", id::ByteString, -1, Variant(ByteString{"\x01\x02\x03"})},
            {"Int32Array", id::Int32, 1, Variant::array(std::vector<std::int32_t>{1, 2, 3})},
            {"Setpoint", id::Double, -1, Variant(0.0)}};
}

// Repeats the 14 definitions until count is reached: 100 ids are seven full rounds plus Bool and
// Byte, while a count of 1 reads Bool alone.
std::vector<ReadValueId> read_list(std::uint16_t ns, std::size_t count) {
    const auto defs = node_defs();
    std::vector<ReadValueId> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back({NodeId(ns, defs[i % defs.size()].name), attr::Value, {}, {}});
    return ids;
}

struct Servers {
    Servers() {
        ServerConfig c;
        // Port 0 leaves the choice to the system; read_nodes connects to what endpoint_url()
        // returns, not to this text.
        c.endpoint_url = "opc.tcp://127.0.0.1:0/velquor/server/";
        ours = std::make_unique<Server>(c);
        // read_nodes addresses these nodes with namespace index 2, so this registration has to
        // yield 2. Registering another namespace before it could shift the index.
        const std::uint16_t ns = ours->register_namespace("urn:velquor:bench");
        const NodeId folder = ours->add_folder(NodeId(0, id::ObjectsFolder), QualifiedName(ns, "Peer"));
        for (const NodeDef& d : node_defs()) {
            VariableSettings v;
            v.node_id = NodeId(ns, d.name);
            v.browse_name = QualifiedName(ns, d.name);
            v.data_type = NodeId(0, d.type);
            v.value_rank = d.rank;
            v.value = d.value;
            ours->add_variable(folder, std::move(v));
        }
        // Started after the variables are added, so a client finds all of them from its first
        // request.
        ours->start();
        node = std::make_unique<NodeServer>();
    }
    std::unique_ptr<Server> ours;
    // Declared last and so destroyed first: the child is stopped before our own server goes.
    std::unique_ptr<NodeServer> node;
};

// Does not own the servers. The benchmark lambdas capture nothing and reach them through this
// pointer, so main sets it before the runs.
Servers* g_servers = nullptr;

// Connecting and building the id list happen before the timed loop, so the loop holds only the
// reads. per_request must be at least 1, because the status of the first value is checked.
void read_nodes(benchmark::State& state, bool ours, std::size_t per_request) {
    Client client;
    client.connect(ours ? g_servers->ours->endpoint_url() : g_servers->node->url());
    const auto ids = read_list(ours ? 2 : 1, per_request);
    for (auto _ : state) {
        auto values = client.read(ids);
        if (values[0].status.is_bad()) state.SkipWithError(values[0].status.to_string().c_str());
        benchmark::DoNotOptimize(values);
    }
    // kIsRate divides the total by the elapsed time, which is wall time because of UseRealTime:
    // 5,000 requests of 100 nodes in 2 s give 250,000 nodes per second.
    state.counters["nodes_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * per_request), benchmark::Counter::kIsRate);
}

// Keeps the read rates of the 100-node runs for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto c = r.counters.find("nodes_per_second");
            // Runs that ended in an error are left out, so they cannot feed the ratio.
            if (c != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = c->second.value;
        }
        // Passes the runs on, as the console table would otherwise not be printed.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Servers servers;
    g_servers = &servers;
    benchmark::RegisterBenchmark("Read100/ours", [](benchmark::State& s) { read_nodes(s, true, 100); })
        ->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("Read100/node-opcua", [](benchmark::State& s) { read_nodes(s, false, 100); })
        ->UseRealTime()->MinTime(2.0);
    // With one node per request the rate equals requests per second, and its inverse is the round
    // trip.
    benchmark::RegisterBenchmark("RoundTrip1/ours", [](benchmark::State& s) { read_nodes(s, true, 1); })
        ->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("RoundTrip1/node-opcua", [](benchmark::State& s) { read_nodes(s, false, 1); })
        ->UseRealTime()->MinTime(1.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The library appends the minimum time and "real_time" to the registered name. A change to
    // MinTime(2.0) above has to be repeated in these two keys, or the lookup fails and no ratio is
    // printed.
    const auto ours = reporter.rates.find("Read100/ours/min_time:2.000/real_time");
    const auto node = reporter.rates.find("Read100/node-opcua/min_time:2.000/real_time");
    // A filter can leave either side without a result; the figures are then skipped.
    if (ours != reporter.rates.end() && node != reporter.rates.end() && node->second > 0) {
        std::printf("\nRead throughput, 100 nodes per request, one client: ours %.0f nodes/s, node-opcua %.0f nodes/s\n",
                    ours->second, node->second);
        std::printf("ratio ours / node-opcua: %.1f (target: at least 10)\n", ours->second / node->second);
    }
    g_servers = nullptr;
    benchmark::Shutdown();
    return 0;
}
