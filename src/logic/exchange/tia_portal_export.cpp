// The TIA Portal export's driver: the tag side, the logic steps' two places, and the file.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/json_codec.h"
#include "core/py_text.h"
#include "logic/exchange/tia_portal_export.h"
#include "logic/exchange/tia_portal_warnings.h"

namespace velquor::tia_portal {

namespace {

// Turns a project's Json into one SCL file holding the UDT types, the tag data block and the logic
// blocks, in that order. export_project settles the tag prefix, infers the UDTs and makes their
// names fit before build_logic_blocks runs, because the logic needs the resulting renames.
// finish_logic_blocks then empties the LogicBlocks it is given and orders the blocks by
// dependency, so it runs once, after the build. One warnings list is passed through the steps and
// returned with the path of the written file.
const Json& list_of(const Json& project, const char* key) {
    // Static because the function returns a reference: a missing key or a value that is no array
    // must still refer to something that outlives the call.
    static const Json none = Json::array();
    if (!project.is_object() || !project.contains(key)) return none;
    const Json& v = project.at(key);
    return v.is_array() ? v : none;
}

// A record's flag as the project's own files mean it: a missing key gives `absent`.
bool flag(const Json& record, const char* key, bool absent) {
    if (!record.is_object() || !record.contains(key)) return absent;
    const Json& v = record.at(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    // Text and containers count as set when they are not empty, so even the string "false" is true
    // here.
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    // A key that is present but null ends here as false; `absent` applies only when the key is
    // missing.
    return false;
}

// Gives the block its final name in the result and in its declaration line.
void rename_block(SclBlockResult& block, const std::string& final_name) {
    // Built from the old name, so it must come before the assignment below. Text that does not
    // start with exactly this line is left alone, while the block's name still changes.
    const std::string head = "FUNCTION_BLOCK \"" + block.name + "\"";
    if (block.text.starts_with(head)) block.text.replace(0, head.size(), "FUNCTION_BLOCK \"" + final_name + "\"");
    block.name = final_name;
}

// One file cannot hold two blocks of one name: the later one gets a free name and a line.
class BlockNamer {
public:
    std::string final_name(const std::string& natural) {
        std::string name = natural;
        if (_taken.contains(natural)) name = _make_scl_safe_name(natural, _taken);
        // The generated name is recorded too, so a later block that naturally has that name is the
        // one to give way.
        _taken.insert(name);
        return name;
    }
    static std::string renamed_line(const std::string& subject, const std::string& natural, const std::string& name) {
        return subject + ": its block name '" + natural +
               "' is already used by another exported block -- exported as block '" + name + "' instead.";
    }

private:
    NameSet _taken;
};

}  // namespace

LogicBlocks build_logic_blocks(const LogicContext& context, std::vector<std::string>& warnings) {
    LogicBlocks blocks;
    const Json& ladders = list_of(context.project, "ladder_routines");
    if (!ladders.empty()) {
        std::vector<std::string> names;
        for (const Json& l : ladders) {
            const std::string n = json_text(l, "name");
            names.push_back(n.empty() ? std::string("?") : n);
        }
        // Ladders are named in a warning and get no block of their own; below, they only decide
        // which routines are passed over.
        warnings.push_back(warn::ladder_not_exported(names));
    }
    // Ids compared with their JSON type, as the project stores them.
    std::set<std::string> linked;
    for (const Json& l : ladders) {
        const Json& id = json_member(l, "linked_routine_id");
        // dump keeps the quotes of a string, so the number 7 and the string "7" remain different
        // ids.
        if (!id.is_null()) linked.insert(id.dump());
    }

    BlockNamer namer;
    const Json& fbs = list_of(context.project, "logic_function_blocks");
    // Filled in a pass of its own, so the first function block is already built with the names of
    // those after it.
    NameSet fb_names;
    for (const Json& fb : fbs)
        if (fb.is_object() && fb.contains("name") && fb.at("name").is_string()) fb_names.insert(fb.at("name").get<std::string>());
    NameSet exported_names;
    for (const Json& fb : fbs) {
        SclBlockResult block = build_scl_function_block(fb, fb_names);
        warnings.insert(warnings.end(), block.warnings.begin(), block.warnings.end());
        const std::string natural = block.name;
        const std::string final_name = namer.final_name(natural);
        if (final_name != natural) {
            const std::string line = BlockNamer::renamed_line("Function block " + py_repr_str(json_text(fb, "name")),
                                                              natural, final_name);
            // The block's warnings were copied to the common list above, so this later line has to
            // be added to both.
            warnings.push_back(line);
            block.warnings.push_back(line);
            rename_block(block, final_name);
        }
        exported_names.insert(block.name);
        blocks.function_blocks.push_back(std::move(block));
    }

    std::vector<const Json*> routines;
    for (const Json& r : list_of(context.project, "logic_routines")) {
        // A routine without an "enabled" key is exported; only a value that reads as false leaves
        // it out.
        if (!flag(r, "enabled", true)) continue;
        const Json& id = json_member(r, "routine_id");
        // Passes over a routine that a ladder links to. The key must be present, so a routine
        // without an id is not matched by accident.
        if (r.is_object() && r.contains("routine_id") && linked.contains(id.dump())) continue;
        routines.push_back(&r);
    }
    // Every routine's final block name is settled before any is built, so a call names it right.
    std::vector<std::string> final_names;
    BlockNames block_names;
    for (const Json* r : routines) {
        const std::string name = json_text(*r, "name");
        exported_names.insert(name);
        // Function blocks have claimed their names by now, so a routine that shares one with them
        // is the side that gets renamed.
        final_names.push_back(namer.final_name(_project_block_name(name)));
        // emplace keeps the first entry, so if two routines share a name, the name leads to the
        // first one's block.
        block_names.emplace(name, final_names.back());
    }
    for (std::size_t i = 0; i < routines.size(); ++i) {
        const Json& r = *routines[i];
        SclBlockResult block = build_scl_routine(r, context.prefix, context.udts, context.flat_tags, fbs,
                                                 exported_names, context.db_name, &context.renames, &block_names);
        // final_names runs parallel to routines, so index i belongs to this routine. The rename
        // line is added before the warnings are copied, and so reaches both lists in one go.
        if (block.name != final_names[i]) {
            block.warnings.push_back(
                BlockNamer::renamed_line("Routine '" + json_text(r, "name") + "'", block.name, final_names[i]));
            rename_block(block, final_names[i]);
        }
        warnings.insert(warnings.end(), block.warnings.begin(), block.warnings.end());
        // If several exported routines are flagged as main, the last one is kept.
        if (flag(r, "is_main", false)) blocks.main_block = block.name;
        blocks.routines.push_back(std::move(block));
    }
    return blocks;
}

std::vector<SclBlockResult> finish_logic_blocks(LogicBlocks& blocks, std::vector<std::string>& warnings) {
    if (blocks.main_block) {
        warnings.push_back(warn::main_routine(*blocks.main_block));
    } else if (!blocks.routines.empty()) {
        // Said only when routines were exported; a project with function blocks alone gets no
        // remark about a main routine.
        warnings.push_back(warn::no_main_routine());
    }
    // Moves the blocks out, so `blocks` must not be read for them afterwards. Function blocks go
    // in ahead of routines, and the dependency ordering starts from that sequence.
    std::vector<SclBlockResult> all = std::move(blocks.function_blocks);
    for (SclBlockResult& r : blocks.routines) all.push_back(std::move(r));
    return _order_blocks_by_dependency(all, warnings);
}

std::string scl_file_bytes(std::string_view text) {
    // The three bytes are the UTF-8 byte order mark. Each "\n" after it becomes "\r\n", so the
    // text passed in should use bare "\n" line ends.
    std::string out = "\xEF\xBB\xBF";
    // Leaves room for about one added "\r" per 16 bytes; this is only an estimate, and the string
    // grows if lines are shorter.
    out.reserve(text.size() + text.size() / 16 + 3);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

ExportResult export_project(const Json& project, const std::string& output_dir, const std::string& project_name,
                            const std::optional<std::string>& tag_prefix, const std::string& db_name) {
    ExportResult result;
    std::vector<std::string>& warnings = result.warnings;

    static const Json no_tags = Json::array();
    const Json* found = project.is_object() && project.contains("tags") ? &project.at("tags") : nullptr;
    const Json& tags = found && found->is_array() ? *found : no_tags;

    std::string prefix;
    // A prefix given by the caller wins even when it is empty; the tags are searched for one only
    // when none was passed.
    if (tag_prefix) {
        prefix = *tag_prefix;
    } else if (const auto chosen = studio5000::select_export_prefix(tags)) {
        prefix = *chosen;
    } else {
        warnings.push_back(warn::no_device_prefix());
    }

    const std::size_t kept = studio5000::_real_tags(tags, prefix).size();
    // With 10 tags of which 7 are kept, the warning speaks of 3. The comparison also keeps the
    // unsigned subtraction from wrapping.
    if (tags.size() > kept) warnings.push_back(warn::excluded_tags(tags.size() - kept, prefix));

    const studio5000::UdtInference inferred = studio5000::infer_udts(tags, prefix, warnings);
    const SanitizedNames names = _sanitize_project_names(inferred.udts, inferred.flat_tags, warnings);

    // The logic gets the inferred tags and UDTs under their own names plus the renames, whereas
    // the type and data blocks below are written from the renamed lists.
    LogicBlocks logic = build_logic_blocks(
        LogicContext{project, prefix, inferred.udts, inferred.flat_tags, names.renames, db_name}, warnings);

    std::string text;
    // Types are written first because the data block after them is built from the same UDTs, and
    // the logic blocks come last.
    for (const auto& [group, members] : names.udts) {
        text += build_type_block(group, members, warnings);
        text += "\n\n";
    }
    text += build_hmi_tags_db(names.udts, names.flat_tags, db_name, warnings);
    for (const SclBlockResult& block : finish_logic_blocks(logic, warnings)) {
        text += "\n\n";
        text += block.text;
    }
    text += '\n';

    const std::filesystem::path dir(output_dir);
    const std::filesystem::path path = dir / (project_name + ".scl");
    // The directory must exist before the write; one that is already there is no error.
    std::filesystem::create_directories(dir);
    // Through a temporary sibling and a rename: a failed write keeps the last good export whole.
    replace_file_text(path, scl_file_bytes(text));
    result.path = path.string();
    return result;
}

}  // namespace velquor::tia_portal
