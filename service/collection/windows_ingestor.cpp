#include "windows_ingestor.h"

#include "event_vocabulary.h"
#include "logging.h"
#include "ombrel_db.h"

namespace ombrel {

namespace {

std::string bookmark_key(const std::string& channel) { return BOOKMARK_PREFIX + channel; }

}  // namespace

WindowsEventIngestor::WindowsEventIngestor(std::string db_path, std::shared_ptr<EventLogApi> api,
                                           std::shared_ptr<Clock> clock)
    : db_path_(std::move(db_path)),
      api_(std::move(api)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

const ChannelList& WindowsEventIngestor::channels() {
    static const ChannelList list = {
        {"Security",
         {4624, 4625, 4647, 4800, 4801, 4778, 4779, 4616, 4663, 4656, 1102, 4719, 4720, 4722, 4723, 4724, 4725,
          4726, 4738, 4740, 4767}},
        {"System", {6005, 6006, 1074, 41, 42, 1}},
        {"Microsoft-Windows-PrintService/Operational", {307}},
        {"Microsoft-Windows-DriverFrameworks-UserMode/Operational", {2003, 2100, 6416}},
    };
    return list;
}

const std::map<int, std::string>& WindowsEventIngestor::categories() {
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> out;
        for (const auto& entry : EVENT_CATEGORIES)
            if ((entry.sides & ON_WINDOWS) != 0) out.emplace(std::stoi(std::string(entry.event_id)), entry.category);
        return out;
    }();
    return table;
}

std::optional<EventRecord> WindowsEventIngestor::parse_event_xml(std::string_view xml_str) const {
    return ombrel::parse_event_xml(xml_str, *clock_);
}

void WindowsEventIngestor::collect_logs() {
    for (const auto& [channel, event_ids] : channels()) {
        try {
            process_channel(channel, event_ids);
        } catch (const std::exception& e) {
            log_error("Error processing channel " + channel + ": " + e.what());
        }
    }
}

void WindowsEventIngestor::process_channel(const std::string& channel, const std::vector<int>& event_ids) {
    const std::string key = bookmark_key(channel);
    const std::optional<std::string> bookmark = get_state(db_path_, key);
    try {
        const auto results = api_->query(channel, build_event_query(event_ids, bookmark));
        std::string latest = bookmark.value_or("");
        while (true) {
            const auto batch = results->next(EVENT_BATCH_SIZE);
            if (batch.empty()) break;
            // The batch's records and the bookmark after it are written
            // together: a failure inside a batch stores none of it, and the
            // next pass fetches the whole batch again.
            std::vector<EventRecord> records;
            for (const auto& event : batch) {
                auto record = parse_event_xml(event->render_xml());
                if (!record) continue;
                const std::string& iso = *record->timestamp_iso;
                if (latest.empty() || iso > latest) latest = iso;
                records.push_back(std::move(*record));
            }
            std::vector<StateEntry> state;
            if (!latest.empty()) state.emplace_back(key, latest);
            store_pass(db_path_, records, state);
        }
    } catch (const std::exception& e) {
        log_error("EvtQuery failed for " + channel + ": " + e.what());
    }
}

}  // namespace ombrel
