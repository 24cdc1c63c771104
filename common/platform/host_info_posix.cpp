/*
 * Answers from the system's own calls, with a fallback where one gives nothing: the kernel name
 * alone without an os-release file, the online CPUs without an affinity set. The zone text
 * combines the broken-down local time with the shared offset format.
 */
#include "host_info.h"

#include <fstream>
#include <sched.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "local_time.h"

namespace ombrel {

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

namespace {

// PRETTY_NAME of the os-release file, its quotes removed.
std::string pretty_name() {
    // The second path is tried when the first cannot be opened or has no PRETTY_NAME line.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("PRETTY_NAME="))
                continue;
            std::string value = line.substr(12);
            // Quotes go only as a matching pair, and the size check keeps a lone quote from
            // counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace

std::string os_description() {
    std::string text = pretty_name();
    utsname u{};
    if (::uname(&u) == 0) {
        if (!text.empty())
            text += ", ";
        text += std::string(u.sysname) + " " + u.release;
    }
    return text.empty() ? "Unknown" : text;
}

std::string time_zone_at(std::time_t moment) {
    const std::tm tm = local_tm_of(moment);
    // The offset is the one in force at that moment, so summer and winter times differ.
    const std::string offset = utc_offset_text(tm.tm_gmtoff);
    const std::string abbreviation = tm.tm_zone ? tm.tm_zone : "";
    // Zones without a name of their own abbreviate as their offset ("+0530").
    if (abbreviation.empty() || abbreviation[0] == '+' || abbreviation[0] == '-')
        return offset;
    return abbreviation + ", " + offset;
}

unsigned usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the caller; the call fails when the kernel's CPU mask is larger than the
    // fixed-size set, and the online count is used then.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace ombrel
