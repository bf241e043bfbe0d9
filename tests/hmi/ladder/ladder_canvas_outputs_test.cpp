// The outputs of a rung: coil and box elements, their live state from their own tag or block
// instance, the bottom-stacked column with its drop positions, palette drops and output moves,
// and the drops it must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLayout>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_blocks.h"
#include "ladder_test_host.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::drop_at;
using ladder_test::TestHost;

Json coil(const char* tag) { return Json{{"type", "coil"}, {"op", "OTE"}, {"tag", tag}}; }

// A routine of rungs with these outputs, each rung's column shown in one window.
struct Columns {
    explicit Columns(std::initializer_list<Json> outputs, bool read_only = false) : ctx(host, {}, {}, read_only) {
        Json rungs = Json::array();
        for (const Json& o : outputs) rungs.push_back(Json{{"condition", new_series()}, {"outputs", o}});
        host.routine_value = Json{{"rungs", std::move(rungs)}};
        build();
    }
    void build() {
        window = std::make_unique<QWidget>();
        columns.clear();
        int x = 0;
        for (Json& rung : host.routine_value["rungs"]) {
            auto* column = new OutputsColumn(rung, ctx, window.get());
            column->adjustSize();
            column->move(x, 0);
            x += column->width() + 10;
            columns.push_back(column);
        }
        window->resize(std::max(x, 100), 300);
        window->show();
        QApplication::processEvents();
    }
    Json& outputs(std::size_t rung = 0) { return host.routine_value["rungs"][rung]["outputs"]; }
    OutputElementWidget* element(std::size_t i, std::size_t rung = 0) { return columns.at(rung)->output_widgets().at(i); }

    TestHost host;
    Ctx ctx;
    std::unique_ptr<QWidget> window;
    std::vector<OutputsColumn*> columns;
};

std::string tags(const Json& outputs) {
    std::string out;
    for (const Json& o : outputs) out += (out.empty() ? "" : ",") + o.value("tag", std::string("?"));
    return out;
}

// A move drop of output `index` of `items`, as the element's drag carries it.
void outputs_move_drop(OutputsColumn& target, ListHandle items, int index, const ladder::CanvasHost* canvas, int y,
               const char* zone = "outputs") {
    element_drag_source() = ElementDragSource{zone, items, index, canvas};
    drop_at(target, std::string("ladder_move_element:") + zone, QPoint(5, y));
    element_drag_source().reset();
}

struct OutputsOpener {
    explicit OutputsOpener(bool accept, std::function<void(Json&)> fill = {}) {
        set_output_editor_opener([accept, fill, this](const std::string& type, Json& out, Ctx&) {
            opened.push_back(type);
            if (accept && fill) fill(out);
            return accept;
        });
    }
    ~OutputsOpener() { set_output_editor_opener({}); }
    std::vector<std::string> opened;
};

logic::StValue block(const char* type, const char* member, bool on) {
    logic::Ref<logic::FbInstance> fb = logic::make_fb(type);
    if (member) *fb->member_ptr(member) = logic::StValue(on);
    return logic::StValue(fb);
}

TEST(LadderOutputs, LiveFromTheOutputsOwnState) {
    logic::EngineSnapshot snapshot;
    snapshot.add("Power", block("MC_Power", "Status", true));
    snapshot.add("PowerOff", block("MC_Power", "Status", false));
    snapshot.add("Move", block("MC_MoveAbsolute", "Busy", true));
    snapshot.add("MoveDone", block("MC_MoveAbsolute", "Done", true));  // Busy false
    snapshot.add("Fill_Timer", block("TON", "Q", true));
    snapshot.add("Count", block("CTU", "Q", true));
    const LiveTagValue values = [](const std::string& tag) { return tag == "Motor" ? Json(1) : Json(); };
    struct Row {
        Json out;
        bool live;
    };
    const Row rows[] = {
        {coil("Motor"), true},
        {coil("Idle"), false},
        {Json{{"type", "motion"}, {"fb_type", "MC_Power"}, {"instance", "Power"}}, true},
        {Json{{"type", "motion"}, {"fb_type", "MC_Power"}, {"instance", "PowerOff"}}, false},
        {Json{{"type", "motion"}, {"fb_type", "MC_MoveAbsolute"}, {"instance", "Move"}}, true},
        {Json{{"type", "motion"}, {"fb_type", "MC_MoveAbsolute"}, {"instance", "MoveDone"}}, false},
        {Json{{"type", "timer"}, {"instance", "Fill Timer"}}, true},  // the generator's identifier
        {Json{{"type", "counter"}, {"instance", "Count"}}, true},
        {Json{{"type", "timer"}, {"instance", "Missing"}}, false},
        {Json{{"type", "raw_st"}, {"text", "Motor := TRUE;"}}, false},
        {Json{{"type", "mystery"}, {"instance", "Count"}}, false},
    };
    for (const Row& r : rows) {
        Columns c({Json::array({r.out})}, true);
        c.element(0)->refresh_live(values, &snapshot);
        EXPECT_EQ(c.element(0)->live(), r.live) << r.out.dump();
        c.element(0)->refresh_live(values, nullptr);
        EXPECT_EQ(c.element(0)->live(), r.out["type"] == "coil" && r.live) << "no snapshot: " << r.out.dump();
    }
}

TEST(LadderOutputs, Looks) {
    Columns c({Json::array({Json{{"type", "coil"}, {"op", "OTL"}}, Json{{"type", "raw_st"}, {"text", "  \n"}},
                            Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T1"}, {"preset_ms", 500}},
                            Json{{"type", "mystery"}, {"x", 1}}})});
    OutputElementWidget* coil_widget = c.element(0);
    EXPECT_FALSE(coil_widget->is_box());
    EXPECT_EQ(coil_widget->label()->text(), QStringLiteral("(no tag)"));
    EXPECT_EQ(coil_widget->label()->toolTip(), QStringLiteral("(no tag)"));
    EXPECT_EQ(coil_widget->label()->width(), LABEL_W);
    EXPECT_EQ(c.element(1)->label()->toolTip(), QStringLiteral("(empty)"));
    EXPECT_EQ(c.element(2)->label()->toolTip(), c.element(2)->label()->text());
    EXPECT_TRUE(c.element(3)->is_box()) << "an unknown type is a box";
    EXPECT_EQ(c.outputs()[3], Json::parse(R"({"type":"mystery","x":1})")) << "and kept as stored";

    // A box: rest, selected, live; live wins over selected. Border pixels on the left edge at
    // mid-height, the fill just inside.
    OutputElementWidget* box = c.element(2);
    const auto look = [box](int border_x, int fill_x, const char* border, const char* fill) {
        QApplication::processEvents();
        const QImage image = ladder_test::rendered(*box);
        const int y = box->height() / 2;
        return ladder_test::is(image, border_x, y, border) && ladder_test::is(image, fill_x, y, fill);
    };
    EXPECT_TRUE(look(0, 1, C_ELEM_BORDER, C_OUTPUT_BG)) << "at rest";
    box->set_selected(true);
    EXPECT_TRUE(look(1, 2, C_ELEM_SELECTED, C_OUTPUT_BG)) << "selected: 2 pixels";
    box->set_live(true);
    EXPECT_TRUE(look(1, 2, C_LIVE_ON, C_LIVE_FILL)) << "live and selected shows live";
    box->set_selected(false);
    EXPECT_TRUE(look(1, 2, C_LIVE_ON, C_LIVE_FILL));
    box->set_live(false);
    EXPECT_TRUE(look(0, 1, C_ELEM_BORDER, C_OUTPUT_BG));

    // A coil's wire runs across its whole width, green while live.
    coil_widget->set_live(true);
    QApplication::processEvents();
    const QImage image = ladder_test::rendered(*coil_widget);
    const int y = coil_widget->height() - SYMBOL_H / 2;
    EXPECT_TRUE(ladder_test::is(image, 1, y, C_LIVE_ON));
    EXPECT_TRUE(ladder_test::is(image, coil_widget->width() - 2, y, C_LIVE_ON));
}

TEST(LadderOutputs, ColumnStacksAtTheBottom) {
    Columns c({Json::array({coil("A"), coil("B")}), Json::array()});
    OutputsColumn* column = c.columns[0];
    column->resize(column->width(), 200);
    QApplication::processEvents();
    EXPECT_EQ(c.element(1)->geometry().bottom() + 1, column->height()) << "the last output sits on the bottom";
    EXPECT_LT(c.element(0)->geometry().bottom(), c.element(1)->geometry().top());
    EXPECT_EQ(column->sizeHint().width(), LABEL_W + 4) << "the widest output and the right margin";

    column->set_wire_lift(5);
    QApplication::processEvents();
    EXPECT_EQ(c.element(1)->geometry().bottom() + 1, column->height() - 5);
    column->set_wire_lift(-3);
    EXPECT_EQ(column->layout()->contentsMargins(), QMargins(0, 4, 4, 0));

    // An empty column in the edit view is still a drop target of palette size.
    EXPECT_GE(c.columns[1]->minimumSize().width(), PALETTE_ICON_W);
    EXPECT_GE(c.columns[1]->minimumSize().height(), SYMBOL_H);

    // A rung without "outputs" gains an empty list, in either view; one that is no list is kept.
    for (const bool read_only : {false, true}) {
        TestHost host;
        Ctx ctx(host, {}, {}, read_only);
        Json rung{{"condition", new_series()}};
        OutputsColumn added(rung, ctx);
        EXPECT_EQ(rung["outputs"], Json::array());
        Json odd{{"outputs", "coil"}};
        OutputsColumn kept(odd, ctx);
        EXPECT_EQ(odd["outputs"], "coil");
        EXPECT_TRUE(kept.output_widgets().empty());
    }
}

TEST(LadderOutputs, DropIndexByCentre) {
    Columns c({Json::array({coil("A"), coil("B")})});
    const int a = c.element(0)->geometry().center().y();
    const int b = c.element(1)->geometry().center().y();
    const std::pair<int, int> rows[] = {{a - 10, 0}, {a, 1}, {(a + b) / 2, 1}, {b, 2}, {b + 20, 2}};
    for (const auto& [y, index] : rows) EXPECT_EQ(c.columns[0]->drop_index(y), index) << "y " << y;
    Columns empty({Json::array()});
    EXPECT_EQ(empty.columns[0]->drop_index(0), 0);
}

TEST(LadderOutputs, MoveTable) {
    struct Row {
        const char* what;
        int source_rung;
        int source;
        int target;  // the drop index in rung 0
        const char* expected0;
        const char* expected1;
    };
    const Row rows[] = {
        {"A below C", 0, 0, 3, "B,C,A", "X"},
        {"C to the top", 0, 2, 0, "C,A,B", "X"},
        {"B onto itself", 0, 1, 1, "A,B,C", "X"},
        {"B just below itself", 0, 1, 2, "A,B,C", "X"},
        {"B below C", 0, 1, 3, "A,C,B", "X"},
        {"X from the other rung", 1, 0, 1, "A,X,B,C", ""},
    };
    for (const Row& r : rows) {
        Columns c({Json::array({coil("A"), coil("B"), coil("C")}), Json::array({coil("X")})});
        OutputsColumn* column = c.columns[0];
        // A y whose drop index is r.target.
        const auto& widgets = column->output_widgets();
        const int y = r.target == 0 ? 0 : widgets.at(static_cast<std::size_t>(r.target - 1))->geometry().center().y();
        ASSERT_EQ(column->drop_index(y), r.target) << r.what;
        outputs_move_drop(*column, list_handle(c.outputs(static_cast<std::size_t>(r.source_rung))), r.source, &c.host, y);
        EXPECT_EQ(tags(c.outputs(0)), r.expected0) << r.what;
        EXPECT_EQ(tags(c.outputs(1)), r.expected1) << r.what;
        EXPECT_EQ(c.host.refreshes, 1) << r.what;
    }
}

TEST(LadderOutputs, PaletteDrops) {
    {
        OutputsOpener cancel(false);
        Columns c({Json::array({coil("A")})});
        drop_at(*c.columns[0], "ladder_element:TIMER", QPoint(5, 0), Qt::CopyAction);
        EXPECT_EQ(cancel.opened, std::vector<std::string>{"timer"});
        EXPECT_EQ(tags(c.outputs()), "A") << "a cancelled editor inserts nothing";
        EXPECT_EQ(c.host.refreshes, 0);
    }
    struct Row {
        const char* kind;
        const char* editor;
        const char* record;
    };
    const Row rows[] = {
        {"OTU", "coil", R"({"type":"coil","op":"OTU","tag":""})"},
        {"TIMER", "timer", R"({"type":"timer","fb_type":"TON","instance":"","preset_ms":0})"},
        {"COUNTER", "counter", R"({"type":"counter","fb_type":"CTU","instance":"","preset":0,"reset_condition":null})"},
        {"MOTION", "motion",
         R"({"type":"motion","fb_type":"MC_Power","instance":"","axis_name":"","axis_tags":{},"position":"","velocity":"","acceleration":"","deceleration":""})"},
        {"RAWST", "raw_st", R"({"type":"raw_st","text":""})"},
    };
    for (const Row& r : rows) {
        OutputsOpener confirm(true);
        Columns c({Json::array({coil("A")})});
        drop_at(*c.columns[0], std::string("ladder_element:") + r.kind, QPoint(5, 0), Qt::CopyAction);
        EXPECT_EQ(confirm.opened, std::vector<std::string>{r.editor}) << r.kind;
        ASSERT_EQ(c.outputs().size(), 2u) << r.kind;
        // The keys in order, as the file will hold them.
        EXPECT_EQ(c.outputs()[0].dump(), Json::parse(r.record).dump()) << r.kind;
        EXPECT_EQ(c.host.refreshes, 1) << r.kind;
    }
}

TEST(LadderOutputs, DropsThatChangeNothing) {
    OutputsOpener confirm(true);
    Columns here({Json::array({coil("A"), coil("B")})});
    Columns there({Json::array({coil("X")})});
    const Json here_before = here.host.routine_value;
    const Json there_before = there.host.routine_value;
    OutputsColumn& column = *here.columns[0];
    for (const char* text : {"ladder_element:XIC", "ladder_element:BRANCH", "ladder_element:ote", "ladder_element:",
                             "ladder_rung:0", "OTE"})
        drop_at(column, text, QPoint(5, 0), Qt::CopyAction);
    EXPECT_FALSE(ladder_test::accepts_drag(column, "ladder_move_element:condition"));
    EXPECT_FALSE(ladder_test::accepts_drag(column, "ladder_element:COMPARE"));
    EXPECT_TRUE(ladder_test::accepts_drag(column, "ladder_element:OTE"));
    // No source, a source out of range, a list of no routine, a condition element.
    drop_at(column, "ladder_move_element:outputs", QPoint(5, 0));
    outputs_move_drop(column, list_handle(here.outputs()), 2, &here.host, 0);
    outputs_move_drop(column, list_handle(here.outputs()), -1, &here.host, 0);
    Json elsewhere = Json::array({coil("Z")});
    outputs_move_drop(column, list_handle(elsewhere), 0, &here.host, 0);
    Json& items = here.host.routine_value["rungs"][0]["condition"]["items"];
    items.push_back(Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "C"}});
    outputs_move_drop(column, list_handle(items), 0, &here.host, 0, "condition");
    items.erase(0);
    // An output of another ladder view: refused, and both routines stay as they were.
    element_drag_source() = ElementDragSource{"outputs", list_handle(there.outputs()), 0, &there.host};
    EXPECT_FALSE(ladder_test::accepts_drag(column, "ladder_move_element:outputs"));
    element_drag_source().reset();
    outputs_move_drop(column, list_handle(there.outputs()), 0, &there.host, 0);
    EXPECT_EQ(here.host.routine_value, here_before);
    EXPECT_EQ(there.host.routine_value, there_before);
    EXPECT_TRUE(confirm.opened.empty());

    // The read-only column takes nothing.
    Columns view({Json::array({coil("A")})}, true);
    EXPECT_FALSE(view.columns[0]->acceptDrops());
}

TEST(LadderOutputs, EditAndDelete) {
    OutputsOpener confirm(true, [](Json& out) { out["tag"] = "Renamed"; });
    Columns c({Json::array({coil("A")})});
    c.element(0)->edit();
    EXPECT_EQ(confirm.opened, std::vector<std::string>{"coil"});
    EXPECT_EQ(tags(c.outputs()), "Renamed");
    EXPECT_EQ(c.host.refreshes, 1);
    c.element(0)->delete_element();
    EXPECT_EQ(c.outputs(), Json::array()) << "the last output goes, the list stays";
    EXPECT_EQ(c.host.routine_value["rungs"][0]["condition"], new_series());
    EXPECT_EQ(c.host.refreshes, 2);

    Columns view({Json::array({coil("A")})}, true);
    view.element(0)->edit();
    EXPECT_EQ(confirm.opened.size(), 1u) << "the read-only view opens no editor";
}

}  // namespace
