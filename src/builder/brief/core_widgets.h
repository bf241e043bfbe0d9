#pragma once
// Widget records for generated screens, copied from each widget family's default record. The
// table is plain data: the studio fills it once every family is registered (the records can
// only be read by constructing a widget, on the GUI thread), and any thread copies from it
// afterwards. The families in the table are the ones generated screens may use.
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::brief {

// Adds the default record of a family; a family already in the table keeps its record.
void set_widget_defaults(const std::string& kind, Json record);
// Whether the table holds the family's default record.
bool has_widget_defaults(const std::string& kind);
// The families in the table, in the order they were added.
std::vector<std::string> widget_types();

// A new widget record of `kind`: a deep copy of its default record with a new widget_id, the
// geometry as real numbers and `props` merged last (any key, the id and geometry included).
// Throws BriefError for a family that is not in the table.
Json W(const std::string& kind, double x, double y, double w, double h, Json props = Json());

}  // namespace velquor::brief
