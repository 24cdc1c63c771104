// The machine facts of the report and the CPU set that sizes the work, on
// both systems (Windows under Wine in the cross-build).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include "platform/host_info.h"

namespace ombrel {
namespace {

// Pinned to one CPU the process may use one, whatever the machine has.
TEST(HostInfo, UsableCpusFollowTheAffinity) {
#ifdef _WIN32
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    EXPECT_GE(usable_cpu_count(), 1u);
    const DWORD_PTR lowest = process_mask & (~process_mask + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    EXPECT_EQ(usable_cpu_count(), 1u);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask));
#else
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cpu_count(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
#endif
}

TEST(HostInfo, HostSystemAndZone) {
    EXPECT_FALSE(host_name().empty());
#ifdef _WIN32
    EXPECT_TRUE(os_description().starts_with("Windows")) << os_description();
#else
    EXPECT_NE(os_description().find("Linux"), std::string::npos) << os_description();
#endif
    const std::string zone = time_zone_at(0);
    EXPECT_NE(zone.find("UTC"), std::string::npos) << zone;
}

}  // namespace
}  // namespace ombrel
