// The studio's main windows and dialogs at their default size and font: every button and
// one-line label shows its whole text, as measured by its own font metrics and size hint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include "hmi/connections/comms_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/user_manager_dialog.h"

namespace velquor::test {
namespace {

std::string describe(const QWidget* w, const QString& text, int has, int needs) {
    return std::string(w->metaObject()->className()) + " '" + to_std(text) + "': " + std::to_string(has) + " px for " +
           std::to_string(needs);
}

// Every visible text of `root` that does not fit the room it is given.
std::vector<std::string> clipped_texts(QWidget* root) {
    std::vector<std::string> out;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(root) || b->text().isEmpty()) continue;
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            // The room inside the button's frame and padding, as its style lays it out.
            QStyleOptionButton opt;
            opt.initFrom(push);
            opt.text = push->text();
            opt.icon = push->icon();
            opt.iconSize = push->iconSize();
            const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
            int needs = push->fontMetrics().horizontalAdvance(QString(push->text()).remove(QLatin1Char('&')));
            if (!push->icon().isNull()) needs += push->iconSize().width() + 4;
            if (room.width() < needs) out.push_back(describe(b, b->text(), room.width(), needs));
            continue;
        }
        if (b->width() < b->sizeHint().width()) out.push_back(describe(b, b->text(), b->width(), b->sizeHint().width()));
    }
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(root) || l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) continue;
        if (l->width() < l->sizeHint().width()) out.push_back(describe(l, l->text(), l->width(), l->sizeHint().width()));
    }
    return out;
}

void show_and_settle(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

using DefaultSizeTexts = IsolatedSettings;

TEST_F(DefaultSizeTexts, TheMainWindowAndItsTagPanelShowEveryTextWhole) {
    MainWindow w;
    // Maximised on a small laptop screen, as the studio starts.
    w.resize(1366, 728);
    show_and_settle(w);
    EXPECT_THAT(clipped_texts(&w), ::testing::IsEmpty());
}

TEST_F(DefaultSizeTexts, ConnectionSettingsShowsEveryTextWholeOnEveryPage) {
    CommsDialog d;
    show_and_settle(d);
    auto* tabs = d.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(to_std(tabs->tabText(i)));
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
    }
}

TEST_F(DefaultSizeTexts, UserManagementShowsEveryTextWhole) {
    Json security = Json{{"enabled", true},
                         {"groups", Json::array({Json{{"name", "Operators"}}})},
                         {"users", Json::array({Json{{"name", "anna"}, {"group", "Operators"}, {"password_hash", "x"}, {"salt", "y"}},
                                                Json{{"name", "ben"}, {"group", "Operators"}}})}};
    UserManagerDialog d(security);
    show_and_settle(d);
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

}  // namespace
}  // namespace velquor::test
