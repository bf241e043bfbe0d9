// The studio's dialogs at their default size on a project opened from its file: every text,
// choice, row and header whole on the screen.
#include "hmi/app/file_dialog_checks.h"
#include "hmi/generators/auto_data_logging_dialog.h"
#include "hmi/generators/auto_settings_screen_dialog.h"
#include "hmi/twins/twin_charts.h"

#include <QCursor>
#include <QMouseEvent>

namespace velquor::test::screen_texts {
namespace {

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
        EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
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

// Select HMI Model, as File > New shows it: its Resolution spin boxes show their arrows and its
// texts are whole.
TEST_F(DefaultSizeTexts, SelectHmiModelShowsItsResolutionArrowsAndEveryTextWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    HMIModelManagerDialog d(nullptr, true);
    show_and_settle(d);
    ASSERT_EQ(d.findChildren<QSpinBox*>().size(), 2u);
    EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

// Data Exchange opened from the menu on a project with a Modbus TCP device of nine process-byte
// rows: at the window's default size the byte table shows every row, with no empty band above it.
TEST_F(DefaultSizeTexts, DataExchangeShowsEveryProcessByteRowOfADeviceAtItsDefaultSize) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json rows = Json::array();
    for (int i = 0; i < 9; ++i)
        rows.push_back(Json{{"name", "Word" + std::to_string(i)}, {"offset", i * 2}, {"length", 2},
                            {"data_type", "INT"}, {"direction", "Read"}});
    const std::filesystem::path file = dir / "exchange.hmi";
    write_project(file, Json::array(),
                  Json{{"device_io_modules",
                        Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Skid"}, {"protocol", "modbus_tcp"},
                                          {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                          {"process_bytes", rows}, {"config_bytes", Json::array()}}})}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._shell.act_device_io->trigger();
    DeviceIODialog* d = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<DeviceIODialog*>(t); found && found->isVisible()) d = found;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    QApplication::processEvents();
    QTableWidget* table = d->_tbl_process;
    ASSERT_EQ(table->rowCount(), 9);
    ASSERT_TRUE(table->isVisible());
    const QRect last = table->visualRect(table->model()->index(8, 0));
    EXPECT_LE(last.bottom(), table->viewport()->height()) << "the last of nine rows is below the table's view";
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
    // Each row's choices show whole ("Holding Register", not "Holding Reg").
    EXPECT_THAT(clipped_texts(table), ::testing::IsEmpty());
    d->QDialog::done(QDialog::Rejected);
}

// Qt's own Open dialog on `folder` in its detail view, as the studio's file dialogs are (a
// MainWindow sets them up); `size` resizes it before it is shown.
struct OpenProjectDialog {
    QFileDialog d;
    explicit OpenProjectDialog(const std::filesystem::path& folder, QSize size = {})
        : d(nullptr, QStringLiteral("Open Project"), QString::fromStdString(folder.string()),
            QStringLiteral("Velquor projects (*.hmi)")) {
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setViewMode(QFileDialog::Detail);
        if (size.isValid()) d.resize(size);
        show_and_settle(d);
    }
    QTreeView* view() const { return d.findChild<QTreeView*>(); }
};

// The studio's own file dialog on a folder of long names: once the folder is read, sizes show
// whole, and the names too once the dialog is widened by what the name column lacks.
TEST_F(DefaultSizeTexts, TheFileDialogShowsLongNamesAndSizesWhole) {
    MainWindow w;  // the studio's set-up of its file dialogs
    const std::filesystem::path folder = dir / "projects";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Velquor_Demo_Project_Line_3_Filling.hmi", "Velquor_Packaging_Cell_West_Wing.hmi"}) {
        std::ofstream out(folder / name);
        out << std::string(16 * 1024 + 300, 'x');
    }
    OpenProjectDialog open(folder);
    QFileDialog& d = open.d;
    auto* view = open.view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(file_list_shows(view, 2));
    QHeaderView* h = view->header();
    const QAbstractItemView* base = view;
    EXPECT_GE(h->sectionSize(1), base->sizeHintForColumn(1)) << "the sizes are cut";
    for (int round = 0; round < 4 && h->sectionSize(0) < base->sizeHintForColumn(0); ++round) {
        d.resize(d.width() + base->sizeHintForColumn(0) - h->sectionSize(0), d.height());
        QTest::qWait(300);
    }
    EXPECT_THAT(clipped_cells(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_headers(&d), ::testing::IsEmpty());
}

// File > Open once the studio has a project open, so the dialog shows the project's folder: with
// short names and with one long name, as opened and made narrower by hand, Size, Type and Date
// Modified lie inside the list's view and read whole from the screen with no sideways scroll bar,
// while the name column has the rest; narrower still, the list scrolls rather than cut them, and
// at every width the name column's title reads whole beside its sort mark; a long name shows
// whole once the dialog is widened far enough.
TEST_F(DefaultSizeTexts, TheOpenProjectDialogShowsEveryColumnsTitleWholeOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    struct Folder {
        const char* what;
        std::vector<std::string> names;
    };
    const Folder folders[] = {
        {"short names", {"Line_3.hmi", "Cell_West.hmi"}},
        {"a long name", {"Line_3.hmi", "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor_Settings_Backup_2027.hmi"}},
    };
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.what);
        const std::filesystem::path folder = dir / (std::string("projects with ") + f.what);
        std::filesystem::create_directories(folder);
        for (const std::string& name : f.names) {
            std::ofstream out(folder / name);
            out << std::string(16 * 1024 + 300, 'x');
        }
        const std::filesystem::path file = folder / "Filling.hmi";
        write_project(file, Json::array());
        MainWindow w;
        w.resize(QSize(1366, 728));
        show_and_settle(w);
        w._files.open_project_path(file.string());
        ASSERT_EQ(w._files.browse_start_dir(), folder) << "File > Open would not show the project's folder";
        std::vector<std::string> faults;
        int widths = 0;
        ASSERT_TRUE(look_at_modal<QFileDialog>([&] { w._shell.act_open->trigger(); }, [&](QFileDialog& d) {
            auto* view = d.findChild<QTreeView*>();
            if (!view) return;
            if (!file_list_shows(view, int(f.names.size()) + 1)) {
                faults.push_back("the list shows " + std::to_string(view->model()->rowCount(view->rootIndex())) +
                                 " entries of the project's folder");
                return;
            }
            // As opened and 80 screen pixels narrower, as a user narrows it.
            const double ratio = d.devicePixelRatioF();
            const int opened = d.width();
            for (const int width : {d.width(), d.width() - int(std::lround(80 / ratio))}) {
                if (width != d.width()) {
                    d.resize(width, d.height());
                    QTest::qWait(300);
                }
                ++widths;
                for (std::string& fault : file_columns_faults(d, view)) faults.push_back(std::move(fault));
            }
            // Narrowed by hand from as opened down to 440 screen pixels: below the columns' room
            // the list may scroll sideways, but it cuts no size, type or date, nor the name's title.
            d.resize(opened, d.height());
            QTest::qWait(300);
            for (std::string& fault : narrowed_file_dialog_faults(d, view)) faults.push_back(std::move(fault));
            QHeaderView* h = view->header();
            const QAbstractItemView* base = view;
            // The dialog's side pane takes a share of what it is widened by.
            const int room = d.screen()->availableGeometry().width() * 9 / 10;
            for (int round = 0; round < 4 && h->sectionSize(0) < base->sizeHintForColumn(0) && d.width() < room; ++round) {
                d.resize(std::min(room, d.width() + base->sizeHintForColumn(0) - h->sectionSize(0)), d.height());
                QTest::qWait(300);
            }
            if (h->sectionSize(0) < base->sizeHintForColumn(0))
                faults.push_back("widened to " + std::to_string(d.width()) + " px, the name column holds " +
                                 std::to_string(h->sectionSize(0)) + " px of the " +
                                 std::to_string(base->sizeHintForColumn(0)) + " the longest name needs");
            for (std::string& fault : file_columns_faults(d, view)) faults.push_back(std::move(fault));
        }));
        EXPECT_EQ(widths, 2);
        EXPECT_THAT(faults, ::testing::IsEmpty());
    }
}

// A file dialog that goes up a folder and back into one it listed before fits its columns to that
// folder's entries again.
TEST_F(DefaultSizeTexts, TheFileDialogFitsItsColumnsAgainInAFolderEnteredAgain) {
    MainWindow w;  // the studio's set-up of its file dialogs
    const std::filesystem::path top = dir / "projects", cells = top / "Cells";
    std::filesystem::create_directories(cells);
    std::ofstream(cells / "Line_3.hmi") << std::string(16 * 1024 + 300, 'x');
    OpenProjectDialog open(cells, QSize(700, 420));
    QFileDialog& d = open.d;
    auto* view = open.view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(file_list_shows(view, 1));
    // Up into a folder holding only the subfolder, whose type and size are short, and back.
    d.setDirectory(QString::fromStdString(top.string()));
    ASSERT_TRUE(file_list_shows(view, 1));
    d.setDirectory(QString::fromStdString(cells.string()));
    ASSERT_TRUE(file_list_shows(view, 1));
    ASSERT_EQ(view->rootIndex().data().toString(), QStringLiteral("Cells"));
    QHeaderView* h = view->header();
    const QAbstractItemView* base = view;
    for (int c = 1; c < h->count(); ++c) {
        SCOPED_TRACE(to_std(h->model()->headerData(c, Qt::Horizontal).toString()));
        EXPECT_GE(h->sectionSize(c), base->sizeHintForColumn(c));
    }
}

// A column the user drags wider in a file dialog keeps that width when the dialog is then resized
// and the others are fitted again; the name column still takes what is left.
TEST_F(DefaultSizeTexts, TheFileDialogKeepsAColumnWidthTheUserDragged) {
    MainWindow w;  // the studio's set-up of its file dialogs
    const std::filesystem::path folder = dir / "projects";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Line_3.hmi", "Cell_West.hmi"}) std::ofstream(folder / name) << "{}";
    OpenProjectDialog open(folder, QSize(700, 420));
    QFileDialog& d = open.d;
    auto* view = open.view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(file_list_shows(view, 2));
    QHeaderView* h = view->header();
    const int fitted = h->sectionSize(1);
    // Drag the Size column's right-hand divider 40 px to the right, as the mouse does.
    QWidget* port = h->viewport();
    const QPoint grip(h->sectionViewportPosition(1) + h->sectionSize(1) - 1, port->height() / 2);
    const auto mouse = [port](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(port->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(port, &e);
    };
    mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    for (int dx = 10; dx <= 40; dx += 10) mouse(QEvent::MouseMove, grip + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, grip + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
    QTest::qWait(100);
    const int dragged = h->sectionSize(1);
    ASSERT_EQ(dragged, fitted + 40) << "the drag did not widen the column";
    for (const int width : {640, 760}) {
        SCOPED_TRACE(width);
        d.resize(width, d.height());
        QTest::qWait(300);
        EXPECT_EQ(h->sectionSize(1), dragged);
        int columns = 0;
        for (int i = 0; i < h->count(); ++i) columns += h->isSectionHidden(i) ? 0 : h->sectionSize(i);
        EXPECT_EQ(columns, view->viewport()->width()) << "the name column does not take what is left";
    }
}

// What the screen shows wrong of a Twin Charts' tab titles: a word of a title not read whole
// from `shot` (the window's grab), or a tab lower than the lines of its title, so that the bar or
// the pages cut them.
std::vector<std::string> twin_tab_faults(const QImage& shot, const QWidget& win, const TwinChartsWidget& t) {
    std::vector<std::string> out;
    const auto* bar = t.findChild<QTabBar*>();
    if (!bar || !bar->isVisible()) return {"shows no tab bar"};
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                              std::size_t(grey.bytesPerLine()));
    const double ratio = double(grey.width()) / win.width();
    // What of the bar its parents up to the widget leave on the screen.
    QRect shown = bar->rect();
    for (const QWidget* up = bar->parentWidget(); up; up = up == &t ? nullptr : up->parentWidget())
        shown &= QRect(bar->mapFrom(up, QPoint(0, 0)), up->size());
    QFont bold = bar->font();
    bold.setBold(true);
    for (int i = 0; i < bar->count(); ++i) {
        const QString title = bar->tabText(i);
        const QRect tab = bar->tabRect(i) & shown;
        const int lines = int(title.count(QLatin1Char('\n'))) + 1;
        const int needs = lines * bar->fontMetrics().lineSpacing();
        if (tab.height() < needs)
            out.push_back("tab '" + to_std(QString(title).replace(QLatin1Char('\n'), QLatin1Char(' '))) + "' shows " +
                          std::to_string(tab.height()) + " px of the " + std::to_string(needs) + " its " +
                          std::to_string(lines) + " lines take");
        const ShownText text{bar, title, QRect(bar->mapTo(&win, tab.topLeft()), tab.size()), {bar->font(), bold}};
        for (std::string& f : text_unread(screen_grey, ratio, text)) out.push_back(std::move(f));
    }
    return out;
}

// Twin Charts on a project's screen in Run mode, as the studio shows it: its first paint, a
// picture of its controls, looks on the screen as the controls do once they are made (its outer
// edge included, the band of device pixels it partly covers), at its default size and larger ones;
// and at each of those sizes, in Run mode and back in Edit mode, both tab titles read whole from
// the screen, on one line or broken over two, on tabs as tall as their lines.
TEST_F(DefaultSizeTexts, TwinChartsInRunModeLooksOnTheScreenAsItsControlsDoWithItsTabTitlesWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const auto twin = [](const std::string& id, int x, int y, int w, int h) {
        return Json{{"type", "TwinChartsWidget"}, {"widget_id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h},
                    {"tag_name", ""}, {"label", "Twin Charts"}, {"font_family", "Tahoma"}, {"font_size", 10},
                    {"text_color", "#1e2d4a"}, {"source_widget_id", ""}};
    };
    // The default size, a few a user drags it to, and a large one.
    const std::vector<QRect> boxes{{20, 20, 105, 70},   {145, 20, 110, 80},  {275, 20, 120, 90},
                                   {415, 20, 140, 100}, {575, 20, 200, 150}, {20, 190, 420, 360}};
    Json widgets = Json::array();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        widgets.push_back(twin("a" + std::to_string(i), boxes[i].x(), boxes[i].y(), boxes[i].width(), boxes[i].height()));
    const std::filesystem::path file = dir / "twins.hmi";
    write_project(file, widgets);
    // The pointer away from the screen's widgets: passing over one makes its controls.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._shell.act_edit->setChecked(true);
    ASSERT_TRUE(w._modes.run_mode_active);
    (void)QTest::qWaitForWindowExposed(&w);
    QTest::qWait(400);
    std::vector<TwinChartsWidget*> twins;
    for (TwinChartsWidget* t : w.findChildren<TwinChartsWidget*>())
        if (t->isVisible()) twins.push_back(t);
    ASSERT_EQ(twins.size(), boxes.size());
    const auto window_shot = [&w] { return w.screen()->grabWindow(w.winId(), 0, 0, w.width(), w.height()).toImage(); };
    // The widget's box in the window's device pixels, one pixel wider on each side.
    const auto grab = [&w, &window_shot](const QWidget* t) {
        const QImage shot = window_shot();
        const double ratio = double(shot.width()) / w.width();
        const QRectF box(QPointF(t->mapTo(&w, QPoint(0, 0))) * ratio, QSizeF(t->size()) * ratio);
        const QRect device(int(std::floor(box.left())) - 1, int(std::floor(box.top())) - 1,
                           int(std::ceil(box.right())) - int(std::floor(box.left())) + 2,
                           int(std::ceil(box.bottom())) - int(std::floor(box.top())) + 2);
        return shot.copy(device).convertToFormat(QImage::Format_RGB32);
    };
    std::vector<QImage> first;
    for (TwinChartsWidget* t : twins) {
        ASSERT_TRUE(t->_controls_pending()) << t->width() << "x" << t->height() << " made its controls already";
        first.push_back(grab(t));
    }
    for (TwinChartsWidget* t : twins) t->_ensure_controls();
    QTest::qWait(400);
    for (std::size_t i = 0; i < twins.size(); ++i) {
        SCOPED_TRACE(std::to_string(twins[i]->width()) + "x" + std::to_string(twins[i]->height()));
        ASSERT_FALSE(twins[i]->_controls_pending());
        const QImage made = grab(twins[i]);
        ASSERT_EQ(made.size(), first[i].size());
        int differing = 0, edge = 0;
        for (int y = 0; y < made.height(); ++y)
            for (int x = 0; x < made.width(); ++x) {
                const QRgb a = first[i].pixel(x, y), b = made.pixel(x, y);
                const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                           std::abs(qBlue(a) - qBlue(b))});
                if (most <= 2) continue;
                ++differing;
                edge += x <= 2 || y <= 2 || x >= made.width() - 3 || y >= made.height() - 3;
            }
        EXPECT_EQ(differing, 0) << differing << " device pixels differ by more than 2 levels, " << edge
                                << " of them in the outer bands";
    }
    const auto tab_faults = [&] {
        return on_screen_faults(&w, [&] {
            std::vector<std::string> out;
            const QImage shot = window_shot();
            for (const TwinChartsWidget* t : twins)
                for (std::string& f : twin_tab_faults(shot, w, *t))
                    out.push_back(std::to_string(t->width()) + "x" + std::to_string(t->height()) + ": " + f);
            return out;
        });
    };
    EXPECT_THAT(tab_faults(), ::testing::IsEmpty()) << "in Run mode";
    // Edit mode shows the screen's widgets anew, with their controls made where the user points.
    w._shell.act_edit->setChecked(false);
    ASSERT_FALSE(w._modes.run_mode_active);
    QTest::qWait(400);
    twins.clear();
    for (TwinChartsWidget* t : w.findChildren<TwinChartsWidget*>())
        if (t->isVisible()) twins.push_back(t);
    ASSERT_EQ(twins.size(), boxes.size());
    for (TwinChartsWidget* t : twins) t->_ensure_controls();
    QTest::qWait(400);
    EXPECT_THAT(tab_faults(), ::testing::IsEmpty()) << "in Edit mode";
}

// The OPC-UA Server window opens with its tag list at the top, its first row whole below the
// list's frame, and every text of the window whole.
TEST_F(DefaultSizeTexts, TheOpcUaServerTagListOpensWithItsFirstRowWhole) {
    Json tags = Json::array();
    for (int i = 0; i < 40; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    OpcUaServerDialog d(Json{{"enabled", true}, {"tags", Json::array({"Line_Tag_3"})}}, [tags] { return tags; }, {});
    show_and_settle(d);
    QTest::qWait(50);
    ASSERT_EQ(d._list->count(), 40);
    EXPECT_EQ(d._list->verticalScrollBar()->value(), 0);
    const QRect first = d._list->visualItemRect(d._list->item(0));
    EXPECT_GE(first.top(), 0) << "the first row starts above the list's view";
    EXPECT_LE(first.bottom(), d._list->viewport()->height());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
    EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
}

// IO Diagnosis opened in Run mode, with the values known then, and open while more come: a value
// wider than its column widens the column, in the tag list and in the watch table, and the window
// widens with them on the screen, each table and its scroll bar inside its pane.
TEST_F(DefaultSizeTexts, IoDiagnosisShowsTheValuesItOpensWithAndThoseThatComeLaterWhole) {
    const Json tags = Json::parse(R"([{"name": "Batch_Code", "data_type": "STRING",
                                       "description": "The code of the batch the filling line works on now"},
                                      {"name": "Level", "data_type": "REAL", "description": "Tank level in percent"}])");
    IODiagnosisDialog d(tags, Json{{"Batch_Code", "Batch 2027-01-01"}}, Json::array({"Batch_Code"}));
    show_and_settle(d);
    // The window grows through the window manager, a round trip later.
    const auto cut = [&d] {
        return on_screen_faults(&d, [&d] {
            std::vector<std::string> out = clipped_cells(&d);
            // The panes as a desktop lays them out: the offscreen platform's screen is no user's.
            if (QGuiApplication::platformName() != QLatin1String("xcb")) return out;
            for (std::string& f : tables_past_their_panes(&d)) out.push_back(std::move(f));
            for (std::string& f : outside_parts(&d)) out.push_back(std::move(f));
            return out;
        });
    };
    EXPECT_THAT(cut(), ::testing::IsEmpty());
    d.update_tag("Batch_Code", Json("Filling line 3, batch 2027-01-01 West"));
    EXPECT_THAT(cut(), ::testing::IsEmpty());
}

// ---- Windows of a project opened from its file, read from the screen ----

// Zone Grid Settings of a project whose grid is set for a panel model, at the dialog's default
// size: every model the combo offers shows its whole name and size when chosen.
TEST_F(DefaultSizeTexts, ZoneGridSettingsShowsEveryPanelModelWholeInItsCombo) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "grid.hmi";
    write_project(file, Json::array(), Json{{"grid_settings", Json{{"hmi_model_name", "Quillon 10"}}}});
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    std::vector<std::string> faults;
    int offered = 0;
    ASSERT_TRUE(look_at_modal<GridDialog>([&] { w._shell.act_grid_cfg->trigger(); }, [&](GridDialog& g) {
        QComboBox* combo = g._model_combo;
        offered = combo->count();
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            QApplication::processEvents();
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.currentText = combo->currentText();
            opt.subControls = QStyle::SC_All;
            opt.frame = combo->hasFrame();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            const int needs = combo->fontMetrics().horizontalAdvance(combo->currentText());
            if (field.width() < needs) faults.push_back(describe(combo, combo->currentText(), field.width(), needs));
        }
        // The open list shows each entry whole too.
        combo->showPopup();
        QTest::qWait(100);
        QAbstractItemView* list = combo->view();
        if (list->sizeHintForColumn(0) > list->viewport()->width())
            faults.push_back("the open list: " + std::to_string(list->viewport()->width()) + " px for " +
                             std::to_string(list->sizeHintForColumn(0)));
        combo->hidePopup();
    }));
    EXPECT_GT(offered, 2);
    EXPECT_THAT(faults, ::testing::IsEmpty());
}

// The OPC-UA Server window opened from the menu on a project with tags, some exposed: each row's
// check box stands apart from its name on the screen, ticked or not.
TEST_F(DefaultSizeTexts, TheOpcUaServerTagListShowsEachCheckBoxApartFromItsName) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (int i = 0; i < 12; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    const std::filesystem::path file = dir / "opcua.hmi";
    write_project(file, Json::array(),
                  Json{{"tags", tags}, {"opcua_server", Json{{"enabled", true}, {"tags", Json::array({"Line_Tag_1", "Line_Tag_4"})}}}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._shell.act_opcua_server->trigger();
    auto* d = shown_window<OpcUaServerDialog>();
    ASSERT_NE(d, nullptr);
    QTest::qWait(200);
    QListWidget* list = d->_list;
    ASSERT_GE(list->count(), 12);
    // Each box with a pixel of the row's ground above and below it, so the boxes of two rows do
    // not run into one column; and the name right of the box, not over it.
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    const int box_w = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    const QImage seen = on_screen(list->viewport());
    const Greys greys{seen, seen.rect()};
    const int ground = greys.at(list->viewport()->width() - 4, 2);
    for (int i = 0; i < 6; ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        SCOPED_TRACE(to_std(list->item(i)->text()));
        EXPECT_GE(row.height(), box + 2) << "a row of " << row.height() << " px holds a box of " << box;
        // On the screen: the row's top and bottom lines are ground where the box stands.
        int ink = 0;
        for (int x = row.left(); x < row.left() + box_w + 8 && x < seen.width(); ++x)
            for (const int y : {row.top(), row.bottom()})
                if (y >= 0 && y < seen.height()) ink += std::abs(greys.at(x, y) - ground) > 40;
        EXPECT_EQ(ink, 0) << "the box reaches the row's edge";
    }
    d->close();
}

// What one dialog that picks a sequence shows, opened by `open` on a project whose sequences are
// `names`: for each sequence its choice and the name the dialog proposes read whole from the
// screen inside their own frames, no field runs under the step list, and the help text above
// has the lines it takes.
template <typename W>
void expect_each_sequence_shown_whole(QAction* open, const std::vector<std::string>& names) {
    int looked = 0;
    ASSERT_TRUE(look_at_modal<W>([open] { open->trigger(); }, [&](W& d) {
        ASSERT_EQ(d._combo->count(), int(names.size()));
        for (int i = 0; i < d._combo->count(); ++i) {
            SCOPED_TRACE(names[std::size_t(i)]);
            d._combo->setCurrentIndex(i);
            QTest::qWait(200);
            SCOPED_TRACE("the dialog at " + std::to_string(d.width()) + "x" + std::to_string(d.height()));
            const std::string choice = to_std(d._combo->currentText()), proposal = to_std(d._name_edit->text());
            EXPECT_THAT(clipped_entries(&d), ::testing::IsEmpty());
            EXPECT_THAT(outside_parts(&d), ::testing::IsEmpty());
            for (QLabel* l : d.template findChildren<QLabel*>())
                if (l->wordWrap()) {
                    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << to_std(l->text().left(40));
                }
            const QRect list(d._steps_list->mapTo(&d, QPoint(0, 0)), d._steps_list->size());
            for (QWidget* field : {static_cast<QWidget*>(d._combo), static_cast<QWidget*>(d._name_edit)})
                EXPECT_FALSE(QRect(field->mapTo(&d, QPoint(0, 0)), field->size()).intersects(list))
                    << field->metaObject()->className() << " runs under the step list";
            std::set<std::string> read;
            const std::vector<std::string> unread = on_screen_faults(&d, [&d, &read] {
                read.clear();
                return screen_reading(&d, &read);
            });
            EXPECT_THAT(unread, ::testing::IsEmpty());
            EXPECT_THAT(read, ::testing::IsSupersetOf({choice, proposal}));
            ++looked;
        }
    }));
    EXPECT_EQ(looked, int(names.size()));
}

// The dialogs that pick one of the project's sequences, opened from the menu on projects of short
// and long sequence names: a project of one long name opens each at the width that name asks, one
// of names short and long at the width of the longest.
TEST_F(DefaultSizeTexts, TheDialogsThatPickASequenceShowEachChoiceAndProposedNameWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::vector<std::vector<std::string>> projects{
        {"Filling_Line_3_Station_West"},
        {"Sequence1", "Filling_Line_3_Station_West", "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor"}};
    for (const std::vector<std::string>& names : projects) {
        Json sequences = Json::array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            Json steps = Json::array();
            for (int n : {10, 20, 30})
                steps.push_back(
                    Json{{"step_number", n}, {"name", "Step" + std::to_string(n)}, {"transitions", Json::array()}});
            sequences.push_back(Json{{"sequence_id", int(i) + 1}, {"name", names[i]}, {"steps", steps}});
        }
        const std::filesystem::path file = dir / "sequences.hmi";
        write_project(file, Json::array(), Json{{"sequences", sequences}});
        MainWindow w;
        open_in_studio(w, file, QSize(1366, 728));
        {
            SCOPED_TRACE("Auto Settings Screen");
            expect_each_sequence_shown_whole<AutoSettingsScreenDialog>(w._shell.act_auto_settings_screen, names);
        }
        {
            SCOPED_TRACE("Auto Data Logging Generation");
            expect_each_sequence_shown_whole<AutoDataLoggingDialog>(w._shell.act_auto_data_logging, names);
        }
    }
}

}  // namespace
}  // namespace velquor::test::screen_texts
