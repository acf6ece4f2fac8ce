// The pictures as an SVG viewer takes them: well-formed XML whatever the
// recording carried, and a spectrogram whose rows run from high to low.

#include <gtest/gtest.h>

#include <QImage>
#include <QXmlStreamReader>
#include <algorithm>
#include <string>

#include "inspect/verdict/analysis.h"
#include "inspect/writers/pictures.h"
#include "inspect/writers/svg_canvas.h"
#include "recorded_set.h"

namespace inspect {
namespace {

std::string xmlError(const std::string& svg) {
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    while (!xml.atEnd()) xml.readNext();
    return xml.hasError() ? xml.errorString().toStdString() : "";
}

cidgen::Plan v23Burst() {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    return plan;
}

TEST(Pictures, AreWellFormedWhateverTheTextHolds) {
    const auto set = recorded(v23Burst());
    auto a = Analyse(set, std::nullopt);
    a.reason = std::string("name <b>&\"\x01\xFE\xC0\xAF", 12);
    const auto pictures = DrawPictures(a, set);
    ASSERT_GE(pictures.size(), 2u);
    for (const auto& p : pictures) {
        EXPECT_EQ(xmlError(p.svg), "") << p.name;
        EXPECT_EQ(p.svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << p.name;
    }
    EXPECT_NE(pictures[0].svg.find("name &lt;b&gt;&amp;&quot;"), std::string::npos);
}

// The spectrogram's PNG decodes, and its brightest row lies at one of the
// burst's lines: the mark tone, the space tone, or 1700 Hz midway, where
// the channel seizure's alternation at 1200 bit/s is strongest. A picture
// upside down would put it at 1500, 1900 or 2300 Hz.
TEST(Pictures, SpectrogramRowsRunFromHighToLow) {
    const auto set = recorded(v23Burst());
    const auto a = Analyse(set, std::nullopt);
    const auto svg = DrawBurst(a, set, 1, 0);
    const std::string marker = "href=\"data:image/png;base64,";
    const auto from = svg.find(marker);
    ASSERT_NE(from, std::string::npos);
    const auto start = from + marker.size();
    const auto base64 = svg.substr(start, svg.find('"', start) - start);
    QImage image;
    ASSERT_TRUE(
        image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG"));
    ASSERT_GT(image.height(), 10);
    int brightestRow = 0;
    double brightest = -1;
    for (int y = 0; y < image.height(); ++y) {
        double sum = 0;
        for (int x = 0; x < image.width(); ++x) sum += qRed(image.pixel(x, y));
        if (sum > brightest) brightest = sum, brightestRow = y;
    }
    const double binHz = a.rate.hz / 2 / image.height();
    const double hz = (image.height() - 0.5 - brightestRow) * binHz;
    EXPECT_TRUE(std::abs(hz - 1300) < 2 * binHz || std::abs(hz - 1700) < 2 * binHz ||
                std::abs(hz - 2100) < 2 * binHz)
        << hz;
}

TEST(Base64, MatchesTheStandardsExamples) {
    for (const auto& [in, out] : {std::pair<std::string, std::string>{"", ""},
                                  {"f", "Zg=="},
                                  {"fo", "Zm8="},
                                  {"foo", "Zm9v"},
                                  {"foobar", "Zm9vYmFy"},
                                  {std::string("\xFF\xFE\x00", 3), "//4A"}})
        EXPECT_EQ(Base64(in), out) << in;
}

}  // namespace
}  // namespace inspect
