// The deploy's folder upload and its log stream against a throw-away OpenSSH server on loopback:
// `_upload_dir` of a 50 MB tree (a few large files and many small ones), with OpenSSH's own
// `sftp -b` sending the same tree in the same run as the reference, and the delay between a line
// printed on the panel and its arrival at on_log.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench_timing.h"
#include "deploy/device_deploy.h"
#include "deploy/device_deploy_ssh.h"
#include "peers/sshd_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::device_deploy;

namespace {

constexpr double MB = 1e6;

struct Bench {
    test::TempDir tmp;
    test::ScopedEnv app_data{"LOCALAPPDATA", tmp.path().c_str()};
    test::ScopedEnv no_agent{"SSH_AUTH_SOCK", nullptr};
    test::SshdPeer sshd{tmp.path(), test::free_loopback_port()};
    std::filesystem::path tree = tmp / "tree";
    std::uintmax_t tree_bytes = 0;

    Bench() {
        std::filesystem::create_directories(tmp / "client_ssh");
        std::filesystem::copy_file(tmp / "client_key", tmp / "client_ssh" / "id_ed25519");
        set_ssh_settings({tmp / "client_ssh", std::chrono::seconds(15)});
        // Four 10 MB libraries and 2,500 small files of 4 KB in 25 folders: 50 MB.
        std::string big(10'000'000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int i = 0; i < 4; ++i) write(tree / ("lib" + std::to_string(i) + ".so"), big);
        const std::string small(4000, 's');
        for (int d = 0; d < 25; ++d)
            for (int f = 0; f < 100; ++f)
                write(tree / ("assets" + std::to_string(d)) / ("f" + std::to_string(f) + ".png"), small);
    }
    void write(const std::filesystem::path& p, const std::string& data) {
        test::write_file(p, data);
        tree_bytes += data.size();
    }
    std::unique_ptr<SshClient> connect() { return _connect_ssh("127.0.0.1", sshd.port(), "root", ""); }
};

Bench& peer() {
    static Bench b;
    return b;
}

double upload_seconds() {
    auto& b = peer();
    auto client = b.connect();
    SftpSession sftp(*client);
    std::filesystem::remove_all(b.tmp / "up");
    return bench::best_of(1, [&] { _upload_dir(sftp, b.tree, (b.tmp / "up").string(), [](const std::string&) {}); });
}

// OpenSSH's client sending the same tree: one recursive put.
double openssh_seconds() {
    auto& b = peer();
    std::filesystem::remove_all(b.tmp / "ref");
    std::filesystem::create_directories(b.tmp / "ref");
    test::write_file(b.tmp / "batch", "put -r " + test::shell_word(b.tree.string()) + " " +
                                          test::shell_word((b.tmp / "ref").string()) + "\n");
    const std::string cmd = "sftp -q -b " + test::shell_word((b.tmp / "batch").string()) + " -i " +
                            test::shell_word((b.tmp / "client_key").string()) +
                            " -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o BatchMode=yes -P " +
                            std::to_string(b.sshd.port()) + " root@127.0.0.1 >/dev/null 2>&1";
    return bench::best_of(1, [&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sftp -b failed\n");
    });
}

void BM_UploadTree(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(upload_seconds());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * peer().tree_bytes));
}
BENCHMARK(BM_UploadTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Each remote line carries the panel's clock at the moment it was printed (same machine).
std::vector<double> line_delays_ms() {
    auto client = peer().connect();
    std::vector<double> delays;
    _run(*client, "for i in $(seq 40); do date +%s%N; sleep 0.02; done", [&](const std::string& line) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        delays.push_back(static_cast<double>(now - std::stoll(line)) / 1e6);
    });
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_then_print(argc, argv, [] {
        const double mb = static_cast<double>(peer().tree_bytes) / MB;
        const double ours = std::min(upload_seconds(), upload_seconds());
        const double theirs = std::min(openssh_seconds(), openssh_seconds());
        std::printf("upload of %.1f MB (%d files): _upload_dir %.1f MB/s (target >= 20), sftp -b %.1f MB/s, "
                    "ratio %.2f\n",
                    mb, 2504, mb / ours, mb / theirs, theirs / ours);
        std::vector<double> d = line_delays_ms();
        std::sort(d.begin(), d.end());
        if (!d.empty())
            std::printf("line to on_log: median %.1f ms, worst %.1f ms over %zu lines (target < 100 ms)\n",
                        d[d.size() / 2], d.back(), d.size());
    });
}
