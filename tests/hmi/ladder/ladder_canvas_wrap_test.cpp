// Long rung conditions split into rows: the greedy breaks, when a rung keeps one row, the rows
// and markers of a wrapped rung, marker lifts and the live state carried across the rows.
#include <gtest/gtest.h>

#include <QApplication>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "ladder_rung_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::coil;
using ladder_test::contact;
using ladder_test::parallel;
using ladder_test::Rungs;
using ladder_test::series;

// Builds rungs from JSON through the Rungs fixture, with an optional wrap width, and inspects the
// widgets that result. _wrap_breaks is checked on plain numbers first; the other tests see
// wrapping through RungWidget, whose wrapped_condition() is null while the rung keeps one row and
// otherwise gives rows, in_markers and out_markers that share one index. The last test feeds tag
// values through live_eval and follows the power from one row's out marker to the next row's in
// marker.
TEST(LadderWrap, Breaks) {
    struct Row {
        std::vector<int> widths;
        int budget;
        RowBreaks expected;
    };
    // Each expected pair is a half-open range of item positions. Widths 60, 60, 60 at budget 130:
    // two make 120 and fit, a third would make 180, so the rows are [0,2) and [2,3). A sum equal
    // to the budget still fits (50 + 50 at 100), an item wider than the budget gets a row to
    // itself, and no items still give one row, the empty range [0,0).
    const Row rows[] = {
        {{60, 60, 60}, 130, {{0, 2}, {2, 3}}},
        {{50, 50}, 100, {{0, 2}}},
        {{200, 50}, 100, {{0, 1}, {1, 2}}},
        {{30, 200, 30}, 100, {{0, 1}, {1, 2}, {2, 3}}},
        {{}, 100, {{0, 0}}},
        {{500}, 1, {{0, 1}}},
        {{68, 68, 68, 68}, 136, {{0, 2}, {2, 4}}},
    };
    for (const Row& r : rows) EXPECT_EQ(_wrap_breaks(r.widths, r.budget), r.expected) << "budget " << r.budget;
}

// Item i has the tag C followed by i, so the number in a tag is also the item's position in the
// series. The live-state test relies on this to turn a child index back into a tag.
Json ten_contacts() {
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) items.push_back(contact(("C" + std::to_string(i)).c_str()));
    return items;
}

TEST(LadderWrap, TenContacts) {
    Rungs r(Json::array({Json{{"condition", series(ten_contacts())}, {"outputs", Json::array({coil("Out")})}}}), false,
            400);
    RungWidget& rung = r.widget(0);
    const int out_w = rung.outputs_column()->sizeHint().width();
    // 680 is ten contacts of 68 each: the natural width counts the condition as a single row even
    // while the rung is wrapped.
    EXPECT_EQ(rung.natural_width(), RungWidget::FIXED_W + out_w + 680);
    WrappedConditionWidget* wrapped = rung.wrapped_condition();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(rung.condition_row(), nullptr);
    // Greedy filling with three contacts per full row gives 3, 3, 3 and 1. Two per row would need
    // five rows, four per row only three.
    ASSERT_EQ(wrapped->rows().size(), 4u);
    int ins = 0, outs = 0;
    // The first row has no in marker and the last no out marker. Those slots hold null, so a
    // marker's index stays the index of its row.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wrapped->in_markers()[i] != nullptr, i > 0) << "row " << i;
        EXPECT_EQ(wrapped->out_markers()[i] != nullptr, i < 3) << "row " << i;
        ins += wrapped->in_markers()[i] ? 1 : 0;
        outs += wrapped->out_markers()[i] ? 1 : 0;
    }
    EXPECT_EQ(ins, 3);
    EXPECT_EQ(outs, 3);
    // Every row within the budget, and the rows stacked top to bottom with the last at the bottom.
    const int budget = 400 - 96 - out_w;
    std::size_t shown = 0;
    for (BranchGroupWidget* row : wrapped->rows()) {
        EXPECT_LE(static_cast<int>(row->child_widgets().size()) * 68, budget);
        shown += row->child_widgets().size();
    }
    EXPECT_EQ(shown, 10u);
    EXPECT_LT(wrapped->rows()[0]->geometry().bottom(), wrapped->rows()[1]->geometry().top());
    // QRect::bottom() is top + height - 1, hence the + 1 before comparing with a height.
    EXPECT_EQ(wrapped->rows()[3]->geometry().bottom() + 1, wrapped->height());
    EXPECT_EQ(wrapped->in_markers()[1]->width(), ContinuationMarker::W);

    // A drop in the second row lands in the one series.
    BranchGroupWidget* second = wrapped->rows()[1];
    // child_indexes holds positions in the whole series, not in the row: with three contacts in
    // row 0, a drop at 0 in row 1 gives index 3, not 0.
    EXPECT_EQ(second->drop_index(0), second->child_indexes().front());
}

TEST(LadderWrap, WhenOneRowIsKept) {
    const Json two = Json::array({contact("A"), contact("B")});
    const auto rung_of = [](Json condition) {
        return Json::array({Json{{"condition", std::move(condition)}, {"outputs", Json::array({coil("Out")})}}});
    };
    // The width of that rung on one row, measured without wrapping.
    Rungs measure(rung_of(series(two)));
    const int natural = measure.widget(0).natural_width();
    struct Row {
        const char* what;
        Json condition;
        std::optional<int> width;
        bool wrapped;
    };
    // The first two cases pin the limit: a width equal to the natural one keeps one row, one pixel
    // less wraps. 50 is below the 68 of a single contact, so the lone item and the parallel root
    // keep one row because of their shape, not because they fit.
    const Row rows[] = {
        {"exactly the width", series(two), natural, false},
        {"one pixel short", series(two), natural - 1, true},
        {"no wrap width yet", series(two), std::nullopt, false},
        {"one item", series(Json::array({contact("A")})), 50, false},
        {"empty", series(Json::array()), 50, false},
        {"a parallel root", parallel(Json::array({series(two), series(two)})), 50, false},
    };
    for (const Row& row : rows) {
        Rungs r(rung_of(row.condition), false, row.width);
        EXPECT_EQ(r.widget(0).wrapped_condition() != nullptr, row.wrapped) << row.what;
        EXPECT_EQ(r.widget(0).natural_width() > 0, true) << row.what;
    }
}

TEST(LadderWrap, MarkersFollowTheRowsWire) {
    // Row 0 holds a two-leg branch, whose wire lies above the leaves' wire; row 1 plain leaves.
    const Json branch = parallel(Json::array({series(Json::array({contact("A")})), series(Json::array({contact("B")}))}));
    Rungs r(Json::array({Json{{"condition", series(Json::array({branch, contact("C"), contact("D")}))},
                              {"outputs", Json::array()}}}),
            false, 200);
    WrappedConditionWidget* wrapped = r.widget(0).wrapped_condition();
    ASSERT_NE(wrapped, nullptr);
    ASSERT_GE(wrapped->rows().size(), 2u);
    BranchGroupWidget* first = wrapped->rows()[0];
    // A plain leaf's wire runs half a symbol height above the row's bottom. A row with a higher
    // wire has to raise its markers by the difference, or they would not meet its wire.
    const int lift = first->wire_from_bottom() - SYMBOL_H / 2;
    ASSERT_GT(lift, 0);
    const ContinuationMarker* out0 = wrapped->out_markers()[0];
    EXPECT_EQ(first->geometry().bottom() - out0->geometry().bottom(), lift) << "lifted to the branch's wire";
    const BranchGroupWidget* last = wrapped->rows().back();
    const ContinuationMarker* in_last = wrapped->in_markers().back();
    EXPECT_EQ(last->geometry().bottom(), in_last->geometry().bottom()) << "a plain row: no lift";
    // The wrapped condition as a whole reports the wire height of its last row, the row where the
    // series ends.
    EXPECT_EQ(wrapped->wire_from_bottom(), last->wire_from_bottom());
}

TEST(LadderWrap, LiveStateAcrossRows) {
    Rungs r(Json::array({Json{{"condition", series(ten_contacts())}, {"outputs", Json::array()}}}), true, 400);
    WrappedConditionWidget* wrapped = r.widget(0).wrapped_condition();
    ASSERT_NE(wrapped, nullptr);
    const std::size_t rows = wrapped->rows().size();
    ASSERT_GE(rows, 3u);
    // Every contact on except the first one of row 1.
    const int off = wrapped->rows()[1]->child_indexes().front();
    const std::string off_tag = "C" + std::to_string(off);
    const LiveTagValue values = [&off_tag](const std::string& tag) { return Json(tag != off_tag); };
    EXPECT_FALSE(wrapped->live_eval(values, nullptr));
    EXPECT_TRUE(wrapped->out_markers()[0]->live());
    EXPECT_TRUE(wrapped->in_markers()[1]->live()) << "power reaches the start of row 1";
    EXPECT_FALSE(wrapped->out_markers()[1]->live());
    for (std::size_t i = 2; i < rows; ++i) EXPECT_FALSE(wrapped->in_markers()[i]->live()) << "row " << i;
    // Later rows still show their own elements.
    auto* later = qobject_cast<LeafElementWidget*>(wrapped->rows()[rows - 1]->child_widgets().front());
    EXPECT_TRUE(later->live());
    const LiveTagValue all_on = [](const std::string&) { return Json(true); };
    EXPECT_TRUE(wrapped->live_eval(all_on, nullptr));
    // Starts at 1 because row 0 has no in marker. Evaluating the same widgets again also shows
    // that the dead state of the first pass is replaced.
    for (std::size_t i = 1; i < rows; ++i) EXPECT_TRUE(wrapped->in_markers()[i]->live());
}

}  // namespace
