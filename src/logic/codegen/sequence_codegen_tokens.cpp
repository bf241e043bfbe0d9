// The generator's constants and token patterns, compiled once and shared.
#include <algorithm>

#include "core/py_text.h"
#include "core/utf8.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor::seqgen {

namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto p : parts) out += p;
    return out;
}

}  // namespace

const unsigned REGEX_FLAGS = re_flags::ASCII;

const std::string LITERAL_PATTERN = R"(^(TRUE|FALSE|-?\d+(\.\d+)?|T#\w+|'.*')$)";
const std::string IDENT_PATTERN = cat({TAG_NAME_ALT, R"((?:\[\d+\])?)"});
const std::string ARRAY_ELEMENT_PATTERN = R"(^(.+)\[(\d+)\]$)";
const std::string INDIRECT_PATTERN = cat({R"(^(.+?)\s*\[\s*()", TAG_NAME_ALT, R"()\s*\]$)"});
const std::string RAW_TOKEN_PATTERN = cat({"(?P<indirect>", RAW_IDENT_ALT, R"(\s*\[\s*)", TAG_NAME_ALT,
                                           R"(\s*\])|(?P<plain>)", RAW_IDENT_ALT, R"((?:\s*\[\s*\d+\s*\])?))"});
const std::string RAW_MASTER_PATTERN =
    cat({"(?P<write_lhs>", RAW_IDENT_ALT, R"(\s*\[\s*)", TAG_NAME_ALT, R"(\s*\])\s*:=\s*(?P<write_rhs>[^;]*);)",
         "|(?P<indirect>", RAW_IDENT_ALT, R"(\s*\[\s*)", TAG_NAME_ALT, R"(\s*\])|(?P<plain>)", RAW_IDENT_ALT,
         R"((?:\s*\[\s*\d+\s*\])?))"});

const PyRegex& LITERAL_RE() {
    static const PyRegex re(LITERAL_PATTERN, REGEX_FLAGS | re_flags::IGNORECASE);
    return re;
}
const PyRegex& IDENT_RE() {
    static const PyRegex re(IDENT_PATTERN, REGEX_FLAGS);
    return re;
}
const PyRegex& ARRAY_ELEMENT_RE() {
    static const PyRegex re(ARRAY_ELEMENT_PATTERN, REGEX_FLAGS);
    return re;
}
const PyRegex& INDIRECT_RE() {
    static const PyRegex re(INDIRECT_PATTERN, REGEX_FLAGS);
    return re;
}
const PyRegex& RAW_TOKEN_RE() {
    static const PyRegex re(RAW_TOKEN_PATTERN, REGEX_FLAGS);
    return re;
}
const PyRegex& RAW_MASTER_RE() {
    static const PyRegex re(RAW_MASTER_PATTERN, REGEX_FLAGS);
    return re;
}

const std::set<std::string, std::less<>> ST_RESERVED{
    "AND",      "BOOL",      "BY",         "CALL",       "CASE",    "CD",       "CLK",       "CTD",
    "CTU",      "CU",        "CV",         "DATE_AND_TIME", "DATE_TIME", "DINT", "DO",        "DT",
    "ELSE",     "ELSIF",     "END_CASE",   "END_FOR",    "END_IF",  "END_REPEAT", "END_VAR", "END_WHILE",
    "ET",       "EXIT",      "FALSE",      "FOR",        "F_TRIG",  "IF",       "IN",        "INT",
    "LD",       "LREAL",     "MOD",        "NOT",        "OF",      "OR",       "PT",        "PV",
    "Q",        "R",         "REAL",       "REPEAT",     "RETURN",  "R_TRIG",   "STRING",    "THEN",
    "TIME",     "TO",        "TOF",        "TON",        "TP",      "TRUE",     "UNTIL",     "VAR",
    "VAR_INPUT", "VAR_IN_OUT", "VAR_OUTPUT", "WHILE",    "XOR"};

bool is_st_reserved(std::string_view name) {
    const std::string_view head = name.substr(0, name.find('.'));
    // Every reserved word is ASCII: a head with other letters cannot be one, whatever its case.
    std::string upper;
    upper.reserve(head.size());
    for (const char c : head) {
        if (static_cast<unsigned char>(c) >= 0x80) return ST_RESERVED.count(py_upper(head)) > 0;
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return ST_RESERVED.count(upper) > 0;
}

const std::vector<std::pair<std::string_view, std::string_view>> TYPE_DEFAULTS{
    {"BOOL", "FALSE"},  {"INT", "0"},       {"DINT", "0"},
    {"REAL", "0.0"},    {"LREAL", "0.0"},   {"STRING", "''"},
    {"TIME", "T#0MS"},  {"DT", "DT#1970-01-01-00:00:00"}, {"DATE_TIME", "DT#1970-01-01-00:00:00"}};

std::string_view type_default(std::string_view dtype) {
    for (const auto& [type, value] : TYPE_DEFAULTS)
        if (type == dtype) return value;
    return "FALSE";
}

std::vector<RawToken> raw_tokens(std::string_view text) {
    std::vector<RawToken> out;
    std::size_t counted_bytes = 0, counted_points = 0;
    try {
        for (const PyMatch& m : RAW_TOKEN_RE().finditer(text)) {
            const std::size_t at = m.byte_start(0);
            counted_points += utf8_count(text.substr(counted_bytes, at - counted_bytes));
            counted_bytes = at;
            out.push_back({m.group("indirect") ? "indirect" : "plain", m.str(0), counted_points});
        }
    } catch (const RegexLimitError&) {
        throw_scan_limit(text);
    }
    return out;
}

}  // namespace velquor::seqgen
