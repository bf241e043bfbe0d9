// What the write sections say against what a Run-mode click does: for every family whose section
// has "Enable write", the box's tooltip and the "How:" line name the entry that one click opens,
// and no text asks for a double-click.
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "core/tag_value.h"
#include "hmi/widgets/widgets.h"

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

// Every registered widget family, every field of its record whose text a Run-mode tap writes to a
// tag (a value, or a member of each entry of a list): the panel's field for it takes a pasted text
// whole. One of the longest a tag takes is stored as pasted; one byte more is refused with a box
// naming the field and the limit, the field shows the stored value again and the widget keeps it.
// A family added later with such a field is met here; one whose record holds "write_value" and
// declares no such field fails.
TEST_F(WriteTexts, EveryFieldOfAValueAWidgetWritesToItsTagTakesItWholeAndRefusesALongerOne) {
    const QString longest(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES), QLatin1Char('a'));
    const QString longer = longest + QStringLiteral("a");
    const QString mark = QStringLiteral("Zq7v");
    std::vector<std::string> fields;
    for (const std::string& kind : WIDGET_REGISTRY().keys()) {
        const std::unique_ptr<HMIWidget> probe = WIDGET_REGISTRY().create(kind);
        if (!probe) continue;
        std::vector<HMIWidget::WrittenText> written = probe->written_texts();
        const bool declares_write_value = std::any_of(written.begin(), written.end(), [](const auto& t) {
            return t.key == "write_value" && t.member.empty();
        });
        EXPECT_TRUE(!probe->to_dict().contains("write_value") || declares_write_value)
            << kind << " writes its \"write_value\" without declaring it";
        for (const HMIWidget::WrittenText& t : written) {
            const std::string name = kind + " " + t.key + (t.member.empty() ? "" : "[]." + t.member);
            fields.push_back(name);
            SCOPED_TRACE(name);
            HMIWidget* w = add(WIDGET_REGISTRY().create(kind).release());
            w->tag_name = "Setpoint";
            // The field's text becomes the mark: the value, or the member of the list's first entry.
            const auto stored = [&]() -> Json {
                const Json d = w->to_dict();
                if (t.member.empty()) return d.value(t.key, Json());
                const Json list = d.value(t.key, Json());
                return list.is_array() && !list.empty() && list[0].is_object() ? list[0].value(t.member, Json())
                                                                                : Json();
            };
            {
                Json d = w->to_dict();
                if (t.member.empty()) {
                    d[t.key] = to_std(mark);
                } else {
                    ASSERT_TRUE(d.contains(t.key) && d[t.key].is_array() && !d[t.key].empty() &&
                                d[t.key][0].is_object())
                        << "the record holds no entry in the list";
                    d[t.key][0][t.member] = to_std(mark);
                }
                w->from_dict(d);
            }
            ASSERT_TRUE(stored() == to_std(mark));
            select({w});
            const auto field = [&]() -> QLineEdit* {
                for (QLineEdit* e : panel->findChildren<QLineEdit*>())
                    if (e->text() == mark) return e;
                return nullptr;
            };
            std::vector<std::pair<std::string, std::string>> boxes;
            QTimer answer;
            answer.setInterval(10);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || box->property("answered").toBool()) return;
                box->setProperty("answered", true);
                boxes.emplace_back(to_std(box->windowTitle()), to_std(box->text()));
                box->accept();
            });
            answer.start();
            // Drawing a megabyte of text in a line is slow and no part of what is checked.
            panel->hide();
            for (const QString& pasted : {longer, longest}) {
                const bool taken = pasted.size() <= static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES);
                SCOPED_TRACE(taken ? "the longest" : "one byte more");
                QLineEdit* edit = field();
                EXPECT_NE(edit, nullptr) << "no field shows the text the widget writes";
                if (!edit) break;
                boxes.clear();
                QApplication::clipboard()->setText(pasted);
                edit->selectAll();
                edit->paste();
                EXPECT_EQ(edit->text().size(), pasted.size()) << "the field cut the paste";
                emit edit->editingFinished();
                if (taken) {
                    EXPECT_TRUE(boxes.empty());
                    EXPECT_TRUE(stored() == to_std(pasted));
                    continue;
                }
                EXPECT_EQ(boxes.size(), 1u);
                if (boxes.size() == 1) {
                    EXPECT_FALSE(boxes[0].first.empty()) << "the box names no field";
                    EXPECT_EQ(boxes[0].second, "The " + boxes[0].first +
                                                   " is 1048577 bytes long, longer than the 1048576 bytes a tag takes.");
                }
                // Compared as truths: a failure would print a megabyte.
                EXPECT_TRUE(edit->text() == mark) << "the field does not show the stored value again";
                EXPECT_TRUE(stored() == to_std(mark)) << "the widget took the refused text";
            }
            answer.stop();
            panel->show();
            select({});
        }
    }
    // The push button, the toggle switch, the combo box's items and the rotary switch's positions among them.
    EXPECT_THAT(fields, ::testing::IsSupersetOf({std::string("PushButton write_value"),
                                                 std::string("ToggleSwitchWidget write_value"),
                                                 std::string("ComboBoxWidget items[].value"),
                                                 std::string("ComboBoxWidget items[].label"),
                                                 std::string("RotarySwitchWidget states[].value")}));
}

}  // namespace
}  // namespace velquor::test
