// The window checks' own cases: each check finds the fault it looks for on a small window made
// for it, and nothing once the window gives the room it needs.
#include "hmi/app/screen_text_checks.h"

namespace velquor::test::screen_texts {
namespace {

// The sweep's text checks find what they look for, each on a small window of its own case: two
// tabs squeezed into ellipses (a narrow chart box's), a tab bar cut to half its height by a low
// pane, a label cut by a narrow pane and a header section narrower than its title; and nothing
// once each has the room it needs.
TEST_F(DefaultSizeTexts, TheSweepsTextChecksFindSqueezedTabsCutLabelsAndNarrowHeaders) {
    using ::testing::HasSubstr;
    QWidget win;
    win.resize(560, 320);
    auto* tabs = new QTabWidget(&win);
    tabs->setElideMode(Qt::ElideRight);
    tabs->setUsesScrollButtons(false);
    tabs->addTab(new QWidget, QStringLiteral("Trend History"));
    tabs->addTab(new QWidget, QStringLiteral("Curve Overlay"));
    tabs->setGeometry(4, 4, 105, 70);
    auto* low = new QWidget(&win);
    low->setGeometry(120, 4, 300, 12);
    auto* half = new QTabBar(low);
    half->addTab(QStringLiteral("Inputs"));
    half->setGeometry(0, 0, 200, half->sizeHint().height());
    auto* pane = new QWidget(&win);
    pane->setGeometry(120, 40, 90, 30);
    auto* label = new QLabel(QStringLiteral("Sequence1_Settings_Time_Max.Step10"), pane);
    label->adjustSize();
    // Whole to the widget tree, cut on the screen: a neighbour drawn over the label's end.
    auto* covered = new QLabel(QStringLiteral("Sequence1_Settings_Time_Max.Step20"), &win);
    covered->adjustSize();
    covered->move(4, 270);
    auto* over = new QFrame(&win);
    over->setAutoFillBackground(true);
    over->setGeometry(4 + covered->width() - 30, 266, 60, covered->height() + 8);
    over->raise();
    // Cut to the widget tree, whole on the screen: a button's text runs into its padding, clear of
    // its frame.
    auto* tight = new QPushButton(QStringLiteral("Apply"), &win);
    tight->setGeometry(440, 270, tight->sizeHint().width(), tight->sizeHint().height());
    {
        // Two pixels short of the room inside the frame and padding that the style lays out.
        QStyleOptionButton opt;
        opt.initFrom(tight);
        opt.text = tight->text();
        const int padding = tight->width() - tight->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, tight).width();
        tight->resize(tight->fontMetrics().horizontalAdvance(tight->text()) + padding - 2, tight->height());
    }
    auto* table = new QTableWidget(2, 2, &win);
    table->setHorizontalHeaderLabels({QStringLiteral("Description"), QStringLiteral("Value")});
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->resizeSection(0, 40);
    table->setGeometry(4, 100, 400, 150);
    show_and_settle(win);
    EXPECT_THAT(clipped_tabs(&win), ::testing::UnorderedElementsAre(HasSubstr("'Trend History'"), HasSubstr("'Curve Overlay'"),
                                                                    HasSubstr("'Inputs'")));
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::ElementsAre(HasSubstr("Sequence1_Settings_Time_Max.Step10")));
    EXPECT_THAT(clipped_headers(&win), ::testing::ElementsAre(HasSubstr("'Description'")));
    // Each layer alone finds its own case: the tree the tight button, the screen the covered label.
    EXPECT_THAT(clipped_texts(&win), ::testing::Contains(HasSubstr("'Apply'")));
    EXPECT_THAT(clipped_texts(&win), ::testing::Not(::testing::Contains(HasSubstr("Step20"))));
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::Not(::testing::Contains(HasSubstr("Step20"))));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const std::vector<std::string> unread = on_screen_faults(&win, [&win] { return texts_unread_on_screen(&win); });
        EXPECT_THAT(unread, ::testing::Contains(HasSubstr("'Sequence1_Settings_Time_Max.Step20' reads only as far as "
                                                          "'Sequence1_Settings_Time_")));
        EXPECT_THAT(unread, ::testing::Not(::testing::Contains(HasSubstr("'Apply'"))));
    }

    over->hide();
    tight->resize(tight->sizeHint());
    tabs->resize(320, 70);
    // Clear of the wider tabs, which it would cover.
    low->move(340, 4);
    low->resize(200, half->height());
    pane->resize(label->width(), label->height());
    table->horizontalHeader()->resizeSection(0, 200);
    QApplication::processEvents();
    EXPECT_THAT(clipped_tabs(&win), ::testing::IsEmpty());
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::IsEmpty());
    EXPECT_THAT(clipped_headers(&win), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&win), ::testing::IsEmpty());
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_THAT(on_screen_faults(&win, [&win] { return texts_unread_on_screen(&win); }), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace velquor::test::screen_texts
