// UTF-8 and the UTF-16 text of the Windows wide-character calls, and the
// message text of a Windows error code. Used by the *_windows.cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// "the system's message (code N)" for a Windows error code.
std::string windows_error_text(std::uint32_t code);

}  // namespace ombrel
