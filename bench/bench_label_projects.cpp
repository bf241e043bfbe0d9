// The label program's project routes on a label of 80,000 keys, through every layer of its API
// (header checks, model validation, the store, the answer): well under a second each.
//
//   bench_label_projects [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "backend/api.h"
#include "core/json_codec.h"

namespace {

namespace fs = std::filesystem;
using velquor::Json;
using velquor::backend::HttpRequest;
using velquor::backend::VornelApi;

constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t PORT = 8000;

// Every instance works in its own randomly named temp directory, so the save and load benchmarks
// never see each other's projects.
class Fixture {
public:
    Fixture() {
        std::random_device rd;
        _dir = fs::temp_directory_path() / ("bench-label-projects-" + std::to_string(rd()));
        fs::create_directories(_dir / "frontend");
        std::ofstream(_dir / "frontend" / "index.html") << "<!doctype html>";
        api = std::make_unique<VornelApi>(velquor::backend::ApiOptions{
            _dir / "frontend", _dir / "Projects", _dir, _dir / "vornel", TOKEN, "1"});
        // Must be the same port that request() puts in the Host header. No socket is opened, since
        // the benchmarks call handle() directly.
        api->set_port(PORT);
    }
    ~Fixture() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    HttpRequest request(const std::string& method, const std::string& target, std::string body = "") const {
        HttpRequest r;
        r.method = method;
        r.target = target;
        r.headers = {{"Host", "127.0.0.1:" + std::to_string(PORT)}, {"X-Vornel-Token", TOKEN}};
        // Only a request with a body declares a content type, so the GET goes out with Host and
        // token alone.
        if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
        r.body = std::move(body);
        return r;
    }

    std::unique_ptr<VornelApi> api;

private:
    fs::path _dir;
};

// A label whose spec map holds `keys` members, as a page that keeps a value per field does.
std::string big_label(int keys) {
    Json spec = Json::object();
    auto& members = *spec.get_ptr<Json::object_t*>();
    members.reserve(static_cast<std::size_t>(keys));
    // Appending straight to the member list skips any lookup for an existing key. That is sound
    // only because i makes each name unique: field_0 to field_79999 for 80,000 keys.
    for (int i = 0; i < keys; ++i) members.emplace_back("field_" + std::to_string(i), "value " + std::to_string(i));
    return velquor::json_dumps(Json{{"printer_type", "zebra"}, {"spec", std::move(spec)}});
}

void SaveLabelOf80000Keys(benchmark::State& state) {
    Fixture f;
    // Built once outside the loop, so generating the label is not timed. From the second iteration
    // on, the POST names a project that has already been saved.
    const auto req = f.request("POST", "/api/projects/Big", big_label(80000));
    for (auto _ : state) {
        const auto r = f.api->handle(req);
        // Without this check, a quickly rejected request would pass for a fast save.
        if (r.status != 200) throw std::runtime_error("save failed: " + r.body.substr(0, 200));
        benchmark::DoNotOptimize(r.body.size());
    }
}
BENCHMARK(SaveLabelOf80000Keys)->Unit(benchmark::kMillisecond);

void LoadLabelOf80000Keys(benchmark::State& state) {
    Fixture f;
    // One untimed save gives the GET a project to load.
    if (f.api->handle(f.request("POST", "/api/projects/Big", big_label(80000))).status != 200)
        throw std::runtime_error("save failed");
    const auto req = f.request("GET", "/api/projects/Big");
    for (auto _ : state) {
        const auto r = f.api->handle(req);
        if (r.status != 200) throw std::runtime_error("load failed");
        benchmark::DoNotOptimize(r.body.size());
    }
}
BENCHMARK(LoadLabelOf80000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
