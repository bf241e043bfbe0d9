// Canvas costs on a screen of 300 widgets: loading the screen record, painting the screen with
// its widgets, one undo snapshot, and handing out 10,000 live tag values. Then the large screens:
// 10,000 widgets with the resident memory each one adds, and 40,000 widgets, which are announced
// before they are built and load under a progress dialog.
//
// Targets: 300 widgets load in under 50 ms, 10,000 in under 2 s with under 15 KB resident memory
// per widget, 40,000 in under 10 s; one snapshot of the 300-widget screen under 3 ms.
//
// After the table, the figures of a mixed screen: every registered family in turn, each record
// from the family's own to_dict(), shown in a window as the studio shows it:
//   load to first paint and resident memory per widget at 300, 3,000 and 10,000 widgets (40,000
//   too when the program is given --with-40000: it takes minutes before the screens are light);
//   Run-mode entry at 300, 3,000 and 10,000 widgets, up to the first paint after it;
//   one tag bound to 1,000 and 10,000 widgets, from update_tag to painted, on the lattice above
//   (about 100 in view) and on a dense one of 28 x 30 cells (about 1,000 in view);
//   CPU of a 10,000-widget screen in Run mode over 10 s, with static values and with 500 trend
//   charts ticking;
//   load time and resident memory per widget of each family alone, 2,000 widgets, in this process
//   (after the larger screens above) and each in a fresh process of its own ("fresh"), where
//   Qt's and the allocator's caches are still cold.
// --family=NAME (repeatable) prints only those families' own figures, and --only=PART (load,
// runmode, fanout, cpu, families, fresh; repeatable) only those parts, for profiling.
// Targets: 300 widgets < 50 ms; 10,000 < 2 s; < 15 KB per widget; Run-mode entry at 10,000
// < 300 ms; fan-out to 10,000 painted < 100 ms (dense too); static screen in Run mode < 10 % of a core, with
// 500 ticking trends < 50 %; every family < 15 KB and < 0.3 ms per widget.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QTimer>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/trend.h"
#include "hmi/widgets/unregistered_widget.h"
#include "hmi/widgets/widgets.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::Json;

constexpr int kWidgets = 300;
constexpr int kTags = 100;

// Records of the kind a real screen holds: the 22 base keys and a few of the family's own,
// spread over the default grid, every third widget with a visibility tag.
Json screen_record(int count = kWidgets) {
    Json widgets = Json::array();
    for (int i = 0; i < count; ++i) {
        velquor::UnregisteredWidget proto;
        proto.tag_name = "Line1.Tag" + std::to_string(i % kTags);
        if (i % 3 == 0) proto.visibility_tag = "Line1.Show" + std::to_string(i % 10);
        Json d = proto.to_dict();
        d["type"] = i % 2 == 0 ? "NumericDisplay" : "Indicator";
        d["x"] = 40 + (i % 20) * 36;
        d["y"] = 26 + (i / 20) * 28;
        d["w"] = 34;
        d["h"] = 26;
        d["decimals"] = 2;
        d["units"] = "bar";
        d["colors"] = Json::array({"#22c55e", "#ef4444"});
        widgets.push_back(std::move(d));
    }
    Json record = Json::object();
    record["widgets"] = std::move(widgets);
    record["connections"] = Json::array();
    return record;
}

// The canvas as the studio shows it: the widget of a scroll area in a shown window.
struct HostedCanvas {
    QScrollArea area;
    Canvas* canvas = new Canvas;
    HostedCanvas() {
        area.setWidget(canvas);
        area.resize(1200, 800);
        area.show();
    }
};

// Resident set of this process in KB (Linux; 0 elsewhere).
double resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0.0;
}

// One load, and the turn of the event loop after it that destroys the previous layer.
void load_and_settle(Canvas& canvas, const Json& record) {
    canvas.load_dict(record);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_LoadScreen300(benchmark::State& state) {
    const Json record = screen_record();
    HostedCanvas host;
    for (auto _ : state) load_and_settle(*host.canvas, record);
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
}
BENCHMARK(BM_LoadScreen300)->Unit(benchmark::kMillisecond);

// 10,000 widgets; the resident memory they add is taken over the first load onto an empty canvas.
void BM_LoadScreen10000(benchmark::State& state) {
    const Json record = screen_record(10000);
    HostedCanvas host;
    double per_widget_kb = 0.0;
    for (auto _ : state) {
        if (per_widget_kb == 0.0) {
            state.PauseTiming();
            host.canvas->load_dict(Json::object());
            load_and_settle(*host.canvas, Json::object());
            const double before = resident_kb();
            state.ResumeTiming();
            load_and_settle(*host.canvas, record);
            per_widget_kb = (resident_kb() - before) / 10000.0;
        } else {
            load_and_settle(*host.canvas, record);
        }
    }
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
    state.counters["KB_per_widget"] = per_widget_kb;
}
BENCHMARK(BM_LoadScreen10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 40,000 widgets: the canvas asks before building, and shows its progress while it builds.
void BM_LoadScreen40000(benchmark::State& state) {
    const Json record = screen_record(40000);
    HostedCanvas host;
    int asked = 0;
    host.canvas->confirm_large_load = [&asked](std::size_t, std::size_t) {
        ++asked;
        return true;
    };
    bool progress_shown = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&progress_shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) progress_shown = true;
    });
    probe.start(50);
    for (auto _ : state) load_and_settle(*host.canvas, record);
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
    state.counters["asked"] = asked;
    state.counters["progress_shown"] = progress_shown ? 1 : 0;
}
BENCHMARK(BM_LoadScreen40000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PaintScreen300(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.show_zones = state.range(0) != 0;
    canvas.show();
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        canvas.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintScreen300)->Arg(0)->Arg(1)->ArgName("zones")->Unit(benchmark::kMillisecond);

void BM_SnapshotScreen300(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.save_snapshot();
    velquor::HMIWidget* w = canvas._widgets.front();
    int step = 0;
    for (auto _ : state) {
        // A real change every time, so every snapshot serialises, compares and is stored.
        w->move(100 + (++step % 2), 100);
        canvas.save_snapshot();
    }
}
BENCHMARK(BM_SnapshotScreen300)->Unit(benchmark::kMicrosecond);

void BM_UpdateTag10000(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.set_edit_mode(false);
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i) names.push_back("Line1.Tag" + std::to_string(i));
    for (int i = 0; i < 10; ++i) names.push_back("Line1.Show" + std::to_string(i));
    names.push_back("Nobody.Uses.This");
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            canvas.update_tag(names[static_cast<std::size_t>(i) % names.size()], Json(i % 7 != 0));
    }
    state.counters["updates"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateTag10000)->Unit(benchmark::kMillisecond);

// ---- Mixed screens of every registered family ---------------------------------------------------

// The default record of each registered family, in registry order.
std::vector<Json> family_records() {
    std::vector<Json> records;
    for (const std::string& name : velquor::WIDGET_REGISTRY().keys()) {
        std::unique_ptr<velquor::HMIWidget> w = velquor::WIDGET_REGISTRY().create(name);
        records.push_back(w->to_dict());
    }
    return records;
}

std::string widget_id_of(std::size_t i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032zx", i + 1);
    return id;
}

// count widgets of `families` in turn on a lattice of 120 x 80 cells, each no larger than its
// cell, every main tag one of 100 (or `fan_tag` for all of them when given); the zone grid
// covers the lattice, as a plant overview's would.
Json mixed_record(const std::vector<Json>& families, std::size_t count, const std::string& fan_tag = {}) {
    const std::size_t columns = count > 10000 ? 40 : 20;
    Json widgets = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        Json d = families[i % families.size()];
        d["widget_id"] = widget_id_of(i);
        d["x"] = static_cast<int>(40 + (i % columns) * 120);
        d["y"] = static_cast<int>(26 + (i / columns) * 80);
        d["w"] = std::min(116, d.value("w", 120));
        d["h"] = std::min(76, d.value("h", 80));
        d["tag_name"] = fan_tag.empty() ? "Line1.Tag" + std::to_string(i % kTags) : fan_tag;
        widgets.push_back(std::move(d));
    }
    const std::size_t rows = (count + columns - 1) / columns;
    Json record = Json::object();
    record["zone_cols"] = static_cast<int>(columns * 3 + 1);
    record["zone_rows"] = static_cast<int>(std::min<std::size_t>(1000, rows + 1));
    record["zone_w"] = 40;
    record["zone_h"] = 80;
    record["widgets"] = std::move(widgets);
    record["connections"] = Json::array();
    return record;
}

// The same on a dense lattice, 40 columns of 28 x 30 cells: about 1,000 widgets in the window.
Json dense_record(const std::vector<Json>& families, std::size_t count, const std::string& fan_tag) {
    Json record = mixed_record(families, count, fan_tag);
    constexpr std::size_t columns = 40;
    std::size_t i = 0;
    for (Json& d : record["widgets"]) {
        d["x"] = static_cast<int>(40 + (i % columns) * 28);
        d["y"] = static_cast<int>(26 + (i / columns) * 30);
        d["w"] = 26;
        d["h"] = 28;
        ++i;
    }
    record["zone_cols"] = static_cast<int>(columns + 1);
    record["zone_rows"] = static_cast<int>(std::min<std::size_t>(1000, count / columns + 1));
    record["zone_w"] = 28;
    record["zone_h"] = 30;
    return record;
}

// Widgets of the canvas whose rectangle meets the part of it the window shows.
std::size_t widgets_in_view(Canvas& canvas) {
    const QRect shown = canvas.visibleRegion().boundingRect();
    std::size_t n = 0;
    for (const velquor::HMIWidget* w : canvas._widgets)
        if (w->isVisible() && w->geometry().intersects(shown)) ++n;
    return n;
}

// Counts paint events anywhere in the application.
struct PaintCounter : QObject {
    long long paints = 0;
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Turns the event loop until a paint has happened since `before` and the loop has nothing more
// to do; false when nothing was painted within 5 s.
bool settle_until_painted(const PaintCounter& counter, long long before) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (counter.paints > before) {
            // The rest of the frame (a second update request of the same turn) ends here.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return true;
        }
        if (waited.elapsed() > 5000) return false;
    }
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The window of a screen in the studio: a scroll area holding the canvas, keeping the Run-mode
// trend store the trend charts read.
struct StudioWindow : QScrollArea, velquor::ChartStoreHost {
    Canvas* canvas = new Canvas;
    velquor::TrendStore trends;
    velquor::XyChartStore xy;
    StudioWindow() {
        setWidget(canvas);
        resize(1200, 800);
        show();
        QCoreApplication::processEvents();
    }
    velquor::TrendStore* trend_store() override { return &trends; }
    std::uint64_t trend_store_generation() const override { return 1; }
    velquor::XyChartStore* xy_chart_store() override { return &xy; }
    std::uint64_t xy_chart_store_generation() const override { return 1; }
};

void empty_canvas(Canvas& canvas) {
    canvas.load_dict(Json::object());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    malloc_trim(0);
}

struct LoadFigure {
    double ms = 0.0;
    double kb_per_widget = 0.0;
    bool painted = false;
};

// One load of the record onto the emptied canvas of `window`, to the first paint after it.
LoadFigure load_to_first_paint(StudioWindow& window, const Json& record, std::size_t count) {
    empty_canvas(*window.canvas);
    PaintCounter counter;
    const double before_kb = resident_kb();
    QElapsedTimer t;
    t.start();
    window.canvas->load_dict(record);
    const bool painted = settle_until_painted(counter, counter.paints);
    LoadFigure f;
    f.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    f.kb_per_widget = (resident_kb() - before_kb) / static_cast<double>(count);
    f.painted = painted;
    return f;
}

const char* verdict(double value, double target) { return value < target ? "ok" : "MISSED"; }

// One figure with its target; a target of 0 means the figure has none of its own.
void print_figure(const std::string& what, double value, const char* unit, double target, bool painted = true) {
    if (target > 0.0)
        std::printf("  %-58s %10.2f %-3s (target < %g)%s %s\n", what.c_str(), value, unit, target,
                    painted ? "" : " [no paint seen]", verdict(value, target));
    else
        std::printf("  %-58s %10.2f %-3s (no target)%s\n", what.c_str(), value, unit, painted ? "" : " [no paint seen]");
}

// Time from the first call to the first paint after it.
double ms_to_paint(const std::function<void()>& change, bool* painted) {
    PaintCounter counter;
    QElapsedTimer t;
    t.start();
    change();
    *painted = settle_until_painted(counter, counter.paints);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// CPU share of one core used by the event loop over `seconds` of wall time.
double cpu_share(int seconds, const std::function<void()>& every_100ms = {}) {
    QTimer ticker;
    if (every_100ms) {
        QObject::connect(&ticker, &QTimer::timeout, every_100ms);
        ticker.start(100);
    }
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    return 100.0 * (process_cpu_seconds() - cpu0) / (static_cast<double>(wall.nsecsElapsed()) * 1e-9);
}

bool g_with_40000 = false;
// --family=NAME (may be repeated): only these families' own figures, for profiling one of them.
std::vector<std::string> g_only_families;
// --only=PART (may be repeated): only these parts of the mixed-screen figures (load, runmode,
// fanout, cpu, families), for profiling one of them.
std::vector<std::string> g_only_parts;
bool wanted(const char* part) {
    return g_only_parts.empty() || std::find(g_only_parts.begin(), g_only_parts.end(), part) != g_only_parts.end();
}

void family_figures(const std::vector<Json>& families);
void fresh_family_figures(const std::vector<Json>& families);

void mixed_screen_figures() {
    const std::vector<Json> families = family_records();
    if (!g_only_families.empty()) {
        std::vector<Json> chosen;
        for (const Json& f : families)
            if (std::find(g_only_families.begin(), g_only_families.end(), f.value("type", "")) != g_only_families.end())
                chosen.push_back(f);
        family_figures(chosen);
        return;
    }
    std::printf("\nMixed screen of %zu registered families, round robin\n", families.size());
    if (wanted("load")) {
        StudioWindow window;
        std::vector<std::size_t> counts{300, 3000, 10000};
        if (g_with_40000) counts.push_back(40000);
        window.canvas->confirm_large_load = [](std::size_t, std::size_t) { return true; };
        for (std::size_t n : counts) {
            const Json record = mixed_record(families, n);
            LoadFigure f = load_to_first_paint(window, record, n);
            // The small screen's figure is the best of three: the first load of a process also
            // pays for Qt's first fonts and styles.
            if (n == 300)
                for (int i = 0; i < 2; ++i) {
                    const LoadFigure again = load_to_first_paint(window, record, n);
                    if (again.ms < f.ms) f.ms = again.ms;
                }
            const double target = n == 300 ? 50.0 : n == 10000 ? 2000.0 : n == 40000 ? 10000.0 : 0.0;
            print_figure("load to first paint, " + std::to_string(n) + " widgets", f.ms, "ms", target, f.painted);
            print_figure("resident memory per widget, " + std::to_string(n) + " widgets", f.kb_per_widget, "KB", 15.0);
        }
        if (!g_with_40000) std::printf("  (40,000 widgets: run with --with-40000)\n");
    }
    if (wanted("runmode")) {
        StudioWindow window;
        for (std::size_t n : {std::size_t{300}, std::size_t{3000}, std::size_t{10000}}) {
            window.canvas->load_dict(mixed_record(families, n));
            QCoreApplication::processEvents();
            bool painted = false;
            const double ms = ms_to_paint([&] { window.canvas->set_edit_mode(false); }, &painted);
            const double target = n == 10000 ? 300.0 : 0.0;
            print_figure("Run-mode entry, " + std::to_string(n) + " widgets", ms, "ms", target, painted);
            window.canvas->set_edit_mode(true);
            QCoreApplication::processEvents();
        }
    }
    if (wanted("fanout")) {
        StudioWindow window;
        for (std::size_t n : {std::size_t{1000}, std::size_t{10000}, std::size_t{0}}) {
            // 0: the dense row, 10,000 widgets of which about 1,000 are in view.
            const bool dense = n == 0;
            if (dense) n = 10000;
            window.canvas->load_dict(dense ? dense_record(families, n, "Fan.Value") : mixed_record(families, n, "Fan.Value"));
            window.canvas->set_edit_mode(false);
            QCoreApplication::processEvents();
            double best = 1e9;
            bool all_painted = true;
            for (int round = 1; round <= 3; ++round) {
                bool painted = false;
                best = std::min(best, ms_to_paint([&] { window.canvas->update_tag("Fan.Value", Json(round * 7.5)); },
                                                  &painted));
                all_painted = all_painted && painted;
            }
            const std::string what = "one tag to " + std::to_string(n) + " widgets" +
                                     (dense ? " (dense, " + std::to_string(widgets_in_view(*window.canvas)) + " in view)" : "") +
                                     ", update_tag to painted";
            print_figure(what, best, "ms", n == 10000 ? 100.0 : 0.0, all_painted);
            window.canvas->set_edit_mode(true);
        }
    }
    if (wanted("cpu")) {
        StudioWindow window;
        std::vector<Json> no_trends;
        for (const Json& f : families)
            if (f.value("type", "") != "TrendChart") no_trends.push_back(f);
        window.canvas->load_dict(mixed_record(no_trends, 10000));
        window.canvas->set_edit_mode(false);
        QCoreApplication::processEvents();
        print_figure("CPU, 10,000 widgets in Run mode, static values, 10 s", cpu_share(10), "%", 10.0);
        window.canvas->set_edit_mode(true);

        // 9,500 of the mixed families and 500 trend charts of two curves, sampled every 100 ms as
        // the main window samples them.
        Json record = mixed_record(no_trends, 9500);
        Json trend = families[0];
        for (const Json& f : families)
            if (f.value("type", "") == "TrendChart") trend = f;
        for (std::size_t i = 0; i < 500; ++i) {
            Json d = trend;
            d["widget_id"] = widget_id_of(20000 + i);
            d["x"] = static_cast<int>(40 + (i % 20) * 120);
            d["y"] = static_cast<int>(26 + (i / 20) * 80);
            d["w"] = 116;
            d["h"] = 76;
            record["widgets"][i * 19] = std::move(d);
        }
        window.canvas->load_dict(record);
        std::vector<velquor::TrendChart*> charts;
        for (velquor::HMIWidget* w : window.canvas->_widgets)
            if (auto* t = dynamic_cast<velquor::TrendChart*>(w)) charts.push_back(t);
        window.canvas->set_edit_mode(false);
        QCoreApplication::processEvents();
        double phase = 0.0;
        const double share = cpu_share(10, [&] {
            phase += 0.1;
            for (velquor::TrendChart* c : charts) {
                velquor::TrendStoreEntry& e = window.trends[c->widget_id];
                for (const velquor::TrendCurve& curve : c->curves) {
                    auto [it, fresh] = e.buffers.try_emplace(curve.tag_name, 600);
                    it->second.append(50.0 + 40.0 * std::sin(phase));
                }
                e.seq = e.seq.value_or(0) + 1;
            }
        });
        print_figure("CPU, 10,000 widgets in Run mode, " + std::to_string(charts.size()) + " trends ticking, 10 s",
                     share, "%", 50.0);
        window.canvas->set_edit_mode(true);
    }
    if (wanted("families")) family_figures(families);
    if (wanted("fresh")) fresh_family_figures(families);
}

void family_figures(const std::vector<Json>& families) {
    {
        std::printf("\nEach family alone, 2,000 widgets (load to first paint per widget, resident memory)\n");
        StudioWindow window;
        for (const Json& f : families) {
            const Json record = mixed_record({f}, 2000);
            const LoadFigure lf = load_to_first_paint(window, record, 2000);
            const double ms = lf.ms / 2000.0;
            const bool ok = ms < 0.3 && lf.kb_per_widget < 15.0;
            std::printf("  %-24s %8.3f ms %8.1f KB per widget (targets < 0.3 ms, < 15 KB)%s %s\n",
                        f.value("type", "").c_str(), ms, lf.kb_per_widget, lf.painted ? "" : " [no paint seen]",
                        ok ? "ok" : "MISSED");
        }
    }
}

// Each family in a process of its own: this program again with --family=NAME, its line passed on.
void fresh_family_figures(const std::vector<Json>& families) {
    std::printf("\nEach family alone in a fresh process, 2,000 widgets\n");
    std::fflush(stdout);
    for (const Json& f : families) {
        const std::string type = f.value("type", "");
        if (type.empty() || type.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                std::string::npos)
            continue;
        const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --family=" + type + " 2>/dev/null";
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) continue;
        char line[512];
        bool shown = false;
        while (std::fgets(line, sizeof line, child))
            if (std::strstr(line, "per widget") && std::strncmp(line, "  ", 2) == 0) {
                std::fputs(line, stdout);
                shown = true;
            }
        ::pclose(child);
        if (!shown) std::printf("  %-24s no figure\n", type.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with-40000") == 0)
            g_with_40000 = true;
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            g_only_parts.emplace_back(argv[i] + 7);
        else if (std::strncmp(argv[i], "--family=", 9) == 0)
            g_only_families.emplace_back(argv[i] + 9);
        else
            args.push_back(argv[i]);
    }
    static char no_table[] = "--benchmark_filter=^$";
    if (!g_only_families.empty() || !g_only_parts.empty()) args.push_back(no_table);
    int n = static_cast<int>(args.size());
    return velquor::bench::run_qt_benchmarks(n, args.data(), mixed_screen_figures);
}
