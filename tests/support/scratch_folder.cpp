#include "tests/support/scratch_folder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace reference {

ScratchFolder::ScratchFolder(const char* prefix)
    : ScratchFolder(prefix, std::filesystem::temp_directory_path()) {}

ScratchFolder::ScratchFolder(const char* prefix, const std::filesystem::path& parent) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = parent / (std::string(prefix) + "-" + std::to_string(entropy()));
        // create_directory is false when the name was taken: try another.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch folder could be made");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace reference
