// Condition rows and parallel groups built over a routine: the edit table (branches, legs,
// moves, palette drops), drop positions, wire heights, live state, and the drops that must
// change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QDropEvent>
#include <QMimeData>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/panels/panels_test_support.h"
#include "ladder_test_host.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::TestHost;

// Builds a contact with its op fixed to XIC, so the tag alone tells contacts apart in letters()
// and in the expected strings.
Json branch_contact(const char* tag) { return Json{{"type", "contact"}, {"op", "XIC"}, {"tag", tag}}; }
Json series(Json items) { return Json{{"type", "series"}, {"items", std::move(items)}}; }
// The legs passed in are series nodes, because letters() reads an "items" list out of each of
// them.
Json parallel(Json legs) { return Json{{"type", "parallel"}, {"items", std::move(legs)}}; }

// The items of a series as letters: a contact's tag, "P" for a parallel node (with its legs'
// letters in brackets), "S" for a bare series.
std::string letters(const Json& items) {
    // An empty leg adds no letters, so "P[|]" is a group with two empty legs. "P[]" stands both
    // for a group with one empty leg and for a group with none.
    std::string out;
    for (const Json& item : items) {
        if (!out.empty()) out += ",";
        const std::string type = item.value("type", "");
        if (type == "contact") out += item.value("tag", "");
        else if (type == "parallel") {
            out += "P[";
            // A flag rather than a test for an empty string: in "P[|A|]" the first leg writes
            // nothing, and its separator must still appear.
            bool first = true;
            for (const Json& leg : item["items"]) {
                out += (first ? "" : "|") + letters(leg["items"]);
                first = false;
            }
            // The else below takes any type other than contact and parallel, so a compare node
            // also reads as "S".
            out += "]";
        } else out += "S";
    }
    return out;
}

// One rung whose top row is shown in a window, laid out.
struct Rung {
    explicit Rung(Json condition, bool read_only = false)
        : host(Json{{"rungs", Json::array({Json{{"condition", std::move(condition)}, {"outputs", Json::array()}}})}}),
          ctx(host, {}, {}, read_only) {
        build();
    }
    // Makes a new window and row over the JSON as it stands now. Replacing the window destroys the
    // old widgets, so pointers got earlier from leaf(), group() or row must not be used after this
    // call. A test that makes a second edit through the widgets calls it in between.
    void build() {
        window = std::make_unique<QWidget>();
        Json& rungs = host.routine_value["rungs"];
        row = new BranchGroupWidget(rungs[0]["condition"], list_handle(rungs), 0, ctx, true, window.get());
        row->realign();
        row->adjustSize();
        window->resize(row->sizeHint().expandedTo(QSize(400, 80)));
        row->resize(row->sizeHint());
        window->show();
        // Lets the pending show and layout events run, so that the geometry the tests read
        // straight after construction is final.
        QApplication::processEvents();
    }
    // Looks the list up again on each call, so it follows an edit instead of keeping a reference
    // that an insertion could leave dangling.
    Json& items() { return host.routine_value["rungs"][0]["condition"]["items"]; }
    // The cast gives null when child i is a group, and callers use the result unchecked, so i must
    // be the position of a leaf. group() has the same rule the other way round.
    LeafElementWidget* leaf(std::size_t i) { return qobject_cast<LeafElementWidget*>(row->child_widgets().at(i)); }
    BranchGroupWidget* group(std::size_t i) { return qobject_cast<BranchGroupWidget*>(row->child_widgets().at(i)); }

    // The member order matters: ctx is constructed from host, and on destruction the window with
    // its widgets goes first, while the ctx and JSON they were built over still exist.
    TestHost host;
    Ctx ctx;
    std::unique_ptr<QWidget> window;
    BranchGroupWidget* row = nullptr;
};

// A drag over `target` dropped at x, near the bottom.
void drop(QWidget& target, const std::string& text, int x, Qt::DropAction action = Qt::MoveAction) {
    ladder_test::drop_at(target, text, QPoint(x, target.height() - 5), action);
}

// A move drop of `items[index]` of `canvas`, as the element's own drag would make it.
void move_drop(QWidget& target, ListHandle items, int index, const ladder::CanvasHost* canvas, int x) {
    // The dragged text names no more than the zone; the list, index and canvas travel through this
    // shared source. It has to be set before the drop, and it is reset afterwards so that a later
    // drop does not find a stale source.
    element_drag_source() = ElementDragSource{"condition", items, index, canvas};
    drop(target, "ladder_move_element:condition", x);
    element_drag_source().reset();
}

// Every editor confirms (or cancels) without changing the node.
struct Opener {
    explicit Opener(bool accept) {
        // The node reference is ignored, so an accepted node goes in with its default values. The
        // lambda captures this, so the Opener must live as long as its opener is installed.
        set_leaf_editor_opener([accept, this](const std::string& type, Json&, Ctx&) {
            opened.push_back(type);
            return accept;
        });
    }
    // Clears whatever opener is installed, not just its own, so two Openers must not overlap: the
    // earlier one's end would remove the later one's function.
    ~Opener() { set_leaf_editor_opener({}); }
    std::vector<std::string> opened;
};

// Each row of the table runs on a fresh Rung and is judged by the letters of the JSON, not by the
// widgets. An inserted branch starts with two empty legs, while a branch dropped on an existing
// group adds one empty leg at its end: "P[A]" becomes "P[A|]".
TEST(LadderBranch, EditTable) {
    const Json abc = Json::array({branch_contact("A"), branch_contact("B"), branch_contact("C")});
    struct Row {
        const char* what;
        Json condition;
        std::function<void(Rung&)> act;
        const char* expected;
    };
    // The argument of insert_branch is an offset from the element: for C at index 2, 0 inserts at
    // 2 and 1 inserts at 3.
    const Row rows[] = {
        {"insert before C", series(abc), [](Rung& r) { r.leaf(2)->insert_branch(0); }, "A,B,P[|],C"},
        {"insert after C", series(abc), [](Rung& r) { r.leaf(2)->insert_branch(1); }, "A,B,C,P[|]"},
        {"delete B", series(abc), [](Rung& r) { r.leaf(1)->delete_element(); }, "A,C"},
        {"delete the only element of a leg",
         series(Json::array({parallel(Json::array({series(Json::array({branch_contact("A")})), series(Json::array({branch_contact("B")}))}))})),
         [](Rung& r) {
             // Widgets nest as the JSON does: row, group, leg, leaf. Deleting the leaf empties the
             // leg but keeps it, hence the blank before the bar in "P[|B]".
             auto* leg = qobject_cast<BranchGroupWidget*>(r.group(0)->child_widgets().at(0));
             qobject_cast<LeafElementWidget*>(leg->child_widgets().at(0))->delete_element();
         },
         "P[|B]"},
        {"delete one of two legs",
         series(Json::array({parallel(Json::array({series(Json::array({branch_contact("A")})), series(Json::array({branch_contact("B")}))}))})),
         [](Rung& r) { qobject_cast<BranchGroupWidget*>(r.group(0)->child_widgets().at(0))->delete_self(); }, "P[B]"},
        {"delete the last leg: one level only",
         series(Json::array({branch_contact("X"),
                             parallel(Json::array({series(Json::array({parallel(Json::array({series(Json::array())}))}))}))})),
         [](Rung& r) {
             auto* outer_leg = qobject_cast<BranchGroupWidget*>(r.group(1)->child_widgets().at(0));
             auto* inner = qobject_cast<BranchGroupWidget*>(outer_leg->child_widgets().at(0));
             // Removing the inner group's last leg removes that group too, but the removal stops
             // there. If the inner group stayed, the result would be "X,P[P[]]"; if the removal
             // went on upwards, the outer group would go as well and leave "X".
             qobject_cast<BranchGroupWidget*>(inner->child_widgets().at(0))->delete_self();
         },
         "X,P[]"},
        {"add a leg above and below",
         series(Json::array({parallel(Json::array({series(Json::array({branch_contact("A")}))}))})),
         [](Rung& r) {
             // Offset 1 puts the empty leg after A, giving "P[A|]"; offset 0 then puts one before
             // it, giving "P[|A|]".
             qobject_cast<BranchGroupWidget*>(r.group(0)->child_widgets().at(0))->add_sibling_branch(1);
             // The first add changed the list of legs, so the second has to start from widgets
             // made over the new JSON.
             r.build();
             qobject_cast<BranchGroupWidget*>(r.group(0)->child_widgets().at(0))->add_sibling_branch(0);
         },
         "P[|A|]"},
        {"move A past B's centre", series(abc),
         [](Rung& r) {
             const QRect b = r.leaf(1)->geometry();
             // This x lies past the centres of A and B, which is drop index 2 in the list that
             // still holds A. Taking A out shifts the target down to 1, so the result is B,A,C. In
             // the next row the index is 1, which becomes 0, and A stays where it was.
             move_drop(*r.row, list_handle(r.items()), 0, &r.host, b.center().x() + 1);
         },
         "B,A,C"},
        {"move A just right of its own centre", series(abc),
         [](Rung& r) { move_drop(*r.row, list_handle(r.items()), 0, &r.host, r.leaf(0)->geometry().center().x() + 1); },
         "A,B,C"},
        {"move C left of A's centre", series(abc),
         [](Rung& r) { move_drop(*r.row, list_handle(r.items()), 2, &r.host, 1); }, "C,A,B"},
        {"branch dropped on a row", series(abc),
         [](Rung& r) { drop(*r.row, "ladder_element:BRANCH", r.leaf(1)->geometry().center().x() - 1, Qt::CopyAction); },
         "A,P[|],B,C"},
        {"branch dropped on a group", series(Json::array({parallel(Json::array({series(Json::array({branch_contact("A")}))}))})),
         [](Rung& r) { drop(*r.group(0), "ladder_element:BRANCH", 5, Qt::CopyAction); }, "P[A|]"},
    };
    for (const Row& row : rows) {
        Rung rung(row.condition);
        row.act(rung);
        EXPECT_EQ(letters(rung.items()), row.expected) << row.what;
        // This also holds for the row that moves A onto its own place: the order stays the same,
        // yet a refresh is expected.
        EXPECT_GE(rung.host.refreshes, 1) << row.what;
    }
}

TEST(LadderBranch, PaletteDropOpensTheEditorFirst) {
    {
        Opener cancel(false);
        Rung rung(series(Json::array()));
        drop(*rung.row, "ladder_element:XIC", 5, Qt::CopyAction);
        // The opener is given the node type, not the op, so XIC arrives as "contact".
        EXPECT_EQ(cancel.opened, std::vector<std::string>{"contact"});
        EXPECT_TRUE(rung.items().empty()) << "a cancelled editor inserts nothing";
        EXPECT_EQ(rung.host.refreshes, 0);
    }
    Opener confirm(true);
    Rung rung(series(Json::array({branch_contact("A")})));
    // x = 0 is left of A's centre, so the new contact lands at index 0.
    drop(*rung.row, "ladder_element:OSR", 0, Qt::CopyAction);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(rung.items().size(), 2u);
    EXPECT_EQ(rung.items()[0], Json::parse(R"({"type":"contact","op":"OSR","tag":"","instance":""})"));
    rung.build();  // what the canvas does after every edit
    // Far right of both contacts, so the node is appended at index 2.
    drop(*rung.row, "ladder_element:COMPARE", 1000, Qt::CopyAction);
    EXPECT_EQ(rung.items()[2]["type"], "compare");
    EXPECT_EQ(confirm.opened, (std::vector<std::string>{"contact", "compare"}));
}

TEST(LadderBranch, DropIndexes) {
    Rung rung(series(Json::array({branch_contact("A"), branch_contact("B"), branch_contact("C")})));
    // Centres are in the row's own coordinates, the same that drop_index takes.
    const int c0 = rung.leaf(0)->geometry().center().x();
    const int c1 = rung.leaf(1)->geometry().center().x();
    const int c2 = rung.leaf(2)->geometry().center().x();
    ASSERT_EQ(rung.leaf(0)->width(), 68);
    // The index is the number of leaves whose centre is at or left of x. The centre itself already
    // counts: c0 - 1 gives 0 and c0 gives 1. Beyond the last leaf the result stays at 3, the
    // length of the list.
    const std::pair<int, int> rows[] = {{0, 0},      {c0 - 1, 0}, {c0, 1},  {c1 - 1, 1},
                                        {c1, 2},     {c2 - 1, 2}, {c2, 3},  {5000, 3}};
    for (const auto& [x, index] : rows) EXPECT_EQ(rung.row->drop_index(x), index) << "x " << x;

    // A wrapped row over items 1 and 2 drops into the whole series.
    Json& rungs = rung.host.routine_value["rungs"];
    // The pair is a half-open range, 1 up to but not including 3. The indexes that come back count
    // from the start of the full series, so the far left gives 1, not 0.
    BranchGroupWidget part(rungs[0]["condition"], list_handle(rungs), 0, rung.ctx, true, nullptr, std::nullopt,
                           std::pair{1, 3});
    part.adjustSize();
    part.show();
    QApplication::processEvents();
    ASSERT_EQ(part.child_widgets().size(), 2u);
    EXPECT_EQ(part.drop_index(0), 1);
    EXPECT_EQ(part.drop_index(5000), 3);
    EXPECT_FALSE(part.is_parallel_leg());
}

TEST(LadderBranch, WireHeights) {
    struct Row {
        const char* what;
        Json condition;
        bool read_only;
        int expected;
    };
    // Both halves worked out below go to the even neighbour, 23.5 to 24 and 12.5 to 12; rounding
    // halves up would give 13 for the second. A group with one leg or none keeps the plain row's
    // height of 11.
    const Row rows[] = {
        {"empty row", series(Json::array()), false, 11},
        {"leaves only", series(Json::array({branch_contact("A"), branch_contact("B")})), false, 11},
        // 4 + 22 + 3 + 22 = 51; wires at 15 and 40; 51 - 27.5 = 23.5 -> 24
        {"two empty legs", series(Json::array({parallel(Json::array({series(Json::array()), series(Json::array())}))})),
         false, 24},
        // 4 + 0 + 3 + 0 = 7; wires at -7 and -4; 7 + 5.5 = 12.5 -> 12
        {"two empty legs read-only",
         series(Json::array({parallel(Json::array({series(Json::array()), series(Json::array())}))})), true, 12},
        {"one leg", series(Json::array({parallel(Json::array({series(Json::array())}))})), false, 11},
        {"no legs", series(Json::array({parallel(Json::array())})), false, 11},
    };
    for (const Row& r : rows) {
        Rung rung(r.condition, r.read_only);
        // build() has already called realign() once, so this also requires a second call to give
        // the same height.
        EXPECT_EQ(rung.row->realign(), r.expected) << r.what;
    }
    // A leaf beside a group is lifted to the group's wire.
    Rung mixed(series(Json::array({branch_contact("A"), parallel(Json::array({series(Json::array()), series(Json::array())}))})));
    EXPECT_EQ(mixed.row->realign(), 24);
    // QRect::bottom() is the last row inside the rectangle, so the + 1 turns it into the lower
    // edge before it is compared with a height.
    EXPECT_EQ(mixed.leaf(0)->geometry().bottom() + 1, mixed.row->height() - 13) << "lifted by 24 - 11";
}

TEST(LadderBranch, LiveState) {
    const Json legs = parallel(Json::array({series(Json::array({branch_contact("Off")})), series(Json::array({branch_contact("On")}))}));
    Rung rung(series(Json::array({legs, branch_contact("Off")})), true);
    // Any tag other than "On" reads as false.
    const LiveTagValue values = [](const std::string& tag) { return Json(tag == "On"); };
    // The series is false because of its last child, the contact "Off", although the group before
    // it is true. This call also stores the live state in the widgets that the checks below read.
    EXPECT_FALSE(rung.row->live_eval(values, nullptr)) << "series over (true, false)";
    EXPECT_TRUE(rung.group(0)->live_eval(values, nullptr)) << "parallel over (false, true)";
    EXPECT_TRUE(rung.group(0)->live());
    EXPECT_FALSE(rung.leaf(1)->live()) << "every child was evaluated";
    auto* on_leg = qobject_cast<BranchGroupWidget*>(rung.group(0)->child_widgets().at(1));
    EXPECT_TRUE(qobject_cast<LeafElementWidget*>(on_leg->child_widgets().at(0))->live());
    Rung empty(series(Json::array()), true);
    // A series with no items conducts, as an AND over nothing is true.
    EXPECT_TRUE(empty.row->live_eval(values, nullptr));

    // The connector bars at x = 1 and width - 1, between the legs' wires, green while live.
    BranchGroupWidget* group = rung.group(0);
    // The pixels are addressed in widget coordinates, which fits as long as grab() renders at a
    // device pixel ratio of 1.
    const QImage image = group->grab().toImage();
    const int y = group->height() / 2;
    EXPECT_EQ(image.pixelColor(1, y), QColor(C_LIVE_ON));
    EXPECT_EQ(image.pixelColor(group->width() - 1, y), QColor(C_LIVE_ON));
}

TEST(LadderBranch, DropsThatChangeNothing) {
    const Json abc = series(Json::array({branch_contact("A"), branch_contact("B"), branch_contact("C")}));
    // An editor that would confirm, so a drop wrongly accepted would show up as a changed routine
    // and not be hidden by a cancel.
    Opener confirm(true);
    Rung rung(abc);
    const Json before = rung.host.routine_value;
    // Covers an op in the wrong case, an empty one, an output op, an unknown one, a text without
    // its prefix, a rung drag and a move from the outputs zone.
    for (const char* text : {"ladder_element:xic", "ladder_element:", "ladder_element:OTE", "ladder_element:NOPE", "XIC",
                             "ladder_rung:0", "ladder_move_element:outputs"})
        drop(*rung.row, text, 5, Qt::CopyAction);
    // A move with no source, or a source index out of range.
    drop(*rung.row, "ladder_move_element:condition", 5);
    // Index 3 is one past the last of the three contacts.
    move_drop(*rung.row, list_handle(rung.items()), 3, &rung.host, 5);
    move_drop(*rung.row, list_handle(rung.items()), -1, &rung.host, 5);
    // A source list that is not part of this routine.
    Json elsewhere = Json::array({branch_contact("Z")});
    // The canvas given is this one and index 0 exists in the list, so the move can be refused just
    // because the routine does not hold that list.
    move_drop(*rung.row, list_handle(elsewhere), 0, &rung.host, 5);
    EXPECT_EQ(rung.host.routine_value, before);
    // The source must keep its element as well; a move that removed first and checked later would
    // leave 0.
    EXPECT_EQ(elsewhere.size(), 1u);
    EXPECT_TRUE(confirm.opened.empty());
}

TEST(LadderCtx, ForeignMove) {
    Rung here(series(Json::array({branch_contact("A"), branch_contact("B")})));
    Rung there(series(Json::array({branch_contact("X")})));
    const Json here_before = here.host.routine_value;
    const Json there_before = there.host.routine_value;
    // Handle and index are valid in the other routine, so what sets this move apart is the foreign
    // canvas. Neither side may change, and the target is not refreshed.
    move_drop(*here.row, list_handle(there.items()), 0, &there.host, 5);
    EXPECT_EQ(here.host.routine_value, here_before);
    EXPECT_EQ(there.host.routine_value, there_before);
    EXPECT_EQ(here.host.refreshes, 0);
}

TEST(LadderBranch, DeleteBranchClearsTheSelection) {
    Rung rung(series(Json::array(
        {parallel(Json::array({series(Json::array({branch_contact("A")})), series(Json::array({branch_contact("B"), branch_contact("C")}))}))})));
    auto* leg = qobject_cast<BranchGroupWidget*>(rung.group(0)->child_widgets().at(1));
    // Taken before the deletion, while the leg still exists, so that the same identity can be
    // asked about afterwards.
    const ListHandle leg_items = list_handle(rung.items()[0]["items"][1]["items"]);
    // Selects C, the second contact of the leg about to be deleted.
    rung.ctx.select("element", "condition", leg_items, 1);
    ASSERT_TRUE(rung.ctx.selection().has_value());
    leg->delete_self();
    EXPECT_FALSE(rung.ctx.selection().has_value());
    EXPECT_FALSE(rung.ctx.is_selected(leg_items, 1));
}

// The menus as a user meets them: the entry chosen in the open menu does its own edit.
TEST(LadderBranch, MenuEntries) {
    // A function rather than a shared value, so every row starts from its own "P[A|B]".
    const auto two_legs = [] {
        return series(Json::array(
            {parallel(Json::array({series(Json::array({branch_contact("A")})), series(Json::array({branch_contact("B")}))}))}));
    };
    const auto second_leg = [](Rung& r) -> QWidget* { return r.group(0)->child_widgets().at(1); };
    // The return type is written out because the target is handled as a plain QWidget, whether it
    // is a leg or a leaf.
    const auto leaf_of_second_leg = [](Rung& r) -> QWidget* {
        return qobject_cast<BranchGroupWidget*>(r.group(0)->child_widgets().at(1))->child_widgets().at(0);
    };
    struct Row {
        const char* entry;
        std::function<QWidget*(Rung&)> target;
        const char* expected;
    };
    // The leg entries chosen on a leaf act on the leg that holds it, with the same result as on
    // the leg itself. The insert entries work inside the leg and nest a new group beside B.
    const Row rows[] = {
        {"Delete Branch", second_leg, "P[A]"},
        {"Add Branch Leg Above", second_leg, "P[A||B]"},
        {"Add Branch Leg Below", second_leg, "P[A|B|]"},
        {"Delete", leaf_of_second_leg, "P[A|]"},
        {"Insert Parallel Branch Before", leaf_of_second_leg, "P[A|P[|],B]"},
        {"Insert Parallel Branch After", leaf_of_second_leg, "P[A|B,P[|]]"},
        {"Add Branch Leg Above", leaf_of_second_leg, "P[A||B]"},
        {"Add Branch Leg Below", leaf_of_second_leg, "P[A|B|]"},
        {"", second_leg, "P[A|B]"},  // dismissed
    };
    for (const Row& row : rows) {
        Rung rung(two_legs());
        QWidget* target = row.target(rung);
        // sendEvent delivers the event before it returns, so the driver must be in place before
        // the menu opens.
        test::ModalDriver<QMenu> driver([&row](QMenu* menu) { test::choose(menu, QString::fromUtf8(row.entry)); });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &event);
        // Exactly one menu: a click on a leaf must not open its leg's menu as well.
        EXPECT_EQ(driver.opened, 1) << row.entry;
        EXPECT_EQ(letters(rung.items()), row.expected) << row.entry;
    }
}

}  // namespace
