// Static graphics paint costs: a Fit repaint of a large embedded picture once its scaled copy
// exists, against the smooth scale every repaint would otherwise make; and one paint of a P&ID
// symbol, a ruler and a shape at their default sizes.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "hmi/widgets/image_widget.h"
#include "hmi/widgets/pid_symbol.h"
#include "hmi/widgets/ruler_widget.h"
#include "hmi/widgets/shape.h"
#include "qt_bench_main.h"

namespace {

// A 4000 x 3000 photo-like picture (a gradient, so the scaler has real work) as embedded text.
std::string large_picture() {
    QImage img(4000, 3000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    p.fillRect(img.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

const std::string& picture() {
    static const std::string data = large_picture();
    return data;
}

// Repaints the widget into an image of its size, as a screen repaint does.
void paint_loop(benchmark::State& state, QWidget& w) {
    QImage target(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&target);  // first paint: fonts, pending resize, any cache
    for (auto _ : state) {
        target.fill(Qt::transparent);
        w.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_ImageFitRepaintCached(benchmark::State& state) {
    velquor::ImageWidget w;
    w.image_data = picture();
    w._reload_pixmap();
    paint_loop(state, w);
}
BENCHMARK(BM_ImageFitRepaintCached)->Unit(benchmark::kMillisecond);

// What every Fit repaint would cost without the cached copy: the smooth scale of the source.
void BM_ImageFitSmoothScaleUncached(benchmark::State& state) {
    velquor::ImageWidget w;
    w.image_data = picture();
    w._reload_pixmap();
    for (auto _ : state) {
        const QPixmap s = w._pixmap.scaled(QSize(160, 120), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(s.cacheKey());
    }
}
BENCHMARK(BM_ImageFitSmoothScaleUncached)->Unit(benchmark::kMillisecond);

void BM_PIDSymbolPaint(benchmark::State& state) {
    velquor::PIDSymbolWidget w;
    const std::string_view name = velquor::PID_SYMBOLS[static_cast<std::size_t>(state.range(0))];
    w.set_symbol_type(velquor::Json(name));
    state.SetLabel(velquor::Json(name).get<std::string>());
    paint_loop(state, w);
}
BENCHMARK(BM_PIDSymbolPaint)->DenseRange(0, static_cast<int>(velquor::PID_SYMBOLS.size()) - 1)->Unit(benchmark::kMicrosecond);

void BM_RulerPaint(benchmark::State& state) {
    velquor::RulerWidget w;
    w.set_single_tag("Level");
    w.set_value(velquor::Json(4.2));
    paint_loop(state, w);
}
BENCHMARK(BM_RulerPaint)->Unit(benchmark::kMicrosecond);

void BM_ShapePaint(benchmark::State& state) {
    velquor::ShapeWidget w;
    w.shape_type = velquor::Json(velquor::SHAPE_TYPES[static_cast<std::size_t>(state.range(0))]);
    state.SetLabel(w.shape_type.get<std::string>());
    paint_loop(state, w);
}
BENCHMARK(BM_ShapePaint)->DenseRange(0, static_cast<int>(velquor::SHAPE_TYPES.size()) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
