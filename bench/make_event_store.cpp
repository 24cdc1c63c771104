// Writes a generated store: make_event_store DB_PATH [EVENTS] [FIRST_DAY] [DAYS]
// and prints what it holds, one "key=value" a line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "event_store_generator.h"

// Turns up to four positional arguments into a store shape, has generate_event_store write the
// database, and prints the totals, search term and time range it returns, ending with status 2 for
// a missing path and 1 for an exception.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DB_PATH [EVENTS] [FIRST_DAY] [DAYS]\n", argv[0]);
        return 2;
    }
    ombrel::bench::StoreShape shape;
    // Arguments are positional, so DAYS can be given only after EVENTS and FIRST_DAY; those left
    // out keep the defaults of StoreShape.
    if (argc > 2)
        shape.events = std::strtoull(argv[2], nullptr, 10);
    if (argc > 3)
        shape.first_day = argv[3];
    if (argc > 4)
        shape.days = std::atoi(argv[4]);
    try {
        const auto store = ombrel::bench::generate_event_store(argv[1], shape);
        // The casts make the counters match %llu whatever integer type they have.
        std::printf(
            "events=%llu\nprint_events=%llu\ndevice_events=%llu\nmedia_events=%llu\nsearch_term=%s\n"
            "search_matches=%llu\nfrom=%s\nto=%s\n",
            static_cast<unsigned long long>(store.events), static_cast<unsigned long long>(store.print_events),
            static_cast<unsigned long long>(store.device_events), static_cast<unsigned long long>(store.media_events),
            store.search_term.c_str(), static_cast<unsigned long long>(store.search_matches), store.from.c_str(),
            store.to.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_event_store: %s\n", e.what());
        return 1;
    }
    return 0;
}
