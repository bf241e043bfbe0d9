// The tag context: every name a brief expression may use, with I/O aliases and actuator sides.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/device_tags.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

namespace {

struct StandardTag {
    const char* name;
    const char* type;
};
constexpr std::array<StandardTag, 10> STANDARD_TAGS{{{"HMI_CMD.Auto_Mode", "BOOL"},
                                                     {"HMI_CMD.Man_Mode", "BOOL"},
                                                     {"HMI_CMD.Start", "BOOL"},
                                                     {"HMI_CMD.Stop", "BOOL"},
                                                     {"HMI_CMD.Reset", "BOOL"},
                                                     {"STATUS.Auto_Mode", "BOOL"},
                                                     {"STATUS.Man_Mode", "BOOL"},
                                                     {"STATUS.Any_Alarm", "BOOL"},
                                                     {"STATUS.Ready", "BOOL"},
                                                     {"STATUS.Mode_No", "DINT"}}};

// The words after "<actuator>." that name a side; there is no word for "off".
const char* act_side(std::string_view lower_word) {
    static const std::unordered_map<std::string_view, const char*> table{
        {"a", "A"},   {"ext", "A"},     {"extend", "A"},    {"extended", "A"}, {"fwd", "A"},
        {"forward", "A"}, {"on", "A"},  {"b", "B"},         {"ret", "B"},      {"retract", "B"},
        {"retracted", "B"}, {"rev", "B"}, {"reverse", "B"}};
    const auto it = table.find(lower_word);
    return it == table.end() ? nullptr : it->second;
}

bool spare_row(std::string_view name) {
    static const PyRegex re("^spare[_ ]*\\d+$", re_flags::IGNORECASE);
    return re.match(name).has_value();
}

bool ident_ok(std::string_view name) {
    static const PyRegex re("^[A-Za-z_]\\w*$");
    return re.match(name).has_value();
}

// A text key trimmed; absent reads as "".
std::string trimmed_key(const Json& map, std::string_view key) { return std::string(py_strip(text_key(map, key))); }

// Python's lower(): ASCII words, nearly all of them, without the Unicode tables.
std::string lower_key(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) return py_lower(s);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool is_io_kind(std::string_view kind) { return kind == "DI" || kind == "DO" || kind == "AI" || kind == "AO"; }

}  // namespace

void TagContext::add(const Entry& entry) { by.try_emplace(lower_key(entry.name), entry); }

void TagContext::add_alias(std::string_view alias_text, const std::string& full_name) {
    const std::string k = lower_key(alias_text);
    if (k.empty()) return;
    // Kept where a full name holds the key too: a word written exactly as the alias names the
    // alias's tag, not the full name's in another letter case.
    if (const auto e = by.find(k); e != by.end() && e->second.name == alias_text) return;
    auto& claimed = claims[k];
    if (std::none_of(claimed.begin(), claimed.end(), [&](const auto& c) { return c.first == alias_text && c.second == full_name; }))
        claimed.emplace_back(std::string(alias_text), full_name);
}

TagContext::Found TagContext::lookup(std::string_view word) const {
    const std::string k = lower_key(word);
    auto e = by.find(k);
    if (const auto c = claims.find(k); c != claims.end()) {
        // Every tag the word names without letter case: the full name's first, then the aliases'.
        // (spelling, full name) per tag, its first spelling kept.
        std::vector<std::pair<std::string, std::string>> tags;
        const auto named = [&](const std::string& text, const std::string& full) {
            if (std::none_of(tags.begin(), tags.end(), [&](const auto& t) { return t.second == full; })) tags.emplace_back(text, full);
        };
        if (e != by.end()) named(e->second.name, e->second.name);
        for (const auto& [text, full] : c->second) named(text, full);
        if (tags.size() > 1) {
            // Of the names that differ only in letter case, the one written exactly: a full name
            // first, then an alias; a word that writes none of them exactly names no one of them.
            std::vector<std::string> exact;
            if (e != by.end() && e->second.name == word) exact.push_back(e->second.name);
            if (exact.empty())
                for (const auto& [text, full] : c->second)
                    if (text == word && std::find(exact.begin(), exact.end(), full) == exact.end()) exact.push_back(full);
            if (exact.size() == 1) {
                e = by.find(lower_key(exact.front()));
            } else {
                bool all_io = true, one_spelling = true;
                std::vector<std::string> listed;
                for (const auto& [text, full] : tags) {
                    const auto entry = by.find(lower_key(full));
                    all_io = all_io && entry != by.end() && !entry->second.io.empty();
                    one_spelling = one_spelling && text == tags.front().first;
                    listed.push_back(text == full ? full : text + " (tag " + full + ")");
                }
                const std::string w(word);
                if (all_io && (one_spelling || !exact.empty()))
                    return {nullptr, w + " is in more than one I/O group. Write it with its group, e.g. INPUTS." + w};
                if (!exact.empty())
                    return {nullptr, w + " names more than one tag: " + py_join(", ", exact) + "; write it with its group"};
                return {nullptr, w + " names more than one tag, in other letter cases: " + py_join(", ", listed) +
                                     "; write it in the letter case of the one meant"};
            }
        } else if (e == by.end()) {
            e = by.find(lower_key(tags.front().second));
        }
    }
    if (e == by.end()) {
        // "<actuator>.<side word>": the part after the last dot is ASCII letters only.
        const std::size_t dot = word.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && dot + 1 < word.size()) {
            const std::string_view head = word.substr(0, dot), tail = word.substr(dot + 1);
            bool letters = head.find('\n') == std::string_view::npos;
            for (const char c : tail) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            if (letters) {
                std::string side_word(tail);
                for (char& c : side_word) c = static_cast<char>(c | 0x20);
                if (const char* side = act_side(side_word)) e = by.find(lower_key(std::string(head) + "." + side));
            }
        }
    }
    return {e == by.end() ? nullptr : &e->second, std::nullopt};
}

std::pair<std::string, std::optional<std::string>> TagContext::io_tag(std::string_view cell, char direction) const {
    const std::string w(py_strip(cell));
    if (w.empty()) return {"", std::nullopt};
    Found found;
    std::string dotless = w;
    for (char& c : dotless)
        if (c == '.') c = '_';
    if (ident_ok(dotless)) found = lookup(w);
    if (found.problem) return {"", found.problem};
    const Entry* e = found.entry;
    if (!e || e->io.empty()) return {"", w + " is not in the I/O list"};
    if (e->io.size() < 2 || e->io[1] != direction) {
        const bool want_out = direction == 'O';
        return {"", e->name + " is an " + (want_out ? "input" : "output") + "; expected an " +
                        (want_out ? "output" : "input")};
    }
    return {e->name, std::nullopt};
}

TagContext build_context(const Json& brief, const Json& extra_tags, const ReservedNames* reserved) {
    TagContext ctx;
    const Json& tags = map_key(brief, "tags");
    const std::string cs = text_key(tags, "case_style");

    // I/O points, with their I/O-list name and bare member as aliases.
    // The kept rows are copied once, into the brief io_points reads (an initializer list would
    // copy them twice more).
    // When every row is kept (the usual list), the brief is read in place: a copy of a large
    // I/O list costs as much as the list.
    const Json& rows = list_key(map_key(brief, "io"), "io_list");
    std::size_t kept_rows = 0;
    for (const Json& row : rows) {
        if (!row.is_object()) throw BriefTypeError("an I/O row must be a map");
        if (is_io_kind(py_upper(py_strip(text_key(row, "kind")))) && !io_row_untagged(row, cs)) ++kept_rows;
    }
    const bool in_place = kept_rows == rows.size() && brief.is_object() && brief.contains("tags") &&
                          brief["tags"].is_object() && brief.contains("io") && brief["io"].is_object();
    Json subset = Json::object();
    if (!in_place) {
        subset["tags"] = tags;
        // The devices name the points' prefixes.
        if (const Json* devices = find_key(map_key(brief, "io"), "devices")) subset["io"]["devices"] = *devices;
        Json& list = subset["io"]["io_list"] = Json::array();
        for (const Json& row : rows)
            if (is_io_kind(py_upper(py_strip(text_key(row, "kind")))) && !io_row_untagged(row, cs)) list.push_back(row);
    }
    const Json& kept = in_place ? rows : subset["io"]["io_list"];
    const std::vector<IoPoint> points = io_points(in_place ? brief : subset);
    for (std::size_t i = 0; i < points.size() && i < kept.size(); ++i) {
        const IoPoint& p = points[i];
        ctx.add(Entry(p.tag, p.data_type, p.kind, p.kind.size() > 1 && p.kind[1] == 'O'));
        const std::string nm = trimmed_key(kept[i], "tag");
        if (spare_row(nm)) continue;
        // A point an ST word renamed is still found by the brief's own name, with its group too.
        const std::string own = p.own.empty() ? std::string() : p.tag.substr(0, p.tag.find('.') + 1) + p.own;
        for (const std::string* text : {&nm, &p.member, &own})
            if (ident_ok(*text) || (text == &own && !own.empty())) ctx.add_alias(*text, p.tag);
    }

    for (const auto& [name, type] : STANDARD_TAGS) ctx.add(Entry(name, type));

    // Renamed names stay reachable by what the brief calls them (the aliases come after every
    // full name of their source, so none hides one).
    std::vector<std::pair<std::string, std::string>> own_names;
    const BriefNames names = brief_names(brief, reserved);
    std::size_t index = 0;
    for (const Json& seq : list_key(map_key(brief, "sequences"), "items")) {
        const std::string& sn = names.sequences[index];
        // The sequence's name as the brief gives it: before the build renamed it, and before an ST
        // word gave it a "_".
        std::vector<std::string> own{names.plain[index]};
        if (seq.is_object()) {
            std::string text = name_text(find_key(seq, "name"));
            if (text.empty()) text = "Sequence_" + std::to_string(index + 1);
            own.push_back(ident(member(text, "Title_Snake")));
        }
        ++index;
        ctx.add(Entry(sn + ".Step", "DINT", {}, false));
        for (const std::string& o : own)
            if (o != sn) own_names.emplace_back(o + ".Step", sn + ".Step");
        for (const Json& step : list_key(seq, "steps")) {
            const std::string name = step.is_object() ? text_key(step, "name") : std::string();
            if (py_strip(name).empty()) continue;
            const std::string st = step_name(name);
            ctx.add(Entry(sn + "_STEP." + st, "BOOL", {}, false));
            const std::string plain_step = ident(member(name, "Title_Snake", 30));
            for (const std::string& o : own)
                for (const std::string* m : {&st, &plain_step})
                    if (o != sn || *m != st) own_names.emplace_back(o + "_STEP." + *m, sn + "_STEP." + st);
        }
    }

    const Json& recipes = map_key(brief, "recipes");
    if (present(recipes, "enabled") || present(recipes, "params")) {
        std::unordered_set<std::string> params;  // in lower case, as the build names them apart
        for (const Json& param : list_key(recipes, "params")) {
            if (!param.is_object()) throw BriefTypeError("a recipe parameter must be a map");
            const std::string name = text_key(param, "name");
            if (py_strip(name).empty()) continue;
            const std::string plain = member(name, cs);
            std::string m = st_identifier(plain);
            while (params.contains(lower_ascii(m))) m += "_2";
            params.insert(lower_ascii(m));
            ctx.add(Entry("RECIPE." + m, text_key(param, "data_type", "REAL")));
            if (m != plain) own_names.emplace_back("RECIPE." + plain, "RECIPE." + m);
        }
    }

    // In lower case, as the build names them apart; the devices' communication alarms first.
    std::unordered_set<std::string> alarm_names;
    for (const DeviceName& d : device_names(brief))
        if (!d.name.empty()) alarm_names.insert(lower_ascii(st_identifier(sanitize_device_prefix(d.name) + "_Comm_Fail")));
    for (const Json& alarm : list_key(map_key(brief, "alarms"), "items")) {
        if (!alarm.is_object()) throw BriefTypeError("an alarm must be a map");
        std::string msg = text_key(alarm, "message");
        if (msg.empty()) msg = text_key(alarm, "trigger");
        msg = std::string(py_strip(msg));
        if (msg.empty()) continue;
        const std::string plain = member(msg, "Title_Snake", 32);
        std::string m = st_identifier(plain);
        while (alarm_names.count(lower_ascii(m))) m += "_2";
        alarm_names.insert(lower_ascii(m));
        ctx.add(Entry("ALARMS." + m, "BOOL"));
        if (m != plain) own_names.emplace_back("ALARMS." + plain, "ALARMS." + m);
    }

    for (const Json& tag : list_key(tags, "tags")) {
        if (!tag.is_object()) throw BriefTypeError("a brief tag must be a map");
        const std::string name = trimmed_key(tag, "name");
        if (name.empty()) continue;
        const std::string full = names.tag(name);
        ctx.add(Entry(full, text_key(tag, "data_type", "BOOL")));
        if (full != name) own_names.emplace_back(name, full);
    }
    for (const auto& [own, full] : own_names) ctx.add_alias(own, full);

    if (extra_tags.is_object()) {
        for (const auto& [name, type] : extra_tags.items()) {
            std::string t = name_text(&type);
            ctx.add(Entry(name, t.empty() ? "BOOL" : t));
        }
    } else if (!extra_tags.is_null()) {
        throw BriefTypeError("extra tags must be a map of tag name to data type");
    }

    // Actuator sides, their cells resolved against every name gathered so far.
    for (const Json& act : list_key(map_key(brief, "actuators"), "items")) {
        const std::string n = actuator_name(act);
        if (n.empty()) continue;
        for (const char* side : {"A", "B"}) {
            const std::string lower_side = side[0] == 'A' ? "a" : "b";
            const std::string out_text = trimmed_key(act, "out_" + lower_side);
            const std::string fb_text = trimmed_key(act, "fb_" + lower_side);
            if (side[0] == 'B' && out_text.empty() && fb_text.empty()) continue;
            Entry e{n + "." + side, "BOOL"};
            e.actuator = n;
            e.side = side;
            e.out = ctx.io_tag(out_text, 'O').first;
            e.fb = ctx.io_tag(fb_text, 'I').first;
            e.out_text = out_text;
            e.fb_text = fb_text;
            ctx.add(e);
        }
    }
    return ctx;
}

}  // namespace velquor::brief
