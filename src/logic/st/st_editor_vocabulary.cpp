#include "logic/st/st_editor_vocabulary.h"

namespace velquor::logic {

const std::map<std::string, std::vector<std::string>>& builtin_fb_members() {
    static const std::map<std::string, std::vector<std::string>> table(st_vocab::builtin_fb_members().begin(),
                                                                       st_vocab::builtin_fb_members().end());
    return table;
}

std::vector<std::string> scan_decl_names(std::string_view source) { return st_vocab::var_decl_names(source); }

std::vector<DeclMatch> scan_decl_types(std::string_view source) {
    std::vector<DeclMatch> out;
    for (st_vocab::DeclMatch& m : st_vocab::var_decl_types(source))
        out.push_back({std::move(m.name), m.type.value_or(std::string())});
    return out;
}

}  // namespace velquor::logic
