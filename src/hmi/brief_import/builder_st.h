#pragma once
// What the build's logic stages share beside the builder itself.
#include <string>
#include <string_view>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::brief {

// Brief text for the rest of an ST line comment: every further line of it opens its own "// ",
// so no part of the text can leave the comment.
std::string st_comment_text(std::string_view text);
// The generators' known-tag map from {tag name: data type}.
seqgen::KnownTags known_tag_map(const Json& known);

}  // namespace velquor::brief
