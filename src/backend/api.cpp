/*
 * Answers the label designer's HTTP requests from a table of routes that the constructor fills. A
 * request passes through layers that can each refuse it: the Host check, the origin check, the
 * route match, then token, content type and body, and after those its handler. The same chain runs
 * with head_only set when just the header has arrived; an empty result then means that the header
 * gives no reason to refuse. A handler signals failure by throwing HttpError, which becomes its
 * status and text, while other exceptions end as a logged 500. The port must be set before
 * requests come in, because the Host and origin checks compare with it.
 */
#include "backend/api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/safe_file.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc/plc_types.h"
#include "label_engine/plc_watch.h"
#include "label_engine/printer.h"
#include "label_engine/template_fill.h"
#include "label_engine/tspl.h"
#include "label_engine/windows_print.h"
#include "label_engine/zpl.h"

namespace velquor::backend {

namespace fs = std::filesystem;

namespace {

// Used when a driver gives no error text of its own, or an empty one, so that the page still has
// something to show.
constexpr const char* NO_CONNECT = "Could not connect to PLC";

// Non-finite reals (a PLC REAL reading NaN) have no JSON form a browser can read: sent as null.
// One pass: members are appended in order (the keys are unique already), never looked up.
Json finite(const Json& v) {
    // Only reals are tested: get<double>() would also convert an integer, which is always finite.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return nullptr;
    if (v.is_object()) {
        Json out = Json::object();
        // Works on the container underneath because operator[] on an ordered object searches the
        // earlier members at each insertion, and a large object would then cost quadratic time.
        auto& members = *out.get_ptr<Json::object_t*>();
        members.reserve(v.size());
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) members.emplace_back(key, finite(value));
        return out;
    }
    if (v.is_array()) {
        Json out = Json::array();
        auto& elements = *out.get_ptr<Json::array_t*>();
        elements.reserve(v.size());
        for (const auto& e : v) elements.push_back(finite(e));
        return out;
    }
    // Strings, integers, booleans, null and finite reals are copied unchanged.
    return v;
}

// How deep objects and arrays nest in `v` (a scalar is 0), without recursion.
std::size_t nesting_depth(const Json& v) {
    std::size_t deepest = 0;
    // The stack holds pointers into `v`, so `v` must not change during the walk. The order of the
    // visits does not matter, since only the largest depth is kept.
    std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 0}};
    while (!todo.empty()) {
        // A copy, not a reference: pop_back() destroys the element, and the pushes below may move
        // the storage.
        const auto [j, depth] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        // For {"a": [1]} the object is popped at depth 0 and gives 1, the array at depth 1 gives
        // 2, and the number is skipped, so the result is 2.
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *j) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The compact form writes a lone surrogate ("\ud800" in a label text) as its three raw bytes, as
// Python does. Those are no UTF-8: the page's decoder would replace them and its next save lose
// the text. Sent as the escape instead. ED A0..BF can only be such a surrogate, and raw bytes
// stand only inside strings, so this is exact.
void escape_lone_surrogates(std::string& text) {
    // Without the byte ED there is no surrogate to find, and the text stays as it is without a
    // copy.
    if (text.find('\xED') == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // With fewer than two bytes behind i this is 0 and fails the range test below, so text[i +
        // 2] is not read past the end. An ordinary character such as ED 95 9C fails it too,
        // because 95 lies below A0.
        const auto c1 = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xED && c1 >= 0xA0 && c1 <= 0xBF) {
            const unsigned cp = 0xD000u | ((c1 & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", cp);
            out += esc;
            // Two bytes are skipped here and the third by the loop's own step.
            i += 2;
        } else {
            out += text[i];
        }
    }
    text = std::move(out);
}

// The order matters: non-finite reals are replaced in the value before it is written, while lone
// surrogates can be found only in the written bytes.
HttpResponse json_response(int status, const Json& body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json_dumps(finite(body), DumpOptions::compact());
    escape_lone_surrogates(r.body);
    return r;
}

// The form of a refusal: one member `detail`, a text here. run() puts a list of errors under the
// same name when the input does not validate.
HttpResponse detail(int status, const Json& message) { return json_response(status, Json{{"detail", message}}); }

// Strict check; an empty text passes. The lead byte gives the number n of bytes that follow and
// the top bits of cp, and each following byte adds six more bits.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // The text ends in the middle of a character.
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses a character written longer than needed, a surrogate, and a value above the
        // Unicode range. C0 AF, for example, decodes to 2F with n = 1; that is below 80 and
        // belongs in one byte, so the text is invalid.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Returns -1 for a character that is no hex digit, which percent_decode() takes as a malformed
// sequence.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; a malformed one stays as written.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must still be in the text: a "%4" at the very end is copied as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. handle() decodes before route() splits
                // the path, so an encoded slash separates segments like a plain one.
                out += static_cast<char>(h * 16 + l);
                // The decoded character is not looked at again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Used for the route patterns and for the requested path alike, so the two can be compared segment
// by segment. "/api/printers" gives "api" and "printers"; a trailing slash leaves empty segments
// at the end, which keeps "/ui/" apart from "/ui".
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> out;
    // The first character is skipped unread: the path is taken to begin with a slash. An empty
    // path gives no segments.
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            out.push_back(path.substr(start));
            break;
        }
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
        if (start == path.size()) out.emplace_back();
    }
    return out;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// text stay intact.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Strips spaces and tabs, the blanks that HTTP allows around a header value; other characters
// stay. A text of blanks alone becomes empty.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

bool constant_time_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits are collected over the whole length instead of stopping at the first one, so
    // the time taken does not tell how many leading characters were right.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Parameters after the semicolon and the case of the letters do not count: "Application/JSON;
// charset=utf-8" passes. A missing header does not.
bool is_json_content_type(const std::string* ct) {
    if (!ct) return false;
    const std::string media = lower(trim(std::string_view(*ct).substr(0, ct->find(';'))));
    return media == "application/json";
}

std::string http_date(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    // The names are spelled out because HTTP dates are in English, while strftime would follow the
    // locale. Time 0 has tm_wday 4 and tm_mon 0 and gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string content_type_for(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".json", "application/json"},
        {".svg", "image/svg+xml"},              {".png", "image/png"},
        {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},                  {".ico", "image/x-icon"},
        {".woff", "font/woff"},                 {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},                   {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},           {".webp", "image/webp"},
    };
    // The extension is compared in lower case, so "LOGO.PNG" is an image too. A type not in the
    // table goes out as plain bytes.
    const auto it = types.find(lower(p.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string read_whole(const fs::path& p) {
    // Binary mode keeps the bytes as they are on disk; in text mode Windows would turn CR LF into
    // LF. A file that cannot be opened throws, which handle() answers with a 500.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot open " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + p.string());
    return ss.str();
}

// `from` must not be empty, since an empty text is found at every position. The search resumes
// behind the inserted text, so a `to` that contains `from` is not replaced again and again.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// ---- handlers' helpers -----------------------------------------------------------------------

// The printer-type dispatcher of the print routes; a label spec the generator cannot render
// is the client's error, answered with the generator's own text.
std::string generate(const std::string& printer_type, const Json& spec) {
    try {
        if (printer_type == "zebra" || printer_type == "honeywell_zpl") return label::generate_zpl(spec);
        if (printer_type == "tsc") return label::generate_tspl(spec);
    } catch (const label::SpecError& e) {
        throw HttpError(400, e.what());
    }
    // Reached when neither test above matched the type.
    throw HttpError(400, "Unknown printer_type '" + printer_type + "'");
}

// `plc` must hold all the keys named here, with null for a setting not given: at() throws on a
// missing key. Null settings are left out of the result, so the driver is not handed a null in
// their place.
Json driver_kwargs(const Json& plc) {
    Json k = Json::object();
    k["host"] = plc.at("host");
    for (const char* key : {"port", "rack", "slot", "plc_series"})
        if (!plc.at(key).is_null()) k[key] = plc.at(key);
    return k;
}

// One flat object with the type beside the driver's settings, the form passed to start_monitor(),
// start_watch() and write_command_lines_oneoff(). make_driver() passes the type separately
// instead.
Json plc_config(const Json& plc) {
    Json c = Json::object();
    c["plc_type"] = plc.at("plc_type");
    const Json kwargs = driver_kwargs(plc);
    for (auto it = kwargs.begin(); it != kwargs.end(); ++it) c[it.key()] = it.value();
    return c;
}

// Every route that takes a PLC connection refuses a type no driver serves in the same words,
// before anything is started or stored.
void check_plc_type(const Json& plc_type) {
    const std::string t = plc_type.get<std::string>();
    const auto& types = label::PLC_TYPES();
    // The comparison is exact, so a known type written in other capitals is refused as well.
    if (std::find(types.begin(), types.end(), t) == types.end()) throw HttpError(400, "Unknown PLC type: " + t);
}

// Returns a driver that the caller owns and still has to connect. A setting the driver rejects is
// a 400 like an unknown type; other exceptions pass through.
std::unique_ptr<label::PLCDriver> make_driver(const Json& plc) {
    check_plc_type(plc.at("plc_type"));
    try {
        return label::create_driver(plc.at("plc_type").get<std::string>(), driver_kwargs(plc));
    } catch (const label::InvalidArgumentError& e) {
        throw HttpError(400, e.what());
    }
}

// Call it after connect() has failed and before disconnecting, while the driver's last error still
// belongs to that attempt.
std::string connect_failure(const label::PLCDriver& d) {
    const auto& e = d.last_error();
    return e && !e->empty() ? *e : std::string(NO_CONNECT);
}

}  // namespace

std::string new_api_token() {
    // A version-4 identifier without its hyphens: 32 digits carrying 122 random bits (the version
    // and variant fix the other six), far beyond guessing.
    std::string id = label::new_job_id();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

// The token stands behind the #, a part of the address that browsers do not send to the server, so
// it appears in no request line. The start time in `v` makes the address a new one at each start.
std::string ui_url(std::uint16_t port, long long start_seconds, const std::string& token) {
    return std::string("http://") + HOST + ":" + std::to_string(port) + "/ui/?v=" + std::to_string(start_seconds) +
           "#token=" + token;
}

// _projects is built from _options, so _options must be declared before it in the class: members
// are initialised in the order of their declaration, not of this list. Throws when the page's
// folder is missing, and main() then gives up.
VornelApi::VornelApi(ApiOptions options)
    : _options(std::move(options)),
      _projects(_options.projects_dir, _options.program_dir, _options.executable) {
    std::error_code ec;
    if (!fs::is_directory(_options.frontend_dir, ec))
        throw std::runtime_error("The designer page's folder does not exist: " + _options.frontend_dir.string());
    // Links are resolved once here because static_file() compares this path, part by part, with a
    // resolved target. An unresolved folder would make its own files look as if they lay outside
    // it.
    _frontend_dir = fs::canonical(_options.frontend_dir);
    // Without a given version the start time serves, so the browser fetches the script and the
    // style sheet anew after a restart.
    _asset_version = _options.asset_version.empty()
                         ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count())
                         : _options.asset_version;
    register_routes();
}

// Wraps a handler that returns Json into one that returns a 200 response; it reports failure by
// throwing. `model` may be null for a route whose body run() is not to check. It is kept as a
// pointer and must outlive this object.
void VornelApi::add(const std::string& method, const std::string& path, const Model* model,
                    std::function<Json(Context&)> handler) {
    _routes.push_back(Route{method, split_path(path), model, [h = std::move(handler)](Context& c) {
                                return json_response(200, h(c));
                            }});
}

// route() walks the table in this order and takes the first route that fits, so a fixed path that
// a {name} pattern would also match has to come before it. Handlers keep `this`, so the object
// must stay where it was built.
void VornelApi::register_routes() {
    // ---- page lifetime
    add("POST", "/api/heartbeat", nullptr, [this](Context&) {
        _lifetime.heartbeat(monotonic_seconds());
        return Json{{"ok", true}};
    });
    add("POST", "/api/bye", nullptr, [this](Context&) {
        _lifetime.bye(monotonic_seconds());
        return Json{{"ok", true}};
    });

    // ---- printers and printing
    add("GET", "/api/printers", nullptr, [](Context&) {
        Json names = Json::array();
        for (const auto& n : label::list_windows_printers()) names.push_back(n);
        // The flag lets the page tell a machine with no printers from a build that cannot print
        // through Windows.
        return Json{{"printers", names}, {"windows_available", label::HAVE_WINDOWS_PRINT}};
    });
    add("POST", "/api/generate", &GenerateRequest, [](Context& c) {
        // The commands are only returned; nothing is sent to a printer.
        return Json{{"commands", generate(c.body["printer_type"].get<std::string>(), c.body["spec"])}};
    });
    add("POST", "/api/test-connection", &ConnectionModel, [](Context& c) {
        try {
            label::test_connection(c.body);
        } catch (const label::PrinterError& e) {
            throw HttpError(400, e.what());
        }
        return Json{{"ok", true}};
    });
    add("POST", "/api/print", &PrintRequest, [](Context& c) {
        // Generated before the connection is used, so a label that cannot be rendered is refused
        // without sending anything.
        const std::string commands = generate(c.body["printer_type"].get<std::string>(), c.body["spec"]);
        try {
            label::send(c.body["connection"], commands);
        } catch (const label::PrinterError& e) {
            throw HttpError(400, e.what());
        }
        return Json{{"ok", true}, {"commands", commands}};
    });
    add("POST", "/api/print-batch", &BatchPrintRequest, [](Context& c) {
        const Json& rows = c.body["rows"];
        if (rows.empty()) throw HttpError(400, "No data rows provided");
        const std::string type = c.body["printer_type"].get<std::string>();
        std::int64_t sent = 0;
        // Each row is filled, generated and sent before the next one is looked at. A failure stops
        // the batch, and the rows already sent stay printed.
        for (const Json& row : rows) {
            Json filled;
            try {
                filled = label::fill_spec(c.body["spec"], row);
            } catch (const label::SpecError& e) {
                throw HttpError(400, e.what());
            }
            const std::string commands = generate(type, filled);
            try {
                label::send(c.body["connection"], commands);
            } catch (const label::PrinterError& e) {
                // `sent` counts the rows that went out, so the failing one is the next: with two
                // sent, the text says row 3.
                throw HttpError(400, "Failed on row " + std::to_string(sent + 1) + ": " + e.what());
            }
            ++sent;
        }
        return Json{{"ok", true}, {"printed", sent}};
    });

    // ---- the studio's tags and label project
    add("GET", "/api/hmi/tags", nullptr, [](Context&) {
        // No studio is an ordinary state, not an error: the reply is a 200 with the same members
        // as a full one, so the page can read both alike. A failed query below is answered the
        // same way, with the reason added.
        if (!label::hmi::available()) return Json{{"available", false}, {"project", ""}, {"tags", Json::array()}};
        try {
            const Json r = label::hmi::list_tags();
            // is_object() is asked first, and a reply of another shape gives an empty project name
            // and an empty list.
            const Json project = r.is_object() && r.contains("project") ? r["project"] : Json("");
            const Json tags = r.is_object() && r.contains("tags") ? r["tags"] : Json::array();
            return Json{{"available", true}, {"project", project}, {"tags", tags}};
        } catch (const std::exception& e) {
            return Json{{"available", false}, {"project", ""}, {"tags", Json::array()}, {"error", e.what()}};
        }
    });
    add("GET", "/api/hmi/label-project", nullptr, [](Context&) {
        if (!label::hmi::available()) return Json{{"available", false}, {"assigned", false}};
        try {
            const Json status = label::hmi::get_label_project();
            Json out = Json{{"available", true}};
            // Copied after `available` is set, so a member of that name in the status replaces it.
            // A status that is no object adds nothing.
            if (status.is_object())
                for (auto it = status.begin(); it != status.end(); ++it) out[it.key()] = it.value();
            return out;
        } catch (const std::exception& e) {
            return Json{{"available", false}, {"assigned", false}, {"error", e.what()}};
        }
    });
    add("POST", "/api/hmi/label-project", &HmiLabelSendRequest, [](Context& c) {
        const Json& project = c.body["project"];
        // A label may come without a PLC, and then there is no type to check.
        if (!project["plc"].is_null()) check_plc_type(project["plc"]["connection"]["plc_type"]);
        // The studio would print this label on every trigger: one no printer takes is not handed over.
        generate(project["printer_type"].get<std::string>(), project["spec"]);
        try {
            // Null members are dropped here just as the save route does it, so the studio receives
            // a project in the form that is saved.
            label::hmi::send_label_project(c.body["name"].get<std::string>(),
                                           without_null_fields(ProjectSaveRequest, project));
        } catch (const std::exception& e) {
            throw HttpError(400, e.what());
        }
        return Json{{"ok", true}};
    });
    add("POST", "/api/hmi/label-project/remove", nullptr, [](Context&) {
        try {
            label::hmi::remove_label_project();
        } catch (const std::exception& e) {
            throw HttpError(400, e.what());
        }
        return Json{{"ok", true}};
    });

    // ---- PLCs
    add("POST", "/api/plc/test-connection", &PlcConnectionModel, [](Context& c) {
        auto d = make_driver(c.body);
        const bool ok = d->connect();
        // Copied before disconnect(), which may change the driver's last error.
        const std::string failure = connect_failure(*d);
        d->disconnect();
        if (!ok) throw HttpError(400, failure);
        return Json{{"ok", true}};
    });
    add("POST", "/api/plc/read-tags", &PlcReadTagsRequest, [](Context& c) {
        auto d = make_driver(c.body["plc"]);
        if (!d->connect()) throw HttpError(400, connect_failure(*d));
        // Disconnects on each way out of the handler, exceptions included. It is declared after
        // `d` and so runs before the driver is destroyed. Exceptions are swallowed because one
        // that leaves a destructor ends the program.
        struct Disconnect {
            label::PLCDriver& d;
            ~Disconnect() {
                try {
                    d.disconnect();
                } catch (...) {
                }
            }
        } guard{*d};
        // Each tag ends up in one of the two objects under its name, and a tag that fails does not
        // stop the rest. The reply is a 200 even if nothing could be read. When a name comes
        // twice, the later result of the same kind replaces the earlier one.
        Json values = Json::object(), errors = Json::object();
        for (const Json& tag : c.body["tags"]) {
            const std::string name = tag["name"].get<std::string>();
            try {
                values[name] = d->read_tag(tag["address"].get<std::string>(), tag["data_type"].get<std::string>());
            } catch (const std::exception& e) {
                errors[name] = e.what();
            }
        }
        return Json{{"values", values}, {"errors", errors}};
    });
    add("POST", "/api/plc/monitor/start", &MonitorStartRequest, [](Context& c) {
        check_plc_type(c.body["plc"]["plc_type"]);
        // The id returned here names the monitor in the stop and status routes.
        const std::string id = label::start_monitor(plc_config(c.body["plc"]), c.body["tags"],
                                                    c.body["poll_ms"].get<std::int64_t>());
        return Json{{"monitor_id", id}};
    });
    add("POST", "/api/plc/monitor/stop", &MonitorStopRequest, [](Context& c) {
        try {
            label::stop_monitor(c.body["monitor_id"].get<std::string>());
        } catch (const label::JobNotFoundError&) {
            throw HttpError(404, "Unknown monitor_id");
        }
        return Json{{"ok", true}};
    });
    add("GET", "/api/plc/monitor/status/{monitor_id}", nullptr, [](Context& c) {
        try {
            return label::get_monitor_status(c.params["monitor_id"]);
        } catch (const label::JobNotFoundError&) {
            throw HttpError(404, "Unknown monitor_id");
        }
    });
    add("POST", "/api/plc/watch/start", &WatchStartRequest, [](Context& c) {
        // Two refusals come before the watch is started: the PLC type here, then a trial run of
        // the generator whose text is dropped.
        check_plc_type(c.body["plc"]["plc_type"]);
        // Every trigger would fail to generate: a label no printer takes starts no watch.
        generate(c.body["printer_type"].get<std::string>(), c.body["spec"]);
        const std::string id = label::start_watch(
            plc_config(c.body["plc"]), c.body["trigger"], c.body["tags"],
            c.body["printer_type"].get<std::string>(), c.body["spec"], c.body["connection"],
            c.body["poll_ms"].get<std::int64_t>(), c.body["string_tags"], /*defer_to_hmi=*/true);
        return Json{{"watch_id", id}};
    });
    add("POST", "/api/plc/watch/stop", &WatchStopRequest, [](Context& c) {
        try {
            label::stop_watch(c.body["watch_id"].get<std::string>());
        } catch (const label::JobNotFoundError&) {
            throw HttpError(404, "Unknown watch_id");
        }
        return Json{{"ok", true}};
    });
    add("GET", "/api/plc/watch/status/{watch_id}", nullptr, [](Context& c) {
        try {
            return label::get_status(c.params["watch_id"]);
        } catch (const label::JobNotFoundError&) {
            throw HttpError(404, "Unknown watch_id");
        }
    });
    add("POST", "/api/plc/write-lines", &WriteLinesRequest, [](Context& c) {
        check_plc_type(c.body["plc"]["plc_type"]);
        try {
            return label::write_command_lines_oneoff(plc_config(c.body["plc"]), c.body["addresses"],
                                                     c.body["commands"].get<std::string>());
        } catch (const std::exception& e) {
            // Whatever fails in the write is reported as a 400 with its own text.
            throw HttpError(400, e.what());
        }
    });

    // ---- label projects
    add("GET", "/api/projects", nullptr, [this](Context&) { return Json{{"projects", _projects.list_projects()}}; });
    add("GET", "/api/projects/{name}", nullptr, [this](Context& c) {
        try {
            // The name is decoded from the path. It is not empty, since route() does not match an
            // empty segment, and it is valid UTF-8, since run() has checked it. It holds no slash,
            // which would have split the path.
            return _projects.load_project(c.params["name"]);
        } catch (const ProjectError& e) {
            throw HttpError(404, e.what());
        } catch (const ProjectFileError& e) {
            throw HttpError(422, e.what());
        }
    });
    add("POST", "/api/projects/{name}", &ProjectSaveRequest, [this](Context& c) {
        if (!c.body["plc"].is_null()) check_plc_type(c.body["plc"]["connection"]["plc_type"]);
        try {
            return _projects.save_project(c.params["name"], without_null_fields(ProjectSaveRequest, c.body));
        } catch (const ProjectError& e) {
            throw HttpError(400, e.what());
        } catch (const FileWriteError& e) {
            // The file cannot be written (a pipe or device in its place, read-only, disk full):
            // the page shows why.
            throw HttpError(500, e.what());
        }
    });
    add("DELETE", "/api/projects/{name}", nullptr, [this](Context& c) {
        try {
            _projects.delete_project(c.params["name"]);
        } catch (const ProjectError& e) {
            throw HttpError(404, e.what());
        }
        return Json{{"ok", true}};
    });

    // ---- the label the page holds unsaved
    add("GET", "/api/draft", nullptr, [this](Context&) { return Json{{"draft", _projects.kept_draft()}}; });
    // Registered without a model, so run() asks for no content type and leaves the body alone. The
    // handler parses it and accepts an object whatever its members.
    add("POST", "/api/draft", nullptr, [this](Context& c) {
        Json draft;
        try {
            draft = json_loads(c.request.body);
        } catch (const std::exception&) {
            throw HttpError(400, "The draft is not JSON");
        }
        if (!draft.is_object()) throw HttpError(400, "The draft must be a JSON object");
        try {
            _projects.keep_draft(draft);
        } catch (const FileWriteError& e) {
            throw HttpError(500, e.what());
        }
        return Json{{"ok", true}};
    });
    add("DELETE", "/api/draft", nullptr, [this](Context&) {
        _projects.drop_draft();
        return Json{{"ok", true}};
    });

    // ---- the page: the stamped index; every other path below /ui is a static file
    for (const char* p : {"/ui/index.html", "/ui/"})
        _routes.push_back(Route{"GET", split_path(p), nullptr, [this](Context&) { return ui_index(); }});
}

// ---- layers -------------------------------------------------------------------------------------

HttpResponse VornelApi::handle(const HttpRequest& request) noexcept {
    try {
        const std::string path = percent_decode(request.raw_path());
        // The result can be dereferenced: the layers return an empty one only when head_only is
        // set.
        return *handle_no_cache(request, path, false);
    } catch (...) {
        // The reason goes to the log alone; the page gets fixed words.
        get_logger("vornel").exception("Request failed: {} {}", request.method, request.target);
        try {
            return detail(500, "Internal Server Error");
        } catch (...) {
            // Building the 500 can itself fail, for instance for lack of memory. This function is
            // noexcept, so an exception leaving it would end the program; a bare status is the
            // last resort.
            HttpResponse r;
            r.status = 500;
            return r;
        }
    }
}

// Gives the answer that the header alone allows, usually a refusal, so that the body need not be
// read. An empty result means that the request has to go through handle() with its body, where the
// checks run again from the start.
std::optional<HttpResponse> VornelApi::check_head(const HttpRequest& request) noexcept {
    // Without a body there is nothing to spare: the request takes the ordinary way.
    const std::string* length = request.header("Content-Length");
    // A body sent in chunks has no length, so Transfer-Encoding alone already counts as having
    // one.
    if (!request.header("Transfer-Encoding") && (!length || trim(*length) == "0")) return std::nullopt;
    try {
        return handle_no_cache(request, percent_decode(request.raw_path()), true);
    } catch (...) {
        return std::nullopt;  // the whole request then meets the same failure and its 500
    }
}

std::optional<HttpResponse> VornelApi::handle_no_cache(const HttpRequest& request, const std::string& path,
                                                       bool head_only) {
    std::optional<HttpResponse> r;
    // The host check: a page of another site that resolves its own name to 127.0.0.1 (DNS
    // rebinding) sends its own name here.
    const std::string* host = request.header("Host");
    const std::string port = std::to_string(_port.load());
    // Host names ignore case. A missing header becomes an empty text, which equals none of the
    // accepted names and is refused.
    const std::string h = host ? lower(trim(*host)) : std::string();
    // Browsers leave the port out of Host only when it is 80, the default for HTTP. On port 8080
    // "localhost:8080" passes and "localhost" alone does not.
    if (h == std::string(HOST) + ":" + port || h == "localhost:" + port ||
        (port == "80" && (h == HOST || h == "localhost")))
        r = handle_cors(request, path, head_only);
    else
        r = detail(400, "Invalid host header");
    // Set on the way out, so refusals and redirects below /ui carry it as well as the files.
    if (r && path.rfind("/ui", 0) == 0) r->set_header("Cache-Control", "no-store");
    return r;
}

bool VornelApi::own_origin(const std::string& origin) const {
    const std::string port = std::to_string(_port.load());
    return origin == std::string("http://") + HOST + ":" + port || origin == "http://localhost:" + port;
}

std::optional<HttpResponse> VornelApi::handle_cors(const HttpRequest& request, const std::string& path,
                                                   bool head_only) {
    const std::string* origin = request.header("Origin");
    // False as well when there is no Origin header. Such a request is not refused for its origin;
    // the token check in run() still applies to it.
    const bool own = origin && own_origin(*origin);
    static const char* ALLOW_METHODS = "DELETE, GET, HEAD, POST";
    // All three signs are needed for a preflight. Any other OPTIONS request goes on to the routes.
    if (request.method == "OPTIONS" && origin && request.header("Access-Control-Request-Method")) {
        // A preflight: answered here, never by a handler.
        if (!own) return detail(400, "Disallowed CORS origin");
        const std::string wanted = trim(*request.header("Access-Control-Request-Method"));
        if (wanted != "GET" && wanted != "POST" && wanted != "DELETE" && wanted != "HEAD")
            return detail(400, "Disallowed CORS method");
        if (const std::string* hs = request.header("Access-Control-Request-Headers")) {
            std::stringstream ss(*hs);
            for (std::string item; std::getline(ss, item, ',');) {
                const std::string name = lower(trim(item));
                // The token header has to be on this list, because a browser asks before it sends
                // a header of the page's own making. Empty items, as a trailing comma leaves them,
                // are passed over.
                if (!name.empty() && name != "content-type" && name != lower(TOKEN_HEADER) && name != "accept" &&
                    name != "accept-language" && name != "content-language")
                    return detail(400, "Disallowed CORS headers");
            }
        }
        HttpResponse r;
        r.status = 200;
        r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        r.body = "OK";
        r.set_header("Access-Control-Allow-Origin", *origin);
        r.set_header("Access-Control-Allow-Methods", ALLOW_METHODS);
        r.set_header("Access-Control-Allow-Headers", std::string("Content-Type, ") + TOKEN_HEADER);
        // In seconds: the browser may reuse this answer for ten minutes before it asks again.
        r.set_header("Access-Control-Max-Age", "600");
        r.set_header("Vary", "Origin");
        return r;
    }
    std::optional<HttpResponse> r;
    const bool safe_method = request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS";
    // A foreign page's GET goes on to the routes, but without Access-Control-Allow-Origin the
    // browser does not let that page read the reply. Methods that can change something are stopped
    // here, before a handler runs.
    if (origin && !own && !safe_method)
        r = detail(403, "Cross-origin request refused");
    else
        r = route(request, path, head_only);
    // Refusals from the routes get the header too; without it the page could not read the reason.
    // Vary keeps a cache from giving one origin's reply to another.
    if (own && r) {
        r->set_header("Access-Control-Allow-Origin", *origin);
        r->set_header("Vary", "Origin");
    }
    return r;
}

std::optional<HttpResponse> VornelApi::route(const HttpRequest& request, const std::string& path, bool head_only) {
    const std::vector<std::string> segs = split_path(path);
    std::vector<std::string> allowed;
    for (const Route& r : _routes) {
        if (r.segments.size() != segs.size()) continue;
        std::map<std::string, std::string> params;
        bool match = true;
        for (std::size_t i = 0; i < segs.size() && match; ++i) {
            const std::string& want = r.segments[i];
            // A segment in braces matches any text that is not empty and stores it under the name
            // between them; the size test makes a bare "{}" an ordinary segment.
            if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
                if (segs[i].empty()) match = false;
                else params[want.substr(1, want.size() - 2)] = segs[i];
            } else if (want != segs[i]) {
                match = false;
            }
        }
        if (!match) continue;
        if (r.method != request.method) {
            // The search goes on, since a later route may have the same path and the right method.
            // PUT on /api/projects/x collects GET, POST and DELETE and ends as a 405 that lists
            // them.
            allowed.push_back(r.method);
            continue;
        }
        return run(r, request, std::move(params), head_only);
    }
    // Comes before the 405 below, so that HEAD on the index, which is registered for GET only,
    // still gets an answer from static_file().
    if (path == "/ui" || path.rfind("/ui/", 0) == 0) {
        if (head_only) return std::nullopt;
        return static_file(request, path);
    }
    if (!allowed.empty()) {
        HttpResponse r = detail(405, "Method Not Allowed");
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        r.set_header("Allow", allow);
        return r;
    }
    return detail(404, "Not Found");
}

std::optional<HttpResponse> VornelApi::run(const Route& r, const HttpRequest& request,
                                           std::map<std::string, std::string> params, bool head_only) {
    const bool api = r.segments.size() >= 1 && r.segments[0] == "api";
    if (api) {
        const std::string* token = request.header(TOKEN_HEADER);
        // With no token configured everything under /api is refused; otherwise an empty header
        // would equal the empty token. Paths under /ui need none, because the browser must load
        // the page before the page can send a token.
        if (!token || _options.token.empty() || !constant_time_equal(*token, _options.token))
            return detail(401, "Missing or wrong access token: open the designer from Vornel itself");
    }
    // A plain HTML form cannot send this type, and a script on another site needs a preflight for
    // it.
    if (r.model && !is_json_content_type(request.header("Content-Type")))
        return detail(415, "Content-Type must be application/json");
    // Everything that the header alone can refuse has been refused: the body may come.
    if (head_only) return std::nullopt;
    // Problems are collected rather than thrown one by one, so one reply can name several. `loc`
    // tells the page where each of them lies.
    Json errors = Json::array();
    for (const auto& [name, value] : params)
        if (!valid_utf8(value))
            errors.push_back(Json{{"type", "string_unicode"}, {"loc", Json::array({"path", name})},
                                  {"msg", "Input should be a valid string, unable to parse raw data as a unicode string"}});
    // `params` is empty after this move, so its values have to be checked before.
    Context ctx{request, nullptr, std::move(params)};
    if (r.model) {
        const std::string_view body = request.body;
        // A body of nothing but blanks is reported as missing, not as broken JSON.
        if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            errors.push_back(Json{{"type", "missing"}, {"loc", Json::array({"body"})}, {"msg", "Field required"}});
        } else {
            try {
                const Json parsed = json_loads(body);
                // Measured before validate_model() sees the value, so a deeper body goes no
                // further. A depth equal to the limit still passes.
                if (nesting_depth(parsed) > MAX_BODY_NESTING)
                    errors.push_back(Json{{"type", "too_deeply_nested"},
                                          {"loc", Json::array({"body"})},
                                          {"msg", "Objects and arrays nest deeper than a label can hold (at most " +
                                                      std::to_string(MAX_BODY_NESTING) + " levels)"}});
                else
                    ctx.body = validate_model(*r.model, parsed, Json::array({"body"}), errors);
            } catch (const JsonParseError& e) {
                errors.push_back(Json{{"type", "json_invalid"},
                                      {"loc", Json::array({"body", static_cast<std::int64_t>(e.position())})},
                                      {"msg", "JSON decode error"},
                                      {"ctx", Json{{"error", e.msg()}}}});
            }
        }
    }
    // A handler runs only when there are no errors, which is why the handlers above read members
    // of the checked body without testing for them.
    if (!errors.empty()) return json_response(422, Json{{"detail", errors}});
    try {
        return r.handler(ctx);
    } catch (const HttpError& e) {
        // Only HttpError is caught here; another exception rises to handle() and its 500.
        return detail(e.status(), e.what());
    }
}

HttpResponse VornelApi::ui_index() {
    // Read anew for each request, so a changed page shows without a restart.
    std::string html = read_whole(_frontend_dir / "index.html");
    // The reply declares UTF-8, so a file in another encoding is refused, and handle() makes a 500
    // of it.
    if (!valid_utf8(html)) throw std::runtime_error("index.html is not UTF-8");
    // With version 1700 the text "app.js" in its quotes becomes "app.js?v=1700". The quotes are
    // part of the search, so a longer name that merely ends in app.js is left alone.
    for (const char* name : {"app.js", "style.css"})
        replace_all(html, std::string("\"") + name + "\"", std::string("\"") + name + "?v=" + _asset_version + "\"");
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // The index must not be cached: an old copy would go on naming the old version of the script
    // and the style sheet.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = std::move(html);
    return r;
}

HttpResponse VornelApi::static_file(const HttpRequest& request, const std::string& path) {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = detail(405, "Method Not Allowed");
        r.set_header("Allow", "GET, HEAD");
        return r;
    }
    // Answers with the folder's own 404 page if there is one, otherwise with the JSON form.
    auto not_found = [&]() {
        const fs::path page = _frontend_dir / "404.html";
        std::error_code ec;
        if (fs::is_regular_file(page, ec)) {
            HttpResponse r;
            r.status = 404;
            r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            r.body = read_whole(page);
            return r;
        }
        return detail(404, "Not Found");
    };
    // Cuts off "/ui/": "/ui/app.js" gives "app.js". "/ui" is shorter than the cut and substr()
    // would throw, so it gives an empty text like "/ui/", which stands for the folder itself.
    const std::string rel = path.size() > 4 ? path.substr(4) : std::string();
    // The path is decoded by now, so these characters can arrive as %00 and %5C. A NUL would end
    // the name early in the system's file calls, and a backslash separates folders on Windows.
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return not_found();
    for (const auto& seg : split_path("/" + rel))
        if (seg == "..") return not_found();
    std::error_code ec;
    // Going through u8string makes the bytes count as UTF-8 on each platform; Windows would
    // otherwise read them in its code page. weakly_canonical() resolves links and also accepts a
    // path that does not exist, which is_regular_file() sorts out below.
    fs::path target = fs::weakly_canonical(_frontend_dir / fs::path(std::u8string(rel.begin(), rel.end())), ec);
    if (ec) return not_found();
    // Whatever the path (links included), it must stay inside the page's folder.
    const auto [fe, te] = std::mismatch(_frontend_dir.begin(), _frontend_dir.end(), target.begin(), target.end());
    // The target is inside when all parts of the folder's path stand at its front. Comparing parts
    // instead of text keeps a neighbour out: a folder named "ui" is no prefix of "ui2". It also
    // catches a `rel` that begins with a slash, which replaces the folder in the join above.
    if (fe != _frontend_dir.end()) return not_found();
    if (fs::is_directory(target, ec)) {
        // Without the final slash the browser would resolve the page's relative links one level
        // too high. The raw path is used so that its escapes survive, and the query is kept:
        // /ui?v=5 leads to /ui/?v=5.
        if (path.back() != '/') {
            HttpResponse r;
            r.status = 307;
            std::string location = std::string(request.raw_path()) + "/";
            if (!request.query().empty()) location += "?" + std::string(request.query());
            r.set_header("Location", location);
            return r;
        }
        target /= "index.html";
    }
    // Turns away a folder without an index.html, and also pipes and devices, whose reading might
    // not end.
    if (!fs::is_regular_file(target, ec)) return not_found();
    const auto size = fs::file_size(target);
    const auto mtime = fs::last_write_time(target);
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it becomes a date.
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    const std::time_t secs = std::chrono::system_clock::to_time_t(sys);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    char etag[64];
    // Time in nanoseconds and size, both in hex: 255 and 16 give "ff-10" with its quotes. The
    // finer time tells two saves within one second apart, which Last-Modified cannot do.
    std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(ns),
                  static_cast<unsigned long long>(size));
    const std::string last_modified = http_date(secs);
    HttpResponse r;
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Last-Modified", last_modified);
    const std::string* inm = request.header("If-None-Match");
    const std::string* ims = request.header("If-Modified-Since");
    bool current = false;
    // When both headers are present If-None-Match decides alone, as HTTP asks, since the tag is
    // more exact than the date.
    if (inm) {
        std::stringstream ss(*inm);
        for (std::string t; std::getline(ss, t, ',');) {
            std::string v = trim(t);
            // The mark of a weak tag is dropped before comparing, so W/"ff-10" matches "ff-10". A
            // star matches whatever the file's tag is.
            if (v.rfind("W/", 0) == 0) v = v.substr(2);
            if (v == etag || v == "*") current = true;
        }
    } else if (ims) {
        // Compared as text, not as a time: a date other than the one sent with the file, even a
        // later one, gets the whole file.
        current = trim(*ims) == last_modified;
    }
    if (current) {
        // The browser keeps its copy, so there is no body; the tag and the date are already in the
        // headers.
        r.status = 304;
        return r;
    }
    // Taken from the target rather than the request, so a folder answered with its index.html is
    // sent as HTML.
    r.headers.emplace_back("Content-Type", content_type_for(target));
    r.body = read_whole(target);
    return r;
}

}  // namespace velquor::backend
