#pragma once
// Test fixtures of the chart widgets: a small top-level window that keeps a trend store, as the
// main window does, and trend entries built from plain lists.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "hmi/widgets/chart_common.h"

namespace velquor::test {

class FakeStoreHost : public QWidget, public ChartStoreHost {
public:
    TrendStore store;
    std::uint64_t generation = 1;

    TrendStore* trend_store() override { return &store; }
    std::uint64_t trend_store_generation() const override { return generation; }
};

// A ring of `capacity` holding these values, oldest first.
inline SampleRing<double> ring_of(const std::vector<double>& values, std::size_t capacity = 1000) {
    SampleRing<double> r(capacity);
    for (double v : values) r.append(v);
    return r;
}

// 0, 1, ..., n - 1 (plus `offset`).
inline std::vector<double> ramp(std::size_t n, double offset = 0.0) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(offset + static_cast<double>(i));
    return v;
}

inline TrendStoreEntry entry_of(std::vector<std::pair<std::string, std::vector<double>>> tags,
                                std::optional<std::int64_t> seq) {
    TrendStoreEntry e;
    for (auto& [tag, values] : tags) e.buffers.emplace(tag, ring_of(values));
    e.seq = seq;
    return e;
}

}  // namespace velquor::test
