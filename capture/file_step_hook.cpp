#include "capture/file_step_hook.h"

#include <utility>

namespace capture {
namespace {

// Only tests set it, and only while no save runs, so it needs no lock.
FileStepHook& hook() {
    static FileStepHook instance;
    return instance;
}

}  // namespace

void SetFileStepHook(FileStepHook hook) { capture::hook() = std::move(hook); }

int detail::InjectedFailure(FileStep step, const std::filesystem::path& file) {
    const FileStepHook& current = hook();
    return current ? current(step, file) : 0;
}

}  // namespace capture
