#include "csv_records.h"

namespace ombrel {

std::vector<CsvRecord> parse_csv_records(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;       // inside a quoted part of the field
    bool record_open = false;  // something of the current record has been read

    const auto end_record = [&] {
        record.push_back(std::move(field));
        field.clear();
        records.push_back(std::move(record));
        record.clear();
        record_open = false;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                // Opens a quoted part only at the start of a field; elsewhere
                // the quote is data.
                if (field.empty())
                    quoted = true;
                else
                    field += c;
                record_open = true;
                break;
            case ',':
                record.push_back(std::move(field));
                field.clear();
                record_open = true;
                break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                end_record();
                break;
            case '\n': end_record(); break;
            default: field += c; record_open = true;
        }
    }
    if (record_open || quoted || !field.empty())
        end_record();
    return records;
}

}  // namespace ombrel
