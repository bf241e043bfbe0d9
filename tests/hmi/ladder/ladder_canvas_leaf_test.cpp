// The clickable base of the element widgets: clicks as signals, the move drag and what it
// carries, the read-only view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>

#include <memory>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "hmi/ladder/ladder_labels.h"
#include "hmi/qt_text.h"
#include "ladder_test_host.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::TestHost;

// An element widget of the condition zone over position `index` of `items`.
class Element : public ClickableFrame {
public:
    Element(bool read_only, ListHandle items, int index, const ladder::CanvasHost* canvas) : ClickableFrame(read_only) {
        set_element(items, index);
        if (!read_only) set_move_zone("condition", canvas);
        resize(68, 40);
    }
};

using ladder_test::send_mouse;

// Records every drag instead of running it, and what the drag source held meanwhile.
struct DragRecorder {
    std::vector<std::string> texts;
    std::vector<Qt::DropActions> actions;
    std::optional<ElementDragSource> source_during;
    DragRecorder() {
        set_drag_runner([this](QDrag& drag, Qt::DropActions a) {
            texts.push_back(to_std(drag.mimeData()->text()));
            actions.push_back(a);
            source_during = element_drag_source();
            return Qt::IgnoreAction;
        });
    }
    ~DragRecorder() { set_drag_runner({}); }
};

TEST(LadderLeaf, DragStartsPastSixPixels) {
    TestHost host;
    Json items = Json::array({Json{{"type", "contact"}}, Json{{"type", "contact"}}});
    Element element(false, list_handle(items), 1, &host);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    DragRecorder drags;

    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a left press selects on the release";
    send_mouse(element, QEvent::MouseMove, {14, 12}, Qt::LeftButton);  // 6 pixels
    EXPECT_TRUE(drags.texts.empty());
    send_mouse(element, QEvent::MouseMove, {14, 13}, Qt::LeftButton);  // 7 pixels
    ASSERT_EQ(drags.texts, std::vector<std::string>{"ladder_move_element:condition"});
    EXPECT_EQ(drags.actions.front(), Qt::DropActions(Qt::MoveAction));
    ASSERT_TRUE(drags.source_during.has_value());
    EXPECT_EQ(drags.source_during->zone, "condition");
    EXPECT_EQ(drags.source_during->items, list_handle(items));
    EXPECT_EQ(drags.source_during->index, 1);
    EXPECT_EQ(drags.source_during->canvas, &host);
    EXPECT_FALSE(element_drag_source().has_value()) << "cleared when the drag returns";
    send_mouse(element, QEvent::MouseButtonRelease, {14, 13}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a drag does not select";

    // A press and release without a drag selects on the release.
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(LadderLeaf, RightPressSelectsAndArmsNothing) {
    TestHost host;
    Json items = Json::array({Json{{"type", "contact"}}});
    Element element(false, list_handle(items), 0, &host);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    DragRecorder drags;
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1) << "selects at once";
    send_mouse(element, QEvent::MouseMove, {40, 30}, Qt::RightButton);
    send_mouse(element, QEvent::MouseButtonRelease, {40, 30}, Qt::RightButton);
    EXPECT_TRUE(drags.texts.empty());
    EXPECT_EQ(clicked.count(), 1);
}

TEST(LadderLeaf, ReadOnlyViewHasNoDragNoEdit) {
    Json items = Json::array({Json{{"type", "contact"}}});
    Element element(true, list_handle(items), 0, nullptr);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    QSignalSpy edited(&element, &ClickableFrame::double_clicked);
    DragRecorder drags;
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseButtonDblClick, {40, 30}, Qt::LeftButton);
    EXPECT_TRUE(drags.texts.empty());
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(clicked.count(), 1) << "the press is reported at once";

    Element editable(false, list_handle(items), 0, nullptr);
    QSignalSpy edits(&editable, &ClickableFrame::double_clicked);
    send_mouse(editable, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(edits.count(), 1);
}

// A leaf over one node of a series held by a rung of the test host.
struct OneLeaf {
    explicit OneLeaf(Json node, bool read_only = false)
        : host(Json{{"rungs", Json::array({Json{{"condition", Json{{"type", "series"}, {"items", Json::array({std::move(node)})}}},
                                                {"outputs", Json::array()}}})}}),
          ctx(host, {}, {}, read_only) {
        leaf = std::make_unique<LeafElementWidget>(items(), 0, ctx);
        leaf->adjustSize();
        leaf->resize(leaf->sizeHint());
    }
    ListHandle items() { return list_handle(host.routine_value["rungs"][0]["condition"]["items"]); }
    const Json& node() { return host.routine_value["rungs"][0]["condition"]["items"][0]; }
    ContactSymbolWidget* symbol() { return leaf->findChild<ContactSymbolWidget*>(); }
    QLabel* label() { return leaf->findChild<QLabel*>(); }

    TestHost host;
    Ctx ctx;
    std::unique_ptr<LeafElementWidget> leaf;
};

TEST(LadderLeaf, Forms) {
    struct Row {
        const char* node;
        bool box;
        const char* op;     // the symbol drawn, for symbol leaves
        const char* label;  // unwrapped
    };
    const Row rows[] = {
        {R"({"type":"contact","op":"XIO","tag":"Motor_Run"})", false, "XIO", "Motor_Run"},
        {R"({"type":"contact","tag":"Start"})", false, "XIC", "Start"},
        {R"({"type":"fb_bit","instance":"T1","field":"DN"})", false, "XIC", "T1.DN"},
        {R"({"type":"pump"})", false, "XIC", "?"},
        {R"({"type":"compare","tag1":"Level","opr":">","tag2":"50"})", true, "", "Level > 50"},
        {R"({"type":"raw","text":"A AND NOT B"})", true, "", "A AND NOT B"},
    };
    for (const Row& r : rows) {
        OneLeaf one(Json::parse(r.node));
        EXPECT_EQ(one.leaf->is_box(), r.box) << r.node;
        ASSERT_NE(one.label(), nullptr);
        EXPECT_EQ(one.label()->toolTip(), QString::fromUtf8(r.label)) << r.node;
        if (!r.box) {
            ASSERT_NE(one.symbol(), nullptr);
            EXPECT_EQ(one.symbol()->op(), QString::fromLatin1(r.op)) << r.node;
            EXPECT_EQ(one.leaf->sizeHint().width(), 68) << r.node;
        } else {
            EXPECT_EQ(one.symbol(), nullptr);
        }
    }
    // A name wider than a symbol widens its element and shows whole at its own size, as far as
    // three symbols' width.
    for (const char* name : {"Pump1_Running", "Conveyor1_Running", "Tank_Level_High_Alarm_2"}) {
        OneLeaf whole(Json{{"type", "contact"}, {"tag", name}});
        EXPECT_EQ(whole.label()->text(), QString::fromUtf8(name));
        EXPECT_DOUBLE_EQ(whole.label()->font().pointSizeF(), 7.0) << name;
        EXPECT_LE(QFontMetricsF(whole.label()->font()).horizontalAdvance(whole.label()->text()), whole.label()->width())
            << name;
        EXPECT_GT(whole.leaf->sizeHint().width(), 68) << name;
        EXPECT_LE(whole.label()->width(), 3 * LABEL_W) << name;
    }
    // Past that a name without spaces is not broken inside: set smaller, and past the smallest
    // size shortened in its middle; the tool tip shows it whole.
    const QString very_long = QStringLiteral("Very_Long_Tag_Name_Without_Any_Spaces_At_All_From_Start_To_End");
    OneLeaf longer(Json{{"type", "contact"}, {"tag", to_std(very_long)}});
    EXPECT_FALSE(longer.label()->text().contains(QLatin1Char('\n')));
    EXPECT_TRUE(longer.label()->text().contains(QChar(0x2026)));
    EXPECT_DOUBLE_EQ(longer.label()->font().pointSizeF(), SYMBOL_LABEL_MIN_PT);
    EXPECT_EQ(longer.label()->toolTip(), very_long);
    EXPECT_EQ(longer.leaf->sizeHint().width(), 3 * LABEL_W + 8);
    // Names of several words are broken between them, each line within the label.
    OneLeaf words(Json{{"type", "contact"}, {"tag", "Line 2 Pump Ready"}});
    EXPECT_EQ(words.label()->text().split(QLatin1Char('\n')).join(QLatin1Char(' ')), QStringLiteral("Line 2 Pump Ready"));
    EXPECT_TRUE(words.label()->text().contains(QLatin1Char('\n')));
    for (const QString& line : words.label()->text().split(QLatin1Char('\n')))
        EXPECT_LE(QFontMetricsF(words.label()->font()).horizontalAdvance(line), LABEL_W) << to_std(line);
}

// The tag label keeps its height-for-width answers; they stay exactly what a plain label of the
// same text, font and width gives, also after the text or the font changes.
TEST(LadderLeaf, LabelHeightMatchesAPlainLabel) {
    const std::unique_ptr<QLabel> label(_symbol_label(QStringLiteral("Start"), nullptr));
    QLabel plain(label->text());
    plain.setFont(label->font());
    plain.setAlignment(label->alignment());
    plain.setWordWrap(true);
    plain.setFixedWidth(LABEL_W);
    const auto same = [&](const char* step) {
        for (const int w : {LABEL_W, 20, 68, 140, 20})
            EXPECT_EQ(label->heightForWidth(w), plain.heightForWidth(w)) << step << " at " << w;
    };
    same("as built");
    const int one_line = label->heightForWidth(LABEL_W);
    for (QLabel* l : {label.get(), &plain}) l->setText(QStringLiteral("Line_1\nLine_2\nLine_3"));
    same("new text");
    EXPECT_GT(label->heightForWidth(LABEL_W), one_line);
    QFont big = label->font();
    big.setPointSize(18);
    for (QLabel* l : {label.get(), &plain}) l->setFont(big);
    same("new font");
}

TEST(LadderLeaf, BoxLooks) {
    OneLeaf compare(Json::parse(R"({"type":"compare","tag1":"A","tag2":"1"})"));
    auto* box = qobject_cast<QFrame*>(compare.label()->parentWidget());
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box, compare.leaf.get()) << "the text sits in a box of its own";
    EXPECT_EQ(box->styleSheet(), QStringLiteral("QFrame { background:#ffffff; border:1px solid #9aacc9; border-radius:3px; }"));
    compare.leaf->set_selected(true);
    EXPECT_EQ(box->styleSheet(), QStringLiteral("QFrame { background:#ffffff; border:2px solid #2563ab; border-radius:3px; }"));
    compare.leaf->set_live(true);
    EXPECT_EQ(box->styleSheet(), QStringLiteral("QFrame { background:#c9f2d6; border:2px solid #16a34a; border-radius:3px; }"))
        << "live and selected shows the live look";
}

TEST(LadderLeaf, WirePixels) {
    OneLeaf xic(Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "Run"}}, true);
    const int bottom = xic.leaf->height() - 1;
    EXPECT_EQ(xic.leaf->grab().toImage().pixelColor(2, bottom + 1 - 11), QColor(C_SYMBOL)) << "at rest";
    const LiveTagValue run_is_on = [](const std::string& tag) { return Json(tag == "Run"); };
    EXPECT_TRUE(xic.leaf->live_eval(run_is_on, nullptr));
    EXPECT_TRUE(xic.symbol()->live());
    EXPECT_EQ(xic.leaf->grab().toImage().pixelColor(2, bottom + 1 - 11), QColor(C_LIVE_ON));

    // A raw term is never live, and live_eval returns what it shows.
    OneLeaf raw(Json::parse(R"({"type":"raw","text":"TRUE"})"), true);
    EXPECT_FALSE(raw.leaf->live_eval(run_is_on, nullptr));
    EXPECT_FALSE(raw.leaf->live());

    // A selected contact draws the dashed outline; an unselected one does not.
    OneLeaf plain(Json{{"type", "contact"}, {"tag", "Run"}});
    const QImage unselected = plain.leaf->grab().toImage();
    plain.leaf->set_selected(true);
    const QImage selected = plain.leaf->grab().toImage();
    EXPECT_NE(selected, unselected);
    EXPECT_EQ(selected.pixelColor(plain.leaf->width() / 2, 1), QColor(C_ELEM_SELECTED));
}

TEST(LadderLeaf, SetLiveRepaintsOnce) {
    OneLeaf leaf(Json{{"type", "contact"}, {"tag", "Run"}}, true);
    ladder_test::PaintCounter counter;
    ladder_test::watch_paints(*leaf.leaf, counter);
    leaf.leaf->set_live(true);
    QApplication::processEvents();
    leaf.leaf->set_live(true);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

TEST(LadderLeaf, EditThroughTheOpener) {
    // An earlier test in this process may have opened a designer, which installs the standard
    // editors; this one starts without any.
    set_leaf_editor_opener({});
    OneLeaf leaf(Json{{"type", "contact"}, {"tag", "Run"}});
    send_mouse(*leaf.leaf, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(leaf.host.refreshes, 0) << "no editor is installed: nothing opens";

    std::vector<std::string> opened;
    bool accept = false;
    set_leaf_editor_opener([&](const std::string& type, Json& node, Ctx&) {
        opened.push_back(type);
        if (accept) node["tag"] = "Edited";
        return accept;
    });
    send_mouse(*leaf.leaf, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(leaf.node()["tag"], "Run");
    EXPECT_EQ(leaf.host.refreshes, 0) << "cancelled";
    accept = true;
    send_mouse(*leaf.leaf, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(leaf.node()["tag"], "Edited");
    EXPECT_EQ(leaf.host.refreshes, 1);
    EXPECT_EQ(opened, (std::vector<std::string>{"contact", "contact"}));
    set_leaf_editor_opener({});

    // A click selects the element in its series.
    send_mouse(*leaf.leaf, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send_mouse(*leaf.leaf, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    EXPECT_TRUE(leaf.ctx.is_selected(leaf.items(), 0));
}

}  // namespace
