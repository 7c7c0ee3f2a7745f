// The command line's send and play over the window's Send, on the emulator.
#include "commands/ScriptCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/PcfBusMaster.h"
#include "bus/Registers.h"
#include "bus/sim/Emulator.h"
#include "commands/BusCommands.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd {
namespace {

// Feeds typed arguments, kept packet lines and whole scripts to the command functions and compares
// exit status, printed lines and slave registers with what is expected. The text functions come
// first and need no bus. The bus tests build a fresh Rig for each run, so registers, traces and
// the shutdown count start from known values. Messages begin as text: SendFields or KeptLine
// prepares them, SendAndReport or PlayScript puts them on the emulated bus, and the results are
// read back from the emulator, the slave and the captured out and err. Faults, counter failures
// and stop requests must be set on the Rig before its Run.
struct SendFieldsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> fields;  // the first fields when accepted, empty when refused
    // Only refused cases read this. It is a piece of the error text, so the message may hold more
    // around it; accepted cases leave it out.
    const char* whyHas = "";
};

class SendFieldsTest : public ::testing::TestWithParam<SendFieldsCase> {};

TEST_P(SendFieldsTest, EveryArgumentIsCheckedAndNamed) {
    const SendFieldsCase& c = GetParam();
    const auto fields = SendFields(c.arguments);
    // An empty list stands for refusal, so the return also keeps the loop below from reading
    // fields out of a failed result.
    if (c.fields.empty()) {
        ASSERT_FALSE(fields.ok());
        EXPECT_NE(fields.error().find(c.whyHas), std::string::npos) << fields.error();
        return;
    }
    ASSERT_TRUE(fields.ok()) << fields.error();
    // The loop runs over the fields returned, not those listed in the case, so fields beyond the
    // typed arguments are checked to be empty. OneDataByte gives three arguments: fields 1 to 3
    // must match, and from field 4 on each must be "".
    for (std::size_t i = 0; i < fields->size(); ++i) {
        EXPECT_EQ((*fields)[i], i < c.fields.size() ? c.fields[i] : "") << "field " << i + 1;
    }
}

// The lambda at the end turns the case's name into the test's name, so a new case needs a name
// unique in this list and made of letters and digits. DATA numbers in the errors count from 1
// after DEV and ADR: in BadHexAndFifteenDataBytes the "Q" is the fifteenth argument and so DATA
// 13.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SendFieldsTest,
    ::testing::Values(
        SendFieldsCase{"OneDataByte", {"A0", "10", "55"}, {"A0", "10", "55"}},
        SendFieldsCase{"LowerCaseBecomesUpper", {"a0", "1f", "c"}, {"A0", "1F", "C"}},
        SendFieldsCase{
            "FourteenDataBytes",
            {"A0", "00", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E"},
            {"A0", "00", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E"}},
        SendFieldsCase{"NothingAtAll", {}, {}, "DEV missing"},
        SendFieldsCase{"NoAdr", {"A0"}, {}, "ADR missing"},
        SendFieldsCase{"NoData", {"A0", "10"}, {}, "DATA 1 missing"},
        SendFieldsCase{
            "FifteenDataBytes",
            {"A0", "00", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"},
            {},
            "DATA 15 \"F\": at most fourteen"},
        SendFieldsCase{"NotHexInDev", {"G0", "10", "55"}, {}, "DEV \"G0\" is not a hex byte"},
        SendFieldsCase{"ThreeDigits", {"A0", "100", "55"}, {}, "ADR \"100\" is not a hex byte"},
        SendFieldsCase{"PrefixedHex", {"A0", "10", "0x5"}, {}, "DATA 1 \"0x5\""},
        SendFieldsCase{"EmptyFieldToken", {"A0", "10", "55", "XX"}, {}, "DATA 2 \"XX\""},
        SendFieldsCase{"EmptyArgument", {"A0", "", "55"}, {}, "ADR \"\" is not a hex byte"},
        SendFieldsCase{"HexThenBlank", {"A0", "1 ", "55"}, {}, "ADR \"1 \""},
        // What is typed wrong is named before what is missing or too much.
        SendFieldsCase{"BadHexAndNoData", {"A0", "1G"}, {}, "ADR \"1G\" is not a hex byte"},
        SendFieldsCase{
            "BadHexAndFifteenDataBytes",
            {"A0", "00", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "Q", "E", "F"},
            {},
            "DATA 13 \"Q\" is not a hex byte"}),
    [](const ::testing::TestParamInfo<SendFieldsCase>& info) { return info.param.name; });

// A line as "Add Rem" writes it.
std::string KeptLine(std::vector<std::string> texts, std::uint8_t selected = 3,
                     const char* comment = "note") {
    FieldTexts fields;
    // Fields past the end of texts keep their default, which is how {"A0", "10"} gives a line
    // without data. texts must not hold more entries than FieldTexts has fields.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        fields[i] = texts[i];
    }
    return AddRem(fields, selected, comment);
}

// Every line play would visit, in file order.
std::vector<ScriptLine> ReadScriptLines(std::string_view bytes) {
    std::vector<ScriptLine> lines;
    // Returning true each time lets the walk go on to the last line, so the list holds the refused
    // lines with their problem as well as the sendable ones.
    ForEachScriptLine(bytes, [&](const ScriptLine& line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

TEST(ReadScriptLinesTest, NumbersLinesAsAnEditorDoesAndSaysWhyOneIsSkipped) {
    const std::string good = KeptLine({"A0", "10", "55"});
    const std::string noMarker = KeptLine({"A0", "20", "66"}, 0);
    const std::string noMessage = KeptLine({"A0", "10"});
    const std::string lowerCase = KeptLine({"a0", "10", "55"});
    const std::string strange = KeptLine({"A0", "10", "ZZ"});
    const std::string bytes = good + "\r\n" + "\r\n" + "free text\r\n" + noMarker + "\n" +
                              noMessage + "\r" + lowerCase + "\r\n" + strange + "\r\n" +
                              good.substr(0, 20) + "\r\n" + good + "\r\n";
    const std::vector<ScriptLine> lines = ReadScriptLines(bytes);

    struct Expected {
        std::size_t number;
        bool sendable;
        const char* problemHas;
    };
    const std::vector<Expected> expected = {
        {1, true, ""},
        {3, false, "not a packet line (sixteen fields"},
        {4, true, ""},
        {5, false, "no message"},
        {6, true, ""},
        {7, false, "field 3 \"ZZ\""},
        {8, false, "not a packet line"},
        {9, true, ""},
    };
    // The loop indexes both lists with one i, so a difference in length has to end the test here.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(expected[i].number));
        EXPECT_EQ(lines[i].number, expected[i].number);
        EXPECT_EQ(lines[i].fields.has_value(), expected[i].sendable);
        // An empty problemHas is found at position 0 of any string, so the sendable lines put no
        // condition on problem.
        EXPECT_NE(lines[i].problem.find(expected[i].problemHas), std::string::npos)
            << lines[i].problem;
    }
    // The message is the fields choosing the line would set.
    EXPECT_EQ(*lines[0].fields, ParsePacketLine(good).fields);
    EXPECT_EQ((*lines[2].fields)[1], "20");
    // Hex digits in either case, as send takes them; the field shows them in upper case.
    EXPECT_EQ(*lines[4].fields, ParsePacketLine(good).fields);
}

// A file that Load takes is played as its lines read, whatever an editor wrote before them.
TEST(ReadScriptLinesTest, TakesTheFilesLoadTakes) {
    const std::string good = KeptLine({"A0", "10", "55"});
    const std::string lower = KeptLine({"a0", "1f", "5e"});
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t sendable;
    };
    // Only a mark at the very start of the file is skipped. Later on it belongs to the text of its
    // line, so of the two lines in the third case one is left to send. In the last case A0, 10 and
    // 55 are good bytes, yet the one field "xx" refuses the whole line.
    const std::vector<Case> cases = {
        {"byte order mark", "\xEF\xBB\xBF" + good + "\r\n" + good + "\r\n", 2},
        {"byte order mark only", "\xEF\xBB\xBF", 0},
        {"a byte order mark later is text", good + "\r\n\xEF\xBB\xBF" + good + "\r\n", 1},
        {"lower-case hex", lower + "\r\n", 1},
        {"lower-case xx is no empty field", KeptLine({"A0", "10", "55", "xx"}) + "\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t sendable = 0;
        for (const ScriptLine& line : ReadScriptLines(c.bytes)) {
            sendable += line.fields.has_value() ? 1 : 0;
        }
        EXPECT_EQ(sendable, c.sendable);
    }
    // No line end follows the text, and the last line still counts. The mark must not become part
    // of the first field either, and all three bytes come back in upper case.
    const auto lines = ReadScriptLines("\xEF\xBB\xBF" + lower);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0].fields.has_value());
    EXPECT_EQ((*lines[0].fields)[0], "A0");
    EXPECT_EQ((*lines[0].fields)[1], "1F");
    EXPECT_EQ((*lines[0].fields)[2], "5E");
}

// A second marker refuses the line although its fields are still hex bytes. The line keeps an
// entry without fields, unlike a blank line, which has none.
TEST(ReadScriptLinesTest, TwoMarkersAreNotAPacketLine) {
    std::string line = KeptLine({"A0", "10", "55"}, 3);
    line.insert(3, " * ");  // a second marker after Dev
    const auto lines = ReadScriptLines(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].fields.has_value());
}

TEST(SplitNumberedPacketLinesTest, SameLinesAsLoadWithTheirNumbers) {
    const std::vector<std::string> files = {
        "", "a", "a\r\nb\r\n", "a\nb\n", "a\rb\r", "\r\n\r\na\r\n", "a\r\r\nb", "\n\r\na\n\rb",
    };
    // Both splitters must cut a file at the same places, or the numbers shown by play would not
    // fit the lines Load shows. The list therefore has an empty file, a text without a line end,
    // each line end alone and CR and LF in unusual orders.
    for (const std::string& bytes : files) {
        const auto numbered = SplitNumberedPacketLines(bytes);
        std::vector<std::string> texts;
        for (const NumberedLine& line : numbered) {
            texts.push_back(line.text);
        }
        // PrintToString shows CR and LF as escapes, so the failing file can be told from the
        // others.
        EXPECT_EQ(texts, SplitPacketLines(bytes)) << "file " << ::testing::PrintToString(bytes);
    }
    EXPECT_EQ(SplitNumberedPacketLines("a\r\n\r\nb\nc\rd\n\re"),
              (std::vector<NumberedLine>{{1, "a"}, {3, "b"}, {4, "c"}, {5, "d"}, {7, "e"}}));
}

// The emulator with the register file at A0, as the simulator edition has it.
struct Rig {
    // The slave is shared with the emulator: the bus writes to it during a run and the test reads
    // its registers afterwards.
    Rig() : slave(std::make_shared<sim::RegisterFileSlave>(0xA0)) { emulator.AddSlave(slave); }

    // RunOnBus calls work only once the port and the counter are usable, and its return value is
    // the exit status. Tests below count one shutdown for each run, also where work was never
    // called.
    int Run(const std::function<int(BusMaster&)>& work) {
        return RunOnBus(emulator, counter, terminal, work);
    }
    std::vector<std::string> OutLines() const { return Lines(out.str()); }
    std::vector<std::string> ErrLines() const { return Lines(err.str()); }
    // getline drops the line end, so "x\n" gives one entry and an empty text gives none. The tests
    // can therefore count printed lines with size().
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> slave;
    test::SteppingCounter counter;
    pcmd::TextString out;
    pcmd::TextString err;
    // Must stay below out and err, because members are built in the order they are declared and
    // this one is made from both. "prog" is the name that the expected error lines begin with.
    Terminal terminal{out, err, "prog"};
};

// For arguments known to be good: value() is taken without asking ok() first.
FieldTexts Fields(std::vector<std::string> arguments) {
    return SendFields(arguments).value();
}

TEST(SendAndReportTest, AcknowledgedMessageReachesTheSlaveAndPrintsItsBusLogLine) {
    Rig rig;
    const int status = rig.Run([&](BusMaster& bus) {
        return SendAndReport(bus, Fields({"A1", "10", "55", "66"}), rig.terminal);
    });
    EXPECT_EQ(status, kExitSuccess);
    ASSERT_EQ(rig.OutLines().size(), 1u);
    // rfind with position 0 matches only at the start of the line, so what follows the code is
    // left open.
    EXPECT_EQ(
        rig.OutLines()[0].rfind("A0 = 0x50 W  10+ 55+ 66+  all acknowledged, STOP  code 195", 0),
        0u)
        << rig.OutLines()[0];
    EXPECT_EQ(rig.err.str(), "");
    // The first byte after the address picks the register and the data fills upwards from there:
    // 55 goes to 0x10 and 66 to 0x11.
    EXPECT_EQ(rig.slave->Register(0x10), 0x55);
    EXPECT_EQ(rig.slave->Register(0x11), 0x66);
    EXPECT_EQ(rig.emulator.ShutdownCount(), 1);
}

TEST(SendAndReportTest, ThePortSeesWhatTheWindowsBusStartAndSendMake) {
    Rig rig;
    const FieldTexts fields = Fields({"A0", "10", "55", "66"});
    rig.Run([&](BusMaster& bus) { return SendAndReport(bus, fields, rig.terminal); });

    // The second rig does by hand what RunOnBus and SendAndReport do in the first: open the port,
    // start the master, send, close the port. Both begin with a fresh emulator and counter, and
    // the port trace is compared whole, so one extra port access on either side fails the test.
    Rig window;
    window.emulator.InitializeWinIo();
    BusAdapter bus(window.emulator, window.counter);
    PcfBusMaster master(bus);
    master.Start();
    Send(fields, master);
    window.emulator.ShutdownWinIo();

    EXPECT_EQ(rig.emulator.PortTrace(), window.emulator.PortTrace());
    EXPECT_EQ(rig.emulator.BusTrace(), window.emulator.BusTrace());
}

TEST(SendAndReportTest, NoSlaveAtTheAddressFails) {
    Rig rig;
    const int status = rig.Run([&](BusMaster& bus) {
        return SendAndReport(bus, Fields({"B0", "10", "55"}), rig.terminal);
    });
    EXPECT_EQ(status, kExitFailure);
    // The outcome line goes to out for a failed message too; the exit status is what tells a
    // calling program that it failed.
    ASSERT_EQ(rig.OutLines().size(), 1u);
    EXPECT_NE(rig.OutLines()[0].find("no acknowledge at the address"), std::string::npos)
        << rig.OutLines()[0];
}

TEST(SendAndReportTest, AnAbsentControllerIsNamedAndFails) {
    Rig rig;
    // The fault is set before Run, so the controller's reset already meets it. The report then
    // names the reset on err.
    rig.emulator.GetFaults().controllerAbsent = true;
    const int status = rig.Run([&](BusMaster& bus) {
        return SendAndReport(bus, Fields({"A0", "10", "55"}), rig.terminal);
    });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_NE(rig.err.str().find("prog: reset  no answer from the controller (read back 0xFF)"),
              std::string::npos)
        << rig.err.str();
}

TEST(RunOnBusTest, NoPortAccessOrNoCounterSendsNothing) {
    for (const bool counterFails : {false, true}) {
        Rig rig;
        // Exactly one of the two causes is on in each pass, so each error text belongs to one
        // cause: first the port library is unavailable, then the library works and the counter
        // gives no frequency.
        rig.emulator.GetFaults().libraryUnavailable = !counterFails;
        rig.counter.failFrequency = counterFails;
        bool ran = false;
        EXPECT_EQ(rig.Run([&](BusMaster&) {
            ran = true;
            return kExitSuccess;
        }),
                  kExitFailure);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(rig.emulator.BusTrace().empty());
        // The shutdown comes once on both ways out, even when the library was unavailable.
        EXPECT_EQ(rig.emulator.ShutdownCount(), 1);
        EXPECT_NE(rig.err.str().find(counterFails ? "prog: Error: MB doesnot support QPC"
                                                  : "prog: " + rig.emulator.Description()),
                  std::string::npos)
            << rig.err.str();
    }
}

TEST(CheckAndReportTest, TheCheckReportAndItsVerdictDecideTheStatus) {
    for (const bool absent : {false, true}) {
        Rig rig;
        rig.emulator.GetFaults().controllerAbsent = absent;
        // CheckAndReport takes the emulator and the counter themselves, so it does not go through
        // Rig::Run. The diagnostics are passed as a function and are read when it asks for them,
        // not before the call.
        const int status = CheckAndReport(
            rig.emulator, rig.counter, [&] { return rig.emulator.Diagnostics(); }, rig.terminal);
        EXPECT_EQ(status, absent ? kExitFailure : kExitSuccess);
        const auto out = rig.OutLines();
        ASSERT_FALSE(out.empty());
        // The verdict has to be a whole line of its own, and it must be missing exactly when the
        // controller is absent.
        EXPECT_EQ(absent, std::find(out.begin(), out.end(), "Verdict: PCF8584 found") == out.end())
            << rig.out.str();
        EXPECT_EQ(rig.emulator.ShutdownCount(), 1);
    }
}

struct PlayCase {
    const char* name;
    bool keepGoing;
    int status;
    std::vector<const char*> out;  // the start of each outcome line
    std::vector<const char*> err;  // a piece of each error line
};

class PlayScriptTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayScriptTest, FileOrderOneLineEachStopAtFirstFailure) {
    const PlayCase& c = GetParam();
    // File order, not list order: B0 (no slave) comes before the sorted-earlier A0 line.
    const std::string file = KeptLine({"A0", "20", "01"}) + "\r\n" + "free text\r\n" +
                             KeptLine({"B0", "10", "55"}) + "\r\n" + KeptLine({"A0", "10", "02"}) +
                             "\r\n";
    Rig rig;
    const int status = rig.Run(
        [&](BusMaster& bus) { return PlayScript(bus, file, "f.pba", c.keepGoing, rig.terminal); });
    EXPECT_EQ(status, c.status);
    const auto out = rig.OutLines();
    ASSERT_EQ(out.size(), c.out.size()) << rig.out.str();
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].rfind(c.out[i], 0), 0u) << out[i];
    }
    const auto err = rig.ErrLines();
    ASSERT_EQ(err.size(), c.err.size()) << rig.err.str();
    for (std::size_t i = 0; i < err.size(); ++i) {
        EXPECT_NE(err[i].find(c.err[i]), std::string::npos) << err[i];
    }
    EXPECT_EQ(rig.slave->Register(0x20), 0x01);
    EXPECT_EQ(rig.slave->Register(0x10), c.keepGoing ? 0x02 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlayScriptTest,
    ::testing::Values(
        PlayCase{"StopsAtTheFirstFailure",
                 false,
                 kExitFailure,
                 {"A0 = 0x50 W  20+ 01+  all acknowledged, STOP",
                  "B0 = 0x58 W  (10) (55)  no "
                  "acknowledge at the address"},
                 {"prog: f.pba:2: skipped, not a packet line",
                  "prog: f.pba:3: not acknowledged; stopped here"}},
        PlayCase{"KeepGoingSendsTheRest",
                 true,
                 kExitFailure,
                 {"A0 = 0x50 W  20+ 01+", "B0 = 0x58 W", "A0 = 0x50 W  10+ 02+  all acknowledged"},
                 {"prog: f.pba:2: skipped", "prog: f.pba: 1 of 3 messages not acknowledged"}}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// On the parallel port too a message that failed is not counted as not acknowledged.
TEST(PlayScriptTest, ABusThatStaysBusyIsAFailure) {
    const std::string file = KeptLine({"A0", "10", "01"}) + "\r\n";
    for (const bool keepGoing : {false, true}) {
        Rig rig;
        rig.emulator.GetFaults().busHeldBusy = true;
        EXPECT_EQ(rig.Run([&](BusMaster& bus) {
            return PlayScript(bus, file, "f.pba", keepGoing, rig.terminal);
        }),
                  kExitFailure);
        const auto err = rig.ErrLines();
        ASSERT_EQ(err.size(), 1u) << rig.err.str();
        // Either way there is one error line. With keepGoing it is the closing count alone;
        // without it, it is the failed line with its reason and the hint about --keep-going.
        if (keepGoing) {
            EXPECT_EQ(err[0], "prog: f.pba: 1 of 1 messages failed");
        } else {
            EXPECT_TRUE(err[0].starts_with("prog: f.pba:1: failed: bus busy: nothing sent"))
                << err[0];
            EXPECT_TRUE(err[0].ends_with("; stopped here (--keep-going goes on)")) << err[0];
        }
    }
}

TEST(PlayScriptTest, AllAcknowledgedSucceedsAndAFileWithoutMessagesFails) {
    Rig rig;
    const std::string good = KeptLine({"A0", "10", "55"}) + "\r\n";
    // The junk between the two messages is skipped without spoiling the success.
    EXPECT_EQ(rig.Run([&](BusMaster& bus) {
        return PlayScript(bus, good + "junk\n" + good, "f.pba", false, rig.terminal);
    }),
              kExitSuccess);
    EXPECT_EQ(rig.OutLines().size(), 2u);

    // A rig of its own, so that the empty bus trace can be laid to this file alone.
    Rig empty;
    EXPECT_EQ(empty.Run([&](BusMaster& bus) {
        return PlayScript(bus, "junk\r\n", "f.pba", false, empty.terminal);
    }),
              kExitFailure);
    EXPECT_NE(empty.err.str().find("prog: f.pba: no message to send"), std::string::npos);
    EXPECT_TRUE(empty.emulator.BusTrace().empty()) << "a skipped line touches no bus";
}

// Ctrl-C during play: the message under way goes out whole, the next is never begun, even with
// --keep-going.
TEST(PlayScriptTest, AStopRequestEndsPlayBetweenMessages) {
    const std::string file = KeptLine({"A0", "20", "01"}) + "\r\n" + KeptLine({"A0", "21", "02"}) +
                             "\r\n" + KeptLine({"A0", "22", "03"}) + "\r\n";
    for (const std::size_t allowed : {0u, 1u, 2u}) {
        Rig rig;
        std::size_t asked = 0;
        rig.terminal.stopRequested = [&] { return ++asked > allowed; };
        EXPECT_EQ(rig.Run([&](BusMaster& bus) {
            return PlayScript(bus, file, "f.pba", true, rig.terminal);
        }),
                  kExitFailure);
        EXPECT_EQ(rig.OutLines().size(), allowed);
        const auto err = rig.ErrLines();
        ASSERT_EQ(err.size(), 1u) << rig.err.str();
        EXPECT_EQ(err[0], "prog: f.pba:" + std::to_string(allowed + 1) +
                              ": interrupted; stopped before this line, after " +
                              std::to_string(allowed) + (allowed == 1 ? " message" : " messages"));
        for (std::size_t k = 0; k < 3; ++k) {
            // Message k writes k + 1 to register 0x20 + k, so the registers show which messages
            // went out. Those after the stop still hold 0.
            EXPECT_EQ(rig.slave->Register(static_cast<std::uint8_t>(0x20 + k)),
                      k < allowed ? k + 1 : 0u)
                << "register " << k;
        }
        if (allowed == 0) {
            EXPECT_TRUE(rig.emulator.BusTrace().empty()) << "nothing begun before the stop";
        }
    }
}

// Output that takes the first `room` characters and then fails, as a full disk or a pipe whose
// reader went away does.
class FailingAfter : public TextOut {
  public:
    explicit FailingAfter(std::size_t room) : room_(room) {}
    std::string taken;

  private:
    void Put(std::string_view text) override {
        for (const char c : text) {
            // Output fails at the first character that finds no room, not when the room is used
            // up: a text exactly as long as the room is still written whole. failed_ is never
            // reset, so one lost character marks the output for good.
            if (room_ == 0) {
                failed_ = true;
                return;
            }
            --room_;
            taken += c;
        }
    }
    bool AllWritten() const override { return !failed_; }
    std::size_t room_;
    bool failed_ = false;
};

// Output that fails: the message whose line could not be written is the last one on the bus,
// with --keep-going too.
TEST(PlayScriptTest, AnOutcomeThatCannotBeWrittenStopsBeforeTheNextMessage) {
    const std::string file = KeptLine({"A0", "20", "01"}) + "\r\n" + KeptLine({"A0", "21", "02"}) +
                             "\r\n" + KeptLine({"A0", "22", "03"}) + "\r\n";
    for (const std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{100}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Rig rig;
        FailingAfter out(room);
        // A terminal of its own, because the rig's writes to rig.out. For the same reason RunOnBus
        // is called directly and not through Rig::Run.
        Terminal terminal{out, rig.err, "prog"};
        EXPECT_EQ(RunOnBus(rig.emulator, rig.counter, terminal,
                           [&](BusMaster& bus) {
                               return PlayScript(bus, file, "f.pba", true, terminal);
                           }),
                  kExitFailure);
        // A line is some 70 characters: with room for one, the second fails.
        const std::size_t sent = room < 70 ? 1 : 2;
        // The outcome is written after the message has been on the bus, so even with room 0 the
        // first message reaches register 0x20. With room 100 the first line fits and the second
        // runs out of space, which gives two messages.
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(rig.slave->Register(static_cast<std::uint8_t>(0x20 + k)),
                      k < sent ? k + 1 : 0u)
                << "register " << k;
        }
        EXPECT_NE(rig.err.str().find("prog: f.pba:" + std::to_string(sent) +
                                     ": the outcome could not be written; stopped after this line"),
                  std::string::npos)
            << rig.err.str();
    }
}

// --verbose gives the bus log's other rows before the message; --quiet gives nothing; CSV and
// jsonl give the same rows with a time.
TEST(SendAndReportTest, VerbosityAndFormatChooseTheLines) {
    struct Case {
        const char* name;
        Verbosity verbosity;
        std::optional<OutcomeFormat> format;
        std::vector<const char*> starts;
    };
    // The CSV case expects three lines: the header, the reset row and the message row. Both rows
    // begin with the time, hence "20" for the year. Jsonl has no header, and at normal verbosity
    // only the message's row is left.
    const std::vector<Case> cases = {
        {"normal", Verbosity::Normal, std::nullopt, {"A0 = 0x50 W  10+ 55+"}},
        {"quiet", Verbosity::Quiet, std::nullopt, {}},
        {"verbose",
         Verbosity::Verbose,
         std::nullopt,
         {"reset  controller answered", "A0 = 0x50 W  10+ 55+"}},
        {"verbose csv",
         Verbosity::Verbose,
         OutcomeFormat::Csv,
         {"time,kind,source,address,bytes,outcome,code,acknowledged,duration_ms", "20", "20"}},
        {"jsonl", Verbosity::Normal, OutcomeFormat::Jsonl, {"{\"time\":\"20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.terminal.verbosity = c.verbosity;
        if (c.format) {
            rig.terminal.outcomes = std::make_shared<OutcomeWriter>(rig.out, *c.format);
        }
        EXPECT_EQ(rig.Run([&](BusMaster& bus) {
            return SendAndReport(bus, Fields({"A0", "10", "55"}), rig.terminal);
        }),
                  kExitSuccess);
        const auto out = rig.OutLines();
        ASSERT_EQ(out.size(), c.starts.size()) << rig.out.str();
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].rfind(c.starts[i], 0), 0u) << out[i];
        }
        // Verbosity and format change only what is printed: the quiet run has sent the message
        // too.
        EXPECT_EQ(rig.slave->Register(0x10), 0x55);
    }
}

}  // namespace
}  // namespace pcmd
