// The L5X export as a whole: which builder writes which element, the order of the blocks, the
// document shapes and the file.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "logic/exchange/studio5000_export.h"

#include "core/json_codec.h"
#include "logic/st/st_parser.h"

namespace velquor::studio5000 {

namespace {

const char* const EXPORT_OPTIONS = "NoRawData L5KData DecoratedData ForceProtectedEncoding AllProjDocTrans";

// A list section of the project; anything else counts as empty, with a warning when it is present.
const Json& section(const Json& project, const char* key, std::vector<std::string>& warnings) {
    static const Json empty = Json::array();
    const Json& v = json_member(project, key);
    if (v.is_array()) return v;
    if (!v.is_null())
        warnings.push_back(std::string("Project section '") + key + "' is not a list -- treated as empty.");
    return empty;
}

bool enabled(const Json& routine) {
    const Json& v = json_member(routine, "enabled");
    return !(v.is_boolean() && !v.get<bool>());
}

bool is_main(const Json& routine) {
    const Json& v = json_member(routine, "is_main");
    return v.is_boolean() && v.get<bool>();
}

std::string fold(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Studio 5000 compares names ignoring case: one block may hold each name once. The first element
// of a name stays; a later one is dropped with a warning.
class BlockNames {
public:
    BlockNames(const char* what, std::vector<std::string>& warnings) : _what(what), _warnings(warnings) {}
    bool admit(std::string_view name) {
        auto [it, fresh] = _seen.emplace(fold(name), std::string(name));
        if (!fresh)
            _warnings.push_back(std::string(_what) + " '" + std::string(name) + "' has the same name as '" +
                                it->second + "' (Studio 5000 ignores letter case) -- kept the first.");
        return fresh;
    }

private:
    const char* _what;
    std::vector<std::string>& _warnings;
    std::map<std::string, std::string, std::less<>> _seen;
};

void check_file_name(std::string_view name) {
    // The name becomes one file in the chosen folder: no separator may lead out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        throw std::invalid_argument("Invalid export file name '" + std::string(name) +
                                    "': use a plain file name without '/' or '\\'.");
}

// Merges one routine's entry into the export-wide map: the first routine's value stays, and a
// different later one is reported as `lead`, "<first>' and '<later>') -- kept the first.".
void keep_first(OrderedMap<std::string>& map, const std::string& key, const std::string& value,
                std::vector<std::string>& warnings, const std::string& lead) {
    if (const std::string* first = map.find(key)) {
        if (*first != value) warnings.push_back(lead + *first + "' and '" + value + "') -- kept the first.");
        return;
    }
    map.insert_or_assign(key, value);
}

std::string block(std::string_view element, const std::vector<std::string>& items) {
    std::string out = "<" + std::string(element) + ">\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        out += items[i];
    }
    out += "\n</" + std::string(element) + ">";
    return out;
}

}  // namespace

std::string _default_controller_name(const Json& project, std::string_view fallback) {
    const std::string nav = json_text(project, "screen_nav_tag");
    std::string name = nav.substr(0, nav.find(':'));
    return name.empty() ? std::string(fallback) : name;
}

ExportResult export_project(const Json& project, const std::string& output_dir, const ExportParams& params) {
    check_file_name(params.project_name);
    std::vector<std::string> warnings;
    if (!project.is_object() && !project.is_null())
        warnings.push_back("The project is not a map -- exported as an empty project.");
    const bool is_routine_export = params.export_as == "routine";
    const std::string ctrl_name = params.controller_name && !params.controller_name->empty()
                                      ? *params.controller_name
                                      : _default_controller_name(project, params.project_name);

    const Json& tags = section(project, "tags", warnings);
    const Json& logic_routines = section(project, "logic_routines", warnings);
    const Json& ladder_routines = section(project, "ladder_routines", warnings);
    const Json& fb_defs = section(project, "logic_function_blocks", warnings);

    std::optional<std::string> prefix_choice = params.tag_prefix ? params.tag_prefix : select_export_prefix(tags);
    if (!prefix_choice)
        warnings.push_back("No device-prefixed tag ('Name:Rest') found in this project -- nothing exported.");
    const std::string prefix = prefix_choice.value_or(std::string());

    const std::size_t excluded = tags.size() - _real_tags(tags, prefix).size();
    if (excluded != 0)
        warnings.push_back(std::to_string(excluded) + " tag(s) outside the " +
                           (prefix.empty() ? std::string("unprefixed") : "'" + prefix + ":'") +
                           " namespace were excluded from the export.");

    UdtInference inferred = infer_udts(tags, prefix, warnings);
    const UdtMap& udts = inferred.udts;
    const std::vector<FlatTag>& flat_tags = inferred.flat_tags;

    std::vector<Json> linked_routine_ids;
    for (const Json& lr : ladder_routines) {
        const Json& id = json_member(lr, "linked_routine_id");
        if (!id.is_null()) linked_routine_ids.push_back(id);
    }
    auto is_linked = [&](const Json& id) {
        return !id.is_null() && std::find(linked_routine_ids.begin(), linked_routine_ids.end(), id) !=
                                    linked_routine_ids.end();
    };

    const std::string use = is_routine_export ? "Target" : "";
    OrderedMap<std::string> all_alias_tags;
    OrderedMap<std::string> all_alias_declared_types;
    OrderedMap<std::string> all_local_tags;
    OrderedMap<DeclaredValue> all_scalar_initials;
    OrderedMap<std::string> all_string_initials;
    std::vector<std::string> all_called_routines;
    NameSet exported_st_names;
    std::optional<std::string> main_routine_name;
    std::vector<std::string> st_routine_xmls;
    std::vector<std::string> rll_routine_xmls;
    BlockNames routine_names("Routine", warnings);

    for (const Json& routine : logic_routines) {
        if (!routine.is_object() || !enabled(routine)) continue;
        if (is_linked(json_member(routine, "routine_id"))) {
            if (is_main(routine)) main_routine_name = json_text(routine, "name");
            continue;
        }
        StRoutineResult result = build_st_routine(routine, prefix, params.scan_ms, udts, flat_tags, fb_defs);
        warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
        if (routine_names.admit(result.name)) {
            st_routine_xmls.push_back(build_st_routine_xml(result.name, result.body, use, &warnings));
            exported_st_names.insert(result.name);
        }
        all_called_routines.insert(all_called_routines.end(), result.called_routines.begin(),
                                   result.called_routines.end());
        for (const auto& [local, real] : result.alias_tags)
            keep_first(all_alias_tags, local, real, warnings,
                       "Alias tag '" + local + "' is bound to two different real tags across routines ('");
        for (const auto& [local, type] : result.alias_declared_types) all_alias_declared_types.insert_or_assign(local, type);
        for (const auto& [local, type] : result.local_tags) {
            if (!all_alias_tags.contains(local))
                keep_first(all_local_tags, local, type, warnings,
                           "Local tag '" + local + "' declared with two different types across routines ('");
        }
        for (const auto& [local, value] : result.scalar_initial_values)
            if (!all_scalar_initials.contains(local)) all_scalar_initials.insert_or_assign(local, value);
        for (const auto& [local, text] : result.string_initial_values)
            keep_first(all_string_initials, local, text, warnings,
                       "STRING tag '" + local + "' has conflicting initial values across routines ('");
        if (is_main(routine)) main_routine_name = result.name;
    }

    // Bindings whose real tag is gone become standalone tags, so the routine still compiles.
    OrderedMap<std::string> orphaned_alias_tags;
    const std::vector<std::pair<std::string, std::string>> alias_snapshot = all_alias_tags.entries();
    for (const auto& [local, real] : alias_snapshot) {
        if (_alias_target_exists(real, udts, flat_tags)) continue;
        const std::string* declared = all_alias_declared_types.find(local);
        const std::string fallback = declared ? *declared : "DINT";
        warnings.push_back("Alias tag '" + local + "' points at '" + real +
                           "', which doesn't exist in the exported tag list -- likely a stale var_binding left over "
                           "from a tag rename/delete in Velquor Studio. Declared instead as a standalone '" + fallback +
                           "' tag (not aliased to anything) so the routine using it still compiles; its value will "
                           "never sync with a real project tag until the binding is fixed there.");
        all_alias_tags.erase(local);
        orphaned_alias_tags.insert_or_assign(local, fallback);
    }

    OrderedMap<std::string> fb_instance_tags;
    if (!fb_defs.empty()) {
        const std::string sole_fb_name = fb_defs.size() == 1 ? json_text(fb_defs[0], "name") : std::string();
        for (const Json& routine : logic_routines) {
            if (!routine.is_object()) continue;
            const std::string source = json_text(routine, "source");
            NameSet declared;
            const Json& bindings = json_member(routine, "var_bindings");
            if (bindings.is_object())
                for (auto it = bindings.begin(); it != bindings.end(); ++it) declared.insert(it.key());
            try {
                const logic::RoutineAst ast = logic::parse_routine(source);
                for (const auto* list : {&ast.var_input, &ast.var_output, &ast.var_inout, &ast.var_local})
                    for (const auto& decl : *list) declared.insert(decl.name);
            } catch (const std::exception&) {
                // The ST rewriting reports this routine's problems; its binding keys still count.
            }
            const std::string routine_name = json_text(routine, "name");
            for (const std::string& instance : find_undeclared_fb_instances(source, declared)) {
                if (!sole_fb_name.empty()) {
                    fb_instance_tags.insert_or_assign(instance, sole_fb_name);
                    warnings.push_back("Routine '" + routine_name + "': instance '" + instance +
                                       "' is called but never declared in the source project -- auto-declared as a tag "
                                       "of type '" + sole_fb_name + "' for export. Verify in Velquor Studio.");
                } else {
                    warnings.push_back("Routine '" + routine_name + "': instance '" + instance +
                                       "' is called but never declared, and the project has " +
                                       std::to_string(fb_defs.size()) +
                                       " function block definitions -- cannot infer its type. Declare it explicitly "
                                       "in Velquor Studio and re-export.");
                }
            }
        }
    }

    std::vector<std::string> aoi_xmls;
    for (const Json& fb : fb_defs) {
        AoiResult aoi = build_aoi(fb);
        warnings.insert(warnings.end(), aoi.warnings.begin(), aoi.warnings.end());
        aoi_xmls.push_back(std::move(aoi.xml));
    }

    InstanceTagMap ladder_instance_tags;
    NameSet ladder_names;
    for (const Json& ladder : ladder_routines) {
        RllRoutine rll = build_rll_routine(ladder, prefix);
        warnings.insert(warnings.end(), rll.warnings.begin(), rll.warnings.end());
        const std::string name = json_text(ladder, "name");
        ladder_names.insert(name);
        if (routine_names.admit(name)) rll_routine_xmls.push_back(build_rll_routine_xml(name, rll.content, use, &warnings));
        for (auto& [instance, tag] : rll.instance_tags) ladder_instance_tags.insert_or_assign(instance, tag);
        if (!main_routine_name) main_routine_name = name;
    }

    if (!main_routine_name && (!st_routine_xmls.empty() || !rll_routine_xmls.empty()))
        warnings.push_back("No routine marked is_main -- Studio 5000 program will have no MainRoutineName set.");

    const NameSet missing_targets = [&] {
        NameSet out;
        for (const std::string& name : all_called_routines)
            if (!exported_st_names.contains(name) && !ladder_names.contains(name)) out.insert(name);
        return out;
    }();
    for (const std::string& name : missing_targets)
        warnings.push_back("JSR target '" + name + "' (from a 'call " + name +
                           ";' statement) is not among the exported routines -- check whether that routine is "
                           "disabled or was renamed.");

    const std::string& tag_use = use;
    std::vector<std::string> controller_tag_xmls;
    BlockNames controller_names("Controller tag", warnings);
    for (const auto& [udt, members] : udts)
        if (controller_names.admit(udt))
            controller_tag_xmls.push_back(build_base_tag_xml(udt, udt, 0, {}, build_udt_initial_data_xml(udt, members, &warnings),
                                                             tag_use, &warnings));
    for (const FlatTag& flat : flat_tags)
        if (controller_names.admit(flat.name))
            controller_tag_xmls.push_back(
                build_base_tag_xml(flat.name, flat.data_type, flat.dimension, flat.description, {}, tag_use, &warnings));

    std::vector<std::string> program_tag_xmls;
    BlockNames program_names("Program tag", warnings);
    for (const auto& [local, real] : all_alias_tags)
        if (local != real && program_names.admit(local))
            program_tag_xmls.push_back(build_alias_tag_xml(local, real, tag_use, &warnings));
    for (const auto& [local, type] : orphaned_alias_tags)
        if (program_names.admit(local))
            program_tag_xmls.push_back(build_instance_tag_xml(local, type, Json(), tag_use, &warnings));
    for (const auto& [local, type] : all_local_tags) {
        if (!program_names.admit(local)) continue;
        if (const std::string* text = all_string_initials.find(local))
            program_tag_xmls.push_back(build_string_tag_xml(local, *text, tag_use, &warnings));
        else if (const DeclaredValue* value = all_scalar_initials.find(local); value && value->type == type)
            program_tag_xmls.push_back(build_scalar_tag_xml(local, type, value->value, tag_use, &warnings));
        else
            program_tag_xmls.push_back(build_instance_tag_xml(local, type, Json(), tag_use, &warnings));
    }
    for (const auto& [instance, tag] : ladder_instance_tags)
        if (tag.type != "MOTION_INSTRUCTION" && program_names.admit(instance))
            program_tag_xmls.push_back(build_instance_tag_xml(instance, tag.type, tag.preset, tag_use, &warnings));
    for (const auto& [instance, type] : fb_instance_tags)
        if (!all_local_tags.contains(instance) && program_names.admit(instance))
            program_tag_xmls.push_back(build_instance_tag_xml(instance, type, Json(), tag_use, &warnings));

    std::vector<std::string> datatype_xmls;
    for (const auto& [udt, members] : udts) datatype_xmls.push_back(build_datatype_xml(udt, members, &warnings));
    std::vector<std::string> routine_xmls = std::move(st_routine_xmls);
    const bool any_rll = !rll_routine_xmls.empty();
    routine_xmls.insert(routine_xmls.end(), rll_routine_xmls.begin(), rll_routine_xmls.end());

    const std::string datatypes_block = block("DataTypes", datatype_xmls);
    const std::string aoi_block = aoi_xmls.empty() ? std::string() : block("AddOnInstructionDefinitions", aoi_xmls);
    const std::string controller_tags_block = block("Tags", controller_tag_xmls);
    const std::string program_tags_block = block("Tags", program_tag_xmls);
    const std::string routines_block = block("Routines", routine_xmls);
    const std::string now = _now_str();
    const std::string main_name = main_routine_name.value_or(std::string());
    const std::string software_rev = std::to_string(params.major_rev) + ".01";

    std::string doc;
    doc.reserve(4096 + datatypes_block.size() + aoi_block.size() + controller_tags_block.size() +
                program_tags_block.size() + routines_block.size());
    auto line = [&doc](std::string_view text) {
        doc += text;
        doc += '\n';
    };
    line(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    std::string s = "<RSLogix5000Content";
    append_attr(s, "SchemaRevision", "1.0");
    append_attr(s, "SoftwareRevision", software_rev);
    if (is_routine_export) {
        append_attr(s, "TargetName", _xml_attr_escape(main_name.empty() ? params.project_name : main_name, &warnings));
        append_attr(s, "TargetType", "Routine");
        append_attr(s, "TargetSubType", any_rll ? "RLL" : "ST");
        append_attr(s, "TargetClass", "Standard");
        append_attr(s, "ContainsContext", "true");
    } else {
        append_attr(s, "TargetName", _xml_attr_escape(ctrl_name, &warnings));
        append_attr(s, "TargetType", "Controller");
        append_attr(s, "ContainsContext", "false");
    }
    append_attr(s, "ExportDate", now);
    append_attr(s, "ExportOptions", EXPORT_OPTIONS);
    line(s + ">");

    if (is_routine_export) {
        s = "<Controller";
        append_attr(s, "Use", "Context");
        append_attr(s, "Name", _xml_attr_escape(ctrl_name, &warnings));
        line(s + ">");
        line(datatypes_block);
        line(aoi_block);
        line(controller_tags_block);
        line("<Programs>");
        s = "<Program";
        append_attr(s, "Use", "Context");
        append_attr(s, "Name", _xml_attr_escape(params.program_name, &warnings));
        line(s + ">");
        line(program_tags_block);
        line(routines_block);
        line("</Program>");
        line("</Programs>");
    } else {
        s = "<Controller";
        append_attr(s, "Use", "Target");
        append_attr(s, "Name", _xml_attr_escape(ctrl_name, &warnings));
        append_attr(s, "ProcessorType", params.processor_type);
        append_attr(s, "MajorRev", std::to_string(params.major_rev));
        append_attr(s, "MinorRev", std::to_string(params.minor_rev));
        append_attr(s, "TimeSlice", "20");
        append_attr(s, "ShareUnusedTimeSlice", "1");
        append_attr(s, "ProjectCreationDate", now);
        append_attr(s, "LastModifiedDate", now);
        append_attr(s, "SFCExecutionControl", "CurrentActive");
        append_attr(s, "SFCRestartPosition", "MostRecent");
        append_attr(s, "SFCLastScan", "DontScan");
        append_attr(s, "MatchProjectToController", "false");
        append_attr(s, "CanUseRPIFromProducer", "false");
        append_attr(s, "InhibitAutomaticFirmwareUpdate", "0");
        append_attr(s, "PassThroughConfiguration", "EnabledWithAppend");
        append_attr(s, "DownloadProjectDocumentationAndExtendedProperties", "true");
        append_attr(s, "DownloadProjectCustomProperties", "true");
        append_attr(s, "ReportMinorOverflow", "false");
        line(s + ">");
        line(R"(<RedundancyInfo Enabled="false" KeepTestEditsOnSwitchOver="false" IOMemoryPadPercentage="90" DataTablePadPercentage="50"/>)");
        line(R"(<Security Code="0" ChangesToDetect="16#ffff_ffff_ffff_ffff"/>)");
        line("<SafetyInfo/>");
        line(datatypes_block);
        line(build_local_module_xml(params.processor_type, params.major_rev, params.minor_rev));
        line(aoi_block);
        line(controller_tags_block);
        line("<Programs>");
        const std::string program_name = _xml_attr_escape(params.program_name, &warnings);
        s = "<Program";
        append_attr(s, "Name", program_name);
        append_attr(s, "TestEdits", "false");
        if (!main_name.empty()) append_attr(s, "MainRoutineName", _xml_attr_escape(main_name, &warnings));
        append_attr(s, "Disabled", "false");
        append_attr(s, "UseAsFolder", "false");
        line(s + ">");
        line(program_tags_block);
        line(routines_block);
        line("</Program>");
        line("</Programs>");
        s = "<Tasks><Task";
        append_attr(s, "Name", "MainTask");
        append_attr(s, "Type", "PERIODIC");
        append_attr(s, "Rate", std::to_string(params.scan_ms));
        append_attr(s, "Priority", "10");
        append_attr(s, "Watchdog", std::to_string(std::max<std::int64_t>(500, 10 * params.scan_ms)));
        append_attr(s, "DisableUpdateOutputs", "false");
        append_attr(s, "InhibitTask", "false");
        s += "><ScheduledPrograms><ScheduledProgram";
        append_attr(s, "Name", program_name);
        s += "/></ScheduledPrograms></Task></Tasks>";
        line(s);
    }
    line("</Controller>");
    line("</RSLogix5000Content>");

    std::filesystem::create_directories(output_dir);
    const std::filesystem::path path = std::filesystem::path(output_dir) / (params.project_name + ".L5X");
    std::string bytes = "\xEF\xBB\xBF";
    bytes += doc;
    replace_file_text(path, bytes);
    return ExportResult{path.string(), std::move(warnings)};
}

}  // namespace velquor::studio5000
