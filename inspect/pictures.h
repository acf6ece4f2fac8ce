#pragma once
// The recording drawn: an overview of the four channels over the whole file
// and, for each burst, a zoom with its spectrogram. Drawn with QImage and
// QPainter; text needs a QGuiApplication (on the offscreen platform when
// there is no display).

#include <QImage>

#include "analysis.h"

namespace inspect {

// Per pixel column the min–max envelope with the RMS inside it; samples the
// block normalization left raw (0–2, 253–255) marked in red.
QImage DrawOverview(const Analysis& a, const SignalSet& set);

// One burst of one channel: its waveform over a spectrogram, with guide
// lines at the FSK tones and the DTMF grid.
QImage DrawBurst(const Analysis& a, const SignalSet& set, int channel, std::size_t burst);

}  // namespace inspect
