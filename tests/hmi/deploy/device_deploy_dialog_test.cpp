// The Deploy to Device dialog with an injected scanner and deploy, and one real deploy against
// the loopback sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "hmi/deploy/device_deploy_dialog.h"
#include "deploy/sshd_fixture.h"
#include "support/modal_boxes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velquor::device_deploy {

// Reaches the dialog's widgets the way a user would see them.
class DeployDialogProbe {
public:
    // The probe holds only a reference, so it must not outlive its dialog. The getters return the
    // dialog's own widgets, so a click made through them runs the dialog's real handlers.
    explicit DeployDialogProbe(DeviceDeployDialog& d) : d(d) {}
    QPushButton* close() const { return d._btn_close; }
    QPushButton* deploy() const { return d._btn_deploy; }
    QPushButton* cancel() const { return d._btn_cancel; }
    QPushButton* rescan() const { return d._btn_rescan; }
    QListWidget* devices() const { return d._device_list; }
    QLabel* status() const { return d._scan_status; }
    QLineEdit* host() const { return d._host; }
    QSpinBox* port() const { return d._port; }
    QLineEdit* password() const { return d._password; }
    QLineEdit* project() const { return d._project_file; }
    QLineEdit* remote_dir() const { return d._remote_dir; }
    QCheckBox* project_only() const { return d._project_only; }
    QCheckBox* install_deps() const { return d._install_deps; }
    // By package name, or by the start of the label for a row that installs none.
    QCheckBox* box(const std::string& name) const {
        // The first matching row wins. "libzbar0" is found by its package name; "Siemens S7" has
        // an empty package, so it is found by how its label starts. A name that matches neither
        // way gives nullptr, which callers here use unchecked, so a new test has to pass a name
        // the dialog really lists.
        for (const auto& [p, b] : d._driver_checkboxes)
            if (p == name || (p.empty() && b->text().startsWith(QString::fromStdString(name)))) return b;
        return nullptr;
    }
    // Blank lines are dropped, so tests compare only lines with text. An empty log gives an empty
    // list, on which first() and last() must not be called.
    QStringList log() const { return d._log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // Tells whether a worker is still running, which is not the same as the dialog having taken
    // its result. Tests that go on to read widgets also wait for a button to be enabled again.
    bool running() const { return d._workers_running(); }
    DeviceDeployDialog& d;
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Worker results reach the widgets through the GUI thread's event loop, so the wait has to pump
// events itself; with a plain sleep the buttons would not change. Events are handled before the
// condition is tested, so it sees what this pass delivered. The limit is 15 seconds, and callers
// check the result.
bool settle(const std::function<bool()>& condition) {
    return test::wait_until([&] {
        QCoreApplication::processEvents();
        return condition();
    }, std::chrono::milliseconds(15000));
}

// A scanner the test releases, and a deploy that records what it was asked.
struct FakeServices {
    // The test thread writes these flags while a worker polls them, hence the atomics. Starting at
    // false holds the first scan, so a test can look at the dialog while it is scanning.
    std::atomic<bool> release_scan{false};
    std::atomic<bool> scan_throws{false};
    // True by default, so a deploy ends at once unless the test clears this before clicking
    // Deploy.
    std::atomic<bool> release_deploy{true};
    // The second device has no name, which covers the list label without brackets. The scan reads
    // this list without the lock, so change it only while no scan is past its wait.
    std::vector<DeviceInfo> devices{{"10.0.0.3", "panel-3.plant"}, {"10.0.0.9", ""}};
    // Guards the push into requests on the deploy's worker. The tests read requests without it,
    // after the deploy has ended or where none was started.
    std::mutex m;
    std::vector<DeployRequest> requests;

    // The closures keep a pointer to this object, so it must outlive the dialog and its workers.
    // In the fixture it does: the fake is a member, while each dialog is local to a test body.
    DeployDialogServices services() {
        DeployDialogServices s;
        // Each device goes out twice, through on_found and in the returned list. The dialog must
        // not add both: the first test expects 2 rows from these 2 devices, not 4.
        s.scan = [this](const OnFound& on_found) {
            while (!release_scan) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Thrown after the wait and before any device is reported, so a failing scan leaves
            // the list without entries.
            if (scan_throws) throw std::runtime_error("no sockets left");
            for (const auto& d : devices) on_found(d);
            return devices;
        };
        // The stop token is ignored, so Cancel cannot end this deploy; only release_deploy does.
        s.deploy = [this](const DeployRequest& r, const OnLog& on_log, std::stop_token) {
            {
                // The lock ends with this block, before the log call and the wait, so a held
                // deploy does not keep the mutex. The request is therefore recorded even while the
                // deploy is still held.
                std::lock_guard lock(m);
                requests.push_back(r);
            }
            on_log("Connecting\u2026");
            while (!release_deploy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        return s;
    }
};

// Presses one button (or Escape) in the next message box that opens, remembering its title and text.
struct BoxAnswer {
    // Create this before the click that opens the box. A modal box blocks inside click(), and the
    // timer then fires from the box's own event loop.
    explicit BoxAnswer(std::function<void(QMessageBox*)> how) : how(std::move(how)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            // Stopped before answering, so a later tick cannot answer the same box again or press
            // a button in another one.
            timer.stop();
            // The constructor's parameter has the same name and has been moved from, so the member
            // must be named through this.
            this->how(box);
        });
        // Polls every 10 ms; ticks that find no active message box do nothing.
        timer.start(10);
    }
    std::function<void(QMessageBox*)> how;
    QTimer timer;
    // Both stay empty if no box ever opened, so comparing the title also proves that the warning
    // appeared.
    QString title, text;
};

class DeployDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the dialog a build folder it accepts. The fake deploy does not read it.
        test::write_file(tmp / "dist" / "run_runtime.sh", "#!/bin/sh\n");
        // A serial module on COM3, a Windows port name, is what brings up the port warning.
        test::write_file(tmp / "com.hmi",
                         R"({"device_io_modules": [{"protocol": "raw_serial", "name": "Dosing", "connection": {"serial_port": "COM3"}}]})");
        test::write_file(tmp / "linux.hmi", R"({"screens": []})");
    }
    // Opens a dialog whose first scan has already ended. The scan's thread ends before the
    // dialog hears of it: the end counts once the dialog has taken it (Rescan enabled again).
    std::unique_ptr<DeviceDeployDialog> open(const QString& dist, const std::optional<QString>& project = std::nullopt) {
        // Set before construction because the dialog starts its first scan by itself. It stays
        // set, so a later Rescan in the same test is not held either.
        fake.release_scan = true;
        auto d = std::make_unique<DeviceDeployDialog>(dist, project, nullptr, fake.services());
        DeployDialogProbe p(*d);
        // ASSERT macros need a function that returns void, so a timeout is recorded here as a
        // plain failure and the dialog is still returned.
        EXPECT_TRUE(settle([&] { return !p.running() && p.rescan()->isEnabled(); }));
        return d;
    }
    QString dist() const { return QString::fromStdString((tmp / "dist").string()); }
    QString file(const std::string& name) const { return QString::fromStdString((tmp / name).string()); }

    test::TempDir tmp;
    FakeServices fake;
};

// The dialog is built directly rather than through open(), which would release the scan and wait
// for its end before the test could see the busy state.
TEST_F(DeployDialog, ScanFillsTheListAndGuardsClosing) {
    DeviceDeployDialog d(dist(), std::nullopt, nullptr, fake.services());
    DeployDialogProbe p(d);
    d.show();
    EXPECT_FALSE(p.close()->isEnabled());
    EXPECT_FALSE(p.rescan()->isEnabled());
    EXPECT_EQ(p.status()->text(), QStringLiteral("Scanning local network for devices with SSH open\u2026"));
    {
        test::ModalBoxes boxes;
        d.reject();  // Escape
        d.close();   // the window's own close control
        // An assertion rather than an expectation, since the next lines index both entries. Each
        // of the two ways of closing has to raise its own box.
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Deploy in progress"));
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Deploy in progress"));
    }
    EXPECT_TRUE(d.isVisible());
    fake.release_scan = true;
    ASSERT_TRUE(settle([&] { return p.close()->isEnabled(); }));
    EXPECT_TRUE(p.rescan()->isEnabled());
    EXPECT_EQ(p.status()->text(), QStringLiteral("Found 2 device(s) with SSH open on this network."));
    ASSERT_EQ(p.devices()->count(), 2);
    EXPECT_EQ(p.devices()->item(0)->text(), QStringLiteral("10.0.0.3  (panel-3.plant)"));
    EXPECT_EQ(p.devices()->item(1)->text(), QStringLiteral("10.0.0.9"));
    // A port other than the default is set first, to show that picking a device fills in the host
    // and leaves the port alone.
    p.port()->setValue(2222);
    emit p.devices()->itemClicked(p.devices()->item(0));
    EXPECT_EQ(p.host()->text(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(p.port()->value(), 2222);
    // The same call that was refused above now closes the dialog, because no worker is running any
    // more.
    d.reject();
    EXPECT_FALSE(d.isVisible());
}

TEST_F(DeployDialog, AFailedScanStillEndsTheScan) {
    fake.scan_throws = true;
    // This does not affect the first scan, which throws before it reads the list. It prepares the
    // Rescan below, which succeeds and finds nothing.
    fake.devices.clear();
    auto d = open(dist());
    DeployDialogProbe p(*d);
    EXPECT_TRUE(p.rescan()->isEnabled());
    EXPECT_TRUE(p.close()->isEnabled());
    EXPECT_THAT(p.status()->text().toStdString(), HasSubstr("no sockets left"));
    fake.scan_throws = false;
    // The wait that follows relies on the click disabling Rescan at once; the button being enabled
    // again then marks the end of the second scan.
    p.rescan()->click();
    ASSERT_TRUE(settle([&] { return p.rescan()->isEnabled(); }));
    EXPECT_EQ(p.status()->text(), QStringLiteral("No devices found. Enter the IP manually if the device is on a "
                                                 "different network, or click Rescan to try again."));
}

TEST_F(DeployDialog, RefusalsComeInOrderAndStartNothing) {
    struct Case {
        std::string name;
        QString dist;
        QString host;
        bool project_only;
        QString project;
        QString line;
    };
    // This path is never created, so it stands for a build that has not been made.
    const QString missing = file("no_build");
    // Two cases fail more than one check, and that is what fixes the order. The first has both a
    // missing folder and a blank host and must report the folder. The last has the same missing
    // folder with project-only ticked and must report the project, so that mode skips the folder
    // check.
    const std::vector<Case> cases = {
        {"build folder before host", missing, QStringLiteral("  "), false, QString(),
         QStringLiteral("No Linux/Pi build found at ") + missing + QStringLiteral(" \u2014 run Tools -> Build Runtime\u2026 first.")},
        {"a plain file is no build folder", file("linux.hmi"), QStringLiteral("10.0.0.3"), false, QString(),
         QStringLiteral("No Linux/Pi build found at ") + file("linux.hmi") +
             QStringLiteral(" \u2014 run Tools -> Build Runtime\u2026 first.")},
        {"blank host", dist(), QStringLiteral("   "), false, QString(), QStringLiteral("Enter the device's IP/host first.")},
        {"project only skips the folder but needs a project", missing, QStringLiteral("10.0.0.3"), true,
         QStringLiteral("  "), QStringLiteral("Project-only mode needs a project file selected.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open(c.dist);
        DeployDialogProbe p(*d);
        p.host()->setText(c.host);
        p.project_only()->setChecked(c.project_only);
        p.project()->setText(c.project);
        p.deploy()->click();
        // Pressed twice: a refusal leaves the button usable and adds its line again, so the log
        // holds the same line two times.
        p.deploy()->click();
        EXPECT_THAT(p.log(), ElementsAre(c.line, c.line));
        EXPECT_TRUE(p.deploy()->isEnabled());
        EXPECT_FALSE(p.running());
    }
    // One fake serves the four cases, so a single check after the loop covers them together.
    EXPECT_THAT(fake.requests, IsEmpty());
}

TEST_F(DeployDialog, WindowsPortWarningCancelsOrGoesOn) {
    struct Case {
        std::string name;
        std::function<void(QMessageBox*)> answer;
        bool deploys;
    };
    // The Enter case presses whatever button is the default and expects no deploy, so the default
    // must stay on the cancelling side.
    const std::vector<Case> cases = {
        {"Cancel", [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); }, false},
        {"Escape", [](QMessageBox* b) { b->reject(); }, false},
        {"Enter", [](QMessageBox* b) { b->defaultButton()->click(); }, false},
        {"Deploy Anyway", [](QMessageBox* b) { b->button(QMessageBox::Ignore)->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.requests.clear();
        auto d = open(dist(), file("com.hmi"));
        DeployDialogProbe p(*d);
        p.host()->setText(QStringLiteral("10.0.0.3"));
        // Has to exist before the click below, which does not return until the box is answered.
        BoxAnswer answer(c.answer);
        p.deploy()->click();
        EXPECT_EQ(answer.title, QStringLiteral("Windows serial port in a Linux deploy"));
        EXPECT_THAT(answer.text.toStdString(), HasSubstr("  \u2022 Dosing (raw_serial): COM3  \u2192  try /dev/com3"));
        if (!c.deploys) {
            // No wait is needed: the refusal is written before click() returns, and no worker was
            // started.
            EXPECT_THAT(p.log(), ElementsAre(QStringLiteral("Deploy cancelled -- fix the serial port(s) first.")));
            EXPECT_TRUE(p.deploy()->isEnabled());
            continue;
        }
        // The worker can end before the dialog has taken its result, so both are awaited before
        // the log is compared.
        ASSERT_TRUE(settle([&] { return !p.running() && p.deploy()->isEnabled(); }));
        EXPECT_THAT(p.log(), ElementsAre(QStringLiteral("Connecting\u2026"),
                                         QStringLiteral("Done \u2014 Velquor Runtime should now be running on the "
                                                        "device's screen.")));
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].project_file, file("com.hmi").toStdString());
    }
    // The warning only advises. Even after Deploy Anyway the project file on disk must still name
    // COM3.
    EXPECT_EQ(test::read_file(tmp / "com.hmi").find("COM3") != std::string::npos, true);
}

TEST_F(DeployDialog, DeployArgumentsAreReadAsTyped) {
    // A project of blanks counts as none, which is why project_file is nullopt below.
    auto d = open(dist(), QStringLiteral("  "));
    DeployDialogProbe p(*d);
    p.host()->setText(QStringLiteral("  10.0.0.7 "));
    p.password()->setText(QStringLiteral(" pass "));
    p.remote_dir()->setText(QStringLiteral("   "));
    p.box("libzbar0")->setChecked(true);
    p.box("Siemens S7")->setChecked(true);
    // Switching project-only on and off again leaves the dependency box enabled but unticked, so
    // the request asks for no install.
    p.project_only()->setChecked(true);
    p.project_only()->setChecked(false);
    EXPECT_FALSE(p.install_deps()->isChecked());
    EXPECT_TRUE(p.install_deps()->isEnabled());
    p.deploy()->click();
    ASSERT_TRUE(settle([&] { return !p.running(); }));
    ASSERT_EQ(fake.requests.size(), 1u);
    // A reference into the vector; it stays valid because no further deploy is started in this
    // test.
    const auto& r = fake.requests[0];
    EXPECT_EQ(r.host, "10.0.0.7");
    EXPECT_EQ(r.password, " pass ");
    EXPECT_EQ(r.username, "pi");
    EXPECT_EQ(r.remote_dir_name, "Dravo_Runtime");
    EXPECT_EQ(r.project_file, std::nullopt);
    EXPECT_FALSE(r.install_deps);
    // A built-in driver's row installs nothing; a camera row installs its library.
    EXPECT_THAT(r.extra_packages, ElementsAre("libzbar0"));
    EXPECT_EQ(r.tailscale_authkey, std::nullopt);
}

TEST_F(DeployDialog, EscapeDuringADeployKeepsTheDialog) {
    // Must be cleared before the click, or the fake deploy could finish before Escape is tried.
    fake.release_deploy = false;
    auto d = open(dist());
    DeployDialogProbe p(*d);
    d->show();
    p.host()->setText(QStringLiteral("10.0.0.7"));
    p.deploy()->click();
    // Checked without pumping events, so the buttons have to change within click() itself. That
    // leaves no moment in which a second deploy could be started.
    EXPECT_FALSE(p.deploy()->isEnabled());
    EXPECT_FALSE(p.close()->isEnabled());
    {
        test::ModalBoxes boxes;
        d->reject();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Deploy in progress"));
    }
    EXPECT_TRUE(d->isVisible());
    // Without this the worker would loop on, since the fake ignores the stop token.
    fake.release_deploy = true;
    ASSERT_TRUE(settle([&] { return p.close()->isEnabled(); }));
    EXPECT_TRUE(p.deploy()->isEnabled());
}

// Runs on the fixture that supplies the sshd, its port and the folder dir, instead of the fakes
// above.
class DeployDialogSshd : public test::SshdTest {};

TEST_F(DeployDialogSshd, DeployToTheLoopbackPanelStreamsItsLog) {
    const auto dist = dir / "dist";
    // A launcher that keeps running, as the runtime does; the panel's programs end with the test.
    test::write_file(dist / "run_runtime.sh", "#!/bin/sh\necho \"runtime up\"\nexec sleep 60\n");
    test::write_file(dist / "install_autostart.sh", "#!/bin/sh\necho autostart installed\n");
    test::write_file(dist / "run_runtime", "binary");
    test::write_file(dist / "lib" / "libvelquor.so.1", "lib");
    auto services = DeployDialogServices::system();
    // Only the scan is replaced, so the deploy is the real one while the local network is left
    // alone. It ends at once and reports no devices.
    services.scan = [](const OnFound&) { return std::vector<DeviceInfo>{}; };
    DeviceDeployDialog d(QString::fromStdString(dist.string()), std::nullopt, nullptr, services);
    DeployDialogProbe p(d);
    ASSERT_TRUE(settle([&] { return !p.running() && p.rescan()->isEnabled(); }));  // the first scan taken
    p.host()->setText(QStringLiteral("127.0.0.1"));
    p.port()->setValue(port);
    p.install_deps()->setChecked(false);
    // An absolute path inside the test's folder, because the panel is this same machine and the
    // deploy really writes there.
    p.remote_dir()->setText(QString::fromStdString((dir / "panel").string()));
    // The probe has no getter for the username, so the field is found by its initial text "pi".
    // This works only while no other field holds exactly that text.
    for (auto* e : d.findChildren<QLineEdit*>())
        if (e->text() == QStringLiteral("pi")) e->setText(QStringLiteral("root"));
    p.deploy()->click();
    ASSERT_TRUE(settle([&] { return p.deploy()->isEnabled(); }));
    const QStringList log = p.log();
    // first() and last() below need at least one line.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_THAT(log.first().toStdString(), HasSubstr("Connecting to root@127.0.0.1"));
    EXPECT_EQ(log.last().toStdString(), "Done \u2014 Velquor Runtime should now be running on the device's screen.")
        << log.join(QLatin1Char('\n')).toStdString();
    // More than 3 lines means that at least two came between the opening and the closing one, so
    // progress was logged too.
    EXPECT_GT(log.size(), 3);
    EXPECT_TRUE(std::filesystem::exists(dir / "panel" / "run_runtime.sh"));
}

// Cancel while the panel takes nothing more: the deploy ends within a second, the dialog says it
// was cancelled, can deploy again, and the file being uploaded never appears under its own name.
TEST_F(DeployDialogSshd, CancelDuringAStalledUploadEndsTheDeployWithinASecond) {
    const auto dist = dir / "dist";
    test::write_file(dist / "run_runtime.sh", "#!/bin/sh\nexec sleep 60\n");
    test::write_file(dist / "install_autostart.sh", "#!/bin/sh\n");
    test::write_file(dist / "run_runtime", "binary");
    test::write_file(dist / "zz_big.bin", "");
    // Grows the empty file to 1 GiB (1 << 30 bytes) without writing its contents, so the upload is
    // nowhere near done when it is stalled.
    std::filesystem::resize_file(dist / "zz_big.bin", std::uintmax_t{1} << 30);
    auto services = DeployDialogServices::system();
    services.scan = [](const OnFound&) { return std::vector<DeviceInfo>{}; };
    DeviceDeployDialog d(QString::fromStdString(dist.string()), std::nullopt, nullptr, services);
    DeployDialogProbe p(d);
    ASSERT_TRUE(settle([&] { return !p.running() && p.rescan()->isEnabled(); }));  // the first scan taken
    EXPECT_FALSE(p.cancel()->isEnabled());
    p.host()->setText(QStringLiteral("127.0.0.1"));
    p.port()->setValue(port);
    p.install_deps()->setChecked(false);
    const auto panel = dir / "panel";
    p.remote_dir()->setText(QString::fromStdString(panel.string()));
    for (auto* e : d.findChildren<QLineEdit*>())
        if (e->text() == QStringLiteral("pi")) e->setText(QStringLiteral("root"));
    p.deploy()->click();
    EXPECT_TRUE(p.cancel()->isEnabled());
    // Wait until the big file is arriving under its temporary name.
    const auto partial_size = [&]() -> std::uintmax_t {
        // The panel folder may not exist yet. With an error code the iterator then starts at its
        // end instead of throwing, and the size counts as 0.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(panel, ec))
            if (e.path().filename().string().starts_with(".zz_big.bin.")) return e.file_size(ec);
        return 0;
    };
    // More than 4 MiB (4 << 20 = 4194304 bytes) of the 1 GiB must have arrived, so the transfer is
    // truly under way when it is frozen.
    ASSERT_TRUE(settle([&] { return partial_size() > (4u << 20); })) << p.log().join(QLatin1Char('\n')).toStdString();
    // Stopped session processes keep their connection open but read nothing, so the sender's
    // buffers fill and its writes block. The result must be above 0, or nothing was stalled.
    EXPECT_GT(sshd->signal_sessions(SIGSTOP), 0);
    // Long enough for the writes to be held up by a panel that takes nothing more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
    // The stall alone must not have ended the deploy; otherwise the time measured below would not
    // be that of the cancel.
    ASSERT_TRUE(p.running());
    // Taken before the click, so work done inside click() counts towards the second.
    const auto cancelled = std::chrono::steady_clock::now();
    p.cancel()->click();
    EXPECT_FALSE(p.cancel()->isEnabled());
    // This wait allows up to 15 seconds; the limit of one second is checked separately below.
    ASSERT_TRUE(settle([&] { return p.deploy()->isEnabled(); }));
    const auto ended = std::chrono::steady_clock::now();
    // Resumed before the remaining checks, since a stopped process does not act on most signals
    // until it is continued.
    sshd->signal_sessions(SIGCONT);
    EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
    const QStringList log = p.log();
    EXPECT_EQ(log.last().toStdString(), "Deploy cancelled.") << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Cancelling the deploy\u2026")));
    EXPECT_FALSE(p.cancel()->isEnabled());
    EXPECT_TRUE(p.close()->isEnabled());
    // The upload goes to a name starting with ".zz_big.bin.", so the plain name appearing here
    // would mean that a partial file passed for a finished one.
    EXPECT_FALSE(std::filesystem::exists(panel / "zz_big.bin"));
}

}  // namespace
}  // namespace velquor::device_deploy
