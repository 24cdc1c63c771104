// The records the forwarder sends: one stored event as a JSON object with
// ECS field names, or as an RFC 5424 message with the event's key in a
// structured-data element. Pure functions of the event and the host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coverage_ledger.h"
#include "forward_settings.h"
#include "ombrel_db.h"
#include "platform/clock.h"

namespace ombrel::forward {

// The local zone's reading of a wall-clock time: nullopt for a text that is
// no "%Y-%m-%d %H:%M:%S" stamp.
using LocalToUtc = std::function<std::optional<TimePoint>(std::string_view local)>;
std::optional<TimePoint> system_local_to_utc(std::string_view local);

struct RecordHost {
    std::string name;  // host.name, the RFC 5424 HOSTNAME
    std::string id;    // host.id, half of the idempotency key
    std::string enterprise_id = "32473";
    LocalToUtc local_to_utc = system_local_to_utc;
};

// The ECS classification of an event id; empty lists for an unmapped id.
struct EcsClass {
    std::vector<std::string> category;
    std::vector<std::string> type;
};
EcsClass ecs_class_of(std::string_view event_id);
// "success", "failure" or nullopt when the event says neither.
std::optional<std::string> ecs_outcome_of(std::string_view event_id, std::string_view details);
// The user the details name ("User: x"), nullopt when they name none.
std::optional<std::string> user_named_in(std::string_view details);

std::string build_json_record(const StoredEvent& event, const RecordHost& host);
// The RFC 5424 message; its MSG is `msg` when given (the JSON record), else the details.
std::string build_rfc5424_record(const StoredEvent& event, const RecordHost& host,
                                 const std::optional<std::string>& msg = std::nullopt);
// The message a destination receives in the chosen format: JSON travels as
// the MSG of an RFC 5424 message so any syslog receiver accepts it.
std::string build_record(const StoredEvent& event, const RecordHost& host, RecordFormat format);

// A signed checkpoint of the store (its line as the seal wrote it), so the
// receiver can check that it holds every event the checkpoint seals.
std::string build_checkpoint_record(std::int64_t number, const std::string& line, const RecordHost& host,
                                    RecordFormat format);

// A closed entry of the coverage ledger (what the collector could not see),
// keyed by its row id, so the receiver knows where its copy has gaps.
std::string build_ledger_record(std::int64_t id, const LedgerEntry& entry, const RecordHost& host, RecordFormat format);

// RFC 3339 texts of a time: UTC with "Z", and local with its offset.
std::string utc_text(TimePoint t);
std::string local_text_with_offset(std::string_view local, TimePoint utc);

}  // namespace ombrel::forward
