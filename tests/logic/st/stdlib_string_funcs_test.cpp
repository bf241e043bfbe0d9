// String and conversion functions, and the number/text conversions against the tables that
// python3 generated (data/gen_stdlib_tables.py).
#include "logic/st/stdlib_string_funcs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/json.h"
#include "logic/logic_test_support.h"
#include "logic/st/stdlib_math_funcs.h"
#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::fn;
using testing::fn_error;
using testing::r;

// A row passes or fails on text alone. Quotes in expected mark a text result, so '12' and 12 are
// different answers, and a call that should throw is written as "failed: " followed by the
// exception's message.
struct StringCase {
    const char* name;
    std::vector<StValue> args;
    const char* expected;  // repr of the result
};

// Runs the rows through fn and compares printed forms. An exception becomes part of the compared
// text, so error messages are checked as strictly as results, and a row that throws does not keep
// the later rows from running.
void check_string_cases(const std::vector<StringCase>& cases) {
    for (const StringCase& c : cases) {
        std::string got;
        try {
            got = r(fn(c.name, c.args));
        } catch (const std::exception& e) {
            got = std::string("failed: ") + e.what();
        }
        // The arguments are printed for the failure message, since a function name alone would not
        // tell which of its many rows went wrong.
        std::string args;
        for (const StValue& a : c.args) args += r(a) + " ";
        EXPECT_EQ(got, c.expected) << c.name << "(" << args << ")";
    }
}

// The sizes are compared with ASSERT because the loop indexes expected by the table's size; going
// on after a mismatch could read past the end of the array.
TEST(StringFunctionTest, TableHoldsTheEighteenNamesInOrder) {
    const char* expected[] = {"LEN",           "CONCAT",          "MID",           "LEFT",
                              "RIGHT",         "FIND",            "DELETE",        "LINE_VALUE",
                              "SINT_TO_STRING", "INT_TO_STRING",  "DINT_TO_STRING", "REAL_TO_STRING",
                              "REAL_TO_STRING_FIX", "REAL_TO_STRING_SCI", "BOOL_TO_STRING", "STRING_TO_INT",
                              "STRING_TO_DINT", "STRING_TO_REAL"};
    ASSERT_EQ(STRING_FUNCS.size(), std::size(expected));
    for (std::size_t i = 0; i < STRING_FUNCS.size(); ++i) EXPECT_EQ(STRING_FUNCS[i].name, expected[i]);
    EXPECT_EQ(find_function("mid"), find_function("MID"));  // names are case-insensitive
    EXPECT_EQ(find_function("NOPE"), nullptr);
}

// Lengths are in characters, not UTF-8 bytes: the accented word has five bytes and gives 4, and
// the four-byte character followed by x gives 2. Arrays count elements and structs count fields,
// while plain numbers and booleans are refused.
TEST(StringFunctionTest, LengthsCountCharacters) {
    // The literal with the stray byte is split in two because a hex escape takes in every hex
    // digit that follows it, so an unsplit "\xFFb" would swallow the b.
    check_string_cases({
        {"LEN", {""}, "0"},
        {"LEN", {"Motor"}, "5"},
        {"LEN", {"caf\u00e9"}, "4"},             // a precomposed letter counts once
        {"LEN", {"\xF0\x9F\x98\x80x"}, "2"},      // so does a character outside the BMP
        {"LEN", {"a\xFF" "b"}, "3"},               // a stray byte is one character
        {"LEN", {StValue(make_array({1, 2, 3}, 1))}, "3"},
        {"LEN", {StValue(make_struct({{"A", 1}, {"B", 2}}))}, "2"},
        {"LEN", {5}, "failed: object of type 'int' has no len()"},
        {"LEN", {true}, "failed: object of type 'bool' has no len()"},
        {"LEN", {}, "failed: expected 1 argument, got 0"},
    });
}

// Arguments that are not text are joined in the form Python's str gives them: true becomes True,
// 3.0 keeps its fraction and negative zero keeps its sign. Two integers therefore give the text
// '12' and not a sum.
TEST(StringFunctionTest, ConcatJoinsTextForms) {
    check_string_cases({
        {"CONCAT", {"Run=", true}, "'Run=True'"},
        {"CONCAT", {"V=", 3.0}, "'V=3.0'"},
        {"CONCAT", {1, 2}, "'12'"},
        {"CONCAT", {"x", -0.0}, "'x-0.0'"},
        {"CONCAT", {"", 1e16}, "'1e+16'"},
        {"CONCAT", {"n", std::nan("")}, "'nnan'"},
        {"CONCAT", {"bits ", "12"}, "'bits 12'"},
        {"CONCAT", {"", ""}, "''"},
        {"CONCAT", {"caf\u00e9 ", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}, "'caf\u00e9 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'"},  // longer than a short text's room
        {"CONCAT", {"a", "b", "c"}, "failed: expected 2 arguments, got 3"},
    });
}

// The arguments are text, one-based start and length. The window is laid out first and then cut to
// the text: MID of HELLO from 0 for 2 covers positions 0 and 1, and since position 0 does not
// exist, 'H' is left. Moving the start up to 1 before counting would wrongly give 'HE'.
TEST(StringFunctionTest, WindowsAreClampedIntoTheText) {
    // Fractions are cut toward zero, so 2.9 and 1.9 act as start 2 and length 1 and give 'E'. The
    // rows with the 64-bit limits matter because start plus length no longer fits in 64 bits
    // there: start 1 with the largest length must still give the whole text.
    check_string_cases({
        {"MID", {"OVERWRITE", 3, 4}, "'ERWR'"},
        {"MID", {"HELLO", 4, 10}, "'LO'"},
        {"MID", {"HELLO", 6, 2}, "''"},
        {"MID", {"HELLO", 0, 2}, "'H'"},
        {"MID", {"HELLO", -5, 7}, "'H'"},
        {"MID", {"HELLO", 2, -1}, "''"},
        {"MID", {"HELLO", 2.9, 1.9}, "'E'"},
        {"MID", {"HELLO", "2", " 3 "}, "'ELL'"},
        {"MID", {"HELLO", true, true}, "'H'"},
        {"MID", {"h\u00e9llo", 2, 2}, "'\u00e9l'"},
        {"MID", {"HELLO", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}, "''"},
        {"MID", {"HELLO", 1, std::numeric_limits<std::int64_t>::max()}, "'HELLO'"},
        {"MID", {"HELLO", "1.5", 2}, "failed: invalid literal for int() with base 10: '1.5'"},
        {"MID", {"HELLO", std::numeric_limits<double>::infinity(), 2}, "failed: cannot convert float infinity to integer"},
        {"MID", {12345, 1, 2}, "failed: 'int' object is not subscriptable"},
        {"LEFT", {"AB", 5}, "'AB'"},
        {"LEFT", {"ABC", 2}, "'AB'"},
        {"LEFT", {"ABC", -1}, "''"},
        {"RIGHT", {"Motor_Start", 5}, "'Start'"},
        {"RIGHT", {"Motor_Start", 20}, "'Motor_Start'"},
        {"RIGHT", {"Motor_Start", 0}, "''"},
        {"RIGHT", {"Motor_Start", -3}, "''"},
        {"RIGHT", {"Motor_Start", ""}, "''"},  // a zero length is not read
        {"RIGHT", {"Motor_Start", "x"}, "failed: invalid literal for int() with base 10: 'x'"},
        {"RIGHT", {"ab", std::numeric_limits<std::int64_t>::min()}, "''"},
        {"RIGHT", {1.5, 1}, "failed: 'float' object is not subscriptable"},
    });
}

TEST(StringFunctionTest, WindowsCutArraysByElements) {
    // The 3 passed to make_array must not move the windows: position 2 means the second element,
    // so MID from 2 for 2 gives 20 and 30.
    const StValue arr(make_array({10, 20, 30, 40}, 3));
    EXPECT_EQ(r(fn("MID", {arr, 2, 2})), "[20, 30]");
    EXPECT_EQ(r(fn("LEFT", {arr, 1})), "[10]");
    EXPECT_EQ(r(fn("RIGHT", {arr, 3})), "[20, 30, 40]");
    EXPECT_EQ(r(fn("DELETE", {arr, 2, 2})), "[10, 40]");
    EXPECT_EQ(arr.as_array().elements.size(), 4u);  // the argument is not changed
}

// Zero means not found, which leaves 1 for a match at the very start, and an empty pattern matches
// there even in an empty text. The accented row tells characters from bytes: x is the fifth
// character but the seventh byte.
TEST(StringFunctionTest, FindGivesOneBasedCharacterPositions) {
    check_string_cases({
        {"FIND", {"Motor_Start", "_"}, "6"},
        {"FIND", {"ABC", "X"}, "0"},
        {"FIND", {"ABC", ""}, "1"},
        {"FIND", {"", ""}, "1"},
        {"FIND", {"abcabc", "c"}, "3"},
        {"FIND", {"ABC", "b"}, "0"},
        {"FIND", {"\u00e9t\u00e9 x", "x"}, "5"},
        {"FIND", {"123", 2}, "failed: must be str, not int"},
        {"FIND", {123, "2"}, "failed: FIND needs a text to search, not 'int'"},
    });
}

// What remains is the text before the window joined to the text after it: OVERWRITE without the
// four characters from position 3 is OV plus ITE. With a length of -2 at position 4, plain slicing
// would join HEL to ELLO and repeat letters, so a negative length has to count as zero.
TEST(StringFunctionTest, DeleteRemovesAWindow) {
    check_string_cases({
        {"DELETE", {"OVERWRITE", 3, 4}, "'OVITE'"},
        {"DELETE", {"HELLO", 9, 2}, "'HELLO'"},
        {"DELETE", {"HELLO", 4, 10}, "'HEL'"},
        {"DELETE", {"HELLO", 2, 0}, "'HELLO'"},
        {"DELETE", {"HELLO", 0, 2}, "'ELLO'"},
        {"DELETE", {"h\u00e9llo", 2, 1}, "'hllo'"},
        // A negative length deletes nothing; it never repeats characters.
        {"DELETE", {"HELLO", 4, -2}, "'HELLO'"},
        {"DELETE", {"HELLO", 2, -100}, "'HELLO'"},
        {"DELETE", {1, 1, 1}, "failed: 'int' object is not subscriptable"},
    });
}

// The value starts after the first place where the label occurs, ends at the end of that line and
// is trimmed. A positive third argument then picks one word of it, counted from 1; past the last
// word the result is empty, and -1 gives the whole rest. A label at the end of its line gives an
// empty text and does not run on into the next line.
TEST(StringFunctionTest, LineValuePullsTheRestOfALabelsLine) {
    const StValue text("ID: 7\nTEMP: 21.5 C OK\n");
    // The label is looked for before the index is read, so a bad index fails just where the label
    // exists. Lines also end at the record separator \x1e and at U+2028, and the no-break and
    // ideographic spaces separate words as blanks do. The \x1e literal is split because the B
    // after it is a hex digit.
    check_string_cases({
        {"LINE_VALUE", {text, "TEMP:"}, "'21.5 C OK'"},
        {"LINE_VALUE", {text, "TEMP:", 1}, "'21.5'"},
        {"LINE_VALUE", {text, "TEMP:", 3}, "'OK'"},
        {"LINE_VALUE", {text, "TEMP:", 4}, "''"},
        {"LINE_VALUE", {text, "TEMP:", -1}, "'21.5 C OK'"},
        {"LINE_VALUE", {text, "MP:"}, "'21.5 C OK'"},  // found inside a word too
        {"LINE_VALUE", {text, ""}, "'ID: 7'"},           // an empty label selects the first line
        {"LINE_VALUE", {text, "temp:"}, "''"},            // letter case counts
        {"LINE_VALUE", {text, "NONE", "x"}, "''"},        // index not read when the label is absent
        {"LINE_VALUE", {text, "TEMP:", "x"}, "failed: invalid literal for int() with base 10: 'x'"},
        {"LINE_VALUE", {"A:\nB: 5", "A:"}, "''"},         // a label at the end of its line
        {"LINE_VALUE", {"A: 1\r\nB: 2", "A:"}, "'1'"},
        {"LINE_VALUE", {"A: 1\x1e" "B", "A:"}, "'1'"},
        {"LINE_VALUE", {"A: 1\u2028B", "A:"}, "'1'"},
        {"LINE_VALUE", {"A:\u00a0 x\ty\u3000z ", "A:", 3}, "'z'"},
        {"LINE_VALUE", {"V=1 V=2", "V=", 1}, "'1'"},
        {"LINE_VALUE", {"Run=True", true}, "''"},
        {"LINE_VALUE", {"x True y", true}, "'y'"},  // label in text form
        {"LINE_VALUE", {"a"}, "failed: expected 2 to 3 arguments, got 1"},
    });
}

// The integer forms convert as Python's int() does: numbers are cut toward zero, but a text has to
// be a whole number, so 3.9 gives '3' while "1.5" is refused. The type in the name sets no range,
// as 300 passes through SINT_TO_STRING. BOOL_TO_STRING goes by truthiness: any non-empty text
// counts as true, even "FALSE", and so does NaN.
TEST(StringFunctionTest, IntegerAndBoolTexts) {
    check_string_cases({
        {"SINT_TO_STRING", {300}, "'300'"},
        {"INT_TO_STRING", {3.9}, "'3'"},
        {"INT_TO_STRING", {-3.9}, "'-3'"},
        {"INT_TO_STRING", {true}, "'1'"},
        {"DINT_TO_STRING", {" 70000 "}, "'70000'"},
        {"INT_TO_STRING", {"1.5"}, "failed: invalid literal for int() with base 10: '1.5'"},
        {"DINT_TO_STRING", {-std::numeric_limits<double>::infinity()}, "failed: cannot convert float infinity to integer"},
        {"INT_TO_STRING", {std::nan("")}, "failed: cannot convert float NaN to integer"},
        {"INT_TO_STRING", {StValue()}, "failed: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
        {"BOOL_TO_STRING", {"FALSE"}, "'TRUE'"},
        {"BOOL_TO_STRING", {0.0}, "'FALSE'"},
        {"BOOL_TO_STRING", {-0.0}, "'FALSE'"},
        {"BOOL_TO_STRING", {""}, "'FALSE'"},
        {"BOOL_TO_STRING", {StValue(make_array({}))}, "'FALSE'"},
        {"BOOL_TO_STRING", {std::nan("")}, "'TRUE'"},
    });
}

// STRING_TO_INT reads its text as a float and then cuts it toward zero, which is why "1e3" gives
// 1000, "3.99" gives 3 and the errors speak of float. This is the opposite of INT_TO_STRING, which
// refuses "1.5". A value such as 1e30 fails instead of wrapping, because it does not fit in 64
// bits.
TEST(StringFunctionTest, TextToNumbers) {
    check_string_cases({
        {"STRING_TO_INT", {" 42 "}, "42"},
        {"STRING_TO_INT", {"3.99"}, "3"},
        {"STRING_TO_INT", {"-3.99"}, "-3"},
        {"STRING_TO_INT", {"1e3"}, "1000"},
        {"STRING_TO_DINT", {"70000"}, "70000"},
        {"STRING_TO_INT", {"abc"}, "failed: could not convert string to float: 'abc'"},
        {"STRING_TO_INT", {""}, "failed: could not convert string to float: ''"},
        {"STRING_TO_INT", {"12abc"}, "failed: could not convert string to float: '12abc'"},
        {"STRING_TO_INT", {"inf"}, "failed: cannot convert float infinity to integer"},
        {"STRING_TO_INT", {"nan"}, "failed: cannot convert float NaN to integer"},
        {"STRING_TO_INT", {"1e30"}, "failed: cannot convert float 1e+30 to a 64-bit integer"},
        {"STRING_TO_INT", {true}, "1"},
        {"STRING_TO_REAL", {"0.01E-06"}, "1e-08"},
        {"STRING_TO_REAL", {"1,5"}, "failed: could not convert string to float: '1,5'"},
        {"STRING_TO_REAL", {"NaN"}, "nan"},
        {"STRING_TO_REAL", {7}, "7.0"},
        {"STRING_TO_REAL", {StValue(make_struct())}, "failed: float() argument must be a string or a real number, not 'StructValue'"},
    });
}

// REAL_TO_STRING drops the fraction of whole values below 1e15, so 999999999999999.0 prints bare
// while 1e15 keeps its ".0". 23.399999618530273 is what 23.4 becomes in single precision and gets
// the short text back; 0.30000000000000004 is no single-precision value and keeps all its digits.
TEST(StringFunctionTest, RealTextsFromTheExamples) {
    // The fixed and scientific forms round the shortest decimal text, with halves going away from
    // zero. The double nearest to 1.005 lies just below it, yet the result is 1.01. Decimals are
    // held to 0 to 15, so 20 acts as 15 and -3 as 0. A result that rounds to zero loses its minus
    // sign. 1e26 fails because its 27 digits plus two decimals make 29, one more than the 28
    // allowed.
    check_string_cases({
        {"REAL_TO_STRING", {-0.0}, "'0'"},
        {"REAL_TO_STRING", {1e15}, "'1000000000000000.0'"},
        {"REAL_TO_STRING", {999999999999999.0}, "'999999999999999'"},
        {"REAL_TO_STRING", {std::numeric_limits<double>::infinity()}, "'inf'"},
        {"REAL_TO_STRING", {"2.5"}, "'2.5'"},
        {"REAL_TO_STRING", {23.399999618530273}, "'23.4'"},
        {"REAL_TO_STRING", {0.30000000000000004}, "'0.30000000000000004'"},
        {"REAL_TO_STRING", {1e16}, "'1e+16'"},
        {"REAL_TO_STRING", {5.0}, "'5'"},
        {"REAL_TO_STRING", {7}, "'7'"},
        {"REAL_TO_STRING", {"x"}, "failed: could not convert string to float: 'x'"},
        {"REAL_TO_STRING_FIX", {12.345}, "'12.35'"},
        {"REAL_TO_STRING_FIX", {5, 1}, "'5.0'"},
        {"REAL_TO_STRING_FIX", {-0.004}, "'0.00'"},
        {"REAL_TO_STRING_FIX", {-0.005}, "'-0.01'"},
        {"REAL_TO_STRING_FIX", {1.005}, "'1.01'"},
        {"REAL_TO_STRING_FIX", {2.675}, "'2.68'"},
        {"REAL_TO_STRING_FIX", {2.5, 0}, "'3'"},
        {"REAL_TO_STRING_FIX", {-2.5, 0}, "'-3'"},
        {"REAL_TO_STRING_FIX", {3.14159, 0}, "'3'"},
        {"REAL_TO_STRING_FIX", {45.678, 20}, "'45.678000000000000'"},
        {"REAL_TO_STRING_FIX", {12.345, -3}, "'12'"},
        {"REAL_TO_STRING_FIX", {12.345, 2.9}, "'12.35'"},
        {"REAL_TO_STRING_FIX", {std::nan("")}, "'NaN'"},
        {"REAL_TO_STRING_FIX", {-std::numeric_limits<double>::infinity()}, "'-INF'"},
        {"REAL_TO_STRING_FIX", {std::nan(""), "not read"}, "'NaN'"},
        {"REAL_TO_STRING_FIX", {1e20}, "'100000000000000000000.00'"},
        {"REAL_TO_STRING_FIX", {1e26}, "failed: the result would need more than 28 significant digits"},
        {"REAL_TO_STRING_FIX", {1.0, "x"}, "failed: invalid literal for int() with base 10: 'x'"},
        {"REAL_TO_STRING_FIX", {}, "failed: expected 1 to 2 arguments, got 0"},
        {"REAL_TO_STRING_SCI", {56789.0}, "'5.68E+04'"},
        {"REAL_TO_STRING_SCI", {4.85e-08}, "'4.85E-08'"},
        {"REAL_TO_STRING_SCI", {0.000456789, 3}, "'4.568E-04'"},
        {"REAL_TO_STRING_SCI", {0}, "'0.00E+00'"},
        {"REAL_TO_STRING_SCI", {1.0, 0}, "'1E+00'"},
        {"REAL_TO_STRING_SCI", {4.9406564584124654e-324}, "'5.00E-324'"},
        {"REAL_TO_STRING_SCI", {99.96, 1}, "'1.0E+02'"},
        {"REAL_TO_STRING_SCI", {-0.00045675, 3}, "'-4.568E-04'"},
        {"REAL_TO_STRING_SCI", {1e300}, "'1.00E+300'"},
        {"REAL_TO_STRING_SCI", {-0.0}, "'0.00E+00'"},
        {"REAL_TO_STRING_SCI", {9.999}, "'1.00E+01'"},
        {"REAL_TO_STRING_SCI", {-9.5, 0}, "'-1E+01'"},
        {"REAL_TO_STRING_SCI", {std::numeric_limits<double>::infinity()}, "'INF'"},
    });
}

// ---- Golden tables ---------------------------------------------------------------------------------

const Json& golden() {
    // The table is parsed on first use and then shared by the golden tests. If the file cannot be
    // read, the exception fails the test that asked, and the next call tries again, because a
    // static whose initializer throws stays uninitialized.
    static const Json table = [] {
        // The path is built from the source directory given at build time, so the test does not
        // depend on the directory it is started in.
        const std::string path = std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/stdlib_number_text.json";
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path);
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str());
    }();
    return table;
}

// The tables carry doubles as hexadecimal bit patterns, so no decimal parsing can disturb the
// input: 0x3ff0000000000000 is exactly 1.0, and negative zero and NaN come through as well.
double from_bits(const Json& hex) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(std::strtoull(hex.get<std::string>().c_str(), nullptr, 16)));
}

// The reverse of from_bits, padded to 16 digits so that equal values give equal text. Comparing
// bits tells 0.0 from -0.0 and lets a NaN equal itself, which == on doubles would not. The longest
// output is 18 characters and a terminator, which fits the buffer.
std::string hex_bits(double d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
    return buf;
}

TEST(StringFunctionGolden, RealToStringMatchesPython) {
    const Json& rows = golden().at("real_to_string");
    // The lower bound on the row count keeps an empty or cut-off table from passing without having
    // checked much.
    ASSERT_GT(rows.size(), 1500u);
    int failures = 0;
    for (const Json& row : rows) {
        const double v = from_bits(row[0]);
        const std::string got = fn("REAL_TO_STRING", {v}).as_text();
        // The counter goes up on a mismatch, as && skips it otherwise. The first 19 mismatches are
        // reported in full and the rest are just counted, so a broad regression does not flood the
        // log but still fails below.
        if (got != row[1].get<std::string>() && ++failures < 20)
            ADD_FAILURE() << row[0] << " (" << repr(StValue(v)) << "): got " << got << ", python3 " << row[1];
    }
    EXPECT_EQ(failures, 0);
}

TEST(StringFunctionGolden, FixedAndScientificFormsMatchPython) {
    // Both sections have the same row layout: bits of the value, number of decimals, expected text
    // or null. One loop can therefore serve both functions.
    for (const char* section : {"fix", "sci"}) {
        const char* name = std::string_view(section) == "fix" ? "REAL_TO_STRING_FIX" : "REAL_TO_STRING_SCI";
        const Json& rows = golden().at(section);
        ASSERT_GT(rows.size(), 4000u);
        int failures = 0;
        for (const Json& row : rows) {
            const double v = from_bits(row[0]);
            const std::int64_t n = row[1].get<std::int64_t>();
            std::string got;
            // A StValueError is an expected outcome, matched with the table's null. Another kind
            // of exception is not caught here and fails the test.
            try {
                got = fn(name, {v, n}).as_text();
            } catch (const StValueError&) {
                got = "<failed>";
            }
            const std::string expected = row[2].is_null() ? "<failed>" : row[2].get<std::string>();
            if (got != expected && ++failures < 20)
                ADD_FAILURE() << name << "(" << repr(StValue(v)) << ", " << n << "): got " << got << ", python3 "
                              << expected;
        }
        EXPECT_EQ(failures, 0) << section;
    }
}

// Three ways of reading text are checked against Python: float(), compared by bits; a float text
// cut to an integer, through STRING_TO_INT; and int(), which is reached through INT_TO_STRING
// because that function reads a text argument by the stricter integer rule.
TEST(StringFunctionGolden, TextReadingsMatchFloatAndInt) {
    for (const Json& row : golden().at("float_text")) {
        const std::string text = row[0].get<std::string>();
        std::string got;
        try {
            got = hex_bits(fn("STRING_TO_REAL", {text}).as_real());
        } catch (const StValueError&) {
            got = "<failed>";
        }
        EXPECT_EQ(got, row[1].is_null() ? "<failed>" : row[1].get<std::string>()) << repr_text(text);
    }
    for (const Json& row : golden().at("int_of_float_text")) {
        const std::string text = row[0].get<std::string>();
        std::string got;
        try {
            got = repr(fn("STRING_TO_INT", {text}));
        } catch (const StValueError&) {
            got = "<failed>";
        }
        EXPECT_EQ(got, row[1].is_null() ? "<failed>" : std::to_string(row[1].get<std::int64_t>())) << repr_text(text);
    }
    for (const Json& row : golden().at("int_text")) {
        const std::string text = row[0].get<std::string>();
        std::string got;
        try {
            got = repr(fn("INT_TO_STRING", {text}));
        } catch (const StValueError&) {
            got = "<failed>";
        }
        // INT_TO_STRING returns a text, whose repr has quotes, so the expected number is wrapped
        // in quotes too.
        EXPECT_EQ(got, row[1].is_null() ? "<failed>" : "'" + std::to_string(row[1].get<std::int64_t>()) + "'")
            << repr_text(text);
    }
}

}  // namespace
}  // namespace velquor::logic

// ---- The largest text: no library function hands back a longer one, and a line of logic that
// would build one faults in every tier instead of taking the machine's memory.

namespace velquor::logic {
namespace {

using testing::routine;
using testing::TwinEngines;
using testing::TagStore;

// Caps the process's address space at what it uses now plus `room`, for as long as it lives: a
// text that grew unchecked ends in bad_alloc rather than in the machine's memory.
class AddressSpaceCap {
public:
    // The old limits are read first so that the destructor can put them back. The first number in
    // statm is the process's total size in pages, which is multiplied by the page size to get
    // bytes. Lowering the soft limit alone matters: an unprivileged process can raise it again up
    // to the hard limit, but cannot raise a lowered hard limit.
    explicit AddressSpaceCap(std::size_t room) {
        ::getrlimit(RLIMIT_AS, &_old);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit cap = _old;
        cap.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + room;
        ::setrlimit(RLIMIT_AS, &cap);
    }
    // Restoring here also covers an early exit by exception, so later tests do not run under the
    // cap.
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &_old); }
    // A copy would put the limits back when it died, ending the cap while the first object still
    // relies on it.
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

private:
    rlimit _old{};
};

// Every function of the library, over arguments that include texts at and near the largest size
// and an array of them: a text result is never longer than the largest text, and a call that
// would make one fails with the text that says so.
TEST(TextLimit, NoLibraryFunctionHandsBackATextPastTheLargestSize) {
    const std::string full(MAX_TEXT_BYTES, 'a');
    // One byte more than half, so that two of them pass the limit whether it is even or odd: a
    // limit of 100 gives 51, and two of those make 102.
    const std::string half(MAX_TEXT_BYTES / 2 + 1, 'b');
    // The integers serve as positions and lengths, one small and one as large as the longest text.
    // The array is small in elements, but its printed form holds both halves and is therefore too
    // long to be joined to anything.
    const std::vector<StValue> pool = {
        StValue(full),
        StValue(half),
        StValue(std::int64_t{1}),
        StValue(static_cast<std::int64_t>(MAX_TEXT_BYTES)),
        StValue(make_array({StValue(half), StValue(half)})),
    };
    // Counts the calls refused for length. Without it the test could pass although the limit was
    // not reached at all. The two long texts alone form four ordered pairs, and each pair joined
    // is too long.
    std::size_t refused = 0;
    // Calls an entry through told when it has one, which can report its reason in why, and
    // otherwise through fn, whose exception text ends up in the same place. After a failed fn call
    // out keeps its initial value, so the size check looks at real results. Calls with the wrong
    // number or kind of arguments may fail freely.
    const auto check = [&](const FunctionEntry& f, std::span<const StValue> args) {
        StValue out;
        std::string why;
        try {
            if (f.told) (void)f.told(args, out, &why);
            else out = f.fn(args);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (out.is_text()) {
            EXPECT_LE(out.as_text().size(), MAX_TEXT_BYTES) << f.name << " of " << args.size();
        }
        if (why == TEXT_TOO_LONG) ++refused;
    };
    // The text functions with one to three of them in every order; the others with one.
    for (const FunctionEntry& f : STRING_FUNCS) {
        for (std::size_t arity = 1; arity <= 3; ++arity) {
            // Indices into the pool, stepped like the digits of a counter to visit every
            // combination: 5, 25 and 125 calls for one, two and three arguments.
            std::vector<std::size_t> at(arity, 0);
            for (;;) {
                std::vector<StValue> args;
                for (std::size_t k : at) args.push_back(pool[k]);
                check(f, args);
                // k is the digit being advanced. A digit that reaches the pool's size goes back to
                // 0 and carries: from {4, 0} the next step is {0, 1}. When the carry runs off the
                // end, all combinations have been used.
                std::size_t k = 0;
                while (k < arity && ++at[k] == pool.size()) at[k++] = 0;
                if (k == arity) break;
            }
        }
    }
    // CONCAT of two long texts, and of a long text and a printed array, among them.
    EXPECT_GE(refused, 4u);
    for (const std::span<const FunctionEntry> table : {std::span<const FunctionEntry>(MATH_FUNCS),
                                                      std::span<const FunctionEntry>(DATETIME_FUNCS)})
        for (const FunctionEntry& f : table)
            for (const StValue& v : pool) check(f, std::span<const StValue>(&v, 1));
}

struct Growth {
    const char* name;
    const char* declares;
    const char* body;
    const char* function;  // the one that faults
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const Growth& g, std::ostream* os) { *os << g.name; }

std::vector<Growth> growths() {
    return {
        {"Doubling", "s : STRING := 'x';", "FOR i := 1 TO 40 DO s := CONCAT(s, s); END_FOR;", "CONCAT"},
        {"AppendingAPiece", "s : STRING; p : STRING := 'abcdefghijklmnop';",
         "FOR i := 1 TO 12 DO p := CONCAT(p, p); END_FOR; FOR i := 1 TO 100 DO s := CONCAT(s, p); END_FOR;", "CONCAT"},
        {"PrependingAPiece", "s : STRING; p : STRING := 'abcdefghijklmnop';",
         "FOR i := 1 TO 12 DO p := CONCAT(p, p); END_FOR; FOR i := 1 TO 100 DO s := CONCAT(p, s); END_FOR;", "CONCAT"},
        {"ANumberAppendedToALongText", "s : STRING := 'x';",
         "FOR i := 1 TO 20 DO s := CONCAT(s, s); END_FOR; s := CONCAT(s, INT_TO_STRING(i));", "CONCAT"},
        // Nests whose inner calls fit and whose outer one does not, and the other way round.
        {"AJoinOfJoins", "s : STRING := 'x';",
         "FOR i := 1 TO 19 DO s := CONCAT(s, s); END_FOR; s := CONCAT(CONCAT(s, 'y'), CONCAT(s, s));", "CONCAT"},
        {"AJoinInsideAWindow", "s : STRING := 'x';",
         "FOR i := 1 TO 20 DO s := CONCAT(s, s); END_FOR; s := LEFT(CONCAT(CONCAT(s, 'y'), 'z'), 3);", "CONCAT"},
    };
}

class TextGrowth : public ::testing::TestWithParam<Growth> {};

// The line that doubles a text forty times, and text built piece by piece: every tier faults with
// the same text once the next text would pass the largest size, and nothing grows past it.
TEST_P(TextGrowth, FaultsInEveryTierAtTheLargestText) {
    const Growth& row = GetParam();
    LogicEngine engine;
    TwinEngines twins(engine);
    // An empty message list means the routine loaded. It is checked before the tick, because a
    // routine that was rejected would have no fault to compare.
    const auto messages = twins.load(Json::array({routine(
        "Main", std::string("VAR i : DINT; ") + row.declares + " END_VAR\n" + row.body, true)}));
    ASSERT_TRUE(messages.empty()) << messages.front();
    {
        // The cap covers the scan alone and is gone before the results are compared. The engines
        // of all tiers run under the same gigabyte.
        const AddressSpaceCap cap(std::size_t{1} << 30);
        twins.tick();
    }
    const std::string expected = "[Main] line 2: " + std::string(row.function) + "(): " + TEXT_TOO_LONG;
    // Each engine is compared with the fixed text, not just with the others, so a mistake shared
    // by all tiers shows too.
    for (const auto& [e, tier] : {std::pair{&twins.compiled(), "interpreted"}, std::pair{&twins.walked(), "tree-walked"},
                                  std::pair{&twins.native(), "machine code"}, std::pair{&twins.quick(), "quick machine code"}}) {
        ASSERT_FALSE(e->last_scan_faults().empty()) << tier;
        EXPECT_EQ(e->last_scan_faults().front(), expected) << tier;
    }
    EXPECT_EQ(twins.native().machine_code_routines(), 1u) << "the machine code ran the routine";
}

INSTANTIATE_TEST_SUITE_P(Rows, TextGrowth, ::testing::ValuesIn(growths()),
                         [](const ::testing::TestParamInfo<Growth>& info) { return std::string(info.param.name); });

// ---- What all texts hold together: each text within the largest size, kept by the thousand in an
// array, faults at the total in every tier instead of taking the machine's memory.

struct Keeping {
    // Used three times: in the expected fault, as the printed name and as the test's name suffix.
    // The last needs it to be unique and made of letters, digits and underscores.
    const char* function;
    const char* kept;  // a text of nearly the largest size, a new one each time, from p
};

void PrintTo(const Keeping& k, std::ostream* os) { *os << k.function; }

// Every function of the library whose text result may be long.
std::vector<Keeping> keepings() {
    // p holds 1,048,576 characters and q 1,048,000. MID skips the first character, DELETE leaves
    // 1,048,566, and LINE_VALUE finds its label at the very start and returns the other 1,048,575.
    // Every row thus makes a long text that differs from p itself.
    return {
        {"CONCAT", "CONCAT(q, INT_TO_STRING(i))"},
        {"MID", "MID(p, 2, 1048000)"},
        {"LEFT", "LEFT(p, 1048000)"},
        {"RIGHT", "RIGHT(p, 1048000)"},
        {"DELETE", "DELETE(p, 1, 10)"},
        {"LINE_VALUE", "LINE_VALUE(p, 'x')"},
    };
}

// One way of running the same logic. The optimized flag is passed on when machine_code is set; for
// the other two tiers it has no effect.
struct Tier {
    const char* name;
    Lowering lowering;
    bool machine_code;
    bool optimized;
};

constexpr Tier TIERS[] = {
    {"interpreted", Lowering::Compiled, false, true},
    {"tree-walked", Lowering::TreeWalk, false, true},
    {"machine code", Lowering::Compiled, true, true},
    {"quick machine code", Lowering::Compiled, true, false},
};

class TextTotal : public ::testing::TestWithParam<Keeping> {};

TEST_P(TextTotal, FaultsInEveryTierBeforeTheTextsPassTheirTotal) {
    const Keeping& row = GetParam();
    // Texts of nearly the largest size up to a dozen short of the logic's room, then the row's.
    const std::string first = std::to_string(OTHER_TEXT_BYTES / MAX_TEXT_BYTES - 12);
    const std::string source = std::string("VAR i : DINT; a : ARRAY[1..2000] OF STRING; p : STRING := 'x'; q : STRING; END_VAR\n") +
                               "FOR i := 1 TO 20 DO p := CONCAT(p, p); END_FOR; q := LEFT(p, 1048000); "
                               "FOR i := 1 TO " + first + " DO a[i] := CONCAT(q, INT_TO_STRING(i)); END_FOR; "
                               "FOR i := " + first + " + 1 TO 300 DO a[i] := " + row.kept + "; END_FOR;";
    // Read before the first engine exists, so that texts already alive in the process are not held
    // against the engines.
    const std::size_t before = live_text_bytes();
    for (const Tier& tier : TIERS) {
        {
            // The engine lives in an inner block so that it is destroyed before the final check of
            // live bytes. Lowering and machine code are set before load.
            LogicEngine engine;
            engine.set_lowering(tier.lowering);
            engine.set_machine_code(tier.machine_code);
            if (tier.machine_code) engine.set_machine_code_optimized(tier.optimized);
            TagStore tags;
            const auto messages = engine.load(Json::array({routine("Main", source, true)}), Json::array());
            ASSERT_TRUE(messages.empty()) << messages.front();
            if (tier.machine_code) {
                // Waits for the machine code before the scan; a tick that came too early might be
                // run by another tier and prove nothing about this one.
                ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60))) << tier.name;
            }
            {
                // Unchecked, two thousand texts of a megabyte end in bad_alloc under this cap.
                const AddressSpaceCap cap(std::size_t{1} << 30);
                tags.tick(engine);
            }
            if (tier.machine_code) {
                EXPECT_EQ(engine.machine_code_routines(), 1u) << tier.name << ": the machine code ran it";
            }
            ASSERT_FALSE(engine.last_scan_faults().empty()) << tier.name;
            EXPECT_EQ(engine.last_scan_faults().front(),
                      "[Main] line 2: " + std::string(row.function) + "(): " + TEXTS_TOO_LARGE)
                << tier.name;
            // Read while the engine still holds its texts. Together the two bounds say that the
            // total was not passed and that the fault came within two of the largest texts of it,
            // which rules out a limit that triggers far too soon.
            EXPECT_LE(other_text_bytes(), OTHER_TEXT_BYTES) << tier.name;
            EXPECT_GT(other_text_bytes(), OTHER_TEXT_BYTES - 2 * MAX_TEXT_BYTES) << tier.name << ": stopped short";
        }
        // The small allowance leaves room for minor texts that outlive the engine, while a single
        // array element left behind, at about a megabyte, would be far over it.
        EXPECT_LE(live_text_bytes(), before + 4096) << tier.name << ": the engine's texts are given back with it";
    }
}

// Nests of calls kept near the total: the inner calls' texts are alive while the outer one is
// built, so every tier makes the same number of them before it faults, with the same text.
struct KeptNest {
    const char* name;
    const char* kept;  // a text of about 256 kB, a new one each time, from p or w
};

void PrintTo(const KeptNest& k, std::ostream* os) { *os << k.name; }

class TextTotalOfANest : public ::testing::TestWithParam<KeptNest> {};

// Checks that the tiers agree with one another on when to stop. The exact element is not fixed in
// the test; the first tier's count and fault become the measure for the rest.
TEST_P(TextTotalOfANest, EveryTierStopsAtTheSameElement) {
    const KeptNest& row = GetParam();
    // p has 131,072 characters and w 262,144. The joins of p come to about 131,000 each and their
    // result to about 262,000, so while the outer text is built roughly twice its size is needed.
    // A tier that let go of inner texts earlier or later would get further or less far. n goes up
    // after the element is stored, so it tells how many were completed.
    const std::string source =
        "VAR i : DINT; n : DINT; a : ARRAY[1..1200] OF STRING; p : STRING := 'x'; q : STRING; w : STRING; END_VAR\n"
        "FOR i := 1 TO 17 DO p := CONCAT(p, p); END_FOR; w := CONCAT(p, p);\n"
        "FOR i := 1 TO 1200 DO q := ''; q := " + std::string(row.kept) + "; a[i] := q;\n"
        "  IF LEN(q) > 0 THEN n := n + 1; END_IF; END_FOR;";
    std::string first_fault;
    std::string first_count;
    for (const Tier& tier : TIERS) {
        LogicEngine engine;
        engine.set_lowering(tier.lowering);
        engine.set_machine_code(tier.machine_code);
        if (tier.machine_code) engine.set_machine_code_optimized(tier.optimized);
        TagStore tags;
        const auto messages = engine.load(Json::array({routine("Main", source, true)}), Json::array());
        ASSERT_TRUE(messages.empty()) << messages.front();
        if (tier.machine_code) {
            ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60))) << tier.name;
        }
        {
            const AddressSpaceCap cap(std::size_t{1} << 30);
            tags.tick(engine);
        }
        ASSERT_FALSE(engine.last_scan_faults().empty()) << tier.name;
        const std::string fault = engine.last_scan_faults().front();
        // The function named in the fault is left open here, since either call of the nest may be
        // the one that fails; the comparison below then demands that all tiers name the same one.
        EXPECT_TRUE(fault.starts_with("[Main] line 3: ") && fault.ends_with(TEXTS_TOO_LARGE)) << tier.name << ": " << fault;
        std::string count;
        // The snapshot may list the variable bare or behind a prefix, so both forms of the name
        // are accepted.
        for (const auto& [name, value] : engine.snapshot())
            if (name == "n" || name.ends_with(".n")) count = testing::deep_text(value);
        // An empty count has to stop the test: it would leave first_count empty, and the next tier
        // would then set the measure instead of being compared.
        ASSERT_FALSE(count.empty()) << tier.name;
        if (first_count.empty()) {
            first_count = count;
            first_fault = fault;
        }
        EXPECT_EQ(count, first_count) << tier.name << ": stopped at another element";
        EXPECT_EQ(fault, first_fault) << tier.name;
    }
}

// In the second row the window of 300,000 is wider than the joined text, so LEFT returns all of
// it, and the join and its copy are both long.
INSTANTIATE_TEST_SUITE_P(Rows, TextTotalOfANest,
                         ::testing::Values(KeptNest{"JoinOfJoins", "CONCAT(CONCAT(p, INT_TO_STRING(i)), CONCAT(p, 'x'))"},
                                           KeptNest{"WindowOfAJoin", "LEFT(CONCAT(w, INT_TO_STRING(i)), 300000)"}),
                         [](const ::testing::TestParamInfo<KeptNest>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Rows, TextTotal, ::testing::ValuesIn(keepings()),
                         [](const ::testing::TestParamInfo<Keeping>& info) { return std::string(info.param.function); });

}  // namespace
}  // namespace velquor::logic
