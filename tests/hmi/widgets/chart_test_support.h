#pragma once
// Test fixtures of the chart widgets: a small top-level window that keeps a trend store, as the
// main window does, and trend entries built from plain lists.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <QtTest/QTest>

#include "core/json_codec.h"
#include "hmi/paint_counter.h"
#include "hmi/widgets/chart_common.h"

namespace velquor::test {

class FakeStoreHost : public QWidget, public ChartStoreHost {
public:
    TrendStore store;
    std::uint64_t generation = 1;

    XyChartStore xy_store;
    std::uint64_t xy_generation = 1;

    TrendStore* trend_store() override { return &store; }
    std::uint64_t trend_store_generation() const override { return generation; }
    XyChartStore* xy_chart_store() override { return &xy_store; }
    std::uint64_t xy_chart_store_generation() const override { return xy_generation; }
};

// What python3 prints (one JSON text) when it runs `script` with `input` as JSON on its stdin.
inline Json python_json(const char* script, const Json& input) {
    QProcess p;
    p.start(QStringLiteral(VELQUOR_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script)});
    const std::string in = json_dumps(input);
    p.write(in.data(), static_cast<qint64>(in.size()));
    p.closeWriteChannel();
    p.waitForFinished(30000);
    const QByteArray out = p.readAllStandardOutput();
    return json_loads(std::string(out.constData(), static_cast<std::size_t>(out.size())));
}

// Shows a top-level window and waits until it can be painted.
inline bool show_window(QWidget& window) {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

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
