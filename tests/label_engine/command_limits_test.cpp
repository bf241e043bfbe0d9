// Every number either generator writes is one its printer command takes: each row of the command
// table refuses labels just past its range naming the field and takes labels at its edges, and every
// number found in a generated stream has a row whose range holds it.
#include "label_engine/command_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "label_engine/label_errors.h"
#include "label_engine/command_limit_cases.h"
#include "label_engine/tspl.h"
#include "label_engine/zpl.h"

using namespace velquor;
using namespace velquor::label;
using namespace velquor::test;

namespace {

std::string generate(PrinterLanguage l, const Json& spec) {
    return l == PrinterLanguage::zpl ? generate_zpl(spec) : generate_tspl(spec);
}

// strtod alone would take the front of "12abc" and also words such as "inf". Hence the number must
// reach the end of the text and start with a digit or a minus sign. `v` is set even when the
// result is false, so callers must look at the result first.
bool number_text(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-');
}

// One number found in a stream. `command` and `parameter` have to be spelled and counted as in the
// limit table, since expect_within_table looks rows up by both.
struct Written {
    std::string command;
    int parameter;
    double value;
};

// The numbers of a ZPL II stream with their command and position; field data (^FD..^FS) skipped.
std::vector<Written> zpl_numbers(const std::string& out) {
    std::vector<Written> found;
    std::size_t i = 0;
    while ((i = out.find_first_of("^~", i)) != std::string::npos) {
        // A code is the command character and the two after it, so "^A0N,80,80" splits into "^A0"
        // and "N,80,80". The letter takes position 0, and the two sizes get 1 and 2, as in the
        // table.
        std::string code = out.substr(i, 3);
        std::size_t p = i + 3;
        // Field data can hold digits, commas and anything else a label prints, so it must not be
        // read as parameters. The scan goes on at ^FS; if there is none, the position becomes npos
        // and the loop ends.
        if (code == "^FD") {
            i = out.find("^FS", p);
            continue;
        }
        if (code.substr(0, 2) == "^A") p = i + 3;  // font name
        // A line break ends the parameters too, otherwise it would stick to the last one and
        // number_text would reject it.
        const std::size_t next = out.find_first_of("^~\n", p);
        const std::string params = out.substr(p, next - p);
        int index = 0;
        std::size_t s = 0;
        while (true) {
            const std::size_t comma = params.find(',', s);
            const std::string piece = params.substr(s, comma == std::string::npos ? std::string::npos : comma - s);
            double v;
            // Pieces that are no number are dropped, but the index still moves past them, which
            // keeps later positions right.
            if (number_text(piece, v)) found.push_back({code, index, v});
            if (comma == std::string::npos) break;
            s = comma + 1;
            ++index;
        }
        i = next == std::string::npos ? out.size() : next;
    }
    return found;
}

// The numbers of a TSPL job: each line's command words, then its comma-separated parameters
// (quoted ones skipped, " mm" units dropped).
std::vector<Written> tspl_numbers(const std::string& out) {
    std::vector<Written> found;
    std::size_t pos = 0;
    while (pos < out.size()) {
        // Every line of the job must end in \r\n, the last one included, because the next position
        // is worked out from the match.
        const std::size_t end = out.find("\r\n", pos);
        std::string line = out.substr(pos, end - pos);
        pos = end + 2;
        std::vector<std::string> pieces(1);
        bool quoted = false;
        for (std::size_t k = 0; k < line.size(); ++k) {
            // The quotes themselves stay in the piece, so a quoted parameter can be recognised and
            // skipped further down even when its text is a number.
            if (line[k] == '"') quoted = !quoted;
            if (!quoted && line[k] == ',') {
                pieces.emplace_back();
                continue;
            }
            // The unit has to go before the command is split off at the last space: "SIZE 100 mm"
            // becomes "SIZE 100", where otherwise "mm" would be taken for the value. Adding 2 here
            // and 1 in the loop steps over all three characters.
            if (!quoted && line.compare(k, 3, " mm") == 0) {
                k += 2;
                continue;
            }
            pieces.back() += line[k];
        }
        // Splitting at the last space keeps commands of two words, such as SET CUTTER, whole. A
        // line without a space has no parameters and is skipped. TEXT 16,24,"F",0,2,2 gives TEXT
        // with 16 at position 0, 24 at 1, nothing at 2, then 0, 2 and 2 at 3 to 5.
        const std::size_t space = pieces[0].rfind(' ');
        if (space == std::string::npos) continue;
        const std::string command = pieces[0].substr(0, space);
        pieces[0] = pieces[0].substr(space + 1);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            double v;
            if (pieces[k].empty() || pieces[k][0] == '"') continue;
            if (number_text(pieces[k], v)) found.push_back({command, static_cast<int>(k), v});
        }
    }
    return found;
}

std::vector<Written> numbers_of(PrinterLanguage l, const std::string& out) {
    return l == PrinterLanguage::zpl ? zpl_numbers(out) : tspl_numbers(out);
}

// Every element kind in each of its forms, and every page setting.
Json rich_spec() {
    // Texts such as "Lot 7, 12" and "Q,1" put commas and digits into the data, which the parsers
    // above must not count as parameters. The page settings are all given so that commands written
    // only on request appear too. The EAN-13 data ends in its correct check digit: the weighted
    // sum of the first twelve is 92, which leaves 8.
    return Json{{"width_mm", 100}, {"height_mm", 60}, {"gap_mm", 3}, {"copies", 3}, {"darkness", 12}, {"speed", 4},
                {"feed_offset_mm", 2}, {"media_mode", "cutter"},
                {"elements",
                 {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "Lot 7, 12"}},
                  {{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "x"}, {"rotation", 90}, {"font_size_mm", 9}},
                  {{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 10}, {"data", "54321"}},
                  {{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 10}, {"data", "1234567890128"}, {"symbology", "ean13"},
                   {"rotation", 270}, {"human_readable", false}},
                  {{"type", "qrcode"}, {"x_mm", 50}, {"y_mm", 5}, {"data", "Q,1"}, {"cell_size", 6}, {"rotation", 180}},
                  {{"type", "box"}, {"x_mm", 1}, {"y_mm", 1}, {"width_mm", 48}, {"height_mm", 28}},
                  {{"type", "line"}, {"x_mm", 0}, {"y_mm", 20}, {"length_mm", 50}},
                  {{"type", "line"}, {"x_mm", 0}, {"y_mm", 20}, {"length_mm", 50}, {"orientation", "vertical"}}}}};
}

void expect_within_table(PrinterLanguage l, const std::string& out, std::set<CommandLimitKey>* seen,
                         const std::string& context) {
    for (const Written& w : numbers_of(l, out)) {
        // Stays null when the table has no such row. The ASSERT then leaves only this helper, so
        // the rest of this stream goes unchecked while the calling test carries on.
        const CommandNumber* row = nullptr;
        for (const CommandNumber& r : command_numbers())
            if (r.language == l && r.command == w.command && r.parameter == w.parameter) row = &r;
        ASSERT_NE(row, nullptr) << language_name(l) << " writes " << w.command << " parameter " << w.parameter
                                << " with no limit: " << context;
        // A row that is not marked as written must not turn up in a stream.
        EXPECT_TRUE(row->written) << w.command;
        EXPECT_GE(w.value, row->min) << w.command << " " << w.parameter << ": " << context;
        EXPECT_LE(w.value, row->max) << w.command << " " << w.parameter << ": " << context;
        // Only the test that checks coverage passes a set; the others pass nullptr.
        if (seen) seen->insert({l, std::string(w.command), w.parameter});
    }
}

}  // namespace

// Compares table and cases in both directions, so a new row without labels fails, and so does a
// case whose row was renamed or removed.
TEST(LabelCommandLimits, EveryRowOfTheTableHasItsCasesAndEveryCaseARow) {
    const auto cases = command_limit_cases();
    for (const CommandNumber& row : command_numbers()) {
        const CommandLimitKey key{row.language, std::string(row.command), row.parameter};
        const auto it = cases.find(key);
        ASSERT_NE(it, cases.end()) << language_name(row.language) << " " << row.command << " " << row.parameter
                                   << " (" << row.meaning << ") has no case";
        EXPECT_TRUE(!it->second.refused.empty() || !it->second.fixed.empty()) << row.command << " " << row.parameter;
    }
    // command_number throws when no row has the key, which catches misspelled commands and wrong
    // positions in the cases.
    for (const auto& [key, c] : cases)
        EXPECT_NO_THROW(command_number(std::get<0>(key), std::get<1>(key), std::get<2>(key))) << std::get<1>(key);
}

TEST(LabelCommandLimits, EachNumberPastWhatItsCommandTakesIsRefusedNamingTheField) {
    for (const auto& [key, c] : command_limit_cases()) {
        const auto [language, command, parameter] = key;
        const std::string where = language_name(language) + " " + command + " " + std::to_string(parameter);
        for (const Json& spec : c.refused) {
            try {
                generate(language, spec);
                // Reached only when the generator accepted the label. An exception other than
                // SpecError is not caught here and fails the whole test.
                ADD_FAILURE() << where << " took " << spec.dump();
            } catch (const SpecError& e) {
                const std::string field = command_limit_field(c, spec);
                // rfind with position 0 tests for a prefix, so only the field and the fixed
                // wording are compared here. The reason after the colon differs from label to
                // label and is checked word for word in the next test.
                EXPECT_EQ(std::string(e.what()).rfind("'" + field + "' is past what a label printer prints: ", 0), 0u)
                    << where << " " << spec.dump() << ": " << e.what();
            }
        }
        for (const Json& spec : c.taken) {
            std::string out;
            // `out` is declared outside the macro so that the stream can be checked afterwards.
            // After a throw it is still empty and the range check finds nothing to do.
            EXPECT_NO_THROW(out = generate(language, spec)) << where << " " << spec.dump();
            expect_within_table(language, out, nullptr, spec.dump());
        }
    }
}

// The issue's own specimens, with the texts a user reads.
TEST(LabelCommandLimits, TheCommandsNoPrinterTakesAreRefusedWithTheirReason) {
    // Gives back the refusal text, or "taken" when nothing was thrown, so a failed comparison
    // shows which of the two happened.
    const auto refusal = [](PrinterLanguage l, const Json& spec) {
        try {
            generate(l, spec);
        } catch (const SpecError& e) {
            return std::string(e.what());
        }
        return std::string("taken");
    };
    EXPECT_EQ(refusal(PrinterLanguage::zpl, limit_page({{"dpi", 0}})),
              "'dpi' is past what a label printer prints: resolution 0 dpi, where a label printer takes 100 to 1200");
    EXPECT_EQ(refusal(PrinterLanguage::tspl, limit_page({{"dpi", -203}})),
              "'dpi' is past what a label printer prints: resolution -203 dpi, where a label printer takes 100 to 1200");
    EXPECT_EQ(refusal(PrinterLanguage::tspl, limit_element("text", {{"font_size_mm", 1e9}})),
              "'font_size_mm' is past what a label printer prints: 1000000000.0 mm gives font multiplier across "
              "333333333, where TEXT takes 1 to 10");
    // Start and width are rounded to dots separately and then added: 3999.5 mm is 31965, 4000 mm
    // is 31969, and the end is 63934. Each alone is below 32000, so only the sum is refused.
    EXPECT_EQ(refusal(PrinterLanguage::zpl, limit_element("box", {{"x_mm", 3999.5}, {"width_mm", 4000}})),
              "'width_mm' is past what a label printer prints: x 31965 + 31969 dots gives element end across 63934 "
              "dots, where a ZPL II printer takes 0 to 32000");
    EXPECT_EQ(refusal(PrinterLanguage::zpl, limit_page({{"speed", 1e15}})),
              "'speed' is past what a label printer prints: 1000000000000000.0 gives print speed 1000000000000000 "
              "inches per second, where ^PR takes 1 to 14");
}

TEST(LabelCommandLimits, EveryNumberWrittenHasARowThatHoldsIt) {
    // Collects the rows met over both languages and both specs, so it must be filled completely
    // before the table is walked.
    std::set<CommandLimitKey> seen;
    for (auto l : {PrinterLanguage::zpl, PrinterLanguage::tspl})
        for (const Json& spec : {rich_spec(), limit_page()}) expect_within_table(l, generate(l, spec), &seen, spec.dump());
    // And every written row is one the generators write.
    for (const CommandNumber& row : command_numbers()) {
        // Rows not marked as written have no number in the stream to find. When a written row is
        // reported as missing, rich_spec lacks an element or setting that makes the generator
        // write that command.
        if (!row.written) continue;
        EXPECT_TRUE(seen.count({row.language, std::string(row.command), row.parameter}))
            << language_name(row.language) << " " << row.command << " " << row.parameter << " never written";
    }
}
