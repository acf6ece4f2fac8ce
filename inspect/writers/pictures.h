#pragma once
// The recording drawn: an overview of the four channels over the whole file
// and, for each burst, a zoom with its spectrogram. Drawn as SVG, which a
// browser shows as it is and the page embeds: no toolkit, no font files.

#include <string>
#include <vector>

#include "inspect/verdict/analysis.h"

namespace inspect {

// Per pixel column the min–max envelope with the RMS inside it; samples the
// block normalization left raw (0–2, 253–255) marked in red; each kind of
// line event in a colour of its own (a key below says which).
std::string DrawOverview(const Analysis& a, const SignalSet& set);

// One burst of one channel: its waveform over a spectrogram, with guide
// lines at the FSK tones and the DTMF grid.
std::string DrawBurst(const Analysis& a, const SignalSet& set, int channel, std::size_t burst);

struct Picture {
    std::string name;     // its file name: "overview.svg", "burst-ch1-1.svg"
    std::string caption;  // what it shows, in a few words
    std::string svg;      // the SVG document
};

// The overview, then a zoom of each burst the analysis kept (caller-ID
// bursts and those nothing explains; rings, alerts and steps get none).
std::vector<Picture> DrawPictures(const Analysis& a, const SignalSet& set);

}  // namespace inspect
