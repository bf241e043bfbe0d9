// The Find USB Port Path dialog with injected scans, one panel scan over the loopback sshd, and
// the Data Exchange dialog's port field filled from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "../connections/device_io_dialog_test_support.h"
#include "deploy/device_deploy_ssh.h"
#include "hmi/deploy/serial_port_finder_dialog.h"
#include "deploy/port_tree_fixture.h"
#include "deploy/sshd_fixture.h"
#include "support/modal_boxes.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velquor::serial_port_finder {

// Reaches the dialog's widgets the way a user would see them.
class PortFinderProbe {
public:
    // Keeps only a reference, so a probe must not be used after its dialog is gone. It is cheap to
    // make, and the modal test below builds a new one at each timer tick.
    explicit PortFinderProbe(SerialPortFinderDialog& d) : d(d) {}
    QRadioButton* panel() const { return d._target_panel; }
    QRadioButton* local() const { return d._target_local; }
    QFormLayout* form() const { return d._ssh_form; }
    QLineEdit* host() const { return d._host; }
    QSpinBox* port() const { return d._port; }
    QLineEdit* username() const { return d._username; }
    QLineEdit* password() const { return d._password; }
    QPushButton* scan() const { return d._btn_scan; }
    QTableWidget* table() const { return d._table; }
    // Returns a copy of the text at this moment, unlike the getters that return widgets, so call
    // it again after each step.
    QString status() const { return d._status->text(); }
    QPushButton* forget() const { return d._btn_forget; }
    QPushButton* use() const { return d._btn_use; }
    QPushButton* use_socket() const { return d._btn_use_socket; }
    QPushButton* close() const { return d._btn_close; }
    bool scanning() const { return d._workers_running(); }
    // Needs an existing row with an item in each column, since item() returns null for a cell that
    // was never set. Tests check rowCount() before indexing.
    QStringList row(int r) const {
        QStringList cells;
        for (int c = 0; c < d._table->columnCount(); ++c) cells << d._table->item(r, c)->text();
        return cells;
    }
    SerialPortFinderDialog& d;
};

namespace {

using ::testing::HasSubstr;

// Pumps the GUI thread's events while it waits, because a scan's result reaches the table and
// buttons through the event loop. Events run first and the condition second, so the condition sees
// the widgets as this pass left them.
bool settle_finder(const std::function<bool()>& condition) {
    return test::wait_until([&] {
        QCoreApplication::processEvents();
        return condition();
    }, std::chrono::milliseconds(15000));
}

// Derives the serial number and USB port from the last character of the node: "/dev/ttyUSB0" gives
// "SN-0" and "1-1.0". The node must not be empty, because size() - 1 would wrap round and substr
// would throw.
PortInfo port(std::string node, std::string manufacturer, std::string product, std::string vid_pid,
              std::string by_path, std::string recommended, std::string note = {}) {
    PortInfo p;
    p.node = std::move(node);
    p.manufacturer = std::move(manufacturer);
    p.product = std::move(product);
    p.vid_pid = std::move(vid_pid);
    // Reads p.vid_pid and p.node, not the parameters, which have been moved from by now. A port
    // without ids gets no serial number either.
    p.serial = p.vid_pid.empty() ? "" : "SN-" + p.node.substr(p.node.size() - 1);
    p.usb_port = "1-1." + p.node.substr(p.node.size() - 1);
    p.by_path = std::move(by_path);
    p.recommended = std::move(recommended);
    p.note = std::move(note);
    return p;
}

// Three adapters as a panel reports them: one with its own id, one kept by its socket, one with
// nothing stable.
std::vector<PortInfo> three_ports() {
    // The recommended path steps down from row to row: by-id, then by-path, then the bare node.
    // Only the last two carry a note, so the status line should name ttyUSB1 and ttyUSB2 but not
    // ttyUSB0.
    return {port("/dev/ttyUSB0", "FTDI", "FT232R USB UART", "0403:6001", "/dev/serial/by-path/usb-0:1.0-port0",
                 "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_SN-0-if00-port0"),
            port("/dev/ttyUSB1", "", "CP2102", "10c4:ea60", "/dev/serial/by-path/usb-0:1.1-port0",
                 "/dev/serial/by-path/usb-0:1.1-port0", NOTE_NO_ID),
            port("/dev/ttyUSB2", "", "", "1a86:7523", "", "/dev/ttyUSB2", NOTE_NO_STABLE_PATH)};
}

// Scans the test controls: what they return or throw, when they may end, and what they were asked.
struct FakeScans {
    // Scans end at once by default; a test that wants to see the busy state clears this before it
    // presses Scan.
    std::atomic<bool> release{true};
    std::vector<PortInfo> ports = three_ports();
    // An empty function means success. The scan's thread reads this and ports without the lock, so
    // change them only between scans.
    std::function<void()> fail;
    std::mutex m;
    std::vector<RemoteScanArgs> remote_calls;
    int local_calls = 0;

    // The closures point back to this object, so it must outlive each dialog that uses them. As a
    // fixture member it does.
    PortFinderServices services() {
        PortFinderServices s;
        s.scan_local = [this] {
            {
                // The lock covers only the counter and is released before run(), so a held scan
                // does not keep the mutex.
                std::lock_guard lock(m);
                ++local_calls;
            }
            return run();
        };
        s.scan_remote = [this](const RemoteScanArgs& a) {
            {
                std::lock_guard lock(m);
                // Recorded before run() can wait or throw, so a failing scan is counted as well.
                remote_calls.push_back(a);
            }
            return run();
        };
        return s;
    }
    std::vector<PortInfo> run() {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Comes after the wait, so a failure can be held back like a result. When it throws, the
        // ports below are not returned, even if the case supplies some.
        if (fail) fail();
        return ports;
    }
};

class PortFinderDialog : public ::testing::Test {
protected:
    // Presses Scan and waits until the scan's thread has been released.
    static void scan(PortFinderProbe& p) {
        // An ASSERT in a helper leaves only the helper. After a timeout the test body goes on,
        // with the failure already recorded.
        p.scan()->click();
        ASSERT_TRUE(settle_finder([&] { return !p.scanning(); }));
    }
    // Opens the settings anew at each call. A missing key reads as an empty string, so tests that
    // care about absence use contains() instead.
    static QString stored(const char* key) { return QSettings().value(QString::fromLatin1(key)).toString(); }

    // Must stay above settings, whose initializer uses its path; members are built in the order
    // they are declared.
    test::TempDir tmp;
    // Keeps what the dialog stores inside the temporary folder, so tests neither read the user's
    // own settings nor change them, and each test starts with none.
    test::SettingsInFolder settings{tmp.path()};
    FakeScans fake;
};

TEST_F(PortFinderDialog, ScanShowsTheAdaptersAndThePathToUse) {
    SerialPortFinderDialog d(nullptr, fake.services());
    PortFinderProbe p(d);
    // Host and username come out trimmed, but the password keeps its spaces, since they can be
    // part of it.
    p.host()->setText(QStringLiteral("  127.0.0.1  "));
    p.port()->setValue(2222);
    p.username()->setText(QStringLiteral(" operator "));
    p.password()->setText(QStringLiteral(" secret "));
    scan(p);

    ASSERT_EQ(fake.remote_calls.size(), 1u);
    EXPECT_EQ(fake.remote_calls[0].host, "127.0.0.1");
    EXPECT_EQ(fake.remote_calls[0].port, 2222);
    EXPECT_EQ(fake.remote_calls[0].username, "operator");
    EXPECT_EQ(fake.remote_calls[0].password, " secret ");
    // The target was not chosen here, so this also shows that a new dialog scans the panel, not
    // this PC.
    EXPECT_EQ(fake.local_calls, 0);

    QStringList headers;
    for (int c = 0; c < p.table()->columnCount(); ++c) headers << p.table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Path To Use", "Device", "Serial No.", "USB Port", "Now At", "Socket Path"}));
    ASSERT_EQ(p.table()->rowCount(), 3);
    EXPECT_EQ(p.row(0), (QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_SN-0-if00-port0",
                                     "FTDI FT232R USB UART (0403:6001)", "SN-0", "1-1.0", "/dev/ttyUSB0",
                                     "/dev/serial/by-path/usb-0:1.0-port0"}));
    // Only a product, then only the ids.
    EXPECT_EQ(p.row(1)[1], QStringLiteral("CP2102 (10c4:ea60)"));
    EXPECT_EQ(p.row(2)[1], QStringLiteral("1a86:7523"));
    // No socket path leaves the cell blank; the node is not repeated in its place.
    EXPECT_EQ(p.row(2)[5], QString());
    EXPECT_EQ(p.table()->item(0, 1)->toolTip(), QStringLiteral("FTDI FT232R USB UART (0403:6001)"));
    EXPECT_EQ(p.status(), QStringLiteral("3 adapters found.\n/dev/ttyUSB1: ") + QString::fromUtf8(NOTE_NO_ID) +
                              QStringLiteral("\n/dev/ttyUSB2: ") + QString::fromUtf8(NOTE_NO_STABLE_PATH));

    // The first row is selected at once; the socket path only where the row has one.
    EXPECT_EQ(p.table()->currentRow(), 0);
    EXPECT_TRUE(p.use()->isEnabled());
    EXPECT_TRUE(p.use_socket()->isEnabled());
    // Row 2 has a path to use, its bare node, but no socket path, so the two buttons must differ.
    p.table()->selectRow(2);
    EXPECT_TRUE(p.use()->isEnabled());
    EXPECT_FALSE(p.use_socket()->isEnabled());
    p.table()->clearSelection();
    EXPECT_FALSE(p.use()->isEnabled());

    // One adapter without any names: singular count and an empty Device cell.
    fake.ports = {port("/dev/ttyACM0", "", "", "", "", "/dev/ttyACM0")};
    scan(p);
    ASSERT_EQ(p.table()->rowCount(), 1);
    EXPECT_EQ(p.row(0)[1], QString());
    EXPECT_EQ(p.status(), QStringLiteral("1 adapter found."));
    EXPECT_TRUE(p.scan()->isEnabled());
    EXPECT_TRUE(p.close()->isEnabled());
}

TEST_F(PortFinderDialog, ChosenPathIsEmittedOnceAndAccepts) {
    struct Case {
        const char* what;
        int row;
        std::function<void(PortFinderProbe&)> choose;
        QString path;  // empty: nothing emitted, the dialog stays open
    };
    const auto use = [](PortFinderProbe& p) { p.use()->click(); };
    const auto socket = [](PortFinderProbe& p) { p.use_socket()->click(); };
    // The signal is emitted directly, with column 3 (USB Port). The cases still expect the row's
    // path to use, so the column clicked must not matter.
    const auto twice = [](PortFinderProbe& p) { emit p.table()->cellDoubleClicked(p.table()->currentRow(), 3); };
    const std::vector<Case> cases = {
        {"Use Path", 0, use, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_SN-0-if00-port0")},
        {"Use Socket Path", 0, socket, QStringLiteral("/dev/serial/by-path/usb-0:1.0-port0")},
        {"double click", 1, twice, QStringLiteral("/dev/serial/by-path/usb-0:1.1-port0")},
        {"double click on a row without a path", 3, twice, QString()},
    };
    fake.ports = three_ports();
    // This becomes row 3, with neither a recommended nor a socket path. A double click there must
    // emit nothing instead of an empty path.
    fake.ports.push_back(port("/dev/ttyUSB3", "", "", "", "", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialPortFinderDialog d(nullptr, fake.services());
        PortFinderProbe p(d);
        QSignalSpy spy(&d, &SerialPortFinderDialog::path_selected);
        // Scanning this PC needs no host, which is empty in a new dialog and would be refused for
        // a panel.
        p.local()->setChecked(true);
        scan(p);
        // Shown before the choice, so that isVisible() can tell afterwards whether the dialog
        // closed.
        d.show();
        // This sets the selection that the buttons depend on and the current row that the
        // double-click case reads.
        p.table()->selectRow(c.row);
        c.choose(p);
        if (c.path.isEmpty()) {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_TRUE(d.isVisible());
        } else {
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy[0][0].toString(), c.path);
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(d.result(), QDialog::Accepted);
        }
    }
}

TEST_F(PortFinderDialog, HostAndUsernameAreRememberedNeverThePassword) {
    {
        // The scope destroys this dialog before the second one is built, so what the second one
        // shows can only have come from the settings.
        SerialPortFinderDialog fresh(nullptr, fake.services());
        PortFinderProbe p(fresh);
        EXPECT_EQ(p.host()->text(), QString());
        EXPECT_EQ(p.username()->text(), QStringLiteral("pi"));
        EXPECT_EQ(p.port()->value(), 22);
        EXPECT_EQ(p.host()->placeholderText(), QStringLiteral("e.g. 192.168.1.50"));
        EXPECT_EQ(p.password()->echoMode(), QLineEdit::Password);

        // This PC: the four login rows hide, keep what was typed, and nothing is stored.
        p.host()->setText(QStringLiteral("127.0.0.1"));
        p.password()->setText(QStringLiteral("pw"));
        p.local()->setChecked(true);
        // The form's rows 0 to 3 are the login fields; they are hidden, not cleared, as the checks
        // after switching back show.
        for (int r = 0; r < 4; ++r) EXPECT_FALSE(p.form()->isRowVisible(r)) << r;
        scan(p);
        EXPECT_EQ(fake.local_calls, 1);
        // A host had been typed, but a scan of this PC must not store it.
        EXPECT_FALSE(QSettings().contains(QString::fromLatin1(_SETTINGS_HOST)));
        EXPECT_FALSE(QSettings().contains(QString::fromLatin1(_SETTINGS_USER)));
        p.panel()->setChecked(true);
        for (int r = 0; r < 4; ++r) EXPECT_TRUE(p.form()->isRowVisible(r)) << r;
        EXPECT_EQ(p.host()->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(p.password()->text(), QStringLiteral("pw"));

        // Stored before the scan runs, and kept when it fails.
        fake.fail = [] { throw device_deploy::DeviceDeployError("Authentication failed."); };
        p.host()->setText(QStringLiteral(" 127.0.0.1 "));
        p.username()->setText(QStringLiteral(" panel "));
        p.port()->setValue(2200);
        scan(p);
    }
    EXPECT_EQ(stored(_SETTINGS_HOST), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored(_SETTINGS_USER), QStringLiteral("panel"));
    // The password is in no key's name and in no stored value.
    for (const QString& key : QSettings().allKeys()) {
        // The password typed was "pw". Searching each key and value, not just the known ones, also
        // catches a password stored under a new name.
        EXPECT_THAT(key.toStdString(), ::testing::Not(HasSubstr("pass")));
        EXPECT_THAT(QSettings().value(key).toString().toStdString(), ::testing::Not(HasSubstr("pw"))) << key.toStdString();
    }

    SerialPortFinderDialog again(nullptr, fake.services());
    PortFinderProbe p(again);
    EXPECT_EQ(p.host()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(p.username()->text(), QStringLiteral("panel"));
    // The port was set to 2200 before the last scan and yet starts at 22 again: only host and
    // username are kept.
    EXPECT_EQ(p.port()->value(), 22);
    EXPECT_EQ(p.password()->text(), QString());
    EXPECT_TRUE(p.panel()->isChecked());
}

TEST_F(PortFinderDialog, OutcomesReachTheStatusLine) {
    struct Case {
        const char* what;
        std::vector<PortInfo> ports;
        std::function<void()> fail;
        QString status;
        bool forget_shown;
    };
    // A nullptr for fail makes an empty function, which run() skips. The failing cases supply
    // three ports all the same, so an empty table shows that the failure won. Throwing 7 covers a
    // value that is no std::exception, which a handler for that type would let through and which
    // would end the program if it left the thread.
    const std::vector<Case> cases = {
        {"nothing found", {}, nullptr,
         QStringLiteral("No USB serial adapters found. Check that the adapter is plugged in, then scan again."), false},
        {"a deploy error unchanged", three_ports(),
         [] { throw device_deploy::DeviceDeployError("Could not connect to 127.0.0.1:22: refused"); },
         QStringLiteral("Could not connect to 127.0.0.1:22: refused"), false},
        {"a changed host key", three_ports(),
         [] { throw device_deploy::HostKeyChangedError("The host key changed; click \"Forget saved host key\"."); },
         QStringLiteral("The host key changed; click \"Forget saved host key\"."), true},
        {"any other failure", three_ports(), [] { throw std::runtime_error("no such folder"); },
         QStringLiteral("Scan failed: no such folder"), false},
        {"not even an exception", three_ports(), [] { throw 7; }, QStringLiteral("Scan failed: unknown error"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the dialog exists, so no scan can be reading them.
        fake.ports = c.ports;
        fake.fail = c.fail;
        SerialPortFinderDialog d(nullptr, fake.services());
        PortFinderProbe p(d);
        p.host()->setText(QStringLiteral("127.0.0.1"));
        scan(p);
        EXPECT_EQ(p.status(), c.status);
        EXPECT_EQ(p.table()->rowCount(), 0);
        // The dialog is never shown here, so isVisible() would be false in each case.
        // isVisibleTo() asks whether the button would appear along with the dialog.
        EXPECT_EQ(p.forget()->isVisibleTo(&d), c.forget_shown);
        EXPECT_FALSE(p.use()->isEnabled());
        EXPECT_TRUE(p.scan()->isEnabled());
        EXPECT_TRUE(p.close()->isEnabled());
    }
}

TEST_F(PortFinderDialog, EmptyHostScansNothingAndKeepsWhatIsShown) {
    SerialPortFinderDialog d(nullptr, fake.services());
    PortFinderProbe p(d);
    // A host of blanks must be refused within click(), before a worker starts. The message
    // replaces the status, while the table and the Forget button stay as they were.
    const auto empty_host_scan = [&] {
        p.host()->setText(QStringLiteral("   "));
        p.scan()->click();
        EXPECT_FALSE(p.scanning());
        EXPECT_EQ(p.status(), QStringLiteral("Enter the panel's IP address first."));
    };
    p.host()->setText(QStringLiteral("127.0.0.1"));
    scan(p);
    ASSERT_EQ(p.table()->rowCount(), 3);
    empty_host_scan();
    // The rows of the earlier good scan are still there and can still be used, since nothing new
    // was scanned.
    EXPECT_EQ(p.table()->rowCount(), 3);
    EXPECT_TRUE(p.use()->isEnabled());

    // Brings up the Forget button, to show that a refused scan does not hide it again.
    fake.fail = [] { throw device_deploy::HostKeyChangedError("changed"); };
    p.host()->setText(QStringLiteral("127.0.0.1"));
    scan(p);
    ASSERT_TRUE(p.forget()->isVisibleTo(&d));
    empty_host_scan();
    EXPECT_TRUE(p.forget()->isVisibleTo(&d));
    // Only the two scans with a real host arrived; the two with a blank one did not.
    EXPECT_EQ(fake.remote_calls.size(), 2u);
    // The refused host was not stored over the last good one.
    EXPECT_EQ(stored(_SETTINGS_HOST), QStringLiteral("127.0.0.1"));
}

TEST_F(PortFinderDialog, ClosingIsRefusedWhileScanning) {
    // Holds the scan, so the checks below see the dialog in mid-scan and not after a quick end.
    fake.release = false;
    SerialPortFinderDialog d(nullptr, fake.services());
    PortFinderProbe p(d);
    d.show();
    p.local()->setChecked(true);
    p.scan()->click();
    // No events are pumped between the click and these checks, so the busy state has to be set
    // within click().
    EXPECT_TRUE(p.scanning());
    EXPECT_EQ(p.status(), QStringLiteral("Scanning\u2026"));
    EXPECT_FALSE(p.scan()->isEnabled());
    EXPECT_FALSE(p.close()->isEnabled());
    // In a dialog, an auto-default button can be pressed by Enter, which here would close the
    // finder instead of acting on what was typed.
    EXPECT_FALSE(p.close()->autoDefault());
    EXPECT_EQ(p.table()->rowCount(), 0);
    EXPECT_FALSE(p.use()->isEnabled());
    {
        test::ModalBoxes boxes;
        d.reject();  // Escape
        d.close();   // the window's own close control
        // Gives a queued box or close the chance to appear before their absence is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_TRUE(d.isVisible());
    fake.release = true;
    ASSERT_TRUE(settle_finder([&] { return p.close()->isEnabled(); }));
    EXPECT_FALSE(p.scanning());
    // The first 17 characters are exactly "3 adapters found."; the notes that follow are left out
    // of the comparison.
    EXPECT_EQ(p.status().left(17), QStringLiteral("3 adapters found."));
    QSignalSpy spy(&d, &SerialPortFinderDialog::path_selected);
    // Close ends as Rejected and emits no path, even though the first row is selected at this
    // point.
    p.close()->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(spy.count(), 0);
}

// The Data Exchange dialog opens the finder from a serial page and takes the chosen path.
class PortFinderDialogFromDataExchange : public PortFinderDialog {};

TEST_F(PortFinderDialogFromDataExchange, ChosenPathFillsThePortField) {
    struct Case {
        const char* protocol;
        // Pointers to members let one test body drive both serial pages; each case names the
        // button and the port field of its own page.
        QPushButton* DeviceIODialog::*button;
        QComboBox* DeviceIODialog::*port;
    };
    const std::vector<Case> cases = {
        {"modbus_rtu", &DeviceIODialog::_btn_rtu_finder, &DeviceIODialog::_rtu_port},
        {"raw_serial", &DeviceIODialog::_btn_ser_finder, &DeviceIODialog::_ser_port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        test::DeviceIoDialogHarness h;
        DeviceIODialog::Options options;
        // The finder is created by the Data Exchange dialog, so the fake scans have to be passed
        // in through its options.
        options.port_finder = fake.services();
        // The module starts on COM3, so the by-id path found at the end must have come from the
        // finder.
        h.open(Json::array({test::device_record("d1", "Dosing", c.protocol, {{"serial_port", "COM3"}})}),
               std::move(options));
        h.dlg->_list->setCurrentRow(0);
        QPushButton* finder_button = (*h.dlg).*c.button;
        ASSERT_TRUE(finder_button->isEnabled());

        // Scans this PC in the modal finder and presses Use Path once the rows are in.
        bool scanned = false;
        // Noted while the finder is open, because it may be gone once the click returns.
        // Afterwards the pointer is only compared.
        QWidget* finder_parent = nullptr;
        QTimer driver;
        // The click on the finder button blocks until the finder closes, so the finder has to be
        // driven from a timer inside its own event loop. The first tick that sees it starts a
        // scan; later ticks wait until a row can be used and the thread has ended.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* finder = qobject_cast<SerialPortFinderDialog*>(QApplication::activeModalWidget());
            if (!finder) return;
            PortFinderProbe p(*finder);
            finder_parent = finder->parentWidget();
            if (!scanned) {
                p.local()->setChecked(true);
                p.scan()->click();
                scanned = true;
            } else if (p.use()->isEnabled() && !p.scanning()) {
                // Stopped before Use Path closes the finder, so no further tick can act on it.
                driver.stop();
                p.use()->click();
            }
        });
        driver.start(10);
        finder_button->click();
        // Also needed when the finder never opened: the timer would otherwise keep running during
        // the checks.
        driver.stop();

        EXPECT_EQ(finder_parent, h.dlg.get());
        EXPECT_EQ(((*h.dlg).*c.port)->currentText(),
                  QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_SN-0-if00-port0"));
        // The editor's fields reach the module record only when they are flushed; without this the
        // JSON checked below would still hold the old port.
        h.dlg->_flush_editor_to(h.dlg->_working_modules()[0]);
        EXPECT_EQ(h.dlg->_working_modules()[0]["connection"]["serial_port"],
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_SN-0-if00-port0");
        h.close();
    }
}

// The real scan over SSH on the loopback sshd; the panel is this machine with a fixture tree.
class PortFinderDialogRemote : public test::SshdTest {
protected:
    // Only the remote scan is filled in, so a test using these services must keep the panel as its
    // target.
    PortFinderServices panel_services() {
        PortFinderServices s;
        s.scan_remote = [this](const RemoteScanArgs& a) {
            // A failed login or a changed host key throws here, on the scan's thread, and reaches
            // the dialog the same way as the fakes' failures.
            const auto client = device_deploy::_connect_ssh(a.host, a.port, a.username, a.password);
            return parse_scan_output(tree.panel_view(_run_scan_output(*client, tree.script())));
        };
        return s;
    }
    // Built from dir, which belongs to the base fixture and therefore exists before this member.
    test::SettingsInFolder settings{dir / "settings"};
    test::PortTree tree;
};

TEST_F(PortFinderDialogRemote, PanelScanOverSshAndAChangedHostKey) {
    SerialPortFinderDialog d(nullptr, panel_services());
    PortFinderProbe p(d);
    p.host()->setText(QStringLiteral("127.0.0.1"));
    p.port()->setValue(port);
    p.username()->setText(QStringLiteral("root"));
    // The ASSERT leaves only the lambda, so the checks after each call still run when a scan times
    // out.
    const auto run_scan = [&] {
        p.scan()->click();
        ASSERT_TRUE(settle_finder([&] { return !p.scanning(); }));
    };
    run_scan();
    // This first scan also pins the panel's host key, which the restart below depends on.
    ASSERT_EQ(p.table()->rowCount(), 3) << p.status().toStdString();
    EXPECT_EQ(p.row(1)[0], QStringLiteral("/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if00-port0"));
    EXPECT_EQ(p.row(1)[1], QStringLiteral("FTDI Dual RS232-HS (0403:6010)"));
    EXPECT_EQ(p.status(), QStringLiteral("3 adapters found.\n/dev/ttyACM0: ") + QString::fromUtf8(NOTE_NO_STABLE_PATH));

    // A re-imaged panel: the scan stops at the pinned key and offers to forget it.
    restart_with_new_host_key();
    // Same address, new key: the scan has to stop at the mismatch and leave no rows from the
    // earlier one.
    run_scan();
    EXPECT_EQ(p.table()->rowCount(), 0);
    EXPECT_THAT(p.status().toStdString(), HasSubstr("Forget saved host key"));
    ASSERT_TRUE(p.forget()->isVisibleTo(&d));
    // The key of the panel now in the form is forgotten, not that of the failed scan.
    p.port()->setValue(port == 65535 ? port - 1 : port + 1);
    p.forget()->click();
    EXPECT_EQ(p.status(), QStringLiteral("No saved host key for 127.0.0.1:") + QString::number(p.port()->value()) +
                              QStringLiteral("."));
    EXPECT_FALSE(p.forget()->isVisibleTo(&d));
    p.port()->setValue(port);
    // The Forget button was hidden by the previous click, so another scan is needed to bring it
    // back. That scan fails again, which proves that the pinned key was not removed.
    run_scan();
    ASSERT_TRUE(p.forget()->isVisibleTo(&d));
    p.forget()->click();
    EXPECT_EQ(p.status(), QStringLiteral("Forgot saved host key for 127.0.0.1:") + QString::number(port) +
                              QStringLiteral(". Click Scan again."));
    // With the old key gone the new one is accepted, and the three adapters are listed again.
    run_scan();
    EXPECT_EQ(p.table()->rowCount(), 3) << p.status().toStdString();
}

TEST_F(PortFinderDialogRemote, FailedLoginOfTheRealScanIsShownUnchanged) {
    use_default_key(false);
    // The real services are used without the fixture tree, since the login fails before any port
    // is listed.
    SerialPortFinderDialog d(nullptr, PortFinderServices::system());
    PortFinderProbe p(d);
    p.host()->setText(QStringLiteral("127.0.0.1"));
    p.port()->setValue(port);
    p.username()->setText(QStringLiteral("root"));
    p.password()->setText(QStringLiteral("wrong"));
    p.scan()->click();
    ASSERT_TRUE(settle_finder([&] { return !p.scanning(); }));
    // The expected text comes from a direct call with the same login, so the test does not fix the
    // wording; it only requires that the dialog adds nothing to it.
    std::string expected;
    try {
        scan_remote("127.0.0.1", port, "root", "wrong");
    } catch (const device_deploy::DeviceDeployError& e) {
        expected = e.what();
    }
    // If the direct call had not thrown, there would be nothing to compare with, so the test ends
    // here instead.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(p.status().toStdString(), expected);
    // A refused login is not a changed key, so there is nothing to forget.
    EXPECT_FALSE(p.forget()->isVisibleTo(&d));
}

}  // namespace
}  // namespace velquor::serial_port_finder
