#include "capture/close_time_save.h"

#include <vector>

#include "capture/block_normalize.h"
#include "capture/signal_files.h"

namespace capture {

SaveResult SaveSignals(Channels& channels, const std::filesystem::path& directory) {
    if (channels[0].Length() == 0) return {};

    std::array<std::vector<std::uint8_t>, kChannelCount> normalized;
    SignalContents contents;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        normalized[c] = channels[c].ToVector();
        msDc(normalized[c]);
        contents[c] = normalized[c];
    }

    if (auto error = WriteSignalFiles(directory, contents)) {
        return {SaveOutcome::Failed, std::move(*error)};
    }
    for (auto& channel : channels) channel.Clear();
    return {SaveOutcome::Saved, {}};
}

}  // namespace capture
