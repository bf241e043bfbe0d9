// The tag panel on the X11 screen with live values, as the studio shows it in Edit mode while
// connected: a project opened from its file, the values of the screen's tags coming in.
#include <future>

#include <QPainter>
#include <QToolTip>

#include "hmi/app/screen_text_checks.h"
#include "hmi/panels/tag_browser_panel.h"
#include "label_engine/plc/hmi.h"
#include "support/temp_dir.h"

namespace velquor::test::screen_texts {
namespace {

using TagPanelValuesOnScreen = DefaultSizeTexts;

// What the screen leaves unread of `text` in `area` of `owner` (in its own coordinates), drawn in
// `font`.
std::vector<std::string> unread_in(QWidget* owner, const QString& text, const QRect& area, const QFont& font) {
    QWidget* win = owner->window();
    // From the root window, where a tooltip is drawn as much as any window.
    const QPoint origin = win->mapToGlobal(QPoint(0, 0));
    const QImage shot = win->screen()->grabWindow(0, origin.x(), origin.y(), win->width(), win->height()).toImage();
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                              std::size_t(grey.bytesPerLine()));
    const ShownText t{owner, text, QRect(owner->mapTo(win, area.topLeft()), area.size()), {font}};
    return text_unread(screen_grey, double(grey.width()) / std::max(1, win->width()), t);
}

std::vector<std::string> cell_unread(QTreeView* view, const QModelIndex& index, const QString& text, const QFont& font) {
    return unread_in(view->viewport(), text, view->visualRect(index), font);
}

// How closely the cell `index` of `view` on the screen looks like `text` drawn in `font` (the best
// normalised correlation anywhere in the cell, 1 for the same ink).
double cell_likeness(QTreeView* view, const QModelIndex& index, const QString& text, const QFont& font) {
    QWidget* port = view->viewport();
    const QRect cell = view->visualRect(index);
    const QPoint origin = port->mapToGlobal(cell.topLeft());
    QScreen* screen = port->screen();
    const double ratio = screen->devicePixelRatio();
    const QImage seen = screen->grabWindow(0, origin.x(), origin.y(), cell.width(), cell.height())
                            .toImage()
                            .convertToFormat(QImage::Format_Grayscale8);
    const QImage ref = drawn_grey(text, font, ratio);
    cv::Mat a(seen.height(), seen.width(), CV_8UC1, const_cast<uchar*>(seen.bits()), std::size_t(seen.bytesPerLine()));
    cv::Mat b(ref.height(), ref.width(), CV_8UC1, const_cast<uchar*>(ref.bits()), std::size_t(ref.bytesPerLine()));
    // The drawing trimmed to its ink, as the cell's text sits anywhere in it.
    const cv::Rect inked = cv::boundingRect(b < 200);
    if (inked.empty() || inked.width > a.cols || inked.height > a.rows) return 0.0;
    cv::Mat scores;
    cv::matchTemplate(a, b(inked), scores, cv::TM_CCOEFF_NORMED);
    double best = 0.0;
    cv::minMaxLoc(scores, nullptr, &best);
    return best;
}

// A text that comes in longer than the panel keeps (a batch report a client writes to a tag of
// the soft PLC while the studio is connected in Edit mode, the tag on the screen): its cell shows
// the text's beginning in italics on the screen, unlike the short text in the row beside it, and
// its tooltip says on the screen that it is shown in part and how long the whole text is.
TEST_F(TagPanelValuesOnScreen, ALongTextThatComesInWhileConnectedIsShownInItalicsWithATipThatSaysItIsCut) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    std::string note;
    for (int lot = 4711; note.size() < 3000; ++lot) note += "Lot " + std::to_string(lot) + " packed and sealed; ";
    const std::string short_note = "Lot 4711 packed and sealed";
    const Json tags = Json::array({Json{{"name", "Batch_Note"}, {"data_type", "STRING"}},
                                   Json{{"name", "Shift_Note"}, {"data_type", "STRING"}}});
    const std::filesystem::path file = dir / "Packing.hmi";
    write_project(file,
                  Json::array({Json{{"type", "NumericDisplay"}, {"x", 40}, {"y", 40}, {"w", 220}, {"h", 90}, {"tag_name", "Batch_Note"}},
                               Json{{"type", "NumericDisplay"}, {"x", 40}, {"y", 160}, {"w", 220}, {"h", 90}, {"tag_name", "Shift_Note"}}}),
                  Json{{"tags", tags}, {"plc_connection", Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}}}});
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 768));
    ASSERT_TRUE(w._panes.canvas->edit_mode());
    // The toolbar's PLC toggle: the project's programmed PLC, which the studio runs itself.
    w._conn.connect_programmed_plc();
    ASSERT_TRUE(w._conn.driver) << "the soft PLC did not connect";
    TagBrowserPanel* panel = w._panes.tag_panel();
    // Its tab chosen, as a user clicks "Tags".
    for (QWidget* p = panel->parentWidget(); p; p = p->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(p); tabs && tabs->indexOf(panel) >= 0) tabs->setCurrentWidget(panel);
    QTest::qWait(300);
    ASSERT_TRUE(panel->isVisible());

    // The label program's client writes both texts through the studio's label bridge.
    const auto vars = w._labels.ensure_bridge();
    const ScopedEnv url(label::hmi::ENV_URL, vars.at(label::hmi::ENV_URL).c_str());
    const ScopedEnv token(label::hmi::ENV_TOKEN, vars.at(label::hmi::ENV_TOKEN).c_str());
    for (const auto& [name, text] : {std::pair{"Batch_Note", note}, std::pair{"Shift_Note", short_note}}) {
        auto answer = std::async(std::launch::async, [&, name = std::string(name), text = text] {
            return label::hmi::request("/write", Json{{"name", name}, {"value", text}});
        });
        while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QCoreApplication::processEvents();
        EXPECT_EQ(answer.get(), Json::parse(R"({"ok": true})")) << name;
    }
    TagListModel* model = panel->_model;
    const QModelIndex cut = model->index_of_tag("Batch_Note").siblingAtColumn(1);
    const QModelIndex whole = model->index_of_tag("Shift_Note").siblingAtColumn(1);
    ASSERT_TRUE(cut.isValid() && whole.isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cut.data().toString().isEmpty() && !whole.data().toString().isEmpty(); }, 5000))
        << "the panel shows no value of the screen's tags";
    const QString tip = QStringLiteral("Shown in part: the first 1000 characters of a text of %1 bytes").arg(note.size());
    EXPECT_EQ(cut.data(Qt::ToolTipRole).toString(), tip);

    // On the screen: the beginning of each cell, which the panel's narrow Value column shows (both
    // end in the column's own ellipsis there), in italics for the cut one only.
    QTreeView* view = panel->_tree;
    view->scrollTo(cut);
    QTest::qWait(200);
    QFont upright = view->font();
    QFont italic = upright;
    italic.setItalic(true);
    const QString words = QStringLiteral("Lot 47");
    EXPECT_THAT(on_screen_faults(view, [&] { return cell_unread(view, cut, words, italic); }), ::testing::IsEmpty());
    EXPECT_THAT(on_screen_faults(view, [&] { return cell_unread(view, whole, words, upright); }), ::testing::IsEmpty());
    const double cut_italic = cell_likeness(view, cut, words, italic);
    const double cut_upright = cell_likeness(view, cut, words, upright);
    const double whole_italic = cell_likeness(view, whole, words, italic);
    const double whole_upright = cell_likeness(view, whole, words, upright);
    EXPECT_GT(cut_italic, cut_upright) << "the cut text is not drawn in italics";
    EXPECT_GT(whole_upright, whole_italic) << "the whole text is drawn as a cut one";

    // The tooltip, as the pointer resting on the cell asks for it.
    const QPoint at = view->visualRect(cut).center();
    QHelpEvent ask(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &ask);
    QWidget* label = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->inherits("QTipLabel") && t->isVisible()) label = t;
        return label != nullptr;
    }, 3000);
    ASSERT_NE(label, nullptr) << "no tooltip on the cut cell";
    (void)QTest::qWaitForWindowExposed(label, 3000);
    EXPECT_THAT(on_screen_faults(label, [&] { return unread_in(label, tip, label->rect(), label->font()); }), ::testing::IsEmpty());
    QToolTip::hideText();
}

}  // namespace
}  // namespace velquor::test::screen_texts
