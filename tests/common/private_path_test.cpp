// The seal's private key folder and file: their owner's alone on Linux; on
// Windows a protected access list of SYSTEM and Administrators only.
#include "platform/private_path.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/wide_text.h"
#endif

namespace ombrel {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The trustees of the path's access list as SID strings, and whether it is protected.
std::pair<std::vector<std::string>, bool> trustees(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring wide = widen(path);
    EXPECT_EQ(GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::string> out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
            out.push_back(narrow(text));
            LocalFree(text);
        }
    }
    LocalFree(sd);
    return {out, (control & SE_DACL_PROTECTED) != 0};
}
#endif

TEST(PrivatePath, OnlyTheAdministratorsKeepAccess) {
    const fs::path dir = fs::temp_directory_path() /
                         ("ombrel-private-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir / "private");
    std::ofstream(dir / "private" / "key") << "secret\n";
    restrict_to_administrators((dir / "private").string(), true);
    restrict_to_administrators((dir / "private" / "key").string(), false);
#ifdef _WIN32
    // Wine answers with an access list made from the Unix modes, not the one
    // set: there the calls must succeed, and a real Windows checks the list.
    const bool under_wine = std::getenv("OMBREL_UNDER_WINE") != nullptr;
    for (const auto& p : {dir / "private", dir / "private" / "key"}) {
        if (under_wine)
            break;
        const auto [sids, protected_list] = trustees(p.string());
        EXPECT_TRUE(protected_list) << p.string();
        EXPECT_EQ(sids, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"})) << p.string();
    }
#else
    EXPECT_EQ(fs::status(dir / "private").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(dir / "private" / "key").permissions() & fs::perms::all, fs::perms(0600));
#endif
    EXPECT_THROW(restrict_to_administrators((dir / "absent").string(), false), std::runtime_error);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ombrel
