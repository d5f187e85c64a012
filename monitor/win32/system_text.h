// Texts from the system on Windows: its UTF-16 as the UTF-8 that the car park's texts for the
// board are (a file's name, a program's). The system's words for an error are the console's
// (systemErrorText, drux_console.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace drux::os {

inline std::string utf8Of(std::wstring_view text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace drux::os
