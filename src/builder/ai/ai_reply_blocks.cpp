/*
 * Turns a reply's content into the block list a history stores, and joins the text out of such a
 * list. A reply without a content array gives an empty list, not an exception.
 */
#include "builder/ai/ai_reply_blocks.h"

namespace velquor {

Json content_block_maps(const Json& reply) {
    Json blocks = Json::array();
    if (!reply.is_object()) return blocks;
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) return blocks;
    for (const Json& block : *content) {
        if (!block.is_object()) {
            blocks.push_back(block);
            continue;
        }
        Json map = Json::object();
        for (auto it = block.begin(); it != block.end(); ++it)
            if (!it.value().is_null()) map[it.key()] = it.value();
        blocks.push_back(std::move(map));
    }
    return blocks;
}

std::string display_text_of(const Json& blocks) {
    std::string text;
    // The type is compared as a JSON value, so a missing or non-text type simply fails to match.
    for (const Json& b : blocks)
        if (b.is_object() && b.value("type", Json()) == "text" && b.contains("text") && b["text"].is_string())
            text += b["text"].get<std::string>();
    return text;
}

}  // namespace velquor
