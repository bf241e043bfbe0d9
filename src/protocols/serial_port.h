#pragma once
// A serial port in raw mode on its native descriptor (termios), every wait bounded by poll().
// Reads are buffered: one poll() and read() fetch whatever has arrived, and read_byte() hands it
// out a byte at a time, so each byte still waits at most one read timeout while a fast stream
// costs one system call pair per chunk rather than per byte.
//
// One handle per port: TIOCEXCL refuses other opens of the tty, and an exclusive flock() on the
// descriptor refuses a second open of this program or any other that asks, root included (root
// passes TIOCEXCL).
//
// Threads: one reader at a time; writes may come from another thread at the same time (the line
// is full duplex). close() may be called from any thread and wakes a waiting reader or writer at
// once; the descriptor itself goes with the last holder of the shared_ptr.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::protocols {

// A failure of the port itself (missing, held elsewhere, a refused setting, unplugged, closed).
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const std::string& what, int error_number = 0)
        : std::runtime_error(what), _errno(error_number) {}
    int error_number() const { return _errno; }

private:
    int _errno;
};

struct SerialSettings {
    std::string port;
    long baudrate = 9600;
    std::string parity = "N";  // "N", "E" or "O"
    double stopbits = 1;       // 1 or 2
    int bytesize = 8;          // 5 to 8
    double timeout_s = 1.0;    // the longest wait for each byte
};

class SerialPort {
public:
    // Opens and configures the port: raw mode, the given line settings, no flow control, input
    // and output flushed. Throws std::invalid_argument for a setting outside what the port
    // accepts, SerialError when the port cannot be opened or is held by another handle.
    static std::shared_ptr<SerialPort> open(const SerialSettings& settings);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The next byte, waiting at most the read timeout: nullopt when none came. Throws
    // SerialError for a failing port and once the port was closed.
    std::optional<unsigned char> read_byte();
    // The same, waiting at most `timeout_ms` instead of the read timeout.
    std::optional<unsigned char> read_byte(int timeout_ms);
    // Writes every byte (no write timeout, as the line has no flow control to stall it for
    // long); throws SerialError for a failing or closed port.
    void write_all(std::string_view bytes);
    // Drops every byte received and not yet read, in the buffer and in the system's queue.
    void discard_input();
    // Ends all use of the port; any thread, any number of times. Waiting calls return at once.
    void close() noexcept;
    bool is_closed() const { return _closed.load(); }
    const SerialSettings& settings() const { return _settings; }

private:
    SerialPort(int fd, int wake_read, int wake_write, SerialSettings settings);
    // Waits for `events` on the port or for close(); returns false when the wait ran out.
    bool wait_for(short events, int timeout_ms);

    const int _fd;
    const int _wake_read;
    const int _wake_write;
    const SerialSettings _settings;
    std::atomic<bool> _closed{false};
    unsigned char _buf[4096];
    std::size_t _pos = 0;
    std::size_t _len = 0;
};

struct SerialPortInfo {
    std::string device;       // "/dev/ttyUSB0"
    std::string description;  // the driver's name where the system tells it, else empty
};

// Makes `fd` (an open tty) this program's only handle on its port: an exclusive flock() that
// fails at once when another handle holds it, then TIOCEXCL. For descriptors another library
// opened (the Modbus RTU client's). Throws SerialError naming `port`; the caller closes `fd`.
void claim_serial_descriptor(int fd, const std::string& port);

// The serial ports of the machine, for pickers and finders; a seam so that tests and other
// systems can supply their own.
class SerialPortLister {
public:
    virtual ~SerialPortLister() = default;
    virtual std::vector<SerialPortInfo> list_ports() const = 0;
};

// Linux: the ttyS, ttyUSB and ttyACM entries of /sys/class/tty that have a device behind them,
// sorted by name. `sys_root` and `dev_root` are seams for tests.
class SysfsSerialPortLister : public SerialPortLister {
public:
    explicit SysfsSerialPortLister(std::string sys_root = "/sys/class/tty", std::string dev_root = "/dev")
        : _sys_root(std::move(sys_root)), _dev_root(std::move(dev_root)) {}
    std::vector<SerialPortInfo> list_ports() const override;

private:
    std::string _sys_root;
    std::string _dev_root;
};

// The lister of this machine.
const SerialPortLister& system_serial_port_lister();

}  // namespace velquor::protocols
