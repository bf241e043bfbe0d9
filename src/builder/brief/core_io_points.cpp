// The brief's I/O list as I/O points: tag, data type, description and per-kind index.
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/device_tags.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "core/tag_value.h"

namespace velquor::brief {

namespace {

struct KindInfo {
    const char* kind;
    const char* group;
    const char* data_type;
};
constexpr std::array<KindInfo, 4> KINDS{{{"DI", "INPUTS", "BOOL"},
                                         {"DO", "OUTPUTS", "BOOL"},
                                         {"AI", "INPUTS_ANALOG", "REAL"},
                                         {"AO", "OUTPUTS_ANALOG", "REAL"}}};

const PyRegex& spare_re() {
    static const PyRegex re("^spare[_ ]*(\\d+)$", re_flags::IGNORECASE);
    return re;
}

std::string io_row_text(const Json& row, const char* key) {
    const Json* v = find_key(row, key);
    if (is_absent(v)) return {};
    if (!v->is_string()) throw BriefTypeError(std::string("I/O row field '") + key + "' must be text");
    return v->get<std::string>();
}

// A name is free when no point of the list has it yet; the prefixed form is tried with "_2",
// "_3" and so on after it, so a third row of one name never shares a tag with the second.
// Names only ever become used, so the search for a prefixed form resumes where the last one for
// that form stopped: a list repeating one name many thousand times stays linear.
class FreeNames {
public:
    // Names are held in lower case: ST names ignore letter case ("Pump" and "PUMP" meet).
    std::string take(const std::string& group, const std::string& member, const std::string& prefix) {
        const auto key = [&](const std::string& m) { return lower_ascii(group + "." + m); };
        std::string chosen = member;
        if (_used.count(key(member))) {
            const std::string base = prefix + "_" + member;
            int& n = _next_suffix.try_emplace(key(base), 1).first->second;
            chosen = n == 1 ? base : base + "_" + std::to_string(n);
            while (_used.count(key(chosen))) chosen = base + "_" + std::to_string(++n);
        }
        _used.insert(key(chosen));
        return chosen;
    }

private:
    std::unordered_set<std::string> _used;
    std::unordered_map<std::string, int> _next_suffix;  // the suffix to try next for a prefixed form
};

}  // namespace

Json IoPoint::to_json() const {
    return Json{{"kind", kind},   {"device", device}, {"member", member}, {"tag", tag},
                {"data_type", data_type}, {"desc", desc}, {"index", index},  {"address", address}};
}

bool io_row_untagged(const Json& row, std::string_view case_style) {
    const std::string raw(py_strip(io_row_text(row, "tag")));
    return !spare_re().match(raw) && style_name(raw, case_style).empty();
}

std::vector<IoPoint> io_points(const Json& brief, std::vector<std::string>* notes) {
    const Json& tags = required_key(brief, "tags");
    const Json& io = required_key(brief, "io");
    const std::string case_style = text_key(tags, "case_style");
    const Json* abbrev = present(tags, "abbrev");
    const Json no_abbrev;
    const bool descriptions = flag_key(tags, "descriptions", true);

    std::vector<IoPoint> points;
    const std::vector<DeviceName> devices = device_names(brief);
    FreeNames names;
    std::array<std::int64_t, KINDS.size()> counts{};
    std::int64_t row_no = 0;
    for (const Json& row : list_key(io, "io_list")) {
        ++row_no;
        if (!row.is_object()) throw BriefTypeError("an I/O row must be a map");
        const std::string kind = py_upper(py_strip(io_row_text(row, "kind")));
        std::size_t k = 0;
        while (k < KINDS.size() && kind != KINDS[k].kind) ++k;
        if (k == KINDS.size()) continue;

        IoPoint p;
        p.kind = kind;
        p.device = device_named(devices, device_key(io_row_text(row, "device")));
        const std::string raw_row = io_row_text(row, "tag");
        const std::string raw(py_strip(raw_row));
        const std::string prefix = sanitize_device_prefix(p.device);
        const auto spare = spare_re().match(raw);
        std::string member = spare ? prefix + "_Spare_" + spare->str(1) : style_name(raw, case_style);
        const std::string group = KINDS[k].group;
        if (member.empty()) {
            // A row without a tag name would make a member without a name; it is left out.
            if (notes)
                notes->push_back("I/O list row " + std::to_string(row_no) + " (" + kind + ", device '" + p.device +
                                 "'): no tag name -- row skipped; name it in the brief's I/O list.");
            continue;
        }
        if (!is_st_identifier(member)) {
            const std::string safe = st_identifier(member);
            if (notes)
                notes->push_back("I/O list row " + std::to_string(row_no) + ": " + group + "." + member +
                                 " would not compile in ST (reserved word) -- named " + group + "." + safe +
                                 " instead.");
            p.own = member;
            member = safe;
        }
        member = names.take(group, member, prefix);
        p.index = ++counts[k];
        p.desc = std::string(py_strip(io_row_text(row, "description")));
        if (p.desc.empty() && descriptions) p.desc = spare ? "Spare" : describe(member, abbrev ? *abbrev : no_abbrev);
        p.member = member;
        p.tag = group + "." + member;
        p.data_type = KINDS[k].data_type;
        p.address = std::string(py_strip(io_row_text(row, "address")));
        points.push_back(std::move(p));
    }
    return points;
}

}  // namespace velquor::brief
