// The value display widgets on a real screen canvas: loaded from a screen record, fed by the
// canvas's tag distribution, saved back unchanged; and the plain entry dialogs that stand in for
// the touch dialogs.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/gauge.h"
#include "hmi/widgets/indicator.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

// The tests reach the widgets by their position in this list, so a new one belongs at the end.
// Sim_Level feeds both the number and the colour of the first widget, and Sim_Pump both the
// message label and the indicator. The blank "max" leaves the colour range open above 90.
const char* const kScreen = R"({"widgets": [
  {"type": "NumericDisplay", "widget_id": "n1", "x": 20, "y": 20, "w": 140, "h": 90, "tag_name": "Sim_Level",
   "tag_min": 0.0, "tag_max": 100.0, "label": "Tank level", "units": "%", "decimals": 1,
   "color_tag": "Sim_Level", "color_map": [{"min": 90, "max": "", "color": "#ffcccc", "blink": true}]},
  {"type": "StaticLabel", "widget_id": "s1", "x": 180, "y": 20, "w": 160, "h": 40, "tag_name": "",
   "label": "Pump state", "message_enabled": true, "message_tag": "Sim_Pump", "message_default": "Unknown",
   "message_map": [{"value": "0", "message": "Stopped"}, {"value": "1", "message": "Running"}]},
  {"type": "Indicator", "widget_id": "i1", "x": 20, "y": 130, "w": 100, "h": 80, "tag_name": "Sim_Pump",
   "label": "Pump", "color_on": "#00e676", "color_off": "#cccccc"},
  {"type": "Gauge", "widget_id": "g1", "x": 180, "y": 130, "w": 160, "h": 110, "tag_name": "Sim_Pressure",
   "tag_min": 0.0, "tag_max": 10.0, "label": "Pressure", "units": "bar"},
  {"type": "MultiStateLampWidget", "widget_id": "m1", "x": 360, "y": 20, "w": 70, "h": 170, "tag_name": "Sim_State",
   "label": "Mode", "lamps": [{"color": "#00e676", "conditions": [{"trigger": "0", "blink": false}]},
                              {"color": "#ffea00", "conditions": [{"trigger": "1", "blink": false}]},
                              {"color": "#ff1744", "conditions": [{"trigger": "2", "blink": true}]}]}
]})";

// Reports a widget of another type together with its index. EXPECT is used because gtest's ASSERT
// macros can only stand in functions that return void.
template <class W> W* widget(Canvas& c, std::size_t i) {
    W* w = dynamic_cast<W*>(c._widgets.at(i));
    EXPECT_NE(w, nullptr) << i;
    return w;
}

TEST(ValueDisplayScreen, LiveValuesReachEveryWidgetOfALoadedScreen) {
    Canvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    canvas.load_dict(json_loads(kScreen));
    ASSERT_EQ(canvas._widgets.size(), 5u);
    // Run mode has to come first, as the blink timers checked below do not run in Edit mode.
    canvas.set_edit_mode(false);
    canvas.update_tag("Sim_Level", 93.25);
    canvas.update_tag("Sim_Pump", 1);
    // Sent as text, to show that the gauge reads a number out of a string.
    canvas.update_tag("Sim_Pressure", "4.5");
    canvas.update_tag("Sim_State", 2);

    auto* n = widget<NumericDisplay>(canvas, 0);
    // 93.25 is an exact tie at one decimal and goes to the even digit, so 93.2 and not 93.3.
    EXPECT_EQ(n->_lbl_value->text(), "93.2");
    // 93.25 lies in the range from 90 upwards, whose entry has "blink" set.
    EXPECT_TRUE(n->_blink_timer.isActive());
    EXPECT_EQ(widget<StaticLabel>(canvas, 1)->_label->text(), "Running");
    EXPECT_TRUE(widget<Indicator>(canvas, 2)->_value);
    EXPECT_EQ(widget<Gauge>(canvas, 3)->_reading_text(), "4.5");
    auto* m = widget<MultiStateLampWidget>(canvas, 4);
    EXPECT_TRUE(m->_blink_timer.isActive());
    // State 2 meets the trigger "2" of the third lamp, the one condition of the three with "blink"
    // true.
    EXPECT_EQ(m->_lamp_lit(m->lamps[2]), (std::pair<bool, bool>{true, true}));

    // The values still call for blinking, so it is the mode alone that stops both timers.
    canvas.set_edit_mode(true);
    EXPECT_FALSE(n->_blink_timer.isActive());
    EXPECT_FALSE(m->_blink_timer.isActive());
    // Saved and loaded again, the screen writes the same record.
    const Json saved = canvas.to_dict();
    Canvas other;
    other.load_dict(saved);
    // The second save is compared with the first and not with kScreen, so keys that a save adds to
    // the short records above make no difference.
    EXPECT_EQ(json_dumps(other.to_dict()), json_dumps(saved));
}

// Answers each input dialog that opens with the next queued reply (nullopt cancels), and
// cancels any beyond them, so a test never hangs on a dialog.
class InputAnswers {
public:
    // The call under test blocks while its dialog is open, so the replies come from a timer that
    // runs in the dialog's own event loop. The object has to be created before that call and
    // outlive it.
    explicit InputAnswers(std::vector<std::optional<QString>> replies) : _replies(std::move(replies)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            // A tick that finds no open input dialog uses up no reply.
            if (!dlg) return;
            // Read before the reply overwrites it, so this is the text the dialog opened with,
            // provided by the code under test.
            seen.push_back(dlg->textValue());
            // The bounds test comes first, so _replies is not indexed past its end.
            if (_next >= _replies.size() || !_replies[_next]) {
                ++_next;
                dlg->reject();
                return;
            }
            // The index moves on before accept(), so the dialog that follows gets the next reply.
            dlg->setTextValue(*_replies[_next++]);
            dlg->accept();
        });
        _timer.start();
    }
    std::vector<QString> seen;  // the entry each dialog opened with

private:
    std::vector<std::optional<QString>> _replies;
    std::size_t _next = 0;
    QTimer _timer;
};

TEST(PlainEntryDialogs, NumberEntryAsksAgainUntilANumberOrCancel) {
    // The plain dialogs stand in only while no touch entry is registered; one left over from
    // another test would answer in their place.
    ASSERT_EQ(touch_entry_provider(), nullptr);
    NumericEntryRequest request;
    request.title = "Speed";
    request.initial = "7";
    {
        // "abc" is refused and asked again with the same text; " 12.5 " is taken.
        InputAnswers answers({QStringLiteral("abc"), QStringLiteral(" 12.5 ")});
        const std::optional<double> v = ask_number(nullptr, request);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, 12.5);
        // Two entries also prove that exactly two dialogs opened: one refused, one taken.
        EXPECT_EQ(answers.seen, (std::vector<QString>{"7", "abc"}));
    }
    {
        // An empty QString is an accepted dialog with nothing in it, unlike the nullopt below,
        // which cancels.
        InputAnswers answers({QString()});
        EXPECT_FALSE(ask_number(nullptr, request).has_value()) << "an empty entry writes nothing";
    }
    {
        InputAnswers answers({std::nullopt});
        EXPECT_FALSE(ask_number(nullptr, request).has_value());
    }
}

TEST(PlainEntryDialogs, TextEntryStartsFromTheCurrentOrTheTypedText) {
    TextEntryRequest request;
    request.title = "Name";
    request.current = "old";
    // One queue serves both calls: the first dialog is accepted empty, the second cancelled.
    InputAnswers answers({QString(), std::nullopt});
    const std::optional<QString> empty = ask_text(nullptr, request);
    // For text an empty entry is a real answer, where the number entry treats it as none.
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    // When set, "initial" takes the place of "current" as the opening text, hence "n" in the
    // second dialog.
    request.initial = "n";
    EXPECT_FALSE(ask_text(nullptr, request).has_value());
    EXPECT_EQ(answers.seen, (std::vector<QString>{"old", "n"}));
}

TEST(ValueDisplayScreen, AWidgetDeletedDuringItsEntryWritesNothing) {
    // Deletes the widget that asks and still returns an answer, so the caller resumes with a value
    // in hand and its own object gone.
    ClosingEntry entry;
    int writes = 0;
    // Not deleted here: the entry deletes it as its parent during _start_edit(), and d must not be
    // used after that call.
    auto* d = new NumericDisplay;
    d->tag_name = "T";
    QObject::connect(d, &NumericDisplay::write_tag, [&writes](const QString&, const Json&) { ++writes; });
    d->_start_edit();
    // The same for the label, whose keyboard goes through the text entry.
    auto* l = new StaticLabel;
    l->tag_name = "T";
    QObject::connect(l, &StaticLabel::write_tag, [&writes](const QString&, const Json&) { ++writes; });
    l->_open_value_keyboard();
    EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace velquor::test
