// The Connect Pipe tool with real P&ID symbols: it joins them and names them by caption, else by
// symbol kind.
#include "hmi/canvas/canvas_test_support.h"
#include "hmi/widgets/pid_symbol.h"
#include "hmi/widgets/shape.h"

namespace velquor::test {
namespace {

class PIDSymbolPipes : public CanvasTest {};

TEST_F(PIDSymbolPipes, ConnectsTwoSymbolsAndNamesThemByLabel) {
    auto* pump = add<PIDSymbolWidget>(100, 100, 100, 100);
    pump->widget_label = "P-101";
    auto* valve = add<PIDSymbolWidget>(400, 100, 100, 100);
    valve->widget_label.clear();
    valve->set_symbol_type("Control Valve");
    QSignalSpy feedback(&canvas, &Canvas::connect_feedback);
    canvas.set_connect_mode(true);

    QTest::mousePress(pump, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(pump, QPoint(350, 50));
    QTest::mouseRelease(pump, Qt::LeftButton, {}, QPoint(350, 50));  // over the valve

    ASSERT_EQ(canvas._connections.size(), 1u);
    EXPECT_EQ(canvas._connections.front()["from_id"], pump->widget_id);
    EXPECT_EQ(canvas._connections.front()["to_id"], valve->widget_id);
    ASSERT_GE(feedback.count(), 1);
    EXPECT_EQ(feedback.last()[0].toString(), QStringLiteral("Pipe connected: \"P-101\" -> \"Control Valve\""));
    // A symbol with neither caption nor kind text is "symbol".
    valve->set_symbol_type("");
    EXPECT_EQ(Canvas::_pid_label(valve), "symbol");
}

TEST_F(PIDSymbolPipes, OtherStaticGraphicsAreRefused) {
    auto* pump = add<PIDSymbolWidget>(100, 100, 100, 100);
    auto* shape = add<ShapeWidget>(400, 100);
    QSignalSpy feedback(&canvas, &Canvas::connect_feedback);
    canvas.set_connect_mode(true);
    QTest::mousePress(pump, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(pump, Qt::LeftButton, {}, QPoint(330, 20));  // over the shape
    EXPECT_TRUE(canvas._connections.empty());
    EXPECT_EQ(feedback.last()[0].toString(), QStringLiteral("Only P&ID Symbol widgets can be connected with a pipe."));
    (void)shape;
}

}  // namespace
}  // namespace velquor::test
