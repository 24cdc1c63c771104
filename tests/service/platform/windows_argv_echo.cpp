// A child program for the runner tests on Windows: prints every argument it
// received as "[arg]" lines (split by the system's own rules), and on
// request writes to standard error, sleeps, exits with a given code, or
// names the file a handle value stands for in it.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <string>

namespace {
std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

int main() {
    // Exactly the bytes written: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return 100;
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = utf8(argv[i]);
        if (arg == "--exit" && i + 1 < argc) {
            code = std::stoi(utf8(argv[++i]));
        } else if (arg == "--sleep" && i + 1 < argc) {
            Sleep(static_cast<DWORD>(std::stoul(utf8(argv[++i]))));
        } else if (arg == "--handle" && i + 1 < argc) {
            // The file a handle of this value names in this process, if any.
            const auto value = static_cast<std::uintptr_t>(std::stoull(utf8(argv[++i])));
            wchar_t path[MAX_PATH + 1] = {};
            const DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), path, MAX_PATH, 0);
            std::printf("[handle %s]\n", n > 0 && n <= MAX_PATH ? utf8(path).c_str() : "closed");
        } else if (arg == "--stderr" && i + 1 < argc) {
            std::fprintf(stderr, "%s\n", utf8(argv[++i]).c_str());
        } else {
            std::printf("[%s]\n", arg.c_str());
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    LocalFree(argv);
    return code;
}
