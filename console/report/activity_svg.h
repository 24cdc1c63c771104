// The report's "Activity by day": the activity chart drawn as inline SVG
// markup by our own code (vector, so it prints crisp), one lane per series
// with its own scale, one column per day (or hour), the ledger's gaps as
// hatched bands behind the bars, and a legend. Every text in it is escaped.
#pragma once

#include <string>

#include "core/activity_chart.h"

namespace ombrel {

// The bar colour on the white page (contrast 7.9:1) and the fail colour of
// failed logons and vault alerts (6.3:1): both above the 4.5:1 of AA.
inline constexpr const char* CHART_BAR_COLOR = "#1d4f91";
inline constexpr const char* CHART_FAIL_COLOR = "#b3261e";

// The svg element, or a paragraph saying the scope has no days.
std::string activity_svg(const ActivityChart& chart);

// The label under a column: "12-14" for a day, "09" for an hour.
std::string activity_column_label(const ActivityChart& chart, const ActivityBucket& bucket);

}  // namespace ombrel
