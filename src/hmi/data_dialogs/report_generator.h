#pragma once
// Reports: a page of screen widgets rendered with the current tag values into a one-page PDF. The
// page is designed and printed at the same 96 dots per inch, so its picture goes onto the PDF page
// 1:1. Every call builds its own canvas, never shown, and destroys it before returning.
#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "hmi/canvas/popup_design.h"
#include "hmi/widgets/chart_common.h"

namespace velquor {

inline constexpr std::array<const char*, 2> REPORT_PAGE_SIZES{"A4", "Letter"};
inline constexpr std::array<const char*, 2> REPORT_ORIENTATIONS{"Portrait", "Landscape"};
inline constexpr int _RESOLUTION_DPI = 96;

// The PDF could not be written; the message names the path.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every tag the widgets of the report's page reference (visibility tags included), from each
// widget's own tag list; the trigger and name tags are not among them.
std::set<std::string> report_tags(const Json& report_data);

// Renders the report's page in Run-mode look with the given tag values and chart data into a
// one-page PDF at output_path, replacing any file there. Throws ReportError when the file cannot
// be opened for writing (nothing is written then); whatever loading the page throws passes on.
void export_report(const Json& report_data, const std::unordered_map<std::string, Json>& tag_values,
                   const std::string& output_path, const XyChartStore* xy_chart_store = nullptr,
                   const TrendStore* trend_store = nullptr);

}  // namespace velquor
