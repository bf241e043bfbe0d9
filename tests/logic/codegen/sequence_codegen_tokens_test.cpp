// The sequence generator's constants and token patterns: the assembled pattern texts, what each
// pattern accepts and refuses, the raw tokenizer and the reserved words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logic/codegen/sequence_codegen.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::seqgen;

TEST(SeqTokens, AssembledPatternTexts) {
    EXPECT_EQ(COMPLETE_STEP, 9999);
    EXPECT_EQ(LARGE_PT_MS, 86400000);
    const std::string name = "[A-Za-z_][A-Za-z0-9_]*(?::[A-Za-z_][A-Za-z0-9_]*)?(?:\\.[A-Za-z_][A-Za-z0-9_]*)*";
    EXPECT_EQ(INDIRECT_PATTERN, "^(.+?)\\s*\\[\\s*(" + name + ")\\s*\\]$");
    EXPECT_EQ(IDENT_PATTERN, name + "(?:\\[\\d+\\])?");
    const std::string indirect = "(?P<indirect>" + name + "\\s*\\[\\s*" + name + "\\s*\\])";
    const std::string plain = "(?P<plain>" + name + "(?:\\s*\\[\\s*\\d+\\s*\\])?)";
    EXPECT_EQ(RAW_TOKEN_PATTERN, indirect + "|" + plain);
    EXPECT_EQ(RAW_MASTER_PATTERN, "(?P<write_lhs>" + name + "\\s*\\[\\s*" + name +
                                      "\\s*\\])\\s*:=\\s*(?P<write_rhs>[^;]*);|" + indirect + "|" + plain);
    const std::vector<std::string> groups{"write_lhs", "write_rhs", "indirect", "plain"};
    std::vector<std::string> named;
    for (const auto& [n, i] : RAW_MASTER_RE().groupindex()) named.push_back(n);
    EXPECT_EQ(named, groups);
}

TEST(SeqTokens, LiteralPattern) {
    const auto m = LITERAL_RE().match("-0.5");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(2), ".5");
    for (const char* s : {"true", "FALSE", "-0.5", "12", "T#1h30m", "t#5s", "''", "'a'b'"}) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(LITERAL_RE().match(s));
    }
    for (const char* s : {"1.", ".5", "+1", "1e3", "T#1.5S", "16#FF", "DT#1970-01-01-00:00:00", "'a\nb'", "T#\xc3\xa9",
                          "\xd9\xa3"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(LITERAL_RE().match(s));
    }
}

TEST(SeqTokens, IdentifierAndElementPatterns) {
    EXPECT_EQ(IDENT_RE().findall("Dev1:Motor.Run := Arr[3] + Arr[ 3 ] + A:B:C;"),
              (std::vector<std::string>{"Dev1:Motor.Run", "Arr[3]", "Arr", "A:B", "C"}));
    struct Element {
        const char* name;
        const char* base;  // nullptr: no match
        const char* digits;
    };
    for (const Element& e : std::vector<Element>{{"Tank[0]", "Tank", "0"},
                                                 {"Tank[03]", "Tank", "03"},
                                                 {"A[1][2]", "A[1]", "2"},
                                                 {"Pump [4]", "Pump ", "4"},
                                                 {"Tank[ 3 ]", nullptr, nullptr},
                                                 {"Tank[-1]", nullptr, nullptr},
                                                 {"[3]", nullptr, nullptr},
                                                 {"Pump[1].Run", nullptr, nullptr},
                                                 {"Tank[\xd9\xa3]", nullptr, nullptr}}) {
        SCOPED_TRACE(e.name);
        const auto m = ARRAY_ELEMENT_RE().match(e.name);
        ASSERT_EQ(m.has_value(), e.base != nullptr);
        if (!m) continue;
        EXPECT_EQ(m->str(1), e.base);
        EXPECT_EQ(m->str(2), e.digits);
    }
    const auto m = INDIRECT_RE().match("Base [ Idx ]");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "Base");
    EXPECT_EQ(m->str(2), "Idx");
    EXPECT_EQ(INDIRECT_RE().match("Base[Dev:Idx.Val]")->str(2), "Dev:Idx.Val");
    EXPECT_EQ(INDIRECT_RE().match("Arr[1][Idx]")->str(1), "Arr[1]");
    for (const char* s : {"Base[3]", "Base[Idx[2]]", "[Idx]"}) EXPECT_FALSE(INDIRECT_RE().match(s)) << s;
}

TEST(SeqTokens, RawTokenizer) {
    const std::vector<RawToken> tokens = raw_tokens("IF Tank[Idx] > 5 THEN Out := Arr[ 2 ]; END_IF;");
    const std::vector<RawToken> expected{{"plain", "IF", 0},     {"indirect", "Tank[Idx]", 3}, {"plain", "THEN", 17},
                                         {"plain", "Out", 22},   {"plain", "Arr[ 2 ]", 29},    {"plain", "END_IF", 39}};
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(raw_tokens("A[B+1]"), (std::vector<RawToken>{{"plain", "A", 0}, {"plain", "B", 2}}));
    // No word boundaries: pieces of literals are tokens too. Positions count code points.
    EXPECT_EQ(raw_tokens("'\xc3\xa9t\xc3\xa9' T#5s 16#FF"),
              (std::vector<RawToken>{{"plain", "t", 2}, {"plain", "T", 6}, {"plain", "s", 9}, {"plain", "FF", 14}}));
    EXPECT_TRUE(raw_tokens("").empty());
    EXPECT_TRUE(raw_tokens(":= 12; (* *)").empty());
}

TEST(SeqTokens, MasterPatternAlternatives) {
    struct Match {
        std::string kind;
        std::string text;
        std::string rhs;
    };
    const auto scan = [](const char* text) {
        std::vector<Match> out;
        for (const auto& m : RAW_MASTER_RE().finditer(text)) {
            if (m.group("write_lhs"))
                out.push_back({"write", m.str("write_lhs"), m.str("write_rhs")});
            else if (m.group("indirect"))
                out.push_back({"indirect", m.str("indirect"), ""});
            else
                out.push_back({"plain", m.str("plain"), ""});
        }
        return out;
    };
    const auto text_of = [](const std::vector<Match>& ms) {
        std::string s;
        for (const auto& m : ms) s += m.kind + ":" + m.text + (m.kind == "write" ? "=" + m.rhs : "") + "|";
        return s;
    };
    EXPECT_EQ(text_of(scan("Arr[Idx] := Val + 1;")), "write:Arr[Idx]=Val + 1|");
    EXPECT_EQ(text_of(scan("X := Arr[Idx];")), "plain:X|indirect:Arr[Idx]|");
    EXPECT_EQ(text_of(scan("Arr[3] := 1;")), "plain:Arr[3]|");
    EXPECT_EQ(text_of(scan("Arr[Idx] := 1")), "indirect:Arr[Idx]|");
    EXPECT_EQ(text_of(scan("Arr[Idx] := ;")), "write:Arr[Idx]=|");
    EXPECT_EQ(text_of(scan("Arr [ Idx ]  :=\n A +\n B; C")), "write:Arr [ Idx ]=A +\n B|plain:C|");
}

TEST(SeqTokens, ReservedWordsAndTypeDefaults) {
    EXPECT_EQ(ST_RESERVED.size(), 61u);
    for (const char* s : {"ton", "Q", "IN.x", "Tp", "pt.x", "END_IF", "date_and_time", "r_trig.Q"})
        EXPECT_TRUE(is_st_reserved(s)) << s;
    for (const char* s : {"My_Timer.Q", "Timer1.Q", "TONX", "", "Motor", "IN:Motor", "\xc3\xa9T"})
        EXPECT_FALSE(is_st_reserved(s)) << s;
    EXPECT_EQ(TYPE_DEFAULTS.size(), 9u);
    EXPECT_EQ(type_default("STRING"), "''");
    EXPECT_EQ(type_default("DT"), "DT#1970-01-01-00:00:00");
    EXPECT_EQ(type_default("SINT"), "FALSE");
    EXPECT_EQ(type_default("real"), "FALSE");
}

Json match_json(const std::optional<PyMatch>& m) {
    if (!m) return nullptr;
    Json groups = Json::array();
    for (const auto& g : m->groups()) groups.push_back(g ? Json(*g) : Json());
    return {{"span", {m->start(0), m->end(0)}}, {"groups", groups}};
}

// One dump line per pattern (and identifier cleaner) for `text`, with what our matchers give.
void dump_case(std::string& out, const std::string& text) {
    const auto line = [&](const char* pattern, Json result) {
        out += Json{{"pattern", pattern}, {"text", text}, {"result", std::move(result)}}.dump() + "\n";
    };
    line("LITERAL_RE", match_json(LITERAL_RE().match(text)));
    line("ARRAY_ELEMENT_RE", match_json(ARRAY_ELEMENT_RE().match(text)));
    line("INDIRECT_RE", match_json(INDIRECT_RE().match(text)));
    const std::pair<const char*, const PyRegex*> scanning[]{
        {"IDENT_RE", &IDENT_RE()}, {"RAW_TOKEN_RE", &RAW_TOKEN_RE()}, {"RAW_MASTER_RE", &RAW_MASTER_RE()}};
    for (const auto& [name, re] : scanning) {
        Json all = Json::array();
        for (const auto& m : re->finditer(text)) all.push_back(match_json(m));
        line(name, std::move(all));
    }
    line("sanitize_name", _sanitize_name(text));
    line("sanitize_tag_name", _sanitize_tag_name(text));
}

TEST(SeqTokens, MatchersAgreeWithPythonRe) {
    std::vector<std::string> texts{
        "true", "-0.5", "T#1h30m", "''", "'a'b'", "1.", ".5", "+1", "1e3", "T#1.5S", "16#FF",
        "DT#1970-01-01-00:00:00", "'a\nb'", "'a'\n", "Dev1:Motor.Run Arr[3] Arr[ 3 ] A:B:C", "Tank[0]", "Tank[03]",
        "Tank[ 3 ]", "Tank[-1]", "[3]", "A[1][2]", "Tank[0]\n", "Base [ Idx ]", "Base[Dev:Idx.Val]", "Arr[1][Idx]",
        "Base[3]", "Base[Idx[2]]", "[Idx]", "Pump[Sel", "Pump[Sel]x", "Pump[Idx+1]", "Pump[Sel]\n",
        "IF Tank[Idx] > 5 THEN Out := Arr[ 2 ]; END_IF;", "A[B+1]", "Arr[Idx] := Val + 1;", "X := Arr[Idx];",
        "Arr[3] := 1;", "Arr[Idx] := 1", "Arr[Idx] := ;", "Arr[Idx] :=\n  A +\n  B;\nC := 1;", "Tp", "pt.x",
        "Fill Tank #2", "2nd Line", " Mix ", "Seq.1", "Gr\xc3\xb6\xc3\x9f" "e", "Valve [3]", "X[ 3 ]", "Arr[3].X",
        "T#\xc3\xa9", "\xd9\xa3", "Tank[\xd9\xa3]", ""};
    std::mt19937 rng(20261219);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_[]:.;=# '\n";
    std::uniform_int_distribution<std::size_t> length(0, 40), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 10'000; ++i) {
        std::string s(length(rng), ' ');
        for (char& c : s) c = alphabet[pick(rng)];
        texts.push_back(std::move(s));
    }
    std::string dump;
    for (const auto& t : texts) dump_case(dump, t);
    test::TempDir dir;
    test::write_file(dir / "dump.jsonl", dump);
    const Json report = Json::parse(
        test::run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/seq_regex_oracle.py", {"--compare", (dir / "dump.jsonl").string()}));
    EXPECT_EQ(report["compared"], texts.size() * 8);
    EXPECT_EQ(report["differences"], 0) << report["first"].dump(1);
}

}  // namespace
