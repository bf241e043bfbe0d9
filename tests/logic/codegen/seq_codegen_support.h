#pragma once
// Fixtures of the sequence code generation tests: contexts built from short lists, and the check
// that generated ST is accepted by the project's parser.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"

namespace seq_test {

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

inline velquor::seqgen::LocalNameMap locals_of(const std::vector<std::string>& tags) {
    return velquor::seqgen::_build_local_name_map(tags);
}

inline velquor::seqgen::KnownTags known_of(std::initializer_list<std::pair<const char*, const char*>> tags) {
    velquor::seqgen::KnownTags out;
    for (const auto& [name, type] : tags) out.set(name, type);
    return out;
}

// Statements as a routine body; a failure names the parser's message and the text.
inline void expect_statements_parse(const std::string& statements) {
    try {
        velquor::logic::parse_routine(statements);
    } catch (const velquor::logic::ParseError& e) {
        ADD_FAILURE() << "ParseError: " << e.what() << "\n" << statements;
    }
}

// A boolean expression, as the condition of an IF statement.
inline void expect_condition_parses(const std::string& expr, const std::vector<std::string>& preamble = {}) {
    expect_statements_parse(join_lines(preamble) + "\nIF " + expr + " THEN\n    Done := TRUE;\nEND_IF;");
}

}  // namespace seq_test
