// libFuzzer target: any byte string given to parse_routine either parses or raises ParseError.
// Anything else (another exception, a crash, a sanitizer report, a hang) is a finding. A parsed
// tree is also copied, compared and printed, which walks every node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logic/st/st_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    try {
        const velquor::logic::RoutineAst tree = velquor::logic::parse_routine(source);
        const velquor::logic::RoutineAst copy = tree;
        if (!(copy == tree)) std::abort();
        (void)velquor::logic::to_string(tree);
    } catch (const velquor::logic::ParseError& error) {
        if (error.message().empty() || error.message().find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
