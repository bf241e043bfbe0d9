#pragma once
// The sequence compiler: a brief's step table becomes one Sequence Designer sequence with the
// tags it needs, to-do lines for what it cannot build and report lines; then the sequence's
// generated routine with its own outputs bound to those tags, and the Seq_Outputs routine that
// drives the digital outputs the steps switch on. Pure functions, no shared state: the project
// builder (GUI thread) and the AI builder (its worker thread) call them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "builder/brief/expr.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor::brief {

// One project tag a built sequence needs; the caller creates it.
struct SeqTagRow {
    std::string name;
    std::string data_type;
    std::string description;
    bool retentive = false;
    std::optional<std::int64_t> initial;  // none: no initial value
    bool operator==(const SeqTagRow&) const = default;
    // {name, data_type, description, retentive, initial_value}; "retentive" is always written,
    // as a project reads an absent key as retentive.
    Json to_json() const;
};

// The outcome of compiling one brief sequence.
struct SeqBuild {
    Json sequence;                  // the SequenceRecord
    std::vector<SeqTagRow> tags;    // in creation order
    std::vector<std::string> todo;  // what the user must finish in the Sequence Designer
    std::vector<std::string> created;
    Json counts = Json{{"start", 0}, {"transitions", 0}, {"actions", 0}};
    bool has_timeouts = false;
};

// The AUTO mode term {tag1: STATUS.Auto_Mode, opr: =, tag2: 1}, without a join.
const Json& AUTO();
// The three step overrides to Idle on STATUS.Man_Mode, HMI_CMD.Stop and STATUS.Alarm_Stop.
const Json& OVERRIDES();

// One brief sequence item {name, start_condition, steps} compiled as sequence `seq_id`, its
// conditions and actions read against `ctx`; `rdy` is the parse of the machine's Ready
// condition, if any. Text that cannot be built becomes a to-do line. Throws BriefValueError for
// a time_s or timeout_s that is not a number, not finite, or beyond the DINT range of the
// Settings tags, and BriefTypeError for a sequence or step that is no map.
// `name`, when given, is the sequence's name instead of sequence_name of the item (the project
// builder's, which keeps it clear of the names it generates).
SeqBuild build_sequence(const Json& item, std::int64_t seq_id, const TagContext& ctx,
                        const std::optional<Result>& rdy = std::nullopt, std::string_view name = {});
// A short reason, beginning with a blank, why an expression was not built; "" for none or ok.
std::string why(const Result* r);
inline std::string why(const std::optional<Result>& r) { return why(r ? &*r : nullptr); }
// The start rows with every plain "STATUS.Ready = 1" row replaced by the Ready expression.
Json inline_ready(const Json& terms, const std::optional<Result>& rdy);

// The sequence's generated routine, its step number, description, alarm id and step variables
// bound to the tags build_sequence creates (`groups`: the array groups of `known`, when the caller
// has made them). The generator's errors pass through; BriefKeyError
// for a sequence without "name".
seqgen::GeneratedRoutine sequence_routine(const Json& seq, const seqgen::KnownTags& known,
                                          const seqgen::ArrayGroups* groups = nullptr);
// The same with the project's tag types as a map {tag name: data type}.
seqgen::GeneratedRoutine sequence_routine(const Json& seq, const Json& known);
// SEQ_OUT member -> the step flags that request it, over all sequences and steps in order.
// BriefKeyError for a sequence or a requesting step without "name".
Json seq_output_requests(const Json& sequences);
// The statement text of the Seq_Outputs routine (no declarations).
std::string seq_outputs_body(const Json& req);

}  // namespace velquor::brief
