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
