// What the write sections say against what a Run-mode click does: for every family whose section
// has "Enable write", the box's tooltip and the "How:" line name the entry that one click opens,
// and no text asks for a double-click.
#include <optional>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include "hmi/properties/properties_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"

namespace velquor::test {
namespace {

// Which entry a click opened; each is cancelled at once.
struct EntrySpy : TouchEntryProvider {
    std::string opened;
    std::optional<double> get_value(QWidget*, const NumericEntryRequest&) override {
        opened = "keypad";
        return std::nullopt;
    }
    std::optional<QString> get_text(QWidget*, const TextEntryRequest&) override {
        opened = "keyboard";
        return std::nullopt;
    }
};

struct WriteFamily {
    const char* family;
    const char* group;  // the section that holds "Enable write"
    HMIWidget* (*make)();
    const char* entry;  // the word the texts use for what opens: the spy's name for it
};

template <class W> HMIWidget* make_writable() {
    auto* w = new W;
    w->write_enabled = true;
    return w;
}

const WriteFamily FAMILIES[] = {
    {"Numeric Display", "Write", &make_writable<::velquor::NumericDisplay>, "keypad"},
    {"Label", "Write", &make_writable<::velquor::StaticLabel>, "keyboard"},
    {"Date/Time Entry", "Date / Time", &make_writable<::velquor::DateTimeEntryWidget>, "picker"},
};

using WriteTexts = PanelTest;

TEST_F(WriteTexts, EachSaysWhatOneClickInRunModeOpens) {
    EntrySpy spy;
    TouchEntryProvider* before = touch_entry_provider();
    set_touch_entry_provider(&spy);
    const TouchInput::DateTimePicker picker_before = touch_input().datetime_picker;
    touch_input().datetime_picker = [&spy](QWidget*, const QString&, std::optional<std::int64_t> current,
                                           const std::string&, const std::string&, const std::string&,
                                           std::optional<std::int64_t>, std::optional<std::int64_t>, const QString&) {
        spy.opened = "picker";
        return DateTimeEntryResult{current, false};
    };
    for (const WriteFamily& f : FAMILIES) {
        SCOPED_TRACE(f.family);
        HMIWidget* w = add(f.make());
        w->tag_name = "Setpoint";
        select({w});
        QCheckBox* enable = nullptr;
        for (QCheckBox* c : controls<QCheckBox>(QString::fromUtf8(f.group)))
            if (c->text() == "Enable write") enable = c;
        ASSERT_NE(enable, nullptr);
        std::vector<std::string> texts{to_std(enable->toolTip())};
        for (QLabel* l : controls<QLabel>(QString::fromUtf8(f.group)))
            if (l->text().startsWith("How:")) texts.push_back(to_std(l->text()));

        // One press and release in Run mode, as a finger gives it.
        w->set_edit_mode(false);
        spy.opened.clear();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        EXPECT_EQ(spy.opened, f.entry) << "one click opened no entry";

        for (const std::string& t : texts) {
            EXPECT_EQ(t.find("double-click"), std::string::npos) << t;
            EXPECT_NE(t.find("click"), std::string::npos) << t;
            EXPECT_NE(t.find(f.entry), std::string::npos) << t;
        }
    }
    touch_input().datetime_picker = picker_before;
    set_touch_entry_provider(before);
}

}  // namespace
}  // namespace velquor::test
