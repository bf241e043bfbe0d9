/*
 * Returns one parsed project in which the same tag name turns up under many different keys, as a
 * plain value, a list entry and an object key. Each call parses the text again, so a test may edit
 * its copy and build another one to compare with. The function takes no parameters, so the counts
 * its callers expect depend directly on this literal.
 */
#pragma once
// A project that names the tag Motor in every area the reference search walks, with keys the
// search does not read beside them.
#include "core/json_codec.h"

namespace velquor {

// Adding or removing a Motor here changes the counts expected by the tests that rename it. Under
// sequences 11 places count: start condition 1, watch_tags 2, override trigger 1, time_tag and
// timeout_tag 2, transitions 3, on_activate 1, while_active 1. The raw_st texts and the rung
// comment also say Motor but stay out of the counts. Speed stands beside Motor in the recipe and
// in io_diag_watch, so replacing one with the other has to merge entries.
inline Json every_area_project() {
    // The raw string hands backslash-n to the JSON parser as two characters, and the parser turns
    // it into the line breaks of the routine source.
    return json_loads(R"json({
  "name": "Plant", "version": 3,
  "screens": [
    {"screen_id": "s1", "name": "Main", "canvas": {"background": "#fff", "widgets": [
      {"type": "PushButton", "widget_id": "w1", "label": "Start", "tag_name": "Motor", "color_tag": "Motor", "x": 1},
      {"type": "Indicator", "widget_id": "w5", "tag_name": "Other"}]}},
    {"name": "Second", "canvas": {"widgets": [{"type": "Indicator", "widget_id": "w9", "tag_name": "Motor"}]}},
    {"screen_id": "s3", "name": "Empty", "canvas": null}],
  "dialogs": [
    {"dialog_id": 4, "name": "Popup", "auto_open_tag": "Motor", "canvas": {"widgets": [
      {"type": "NumericDisplay", "widget_id": "d1", "label": "Set", "tag_name": "Motor"}]}}],
  "masters": [
    {"master_id": "M1", "canvas": {"widgets": [{"type": "Indicator", "widget_id": "m1", "visibility_tag": "Motor"}]}}],
  "sequences": [
    {"sequence_id": 7, "name": "Fill", "start_condition": [{"tag1": "Motor", "tag2": ""}],
     "watch_tags": ["Motor", "Level", "Motor"],
     "step_overrides": [{"trigger": {"tag1": "Motor"}}],
     "steps": [{"step_number": 20, "time_tag": "Motor", "timeout_tag": "Motor",
       "transitions": [{"terms": [{"tag2": "Motor"}]}, {"terms": [{"tag1": "Motor"}]}, {"terms": [{"tag1": "Motor"}]}],
       "on_activate": [{"tag1": "Motor", "tag2": "", "raw_st": "x := Motor;"}],
       "while_active": [{"tag1": "Level", "tag2": "Motor"}],
       "on_deactivate": [{"raw_st": "Motor := 0;"}]}]}],
  "logic_routines": [
    {"routine_id": "r1", "name": "Calc", "var_bindings": {"out": "Motor", "in2": "Motor", "other": "X"},
     "source": "out := 1;\nx := out + in2;\nIF unused THEN"}],
  "ladder_routines": [
    {"ladder_id": 3, "name": "Main Ladder", "rungs": [
      {"comment": "Motor", "condition": {"type": "series", "items": [{"type": "contact", "tag": "Motor"},
         {"type": "compare", "tag1": "Motor", "opr": ">", "tag2": "5"}]},
       "outputs": [{"type": "coil", "tag": "Motor", "op": "OTE"}, {"type": "raw_st", "text": "y := Motor;"}]},
      {"condition": {"type": "contact", "tag": "Other"}},
      {"condition": {"type": "parallel", "items": [{"type": "contact", "tag": "Motor"}]},
       "outputs": [{"type": "timer", "tag": "Motor"}]}]}],
  "recipes": [
    {"recipe_id": 1, "name": "Batch", "tags": ["Motor", "Speed"], "save_trigger_tag": "Motor",
     "load_trigger_tag": "Motor", "tag_descriptions": {"Motor": "m", "Speed": "s"}}],
  "data_logging_configs": [
    {"data_log_id": 2, "name": "Log", "tags": ["Motor"], "cell_value_tag": "Motor", "tag_decimals": {"Motor": 2}}],
  "data_transfers": [
    {"transfer_id": 5, "name": "Copy", "tag_a": "Other", "tag_b": "Motor", "trigger_tag": "Motor"}],
  "sql_cell_access": [
    {"cell_id": 6, "name": "Cell", "value_tag": "Motor", "mappings": [{"column": "Qty", "tag": "Motor"},
      {"column": "Price", "tag": "Motor", "read": false}]}],
  "reports": [
    {"report_id": 8, "name": "Shift", "name_tag": "Motor", "canvas": {"widgets": [
      {"type": "StaticLabel", "widget_id": "p1", "label": "Count", "tag_name": "Motor"}]}}],
  "tags": [{"name": "Motor", "data_type": "INT"}, {"name": "Motor_Run", "bit_of_tag": "Motor"},
           {"name": "Speed"}, {"name": "Level"}],
  "screen_nav_tag": "Motor",
  "io_diag_watch": ["Motor", "Speed"]
})json");
}

}  // namespace velquor
