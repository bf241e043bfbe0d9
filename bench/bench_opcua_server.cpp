// The OPC UA server service's update_tag on the caller's thread, the call the GUI thread makes
// for every exposed tag change: it must only hand the value over, never wait for the server.
// 500 exposed tags on 127.0.0.1 (any free port), no client connected.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/comms/opcua_server.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();
