// The external compile with a compiler that prints 100,000 lines, against the same output read
// from the same script through a bare posix_spawn and pipe. Target: under 1 s, ratio at most 2.
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_timing.h"
#include "deploy/runtime_builder.h"
#include "peers/fake_compiler.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the child gets the same environment as this process.
extern char** environ;

namespace fs = std::filesystem;
using namespace velquor;

namespace {

constexpr int LINES = 100000;

// A throwaway source tree with the entry file and icon that the build is given. root is
// initialized from dir and so must stay declared after it. The one fake compiler serves both
// measurements, which keeps script and line count equal.
struct Workspace {
    test::TempDir dir;
    fs::path root = dir / "velquor";
    std::shared_ptr<test::FakeCompiler> compiler = std::make_shared<test::FakeCompiler>();
    Workspace() {
        test::write_file(root / "src" / "run_runtime.cpp", "int main() {}\n");
        fs::create_directories(root / "branding");
        fs::copy_file(fs::path(VELQUOR_SOURCE_DIR) / "branding" / "velquor.ico", root / "branding" / "velquor.ico");
        compiler->fake_options = {"--fake-count", std::to_string(LINES)};
    }
    void compile() {
        deploy::BuildSettings s;
        s.environment = compiler;
        deploy::_external_compile(root, root / "src" / "run_runtime.cpp", "Velquor_Runtime.exe", "Velquor Runtime",
                                  "1.11.244", s);
    }
    // The same script and arguments, its output read and dropped.
    void bare() {
        deploy::CompileRequest r{root, root / "src" / "run_runtime.cpp", "Velquor", "Velquor Runtime", "1.11.244",
                                 "branding/velquor.ico", root / "dist"};
        std::vector<std::string> cmd = compiler->compiler_command(r);
        std::vector<char*> argv;
        // The pointers refer into the strings of cmd, so cmd must stay alive and unchanged until
        // the spawn; the list has to end with a null pointer.
        for (auto& a : cmd) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error both go into the pipe, so one read loop takes
        // everything the script prints.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = -1;
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char buf[65536];
        std::size_t total = 0;
        // Read returns 0 once no write end is open, which is why the parent closed its own copy
        // first. Draining before waitpid matters too: a pipe holds far less than 100,000 lines, so
        // a child that nobody reads from would block and never exit.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(total);
    }
};

// Built on first use and shared by both benchmarks and the closing figures, then removed at exit.
Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_ExternalCompile100kLines(benchmark::State& state) {
    for (auto _ : state) workspace().compile();
}
BENCHMARK(BM_ExternalCompile100kLines)->Unit(benchmark::kMillisecond);

void BM_BareSpawnAndPipe100kLines(benchmark::State& state) {
    for (auto _ : state) workspace().bare();
}
BENCHMARK(BM_BareSpawnAndPipe100kLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_then_print(argc, argv, [] {
        const double compile = bench::best_of(5, [] { workspace().compile(); });
        const double bare = bench::best_of(5, [] { workspace().bare(); });
        std::printf("external compile, %d lines: %.3f s (target < 1 s)\n", LINES, compile);
        std::printf("bare spawn and pipe, same output: %.3f s\n", bare);
        std::printf("ratio: %.2f (target <= 2)\n", compile / bare);
    });
}
