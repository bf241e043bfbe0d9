// Run mode against a real PLC: pymodbus on 127.0.0.1 holds a setpoint in holding register 0 and
// the studio polls it. A slow slider drag writes what the operator chose, read back by an
// independent pymodbus client, not the value the polls brought meanwhile; a combo box choice the
// PLC refuses gives way to the entry the polls bring; and a tag server that cannot start says so
// in the status bar on Run entry.
#include <QAbstractItemView>
#include <QComboBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "comms/drivers/modbus_driver.h"
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/slider_widget.h"
#include "main_window_test_support.h"
#include "peers/modbus_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

void send_mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The studio with one screen holding `widget`, bound to tag SP (holding register 0) of the peer.
struct RunModeModbus : IsolatedSettings {
    PymodbusTcpPeer peer;
    std::unique_ptr<MainWindow> w;

    explicit RunModeModbus(const std::string& refuse_writes = "") : peer(0, "", "", refuse_writes) {}

    virtual Json widget() const {
        return Json{{"type", "SliderWidget"}, {"widget_id", "s1"}, {"x", 20}, {"y", 20}, {"w", 400},
                    {"h", 80}, {"tag_name", "SP"}, {"tag_min", 0}, {"tag_max", 1000}, {"decimals", 0}};
    }

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_project.tags = Json::array({Json{{"name", "SP"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}}});
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
        w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "S1"},
                                                {"canvas", Json{{"widgets", Json::array({widget()})}}}}});
        w->_refresh_shell_panels();
        w->_current_screen = 0;
        w->_load_screen();
        w->show();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        IsolatedSettings::TearDown();
    }
};

}  // namespace

TEST_F(RunModeModbus, ASlowDragWritesTheChosenValueNotTheOnePolledMeanwhile) {
    peer.set("hr", 0, 770);
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
    auto* widget = dynamic_cast<SliderWidget*>(w->_canvas->_widgets[0]);
    ASSERT_NE(widget, nullptr);
    QSlider* slider = widget->_slider;
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() == 770; }, 5000)) << "the poll shows HR 0 = 770";

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QPoint handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    const QPoint target(slider->width() / 5, handle.y());
    send_mouse(slider, QEvent::MouseButtonPress, handle, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown());
    send_mouse(slider, QEvent::MouseMove, (handle + target) / 2, Qt::LeftButton);
    send_mouse(slider, QEvent::MouseMove, target, Qt::LeftButton);
    const int chosen = static_cast<int>(std::lround(widget->_value));
    ASSERT_LT(chosen, 500) << "the handle followed the drag";
    // Held for many polls, each bringing 770 back.
    QTest::qWait(1500);
    EXPECT_EQ(static_cast<int>(std::lround(widget->_value)), chosen);
    send_mouse(slider, QEvent::MouseButtonRelease, target, Qt::NoButton);

    PeerProcess reader({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_read_hr.py",
                        std::to_string(peer.port()), "0"});
    ASSERT_EQ(reader.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));
    reader.write_line("wait " + std::to_string(chosen) + " 3.0");
    std::optional<std::string> answer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (answer = reader.read_line(std::chrono::milliseconds(10))).has_value(); },
                                6000));
    EXPECT_EQ(*answer, "HR " + std::to_string(chosen));
    // The next polls bring the written value, so the slider stays where it was let go.
    QTest::qWait(500);
    EXPECT_EQ(slider->value(), chosen);
}

// A PLC that lets the panel read holding register 0 but answers every write to it with
// "illegal data address", and a combo box of the four default entries (values 0 to 3) on it.
struct RunModeModbusRefusedWrite : RunModeModbus {
    RunModeModbusRefusedWrite() : RunModeModbus("hr:0") {}
    Json widget() const override {
        return Json{{"type", "ComboBoxWidget"}, {"widget_id", "c1"}, {"x", 20}, {"y", 20}, {"w", 240},
                    {"h", 60}, {"tag_name", "SP"}};
    }
};

TEST_F(RunModeModbusRefusedWrite, AComboBoxChoiceThePlcRefusesGivesWayToTheEntryThePollsBring) {
    peer.set("hr", 0, 2);
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
    auto* combo = dynamic_cast<ComboBoxWidget*>(w->_canvas->_widgets[0]);
    ASSERT_NE(combo, nullptr);
    QComboBox* list = combo->_combo;
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->currentText() == "List Item 3"; }, 5000))
        << "the poll shows HR 0 = 2; shown: " << list->currentText().toStdString();

    // The operator steps one entry down in the opened list and confirms it.
    combo->_show_popup();
    QApplication::processEvents();
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Return);
    // Looked at before the event loop runs again: the next poll, which may already be waiting
    // in it on a busy machine, rightly brings the PLC's entry back at once.
    EXPECT_EQ(list->currentText(), "List Item 4") << "the pick shows at once";
    QApplication::processEvents();

    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.driver->last_error().find("write") != std::string::npos; }, 5000))
        << "the PLC refused the write; last error: " << w->_conn.driver->last_error();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->currentText() == "List Item 3"; }, 5000))
        << "the polls bring HR 0 = 2 again; shown: " << list->currentText().toStdString();
    // And it stays there: later polls of the same value change nothing.
    QTest::qWait(500);
    EXPECT_EQ(list->currentText(), "List Item 3");
}

// Run entry against the same PLC with the web viewer's port taken by another server: the
// failure is in the status bar once Run mode has started, as the other tag servers' are.
TEST_F(RunModeModbus, AWebViewerWhosePortIsTakenIsReportedOnRunEntry) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", port}};
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    QTest::qWait(1500);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Web Viewer failed to start (port " + QString::number(port)))
        << w->statusBar()->currentMessage().toStdString();
}
