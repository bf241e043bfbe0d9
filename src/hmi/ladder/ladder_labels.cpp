#include "hmi/ladder/ladder_labels.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QMenu>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

// The value under `key` as Python's str() shows it; `fallback` when absent or null.
std::string shown(const Json& node, const char* key, std::string_view fallback = {}) {
    if (!node.is_object()) return std::string(fallback);
    const auto it = node.find(key);
    if (it == node.end() || it->is_null()) return std::string(fallback);
    if (it->is_string()) return it->get<std::string>();
    return value_to_text(*it);
}

std::string node_type(const Json& node) { return node.is_object() ? shown(node, "type") : std::string(); }

std::string or_placeholder(std::string text, const char* placeholder) {
    return text.empty() ? placeholder : text;
}

// printf's %g, which C++ gives without the locale: Qt sets LC_NUMERIC from the environment,
// and a comma locale would write "0,25".
std::string percent_g(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// A timer's preset in seconds; a preset that is no number is shown as stored.
std::string preset_seconds(const Json& out) {
    const auto it = out.find("preset_ms");
    if (it == out.end() || it->is_null()) return percent_g(0.0);
    if (it->is_boolean()) return percent_g(it->get<bool>() ? 0.001 : 0.0);
    if (it->is_number()) return percent_g(it->get<double>() / 1000.0);
    return shown(out, "preset_ms");
}

std::u32string to_code_points(std::string_view text) {
    const std::string valid = utf8_decode_replacing(text);
    std::u32string out;
    out.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) out.push_back(next_utf8(valid, pos));
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) append_utf8(out, c);
    return out;
}

bool is_blank(std::u32string_view chunk) {
    return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return is_py_whitespace(c); });
}

// textwrap's own white space: the ASCII six, each of which becomes a space.
bool is_wrap_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r'; }

}  // namespace

// ---- Labels ---------------------------------------------------------------------------------

// A name on a rung shows as every dialog shows a stored name: a right-to-left override in a tag
// name must not paint it as another tag.
static std::string shown_tag(const Json& node, const char* key) { return visible_name(shown(node, key)); }

std::string _leaf_label_text(const Json& node) {
    const std::string type = node_type(node);
    if (type == "contact") return or_placeholder(shown_tag(node, "tag"), "(no tag)");
    if (type == "fb_bit") return shown_tag(node, "instance") + "." + shown(node, "field", "Q");
    if (type == "compare") return shown_tag(node, "tag1") + " " + shown(node, "opr", "=") + " " + shown_tag(node, "tag2");
    if (type == "raw") return or_placeholder(shown(node, "text"), "(empty)");
    return "?";
}

std::string _coil_label_text(const Json& out) { return or_placeholder(shown_tag(out, "tag"), "(no tag)"); }

std::string _output_label(const Json& out) {
    const std::string type = node_type(out);
    if (type == "timer")
        return shown(out, "fb_type", "TON") + "  " + shown_tag(out, "instance") + "  PT=" + preset_seconds(out) + "s";
    if (type == "counter") {
        std::string text = shown(out, "fb_type", "CTU") + "  " + shown_tag(out, "instance") + "  PV=" + shown(out, "preset", "0");
        const std::string acc = shown_tag(out, "acc_tag");
        if (!acc.empty()) text += "  ACC=" + acc;
        return text;
    }
    if (type == "motion") {
        std::string text = shown(out, "fb_type", "MC_Power") + "  " + shown_tag(out, "instance") + "  Axis=" +
                           shown_tag(out, "axis_name");
        // The parameters shown follow the stored type only: a box without one shows none.
        const std::string fb_type = shown(out, "fb_type");
        if (fb_type == "MC_MoveAbsolute" || fb_type == "MC_MoveRelative")
            text += "  Pos=" + shown(out, "position") + "  Vel=" + shown(out, "velocity");
        else if (fb_type == "MC_MoveVelocity")
            text += "  Vel=" + shown(out, "velocity");
        return text;
    }
    if (type == "raw_st") {
        const std::string raw = shown(out, "text");
        const std::u32string text = to_code_points(py_strip(utf8_decode_replacing(raw)));
        if (text.empty()) return "ST: (empty)";
        return "ST: " + to_utf8(std::u32string_view(text).substr(0, 40));
    }
    return "?";
}

// ---- Hard wrap ------------------------------------------------------------------------------

std::string wrap_label_chars(std::string_view text, int chars_per_line) {
    if (text.empty()) return std::string(text);
    const std::size_t width = static_cast<std::size_t>(std::max(1, chars_per_line));

    // Tabs to the next multiple of eight columns (a line break starts a new column count), then
    // every white space character as one space.
    std::u32string flat;
    std::size_t column = 0;
    for (const char32_t c : to_code_points(text)) {
        if (c == U'\t') {
            const std::size_t n = 8 - column % 8;
            flat.append(n, U' ');
            column += n;
            continue;
        }
        column = (c == U'\n' || c == U'\r') ? 0 : column + 1;
        flat.push_back(is_wrap_space(c) ? U' ' : c);
    }

    // Chunks: runs of spaces and runs of everything else, taken from the back.
    std::vector<std::u32string> chunks;
    for (std::size_t i = 0; i < flat.size();) {
        const bool space = flat[i] == U' ';
        std::size_t j = i;
        while (j < flat.size() && (flat[j] == U' ') == space) ++j;
        chunks.emplace_back(flat.substr(i, j - i));
        i = j;
    }
    std::reverse(chunks.begin(), chunks.end());

    std::vector<std::u32string> lines;
    while (!chunks.empty()) {
        std::vector<std::u32string> line;
        std::size_t len = 0;
        if (!lines.empty() && is_blank(chunks.back())) chunks.pop_back();
        while (!chunks.empty() && len + chunks.back().size() <= width) {
            len += chunks.back().size();
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        // A word longer than a whole line fills what is left of this one.
        if (!chunks.empty() && chunks.back().size() > width) {
            const std::size_t room = width - len;
            line.push_back(chunks.back().substr(0, room));
            chunks.back().erase(0, room);
        }
        if (!line.empty() && is_blank(line.back())) line.pop_back();
        if (!line.empty()) {
            std::u32string joined;
            for (const auto& piece : line) joined += piece;
            lines.push_back(std::move(joined));
        }
    }
    if (lines.empty()) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += to_utf8(lines[i]);
    }
    return out;
}

QString _wrap_symbol_label(const QString& text, const QFont& font, int width_px) {
    if (text.isEmpty()) return text;
    int char_w = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
    if (char_w <= 0) char_w = 1;
    return to_qstring(wrap_label_chars(to_std(text), std::max(3, width_px / char_w)));
}

SymbolLabelLook symbol_label_look(const QString& text, const QFont& font, int width_px) {
    SymbolLabelLook look{text, font};
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty() || width_px <= 0) return look;
    const double room = width_px;
    // Words joined while the line fits at the given size; a word wider than the room has a line
    // of its own.
    const QFontMetricsF given(font);
    QStringList lines;
    for (const QString& word : words) {
        if (!lines.isEmpty() && given.horizontalAdvance(lines.back() + u' ' + word) <= room)
            lines.back() += u' ' + word;
        else
            lines << word;
    }
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, given.horizontalAdvance(line));
    if (widest > room && font.pointSizeF() > 0) {
        // A hair under the exact ratio: glyphs are placed on whole pixels.
        const double scaled = font.pointSizeF() * room / widest * 0.97;
        look.font.setPointSizeF(std::max(SYMBOL_LABEL_MIN_PT, scaled));
        const QFontMetricsF smaller(look.font);
        for (QString& line : lines)
            if (smaller.horizontalAdvance(line) > room) line = smaller.elidedText(line, Qt::ElideMiddle, room);
    }
    look.text = lines.join(u'\n');
    return look;
}

// ---- Tag scan and cross reference -----------------------------------------------------------

std::vector<std::string> _referenced_tags(const Json& obj, const std::set<std::string>& known) {
    static const PyRegex token_re(TAG_TOKEN_PATTERN);
    std::vector<std::string> out;
    const auto add = [&out](std::string name) {
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (!obj.is_object()) return out;
    const auto tag = obj.find("tag");
    if (tag != obj.end() && tag->is_string()) add(std::string(py_strip(utf8_decode_replacing(tag->get<std::string>()))));
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        if (key == "tag" || !it->is_string() || kind_in(NON_TAG_KEYS, key)) continue;
        const std::string value = utf8_decode_replacing(it->get<std::string>());
        try {
            for (const PyMatch& m : token_re.finditer(value)) {
                std::string candidate = m.str();
                while (!candidate.empty() && !known.count(candidate)) {
                    const auto dot = candidate.rfind('.');
                    candidate = dot == std::string::npos ? std::string() : candidate.substr(0, dot);
                }
                add(std::move(candidate));
            }
        } catch (const std::exception&) {
            // A text the matcher gives up on mentions nothing it could offer.
        }
    }
    return out;
}

void _add_cross_reference_actions(QMenu* menu, CrossReferenceContext& ctx, const Json& obj) {
    if (!menu || !ctx.can_cross_reference()) return;
    const std::vector<std::string> tags = _referenced_tags(obj, ctx.known_tag_names());
    if (tags.empty()) return;
    if (!menu->actions().isEmpty()) menu->addSeparator();
    const auto add_entry = [&ctx](QMenu* into, const QString& text, const std::string& tag) {
        QAction* action = into->addAction(text);
        QObject::connect(action, &QAction::triggered, into, [&ctx, tag] { ctx.open_cross_reference(tag); });
    };
    if (tags.size() == 1) {
        add_entry(menu, QStringLiteral("Cross Reference '") + to_qstring(tags.front()) + QStringLiteral("'\u2026"),
                  tags.front());
        return;
    }
    QMenu* sub = menu->addMenu(QStringLiteral("Cross Reference"));
    for (const std::string& tag : tags) add_entry(sub, to_qstring(tag) + QStringLiteral("\u2026"), tag);
}

}  // namespace velquor::ladder
