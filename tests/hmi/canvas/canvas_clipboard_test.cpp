// Copy and paste through the widget clipboard: offsets, groups, unknown types and bad records.
#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// Copies selected widgets to the clipboard and pastes them back, checking positions, ids, groups,
// selection and the records left behind. A paste shifts each record it could build by 20 pixels
// both ways, selects the new widgets and stores the shifted positions in the clipboard, which is
// why the next paste lands further on. Some tests write records straight to the clipboard to reach
// input that copying would not give. Pasted widgets join the list of the layer being edited.
class CanvasClipboard : public CanvasTest {};

TEST_F(CanvasClipboard, EachPasteLandsTwentyPixelsFurther) {
    HMIWidget* a = add(100, 50);
    HMIWidget* b = add(200, 50);
    canvas._set_selection({a, b});
    canvas.copy_selected();

    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    canvas.paste_clipboard();
    ASSERT_EQ(canvas._widgets.size(), 4u);
    HMIWidget* pa = canvas._widgets[2];
    HMIWidget* pb = canvas._widgets[3];
    EXPECT_EQ(pa->pos(), QPoint(120, 70));
    EXPECT_EQ(pb->pos(), QPoint(220, 70));
    EXPECT_EQ(canvas._selected_widgets, (std::vector<HMIWidget*>{pa, pb}));
    // The old selection is first announced as cleared, then the last pasted widget is announced,
    // so listeners see two signals and not one for each widget.
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].value<HMIWidget*>(), nullptr);
    EXPECT_EQ(selected[1][0].value<HMIWidget*>(), pb);
    EXPECT_NE(pa->widget_id, a->widget_id);
    EXPECT_NE(pb->widget_id, b->widget_id);

    canvas.paste_clipboard();
    ASSERT_EQ(canvas._widgets.size(), 6u);
    // 100 + 20 + 20 = 140: the second paste starts from the position the first one stored.
    EXPECT_EQ(canvas._widgets[4]->pos(), QPoint(140, 90));
    EXPECT_EQ(canvas._widgets[5]->pos(), QPoint(240, 90));
}

TEST_F(CanvasClipboard, CopiedGroupsAreRecreatedUnderNewIds) {
    HMIWidget* g[3] = {add(0, 0), add(50, 0), add(100, 0)};
    for (HMIWidget* w : g) w->group_id = "G";
    HMIWidget* lone = add(0, 100);
    lone->group_id = "H";
    add(50, 100)->group_id = "H";  // its partner is not copied
    canvas._set_selection({g[0], g[1], g[2], lone});
    canvas.copy_selected();

    canvas.paste_clipboard();
    const std::vector<HMIWidget*> first = canvas._selected_widgets;
    ASSERT_EQ(first.size(), 4u);
    // The three members of G must share one new id, or the pasted group would fall apart or join
    // the original.
    const std::string id = first[0]->group_id;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(id, "G");
    EXPECT_EQ(first[1]->group_id, id);
    EXPECT_EQ(first[2]->group_id, id);
    // Only one member of H was copied, and a group of one is not recreated.
    EXPECT_TRUE(first[3]->group_id.empty());

    canvas.paste_clipboard();
    const std::string second = canvas._selected_widgets[0]->group_id;
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, id);
    // The clipboard keeps the copied widgets' ids.
    EXPECT_EQ(read_clipboard().value()[0]["group_id"], "G");
}

TEST_F(CanvasClipboard, UnknownTypesAreSkippedAndKeptInPlace) {
    HMIWidget* kept = add(5, 5);
    canvas._set_selection({kept});
    Json only_unknown = Json::array({widget_record("NotBuiltYet", 10, 10)});
    write_clipboard(only_unknown);
    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    canvas.paste_clipboard();
    EXPECT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(selected.count(), 0);
    // With nothing built, the paste leaves the old selection as it was and sends no signal.
    EXPECT_EQ(canvas._selected_widgets, std::vector<HMIWidget*>{kept});
    EXPECT_EQ(read_clipboard().value(), only_unknown);  // not written back

    write_clipboard(Json::array({widget_record("ProbeWidget", 10, 10.5), widget_record("NotBuiltYet", 30, 30)}));
    canvas.paste_clipboard();
    ASSERT_EQ(canvas._widgets.size(), 2u);
    EXPECT_EQ(canvas._widgets[1]->pos(), QPoint(30, 30));  // 30.5 goes to the even 30
    const Json clip = read_clipboard().value();
    EXPECT_EQ(clip[0]["x"], 30);
    // A whole number stays an integer after the shift, while 10.5 + 20 is kept as 30.5 although
    // the widget itself sits at 30.
    EXPECT_TRUE(clip[0]["x"].is_number_integer());
    EXPECT_DOUBLE_EQ(clip[0]["y"].get<double>(), 30.5);
    EXPECT_EQ(clip[1]["x"], 30);  // the skipped record is unchanged
}

TEST_F(CanvasClipboard, ABadRecordSpoilsOnlyItself) {
    Json bad = widget_record("ProbeStrict", 10, 10);
    bad["boom"] = true;
    write_clipboard(Json::array({bad, widget_record("ProbeStrict", 60, 10)}));
    canvas.paste_clipboard();
    // The first record fails to build and is dropped. The second still lands at 60 + 20 and 10 +
    // 20.
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._widgets[0]->pos(), QPoint(80, 30));

    // The in-process copy is not filtered like the system clipboard's payload.
    reset_clipboards();
    // A text as x and a number as group id: the record is dropped without stopping the paste.
    Json odd = widget_record("ProbeWidget", "left", 10);
    odd["group_id"] = 7;
    // Set directly, so that the malformed record reaches the paste as it is.
    HMIWidget::_clipboard = Json::array({odd, widget_record("ProbeWidget", 0, 0)});
    canvas.paste_clipboard();
    ASSERT_EQ(canvas._widgets.size(), 2u);
    EXPECT_EQ(canvas._widgets[1]->pos(), QPoint(20, 20));
}

TEST_F(CanvasClipboard, PasteFollowsTheModeAndTheEditedLayer) {
    write_clipboard(Json::array({widget_record("ProbeWidget", 10, 10)}));
    canvas.set_edit_mode(false);
    canvas.paste_clipboard();
    EXPECT_TRUE(canvas._widgets.empty());
    canvas.set_edit_mode(true);
    canvas.set_master_edit_mode(true);
    canvas.paste_clipboard();
    // In master edit mode the paste goes to the master list and leaves the screen's own widgets
    // alone.
    EXPECT_TRUE(canvas._widgets.empty());
    ASSERT_EQ(canvas._master_widgets.size(), 1u);
    EXPECT_TRUE(canvas._master_widgets[0]->selected());
}

TEST_F(CanvasClipboard, CopyWithNothingSelectedKeepsTheClipboard) {
    write_clipboard(Json::array({widget_record("ProbeWidget", 1, 1)}));
    canvas.copy_selected();
    // Still the record written above: an empty selection does not replace it with an empty list.
    EXPECT_EQ(read_clipboard().value()[0]["x"], 1);
}

TEST_F(CanvasClipboard, PastedSymbolsComeWithoutTheirPipe) {
    auto* a = add<ProbePidSymbol>(100, 100);
    auto* b = add<ProbePidSymbol>(300, 100);
    canvas._add_connection(a, b);
    canvas._set_selection({a, b});
    canvas.copy_selected();
    canvas.paste_clipboard();
    EXPECT_EQ(canvas._widgets.size(), 4u);
    // Four symbols but still one connection, since the records copied are those of the widgets
    // alone.
    EXPECT_EQ(canvas._connections.size(), 1u);
}

}  // namespace
}  // namespace velquor::test
