#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace reference {

// A new, empty folder under the system's temporary folder (or `parent`),
// removed with everything in it when the object goes. Portable: no mkdtemp.
class ScratchFolder {
  public:
    explicit ScratchFolder(const char* prefix = "callerid-test");
    ScratchFolder(const char* prefix, const std::filesystem::path& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace reference
