#pragma once
// The Modbus RTU device address utility: reads and changes the slave address of a device that
// keeps it in a command register (read holding register, write single register; Waveshare's RTU
// I/O modules use register 0x4000). Every operation opens its own short serial connection with
// the connection page's settings and closes it again; failures end in a line of the log.
#include <memory>

#include <QDialog>

#include "comms/modbus_rtu_command.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace velquor {

class ModbusAddressUtilityDialog : public QDialog {
    Q_OBJECT

public:
    // How long each request waits for its answer.
    static constexpr int RESPONSE_TIMEOUT_MS = 2000;

    ModbusAddressUtilityDialog(const QString& serial_port, int baudrate, const QString& parity, int stopbits,
                               int bytesize, int unit_id, QWidget* parent = nullptr);

    // The confirmation of Set (tests script it).
    LogicPrompts prompts = LogicPrompts::standard();

    void _log(const QString& line);
    // The command register; throws std::invalid_argument with the register message.
    int _parse_reg() const;
    void _on_read();
    void _on_set();

    ModbusRtuLine _conn;
    QLineEdit* _cmd_reg = nullptr;
    QSpinBox* _known_id = nullptr;
    QSpinBox* _new_id = nullptr;
    QPlainTextEdit* _status = nullptr;
    QPushButton *_btn_read = nullptr, *_btn_set = nullptr, *_btn_close = nullptr;

signals:
    void address_changed(int address);

private:
    std::unique_ptr<ModbusRtuCommandLink> _open_client() const;
};

}  // namespace velquor
