// A reader of comma-separated records as report-format tools print them:
// fields separated by commas, records by line ends (CR LF or LF), and a field
// may be enclosed in double quotes, inside which commas and line ends are
// data and a doubled quote stands for one quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

using CsvRecord = std::vector<std::string>;

// Every record of the text, in order. An empty line is a record of one empty
// field; the line end after the last record adds none. Text after a closing
// quote is kept as part of the field, and a quote left open runs to the end.
std::vector<CsvRecord> parse_csv_records(std::string_view text);

}  // namespace ombrel
