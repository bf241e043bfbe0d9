// Studio 5000 names, escaping, the export timestamp and the verified local-module template.
#include <mutex>

#include "logic/exchange/studio5000_export.h"

#include "core/tag_value.h"

namespace velquor::studio5000 {

const PyRegex& _VALID_IDENTIFIER_RE() {
    static const PyRegex re("^[A-Za-z_][A-Za-z0-9_]*$");
    return re;
}

const std::set<std::string, std::less<>>& _STUDIO_RESERVED_WORDS() {
    static const std::set<std::string, std::less<>> words{
        "ABS",      "ACS",      "ADD",     "AFI",     "AND",      "ASN",     "ATN",     "AXIS_REF", "BOOL",
        "BY",       "CALL",     "CASE",    "CD",      "CLK",      "CONCAT",  "CONTROL", "COS",      "COUNTER",
        "CPT",      "CTD",      "CTU",     "CTUD",    "CU",       "CV",      "DELETE",  "DINT",     "DIV",
        "DO",       "ELSE",     "ELSIF",   "END_CASE", "END_FOR", "END_IF",  "END_REPEAT", "END_VAR", "END_WHILE",
        "EQU",      "ET",       "EXIT",    "EXP",     "EXPT",     "FALSE",   "FIND",    "FOR",      "F_TRIG",
        "GEQ",      "GRT",      "IF",      "IN",      "INSERT",   "INT",     "JSR",     "LD",       "LEQ",
        "LES",      "LIM",      "LINT",    "LN",      "LOG",      "LREAL",   "MEQ",     "MESSAGE",  "MID",
        "MOD",      "MOV",      "MUL",     "NEQ",     "NOP",      "NOT",     "OF",      "ONS",      "OR",
        "OSF",      "OSR",      "OTE",     "OTL",     "OTU",      "PT",      "PV",      "Q",        "R",
        "REAL",     "REAL_TO_STRING", "REPEAT", "RET", "RETURN",  "RTO",     "R_TRIG",  "SBR",      "SCALE",
        "SCL",      "SIN",      "SINT",    "SQRT",    "STRING",   "STRING_TO_REAL", "SUB", "TAN",    "THEN",
        "TIME",     "TIMER",    "TO",      "TOF",     "TON",      "TP",      "TRUE",    "TRUNC",    "UNTIL",
        "VAR",      "VAR_INPUT", "VAR_IN_OUT", "VAR_OUTPUT", "WHILE", "XIC",  "XIO",     "XOR"};
    return words;
}

bool _is_valid_studio_identifier(std::string_view name) {
    if (name.empty() || !_VALID_IDENTIFIER_RE().match(name)) return false;
    // The pattern's $ also accepts a final line feed; the name itself must not hold one.
    if (name.back() == '\n') return false;
    if (name.back() == '_') return false;
    if (name.find("__") != std::string_view::npos) return false;
    return name.size() <= _MAX_STUDIO_NAME_LEN;
}

bool _is_reserved_word(std::string_view name) { return _STUDIO_RESERVED_WORDS().contains(upper_ascii(name)); }

bool _needs_studio_rename(std::string_view name) { return _is_reserved_word(name) || !_is_valid_studio_identifier(name); }

namespace {

bool is_xml_illegal_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Appends `text` to `out` with the given escapes; returns whether a control character was dropped.
bool append_escaped(std::string& out, std::string_view text, bool quote) {
    bool dropped = false;
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (quote) out += "&quot;";
            else out += ch;
            break;
        default:
            if (is_xml_illegal_control(static_cast<unsigned char>(ch))) dropped = true;
            else out += ch;
        }
    }
    return dropped;
}

void warn_dropped(std::string_view text, std::vector<std::string>* warnings) {
    if (!warnings) return;
    std::string shown;
    for (const char ch : text)
        if (!is_xml_illegal_control(static_cast<unsigned char>(ch))) shown += ch;
    warnings->push_back("Text '" + shown +
                        "' held control characters that an L5X file can't carry -- they were dropped from the export.");
}

std::string escape(std::string_view text, bool quote, std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(text.size() + 8);
    if (append_escaped(out, text, quote)) warn_dropped(text, warnings);
    return out;
}

}  // namespace

std::string _xml_escape(std::string_view text, std::vector<std::string>* warnings) {
    return escape(text, false, warnings);
}

std::string _xml_attr_escape(std::string_view text, std::vector<std::string>* warnings) {
    return escape(text, true, warnings);
}

std::string _cdata(std::string_view text, std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(text.size() + 12);
    out += "<![CDATA[";
    bool dropped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (is_xml_illegal_control(static_cast<unsigned char>(ch))) {
            dropped = true;
        } else if (ch == ']' && text.substr(i, 3) == "]]>") {
            out += "]]]]><![CDATA[>";
            i += 2;
        } else {
            out += ch;
        }
    }
    out += "]]>";
    if (dropped) warn_dropped(text, warnings);
    return out;
}

void append_attr(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

std::string format_export_time(const std::tm& t) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto two = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    std::string out;
    out.reserve(24);
    out += days[((t.tm_wday % 7) + 7) % 7];
    out += ' ';
    out += months[((t.tm_mon % 12) + 12) % 12];
    out += ' ';
    out += two(t.tm_mday) + ' ' + two(t.tm_hour) + ':' + two(t.tm_min) + ':' + two(t.tm_sec) + ' ';
    out += std::to_string(t.tm_year + 1900);
    return out;
}

namespace {

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}
ExportClock& clock_slot() {
    static ExportClock clock;
    return clock;
}

}  // namespace

void set_export_clock(ExportClock clock) {
    const std::lock_guard lock(clock_mutex());
    clock_slot() = std::move(clock);
}

std::string _now_str() {
    ExportClock clock;
    {
        const std::lock_guard lock(clock_mutex());
        clock = clock_slot();
    }
    if (clock) return format_export_time(clock());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return format_export_time(local);
}

namespace {

std::string local_module_template() {
    std::string s;
    s.reserve(8192);
    const auto line = [&s](std::string_view l) {
        if (!s.empty()) s += '\n';
        s += l;
    };
    line("<Modules>");
    line("<Module Name=\"Local\" CatalogNumber=\"1769-L18ER-BB1B\" Vendor=\"1\" ProductType=\"14\" ProductCode=\"154\" "
         "Major=\"34\" Minor=\"12\" ParentModule=\"Local\" ParentModPortId=\"1\" Inhibited=\"false\" MajorFault=\"true\"");
    line(">");
    line("<EKey State=\"Disabled\"/>");
    line("<Ports>");
    line("<Port Id=\"1\" Address=\"0\" Type=\"PointIO\" Upstream=\"false\">");
    line("<Bus Size=\"2\"/>");
    line("</Port>");
    line("<Port Id=\"2\" Type=\"Ethernet\" Upstream=\"false\">");
    line("<Bus/>");
    line("</Port>");
    line("</Ports>");
    line("</Module>");
    line("<Module Name=\"Discrete_IO\" CatalogNumber=\"Embedded\" Vendor=\"1\" ProductType=\"7\" ProductCode=\"1140\" "
         "Major=\"34\" Minor=\"11\" ParentModule=\"Local\" ParentModPortId=\"1\" Inhibited=\"false\" MajorFault=\"true\"");
    line(">");
    line("<EKey State=\"CompatibleModule\"/>");
    line("<Ports>");
    line("<Port Id=\"1\" Address=\"1\" Type=\"PointIO\" Upstream=\"true\"/>");
    line("</Ports>");
    line("<Communications>");
    line("<ConfigTag ConfigSize=\"80\" ExternalAccess=\"Read/Write\">");
    line("<Data Format=\"L5K\">");
    std::string first = "<![CDATA[[84,113,1";
    for (int i = 0; i < 19; ++i) first += ",1000";
    line(first);
    std::string second = "\t\t";
    for (int i = 0; i < 13; ++i) second += ",1000";
    for (int i = 0; i < 6; ++i) second += ",0";
    line(second + "]]]>");
    line("</Data>");
    line("<Data Format=\"Decorated\">");
    line("<Structure DataType=\"AB:Embedded_DiscreteIO:C:0\">");
    for (int pt = 0; pt < 16; ++pt) {
        const std::string n = (pt < 10 ? "0" : "") + std::to_string(pt);
        for (const char* kind : {"FilterOffOn", "FilterOnOff"})
            line("<DataValueMember Name=\"Pt" + n + kind + "\" DataType=\"INT\" Radix=\"Decimal\" Value=\"1000\"/>");
    }
    for (const char* name : {"FaultMode", "FaultValue", "ProgMode", "ProgValue", "COSOnOffEn", "COSOffOnEn"})
        line(std::string("<DataValueMember Name=\"") + name +
             "\" DataType=\"INT\" Radix=\"Binary\" Value=\"2#0000_0000_0000_0000\"/>");
    line("</Structure>");
    line("</Data>");
    line("</ConfigTag>");
    line("<Connections>");
    line("<Connection Name=\"Data\" RPI=\"20000\" Type=\"Output\" EventID=\"0\" "
         "ProgrammaticallySendEventTrigger=\"false\" Unicast=\"false\">");
    line("<InputTag ExternalAccess=\"Read/Write\">");
    line("<Data Format=\"Decorated\">");
    line("<Structure DataType=\"AB:Embedded_DiscreteIO:I:0\">");
    line("<DataValueMember Name=\"Fault\" DataType=\"DINT\" Radix=\"Binary\" "
         "Value=\"2#0000_0000_0000_0000_0000_0000_0000_0000\"/>");
    line("<DataValueMember Name=\"Data\" DataType=\"INT\" Radix=\"Binary\" Value=\"2#0000_0000_0000_0000\"/>");
    line("</Structure>");
    line("</Data>");
    line("</InputTag>");
    line("<OutputTag ExternalAccess=\"Read/Write\">");
    line("<Data Format=\"L5K\">");
    line("<![CDATA[[0]]]>");
    line("</Data>");
    line("<Data Format=\"Decorated\">");
    line("<Structure DataType=\"AB:Embedded_DiscreteIO:O:0\">");
    line("<DataValueMember Name=\"Data\" DataType=\"INT\" Radix=\"Binary\" Value=\"2#0000_0000_0000_0000\"/>");
    line("</Structure>");
    line("</Data>");
    line("</OutputTag>");
    line("</Connection>");
    line("</Connections>");
    line("</Communications>");
    line("<ExtendedProperties>");
    line("<public><ConfigID>100</ConfigID><CatNum>Embedded</CatNum></public>");
    line("</ExtendedProperties>");
    line("</Module>");
    line("</Modules>");
    return s;
}

}  // namespace

std::string build_local_module_xml(std::string_view processor_type, int major_rev, int minor_rev) {
    if (processor_type != _DEFAULT_PROCESSOR_TYPE || major_rev != _DEFAULT_MAJOR_REV ||
        minor_rev != _DEFAULT_MINOR_REV)
        return {};
    static const std::string text = local_module_template();
    return text;
}

}  // namespace velquor::studio5000
