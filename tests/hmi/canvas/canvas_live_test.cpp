// Live values through the tag index, Run-mode authorization and the Run-mode Tab order.
#include <QApplication>

#include "canvas_test_support.h"
#include "session/access/security.h"

namespace velquor::test {
namespace {

// Records, across widgets, the order in which values arrive.
class OrderProbe : public ProbeWidget {
public:
    // One log for the whole process, because a per-widget list cannot show which widget was served
    // first. It holds raw pointers and outlives each canvas, so TearDown has to empty it before
    // the next test compares it.
    static std::vector<std::pair<OrderProbe*, Json>>& arrivals() {
        static std::vector<std::pair<OrderProbe*, Json>> log;
        return log;
    }
    void set_value(const Json& value) override {
        ProbeWidget::set_value(value);
        arrivals().emplace_back(this, value);
    }
};

class CanvasLive : public CanvasTest {
protected:
    // Tags are set before add_widget. The new widget lands in the layer being edited at that
    // moment, which is how a test puts a probe on the master layer.
    OrderProbe* probe(const std::string& tag, const std::string& visibility = std::string()) {
        auto* w = new OrderProbe;
        w->tag_name = tag;
        w->visibility_tag = visibility;
        canvas.add_widget(w);
        return w;
    }
    // The arrival log, the security switch and the session are global, so leftovers would change
    // the outcome of the next test.
    void TearDown() override {
        OrderProbe::arrivals().clear();
        set_security_enabled(false);
        clear_current_session();
    }
};

TEST_F(CanvasLive, UpdateTagReachesOnlyTheWidgetsBoundToIt) {
    OrderProbe* t1 = probe("T1");
    OrderProbe* t2 = probe("T2");
    OrderProbe* colored = probe("T9");
    // Set after the widget was added, yet still found: the index is only built by the first
    // update_tag below.
    colored->color_tag = "T1";  // its colour tag counts as a tag it reads
    OrderProbe* only_visibility = probe("", "T1");
    OrderProbe* both = probe("T1", "T1");
    canvas.set_master_edit_mode(true);
    OrderProbe* master = probe("T1");
    canvas.set_master_edit_mode(false);

    canvas.update_tag("T1", 5);
    // Screen layer first, then the master layer; once each, also for a widget that uses the tag
    // both as a value and as its visibility tag.
    const std::vector<std::pair<OrderProbe*, Json>> want{{t1, 5}, {colored, 5}, {both, 5}, {master, 5}};
    // Comparing the whole log checks order, single delivery and the absence of t2 and
    // only_visibility in one step. A visibility tag alone does not bring a set_value call.
    EXPECT_EQ(OrderProbe::arrivals(), want);
    EXPECT_TRUE(t2->values.empty());
    EXPECT_TRUE(only_visibility->values.empty());

    // Visibility values reach their widgets in Run mode.
    canvas.set_edit_mode(false);
    // 0 hides both widgets that have T1 as visibility tag; t1 only shows the value and stays
    // visible. The text "On" counts as true and brings the hidden one back.
    canvas.update_tag("T1", 0);
    EXPECT_FALSE(only_visibility->isVisible());
    EXPECT_FALSE(both->isVisible());
    EXPECT_TRUE(t1->isVisible());
    canvas.update_tag("T1", "On");
    EXPECT_TRUE(only_visibility->isVisible());

    // A tag nobody reads is accepted and reaches no one, so t2 ends with just its own "x".
    canvas.update_tag("nobody", 1);
    canvas.update_tag("T2", "x");
    EXPECT_EQ(t2->values, std::vector<Json>{"x"});
}

TEST_F(CanvasLive, TheIndexFollowsTheWidgetsOnTheCanvas) {
    OrderProbe* a = probe("T");
    canvas.update_tag("T", 1);
    // The index is built lazily: update_tag fills it, and a change to the set of widgets drops it
    // until the next update.
    ASSERT_TRUE(canvas._tag_index.has_value());
    OrderProbe* b = probe("T");  // adding invalidates
    EXPECT_FALSE(canvas._tag_index.has_value());
    canvas.update_tag("T", 2);
    EXPECT_EQ(b->values, std::vector<Json>{2});

    canvas.remove_widget(a);
    canvas.update_tag("T", 3);
    // The removed widget is still read here, so this relies on remove_widget not destroying it at
    // once. Value 3 came after the removal and is missing.
    EXPECT_EQ(a->values, (std::vector<Json>{1, 2}));
    EXPECT_EQ(b->values, (std::vector<Json>{2, 3}));

    // A widget asked again at delivery: one that dropped the tag gets nothing.
    b->tag_name = "Other";
    // The field was written directly, past the canvas, so the index built for value 3 still files
    // b under T.
    canvas.update_tag("T", 4);
    EXPECT_EQ(b->values, (std::vector<Json>{2, 3}));

    canvas.load_dict(Json::object());
    EXPECT_FALSE(canvas._tag_index.has_value());
    canvas.update_tag("T", 5);
    // After the load the index is rebuilt on demand and exists with no entries, which differs from
    // the dropped state checked above.
    EXPECT_TRUE(canvas._tag_index->empty());
}

TEST_F(CanvasLive, AllTagsCoversBothLayersAndVisibilityTags) {
    probe("A", "B");
    probe("B");
    canvas.set_master_edit_mode(true);
    OrderProbe* m = probe("");
    m->color_tag = "C";
    m->visibility_tag = "V";
    // B is a value tag of one widget and a visibility tag of another but appears once, and the
    // empty tag name of m is left out.
    EXPECT_EQ(canvas.all_tags(), (std::set<std::string>{"A", "B", "C", "V"}));
    Canvas empty;
    EXPECT_TRUE(empty.all_tags().empty());
}

TEST_F(CanvasLive, AuthorizationIsReappliedAfterAUserSwitch) {
    OrderProbe* hidden = probe("T");
    hidden->allowed_groups = {"eng"};
    OrderProbe* locked = probe("T");
    locked->allowed_groups = {"eng"};
    locked->auth_mode = "Read-only";
    OrderProbe* open = probe("T");
    canvas.set_edit_mode(false);
    set_security_enabled(true);
    set_current_session("alice", "eng");
    canvas.apply_authorization();
    // With a matching group neither restriction shows. For bob in "ops" the default mode hides the
    // widget, while "Read-only" keeps it visible but disabled; a widget without groups is
    // untouched.
    EXPECT_TRUE(hidden->isVisible());
    EXPECT_TRUE(locked->isEnabled());

    set_current_session("bob", "ops");
    canvas.apply_authorization();
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(locked->isVisible());
    EXPECT_FALSE(locked->isEnabled());
    EXPECT_TRUE(open->isVisible() && open->isEnabled());
}

TEST_F(CanvasLive, RunModeTabWalksTheWritableWidgetsInReadingOrder) {
    canvas.activateWindow();
    // Without an active window QApplication::focusWidget() would be null and each focus check
    // below would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
    const auto writable = [this](int x, int y) {
        auto* w = new ProbeWidget;
        w->writable = true;
        w->resize(40, 20);
        w->move(x, y);
        canvas.add_widget(w);
        return w;
    };
    ProbeWidget* a = writable(10, 10);
    ProbeWidget* b = writable(200, 10);
    ProbeWidget* c = writable(5, 100);
    // At y 5 this would come first in reading order, so a walk that failed to skip hidden widgets
    // would show at once.
    ProbeWidget* off = writable(300, 5);
    off->visibility_enabled = false;
    add(0, 0);  // not writable: never a candidate
    canvas.set_master_edit_mode(true);
    ProbeWidget* m = writable(100, 50);
    canvas.set_master_edit_mode(false);
    canvas.set_edit_mode(false);
    ASSERT_FALSE(off->isVisible());

    canvas.setFocus();
    EXPECT_TRUE(canvas.focusNextPrevChild(true));
    EXPECT_EQ(QApplication::focusWidget(), a);
    // Sorted by y, then x: a (10,10), b (200,10), m (100,50), c (5,100). The master widget takes
    // its place among the screen widgets, and after c the walk wraps to a.
    const std::vector<QWidget*> forward{b, m, c, a};
    for (QWidget* want : forward) {
        EXPECT_TRUE(canvas.focusNextPrevChild(true));
        EXPECT_EQ(QApplication::focusWidget(), want);
    }
    EXPECT_TRUE(canvas.focusNextPrevChild(false));  // Shift+Tab on the first wraps to the last
    EXPECT_EQ(QApplication::focusWidget(), c);
    // With the focus on the canvas itself there is no current widget, so Shift+Tab enters at the
    // last one, as Tab entered at the first.
    canvas.setFocus();
    EXPECT_TRUE(canvas.focusNextPrevChild(false));
    EXPECT_EQ(QApplication::focusWidget(), c);
}

}  // namespace
}  // namespace velquor::test
