// The touch Save dialog: Qt's own dialog with the on-screen keyboard on the file-name box and a
// "Keyboard" button, read-only for files, returning the typed path unchanged; and the plain
// dialog when the keyboard option is off. Qt's child names are checked loudly: a Qt release that
// renames them would silently drop the keyboard.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/run_mode/touch_file_dialog.h"
#include "touch_dialog_test_support.h"

namespace velquor::test {
namespace {

// Finds the button by its text inside Qt's own button row. A missing row and a missing button both
// give null, so one test can demand the button and another can demand that the plain dialog has
// none.
QPushButton* keyboard_button(QFileDialog& d) {
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Keyboard")) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

TEST(TouchSaveDialog, KeyboardOptionBuildsTheTouchDialog) {
    bool checked = false;
    // The script has to be queued before the call under test, which blocks in its modal loop until
    // the dialog closes; the zero timer then fires inside that loop. An ASSERT in here leaves just
    // the lambda, so `checked` is set on the last line and tested outside to prove that the script
    // ran to its end.
    when_modal<QFileDialog>([&](QFileDialog& d) {
        EXPECT_EQ(d.size(), QSize(820, 520));
        EXPECT_EQ(d.windowTitle(), "Export Data Log");
        EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d.fileMode(), QFileDialog::AnyFile);
        EXPECT_FALSE(d.testOption(QFileDialog::DontConfirmOverwrite));
        auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr) << "Qt's file-name box is no longer named fileNameEdit";
        EXPECT_EQ(edit->text(), "data_log.csv");
        auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(box, nullptr) << "Qt's button row is no longer named buttonBox";
        QPushButton* kb = keyboard_button(d);
        ASSERT_NE(kb, nullptr);
        // An auto-default button can take the Enter key of a dialog. If this one did, Enter in the
        // file-name box would open the keyboard instead of saving.
        EXPECT_FALSE(kb->autoDefault());
        EXPECT_FALSE(kb->isDefault());
        EXPECT_EQ(kb->toolTip(), "Type the file name with the on-screen keyboard");
        EXPECT_EQ(box->buttonRole(kb), QDialogButtonBox::ActionRole);
        EXPECT_NE(d.findChild<KeyboardOpener*>(), nullptr);
        QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        checked = true;
    });
    EXPECT_EQ(get_save_file_name(nullptr, "Export Data Log", "data_log.csv", "CSV Files (*.csv)", true), "");
    EXPECT_TRUE(checked);
}

// A press on the box and the button open the keyboard on the box's text; a full path to another
// folder typed there is saved, with no suffix added, and Enter still means Save.
TEST(TouchSaveDialog, TypedPathIsSavedUnchanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path has no extension although the filter is *.csv, so an added suffix would show in the
    // result. Nothing exists at that path, so the overwrite question, which stays switched on,
    // does not come up.
    const QString path = dir.path() + QStringLiteral("/batch_report");
    QString keyboard_title, keyboard_start, after_cancel;
    bool focused = false, press_consumed = false;
    when_modal<QFileDialog>([&](QFileDialog& d) {
        auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setCursorPosition(0);
        // Queued before the press, because the press opens the keyboard and returns once it has
        // closed. Until then the active modal widget is the file dialog, which is not a
        // TextKeyboardDialog, so when_modal retries every 10 ms.
        when_modal<TextKeyboardDialog>([&](TextKeyboardDialog& k) {
            keyboard_title = k.windowTitle();
            keyboard_start = k._display->text();
            k._clear();
            QTest::keyClicks(k._display, path);
            QTest::keyClick(k._display, Qt::Key_Return);
        });
        QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(edit->width() / 2, edit->height() / 2));
        focused = d.focusWidget() == edit;
        // Read straight after the press returns: the box already holds the typed path, so the
        // keyboard ran within the press and not at the release.
        press_consumed = edit->text() == path;
        QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(edit->width() / 2, edit->height() / 2));

        // The second round goes through the button and ends in Cancel, so the "x" typed on the
        // display must not reach the file-name box.
        when_modal<TextKeyboardDialog>([&](TextKeyboardDialog& k) {
            QTest::keyClicks(k._display, "x");
            QTest::mouseClick(k._btn_cancel, Qt::LeftButton);
        });
        QTest::mouseClick(keyboard_button(d), Qt::LeftButton);
        after_cancel = edit->text();
        // If Enter did not accept the dialog, when_modal would reject it after the script and the
        // returned name would be empty instead of the path.
        QTest::keyClick(edit, Qt::Key_Return);
    });
    const QString got = get_save_file_name(nullptr, "Export Recipes", "recipes.csv", "CSV Files (*.csv)", true);
    EXPECT_EQ(keyboard_title, "File Name");
    EXPECT_EQ(keyboard_start, "recipes.csv");
    EXPECT_TRUE(press_consumed);
    EXPECT_TRUE(focused);
    EXPECT_EQ(after_cancel, path) << "a cancelled keyboard changes nothing";
    EXPECT_EQ(got, path);
}

// The context menu of a file in Qt's own dialog offers rename and delete; the touch dialog is
// read-only, so both (and New Folder) are disabled, wherever the operator browses.
TEST(TouchSaveDialog, ContextMenuCannotRenameOrDelete) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("old.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QStringList seen;
    std::vector<bool> enabled;
    when_modal<QFileDialog>([&](QFileDialog& d) {
        auto* model = d.findChild<QFileSystemModel*>();
        auto* view = d.findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(view, nullptr) << "Qt's file list is no longer named listView";
        EXPECT_TRUE(model->isReadOnly());
        QModelIndex index;
        // QFileSystemModel lists a folder in the background, so the row appears some time after
        // the dialog opens. The wait keeps events running for up to five seconds, until the row
        // exists and has a rectangle to aim the menu at.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QModelIndex source = model->index(file.fileName());
            if (!source.isValid()) return false;
            auto* proxy = view->model();
            // An index belongs to one model. When the view shows a proxy, the file model's index
            // is useless to it, and the row is looked up by its displayed name instead.
            index = proxy == model ? source : QModelIndex();
            if (!index.isValid()) {
                for (int r = 0; r < proxy->rowCount(view->rootIndex()); ++r) {
                    const QModelIndex i = proxy->index(r, 0, view->rootIndex());
                    if (i.data().toString() == QStringLiteral("old.csv")) index = i;
                }
            }
            return index.isValid() && view->visualRect(index).isValid();
        }, 5000));
        // The dialog runs its context menu modally: read it once it is up, then close it.
        std::function<void(int)> read_menu = [&](int tries) {
            // A menu is a popup and not a modal widget, so when_modal cannot find it and this
            // small retry loop does the same job.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (tries > 0) QTimer::singleShot(10, [&, tries] { read_menu(tries - 1); });
                else ADD_FAILURE() << "no context menu";
                return;
            }
            for (QAction* a : menu->actions()) {
                // Separators are skipped for both lists, which keeps `seen` and `enabled` in step
                // for the lookup by index below.
                if (a->isSeparator()) continue;
                seen << a->text();
                enabled.push_back(a->isEnabled());
            }
            menu->close();
        };
        // Queued before the signal: the handler stays in the menu's own loop until the menu
        // closes, so the reader has to be waiting already.
        QTimer::singleShot(0, [&] { read_menu(200); });
        emit view->customContextMenuRequested(view->visualRect(index).center());
    });
    // The start name is a full path, which makes the dialog open in the temporary folder where
    // old.csv lies.
    get_save_file_name(nullptr, "Export", dir.filePath(QStringLiteral("new.csv")), "CSV Files (*.csv)", true);
    ASSERT_GE(seen.size(), 2) << seen.join(", ").toStdString();
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QString t = seen[i];
        // Matched by substring, since menu texts can carry a mnemonic sign. The loop would pass
        // without a single match, so the two checks after it demand that Rename and Delete were
        // really listed.
        if (t.contains("Rename") || t.contains("Delete") || t.contains("New Folder")) {
            EXPECT_FALSE(enabled[static_cast<std::size_t>(i)]) << t.toStdString();
        }
    }
    EXPECT_TRUE(seen.join(" ").contains("Rename")) << seen.join(", ").toStdString();
    EXPECT_TRUE(seen.join(" ").contains("Delete")) << seen.join(", ").toStdString();
}

TEST(TouchSaveDialog, WithoutTheOptionThePlainDialogAsks) {
    bool seen = false;
    when_modal<QFileDialog>([&](QFileDialog& d) {
        seen = true;
        EXPECT_EQ(d.findChild<KeyboardOpener*>(), nullptr);
        EXPECT_EQ(keyboard_button(d), nullptr);
        d.reject();
    });
    // The keyboard argument is left out here, so this covers its default as well.
    EXPECT_EQ(get_save_file_name(nullptr, "Export Data Log", "data_log.csv", "CSV Files (*.csv)"), "");
    EXPECT_TRUE(seen) << "the offscreen platform has no native dialog, so Qt's own one opens";
}

}  // namespace
}  // namespace velquor::test
