#pragma once
// Windows' built-in zip view can start a program from a temporary folder
// without extracting the files beside it. The recording would then land in
// a folder Windows deletes later, where the user never finds it: a lost
// recording. The program says so at its start (main.cpp) and asks the user
// to extract the folder first; it records all the same.

#include <filesystem>

namespace ui::win32 {

// The warning, in Turkish, as the other texts the user sees.
inline constexpr const char* kTemporaryFolderWarning =
    "Program geçici bir klasörden çalışıyor; büyük olasılıkla zip dosyasının içinden "
    "açıldı. Sinyal dosyaları bu klasöre yazılır ve Windows bu klasörü daha sonra siler. "
    "Lütfen programı kapatın, önce zip dosyasını çıkarın (sağ tıklayıp \"Tümünü Ayıkla\") "
    "ve programı çıkardığınız klasörden yeniden açın.";

// Whether `folder` is `temporary` or lies inside it, compared as Windows
// compares names: component by component, without regard to case. A
// temporary folder that is a drive's root holds nothing here: every folder
// of the drive would lie inside it.
bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& temporary);

// Whether this program's folder lies inside the user's temporary folder
// (GetTempPathW), both with their long names. False when either cannot be had.
bool RunsFromTemporaryFolder();

}  // namespace ui::win32
