/*
 * Opens a tty for exclusive raw use, moves bytes through it and lists the serial devices that
 * sysfs shows. open() checks the settings, claims the descriptor, configures the line and creates
 * a wake pipe, then hands the descriptors to a SerialPort. Reads and writes on the non-blocking
 * descriptor wait in wait_for(), which polls the port and the pipe together. close() only sets
 * _closed and writes to the pipe. The descriptors stay open until the destructor, so a thread
 * still in poll() cannot meet a reused descriptor number.
 */
#include "protocols/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velquor::protocols {

namespace {

// termios takes a constant rather than the number, so a rate outside this table, such as 14400, is
// refused. check_settings() calls this only for the throw, open() for the value.
speed_t speed_for(long baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        default: break;
    }
    throw std::invalid_argument("invalid baud rate: " + std::to_string(baud));
}

// Runs before the device is opened, so a bad setting leaves no descriptor to release and no line
// state changed.
void check_settings(const SerialSettings& s) {
    (void)speed_for(s.baudrate);
    if (s.parity != "N" && s.parity != "E" && s.parity != "O")
        throw std::invalid_argument("invalid parity: '" + s.parity + "' (expected N, E or O)");
    // stopbits is a double, so 1.5 can arrive here and is refused; CSTOPB only chooses between one
    // and two.
    if (s.stopbits != 1 && s.stopbits != 2) throw std::invalid_argument("invalid stop bits: " + std::to_string(s.stopbits));
    if (s.bytesize < 5 || s.bytesize > 8) throw std::invalid_argument("invalid data bits: " + std::to_string(s.bytesize));
    // NaN would pass both range comparisons, hence isfinite(). The cap of 86400 s is 86,400,000
    // ms, which fits the int that poll() takes.
    if (!std::isfinite(s.timeout_s) || s.timeout_s < 0 || s.timeout_s > 86400)
        throw std::invalid_argument("invalid timeout: " + std::to_string(s.timeout_s));
}

std::string open_failure(const std::string& port, int err) {
    std::string text = "could not open port '" + port + "': " + std::strerror(err);
    // A name from a Windows project ("COM1") names nothing here.
    if (err == ENOENT && port.find('/') == std::string::npos)
        text += " (serial ports on this system are device paths such as /dev/ttyUSB0)";
    return text;
}

}  // namespace

void claim_serial_descriptor(int fd, const std::string& port) {
    // The lock belongs to the open file description, so closing the descriptor releases it and no
    // unlock is needed when a later step fails.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        throw SerialError("could not open port '" + port + "': " +
                              (err == EWOULDBLOCK ? std::string("port is already in use") : std::strerror(err)),
                          err);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        throw SerialError("could not open port '" + port + "': " + std::strerror(err), err);
    }
}

std::shared_ptr<SerialPort> SerialPort::open(const SerialSettings& settings) {
    check_settings(settings);
    // O_NOCTTY keeps the tty from becoming the controlling terminal, O_NONBLOCK keeps open() from
    // waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(settings.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SerialError(open_failure(settings.port, errno), errno);
    auto fail = [&](const std::string& what, int err) {
        ::close(fd);
        throw SerialError("could not open port '" + settings.port + "': " + what, err);
    };
    if (!::isatty(fd)) fail("not a serial port", ENOTTY);
    // claim_serial_descriptor() leaves fd open when it throws, so it is closed here and the same
    // exception travels on.
    try {
        claim_serial_descriptor(fd, settings.port);
    } catch (...) {
        ::close(fd);
        throw;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) fail(std::strerror(errno), errno);
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a three-wire cable works; CREAD enables the
    // receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // Cleared first because the choices below are OR-ed in: a leftover CS8 combined with CS7 would
    // still read as CS8. For 7 data bits, even parity and 1 stop bit the result is CS7 | PARENB
    // with CSTOPB clear.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= settings.bytesize == 5 ? CS5 : settings.bytesize == 6 ? CS6 : settings.bytesize == 7 ? CS7 : CS8;
    if (settings.parity == "E") tio.c_cflag |= PARENB;
    if (settings.parity == "O") tio.c_cflag |= PARENB | PARODD;
    if (settings.stopbits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (settings.parity != "N") tio.c_iflag |= INPCK;
    // With both at zero read() returns at once with what is there, which leaves the waiting to
    // poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speed_for(settings.baudrate);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // The flush comes after the new settings take effect, so bytes received under the old ones are
    // dropped too.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) fail(std::strerror(errno), errno);
    ::tcflush(fd, TCIOFLUSH);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) fail(std::strerror(errno), errno);
    // The constructor is private, which rules out make_shared here.
    return std::shared_ptr<SerialPort>(new SerialPort(fd, wake[0], wake[1], settings));
}

SerialPort::SerialPort(int fd, int wake_read, int wake_write, SerialSettings settings)
    : _fd(fd), _wake_read(wake_read), _wake_write(wake_write), _settings(std::move(settings)) {}

SerialPort::~SerialPort() {
    ::close(_fd);
    ::close(_wake_read);
    ::close(_wake_write);
}

// Only the first caller writes the byte. It is not read back, so the pipe stays readable and wakes
// a reader and a writer alike. The flag is set before the write, so a woken thread finds it set.
void SerialPort::close() noexcept {
    if (_closed.exchange(true)) return;
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(_wake_write, &b, 1);
}

bool SerialPort::wait_for(short events, int timeout_ms) {
    pollfd fds[2] = {{_fd, events, 0}, {_wake_read, POLLIN, 0}};
    for (;;) {
        if (_closed.load()) throw SerialError("port is closed", EBADF);
        const int r = ::poll(fds, 2, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SerialError(std::strerror(errno), errno);
        }
        // Tested before the timeout, so a close that lands just as the wait runs out is reported
        // as closed rather than as no data.
        if (_closed.load() || (fds[1].revents & POLLIN)) throw SerialError("port is closed", EBADF);
        if (r == 0) return false;
        if (fds[0].revents & (POLLERR | POLLNVAL)) throw SerialError("port failed", EIO);
        // A hang-up with nothing left to read is a lost device (an unplugged adapter, the far end
        // of a pty gone); with data waiting, that data is read first.
        return true;
    }
}

std::optional<unsigned char> SerialPort::read_byte() {
    // 1.0 s becomes 1000 ms; 0.0004 s rounds to 0, a poll that does not wait.
    return read_byte(static_cast<int>(std::lround(_settings.timeout_s * 1000.0)));
}

// If read() fetches 3 bytes, this returns _buf[0] and sets _pos = 1 and _len = 3; the next two
// calls return the others without a system call.
std::optional<unsigned char> SerialPort::read_byte(int timeout_ms) {
    if (_pos < _len) return _buf[_pos++];
    if (_closed.load()) throw SerialError("port is closed", EBADF);
    if (!wait_for(POLLIN, timeout_ms)) return std::nullopt;
    for (;;) {
        const ssize_t n = ::read(_fd, _buf, sizeof _buf);
        if (n > 0) {
            _pos = 1;
            _len = static_cast<std::size_t>(n);
            return _buf[0];
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        // poll() said readable and read() gave nothing or failed: the device is gone.
        throw SerialError(n == 0 ? "device disconnected or multiple access on port" : std::strerror(errno),
                          n == 0 ? EIO : errno);
    }
}

// write() may take only part: of 10 bytes with 4 accepted, the loop goes on with 6. A full queue
// waits without limit (-1), and close() ends that wait through the pipe.
void SerialPort::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        if (_closed.load()) throw SerialError("port is closed", EBADF);
        const ssize_t n = ::write(_fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for(POLLOUT, -1);
            continue;
        }
        throw SerialError(std::strerror(errno), errno);
    }
}

// Changes _pos and _len without a lock, so it belongs on the reading side, not beside a running
// read_byte().
void SerialPort::discard_input() {
    _pos = _len = 0;
    if (!_closed.load()) ::tcflush(_fd, TCIFLUSH);
}

std::vector<SerialPortInfo> SysfsSerialPortLister::list_ports() const {
    namespace fs = std::filesystem;
    std::vector<SerialPortInfo> out;
    std::error_code ec;
    // With the error_code form a missing _sys_root gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(_sys_root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyS", 0) != 0 && name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0) continue;
        std::error_code e2;
        if (!fs::exists(entry.path() / "device", e2)) continue;
        SerialPortInfo info;
        info.device = (fs::path(_dev_root) / name).string();
        const fs::path driver = entry.path() / "device" / "driver";
        // The link's last path component is the driver name: a target ending in "drivers/cdc_acm"
        // gives "cdc_acm".
        if (fs::is_symlink(driver, e2)) info.description = fs::read_symlink(driver, e2).filename().string();
        out.push_back(std::move(info));
    }
    // Plain string order, so ttyUSB10 comes before ttyUSB2.
    std::sort(out.begin(), out.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return out;
}

const SerialPortLister& system_serial_port_lister() {
    static const SysfsSerialPortLister lister;
    return lister;
}

}  // namespace velquor::protocols
