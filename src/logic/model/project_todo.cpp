/*
 * Reads and writes the to-do list that lies beside a project. Reading goes through read_todo_file,
 * which either yields normalised items or records why it cannot; load falls back to the checklist
 * in the notes when the file is missing or unusable, but not when it is refused. save reads the
 * old file again through the same function, so what load calls unusable is what save sets aside
 * before replacing it. Items pass through _item on the way in and on the way out, which gives them
 * one shape whatever their source held.
 */
#include "logic/model/project_todo.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/datetime_value.h"
#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/tag_value.h"
#include "core/utf8.h"

namespace velquor::project_todo {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

std::size_t last_separator(const std::string& path) { return path.find_last_of("\\/"); }

std::string file_name_of(const std::string& path) {
    const std::size_t cut = last_separator(path);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Binary mode hands over the bytes as stored, so callers see line ends and a byte-order mark as
// they are. A folder, a missing file or a read error gives no value, whereas an empty file gives
// empty text.
std::optional<std::string> read_whole(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Python's str() of a value that is not a text.
std::string text_form(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    return json_dumps(value);
}

Json member_or(const Json& entry, const char* key, const Json& fallback) {
    const auto it = entry.find(key);
    return it == entry.end() ? fallback : *it;
}

// One read ends in one of four states: no file (exists false), usable (items set, even for an
// empty list), unusable (problem set) or refused (refused set). save decides from these whether to
// stop, keep a copy or simply replace.
struct FileRead {
    bool exists = false;
    std::optional<Json> items;
    std::string problem;
    // Why the file is not this user's own to read or replace (another user's, or one others
    // can write): it is neither read nor written, and left as it is.
    std::string refused;
};

// The to-do file as `load` takes it: its items, or why it cannot be used.
FileRead read_todo_file(const std::string& project_path) {
    FileRead r;
    const std::string path = todo_path(project_path);
    std::error_code ec;
    // The refusal check comes before the content is read, and a refused file is marked as existing
    // so that it is not mistaken for a missing one.
    r.refused = side_file_refusal(path);
    if (!r.refused.empty()) {
        r.exists = true;
        log_side_file_refusal(side_file_label(SideFile::ToDoList), path, r.refused);
        return r;
    }
    if (!std::filesystem::exists(path, ec)) return r;
    r.exists = true;
    auto text = read_whole(path);
    if (!text) {
        r.problem = "the file cannot be read";
        return r;
    }
    // An old editor may have put a byte-order mark in front; the list is still the user's.
    std::string_view body(*text);
    if (body.substr(0, BOM.size()) == BOM) body.remove_prefix(BOM.size());
    Json doc;
    try {
        doc = json_loads(body);
    } catch (const JsonTooLargeError& e) {
        r.problem = "too large to read: " + e.reason();
        return r;
    } catch (const JsonParseError& e) {
        r.problem = std::string("not valid JSON: ") + e.what();
        return r;
    }
    Json raw = doc.is_object() ? member_or(doc, "items", nullptr) : Json();
    if (!doc.is_object()) {
        r.problem = "the file holds no JSON object";
        return r;
    }
    // A missing, null or otherwise falsy "items" becomes an empty list, which is a usable result
    // and not the same as having no list.
    if (!is_truthy(raw)) raw = Json::array();
    if (!raw.is_array()) {
        r.problem = "\"items\" is not a list";
        return r;
    }
    // Entries are gathered aside so that one bad entry rejects the whole file: r.items stays
    // unset, and save then keeps a copy of the file instead of losing what could not be taken
    // over.
    Json items = Json::array();
    for (const Json& entry : raw) {
        if (!entry.is_object()) {
            r.problem = "an item is not a JSON object";
            return r;
        }
        if (!entry.contains("text")) {
            r.problem = "an item has no text";
            return r;
        }
        items.push_back(_item(entry["text"], member_or(entry, "done", false), member_or(entry, "note", ""),
                              member_or(entry, "source", "import"), member_or(entry, "updated", "")));
    }
    r.items = std::move(items);
    return r;
}

// The check box line "- [ ] text" / "- [x] text" (leading whitespace allowed, at least one
// whitespace after "]"): its done flag and text, or nothing for any other line.
std::optional<std::pair<bool, std::string>> check_box(std::string_view line) {
    std::size_t p = 0;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
    while (p < line.size() && is_ws(line[p])) ++p;
    if (line.substr(p, 3) != "- [") return std::nullopt;
    p += 3;
    // The size is tested before the box and the bracket are read, so a line cut off after "- [" is
    // turned down without reading past its end.
    if (p + 1 >= line.size() || line[p + 1] != ']') return std::nullopt;
    const char box = line[p];
    if (box != ' ' && box != 'x' && box != 'X') return std::nullopt;
    p += 2;
    if (p >= line.size() || !is_ws(line[p])) return std::nullopt;
    std::string_view rest = line.substr(p);
    while (!rest.empty() && is_ws(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_ws(rest.back())) rest.remove_suffix(1);
    return std::make_pair(box != ' ', std::string(rest));
}

// The "## Still to do" checklist of the notes in `folder`.
Json _from_notes(const std::string& folder) {
    Json items = Json::array();
    const std::string notes = join_folder(folder, "PROJECT_NOTES.md");
    if (!refused_side_file(SideFile::ProjectNotes, notes).empty()) return items;
    const auto raw = read_whole(notes);
    if (!raw) return items;
    const std::string text = utf8_decode_replacing(*raw);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A \n, a \r and the pair \r\n each end one line; the pair is skipped together so that it adds
    // no empty line. The views point into text, which must stay alive and unchanged while they are
    // used.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.data() + start, i - start);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.data() + start, text.size() - start);

    bool in_section = false;
    for (std::string_view line : lines) {
        if (!in_section) {
            constexpr std::string_view HEAD = "## Still to do";
            if (line.substr(0, HEAD.size()) != HEAD) continue;
            std::string_view tail = line.substr(HEAD.size());
            if (tail.find_first_not_of(" \t\f\v") != std::string_view::npos) continue;
            in_section = true;
            continue;
        }
        // A deeper heading such as "### Pumps" does not end the section, because its third
        // character is # and not a space.
        if (line.substr(0, 3) == "## ") break;
        if (auto box = check_box(line)) items.push_back(_item(box->second, box->first));
    }
    return items;
}

}  // namespace

std::string folder_of(const std::string& path) {
    const std::size_t cut = last_separator(path);
    if (cut == std::string::npos) return "";
    // "C:\Lines\x.hmi" -> "C:\Lines"; a root keeps its separator.
    std::size_t end = cut;
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
    // end is 0 when nothing but separators stands before the name: "/x.hmi" gives "/", while
    // "a//x.hmi" gives "a".
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string join_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '\\' || last == '/') ? folder + name : folder + "/" + name;
}

std::string todo_path(const std::string& project_path) {
    const std::size_t name_start = last_separator(project_path) == std::string::npos ? 0 : last_separator(project_path) + 1;
    const std::size_t dot = project_path.rfind('.');
    std::string stem = project_path;
    if (dot != std::string::npos && dot > name_start) {
        // The dot counts as an extension only when something other than dots stands before it.
        const std::string_view before(project_path.data() + name_start, dot - name_start);
        if (before.find_first_not_of('.') != std::string_view::npos) stem = project_path.substr(0, dot);
    }
    return stem + ".todo.json";
}

std::optional<Json> load(const std::string& project_path) {
    if (project_path.empty()) return std::nullopt;
    FileRead r = read_todo_file(project_path);
    // A usable file wins even when its list is empty, so a cleared list does not bring the old
    // checklist back from the notes.
    if (r.items) return std::move(r.items);
    if (!r.refused.empty()) return std::nullopt;
    if (!r.problem.empty())
        get_logger("todo")
            .warning("The to-do file {} cannot be used ({}); it is kept as {} at the next save",
                     todo_path(project_path), r.problem, bad_path(project_path));
    Json notes = _from_notes(folder_of(project_path));
    if (notes.empty()) return std::nullopt;
    return notes;
}

std::string refusal(const std::string& project_path) {
    if (project_path.empty()) return "";
    const std::string path = todo_path(project_path);
    if (const std::string why = side_file_refusal(path); !why.empty())
        return "The " + std::string(side_file_label(SideFile::ToDoList)) + " " + path + " is refused (" + why + ")";
    std::error_code ec;
    // symlink_status looks at the directory entry itself, so a link with a missing target still
    // counts as present. The notes are judged only when no such entry is found.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) return "";
    const std::string notes = join_folder(folder_of(project_path), "PROJECT_NOTES.md");
    if (const std::string why = side_file_refusal(notes); !why.empty())
        return "The " + std::string(side_file_label(SideFile::ProjectNotes)) + " " + notes + " is refused (" + why + ")";
    return "";
}

std::string file_problem(const std::string& project_path) {
    if (project_path.empty()) return "";
    return read_todo_file(project_path).problem;
}

std::string bad_path(const std::string& project_path) {
    const std::string base = todo_path(project_path) + ".bad";
    std::error_code ec;
    std::string candidate = base;
    for (int n = 2; std::filesystem::exists(candidate, ec); ++n) candidate = base + "." + std::to_string(n);
    return candidate;
}

void save(const std::string& project_path, const Json& items) {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["project"] = file_name_of(project_path);
    Json out = Json::array();
    for (const Json& entry : items) {
        out.push_back(_item(member_or(entry, "text", ""), member_or(entry, "done", false),
                            member_or(entry, "note", ""), member_or(entry, "source", "import"),
                            member_or(entry, "updated", "")));
    }
    doc["items"] = std::move(out);
    // The whole text is built before a file is touched, so an exception while building it leaves
    // the old file as it was.
    const std::string text = json_dumps(doc, DumpOptions{1, false, std::nullopt, std::nullopt});
    const std::string path = todo_path(project_path);

    // A file the list could not be read from still holds the user's items: keep it aside.
    const FileRead old = read_todo_file(project_path);
    if (!old.refused.empty()) throw JsonFileError("Cannot write " + path + ": it is refused (" + old.refused + ")");
    if (old.exists && !old.items) {
        const std::string keep = bad_path(project_path);
        std::error_code ec;
        // This is a copy and not a move: the original stays in place until the replacement, and a
        // failed copy stops the save before that. Without an overwrite option copy_file fails on
        // an existing target, so an earlier kept copy is not overwritten.
        std::filesystem::copy_file(path, keep, ec);
        if (ec) throw JsonFileError("Cannot keep " + path + " as " + keep + ": " + ec.message());
        get_logger("todo").warning("The unusable to-do file {} was kept as {}", path, keep);
    }
    replace_own_file_text(path, text, std::filesystem::path(path + ".tmp"));
}

Json _item(const Json& text, const Json& done, const Json& note, const Json& source, const Json& updated) {
    Json item = Json::object();
    item["text"] = text_form(text);
    item["done"] = is_truthy(done);
    // A note that is null, a number or any other non-text ends up as "", while source and updated
    // are stored just as they are given.
    item["note"] = (note.is_string() && !note.get_ref<const std::string&>().empty()) ? note : Json("");
    item["source"] = source;
    item["updated"] = updated;
    return item;
}

Json from_import(const Json& texts) {
    Json items = Json::array();
    for (const Json& t : texts) items.push_back(_item(t));
    return items;
}

std::string stamp(const std::string& by) { return datetime_value::local_stamp_now("%Y-%m-%d %H:%M:%S") + " by " + by; }

Json merge_ai_result(const Json& before, const Json& after) {
    static const Json EMPTY = Json::object();
    Json result = Json::array();
    for (std::size_t n = 0; n < after.size(); ++n) {
        const Json& a = after[n];
        // A position past the end of before is compared with an empty map, that is, not done and
        // without a note: an added item that arrives done is stamped, an added open item without a
        // note is not.
        const Json& b = n < before.size() ? before[n] : EMPTY;
        Json source = a.contains("source") ? a["source"] : member_or(b, "source", "import");
        Json updated = member_or(a, "updated", "");
        // An empty or non-text stamp falls back to the earlier one, so an item the run left alone
        // keeps its date and name.
        if (!(updated.is_string() && !updated.get_ref<const std::string&>().empty()))
            updated = member_or(b, "updated", "");
        Json item = _item(member_or(a, "text", ""), member_or(a, "done", false), member_or(a, "note", ""),
                          source, updated);
        const bool b_done = is_truthy(member_or(b, "done", false));
        const Json b_note = member_or(b, "note", "");
        // Text and source are not compared, so rewording an item does not by itself give it a new
        // stamp.
        if (item["done"].get<bool>() != b_done || item["note"] != b_note) item["updated"] = stamp("AI");
        result.push_back(std::move(item));
    }
    return result;
}

std::pair<int, int> counts(const Json& items) {
    int open = 0;
    for (const Json& item : items)
        if (!is_truthy(member_or(item, "done", false))) ++open;
    return {open, static_cast<int>(items.size())};
}

}  // namespace velquor::project_todo
