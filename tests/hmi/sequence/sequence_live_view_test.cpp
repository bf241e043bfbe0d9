// The designer's read-only live view: the status line and lit card of each snapshot, the
// TimeOut rounding, the override banner, the popups of its boxes, the cross-reference menus and
// the main window opening the view through the designer factory.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "sequence_designer_test_support.h"

namespace velquor {
namespace {

using test::DesignerHarness;

// Parsed anew on each call, so a test may change its copy freely. Step 10 has one transition and
// no timeout, step 20 a fixed 5 s timeout to step 30, and step 30 a fixed 2.5 s timeout to step 40
// plus a tag that can replace the fixed time. No step 40 exists in the record.
Json live_record() {
    return Json::parse(R"({"sequence_id": 1, "name": "Fill", "steps": [
        {"step_number": 10, "name": "Open", "transitions": [
            {"terms": [{"tag1": "Inp_1", "opr": "<", "tag2": "Inp_2"}, {"join": "OR", "tag1": "Bit_5", "opr": "=", "tag2": "0"}],
             "target_step": 30}],
         "on_activate": [{"tag1": "Motor_Run", "opr": ":=", "tag2": "TRUE"}, {"tag1": "Lamp", "opr": ":=", "tag2": "Motor_Run"}],
         "while_active": [{"raw_st": "Count := Count + 1;"}]},
        {"step_number": 20, "name": "Hold", "canvas_x": 250, "timeout_secs": 5, "timeout_next_step": 30},
        {"step_number": 30, "name": "Done", "canvas_x": 460, "timeout_secs": 2.5, "timeout_next_step": 40,
         "timeout_tag": "Hold_Time"}]})");
}

// Adds live tag values and a recorded reference lookup to the designer harness. The hooks it
// installs capture this, so the harness must outlive every view it makes; the tests declare it
// first for that reason.
struct LiveHarness : DesignerHarness {
    // Read through the hook at each lookup, so a value set after the view is open counts from the
    // next refresh on.
    std::map<std::string, Json> live;
    // Names passed to the reference hook, in call order.
    std::vector<std::string> looked_up;
    // Looked at only while view() runs. Changing it later affects the next view, not one already
    // open.
    bool with_references = true;

    // The project's sequence array must be filled before this call, because the dialog is bound to
    // the element at index. Later edits of that record through the project are what the view reads
    // at its next refresh.
    std::unique_ptr<SequenceDesignerDialog> view(std::size_t index = 0) {
        SequenceDesignerContext ctx = context();
        // The count check comes first because operator[] on a map would insert an entry for each
        // unknown name. An unknown tag gives null.
        ctx.hooks.live_tag_value = [this](const std::string& t) { return live.count(t) ? live[t] : Json(); };
        // With the flag off the hook stays empty, which is how the tests get a view that has no
        // cross references.
        if (with_references)
            ctx.find_tag_references = [this](const std::string& t) {
                looked_up.push_back(t);
                return Json::array();
            };
        // The final true asks for the read-only live view; the harness's own open() is used where
        // a test needs an editing designer.
        auto d = std::make_unique<SequenceDesignerDialog>(w._project.sequences, JsonRef::of(w._project.sequences[index]), routines,
                                                          udts, ctx, nullptr, true);
        d->prompts = script.prompts();
        return d;
    }
};

TEST(SequenceLiveView, StatusTextsAndTheLitCard) {
    LiveHarness h;
    h.w._project.sequences = Json::array({live_record()});
    auto d = h.view();
    EXPECT_EQ(d->_lbl_live_status->text(), QString::fromUtf8("Waiting for live data…"));
    EXPECT_TRUE(d->_lbl_override_status->isHidden());

    // The message quotes the tag the view looked for, so it also fixes how the name is built:
    // sequence name plus "_Step".
    const std::string no_data = "No live data for 'Fill_Step' — generate/enable this sequence's routine (Generate ST…), "
                                "or check it hasn't been renamed since it was last generated.";
    struct Row {
        const char* snapshot;
        std::string text;
        const char* style;
        std::int64_t card;  // the card expected lit, 0 for none
        // The lit card's live_mode: "active", or "timeout" once the step has run past its limit.
        // It is empty when no card is lit.
        const char* mode;
    };
    // ET is in milliseconds and the limit is inclusive: step 20 allows 5 s, so 4999 is still
    // active and 5000 is a timeout. 0, 9999 and null are states of their own, not step numbers.
    // The Auto_Seq name counts only when Fill_Step is absent, as the row with 30 and 10 shows.
    // Step 77 is not in the record, so it lights no card and cannot time out.
    const Row rows[] = {
        {R"({})", no_data, "color:#cc2222;", 0, ""},
        {R"({"Other_Step": 10})", no_data, "color:#cc2222;", 0, ""},
        {R"({"Fill_Step": 0})", "Idle (waiting for start condition)", "color:#1a8a4a;", 0, ""},
        {R"({"Fill_Step": 9999})", "Sequence Complete", "color:#1a8a4a;", 0, ""},
        {R"({"Fill_Step": null})", "No data yet", "color:#1a8a4a;", 0, ""},
        {R"({"Fill_Step": 10})", "Active step: #10", "color:#1a8a4a;", 10, "active"},
        {R"({"Fill_Auto_Seq_Step": 10})", "Active step: #10", "color:#1a8a4a;", 10, "active"},
        {R"({"Fill_Step": 30, "Fill_Auto_Seq_Step": 10})", "Active step: #30", "color:#1a8a4a;", 30, "active"},
        {R"({"Fill_Step": 77})", "Active step: #77", "color:#1a8a4a;", 0, ""},
        {R"({"Fill_Step": 20, "Fill_Timer": {"ET": 4999}})", "Active step: #20", "color:#1a8a4a;", 20, "active"},
        {R"({"Fill_Step": 20, "Fill_Timer": {"ET": 5000}})", "Active step: #20  —  TIMEOUT", "color:#cc2222;", 20,
         "timeout"},
        {R"({"Fill_Step": 20, "Fill_Timer": {"PT": 5000}})", "Active step: #20", "color:#1a8a4a;", 20, "active"},
        {R"({"Fill_Step": 77, "Fill_Timer": {"ET": 99999}})", "Active step: #77", "color:#1a8a4a;", 0, ""},
    };
    // One view takes all rows in order, so each row also proves that the text, colour and lit card
    // of the row before are cleared.
    for (const Row& row : rows) {
        d->refresh_live(Json::parse(row.snapshot));
        EXPECT_EQ(to_std(d->_lbl_live_status->text()), row.text) << row.snapshot;
        EXPECT_EQ(to_std(d->_lbl_live_status->styleSheet()), row.style) << row.snapshot;
        // All three cards are checked, not just the lit one, so a card left lit by an earlier
        // snapshot fails the test.
        for (const std::int64_t n : {10, 20, 30}) {
            const QString expected = n == row.card ? QString::fromUtf8(row.mode) : QString();
            EXPECT_EQ(d->_canvas->card(n)->live_mode(), expected) << row.snapshot << " card " << n;
        }
    }

    // A rename shows at once: the view looks for the new prefix.
    h.w._project.sequences[0]["name"] = "1st Line";
    // The old tag is no longer accepted after the rename. The new name starts with a digit and
    // holds a space, so the prefix becomes "S_1st_Line": "S_" in front and an underscore for the
    // space.
    d->refresh_live(Json::parse(R"({"Fill_Step": 10})"));
    EXPECT_TRUE(d->_lbl_live_status->text().startsWith("No live data for 'S_1st_Line_Step'"));
    d->refresh_live(Json::parse(R"({"S_1st_Line_Step": 20})"));
    EXPECT_EQ(d->_lbl_live_status->text(), "Active step: #20");
}

TEST(SequenceLiveView, TimeOutRoundsHalfToEvenAndFollowsItsTag) {
    LiveHarness h;
    h.w._project.sequences = Json::array({live_record()});
    auto d = h.view();
    // A reference into the project's own record, so each write below is seen by the view at its
    // next refresh. It stays valid because the steps array is not resized in this test.
    Json& step20 = h.w._project.sequences[0]["steps"][1];
    struct Row {
        Json secs;
        int et;
        bool timed_out;
    };
    const Row rows[] = {
        {0.0025, 1, false}, {0.0025, 2, true},   // 2.5 ms rounds to the even 2
        {0.0035, 3, false}, {0.0035, 4, true},   // 3.5 ms rounds to 4
        {0.0005, 0, false}, {0.0005, 100, false},  // rounds to 0 ms: never
        {0, 100000, false},
    };
    for (const Row& row : rows) {
        step20["timeout_secs"] = row.secs;
        // The double braces make ET a key of an object. With single braces the timer would be a
        // two-element array and no elapsed time would be found.
        d->refresh_live(Json{{"Fill_Step", 20}, {"Fill_Timer", {{"ET", row.et}}}});
        EXPECT_EQ(d->_lbl_live_status->text().endsWith("TIMEOUT"), row.timed_out) << row.secs << " ET " << row.et;
    }
    // The time is put back to a valid 5 s, so the missing target step alone explains why 100000 ms
    // gives no timeout.
    step20["timeout_secs"] = 5;
    step20.erase("timeout_next_step");
    d->refresh_live(Json{{"Fill_Step", 20}, {"Fill_Timer", {{"ET", 100000}}}});
    EXPECT_EQ(d->_lbl_live_status->text(), "Active step: #20");

    // Step 30 has 2.5 s fixed and a TimeOut tag whose live value takes over when it is a number.
    struct TagRow {
        // What the live hook returns for Hold_Time; it may be text, a number or null.
        Json value;
        int et;
        bool timed_out;
    };
    // Text is trimmed and read as seconds: "7.5" gives 7500 ms and " 1e0 " gives 1000 ms, which is
    // below the fixed 2500 and so shows that the tag wins. Text that is no number, null and
    // infinity fall back to the fixed time.
    const TagRow tag_rows[] = {
        {"7.5", 7499, false}, {"7.5", 7500, true},         // Python's float() of the text
        {"abc", 2500, true},  {Json(), 2500, true},        // fixed 2.5 s
        {"inf", 2500, true},  {" 1e0 ", 1000, true},
        {1, 999, false},
    };
    for (const TagRow& row : tag_rows) {
        // The view is not told of the change; it asks the hook again during the refresh below.
        h.live["Hold_Time"] = row.value;
        d->refresh_live(Json{{"Fill_Step", 30}, {"Fill_Timer", {{"ET", row.et}}}});
        EXPECT_EQ(d->_lbl_live_status->text().endsWith("TIMEOUT"), row.timed_out) << row.value << " ET " << row.et;
    }
}

TEST(SequenceLiveView, OverrideBannerListsTheActiveOverrides) {
    LiveHarness h;
    Json rec = live_record();
    // The override with an empty trigger takes no index. The flags therefore count only the other
    // two: Ovr0 belongs to step 40 and Ovr1 to step 10, though they are second and third in the
    // list. An override without a mode is shown as One Time.
    rec["step_overrides"] = Json::parse(R"([
        {"destination_step": 20, "trigger": []},
        {"destination_step": 40, "trigger": [{"tag1": "Estop", "opr": "=", "tag2": "1"}]},
        {"destination_step": 10, "mode": "continuous", "trigger": [{"tag1": "Reset", "opr": "=", "tag2": "1"}]}])");
    h.w._project.sequences = Json::array({rec});
    auto d = h.view();
    // The boolean true and the number 1 both count as active, and the banner lists the overrides
    // in record order.
    d->refresh_live(Json::parse(R"({"Fill_Step": 10, "Fill_Ovr0_Active": true, "Fill_Ovr1_Active": 1})"));
    EXPECT_FALSE(d->_lbl_override_status->isHidden());
    EXPECT_EQ(to_std(d->_lbl_override_status->text()),
              "⚠ Step Override Active:  → Step 40 [One Time]   → Step 10 [Continuous]");
    // Both false and 0 switch an override off, and the banner hides once none is left.
    d->refresh_live(Json::parse(R"({"Fill_Step": 10, "Fill_Ovr0_Active": false, "Fill_Ovr1_Active": 0})"));
    EXPECT_TRUE(d->_lbl_override_status->isHidden());
    // A non-empty string also counts as active. Ovr0 is absent from this snapshot and counts as
    // off.
    d->refresh_live(Json::parse(R"({"Fill_Step": 10, "Fill_Ovr1_Active": "x"})"));
    EXPECT_EQ(to_std(d->_lbl_override_status->text()), "⚠ Step Override Active:  → Step 10 [Continuous]");
    // Without a step value the sequence has no live data, so the banner hides even though the flag
    // is set. Otherwise the banner of the previous snapshot would stay on screen.
    d->refresh_live(Json::parse(R"({"Fill_Ovr1_Active": true})"));
    EXPECT_TRUE(d->_lbl_override_status->isHidden());

    // An editing designer ignores snapshots.
    auto editor = h.open();
    // The live label is not created in an editing designer, so refresh_live has to return before
    // it touches the label.
    EXPECT_EQ(editor->_lbl_live_status, nullptr);
    EXPECT_NO_THROW(editor->refresh_live(Json::parse(R"({"Fill_Step": 10})")));
    EXPECT_EQ(editor->_canvas->card(10)->live_mode(), QString());
}

TEST(SequenceLiveView, PopupsOnePerBoxFreedWhenClosed) {
    LiveHarness h;
    h.w._project.sequences = Json::array({live_record()});
    h.live["Motor_Run"] = true;
    auto d = h.view();
    // Stands in for a click on the card: in the live view, selecting a card opens the popup of its
    // step.
    d->_canvas->_on_card_selected(d->_canvas->card(10)->step_ref());
    ASSERT_EQ(d->_live_popups.size(), 1u);
    // A QPointer turns null when the popup is destroyed, which the end of this test relies on.
    QPointer<LiveTagsPopup> step_popup = d->_live_popups.begin()->second;
    ASSERT_TRUE(step_popup);
    EXPECT_EQ(step_popup->windowTitle(), QString::fromUtf8("Step #10 — Live Tags"));
    ASSERT_NE(step_popup->_table, nullptr);
    // Each tag appears once, in order of first use. Motor_Run is both a target and a source but
    // gets one row, the literal TRUE gets none, and Count is found inside the raw ST text. The
    // tags of the transition are not listed here.
    ASSERT_EQ(step_popup->_table->rowCount(), 3);
    EXPECT_EQ(step_popup->_table->item(0, 0)->text(), "Motor_Run");
    EXPECT_EQ(step_popup->_table->item(0, 1)->text(), "TRUE");
    EXPECT_EQ(step_popup->_table->item(1, 0)->text(), "Lamp");
    // Lamp has no live value, so the hook returns null, which is shown as None.
    EXPECT_EQ(step_popup->_table->item(1, 1)->text(), "None");
    EXPECT_EQ(step_popup->_table->item(2, 0)->text(), "Count");

    // The same box asked for again keeps its one popup, since popups are kept under a key made
    // from the box.
    d->_open_live_tags_for_step(d->_canvas->card(10)->step_ref());
    EXPECT_EQ(d->_live_popups.size(), 1u);
    // Three of these four calls add a popup, giving four with the step's own. T2 has no transition
    // in the record but its step exists, so it still opens; step 99 does not exist and opens
    // nothing.
    d->_open_live_tags_for_waypoint(10, "T1");
    d->_open_live_tags_for_waypoint(10, "T2");
    d->_open_live_tags_for_waypoint(30, "A");
    d->_open_live_tags_for_waypoint(99, "A");
    ASSERT_EQ(d->_live_popups.size(), 4u);
    // at() throws for an unknown key, so a wrong key fails the test instead of adding an empty
    // entry to the map.
    const auto popup = [&](const std::string& key) { return d->_live_popups.at(key).data(); };
    EXPECT_EQ(popup("waypoint|10|T1")->windowTitle(), QString::fromUtf8("Step #10 — Transition T1 — Live Tags"));
    // Joins the text of all labels, so the checks do not depend on which label holds the
    // condition.
    const auto labels = [](QWidget* w) {
        QStringList out;
        for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
        return out.join("\n");
    };
    EXPECT_TRUE(labels(popup("waypoint|10|T1")).contains("(Inp_1 < Inp_2) OR (Bit_5 = 0)  ->  Step #30"))
        << to_std(labels(popup("waypoint|10|T1")));
    EXPECT_EQ(popup("waypoint|30|A")->windowTitle(), QString::fromUtf8("Step #30 — Timeout (\"A\") — Live Tags"));
    EXPECT_TRUE(labels(popup("waypoint|30|A")).contains("Elapsed time in step >= 2.5s  ->  Step #40"));
    // The timeout box gives its condition as text only and has no tag table, although step 30
    // names a timeout tag.
    EXPECT_EQ(popup("waypoint|30|A")->_table, nullptr);
    EXPECT_EQ(popup("waypoint|10|T2")->_table, nullptr);  // a missing transition lists nothing

    ASSERT_NE(step_popup->_timer, nullptr);
    EXPECT_TRUE(step_popup->_timer->isActive());
    // Kept apart so that it can be checked after the reject. This is valid because the popup is
    // only marked for deletion there and still exists until the deferred delete is delivered.
    QTimer* timer = step_popup->_timer;
    step_popup->reject();
    EXPECT_FALSE(timer->isActive());
    // The key is given up at once, before the popup is destroyed, so the same box can be opened
    // again without delay.
    EXPECT_EQ(d->_live_popups.count("step|10"), 0u);
    // No event loop runs in the test, so the deferred delete has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(step_popup.isNull());
    d->_open_live_tags_for_step(d->_canvas->card(10)->step_ref());
    EXPECT_EQ(d->_live_popups.count("step|10"), 1u);
}

TEST(SequenceLiveView, OneWatchWindowPerDesigner) {
    LiveHarness h;
    Json rec = live_record();
    rec["watch_tags"] = Json::array({"Motor_Run"});
    h.w._project.sequences = Json::array({rec});
    // A whole floating-point number is shown without decimals: 3.0 becomes "3".
    h.live["Motor_Run"] = 3.0;
    auto d = h.view();
    d->_open_watch_window();
    QPointer<SequenceWatchWindowDialog> first = d->_watch_window;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->_table->item(0, 0)->text(), "Motor_Run");
    EXPECT_EQ(first->_table->item(0, 1)->text(), "3");
    // A second request keeps the window that is already open.
    d->_open_watch_window();
    EXPECT_EQ(d->_watch_window, first);
    first->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // After the first window has been freed a new one is built, and it fills its rows from the
    // stored watch list again.
    d->_open_watch_window();
    ASSERT_TRUE(d->_watch_window);
    EXPECT_EQ(d->_watch_window->_table->item(0, 0)->text(), "Motor_Run");
}

TEST(SequenceLiveView, CrossReferenceMenusNeedTheReferenceHook) {
    LiveHarness h;
    h.w._project.sequences = Json::array({live_record()});
    auto d = h.view();
    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> one(d->_cross_reference_menu({"Motor_Run"}));
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->actions().size(), 1);
    EXPECT_EQ(one->actions()[0]->text(), QString::fromUtf8("Cross Reference 'Motor_Run'…"));
    // Several names share a single top-level action whose submenu has one entry per name, while a
    // lone name gets a direct action. An empty list gives no menu at all.
    std::unique_ptr<QMenu> many(d->_cross_reference_menu({"Motor_Run", "Lamp"}));
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->actions().size(), 1);
    ASSERT_NE(many->actions()[0]->menu(), nullptr);
    EXPECT_EQ(many->actions()[0]->menu()->actions().size(), 2);
    EXPECT_EQ(d->_cross_reference_menu({}), nullptr);
    one->actions()[0]->trigger();
    EXPECT_EQ(h.looked_up, std::vector<std::string>{"Motor_Run"});

    // Only the view made after this line lacks the hook. The count of lookups must then stay at
    // the one made above.
    h.with_references = false;
    auto bare = h.view();
    bare->_open_cross_reference("Motor_Run");
    EXPECT_EQ(h.looked_up.size(), 1u);
    bare->_open_live_tags_for_step(bare->_canvas->card(10)->step_ref());
    LiveTagsPopup* popup = bare->_live_popups.at("step|10");
    // The point lies on the first row, which does hold a tag name, so the missing hook is the
    // reason that no menu is built.
    EXPECT_EQ(popup->build_table_menu(QPoint(5, 5)), nullptr);
}

TEST(SequenceLiveView, ZoomLabelRoundsHalfToEven) {
    LiveHarness h;
    h.w._project.sequences = Json::array({live_record()});
    auto d = h.view();
    // 0.625 and 0.875 are exact in binary, so the percentages are true halves: 62.5 goes down to
    // the even 62 and 87.5 up to the even 88.
    for (const auto& [zoom, text] : {std::pair{0.625, "62%"}, std::pair{0.875, "88%"}, std::pair{1.0, "100%"},
                                     std::pair{2.5, "250%"}}) {
        // Moves to a different zoom first, so that the next call is a real change and the label
        // cannot pass with a text left from before.
        d->_canvas->set_zoom(zoom == 1.0 ? 1.5 : 1.0);
        d->_canvas->set_zoom(zoom);
        EXPECT_EQ(d->_lbl_zoom->text(), text) << zoom;
    }
}

TEST(SequenceLiveView, MainWindowOpensTheViewThroughTheFactoryAndFeedsIt) {
    // The plain harness is enough, because here the main window creates the view and the test
    // supplies no hooks of its own.
    DesignerHarness h;
    h.w._project.sequences = Json::array({live_record()});
    h.w._items._open_sequence_view(h.w._project.sequences[0]);
    // Views are kept by sequence id, held as a Json value.
    SequenceDesignerWindow* view = h.w._items._sequence_views.find(Json(1));
    ASSERT_NE(view, nullptr);
    auto* designer = qobject_cast<SequenceDesignerDialog*>(view);
    ASSERT_NE(designer, nullptr);
    EXPECT_TRUE(designer->read_only);
    EXPECT_TRUE(designer->windowTitle().endsWith(QString::fromUtf8("  [Live View — read only]")));
    // Opening the same sequence again must reuse its window, so the count stays at one.
    h.w._items._open_sequence_view(h.w._project.sequences[0]);
    EXPECT_EQ(h.w._items._sequence_views.windows().size(), 1u);
    // Called through the base class, the way the main window reaches a view without knowing the
    // dialog type.
    view->refresh_live(Json::parse(R"({"Fill_Step": 20})"));
    EXPECT_EQ(designer->_lbl_live_status->text(), "Active step: #20");
    // Selecting a step from outside opens the same popup as a selection on the canvas.
    view->select_step(20);
    EXPECT_EQ(designer->_live_popups.count("step|20"), 1u);
    view->reject();
    // Once the closed view has been deleted, the main window must no longer find it under its id.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(h.w._items._sequence_views.find(Json(1)), nullptr);
}

}  // namespace
}  // namespace velquor
