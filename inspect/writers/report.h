#pragma once
// The analysis as words for a person, as a page to attach to a support
// case, or as JSON for a script (the schema is in this folder's README.md).

#include <string>
#include <vector>

#include "inspect/verdict/analysis.h"

namespace inspect {

struct OutputFiles {
    std::string folder;                      // where they went, as given
    std::vector<std::string> wav, pictures;  // file names inside it
    std::string pulseview;                   // the command line that opens the files
    std::string html;                        // the page's file name inside it, if one was written
};

std::string TextReport(const Analysis& a, const SignalSet& set, const OutputFiles& out);
std::string JsonReport(const Analysis& a, const SignalSet& set, const OutputFiles& out);

// A picture as the page embeds it.
struct EmbeddedPicture {
    std::string caption;
    std::string svg;
};

// One page for the whole recording, to attach to a support case or read on
// a phone: the verdict and its causes, the messages, the events as a
// timeline, the pictures embedded, and a player for each WAV in out.wav
// (which lie beside the page). It needs nothing from the network.
std::string HtmlReport(const Analysis& a, const SignalSet& set, const OutputFiles& out,
                       const std::vector<EmbeddedPicture>& pictures);

// How the rate was found, in words: "from the FSK burst's tones", ….
std::string RateWords(const RateEstimate& rate);
// "before the first ring", "after the first ring", "with no ring recorded on
// its channel": a message is placed against its own channel's rings only.
const char* PlacementWords(Placement p);
// One event in words: "1.000 s - 2.500 s, channel 0: ring, 25.0 Hz".
std::string EventLine(const LineEvent& e);
// One call in words: "call 1, channel 1: 3 rings, 0.200 s - 12.300 s", and
// what the file's edges hide of it.
std::string CallLine(const Call& c);
// A message's timing in a few words: "as its standard asks", "off its
// standard", "not judged".
const char* TimingWords(const MessageTiming& t);

// PulseView's defaults (signed samples, rate 0) mislead: name both.
std::string PulseViewCommand(const SignalSet& set, double rate);

}  // namespace inspect
