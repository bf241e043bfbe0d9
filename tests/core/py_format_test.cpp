#include "core/py_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include "core/py_number.h"

namespace velquor {
namespace {

Json load_format_table() {
    std::ifstream in(std::string(VELQUOR_SOURCE_DIR) + "/tests/core/data/py_format/format.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

// Every template and spec of the table fills as Python's str.format does, or fails where it raises.
void expect_python_table() {
    const Json table = load_format_table();
    ASSERT_GT(table.size(), 1000u);
    for (const Json& c : table) {
        const std::string templ = c[0].get<std::string>();
        const Json value = c.size() > 3 ? Json(py_float(c[1].get<std::string>())) : c[1];
        SCOPED_TRACE(templ + " with " + c[1].dump());
        if (c[2].is_null()) {
            EXPECT_THROW(py_format(templ, value), PyFormatError);
        } else {
            try {
                EXPECT_EQ(py_format(templ, value), c[2].get<std::string>());
            } catch (const PyFormatError& e) {
                ADD_FAILURE() << "refused: " << e.what();
            }
        }
    }
}

TEST(PyFormat, MatchesPythonTable) { expect_python_table(); }

// A GUI process runs under the user's locale; a decimal comma there must not reach the texts.
TEST(PyFormat, MatchesPythonTableUnderACommaLocale) {
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    expect_python_table();
    std::setlocale(LC_NUMERIC, "C");
}

// Python accepts these, the subset refuses them: access to the value's attributes or items could
// reach beyond the value, and the rest is not needed by any command.
TEST(PyFormat, RefusesWhatLiesOutsideTheSubset) {
    for (const char* templ : {"{0.__class__}", "{0[0]}", "{.real}", "{!r}", "{0!s}", "{:#x}", "{:,d}", "{:_d}",
                              "{:c}", "{:n}", "{:>{0}}", "{:z.1f}", "{:99999d}", "{:.99999f}"}) {
        SCOPED_TRACE(templ);
        EXPECT_THROW(py_format(templ, Json(5)), PyFormatError);
    }
}

TEST(PyFormat, ReasonsNameTheFault) {
    const auto reason = [](const char* templ, const Json& v) {
        try {
            py_format(templ, v);
        } catch (const PyFormatError& e) {
            return std::string(e.what());
        }
        return std::string("(filled)");
    };
    EXPECT_EQ(reason("BLOAD,{:02d}", "x"), "Unknown format code 'd' for object of type 'str'");
    EXPECT_EQ(reason("{1}", 1), "Replacement index 1 out of range for positional args tuple");
    EXPECT_EQ(reason("{name}", 1), "'name'");
    EXPECT_EQ(reason("{:.2d}", 1), "Precision not allowed in integer format specifier");
}

TEST(PyFormat, FillBracesTakesOneEmptyField) {
    EXPECT_EQ(py_fill_braces("SP{}", "500"), "SP500");
    EXPECT_EQ(py_fill_braces("{{}}{}", "1.0"), "{}1.0");
    EXPECT_EQ(py_fill_braces("PRINT", "x"), "PRINT");
    for (const char* bad : {"{}{}", "{0}", "{:d}", "{x}", "a{", "a}", "{"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(py_fill_braces(bad, "1"), PyFormatError);
    }
}

}  // namespace
}  // namespace velquor
