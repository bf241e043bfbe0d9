#pragma once
// The neutral rung text of a Studio 5000 ladder routine ("XIC(A)[XIC(B),XIC(C)]OTE(D)") parsed
// into a tree of instructions and parallel branches, and the tree's top level split into the
// rung's condition and its trailing outputs. Pure; any thread.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::l5ximport {

// A rung text the parser cannot read. The importer catches it for each rung, so it never reaches
// a caller of the importer.
class RllParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Branches nested deeper than this are refused with RllParseError: the parser and every walk
// over the tree recurse once per level.
inline constexpr int MAX_BRANCH_DEPTH = 256;

struct RllNode;
using RllSeries = std::vector<RllNode>;

// One instruction ("instr": mnemonic as written, trimmed operands) or one parallel branch
// ("branch": its alternatives, top to bottom, at least one, any of them possibly empty).
struct RllNode {
    enum class Kind { Instr, Branch };
    Kind kind = Kind::Instr;
    std::string name;
    std::vector<std::string> args;
    std::vector<RllSeries> alts;

    static RllNode instr(std::string name, std::vector<std::string> args);
    static RllNode branch(std::vector<RllSeries> alts);
    bool is_instr() const { return kind == Kind::Instr; }
    bool operator==(const RllNode&) const = default;
};

// The instructions that may stand in a rung's trailing output run, by exact name.
inline constexpr std::array<std::string_view, 3> COIL_INSTR{"OTE", "OTL", "OTU"};
inline constexpr std::array<std::string_view, 3> TIMER_INSTR{"TON", "TOF", "TP"};
inline constexpr std::array<std::string_view, 2> COUNTER_INSTR{"CTU", "CTD"};
inline constexpr std::array<std::string_view, 7> MOTION_INSTR{"MC_Power",        "MC_Reset",        "MC_Home",
                                                              "MC_MoveAbsolute", "MC_MoveRelative", "MC_MoveVelocity",
                                                              "MC_Stop"};
bool is_output_instr(std::string_view name);

// The top-level series of one rung; empty for an empty text, ";" alone or white space.
// Positions in the messages count code points of the text trimmed and freed of one final ";".
RllSeries _parse_rung_text(std::string_view text);

// (condition items, outputs): the trailing run of output instructions, a trailing branch whose
// every alternative is one output instruction contributing those, in rung order.
std::pair<RllSeries, RllSeries> _split_condition_and_outputs(const RllSeries& top_items);
bool _is_output_leaf(const RllNode& item);
bool _branch_is_pure_output(const std::vector<RllSeries>& alts);

// An operand text split at the commas outside any parentheses or square brackets; one piece
// more than splitting commas, so an empty text gives one empty piece.
std::vector<std::string> _split_top_level_commas(std::string_view s);

}  // namespace velquor::l5ximport
