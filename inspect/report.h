#pragma once
// The analysis as words for a person, or as JSON for a script (the schema
// is in this folder's README.md).

#include <string>
#include <vector>

#include "analysis.h"

namespace inspect {

struct OutputFiles {
    std::string folder;                 // where they went, as given
    std::vector<std::string> wav, png;  // file names inside it
    std::string pulseview;              // the command line that opens the files
};

std::string TextReport(const Analysis& a, const SignalSet& set, const OutputFiles& out);
std::string JsonReport(const Analysis& a, const SignalSet& set, const OutputFiles& out);

// PulseView's defaults (signed samples, rate 0) mislead: name both.
std::string PulseViewCommand(const SignalSet& set, double rate);

}  // namespace inspect
