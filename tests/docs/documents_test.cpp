// The user documents against the program: every driver's tag address form that HELP.md and the
// manual give is read by that driver's own address parser, every registered driver has its row,
// and every chapter or task a document points to is the chapter it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comms/driver_registry.h"
#include "comms/drivers/ab_driver.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "comms/drivers/mitsubishi_address.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "comms/drivers/raw_serial_driver.h"
#include "comms/drivers/raw_tcp_driver.h"
#include "comms/drivers/siemens_driver.h"
#include "comms/drivers/simulator.h"
#include "protocols/cip_client.h"
#include "protocols/opcua/ua_types.h"

namespace velquor {
namespace {

// Tests the Markdown documents against the program and against each other. One group cuts the
// address tables out of the documents and runs each example through the parser of the driver its
// row names. The other splits the manual into chapters and sections and matches the references in
// the texts against them. The functions ending in _faults return messages and fail nothing
// themselves, so the same code runs on the real documents, where a message is a failure, and on
// wrong samples, where one must appear.
const std::filesystem::path SOURCE(VELQUOR_SOURCE_DIR);

// A file that can't be opened gives an empty text, not an exception. The address test notices this
// through its ASSERT that the table has rows.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns each run of spaces and line breaks into one space, so that a reference wrapped over two
// lines, such as "chapter" at the end of one and "21" on the next, still matches a pattern written
// with a single space.
std::string squeeze(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// Exposes the simulator's pattern evaluation, which throws for a pattern that gives no signal.
class SimulatorProbe : public SimulatorDriver {
public:
    using SimulatorDriver::_evaluate;
    using SimulatorDriver::_is_auto;
};

// A text after a prefix such as "SER:" or "ATCP:", which the driver sends or reads.
bool prefixed_command(const std::string& address, const std::string& prefix, const std::string& command) {
    // "SER:P" with the command "P" passes; a bare "P" fails because it is shorter than the prefix,
    // and "SER:" because nothing follows it. The last comparison refuses a command that is just
    // the address handed back unchanged.
    return address.size() > prefix.size() && address.compare(0, prefix.size(), prefix) == 0 && !command.empty() &&
           command != address;
}

using Parser = std::function<void(const std::string&)>;  // throws or fails an expectation

// Joins three views of a driver: its name in the documents, its keys in the registry and its
// parser. The label only has to begin the table cell, so the cell may go on after it. A parser's
// return value is dropped, which means a refusal has to arrive as an exception.
struct DriverRow {
    std::string label;                   // the Driver column of the documents' tables
    std::vector<std::string> protocols;  // the registry keys it covers
    Parser parse;
};

// One row per driver of the registry, each reading an address with the driver's own parser.
const std::vector<DriverRow>& driver_rows() {
    // Built on the first call and then shared. The callers take begin() and end() from separate
    // calls, which works only because both return the same vector.
    static const std::vector<DriverRow> rows = {
        {"Siemens S7", {"siemens"},
         [](const std::string& a) {
             // This decoder reports a refusal by a false result, so it is turned into the
             // exception the tests expect.
             if (!SiemensDriver::_decode_address(a)) throw std::invalid_argument("not a data-block address");
         }},
        {"Modbus TCP / RTU", {"modbus_tcp", "modbus_rtu"},
         [](const std::string& a) {
             // Splitting the text isn't enough: the kind has to be a known one, and it is checked
             // for null before it is dereferenced. The number then goes through _raw_addr, whose
             // result is dropped, so only a throw from it counts.
             const auto [kind, number] = ModbusDriver::_parse_tag(a);
             const ModbusKindInfo* info = ModbusDriver::_kind_info(kind);
             if (!info) throw std::invalid_argument("no register kind " + kind);
             ModbusDriver::_raw_addr(*info, number);
         }},
        {"Mitsubishi (MC protocol)", {"mitsubishi"}, [](const std::string& a) { parse_address(a, false); }},
        {"Allen-Bradley Logix", {"ab_plc"}, [](const std::string& a) { protocols::cip_tag_path(a); }},
        {"EtherNet/IP generic", {"ethernet_ip"}, [](const std::string& a) { enip::_parse_tag(a); }},
        {"Raw TCP", {"raw_tcp"}, [](const std::string& a) { raw_tcp::parse_address(a); }},
        {"Serial (RS-232 ASCII/Text)", {"raw_serial"},
         [](const std::string& a) {
             if (!prefixed_command(a, "SER:", raw_serial::split_tag(a))) throw std::invalid_argument("no SER: command");
         }},
        {"TCP ASCII/Text", {"ascii_tcp"},
         [](const std::string& a) {
             if (!prefixed_command(a, "ATCP:", AsciiTcpDriver::_mnemonic(a))) throw std::invalid_argument("no ATCP: command");
         }},
        {"Pfeiffer ASI 35", {"pfeiffer_asi35"},
         [](const std::string& a) {
             const std::string mnemonic = asi35::split_tag(a);
             if (!prefixed_command(a, "ASI:", mnemonic)) throw std::invalid_argument("no ASI: mnemonic");
             // "ASI:" may be followed by an output suffix alone, so the part before the suffix is
             // checked as well.
             if (asi35::split_output_suffix(mnemonic).first.empty()) throw std::invalid_argument("no mnemonic");
         }},
        {"OPC UA", {"opcua"}, [](const std::string& a) { protocols::opcua::parse_node_id(a); }},
        {"Simulator", {"simulator"},
         [](const std::string& a) {
             SimulatorProbe sim;
             // The pattern check comes first, so that a text which is no pattern is refused here
             // whatever _evaluate would make of it; _evaluate then has to produce a signal without
             // throwing.
             if (!sim._is_auto(a)) throw std::invalid_argument("not a simulator pattern");
             sim._evaluate(a);
         }},
        {"Soft-PLC", {"soft_plc"},
         [](const std::string& a) {
             // Any name will do for this driver, so an empty text is the one thing refused.
             if (a.empty()) throw std::invalid_argument("no name");
         }},
    };
    return rows;
}

// The rows of the Markdown table that follows `heading` in `text`: the cells of each body row.
std::vector<std::vector<std::string>> table_after(const std::string& text, const std::string& heading) {
    // Finds the first place where the heading occurs as plain text, skips the prose after it and
    // collects the first table. A missing heading gives an empty list, the same as a missing
    // table, and the caller treats both as a failure.
    std::vector<std::vector<std::string>> rows;
    const std::size_t at = text.find(heading);
    if (at == std::string::npos) return rows;
    std::istringstream lines(text.substr(at));
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
        if (trimmed.rfind('|', 0) != 0) {
            // Before the table other lines are skipped; after its first row, the first line that
            // doesn't begin with a bar ends it, so later tables are not mixed in.
            if (in_table) break;
            continue;
        }
        in_table = true;
        // The line between header and body carries no cells of interest and is known by its
        // dashes.
        if (trimmed.find("---") != std::string::npos) continue;
        std::vector<std::string> cells;
        // Starting at 1 steps over the leading bar. Each further bar closes a cell, so "| A | B |"
        // gives "A" and "B", and text after the last bar is not a cell.
        std::size_t start = 1;
        for (std::size_t bar = trimmed.find('|', start); bar != std::string::npos; bar = trimmed.find('|', start)) {
            cells.push_back(std::regex_replace(trimmed.substr(start, bar - start), std::regex(R"(^\s+|\s+$)"), ""));
            start = bar + 1;
        }
        rows.push_back(cells);
    }
    // The header was collected like any other row. Erasing the first element of an empty vector is
    // undefined, hence the check.
    if (!rows.empty()) rows.erase(rows.begin());  // the header
    return rows;
}

std::vector<std::string> code_spans(const std::string& cell) {
    std::vector<std::string> out;
    // A named object, because std::sregex_iterator keeps a pointer to the regex and can't be built
    // from a temporary. The group leaves out the backticks: a cell with `A` and `B` gives the two
    // texts A and B.
    const std::regex span("`([^`]+)`");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), span); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// document is a path below SOURCE; heading is searched for literally, so it has to be changed
// together with the heading in the document.
struct AddressTable {
    const char* document;
    const char* heading;
};

// Both documents give the address forms; each table's examples must read in the driver they name.
const AddressTable ADDRESS_TABLES[] = {{"tools/manual/Velquor_User_Manual.md", "## Tag addresses of each driver"},
                                       {"HELP.md", "**… write a tag's address for a driver?**"}};

TEST(DocumentedAddresses, EveryExampleIsReadByItsDriversParser) {
    for (const AddressTable& table : ADDRESS_TABLES) {
        SCOPED_TRACE(table.document);
        const auto rows = table_after(read_text(SOURCE / table.document), table.heading);
        // Without this a renamed heading would give no rows, and the loop below would have nothing
        // to check.
        ASSERT_FALSE(rows.empty()) << "no address table after " << table.heading;
        std::set<std::string> seen;
        for (const auto& cells : rows) {
            // The cells are indexed up to 2 below, so a row of another width has to stop the test
            // here.
            ASSERT_EQ(cells.size(), 3u) << "a row of Driver, Address and Examples";
            const auto row = std::find_if(driver_rows().begin(), driver_rows().end(),
                                          [&](const DriverRow& r) { return cells[0].rfind(r.label, 0) == 0; });
            // Has to come before row is dereferenced, and catches a driver name in the document
            // that no DriverRow label begins.
            ASSERT_NE(row, driver_rows().end()) << "a driver the program does not have: " << cells[0];
            seen.insert(row->label);
            const std::vector<std::string> examples = code_spans(cells[2]);
            EXPECT_FALSE(examples.empty()) << row->label << " has no example";
            for (const std::string& example : examples) {
                // Catching the exception for each example reports every unreadable address in one
                // run; otherwise the first would end the test.
                try {
                    row->parse(example);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << row->label << ": the documented address " << example
                                  << " is not read by its driver: " << e.what();
                }
            }
        }
        // The opposite direction: a driver left out of the table fails too. seen is made anew for
        // each table, so a row in one document doesn't excuse its absence from the other.
        for (const DriverRow& r : driver_rows()) EXPECT_TRUE(seen.count(r.label)) << "no address row for " << r.label;
    }
}

// A form the code does not read fails: the check above is no stamp.
TEST(DocumentedAddresses, TheParsersRefuseWhatNoDriverReads) {
    // One address per label that the driver's parser has to refuse. Some are wrong only in a
    // detail, like the unknown identifier type x in "ns=2;x=Tank"; others lack the prefix, like
    // "P".
    const std::map<std::string, std::string> wrong = {
        {"Siemens S7", "DB1,REAL4"},      {"Modbus TCP / RTU", "HR:1"},      {"Mitsubishi (MC protocol)", "Q100"},
        {"Allen-Bradley Logix", "Tag[x]"}, {"EtherNet/IP generic", "EI:IN:0"}, {"Raw TCP", "PB:0:INT"},
        {"Serial (RS-232 ASCII/Text)", "P"}, {"TCP ASCII/Text", "RX"},        {"Pfeiffer ASI 35", "LE"},
        {"OPC UA", "ns=2;x=Tank"},         {"Simulator", "sim:sine:0:100:0"}, {"Soft-PLC", ""}};
    for (const DriverRow& row : driver_rows()) {
        // wrong.at() throws for a missing label, and inside EXPECT_ANY_THROW that would look like
        // the parser refusing. This check makes a DriverRow without a sample fail.
        ASSERT_TRUE(wrong.count(row.label)) << row.label;
        EXPECT_ANY_THROW(row.parse(wrong.at(row.label))) << row.label << " took " << wrong.at(row.label);
    }
}

// Starts from the registry, where the table test starts from driver_rows(). Together they mean
// that a newly registered protocol needs a DriverRow, and that row's label needs an address row in
// both documents.
TEST(DocumentedAddresses, EveryRegisteredDriverHasARow) {
    std::set<std::string> covered;
    for (const DriverRow& r : driver_rows()) covered.insert(r.protocols.begin(), r.protocols.end());
    for (const std::string& protocol : DriverRegistry::global().protocols())
        EXPECT_TRUE(covered.count(protocol)) << "the driver " << protocol << " has no documented address form";
}

// The help dialog and the PDF read the documents as Markdown, in which a "<word" outside a code span
// opens an HTML element that swallows the text after it (the chapters that follow vanish).
TEST(DocumentText, NoAngleBracketWordOutsideCode) {
    for (const char* document : {"tools/manual/Velquor_User_Manual.md", "HELP.md"}) {
        std::istringstream lines(read_text(SOURCE / document));
        std::string line;
        int number = 0;
        // Carried from line to line and flipped at each fence. The opening fence line is skipped
        // with the block; the closing one is checked like ordinary text.
        bool fenced = false;
        while (std::getline(lines, line)) {
            ++number;
            if (line.find("```") != std::string::npos) fenced = !fenced;
            if (fenced) continue;
            // Spans are cut out first, so "<name>" in backticks vanishes while a bare "<name>"
            // stays and fails. "a < 5" passes, because a letter has to follow the bracket
            // directly.
            const std::string plain = std::regex_replace(line, std::regex("`[^`]*`"), "");
            EXPECT_FALSE(std::regex_search(plain, std::regex("<[A-Za-z]")))
                << document << ":" << number << " sets an HTML element: " << line;
        }
    }
}

// ---- Chapter references ------------------------------------------------------------------------

struct Chapter {
    // For the line "# 8. Some title" the number is 8 and the title "Some title". The body begins
    // with that heading line and runs up to the next chapter heading.
    int number;
    std::string title;
    std::string body;
};

// Works in two passes, because a chapter ends where the next one starts: the first collects the
// headings with their positions, the second cuts the bodies between them. The stored matches point
// into manual, which has to stay unchanged until the end.
std::vector<Chapter> chapters(const std::string& manual) {
    std::vector<Chapter> out;
    // The space right after the single # keeps "## " section headings out, and multiline lets ^
    // and $ match at every line, not just at the ends of the text.
    const std::regex heading(R"(^# (\d+)\. (.+)$)", std::regex::multiline);
    std::vector<std::pair<std::size_t, std::smatch>> found;
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), heading); it != std::sregex_iterator(); ++it)
        found.emplace_back(static_cast<std::size_t>(it->position()), *it);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The last chapter has no successor and takes the rest of the text.
        const std::size_t end = i + 1 < found.size() ? found[i + 1].first : manual.size();
        out.push_back({std::stoi(found[i].second[1]), found[i].second[2],
                       manual.substr(found[i].first, end - found[i].first)});
    }
    return out;
}

// The faults a reference can have, in a text of its own.
std::vector<std::string> reference_faults(const std::string& text, const std::vector<Chapter>& list) {
    // Three independent scans over the flattened text: chapter numbers, task numbers and titles in
    // Manual notes. One passage can be read by more than one scan and so give more than one
    // message.
    std::vector<std::string> faults;
    const std::string flat = squeeze(text);
    // Gives a pointer into list, or null if no chapter has the number; the message about a chapter
    // that doesn't exist depends on that null.
    const auto title_of = [&](int n) -> const std::string* {
        for (const Chapter& c : list)
            if (c.number == n) return &c.title;
        return nullptr;
    };
    // "chapter N" always carries the chapter's title: "chapter 21, "Troubleshooting"".
    const std::regex chapter(R"re(\b[Cc]hapters? (\d+)(, "([^"]+)")?)re");
    // Group 1 is the number and group 3 the title without its quotes. The title part is optional
    // in the pattern, so that a bare "chapter 20." still matches and can be reported. The quoted
    // title may be just the beginning of the real one.
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), chapter); it != std::sregex_iterator(); ++it) {
        const int n = std::stoi((*it)[1]);
        const std::string* title = title_of(n);
        if (!title)
            faults.push_back("chapter " + std::to_string(n) + " does not exist");
        else if (!(*it)[3].matched)
            faults.push_back("chapter " + std::to_string(n) + " without its title (\"" + *title + "\")");
        else if (title->rfind((*it)[3].str(), 0) != 0)
            faults.push_back("chapter " + std::to_string(n) + " is \"" + *title + "\", not \"" + (*it)[3].str() + "\"");
    }
    // "Task N" names a task chapter.
    const std::regex task(R"(\bTask (\d+)\b)");
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), task); it != std::sregex_iterator(); ++it) {
        // The colon closes the number: "Task 4:" doesn't match a chapter titled "Task 40: …",
        // which "Task 4" alone would.
        const std::string want = "Task " + (*it)[1].str() + ":";
        if (std::none_of(list.begin(), list.end(), [&](const Chapter& c) { return c.title.rfind(want, 0) == 0; }))
            faults.push_back((*it)[0].str() + " is no task of the manual");
    }
    // HELP's "*Manual: "Title"*" names a chapter by its title.
    const std::regex named(R"re(Manual: [^*]*?"([^"]+)")re");
    // The pattern may pass over words before the quoted title, as in "Manual: Task 8 and
    // "Troubleshooting"", but never over an asterisk, so it stays inside one note.
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string want = (*it)[1];
        if (std::none_of(list.begin(), list.end(), [&](const Chapter& c) { return c.title.rfind(want, 0) == 0; }))
            faults.push_back("no chapter is titled \"" + want + "\"");
    }
    return faults;
}

TEST(ChapterReferences, EveryReferenceNamesTheChapterItPointsTo) {
    const std::string manual = read_text(SOURCE / "tools/manual/Velquor_User_Manual.md");
    const std::vector<Chapter> list = chapters(manual);
    // If the form of the headings changed, the list would be empty and the number check below
    // would pass with nothing to compare; the lower bound prevents that.
    ASSERT_GE(list.size(), 20u);
    // The chapters have to count up from 1 without gaps or repeats. This also makes list[n - 1]
    // chapter n, which the next test relies on.
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].number, static_cast<int>(i + 1)) << list[i].title;
    for (const char* document : {"tools/manual/Velquor_User_Manual.md", "HELP.md"}) {
        for (const std::string& fault : reference_faults(read_text(SOURCE / document), list))
            ADD_FAILURE() << document << ": " << fault;
    }
}

// Each way a reference goes wrong is caught, against the manual's own chapters.
TEST(ChapterReferences, AWrongReferenceIsFound) {
    const std::vector<Chapter> list = chapters(read_text(SOURCE / "tools/manual/Velquor_User_Manual.md"));
    ASSERT_GE(list.size(), 21u);
    // Taken from the manual, so renaming the chapter doesn't break the samples. The size check
    // above keeps the index in range.
    const std::string brief = list[19].title;  // chapter 20
    struct Case {
        std::string text;
        bool faulty;
    };
    // The samples come in near pairs. The title of chapter 20 is right behind the number 20 and
    // wrong behind 19; "Troubleshooting" names a chapter, while "Trouble shooting" begins no
    // title. The sample with Task 8 has to pass both the task scan and the title scan.
    const Case cases[] = {
        {"every key: chapter 20, \"" + brief + "\".", false},
        {"every key: chapter 19, \"" + brief + "\".", true},  // the number of another chapter
        {"every key: chapter 20.", true},                     // a number alone
        {"every key: chapter 99, \"Brief\".", true},
        {"see Task 4 and Task 12.", false},
        {"see Task 40.", true},
        {"*Manual: Task 8 and \"Troubleshooting\".*", false},
        {"*Manual: \"Trouble shooting\".*", true},
    };
    // Compares only whether there was a fault, not which one or how many.
    for (const Case& c : cases) EXPECT_EQ(!reference_faults(c.text, list).empty(), c.faulty) << c.text;
}

// ---- Pointers to the manual's sections -------------------------------------------------------

// The first clause of a section heading, in lower case: "Why a tag shows no value, and …" gives
// "why a tag shows no value".
std::string first_clause(const std::string& heading) {
    // With none of these characters in the heading, find_first_of gives npos and substr keeps the
    // whole text. Cutting at a bracket leaves a space behind, as in "Limits (all)", which the next
    // step removes.
    std::string clause = heading.substr(0, heading.find_first_of(",(:"));
    clause = std::regex_replace(clause, std::regex(R"(\s+$)"), "");
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII letters can be where char is signed.
    std::transform(clause.begin(), clause.end(), clause.begin(), [](unsigned char c) { return std::tolower(c); });
    return clause;
}

// chapter points into the vector given to sections(), so that vector has to outlive the Section
// and must not be changed meanwhile.
struct Section {
    std::string heading;  // without "## "
    const Chapter* chapter;
};

std::vector<Section> sections(const std::vector<Chapter>& list) {
    std::vector<Section> out;
    // Exactly two # and a space, so deeper headings with three are not sections.
    const std::regex heading(R"(^## (.+)$)", std::regex::multiline);
    for (const Chapter& c : list)
        for (auto it = std::sregex_iterator(c.body.begin(), c.body.end(), heading); it != std::sregex_iterator(); ++it)
            out.push_back({(*it)[1], &c});
    return out;
}

// A HELP question that asks what a section of the manual answers ("… know why a tag shows no
// value?" and the section "Why a tag shows no value, …") sends the reader to that section's task.
std::vector<std::string> help_pointer_faults(const std::string& help, const std::vector<Chapter>& list) {
    // For each question in HELP, looks for sections whose first clause occurs in the question, and
    // requires the answer's Manual note to name the task of that section's chapter. Questions that
    // match no section are left alone, whatever their note says.
    std::vector<std::string> faults;
    const std::vector<Section> all = sections(list);
    const std::regex question(R"(^- \*\*… ([^*]+)\*\*)", std::regex::multiline);
    std::vector<std::pair<std::size_t, std::string>> found;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), question); it != std::sregex_iterator(); ++it)
        found.emplace_back(static_cast<std::size_t>(it->position()), (*it)[1]);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // An answer reaches to the next question. The last one reaches to the next "## " heading,
        // or to the end of the text if there is none, since substr limits an overlong count.
        const std::size_t end = i + 1 < found.size() ? found[i + 1].first : help.find("\n## ", found[i].first);
        // Flattened so that a Manual note broken over two lines is still found.
        const std::string answer = squeeze(help.substr(found[i].first, end - found[i].first));
        std::string asked = found[i].second;
        std::transform(asked.begin(), asked.end(), asked.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const Section& s : all) {
            const std::string clause = first_clause(s.heading);
            // Clauses under 12 characters are passed over, as such short ones could turn up in
            // questions about something else. "why a tag shows no value" has 24 and counts.
            if (clause.size() < 12 || asked.find(clause) == std::string::npos) continue;
            // "Task 8: Some title" gives "Task 8". A title without a colon is used whole.
            const std::string task = s.chapter->title.substr(0, s.chapter->title.find(':'));
            std::smatch pointer;
            // Only the first Manual note of the answer is looked at. The word boundaries around
            // the task keep "Task 8" from being found in "Task 80".
            const std::regex manual(R"(\*Manual: ([^*]+)\*)");
            if (!std::regex_search(answer, pointer, manual) ||
                !std::regex_search(pointer[1].str(), std::regex("\\b" + task + "\\b")))
                faults.push_back("\"… " + found[i].second + "\" is answered in " + task + " (section \"" + s.heading +
                                 "\"), and the answer does not send there");
        }
    }
    return faults;
}

// The manual's own pointers to a section: 'chapter N, "Title", section "Heading"'.
std::vector<std::string> section_pointer_faults(const std::string& text, const std::vector<Chapter>& list) {
    std::vector<std::string> faults;
    const std::string flat = squeeze(text);
    // The chapter title has to be present but isn't captured, so its wording is not compared here;
    // reference_faults does that.
    const std::regex pointer(R"re([Cc]hapter (\d+), "[^"]+", section "([^"]+)")re");
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), pointer); it != std::sregex_iterator(); ++it) {
        const int n = std::stoi((*it)[1]);
        const std::string want = (*it)[2];
        const auto chapter = std::find_if(list.begin(), list.end(), [&](const Chapter& c) { return c.number == n; });
        const std::vector<Section> all = sections(list);
        // The section has to be in the very chapter named: a heading that exists elsewhere in the
        // manual doesn't count. The pointer may quote just the beginning of the heading, which
        // lets it leave out a long second clause.
        if (chapter == list.end() || std::none_of(all.begin(), all.end(), [&](const Section& s) {
                return s.chapter->number == n && s.heading.rfind(want, 0) == 0;
            }))
            faults.push_back("chapter " + std::to_string(n) + " has no section \"" + want + "\"");
    }
    return faults;
}

TEST(SectionReferences, EveryPointerReachesTheSectionThatAnswers) {
    const std::string manual = read_text(SOURCE / "tools/manual/Velquor_User_Manual.md");
    const std::vector<Chapter> list = chapters(manual);
    // Guards against passing with no sections, because help_pointer_faults reports nothing when
    // there are none to match.
    ASSERT_GE(sections(list).size(), 10u);
    for (const std::string& fault : help_pointer_faults(read_text(SOURCE / "HELP.md"), list))
        ADD_FAILURE() << "HELP.md: " << fault;
    for (const std::string& fault : section_pointer_faults(manual, list)) ADD_FAILURE() << "manual: " << fault;
}

// A question sent to another task than the one whose section answers it, and a section that is
// not in the chapter named, are found.
TEST(SectionReferences, AWrongPointerIsFound) {
    const std::vector<Chapter> list = chapters(read_text(SOURCE / "tools/manual/Velquor_User_Manual.md"));
    const std::vector<Section> all = sections(list);
    // Looks the section up in the real manual, so the test keeps working if it moves to another
    // task.
    const auto no_value = std::find_if(all.begin(), all.end(),
                                       [](const Section& s) { return s.heading.rfind("Why a tag shows no value", 0) == 0; });
    // Has to stand before the dereferences below, and fails if the heading is reworded.
    ASSERT_NE(no_value, all.end());
    const std::string task = no_value->chapter->title.substr(0, no_value->chapter->title.find(':'));
    // Any task but the right one will do; if the section belongs to Task 8 itself, Task 7 is used.
    const std::string other = task == "Task 8" ? "Task 7" : "Task 8";
    // Builds a HELP text with a single question that contains the section's first clause, so the
    // pointer is the only thing that varies between the three checks.
    const auto help = [](const std::string& pointer) {
        return "- **… know why a tag shows no value?** Something gives it one. *Manual: " + pointer + ".*\n";
    };
    EXPECT_TRUE(help_pointer_faults(help(task), list).empty());
    EXPECT_FALSE(help_pointer_faults(help(other), list).empty());
    // The title of a chapter isn't accepted in place of the task.
    EXPECT_FALSE(help_pointer_faults(help("\"Troubleshooting\""), list).empty());

    const int n = no_value->chapter->number;
    const std::string title = no_value->chapter->title;
    EXPECT_TRUE(section_pointer_faults("chapter " + std::to_string(n) + ", \"" + title + "\", section \"Why a tag shows no value\".",
                                       list)
                    .empty());
    // The heading is real but belongs to chapter n, so naming n + 1 has to fail. The made-up title
    // "x" plays no part in the result.
    EXPECT_FALSE(section_pointer_faults("chapter " + std::to_string(n + 1) + ", \"x\", section \"Why a tag shows no value\".",
                                        list)
                     .empty());
}

}  // namespace
}  // namespace velquor
