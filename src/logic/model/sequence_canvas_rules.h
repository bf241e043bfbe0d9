#pragma once
// The data rules of the sequence canvas, kept free of Qt: step numbering, placement of new
// steps, deleting and renumbering with their reference updates, the paste plan, fresh names,
// the card edge rule and the conversion between stored and on-screen positions. They work on
// the sequence record itself (a `Json` map with a "steps" list) as loaded from a project file,
// so every key is read with its kind checked.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::sequence_canvas {

constexpr int CARD_W = 170;
constexpr int CARD_H = 80;
constexpr int PASTE_OFFSET = 40;
// Targets that name the sequence's own states, not steps.
constexpr std::int64_t IDLE_TARGET = 0;
constexpr std::int64_t COMPLETE_TARGET = 9999;

// A whole number held by `v` (an integer, or a real with no fraction); none for anything else,
// so a step without a usable number gets no connector and matches no target.
std::optional<std::int64_t> json_whole_number(const Json& v);
// The "step_number" of a step record, checked as above.
std::optional<std::int64_t> step_number_of(const Json& step);
// A stored coordinate ("canvas_x", "canvas_y"): its value when it is a number, else 0.
double stored_coordinate(const Json& step, const char* key);

// The smallest multiple of ten from 10 up that no step of `steps` uses.
std::int64_t next_step_number(const Json& steps);

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the `count`-th new step goes: a grid of four columns, whatever the existing positions.
Point add_placement(std::size_t count);
// A new step record numbered `number` for a sequence holding `count` steps, with its keys in
// the order the project file has them.
Json new_step_record(std::int64_t number, std::size_t count);

// Removes the steps numbered `number` from the sequence's "steps" list (created empty when
// absent) and clears every transition and timeout target that named it. Returns, per cleared
// reference, the number of the step that held it; bend points of cleared references stay.
std::vector<std::int64_t> delete_step_from(Json& sequence, std::int64_t number);

// Gives the first step numbered `old_number` the number `new_number` and repoints every target
// that named `old_number`. Returns, per repointed reference, the holder's (new) number; none and
// nothing changed when `new_number` is in use (also when it equals `old_number`) or no step has
// `old_number`.
std::optional<std::vector<std::int64_t>> renumber_step_in(Json& sequence, std::int64_t old_number,
                                                          std::int64_t new_number);

// The first of base "_Copy", base "_Copy2", "_Copy3" ... not in `existing_names`; an empty base
// counts as "Step".
std::string unique_step_name(const std::string& base_name, const std::set<std::string>& existing_names);

// The new steps a paste of `clipboard` (a list of step records) adds to `sequence`, in clipboard
// order: fresh numbers (multiples of ten, allocated in ascending old-number order), fresh names,
// positions shifted by PASTE_OFFSET, targets inside the copied set remapped, targets to other
// steps cleared, the Idle and Complete targets kept, and no stored bend points. Reads `sequence`
// only; entries without a usable number are left out.
std::vector<Json> paste_plan(const Json& clipboard, const Json& sequence);

// The point where the ray from `rect`'s centre (integer centre, halves floored) toward `toward`
// leaves the rectangle; the centre itself when `toward` is the centre.
Point edge_point(const Rect& rect, Point toward);

// A stored (zoom 1) coordinate on screen at `zoom`, and a screen coordinate stored back; both
// round half to even.
int screen_from_stored(double stored, double zoom);
std::int64_t stored_from_screen(int screen, double zoom);

// Seconds as a card's badge writes them: general notation, six significant digits
// (5 -> "5", 98.7654321 -> "98.7654", 0.00001 -> "1e-05"), the same under every C locale.
std::string seconds_text(double seconds);
// The texts of a card's number, name and description lines.
std::string card_number_text(const Json& step);
std::string card_name_text(const Json& step);
std::string card_description_text(const Json& step);
// The badge line: the Time and TimeOut parts that are not zero, three spaces apart. A value
// given here stands in for the step's own; none means the step's own "time_secs" or
// "timeout_secs" (a value that is no number counts as absent).
std::string card_badge_text(const Json& step, std::optional<double> time_value = std::nullopt,
                            std::optional<double> timeout_value = std::nullopt);

// A card's pixel size at zoom `zoom` (never below 60 by 36) and the point sizes of its number and
// name lines and of its description and badge lines (never below 5).
Point card_size(double zoom);
double card_title_point_size(double zoom);
double card_detail_point_size(double zoom);

// A connector handle's side in pixels at zoom `zoom` (never below 14) and its font's point size
// (never below 5).
int handle_side(double zoom);
int handle_point_size(double zoom);

// The stored bend point under `key` of `owner` (a transition map or a step), in zoom-1
// coordinates; none when it is absent, not a map or its "x" or "y" is no number, so the connector
// is routed automatically.
std::optional<Point> stored_bend_point(const Json& owner, const char* key);
// A bend point as the record stores it: {"x", "y"}, in that order.
Json bend_point_record(Point p);

// A live tag value as seconds: a number as itself, a flag as 1 or 0, text read as Python's
// float() reads it; none for no value, any other kind, unreadable text and values that are not
// finite ("inf", "nan"), which would otherwise show on a badge as a time.
std::optional<double> coerce_live_seconds(const Json& value);

}  // namespace velquor::sequence_canvas
