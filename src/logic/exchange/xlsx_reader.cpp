#include "logic/exchange/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <minizip/unzip.h>
#include <pugixml.hpp>

#include "core/datetime_value.h"
#include "core/outside_file.h"
#include "core/py_number.h"
#include "core/utf8.h"

namespace velquor::logic {

namespace {

// Excel's own grid limits; a reference beyond them is damage, not a big sheet.
constexpr std::int64_t MAX_ROWS = 1048576;
constexpr int MAX_COLUMNS = 16384;
// Cell elements of one sheet, empty ones included: each is parsed on its own.
constexpr std::size_t MAX_CELLS = 8u * 1024 * 1024;
// Text held by the sheet's cells at once, shared strings counted once per cell that names them.
constexpr std::size_t MAX_SHEET_TEXT_BYTES = 128u * 1024 * 1024;

// ---- the archive, read from memory ------------------------------------------------------------

struct MemoryFile {
    const std::string* data = nullptr;
    std::uint64_t pos = 0;
};

voidpf mem_open(voidpf opaque, const void*, int) { return opaque; }
uLong mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    const std::uint64_t left = f->pos < f->data->size() ? f->data->size() - f->pos : 0;
    const uLong n = static_cast<uLong>(std::min<std::uint64_t>(left, size));
    std::memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    return n;
}
uLong mem_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T mem_tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->pos; }
long mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = f->pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) base = f->data->size();
    if (offset > f->data->size() || base + offset > f->data->size()) return -1;
    f->pos = base + offset;
    return 0;
}
int mem_close(voidpf, voidpf) { return 0; }
int mem_error(voidpf, voidpf) { return 0; }

class Archive {
public:
    explicit Archive(const std::filesystem::path& path) {
        try {
            _bytes = read_outside_file(path, XLSX_MAX_PART_BYTES);
        } catch (const OutsideFileError& e) {
            throw XlsxError(e.what());
        }
        _file.data = &_bytes;
        zlib_filefunc64_def funcs{};
        funcs.zopen64_file = mem_open;
        funcs.zread_file = mem_read;
        funcs.zwrite_file = mem_write;
        funcs.ztell64_file = mem_tell;
        funcs.zseek64_file = mem_seek;
        funcs.zclose_file = mem_close;
        funcs.zerror_file = mem_error;
        funcs.opaque = &_file;
        _zip = unzOpen2_64("workbook", &funcs);
        if (!_zip) throw XlsxError("File is not a zip file");
        // What one part may take in memory, as text and as parsed XML: a few hundred KB of
        // deflated zeros must not become gigabytes of cells.
        // In whole MB, so that the message names a round figure.
        constexpr std::uint64_t MB = 1ull << 20;
        _budget = ((64 * MB + 20ull * _bytes.size()) + MB - 1) / MB * MB;
        _allowance = std::min<std::uint64_t>(XLSX_MAX_PART_BYTES, _budget);
    }
    // What one part read whole may take.
    std::uint64_t allowance() const { return _allowance; }
    // What the cells read from the workbook may take in memory together: 64 MB and 20 bytes for
    // each byte of the file, in whole MB.
    std::uint64_t budget() const { return _budget; }
    std::uint64_t file_bytes() const { return _bytes.size(); }
    ~Archive() {
        if (_open) unzCloseCurrentFile(_zip);
        if (_zip) unzClose(_zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The part's bytes, or nothing when the archive has no such member.
    std::optional<std::string> read(const std::string& name) {
        if (!open(name, _allowance)) return std::nullopt;
        std::string out;
        while (read_piece(out)) {
        }
        return out;
    }

    // Opens the member for reading piece by piece (one member at a time); false when the archive
    // has no such member. More than `limit` bytes inflated is an error.
    bool open(const std::string& name, std::uint64_t limit) {
        close_current();
        if (unzLocateFile(_zip, name.c_str(), 2) != UNZ_OK) return false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw XlsxError("Bad zip entry " + name);
        if (info.uncompressed_size > limit) throw too_large(name, limit);
        if (unzOpenCurrentFile(_zip) != UNZ_OK) throw XlsxError("Bad zip entry " + name);
        _open = true;
        _name = name;
        _limit = limit;
        _inflated = 0;
        return true;
    }

    // Appends the next piece of the open member to `out`; false once the member is read whole.
    bool read_piece(std::string& out) {
        if (!_open) return false;
        char buf[65536];
        const int n = unzReadCurrentFile(_zip, buf, sizeof buf);
        if (n < 0) {
            close_current();
            throw XlsxError("Bad CRC or damaged data in zip entry " + _name);
        }
        if (n == 0) {
            _open = false;
            if (unzCloseCurrentFile(_zip) != UNZ_OK) throw XlsxError("Bad CRC or damaged data in zip entry " + _name);
            return false;
        }
        // The size in the directory may lie: the bound holds for what actually inflates.
        _inflated += static_cast<std::uint64_t>(n);
        if (_inflated > _limit) {
            close_current();
            throw too_large(_name, _limit);
        }
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }

private:
    static XlsxError too_large(const std::string& name, std::uint64_t limit) {
        return XlsxError("Part " + name + " is larger than " + size_text(limit) + " uncompressed");
    }
    void close_current() {
        if (_open) unzCloseCurrentFile(_zip);
        _open = false;
    }
    std::string _bytes;
    std::uint64_t _allowance = XLSX_MAX_PART_BYTES;
    std::uint64_t _budget = XLSX_MAX_PART_BYTES;
    MemoryFile _file;
    unzFile _zip = nullptr;
    bool _open = false;
    std::string _name;
    std::uint64_t _limit = 0;
    std::uint64_t _inflated = 0;
};

// ---- XML --------------------------------------------------------------------------------------

// The element's name without its namespace prefix: producers may write "x:row".
std::string_view local(const pugi::xml_node& n) {
    std::string_view name = n.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// True when the element's local name is `name`; the common unprefixed case costs one strcmp.
bool named(const pugi::xml_node& n, const char* name) {
    const char* nm = n.name();
    if (std::strcmp(nm, name) == 0) return true;
    const char* colon = std::strchr(nm, ':');
    return colon && std::strcmp(colon + 1, name) == 0;
}

pugi::xml_node child(const pugi::xml_node& n, const char* name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && named(c, name)) return c;
    return {};
}

// An attribute by its local name ("r:id" and "id" of any prefix).
pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view an = a.name();
        const std::size_t colon = an.find(':');
        if (colon != std::string_view::npos) an = an.substr(colon + 1);
        if (an == name) return a;
    }
    return {};
}

class XmlPart {
public:
    XmlPart(std::string bytes, const std::string& name, std::uint64_t allowance) : _bytes(std::move(bytes)) {
        try {
            check_utf8(_bytes);
        } catch (const std::exception&) {
            throw XlsxError("Part " + name + " is not UTF-8 text");
        }
        // Counted before the parse allocates: each element and attribute is a node of its own.
        const std::uint64_t needed = parsed_size(_bytes);
        if (needed > allowance)
            throw XlsxError("Part " + name + " holds too many elements to read (it would take about " +
                            size_text(needed) + " in memory, more than " + size_text(allowance) + ")");
        const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
        const pugi::xml_parse_result r = _doc.load_buffer_inplace(_bytes.data(), _bytes.size(), flags, pugi::encoding_utf8);
        if (!r) throw XlsxError("Part " + name + " is not well-formed XML: " + r.description() + " at offset " +
                                std::to_string(r.offset));
        // Entities are declared in a DTD; no workbook carries one, and expanding them is how a
        // small file becomes a huge one.
        for (pugi::xml_node n = _doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) throw XlsxError("Part " + name + " declares a DTD, which workbooks never do");
    }
    pugi::xml_node root() const { return _doc.document_element(); }

private:
    // The text itself (parsed in place) and pugixml's node and attribute records.
    static std::uint64_t parsed_size(const std::string& text) {
        constexpr std::uint64_t NODE = 64, ATTRIBUTE = 40;
        std::uint64_t elements = 0, attributes = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '?' && text[i + 1] != '!') ++elements;
            else if (text[i] == '=') ++attributes;
        }
        return text.size() + elements * NODE + attributes * ATTRIBUTE;
    }

    std::string _bytes;
    pugi::xml_document _doc;
};

// ---- parts read as they inflate ---------------------------------------------------------------

// The sheet and its shared strings can be far larger than anything kept from them, so they are
// scanned piece by piece as they inflate: only the markup at hand is in memory, and each element
// whose content matters (a cell, a string item) is handed over whole as a small fragment.
class XmlStream {
public:
    // One piece of markup (a tag, a comment, a cell with its content) longer than this is damage:
    // a cell holds at most 32,767 characters.
    static constexpr std::size_t MAX_MARKUP_BYTES = 4u << 20;
    // Elements open at once outside the fragments handed over.
    static constexpr std::size_t MAX_DEPTH = 256;

    XmlStream(Archive& zip, std::string name) : _zip(zip), _name(std::move(name)) {}

    const std::string& name() const { return _name; }
    // The part's offset of the markup at hand.
    std::uint64_t offset(std::size_t k = 0) const { return _base + _pos + k; }

    XlsxError bad(const std::string& what, std::size_t k = 0) const {
        return XlsxError("Part " + _name + " is not well-formed XML: " + what + " at offset " + std::to_string(offset(k)));
    }
    XlsxError dtd() const { return XlsxError("Part " + _name + " declares a DTD, which workbooks never do"); }

    // Moves to the next '<' (text between markup is skipped); false at the end of the part.
    bool next_markup() {
        for (;;) {
            const std::size_t lt = _buf.find('<', _pos);
            if (lt != std::string::npos) {
                _pos = lt;
                return true;
            }
            _pos = _buf.size();
            if (!fill()) return false;
        }
    }

    // True when `mark` stands at `k` bytes past the markup at hand.
    bool at(std::size_t k, std::string_view mark) {
        while (_buf.size() - _pos < k + mark.size())
            if (!fill()) return false;
        return std::string_view(_buf).substr(_pos + k, mark.size()) == mark;
    }

    // The byte `k` past the markup at hand; more data is read as needed.
    char byte(std::size_t k) {
        while (_buf.size() - _pos <= k) more(k);
        return _buf[_pos + k];
    }

    // Where `mark` next begins, at or after `k`.
    std::size_t find(std::size_t k, std::string_view mark, const char* what) {
        for (;;) {
            const std::size_t i = _buf.find(mark, _pos + k);
            if (i != std::string::npos) return i - _pos;
            const std::size_t have = _buf.size() - _pos;
            if (have >= mark.size()) k = std::max(k, have - mark.size() + 1);
            more(k, what);
        }
    }

    // The tag name that begins at `k`, and where it ends.
    std::string_view tag_name(std::size_t k, std::size_t& end) {
        end = k;
        while (!std::strchr(" \t\r\n/>", byte(end))) ++end;
        if (end == k) throw bad("a tag without a name", k);
        return std::string_view(_buf).substr(_pos + k, end - k);
    }

    // Where the tag whose name ends at `k` closes: its '>', outside quoted attribute values.
    std::size_t tag_end(std::size_t k) {
        char quote = 0;
        for (;; ++k) {
            const char c = byte(k);
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return k;
            } else if (c == '<') {
                throw bad("'<' inside a tag", k);
            }
        }
    }

    // Past a comment, CDATA section or processing instruction at `k`, if one stands there; a
    // document type declaration is refused.
    bool skip_special(std::size_t& k) {
        const char next = byte(k + 1);
        if (next != '!' && next != '?') return false;
        if (at(k, "<!--")) {
            k = find(k + 4, "-->", "comment") + 3;
        } else if (at(k, "<![CDATA[")) {
            k = find(k + 9, "]]>", "CDATA section") + 3;
        } else if (at(k, "<?")) {
            k = find(k + 2, "?>", "processing instruction") + 2;
        } else if (at(k, "<!")) {
            throw dtd();
        } else {
            return false;
        }
        return true;
    }

    // The element whose start tag ends at `k` (its '>'): where its end tag ends. Nested
    // elements are counted, so the element is taken whole.
    std::size_t element_end(std::size_t k, std::string_view name) {
        const std::string own(name);
        if (byte(k - 1) == '/') return k;
        std::size_t depth = 1;
        ++k;
        for (;;) {
            k = find(k, "<", "element");
            if (skip_special(k)) continue;
            const bool closing = byte(k + 1) == '/';
            std::size_t name_end = 0;
            const std::string inner(tag_name(k + (closing ? 2 : 1), name_end));
            const std::size_t end = tag_end(name_end);
            if (closing) {
                if (--depth == 0) {
                    if (inner != own) throw bad("end tag </" + inner + "> does not match <" + own + ">", k);
                    return end;
                }
            } else if (byte(end - 1) != '/') {
                ++depth;
            }
            k = end + 1;
        }
    }

    // The markup at hand, `n` bytes of it.
    std::string_view text(std::size_t n) const { return std::string_view(_buf).substr(_pos, n); }
    // Moves past `n` bytes of the markup at hand.
    void skip(std::size_t n) { _pos += n; }

private:
    // Reads a piece when the markup at hand needs more than the buffer holds.
    void more(std::size_t k, const char* what = "markup") {
        if (k > MAX_MARKUP_BYTES)
            throw XlsxError("Part " + _name + " holds a piece of markup longer than " + size_text(MAX_MARKUP_BYTES) +
                            " at offset " + std::to_string(offset()));
        if (!fill()) throw bad(std::string("the part ends inside a ") + what);
    }

    // Drops what lies before the markup at hand and appends the next piece; false at the end.
    bool fill() {
        if (_end) return false;
        if (_pos > 0) {
            _buf.erase(0, _pos);
            _base += _pos;
            _checked -= _pos;
            _pos = 0;
        }
        if (!_zip.read_piece(_buf)) {
            _end = true;
            check(_buf.size());
            return false;
        }
        // A character split between two pieces is checked once it is whole.
        std::size_t cut = _buf.size();
        for (std::size_t back = 1; back <= 3 && back <= _buf.size() - _checked; ++back) {
            const auto b = static_cast<unsigned char>(_buf[_buf.size() - back]);
            if ((b & 0xC0) == 0x80) continue;
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (length > back) cut = _buf.size() - back;
            break;
        }
        check(cut);
        return true;
    }

    void check(std::size_t upto) {
        try {
            check_utf8(std::string_view(_buf).substr(_checked, upto - _checked));
        } catch (const std::exception&) {
            throw XlsxError("Part " + _name + " is not UTF-8 text");
        }
        _checked = upto;
    }

    Archive& _zip;
    std::string _name;
    std::string _buf;
    std::size_t _pos = 0;      // the markup at hand
    std::uint64_t _base = 0;   // the part's offset of _buf[0]
    std::size_t _checked = 0;  // _buf is valid UTF-8 up to here
    bool _end = false;
};

// A fragment of the part (one element) parsed on its own; pugixml knows XML's own entities
// without a DTD, and element names keep their prefixes as in the whole document.
class Fragment {
public:
    pugi::xml_node parse(XmlStream& stream, std::size_t length) {
        _text.assign(stream.text(length));
        const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
        const pugi::xml_parse_result r = _doc.load_buffer_inplace(_text.data(), _text.size(), flags, pugi::encoding_utf8);
        if (!r) throw stream.bad(r.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, r.offset)));
        return _doc.document_element();
    }

    // The start tag that ends at `tag_end` (its '>'), as an empty element: its attributes.
    pugi::xml_node parse_start_tag(XmlStream& stream, std::size_t tag_end) {
        _text.assign(stream.text(tag_end));
        if (!_text.empty() && _text.back() == '/') _text.pop_back();
        _text += "/>";
        const pugi::xml_parse_result r = _doc.load_buffer_inplace(_text.data(), _text.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!r) throw stream.bad(r.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, r.offset)));
        return _doc.document_element();
    }

private:
    std::string _text;
    pugi::xml_document _doc;
};

// The parts' elements by their place: `visit` is called with each start tag (the stream at its
// '<', its name, the depth above it, and where the tag ends); it returns how far it consumed
// (past the tag's '>' when it took the element whole), or 0 to let the walk go into the element.
template <typename Visit>
void walk_part(XmlStream& s, Visit&& visit) {
    std::vector<std::string> open;
    bool root_seen = false;
    while (s.next_markup()) {
        std::size_t k = 0;
        if (s.skip_special(k)) {
            s.skip(k);
            continue;
        }
        if (s.byte(1) == '/') {
            std::size_t name_end = 0;
            const std::string_view name = s.tag_name(2, name_end);
            if (open.empty() || open.back() != name)
                throw s.bad("end tag </" + std::string(name) + "> " +
                            (open.empty() ? std::string("without a start tag") : "does not match <" + open.back() + ">"));
            open.pop_back();
            s.skip(s.tag_end(name_end) + 1);
            continue;
        }
        if (open.empty() && root_seen) throw s.bad("markup after the document element");
        root_seen = true;
        std::size_t name_end = 0;
        const std::string name(s.tag_name(1, name_end));
        const std::size_t end = s.tag_end(name_end);
        if (const std::size_t consumed = visit(open, name, end)) {
            s.skip(consumed);
            continue;
        }
        if (s.byte(end - 1) != '/') {
            if (open.size() >= XmlStream::MAX_DEPTH)
                throw XlsxError("Part " + s.name() + " nests elements more than " + std::to_string(XmlStream::MAX_DEPTH) +
                                " levels deep");
            open.push_back(name);
        }
        s.skip(end + 1);
    }
    if (!open.empty()) throw s.bad("the part ends inside <" + open.back() + ">");
    if (!root_seen) throw s.bad("no document element");
}

// ---- paths and relationships ------------------------------------------------------------------

std::string folder_of(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target made a member name: absolute targets from the package root, relative
// ones from the source part's folder, with "." and ".." resolved.
std::string resolve_target(const std::string& source_folder, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                    : source_folder + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

struct Relationship {
    std::string type;    // the last segment of the Type URI ("worksheet", "sharedStrings")
    std::string target;  // the member name
};

std::map<std::string, Relationship> read_relationships(Archive& zip, const std::string& part) {
    std::map<std::string, Relationship> out;
    const std::string rels_name = folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
    std::optional<std::string> bytes = zip.read(rels_name);
    if (!bytes) return out;
    XmlPart xml(std::move(*bytes), rels_name, zip.allowance());
    for (pugi::xml_node r = xml.root().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local(r) != "Relationship") continue;
        if (std::string_view(attr(r, "TargetMode").value()) == "External") continue;
        std::string_view type = attr(r, "Type").value();
        const std::size_t slash = type.rfind('/');
        if (slash != std::string_view::npos) type = type.substr(slash + 1);
        out[attr(r, "Id").value()] = {std::string(type), resolve_target(folder_of(part), attr(r, "Target").value())};
    }
    return out;
}

// ---- text -------------------------------------------------------------------------------------

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape "_xHHHH_" at `pos`, or -1.
int escape_at(std::string_view s, std::size_t pos) {
    if (pos + 7 > s.size() || s[pos] != '_' || s[pos + 1] != 'x' || s[pos + 6] != '_') return -1;
    int v = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = hex_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// The text of a string item (<si> or <is>): plain text and the runs' text, phonetic runs left out.
std::string item_text(const pugi::xml_node& item) {
    std::string out;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view name = local(c);
        if (name == "t") out += c.text().get();
        else if (name == "r") out += child(c, "t").text().get();
    }
    return xlsx_unescape(out);
}

// ---- number formats ---------------------------------------------------------------------------

// The first section of a format code with quoted literals and bracketed locale or colour parts
// removed (but [h], [hh], [m], [mm], [s], [ss] kept), as openpyxl prepares it.
std::string strip_format(std::string_view code) {
    code = code.substr(0, code.find(';'));
    std::string out;
    for (std::size_t i = 0; i < code.size();) {
        if (code[i] == '"') {
            const std::size_t end = code.find('"', i + 1);
            if (end != std::string_view::npos) {
                i = end + 1;
                continue;
            }
        } else if (code[i] == '[') {
            const std::size_t end = code.find(']', i + 1);
            if (end != std::string_view::npos) {
                const std::string_view inner = code.substr(i + 1, end - i - 1);
                const bool elapsed = inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" ||
                                     inner == "ss";
                if (!elapsed) {
                    i = end + 1;
                    continue;
                }
            }
        }
        out += code[i++];
    }
    return out;
}

bool is_date_format(std::string_view code) {
    const std::string s = strip_format(code);
    for (std::size_t i = 1; i < s.size(); ++i)
        if (std::strchr("dmhysDMHYS", s[i]) && s[i - 1] != '\\') return true;
    return false;
}

bool is_elapsed_format(std::string_view code) {
    code = code.substr(0, code.find(';'));
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '[') continue;
        const std::size_t end = code.find(']', i);
        if (end == std::string_view::npos) return false;
        std::string inner(code.substr(i + 1, end - i - 1));
        for (char& c : inner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss") return true;
    }
    return false;
}

struct StyleKinds {
    std::vector<bool> date;     // by cell style index
    std::vector<bool> elapsed;
};

// The built-in number formats that show dates or times (14 to 22, 45 to 47); 46 is "[h]:mm:ss".
std::optional<std::string_view> builtin_date_code(long id) {
    static const std::map<long, std::string_view> codes{
        {14, "mm-dd-yy"}, {15, "d-mmm-yy"},     {16, "d-mmm"},         {17, "mmm-yy"},      {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"}, {20, "h:mm"},    {21, "h:mm:ss"},       {22, "m/d/yy h:mm"}, {45, "mm:ss"},
        {46, "[h]:mm:ss"},  {47, "mmss.0"}};
    const auto it = codes.find(id);
    if (it == codes.end()) return std::nullopt;
    return it->second;
}

StyleKinds read_styles(Archive& zip, const std::string& part) {
    StyleKinds kinds;
    std::optional<std::string> bytes = zip.read(part);
    if (!bytes) return kinds;
    XmlPart xml(std::move(*bytes), part, zip.allowance());
    std::map<long, std::string> custom;
    for (pugi::xml_node f = child(child(xml.root(), "numFmts"), "numFmt"); f; f = f.next_sibling())
        if (local(f) == "numFmt") custom[attr(f, "numFmtId").as_int()] = attr(f, "formatCode").value();
    for (pugi::xml_node xf = child(child(xml.root(), "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
        if (xf.type() != pugi::node_element || local(xf) != "xf") continue;
        const long id = attr(xf, "numFmtId").as_int();
        std::optional<std::string> code;
        if (const auto it = custom.find(id); it != custom.end()) code = it->second;
        else if (const auto b = builtin_date_code(id)) code = std::string(*b);
        kinds.date.push_back(code && is_date_format(*code));
        kinds.elapsed.push_back(code && is_elapsed_format(*code));
    }
    return kinds;
}

// ---- values -----------------------------------------------------------------------------------

std::int64_t ms_of(int y, int mo, int d) {
    datetime_value::CalendarDateTime c;
    c.year = y, c.month = mo, c.day = d;
    return datetime_value::from_datetime(c);
}

// openpyxl's from_excel: a serial day number to a date and time (the 1900 system counts the
// 29 February 1900 that never was, so serials below 60 are a day early), to a time of day for
// serials in [0, 1), or to a duration for elapsed-time formats. Dates outside the years 1 to
// 9999 give the error text "#VALUE!", as openpyxl does.
XlsxValue from_serial(double value, bool date1904, bool elapsed) {
    if (!std::isfinite(value)) return std::string("#VALUE!");
    if (elapsed) {
        const double us_d = value * 86400.0 * 1e6;
        if (std::fabs(us_d) > 9.2e18) return std::string("#VALUE!");
        std::int64_t us = py_round_to_int(us_d);
        std::int64_t micro = py_mod(us, std::int64_t{1000000});
        if (micro) {
            const std::int64_t seconds = py_floordiv(us, std::int64_t{1000000});
            // round(microseconds, -3): half to even on the thousands
            std::int64_t q = micro / 1000, r = micro % 1000;
            if (r > 500 || (r == 500 && (q % 2))) ++q;
            us = seconds * 1000000 + q * 1000;
        }
        return XlsxDuration{us};
    }
    const double day = std::floor(value);
    const double fraction = value - day;
    const double ms_d = py_round(fraction * 86400 * 1000);
    if (value >= 0 && value < 1 && ms_d < 86400000.0) {
        const auto ms = static_cast<std::int64_t>(ms_d);
        XlsxDateTime t;
        t.time_only = true;
        t.hour = static_cast<int>(ms / 3600000);
        t.minute = static_cast<int>(ms / 60000 % 60);
        t.second = static_cast<int>(ms / 1000 % 60);
        t.microsecond = static_cast<int>(ms % 1000 * 1000);
        return t;
    }
    double days = day;
    if (value > 0 && value < 60 && !date1904) days += 1;
    const std::int64_t epoch = date1904 ? ms_of(1904, 1, 1) : ms_of(1899, 12, 30);
    const double total = static_cast<double>(epoch) + days * 86400000.0 + ms_d;
    if (total < static_cast<double>(datetime_value::MIN_MS) || total > static_cast<double>(datetime_value::MAX_MS))
        return std::string("#VALUE!");
    const datetime_value::CalendarDateTime c = datetime_value::to_datetime(static_cast<std::int64_t>(total));
    XlsxDateTime d{c.year, c.month, c.day, c.hour, c.minute, c.second, c.microsecond, false, false};
    return d;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// An ISO 8601 cell ("2024-03-05T14:07:09.250Z", a date, or a time); the text itself when it is
// none of these.
XlsxValue from_iso(const std::string& s) {
    XlsxDateTime d;
    std::size_t pos = 0;
    bool has_date = false, has_time = false;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4, d.year) && digits(s, 5, 2, d.month) &&
        digits(s, 8, 2, d.day)) {
        has_date = true;
        pos = 10;
    }
    if (pos < s.size() && s[pos] == 'T') ++pos;
    if (pos + 5 <= s.size() && s[pos + 2] == ':' && digits(s, pos, 2, d.hour) && digits(s, pos + 3, 2, d.minute)) {
        has_time = true;
        pos += 5;
        if (pos + 3 <= s.size() && s[pos] == ':' && digits(s, pos + 1, 2, d.second)) {
            pos += 3;
            if (pos < s.size() && s[pos] == '.') {
                std::size_t end = pos + 1;
                int frac = 0, n = 0;
                while (end < s.size() && end < pos + 4 && s[end] >= '0' && s[end] <= '9') frac = frac * 10 + (s[end++] - '0'), ++n;
                if (n == 0) return s;
                while (n++ < 6) frac *= 10;
                d.microsecond = frac;
                pos = end;
            }
        }
    }
    if (pos < s.size() && s[pos] == 'Z') ++pos;
    if ((!has_date && !has_time) || pos != s.size()) return s;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 || d.second > 59)
        return s;
    d.time_only = !has_date;
    d.date_only = !has_time;
    return d;
}

std::optional<XlsxValue> cast_number(const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) {
        if (const std::optional<double> v = py_float_from_text(text)) return *v;
    } else {
        std::int64_t i = 0;
        std::string_view t = text;
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return i;
        // Python's int() has no limit; past int64 the nearest float stands in.
        if (ec == std::errc::result_out_of_range)
            if (const std::optional<double> v = py_float_from_text(text)) return *v;
    }
    return std::nullopt;
}

// ---- shared strings ---------------------------------------------------------------------------

// The shared strings a sheet names, by index. The table itself can hold millions of items in a
// small part (an empty item is five bytes), so it is scanned as it inflates and only the items
// that cells name are parsed and kept.
struct SharedStrings {
    std::unordered_map<std::size_t, std::string> texts;
};

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The items named in `wanted` (sorted, each once); `keep` is told the size of each text kept.
template <typename Keep>
SharedStrings read_shared_strings(XmlStream& s, const std::vector<std::size_t>& wanted, Keep&& keep) {
    SharedStrings out;
    Fragment fragment;
    std::size_t index = 0, next_wanted = 0;
    walk_part(s, [&](const std::vector<std::string>&, const std::string& name, std::size_t tag_end) -> std::size_t {
        if (local_name(name) != "si") return 0;
        const std::size_t end = s.element_end(tag_end, name);
        if (next_wanted < wanted.size() && wanted[next_wanted] == index) {
            std::string text = item_text(fragment.parse(s, end + 1));
            keep(text.size());
            out.texts.emplace(index, std::move(text));
            ++next_wanted;
        }
        ++index;
        return end + 1;
    });
    return out;
}

// ---- the sheet ---------------------------------------------------------------------------------

// Receives the sheet's rows and cells one at a time and keeps what they hold. What is kept is
// counted against the workbook's budget before it is stored: a few hundred KB of deflated
// markup must not become gigabytes of cells.
class SheetReader {
public:
    SheetReader(const StyleKinds& styles, bool date1904, std::uint64_t budget, std::uint64_t file_bytes)
        : _styles(styles), _date1904(date1904), _budget(budget), _file_bytes(file_bytes) {}

    void begin_row(const pugi::xml_node& row) {
        const pugi::xml_attribute r = row.attribute("r");
        _row_no = r ? r.as_llong() : _row_no + 1;
        if (_row_no < 1 || _row_no > MAX_ROWS)
            throw XlsxError("Row number " + (r ? std::string(r.value()) : std::to_string(_row_no)) + " is outside the sheet");
        if (static_cast<std::size_t>(_row_no) > _rows.size()) {
            _rows.resize(static_cast<std::size_t>(_row_no));
            charge(0);
        }
        _col = 0;
    }

    // A cell element with no content: it widens the row and clears what an earlier element of
    // the same place held.
    void empty_cell(std::optional<std::string_view> ref) {
        place(ref);
        _rows[static_cast<std::size_t>(_row_no - 1)].set(static_cast<std::size_t>(_col - 1), XlsxValue{});
    }

    void cell(const pugi::xml_node& c) {
        const pugi::xml_attribute ref = c.attribute("r");
        place(ref ? std::optional<std::string_view>(ref.value()) : std::nullopt);
        XlsxValue value = value_of(c, _row_no, _col);
        if (std::holds_alternative<std::monostate>(value)) {
            if (without_result(c)) {
                charge(sizeof(_formulas_without_result.front()) * 2);
                _formulas_without_result.emplace_back(_row_no, static_cast<std::size_t>(_col - 1));
            }
        } else {
            charge(CELL_BYTES);
            if (const auto* text = std::get_if<std::string>(&value)) count_text(text->size());
        }
        _rows[static_cast<std::size_t>(_row_no - 1)].set(static_cast<std::size_t>(_col - 1), std::move(value));
    }

    // The shared strings the cells name, sorted, each once.
    std::vector<std::size_t> shared_indices() const {
        std::vector<std::size_t> out;
        out.reserve(_pending.size());
        for (const Pending& p : _pending) out.push_back(p.index);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // Counts a shared string kept for the cells.
    void keep_shared(std::size_t bytes) { charge(bytes); }

    // Gives the shared-string cells their text, once the table is read. Each cell that names a
    // string is checked in sheet order; a cell written twice keeps its last value.
    void resolve(const SharedStrings& shared) {
        for (const Pending& p : _pending) {
            const auto found = shared.texts.find(p.index);
            if (found == shared.texts.end())
                throw XlsxError("Cell " + xlsx_cell_ref(p.row_no, p.column) + " names shared string " +
                                std::to_string(p.index) + ", which does not exist");
            count_text(found->second.size());
        }
        for (auto it = _pending.rbegin(); it != _pending.rend(); ++it) {
            XlsxRow& row = _rows[static_cast<std::size_t>(it->row_no - 1)];
            if (row[it->column] == XlsxValue(SHARED_PLACEHOLDER)) row.set(it->column, shared.texts.at(it->index));
        }
        _pending.clear();
        _pending.shrink_to_fit();
    }

    std::vector<XlsxRow> take_rows() { return std::move(_rows); }
    std::vector<std::pair<std::int64_t, std::size_t>> take_formulas_without_result() {
        return std::move(_formulas_without_result);
    }

private:
    struct Pending {
        std::int64_t row_no;
        std::size_t column;  // 0-based
        std::size_t index;
    };
    // What a shared-string cell holds until the table is read: a duration no cell can have
    // (one that long reads as "#VALUE!").
    static constexpr XlsxDuration SHARED_PLACEHOLDER{std::numeric_limits<std::int64_t>::min()};
    // A stored cell: its entry with the row's spare room as the row grows, and its place in the
    // list of shared-string cells.
    static constexpr std::uint64_t CELL_BYTES = 2 * sizeof(XlsxRow::Cell) + sizeof(Pending);

    static std::string where(std::int64_t row, int col) { return xlsx_cell_ref(row, static_cast<std::size_t>(col - 1)); }

    // The cell's column, from its reference or after the one before; every cell element counts.
    void place(std::optional<std::string_view> ref) {
        if (ref) {
            _col = xlsx_column_number(*ref);
            if (_col == 0) throw XlsxError("Bad cell reference '" + std::string(*ref) + "'");
        } else if (++_col > MAX_COLUMNS) {
            throw XlsxError("Row " + std::to_string(_row_no) + " has more than " + std::to_string(MAX_COLUMNS) + " cells");
        }
        if (++_cells > MAX_CELLS) throw XlsxError("The sheet has more cells than can be read");
    }

    // A formula saved without its result (openpyxl and other tools that do not calculate). An
    // empty text result is stored as an empty value of type "str" and is a result.
    static bool without_result(const pugi::xml_node& c) {
        if (!child(c, "f")) return false;
        const pugi::xml_node v = child(c, "v");
        return !v || std::string_view(c.attribute("t").value()) != "str";
    }

    std::optional<XlsxValue> number(const std::string& text, std::int64_t row, int col) {
        std::optional<XlsxValue> v = cast_number(text);
        if (!v) throw XlsxError("Cell " + where(row, col) + " holds no number: '" + text + "'");
        return v;
    }

    XlsxValue value_of(const pugi::xml_node& c, std::int64_t row, int col) {
        std::string_view type = c.attribute("t").value();
        if (type.empty()) type = "n";
        if (type == "inlineStr") {
            const pugi::xml_node is = child(c, "is");
            if (!is) return {};
            return item_text(is);
        }
        std::string text = child(c, "v").text().get();
        if (text.empty()) return {};
        if (type == "n") {
            XlsxValue v = *number(text, row, col);
            const long style = c.attribute("s").as_int();
            if (style > 0 && static_cast<std::size_t>(style) < _styles.date.size() && _styles.date[style]) {
                const double serial = std::holds_alternative<double>(v) ? std::get<double>(v)
                                                                         : static_cast<double>(std::get<std::int64_t>(v));
                return from_serial(serial, _date1904, _styles.elapsed[style]);
            }
            return v;
        }
        if (type == "s") {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
            if (ec != std::errc() || end != text.data() + text.size())
                throw XlsxError("Cell " + where(row, col) + " names shared string " + text + ", which does not exist");
            _pending.push_back(Pending{row, static_cast<std::size_t>(col - 1), index});
            return SHARED_PLACEHOLDER;
        }
        if (type == "b") {
            const XlsxValue n = *number(text, row, col);
            return std::holds_alternative<std::int64_t>(n) ? std::get<std::int64_t>(n) != 0 : std::get<double>(n) != 0;
        }
        if (type == "d") return from_iso(text);
        if (type == "str") return xlsx_unescape(text);
        return text;  // "e" and unknown kinds: the stored text, as openpyxl gives it
    }

    // Many cells may name one long shared string: the copies are bounded, not only the part.
    void count_text(std::size_t bytes) {
        _text_bytes += bytes;
        if (_text_bytes > MAX_SHEET_TEXT_BYTES)
            throw XlsxError("The sheet holds more text than can be read (over " + size_text(MAX_SHEET_TEXT_BYTES) + ")");
        charge(bytes);
    }

    void charge(std::uint64_t bytes) {
        _held += bytes;
        if (_held + _rows.capacity() * sizeof(XlsxRow) > _budget)
            throw XlsxError("The sheet is too large to read: its cells would take more than " + size_text(_budget) +
                            " in memory, the most a workbook of " + size_text(_file_bytes) + " may take");
    }

    const StyleKinds& _styles;
    bool _date1904;
    std::uint64_t _budget;
    std::uint64_t _file_bytes;
    std::uint64_t _held = 0;
    std::size_t _text_bytes = 0;
    std::size_t _cells = 0;
    std::int64_t _row_no = 0;
    int _col = 0;
    std::vector<XlsxRow> _rows;
    std::vector<Pending> _pending;
    std::vector<std::pair<std::int64_t, std::size_t>> _formulas_without_result;
};

// The attributes of an empty element's tag ("<c r=\"B7\" s=\"2\"/>") read without a parser, for
// the many empty cells a styled sheet holds: `plain` is false, and the parser must read the tag,
// when it holds an entity or anything but name="value" pairs.
struct PlainTag {
    bool plain = false;
    std::optional<std::string_view> ref;  // the first r attribute
};

PlainTag plain_tag(std::string_view tag, std::size_t name_length) {
    PlainTag out;
    if (tag.find('&') != std::string_view::npos) return out;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 1 + name_length;
    for (;;) {
        const std::size_t before = i;
        while (i < tag.size() && space(tag[i])) ++i;
        if (i + 1 < tag.size() && tag[i] == '/' && tag[i + 1] == '>') break;
        if (i == before) return out;  // attributes are set apart by white space
        const std::size_t name_start = i;
        while (i < tag.size() && tag[i] != '=' && !space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
        if (i == name_start || i >= tag.size() || tag[i] != '=' || i + 1 >= tag.size()) return out;
        const std::string_view name = tag.substr(name_start, i - name_start);
        const char quote = tag[i + 1];
        if (quote != '"' && quote != '\'') return out;
        const std::size_t close = tag.find(quote, i + 2);
        if (close == std::string_view::npos) return out;
        if (name == "r" && !out.ref) out.ref = tag.substr(i + 2, close - i - 2);
        i = close + 1;
    }
    out.plain = true;
    return out;
}

// The sheet's rows and cells, handed to `reader` as the part inflates: the rows of the first
// sheetData under the document element, the cells of each row.
void read_sheet(XmlStream& s, SheetReader& reader) {
    Fragment fragment;
    int sheet_data = 0;  // sheetData elements seen; only the first is read
    walk_part(s, [&](const std::vector<std::string>& open, const std::string& name, std::size_t tag_end) -> std::size_t {
        const std::string_view element = local_name(name);
        if (open.size() == 1 && element == "sheetData") {
            ++sheet_data;
        } else if (sheet_data == 1 && open.size() == 2 && element == "row" && local_name(open[1]) == "sheetData") {
            reader.begin_row(fragment.parse_start_tag(s, tag_end));
        } else if (sheet_data == 1 && open.size() == 3 && element == "c" && local_name(open[2]) == "row" &&
                   local_name(open[1]) == "sheetData") {
            if (s.byte(tag_end - 1) == '/') {
                const PlainTag tag = plain_tag(s.text(tag_end + 1), name.size());
                if (tag.plain) {
                    reader.empty_cell(tag.ref);
                    return tag_end + 1;
                }
            }
            const std::size_t end = s.element_end(tag_end, name);
            reader.cell(fragment.parse(s, end + 1));
            return end + 1;
        }
        return 0;
    });
}

void two_digits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void append_time(std::string& out, int h, int m, int s, int us) {
    two_digits(out, h);
    out += ':';
    two_digits(out, m);
    out += ':';
    two_digits(out, s);
    if (us) {
        char buf[40];
        std::snprintf(buf, sizeof buf, ".%06d", us);
        out += buf;
    }
}

}  // namespace

XlsxRow::XlsxRow(std::initializer_list<XlsxValue> values) {
    for (const XlsxValue& v : values) set(_width, v);
}

const XlsxValue& XlsxRow::operator[](std::size_t column) const {
    static const XlsxValue empty_cell;
    const auto it = std::lower_bound(_cells.begin(), _cells.end(), column,
                                     [](const Cell& c, std::size_t col) { return c.first < col; });
    return it != _cells.end() && it->first == column ? it->second : empty_cell;
}

void XlsxRow::set(std::size_t column, XlsxValue value) {
    widen(column + 1);
    // Cells come left to right; one written out of order is put in its place.
    auto it = _cells.empty() || _cells.back().first < column
                  ? _cells.end()
                  : std::lower_bound(_cells.begin(), _cells.end(), column,
                                     [](const Cell& c, std::size_t col) { return c.first < col; });
    const bool present = it != _cells.end() && it->first == column;
    if (std::holds_alternative<std::monostate>(value)) {
        if (present) _cells.erase(it);
    } else if (present) {
        it->second = std::move(value);
    } else {
        _cells.insert(it, Cell{column, std::move(value)});
    }
}

SheetNotes::SheetNotes(const XlsxSheet& sheet, CellNotes* out) : _sheet(sheet), _out(out) {}

void SheetNotes::add(std::int64_t row_no, std::size_t column, std::string action) {
    if (_out) _out->push_back(CellNote{_sheet.title, xlsx_cell_ref(row_no, column), std::move(action)});
}

void SheetNotes::formulas_without_result(const std::vector<std::size_t>& columns) {
    for (const auto& [row_no, col] : _sheet.formulas_without_result)
        if (row_no == 1 || std::find(columns.begin(), columns.end(), col) != columns.end())
            add(row_no, col, "a formula saved without its result (the program that saved it did not calculate it); read as empty");
}

void _refuse_empty_sheet(const XlsxSheet& sheet) {
    std::string others;
    for (const std::string& t : sheet.sheet_titles)
        if (t != sheet.title) others += (others.empty() ? "\"" : ", \"") + t + "\"";
    if (others.empty()) throw WorkbookError("File is empty.");
    throw WorkbookError("File is empty.\nThe workbook's active sheet \"" + sheet.title + "\" has no rows; it also holds " +
                        others + ". Make the sheet with the rows the active one and save the workbook again.");
}

std::string xlsx_cell_ref(std::int64_t row, std::size_t column) {
    std::string letters;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

int xlsx_column_number(std::string_view ref) {
    int col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')); ++i) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (col > MAX_COLUMNS) return 0;
    }
    if (i == 0) return 0;
    return col;
}

std::string xlsx_unescape(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const int unit = escape_at(s, i);
        if (unit < 0) {
            out += s[i++];
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_at(s, i + 7);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<std::uint32_t>(low) - 0xDC00));
                i += 14;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(s.substr(i, 7));
        } else {
            append_utf8(out, static_cast<std::uint32_t>(unit));
        }
        i += 7;
    }
    return out;
}

XlsxSheet read_xlsx_sheet(const std::filesystem::path& path, const std::optional<std::string>& title, bool or_active) {
    Archive zip(path);
    XlsxSheet sheet;

    std::string workbook_part = "xl/workbook.xml";
    for (const auto& [id, rel] : read_relationships(zip, ""))
        if (rel.type == "officeDocument") workbook_part = rel.target;
    std::optional<std::string> wb_bytes = zip.read(workbook_part);
    if (!wb_bytes) throw XlsxError("There is no item named '" + workbook_part + "' in the archive");
    const std::map<std::string, Relationship> rels = read_relationships(zip, workbook_part);

    std::vector<std::string> sheet_parts;
    {
        XmlPart wb(std::move(*wb_bytes), workbook_part, zip.allowance());
        const pugi::xml_node pr = child(wb.root(), "workbookPr");
        const std::string_view d1904 = attr(pr, "date1904").value();
        sheet.date1904 = d1904 == "1" || d1904 == "true";
        // The active tab counts every sheet; chart sheets hold no cells and are left out, and
        // an active chart sheet (or a tab that does not exist) leaves the first worksheet.
        const unsigned active_tab = attr(child(child(wb.root(), "bookViews"), "workbookView"), "activeTab").as_uint();
        unsigned tab = 0;
        for (pugi::xml_node s = child(child(wb.root(), "sheets"), "sheet"); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || local(s) != "sheet") continue;
            const auto rel = rels.find(attr(s, "id").value());
            if (rel != rels.end() && rel->second.type == "worksheet") {
                if (tab == active_tab) sheet.active = sheet_parts.size();
                sheet.sheet_titles.emplace_back(attr(s, "name").value());
                sheet_parts.push_back(rel->second.target);
            }
            ++tab;
        }
    }
    if (sheet_parts.empty()) throw XlsxError("The workbook has no worksheet");

    std::size_t index = sheet.active;
    if (title) {
        const auto it = std::find(sheet.sheet_titles.begin(), sheet.sheet_titles.end(), *title);
        if (it != sheet.sheet_titles.end()) index = static_cast<std::size_t>(it - sheet.sheet_titles.begin());
        else if (!or_active) throw XlsxError("Worksheet " + *title + " does not exist.");
    }
    sheet.title = sheet.sheet_titles[index];

    StyleKinds styles;
    for (const auto& [id, rel] : rels)
        if (rel.type == "styles") styles = read_styles(zip, rel.target);

    // The sheet and its strings are read as they inflate: what they hold is bounded by the
    // workbook's budget, their text only by the largest part.
    SheetReader reader(styles, sheet.date1904, zip.budget(), zip.file_bytes());
    {
        XmlStream stream(zip, sheet_parts[index]);
        if (!zip.open(sheet_parts[index], XLSX_MAX_PART_BYTES))
            throw XlsxError("There is no item named '" + sheet_parts[index] + "' in the archive");
        read_sheet(stream, reader);
    }
    const std::vector<std::size_t> wanted = reader.shared_indices();
    SharedStrings shared;
    for (const auto& [id, rel] : rels) {
        if (rel.type != "sharedStrings" || !zip.open(rel.target, XLSX_MAX_PART_BYTES)) continue;
        XmlStream stream(zip, rel.target);
        shared = read_shared_strings(stream, wanted, [&reader](std::size_t bytes) { reader.keep_shared(bytes); });
    }
    reader.resolve(shared);
    sheet.rows = reader.take_rows();
    sheet.formulas_without_result = reader.take_formulas_without_result();
    return sheet;
}

XlsxSheet open_workbook_sheet(const std::filesystem::path& path, const std::optional<std::string>& title, bool or_active) {
    try {
        return read_xlsx_sheet(path, title, or_active);
    } catch (const std::bad_alloc&) {
        throw WorkbookError("Could not open workbook: not enough memory to read it");
    } catch (const std::exception& e) {
        throw WorkbookError(std::string("Could not open workbook: ") + e.what());
    }
}

std::string xlsx_value_str(const XlsxValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t i) const { return py_int_str(i); }
        std::string operator()(double d) const { return py_float_repr(d); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const XlsxDateTime& d) const {
            std::string out;
            if (!d.time_only) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
                out += buf;
                if (d.date_only) return out;
                out += ' ';
            }
            append_time(out, d.hour, d.minute, d.second, d.microsecond);
            return out;
        }
        std::string operator()(const XlsxDuration& t) const {
            // Python's str(timedelta): whole days (negative when the duration is), then a
            // non-negative time of day.
            const std::int64_t day_us = 86400LL * 1000000;
            const std::int64_t days = py_floordiv(t.microseconds, day_us);
            const std::int64_t rest = py_mod(t.microseconds, day_us);
            std::string out;
            if (days) out += py_int_str(days) + (days == 1 || days == -1 ? " day, " : " days, ");
            const std::int64_t secs = rest / 1000000;
            out += py_int_str(secs / 3600) + ':';
            two_digits(out, static_cast<int>(secs / 60 % 60));
            out += ':';
            two_digits(out, static_cast<int>(secs % 60));
            if (rest % 1000000) {
                char buf[40];
                std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(rest % 1000000));
                out += buf;
            }
            return out;
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace velquor::logic
