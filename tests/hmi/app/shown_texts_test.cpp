// A path that holds a right-to-left override ("Pump<U+202E>lmth.exe" draws as "Pumpexe.html") in
// the studio's boxes and status texts: each shows the character escaped, keeps its line breaks,
// and what it acts on is the path as stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "core/name_characters.h"
#include "core/shown_text.h"
#include "hmi/project/project_test_support.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

const std::string RLO = "\xe2\x80\xae";

struct ShownTexts : IsolatedSettings {
    fs::path folder;
    fs::path file;
    std::unique_ptr<MainWindow> w;
    struct Box {
        std::string title, text, informative;
    };
    std::vector<Box> boxes;
    QTimer answer;

    void SetUp() override {
        IsolatedSettings::SetUp();
        folder = dir / ("Pump" + RLO + "lmth.exe");
        fs::create_directories(folder);
        file = folder / "T.hmi";
        ProjectState state = blank_project_state(nullptr, Json::array());
        write_json_file(file, project_to_document(state));
        answer.setInterval(10);
        // Each box is read as it shows and answered with its escape button (Cancel, Keep for Later).
        QObject::connect(&answer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            boxes.push_back({to_std(box->windowTitle()), to_std(box->text()), to_std(box->informativeText())});
            if (QAbstractButton* escape = box->escapeButton()) escape->click();
            else box->reject();
        });
        answer.start();
    }
    void TearDown() override {
        answer.stop();
        w.reset();
        IsolatedSettings::TearDown();
    }
    void new_studio() {
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->show();
    }
};

// The windows that name a path the user chose or the project's own, each as the studio opens it.
TEST_F(ShownTexts, EachBoxThatNamesAPathShowsItsHiddenCharactersEscaped) {
    struct Row {
        const char* title;
        std::function<void(ShownTexts&)> open;
        std::string path;  // what the box names
    };
    const std::vector<Row> rows = {
        {"Recover Unsaved Work",
         [](ShownTexts& t) {
             t.new_studio();
             t.w->_files.open_project_path(t.file.string());
             t.w->_project.screens[0]["name"] = "Kept";
             t.w->mark_unsaved();
             ASSERT_TRUE(t.w->_files.write_recovery().has_value());
             t.w.reset();
             t.new_studio();
             t.w->_files.offer_recovery({t.file.string()});
         },
         file.string()},
        {"Project Changed on Disk",
         [](ShownTexts& t) {
             t.new_studio();
             t.w->_files.open_project_path(t.file.string());
             // Another program writes the file after this studio opened it.
             ProjectState other = blank_project_state(nullptr, Json::array());
             other.screens[0]["name"] = "Theirs";
             write_json_file(t.file, project_to_document(other));
             fs::last_write_time(t.file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
             t.w->_project.screens[0]["name"] = "Mine";
             t.w->mark_unsaved();
             t.w->_files.on_save();
         },
         file.string()},
        {"Export Pictures for Manual",
         [](ShownTexts& t) {
             t.new_studio();
             t.w->_files.open_project_path(t.file.string());
             t.w->_prompts.choose_folder = [&t](QWidget*, const QString&, const QString&) {
                 return to_qstring(t.folder.string());
             };
             t.w->_generators.on_export_manual_pictures();
         },
         (folder / "Manual Pictures").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        boxes.clear();
        row.open(*this);
        ASSERT_FALSE(boxes.empty()) << "no box";
        const Box& box = boxes.front();
        EXPECT_EQ(box.title, row.title);
        EXPECT_EQ(box.text.find(RLO), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(visible_text(row.path)), std::string::npos) << box.text;
        EXPECT_NE(box.text.find('\n'), std::string::npos) << "the lines of the box were run together";
        w.reset();
    }
}

// However the box is built (each kind of the toolkit's own boxes, one built and run, and the
// studio's prompts), its title, text and informative text show the character escaped; a text that
// holds none is shown as built, backslashes and line breaks kept.
TEST_F(ShownTexts, EveryWayOfBuildingABoxShowsTheCharacterEscaped) {
    new_studio();
    const QString path = to_qstring(file.string());
    const QString title = QStringLiteral("Opened ") + to_qstring("Pump" + RLO + "lmth.exe");
    const QString text = QStringLiteral("Saved to:\n") + path + QStringLiteral("\n\nDone.");
    QWidget* parent = w.get();
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"information", [&] { QMessageBox::information(parent, title, text); }},
        {"warning", [&] { QMessageBox::warning(parent, title, text); }},
        {"critical", [&] { QMessageBox::critical(parent, title, text); }},
        {"question", [&] { QMessageBox::question(parent, title, text); }},
        {"built",
         [&] {
             QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
             box.setInformativeText(path);
             box.exec();
         }},
        {"prompts.message", [&] { w->_prompts.message(parent, QMessageBox::Warning, title, text); }},
        {"prompts.choose", [&] { w->_prompts.choose(parent, QMessageBox::Warning, title, text, {QStringLiteral("A")}); }},
        {"prompts.ask_yes_no", [&] { w->_prompts.ask_yes_no(parent, QMessageBox::Warning, title, text, path, {}); }},
    };
    for (const auto& [way, show] : ways) {
        SCOPED_TRACE(way);
        boxes.clear();
        show();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, visible_text(to_std(title)));
        EXPECT_EQ(boxes[0].text, "Saved to:\n" + visible_text(file.string()) + "\n\nDone.");
        EXPECT_EQ(boxes[0].informative.find(RLO), std::string::npos);
    }
    boxes.clear();
    const QString plain = QStringLiteral("C:\\Projects\\Line 1\n\tDone");
    QMessageBox::information(parent, QStringLiteral("Plain"), plain);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, to_std(plain));
}

// The status line: "Report exported: <path>" and every other status text the studio shows.
TEST_F(ShownTexts, AStatusTextShowsTheCharacterEscaped) {
    new_studio();
    w->_studio_shell.show_status(QStringLiteral("Report exported: ") + to_qstring(file.string()), 5000);
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()), "Report exported: " + visible_text(file.string()));
}

}  // namespace
