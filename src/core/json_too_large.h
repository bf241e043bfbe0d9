#pragma once
// The refusal of a JSON document whose values would take more memory than json_memory_allowance
// of its size, told apart from bad text so that a caller can say what was refused and why.
#include <cstddef>
#include <string>

#include "core/json_codec.h"

namespace velquor {

// What json_loads throws for such a document. A JsonParseError too, so that every reader refuses
// it; its `what()` is plain words with no position: "The document is too large to read: <reason>".
class JsonTooLargeError : public JsonParseError {
public:
    JsonTooLargeError(std::size_t needed, std::size_t allowed, std::size_t text_bytes);
    const char* what() const noexcept override { return _text.c_str(); }
    // "its values would take about 4.7 GB in memory, more than the 514.0 MB allowed for 22.5 MB
    // of text".
    const std::string& reason() const { return _reason; }

private:
    std::string _reason;
    std::string _text;
};

}  // namespace velquor
