#pragma once
// The fixed catalogue of ST instructions that the editors' palette and help window offer: every
// function and block of the standard library plus four control statements, with what is needed to
// insert a complete statement and a help page for each. Checked once against the standard
// library's own tables, so the palette can neither offer a name the engine does not know nor miss
// one it does. Qt-free; the help pages are HTML made only from these built-in texts.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/st/st_ast.h"

namespace velquor::logic {

struct PaletteItem {
    std::string name;  // as written in ST
    std::string hint;  // parameter names, "IN:=, PT:=" inputs, or a statement's clause skeleton
};

struct PaletteGroup {
    std::string name;
    std::string kind;  // "func", "fb" or "stmt"
    std::vector<PaletteItem> items;
};

struct InsertTemplate {
    std::string insert_text;  // lines joined by "\n"
    std::string placeholder;  // selected after insertion; occurs in insert_text
    bool operator==(const InsertTemplate&) const = default;
};

struct HelpEntry {
    std::string syntax;       // one plain line
    std::string description;  // HTML fragment
    std::string example;      // plain ST text
};

// The hand-written tables the catalogue is made of.
struct CatalogueTables {
    std::vector<PaletteGroup> groups;
    std::map<std::string, std::string> func_return_types;
    std::string fb_placeholder;
    std::map<std::string, std::string> fb_arg_values;
    std::map<std::string, InsertTemplate> statement_templates;
    std::map<std::string, std::string> dummy_scalar_values;
    std::map<std::string, HelpEntry> help_entries;
};

// The names the standard library really has.
struct LibraryNames {
    std::set<std::string> functions;  // string, math and date-time functions
    std::set<std::string> blocks;     // built-in function-block types
};

// A defect of the program's own tables; never caused by user input.
class CatalogueMismatch : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct InstructionCatalogue {
    std::vector<PaletteGroup> groups;
    std::map<std::string, std::string> func_return_types;
    std::string fb_placeholder;
    std::map<std::string, std::string> dummy_scalar_values;
    std::map<std::string, InsertTemplate> insert_templates;  // every item name
    std::map<std::string, std::string> help_text;            // every item name -> help fragment
};

const CatalogueTables& builtin_catalogue_tables();
LibraryNames stdlib_library_names();

// Checks the tables against the library (throws CatalogueMismatch with the failing check's
// message) and derives the insertion templates and the help fragments.
InstructionCatalogue build_catalogue(const CatalogueTables& tables, const LibraryNames& library);
// The built-in catalogue, built and checked on first use.
const InstructionCatalogue& instruction_catalogue();

std::string help_html(const std::string& syntax, const std::string& description, const std::string& example);

// Palette row texts of a catalogue entry by its group's kind.
std::string palette_label(const std::string& kind, const PaletteItem& item);
std::string palette_tooltip(const std::string& kind, const PaletteItem& item, const InsertTemplate& tpl,
                            const InstructionCatalogue& catalogue);

// Dummy argument text for an input of that type: by scalar name, "Value" for anything else.
std::string dummy_arg_value(const TypeSpec& type, const InstructionCatalogue& catalogue);

// The palette entry of one project function block, from its parsed source; none when it does not
// parse (a block in the middle of an edit is simply not listed).
struct ProjectFbEntry {
    std::string name;  // as declared in the source
    std::string label;
    std::string tooltip;
    InsertTemplate tpl;
};
std::optional<ProjectFbEntry> project_fb_entry(const Json& record, const InstructionCatalogue& catalogue);

}  // namespace velquor::logic
