// The login waits for one password check: 100000 PBKDF2-HMAC-SHA256 rounds on the GUI thread.
// Target: well under 100 ms per verify_password, so a login never feels stuck, and within 10 % of
// python3's hashlib.pbkdf2_hmac on the same machine (timed at the end, printed with the ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "session/access/security.h"

namespace {

// The best of five single derivations in python3, in milliseconds; negative when it cannot run.
double python_hashlib_ms() {
    const std::string cmd = std::string("'") + VELQUOR_PYTHON +
                            "' -c \"import hashlib, timeit; print(min(timeit.repeat(lambda: hashlib.pbkdf2_hmac("
                            "'sha256', b'operator-password', bytes(16), 100000), number=1, repeat=5)) * 1000)\"";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    ::pclose(p);
    return ms;
}

struct Figures {
    double best_verify_ms = 0;
    ~Figures() {
        if (best_verify_ms <= 0) return;
        const double py = python_hashlib_ms();
        std::printf("\nverify_password: %.2f ms (best run)\n", best_verify_ms);
        if (py > 0)
            std::printf("python3 hashlib.pbkdf2_hmac: %.2f ms; ratio %.2f (target <= 1.10)\n", py, best_verify_ms / py);
        else
            std::printf("python3 hashlib.pbkdf2_hmac: could not run %s\n", VELQUOR_PYTHON);
    }
} figures;

void BM_VerifyPassword(benchmark::State& state) {
    const auto [hash, salt] = velquor::hash_password("operator-password");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(velquor::verify_password("operator-password", hash, salt));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (figures.best_verify_ms <= 0 || ms < figures.best_verify_ms) figures.best_verify_ms = ms;
    }
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// A user without a password: no hashing at all.
void BM_VerifyWithoutStoredPassword(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velquor::verify_password("anything", "", ""));
}
BENCHMARK(BM_VerifyWithoutStoredPassword);

}  // namespace

BENCHMARK_MAIN();
