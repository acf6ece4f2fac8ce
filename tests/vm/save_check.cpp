#include "tests/vm/save_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/signal_files.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"
#include "tests/vm/report_stamp.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSamplesPerReport = kStampedDataLength / 4;

std::string number(std::size_t n) { return std::to_string(n); }

// The first difference between a file and the model's, naming the report it falls in.
std::string difference(int file, const Bytes& got, const Bytes& expected,
                       const std::vector<std::uint16_t>& numbers) {
    const auto [at, _] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const auto offset = static_cast<std::size_t>(at - got.begin());
    std::string text = std::string(capture::kSignalFileNames[file]) + " has " + number(got.size()) +
                       " bytes where the model has " + number(expected.size());
    if (offset < got.size() && offset < expected.size()) {
        const std::size_t report = offset / kSamplesPerReport;
        text += "; first difference at byte " + number(offset) + " (" + number(got[offset]) +
                " instead of " + number(expected[offset]) + "), in the file's report " +
                number(report + 1);
        if (report < numbers.size()) text += ", numbered " + number(numbers[report]);
    }
    return text;
}

}  // namespace

SaveVerdict checkSave(const fs::path& saveDir, const fs::path& log, std::size_t reportLength,
                      long reports) {
    SaveVerdict verdict;
    reference::SignalFiles saved;
    for (int n = 0; n < 4; ++n) {
        std::error_code error;
        if (!fs::is_regular_file(saveDir / capture::kSignalFileNames[n], error)) {
            verdict.problem =
                std::string(capture::kSignalFileNames[n]) + " is missing from " + saveDir.string();
            return verdict;
        }
        saved[n] = reference::ReadBytes(saveDir / capture::kSignalFileNames[n]);
    }
    const auto numbers = readSequence(saved[0], saved[1]);
    if (!numbers) {
        verdict.problem = "channels 0 and 1 (" + number(saved[0].size()) + " and " +
                          number(saved[1].size()) + " bytes) do not hold the boxes' numbers";
        return verdict;
    }
    const SequenceCheck sequence = checkSequence(*numbers);
    verdict.summary = number(sequence.priming) + " priming and " + number(sequence.last) +
                      " numbered reports recorded";
    if (!sequence.problem.empty()) {
        verdict.problem = "the recorded reports run wrong: " + sequence.problem;
        return verdict;
    }

    // What the host took: priming reports, then the numbered ones.
    const Bytes taken = reference::ReadBytes(log);
    const std::size_t count = taken.size() / reportLength;
    const auto stampAt = [&](std::size_t i) {
        return readStamp(taken.data() + i * reportLength + 1);
    };
    std::size_t firstNumbered = 0;
    while (firstNumbered < count && stampAt(firstNumbered) == kPriming) ++firstNumbered;
    const std::size_t numberedTaken = count - firstNumbered;
    verdict.summary += "; the host took " + number(firstNumbered) + " priming and " +
                       number(numberedTaken) + " numbered reports";

    if (reports > 0 && sequence.last != reports) {
        verdict.problem = "the files end with report " + number(sequence.last) + ", where " +
                          number(static_cast<std::size_t>(reports)) + " were sent and taken";
    } else if (reports == 0 && sequence.last == 0) {
        verdict.problem = "no numbered report was recorded";
    } else if (sequence.last > numberedTaken) {
        verdict.problem = "the files hold report " + number(sequence.last) +
                          ", but the host took " + number(numberedTaken);
    } else if (sequence.priming > firstNumbered) {
        verdict.problem = "the files hold " + number(sequence.priming) +
                          " priming reports, but the host took " + number(firstNumbered);
    }
    if (!verdict.problem.empty()) return verdict;

    reference::RecorderModel model;
    const std::size_t first = firstNumbered - sequence.priming;
    const std::size_t end = firstNumbered + sequence.last;
    for (std::size_t i = first; i < end; ++i)
        model.report(taken.data() + i * reportLength, reportLength);
    const std::optional<reference::SignalFiles> expected = model.save();
    if (!expected) {
        verdict.problem = "the model saves nothing";
        return verdict;
    }
    for (int n = 0; n < 4; ++n) {
        if (saved[n] != (*expected)[n]) {
            verdict.problem = difference(n, saved[n], (*expected)[n], *numbers);
            return verdict;
        }
    }
    return verdict;
}

}  // namespace vmtest
