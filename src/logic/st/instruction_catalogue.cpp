/*
 * Holds the built-in Structured Text instruction tables and turns them into the palette's texts:
 * labels, tooltips, insert templates and HTML help. The make_ functions fill one CatalogueTables,
 * stdlib_library_names collects the names the runtime library defines, and build_catalogue
 * compares the two before it derives anything from them. instruction_catalogue does this once, on
 * first use, and hands out the same object afterwards. An instruction is known by its exact name
 * in each table, so adding or renaming one means editing the palette group, the matching argument,
 * return type or statement table, and the help together. A project's own function blocks bypass
 * the tables: project_fb_entry parses their source and uses only the placeholder and the dummy
 * values of the finished catalogue.
 */
#include "logic/st/instruction_catalogue.h"

#include "logic/st/st_parser.h"
#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

namespace {

// Begins with a space because it is appended straight after the final full stop of a description.
constexpr const char* HMI_ONLY = " HMI runtime only -- not translated by the Studio 5000 / TIA Portal exports.";

// The palette's groups in display order, each with a kind that build_catalogue branches on:
// "func", "fb" or "stmt". For a function the hint doubles as the argument list of the inserted
// statement, so it has to read as arguments: "a, b" gives CONCAT(a, b), and the empty hint of NOW
// gives NOW(). For a block the hint is only shown in the label, since the inserted arguments come
// from make_fb_args. For a statement the hint is the whole label.
std::vector<PaletteGroup> make_groups() {
    return {
        {"String", "func",
         {{"LEN", "s"}, {"CONCAT", "a, b"}, {"MID", "s, start, length"}, {"LEFT", "s, length"},
          {"RIGHT", "s, length"}, {"FIND", "s, sub"}, {"DELETE", "s, start, length"}, {"LINE_VALUE", "s, label, index"}}},
        {"Conversion", "func",
         {{"SINT_TO_STRING", "v"}, {"INT_TO_STRING", "v"}, {"DINT_TO_STRING", "v"}, {"REAL_TO_STRING", "v"},
          {"REAL_TO_STRING_FIX", "v, decimals"}, {"REAL_TO_STRING_SCI", "v, decimals"}, {"BOOL_TO_STRING", "v"},
          {"STRING_TO_INT", "s"}, {"STRING_TO_DINT", "s"}, {"STRING_TO_REAL", "s"}}},
        {"Math", "func",
         {{"EXPT", "base, exponent"}, {"ABS", "x"}, {"SQRT", "x"}, {"LN", "x"}, {"LOG", "x"}, {"EXP", "x"},
          {"MIN", "a, b"}, {"MAX", "a, b"}, {"LIMIT", "mn, val, mx"}, {"SCALE", "val, inMin, inMax, outMin, outMax"},
          {"TRUNC", "x"}}},
        {"Trigonometry", "func",
         {{"SIN", "x"}, {"COS", "x"}, {"TAN", "x"}, {"ASIN", "x"}, {"ACOS", "x"}, {"ATAN", "x"}, {"ATAN2", "y, x"}}},
        {"Date & Time", "func",
         {{"NOW", ""}, {"MAKE_DT", "year, month, day, hour, minute, second"}, {"DT_TO_STRING", "dt"},
          {"STRING_TO_DT", "s"}, {"DT_YEAR", "dt"}, {"DT_MONTH", "dt"}, {"DT_DAY", "dt"}, {"DT_HOUR", "dt"},
          {"DT_MINUTE", "dt"}, {"DT_SECOND", "dt"}, {"DT_WEEKDAY", "dt"}}},
        {"Timers", "fb", {{"TON", "IN:=, PT:="}, {"TOF", "IN:=, PT:="}, {"TP", "IN:=, PT:="}}},
        {"Counters", "fb", {{"CTU", "CU:=, R:=, PV:="}, {"CTD", "CD:=, LD:=, PV:="}}},
        {"Edge Detection", "fb", {{"R_TRIG", "CLK:="}, {"F_TRIG", "CLK:="}}},
        {"Control", "fb", {{"PID", "PV:=, SP:=, Kp:=, Ki:=, Kd:=, OutMin:=, OutMax:="}}},
        {"Motion", "fb",
         {{"MC_Power", "Axis:=, Enable:="}, {"MC_Reset", "Axis:=, Execute:="}, {"MC_Home", "Axis:=, Execute:="},
          {"MC_MoveAbsolute", "Axis:=, Execute:=, Position:=, Velocity:=, Acceleration:=, Deceleration:="},
          {"MC_MoveRelative", "Axis:=, Execute:=, Position:=, Velocity:=, Acceleration:=, Deceleration:="},
          {"MC_MoveVelocity", "Axis:=, Execute:=, Velocity:=, Acceleration:=, Deceleration:="},
          {"MC_Stop", "Axis:=, Execute:=, Deceleration:="}}},
        {"Database", "fb",
         {{"SQL_READ", "Execute:=, Conn:=, Query:=, Dest:=, P1:=, P2:=, ..."},
          {"SQL_WRITE", "Execute:=, Conn:=, Query:=, P1:=, P2:=, ..."}}},
        {"Statements", "stmt",
         {{"IF", "IF ... THEN ... ELSIF ... ELSE ... END_IF"}, {"CASE", "CASE ... OF ... ELSE ... END_CASE"},
          {"FOR", "FOR ... TO ... BY ... END_FOR"}, {"WHILE", "WHILE ... DO ... END_WHILE"}}},
    };
}

// Function name to result type. The type does more than document: build_catalogue writes it as the
// left side of the inserted assignment and makes it the selected placeholder, so LEN becomes "INT
// := LEN(s);" with INT waiting to be replaced by a variable name.
std::map<std::string, std::string> make_return_types() {
    std::map<std::string, std::string> m;
    // Files a list of names under one type. It assigns, so a name given in two lists would
    // silently keep the type of the later call.
    auto put = [&](const char* type, std::initializer_list<const char*> names) {
        for (const char* n : names) m[n] = type;
    };
    put("INT", {"LEN", "FIND", "STRING_TO_INT", "DT_YEAR", "DT_MONTH", "DT_DAY", "DT_HOUR", "DT_MINUTE", "DT_SECOND",
                "DT_WEEKDAY"});
    put("DINT", {"STRING_TO_DINT", "TRUNC"});
    // ABS, MIN, MAX and LIMIT stand here as REAL, which supplies the word in their insert
    // template; their help texts describe the result as having the type of the argument.
    put("REAL", {"STRING_TO_REAL", "EXPT", "ABS", "SQRT", "LN", "LOG", "EXP", "MIN", "MAX", "LIMIT", "SCALE", "SIN",
                 "COS", "TAN", "ASIN", "ACOS", "ATAN", "ATAN2"});
    put("STRING", {"CONCAT", "MID", "LEFT", "RIGHT", "DELETE", "LINE_VALUE", "SINT_TO_STRING", "INT_TO_STRING",
                   "DINT_TO_STRING", "REAL_TO_STRING", "REAL_TO_STRING_FIX", "REAL_TO_STRING_SCI", "BOOL_TO_STRING",
                   "DT_TO_STRING"});
    put("DT", {"NOW", "MAKE_DT", "STRING_TO_DT"});
    return m;
}

// Block type to the argument list of an inserted call, without the parentheses, which
// build_catalogue adds. The keys must be exactly the block names of the library. The values need
// not repeat the palette hint: SQL_READ shows Dest in its hint but leaves it out here, and PID
// leaves out Auto, ManualOutput and Reset, which its help lists.
std::map<std::string, std::string> make_fb_args() {
    // Shared by the absolute and the relative move, whose inputs are the same six. MC_MoveVelocity
    // has no Position, so it spells out its own five.
    const char* motion6 = "Axis := AxisRef, Execute := Cond, Position := 0.0, Velocity := 0.0, Acceleration := 0.0, "
                          "Deceleration := 0.0";
    // In the two SQL calls the P arguments match the ? marks of the query one for one: one mark
    // and P1 for the read, two marks with P1 and P2 for the write. Changing a query here means
    // changing its P arguments too.
    return {
        {"TON", "IN := Cond, PT := T#1000MS"},
        {"TOF", "IN := Cond, PT := T#1000MS"},
        {"TP", "IN := Cond, PT := T#500MS"},
        {"CTU", "CU := Pulse, R := Reset, PV := 10"},
        {"CTD", "CD := Pulse, LD := Load, PV := 10"},
        {"R_TRIG", "CLK := Cond"},
        {"F_TRIG", "CLK := Cond"},
        {"PID", "PV := TankLevel, SP := 75.0, Kp := 1.0, Ki := 0.1, Kd := 0.0, OutMin := 0.0, OutMax := 100.0"},
        {"MC_Power", "Axis := AxisRef, Enable := Cond"},
        {"MC_Reset", "Axis := AxisRef, Execute := Cond"},
        {"MC_Home", "Axis := AxisRef, Execute := Cond"},
        {"MC_MoveAbsolute", motion6},
        {"MC_MoveRelative", motion6},
        {"MC_MoveVelocity", "Axis := AxisRef, Execute := Cond, Velocity := 0.0, Acceleration := 0.0, Deceleration := 0.0"},
        {"MC_Stop", "Axis := AxisRef, Execute := Cond, Deceleration := 0.0"},
        {"SQL_READ", "Execute := Cond, Conn := 'MES', Query := 'SELECT Qty FROM Orders WHERE OrderID = ?', P1 := OrderID"},
        {"SQL_WRITE", "Execute := Cond, Conn := 'MES', Query := 'INSERT INTO Results (Serial, Pass) VALUES (?, ?)', "
                      "P1 := Serial, P2 := Passed"},
    };
}

// Statement skeletons as (text to insert, placeholder to select). The placeholder has to occur in
// the text letter for letter; in IF it occurs twice, after IF and after ELSIF. The lines holding
// nothing but spaces are intentional: they are the indented places where a body is typed. The keys
// must equal the names in the "stmt" group.
std::map<std::string, InsertTemplate> make_statements() {
    return {
        {"IF", {"IF Cond THEN\n    \nELSIF Cond THEN\n    \nELSE\n    \nEND_IF;", "Cond"}},
        {"CASE", {"CASE Expr OF\n    1:\n        \n    ELSE\n        \nEND_CASE;", "Expr"}},
        {"FOR", {"FOR Idx := 1 TO 10 BY 1 DO\n    \nEND_FOR;", "Idx"}},
        {"WHILE", {"WHILE Cond DO\n    \nEND_WHILE;", "Cond"}},
    };
}

// Scalar type to a value that can stand as an argument of that type. Two are not literals: BOOL
// gives the name Cond and DT gives a call of NOW. A scalar type missing here gets "0" from
// dummy_arg_value, so a type that does not accept 0 needs a row of its own.
std::map<std::string, std::string> make_dummies() {
    return {{"BOOL", "Cond"}, {"INT", "0"},   {"DINT", "0"},      {"REAL", "0.0"},
            {"LREAL", "0.0"}, {"STRING", "''"}, {"TIME", "T#0MS"}, {"DT", "NOW()"}};
}

// Builds the example for a timer block: declaration, call, then a test of Q. The argument `then`
// goes in as a complete statement and must bring its own semicolon; `pt` goes in as written, so it
// has to be a full time literal such as T#3000MS.
std::string timer_example(const char* type, const char* pt, const char* then) {
    // The first literal is wrapped in std::string because two character pointers cannot be joined
    // with +; everything after it then appends to a string.
    return std::string("VAR\n    MyTimer : ") + type + ";\nEND_VAR\n\nMyTimer(IN := StartButton, PT := " + pt +
           ");\nIF MyTimer.Q THEN\n    " + then + "\nEND_IF;";
}

// The same idea for motion blocks, testing Done instead of Q. The Axis argument and the comma
// after it are already written, so `args` must hold at least one argument and must not start or
// end with a comma: "Execute := HomeBtn" gives "Move1(Axis := Axis1, Execute := HomeBtn);".
std::string motion_example(const char* type, const char* args) {
    return std::string("VAR\n    Move1 : ") + type + ";\nEND_VAR\n\nMove1(Axis := Axis1, " + args +
           ");\nIF Move1.Done THEN\n    Step := Step + 1;\nEND_IF;";
}

// One entry per instruction of any kind, as syntax, description, example. help_html puts the three
// texts into HTML unescaped, which is why descriptions can use b tags and write a comparison as
// &gt;. A "<" or "&" meant literally has to be written as an entity in all three. Entries are
// assigned by name, so a second one for the same name would replace the first without notice,
// while a missing or surplus name makes build_catalogue throw.
std::map<std::string, HelpEntry> make_help() {
    // A std::string copy, so that a description literal can be joined to it with +; two plain
    // literals could not be added. Adjacent literals merge before the + applies, so the note lands
    // at the end of the whole description.
    const std::string hmi = HMI_ONLY;
    std::map<std::string, HelpEntry> h;
    // String
    h["LEN"] = {"LEN(IN : STRING) : INT", "Returns the number of characters in <b>IN</b>; never faults.",
                "N := LEN('PUMP');\n// 4"};
    h["CONCAT"] = {"CONCAT(a : STRING, b : STRING) : STRING", "Joins <b>a</b> and <b>b</b> into one STRING.",
                   "S := CONCAT('Line', '2');\n// \"Line2\""};
    // Positions count from 1: start 2 and length 3 take characters 2 to 4 of ABCDEF, which are
    // BCD.
    h["MID"] = {"MID(IN : STRING, start : INT, length : INT) : STRING",
                "Returns <b>length</b> characters of <b>IN</b> starting at the 1-based position <b>start</b>; "
                "shorter when the text ends first.",
                "S := MID('ABCDEF', 2, 3);\n// \"BCD\""};
    h["LEFT"] = {"LEFT(IN : STRING, length : INT) : STRING", "Returns the first <b>length</b> characters of <b>IN</b>.",
                 "S := LEFT('ABCDEF', 2);\n// \"AB\""};
    h["RIGHT"] = {"RIGHT(IN : STRING, length : INT) : STRING", "Returns the last <b>length</b> characters of <b>IN</b>.",
                  "S := RIGHT('ABCDEF', 2);\n// \"EF\""};
    h["FIND"] = {"FIND(IN : STRING, sub : STRING) : INT",
                 "Returns the 1-based position of the first occurrence of <b>sub</b> in <b>IN</b>, or 0 when it does "
                 "not occur; never faults.",
                 "P := FIND('ABCDEF', 'CD');\n// 3"};
    // The example removes characters 3 to 6 of OVERWRITE (E, R, W, R), so OV and ITE remain.
    h["DELETE"] = {"DELETE(IN : STRING, start : INT, length : INT) : STRING",
                   "Removes <b>length</b> characters from <b>IN</b> starting at the 1-based position <b>start</b>, "
                   "returning what's left. Argument order here matches this table's own MID(IN, start, length) -- "
                   "note the IEC 61131-3 standard itself orders DELETE's arguments as (IN, length, position) instead.",
                   "R := DELETE('OVERWRITE', 3, 4);\n// \"OVITE\""};
    // Words are counted after the label, not from the start of the line: in the example word 1 is
    // 0.01E-06, which equals 1.0E-08 as a number, and word 4 is CONTRAFLOW.
    h["LINE_VALUE"] = {
        "LINE_VALUE(IN : STRING, label : STRING [, index : INT]) : STRING",
        "For multi-line text (e.g. a device status dump): finds the first occurrence of <b>label</b> and returns the "
        "rest of THAT line, with spaces trimmed. With <b>index</b> &gt; 0, returns only the Nth space-separated word "
        "of it instead (1-based). Returns '' when the label or word isn't found (never faults) -- check for '' before "
        "STRING_TO_REAL. The label is case-sensitive; include the ':' so it can only match one line." + hmi,
        "// line: 'LPV: 0.01E-06 000000 000002 CONTRAFLOW'\nS := LINE_VALUE(Data, 'LPV:');\n// \"0.01E-06 000000 "
        "000002 CONTRAFLOW\"\nR := STRING_TO_REAL(LINE_VALUE(Data, 'LPV:', 1));\n// 1.0E-08\nMode := "
        "LINE_VALUE(Data, 'LPV:', 4);\n// \"CONTRAFLOW\""};
    // Conversion
    h["SINT_TO_STRING"] = {"SINT_TO_STRING(v : SINT) : STRING", "Converts an integer <b>v</b> to its decimal text.",
                           "S := SINT_TO_STRING(-5);\n// \"-5\""};
    h["INT_TO_STRING"] = {"INT_TO_STRING(v : INT) : STRING", "Converts an INT <b>v</b> to its decimal text.",
                          "S := INT_TO_STRING(42);\n// \"42\""};
    h["DINT_TO_STRING"] = {"DINT_TO_STRING(v : DINT) : STRING", "Converts a DINT <b>v</b> to its decimal text.",
                           "S := DINT_TO_STRING(100000);\n// \"100000\""};
    h["REAL_TO_STRING"] = {"REAL_TO_STRING(v : REAL) : STRING",
                           "Converts a REAL <b>v</b> to the shortest text that reads back as the same value.",
                           "S := REAL_TO_STRING(2.5);\n// \"2.5\""};
    h["REAL_TO_STRING_FIX"] = {"REAL_TO_STRING_FIX(v : REAL [, decimals : INT]) : STRING",
                               "Converts a REAL to fixed-point text with <b>decimals</b> places (default 2). "
                               "Rounds half-up." + hmi,
                               "S := REAL_TO_STRING_FIX(3.14159, 3);\n// \"3.142\""};
    // The number of places applies to the mantissa, not to the value: 1.23456E-04 with 3 places
    // rounds 1.23456 to 1.235 and keeps the exponent, giving 1.235E-04.
    h["REAL_TO_STRING_SCI"] = {
        "REAL_TO_STRING_SCI(v : REAL [, decimals : INT]) : STRING",
        "Converts a REAL to scientific notation: a mantissa of 1.xx..9.xx with <b>decimals</b> places (default 2, "
        "range 0..15), then E, the exponent's sign and at least 2 exponent digits. Rounds half-up. Good for logging "
        "very small or very large values (vacuum, leak rate, etc.); Excel reads the text straight back as a number." +
            hmi,
        "S := REAL_TO_STRING_SCI(4.85E-08);\n// \"4.85E-08\"\nS := REAL_TO_STRING_SCI(Flow);\n// Flow = 1.2345E+04: "
        "\"1.23E+04\"\nS := REAL_TO_STRING_SCI(Leak, 3);\n// Leak = 1.23456E-04: \"1.235E-04\"\nS := "
        "REAL_TO_STRING_SCI(0);\n// \"0.00E+00\""};
    h["BOOL_TO_STRING"] = {"BOOL_TO_STRING(v : BOOL) : STRING", "Converts <b>v</b> to the text TRUE or FALSE.",
                           "S := BOOL_TO_STRING(Running);\n// \"TRUE\""};
    h["STRING_TO_INT"] = {"STRING_TO_INT(s : STRING) : INT",
                          "Parses a decimal integer from <b>s</b> (spaces around it allowed). Faults on anything else.",
                          "N := STRING_TO_INT(' 12 ');\n// 12"};
    h["STRING_TO_DINT"] = {"STRING_TO_DINT(s : STRING) : DINT",
                           "Parses a decimal integer from <b>s</b> as a DINT. Faults on anything else.",
                           "N := STRING_TO_DINT('70000');\n// 70000"};
    h["STRING_TO_REAL"] = {"STRING_TO_REAL(s : STRING) : REAL",
                           "Parses a number from <b>s</b>, exponent form included. Faults on anything else.",
                           "R := STRING_TO_REAL('1.5E-3');\n// 0.0015"};
    // Math
    h["EXPT"] = {"EXPT(base : REAL, exponent : REAL) : REAL", "Raises <b>base</b> to the power <b>exponent</b>.",
                 "R := EXPT(2.0, 10.0);\n// 1024.0"};
    h["ABS"] = {"ABS(x) : (same type as x)", "Returns the absolute value of <b>x</b>.", "R := ABS(-3.5);\n// 3.5"};
    h["SQRT"] = {"SQRT(x : REAL) : REAL", "Returns the square root of <b>x</b>. Faults for a negative <b>x</b>.",
                 "R := SQRT(16.0);\n// 4.0"};
    h["LN"] = {"LN(x : REAL) : REAL", "Returns the natural logarithm of <b>x</b>. Faults unless <b>x</b> &gt; 0.",
               "R := LN(1.0);\n// 0.0"};
    h["LOG"] = {"LOG(x : REAL) : REAL", "Returns the base-10 logarithm of <b>x</b>. Faults unless <b>x</b> &gt; 0.",
                "R := LOG(1000.0);\n// 3.0"};
    h["EXP"] = {"EXP(x : REAL) : REAL", "Returns e raised to the power <b>x</b>.", "R := EXP(0.0);\n// 1.0"};
    h["MIN"] = {"MIN(a, b) : (same type as a/b)", "Returns the smaller of <b>a</b> and <b>b</b>.",
                "R := MIN(Speed, 100.0);"};
    h["MAX"] = {"MAX(a, b) : (same type as a/b)", "Returns the larger of <b>a</b> and <b>b</b>.", "R := MAX(Level, 0.0);"};
    h["LIMIT"] = {"LIMIT(mn, val, mx) : (same type as val)",
                  "Clamps <b>val</b> to the range <b>mn</b> .. <b>mx</b>.", "R := LIMIT(0.0, Setpoint, 100.0);"};
    // In the example 13824 is half of 27648, so the result is half of the output range 0.0 to
    // 10.0. Without clamping, a raw value of 55296 would map to 20.0.
    h["SCALE"] = {"SCALE(val, inMin, inMax, outMin, outMax) : REAL",
                  "Maps <b>val</b> linearly from the range <b>inMin</b> .. <b>inMax</b> to <b>outMin</b> .. "
                  "<b>outMax</b> (no clamping). Faults when inMin equals inMax.",
                  "Pressure := SCALE(RawAI, 0, 27648, 0.0, 10.0);\n// 13824 gives 5.0"};
    // Toward zero matters for negative values: -2.7 becomes -2, where rounding down would give -3.
    h["TRUNC"] = {"TRUNC(x : REAL) : DINT", "Cuts the fraction of <b>x</b> toward zero.", "N := TRUNC(-2.7);\n// -2"};
    // Trigonometry
    h["SIN"] = {"SIN(x : REAL) : REAL", "Sine of <b>x</b> in radians.", "R := SIN(0.0);\n// 0.0"};
    h["COS"] = {"COS(x : REAL) : REAL", "Cosine of <b>x</b> in radians.", "R := COS(0.0);\n// 1.0"};
    h["TAN"] = {"TAN(x : REAL) : REAL", "Tangent of <b>x</b> in radians.", "R := TAN(0.0);\n// 0.0"};
    h["ASIN"] = {"ASIN(x : REAL) : REAL", "Arc sine of <b>x</b>, in radians. Faults outside -1 .. 1.",
                 "R := ASIN(1.0);\n// 1.5708"};
    h["ACOS"] = {"ACOS(x : REAL) : REAL", "Arc cosine of <b>x</b>, in radians. Faults outside -1 .. 1.",
                 "R := ACOS(1.0);\n// 0.0"};
    h["ATAN"] = {"ATAN(x : REAL) : REAL", "Arc tangent of <b>x</b>, in radians.", "R := ATAN(1.0);\n// 0.7854"};
    // y comes before x, in the palette hint as well as here. With y = 1 and x = -1 the point lies
    // in the second quadrant, so the angle is three quarters of pi, 2.3562; the plain arc tangent
    // of y/x would give -0.7854.
    h["ATAN2"] = {"ATAN2(y : REAL, x : REAL) : REAL",
                  "Angle of the point (<b>x</b>, <b>y</b>) in radians, -pi .. pi, using the signs of both.",
                  "R := ATAN2(1.0, -1.0);\n// 2.3562"};
    // Date & Time
    h["NOW"] = {"NOW() : DT",
                "Returns the panel's current local date and time. A DT is milliseconds since 1970-01-01 00:00:00 "
                "local time, so <b>DT - DT</b> gives a TIME and <b>DT + TIME</b> gives a DT with the normal "
                "operators." + hmi,
                "Started := NOW();\n...\nRunTime := NOW() - Started;\n// TIME, e.g. T#90M"};
    h["MAKE_DT"] = {"MAKE_DT(year, month, day, hour, minute, second : INT) : DT",
                    "Builds a DT from its parts in local time. Faults on an impossible date or time.",
                    "D := MAKE_DT(2026, 10, 25, 14, 30, 0);"};
    h["DT_TO_STRING"] = {"DT_TO_STRING(dt : DT) : STRING", "Formats <b>dt</b> as YYYY-MM-DD HH:MM:SS.",
                         "S := DT_TO_STRING(NOW());\n// \"2026-10-25 14:30:00\""};
    h["STRING_TO_DT"] = {"STRING_TO_DT(s : STRING) : DT",
                         "Parses a date/time STRING. Accepts \"DD/MM/YYYY HH:MM[:SS]\", \"YYYY-MM-DD HH:MM[:SS]\", a "
                         "date with no time (midnight), or a DT#YYYY-MM-DD-HH:MM:SS literal. Faults on anything else.",
                         "D := STRING_TO_DT('25/10/2026 14:30');"};
    h["DT_YEAR"] = {"DT_YEAR(dt : DT) : INT", "The year of <b>dt</b>.", "Y := DT_YEAR(NOW());\n// e.g. 2026"};
    h["DT_MONTH"] = {"DT_MONTH(dt : DT) : INT", "The month of <b>dt</b>, 1 .. 12.", "M := DT_MONTH(NOW());"};
    h["DT_DAY"] = {"DT_DAY(dt : DT) : INT", "The day of the month of <b>dt</b>, 1 .. 31.", "D := DT_DAY(NOW());"};
    h["DT_HOUR"] = {"DT_HOUR(dt : DT) : INT", "The hour of <b>dt</b>, 0 .. 23.", "H := DT_HOUR(NOW());"};
    h["DT_MINUTE"] = {"DT_MINUTE(dt : DT) : INT", "The minute of <b>dt</b>, 0 .. 59.", "M := DT_MINUTE(NOW());"};
    h["DT_SECOND"] = {"DT_SECOND(dt : DT) : INT", "The second of <b>dt</b>, 0 .. 59.", "S := DT_SECOND(NOW());"};
    // Sunday is 0 here, so the weekend in the example is the two ends of the range, 0 and 6.
    h["DT_WEEKDAY"] = {"DT_WEEKDAY(dt : DT) : INT",
                       "The day of the week of a DT: 0 = Sunday, 1 = Monday ... 6 = Saturday.",
                       "Weekend := DT_WEEKDAY(NOW()) = 0 OR DT_WEEKDAY(NOW()) = 6;"};
    // Timers
    h["TON"] = {"TON_Instance(IN := bool, PT := time)",
                "On-delay timer. Once declared as a VAR of type TON, an instance's <b>Q</b> output goes TRUE <b>PT</b> "
                "milliseconds after <b>IN</b> goes TRUE, and drops immediately the instant IN drops. <b>ET</b> holds "
                "the elapsed time, clamped at PT.",
                "VAR\n    MyTimer : TON;\nEND_VAR\n\nMyTimer(IN := StartButton, PT := T#5000MS);\nIF MyTimer.Q THEN\n  "
                "  Running := TRUE;\nEND_IF;"};
    // TOF and TP take their example from timer_example, while TON carries its own text of the same
    // shape; a change to the layout has to be made in both places.
    h["TOF"] = {"TOF_Instance(IN := bool, PT := time)",
                "Off-delay timer: <b>Q</b> goes TRUE at once with <b>IN</b> and drops <b>PT</b> milliseconds after IN "
                "drops. <b>ET</b> holds the elapsed off time, clamped at PT.",
                timer_example("TOF", "T#3000MS", "Fan := TRUE;")};
    h["TP"] = {"TP_Instance(IN := bool, PT := time)",
               "Pulse timer: a rising <b>IN</b> starts a pulse on <b>Q</b> that lasts exactly <b>PT</b> milliseconds, "
               "whatever IN does meanwhile. <b>ET</b> holds the elapsed pulse time.",
               timer_example("TP", "T#500MS", "Horn := TRUE;")};
    // Counters
    h["CTU"] = {"CTU_Instance(CU := bool, R := bool, PV := int)",
                "Up counter: every rising edge of <b>CU</b> adds 1 to <b>CV</b>; <b>R</b> sets CV to 0; <b>Q</b> is "
                "TRUE while CV &gt;= <b>PV</b>.",
                "VAR\n    Parts : CTU;\nEND_VAR\n\nParts(CU := Sensor, R := ResetBtn, PV := 10);\nBatchDone := Parts.Q;"};
    h["CTD"] = {"CTD_Instance(CD := bool, LD := bool, PV := int)",
                "Down counter: every rising edge of <b>CD</b> subtracts 1 from <b>CV</b>; <b>LD</b> loads CV with "
                "<b>PV</b>; <b>Q</b> is TRUE while CV &lt;= 0.",
                "VAR\n    Left : CTD;\nEND_VAR\n\nLeft(CD := Sensor, LD := Load, PV := 10);\nEmpty := Left.Q;"};
    // Edge detection
    h["R_TRIG"] = {"R_TRIG_Instance(CLK := bool)",
                   "Rising-edge detector: <b>Q</b> is TRUE for exactly one scan when <b>CLK</b> goes from FALSE to TRUE.",
                   "VAR\n    StartEdge : R_TRIG;\nEND_VAR\n\nStartEdge(CLK := StartButton);\nIF StartEdge.Q THEN\n    "
                   "Count := Count + 1;\nEND_IF;"};
    h["F_TRIG"] = {"F_TRIG_Instance(CLK := bool)",
                   "Falling-edge detector: <b>Q</b> is TRUE for exactly one scan when <b>CLK</b> goes from TRUE to FALSE.",
                   "VAR\n    StopEdge : F_TRIG;\nEND_VAR\n\nStopEdge(CLK := Running);\nIF StopEdge.Q THEN\n    "
                   "Stops := Stops + 1;\nEND_IF;"};
    // Control
    h["PID"] = {"PID_Instance(PV :=, SP :=, Kp :=, Ki :=, Kd :=, OutMin :=, OutMax :=, Auto :=, ManualOutput :=, "
                "Reset :=) -- outputs .OUT, .Error",
                "PID controller: drives <b>OUT</b> so that the process value <b>PV</b> follows the setpoint <b>SP</b>, "
                "with gains <b>Kp</b>, <b>Ki</b> (per second) and <b>Kd</b>, clamped to <b>OutMin</b> .. "
                "<b>OutMax</b>. With <b>Auto</b> FALSE, OUT follows <b>ManualOutput</b>; <b>Reset</b> clears the "
                "integral. <b>Error</b> holds SP - PV.",
                "VAR\n    LevelPid : PID;\nEND_VAR\n\nLevelPid(PV := TankLevel, SP := 75.0, Kp := 1.0, Ki := 0.1, Kd := "
                "0.0, OutMin := 0.0, OutMax := 100.0);\nPumpSpeed := LevelPid.OUT;"};
    // Motion
    h["MC_Power"] = {"MC_Power_Instance(Axis := AxisRef, Enable := bool)",
                     "Enables the drive of <b>Axis</b> while <b>Enable</b> is TRUE; <b>Status</b> reports the power "
                     "state, <b>Error</b> and <b>ErrorID</b> a failure.",
                     "VAR\n    Power1 : MC_Power;\nEND_VAR\n\nPower1(Axis := Axis1, Enable := DriveOn);\nReady := "
                     "Power1.Status;"};
    h["MC_Reset"] = {"MC_Reset_Instance(Axis := AxisRef, Execute := bool)",
                     "A rising <b>Execute</b> clears the axis error; <b>Done</b> reports success.",
                     motion_example("MC_Reset", "Execute := ResetBtn")};
    h["MC_Home"] = {"MC_Home_Instance(Axis := AxisRef, Execute := bool)",
                    "A rising <b>Execute</b> runs the homing sequence of <b>Axis</b>; <b>Done</b> when referenced.",
                    motion_example("MC_Home", "Execute := HomeBtn")};
    h["MC_MoveAbsolute"] = {
        "MC_MoveAbsolute_Instance(Axis := AxisRef, Execute := bool, Position := real, Velocity := real, Acceleration "
        ":= real, Deceleration := real)",
        "A rising <b>Execute</b> moves the axis to <b>Position</b> with the given <b>Velocity</b>, "
        "<b>Acceleration</b> and <b>Deceleration</b>; <b>Done</b> when it arrives, <b>CommandAborted</b> when another "
        "move took over.",
        motion_example("MC_MoveAbsolute", "Execute := Go, Position := 100.0, Velocity := 50.0, Acceleration := 200.0, "
                                          "Deceleration := 200.0")};
    // Position is a distance here and a target in MC_MoveAbsolute, although the input has the same
    // name. An axis standing at 40.0 ends at 50.0 with the example's 10.0.
    h["MC_MoveRelative"] = {
        "MC_MoveRelative_Instance(Axis := AxisRef, Execute := bool, Position := real, Velocity := real, Acceleration "
        ":= real, Deceleration := real)",
        "A rising <b>Execute</b> moves the axis by the distance <b>Position</b> from where it stands; <b>Done</b> "
        "when it arrives.",
        motion_example("MC_MoveRelative", "Execute := Jog, Position := 10.0, Velocity := 20.0, Acceleration := 100.0, "
                                          "Deceleration := 100.0")};
    h["MC_MoveVelocity"] = {
        "MC_MoveVelocity_Instance(Axis := AxisRef, Execute := bool, Velocity := real, Acceleration := real, "
        "Deceleration := real)",
        "A rising <b>Execute</b> runs the axis at <b>Velocity</b> until another command takes over; "
        "<b>InVelocity</b> once the speed is reached.",
        motion_example("MC_MoveVelocity", "Execute := Run, Velocity := 30.0, Acceleration := 100.0, Deceleration := "
                                          "100.0")};
    h["MC_Stop"] = {"MC_Stop_Instance(Axis := AxisRef, Execute := bool, Deceleration := real)",
                    "A rising <b>Execute</b> brings the axis to a stop with <b>Deceleration</b>; <b>Done</b> at "
                    "standstill.",
                    motion_example("MC_Stop", "Execute := StopBtn, Deceleration := 500.0")};
    // Database
    h["SQL_READ"] = {"SQL_READ_Instance(Execute := bool, Conn := string, Query := string, Dest := var, P1 := value, P2 "
                     ":= value, ...)",
                     "A rising <b>Execute</b> runs <b>Query</b> on the connection named <b>Conn</b> in the background, "
                     "with <b>P1</b>, <b>P2</b> ... as the values of its ? parameters; the first column of the first "
                     "row goes to <b>Value</b> (and <b>Dest</b>), <b>RowCount</b> counts the rows. <b>Done</b> or "
                     "<b>Error</b> with <b>ErrorMsg</b> when it finishes.",
                     "VAR\n    ReadQty : SQL_READ;\nEND_VAR\n\nReadQty(Execute := Load, Conn := 'MES', Query := 'SELECT "
                     "Qty FROM Orders WHERE OrderID = ?', P1 := OrderID);\nIF ReadQty.Done THEN\n    Qty := "
                     "ReadQty.Value;\nEND_IF;"};
    h["SQL_WRITE"] = {"SQL_WRITE_Instance(Execute := bool, Conn := string, Query := string, P1 := value, P2 := value, "
                      "...)",
                      "A rising <b>Execute</b> runs the statement <b>Query</b> on <b>Conn</b> with <b>P1</b>, <b>P2</b> "
                      "... as parameter values; <b>RowsAffected</b> when done. While the server is unreachable the "
                      "write is kept (<b>Buffered</b>, <b>Pending</b>) and sent later.",
                      "VAR\n    Log : SQL_WRITE;\nEND_VAR\n\nLog(Execute := PartDone, Conn := 'MES', Query := 'INSERT "
                      "INTO Results (Serial, Pass) VALUES (?, ?)', P1 := Serial, P2 := Passed);"};
    // Statements
    h["IF"] = {"IF cond THEN ... ELSIF cond THEN ... ELSE ... END_IF;",
               "Runs the first branch whose condition is TRUE; ELSIF and ELSE are optional.",
               "IF Level > 90.0 THEN\n    Pump := FALSE;\nELSIF LowLevel THEN\n    Pump := TRUE;\nEND_IF;"};
    h["CASE"] = {"CASE expr OF label1: ... label2, label3: ... ELSE ... END_CASE;",
                 "Runs the branch whose label matches <b>expr</b>'s current value (labels are literal integers, TRUE, "
                 "or FALSE -- comma-separate several labels to share one branch). ELSE runs if nothing matched.",
                 "CASE Step OF\n    1:\n        Valve1 := TRUE;\n    2, 3:\n        Valve2 := TRUE;\n    ELSE\n      "
                 "  Valve1 := FALSE;\n        Valve2 := FALSE;\nEND_CASE;"};
    h["FOR"] = {"FOR var := start TO stop BY step DO ... END_FOR;",
                "Runs the body once for every value of <b>var</b> from <b>start</b> to <b>stop</b> in steps of "
                "<b>step</b> (1 when BY is left out); EXIT leaves the loop early.",
                "FOR I := 1 TO 10 DO\n    Total := Total + Values[I];\nEND_FOR;"};
    h["WHILE"] = {"WHILE cond DO ... END_WHILE;",
                  "Runs the body as long as <b>cond</b> is TRUE; the condition is tested before every pass.",
                  "WHILE NOT Found DO\n    I := I + 1;\n    Found := Values[I] = 0;\nEND_WHILE;"};
    return h;
}

// Collects the item names of all groups of one kind, since a kind such as "func" is spread over
// several groups. Being a set, the result ignores order and repetition: the comparisons in
// build_catalogue test which names exist, not how often or where they are listed.
std::set<std::string> names_of_kind(const std::vector<PaletteGroup>& groups, const char* kind) {
    std::set<std::string> out;
    for (const auto& g : groups)
        if (g.kind == kind)
            for (const auto& i : g.items) out.insert(i.name);
    return out;
}

// The keys of a map as a set, so that tables with different value types can be compared with a set
// of names by ==.
template <class Map>
std::set<std::string> keys_of(const Map& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
}

// Turns a failed table check into a CatalogueMismatch carrying the given message. It does not
// depend on assertions, so the checks also run in release builds.
void require(bool ok, const char* message) {
    if (!ok) throw CatalogueMismatch(message);
}

}  // namespace

// The shipped tables, built on the first call and then shared for the rest of the run.
// build_catalogue takes its tables as arguments instead of calling this itself, so it can also be
// run on other tables.
const CatalogueTables& builtin_catalogue_tables() {
    // The values are matched by position. The return types, the block arguments and the dummy
    // values all come from functions returning the same map type, so the compiler would accept
    // them in the wrong order; it is the key checks in build_catalogue that would then throw.
    // "Inst" is the placeholder for a block's instance name.
    static const CatalogueTables tables{make_groups(), make_return_types(), "Inst",        make_fb_args(),
                                        make_statements(), make_dummies(),   make_help()};
    return tables;
}

// The names the library tables define, split into functions and blocks. This is the side the
// palette is measured against, so a function added to one of these tables but not to the palette
// stops the catalogue from being built.
LibraryNames stdlib_library_names() {
    LibraryNames names;
    for (const auto& e : STRING_FUNCS) names.functions.emplace(e.name);
    for (const auto& e : MATH_FUNCS) names.functions.emplace(e.name);
    // Date functions count as ordinary functions, so they need a "func" palette item and a return
    // type just like the string and math ones.
    for (const auto& e : DATETIME_FUNCS) names.functions.emplace(e.name);
    for (const auto& e : FB_TYPES) names.blocks.emplace(e.name);
    return names;
}

// Joins the three parts of a help entry into one HTML fragment with inline styles. Nothing is
// escaped: markup in any part takes effect. The example sits in a pre element, which keeps its
// line breaks and indentation.
std::string help_html(const std::string& syntax, const std::string& description, const std::string& example) {
    return "<div style='font-family:Consolas,monospace;font-size:10.5pt;color:#1550c0;font-weight:bold'>" + syntax +
           "</div><div style='margin-top:10px'>" + description +
           "</div><div style='margin-top:10px;font-weight:bold'>Example:</div><pre "
           "style='background:#f0f2f7;color:#1e2d4a;padding:8px;border-radius:4px;font-family:Consolas,monospace'>" +
           example + "</pre>";
}

// Checks the tables against the library and against each other, then derives the insert templates
// and help pages. Throws CatalogueMismatch at the first difference in either direction, an extra
// name as much as a missing one. The result is a local object until the end, so a failure leaves
// no half-filled catalogue behind.
InstructionCatalogue build_catalogue(const CatalogueTables& t, const LibraryNames& lib) {
    // These checks come first because the loop below relies on them: once the palette's functions
    // and the return types both equal the library's functions, each at() on a function name finds
    // its row, and the same goes for blocks and their arguments.
    require(names_of_kind(t.groups, "func") == lib.functions,
            "ST function palette is out of sync with hmi.logic.stdlib.STRING_FUNCS/MATH_FUNCS");
    require(names_of_kind(t.groups, "fb") == lib.blocks, "ST function palette is out of sync with hmi.logic.stdlib.FB_TYPES");
    require(keys_of(t.func_return_types) == lib.functions,
            "_FUNC_RETURN_TYPES is out of sync with hmi.logic.stdlib.STRING_FUNCS/MATH_FUNCS");
    require(keys_of(t.fb_arg_values) == lib.blocks, "_FB_ARG_VALUES is out of sync with hmi.logic.stdlib.FB_TYPES");
    // Statements have no library table, so the palette and the templates are checked against each
    // other only.
    require(keys_of(t.statement_templates) == names_of_kind(t.groups, "stmt"),
            "ST statement palette is out of sync with _STATEMENT_TEMPLATES");

    // Copied, not referenced, so the catalogue does not depend on the lifetime of the tables
    // passed in.
    InstructionCatalogue c;
    c.groups = t.groups;
    c.func_return_types = t.func_return_types;
    c.fb_placeholder = t.fb_placeholder;
    c.dummy_scalar_values = t.dummy_scalar_values;
    for (const auto& g : t.groups) {
        for (const auto& item : g.items) {
            if (g.kind == "func") {
                const std::string& r = t.func_return_types.at(item.name);
                // CONCAT with the hint "a, b" and the type STRING becomes "STRING := CONCAT(a,
                // b);" with STRING as the placeholder.
                c.insert_templates[item.name] = {r + " := " + item.name + "(" + item.hint + ");", r};
            } else if (g.kind == "fb") {
                // TON becomes "Inst(IN := Cond, PT := T#1000MS);" with Inst as the placeholder.
                // The type name does not appear in the call, because ST calls the instance and not
                // its type.
                c.insert_templates[item.name] = {t.fb_placeholder + "(" + t.fb_arg_values.at(item.name) + ");",
                                                 t.fb_placeholder};
            } else {
                // Reached by any kind other than "func" and "fb". The checks above cover "stmt"
                // only, so a group of a new kind needs its own branch and check; otherwise at()
                // throws std::out_of_range for a name without a statement template.
                c.insert_templates[item.name] = t.statement_templates.at(item.name);
            }
        }
    }
    // Built from the help table alone, so names that are not in the palette end up here too and
    // are caught by the comparison that follows.
    for (const auto& [name, e] : t.help_entries) c.help_text[name] = help_html(e.syntax, e.description, e.example);
    std::set<std::string> all;
    for (const auto& g : t.groups)
        for (const auto& i : g.items) all.insert(i.name);
    // Covers all kinds at once, as functions, blocks and statements share one help table. Their
    // names therefore have to differ across kinds as well; the insert templates are keyed by name
    // alone in the same way.
    require(keys_of(c.help_text) == all, "ST instruction Help content is out of sync with RAW_ST_FUNCTION_GROUPS");
    return c;
}

// The one shared catalogue; the reference stays valid for the rest of the run. Initialising a
// local static is thread-safe, and if build_catalogue throws, the static stays unset, so the next
// call builds again and throws again instead of returning something incomplete.
const InstructionCatalogue& instruction_catalogue() {
    // A mismatch is a defect of the shipped tables; it surfaces on first use, which every test of
    // the palette exercises.
    static const InstructionCatalogue c = build_catalogue(builtin_catalogue_tables(), stdlib_library_names());
    return c;
}

// The text of one palette row, indented by two spaces. LEN shows as "  LEN(s)" and NOW as "
// NOW()". A statement shows its hint alone, because the hint already starts with the keyword.
// project_fb_entry builds its label in the same form, so a change to the layout belongs in both.
std::string palette_label(const std::string& kind, const PaletteItem& item) {
    if (kind == "func" || kind == "fb") return "  " + item.name + "(" + item.hint + ")";
    return "  " + item.hint;
}

// The tooltip in three parts: what the item is, what inserting it does, and after an empty line
// the exact text that will be inserted. The template comes from the caller and is not looked up
// here, so it has to be the one belonging to `item` for the preview to match.
std::string palette_tooltip(const std::string& kind, const PaletteItem& item, const InsertTemplate& tpl,
                            const InstructionCatalogue& c) {
    std::string first, second;
    if (kind == "func") {
        // Looked up with find, so a function the catalogue does not know yields a tooltip with
        // nothing after the arrow instead of an exception. LEN gives "LEN(s) -> INT".
        auto it = c.func_return_types.find(item.name);
        first = item.name + "(" + item.hint + ") -> " + (it == c.func_return_types.end() ? std::string() : it->second);
        second = "Double-click or drag to insert a complete statement with dummy arguments, \"" + tpl.placeholder +
                 "\" selected:";
    } else if (kind == "fb") {
        first = item.name + " function block -- needs its own instance declared elsewhere (e.g. \"MyTimer : " +
                item.name + ";\" in a VAR block).";
        second = "Double-click or drag to insert a complete call with dummy argument values, instance name (" +
                 tpl.placeholder + ") selected:";
    } else {
        first = item.name + " statement -- includes every optional clause (delete the ones you don't need).";
        second = "Double-click or drag to insert the skeleton with \"" + tpl.placeholder + "\" selected, ready to replace:";
    }
    return first + "\n" + second + "\n\n" + tpl.insert_text;
}

std::string dummy_arg_value(const TypeSpec& type, const InstructionCatalogue& c) {
    if (const auto* s = std::get_if<ScalarType>(&type)) {
        auto it = c.dummy_scalar_values.find(s->name);
        return it == c.dummy_scalar_values.end() ? std::string("0") : it->second;
    }
    // An array or a user-defined type has no short literal to offer, so the user gets a name to
    // replace with a variable of that type.
    return "Value";
}

// Makes a palette entry from a stored function block by parsing its source, so name, inputs and
// outputs come from the declaration and not from other fields of the record. Returns nullopt when
// the source does not parse, which lets a caller leave out a block that is still being written.
// Only ParseError is handled; other exceptions pass through.
std::optional<ProjectFbEntry> project_fb_entry(const Json& record, const InstructionCatalogue& c) {
    std::string source;
    // A record that is not an object, or has no text under "source", is treated as an empty source
    // and left for the parser to judge.
    if (record.is_object())
        if (auto it = record.find("source"); it != record.end() && it->is_string()) source = it->get<std::string>();
    // Declared before the try block because the rest of the function reads it after parsing.
    FunctionBlockAst ast;
    try {
        ast = parse_function_block(source);
    } catch (const ParseError&) {
        return std::nullopt;
    }
    // Two parallel texts over the same inputs: the signature for the label and the arguments for
    // the call. Inputs Start : BOOL and Speed : REAL give "Start:=, Speed:=" and "Start := Cond,
    // Speed := 0.0".
    std::string signature, args;
    for (const VarDecl& d : ast.var_input) {
        // One test serves both texts. Each pass adds at least ":=" to the signature, so it is
        // empty only before the first input, and the arguments need their comma at the same
        // moments.
        if (!signature.empty()) {
            signature += ", ";
            args += ", ";
        }
        signature += d.name + ":=";
        args += d.name + " := " + dummy_arg_value(d.type_spec, c);
    }
    ProjectFbEntry e;
    e.name = ast.name;
    // With the inputs above this is "Inst(Start := Cond, Speed := 0.0);", and "Inst();" for a
    // block without inputs. The placeholder is the one the built-in blocks use.
    e.tpl.insert_text = c.fb_placeholder + "(" + args + ");";
    e.tpl.placeholder = c.fb_placeholder;
    // Outputs are not arguments of the call, so they are listed in an ST comment on a line of its
    // own, where they leave the inserted statement unchanged. A block without outputs gets no such
    // line.
    if (!ast.var_output.empty()) {
        e.tpl.insert_text += "\n// read output(s) via <instance>.<name>: ";
        // The comma goes before each name but the first, so Done and Rate give "Done, Rate" with
        // nothing trailing.
        for (std::size_t k = 0; k < ast.var_output.size(); ++k)
            e.tpl.insert_text += (k ? ", " : "") + ast.var_output[k].name;
    }
    e.label = "  " + ast.name + "(" + signature + ")";
    // Comes last because it ends with a preview of the insert text, which has to include the
    // output line by now. The wording differs from palette_tooltip to say that the block is the
    // user's own, so a change to one text does not reach the other.
    e.tooltip = ast.name + " -- your own Function Block (Logic Editor's \"Function Blocks\u2026\" manager) -- needs its own "
                           "instance declared elsewhere (e.g. \"MyInst : " +
                ast.name + ";\" in a VAR block).\nDouble-click or drag to insert a call with dummy argument values, "
                           "instance name (" +
                c.fb_placeholder + ") selected:\n\n" + e.tpl.insert_text;
    return e;
}

}  // namespace velquor::logic
