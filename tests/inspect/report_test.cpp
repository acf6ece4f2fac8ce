// The reports: the JSON keeps the fields scripts rely on, with their types;
// the text starts with the verdict.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/verdict/analysis.h"
#include "inspect/writers/report.h"
#include "page_markup.h"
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
    EXPECT_TRUE(root["files"].toObject()["pictures"].isArray());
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
                                 {{"overview", "<svg/>"}});
    for (const char* outside :
         {"http:", "https:", "//", "<script", "@import", "@font-face", "<link", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_NE(page.find("src=\"data:image/svg+xml;base64,PHN2Zy8+\""), std::string::npos);
    EXPECT_NE(page.find("<audio controls preload=\"none\" src=\"sinyal1.wav\">"),
              std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
}

// The page says what the browser may load: nothing but its own style,
// its data: pictures and the WAVs beside it; never a script.
TEST(HtmlReport, DeclaresAPolicyThatForbidsScriptsAndFetches) {
    const auto set = recorded(messageBetweenRings());
    const auto a = Analyse(set, std::nullopt);
    const auto page = HtmlReport(a, set, {"out", {"sinyal1.wav"}, {}, "pulseview x", ""},
                                 {{"overview", "<svg/>"}});
    const auto markup = page::Tokenize(page);
    ASSERT_EQ(markup.error, "") << page;
    const page::Tag* policy = nullptr;
    for (const auto& tag : markup.tags) {
        if (tag.name == "/head" || tag.name == "script") break;  // only the head's counts
        const auto* equiv = tag.attribute("http-equiv");
        if (tag.name == "meta" && equiv && *equiv == "Content-Security-Policy") policy = &tag;
    }
    ASSERT_NE(policy, nullptr) << "no policy in the head";
    // Each directive's sources, as the browser splits them.
    std::map<std::string, std::vector<std::string>> directives;
    std::istringstream text(*policy->attribute("content"));
    for (std::string directive; std::getline(text, directive, ';');) {
        std::istringstream words(directive);
        std::string name;
        if (!(words >> name)) continue;
        auto& sources = directives[name];
        for (std::string w; words >> w;) sources.push_back(w);
    }
    using Sources = std::vector<std::string>;
    EXPECT_EQ(directives["default-src"], Sources{"'none'"});  // scripts, fonts, frames, fetches
    EXPECT_FALSE(directives.contains("script-src"));
    EXPECT_EQ(directives["img-src"], Sources{"data:"});
    EXPECT_EQ(directives["media-src"], Sources{"'self'"});
    EXPECT_EQ(directives["style-src"], Sources{"'unsafe-inline'"});
    EXPECT_EQ(directives["base-uri"], Sources{"'none'"});
    EXPECT_EQ(directives["form-action"], Sources{"'none'"});
    for (const auto& tag : markup.tags) {
        EXPECT_NE(tag.name, "script");
        for (const auto& [key, value] : tag.attributes) EXPECT_FALSE(key.starts_with("on")) << key;
    }
}

// Whatever the line carried, and whatever the files are called, stays text
// on the page: the same tags, with the same attributes, as from harmless
// words of the same lengths.
TEST(HtmlReport, KeepsWhatTheRecordingCarriedAsText) {
    const auto recording = recorded(messageBetweenRings());
    const auto analysis = Analyse(recording, std::nullopt);
    ASSERT_EQ(analysis.messages.size(), 1u);
    const auto page = [&](bool harmless) {
        auto a = analysis;
        auto set = recording;
        const auto put = [&](std::string& field, const std::string& text) {
            field = harmless ? std::string(text.size(), 'x') : text;
        };
        auto& m = a.messages.front().message;
        put(m.number, "<script>alert(1)</script>");
        put(m.name, "\"><img src=x onerror=alert(1)>");
        put(m.datetime, "</td>&amp");
        put(m.numberAbsent, "<b>");
        put(m.nameAbsent, "'><a href='//x'>");
        put(a.reason, "number <i>");
        a.causes.push_back({});
        put(a.causes.back().kind, "<kind\">");
        put(a.causes.back().text, "text </ul>");
        a.messages.front().timing.notes.emplace_back();
        put(a.messages.front().timing.notes.back(), "<style>");
        put(set.names[0], "rec/<title>\"sinyal0.dat");
        return HtmlReport(a, set, {"out", {"sinyal1.wav"}, {}, "pulseview x", ""}, {});
    };
    const auto crafted = page(false);
    const auto tags = page::Tokenize(crafted), harmless = page::Tokenize(page(true));
    ASSERT_EQ(tags.error, "") << crafted;
    ASSERT_EQ(harmless.error, "");
    ASSERT_EQ(tags.tags.size(), harmless.tags.size()) << crafted;
    for (std::size_t k = 0; k < tags.tags.size(); ++k) {
        EXPECT_EQ(tags.tags[k].name, harmless.tags[k].name) << k;
        ASSERT_EQ(tags.tags[k].attributes.size(), harmless.tags[k].attributes.size()) << k;
        for (std::size_t j = 0; j < tags.tags[k].attributes.size(); ++j)
            EXPECT_EQ(tags.tags[k].attributes[j].first, harmless.tags[k].attributes[j].first);
    }
    EXPECT_NE(crafted.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(crafted.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

// The text goes to a terminal: an escape sequence a name carried must not
// reach it.
TEST(TextReport, ShowsControlCharactersAsQuestionMarks) {
    const auto set = recorded(messageBetweenRings());
    auto a = Analyse(set, std::nullopt);
    ASSERT_EQ(a.messages.size(), 1u);
    a.messages.front().message.name = "AYSE\x1b]0;owned\x07\x1b[2J\x7f";
    const auto text = TextReport(a, set, {"", {}, {}, "pulseview x", ""});
    EXPECT_NE(text.find("  name:      AYSE?]0;owned??[2J?\n"), std::string::npos) << text;
    for (const char c : text)
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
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
