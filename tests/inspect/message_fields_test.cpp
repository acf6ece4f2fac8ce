// The field rules an FSK message must keep to be valid, whatever its
// checksum says: one named row per rule, each message built by hand.

#include "inspect/receivers/message_fields.h"

#include <gtest/gtest.h>

#include "inspect/verdict/analysis.h"

#include <string>
#include <vector>

namespace inspect {
namespace {

struct Field {
    std::uint8_t type;
    std::string body;
};

// Type, length, then each field as type, length, body (no checksum).
std::vector<std::uint8_t> mdmf(const std::vector<Field>& fields, std::uint8_t type = 0x80) {
    std::vector<std::uint8_t> m{type, 0};
    for (const auto& f : fields) {
        m.push_back(f.type);
        m.push_back(static_cast<std::uint8_t>(f.body.size()));
        m.insert(m.end(), f.body.begin(), f.body.end());
    }
    m[1] = static_cast<std::uint8_t>(m.size() - 2);
    return m;
}

std::vector<std::uint8_t> sdmf(const std::string& body) {
    std::vector<std::uint8_t> m{0x04, static_cast<std::uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

struct FieldsCase {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* fault;  // a part of the fault's words; empty: none
};

class FieldRules : public testing::TestWithParam<FieldsCase> {};

TEST_P(FieldRules, NamesTheFirstRuleBroken) {
    const auto& c = GetParam();
    const auto fault = FskFieldFault(c.message);
    if (std::string(c.fault).empty()) {
        EXPECT_EQ(fault, "");
    } else {
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FieldRules,
    testing::Values(
        FieldsCase{"date_number_name",
                   mdmf({{0x01, "12160930"}, {0x02, "05321234567"}, {0x07, "AYSE"}}), ""},
        FieldsCase{"withheld_with_its_reason", mdmf({{0x01, "02291200"}, {0x04, "P"}}), ""},
        FieldsCase{"bell_single_data_message", sdmf("0101120055512345"), ""},
        FieldsCase{"single_data_message_withheld", sdmf("01011200O"), ""},
        // The message that passed its checksum by chance: the number's
        // parameter turned into another type and the day into 35.
        FieldsCase{"day_35", mdmf({{0x01, "02351200"}, {0x02, "0532"}}), "the date 02-35"},
        FieldsCase{"30_february", mdmf({{0x01, "02301200"}, {0x02, "0532"}}), "02-30"},
        FieldsCase{"hour_24", mdmf({{0x01, "01012400"}, {0x02, "0532"}}), "the time 24:00"},
        FieldsCase{"number_withheld_without_a_reason", mdmf({{0x01, "12160930"}}),
                   "no number and no reason"},
        FieldsCase{"the_number_turned_into_a_called_number",
                   mdmf({{0x01, "12160930"}, {0x03, "05321234567"}}), "no number and no reason"},
        FieldsCase{"number_and_reason_both", mdmf({{0x02, "0532"}, {0x04, "P"}}), "both"},
        FieldsCase{"empty_message", mdmf({}), "empty"},
        FieldsCase{"empty_single_data_message", sdmf(""), "too short"},
        FieldsCase{"unknown_parameter", mdmf({{0x02, "0532"}, {0x45, "x"}}), "unknown type 0x45"},
        FieldsCase{"date_of_7_bytes", mdmf({{0x01, "1216093"}, {0x02, "0532"}}),
                   "7 bytes long, where 8"},
        FieldsCase{"number_of_letters", mdmf({{0x02, "05q2"}}), "not digits"},
        FieldsCase{"number_twice", mdmf({{0x02, "0532"}, {0x02, "0532"}}), "twice"},
        FieldsCase{"reason_not_a_letter_it_can_be", mdmf({{0x04, "X"}}), "no reason code"},
        FieldsCase{"name_unprintable", mdmf({{0x02, "0532"}, {0x07, std::string("A\x19")}}),
                   "unprintable"},
        FieldsCase{"message_waiting", mdmf({{0x0B, "\xFF"}}, 0x82), "carries no caller ID"},
        FieldsCase{"length_byte_off", {0x80, 9, 0x02, 1, '5'}, "length byte"},
        FieldsCase{"field_overruns", {0x80, 3, 0x02, 5, '5'}, "overrun"}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict on one decoded FSK message: valid only with every field
// plausible, and then it names the number or the reason for its absence.
struct VerdictCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool checksumOk;
    Verdict verdict;
    const char* words;  // a part of the verdict's words
};

class VerdictOnFields : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictOnFields, TrustsNoFieldThatCannotBe) {
    const auto& c = GetParam();
    Analysis a;
    FoundMessage f;
    f.channel = 1;
    f.standard = BurstKind::Bell202;
    f.message.receiver = Receiver::Class;
    f.message.bytes = c.bytes;
    f.message.checksumOk = c.checksumOk;
    ASSERT_TRUE(ParseFskMessage(c.bytes, f.message));
    f.message.fieldFault = FskFieldFault(c.bytes);
    a.messages.push_back(f);
    Decide(a);
    EXPECT_EQ(a.verdict, c.verdict) << a.reason;
    EXPECT_NE(a.reason.find(c.words), std::string::npos) << a.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, VerdictOnFields,
    testing::Values(VerdictCase{"number", mdmf({{0x01, "12160930"}, {0x02, "0532"}}), true,
                                Verdict::Valid, "number 0532"},
                    VerdictCase{"withheld_by_the_caller", mdmf({{0x01, "12160930"}, {0x04, "P"}}),
                                true, Verdict::Valid, "number withheld by the caller"},
                    VerdictCase{"unavailable", mdmf({{0x04, "O"}}), true, Verdict::Valid,
                                "number unavailable to the exchange"},
                    // The checksum held by chance over a day 35 and no number.
                    VerdictCase{"checksum_holds_over_day_35",
                                mdmf({{0x01, "02351200"}, {0x03, "0532"}}), true, Verdict::Corrupt,
                                "its checksum holds, but the date 02-35 is no date"},
                    VerdictCase{"empty_message", mdmf({}), true, Verdict::Corrupt,
                                "its checksum holds, but an empty message"},
                    VerdictCase{"checksum_fails", mdmf({{0x02, "0532"}}), false, Verdict::Corrupt,
                                "bad checksum"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
