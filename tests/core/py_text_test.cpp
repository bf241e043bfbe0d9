// Python's str methods and number readings against python3: every case of
// tests/core/data/py_text/text.json and numbers.json (written by generate.py there).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "core/json.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"

#include "py_table.h"

namespace velquor {
namespace {

std::optional<std::int64_t> opt_int(const Json& j) {
    return j.is_null() ? std::nullopt : std::optional<std::int64_t>(j.get<std::int64_t>());
}

char32_t one_char(const std::string& s) {
    std::size_t pos = 0;
    return next_utf8(s, pos);
}

Json strings(const std::vector<std::string_view>& v) { return Json(std::vector<std::string>(v.begin(), v.end())); }

Json call(const std::string& fn, const Json& a) {
    const auto s = [&](std::size_t i) { return a[i].get<std::string>(); };
    const std::string x = s(0);
    if (fn == "strip") return std::string(py_strip(x));
    if (fn == "lstrip") return std::string(py_lstrip(x));
    if (fn == "rstrip") return std::string(py_rstrip(x));
    if (fn == "strip_chars") return std::string(py_strip(x, s(1)));
    if (fn == "lstrip_chars") return std::string(py_lstrip(x, s(1)));
    if (fn == "rstrip_chars") return std::string(py_rstrip(x, s(1)));
    if (fn == "lower") return py_lower(x);
    if (fn == "upper") return py_upper(x);
    if (fn == "casefold") return py_casefold(x);
    if (fn == "title") return py_title(x);
    if (fn == "isdigit") return py_isdigit(x);
    if (fn == "isdecimal") return py_isdecimal(x);
    if (fn == "isalnum") return py_isalnum(x);
    if (fn == "isalpha") return py_isalpha(x);
    if (fn == "isspace") return py_isspace(x);
    if (fn == "isidentifier") return py_isidentifier(x);
    if (fn == "splitlines") return strings(py_splitlines(x));
    if (fn == "splitlines_keepends") return strings(py_splitlines(x, true));
    if (fn == "split") return strings(py_split(x));
    if (fn == "split_max") return strings(py_split(x, a[1].get<int>()));
    if (fn == "split_sep") return strings(py_split(x, s(1), a[2].get<int>()));
    if (fn == "repr") return py_repr_str(x);
    if (fn == "len") return py_len(x);
    if (fn == "replace") return py_replace(x, s(1), s(2), a[3].get<std::int64_t>());
    if (fn == "find") return py_find(x, s(1), opt_int(a[2]), opt_int(a[3]));
    if (fn == "rfind") return py_rfind(x, s(1), opt_int(a[2]), opt_int(a[3]));
    if (fn == "startswith") return py_startswith(x, s(1));
    if (fn == "endswith") return py_endswith(x, s(1));
    if (fn == "zfill") return py_zfill(x, a[1].get<std::int64_t>());
    if (fn == "center") return py_center(x, a[1].get<std::int64_t>(), one_char(s(2)));
    if (fn == "ljust") return py_ljust(x, a[1].get<std::int64_t>(), one_char(s(2)));
    if (fn == "rjust") return py_rjust(x, a[1].get<std::int64_t>(), one_char(s(2)));
    if (fn == "slice") return py_slice(x, opt_int(a[1]), opt_int(a[2]), a[3].get<std::int64_t>());
    if (fn == "join") return py_join(x, a[1].get<std::vector<std::string>>());
    throw std::logic_error("no such function in the table: " + fn);
}

TEST(PyText, StrMethodsMatchPythonOverTheGeneratedCorpus) {
    const Json table = load_py_table("text.json");
    ASSERT_GT(table.size(), 1000u);
    for (const Json& c : table) {
        const std::string fn = c["fn"];
        const Json got = call(fn, c["args"]);
        EXPECT_EQ(got, c["result"]) << fn << " " << c["args"].dump();
    }
}

TEST(PyText, CharacterClassesAgreeWithPythonOnEveryCodePointGroup) {
    // One definition of white space, the one str.isspace() has.
    const std::u32string python_space = U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004"
                                        U"\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
    std::size_t count = 0;
    for (char32_t c = 0; c < 0x3100; ++c) {
        const bool expected = python_space.find(c) != std::u32string::npos;
        EXPECT_EQ(is_py_whitespace(c), expected) << std::hex << static_cast<unsigned>(c);
        count += is_py_whitespace(c);
    }
    EXPECT_EQ(count, python_space.size());
    EXPECT_EQ(py_char_decimal_value(U'\u0663'), 3);   // ARABIC-INDIC DIGIT THREE
    EXPECT_EQ(py_char_decimal_value(U'\U0001D7D9'), 1);  // MATHEMATICAL DOUBLE-STRUCK DIGIT ONE
    EXPECT_EQ(py_char_decimal_value(U'x'), -1);
}

TEST(PyText, EmptySeparatorAndZeroStepAreErrors) {
    EXPECT_THROW(py_split("a b", ""), std::invalid_argument);
    EXPECT_THROW(py_slice("abc", std::nullopt, std::nullopt, 0), std::invalid_argument);
    EXPECT_THROW(py_lower("ab\xff"), Utf8Error);
    EXPECT_THROW(py_splitlines("a\n\xe2\x80"), Utf8Error);
    EXPECT_THROW(py_repr_str("\xf4\x90\x80\x80"), Utf8Error);  // beyond U+10FFFF
}

// A strip reports malformed UTF-8 at its offset in the text it was given, whatever it stripped
// before it found the fault and whichever end the fault is at.
TEST(PyText, StripsReportAFaultAtItsOffsetInTheirText) {
    struct Case {
        std::string text;
        std::size_t offset;
    };
    const Case cases[] = {
        {"  ab\xff" "cd  ", 4},        // after ASCII white space
        {"\u3000ab\xff" "cd", 5},     // after white space of three bytes
        {"\t\u00a0 x\xc3", 5},         // a cut sequence at the end, white space before
        {"ab\xff" "cd\u00a0", 2},      // white space of two bytes after it
        {"\xff  ", 0},
        {"  x \xe2\x80", 4},
    };
    const std::pair<const char*, std::function<std::string_view(std::string_view)>> strips[] = {
        {"strip", [](std::string_view t) { return py_strip(t); }},
        {"lstrip", [](std::string_view t) { return py_lstrip(t); }},
        {"rstrip", [](std::string_view t) { return py_rstrip(t); }},
        {"strip chars", [](std::string_view t) { return py_strip(t, " \t"); }},
        {"lstrip chars", [](std::string_view t) { return py_lstrip(t, " \t"); }},
        {"rstrip chars", [](std::string_view t) { return py_rstrip(t, " \t"); }},
    };
    for (const Case& c : cases) {
        for (const auto& [name, strip] : strips) {
            try {
                strip(c.text);
                ADD_FAILURE() << name << " took " << py_repr_str(utf8_decode_replacing(c.text));
            } catch (const Utf8Error& e) {
                EXPECT_EQ(e.byte_offset(), c.offset) << name << " of " << py_repr_str(utf8_decode_replacing(c.text));
            }
        }
    }
}

// Case mappings take ASCII runs several bytes at a time: every ASCII byte at every alignment,
// runs cut by characters of other lengths, maps as it does one character at a time (the short
// pieces, which the generated corpus checks against python3); a final sigma still sees its
// neighbours across a long run.
TEST(PyText, CaseMappingsOfLongAsciiRunsMatchTheirPieces) {
    std::string ascii;
    for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
    const std::vector<std::string> cuts = {"", "\u00c4", "\u0130", "\u00df", "\u0149", "\u1e9e", "\U0001F6B0", "\u3000"};
    using Fn = std::string (*)(std::string_view);
    const std::pair<const char*, Fn> fns[] = {{"lower", py_lower}, {"upper", py_upper}, {"casefold", py_casefold}};
    for (const auto& [name, fn] : fns) {
        for (std::size_t shift = 0; shift < 9; ++shift) {
            std::string text, pieces;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                const std::string run = ascii.substr((shift + i * 13) % 40) + ascii.substr(0, shift + i);
                text += run + cuts[i];
                for (const char c : run) pieces += fn(std::string(1, c));
                pieces += fn(cuts[i]);
            }
            EXPECT_EQ(fn(text), pieces) << name << " shift " << shift;
        }
    }
    // Python's own answers.
    EXPECT_EQ(py_lower("ABCDEFGHIJKLMNOP\u03a3 XYZ"), "abcdefghijklmnop\u03c2 xyz");
    EXPECT_EQ(py_lower("\u03a3ABCDEFGHIJKLMNOP"), "\u03c3abcdefghijklmnop");
    EXPECT_EQ(py_lower("ABCDEFGH.\u03a3.ABCDEFGH"), "abcdefgh.\u03c3.abcdefgh");
    EXPECT_EQ(py_upper("stra\u00dfe und mehr text"), "STRASSE UND MEHR TEXT");
    EXPECT_EQ(py_casefold("GROSSE Stra\u00dfe 12345678"), "grosse strasse 12345678");
    EXPECT_THROW(py_lower("ABCDEFGHIJKLMNOP\xff"), Utf8Error);
    EXPECT_THROW(py_upper("abcdefghijklmnop\xe2\x80"), Utf8Error);
    EXPECT_THROW(py_casefold("abcdefghijklmnop\xc0\x80"), Utf8Error);
}

// A case mapping reports malformed UTF-8 at the offset of its first fault wherever that stands
// in a block or the next: sequences cut by the end of the text, stray and overlong bytes,
// surrogates, after ASCII and characters of every length.
TEST(PyText, CaseMappingsReportTheFirstFaultAtItsOffset) {
    const std::string half = "Ab \u00e9\u03a3 \u6e29x\U0001F6B0 CD\u0131\u2028efGH ijkl mnop";
    const std::string fill = half + "\u00c4\u03a3\u00d6 \u30bb\u3000" + half;
    const char* faults[] = {"\xc3", "\xe2\x80", "\xf0\x9f\x9a", "\xff", "\x80", "\xc0\x80", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\xe0\x9f\xbf"};
    using Fn = std::string (*)(std::string_view);
    const std::pair<const char*, Fn> fns[] = {{"lower", py_lower}, {"upper", py_upper}, {"casefold", py_casefold}};
    for (std::size_t k = 0; k <= fill.size(); ++k) {
        // Only where a character starts.
        if (k < fill.size() && (static_cast<unsigned char>(fill[k]) & 0xC0) == 0x80) continue;
        for (const char* fault : faults) {
            for (const bool at_end : {true, false}) {
                const std::string text = fill.substr(0, k) + fault + (at_end ? "" : fill + fill);
                for (const auto& [name, fn] : fns) {
                    try {
                        fn(text);
                        ADD_FAILURE() << name << " took " << py_repr_str(utf8_decode_replacing(text));
                    } catch (const Utf8Error& e) {
                        EXPECT_EQ(e.byte_offset(), k) << name << " of " << py_repr_str(utf8_decode_replacing(text));
                    }
                }
            }
        }
    }
}

// The offset of the first malformed sequence read one sequence at a time, or -1.
long first_fault(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        if (n == 0) return static_cast<long>(pos);
        pos += n;
    }
    return -1;
}

long checked_fault(std::string_view s) {
    try {
        check_utf8(s);
        return -1;
    } catch (const Utf8Error& e) {
        return static_cast<long>(e.byte_offset());
    }
}

// The text is checked 16 or 32 bytes at a time: every well-formed and malformed sequence at
// every offset around a block's end, cut by the end of the text or followed by more, and
// random byte strings from the bytes where the forms differ, are judged as one sequence at a
// time judges them, at the same offset.
TEST(PyText, Utf8CheckByBlocksFindsTheFaultsOfOneSequenceAtATime) {
    const std::vector<std::string> sequences = {
        "\xc3\xa9", "\xe6\xb8\xa9", "\xf0\x9f\x9a\xb0", "\xc2\x85", "\xe2\x80\xa8", "\xf4\x8f\xbf\xbf",
        "\xef\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\x80", "\xbf", "\xc3", "\xe6\xb8",
        "\xf0\x9f\x9a", "\xc3\xa9\x80", "\xe6\x41\x80", "\xf0\x9f\x41\x80"};
    // Fillers of ASCII and of two-, three- and four-byte characters, cut anywhere (a cut one
    // may be completed by the sequence after it).
    std::vector<std::string> fillers = {std::string(80, 'a'), "", "", ""};
    while (fillers[1].size() < 80) fillers[1] += "\u00e9";
    while (fillers[2].size() < 80) fillers[2] += "\u6e29";
    while (fillers[3].size() < 80) fillers[3] += "\U0001F6B0";
    for (const std::string& seq : sequences) {
        for (std::size_t at = 0; at < 72; ++at) {
            for (const std::string& filler : fillers) {
                for (const std::string& after : {std::string(), std::string("x"), std::string(20, 'y'), seq}) {
                    const std::string text = filler.substr(0, at) + seq + after;
                    EXPECT_EQ(checked_fault(text), first_fault(text)) << py_repr_str(utf8_decode_replacing(text));
                }
            }
        }
    }
    const unsigned char bytes[] = {'a', 0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf,
                                   0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t n = rng() % 140;
        for (std::size_t k = 0; k < n; ++k) text += static_cast<char>(bytes[rng() % std::size(bytes)]);
        // Mostly well-formed: a valid character in place of most bytes.
        if (i % 2 == 0)
            for (char& c : text)
                if (rng() % 4 != 0) c = 'b';
        EXPECT_EQ(checked_fault(text), first_fault(text)) << py_repr_str(utf8_decode_replacing(text));
    }
    // Well-formed texts of characters of every length, with one byte changed at each offset.
    const char* chars[] = {"a", " ", "\u00e9", "\u03a3", "\u6e29", "\u3000", "\U0001F6B0", "\n"};
    for (int i = 0; i < 40; ++i) {
        std::string text;
        while (text.size() < 130) text += chars[rng() % std::size(chars)];
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (const char c : {'\x80', 'a', '\xc3', '\xe6', '\xf0', '\xbf'}) {
                std::string bad = text;
                bad[at] = c;
                EXPECT_EQ(checked_fault(bad), first_fault(bad)) << py_repr_str(utf8_decode_replacing(bad));
            }
        }
    }
    // A long text, well-formed but for a stray byte at each offset near its end.
    std::string text;
    while (text.size() < 5000) text += "Gr\u00fc\u00dfe \u6e29\u5ea6 \U0001F6B0 ";
    EXPECT_EQ(checked_fault(text), -1);
    for (std::size_t at = text.size() - 40; at < text.size(); ++at) {
        std::string bad = text;
        bad[at] = '\xff';
        EXPECT_EQ(checked_fault(bad), first_fault(bad)) << at;
    }
}

TEST(PyText, HtmlEscapeMatchesPythonsWithAndWithoutQuotes) {
    // The results of python3's html.escape(s) and html.escape(s, quote=False).
    struct Case {
        const char* text;
        const char* quoted;
        const char* unquoted;
    } cases[] = {
        {"", "", ""},
        {"plain \u00e9", "plain \u00e9", "plain \u00e9"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"\"it's\"", "&quot;it&#x27;s&quot;", "\"it's\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(html_escape(c.text), c.quoted) << c.text;
        EXPECT_EQ(html_escape(c.text, false), c.unquoted) << c.text;
    }
}

TEST(PyText, ListReprQuotesEachTextAsPythonDoes) {
    EXPECT_EQ(py_repr_list({}), "[]");
    EXPECT_EQ(py_repr_list({"Row_Type", "it's", "", "a\"b'c", "tab\t"}),
              R"(['Row_Type', "it's", '', 'a"b\'c', 'tab\t'])");
}

TEST(PyNumber, FloatOfTextMatchesPython) {
    const Json table = load_py_table("numbers.json");
    for (const Json& c : table["float"]) {
        const std::string text = c["text"];
        const auto got = py_float_from_text(text);
        if (c.contains("error")) {
            EXPECT_FALSE(got.has_value()) << py_repr_str(text) << " gave " << (got ? py_float_repr(*got) : "");
            try {
                (void)py_float(text);
                ADD_FAILURE() << py_repr_str(text);
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), c["error"].get<std::string>());
            }
            EXPECT_FALSE(float_from_text(text).has_value()) << py_repr_str(text);
        } else {
            ASSERT_TRUE(got.has_value()) << py_repr_str(text);
            EXPECT_EQ(py_float_repr(*got), c["repr"].get<std::string>()) << py_repr_str(text);
            EXPECT_EQ(std::signbit(*got), c["negative"].get<bool>()) << py_repr_str(text);
            // The tag-value reading is the same reading.
            const auto tv = float_from_text(text);
            ASSERT_TRUE(tv.has_value()) << py_repr_str(text);
            EXPECT_EQ(py_float_repr(*tv), c["repr"].get<std::string>());
            EXPECT_EQ(std::signbit(*tv), c["negative"].get<bool>()) << py_repr_str(text);
        }
    }
}

TEST(PyNumber, IntOfTextAndOfFloatMatchPython) {
    const Json table = load_py_table("numbers.json");
    for (const Json& c : table["int"]) {
        const std::string text = c["text"];
        const int base = c["base"];
        const std::string label = py_repr_str(text) + " base " + std::to_string(base);
        if (c.contains("value")) {
            try {
                EXPECT_EQ(py_int_str(py_int(text, base)), c["value"].get<std::string>()) << label;
            } catch (const std::exception& e) {
                ADD_FAILURE() << label << ": " << e.what();
            }
        } else if (c["error"] == "OverflowError") {
            EXPECT_THROW((void)py_int(text, base), std::overflow_error) << label;
        } else {
            try {
                (void)py_int(text, base);
                ADD_FAILURE() << label << " was read";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), c["error"].get<std::string>()) << label;
            }
        }
    }
    for (const Json& c : table["int_of_float"]) {
        const double x = *py_float_from_text(c["x"].get<std::string>());
        const std::string label = c["x"];
        if (c.contains("value")) {
            EXPECT_EQ(py_int_str(py_int(x)), c["value"].get<std::string>()) << label;
        } else if (c["error"].get<std::string>().rfind("ValueError", 0) == 0) {
            try {
                (void)py_int(x);
                ADD_FAILURE() << label;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ("ValueError: " + std::string(e.what()), c["error"].get<std::string>());
            }
        } else {
            EXPECT_THROW((void)py_int(x), std::overflow_error) << label;
        }
    }
}

}  // namespace
}  // namespace velquor
