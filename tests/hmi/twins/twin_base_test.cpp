// The twin widgets' shared base: Run-mode pulls, the reset icon and its guarded sequence, the
// host lookup through popup windows, and the common record keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include "logic/model/tag_cross_reference.h"
#include "session/access/security.h"
#include "hmi/twins/digital_twin.h"
#include "hmi/twins/leak_test_twin.h"
#include "hmi/widgets/widgets.h"
#include "twin_widget_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Follows two paths through the twin widgets' common behaviour. Results go from host.store to the
// widget by a pull, at once on entering Run mode and then on a timer. A release on the reset icon
// goes through the group check and a question to the host, which records the request in
// host.resets. TwinPromptLog records the messages in place of a user and supplies the answer. The
// icon has a place only after a paint in Run mode, so tests call run_and_paint() before they
// release the mouse on it.
struct TwinWidgetBaseTest : ::testing::Test {
    TwinHostWindow host;
    DigitalTwinWidget* twin = nullptr;
    TwinPromptLog prompts;

    void SetUp() override {
        host.resize(400, 300);
        twin = new DigitalTwinWidget(&host);
        twin->widget_id = "pump";
        twin->widget_label = "Pump 1";
        host.show();
    }
    void TearDown() override {
        // Session and security switch are not part of the fixture, so a test that sets them would
        // change the conditions of the next one.
        clear_current_session();
        set_security_enabled(false);
    }
    void release_at(QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
        // Only a release is sent, with no press before it: the icon reacts to the release alone.
        // The position is a QPointF so that tests can aim half a pixel inside or outside an edge.
        QMouseEvent ev(QEvent::MouseButtonRelease, pos, twin->mapToGlobal(pos), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(twin, &ev);
    }
    void run_and_paint() {
        twin->set_edit_mode(false);
        twin->grab();  // paints, so the icon has its place
    }
};

}  // namespace

TEST_F(TwinWidgetBaseTest, RunModePullsAtOnceThenOnTheTimerAndEditModeStopsWithoutAFinalPull) {
    EXPECT_FALSE(twin->_refresh_timer()->isActive());
    host.store["pump"] = Json{{"cycle_count", 4}, {"fused_z", 1.0}};
    twin->set_edit_mode(false);
    EXPECT_EQ(twin->_cycle_count, 4);  // before any tick
    EXPECT_TRUE(twin->_refresh_timer()->isActive());
    EXPECT_EQ(twin->_refresh_timer()->interval(), TwinWidgetBase::REFRESH_MS);

    host.store["pump"] = Json{{"cycle_count", 5}, {"fused_z", 2.0}};
    // Waits for one interval and a margin, so at least one tick has brought the new entry.
    QTest::qWait(TwinWidgetBase::REFRESH_MS + 150);
    EXPECT_EQ(twin->_cycle_count, 5);

    // The host counts its lookups; an unchanged number proves that entering Edit mode made no last
    // pull.
    const int before = host.lookups;
    twin->set_edit_mode(true);
    EXPECT_FALSE(twin->_refresh_timer()->isActive());
    EXPECT_EQ(host.lookups, before);
    host.store["pump"] = Json{{"cycle_count", 6}};
    // Long enough for another tick if the timer were still running; count 6 must not arrive.
    QTest::qWait(TwinWidgetBase::REFRESH_MS + 100);
    EXPECT_EQ(twin->_cycle_count, 5);  // the last picture stays
}

TEST_F(TwinWidgetBaseTest, ARunWithoutDatabaseShowsItsFirstCycleEvenWithTheLastRunsCount) {
    host.store["pump"] = Json{{"cycle_count", 1}, {"fused_z", 0.5}};
    twin->set_edit_mode(false);
    twin->set_edit_mode(true);
    // The next run restarts its count at 1 with a new result and no merge sequence.
    host.store = Json{{"pump", Json{{"cycle_count", 1}, {"fused_z", 2.2}}}};
    // Entering Run mode has to forget which result was taken last. Otherwise count 1 would look
    // like the result already shown, and the index would stay at 0.5.
    twin->set_edit_mode(false);
    ASSERT_TRUE(twin->_fused_z);
    EXPECT_DOUBLE_EQ(*twin->_fused_z, 2.2);
}

TEST_F(TwinWidgetBaseTest, TheIconIsPaintedOnlyInRunModeAndItsSquareIsTheHitArea) {
    // A paint in Edit mode gives the icon no place, so there is nothing to hit.
    twin->grab();
    EXPECT_TRUE(twin->_reset_icon_rect().isNull());
    release_at({190, 12});
    EXPECT_TRUE(prompts.seen.empty());  // Edit mode: a release is an ordinary one

    run_and_paint();
    // The widget is 200 wide: 200 - 4 - 16 = 180, a square of 16 with a margin of 4 at the top
    // right.
    EXPECT_EQ(twin->_reset_icon_rect(), QRectF(180, 4, 16, 16));
    // Answering no lets each hit show up as a prompt without a reset following it.
    prompts.answer = false;
    struct Case {
        QPointF pos;
        Qt::MouseButton button;
        bool opens;
    };
    // The square covers x from 180 to 196 and y from 4 to 20, so 179.5 and 20.5 miss it by half a
    // pixel. Other buttons do nothing even in its middle.
    for (const Case& c : {Case{{180.5, 4.5}, Qt::LeftButton, true},  // corner, outside the drawn circle
                          Case{{188, 12}, Qt::RightButton, false},
                          Case{{188, 12}, Qt::MiddleButton, false},
                          Case{{179.5, 12}, Qt::LeftButton, false},
                          Case{{188, 20.5}, Qt::LeftButton, false}}) {
        prompts.seen.clear();
        release_at(c.pos, c.button);
        EXPECT_EQ(prompts.seen.size(), c.opens ? 1u : 0u) << c.pos.x() << "," << c.pos.y();
    }
    EXPECT_TRUE(host.resets.empty());

    // The next paint in Edit mode must clear the square, or the place from Run mode would go on
    // taking releases.
    twin->set_edit_mode(true);
    twin->grab();
    EXPECT_TRUE(twin->_reset_icon_rect().isNull());
}

TEST_F(TwinWidgetBaseTest, TheIconIsDrawnInItsColoursAtTheTopRight) {
    run_and_paint();
    // Column 188 is the middle of the icon's square, where the ring's top is level.
    const QImage img = twin->grab().toImage();
    const int ring_top = closest_row(img, 188, 2, 6, QColor("#8899bb"));  // half on rows 3 and 4, below the border
    EXPECT_TRUE(ring_top == 3 || ring_top == 4) << ring_top;
    EXPECT_EQ(img.pixelColor(188, 6), QColor("#ffffff"));        // inside, above the glyph
    EXPECT_LT(colour_distance(img.pixelColor(188, 30), QColor("#f8faff")), 4);  // below it, the background
}

TEST_F(TwinWidgetBaseTest, TheResetIsGuardedByTheGroupsAndTheOperatorsAnswer) {
    host.store["pump"] = Json{{"cycle_count", 9}, {"fused_z", 3.1}, {"alarm", true}};
    run_and_paint();
    // Security is on and nobody is logged in, so the group list refuses the reset with a warning
    // before any question is asked.
    twin->reset_baseline_groups = {"Maintenance"};
    set_security_enabled(true);
    release_at({188, 12});
    ASSERT_EQ(prompts.seen.size(), 1u);
    EXPECT_EQ(prompts.seen[0].kind, "warning");
    EXPECT_EQ(prompts.seen[0].title, "Reset Baseline");
    EXPECT_EQ(prompts.seen[0].text,
              "You're not authorized to reset this widget's baseline.\n"
              "Ask an authorized user, or adjust it from the Properties panel in Dev Tool.");
    EXPECT_EQ(prompts.seen[0].parent, &host);
    EXPECT_TRUE(host.resets.empty());

    // The user's group is now on the list, so the question comes; answering no leaves both host
    // and display alone.
    set_current_session("ann", "Maintenance");
    prompts.seen.clear();
    prompts.answer = false;
    release_at({188, 12});
    ASSERT_EQ(prompts.seen.size(), 1u);
    EXPECT_EQ(prompts.seen[0].kind, "question");
    // rfind with position 0 tests for a prefix: only the opening of the question is fixed here,
    // not the explanation after it.
    EXPECT_EQ(prompts.seen[0].text.rfind("Reset the health baseline for \"Pump 1\"?\n\n", 0), 0u);
    EXPECT_TRUE(host.resets.empty());
    EXPECT_EQ(twin->_cycle_count, 9);

    prompts.answer = true;
    // The host can refuse a confirmed reset. The request is still recorded, and the widget clears
    // its display only when the host reports success.
    host.reset_result = false;
    release_at({188, 12});
    EXPECT_EQ(host.resets, std::vector<std::string>{"pump|Pump 1"});
    EXPECT_EQ(twin->_cycle_count, 9);  // refused: the display stays

    host.reset_result = true;
    release_at({188, 12});
    // The refused request and the accepted one.
    EXPECT_EQ(host.resets.size(), 2u);
    EXPECT_EQ(twin->_cycle_count, 0);
    EXPECT_FALSE(twin->_fused_z);
    EXPECT_EQ(twin->_status_text(), "cycle 0 \u2014 building baseline");
}

TEST_F(TwinWidgetBaseTest, AReleaseThatEndsADragBegunInEditModeOpensNothing) {
    host.store["pump"] = Json{{"cycle_count", 1}};
    // The press and move come while the widget is still in Edit mode, so they begin a drag; the
    // mode changes before the button is released.
    QTest::mousePress(twin, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
    QTest::mouseMove(twin, QPoint(110, 60));
    run_and_paint();
    // The release lands on the icon but belongs to the drag, so it must end the drag and not ask
    // for a reset.
    release_at({188, 12});
    EXPECT_TRUE(prompts.seen.empty());
}

TEST_F(TwinWidgetBaseTest, ATwinOnAPopupDialogFindsItsHostThroughTheDialogsParent) {
    auto* dialog = new QDialog(&host);
    auto* popup_twin = new LeakTestTwinWidget(dialog);
    popup_twin->widget_id = "leak";
    dialog->show();
    // window() stops at the dialog, so the host can be reached only by going on to the dialog's
    // parent.
    ASSERT_EQ(popup_twin->window(), dialog);
    host.store["leak"] = Json{{"cycle_count", 2}, {"pass_fail", false}, {"leak_chamber", 2.0}};
    popup_twin->set_edit_mode(false);
    EXPECT_EQ(popup_twin->_pass_fail, std::optional<bool>(false));

    // No answer is set on this log, and the reset below still goes through: its default is to
    // confirm.
    TwinPromptLog answered;
    popup_twin->grab();
    QMouseEvent ev(QEvent::MouseButtonRelease, QPointF(188, 12), popup_twin->mapToGlobal(QPointF(188, 12)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(popup_twin, &ev);
    // The host gets id and label; with no label set, the type's default label is passed.
    EXPECT_EQ(host.resets, std::vector<std::string>{"leak|Leak Test Twin"});
    EXPECT_FALSE(popup_twin->_pass_fail);
}

TEST_F(TwinWidgetBaseTest, WithoutAHostNothingIsPulledAndAConfirmedResetDoesNothing) {
    // It has no parent. The fixture's host exists and knows the same id, but a lookup through the
    // parents cannot find it.
    DigitalTwinWidget lone;
    lone.widget_id = "pump";
    lone.set_edit_mode(false);
    EXPECT_EQ(lone._cycle_count, 0);
    // Called directly, since this test is about what follows the question and not about hitting
    // the icon.
    lone._confirm_reset_baseline();
    EXPECT_EQ(prompts.seen.size(), 1u);  // the question is still asked
    EXPECT_TRUE(host.resets.empty());
    lone.set_edit_mode(true);
}

TEST_F(TwinWidgetBaseTest, RecordsKeepTheCommonAndOwnKeysAsFound) {
    const Json bare = DigitalTwinWidget().to_dict();
    EXPECT_EQ(bare["db_path"], "");
    EXPECT_EQ(bare["reset_baseline_groups"], Json::array());
    EXPECT_EQ(bare["alarm_sigma"], 2.5);
    EXPECT_EQ(bare["current_enabled"], true);

    // Changes one value of each kind: a number given as text, an integer, and a missing key. Text
    // and integer must come back with their types unchanged, and the missing key with its default
    // of 6.0.
    Json d = bare;
    d["db_path"] = "twins/p.db";
    d["reset_baseline_groups"] = Json::array({"B", "A"});
    d["alarm_sigma"] = "2.5";
    d["p_ultimate"] = 7;
    d.erase("forecast_target_sigma");
    DigitalTwinWidget w;
    w.from_dict(d);
    EXPECT_EQ(w.reset_baseline_groups, (std::vector<std::string>{"B", "A"}));
    const Json out = w.to_dict();
    EXPECT_EQ(out["alarm_sigma"], "2.5");
    EXPECT_TRUE(out["p_ultimate"].is_number_integer());
    EXPECT_EQ(out["forecast_target_sigma"], 6.0);
    EXPECT_EQ(out["db_path"], "twins/p.db");
    // The saved list is a copy.
    w.reset_baseline_groups.push_back("C");
    EXPECT_EQ(out["reset_baseline_groups"].size(), 2u);
    // The text sigma paints with the default, never throws.
    w._fused_z = 2.0;
    EXPECT_EQ(w._status_color(), QColor(DigitalTwinWidget::COLOR_WARN));
    w.grab();

    // The order matters here as well as the names: the type's own keys follow the common ones in
    // the order listed, which is not alphabetical.
    const Json leak = LeakTestTwinWidget().to_dict();
    const std::vector<std::string> keys{"pressure_tag", "evac_tag", "pumpdown_pressure_tag", "hold_tag",
                                        "part_pressure_tag", "cycle_type_tag", "baseline_activated_tag",
                                        "pumpdown_baseline_activated_tag", "p_ultimate", "p_ultimate_tag",
                                        "calibration_std_leak_rate", "reject_limit", "pass_fail_out_tag",
                                        "tau_out_tag", "leak_chamber_out_tag", "leak_part_out_tag"};
    std::vector<std::string> tail;
    bool after = false;
    for (auto it = leak.begin(); it != leak.end(); ++it) {
        // Tested before the flag is set, so reset_baseline_groups itself stays out of the tail.
        if (after) tail.push_back(it.key());
        if (it.key() == "reset_baseline_groups") after = true;
    }
    EXPECT_EQ(tail, keys);
    EXPECT_EQ(leak["type"], "LeakTestTwinWidget");
}

TEST_F(TwinWidgetBaseTest, ATagRenameReachesEveryInputAndOutputOfBothTwinTypes) {
    const std::vector<std::pair<std::string, std::vector<const char*>>> types{
        {"DigitalTwinWidget",
         {"pressure_tag", "current_tag", "temp_tag", "evac_tag", "baseline_activated_tag", "p_ultimate_tag",
          "tau_out_tag", "current_out_tag", "temp_out_tag", "z_tau_out_tag", "z_current_out_tag", "z_temp_out_tag",
          "fused_z_out_tag"}},
        {"LeakTestTwinWidget",
         {"pressure_tag", "evac_tag", "pumpdown_pressure_tag", "hold_tag", "part_pressure_tag", "cycle_type_tag",
          "baseline_activated_tag", "pumpdown_baseline_activated_tag", "p_ultimate_tag", "pass_fail_out_tag",
          "tau_out_tag", "leak_chamber_out_tag", "leak_part_out_tag"}}};
    for (const auto& [type, keys] : types) {
        auto made = WIDGET_REGISTRY().create(type);
        auto* widget = dynamic_cast<TwinWidgetBase*>(made.get());
        ASSERT_NE(widget, nullptr) << type;
        // Every key gets the same old name, so the rename must report exactly as many changes as
        // there are keys, 13 for each type.
        for (const char* k : keys) widget->field(k) = "Line1.Old";
        Json record = widget->to_dict();
        EXPECT_EQ(_widget_tag_rename(record, "Line1.Old", "Line1.New"), static_cast<int>(keys.size())) << type;
        // A second widget loads the changed record, which shows that the new names also survive
        // from_dict().
        auto back = WIDGET_REGISTRY().create(type);
        back->from_dict(record);
        auto* renamed = dynamic_cast<TwinWidgetBase*>(back.get());
        for (const char* k : keys) EXPECT_EQ(renamed->field(k), "Line1.New") << type << " " << k;
    }
}
