// The AI panel's system prompt over a large project (20,000 tags ranked, a stable sort, 300
// kept), the live value text of a structure holding ten 1,000-element arrays, and what a reply of
// 1 MB costs the GUI thread in each of the three AI panels (canvas, routine, ladder) served by the
// Messages API stand-in: one bubble's layout, and the longest stall that a 5 ms heartbeat timer
// sees while the reply arrives and shows, during later tool passes and while its whole text is
// opened and scrolled through.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/json.h"
#include "logic/st/logic_value_format.h"
#include "hmi/ai/ai_assistant_panel.h"
#include "builder/ai/ai_client.h"
#include "hmi/canvas/canvas.h"
#include "hmi/ladder/ladder_ai_panel.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/qt_text.h"
#include "peers/messages_api_peer.h"
#include "support/long_texts.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

// The two words of a name repeat every 64 tags and the index keeps each name unique: i = 10 gives
// words[2], words[1] and so "Tank_Start_10". Many tags therefore share words with the message in
// BM_SystemPrompt20kTags.
Json many_tags() {
    static const char* const words[] = {"Pump", "Start", "Tank", "Level", "Valve", "Motor", "Run", "Fault"};
    Json tags = Json::array();
    for (int i = 0; i < 20000; ++i)
        tags.push_back(Json{{"name", std::string(words[i % 8]) + "_" + words[(i / 8) % 8] + "_" + std::to_string(i)},
                            {"data_type", "REAL"},
                            {"description", "Tag number " + std::to_string(i)}});
    return tags;
}

logic::StValue big_structure() {
    std::vector<logic::StructValue::Member> members;
    for (int m = 0; m < 10; ++m) {
        // A new vector for each member, since make_array takes it by move; in total the structure
        // holds 10,000 values.
        std::vector<logic::StValue> items(1000, logic::StValue(1.25));
        members.emplace_back("A" + std::to_string(m), logic::StValue(logic::make_array(std::move(items), 1)));
    }
    return logic::StValue(logic::make_struct(std::move(members)));
}

// The panel's own prompt builder, inside a real panel of a routine with 20,000 tags.
std::unique_ptr<LogicAiPanel> panel_with(const Json& tags) {
    RoutineAiHooks hooks;
    hooks.get_source = [] { return QString("VAR_INPUT Start : BOOL; END_VAR\n"); };
    // Captures the caller's array by reference, so `tags` must outlive the panel; figures()
    // declares it first for that reason. Each call returns a copy of the whole array.
    hooks.tag_source = [&tags] { return tags; };
    auto panel = std::make_unique<LogicAiPanel>(std::move(hooks));
    return panel;
}

void BM_SystemPrompt20kTags(benchmark::State& state) {
    const Json tags = many_tags();
    const std::string message = "start the pump when the tank level is low";
    // Calls the prompt's building blocks directly, with an empty first argument and no UDTs, so no
    // panel is needed; figures() times the same prompt through a real panel.
    for (auto _ : state) benchmark::DoNotOptimize(logic_system_prompt(
        "", grounded_tag_block(tags, message), grounded_udt_block(Json::array())));
}
BENCHMARK(BM_SystemPrompt20kTags)->Unit(benchmark::kMillisecond);

void BM_FormatBigStructure(benchmark::State& state) {
    const logic::StValue v = big_structure();
    for (auto _ : state) benchmark::DoNotOptimize(logic::fmt_logic_value(v));
}
BENCHMARK(BM_FormatBigStructure)->Unit(benchmark::kMicrosecond);

// ---- A reply of 1 MB ------------------------------------------------------------------------

using Peer = velquor::test::MessagesApiPeer;

using velquor::test::megabyte_text;

// The longest gap between two ticks of a 5 ms timer on the GUI thread while `until` is false.
double longest_stall_ms(const std::function<bool()>& until, const std::function<void()>& start = {}) {
    // A blocked GUI thread can't deliver ticks, so a stall shows as a long gap between two of
    // them. Ticks at 5, 10 and 90 ms with the end at 93 ms give gaps of 5, 5, 80 and 3, and 80 is
    // returned. An idle thread still reads about 5 ms, the timer's own interval.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    beat.start();
    // Runs with the clock and timer already going, so work that `start` does before it returns
    // counts towards the first gap. It also comes before the first call of `until`, which for a
    // request would otherwise see nothing running and end the loop at once.
    if (start) start();
    while (!until()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    // The stretch since the last tick counts too; without it a stall at the very end, with no tick
    // after it, would be lost.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

// The stop reason steers the panel: "end_turn" finishes the exchange, while "tool_use" asks it to
// run the tool and send the result in another request.
Peer::Step answer(Json content, const std::string& stop = "end_turn") {
    return Peer::reply(Peer::message(std::move(content), stop));
}

// Longest stalls in milliseconds, one for each phase that stalls_in measures.
struct Stalls {
    double reply = 0, passes = 0, whole_text = 0;
};

// The order matters: the first message uses up the script's 1 MB reply, the second its three tool
// calls and closing text, and only then is there a long text to open. The panel must be shown, or
// there would be no layout or painting to measure.
Stalls stalls_in(LogicAiPanel& panel) {
    panel.resize(320, 700);
    panel.show();
    QApplication::processEvents();
    const auto say = [&](const char* text) {
        return [&panel, text] {
            panel.input()->setText(text);
            panel.send();
        };
    };
    const auto idle = [&panel] { return !panel.request_running(); };
    Stalls s;
    s.reply = longest_stall_ms(idle, say("Explain everything"));
    s.passes = longest_stall_ms(idle, say("What is on the screen?"));
    QElapsedTimer open_for;
    QDialog* view = nullptr;
    // Watches for 500 ms after the view opens; the jump to the end comes at 200 ms, which leaves
    // some 300 ms for the work it causes.
    s.whole_text = longest_stall_ms([&] { return open_for.isValid() && open_for.elapsed() > 500; }, [&] {
        view = panel.show_full_text(0);
        open_for.start();
        // With no dialog or no text view the scroll is skipped and the wait still ends after 500
        // ms. Passing `text` as the context drops the timer shot if the view is destroyed first.
        if (auto* text = view ? view->findChild<FullTextView*>() : nullptr)
            QTimer::singleShot(200, text, [text] { text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum()); });
    });
    if (view) view->close();
    QApplication::processEvents();
    return s;
}

void long_reply_figures() {
    ::unsetenv("ANTHROPIC_API_KEY");
    ai_client::set_local_gateway_port(Peer::refused_port());
    install_ai_service();
    const std::string big = megabyte_text();
    const Json listing = Json::array({Json{{"type", "tool_use"}, {"id", "toolu_l"}, {"name", "list_widgets"}, {"input", Json::object()}}});
    // Builds a new list of five replies for each panel, so all three panels go through the same
    // exchange.
    const auto script = [&] {
        return std::vector<Peer::Step>{answer(Json::array({Json{{"type", "text"}, {"text", big}}})),
                                       answer(listing, "tool_use"), answer(listing, "tool_use"), answer(listing, "tool_use"),
                                       answer(Json::array({Json{{"type", "text"}, {"text", "Nothing is on the screen."}}}))};
    };
    const auto report = [](const char* name, const Stalls& s) {
        std::printf("%s, longest GUI stall: reply of 1 MB %.0f ms, three later tool passes %.0f ms, its whole text "
                    "opened and scrolled %.0f ms (target < 100 ms each)\n",
                    name, s.reply, s.passes, s.whole_text);
    };
    {
        // Declared before the panel and so destroyed after it: the server is still there while the
        // panel shuts down. The same holds in the two blocks below.
        Peer peer(script());
        ::setenv("VELQUOR_AI_URL", peer.url().c_str(), 1);
        Canvas canvas;
        canvas.resize(1200, 800);
        canvas.save_snapshot();
        AIAssistantPanel panel(&canvas);
        report("canvas AI assistant", stalls_in(panel));
    }
    {
        Peer peer(script());
        ::setenv("VELQUOR_AI_URL", peer.url().c_str(), 1);
        LogicAiPanel panel{RoutineAiHooks{}};
        report("routine editor's AI panel", stalls_in(panel));
    }
    {
        Peer peer(script());
        ::setenv("VELQUOR_AI_URL", peer.url().c_str(), 1);
        LadderAiPanel panel{LadderAiHooks{}};
        report("ladder AI panel", stalls_in(panel));
    }
    ::unsetenv("VELQUOR_AI_URL");
    clear_ai_service();

    // One bubble of the reply, as the chat lays it out, for texts of each kind.
    QString words;
    while (words.size() < (1 << 20)) words += QStringLiteral("pump start tank level ");
    QString ideographs;
    // Cycles through 2,000 different characters from U+4E00 to U+55CF. Such text has no spaces but
    // may break between almost any two characters, unlike the run of 'x' below.
    for (int i = 0; i < (1 << 20); ++i) ideographs += QChar(0x4e00 + i % 2000);
    const struct {
        const char* name;
        QString text;
    } kinds[] = {{"words", words}, {"ideographs", ideographs}, {"no place to break", QString(1 << 20, 'x')},
                 {"empty lines", QString(1 << 20, '\n')}, {"as the AI sent it", to_qstring(big)}};
    for (const auto& k : kinds) {
        // A new panel for each kind, so bubbles of one kind don't weigh on the next. Within a kind
        // the five runs append to the same panel, and later ones have the earlier bubbles above
        // them.
        LogicAiPanel panel{RoutineAiHooks{}};
        panel.resize(320, 700);
        panel.show();
        QApplication::processEvents();
        const double s = bench::best_of(5, [&] {
            panel.append_ai(k.text);
            // Part of the timed work, because Qt posts layout and paint requests as events;
            // without this pass most of the cost would fall outside the figure.
            QApplication::processEvents();
        });
        std::printf("one bubble of a 1 MB reply (%s): %.1f ms (target < 50 ms)\n", k.name, s * 1e3);
        // Each run builds, shows and destroys its own view, so nothing laid out earlier is reused.
        const double v = bench::best_of(3, [&] {
            FullTextView view(k.text);
            view.resize(700, 500);
            view.show();
            QApplication::processEvents();
        });
        std::printf("its whole text in the view (%s): %.1f ms (target < 50 ms)\n", k.name, v * 1e3);
    }
}

void figures() {
    const Json tags = many_tags();
    auto panel = panel_with(tags);
    const double prompt_s = bench::best_of(20, [&] { benchmark::DoNotOptimize(panel->build_system_prompt()); });
    const logic::StValue v = big_structure();
    const double fmt_s = bench::best_of(200, [&] { benchmark::DoNotOptimize(logic::fmt_logic_value(v)); });
    std::printf("system prompt, 20000 tags: %.2f ms (target < 20 ms)\n", prompt_s * 1e3);
    std::printf("value text, structure of ten 1000-element arrays: %.2f us (target < 50 us)\n", fmt_s * 1e6);
    long_reply_figures();
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, figures); }
