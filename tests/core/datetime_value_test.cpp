/*
 * Checks date and time values kept as milliseconds from 1970-01-01 00:00, negative before it, with
 * no zone attached. Values are built from calendar fields, shown as text, and read back from text,
 * and each direction is tested alone and then as a round trip. Random values come from fixed
 * seeds, so a failure repeats. Python's datetime serves as an independent reference for the
 * calendar, and the machine's local clock as the reference for the current time. The helpers at
 * the top serve these comparisons.
 */
#include "core/datetime_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

using namespace velquor;
namespace dtv = velquor::datetime_value;

namespace {

// Runs the script through the shell and returns what it printed, or an empty string if the pipe
// cannot be opened. The script is put between single quotes, so it must not contain one itself.
// The exit status is not looked at: a script that fails shows up as lines the caller misses.
std::string run_python(const std::string& script) {
    const std::string cmd = std::string(VELQUOR_PYTHON) + " -c '" + script + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

// Expected values in the other tests rest on this, so the first test below pins it against plain
// numbers.
std::int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return dtv::make(y, mo, d, h, mi, s, ms);
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        // After the last tab, tab is npos and the count reaches past the end, which substr cuts to
        // the rest of the line. A line with four tabs therefore gives five columns, and an empty
        // line gives one empty column.
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

TEST(DateTimeValue, EpochBoundsAndMake) {
    EXPECT_EQ(at(1970, 1, 1), 0);
    EXPECT_EQ(at(1970, 1, 2), 86400000);
    EXPECT_EQ(at(1, 1, 1), dtv::MIN_MS);
    EXPECT_EQ(at(9999, 12, 31, 23, 59, 59, 999), dtv::MAX_MS);
    EXPECT_EQ(at(1969, 12, 31, 23, 59, 59, 999), -1);
    EXPECT_EQ(at(2024, 2, 29), at(2024, 3, 1) - 86400000);

    const auto r = dtv::to_datetime(-1);
    // One millisecond before the epoch is the last one of 1969, so the fraction is 999000
    // microseconds and not a negative part. The empty last field means that no zone is given.
    EXPECT_EQ((dtv::CalendarDateTime{1969, 12, 31, 23, 59, 59, 999000, std::nullopt}), r);
    EXPECT_EQ(dtv::from_datetime(dtv::to_datetime(dtv::MIN_MS)), dtv::MIN_MS);
    EXPECT_EQ(dtv::from_datetime(dtv::to_datetime(dtv::MAX_MS)), dtv::MAX_MS);
    // Sub-millisecond parts go toward the past.
    EXPECT_EQ(dtv::from_datetime({1969, 12, 31, 23, 59, 59, 999500, std::nullopt}), -1);
    EXPECT_EQ(dtv::from_datetime({1970, 1, 1, 0, 0, 0, 1999, std::nullopt}), 1);
}

TEST(DateTimeValue, MakeRefusesImpossibleFields) {
    EXPECT_THROW(dtv::make(0, 1, 1), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(10000, 1, 1), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2024, 13, 1), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2023, 2, 29), dtv::DateTimeError);
    // A century year is a leap year only when 400 divides it: 1900 is not, 2000 is.
    EXPECT_THROW(dtv::make(1900, 2, 29), dtv::DateTimeError);
    EXPECT_NO_THROW(dtv::make(2000, 2, 29));
    EXPECT_THROW(dtv::make(2024, 4, 31), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2024, 1, 1, 24), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2024, 1, 1, 0, 60), dtv::DateTimeError);
    // A leap second has no place in this count, so second 60 is refused.
    EXPECT_THROW(dtv::make(2024, 1, 1, 0, 0, 60), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2024, 1, 1, 0, 0, 0, 1000), dtv::DateTimeError);
    EXPECT_THROW(dtv::make(2024, 1, 1, 0, 0, 0, -1), dtv::DateTimeError);
}

TEST(DateTimeValue, RangeAndConversionErrors) {
    // The message is part of what is checked, so the exception is caught by hand. FAIL leaves the
    // test if nothing is thrown. The first value past the upper bound is the start of year 10000.
    try {
        dtv::to_datetime(dtv::MAX_MS + 1);
        FAIL() << "no range error";
    } catch (const dtv::DateTimeRangeError& e) {
        EXPECT_STREQ(e.what(), "DATE_TIME value 253402300800000 is out of range");
    }
    try {
        dtv::to_datetime(dtv::MIN_MS - 1);
        FAIL() << "no range error";
    } catch (const dtv::DateTimeRangeError& e) {
        EXPECT_STREQ(e.what(), "DATE_TIME value -62135596800001 is out of range");
    }
    EXPECT_THROW(dtv::field(Json(dtv::MAX_MS + 1), "YEAR"), dtv::DateTimeRangeError);
    EXPECT_THROW(dtv::to_iec_literal(Json(dtv::MIN_MS - 1)), dtv::DateTimeRangeError);
    EXPECT_THROW(dtv::to_datetime(Json("abc")), dtv::DateTimeError);
    EXPECT_THROW(dtv::to_datetime(Json()), dtv::DateTimeError);
    EXPECT_THROW(dtv::to_datetime(Json(std::nan(""))), dtv::DateTimeError);
    EXPECT_EQ(dtv::to_datetime(Json(" 86400000 ")).day, 2);
    // The fraction of a millisecond is dropped, not rounded: 1.9 becomes 1 ms, which is 1000
    // microseconds.
    EXPECT_EQ(dtv::to_datetime(Json(1.9)).microsecond, 1000);
}

TEST(DateTimeValue, FieldsAndWeekday) {
    EXPECT_EQ(dtv::field(Json(0), "WEEKDAY"), 4);  // a Thursday
    // Sunday is 0 and Saturday 6, so the fourth day of 1970 starts a new week.
    EXPECT_EQ(dtv::field(Json(at(1970, 1, 4)), "WEEKDAY"), 0);
    EXPECT_EQ(dtv::field(Json(dtv::MIN_MS), "WEEKDAY"), 1);
    EXPECT_EQ(dtv::field(Json(dtv::MAX_MS), "WEEKDAY"), 5);
    // The day must be found by rounding down. Cutting -1 / 86400000 toward zero would give day 0,
    // a Thursday, instead of Wednesday 31 December 1969.
    EXPECT_EQ(dtv::field(Json(-1), "WEEKDAY"), 3);
    EXPECT_EQ(dtv::field(Json(-1), "MILLISECOND"), 999);
    // MILLISECOND and WEEKDAY are refused in small letters, although YEAR is accepted in each of
    // the three spellings tried below.
    EXPECT_THROW(dtv::field(Json(0), "millisecond"), dtv::DateTimeError);
    EXPECT_THROW(dtv::field(Json(0), "weekday"), dtv::DateTimeError);
    EXPECT_THROW(dtv::field(Json(0), "CENTURY"), dtv::DateTimeError);
    const Json v = at(2024, 3, 5, 14, 7, 9, 250);
    EXPECT_EQ(dtv::field(v, "YEAR"), 2024);
    EXPECT_EQ(dtv::field(v, "Year"), 2024);
    EXPECT_EQ(dtv::field(v, "year"), 2024);
    EXPECT_EQ(dtv::field(v, "MONTH"), 3);
    EXPECT_EQ(dtv::field(v, "DAY"), 5);
    EXPECT_EQ(dtv::field(v, "HOUR"), 14);
    EXPECT_EQ(dtv::field(v, "MINUTE"), 7);
    EXPECT_EQ(dtv::field(v, "SECOND"), 9);
    EXPECT_EQ(dtv::field(v, "microsecond"), 250000);
}

TEST(DateTimeValue, FormatValueShowsWhatConverts) {
    const Json v = at(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(dtv::to_string(v), "05/03/2024 14:07:09");
    EXPECT_EQ(dtv::format_value(v, "Date"), "05/03/2024");
    EXPECT_EQ(dtv::format_value(v, "Time"), "14:07:09");
    EXPECT_EQ(dtv::format_value(v, "date"), "05/03/2024 14:07:09");  // modes are exact
    EXPECT_EQ(dtv::format_value(v, "Date & Time", "MM/DD/YYYY"), "03/05/2024 14:07:09");
    EXPECT_EQ(dtv::format_value(v, "Date", "YYYY-MM-DD"), "2024-03-05");
    EXPECT_EQ(dtv::format_value(v, "Date", "DD-MMM-YYYY"), "05-Mar-2024");
    EXPECT_EQ(dtv::format_value(v, "Date", "DD.MM.YYYY"), "05.03.2024");
    // An unknown key falls back to the default pattern and is no error. The same happens to the
    // time key in small letters further down, which is why it shows 24-hour time.
    EXPECT_EQ(dtv::format_value(v, "Date", "no such key"), "05/03/2024");
    EXPECT_EQ(dtv::format_value(v, "Time", "", "HH:MM"), "14:07");
    EXPECT_EQ(dtv::format_value(v, "Time", "", "hh:MM:SS AP"), "02:07:09 PM");
    EXPECT_EQ(dtv::format_value(v, "Time", "", "hh:mm:ss ap"), "14:07:09");  // keys are exact
    // On the 12-hour clock, hour 0 is written as 12 AM and hour 12 as 12 PM.
    EXPECT_EQ(dtv::format_value(at(2024, 3, 5), "Time", "", "hh:MM AP"), "12:00 AM");
    EXPECT_EQ(dtv::format_value(at(2024, 3, 5, 12), "Time", "", "hh:MM AP"), "12:00 PM");

    // The shown second is the one the instant lies in. Cutting toward zero would show midnight of
    // 1970 here.
    EXPECT_EQ(dtv::to_string(Json(-1)), "31/12/1969 23:59:59");
    EXPECT_EQ(dtv::to_string(Json(at(2024, 3, 5, 14, 7, 9, 999))), "05/03/2024 14:07:09");
    EXPECT_EQ(dtv::to_string(Json(dtv::MAX_MS)), "31/12/9999 23:59:59");
    EXPECT_EQ(dtv::to_string(Json(dtv::MIN_MS)), "01/01/0001 00:00:00");
    EXPECT_EQ(dtv::to_string(Json(1.5)), "01/01/1970 00:00:00");
    EXPECT_EQ(dtv::to_string(Json(" 250 ")), "01/01/1970 00:00:00");
    // Display gives an empty text where to_datetime throws, so a value that cannot be shown does
    // not stop the caller. Booleans are refused too, and are not read as 0 or 1.
    for (const Json& bad : {Json(), Json(true), Json(false), Json("05/03/2024"), Json(std::nan("")),
                            Json(std::numeric_limits<double>::infinity()), Json(dtv::MAX_MS + 1),
                            Json(dtv::MIN_MS - 1), Json::array({1})}) {
        EXPECT_EQ(dtv::to_string(bad), "") << bad.dump();
    }
}

TEST(DateTimeValue, ParseNumbersAndBareIntegers) {
    EXPECT_EQ(dtv::parse(Json()), std::nullopt);
    EXPECT_EQ(dtv::parse(Json(true)), std::nullopt);
    EXPECT_EQ(dtv::parse(Json(12.9)), 12);
    // Numbers are cut toward zero, so -12.9 gives -12 and not -13.
    EXPECT_EQ(dtv::parse(Json(-12.9)), -12);
    EXPECT_EQ(dtv::parse(Json(7)), 7);
    EXPECT_EQ(dtv::parse(Json("-5")), -5);
    // Text counts as a bare integer with a leading minus at most: a plus sign, a decimal point or
    // an exponent gives no value.
    EXPECT_EQ(dtv::parse(Json("+5")), std::nullopt);
    EXPECT_EQ(dtv::parse(Json("12.5")), std::nullopt);
    EXPECT_EQ(dtv::parse(Json("1e3")), std::nullopt);
    EXPECT_EQ(dtv::parse(Json("")), std::nullopt);
    EXPECT_EQ(dtv::parse(Json("   ")), std::nullopt);
    EXPECT_EQ(dtv::parse(Json("9999999999999999")), 9999999999999999LL);  // no range check
    // A number that is not finite throws, unlike unreadable text, which gives an empty result.
    EXPECT_THROW(dtv::parse(Json(std::nan(""))), dtv::DateTimeError);
    EXPECT_THROW(dtv::parse(Json(-std::numeric_limits<double>::infinity())), dtv::DateTimeError);

    // The clock runs on during the call, so the result is held between a reading before it and one
    // after it.
    for (const char* now : {"NOW", "now", "  NOW  "}) {
        const std::int64_t before = dtv::now_ms();
        const auto v = dtv::parse(Json(now));
        const std::int64_t after = dtv::now_ms();
        ASSERT_TRUE(v) << now;
        EXPECT_GE(*v, before);
        EXPECT_LE(*v, after);
    }
}

TEST(DateTimeValue, ParseTextForms) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Fraction digits count by their place: .5 is 500 ms, .25 is 250 and .05 is 50. A fourth digit
    // is refused, and so is a fraction without seconds. The day-first form takes no fraction but
    // lets its date separators differ. Month names and AM or PM are not read here, though the
    // display can write them; read_pattern below handles those.
    const Case cases[] = {
        // IEC literals
        {"DT#2024-03-05-14:07:09.25", at(2024, 3, 5, 14, 7, 9, 250)},
        {"dt#2024-3-5-14:7", at(2024, 3, 5, 14, 7)},
        {"date_and_time#2024-03-05-14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {"DT#2024-03-05-14:07:09.5", at(2024, 3, 5, 14, 7, 9, 500)},
        {"DT#2024-03-05-14:07:09.05", at(2024, 3, 5, 14, 7, 9, 50)},
        {"DT#2024-03-05", std::nullopt},
        {"DT#2024-03-05-14:07:09.5678", std::nullopt},
        {"DT#2024-03-05-14:07.5", std::nullopt},
        {"TOD#2024-03-05-14:07", std::nullopt},
        // ISO
        {"2024-03-05", at(2024, 3, 5)},
        {"2024-03-05T14:07:09.5", at(2024, 3, 5, 14, 7, 9, 500)},
        {"2024-03-05_14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {"2024-03-05 14:07", at(2024, 3, 5, 14, 7)},
        {"2024-03-05t14:07", std::nullopt},
        {"2024-02-29", at(2024, 2, 29)},
        {"2023-02-29", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2024-03-05 24:00", std::nullopt},
        {"2024-03-05 14:07:60", std::nullopt},
        {"2024-03-05 14:07:", std::nullopt},
        {"24-03-05", std::nullopt},
        // day first
        {"05/03/2024", at(2024, 3, 5)},
        {"05.03.2024", at(2024, 3, 5)},
        {"05-03/2024", at(2024, 3, 5)},
        {"5/3/2024 9:05", at(2024, 3, 5, 9, 5)},
        {"05/03/2024 14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {"05/03/2024_14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {"05/03/24", std::nullopt},
        {"05/03/2024 14:07:09.5", std::nullopt},
        {"13/13/2024", std::nullopt},
        {"05-Mar-2024", std::nullopt},
        {"03/05/2024 02:07:09 PM", std::nullopt},
        {"  05/03/2024  ", at(2024, 3, 5)},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dtv::parse(Json(c.text)), c.expected) << c.text;
}

TEST(DateTimeValue, TextsReadBackToTheSecond) {
    std::mt19937_64 rng(20240305);
    std::uniform_int_distribution<std::int64_t> dist(at(1000, 1, 1), dtv::MAX_MS);
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t v = dist(rng);
        // The texts carry no milliseconds, so the expected value is rounded down to the second.
        // C++ remainders keep the sign, hence the added 1000: for -1 the remainder is -1, then
        // 999, and the result is -1000. Subtracting the plain remainder would give 0, a second too
        // late.
        const std::int64_t second = v - ((v % 1000) + 1000) % 1000;
        EXPECT_EQ(dtv::parse(Json(dtv::to_string(Json(v)))), second) << v;
        EXPECT_EQ(dtv::parse(Json(dtv::to_iec_literal(Json(v)))), second) << v;
    }
    // Years below 1000 are written with four digits, so they read back too.
    EXPECT_EQ(dtv::to_iec_literal(Json(at(999, 12, 31, 23, 59, 59))), "DT#0999-12-31-23:59:59");
    EXPECT_EQ(dtv::parse(Json("DT#0999-12-31-23:59:59")), at(999, 12, 31, 23, 59, 59));
}

// Every display pattern reads back what format_value writes with it, and the reader is no looser
// than a display text: one or two digits, blanks as written, 12-hour hours 1 to 12.
TEST(DateTimeValue, DisplayPatternsReadBack) {
    std::mt19937_64 rng(20260307);
    std::uniform_int_distribution<std::int64_t> dist(dtv::MIN_MS, dtv::MAX_MS);
    for (int i = 0; i < 500; ++i) {
        const std::int64_t v = dist(rng);
        const dtv::CalendarDateTime dt = dtv::to_datetime(v);
        for (const auto& [dkey, dpat] : dtv::DATE_FORMATS)
            for (const auto& [tkey, tpat] : dtv::TIME_FORMATS) {
                const std::string text = dtv::format_value(Json(v), "Date & Time", dkey, tkey);
                // The pattern is joined with one blank because the text above has one blank
                // between date and time. Both sides start from the same table entry: the key
                // chooses the pattern for writing, and the pattern itself is used for reading.
                const auto back = dtv::read_pattern(text, std::string(dpat) + " " + std::string(tpat));
                // Stops the test at an empty result, since the lines below read through it.
                ASSERT_TRUE(back.has_value()) << text;
                EXPECT_EQ(back->year, dt.year) << text;
                EXPECT_EQ(back->month, dt.month) << text;
                EXPECT_EQ(back->day, dt.day) << text;
                EXPECT_EQ(back->hour, dt.hour) << text;
                EXPECT_EQ(back->minute, dt.minute) << text;
                // A time pattern without seconds loses them in the text, so they come back as 0.
                EXPECT_EQ(back->second, tkey.find("SS") == std::string_view::npos ? 0 : dt.second) << text;
            }
    }
    struct Case {
        const char* text;
        const char* pattern;
        bool reads;
    };
    // Month names are matched in English without regard to case, and the blank before AM or PM may
    // be missing. The calendar is checked as well as the digits, so 31 February is refused.
    const Case cases[] = {
        {"7/3/2026", "%d/%m/%Y", true},       {"07/03/26", "%d/%m/%Y", false},
        {"07/03/2026 ", "%d/%m/%Y", false},   {"07-MAR-2026", "%d-%b-%Y", true},
        {"07-Mrz-2026", "%d-%b-%Y", false},   {"12:00 am", "%I:%M %p", true},
        {"12:00AM", "%I:%M %p", true},        {"00:30 AM", "%I:%M %p", false},
        {"13:30 PM", "%I:%M %p", false},      {"14:30", "%I:%M %p", false},
        {"24:00:00", "%H:%M:%S", false},      {"123:00", "%H:%M", false},
        {"31/02/2026", "%d/%m/%Y", false},    {"0000-01-01", "%Y-%m-%d", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dtv::read_pattern(c.text, c.pattern).has_value(), c.reads) << c.text;
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12, as 1 PM becomes 13.
    EXPECT_EQ(dtv::read_pattern("12:05 AM", "%I:%M %p")->hour, 0);
    EXPECT_EQ(dtv::read_pattern("12:05 pm", "%I:%M %p")->hour, 12);
    EXPECT_EQ(dtv::read_pattern("1:05 PM", "%I:%M %p")->hour, 13);
    EXPECT_EQ(dtv::date_pattern("no such key"), "%d/%m/%Y");
    EXPECT_EQ(dtv::time_pattern("hh:MM AP"), "%I:%M %p");
}

TEST(DateTimeValue, ParseReadsNowFromTheGivenClock) {
    // A fixed clock lets the result be compared exactly, milliseconds included.
    const auto clock = [] { return at(2026, 5, 17, 9, 41, 27, 654); };
    EXPECT_EQ(dtv::parse_text(" now ", clock), at(2026, 5, 17, 9, 41, 27, 654));
    EXPECT_EQ(dtv::parse_text("17/05/2026", clock), at(2026, 5, 17)) << "other texts ignore the clock";
}

TEST(DateTimeValue, CalendarMatchesPythonDatetime) {
    std::mt19937_64 rng(7);
    // Starts at year 1000 because Python's %Y does not pad shorter years with zeros on every
    // platform, so the texts could differ for that reason alone.
    std::uniform_int_distribution<std::int64_t> dist(at(1000, 1, 1), dtv::MAX_MS);
    // The chosen values sit on edges: the epoch and the millisecond before it, the start of 29
    // February 2000, the last millisecond of 28 February 2100 (not a leap year), and both ends of
    // the range.
    std::vector<std::int64_t> values = {0, -1, 951782400000, 4107542399999, dtv::MAX_MS, at(1000, 1, 1)};
    for (int i = 0; i < 400; ++i) values.push_back(dist(rng));
    std::string list;
    // The comma left after the last value is allowed in a Python list.
    for (auto v : values) list += std::to_string(v) + ",";
    // Backslashes are doubled so that Python, not C++, turns them into a tab. isoweekday gives 7
    // for Sunday, and the remainder by 7 makes it 0, as the WEEKDAY field counts.
    const std::string out = run_python(
        "from datetime import datetime, timedelta\n"
        "E = datetime(1970, 1, 1)\n"
        "for v in [" + list + "]:\n"
        "  d = E + timedelta(milliseconds=v)\n"
        "  print(\"\\t\".join([d.strftime(\"%d/%m/%Y %H:%M:%S\"), d.strftime(\"DT#%Y-%m-%d-%H:%M:%S\"),\n"
        "    d.strftime(\"%d-%b-%Y %I:%M %p\"), str(d.isoweekday() % 7), str(d.microsecond)]))\n");
    std::istringstream lines(out);
    for (auto v : values) {
        std::string line;
        // One line is expected per value, in the order sent. If Python did not run, the first read
        // fails here with a clear message.
        ASSERT_TRUE(std::getline(lines, line)) << "python gave no answer for " << v;
        const auto cols = split_tabs(line);
        ASSERT_EQ(cols.size(), 5u) << line;
        EXPECT_EQ(dtv::to_string(Json(v)), cols[0]) << v;
        EXPECT_EQ(dtv::to_iec_literal(Json(v)), cols[1]) << v;
        EXPECT_EQ(dtv::format_value(Json(v), "Date & Time", "DD-MMM-YYYY", "hh:MM AP"), cols[2]) << v;
        EXPECT_EQ(std::to_string(dtv::field(Json(v), "WEEKDAY")), cols[3]) << v;
        EXPECT_EQ(std::to_string(dtv::field(Json(v), "microsecond")), cols[4]) << v;
    }
}

TEST(DateTimeValue, NowIsTheLocalWallClock) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    const std::int64_t local = at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Allows two seconds: time() drops the fraction of its second, and now_ms is read a little
    // later.
    EXPECT_LE(std::llabs(dtv::now_ms() - local), 2000);
}

TEST(DateTimeValue, AwareRecordsAreSeenOnTheLocalClock) {
    // An instant given with its zone lands where the machine's local clock shows it.
    const std::time_t t = 1709647629;  // 2024-03-05 14:07:09 UTC
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::int64_t local = at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The last field is the offset from UTC in seconds. 15:07:09 at one hour ahead is the same
    // instant as 14:07:09 at offset 0 on the next line, so both must give the same result.
    EXPECT_EQ(dtv::from_datetime({2024, 3, 5, 15, 7, 9, 0, 3600}), local);
    EXPECT_EQ(dtv::from_datetime({2024, 3, 5, 14, 7, 9, 0, 0}), local);
}

TEST(DateTimeValue, TypeNames) {
    EXPECT_TRUE(dtv::is_date_time_type("DATE_TIME"));
    EXPECT_TRUE(dtv::is_date_time_type("dt"));
    EXPECT_TRUE(dtv::is_date_time_type("Date_And_Time"));
    EXPECT_FALSE(dtv::is_date_time_type(""));
    EXPECT_FALSE(dtv::is_date_time_type("DATE"));
    EXPECT_FALSE(dtv::is_date_time_type("TIME"));
    // Letter case is ignored, but blanks around the name are not trimmed.
    EXPECT_FALSE(dtv::is_date_time_type(" DT "));
    EXPECT_FALSE(dtv::is_date_time_type(Json()));
    EXPECT_TRUE(dtv::is_date_time_type(Json("DT")));
    // Tags and ST code use different names for the type, and the check above accepts both.
    EXPECT_EQ(dtv::TAG_TYPE, "DATE_TIME");
    EXPECT_EQ(dtv::ST_TYPE, "DT");
}
