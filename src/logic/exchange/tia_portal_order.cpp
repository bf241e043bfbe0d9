// The FUNCTION_BLOCKs in an order the source generator accepts: it reads the file once, so a
// block must stand after every block it instantiates or calls.
#include <string>
#include <unordered_set>

#include "logic/exchange/tia_portal_export.h"
#include "logic/exchange/tia_portal_warnings.h"

namespace velquor::tia_portal {

std::vector<SclBlockResult> _order_blocks_by_dependency(const std::vector<SclBlockResult>& blocks,
                                                        std::vector<std::string>& warnings) {
    std::unordered_set<std::string> names;
    for (const SclBlockResult& b : blocks) names.insert(b.name);
    std::unordered_set<std::string> emitted;
    std::vector<std::size_t> pending(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) pending[i] = i;

    std::vector<SclBlockResult> out;
    out.reserve(blocks.size());
    while (!pending.empty()) {
        // Readiness is judged against what earlier passes emitted, so a pass never feeds itself.
        std::vector<std::size_t> ready;
        std::vector<std::size_t> waiting;
        for (const std::size_t i : pending) {
            bool met = true;
            for (const std::string& dep : blocks[i].depends_on)
                if (names.contains(dep) && !emitted.contains(dep)) {
                    met = false;
                    break;
                }
            (met ? ready : waiting).push_back(i);
        }
        if (ready.empty()) {
            std::vector<std::string> stuck;
            for (const std::size_t i : pending) stuck.push_back(blocks[i].name);
            warnings.push_back(warn::dependency_cycle(stuck));
            for (const std::size_t i : pending) out.push_back(blocks[i]);
            break;
        }
        for (const std::size_t i : ready) out.push_back(blocks[i]);
        for (const std::size_t i : ready) emitted.insert(blocks[i].name);
        pending = std::move(waiting);
    }
    return out;
}

}  // namespace velquor::tia_portal
