#pragma once
// Sequence records and sheet rows shared by the sequence workbook tests.
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/sequence_excel.h"

namespace velquor::logic::test_seq {

inline Json term(const char* tag1, const char* opr, const char* tag2, const char* join = nullptr) {
    Json t = Json{{"tag1", tag1}, {"opr", opr}, {"tag2", tag2}};
    if (join) t["join"] = join;
    return t;
}

// The sequence "Fill": started by Start_PB = 1; step 10 "Open Valve" (5 s, time-out 30 s, card
// at 40, 60) goes to step 20 when Level >= 80 AND Pump_Run = 1 and sets Valve = 1 on
// activation; step 20 "Done" has nothing else.
inline Json fill_sequence() {
    Json open = Json{{"step_number", 10},
                     {"name", "Open Valve"},
                     {"time_secs", 5.0},
                     {"timeout_secs", 30},
                     {"timeout_next_step", nullptr},
                     {"canvas_x", 40},
                     {"canvas_y", 60},
                     {"transitions", Json::array({Json{{"terms", Json::array({term("Level", ">=", "80"),
                                                                              term("Pump_Run", "=", "1", "AND")})},
                                                       {"target_step", 20},
                                                       {"waypoint", Json{{"x", 5}, {"y", 6}}}}})},
                     {"on_activate", Json::array({Json{{"tag1", "Valve"}, {"opr", "="}, {"tag2", "1"}}})},
                     {"timeout_waypoint", Json{{"x", 1}, {"y", 2}}}};
    Json done = Json{{"step_number", 20}, {"name", "Done"}};
    return Json{{"sequence_id", 7},
                {"name", "Fill"},
                {"start_condition", Json::array({term("Start_PB", "=", "1")})},
                {"steps", Json::array({open, done})},
                {"step_overrides", Json::array()},
                {"linked_routine_id", 3},
                {"watch_tags", Json::array({"Level"})}};
}

// A sheet row of the nineteen columns, the named ones filled.
inline Json sheet_row(std::vector<std::pair<std::string_view, Json>> cells) {
    Json row = Json::array();
    for (std::size_t i = 0; i < sequence_excel::COLUMNS.size(); ++i) row.push_back(nullptr);
    for (auto& [title, value] : cells) row[static_cast<std::size_t>(sequence_excel::col_idx(title) - 1)] = std::move(value);
    return row;
}

inline Json header_row() {
    Json row = Json::array();
    for (std::string_view t : sequence_excel::COLUMNS) row.push_back(std::string(t));
    return row;
}

}  // namespace velquor::logic::test_seq
