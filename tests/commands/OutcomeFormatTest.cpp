// The outcome lines of the command line in text, CSV and jsonl.
#include "commands/OutcomeFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "core/TextOut.h"

namespace pcmd {
namespace {

// 2026-12-25 14:03:07.125 UTC.
const std::chrono::system_clock::time_point kTime{std::chrono::milliseconds(1'798'207'387'125)};

TEST(OutcomeFormatTest, NamesAreTheOnlyFormats) {
    EXPECT_EQ(ParseOutcomeFormat("text"), OutcomeFormat::Text);
    EXPECT_EQ(ParseOutcomeFormat("csv"), OutcomeFormat::Csv);
    EXPECT_EQ(ParseOutcomeFormat("jsonl"), OutcomeFormat::Jsonl);
    for (const char* name : {"", "JSON", "json", "Csv", "text "}) {
        EXPECT_FALSE(ParseOutcomeFormat(name)) << name;
    }
}

TEST(OutcomeFormatTest, TimesAreUtcWithTheirOffsetWhateverTheTimeZone) {
    setenv("TZ", "Pacific/Chatham", 1);
    tzset();
    EXPECT_EQ(FormatUtcTime(kTime), "2026-12-25T14:03:07.125+00:00");
    unsetenv("TZ");
    tzset();
}

struct WriteCase {
    const char* name;
    OutcomeFormat format;
    std::string expected;
};

class OutcomeWriterTest : public ::testing::TestWithParam<WriteCase> {};

// Values that need quoting or escaping, a missing field, bytes that are not UTF-8.
TEST_P(OutcomeWriterTest, EveryValueSurvivesItsFormat) {
    const WriteCase& c = GetParam();
    pcmd::TextString out;
    OutcomeWriter writer(out, c.format);
    writer.Write(Outcome{"first line",
                         {{"text", std::string("a, \"b\"\n\tc")},
                          {"count", std::int64_t{-3}},
                          {"ok", true},
                          {"ms", 0.25},
                          {"none", OutcomeValue{}}}},
                 kTime);
    writer.Write(
        Outcome{"second line", {{"text", std::string("caf\xC3\xA9 \xE9\x01")}, {"ok", false}}},
        kTime);
    // A backslash, a carriage return and DEL: each escaped in JSON, each kept whole in CSV.
    writer.Write(Outcome{"third line", {{"text", std::string("C:\\x\r\x7F")}}}, kTime);
    EXPECT_EQ(out.str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OutcomeWriterTest,
    ::testing::Values(
        WriteCase{"Text", OutcomeFormat::Text, "first line\nsecond line\nthird line\n"},
        WriteCase{"Csv", OutcomeFormat::Csv,
                  "time,text,count,ok,ms,none\n"
                  "2026-12-25T14:03:07.125+00:00,\"a, \"\"b\"\"\n\tc\",-3,true,0.25,\n"
                  "2026-12-25T14:03:07.125+00:00,caf\xC3\xA9 \xE9\x01,,false,,\n"
                  "2026-12-25T14:03:07.125+00:00,\"C:\\x\r\x7F\",,,,\n"},
        WriteCase{"Jsonl", OutcomeFormat::Jsonl,
                  "{\"time\":\"2026-12-25T14:03:07.125+00:00\",\"text\":\"a, \\\"b\\\"\\n\\tc\","
                  "\"count\":-3,\"ok\":true,\"ms\":0.25,\"none\":null}\n"
                  "{\"time\":\"2026-12-25T14:03:07.125+00:00\",\"text\":\"caf\xC3\xA9 "
                  "\xC3\xA9\\u0001\",\"ok\":false}\n"
                  "{\"time\":\"2026-12-25T14:03:07.125+00:00\",\"text\":\"C:\\\\x\\r\\u007f\"}\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(OutcomeFormatTest, AVerifyRowNamesItsAddress) {
    VerifyReport verify;
    verify.source = "PCF8584 at 0x378";
    verify.address = 0xA0;
    verify.firstRegister = 0x10;
    verify.written = {0x55};
    verify.read = {0x55};
    pcmd::TextString out;
    OutcomeWriter(out, OutcomeFormat::Jsonl).Write(BusReportOutcome(verify), kTime);
    EXPECT_NE(out.str().find("\"kind\":\"verify\""), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"address\":\"A0\""), std::string::npos) << out.str();
}

TEST(OutcomeFormatTest, ABusReportGivesItsLogLineAndItsFields) {
    TransferReport report;
    report.source = "PCF8584 at 0x378";
    report.started = true;
    report.address = {0xA0, ByteOutcome::Acknowledged, 1};
    report.bytes = {{0x10, ByteOutcome::Acknowledged, 1}, {0x55, ByteOutcome::NotAcknowledged, 1}};
    report.code = 0;
    const Outcome outcome = BusReportOutcome(report);
    EXPECT_EQ(outcome.text.rfind("A0 = 0x50 W  10+ 55-", 0), 0u) << outcome.text;
    pcmd::TextString out;
    OutcomeWriter(out, OutcomeFormat::Jsonl).Write(outcome, kTime);
    EXPECT_EQ(out.str().rfind("{\"time\":\"2026-12-25T14:03:07.125+00:00\",\"kind\":\"message\","
                              "\"source\":\"PCF8584 at 0x378\",\"address\":\"A0\","
                              "\"bytes\":\"10+ 55-\",\"outcome\":",
                              0),
              0u)
        << out.str();
    EXPECT_NE(out.str().find("\"code\":0,\"acknowledged\":false,\"duration_ms\":null}\n"),
              std::string::npos)
        << out.str();
}

}  // namespace
}  // namespace pcmd
