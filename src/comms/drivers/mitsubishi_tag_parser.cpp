/*
 * Turns PLC label exports, either PLCopen TC6 XML or CSV, into JSON tags with device addresses the
 * driver can read. Both parsers reduce their input to the same few values for a label and hand
 * them to _build_tags, which adds either the label's tags or one skipped entry with its reason. A
 * file that cannot be read as a whole throws TagImportError, while a label that cannot be used
 * only lands in the skipped list. The XML path first converts the bytes to UTF-8, then collects
 * the PLC type and the global variable lists in one walk, because the PLC type can decide whether
 * X and Y numbers are octal before any address is parsed.
 */
#include "comms/drivers/mitsubishi_tag_parser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>

#include <pugixml.hpp>

#include "core/tag_value.h"
#include "core/utf8.h"
#include "comms/drivers/mitsubishi_address.h"

namespace velquor {

namespace {

// Elements count only under this namespace, whatever prefix the file gives it. A document in
// another namespace therefore ends in the "no <globalVars> found" error.
constexpr std::string_view TC6_NAMESPACE = "http://www.plcopen.org/xml/tc6_0201";

struct TypeRow {
    std::string_view source;
    std::string_view data_type;
    std::string_view word_type;  // empty: a bit address
};
// Several source types share one tag type, so the distinction between signed and unsigned is not
// kept: UINT and WORD both become INT, UDINT and TIME both become DINT. Sources are in upper case
// because type_row compares exactly.
constexpr std::array<TypeRow, 12> TYPE_MAP{{
    {"BOOL", "BOOL", ""},
    {"BIT", "BOOL", ""},
    {"INT", "INT", "INT"},
    {"WORD", "INT", "INT"},
    {"UINT", "INT", "INT"},
    {"DINT", "DINT", "DINT"},
    {"DWORD", "DINT", "DINT"},
    {"UDINT", "DINT", "DINT"},
    {"TIME", "DINT", "DINT"},
    {"REAL", "REAL", "REAL"},
    {"LREAL", "LREAL", "LREAL"},
    {"STRING", "STRING", "STRING"},
}};

// Left is a heading in lower case, right the key the CSV parser looks up. A "length" column gives
// the number of array elements, not the length of a STRING.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> CSV_ALIASES{{
    {"name", "name"},
    {"label name", "name"},
    {"tag name", "name"},
    {"tag", "name"},
    {"data type", "data_type"},
    {"datatype", "data_type"},
    {"type", "data_type"},
    {"address", "address"},
    {"device", "address"},
    {"plc address", "address"},
    {"assign (device/label)", "address"},
    {"assign", "address"},
    {"description", "description"},
    {"comment", "description"},
    {"array dim", "array_dim"},
    {"count", "array_dim"},
    {"length", "array_dim"},
}};

// Expects upper-case text without a length; _build_tags reduces "String[20]" to "STRING" first.
// The pointer goes into the static table, so it stays valid, and null means the type is not
// supported.
const TypeRow* type_row(std::string_view upper_source) {
    for (const TypeRow& r : TYPE_MAP)
        if (!r.source.empty() && r.source == upper_source) return &r;
    return nullptr;
}

// Empty text is not a number here, which lets length_attr treat a missing attribute like an
// unreadable one.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits as a number, saturating far above any valid length.
std::int64_t digits_value(std::string_view digits) {
    // Fifteen digits always fit in 64 bits. Longer text becomes a huge value that a later range
    // check refuses, instead of overflowing.
    if (digits.size() > 15) return INT64_MAX / 4;
    return int_from_text(digits).value_or(INT64_MAX / 4);
}

// Plain comparisons keep this independent of the locale and valid for negative char values, which
// UTF-8 bytes above 127 can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// "STRING", "STRING[20]", "String(20)", "STRING [ 20 ]": (is a string type, the length if given).
std::pair<bool, std::optional<std::int64_t>> string_type(std::string_view src) {
    const std::string t = upper_ascii(strip_ascii(src));
    // The word must stand at the very start, so "WSTRING" is not taken for a string type.
    if (t.rfind("STRING", 0) != 0) return {false, std::nullopt};
    std::size_t i = 6;
    if (i == t.size()) return {true, std::nullopt};
    while (i < t.size() && is_space(t[i])) ++i;
    // Text such as "STRING20" has no bracket and is no string type. The caller then looks up the
    // unchanged text in TYPE_MAP, finds nothing and skips the label.
    if (i >= t.size() || (t[i] != '[' && t[i] != '(')) return {false, std::nullopt};
    ++i;
    while (i < t.size() && is_space(t[i])) ++i;
    const std::size_t d = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // Brackets without a number, as in "STRING[]", are refused rather than read as a string of
    // default length.
    if (i == d) return {false, std::nullopt};
    const std::string_view digits = std::string_view(t).substr(d, i - d);
    while (i < t.size() && is_space(t[i])) ++i;
    // The closing bracket must be the last character. For "STRING[20]" the digits are at 7 and 8,
    // i ends at 9, and i + 1 equals the size of 10.
    if (i + 1 != t.size() || (t[i] != ']' && t[i] != ')')) return {false, std::nullopt};
    return {true, digits_value(digits)};
}

std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool pending = false;
    for (char c : s) {
        if (is_space(c)) {
            // A space is only remembered here and written when another character follows. Leading
            // and trailing white space thus disappears, and "  a \n b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back(c);
    }
    return out;
}

// ---- XML reading --------------------------------------------------------------------------


std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    // With an even size, unit() can read the byte after any even index without leaving the buffer.
    if (bytes.size() % 2) throw TagImportError("The XML file is not UTF-16 text: it has an odd number of bytes");
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) {
        // The casts to unsigned char stop bytes above 127 from being sign-extended, which would
        // set the high bits of the combined unit.
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        // The size test makes sure a whole second unit follows before it is read. As an example,
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes over both units of the pair.
                i += 2;
                continue;
            }
        }
        // Reached by a high surrogate without its low half and by a low one on its own. The line
        // number is counted in the text converted so far.
        if (u >= 0xD800 && u <= 0xDFFF)
            throw TagImportError("The XML file is not UTF-16 text: line " + std::to_string(line_of_offset(out, out.size())) +
                                 " has an unpaired surrogate");
        append_utf8(out, u);
    }
    return out;
}

// The document as UTF-8, decoded by its byte-order mark or, without one, by its first bytes and
// its XML declaration.
std::string xml_as_utf8(const std::string& data) {
    const std::string_view d = data;
    if (d.substr(0, 3) == "\xEF\xBB\xBF") {
        std::string text(d.substr(3));
        require_utf8(text);
        return text;
    }
    if (d.substr(0, 2) == "\xFF\xFE") return utf16_to_utf8(d.substr(2), false);
    if (d.substr(0, 2) == "\xFE\xFF") return utf16_to_utf8(d.substr(2), true);
    // Without a byte-order mark, a zero byte next to the first "<" tells UTF-16 and its byte
    // order.
    if (d.size() >= 2 && d[0] == '<' && d[1] == '\0') return utf16_to_utf8(d, false);
    if (d.size() >= 2 && d[0] == '\0' && d[1] == '<') return utf16_to_utf8(d, true);
    // An ASCII-compatible document: only UTF-8 (and its ASCII subset) is read.
    if (d.substr(0, 5) == "<?xml") {
        const std::size_t end = d.find("?>");
        // Lower case makes the comparison of encoding names independent of case. A declaration
        // that is never closed gives empty text here, so no encoding is checked and the XML parser
        // judges the file.
        const std::string decl = lower_ascii(d.substr(0, end == std::string_view::npos ? 0 : end));
        const std::size_t at = decl.find("encoding");
        if (at != std::string::npos) {
            const std::size_t q = decl.find_first_of("\"'", at);
            const std::size_t q2 = q == std::string::npos ? q : decl.find(decl[q], q + 1);
            if (q2 != std::string::npos) {
                const std::string enc = decl.substr(q + 1, q2 - q - 1);
                // UTF-16 bytes have already been returned above, so a UTF-16 declaration at this
                // point contradicts the data.
                if (enc == "utf-16" || enc == "utf-16le" || enc == "utf-16be")
                    throw TagImportError("The XML file declares the encoding '" + enc +
                                         "' (line 1) but its bytes are not UTF-16");
                if (enc != "utf-8" && enc != "utf8" && enc != "us-ascii" && enc != "ascii")
                    throw TagImportError("The XML file declares the encoding '" + enc +
                                         "' (line 1); only UTF-8 and UTF-16 files are read");
            }
        }
    }
    require_utf8(data);
    return data;
}

std::string_view prefix_of(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// pugixml keeps prefixes as plain text and resolves no namespaces, so this looks for the nearest
// declaration on the node itself and then on its ancestors. For "p:variable" it searches
// "xmlns:p", for "variable" it searches "xmlns". The result is empty when nothing declares the
// prefix.
std::string namespace_of(const pugi::xml_node& node) {
    const std::string_view prefix = prefix_of(node.name());
    const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (n.type() != pugi::node_element) continue;
        if (const pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    }
    return {};
}

bool is_tc6(const pugi::xml_node& node, std::string_view local) {
    // The namespace comes last because it may climb to the root, while the name test rejects most
    // nodes cheaply.
    return node.type() == pugi::node_element && local_of(node.name()) == local && namespace_of(node) == TC6_NAMESPACE;
}

// Looks at direct children only. Without a match it returns a null node, which tests false and has
// no children, so callers can check it afterwards.
pugi::xml_node tc6_child(const pugi::xml_node& parent, std::string_view local) {
    for (pugi::xml_node c : parent.children())
        if (is_tc6(c, local)) return c;
    return {};
}

// Passes over text and comments between the tags, so the type element is found whatever the file's
// layout.
pugi::xml_node first_element(const pugi::xml_node& parent) {
    for (pugi::xml_node c : parent.children())
        if (c.type() == pugi::node_element) return c;
    return {};
}

// Descends into nested elements, since documentation text may sit inside markup. The line breaks
// it picks up are removed by collapse_spaces.
std::string all_text(const pugi::xml_node& node) {
    std::string out;
    for (pugi::xml_node n : node.children()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
        else if (n.type() == pugi::node_element) out += all_text(n);
    }
    return out;
}

// The source type of a type element's first child: its local name in the TC6 namespace, its
// qualified name otherwise (and then no type this import knows).
std::string source_type(const pugi::xml_node& element) {
    return namespace_of(element) == TC6_NAMESPACE ? std::string(local_of(element.name())) : std::string(element.name());
}

std::optional<std::int64_t> length_attr(const pugi::xml_node& element) {
    const std::string_view v = element.attribute("length").value();
    if (!all_digits(v)) return std::nullopt;
    return digits_value(v);
}

// A missing bound counts as 0. One that is present but no integer throws and so ends the whole
// import, unlike the problems that skip a single label.
std::int64_t bound(const pugi::xml_node& dimension, const char* attr, const std::string& label, std::int64_t line) {
    const pugi::xml_attribute a = dimension.attribute(attr);
    if (!a) return 0;
    if (auto v = int_from_text(a.value())) return *v;
    throw TagImportError("Label '" + label + "' (line " + std::to_string(line) + "): array bound " + attr +
                         "=\"" + a.value() + "\" is not an integer: invalid literal for int() with base 10: '" +
                         a.value() + "'");
}

}  // namespace

// The location is a record number for CSV and a label name for XML.
std::string MelsecSkipped::location_text() const {
    if (const auto* n = std::get_if<std::int64_t>(&location)) return std::to_string(*n);
    return std::get<std::string>(location);
}

bool is_fx5(std::string_view plc_type) { return upper_ascii(plc_type).rfind("FX5", 0) == 0; }

std::optional<std::string> _iec_to_device(std::string_view addr) {
    const std::string a = upper_ascii(strip_ascii(addr));
    // Four characters are the least a valid address has, as in "%MX5". This also guarantees that
    // `rest` is not empty when its first character is read below.
    if (a.size() < 4 || a[0] != '%') return std::nullopt;
    const char area = a[1], size = a[2];
    if ((area != 'I' && area != 'Q' && area != 'M') || (size != 'X' && size != 'W' && size != 'D')) return std::nullopt;
    // "%", area, size, an optional "0", an optional ".", then the number: the first reading that
    // matches the whole text wins, as a regular expression would try them.
    const std::string_view rest = std::string_view(a).substr(3);
    std::optional<std::string_view> number;
    // The reading that drops a leading zero is tried first. "%MW0.100" leaves ".100" and then
    // "100", giving D100. For "%IX0" nothing is left after the zero, so the second reading takes
    // "0" and gives X0.
    for (const std::size_t skip_zero : {std::size_t{1}, std::size_t{0}}) {
        if (skip_zero && rest.front() != '0') continue;
        std::string_view r = rest.substr(skip_zero);
        if (!r.empty() && r.front() == '.') r.remove_prefix(1);
        if (all_digits(r)) {
            number = r;
            break;
        }
    }
    if (!number) return std::nullopt;
    // The size letter matters only for area M, where X means the bit device M and W or D the word
    // device D. The digits stay text, so parse_address_detail decides whether X and Y numbers are
    // octal.
    std::string device = area == 'I' ? "X" : area == 'Q' ? "Y" : size == 'X' ? "M" : "D";
    return device + std::string(*number);
}

// All checks come before the first tag is added, so a refused label leaves one skipped entry and
// no tags. `where` is what that entry reports as its location.
void _build_tags(const std::string& name, const std::string& dtype_src, const std::string& address_in,
                 const std::string& description, std::int64_t lower, std::int64_t count, bool xy_octal,
                 MelsecLabelImport& out, const std::variant<std::string, std::int64_t>& where,
                 std::optional<std::int64_t> string_length) {
    auto skip = [&](std::string reason) { out.skipped.push_back({where, std::move(reason)}); };

    std::string address = address_in;
    const std::string upper_address = upper_ascii(address);
    if (address.empty() || upper_address.rfind("GV:", 0) == 0 || upper_address.rfind("%", 0) == 0) {
        std::optional<std::string> device;
        // Only "%" addresses can be translated. An empty or "GV:" address leaves `device` unset
        // and is skipped just below.
        if (upper_address.rfind("%", 0) == 0) device = _iec_to_device(address);
        if (!device) {
            skip("no device assigned in GX Works3 (set the label's Assign (Device/Label) column, e.g. D100)");
            return;
        }
        address = *device;
    }

    std::string source = dtype_src;
    if (const auto [is_string, length] = string_type(dtype_src); is_string) {
        source = "STRING";
        // A length written in the type text, as in "STRING[20]", replaces the one the caller
        // passed in.
        if (length) string_length = length;
    }
    const TypeRow* row = type_row(upper_ascii(source));
    if (!row) {
        skip("data type '" + dtype_src + "' not supported (use BOOL/INT/WORD/DINT/DWORD/REAL/LREAL/STRING)");
        return;
    }

    ParsedMelsecAddress parsed;
    try {
        parsed = parse_address_detail(address, xy_octal);
    } catch (const MelsecAddressError& e) {
        // A bad address is this label's problem only, so the parser's message becomes the skip
        // reason and the import goes on.
        skip(e.what());
        return;
    }
    MelsecAddress a = parsed.address;
    const std::string data_type(row->data_type);

    if (data_type == "BOOL") {
        // BOOL needs a single point: either a bit device, or one bit of a word such as D100.0. The
        // parsed address is then used as it is.
        if (!a.is_bit && !a.bit) {
            skip("BOOL label on word device '" + address + "' -- use a bit device (M, X, Y\u2026) or D100.0");
            return;
        }
    } else {
        if (a.is_bit) {
            skip(data_type + " label on bit device '" + address + "' is not supported -- use a word device (D, W, R\u2026)");
            return;
        }
        std::int64_t length = 0;
        if (row->word_type == "STRING") {
            // The type's own length first, then one written in the address ("D100:STRING[10]"),
            // else GX Works3's default.
            if (string_length && *string_length > 0) length = *string_length;
            else if (parsed.length_written && a.word_type == "STRING") length = a.length;
            else length = DEFAULT_STRING_LENGTH;
            // Also catches the huge value digits_value gives for overlong digits, and keeps the
            // cast to int below within range.
            if (length < 1 || length > 255) {
                skip("STRING length " + std::to_string(length) + " out of range (1-255)");
                return;
            }
        }
        // The label's data type decides how the words are read, replacing any type written in the
        // address. The length stays 0 for everything but STRING.
        a = MelsecAddress{a.device, a.number, false, std::string(row->word_type), std::nullopt, static_cast<int>(length)};
    }

    // Checked before the loop, so an enormous array, saturated bounds included, costs one skipped
    // entry instead of a flood of tags.
    if (count > MAX_MELSEC_ARRAY_DIM) {
        skip("array of " + std::to_string(count) + " elements is too large (at most " +
             std::to_string(MAX_MELSEC_ARRAY_DIM) + ")");
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        Json tag = Json::object();
        // An array with lower bound 1 and three elements named Speed gives Speed[1], Speed[2] and
        // Speed[3]. A single element keeps the plain name, even when it was declared as an array.
        tag["name"] = count == 1 ? name : name + "[" + std::to_string(lower + i) + "]";
        tag["data_type"] = data_type;
        tag["description"] = description;
        // Uses the same xy_octal as the parsing above, so X and Y numbers are written in the
        // numbering they were read in.
        tag["plc_address"] = format_address(offset_address(a, i), xy_octal);
        // Each element carries the size of the whole array, not its own index.
        tag["array_dim"] = count;
        out.tags.push_back(std::move(tag));
    }
}

// A given xy_octal overrides the numbering that would follow from the PLC type in the file.
MelsecLabelImport parse_gxworks3_xml(const std::filesystem::path& path, std::optional<bool> xy_octal) {
    const std::string text = xml_as_utf8(read_import_file(path));
    pugi::xml_document doc;
    // The document type is parsed only to be refused: no DTD, so no entity is ever expanded.
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!result)
        throw TagImportError("The XML file is not well-formed: line " +
                             std::to_string(line_of_offset(text, static_cast<std::size_t>(result.offset))) + ": " +
                             result.description());
    for (pugi::xml_node n : doc.children()) {
        if (n.type() == pugi::node_doctype)
            throw TagImportError("The XML file has a document type declaration (line " +
                                 std::to_string(line_of_offset(text, static_cast<std::size_t>(n.offset_debug()))) +
                                 "); label exports have none, and it is not read");
    }
    auto line_of = [&](const pugi::xml_node& n) {
        return line_of_offset(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, n.offset_debug())));
    };

    MelsecLabelImport out;
    std::vector<pugi::xml_node> global_vars;
    bool plc_type_found = false;
    struct Walker : pugi::xml_tree_walker {
        std::vector<pugi::xml_node>* globals;
        bool* found;
        std::string* plc_type;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() != pugi::node_element) return true;
            // The first projectPlcType in document order wins, even if it has no name attribute.
            if (!*found && is_tc6(n, "projectPlcType")) {
                *found = true;
                *plc_type = n.attribute("name").value();
            }
            if (is_tc6(n, "globalVars")) globals->push_back(n);
            // Returning false would stop the whole traversal, so true is returned for every node
            // and lists at any depth are found.
            return true;
        }
    } walker;
    walker.globals = &global_vars;
    walker.found = &plc_type_found;
    walker.plc_type = &out.plc_type;
    doc.traverse(walker);
    if (global_vars.empty()) throw TagImportError("Not a GX Works3 global label export (no <globalVars> found).");
    // A file that names no PLC type counts as not FX5, so X and Y are then not read as octal.
    const bool octal = xy_octal.value_or(is_fx5(out.plc_type));

    for (const pugi::xml_node& gv : global_vars) {
        for (pugi::xml_node var : gv.children()) {
            if (!is_tc6(var, "variable")) continue;
            const std::string name(strip_ascii(var.attribute("name").value()));
            const std::string address(strip_ascii(var.attribute("address").value()));
            const pugi::xml_node doc_node = tc6_child(var, "documentation");
            const std::string description = doc_node ? collapse_spaces(all_text(doc_node)) : std::string();
            const pugi::xml_node type = tc6_child(var, "type");
            pugi::xml_node element = type ? first_element(type) : pugi::xml_node();
            // A missing type element and an empty one both leave `element` null, so this one test
            // covers them.
            if (name.empty() || !element) {
                out.skipped.push_back({name.empty() ? std::string("?") : name, "missing name or type"});
                continue;
            }
            std::string src = source_type(element);
            std::int64_t lower = 0, count = 1;
            std::optional<std::int64_t> length = length_attr(element);
            if (src == "array") {
                std::vector<pugi::xml_node> dims;
                for (pugi::xml_node c : element.children())
                    if (is_tc6(c, "dimension")) dims.push_back(c);
                const pugi::xml_node base = tc6_child(element, "baseType");
                const pugi::xml_node base_element = base ? first_element(base) : pugi::xml_node();
                // Exactly one dimension is accepted. An array nested inside baseType passes this
                // test, but its source type "array" is then refused by _build_tags as unsupported.
                if (dims.size() != 1 || !base_element) {
                    out.skipped.push_back({name, "only 1-dimensional arrays of elementary types are supported"});
                    continue;
                }
                lower = bound(dims[0], "lower", name, line_of(dims[0]));
                const std::int64_t upper = bound(dims[0], "upper", name, line_of(dims[0]));
                std::int64_t span = 0;
                // Keeps span + 1 from overflowing. Bounds 0 and 9 give span 9 and count 10, while
                // extreme bounds give a count that _build_tags refuses as too large.
                if (__builtin_sub_overflow(upper, lower, &span) || span >= INT64_MAX - 1) span = INT64_MAX - 2;
                count = span + 1;
                src = source_type(base_element);
                // The element type's own length takes precedence over one on the array element.
                if (auto l = length_attr(base_element)) length = l;
            }
            // Tested after the array has been unwrapped, so arrays of structures are caught as
            // well as single ones.
            if (src == "derived") {
                out.skipped.push_back({name, "structures / FB instances are not supported"});
                continue;
            }
            _build_tags(name, src, address, description, lower, count, octal, out, name, length);
        }
    }
    return out;
}

MelsecLabelImport parse_melsec_csv(const std::filesystem::path& path, bool xy_octal) {
    const auto records = read_csv_file(path);
    if (records.empty()) throw TagImportError("File is empty.");
    // The keys view string literals in CSV_ALIASES, so they stay valid.
    std::map<std::string_view, std::size_t> columns;
    const auto& header = records.front().cells;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string h = lower_ascii(strip_ascii(header[i]));
        for (const auto& [alias, key] : CSV_ALIASES)
            if (h == alias) columns.try_emplace(key, i);  // the first column of a key wins
    }
    std::string missing;
    // Only these three columns are required. Without a description or array column the value
    // lookup below gives empty text.
    for (std::string_view key : {"name", "data_type", "address"})
        if (!columns.count(key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
    if (!missing.empty()) throw TagImportError("CSV must have Name, Data Type and Address columns. Missing: " + missing);

    auto value = [&](const std::vector<std::string>& cells, std::string_view key) {
        const auto it = columns.find(key);
        // Rows may be shorter than the header; a cell that is not there reads as empty.
        if (it == columns.end() || it->second >= cells.size()) return std::string();
        return std::string(strip_ascii(cells[it->second]));
    };
    MelsecLabelImport out;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& cells = records[r].cells;
        // Records are counted from 1 with the header included, so the first row of data is number
        // 2.
        const auto number = static_cast<std::int64_t>(r + 1);
        // Blank rows are passed over without a skipped entry, and so is a row with no cells at
        // all.
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return strip_ascii(c).empty(); })) continue;
        const std::string name = value(cells, "name");
        if (name.empty()) {
            out.skipped.push_back({number, "missing Name"});
            continue;
        }
        const std::string dim = value(cells, "array_dim");
        // An empty, unreadable or non-positive count means a single tag: "abc" and "-3" both give
        // 1.
        const std::int64_t count = std::max<std::int64_t>(1, dim.empty() ? 1 : int_from_text(dim).value_or(1));
        // CSV arrays are numbered from 0, so a count of 10 gives elements [0] to [9]. No separate
        // string length is passed, so it comes from the type text, the address or the default.
        _build_tags(name, value(cells, "data_type"), value(cells, "address"), value(cells, "description"), 0, count,
                    xy_octal, out, number);
    }
    return out;
}

}  // namespace velquor
