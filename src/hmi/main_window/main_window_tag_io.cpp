// MainWindow: the slots of the tag I/O routing. They stay on the window, where the widgets and the
// write wiring find them by signature; TagIO does the work.
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"

namespace velquor {

void MainWindow::_on_tag_received(const QString& tag_name, const Json& value) { _tag_io.on_tag_received(tag_name, value); }

void MainWindow::_on_soft_plc_tag_changed(const QString& tag_name, const QString& address) {
    _tag_io.router->on_soft_plc_tag_changed(to_std(tag_name), to_std(address));
}

void MainWindow::_on_widget_write(const QString& tag, const Json& value) { _tag_io.on_widget_write(tag, value); }

void MainWindow::_on_opcua_tag_written(const QString& tag, const Json& value) {
    const std::string name = to_std(tag);
    _tag_io.router->on_external_write(ExternalWriter::OpcUaClient, name, value, _tag_servers.take_opcua_answer(name));
}

void MainWindow::_on_label_tag_written(const QString& tag, const Json& value) {
    _tag_io.router->on_external_write(ExternalWriter::LabelBridge, to_std(tag), value);
}

void MainWindow::_queue_label_bridge_write(const QString& tag, const Json& value, WriteAnswerCallback answer) {
    QMetaObject::invokeMethod(
        this,
        [this, tag, value, answer = std::move(answer)]() mutable {
            _tag_io.router->on_external_write(ExternalWriter::LabelBridge, to_std(tag), value, std::move(answer));
        },
        Qt::QueuedConnection);
}

void MainWindow::_on_tag_list_changed() { _tag_io.on_tag_list_changed(); }

}  // namespace velquor
