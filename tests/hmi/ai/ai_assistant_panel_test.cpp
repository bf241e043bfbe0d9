// The canvas AI assistant against the in-process Messages peer playing the gateway: the tool-pass
// chain on a real canvas, its cap and Stop, Clear with a request in flight, a broken reply, and
// what the chat shows of the AI's text.
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "hmi/ai/ai_assistant_panel.h"
#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/base.h"
#include "support/long_texts.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace velquor;
using velquor::test::MessagesApiPeer;
using Peer = MessagesApiPeer;

namespace {

Json text_block(const std::string& t) { return Json{{"type", "text"}, {"text", t}}; }
Json tool_use(const std::string& id, const std::string& name, Json input) {
    return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
Peer::Step answer(Json content, const std::string& stop = "end_turn") { return Peer::reply(Peer::message(std::move(content), stop)); }

struct AiAssistantPanel : test::AiFixture {
    test::TempDir dir;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<AIAssistantPanel> panel;
    void SetUp() override {
        AiFixture::SetUp();
        ai_usage::LEDGER.set_project((dir / "plant.hmi").string());
        install_ai_service();
        canvas = std::make_unique<Canvas>();
        canvas->resize(1200, 800);
        canvas->save_snapshot();
    }
    void TearDown() override {
        panel.reset();
        canvas.reset();
        clear_ai_service();
        ai_usage::LEDGER.set_project(std::nullopt);
        AiFixture::TearDown();
    }
    void open(Peer& peer) {
        gateway.set(peer.url());
        panel = std::make_unique<AIAssistantPanel>(canvas.get(), [] { return Json::array(); });
    }
    void say(const QString& text) {
        panel->input()->setText(text);
        panel->send_button()->click();
    }
    bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        return test::wait_until([&] {
            QApplication::processEvents();
            return !panel->request_running();
        }, limit);
    }
    QString chat() const { return panel->chat()->toPlainText(); }
};

TEST_F(AiAssistantPanel, PlacesAButtonAndSendsTheResultBack) {
    const Json first = Json::array({text_block("Placing it."),
                                    tool_use("toolu_01A", "place_widget", Json{{"widget_type", "Button"}, {"zone", "B2"}})});
    Peer peer({answer(first, "tool_use"), answer(Json::array({text_block("Done: a button at B2.")}))});
    open(peer);
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    say("Place a button at B2");
    ASSERT_TRUE(settle());

    ASSERT_EQ(canvas->_widgets.size(), 1u);
    EXPECT_EQ(canvas->_widgets[0]->type_name(), "PushButton");
    EXPECT_EQ(canvas->_widgets[0]->pos(), QPoint(80, 60));
    EXPECT_GE(modified.count(), 1);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) EXPECT_EQ(r.method + " " + r.target, "POST /v1/messages");
    const Json req1 = reqs[0].json();
    EXPECT_EQ(req1["system"], ai_assistant::SYSTEM);
    EXPECT_EQ(req1["tools"], ai_assistant::tools());
    EXPECT_EQ(req1["messages"], Json::array({Json{{"role", "user"}, {"content", "Place a button at B2"}}}));
    const Json msgs = reqs[1].json()["messages"];
    ASSERT_EQ(msgs.size(), 3u);
    // The reply's content goes back byte for byte.
    EXPECT_EQ(msgs[1], (Json{{"role", "assistant"}, {"content", first}}));
    EXPECT_NE(reqs[1].body.find(json_dumps(first, DumpOptions::compact())), std::string::npos);
    EXPECT_EQ(msgs[2]["content"], Json::array({Json{{"type", "tool_result"}, {"tool_use_id", "toolu_01A"},
                                                    {"content", "Placed Button 'Button' at zone B2"}}}));
    EXPECT_TRUE(chat().contains(QString::fromUtf8("\u2714 Placed Button 'Button' at B2")));
    EXPECT_TRUE(chat().contains("Done: a button at B2."));
    EXPECT_EQ(panel->history().size(), 4u);
    canvas->undo();
    EXPECT_TRUE(canvas->_widgets.empty());
}

TEST_F(AiAssistantPanel, ALoopingChainStopsAtTheCap) {
    Peer peer({answer(Json::array({tool_use("toolu_x", "list_widgets", Json::object())}), "tool_use")});
    open(peer);
    say("look");
    ASSERT_TRUE(settle(std::chrono::milliseconds(60000)));
    EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(ai_assistant::MAX_TOOL_PASSES) + 1);
    EXPECT_TRUE(chat().contains("Stopped after 25 automatic follow-up requests. Send a message to continue."));
    // The history stays sendable: it ends with the results of the last reply's calls.
    EXPECT_EQ(panel->history().back()["content"][0]["tool_use_id"], "toolu_x");
}

TEST_F(AiAssistantPanel, StopAbortsTheRequestUnderWay) {
    Peer::Step slow = answer(Json::array({tool_use("t1", "place_widget", Json{{"widget_type", "Gauge"}})}), "tool_use");
    slow.delay_s = 1.5;
    Peer peer({slow});
    open(peer);
    say("place a gauge");
    ASSERT_TRUE(test::wait_until([&] { return peer.requests().size() == 1; }));
    ASSERT_TRUE(panel->stop_button()->isEnabled());
    panel->stop_button()->click();
    EXPECT_FALSE(panel->request_running());
    EXPECT_FALSE(panel->stop_button()->isEnabled());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) QApplication::processEvents();
    EXPECT_TRUE(canvas->_widgets.empty());
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(ai_usage::LEDGER.runs().empty());  // aborted: the late reply was never booked
    EXPECT_TRUE(chat().contains("Stopped."));
    EXPECT_FALSE(chat().contains("Error"));
}

TEST_F(AiAssistantPanel, AReplyFromBeforeClearIsDropped) {
    Peer::Step slow = answer(Json::array({text_block("Old."), tool_use("t1", "place_widget", Json{{"widget_type", "Gauge"}})}), "tool_use");
    slow.delay_s = 0.5;
    Peer peer({slow, answer(Json::array({text_block("Fresh.")}))});
    open(peer);
    say("place a gauge");
    ASSERT_TRUE(test::wait_until([&] { return peer.requests().size() == 1; }));
    panel->clear_button()->click();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(panel->history().empty());
    EXPECT_TRUE(canvas->_widgets.empty());
    EXPECT_EQ(peer.requests().size(), 1u);
    say("hello");
    ASSERT_TRUE(settle());
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests()[1].json()["messages"], Json::array({Json{{"role", "user"}, {"content", "hello"}}}));
}

TEST_F(AiAssistantPanel, ABrokenToolCallStillGetsItsResult) {
    const Json broken = Json::array({tool_use("t1", "list_widgets", Json::object()),
                                     Json{{"type", "tool_use"}, {"id", "t2"}, {"input", Json::object()}}});
    Peer peer({answer(broken, "tool_use"), answer(Json::array({text_block("ok")}))});
    open(peer);
    testing::internal::CaptureStdout();
    say("list");
    ASSERT_TRUE(settle());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AI Panel _on_finished Error]\nKeyError: 'name'"), std::string::npos);
    EXPECT_NE(out.find("[AI Tool] list_widgets({}) \u2192 No widgets on canvas"), std::string::npos);
    EXPECT_TRUE(chat().contains("Internal error: KeyError: 'name'"));
    EXPECT_EQ(peer.requests().size(), 1u);
    const Json results = panel->history().back()["content"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["tool_use_id"], "t1");
    EXPECT_EQ(results[1], (Json{{"type", "tool_result"}, {"tool_use_id", "t2"},
                                {"content", "Internal error: KeyError: 'name'"}, {"is_error", true}}));
    say("again");
    ASSERT_TRUE(settle());
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests()[1].json()["messages"].size(), 4u);
}

TEST_F(AiAssistantPanel, RepliesShowAsWrittenAndErrorsInRed) {
    Peer peer({answer(Json::array({text_block("a < b && c > d\n<img src=x>")})),
               Peer::api_error(400, "invalid_request_error", "Bad <b>thing</b>")});
    open(peer);
    say("compare");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(chat().contains("a < b && c > d\n<img src=x>"));
    EXPECT_FALSE(panel->chat()->toHtml().contains("<img"));
    say("again");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(chat().contains("Bad <b>thing</b>"));
    EXPECT_EQ(panel->history().size(), 3u);  // the failed request's entry stays; nothing retried
    // The scope note, the welcome and the status line come with construction.
    EXPECT_TRUE(chat().contains("Welcome! Describe what you want to build.\nExample: Place a button at B2 with tag Motor_Start"));
}

using velquor::test::megabyte_text;

TEST_F(AiAssistantPanel, AMegabyteReplyShowsItsStartAndKeepsTheWholeTextOneClickAway) {
    const std::string big = megabyte_text();
    const Json listing = Json::array({tool_use("toolu_l", "list_widgets", Json::object())});
    Peer peer({answer(Json::array({text_block(big)})), answer(listing, "tool_use"), answer(listing, "tool_use"),
               answer(Json::array({text_block("Nothing is on the screen yet.")}))});
    open(peer);
    panel->resize(320, 700);
    panel->show();
    say("Explain everything");
    ASSERT_TRUE(settle());

    // The bubble holds the start of the reply only; the panel keeps the whole of it.
    const QTextDocument* doc = panel->chat()->document();
    EXPECT_LT(doc->characterCount(), MAX_BUBBLE_CHARS + 2000);
    EXPECT_TRUE(chat().contains("Line 0: the pump starts when the tank is low.\nLine 1:"));
    ASSERT_EQ(panel->full_texts().size(), 1u);
    // The bubble shows the reply trimmed of surrounding blanks; the AI gets its own text back whole.
    const std::string shown = big.substr(0, big.find_last_not_of(' ') + 1);
    EXPECT_TRUE(to_std(panel->full_texts()[0]) == shown);
    EXPECT_TRUE(panel->history().back()["content"][0]["text"] == big);

    // "Show all" is a link of the bubble; a click opens the whole text in a view of its own.
    const QTextCursor link = doc->find(QStringLiteral("Show all"));
    ASSERT_FALSE(link.isNull());
    EXPECT_EQ(link.charFormat().anchorHref(), "show-all:0");
    QTextCursor inside(link);
    inside.setPosition(link.selectionStart() + 2);
    panel->chat()->setTextCursor(inside);
    panel->chat()->ensureCursorVisible();
    QApplication::processEvents();
    QTest::mouseClick(panel->chat()->viewport(), Qt::LeftButton, {}, panel->chat()->cursorRect(inside).center());
    QApplication::processEvents();
    auto* view = panel->findChild<FullTextView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    view->selectAll();
    view->copy();
    EXPECT_TRUE(to_std(QApplication::clipboard()->text()) == shown);
    view->window()->close();

    // Later tool passes add their bubbles after it, and the chat stays bounded.
    say("What is on the screen?");
    ASSERT_TRUE(settle());
    EXPECT_EQ(peer.requests().size(), 4u);
    EXPECT_EQ(chat().count("Canvas is empty."), 2);
    EXPECT_TRUE(chat().endsWith("Nothing is on the screen yet.\n"));
    EXPECT_LT(doc->characterCount(), MAX_BUBBLE_CHARS + 3000);
}

}  // namespace
