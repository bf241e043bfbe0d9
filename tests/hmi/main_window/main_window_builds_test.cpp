// Tools > Build Runtime… and Build Development Tool…: the target prompt, the worker behind the
// busy dialog and the closing messages, over the fake compiler and a fake ISCC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "deploy/build_fixture.h"
#include "hmi/deploy/build_threads.h"
#include "hmi/main_window/main_window_test_support.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::BuildTree;
using velquor::test::ScopedEnv;
using ::testing::HasSubstr;

namespace {

struct Box {
    QString title, text;
    QMessageBox::Icon icon;
};

// Answers the build's dialogs as a developer would: the target prompt with `targets` (none:
// Cancel), the studio question with `start_devtool`, a completion box with `open_folder`.
class Developer {
public:
    std::optional<std::pair<bool, bool>> targets;
    bool start_devtool = false;
    bool open_folder = true;
    std::vector<Box> boxes;
    QStringList prompt_boxes;
    bool prompt_preset = false;

    Developer() {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { answer(); });
        _timer.start();
    }

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog*>(modal)) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = box->button(QMessageBox::Ok);
            if (box->windowTitle() == "Build Development Tool" && box->button(QMessageBox::Yes))
                button = box->button(start_devtool ? QMessageBox::Yes : QMessageBox::No);
            else if (box->button(QMessageBox::Yes))
                button = box->button(open_folder ? QMessageBox::Yes : QMessageBox::No);
            button->click();
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || dialog->windowTitle() != "Build Runtime") return;
        const QList<QCheckBox*> checks = dialog->findChildren<QCheckBox*>();
        prompt_preset = checks.size() == 2 && checks[0]->isChecked() && checks[1]->isChecked();
        for (QCheckBox* c : checks) prompt_boxes << c->text();
        if (!targets) {
            dialog->reject();
            return;
        }
        checks[0]->setChecked(targets->first);
        checks[1]->setChecked(targets->second);
        dialog->accept();
    }
    QTimer _timer;
};

struct BuildCommands : velquor::test::IsolatedSettings {
    BuildTree tree;
    std::unique_ptr<MainWindow> window;
    QString opened;
    velquor::test::FakeIscc iscc{tree};

    void SetUp() override {
        IsolatedSettings::SetUp();
        window = std::make_unique<MainWindow>();
        window->_root_dir = tree.root;
        window->_builds.settings = std::make_shared<deploy::BuildSettings>(tree.settings());
        window->_builds.open_folder = [this](const QString& folder) {
            opened = folder;
            return true;
        };
    }
    void TearDown() override {
        window.reset();
        IsolatedSettings::TearDown();
    }
    QString progress_label() const {
        const auto dialogs = window->findChildren<QProgressDialog*>();
        return dialogs.isEmpty() ? QString() : dialogs.back()->labelText();
    }
    // A build copies and compiles trees: under the sanitizers on a busy machine it takes minutes.
    bool finished(const Developer& dev, const char* title) {
        return QTest::qWaitFor([&] {
            return !window->_builds.runtime_thread && !window->_builds.devtool_thread &&
                   std::any_of(dev.boxes.begin(), dev.boxes.end(), [&](const Box& b) { return b.title == title; });
        }, 240000);
    }
};

const QString UPDATE_NOTE = QStringLiteral(
    "\n\nTo update an already-deployed PC, run the installer again (it upgrades in place) or copy the Linux/Pi folder "
    "over the old one.\n\nOpen the build folder now?");

}  // namespace

TEST_F(BuildCommands, TheEntriesAreEnabledAndACancelledOrEmptyChoiceStartsNothing) {
    EXPECT_TRUE(window->_shell.act_build_runtime->isEnabled());
    EXPECT_TRUE(window->_shell.act_build_devtool->isEnabled());
    for (const std::optional<std::pair<bool, bool>>& choice :
         {std::optional<std::pair<bool, bool>>{}, std::optional<std::pair<bool, bool>>{{false, false}}}) {
        Developer dev;
        dev.targets = choice;
        window->_shell.act_build_runtime->trigger();
        EXPECT_TRUE(dev.prompt_preset);
        EXPECT_EQ(dev.prompt_boxes,
                  (QStringList{QString::fromUtf8("Windows \u2014 compiled with CMake (30-45 min first build, protects source)"),
                               QString::fromUtf8("Linux / Pi (EDATEC HMI) \u2014 plain source copy (seconds, source not "
                                                 "protected)")}));
        EXPECT_EQ(window->_builds.runtime_thread, nullptr);
        EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
        QTest::qWait(50);
        EXPECT_TRUE(dev.boxes.empty());
    }
    EXPECT_FALSE(fs::exists(tree.dist()));
}

TEST_F(BuildCommands, WithoutAWindowsToolchainOnlyTheLinuxBuildIsOfferedAndTheStudioBuildSaysWhy) {
    deploy::BuildSettings linux_only = tree.settings();
    linux_only.environment = nullptr;
    window->_builds.settings = std::make_shared<deploy::BuildSettings>(linux_only);
    {
        Developer dev;
        window->_shell.act_build_runtime->trigger();
        EXPECT_FALSE(dev.prompt_preset);  // the Windows box is not ticked
        // The Linux build comes first; the Windows one says what it needs.
        ASSERT_EQ(dev.prompt_boxes.size(), 2);
        EXPECT_TRUE(dev.prompt_boxes[0].startsWith("Linux / Pi")) << to_std(dev.prompt_boxes[0]);
        EXPECT_EQ(dev.prompt_boxes[1], QString::fromUtf8("Windows \u2014 needs a Windows PC with the Visual Studio C++ "
                                                         "build tools and Qt for Windows; not available on this system"));
    }
    {
        Developer dev;
        window->_builds.on_build_devtool();
        ASSERT_EQ(dev.boxes.size(), 1u);
        EXPECT_EQ(dev.boxes[0].icon, QMessageBox::Information);
        EXPECT_THAT(dev.boxes[0].text.toStdString(),
                    HasSubstr("The Development Tool installer is built on Windows only"));
        EXPECT_EQ(window->_builds.devtool_thread, nullptr);
    }
    EXPECT_FALSE(fs::exists(tree.dist()));
}

TEST_F(BuildCommands, OnlyLinuxBuildsTheLinuxFolderAndOffersIt) {
    Developer dev;
    dev.targets = {{false, true}};
    window->_builds.on_build_runtime();
    EXPECT_EQ(progress_label(), QString::fromUtf8("Building Linux/Pi Runtime\u2026"));
    ASSERT_TRUE(finished(dev, "Runtime Built"));
    const QString folder = to_qstring((tree.dist() / "Velquor_Runtime_LinuxPi").string());
    EXPECT_EQ(dev.boxes.back().text, "Linux/Pi build ready at:\n" + folder + UPDATE_NOTE);
    EXPECT_EQ(dev.boxes.back().icon, QMessageBox::Information);
    EXPECT_EQ(opened, folder);
    EXPECT_FALSE(fs::exists(tree.dist() / "Velquor_Runtime_Windows"));
}

TEST_F(BuildCommands, BothTargetsShowTheInstallerThenTheLinuxFolderAndOpenTheInstallersFolder) {
    ScopedEnv path("PATH", iscc.path_value.c_str());
    Developer dev;
    dev.targets = {{true, true}};
    window->_builds.on_build_runtime();
    EXPECT_EQ(progress_label(), QString::fromUtf8("Building Windows Runtime + installer (this will take a while)\u2026"));
    ASSERT_TRUE(finished(dev, "Runtime Built"));
    const QString dist = to_qstring(tree.dist().string());
    EXPECT_EQ(dev.boxes.back().text, "Windows installer ready at:\n" + dist +
                                         "/Velquor_Runtime_Setup.exe\n(this is what to send a customer)\n\n"
                                         "Linux/Pi build ready at:\n" + dist + "/Velquor_Runtime_LinuxPi" + UPDATE_NOTE);
    EXPECT_EQ(opened, dist);
}

TEST_F(BuildCommands, AFailedWindowsCompileEndsTheRunBeforeTheLinuxStep) {
    tree.compiler->fake_options = {"--fake-count", "3", "--fake-status", "2"};
    Developer dev;
    dev.targets = {{true, true}};
    window->_builds.on_build_runtime();
    ASSERT_TRUE(finished(dev, "Build Failed"));
    EXPECT_EQ(dev.boxes.back().icon, QMessageBox::Critical);
    EXPECT_EQ(dev.boxes.back().text.toStdString(),
              "FakeCC failed (exit status 2). Last output:\n\ncompiling module 1\ncompiling module 2\ncompiling module "
              "3\n\nFull log: " + (tree.dist() / "run_runtime_external_build.log").string());
    EXPECT_FALSE(fs::exists(tree.dist() / "Velquor_Runtime_LinuxPi"));
    EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty() ||
                !window->findChildren<QProgressDialog*>().back()->isVisible());
}

TEST_F(BuildCommands, TheStudioBuildAsksFirstThenReportsItsInstaller) {
    ScopedEnv path("PATH", iscc.path_value.c_str());
    {
        Developer dev;
        window->_shell.act_build_devtool->trigger();
        ASSERT_EQ(dev.boxes.size(), 1u);
        EXPECT_EQ(dev.boxes[0].icon, QMessageBox::Question);
        EXPECT_TRUE(dev.boxes[0].text.startsWith("This compiles the Development Tool with CMake, which takes 30-45 "
                                                 "minutes the first time (faster on later rebuilds)"));
        EXPECT_TRUE(dev.boxes[0].text.endsWith("\n\nStart the build now?"));
        EXPECT_EQ(window->_builds.devtool_thread, nullptr);
    }
    Developer dev;
    dev.start_devtool = true;
    window->_builds.on_build_devtool();
    EXPECT_EQ(progress_label(), QString::fromUtf8("Building Development Tool + installer (this will take a while)\u2026"));
    ASSERT_TRUE(finished(dev, "Development Tool Built"));
    const QString dist = to_qstring(tree.dist().string());
    EXPECT_EQ(dev.boxes.back().text, "Installer ready at:\n" + dist +
                                         "/Velquor_Studio_Setup.exe\n\nSend that to the integrator.\n\nOpen the build "
                                         "folder now?");
    EXPECT_EQ(opened, dist);
    EXPECT_TRUE(fs::is_regular_file(tree.dist() / "Velquor_Studio_Windows" / "Velquor_Studio.exe"));
}
