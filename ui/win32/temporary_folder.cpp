#include "ui/win32/temporary_folder.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ui::win32 {

namespace {

namespace fs = std::filesystem;

// The names a path is made of, its drive and root included, none empty.
std::vector<std::wstring> components(const fs::path& path) {
    std::vector<std::wstring> names;
    for (const fs::path& part : path.lexically_normal()) {
        if (!part.empty()) names.push_back(part.wstring());
    }
    return names;
}

bool sameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The long form of a path: the temporary folder often comes in 8.3 names
// (C:\Users\ADMINI~1\...), the program's path never does.
fs::path longName(const std::wstring& path) {
    const DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD got = ::GetLongPathNameW(path.c_str(), full.data(), size);
    if (got == 0 || got >= size) return path;
    full.resize(got);
    return full;
}

}  // namespace

bool LiesInside(const fs::path& folder, const fs::path& temporary) {
    if (temporary.lexically_normal().relative_path().empty()) return false;
    const std::vector<std::wstring> inner = components(folder);
    const std::vector<std::wstring> outer = components(temporary);
    if (outer.empty() || outer.size() > inner.size()) return false;
    for (std::size_t k = 0; k < outer.size(); ++k) {
        if (!sameName(inner[k], outer[k])) return false;
    }
    return true;
}

bool RunsFromTemporaryFolder() {
    wchar_t temporary[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (got == 0) return false;
        if (got < program.size()) {
            program.resize(got);
            break;
        }
        program.resize(program.size() * 2);
    }
    return LiesInside(longName(program).parent_path(), longName(temporary));
}

}  // namespace ui::win32
