/*
 * Drives the widgets' copy and paste through the system clipboard: what write_clipboard puts
 * there, what read_clipboard gives back, and what a canvas places when it pastes. Two stores are
 * in play, the system entry under kMime and the static HMIWidget::_clipboard, and the cases fill
 * one or the other to show which of them answers. Both outlive a single case, so the fixture
 * resets them before and after each one.
 */
#include <limits>
#include <memory>

#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

const QString kMime = QString::fromLatin1(HMIWidget::CLIPBOARD_MIME);

// Sets raw bytes under the widget format without going through write_clipboard, so
// HMIWidget::_clipboard keeps whatever it held. The clipboard takes ownership of the QMimeData,
// which is why nothing deletes it here.
void put_payload(const QByteArray& bytes) {
    auto* mime = new QMimeData();
    mime->setData(kMime, bytes);
    QApplication::clipboard()->setMimeData(mime);
}

// An empty result can mean no clipboard data, no entry under kMime, or an entry with no bytes.
QByteArray system_payload() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime ? mime->data(kMime) : QByteArray();
}

// python3's json.dumps of the same value, the reference for the payload's text.
std::string python_dumps(const Json& value) {
    QProcess p;
    p.start(QStringLiteral(VELQUOR_PYTHON),
            {"-c", "import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read())))"});
    const std::string in = json_dumps(value);
    p.write(in.data(), static_cast<qint64>(in.size()));
    // The child reads stdin to its end, so it writes nothing until this channel is closed; left
    // open, the wait below would run its full 30 seconds.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    const QByteArray out = p.readAllStandardOutput();
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

class WidgetClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        register_probe_widget();
        reset_clipboards();
    }
    void TearDown() override { reset_clipboards(); }
};

TEST_F(WidgetClipboard, PayloadIsPythonsCompactAsciiJson) {
    ProbeWidget w;
    // One character inside the 16-bit range and one beyond it. The ASCII form needs a single
    // escape for the first and a surrogate pair for the second: 0x1F525 - 0x10000 = 0xF525, whose
    // upper ten bits 0x3D give d83d and lower ten bits 0x125 give dd25.
    w.widget_label = "Druck \u00fcber \U0001F525";
    const Json records = Json::array({w.to_dict(), Json{{"type", "Other"}, {"x", 1.5}}});
    write_clipboard(records);
    const QByteArray payload = system_payload();
    const std::string text(payload.constData(), static_cast<std::size_t>(payload.size()));
    EXPECT_EQ(text, python_dumps(records));
    EXPECT_NE(text.find("\\u00fcber \\ud83d\\udd25"), std::string::npos);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    // The one format: no plain-text alternative.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{kMime});
    EXPECT_EQ(HMIWidget::_clipboard, records);
    EXPECT_EQ(read_clipboard(), records);
    // The top level has to be an array of records; an object is refused with an exception.
    EXPECT_THROW(write_clipboard(Json::object()), std::invalid_argument);
}

TEST_F(WidgetClipboard, ForeignPlainTextIsNotOurs) {
    QApplication::clipboard()->setText("[{\"type\": \"ProbeWidget\"}]");
    EXPECT_FALSE(clipboard_has_widgets());
    EXPECT_FALSE(read_clipboard().has_value());

    write_clipboard(Json::array({Json{{"type", "ProbeWidget"}, {"x", 5}}}));
    // Setting plain text replaces the whole system entry, widget format included, so the answers
    // below come from the in-process copy, where x is still 5.
    QApplication::clipboard()->setText("another program's text");
    EXPECT_TRUE(clipboard_has_widgets());
    ASSERT_TRUE(read_clipboard().has_value());
    EXPECT_EQ((*read_clipboard())[0]["x"], 5);
}

TEST_F(WidgetClipboard, UnreadablePayloadsFallBackToTheInProcessCopy) {
    const Json ours = Json::array({Json{{"type", "ProbeWidget"}, {"label", "mine"}}});
    // In turn: valid JSON that is no array, no JSON at all, an array cut short, bytes that are not
    // UTF-8, an array behind a byte order mark, and no bytes.
    for (const QByteArray& bytes :
         {QByteArray("{\"type\": \"ProbeWidget\"}"), QByteArray("not json at all"), QByteArray("[1, 2"),
          QByteArray("[\"\xff\xfe\"]"), QByteArray("\xef\xbb\xbf[]"), QByteArray()}) {
        // The round before left ours in the in-process copy; unless it is cleared, read_clipboard
        // would return that instead of no value.
        HMIWidget::_clipboard.reset();
        put_payload(bytes);
        EXPECT_TRUE(clipboard_has_widgets()) << bytes.toStdString();  // the format alone counts
        EXPECT_FALSE(read_clipboard().has_value()) << bytes.toStdString();
        HMIWidget::_clipboard = ours;
        EXPECT_EQ(read_clipboard(), ours) << bytes.toStdString();
    }
}

TEST_F(WidgetClipboard, EmptyArrayIsAnEmptyPaste) {
    put_payload("[]");
    EXPECT_TRUE(clipboard_has_widgets());
    // No records is still a readable answer: the optional is set and holds an empty array, unlike
    // the unreadable payloads, which give no value.
    ASSERT_TRUE(read_clipboard().has_value());
    EXPECT_TRUE(read_clipboard()->empty());
    TestCanvas canvas;
    canvas.paste_clipboard();
    EXPECT_TRUE(canvas.widgets.empty());
}

TEST_F(WidgetClipboard, ElementsThatAreNotWidgetRecordsAreLeftOut) {
    const Json good = Json{{"type", "ProbeWidget"}, {"x", 10}, {"y", 20.5}, {"label", "ok"}};
    const Json future = Json{{"type", "FutureWidget"}, {"x", 1}, {"anything", Json::array({1, "a"})}};
    // The first rejects have the wrong shape: not an object, or a type that is absent or not a
    // string. The later ones name a known type but carry a bad field, such as x as text, h of
    // 1e300 or a number among allowed_groups.
    const Json payload = Json::array({
        good, 5, "text", Json::array({good}), nullptr, Json::object(), Json{{"type", 3}}, Json{{"x", 1}},
        Json{{"type", "ProbeWidget"}, {"x", "10"}},
        Json{{"type", "ProbeWidget"}, {"w", std::numeric_limits<double>::infinity()}},
        Json{{"type", "ProbeWidget"}, {"h", 1e300}},
        Json{{"type", "ProbeWidget"}, {"label", Json::object()}},
        Json{{"type", "ProbeWidget"}, {"allowed_groups", Json::array({1})}},
        future,
    });
    const std::string text = json_dumps(payload);
    put_payload(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    const std::optional<Json> read = read_clipboard();
    ASSERT_TRUE(read.has_value());
    // FutureWidget is kept although the paste below cannot place it: reading judges the form of a
    // record, not whether its type is registered.
    EXPECT_EQ(*read, Json::array({good, future}));

    // A paste of it places the one registered record and never throws.
    TestCanvas canvas;
    ASSERT_NO_THROW(canvas.paste_clipboard());
    ASSERT_EQ(canvas.widgets.size(), 1u);
    EXPECT_EQ(canvas.widgets[0]->widget_label, "ok");
    // A paste shifts by 20 each way, so 10 and 20.5 become 30 and 40.5, and the widget ends at
    // whole pixels, 30 and 40.
    EXPECT_EQ(canvas.widgets[0]->pos(), QPoint(30, 40));
}

TEST_F(WidgetClipboard, CopyOnceAndPasteTwiceCascades) {
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    w->move(100, 50);
    w->widget_label = "Pump \u00e9";
    canvas.selection = {w};
    w->_ctx_copy();
    canvas.paste_clipboard();
    canvas.paste_clipboard();
    ASSERT_EQ(canvas.widgets.size(), 3u);
    EXPECT_EQ(canvas.widgets[1]->pos(), QPoint(120, 70));
    EXPECT_EQ(canvas.widgets[2]->pos(), QPoint(140, 90));
    EXPECT_EQ(canvas.widgets[2]->widget_label, "Pump \u00e9");
    EXPECT_NE(canvas.widgets[1]->widget_id, w->widget_id);
    const std::optional<Json> clip = read_clipboard();
    ASSERT_TRUE(clip.has_value());
    // Each paste also moves the clipboard's own record on by 20, from 100,50 to 120,70 and then
    // 140,90, which is what makes the next paste cascade. Its widget_id stays that of the source,
    // while the pasted widget gets a new one.
    EXPECT_EQ((*clip)[0]["x"], 140);
    EXPECT_EQ((*clip)[0]["y"], 90);
    EXPECT_EQ((*clip)[0]["widget_id"], w->widget_id);
}

}  // namespace
}  // namespace velquor::test
