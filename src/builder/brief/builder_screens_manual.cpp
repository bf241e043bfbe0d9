// The manual I/O screen: the mode buttons, one row of toggle buttons per actuator, a grid of
// toggles for the other digital outputs and a grid of indicators and values for the inputs. The
// toggles write the manual commands that the output program passes on in MANUAL mode.
#include <algorithm>
#include <set>

#include "core/py_number.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"

namespace velquor::brief {

namespace {

// A point's number with at least two digits, a blank and its member.
std::string numbered(const IoPoint& p) {
    std::string n = std::to_string(p.index);
    if (p.index >= 0 && n.size() < 2) n = "0" + n;
    return n + " " + p.member;
}

std::string member_of(const std::string& tag) {
    const std::size_t dot = tag.find('.');
    return dot == std::string::npos ? tag : tag.substr(dot + 1);
}

}  // namespace

void ProjectBuilder::manual_screen(Json& ws, const std::string& nm, std::int64_t y0) {
    for (Json& b : mode_buttons(16, static_cast<double>(S.bottom - 56))) ws.push_back(std::move(b));
    const std::int64_t cols_o = S.SW >= 1200 ? 3 : 2;

    // Actuator rows, while they fit above the mode buttons.
    std::set<std::string> covered;
    std::size_t driven_sides = 0;
    std::int64_t ya = y0;
    for (const ActuatorRecord& act : S.acts) {
        std::vector<const ActuatorRecord::Side*> outs;
        for (const ActuatorRecord::Side* side : {&act.A, &act.B})
            if (!side->O.empty()) outs.push_back(side);
        driven_sides += outs.size();
        if (outs.empty() || ya + 44 > S.bottom - 64) continue;
        ws.push_back(W("StaticLabel", 16, static_cast<double>(ya), 160, 38,
                       Json{{"label", act.name}, {"font_size", 9}, {"font_bold", true}, {"text_align_h", "Left"}}));
        for (std::size_t j = 0; j < outs.size(); ++j) {
            const ActuatorRecord::Side& side = *outs[j];
            const std::string member = member_of(side.O);
            covered.insert(member);
            ws.push_back(W("PushButton", static_cast<double>(180 + 120 * j), static_cast<double>(ya), 114, 38,
                           Json{{"label", py_upper(side.label)},
                                {"tag_name", "MAN_CMD." + member},
                                {"button_mode", "toggle"},
                                {"color_off", "#64748b"},
                                {"color_on", GREEN},
                                {"color_tag", side.I.empty() ? side.O : side.I},
                                {"font_size", 8},
                                {"font_bold", true},
                                {"style_3d", false}}));
        }
        ya += 44;
    }

    // The other digital outputs, column by column.
    std::vector<const IoPoint*> rest;
    for (std::size_t i : S.DOS)
        if (!covered.count(S.points[i].member)) rest.push_back(&S.points[i]);
    if (!covered.empty()) ya += 8;
    const std::int64_t per = std::max<std::int64_t>(1, py_floordiv(S.bottom - 64 - ya, 44));
    for (std::size_t k = 0; k < rest.size(); ++k) {
        const IoPoint& p = *rest[k];
        const auto kk = static_cast<std::int64_t>(k);
        const std::int64_t c = kk / per, r = kk % per;
        ws.push_back(W("PushButton", static_cast<double>(16 + 205 * c), static_cast<double>(ya + 44 * r), 198, 38,
                       Json{{"label", numbered(p)},
                            {"tag_name", "MAN_CMD." + p.member},
                            {"button_mode", "toggle"},
                            {"color_off", "#64748b"},
                            {"color_on", GREEN},
                            {"color_tag", "OUTPUTS." + p.member},
                            {"font_size", py_len(p.member) > 24 ? 7 : 8},
                            {"font_bold", true},
                            {"style_3d", false}}));
    }

    // Inputs: digital first, then analog, from y0 to the right of the planned output columns.
    const std::int64_t xi = 16 + 205 * cols_o + 20;
    const std::int64_t per_i = std::max<std::int64_t>(1, py_floordiv(S.bottom - 64 - y0, 34));
    std::vector<const IoPoint*> inputs;
    for (std::size_t i : S.DIS) inputs.push_back(&S.points[i]);
    for (std::size_t i : S.AIS) inputs.push_back(&S.points[i]);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const IoPoint& p = *inputs[k];
        const auto kk = static_cast<std::int64_t>(k);
        const double x = static_cast<double>(xi + 300 * (kk / per_i));
        const double y = static_cast<double>(y0 + 34 * (kk % per_i));
        if (p.kind == "DI") {
            ws.push_back(
                W("Indicator", x, y, 290, 30,
                  Json{{"label", numbered(p)}, {"tag_name", p.tag}, {"color_on", GREEN}, {"color_off", "#cbd5e1"}}));
        } else {
            ws.push_back(W("StaticLabel", x, y, 170, 30,
                           Json{{"label", "AI " + p.member}, {"font_size", 9}, {"text_align_h", "Left"}}));
            ws.push_back(
                W("NumericDisplay", x + 172, y, 118, 30, Json{{"label", ""}, {"tag_name", p.tag}, {"decimals", 2}}));
        }
    }

    // What does not fit is left for the engineer to arrange; inputs past the panel's right edge
    // are reported like outputs, or they would go unseen on the panel.
    const auto over = [](std::size_t n, std::int64_t per_col, std::int64_t x0, std::int64_t pitch, std::int64_t w,
                         std::int64_t limit) {
        if (n == 0) return false;
        const std::int64_t cols = (static_cast<std::int64_t>(n) + per_col - 1) / per_col;
        return x0 + pitch * (cols - 1) + w > limit;
    };
    if (static_cast<std::int64_t>(rest.size()) > per * cols_o || covered.size() < driven_sides)
        todo("Screen " + nm + ": " + std::to_string(S.DOS.size()) +
             " outputs don't all fit -- rearrange in the Dev Tool.");
    if (over(inputs.size(), per_i, xi, 300, 290, S.SW))
        todo("Screen " + nm + ": " + std::to_string(inputs.size()) +
             " inputs don't all fit -- rearrange in the Dev Tool.");
}

}  // namespace velquor::brief
