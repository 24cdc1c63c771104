// Fills a store with a realistic week of events for the console's
// benchmarks: logons and logoffs, file access, process starts, printing,
// device events, system events and the odd failure, from a handful of users
// and system accounts, with details of realistic lengths (short Linux texts,
// long Windows field lists) and a few hostile ones (markup, control
// characters, invalid UTF-8, a 1 MB value). Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::bench {

struct StoreShape {
    std::uint64_t events = 1'000'000;
    std::string first_day = "2025-03-03";  // a Monday
    int days = 7;
    std::uint32_t seed = 42;
};

struct GeneratedStore {
    std::uint64_t events = 0;
    std::uint64_t print_events = 0;    // event id "307"
    std::uint64_t device_events = 0;   // "2003", "2100", "6416"
    std::uint64_t media_events = 0;    // device events that pass the media rule
    std::string search_term;           // occurs in about 1% of the rows' details
    std::uint64_t search_matches = 0;  // rows whose details or category hold it
    std::string from;                  // the scope's day bounds
    std::string to;
};

// Creates the store (init_db) when missing and appends the events, in
// timestamp order spread over the days, in one transaction.
GeneratedStore generate_event_store(const std::string& db_path, const StoreShape& shape = {});

// The number of events in the store at db_path: a store left by an earlier
// run with shape.events events is used again, any other is generated anew.
std::uint64_t reuse_or_generate_event_store(const std::string& db_path, const StoreShape& shape);

}  // namespace ombrel::bench
