// The login waits for one password check: 100000 PBKDF2-HMAC-SHA256 rounds on the GUI thread.
// Target: well under 100 ms per verify_password, so a login never feels stuck.
#include <benchmark/benchmark.h>

#include <string>

#include "hmi/run_mode/security.h"

namespace {

void BM_VerifyPassword(benchmark::State& state) {
    const auto [hash, salt] = velquor::hash_password("operator-password");
    for (auto _ : state) benchmark::DoNotOptimize(velquor::verify_password("operator-password", hash, salt));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// A user without a password: no hashing at all.
void BM_VerifyWithoutStoredPassword(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velquor::verify_password("anything", "", ""));
}
BENCHMARK(BM_VerifyWithoutStoredPassword);

}  // namespace

BENCHMARK_MAIN();
