#pragma once

#include <filesystem>
#include <functional>

namespace capture {

// The file-system steps a save of the signal files takes, so that tests can
// make any one of them fail, the way a full disk or a foreign file would.
enum class FileStep {
    Create,   // create a temporary file
    Write,    // write bytes to it
    Flush,    // flush it to disk
    Replace,  // put it at its signal file's name
    Restore,  // put a replaced signal file back, undoing a failed save
};

// Called before each step with the file the step acts on (for Replace and
// Restore, the signal file's name). A non-zero return is a system error code
// (errno on POSIX, a Win32 error code on Windows): the step is not taken and
// fails with that code. Tests only; set it while no save runs. An empty hook
// (the default) lets every step through.
using FileStepHook = std::function<int(FileStep step, const std::filesystem::path& file)>;
void SetFileStepHook(FileStepHook hook);

namespace detail {
// What the hook says about this step: 0 to go on, else the error to fail with.
int InjectedFailure(FileStep step, const std::filesystem::path& file);
}  // namespace detail

}  // namespace capture
