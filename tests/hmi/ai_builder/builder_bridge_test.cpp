// The builder window's bridge: questions and pictures asked for on a worker thread are served on
// the GUI thread and handed back; the question boxes show the model's text as plain text; closing
// the bridge releases a waiting worker at once. Then the design notes and brief folder that the
// window finds beside a project.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "hmi/ai_builder/dialog.h"
#include "builder/ai/workspace.h"
#include "hmi/ai_builder/worker_thread.h"
#include "support/modal_boxes.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BridgeClosed;
using ai_builder::GuiBridge;
using ai_builder::NO_ANSWER_TEXT;
using ai_builder::OWN_ANSWER_ITEM;

using test::InputAnswerer;
using test::SeenInput;

// Scripts the user's side of each question box and checks what the worker thread gets back. An
// InputAnswerer holds one action for each expected box, in the order the boxes open, and keeps
// what each box showed in seen. It has to exist before on_worker_thread is called, because the
// boxes open during that call. The folder tests need no window: they write files into a temporary
// folder and look at the paths and texts that come back.
const InputAnswerer::Action accept = InputAnswerer::accept;
const InputAnswerer::Action cancel = InputAnswerer::cancel;
// Serves both kinds of box: it picks an entry from a list or fills in the free text.
InputAnswerer::Action answer(const QString& text) { return InputAnswerer::answer(text); }

TEST(BuilderDialogBridge, QuestionsOfferTheOptionsThenAFreeAnswer) {
    const QStringList ab{"A", "B", OWN_ANSWER_ITEM};
    // Typed text comes back untouched, outer blanks and line breaks included, unless it is nothing
    // but white space, which counts as no answer. Cancelling the free box does not lead back to
    // the list: it ends the question with NO_ANSWER_TEXT, as cancelling the list does.
    const struct {
        std::vector<std::string> options;
        std::vector<InputAnswerer::Action> actions;
        std::string expected;
        // Two only when the free-answer item was picked from the list.
        std::size_t boxes;
    } cases[] = {
        {{"A", "B"}, {accept}, "A", 1},
        {{"A", "B"}, {answer("B")}, "B", 1},
        {{"A", "B"}, {answer(OWN_ANSWER_ITEM), answer("  my own\nanswer ")}, "  my own\nanswer ", 2},
        {{"A", "B"}, {answer(OWN_ANSWER_ITEM), cancel}, NO_ANSWER_TEXT, 2},
        {{"A", "B"}, {cancel}, NO_ANSWER_TEXT, 1},
        {{"A", "B"}, {answer(OWN_ANSWER_ITEM), answer(" \n\t ")}, NO_ANSWER_TEXT, 2},
        {{}, {answer("two pumps")}, "two pumps", 1},
        {{}, {answer("   ")}, NO_ANSWER_TEXT, 1},
        {{}, {cancel}, NO_ANSWER_TEXT, 1},
        // An option spelled like the free-answer item opens the free box too.
        {{OWN_ANSWER_ITEM}, {accept, answer("typed")}, "typed", 2},
    };
    for (const auto& c : cases) {
        QDialog window;
        GuiBridge bridge(&window);
        InputAnswerer answerer(c.actions);
        const std::string got = on_worker_thread<std::string>([&] { return bridge.ask("How many pumps?", c.options); });
        EXPECT_EQ(got, c.expected);
        // Stops the test here on a wrong count, since front() and back() below need at least one
        // box.
        ASSERT_EQ(answerer.seen.size(), c.boxes) << c.expected;
        const SeenInput& first = answerer.seen.front();
        EXPECT_EQ(first.title, "AI Project Builder asks");
        EXPECT_EQ(first.label, "How many pumps?");
        if (c.options == std::vector<std::string>{"A", "B"}) {
            EXPECT_EQ(first.items, ab);
            // The first option is preselected, which is why accepting the box untouched returns
            // "A" in the first case.
            EXPECT_EQ(first.selected, "A");
            EXPECT_FALSE(first.editable);
        }
        // The last box is the multi-line one when there were no options or when a second box
        // opened; a list answered directly is not.
        EXPECT_EQ(answerer.seen.back().multi_line, c.options.empty() || c.boxes == 2);
    }
}

TEST(BuilderDialogBridge, TheQuestionIsShownAsPlainText) {
    const std::string question = "<b>Pick</b> <a href='http://127.0.0.1/'>one</a><img src=file:///etc/hostname>";
    // No options brings up the free text box and one option the list, so both kinds are checked
    // for the same question.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
        QDialog window;
        GuiBridge bridge(&window);
        InputAnswerer answerer({answer("y")});
        on_worker_thread<std::string>([&] { return bridge.ask(question, options); });
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].label.toStdString(), question);
        // With this format a Qt label shows the tags as characters instead of building a link or
        // loading the image.
        EXPECT_EQ(answerer.seen[0].label_format, Qt::PlainText);
    }
}

TEST(BuilderDialogBridge, RefusesTheGuiThreadAndCarriesDrawingErrorsToTheWorker) {
    QDialog window;
    GuiBridge bridge(&window);
    // The test body runs on the GUI thread. A request made there would wait for the very thread
    // that has to serve it, so both calls throw at once.
    EXPECT_THROW(bridge.ask("q", {}), std::logic_error);
    EXPECT_THROW(bridge.render(Json::object(), "MAIN"), std::logic_error);

    // There is no "screens" member, so drawing fails on the GUI thread; the worker receives the
    // error with its own type.
    const Json no_screens = Json{{"screen_grid", Json::object()}};
    EXPECT_THROW(on_worker_thread<std::string>([&] { return bridge.render(no_screens, "MAIN"); }),
                 ai_builder::MissingKeyError);
    Json project = Json::object();
    project["screens"] = Json::array({Json{{"name", "MAIN"}, {"canvas", Json{{"widgets", Json::array()}}}}});
    project["screen_grid"] = Json{{"zone_cols", 4}, {"zone_rows", 3}, {"zone_w", 256}, {"zone_h", 200}};
    const auto renderer = bridge.renderer();
    // The screen is named MAIN and asked for as "main", so the name is matched without regard to
    // case.
    const std::string png = on_worker_thread<std::string>([&] { return renderer(project, "main"); });
    // Compares the eight-byte signature that starts every PNG, not the picture itself.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(BuilderDialogBridge, ClosingReleasesAWaitingWorkerAndRefusesLaterRequests) {
    auto window = std::make_unique<QDialog>();
    // Owned by the window as its parent, so there is no delete here.
    auto* bridge = new GuiBridge(window.get());
    // Closes the bridge from inside the open box instead of answering, while the worker is still
    // waiting.
    InputAnswerer answerer({[&](QInputDialog&) { bridge->close(); }});
    const auto ask = bridge->asker();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(on_worker_thread<std::string>([&] { return ask("Still there?", {}); }), BridgeClosed);
    // The generous limit tells a prompt release from a worker that sits out a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(answerer.seen.size(), 1u);
    // The box the question showed in has gone.
    QApplication::processEvents();
    EXPECT_EQ(qobject_cast<QInputDialog*>(QApplication::activeModalWidget()), nullptr);
    // No box opens this time: the answerer has no second action, and the closed bridge refuses the
    // request by itself.
    EXPECT_THROW(on_worker_thread<std::string>([&] { return ask("again", {}); }), BridgeClosed);

    // The callables outlive the window and its bridge without touching them.
    const auto render = bridge->renderer();
    // Deletes the bridge along with the window. The bridge pointer dangles from here on, so only
    // the two callables are used.
    window.reset();
    EXPECT_THROW(on_worker_thread<std::string>([&] { return ask("after", {}); }), BridgeClosed);
    EXPECT_THROW(on_worker_thread<std::string>([&] { return render(Json::object(), "MAIN"); }), BridgeClosed);
}

// ---- Files beside the project ----

TEST(BuilderDialogFolders, DesignNotesBesideTheProjectWinAndEmptyPlacesAreSkipped) {
    // The file beside the project decides as soon as it exists, even when it is blank: the second
    // case gives an empty text, not the brief's notes. The brief folder counts only when there is
    // no such file. Line ends become \n and outer white space is cut.
    test::TempDir dir;
    const auto project = dir.path() / "plant" / "Line1.hmi";
    const auto brief = dir.path() / "brief";
    const auto notes_beside = project.parent_path() / "AI_DESIGN_NOTES.md";
    const auto notes_brief = brief / "AI_DESIGN_NOTES.md";
    test::write_file(project, "{}");
    test::write_file(brief / "brief.json", "{}");
    const struct {
        const char* beside;  // nullptr: no file
        const char* in_brief;
        std::string expected;
    } cases[] = {
        {"  Pumps alternate weekly.\r\nNo horn at night. \n", "brief notes", "Pumps alternate weekly.\nNo horn at night."},
        {" \n\t", "brief notes", ""},
        {nullptr, "\n Brief notes\n", "Brief notes"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote; removing a file that is not there is no error.
        std::filesystem::remove(notes_beside);
        std::filesystem::remove(notes_brief);
        if (c.beside) test::write_file(notes_beside, c.beside);
        if (c.in_brief) test::write_file(notes_brief, c.in_brief);
        EXPECT_EQ(ai_builder::design_notes_for(project.string(), brief.string()), c.expected);
    }

    // Without a brief folder nothing is read from the folder the studio runs in, while a relative
    // project path still finds its own notes there.
    const auto cwd = std::filesystem::current_path();
    test::write_file(dir.path() / "AI_DESIGN_NOTES.md", "from the working folder");
    std::filesystem::current_path(dir.path());
    // The last case left no notes beside the project, so any text here could only come from the
    // working folder.
    const std::string no_brief = ai_builder::design_notes_for(project.string(), "");
    const std::string relative = ai_builder::design_notes_for("Line0.hmi", "");
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is removed.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(no_brief, "");
    EXPECT_EQ(relative, "from the working folder");

    // The byte 0xff never occurs in UTF-8. Such notes raise an error instead of being skipped in
    // favour of the brief's.
    test::write_file(notes_beside, std::string("bad \xff byte"));
    EXPECT_THROW(ai_builder::design_notes_for(project.string(), brief.string()), Utf8Error);
}

TEST(BuilderDialogFolders, BriefFolderComesFromTheRecordOnlyWhenItHoldsABrief) {
    test::TempDir dir;
    const auto project = dir.path() / "Line1.hmi";
    const auto brief = dir.path() / "brief folder";
    const auto empty = dir.path() / "empty";
    test::write_file(brief / "brief.json", "{}");
    std::filesystem::create_directories(empty);
    const auto record = dir.path() / "brief_applied.json";
    // Written through Json so that the path is quoted and its backslashes, if it has any, are
    // escaped.
    const std::string brief_text = Json(brief.string()).dump();
    // Every unusable record gives an empty path and no exception. The byte-order mark and list
    // cases name the good folder, so it is the form of the record that rules them out.
    const struct {
        const char* what;
        std::string record;  // "-": no record
        std::string expected;
    } cases[] = {
        {"no record", "-", ""},
        {"not JSON", "{brief_folder:", ""},
        {"not UTF-8", std::string("{\"brief_folder\": \"\xff\"}"), ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"brief_folder\": " + brief_text + "}", ""},
        {"no member", "{}", ""},
        {"empty member", R"({"brief_folder": ""})", ""},
        {"null member", R"({"brief_folder": null})", ""},
        {"a number", R"({"brief_folder": 5})", ""},
        {"a list", "[" + brief_text + "]", ""},
        {"folder without brief.json", "{\"brief_folder\": " + Json(empty.string()).dump() + "}", ""},
        {"folder with brief.json", "{\"brief_folder\": " + brief_text + "}", brief.string()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(record);
        if (c.record != "-") test::write_file(record, c.record);
        // Line1.hmi is never created in this test: the record is found from the project's path
        // alone.
        EXPECT_EQ(ai_builder::brief_dir_for(project.string()), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace velquor::ai_builder_test
