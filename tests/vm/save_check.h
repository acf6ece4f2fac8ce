#pragma once
// Checks one save the recorder made in the virtual machine against the
// recorder model, fed with the reports the box's gadget says the host took.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vmtest {

struct SaveVerdict {
    std::string problem;  // empty when the files are what the model says
    std::string summary;  // what was recorded, for the test's output
};

// saveDir holds the four files; log the connection's reports as taken by
// the host (reportLength bytes each, ID byte first). The files' numbers
// must be priming reports, then 1, 2, ... up to `reports` (when it is not
// 0; otherwise at least 1 and at most as many as were taken), and the files
// exactly what the model makes of those reports.
SaveVerdict checkSave(const std::filesystem::path& saveDir, const std::filesystem::path& log,
                      std::size_t reportLength, long reports);

}  // namespace vmtest
