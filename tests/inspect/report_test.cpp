// The reports: the JSON keeps the fields scripts rely on, with their types;
// the text starts with the verdict.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "inspect/analysis.h"
#include "inspect/report.h"
#include "recorded_set.h"

namespace inspect {
namespace {

TEST(JsonReport, KeepsItsSchema) {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.breakChecksum = true;
    const auto set = recorded(plan);
    const auto a = Analyse(set, std::nullopt);
    const auto json = JsonReport(a, set, {"out", {"sinyal0.wav"}, {}, "pulseview", "report.html"});
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    const auto root = doc.object();
    EXPECT_EQ(root["verdict"].toString(), "corrupt");
    EXPECT_TRUE(root["rate"].toObject()["hz"].isDouble());
    EXPECT_EQ(root["rate"].toObject()["method"].toString(), "fsk-tones");
    ASSERT_EQ(root["messages"].toArray().size(), 1);
    const auto m = root["messages"].toArray()[0].toObject();
    EXPECT_EQ(m["channel"].toInt(-1), 1);
    EXPECT_EQ(m["standard"].toString(), "V.23");
    EXPECT_TRUE(m["time_s"].isDouble());
    EXPECT_EQ(m["number"].toString(), "05321234567");
    EXPECT_EQ(m["name"].toString(), "AYSE YILMAZ");
    EXPECT_EQ(m["datetime"].toString(), "12160930");
    ASSERT_TRUE(m["checksum_ok"].isBool());
    EXPECT_FALSE(m["checksum_ok"].toBool());
    const auto channels = root["channels"].toArray();
    ASSERT_EQ(channels.size(), 4);
    for (int c = 0; c < 4; ++c) {
        const auto ch = channels[c].toObject();
        EXPECT_EQ(ch["channel"].toInt(-1), c);
        EXPECT_EQ(ch["samples"].toInteger(), static_cast<qint64>(set.samples()));
        EXPECT_TRUE(ch["bursts"].isArray());
    }
    EXPECT_EQ(channels[1].toObject()["bursts"].toArray().size(), 1);
    EXPECT_EQ(root["files"].toObject()["wav"].toArray().size(), 1);
    EXPECT_EQ(root["files"].toObject()["html"].toString(), "report.html");
}

// A ring, the message too soon after it, and a second ring.
cidgen::Plan messageBetweenRings() {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.ringOnChannel0 = false;
    plan.seconds = 4;
    plan.rings = {{1, 0.2, 1.0, 25}, {1, 2.8, 1.0, 25}};
    plan.burstStart = 1.4;
    return plan;
}

TEST(JsonReport, TellsEventsPlacementTimingAndCauses) {
    const auto set = recorded(messageBetweenRings());
    const auto a = Analyse(set, std::nullopt);
    const auto json = JsonReport(a, set, {"", {}, {}, "pulseview", ""});
    const auto root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    const auto events = root["events"].toArray();
    ASSERT_EQ(events.size(), 3) << json;
    const char* kinds[] = {"ring", "fsk", "ring"};
    for (int k = 0; k < 3; ++k) {
        const auto e = events[k].toObject();
        EXPECT_EQ(e["kind"].toString(), kinds[k]);
        EXPECT_EQ(e["channel"].toInt(-1), 1);
        EXPECT_TRUE(e["start_s"].isDouble());
        EXPECT_GT(e["end_s"].toDouble(), e["start_s"].toDouble());
        // Rings only: their frequency.
        EXPECT_EQ(e.contains("frequency_hz"), k != 1);
    }
    EXPECT_NEAR(events[0].toObject()["frequency_hz"].toDouble(), 25, 0.5);
    const auto m = root["messages"].toArray()[0].toObject();
    EXPECT_EQ(m["placement"].toString(), "after-first-ring");
    ASSERT_TRUE(m["timing_ok"].isBool());
    EXPECT_FALSE(m["timing_ok"].toBool());
    const auto notes = m["timing_notes"].toArray();
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_TRUE(notes[0].toString().startsWith(
        "message began 0.200 s (± 0.034 s) after the first ring ended"))
        << notes[0].toString().toStdString();
    const auto causes = root["causes"].toArray();
    ASSERT_EQ(causes.size(), 1);
    EXPECT_EQ(causes[0].toObject()["kind"].toString(), "timing");
    EXPECT_FALSE(causes[0].toObject()["text"].toString().isEmpty());
}

// The page opens offline and from an attachment: nothing in it may point
// outside itself but the WAVs beside it.
TEST(HtmlReport, NeedsNothingFromOutside) {
    const auto set = recorded(messageBetweenRings());
    const auto a = Analyse(set, std::nullopt);
    const auto page = HtmlReport(a, set, {"out", {"sinyal1.wav"}, {}, "pulseview x", ""},
                                 {{"overview", QByteArray("\x89PNG")}});
    for (const char* outside :
         {"http:", "https:", "//", "<script", "@import", "@font-face", "<link", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos);
    EXPECT_NE(page.find("<audio controls preload=\"none\" src=\"sinyal1.wav\">"),
              std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
}

TEST(TextReport, StartsWithTheVerdict) {
    cidgen::Plan plan;
    plan.withBurst = false;
    const auto set = recorded(plan);
    const auto a = Analyse(set, std::nullopt);
    const auto text = TextReport(a, set, {"", {}, {}, "pulseview x", ""});
    EXPECT_EQ(text.rfind("Verdict: no caller-ID burst on any channel\n", 0), 0u) << text;
    EXPECT_NE(text.find("the device's nominal rate"), std::string::npos) << text;
}

TEST(PulseViewCommand, NamesFormatRateAndEveryFile) {
    SignalSet set;
    set.names = {"rec/sinyal0.dat", "my rec/sinyal1.dat", "it's/sinyal2.dat", "sinyal3.dat"};
    EXPECT_EQ(PulseViewCommand(set, 7123.6),
              "pulseview -I raw_analog:samplerate=7124:format=U8 rec/sinyal0.dat "
              "'my rec/sinyal1.dat' 'it'\\''s/sinyal2.dat' sinyal3.dat");
}

}  // namespace
}  // namespace inspect
