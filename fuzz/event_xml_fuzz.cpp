// libFuzzer target for the Windows event reader: any text either gives no
// record or a whole one that keeps the record's rules. Seeds: the corpus in
// tests/data/windows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "windows_ingestor.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ombrel::FixedClock clock(std::chrono::system_clock::from_time_t(1767225600));
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    const auto record = ombrel::parse_event_xml(xml, clock);
    if (!record)
        return 0;
    require(record->event_id && !record->event_id->empty());
    require(record->timestamp && !record->timestamp->empty());
    require(record->timestamp_iso && record->source && record->category);
    require(record->hash && record->hash->empty());
    // The outcome piece is last unless the event's own data has an entry of
    // that name, which it then replaces in place.
    require(record->details &&
            (contains(*record->details, "Outcome: Success") || contains(*record->details, "Outcome: Failure")));
    return 0;
}
