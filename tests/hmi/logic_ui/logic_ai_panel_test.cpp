// The routine editor's AI chat panel: bubbles, the key row, the grounded prompt, the request
// engine over recorded replies, and one whole chain against the local Messages API stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>
#include <memory>
#include <optional>

#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "hmi/logic_ui/ai_panel_test_support.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/qt_text.h"
#include "support/wait.h"

namespace velquor {
namespace {

using test::lines_of;
using test::Reply;
using test::Replay;
using test::text_block;
using test::tool_use;

void settle_panel() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The editor of one routine with a small project; the panel is opened through "AI Assist".
struct EditorFixture : ::testing::Test {
    Json routines = Json::array({Json{{"routine_id", 1}, {"name", "Pumps"}, {"source", "VAR_INPUT Start : BOOL; END_VAR\n"}}});
    Json udts = Json::array();
    Json tags = Json::array({Json{{"name", "Start_PB"}, {"data_type", "BOOL"}, {"description", "Start button"}},
                             Json{{"name", "Pump_Run"}, {"data_type", "BOOL"}}});
    Replay replay;
    std::unique_ptr<LogicRoutineEditorDialog> dlg;
    LogicAiPanel* panel = nullptr;

    void TearDown() override {
        dlg.reset();
        settle_panel();
        clear_ai_service();
    }
    void install_replay(std::deque<Reply> script) {
        replay.script = std::move(script);
        set_ai_worker_factory(replay.factory());
        set_ai_status([](const std::string&) { return std::pair<bool, std::string>{true, "AI: test path"}; });
    }
    void open() {
        RoutineEditorHooks h;
        h.tag_source = [this] { return tags; };
        dlg = std::make_unique<LogicRoutineEditorDialog>(routine_by_id(routines, Json(1)), udts, std::move(h));
        dlg->show();
        dlg->ai_button()->click();
        panel = dlg->ai_panel();
        ASSERT_NE(panel, nullptr);
    }
    void say(const QString& text) {
        panel->input()->setText(text);
        panel->send_button()->click();
    }
    QString chat() const { return panel->chat()->toPlainText(); }
};

using LogicAiPanelInEditor = EditorFixture;

TEST_F(LogicAiPanelInEditor, WithoutAnAiServiceTheButtonShowsThePanelAndSendSaysSo) {
    open();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->key_frame()->isVisibleTo(panel));
    EXPECT_TRUE(chat().contains("The AI assistant is not available in this build."));
    EXPECT_TRUE(chat().contains("Example: When Start_PB is pressed"));
    say("start the pump");
    EXPECT_EQ(chat().count("The AI assistant is not available in this build."), 2);
    EXPECT_EQ(panel->input()->text(), "start the pump");
    EXPECT_TRUE(panel->history().empty());
    dlg->ai_button()->click();
    EXPECT_FALSE(panel->isVisible());
    // The layout keeps its five rows in place for panels that add one.
    EXPECT_EQ(panel->main_layout()->count(), 5);
    EXPECT_EQ(panel->main_layout()->itemAt(2)->widget(), panel->chat());
    EXPECT_EQ(panel->main_layout()->itemAt(3)->widget(), panel->key_frame());
}

TEST_F(LogicAiPanelInEditor, TwoToolCallsRunInOrderAndTheirResultsGoBackTogether) {
    install_replay({
        Reply{"Writing it now.", Json::array({text_block("Writing it now."),
                                              tool_use("t1", "set_routine_source", Json{{"source", "VAR x : INT END_VAR\nx := ;"}}),
                                              tool_use("t2", "set_variable_binding",
                                                       Json{{"variable_path", "Run"}, {"tag_name", "Start_PB"}})})},
        Reply{"Done.", Json::array({text_block("Done.")})},
    });
    open();
    EXPECT_FALSE(panel->key_frame()->isVisibleTo(panel));
    say("start the pump");
    EXPECT_TRUE(panel->input()->text().isEmpty());
    ASSERT_TRUE(test::wait_until([&] { settle_panel(); return replay.requests.size() == 2 && !panel->request_running(); }));
    // The editor took the text as it came, valid or not.
    EXPECT_EQ(dlg->editor()->toPlainText(), "VAR x : INT END_VAR\nx := ;");
    const Json& sent = replay.requests[1].history;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"role", "user"}, {"content", "start the pump"}}));
    EXPECT_EQ(sent[1]["role"], "assistant");
    const Json& results = sent[2]["content"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["tool_use_id"], "t1");
    EXPECT_TRUE(results[0]["content"].get<std::string>().starts_with("Applied, but: Syntax error at line"));
    EXPECT_EQ(results[1]["tool_use_id"], "t2");
    // Only variables of the last good validation bind; the editor words the refusal.
    EXPECT_TRUE(results[1]["content"].get<std::string>().starts_with("Error: 'Run' is not a bindable variable"));
    EXPECT_TRUE(chat().contains(QString::fromUtf8("\u26a0 Applied \u2014 Syntax error at line")));
    // The first request's history is a copy: later appends did not reach it.
    EXPECT_EQ(replay.requests[0].history.size(), 1u);
    EXPECT_EQ(replay.requests[0].usage_kind, "Logic AI");
    EXPECT_EQ(replay.requests[0].tools, logic_tools());
    EXPECT_EQ(panel->history().size(), 4u);
    EXPECT_TRUE(chat().contains("Done."));
}

TEST_F(LogicAiPanelInEditor, AValidSourceIsAppliedAndTheNextPromptShowsIt) {
    install_replay({
        Reply{"", Json::array({tool_use("t1", "set_routine_source",
                                        Json{{"source", "VAR_INPUT Go : BOOL; END_VAR\nVAR_OUTPUT Run : BOOL; END_VAR\nRun := Go;\n"}}),
                               tool_use("t2", "set_variable_binding", Json{{"variable_path", "Go"}, {"tag_name", "Start_PB"}})})},
        Reply{"Bound.", Json::array({text_block("Bound.")})},
    });
    open();
    say("copy the start button");
    ASSERT_TRUE(test::wait_until([&] { settle_panel(); return replay.requests.size() == 2 && !panel->request_running(); }));
    const Json& results = replay.requests[1].history[2]["content"];
    EXPECT_EQ(results[0]["content"], "OK \u2014 no syntax errors.");
    EXPECT_EQ(results[1]["content"], "OK");
    EXPECT_TRUE(chat().contains(QString::fromUtf8("\u2714 Applied \u2014 OK \u2014 no syntax errors.\n\u2714 Bound 'Go' to tag 'Start_PB'.")));
    EXPECT_NE(replay.requests[1].system.find("Run := Go;"), std::string::npos);
    EXPECT_EQ(replay.requests[0].system.find("Run := Go;"), std::string::npos);
}

TEST_F(LogicAiPanelInEditor, AutomaticFollowUpsStopAfterTwentyRounds) {
    install_replay({Reply{"", Json::array({tool_use("t", "no_such_tool", Json::object())})}});
    open();
    say("loop forever");
    ASSERT_TRUE(test::wait_until([&] { settle_panel(); return !panel->request_running() && replay.requests.size() > 1; }));
    settle_panel();
    EXPECT_EQ(replay.requests.size(), 1u + MAX_AUTO_FOLLOW_UPS);
    EXPECT_TRUE(chat().contains("Stopped after 20 automatic follow-up requests. Send a message to continue."));
    // Every tool call still got its result, so the conversation stays one the service accepts.
    EXPECT_EQ(panel->history().back()["content"][0]["content"], "Unknown tool: no_such_tool");
    // A new message starts a new bounded chain.
    say("again");
    ASSERT_TRUE(test::wait_until([&] { settle_panel(); return replay.requests.size() == 2u * (1 + MAX_AUTO_FOLLOW_UPS); }));
}

TEST_F(LogicAiPanelInEditor, BadRepliesAndToolCalls) {
    struct Case {
        const char* what;
        Reply reply;
        std::size_t requests;      // including the first
        std::size_t history_size;  // after the chain
        const char* shown;         // part of the chat, or empty
        const char* result;        // first tool result of the follow-up, or empty
    };
    const Case cases[] = {
        {"a tool call without id", Reply{"", Json::array({Json{{"type", "tool_use"}, {"name", "set_routine_source"}, {"input", Json::object()}}})},
         1, 2, "Internal error: KeyError: 'id'", ""},
        {"an unknown tool", Reply{"", Json::array({tool_use("a", "format_disk", Json::object())})}, 2, 4,
         "\u26a0 Unknown tool: format_disk", "Unknown tool: format_disk"},
        {"no source", Reply{"", Json::array({tool_use("a", "set_routine_source", Json::object())})}, 2, 4,
         "\u26a0 set_routine_source failed: 'source'", "Error: 'source'"},
        {"white space only", Reply{"  \n ", Json::array()}, 1, 1, "", ""},
        {"a refusal", Reply{"", {}, "The AI declined this request. Rephrase it, or do this step by hand."}, 1, 1,
         "The AI declined this request.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replay = Replay{};
        install_replay({c.reply, Reply{"ok", Json::array({text_block("ok")})}});
        open();
        const QString before = chat();
        say("do it");
        ASSERT_TRUE(test::wait_until([&] { settle_panel(); return !panel->request_running(); }));
        settle_panel();
        EXPECT_EQ(replay.requests.size(), c.requests);
        EXPECT_EQ(panel->history().size(), c.history_size);
        if (*c.shown) {
            EXPECT_TRUE(chat().contains(QString::fromUtf8(c.shown))) << to_std(chat());
        }
        if (*c.result) {
            EXPECT_EQ(replay.requests.at(1).history.back()["content"][0]["content"], c.result);
        }
        if (c.history_size == 1 && !c.reply.error) {
            EXPECT_EQ(chat(), before + "You\ndo it\n");
        }
        dlg.reset();
        settle_panel();
    }
}

TEST_F(LogicAiPanelInEditor, SendWhileARequestRunsIsIgnored) {
    install_replay({Reply{"Hi.", Json::array({text_block("Hi.")})}});
    replay.hold = true;
    open();
    say("first");
    ASSERT_TRUE(panel->request_running());
    say("second");
    EXPECT_EQ(panel->input()->text(), "second");
    EXPECT_EQ(replay.requests.size(), 1u);
    EXPECT_EQ(panel->history().size(), 1u);
    replay.release();
    settle_panel();
    EXPECT_FALSE(panel->request_running());
    EXPECT_EQ(panel->history().size(), 2u);
}

TEST_F(LogicAiPanelInEditor, AClosedPanelDropsItsReplyAndItsWorkerGoesWhenDone) {
    install_replay({Reply{"Late.", Json::array({tool_use("t", "set_routine_source", Json{{"source", "x"}})})}});
    replay.hold = true;
    open();
    say("write it");
    ASSERT_EQ(replay.open.size(), 1u);
    const QPointer<AiWorker> worker = replay.open[0];
    dlg.reset();  // the panel goes while its request runs
    settle_panel();
    ASSERT_FALSE(worker.isNull());  // still running: kept
    replay.release();
    settle_panel();
    EXPECT_TRUE(worker.isNull());
    EXPECT_EQ(replay.requests.size(), 1u);  // no follow-up from a panel that is gone
}

TEST_F(LogicAiPanelInEditor, ClearAndStopDropTheRunningChain) {
    const Reply with_tool{"Here.", Json::array({text_block("Here."), tool_use("t", "set_routine_source", Json{{"source", "x"}})})};
    for (bool use_clear : {true, false}) {
        SCOPED_TRACE(use_clear ? "clear" : "stop");
        replay = Replay{};
        install_replay({with_tool});
        replay.hold = true;
        open();
        const QString source = dlg->editor()->toPlainText();
        say("write it");
        ASSERT_TRUE(panel->stop_button()->isEnabled());
        if (use_clear) panel->clear_button()->click();
        else panel->stop_button()->click();
        replay.release();
        settle_panel();
        EXPECT_TRUE(chat().contains("Here."));  // shown
        EXPECT_EQ(dlg->editor()->toPlainText(), source);  // not acted on
        EXPECT_EQ(replay.requests.size(), 1u);
        EXPECT_EQ(panel->history().size(), use_clear ? 0u : 1u);  // never appended
        dlg.reset();
        settle_panel();
    }
}

// The studio's own service in a build whose gateway is the unconfigured default, no developer key
// and no gateway on this PC: the panel greets with the reason a send would give, and offers the
// key row.
TEST_F(LogicAiPanelInEditor, TheUnconfiguredDefaultGatewayIsNotAvailableAndShowsTheKeyRow) {
    if (!ai_client::unconfigured_gateway(ai_client::DEFAULT_GATEWAY_URL))
        GTEST_SKIP() << "this build names a gateway of its own";
    const test::ScopedEnv no_key{"ANTHROPIC_API_KEY", nullptr};
    const test::ScopedEnv no_url{"VELQUOR_AI_URL", nullptr};
    ai_client::set_local_gateway_port(test::MessagesApiPeer::refused_port());
    install_ai_service();
    open();
    const auto [available, text] = ai_status("");
    EXPECT_FALSE(available);
    EXPECT_EQ(text, ai_client::unreachable_message());
    EXPECT_TRUE(chat().contains(to_qstring(text))) << to_std(chat());
    EXPECT_FALSE(chat().contains("AI: Velquor AI service"));
    EXPECT_TRUE(panel->key_frame()->isVisibleTo(panel));
    ai_client::set_local_gateway_port(ai_client::LOCAL_GATEWAY_PORT);
}

TEST_F(LogicAiPanelInEditor, BubblesShowMarkupAsTextAndTheKeyStaysInMemory) {
    bool with_key_available = false;
    set_ai_worker_factory(replay.factory());
    set_ai_status([&](const std::string& key) {
        with_key_available = !key.empty();
        return std::pair<bool, std::string>{!key.empty(), key.empty() ? "AI: no path" : "AI: direct Anthropic API (developer key)"};
    });
    const test::ScopedEnv no_key{"ANTHROPIC_API_KEY", nullptr};
    open();
    panel->append_ai("IF a<b THEN\nc := a & b; (* <x> *)");
    EXPECT_TRUE(chat().contains("IF a<b THEN\nc := a & b; (* <x> *)"));
    EXPECT_TRUE(panel->key_frame()->isVisibleTo(panel));
    panel->key_input()->setText("  sk-ant-SECRET-1  ");
    testing::internal::CaptureStdout();
    panel->save_key();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(with_key_available);
    EXPECT_FALSE(panel->key_frame()->isVisibleTo(panel));
    EXPECT_TRUE(panel->key_input()->text().isEmpty());
    EXPECT_TRUE(chat().endsWith("API key saved. Ready to use.\n"));
    EXPECT_FALSE(chat().contains("SECRET"));
    EXPECT_EQ(printed.find("SECRET"), std::string::npos);
}

// ---- Long messages ---------------------------------------------------------------------------

TEST(LogicAiPanel, ABubbleShowsAtMostItsBoundsAndNeverHalfACharacter) {
    const QString emoji = QString::fromUtf8("\U0001F600");
    const QString bold_a = QString::fromUtf8("\U0001D400");  // a letter: no place to break at it
    QString words;
    while (words.size() < 20000) words += QStringLiteral("pump start ");
    QString cjk;
    for (int i = 0; i < 20000; ++i) cjk += QChar(0x4e00 + i % 2000);
    const QString unbroken(2000, QLatin1Char('x'));
    const struct {
        const char* name;
        QString text;
        qsizetype shown;
    } cases[] = {
        {"short", QStringLiteral("OK"), 2},
        {"exactly the bound", words.left(MAX_BUBBLE_CHARS), MAX_BUBBLE_CHARS},
        {"words", words, MAX_BUBBLE_CHARS},
        // Every ideograph is a place to break: nothing but the length bounds them.
        {"ideographs", cjk, MAX_BUBBLE_CHARS},
        {"one long stretch", unbroken, MAX_BUBBLE_UNBROKEN_CHARS},
        {"a long stretch after words", words.left(99) + unbroken, 99 + MAX_BUBBLE_UNBROKEN_CHARS},
        {"stretches within the bound", (QString(MAX_BUBBLE_UNBROKEN_CHARS - 1, 'y') + " ").repeated(3), 3 * MAX_BUBBLE_UNBROKEN_CHARS},
        {"an emoji across the length bound", words.left(MAX_BUBBLE_CHARS - 1) + emoji + "tail", MAX_BUBBLE_CHARS - 1},
        {"a letter beyond the basic plane across the stretch bound",
         QString(MAX_BUBBLE_UNBROKEN_CHARS - 1, 'x') + bold_a + unbroken, MAX_BUBBLE_UNBROKEN_CHARS - 1},
        {"many empty lines", QString(30000, QLatin1Char('\n')), MAX_BUBBLE_LINES - 1},
        {"many short lines", QStringLiteral("ab\n").repeated(3000), 3 * MAX_BUBBLE_LINES - 1},
        {"as many lines as it takes", QStringLiteral("ab\n").repeated(MAX_BUBBLE_LINES - 1) + "ab", 3 * MAX_BUBBLE_LINES - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bubble_cut(c.text), c.shown);
    }
}

TEST(LogicAiPanel, TheWholeTextViewLaysOutOnlyWhatItShowsAndCopiesTheTextAsItWas) {
    QString text = QStringLiteral("\n\n");
    for (int i = 0; i < 20000; ++i) text += QStringLiteral("Line %1 of the reply\r\n").arg(i);
    text += QString(5000, QLatin1Char('x')) + QString::fromUtf8("\U0001F600") + "\n";
    for (int i = 0; i < 400; ++i) text += QStringLiteral("a long line of words ");
    text += QString(30000, QLatin1Char('\n')) + QStringLiteral("\rCR alone");
    text += QChar::ParagraphSeparator + QStringLiteral("last") + QChar::LineSeparator + QStringLiteral("line\n");
    FullTextView view(text);
    view.resize(600, 400);
    view.show();
    QApplication::processEvents();

    // No block is longer than a view line, short lines share blocks, and only the few in view
    // have been laid out.
    const QTextDocument* doc = view.document();
    int longest = 0;
    int laid_out = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        longest = std::max(longest, b.length() - 1);
        if (b.layout()->lineCount() > 0) ++laid_out;
    }
    EXPECT_LE(longest, FullTextView::LINE_CHARS);
    EXPECT_LT(doc->blockCount(), 2 * text.size() / FullTextView::LINE_CHARS);
    EXPECT_GT(doc->firstBlock().layout()->lineCount(), 0);
    EXPECT_LT(laid_out, 100);

    view.selectAll();
    view.copy();
    EXPECT_TRUE(QApplication::clipboard()->text() == text);
    // A part of it: from inside line 3 to inside the third view line of the broken long line.
    const QTextCursor line3 = doc->find(QStringLiteral("Line 3 of"));
    const QTextBlock xs = doc->find(QString(FullTextView::LINE_CHARS, QLatin1Char('x'))).block();
    QTextCursor c(view.document());
    c.setPosition(line3.selectionStart() + 5);
    c.setPosition(xs.next().next().position() + 10, QTextCursor::KeepAnchor);
    view.setTextCursor(c);
    view.copy();
    const qsizetype from = text.indexOf(QStringLiteral("Line 3 of")) + 5;
    const qsizetype to = text.indexOf(QLatin1Char('x')) + 2 * FullTextView::LINE_CHARS + 10;
    EXPECT_TRUE(QApplication::clipboard()->text() == text.mid(from, to - from));
}

// ---- The prompt ----------------------------------------------------------------------------

TEST(LogicAiPanel, ThePromptTemplateKeepsItsLinesAndFillsEachSlotOnce) {
    const std::string p = logic_system_prompt("", "TAGS", "UDTS");
    const auto lines = lines_of(p);
    ASSERT_EQ(lines.size(), 65u);  // 64 lines and the closing line break
    const std::pair<int, const char*> pinned[] = {
        {1, "You are an AI assistant embedded in Velquor's Logic Editor. You help engineers"},
        {4, "Only generate code using the constructs below; anything else will fail to parse."},
        {5, ""},
        {20, "    TON/TOF/TP  \u2014 inputs IN, PT; outputs Q, ET"},
        {26, "  Nth space-separated word; '' if not found), and *_TO_STRING()/STRING_TO_*() conversions,"},
        {36, "- User-defined FUNCTION_BLOCK program organization units. Only the five"},
        {57, "--- Current routine source (for context; call set_routine_source to change it) ---"},
        {58, "(empty)"},
        {60, "--- Available project tags (Name : DataType \u2014 Description) ---"},
        {61, "TAGS"},
        {63, "--- Available data types (project UDTs) ---"},
        {64, "UDTS"},
        {65, ""},
    };
    for (const auto& [n, text] : pinned) EXPECT_EQ(lines.at(n - 1), text) << "line " << n;
    for (int empty : {5, 34, 42, 56, 59, 62}) EXPECT_EQ(lines.at(empty - 1), "") << empty;
    EXPECT_NE(lines.at(2).find("NOT the full"), std::string::npos);
    // Slot names inside the routine are the user's text, not slots.
    const std::string q = logic_system_prompt("// {tag_block}\n", "T", "U");
    EXPECT_NE(q.find("\n// {tag_block}\n\n"), std::string::npos);
    EXPECT_NE(q.find("\nT\n\n"), std::string::npos);
}

TEST(LogicAiPanel, TagAndTypeBlocks) {
    EXPECT_EQ(grounded_tag_block(Json::array(), ""), "(no tags defined in this project yet)");
    EXPECT_EQ(grounded_tag_block(Json(), ""), "(no tags defined in this project yet)");
    EXPECT_EQ(grounded_tag_block(Json::array({Json{{"name", "A"}}, Json{{"name", "B"}, {"data_type", "INT"}, {"description", "d"}}}), ""),
              "A :  \u2014 \nB : INT \u2014 d");
    EXPECT_EQ(grounded_udt_block(Json::array()), "(no data types defined in this project yet)");
    EXPECT_EQ(grounded_udt_block(Json::array({Json{{"name", "Tank"}, {"source", "TYPE Tank ..."}}, Json{{"name", "Bare"}}})),
              "Tank:\nTYPE Tank ...\n\nBare:\n");
}

TEST(LogicAiPanel, TagsAreRankedOnlyBeyondTheCap) {
    struct Case {
        const char* message;
        int count;
        std::vector<std::string> first;  // the first tag lines' names
        const char* tail;                // the last line
    };
    auto make = [](int n) {
        Json tags = Json::array();
        for (int i = 0; i < n - 3; ++i) tags.push_back(Json{{"name", "Tag" + std::to_string(i)}, {"data_type", "INT"}});
        for (const char* name : {"Tank_Level", "Start_PB", "Pump_Start"}) tags.push_back(Json{{"name", name}});
        return tags;
    };
    const Case cases[] = {
        {"start the pump", 301, {"Pump_Start", "Start_PB", "Tag0"},
         "...and 1 more tag(s) not shown; ask if you need one not listed."},
        {"start the pump", 300, {"Tag0", "Tag1"}, "Pump_Start :  \u2014 "},
        {"!!! ???", 301, {"Tag0", "Tag1"}, "...and 1 more tag(s) not shown; ask if you need one not listed."},
        {"TANK tank", 302, {"Tank_Level", "Tag0"}, "...and 2 more tag(s) not shown; ask if you need one not listed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " / " + std::to_string(c.count));
        const auto lines = lines_of(grounded_tag_block(make(c.count), c.message));
        const std::size_t tag_lines = lines.size() - (lines.back().starts_with("...and ") ? 1 : 0);
        EXPECT_EQ(tag_lines, static_cast<std::size_t>(std::min(c.count, MAX_GROUNDED_TAGS)));
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_TRUE(lines.at(i).starts_with(c.first[i] + " : ")) << lines.at(i);
        EXPECT_EQ(lines.back(), c.tail);
    }
    EXPECT_EQ(tag_relevance("Pump_Start", relevance_words("start the pump")), 2);
    EXPECT_EQ(tag_relevance("Start_PB", relevance_words("start the pump")), 1);
    EXPECT_EQ(tag_relevance("Tank_Level", relevance_words("start the pump")), 0);
    EXPECT_EQ(tag_relevance("Pump1", relevance_words("pump pump 1")), 3);  // repeats count
}

// ---- The whole chain through the studio's worker --------------------------------------------

using LogicAiPanelService = test::AiPanelServiceFixture;

TEST_F(LogicAiPanelService, AToolChainRunsAgainstTheMessagesApi) {
    using Peer = test::MessagesApiPeer;
    const Json call = tool_use("toolu_1", "set_routine_source",
                               Json{{"source", "VAR_INPUT Go : BOOL; END_VAR\nVAR_OUTPUT Run : BOOL; END_VAR\nRun := Go;\n"}});
    const Json call2 = tool_use("toolu_2", "set_variable_binding", Json{{"variable_path", "Go"}, {"tag_name", "Start_PB"}});
    Peer service({Peer::reply(Peer::message(Json::array({text_block("On it."), call, call2}), "tool_use")),
                  Peer::reply(Peer::message(Json::array({text_block("Done.")})))});
    base_url.set(service.url());
    key.set("k-test");
    install_ai_service();

    Json routines = Json::array({Json{{"routine_id", 1}, {"name", "R"}, {"source", ""}}});
    const Json udts = Json::array({Json{{"name", "Tank"}, {"source", "TYPE Tank : STRUCT L : REAL; END_STRUCT END_TYPE"}}});
    RoutineEditorHooks h;
    h.tag_source = [] { return Json::array({Json{{"name", "Start_PB"}, {"data_type", "BOOL"}}}); };
    LogicRoutineEditorDialog dlg(routine_by_id(routines, Json(1)), udts, std::move(h));
    dlg.ai_button()->click();
    LogicAiPanel* panel = dlg.ai_panel();
    panel->input()->setText("copy Start_PB");
    panel->send();
    ASSERT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return panel->history().size() == 4 && !panel->request_running();
    }, std::chrono::milliseconds(20000)));
    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Json first = reqs[0].json();
    EXPECT_EQ(first["tools"], logic_tools());
    EXPECT_NE(first["system"].get<std::string>().find("Start_PB : BOOL \u2014 "), std::string::npos);
    EXPECT_NE(first["system"].get<std::string>().find("Tank:\nTYPE Tank"), std::string::npos);
    EXPECT_EQ(first["messages"], Json::array({Json{{"role", "user"}, {"content", "copy Start_PB"}}}));
    const Json second = reqs[1].json();
    ASSERT_EQ(second["messages"].size(), 3u);
    EXPECT_EQ(second["messages"][1]["content"][1], call);
    const Json& results = second["messages"][2]["content"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (Json{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "OK \u2014 no syntax errors."}}));
    EXPECT_EQ(results[1], (Json{{"type", "tool_result"}, {"tool_use_id", "toolu_2"}, {"content", "OK"}}));
    EXPECT_NE(second["system"].get<std::string>().find("Run := Go;"), std::string::npos);
    EXPECT_EQ(dlg.current_var_bindings().at("Go"), "Start_PB");
    EXPECT_EQ(ai_usage::LEDGER.runs().size(), 1u);
}

}  // namespace
}  // namespace velquor
