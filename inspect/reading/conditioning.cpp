#include "inspect/reading/conditioning.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace inspect {

std::vector<float> HighPass(std::span<const std::uint8_t> samples, double rate, double cutoffHz) {
    std::vector<float> centred(samples.size());
    std::transform(samples.begin(), samples.end(), centred.begin(),
                   [](std::uint8_t v) { return v - 128.f; });
    return HighPass(centred, rate, cutoffHz);
}

std::vector<float> HighPass(std::span<const float> centred, double rate, double cutoffHz) {
    // Bilinear-transform biquad, Q = 1/sqrt(2).
    const double w0 = 2 * std::numbers::pi * cutoffHz / rate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double c = std::cos(w0);
    const double a0 = 1 + alpha;
    const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = b0;
    const double a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
    std::vector<float> out(centred.size());
    // Start as if the first sample had always been there, so the filter
    // does not ring at the file's start.
    double x1 = centred.empty() ? 0 : centred[0], x2 = x1, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < centred.size(); ++i) {
        const double x = centred[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

std::vector<std::int16_t> To8k(std::span<const float> samples, double rate) {
    if (samples.empty()) return {};
    const double ratio = 8000.0 / rate;
    std::vector<float> in(samples.size());
    std::transform(samples.begin(), samples.end(), in.begin(), [](float v) { return v / 128.f; });
    std::vector<float> out(static_cast<std::size_t>(std::ceil(in.size() * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int err = src_simple(&data, SRC_SINC_FASTEST, 1))
        throw std::runtime_error(std::string("libsamplerate: ") + src_strerror(err));
    std::vector<std::int16_t> result(static_cast<std::size_t>(data.output_frames_gen));
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] =
            static_cast<std::int16_t>(std::clamp(std::lround(out[i] * 32767.f), -32768L, 32767L));
    return result;
}

}  // namespace inspect
