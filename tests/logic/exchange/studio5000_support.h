#pragma once
// Checks shared by the L5X builder tests: every element a test produces must be well-formed XML.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/json.h"
#include "core/py_regex.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

// The fragment (one or more elements) read by pugixml inside a wrapper element.
inline ::testing::AssertionResult parses_as_xml(const std::string& fragment) {
    pugi::xml_document doc;
    const std::string wrapped = "<root>" + fragment + "</root>";
    const pugi::xml_parse_result r = doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default, pugi::encoding_utf8);
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.description() << " at offset " << r.offset << " in:\n" << fragment;
}

// The first element of a fragment, for reading attributes back.
inline pugi::xml_node first_element(pugi::xml_document& doc, const std::string& fragment) {
    doc.load_string(fragment.c_str());
    return doc.first_child();
}

// Runs tests/peers/s5k_oracle.py in `mode` ("--regex", "--repr", "--xml") over one JSON case per
// entry and returns its summary ({"compared", "differences", "first"}).
inline Json python_oracle(const std::string& mode, const std::vector<Json>& cases) {
    TempDir dir;
    std::string dump;
    for (const auto& c : cases) dump += c.dump() + "\n";
    write_file(dir / "dump.jsonl", dump);
    return Json::parse(run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/s5k_oracle.py", {mode, (dir / "dump.jsonl").string()}));
}

// A match as the oracle writes it: null, or {"span": [start, end], "groups": [...]}.
inline Json match_json(const std::optional<PyMatch>& m) {
    if (!m) return Json();
    Json groups = Json::array();
    for (const auto& g : m->groups()) groups.push_back(g ? Json(*g) : Json());
    return {{"span", {m->start(), m->end()}}, {"groups", groups}};
}

inline Json regex_case(const std::string& pattern, const PyRegex& re, const std::string& text, bool scan) {
    Json result;
    if (scan) {
        result = Json::array();
        for (const auto& m : re.finditer(text)) result.push_back(match_json(m));
    } else {
        result = match_json(re.match(text));
    }
    return {{"pattern", pattern}, {"op", scan ? "finditer" : "match"}, {"text", text}, {"result", result}};
}

// Seeded random texts over an alphabet that the patterns care about.
inline std::vector<std::string> random_texts(unsigned seed, std::size_t count, const std::vector<std::string>& alphabet,
                                             std::size_t max_pieces = 12) {
    std::vector<std::string> out;
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string s;
        const std::size_t n = next() % (max_pieces + 1);
        for (std::size_t k = 0; k < n; ++k) s += alphabet[next() % alphabet.size()];
        out.push_back(s);
    }
    return out;
}

}  // namespace velquor::test
