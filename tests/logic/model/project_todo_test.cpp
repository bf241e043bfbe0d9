/*
 * Checks the to-do list stored in a JSON file beside a project, from the path rule to the merge of
 * an AI result. The file tests work in a temporary folder: they save or hand-write a list, then
 * read back the value, the raw bytes or the reported problem. A load result without a value means
 * there is no list, while an empty list is a real answer, and the tests keep the two apart. When
 * the JSON file is absent or damaged, the checklist in PROJECT_NOTES.md of the same folder takes
 * its place. The item tests need no files and pin defaults, key order, stamps and counting.
 */
#include "logic/model/project_todo.h"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor {
namespace {

namespace todo = project_todo;
using test::read_file;
using test::TempDir;
using test::write_file;

// Returns the keys in the object's own iteration order, so a comparison with a list pins the order
// as well as the set of keys.
std::vector<std::string> keys_of(const Json& item) {
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The members an item must have, in this exact order. A new, reordered or renamed member has to be
// changed here too, since several tests compare against this list.
const std::vector<std::string> ITEM_KEYS = {"text", "done", "note", "source", "updated"};

TEST(ProjectTodoFile, TodoPathFollowsWindowsRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\Lines\\Filler.hmi", "D:\\Lines\\Filler.todo.json"},
        {"D:\\Lines\\Filler.backup.hmi", "D:\\Lines\\Filler.backup.todo.json"},
        {"D:\\Plant.old\\Filler", "D:\\Plant.old\\Filler.todo.json"},
        {"D:\\Plant.old/Filler", "D:\\Plant.old/Filler.todo.json"},
        {"/srv/plant.v2\\Filler", "/srv/plant.v2\\Filler.todo.json"},
        {"D:\\x\\Filler.", "D:\\x\\Filler.todo.json"},
        {"D:\\x\\.hmi", "D:\\x\\.hmi.todo.json"},
        {"..hmi", "..hmi.todo.json"},
        {"Filler.hmi", "Filler.todo.json"},
        {"a/b.c/", "a/b.c/.todo.json"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(todo::todo_path(in), want) << in;
}

TEST(ProjectTodoFile, SaveMatchesPythonDumpByteForByte) {
    TempDir dir;
    const std::string project = (dir / "Filler.hmi").string();
    Json items = Json::array();
    items.push_back(todo::_item("Wire the level sensor"));
    // This text needs care in JSON: letters outside ASCII, a line break, quotes, a backslash and a
    // tab.
    items.push_back(todo::_item("Tank ü at 80°\nthen \"drain\"\\", true, "done \t by hand", "user", "2025-01-02 03:04:05 by you"));
    // Members beyond the five and missing ones: written as the five, with their defaults.
    items.push_back(Json{{"id", 7}, {"text", "Alarm screen"}});
    todo::save(project, items);

    const std::string file = todo::todo_path(project);
    // The temporary name beside the target must not remain once the save has returned.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    const std::string bytes = read_file(file);
    const std::string script = (dir / "dump.py").string();
    // The script writes encoded bytes to the binary stdout, so neither the console encoding nor
    // line end translation can alter the reference text.
    write_file(script,
               "import json, sys\n"
               "with open(sys.argv[1], encoding='utf-8') as f:\n"
               "    sys.stdout.buffer.write(json.dumps(json.load(f), indent=1, ensure_ascii=False).encode('utf-8'))\n");
    // The reference is made from the saved file itself, so this line proves the layout and
    // escaping but not the content. The checks on the parsed document below cover the content.
    EXPECT_EQ(bytes, test::run_python_script(script, {file}));
    // The letters stay as raw UTF-8, while the line break becomes a backslash and an n.
    EXPECT_NE(bytes.find("ü at 80°\\nthen"), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');

    const Json doc = json_loads(bytes);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"version", "project", "items"}));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["project"], "Filler.hmi");
    ASSERT_EQ(doc["items"].size(), 3u);
    // The third item went in with an "id" and a text only. It comes back without the id and with
    // the four other members at their defaults.
    EXPECT_EQ(doc["items"][2], todo::_item("Alarm screen"));
    EXPECT_EQ(keys_of(doc["items"][2]), ITEM_KEYS);
}

TEST(ProjectTodoFile, SaveOfEmptyListWritesEmptyItems) {
    TempDir dir;
    const std::string project = (dir / "Empty.hmi").string();
    todo::save(project, Json::array());
    // Pins the layout without Python: one space of indent, no line break inside the empty list and
    // none after the closing brace.
    EXPECT_EQ(read_file(todo::todo_path(project)), "{\n \"version\": 1,\n \"project\": \"Empty.hmi\",\n \"items\": []\n}");
    const auto back = todo::load(project);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->empty());
}

TEST(ProjectTodoFile, SaveIntoMissingFolderFailsAndLeavesNoFile) {
    TempDir dir;
    const std::string project = (dir / "gone" / "Filler.hmi").string();
    try {
        // A save that returns normally reaches FAIL. An exception of another type passes the
        // handler below and fails the test as well.
        todo::save(project, Json::array({todo::_item("A")}));
        FAIL() << "save into a missing folder succeeded";
    } catch (const JsonFileError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    // The folder itself must still be absent: save does not create it on the way to its error.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(ProjectTodoFile, LoadRoundTripsAndDropsExtraMembers) {
    TempDir dir;
    const std::string project = (dir / "Filler.hmi").string();
    write_file(todo::todo_path(project),
               R"({"items": [{"id": 3, "updated": "u", "text": "A", "done": 1}, {"text": 5, "note": null}], "extra": 1})");
    const auto items = todo::load(project);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 2u);
    // Expected from done 1 and no note or source: 1 counts as true, the note is empty and the
    // source is "import". The id is gone and the keys are back in standard order.
    EXPECT_EQ((*items)[0], todo::_item("A", true, "", "import", "u"));
    EXPECT_EQ(keys_of((*items)[0]), ITEM_KEYS);
    // A numeric text becomes the string "5", and a null note counts as an empty one.
    EXPECT_EQ((*items)[1], todo::_item("5"));
}

TEST(ProjectTodoFile, EmptyItemsLoadAsEmptyListWithoutReadingNotes) {
    TempDir dir;
    const std::string project = (dir / "P.hmi").string();
    // The notes hold one open item, so a load that wrongly fell through to them would return a
    // list of one instead of an empty list.
    write_file(dir / "PROJECT_NOTES.md", "## Still to do\n- [ ] From notes\n");
    // A missing "items" and the empty-like values null, 0, "", {} and false all mean an empty
    // list. Their non-empty counterparts, such as 3 or true, are damage and are tested further
    // down.
    for (const char* text : {R"({"version": 1, "project": "P.hmi"})", R"({"items": null})", R"({"items": []})",
                             R"({"items": 0})", R"({"items": ""})", R"({"items": {}})", R"({"items": false})"}) {
        write_file(todo::todo_path(project), text);
        const auto items = todo::load(project);
        ASSERT_TRUE(items.has_value()) << text;
        EXPECT_TRUE(items->empty()) << text;
        EXPECT_EQ(todo::file_problem(project), "") << text;
    }
}

TEST(ProjectTodoFile, ByteOrderMarkIsAccepted) {
    TempDir dir;
    const std::string project = (dir / "P.hmi").string();
    // The three bytes before the brace are the UTF-8 byte order mark, which some Windows editors
    // put at the start of a file.
    write_file(todo::todo_path(project), "\xEF\xBB\xBF{\"items\": [{\"text\": \"Kept\", \"done\": true}]}");
    const auto items = todo::load(project);
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0], todo::_item("Kept", true));
}

// A damaged file counts as absent: the notes decide, and without notes there is no list.
TEST(ProjectTodoFile, DamagedFileFallsBackToNotesAndIsReported) {
    // Each file text is paired with a part of the problem message it must give. One bad item
    // spoils the whole file: in the first case the item "good" is not loaded either.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"items": [{"text": "good"}, {"note": "no text"}]})", "an item has no text"},
        {R"({"items": [)", "not valid JSON"},
        {"{\"items\": [{\"text\": \"\xff\"}]}", "not valid JSON"},
        {R"({"items": 3})", "\"items\" is not a list"},
        {R"({"items": true})", "\"items\" is not a list"},
        {R"({"items": "x"})", "\"items\" is not a list"},
        {R"({"items": {"text": "x"}})", "\"items\" is not a list"},
        {R"({"items": ["x"]})", "an item is not a JSON object"},
        {R"([1, 2])", "no JSON object"},
    };
    for (const auto& [text, problem] : cases) {
        // A new folder for each case, because the notes written at the end of one pass would
        // otherwise answer the first load of the next.
        TempDir dir;
        const std::string project = (dir / "P.hmi").string();
        write_file(todo::todo_path(project), text);
        test::LogCapture log;
        EXPECT_FALSE(todo::load(project).has_value()) << text;
        EXPECT_NE(todo::file_problem(project).find(problem), std::string::npos) << text << ": " << todo::file_problem(project);
        // Counted after both load and file_problem have run, so the two together may log the
        // warning just once.
        EXPECT_EQ(log.count("velquor.todo", "WARNING", "cannot be used"), 1) << text;

        write_file(dir / "PROJECT_NOTES.md", "## Still to do\n- [x] From notes\n");
        // The damaged file is still in place here. Only the notes are new, so they must be the
        // source of this list.
        const auto notes = todo::load(project);
        ASSERT_TRUE(notes.has_value()) << text;
        EXPECT_EQ(*notes, Json::array({todo::_item("From notes", true)})) << text;
    }
}

TEST(ProjectTodoFile, SaveKeepsAnUnusableFileAside) {
    TempDir dir;
    const std::string project = (dir / "P.hmi").string();
    const std::string file = todo::todo_path(project);
    const std::string damaged = R"({"items": [{"text": "mine", "done": true}, {"note": "half edited"}]})";
    write_file(file, damaged);
    // Asked while no copy exists yet, so the answer is the plain ".bad" name.
    EXPECT_EQ(todo::bad_path(project), file + ".bad");
    todo::save(project, Json::array({todo::_item("new")}));
    // The copy must hold the damaged text unchanged, including the item that was still readable.
    EXPECT_EQ(read_file(file + ".bad"), damaged);
    EXPECT_EQ(todo::file_problem(project), "");

    // A good file is replaced without a copy; a second damaged one does not overwrite the first copy.
    todo::save(project, Json::array());
    EXPECT_FALSE(std::filesystem::exists(file + ".bad.2"));
    // Damages the file again while the first copy exists, which forces the next save to pick the
    // numbered name.
    write_file(file, "{oops");
    todo::save(project, Json::array());
    EXPECT_EQ(read_file(file + ".bad"), damaged);
    EXPECT_EQ(read_file(file + ".bad.2"), "{oops");
}

TEST(ProjectTodoFile, EmptyPathGivesNoValueEvenWithNotesInCurrentFolder) {
    TempDir dir;
    write_file(dir / "PROJECT_NOTES.md", "## Still to do\n- [ ] A\n");
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is put back before the first assertion,
    // because a failing ASSERT leaves the test at once and later tests would run in the wrong
    // folder.
    std::filesystem::current_path(dir.path());
    const auto empty = todo::load("");
    const auto bare = todo::load("Bare.hmi");  // no folder part: the current folder's notes
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(empty.has_value());
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(*bare, Json::array({todo::_item("A")}));
}

TEST(ProjectTodoFile, NotesChecklistVariants) {
    struct Case {
        const char* notes;
        std::optional<Json> want;
    };
    // The heading must be exact apart from trailing blanks. Its section runs to the next "## "
    // heading; "###" and "#" lines do not end it, and a second section of the same name is
    // ignored. LF, CRLF and a lone CR all end a line. Of the nine near-miss lines in the fifth
    // case just one makes an item, with an empty text. A byte that is not UTF-8 becomes the
    // replacement character.
    const Case cases[] = {
        {"## Still to do\n- [ ] A\n  - [X] B\n## Later\n- [ ] C\n", Json::array({todo::_item("A"), todo::_item("B", true)})},
        {"## Still to do\r\n- [ ] A\r\n\t- [x] B  \r\n", Json::array({todo::_item("A"), todo::_item("B", true)})},
        {"## Still to do\r- [ ] A\r## Done\r- [ ] C", Json::array({todo::_item("A")})},
        {"# Notes\n## Still to do  \n### Screens\n- [ ] A\n# Top\n- [x] B\n", Json::array({todo::_item("A"), todo::_item("B", true)})},
        {"## Still to do\n- [ ] \n- [ ]\n- [ ]x\n-  [ ] two spaces\n-[ ] none\n* [ ] star\n- [] empty\n- [y] other\nprose\n",
         Json::array({todo::_item("")})},
        {"## Still to do (3)\n- [ ] A\n", std::nullopt},
        {"## Still to do:\n- [ ] A\n", std::nullopt},
        {" ## Still to do\n- [ ] A\n", std::nullopt},
        {"## still to do\n- [ ] A\n", std::nullopt},
        {"## Still to do\nNothing left.\n", std::nullopt},
        {"- [ ] A\n", std::nullopt},
        {"## Still to do\n- [ ] first\n## Still to do\n- [ ] second\n", Json::array({todo::_item("first")})},
        {"## Still to do\n- [ ] Caf\xe9\n", Json::array({todo::_item("Caf\xEF\xBF\xBD")})},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "PROJECT_NOTES.md", c.notes);
        const auto got = todo::load((dir / "P.hmi").string());
        // A section without checklist lines must give no value at all, not an empty list.
        if (!c.want) {
            EXPECT_FALSE(got.has_value()) << c.notes;
        } else {
            ASSERT_TRUE(got.has_value()) << c.notes;
            EXPECT_EQ(*got, *c.want) << c.notes;
        }
    }
}

TEST(ProjectTodoItems, ItemMakesFiveKeysInOrder) {
    const Json plain = todo::_item("A");
    EXPECT_EQ(keys_of(plain), ITEM_KEYS);
    EXPECT_EQ(plain, (Json{{"text", "A"}, {"done", false}, {"note", ""}, {"source", "import"}, {"updated", ""}}));
    // A number as text is turned into a string; null for done and note gives false and "".
    EXPECT_EQ(todo::_item(42, nullptr, nullptr)["text"], "42");
    EXPECT_EQ(todo::_item(42, nullptr, nullptr)["done"], false);
    EXPECT_EQ(todo::_item(42, nullptr, nullptr)["note"], "");
    // Done follows truthiness, so a non-empty string is true while 0 and "" are false.
    EXPECT_EQ(todo::_item("A", "yes")["done"], true);
    EXPECT_EQ(todo::_item("A", 0)["done"], false);
    EXPECT_EQ(todo::_item("A", "")["done"], false);
}

TEST(ProjectTodoItems, FromImportKeepsEveryText) {
    EXPECT_EQ(todo::from_import(Json::array()), Json::array());
    const Json texts = Json::array({"", "B", "B"});
    const Json items = todo::from_import(texts);
    // One item for each text, in order: the empty text and the repeated "B" are neither skipped
    // nor joined.
    EXPECT_EQ(items, Json::array({todo::_item(""), todo::_item("B"), todo::_item("B")}));
    EXPECT_EQ(texts, Json::array({"", "B", "B"}));
}

TEST(ProjectTodoItems, StampHasDateTimeAndName) {
    const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} by (AI|you))");
    // The date and time take 19 characters and " by " takes 4, so "AI" gives 25 and "you" gives
    // 26.
    for (const auto& [by, length] : {std::pair<std::string, std::size_t>{"AI", 25}, {"you", 26}}) {
        const std::string s = todo::stamp(by);
        EXPECT_EQ(s.size(), length) << s;
        EXPECT_TRUE(std::regex_match(s, form)) << s;
        EXPECT_EQ(s.substr(s.size() - by.size() - 4), " by " + by);
    }
}

TEST(ProjectTodoItems, Counts) {
    EXPECT_EQ(todo::counts(Json::array()), std::make_pair(0, 0));
    // The pair is open items, then all items. One of the three is done, and the item without a
    // "done" member counts as open, which gives 2 and 3.
    EXPECT_EQ(todo::counts(Json::array({Json{{"text", "no done"}}, todo::_item("d", true), todo::_item("o")})),
              std::make_pair(2, 3));
}

TEST(ProjectTodoItems, MergeAiResultStampsChangedItemsByPosition) {
    const Json before = Json::array({
        todo::_item("ticked by AI"),
        todo::_item("noted by AI", false, "old"),
        todo::_item("untouched", false, "", "user", "2025-01-01 00:00:00 by you"),
        todo::_item("ticked and unticked"),
        todo::_item("dropped"),
    });
    // Items are matched by position, so the removed one is the last; the indexes 0 to 3 still mean
    // the same item in both lists.
    Json after = before;
    after[0]["done"] = true;
    after[1]["note"] = "new";
    // Clearing the stamp alone is not a change to the item, and the merge must restore the old
    // stamp.
    after[2]["updated"] = "";
    after.erase(4);
    const Json before_copy = before;
    const Json after_copy = after;

    const Json merged = todo::merge_ai_result(before, after);
    ASSERT_EQ(merged.size(), 4u);
    const std::regex by_ai(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} by AI)");
    EXPECT_TRUE(std::regex_match(merged[0]["updated"].get<std::string>(), by_ai));
    EXPECT_EQ(merged[0]["done"], true);
    EXPECT_TRUE(std::regex_match(merged[1]["updated"].get<std::string>(), by_ai));
    EXPECT_EQ(merged[1]["note"], "new");
    EXPECT_EQ(merged[2]["updated"], "2025-01-01 00:00:00 by you");
    EXPECT_EQ(merged[2]["source"], "user");
    // Neither done nor note differs here, so the item stays as it was, with its empty stamp.
    EXPECT_EQ(merged[3], before[3]);
    for (const Json& item : merged) EXPECT_EQ(keys_of(item), ITEM_KEYS);
    EXPECT_EQ(before, before_copy);
    EXPECT_EQ(after, after_copy);
}

// With nothing to compare against, an item that arrives done is stamped, and 25 characters is the
// length of a stamp by AI. An open one keeps the "updated" it came with.
TEST(ProjectTodoItems, MergeAiResultPastTheEndOfBefore) {
    const Json after = Json::array({Json{{"text", "new"}, {"done", true}}, Json{{"text", "open"}, {"updated", "x"}}});
    const Json merged = todo::merge_ai_result(Json::array(), after);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0]["source"], "import");
    EXPECT_EQ(merged[0]["updated"].get<std::string>().size(), 25u);
    EXPECT_EQ(merged[1]["updated"], "x");
}

}  // namespace
}  // namespace velquor
