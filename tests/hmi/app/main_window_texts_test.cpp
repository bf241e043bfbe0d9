// The main window, its left pane, canvas and Property Editor at the default size: texts whole,
// controls drawn as the style draws them, nothing left of an old canvas.
#include "hmi/app/screen_text_checks.h"
#include "hmi/app/studio_startup.h"

#include <cmath>

#include <QFontComboBox>
#include <QScrollArea>

namespace velquor::test::screen_texts {
namespace {

TEST_F(DefaultSizeTexts, TheMainWindowAndItsTagPanelShowEveryTextWhole) {
    MainWindow w;
    // Maximised on a small laptop screen, as the studio starts.
    w.resize(1366, 728);
    show_and_settle(w);
    // Each tab of the left pane in turn (the tag panel's buttons are on the second).
    for (int i = 0; i < w._left_tabs->count(); ++i) {
        SCOPED_TRACE(to_std(w._left_tabs->tabText(i)));
        w._left_tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_THAT(clipped_texts(&w), ::testing::IsEmpty());
        EXPECT_THAT(arrowless_spin_boxes(&w), ::testing::IsEmpty());
    }
}

// A status message given before the window is first shown (a screen of the project opened at
// start-up that cannot be loaded) is not painted over the Zone, Grid and Zoom labels: they stay
// hidden under it and come back once it goes.
TEST_F(DefaultSizeTexts, AStatusMessageFromBeforeTheFirstShowingHidesTheZoneGridAndZoomLabels) {
    MainWindow w;
    w.resize(1366, 728);
    w.statusBar()->showMessage(QStringLiteral("This screen could not be loaded: a test"), 60000);
    show_and_settle(w);
    for (QLabel* l : {w._shell.lbl_zone, w._shell.lbl_grid, w._shell.lbl_zoom})
        EXPECT_FALSE(l->isVisible()) << to_std(l->text()) << " shows under the message";
    w.statusBar()->clearMessage();
    QApplication::processEvents();
    for (QLabel* l : {w._shell.lbl_zone, w._shell.lbl_grid, w._shell.lbl_zoom})
        EXPECT_TRUE(l->isVisible()) << to_std(l->text()) << " stays hidden after the message";
}

// The Property Editor's own scroll area, the pane its form scrolls in.
QScrollArea* area_of(PropertiesPanel* panel) {
    for (QScrollArea* a : panel->findChildren<QScrollArea*>())
        if (a->parentWidget() == panel) return a;
    return nullptr;
}

// How the Property Editor's form lies in its pane: empty when it fits, else how wide it is and the
// controls that reach past the pane's side, which the pane cuts off (it has no horizontal scroll
// bar). Content scrolled inside a view of the form's own is left to that view.
std::string form_past_its_pane(PropertiesPanel* panel) {
    QScrollArea* area = area_of(panel);
    if (!area || !area->widget()) return "the Property Editor has no pane";
    QWidget* port = area->viewport();
    QWidget* form = area->widget();
    std::vector<std::string> cut;
    for (QWidget* c : form->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(panel) || c->isWindow()) continue;
        const int left = c->mapTo(port, QPoint(0, 0)).x();
        if (left >= 0 && left + c->width() <= port->width()) continue;
        bool own_view = false;
        for (QWidget* up = c->parentWidget(); up && up != form && !own_view; up = up->parentWidget())
            if (auto* view = qobject_cast<QAbstractScrollArea*>(up->parentWidget()); view && view->viewport() == up)
                own_view = true;
        // The parts of a control (a spin box's entry) go with it.
        const bool part = qobject_cast<QAbstractSpinBox*>(c->parentWidget()) || qobject_cast<QComboBox*>(c->parentWidget());
        if (own_view || part || qobject_cast<QGroupBox*>(c)) continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(c)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
        else if (auto* cb = qobject_cast<QComboBox*>(c)) text = cb->currentText();
        else if (auto* e = qobject_cast<QLineEdit*>(c)) text = e->text();
        else if (auto* sp = qobject_cast<QAbstractSpinBox*>(c)) text = sp->text();
        else continue;  // a plain row holder: its controls are named
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        cut.push_back(std::string(c->metaObject()->className()) + " '" + to_std(text.left(24)) + "' " +
                      std::to_string(left) + ".." + std::to_string(left + c->width()));
    }
    if (form->width() <= port->width() && cut.empty()) return {};
    std::string out = "the form is " + std::to_string(form->width()) + " px wide in a pane of " +
                      std::to_string(port->width()) + "; past its side:";
    for (const std::string& c : cut) out += " " + c + ";";
    return out;
}

// The Property Editor of every widget family, in the studio as it starts (maximised) on a project
// opened from its file:
// - the form fits its pane: no control reaches past its side, and every spin box shows its arrows
//   and every check box its box on the screen;
// - each drop-down list, opened as a click opens it, lies on the screen and shows the items in
//   its view whole there (the list's own size hints are its width, so only the screen tells);
//   an item longer than the screen is wide is elided in a list as wide as the screen.
TEST_F(DefaultSizeTexts, EveryPropertyEditorsDropDownListsOpenWholeOnTheScreenAndItsFormFitsItsPane) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::vector<std::string> kinds = WIDGET_REGISTRY().keys();
    Json widgets = Json::array();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        widgets.push_back(Json{{"type", kinds[i]}, {"widget_id", "w" + std::to_string(i)},
                               {"x", 20 + int(i % 8) * 120}, {"y", 20 + int(i / 8) * 110}, {"w", 105}, {"h", 70}});
    // A twin labelled longer than any screen is wide: the Twin Charts' list of twins names it.
    const QString endless = QStringLiteral("Leak test of the west filling line ").repeated(10);
    widgets.push_back(Json{{"type", "LeakTestTwinWidget"}, {"widget_id", "long"}, {"label", to_std(endless)},
                           {"x", 20}, {"y", 20 + int(kinds.size() / 8 + 1) * 110}, {"w", 105}, {"h", 70}});
    const std::filesystem::path file = dir / "editors.hmi";
    write_project(file, widgets);
    studio_look();
    MainWindow w;
    ASSERT_TRUE(open_command_line_project(w, file.string(), false));
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The window manager maximises it in its own time.
    const QRect room = w.screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry().right() >= room.right() - 1; }, 5000))
        << "the studio's window did not reach the screen's right edge";
    QApplication::processEvents();
    ASSERT_EQ(w._canvas->_widgets.size(), kinds.size() + 1);
    PropertiesPanel* panel = w._properties_panel();
    std::set<QStringList> seen;
    std::vector<std::string> faults;
    std::set<std::string> shown_kinds;
    int opened = 0;
    bool elided_opened = false;
    for (HMIWidget* widget : std::vector<HMIWidget*>(w._canvas->_widgets)) {
        const std::string kind = record_type(widget->to_dict());
        if (!shown_kinds.insert(kind).second) continue;
        w._canvas->_set_selection({widget});
        // The new form is laid out, and the pane sized to it, over a few turns of the loop.
        QTest::qWait(100);
        if (const std::string f = form_past_its_pane(panel); !f.empty()) faults.push_back(kind + ": " + f);
        // The same on the screen: every spin box, scrolled into the pane's view, shows its arrows.
        // A box its section caps narrower than its values ask for is left out: its own cap, not
        // the pane, squeezes it.
        for (QAbstractSpinBox* spin : panel->findChildren<QAbstractSpinBox*>()) {
            if (!spin->isVisibleTo(panel) || spin->buttonSymbols() == QAbstractSpinBox::NoButtons ||
                spin->maximumWidth() < spin->minimumSizeHint().width())
                continue;
            for (std::string& f : on_screen_faults(panel, [&] {
                     // The whole box (ensureWidgetVisible brings only its entry's cursor into view).
                     QScrollArea* area = area_of(panel);
                     const QRect r(spin->mapTo(area->widget(), QPoint(0, 0)), spin->size());
                     area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 4);
                     QApplication::processEvents();
                     return arrowless(spin);
                 }))
                faults.push_back(kind + ": " + f);
        }
        for (QComboBox* cb : panel->findChildren<QComboBox*>()) {
            if (!cb->isVisibleTo(panel) || cb->count() == 0) continue;
            QStringList items;
            for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
            if (!seen.insert(items).second) continue;
            const std::string where = kind + " '" + to_std(items.front().left(40)) + "'...: ";
            // In the panel's view, as a user scrolls to it.
            area_of(panel)->ensureWidgetVisible(cb, 0);
            cb->showPopup();
            QAbstractItemView* view = cb->view();
            QWidget* frame = view->window();
            if (!QTest::qWaitForWindowExposed(frame)) {
                faults.push_back(where + "its list did not open");
                continue;
            }
            QTest::qWait(150);
            ++opened;
            const QRect screen = cb->screen()->geometry();
            const QRect list = frame->frameGeometry();
            // On the screen in its own pixels, where the toolkit rounds the place and the size apart.
            const qreal ratio = frame->devicePixelRatioF();
            const long last_pixel = std::lround(list.x() * ratio) + std::lround(list.width() * ratio);
            if (last_pixel > std::lround((screen.right() + 1) * ratio))
                faults.push_back(where + "its list ends at screen pixel " + std::to_string(last_pixel) + ", past the screen's " +
                                 std::to_string(std::lround((screen.right() + 1) * ratio)));
            if (!screen.contains(list))
                faults.push_back(where + "its list lies at " + std::to_string(list.left()) + ".." +
                                 std::to_string(list.right() + 1) + " x " + std::to_string(list.top()) + ".." +
                                 std::to_string(list.bottom() + 1) + ", off the screen's 0.." +
                                 std::to_string(screen.right() + 1) + " x 0.." + std::to_string(screen.bottom() + 1));
            const QImage shot = frame->screen()->grabWindow(frame->winId(), 0, 0, frame->width(), frame->height()).toImage();
            const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
            const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                                      std::size_t(grey.bytesPerLine()));
            const bool own_fonts = qobject_cast<QFontComboBox*>(cb) != nullptr;
            for (int r = 0; r < cb->count(); ++r) {
                const QModelIndex index = view->model()->index(r, cb->modelColumn(), view->rootIndex());
                const QRect row = view->visualRect(index);
                if (row.isEmpty() || !view->viewport()->rect().intersects(row) ||
                    !view->viewport()->rect().contains(QRect(0, row.top(), 1, row.height())))
                    continue;
                // A font list draws each name in its own font.
                if (own_fonts) continue;
                if (QFontMetrics(view->font()).horizontalAdvance(cb->itemText(r)) > screen.width()) {
                    // Elided, in a list that takes the whole width it may.
                    elided_opened = true;
                    if (list.width() < room.width() - 1)
                        faults.push_back(where + "its list is " + std::to_string(list.width()) +
                                         " px wide for an item longer than the screen's " +
                                         std::to_string(room.width()));
                    continue;
                }
                const ShownText text{view->viewport(), cb->itemText(r),
                                     QRect(view->viewport()->mapTo(frame, row.topLeft()), row.size()), {view->font()}};
                for (std::string& f : text_unread(screen_grey, double(grey.width()) / frame->width(), text))
                    faults.push_back(where + f);
            }
            cb->hidePopup();
            QApplication::processEvents();
        }
    }
    EXPECT_EQ(shown_kinds.size(), kinds.size());
    EXPECT_GE(opened, 10);
    EXPECT_TRUE(elided_opened) << "the list naming the long twin was not opened";
    std::string listed;
    for (const std::string& f : faults) listed += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed;
}

// The Property Editor of a display on a project opened from its file, as the studio starts:
// every spin box shows its arrows and every check box its box, ticked or not.
TEST_F(DefaultSizeTexts, ThePropertyEditorDrawsSpinArrowsAndCheckBoxesOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "panel.hmi";
    write_project(file, Json::array({Json{{"type", "NumericDisplay"}, {"x", 40}, {"y", 40}, {"w", 140}, {"h", 90},
                                          {"tag_name", "Level"}, {"font_bold", true}}}));
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    ASSERT_EQ(w._canvas->_widgets.size(), 1u);
    w._canvas->_set_selection({w._canvas->_widgets[0]});
    QApplication::processEvents();
    PropertiesPanel* panel = w._properties_panel();
    ASSERT_EQ(panel->shown_widget(), w._canvas->_widgets[0]);
    QStringList boxes;
    for (QCheckBox* b : panel->findChildren<QCheckBox*>())
        if (b->isVisibleTo(panel)) boxes << b->text();
    EXPECT_THAT(boxes, ::testing::IsSupersetOf({QStringLiteral("Enable write"), QStringLiteral("Invert"),
                                                QStringLiteral("Italic"), QStringLiteral("Bold")}));
    EXPECT_GE(panel->findChildren<QAbstractSpinBox*>().size(), 4);
    EXPECT_THAT(controls_drawn_wrong(panel), ::testing::IsEmpty());
}

// File > Close Project on a project of a larger grid than the blank one, with a trend and a fixed
// alarm banner: the screen shows the blank canvas at once, the same picture a fresh paint gives,
// with no trace of the old widgets where the old canvas reached.
TEST_F(DefaultSizeTexts, CloseProjectLeavesNoOldWidgetPaintedOnTheCanvas) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "close.hmi";
    write_project(file,
                  Json::array({Json{{"type", "TrendChart"}, {"x", 600}, {"y", 300}, {"w", 360}, {"h", 220}},
                               Json{{"type", "AlarmBannerWidget"}, {"x", 40}, {"y", 400}, {"w", 480}, {"h", 160},
                                    {"display_mode", "Fixed"}}}),
                  Json{{"screen_grid", Json{{"zone_cols", 28}, {"zone_rows", 22}, {"zone_w", 35}, {"zone_h", 25}}}});
    studio_look();
    MainWindow w;
    // Wide enough that neither canvas needs scroll bars, whose going would repaint the view anyway.
    open_in_studio(w, file, QSize(1580, 1000));
    ASSERT_EQ(w._canvas->_widgets.size(), 2u);
    QTest::qWait(200);
    QWidget* view = w._scroll->viewport();
    const auto shown = [&] { return on_screen(view); };
    const QImage with_widgets = shown();
    w._shell.act_close_project->trigger();
    ASSERT_TRUE(w._canvas->_widgets.empty());
    QTest::qWait(200);
    const QImage after_close = shown();
    // What the blank canvas looks like once painted anew.
    w._canvas->repaint();
    view->repaint();
    QTest::qWait(200);
    const QImage repainted = shown();
    const auto differing = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    ASSERT_GT(differing(with_widgets, repainted), 1000) << "the picture with the widgets should differ from the blank one";
    EXPECT_EQ(differing(after_close, repainted), 0) << "pixels still show the closed project's widgets";
}

// The caption of an indicator as a project holds it, as the palette makes a new one and as an
// older record or a brief gives it (100 x 80), selected in Edit mode and not: the screen shows it
// whole, neither covered by a resize handle nor cut before the lamp.
TEST_F(DefaultSizeTexts, AnIndicatorsCaptionReadsWholeOnTheScreenSelectedOrNot) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json fresh = Indicator().to_dict();
    fresh["x"] = 70;
    fresh["y"] = 50;
    fresh["tag_name"] = "Level";
    Json narrow = fresh;
    narrow["x"] = 280;
    narrow["w"] = 100;
    const std::filesystem::path file = dir / "indicator.hmi";
    write_project(file, Json::array({fresh, narrow}));
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    ASSERT_EQ(w._canvas->_widgets.size(), 2u);
    for (HMIWidget* lamp : w._canvas->_widgets) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(std::to_string(lamp->width()) + (selected ? " px wide, selected" : " px wide"));
            w._canvas->_set_selection(selected ? std::vector<HMIWidget*>{lamp} : std::vector<HMIWidget*>{});
            QApplication::processEvents();
            QTest::qWait(150);
            const auto* indicator = static_cast<Indicator*>(lamp);
            // The caption's line, from past the left resize handle (what it covers does not show)
            // to the lamp.
            const int line = lamp->fontMetrics().height() * 2;
            const int left = HANDLE_SIZE + 1;
            const QRect caption(lamp->mapToGlobal(QPoint(left, (lamp->height() - line) / 2)),
                                QSize(static_cast<int>(indicator->_lamp_rect().left()) - left, line));
            const std::vector<std::string> words = screen_words(caption);
            // The reader takes the capital of a small caption for a small letter now and then.
            EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                    [](const std::string& w) { return QString::fromStdString(w).compare(QStringLiteral("Indicator"), Qt::CaseInsensitive) == 0; }))
                << "read \"" << joined(words) << "\"";
        }
    }
}

// The fault of a scroll bar that a style sheet draws in place of the style: its picture on the
// screen against the same bar (orientation, size, range, page and value) as the style draws a
// bare one.
std::vector<std::string> unlike_the_style(QScrollBar* bar) {
    QScrollBar twin(bar->orientation());
    twin.setRange(bar->minimum(), bar->maximum());
    twin.setPageStep(bar->pageStep());
    twin.setValue(bar->value());
    twin.resize(bar->size());
    twin.ensurePolished();
    const QImage drawn = twin.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage seen = on_screen(bar).convertToFormat(QImage::Format_RGB32);
    if (drawn.size() != seen.size()) return {"a scroll bar grabbed at another size"};
    long differing = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) {
            const QColor a = seen.pixelColor(x, y), b = drawn.pixelColor(x, y);
            differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
        }
    const double share = double(differing) / (double(seen.width()) * seen.height());
    if (share < 0.05) return {};
    return {"a scroll bar of " + std::to_string(bar->width()) + "x" + std::to_string(bar->height()) + " differs from the style's in " +
            std::to_string(int(share * 100)) + " % of its pixels"};
}

// Each tab of the left pane of a project opened from its file, with enough components and tags to
// scroll: its scroll bars, spin boxes and check boxes look as the studio's style draws them, not
// as the pane's own colours and edge would.
TEST_F(DefaultSizeTexts, TheLeftPanesControlsLookAsTheStyleDrawsThem) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (int i = 0; i < 80; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    const std::filesystem::path file = dir / "left.hmi";
    write_project(file, Json::array(), Json{{"tags", tags}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    int bars = 0;
    for (int i = 0; i < w._left_tabs->count(); ++i) {
        SCOPED_TRACE(to_std(w._left_tabs->tabText(i)));
        w._left_tabs->setCurrentIndex(i);
        QApplication::processEvents();
        QWidget* page = w._left_tabs->currentWidget();
        for (QScrollBar* bar : page->findChildren<QScrollBar*>()) {
            if (!bar->isVisible() || bar->width() < 6 || bar->height() < 6) continue;
            ++bars;
            EXPECT_THAT(on_screen_faults(page, [bar] { return unlike_the_style(bar); }), ::testing::IsEmpty());
        }
        EXPECT_THAT(controls_drawn_wrong(page), ::testing::IsEmpty());
    }
    EXPECT_GE(bars, 1) << "no scroll bar shown to look at";
}

// WCAG's relative luminance of a grey level.
double luminance(int grey) {
    const double c = grey / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The main window narrower than its tool rows, 1300x780 screen pixels, as a user sizes it: the
// button each row overflows into shows its arrow on the screen in the contrast the bar's texts
// have against the bar (at least 3:1, for a graphic), not dark on the dark bar.
TEST_F(DefaultSizeTexts, TheToolbarsOverflowButtonShowsItsArrowOnTheDarkBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "narrow.hmi";
    write_project(file, Json::array());
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    const double ratio = w.devicePixelRatioF();
    // Narrow enough that a row overflows at either scale.
    for (const int screen_width : {1300, 1000}) {
        w.resize(int(std::lround(screen_width / ratio)), int(std::lround(780 / ratio)));
        QTest::qWait(300);
        int shown = 0;
        for (QToolBar* bar : w.findChildren<QToolBar*>()) {
            auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            if (!more || !more->isVisible()) continue;
            ++shown;
            SCOPED_TRACE(to_std(bar->windowTitle()) + " at " + std::to_string(screen_width) + " screen pixels wide");
            std::string fault = "not looked at";
            for (int tries = 0; tries < 20 && !fault.empty(); ++tries, QTest::qWait(100)) {
                const QImage seen = on_screen(more);
                const Greys greys{seen, more->rect()};
                const int ground = greys.tone();
                int ink = 0;
                for (int y = 0; y < more->height(); ++y)
                    for (int x = 0; x < more->width(); ++x) {
                        const double a = luminance(greys.at(x, y)), b = luminance(ground);
                        ink += (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) >= 3.0;
                    }
                fault = ink >= 10 ? std::string() : std::to_string(ink) + " px stand out of the bar's tone " +
                                                        std::to_string(ground) + " by 3:1";
            }
            EXPECT_EQ(fault, "");
        }
        if (screen_width == 1000) {
            EXPECT_GE(shown, 1) << "no tool row overflows";
        }
    }
}

}  // namespace
}  // namespace velquor::test::screen_texts
