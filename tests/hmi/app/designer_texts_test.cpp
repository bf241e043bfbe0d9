// The sequence and ladder designers at their default size: step tags, titles and the names over
// ladder symbols read whole from the screen.
#include "hmi/app/screen_text_checks.h"

namespace velquor::test::screen_texts {
namespace {

// The sequence designer's step panel with the long names a sequence gives its steps' tags:
// the time row's entries and the term tables' tag columns show each name whole.
TEST_F(DefaultSizeTexts, TheSequenceStepPanelShowsItsTagNamesWhole) {
    test::DesignerHarness h;
    h.w._project.sequences = Json::parse(R"([{"sequence_id": 1, "name": "Fill", "steps": [
        {"step_number": 30, "name": "Fill", "time_tag": "Fill_Settings_Time.Step30",
         "timeout_tag": "Sequence1_Settings_Time_Max.Step30",
         "transitions": [{"terms": [{"tag1": "Fill_Report_Status.Pump1_Running", "opr": "=", "tag2": "TRUE"}],
                          "target_step": 30}],
         "on_activate": [{"tag1": "Fill_Settings_Min.Pump1_Running", "opr": "=", "tag2": "Fill_Settings_Max.Step30"}]}]}])");
    auto d = h.open();
    show_and_settle(*d);
    test::click_card(*d, 30);
    QApplication::processEvents();
    ASSERT_EQ(d->_time_row->_e_time_tag->text(), "Fill_Settings_Time.Step30");
    ASSERT_EQ(d->_time_row->_e_timeout_tag->text(), "Sequence1_Settings_Time_Max.Step30");
    EXPECT_THAT(clipped_entries(d->_props_widget), ::testing::IsEmpty());
    EXPECT_THAT(clipped_cells(d->_props_widget), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(d->_props_widget), ::testing::IsEmpty());
}

// A step's Timeout settings over its generated TimeOut Tag: the entry shows the whole name.
TEST_F(DefaultSizeTexts, TheStepTimeoutSettingsShowTheWholeTimeOutTag) {
    Json step = Json::parse(R"({"step_number": 10, "name": "Fill", "timeout_secs": 30,
        "timeout_tag": "Sequence1_Settings_Time_Max.Step10", "timeout_next_step": 0})");
    TimeoutSettingsDialog d(step);
    show_and_settle(d);
    ASSERT_EQ(d._e_timeout_tag->text(), "Sequence1_Settings_Time_Max.Step10");
    EXPECT_THAT(clipped_entries(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

// The New Sequence prompt of a project opened from its file: the window manager's title bar above
// it shows the whole title, not one with its middle cut.
TEST_F(DefaultSizeTexts, TheNewSequencePromptShowsItsWholeTitleInItsTitleBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "prompt.hmi";
    write_project(file, Json::array());
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    QRect bar;
    std::vector<std::string> words;
    ASSERT_TRUE(look_at_modal<QInputDialog>([&] { w._items._add_sequence_from_explorer(); },
                                            [&](QInputDialog& d) {
                                                ASSERT_EQ(d.windowTitle(), QStringLiteral("New Sequence"));
                                                bar = title_bar(d);
                                                // The title between the window's icon and its three buttons.
                                                if (bar.height() > 0)
                                                    words = screen_words(bar.adjusted(bar.height() + 4, 0, -3 * bar.height() - 8, 0));
                                            }));
    if (bar.height() <= 0) GTEST_SKIP() << "no window manager draws title bars on this display";
    const auto at = std::find(words.begin(), words.end(), "New");
    EXPECT_TRUE(at != words.end() && std::next(at) != words.end() && *std::next(at) == "Sequence")
        << "the title bar reads \"" << joined(words) << "\"";
    EXPECT_TRUE(w._project.sequences.empty()) << "the cancelled prompt adds no sequence";
}

// The sequence designer opened on a step of a project's sequence whose tags have the names the
// designer gives them: the Time and TimeOut Tag entries show their names whole, from the start.
TEST_F(DefaultSizeTexts, TheSequenceDesignerOfAProjectShowsTheStepsTagNamesWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::string seq = "Filling_Line_2", step = "Wait_For_Tank_Full";
    const std::string time_tag = logic::step_time_tag(seq, step), timeout_tag = logic::step_timeout_tag(seq, step);
    MainWindow w;
    const Json steps = Json::array({Json{{"step_number", 10},
                                         {"name", step},
                                         {"time_secs", 5},
                                         {"timeout_secs", 30},
                                         {"time_tag", time_tag},
                                         {"timeout_tag", timeout_tag},
                                         {"transitions", Json::array()}}});
    SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", seq, steps, 10);
    ASSERT_NE(d, nullptr);
    QTest::qWait(200);
    ASSERT_EQ(d->_time_row->_e_timeout_tag->text(), QString::fromStdString(timeout_tag));
    EXPECT_THAT(clipped_entries(d->_props_widget), ::testing::IsEmpty());
    d->close();
}

// The same as a user opens it from the studio's menu on a step of many actions, the pane's own
// scroll bar shown beside them: the TimeOut Tag shows its whole name in the designer's default
// size.
TEST_F(DefaultSizeTexts, TheStepEditorShowsTheWholeTimeOutTagBesideItsScrollBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::string seq = "Sequence1";
    Json actions = Json::array();
    for (int i = 0; i < 8; ++i)
        actions.push_back(Json{{"tag1", "Sequence1_Output_" + std::to_string(i)}, {"opr", ":="}, {"tag2", "TRUE"}});
    Json steps = Json::array();
    for (int n : {10, 20})
        steps.push_back(Json{{"step_number", n}, {"name", "Step" + std::to_string(n)}, {"time_secs", 5}, {"timeout_secs", 30},
                             {"time_tag", logic::step_time_tag(seq, "Step" + std::to_string(n))},
                             {"timeout_tag", logic::step_timeout_tag(seq, "Step" + std::to_string(n))},
                             {"transitions", Json::array()}, {"on_activate", actions}, {"while_active", actions}});
    MainWindow w;
    SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", seq, steps, 20);
    ASSERT_NE(d, nullptr);
    QTest::qWait(300);
    for (const int n : {10, 20}) {
        SCOPED_TRACE("step " + std::to_string(n));
        test::click_card(*d, n);
        QTest::qWait(300);
        ASSERT_EQ(d->_time_row->_e_timeout_tag->text(),
                  QString::fromStdString(logic::step_timeout_tag(seq, "Step" + std::to_string(n))));
        EXPECT_THAT(on_screen_faults(d, [d] { return clipped_entries(d->_props_widget); }), ::testing::IsEmpty());
        // The name as the screen shows it, drawn anew in the entry's font and found letter by letter.
        std::set<std::string> read;
        EXPECT_THAT(on_screen_faults(d, [d, &read] { return screen_reading(d, &read); }), ::testing::IsEmpty());
        EXPECT_THAT(read, ::testing::Contains(logic::step_timeout_tag(seq, "Step" + std::to_string(n))));
        // And every other text of the designer with the step shown.
        EXPECT_THAT(on_screen_faults(d, [d] {
                        std::vector<std::string> out;
                        for (auto check : {clipped_texts, clipped_headers, headers_cut_on_screen, clipped_tabs,
                                           texts_cut_by_panes, outside_parts, texts_unread_on_screen})
                            for (std::string& f : check(d)) out.push_back(std::move(f));
                        return out;
                    }),
                    ::testing::IsEmpty());
    }
    d->close();
}

// The designer as a user first meets it: Tools > Sequence Designer on a project of no sequence,
// the New Sequence prompt taken as it stands, then "+ Add Step": at the designer's default size
// the new step's TimeOut Tag reads whole from the screen.
TEST_F(DefaultSizeTexts, ANewSequencesFirstStepShowsItsWholeTimeOutTagOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::filesystem::path file = dir / "fresh.hmi";
    write_project(file, Json::array());
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&tick] {
        if (auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); prompt && prompt->isVisible()) {
            tick.stop();
            prompt->accept();
        }
    });
    tick.start();
    w._shell.act_sequence_designer->trigger();
    SequenceDesignerDialog* d = shown_window<SequenceDesignerDialog>();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(w._project.sequences.size(), 1u);
    QPushButton* add = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("+ Add Step")) add = b;
    ASSERT_NE(add, nullptr);
    QTest::qWait(200);
    add->click();
    QTest::qWait(300);
    const QString timeout_tag = d->_time_row->_e_timeout_tag->text();
    ASSERT_FALSE(timeout_tag.isEmpty());
    SCOPED_TRACE("the designer at " + std::to_string(d->width()) + "x" + std::to_string(d->height()) + ", its tag " +
                 to_std(timeout_tag));
    std::set<std::string> read;
    const std::vector<std::string> unread = on_screen_faults(d, [d, &read] { return screen_reading(d, &read); });
    EXPECT_THAT(unread, ::testing::IsEmpty());
    EXPECT_THAT(read, ::testing::Contains(to_std(timeout_tag)));
    d->close();
}

// The step cards the chart shows whole, inside its view.
int whole_cards(SequenceDesignerDialog* d) {
    const QWidget* view = d->_canvas->parentWidget();
    int whole = 0;
    for (const StepCardWidget* c : d->_canvas->all_cards())
        if (c && c->isVisible() && view->rect().contains(QRect(c->mapTo(view, QPoint(0, 0)), c->size()))) ++whole;
    return whole;
}

// The faults of the designer's first row as the screen shows it: the Sequence Name entry and the
// sequence selector each show their whole text (the selector's not cut to an ellipsis), found
// letter by letter in the window's picture.
std::vector<std::string> name_row_unread(SequenceDesignerDialog* d) {
    const QImage shot = d->screen()->grabWindow(d->winId(), 0, 0, d->width(), d->height()).toImage();
    if (shot.isNull()) return {"the window's picture could not be taken from the screen"};
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                              std::size_t(grey.bytesPerLine()));
    const double ratio = double(grey.width()) / d->width();
    const std::vector<ShownText> drawn = texts_drawn(d);
    std::vector<std::string> out;
    const std::vector<std::pair<const QWidget*, QString>> fields{
        {d->_e_seq_name, d->_e_seq_name->text()}, {d->_combo_sequence, d->_combo_sequence->currentText()}};
    for (const auto& [field, whole] : fields) {
        const std::string what = field == d->_e_seq_name ? "the Sequence Name entry" : "the Sequence selector";
        bool shown = false;
        for (const ShownText& t : drawn) {
            if (t.owner != field) continue;
            shown = true;
            if (t.text != whole) out.push_back(what + " shows '" + to_std(t.text) + "' of '" + to_std(whole) + "'");
            for (std::string& f : text_unread(screen_grey, ratio, t)) out.push_back(what + ": " + f);
        }
        if (!shown) out.push_back(what + " is not shown");
    }
    return out;
}

// A sequence renamed in the designer, as a user renames it, then "+ Add Step": the new step's Time
// and TimeOut Tags read whole from the screen, for a short name and for names long enough that the
// tags need more than the panel beside the chart, at the designer's default size and in windows
// smaller than the screen (sizes in the screen's pixels), and the chart still shows its first two
// cards whole.
TEST_F(DefaultSizeTexts, TheStepEditorShowsANewStepsWholeTagsAfterTheSequenceIsRenamedToALongName) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    Json steps = Json::array();
    for (const int n : {10, 20})
        steps.push_back(Json{{"step_number", n},
                             {"name", "Step" + std::to_string(n)},
                             {"canvas_x", 40 + (n / 10 - 1) * 210},
                             {"canvas_y", 40},
                             {"time_tag", logic::step_time_tag("Sequence1", "Step" + std::to_string(n))},
                             {"timeout_tag", logic::step_timeout_tag("Sequence1", "Step" + std::to_string(n))},
                             {"transitions", Json::array()}});
    for (const QSize screen_size : {QSize(), QSize(1300, 780), QSize(1366, 750)})
        // The last name is too long for the name and the selector side by side in the smaller windows.
        for (const std::string name : {"Sequence1", "Filling_Line_3_Station_West",
                                       "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor",
                                       "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor_Reject_Gate_Lane_2"}) {
            SCOPED_TRACE(name + (screen_size.isEmpty() ? std::string(" at the default size")
                                                       : " in " + std::to_string(screen_size.width()) + "x" +
                                                             std::to_string(screen_size.height()) + " screen pixels"));
            MainWindow w;
            SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", "Sequence1", steps, 10);
            ASSERT_NE(d, nullptr);
            if (!screen_size.isEmpty()) {
                const double ratio = d->devicePixelRatioF();
                d->resize(int(std::lround(screen_size.width() / ratio)), int(std::lround(screen_size.height() / ratio)));
            }
            QTest::qWait(300);
            d->_e_seq_name->selectAll();
            QTest::keyClicks(d->_e_seq_name, QString::fromStdString(name));
            QTest::keyClick(d->_e_seq_name, Qt::Key_Return);
            ASSERT_EQ(json_text(*d->sequence(), "name"), name);
            // The new name, and the selector's entry for it as the window was opened with it.
            EXPECT_THAT(on_screen_faults(d, [d] { return name_row_unread(d); }), ::testing::IsEmpty());
            QPushButton* add = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("+ Add Step")) add = b;
            ASSERT_NE(add, nullptr);
            add->click();
            QTest::qWait(300);
            const std::string time_tag = to_std(d->_time_row->_e_time_tag->text());
            const std::string timeout_tag = to_std(d->_time_row->_e_timeout_tag->text());
            ASSERT_EQ(timeout_tag, logic::step_timeout_tag(name, to_std(d->_e_name->text())));
            SCOPED_TRACE("the designer at " + std::to_string(d->width()) + "x" + std::to_string(d->height()));
            EXPECT_THAT(on_screen_faults(d, [d] { return clipped_entries(d->_props_widget); }), ::testing::IsEmpty());
            std::set<std::string> read;
            std::vector<std::string> unread;
            (void)on_screen_faults(d, [d, &read, &unread, &time_tag, &timeout_tag] {
                read.clear();
                unread = screen_reading(d, &read);
                return read.count(time_tag) && read.count(timeout_tag) ? std::vector<std::string>{}
                                                                        : std::vector<std::string>{"unread"};
            });
            EXPECT_THAT(read, ::testing::IsSupersetOf({time_tag, timeout_tag})) << joined(unread);
            EXPECT_GE(whole_cards(d), 2) << "the chart shows fewer than its first two cards whole";
            d->close();
        }
}

// A project whose sequence has a long name, the designer opened on it: the Sequence Name entry and
// the closed selector show the whole name, at the designer's default size and in windows smaller
// than the screen (sizes in the screen's pixels).
TEST_F(DefaultSizeTexts, TheSequenceDesignersNameRowShowsTheSequencesWholeName) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const Json steps = Json::array({Json{{"step_number", 10}, {"name", "Step10"}, {"transitions", Json::array()}}});
    for (const QSize screen_size : {QSize(), QSize(1300, 780), QSize(1366, 750)})
        // The last name is too long for the name and the selector side by side in the smaller windows.
        for (const std::string name : {"Sequence1", "Filling_Line_3_Station_West",
                                       "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor",
                                       "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor_Reject_Gate_Lane_2"}) {
            SCOPED_TRACE(name + (screen_size.isEmpty() ? std::string(" at the default size")
                                                       : " in " + std::to_string(screen_size.width()) + "x" +
                                                             std::to_string(screen_size.height()) + " screen pixels"));
            MainWindow w;
            SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", name, steps, 10);
            ASSERT_NE(d, nullptr);
            if (!screen_size.isEmpty()) {
                const double ratio = d->devicePixelRatioF();
                d->resize(int(std::lround(screen_size.width() / ratio)), int(std::lround(screen_size.height() / ratio)));
            }
            QTest::qWait(300);
            ASSERT_NE(d->_combo_sequence, nullptr);
            ASSERT_EQ(to_std(d->_combo_sequence->currentText()), name);
            SCOPED_TRACE("the designer at " + std::to_string(d->width()) + "x" + std::to_string(d->height()));
            EXPECT_THAT(on_screen_faults(d, [d] { return name_row_unread(d); }), ::testing::IsEmpty());
            d->close();
        }
}

// The designer's buttons in windows from 1300 to 1366 screen pixels wide: every button's text,
// the tool rows' included, reads whole from the screen.
TEST_F(DefaultSizeTexts, TheSequenceDesignersButtonsReadWholeInWindowsNarrowerThanTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const Json steps = Json::array({Json{{"step_number", 10}, {"name", "Step10"}, {"transitions", Json::array()}}});
    MainWindow w;
    SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", "Sequence1", steps, 10);
    ASSERT_NE(d, nullptr);
    const double ratio = d->devicePixelRatioF();
    for (const QSize screen_size : {QSize(1300, 780), QSize(1322, 760), QSize(1344, 750), QSize(1366, 750)}) {
        d->resize(int(std::lround(screen_size.width() / ratio)), int(std::lround(screen_size.height() / ratio)));
        QTest::qWait(300);
        SCOPED_TRACE("the designer at " + std::to_string(d->width()) + "x" + std::to_string(d->height()) + " (" +
                     std::to_string(screen_size.width()) + " screen pixels wide)");
        int buttons = 0;
        for (const QAbstractButton* b : d->findChildren<QAbstractButton*>()) buttons += b->isVisible();
        ASSERT_GE(buttons, 15);
        EXPECT_THAT(on_screen_faults(d,
                                     [d] {
                                         std::vector<std::string> out;
                                         const auto of_a_button = [](const std::string& f) {
                                             return f.rfind("QPushButton", 0) == 0 || f.rfind("QCheckBox", 0) == 0 ||
                                                    f.rfind("QToolButton", 0) == 0;
                                         };
                                         for (std::string& f : screen_reading(d, nullptr))
                                             if (of_a_button(f)) out.push_back(std::move(f));
                                         for (std::string& f : clipped_texts(d))
                                             if (of_a_button(f)) out.push_back(std::move(f));
                                         return out;
                                     }),
                    ::testing::IsEmpty());
    }
    d->close();
}

Json contact(const char* tag, const char* op = "XIC") { return Json{{"type", "contact"}, {"op", op}, {"tag", tag}}; }

// The ladder designer of a project's routine whose contacts and coil carry long tag names: each
// name above its symbol is set on lines that fit the symbol's width, broken only between words,
// and on the screen no name's ink reaches the edges of its label, where a cut one is clipped.
TEST_F(DefaultSizeTexts, TheLadderDesignerShowsLongTagNamesWholeAboveTheirSymbols) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const QStringList names{QStringLiteral("Pump1_Running"), QStringLiteral("Tank_Level_High_Alarm"),
                            QStringLiteral("Start"), QStringLiteral("Line 2 Ready"),
                            QStringLiteral("Motor1_Start_Command")};
    const Json rung{{"comment", "names"},
                    {"condition", Json{{"type", "series"},
                                       {"items", Json::array({contact("Pump1_Running"),
                                                              contact("Tank_Level_High_Alarm", "XIO"),
                                                              contact("Start"), contact("Line 2 Ready")})}}},
                    {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "Motor1_Start_Command"}}})}};
    const std::filesystem::path file = dir / "ladder.hmi";
    write_project(file, Json::array(),
                  Json{{"ladder_routines",
                        Json::array({Json{{"ladder_id", 1}, {"name", "Main"}, {"rungs", Json::array({rung})}}})}});
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._items._jump_to_ladder(1);
    auto* d = shown_window<LadderDesignerDialog>();
    ASSERT_NE(d, nullptr);
    QTest::qWait(300);
    std::vector<QLabel*> labels;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && names.contains(l->toolTip())) labels.push_back(l);
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(names.size()));
    for (QLabel* l : labels) {
        SCOPED_TRACE(to_std(l->toolTip()));
        const QStringList lines = l->text().split(QLatin1Char('\n'));
        // The rung has room: each name whole, at the labels' own size, broken only at its blanks.
        EXPECT_FALSE(l->text().contains(QChar(0x2026))) << to_std(l->text());
        EXPECT_EQ(l->font().pointSizeF(), 7.0) << "made smaller";
        EXPECT_EQ(lines.join(QLatin1Char(' ')), l->toolTip()) << "broken inside a word";
        const QFontMetricsF metrics(l->font());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), l->contentsRect().width()) << to_std(line);
        // Ink in the label's first or last column is a name running past its edge.
        const QImage seen = on_screen(l);
        const int ground = Greys{seen, seen.rect()}.tone();
        const Greys greys{seen, seen.rect()};
        int edge_ink = 0;
        for (int y = 0; y < l->height(); ++y)
            for (const int x : {0, l->width() - 1}) edge_ink += std::abs(greys.at(x, y) - ground) > 60;
        EXPECT_EQ(edge_ink, 0) << "the name's ink reaches the label's edge";
    }
    d->close();
}

}  // namespace
}  // namespace velquor::test::screen_texts
