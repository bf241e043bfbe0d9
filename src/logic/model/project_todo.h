#pragma once
// A project's to-do list: what the brief import left unbuilt, what an AI builder run left open
// and the user's own items. It lives in "<project without extension>.todo.json" beside the
// project file; projects made before that file existed keep it as the "## Still to do" checklist
// of PROJECT_NOTES.md. Paths follow Windows rules: "\" and "/" both separate folders. Nothing
// here keeps state between calls or uses the GUI.
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace velquor::project_todo {

// The to-do file of a project: the project path with its extension cut, plus ".todo.json".
std::string todo_path(const std::string& project_path);

// The list (a Json array of items, possibly empty), or no value when the project has no list:
// no usable to-do file and no checklist in PROJECT_NOTES.md. An empty path gives no value. A
// to-do file that exists but cannot be used is logged and counts as absent; see `file_problem`.
std::optional<Json> load(const std::string& project_path);

// Why the project's list is not read at all: its to-do file, or with none there its notes file,
// is another user's or one that others can write ("The to-do file <path> is refused (<why>)").
// Empty when neither is refused.
std::string refusal(const std::string& project_path);

// Why the project's to-do file cannot be used ("not valid JSON: ...", "an item has no text"), or
// empty when it is usable or missing. The next `save` keeps such a file as `bad_path`.
std::string file_problem(const std::string& project_path);
// Where `save` keeps an unusable to-do file before replacing it (".bad", ".bad.2", ... so that an
// earlier kept copy is not overwritten).
std::string bad_path(const std::string& project_path);

// Writes {"version": 1, "project": <file name>, "items": [...]} with a one-space indent and
// non-ASCII left as is, through "<to-do file>.tmp" and one replace. Every entry is written as
// exactly the five item members. Throws JsonFileError (the system's reason in its text) when
// the file cannot be written; the previous file then stays as it was.
void save(const std::string& project_path, const Json& items);

// The one maker of an item: {"text", "done", "note", "source", "updated"} in this order. A text
// that is no string is stored as its text form, done as its truth value, an empty note for a
// false one.
Json _item(const Json& text, const Json& done = false, const Json& note = "",
           const Json& source = "import", const Json& updated = "");

// One not-done import item per text, in order, none skipped.
Json from_import(const Json& texts);

// "%Y-%m-%d %H:%M:%S by <by>" in local time.
std::string stamp(const std::string& by);

// The AI builder's working list taken back at Save: new items, matched with `before` by position,
// stamped "by AI" where done or note differ from the same position before the run. As long as
// `after`.
Json merge_ai_result(const Json& before, const Json& after);

// (open, total): open counts the items whose done is false or missing.
std::pair<int, int> counts(const Json& items);

// The folder part of a path by Windows rules (empty without a separator), and that folder joined
// with a name.
std::string folder_of(const std::string& path);
std::string join_folder(const std::string& folder, const std::string& name);

}  // namespace velquor::project_todo
