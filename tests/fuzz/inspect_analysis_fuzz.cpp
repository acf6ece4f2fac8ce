// The inspector's whole analysis and its writers on a short recording, as
// support runs them on files a customer sent: whatever the files hold, the
// analysis ends within a time in proportion to their length, the JSON
// parses, the page's markup is the page's own (nothing the files carried
// becomes a tag or an attribute), and the verdict agrees with the exit
// status the program gives for it. Only the public analysis (Analyse, the
// writers) is called, so whatever receivers it wires in are covered.
//
// Input: a first byte that chooses what the rest is, then
//   raw   (mode 0): the rest is a simulator signal file, four channels
//                   interleaved, a byte a sample;
//   fsk   (mode 1): a header (below), a message's bytes sent as V.23 or
//                   Bell 202 FSK after a channel seizure and mark bits, then
//                   samples added to the four channels around it;
//   dtmf  (mode 2): the same header, the message's bytes sent as DTMF digits
//                   (a burst of either kind lasts at most 3 s).
// The first byte's other bits: 0x04 the rate given (as --rate) from the
// header's rate bytes, 0x08 the pictures drawn and embedded, 0x10 odd file
// names (markup, quotes, bytes that are no UTF-8) chosen by the header,
// 0x20 the channels normalized block by block as the recorder saves them;
// in raw mode with 0x04 or 0x10 the header comes first too. Mode 3 is raw. The seeds in
// corpus/inspect_analysis_fuzz/: raw-* are tools/cidgen's files (V.23, Bell 202, DTMF, a broken
// checksum, a burst the file's start cut, a call between rings) after a mode byte, and noise; fsk-*
// and dtmf-* are headers and messages written by hand (every field type, a withheld number, markup
// in a name, a bad checksum).

#include <time.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "capture/block_normalize.h"
#include "inspect/program/exit_status.h"
#include "inspect/reading/signal_set.h"
#include "inspect/verdict/analysis.h"
#include "inspect/writers/pictures.h"
#include "inspect/writers/report.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/inspect/page_markup.h"

namespace {

enum Mode { kRaw = 0, kFsk = 1, kDtmf = 2 };
constexpr std::uint8_t kGivenRate = 0x04, kPictures = 0x08, kNames = 0x10, kNormalized = 0x20;

// The header of the fsk and dtmf modes, byte by byte (missing bytes are 0).
struct Header {
    enum : std::size_t {
        kShape,     // bit 0: Bell 202 (else V.23); bits 1-2: the channel; bit 3: length
                    // byte as given (else the body's); bit 4: checksum as given (else
                    // right); bits 5-7: mark bits between bytes (FSK)
        kRateHigh,  // the rate: 7200 + 8 × (signed byte) for a generated burst; as --rate
        kRateLow,   //   1000 + (high × 256 + low) × 2
        kLevel,     // peak of the burst, in sample steps: 2 + byte / 2 (past 127 it clips)
        kNoise,     // noise, standard deviation: byte / 32 steps
        kSeizure,   // FSK: bytes of 0x55 (channel seizure), 0-63; DTMF: a tone's ms, 20-147
        kMarks,     // FSK: mark bits before the message; DTMF: a pause's ms, 20-147
        kLead,      // 10 ms units before the burst; bit 7: the burst starts before the file
        kTrail,     // 10 ms units after it, 0-127 (0: the file ends inside the burst)
        kSeed,      // of the noise
        kOffset,    // DC offset, signed
        kTwist,     // DTMF: the high tone's level against the low one's, 1/64 steps
        kLength,    // how many of the bytes after the header are the message's
        kSize
    };
    std::array<std::uint8_t, kSize> b{};
    bool given(std::size_t flag) const { return b[kShape] & flag; }
};

// A burst lasts at most this long, so that a recording stays short (a
// message of 255 DTMF digits would last over a minute).
constexpr double kBurstSeconds = 3;

// The time this thread has run: a bound on it holds however loaded the
// machine is, where one on wall time would not.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Continuous-phase FSK at 1200 baud: each byte framed with a start and a
// stop bit, least significant bit first.
std::vector<float> fskBurst(const Header& h, std::span<const std::uint8_t> message, double rate) {
    const bool bell = h.b[Header::kShape] & 1;
    const double mark = bell ? 1200 : 1300, space = bell ? 2200 : 2100;
    std::vector<int> bits;
    const auto frame = [&](std::uint8_t byte, int stopBits) {
        bits.push_back(0);
        for (int k = 0; k < 8; ++k) bits.push_back((byte >> k) & 1);
        for (int k = 0; k < stopBits; ++k) bits.push_back(1);
    };
    for (int k = 0; k < h.b[Header::kSeizure] % 64; ++k) frame(0x55, 1);
    bits.insert(bits.end(), h.b[Header::kMarks], 1);
    const int stopBits = 1 + (h.b[Header::kShape] >> 5);
    for (const auto byte : message) frame(byte, stopBits);
    bits.insert(bits.end(), 8, 1);  // the carrier stays a moment after the last byte
    const auto samples =
        static_cast<std::size_t>(std::min<double>(bits.size() / 1200.0, kBurstSeconds) * rate);
    std::vector<float> out(samples);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto bit = bits[std::min(bits.size() - 1, static_cast<std::size_t>(i * 1200 / rate))];
        phase += 2 * std::numbers::pi * (bit ? mark : space) / rate;
        out[i] = static_cast<float>(std::sin(phase));
    }
    return out;
}

// DTMF digits, one for each byte's low four bits: 0-9, A-D, *, #.
std::vector<float> dtmfBurst(const Header& h, std::span<const std::uint8_t> message, double rate) {
    static constexpr double kLow[] = {697, 770, 852, 941}, kHigh[] = {1209, 1336, 1477, 1633};
    // Row and column of "0123456789ABCD*#" on the keypad.
    static constexpr int kRow[] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 2, 3, 3, 3};
    static constexpr int kColumn[] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 3, 3, 3, 0, 2};
    const auto tone = static_cast<std::size_t>((20 + h.b[Header::kSeizure] % 128) * rate / 1000);
    const auto pause = static_cast<std::size_t>((20 + h.b[Header::kMarks] % 128) * rate / 1000);
    const double twist = h.b[Header::kTwist] / 64.0;
    std::vector<float> out;
    for (const auto byte : message) {
        if (out.size() + tone > kBurstSeconds * rate) break;
        const int d = byte & 15;
        for (std::size_t i = 0; i < tone; ++i) {
            const double t = i / rate;
            out.push_back(static_cast<float>(
                (std::sin(2 * std::numbers::pi * kLow[kRow[d]] * t) +
                 twist * std::sin(2 * std::numbers::pi * kHigh[kColumn[d]] * t)) /
                (1 + twist)));
        }
        out.insert(out.end(), pause, 0.f);
    }
    return out;
}

// The message's bytes as sent: the length byte and the checksum made right
// unless the header asks for them as given.
std::vector<std::uint8_t> fskMessage(const Header& h, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> m(bytes.begin(), bytes.end());
    // The length counts the body: not the type, the length, the checksum.
    const std::size_t checksum = h.given(0x10) ? 1 : 0;
    if (!h.given(0x08) && m.size() >= 2 + checksum)
        m[1] = static_cast<std::uint8_t>(m.size() - 2 - checksum);
    if (!h.given(0x10)) {
        unsigned sum = 0;
        for (const auto b : m) sum += b;
        m.push_back(static_cast<std::uint8_t>(-sum));
    }
    return m;
}

// A recording of the four channels with one burst on one of them; `around`
// (four channels interleaved) is added to it from the file's start.
std::array<std::vector<std::uint8_t>, inspect::kChannels> generated(
    Mode mode, const Header& h, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> around) {
    const double rate = 7200 + 8 * static_cast<std::int8_t>(h.b[Header::kRateHigh]);
    const auto burst =
        mode == kFsk ? fskBurst(h, fskMessage(h, message), rate) : dtmfBurst(h, message, rate);
    const auto tenMs = static_cast<std::size_t>(rate / 100);
    const std::size_t lead = (h.b[Header::kLead] & 0x7f) * tenMs;
    const bool cutStart = h.b[Header::kLead] & 0x80;
    const std::size_t trail = (h.b[Header::kTrail] & 0x7f) * tenMs;
    // Cut at the start: the file begins `lead` samples into the burst.
    const std::size_t skip = cutStart ? std::min(lead, burst.size()) : 0;
    const std::size_t samples =
        std::max<std::size_t>(1, (cutStart ? 0 : lead) + burst.size() - skip + trail);
    const int channel = (h.b[Header::kShape] >> 1) & 3;
    const double level = 2 + h.b[Header::kLevel] / 2.0;
    const double centre = 128 + static_cast<std::int8_t>(h.b[Header::kOffset]);
    std::mt19937 random(h.b[Header::kSeed]);
    std::normal_distribution<double> noise(0, h.b[Header::kNoise] / 32.0 + 1e-9);
    std::array<std::vector<std::uint8_t>, inspect::kChannels> out;
    for (int c = 0; c < inspect::kChannels; ++c) {
        out[c].resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            double v = centre + noise(random);
            const std::size_t k = i + skip - (cutStart ? 0 : lead);
            if (c == channel && i + skip >= (cutStart ? 0 : lead) && k < burst.size())
                v += level * burst[k];
            if (4 * i + c < around.size()) v += around[4 * i + c] - 128.0;
            out[c][i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

// Every number a script reads from the JSON is a number: the writer turns
// one that is not finite into null.
bool finite(const inspect::Analysis& a) {
    bool ok = std::isfinite(a.rate.hz) && a.rate.hz > 0;
    for (const auto& m : a.messages)
        ok = ok && std::isfinite(m.time) && std::isfinite(m.end) && std::isfinite(m.level) &&
             std::isfinite(m.snrDb);
    for (const auto& e : a.events)
        ok = ok && std::isfinite(e.start) && std::isfinite(e.end) && std::isfinite(e.frequency);
    for (const auto& c : a.channels) {
        ok = ok && std::isfinite(c.stats.mean) && std::isfinite(c.stats.rms) &&
             std::isfinite(c.stats.noiseRms);
        for (const auto& b : c.stats.bursts)
            ok = ok && std::isfinite(b.rms) && std::isfinite(b.snrDb);
    }
    return ok;
}

// The same text with every byte a harmless letter: what the page is made
// of when nothing in the recording could be markup.
std::string plain(const std::string& s) { return std::string(s.size(), 'x'); }

// The analysis and the names with every text that came from the files, or
// that quotes them, made plain.
void makePlain(inspect::Analysis& a, inspect::SignalSet& set) {
    for (auto& m : a.messages) {
        auto& msg = m.message;
        for (auto* field : {&msg.number, &msg.name, &msg.datetime, &msg.numberAbsent,
                            &msg.nameAbsent, &msg.heard})
            *field = plain(*field);
        for (auto& n : msg.notes) n = plain(n);
        for (auto& n : m.timing.notes) n = plain(n);
        m.timing.fault = plain(m.timing.fault);
    }
    a.reason = plain(a.reason);
    for (auto& c : a.causes) c.text = plain(c.text);
    for (auto& n : set.names) n = plain(n);
}

// The page's own markup: these tags, these attributes, pictures only as
// data: URLs, audio only from the WAVs beside it.
void checkPage(const std::string& page, const inspect::Analysis& a, const inspect::SignalSet& set,
               const inspect::OutputFiles& out,
               const std::vector<inspect::EmbeddedPicture>& pictures) {
    const auto markup = inspect::page::Tokenize(page);
    FUZZ_CHECK(markup.error.empty(), "the page does not read as markup: %s", markup.error.c_str());
    for (const auto& tag : markup.tags) {
        for (const auto& [key, value] : tag.attributes) {
            FUZZ_CHECK(!key.starts_with("on"), "an event handler on <%s>", tag.name.c_str());
            if (key == "src")
                FUZZ_CHECK(value.starts_with("data:image/svg+xml;base64,") ||
                               std::find(out.wav.begin(), out.wav.end(), value) != out.wav.end(),
                           "<%s> loads %s", tag.name.c_str(), value.c_str());
        }
        FUZZ_CHECK(tag.name != "script" && tag.name != "iframe" && tag.name != "object" &&
                       tag.name != "link" && tag.name != "base" && tag.name != "form",
                   "a <%s> in the page", tag.name.c_str());
    }
    // The same page from harmless text has the same tags: nothing the
    // files carried became markup.
    auto plainAnalysis = a;
    auto plainSet = set;
    makePlain(plainAnalysis, plainSet);
    auto plainOut = out;
    plainOut.pulseview = inspect::PulseViewCommand(plainSet, a.rate.hz);
    const auto plainMarkup =
        inspect::page::Tokenize(inspect::HtmlReport(plainAnalysis, plainSet, plainOut, pictures));
    FUZZ_CHECK(plainMarkup.error.empty(), "%s", plainMarkup.error.c_str());
    FUZZ_CHECK(markup.tags.size() == plainMarkup.tags.size(),
               "the files' text changed the page's tags: %zu tags, %zu from harmless text",
               markup.tags.size(), plainMarkup.tags.size());
    for (std::size_t k = 0; k < markup.tags.size(); ++k) {
        const auto& tag = markup.tags[k];
        const auto& own = plainMarkup.tags[k];
        FUZZ_CHECK(tag.name == own.name && tag.attributes.size() == own.attributes.size(),
                   "tag %zu is <%s>, from harmless text <%s>", k, tag.name.c_str(),
                   own.name.c_str());
        for (std::size_t j = 0; j < tag.attributes.size(); ++j)
            FUZZ_CHECK(tag.attributes[j].first == own.attributes[j].first,
                       "tag %zu <%s> has attribute %s where harmless text gave %s", k,
                       tag.name.c_str(), tag.attributes[j].first.c_str(),
                       own.attributes[j].first.c_str());
    }
}

// An SVG viewer rejects a whole picture for one stray byte.
void checkPicture(const inspect::Picture& p) {
    QXmlStreamReader xml(QByteArray::fromStdString(p.svg));
    while (!xml.atEnd()) xml.readNext();
    FUZZ_CHECK(!xml.hasError(), "%s is not well-formed: %s", p.name.c_str(),
               xml.errorString().toStdString().c_str());
}

void checkJson(const std::string& json, const inspect::Analysis& a) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(),
               "the JSON does not parse: %s", error.errorString().toStdString().c_str());
    const auto root = doc.object();
    FUZZ_CHECK(root["verdict"].toString().toStdString() == inspect::VerdictName(a.verdict),
               "the JSON's verdict is %s", root["verdict"].toString().toStdString().c_str());
    FUZZ_CHECK(root["rate"].toObject()["hz"].isDouble(), "the rate is no number");
    FUZZ_CHECK(root["messages"].toArray().size() == static_cast<qsizetype>(a.messages.size()),
               "the JSON holds %lld messages, the analysis %zu",
               static_cast<long long>(root["messages"].toArray().size()), a.messages.size());
    FUZZ_CHECK(root["channels"].toArray().size() == inspect::kChannels, "not four channels");
}

// The verdict and the exit status the program gives for it say the same.
void checkVerdict(const inspect::Analysis& a) {
    const int status = inspect::ExitStatus(a.verdict);
    const bool valid =
        std::any_of(a.messages.begin(), a.messages.end(),
                    [](const inspect::FoundMessage& m) { return m.message.checksumOk; });
    FUZZ_CHECK(status == 0 || status == 1, "exit status %d after an analysis", status);
    FUZZ_CHECK((status == 0) == (a.verdict == inspect::Verdict::Valid),
               "verdict %s, exit status %d", inspect::VerdictName(a.verdict), status);
    FUZZ_CHECK(status != 0 || valid, "exit status 0 without a valid message");
    FUZZ_CHECK(!a.reason.empty(), "a verdict without words");
    for (const auto& m : a.messages)
        FUZZ_CHECK(m.channel >= 0 && m.channel < inspect::kChannels, "a message on channel %d",
                   m.channel);
    for (int c = 0; c < inspect::kChannels; ++c)
        FUZZ_CHECK(a.channels[c].burstKinds.size() == a.channels[c].stats.bursts.size(),
                   "channel %d: %zu bursts, %zu kinds", c, a.channels[c].stats.bursts.size(),
                   a.channels[c].burstKinds.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const Mode mode = (flags & 3) == kFsk ? kFsk : (flags & 3) == kDtmf ? kDtmf : kRaw;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    Header h;
    if (mode != kRaw || (flags & (kGivenRate | kNames))) {
        const auto n = std::min(rest.size(), h.b.size());
        std::copy_n(rest.begin(), n, h.b.begin());
        rest = rest.subspan(n);
    }

    // Exactly sized copies: AddressSanitizer sees their ends.
    std::array<std::vector<std::uint8_t>, inspect::kChannels> files;
    if (mode == kRaw) {
        for (std::size_t i = 0; i + inspect::kChannels <= rest.size(); i += inspect::kChannels)
            for (int c = 0; c < inspect::kChannels; ++c) files[c].push_back(rest[i + c]);
    } else {
        const auto length = std::min<std::size_t>(h.b[Header::kLength], rest.size());
        files = generated(mode, h, rest.first(length), rest.subspan(length));
    }
    if (flags & kNormalized)
        for (auto& f : files) capture::msDc(f);
    std::array<std::span<const std::uint8_t>, inspect::kChannels> spans;
    std::array<std::string, inspect::kChannels> names;
    for (int c = 0; c < inspect::kChannels; ++c) {
        spans[c] = files[c];
        names[c] = "rec/sinyal" + std::to_string(c) + ".dat";
    }
    if (flags & kNames) {
        // A file's name is the customer's too: markup, quotes, any byte.
        static constexpr const char* kOdd[] = {
            "<script>alert(1)</script>", "\"><img src=x>", "a&b", "'", "\xff\xfe", "</title>"};
        for (int c = 0; c < inspect::kChannels; ++c)
            names[c] += kOdd[h.b[Header::kSeed + c % 3] % std::size(kOdd)];
    }

    const auto read = inspect::ReadSignalSet(spans, names);
    if (std::holds_alternative<inspect::InputError>(read)) return 0;  // the reader's own target
    const auto& set = std::get<inspect::SignalSet>(read);

    std::optional<double> rate;
    if (flags & kGivenRate)  // what --rate takes: 1000 to 100000
        rate = 1000 + (h.b[Header::kRateHigh] * 256 + h.b[Header::kRateLow]) * 2 % 99001;

    const double started = cpuSeconds();
    const auto a = inspect::Analyse(set, rate);
    inspect::OutputFiles out;
    out.folder = "rec-inspect";
    out.wav = {"sinyal0.wav", "sinyal1.wav", "sinyal2.wav", "sinyal3.wav"};
    out.html = "report.html";
    out.pulseview = inspect::PulseViewCommand(set, a.rate.hz);
    std::vector<inspect::EmbeddedPicture> embedded;
    if (flags & kPictures)
        for (const auto& p : inspect::DrawPictures(a, set)) {
            checkPicture(p);
            embedded.push_back({p.caption, p.svg});
        }
    const auto json = inspect::JsonReport(a, set, out);
    const auto page = inspect::HtmlReport(a, set, out, embedded);
    const auto text = inspect::TextReport(a, set, out);
    const double took = cpuSeconds() - started;

    // Far more than a healthy recording needs under AddressSanitizer, far
    // less than a loop that runs away: a fixed part (the decoders hear a
    // second of silence after each channel: some 0.1 s), then at most
    // 200 µs a sample (the pictures take the most, some 50). A rate under
    // 8000 Hz makes the decoders' copy longer than the file.
    const double work = set.samples() * std::max(1.0, 8000 / (rate ? *rate : 6000.0));
    const double bound = 0.5 + 200e-6 * work;
    // INSPECT_FUZZ_SHOW=1: each input's verdict, to see what a seed holds.
    static const bool show = std::getenv("INSPECT_FUZZ_SHOW") != nullptr;
    if (show)
        std::fprintf(stderr, "%zu samples, %.0f Hz (%s), %.3f s of CPU (bound %.3f s): %s\n",
                     set.samples(), a.rate.hz, a.rate.method.c_str(), took, bound,
                     a.reason.c_str());

    FUZZ_CHECK(took <= bound,
               "the analysis of %zu samples a channel took %.3f s of CPU (bound %.3f s)",
               set.samples(), took, bound);

    checkVerdict(a);
    FUZZ_CHECK(finite(a), "a number in the analysis is not finite");
    checkJson(json, a);
    checkPage(page, a, set, out, embedded);
    FUZZ_CHECK(text.starts_with("Verdict: "), "the text report starts otherwise");
    for (const char c : text)
        FUZZ_CHECK((static_cast<unsigned char>(c) >= 0x20 && c != '\x7f') || c == '\n',
                   "a control character 0x%02x in the text report", static_cast<unsigned char>(c));
    return 0;
}
