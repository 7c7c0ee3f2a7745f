// Register maps: what the checker says about a wrong file, the shipped maps, decoded values and
// register names resolved through bindings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "maps/Bindings.h"
#include "maps/RegisterMap.h"

namespace pcmd::maps {
namespace {

// Drives the map parser, the value codec and the bindings mostly through tables: a case struct
// holds the input and the exact text expected, and one parameterised test runs every row. Shipped
// maps are read from the folder PCMD_SHIPPED_MAPS names, and the decode rows share them through a
// cache. Tests that touch configuration run in a temporary folder reached through XDG_CONFIG_HOME,
// which must be set before a map or binding is looked up. Most expectations compare whole
// messages, so a change of wording in the library shows up here.
struct ErrorCase {
    const char* name;
    const char* text;
    const char* error;  // the whole first line of the reason
};

class MapErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The file name is only a label handed to the parser along with the text; no my.toml exists on
// disk. The ASSERT has to come first, because error() may only be read when parsing failed.
TEST_P(MapErrorTest, NamesFileLineAndWhatIsWrong) {
    const ErrorCase& c = GetParam();
    const auto map = ParseMap(c.text, "my.toml");
    ASSERT_FALSE(map) << c.text;
    EXPECT_EQ(map.error(), c.error);
}

constexpr char kHead[] = "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, MapErrorTest,
    ::testing::Values(
        ErrorCase{"TomlSyntax", "kind = \"x\"\n[[register]\n",
                  "my.toml:2: Error while parsing table header: expected ']', saw '\\n'"},
        ErrorCase{"NoKind", "[[register]]\nname = \"a\"\naddress = 0\n",
                  "my.toml:1: the map has no kind (e.g. kind = \"lm75\")"},
        ErrorCase{"NoRegisters", "kind = \"x\"\n",
                  "my.toml:1: the map has no registers ([[register]] tables)"},
        ErrorCase{"UnknownTopKey", "kind = \"x\"\nkinds = 1\n",
                  "my.toml:2: unknown key \"kinds\" in the map (known: kind, description, "
                  "pointer-bytes, register)"},
        ErrorCase{"UnknownRegisterKey", "kind = \"x\"\n[[register]]\nname = \"a\"\nadress = 0\n",
                  "my.toml:4: unknown key \"adress\" in a register (known: name, address, width, "
                  "order, access, count, field, description, bcd, signed, scale, offset, unit)"},
        ErrorCase{"NoAddress", "kind = \"x\"\n[[register]]\nname = \"a\"\n",
                  "my.toml:2: register \"a\" has no address"},
        ErrorCase{"AddressTooLarge", "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 256\n",
                  "my.toml:4: address 256 is outside 0..255"},
        ErrorCase{"AddressAsText", "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = \"1\"\n",
                  "my.toml:4: address must be a whole number (e.g. 0x1A or 26)"},
        ErrorCase{"BadAccess",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\naccess = \"wo\"\n",
                  "my.toml:5: access \"wo\" must be ro, rw or w1c"},
        ErrorCase{"BadOrder",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\norder = \"msb\"\n",
                  "my.toml:5: order \"msb\" must be big or little"},
        ErrorCase{"WidthZero", "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\nwidth = 0\n",
                  "my.toml:5: width 0 is outside 1..8"},
        ErrorCase{"BadScale",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\nscale = \"1/0\"\n",
                  "my.toml:5: scale must be a number or a fraction such as \"1/256\""},
        ErrorCase{
            "SignedAndBcd",
            "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\nbcd = true\nsigned = true\n",
            "my.toml:5: a value is either bcd or signed, not both"},
        ErrorCase{"DuplicateName",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register]]\nname = "
                  "\"a\"\naddress = 1\n",
                  "my.toml:5: register \"a\" appears twice"},
        ErrorCase{"DuplicateAddress",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register]]\nname = "
                  "\"b\"\naddress = 0\n",
                  "my.toml:5: register \"b\" has the address 0x00 of \"a\""},
        ErrorCase{"NameWithADot", "kind = \"x\"\n[[register]]\nname = \"a.b\"\naddress = 0\n",
                  "my.toml:3: register name \"a.b\" must be letters, digits, _ or -"},
        ErrorCase{"FieldBeyondTheRegister",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\nbits = \"8:0\"\n",
                  "my.toml:7: bit 8 of field \"f\" is beyond the register's 8 bits"},
        ErrorCase{"FieldBitsBackwards",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\nbits = \"0:3\"\n",
                  "my.toml:7: bits \"0:3\": the high bit comes first"},
        ErrorCase{"FieldBitsNotANumber",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\nbits = \"x\"\n",
                  "my.toml:7: bits \"x\" must be HIGH:LOW, e.g. \"15:7\""},
        ErrorCase{"FieldWithoutBits",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\n",
                  "my.toml:5: field \"f\" has no bits"},
        ErrorCase{"ValueTooWide",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\nbits = 0\nvalues = { 0 = \"off\", 2 = \"on\" }\n",
                  "my.toml:8: value 2 does not fit the 1 bits of field \"f\""},
        ErrorCase{"ValueNotANumber",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0\n[[register.field]]\nname "
                  "= \"f\"\nbits = 0\nvalues = { on = \"on\" }\n",
                  "my.toml:8: value \"on\" of field \"f\" must be a whole number"},
        ErrorCase{"CountPastTheEnd",
                  "kind = \"x\"\n[[register]]\nname = \"a\"\naddress = 0xF0\ncount = 17\n",
                  "my.toml:5: register \"a\" with count 17 runs past address 0xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// The register of a shipped map.
const Register& Shipped(const char* kind, const char* name) {
    // Kept for the life of the process, so each map is parsed once and the returned references
    // outlast the test that asked for them.
    static std::vector<RegisterMap> loaded;
    for (const RegisterMap& map : loaded) {
        if (map.kind == kind) {
            return *map.Find(name);
        }
    }
    // The path is built from the kind, which relies on every shipped file being named after its
    // kind; the ShippedMaps test checks that.
    auto map = LoadMapFile(std::string(PCMD_SHIPPED_MAPS) + "/" + kind + ".toml");
    if (!map) {
        // ASSERT macros need a function returning void, and this one must return a reference. So
        // the reason is recorded as a failure and the run is aborted, as there is no register to
        // return.
        ADD_FAILURE() << map.error();
        std::abort();
    }
    loaded.push_back(std::move(*map));
    loaded.reserve(16);
    // Looked up only after push_back and reserve, both of which may move the maps to new storage.
    return *loaded.back().Find(name);
}

// Every entry of the folder has to be a valid map, so a stray file of another type there fails the
// test too.
TEST(ShippedMaps, EveryOneParsesAndIsNamedAfterItsKind) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PCMD_SHIPPED_MAPS)) {
        const auto map = LoadMapFile(entry.path().string());
        ASSERT_TRUE(map) << map.error();
        EXPECT_EQ(map->kind, entry.path().stem().string());
        EXPECT_FALSE(map->registers.empty());
        ++count;
    }
    // Without a minimum count, an empty folder would pass, since the loop would check nothing.
    EXPECT_GE(count, 6) << "a map for each simulated chip kind and the register files";
}

// The bytes are in the order the device sends them, and the line is the complete text shown for
// the register, with its fields in brackets if it has any.
struct DecodeCase {
    const char* name;
    const char* kind;
    const char* reg;
    std::vector<std::uint8_t> bytes;
    const char* line;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Goes both ways: bytes to raw integer to text, then raw back to bytes and number back to raw. For
// 0x17 0x20 the raw value is 0x1720, or 5920, and 5920 / 256 gives 23.125 °C.
TEST_P(DecodeTest, RawBytesReadAsTheMapSays) {
    const DecodeCase& c = GetParam();
    const Register& reg = Shipped(c.kind, c.reg);
    const std::uint64_t raw = Assemble(reg, c.bytes);
    const Decoded decoded = Decode(reg, raw);
    EXPECT_EQ(decoded.Line(), c.line);
    // Writing a value back: the bytes again, and the number in the unit gives the same bits.
    EXPECT_EQ(Disassemble(reg, raw), c.bytes);
    // The number is checked as well as the conversion, because a value can be without one, for
    // instance when its digits are not BCD.
    if (reg.conversion.given && decoded.number) {
        const auto back = Encode(reg.conversion, *decoded.number, reg.width * 8);
        ASSERT_TRUE(back) << back.error();
        // Also proves that negative numbers are cut to the register's width: -0.5 °C has to come
        // back as 0xFF80, not as a sign-extended 64-bit value.
        EXPECT_EQ(*back, raw);
    }
    // Fields make the same round trip, but against their own width and their own raw bits, already
    // shifted down, rather than those of the register.
    for (const DecodedField& field : decoded.fields) {
        if (field.field->conversion.given && field.number) {
            const auto back = Encode(field.field->conversion, *field.number, field.field->Width());
            ASSERT_TRUE(back) << field.field->name << ": " << back.error();
            EXPECT_EQ(*back, field.raw) << field.field->name;
        }
    }
}

// Fields may overlap, and all are shown whatever the mode bit says. Hours 0x72 is 0111 0010: bit 6
// gives 12h and bit 5 gives pm=1, the low five bits 0x12 read as 12, and the low six bits 0x32 as
// 32, although that hour means nothing in 12h mode. In 0x5A the low digit A is not decimal, so the
// raw byte is shown instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(
        DecodeCase{
            "TemperaturePositive", "lm75", "temperature", {0x17, 0x80}, "temperature = 23.5 °C"},
        DecodeCase{"TemperatureHalf", "lm75", "temperature", {0x00, 0x80}, "temperature = 0.5 °C"},
        DecodeCase{
            "TemperatureMinusHalf", "lm75", "temperature", {0xFF, 0x80}, "temperature = -0.5 °C"},
        DecodeCase{
            "TemperatureMinus25", "lm75", "temperature", {0xE7, 0x00}, "temperature = -25 °C"},
        DecodeCase{
            "TemperatureMinus55", "lm75", "temperature", {0xC9, 0x00}, "temperature = -55 °C"},
        DecodeCase{
            "TemperatureEighth", "lm75", "temperature", {0x17, 0x20}, "temperature = 23.125 °C"},
        DecodeCase{"Config",
                   "lm75",
                   "config",
                   {0x1A},
                   "config = 0x1A (shutdown=off mode=interrupt polarity=active-low faults=6)"},
        DecodeCase{"SecondsRunning",
                   "ds1307",
                   "seconds",
                   {0x59},
                   "seconds = 0x59 (halt=running second=59)"},
        DecodeCase{
            "SecondsHalted", "ds1307", "seconds", {0x85}, "seconds = 0x85 (halt=halted second=5)"},
        DecodeCase{"SecondsNotBcd",
                   "ds1307",
                   "seconds",
                   {0x5A},
                   "seconds = 0x5A (halt=running second=not BCD: 0x5A)"},
        DecodeCase{"Year", "ds1307", "year", {0x99}, "year = 99"},
        DecodeCase{"Hours24",
                   "ds1307",
                   "hours",
                   {0x23},
                   "hours = 0x23 (mode=24h hour24=23 pm=1 hour12=3)"},
        DecodeCase{"Hours12Pm",
                   "ds1307",
                   "hours",
                   {0x72},
                   "hours = 0x72 (mode=12h hour24=32 pm=1 hour12=12)"},
        DecodeCase{"Control",
                   "ds1307",
                   "control",
                   {0x13},
                   "control = 0x13 (out=0 sqwe=on rate=32.768kHz)"},
        DecodeCase{"Pins",
                   "pcf8574",
                   "port",
                   {0x0F},
                   "port = 0x0F (p0=1 p1=1 p2=1 p3=1 p4=0 p5=0 p6=0 p7=0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// In little order the first byte is the lowest, so 0x0F 0x12 becomes 0x120F. The field takes the
// low four bits: 0xF is -1 as a signed value, times the scale 2 gives -2 mV, while 0x7 gives 14
// mV.
TEST(Decode, ByteOrderAndSignedFields) {
    const auto map = ParseMap(
        "kind = \"t\"\n[[register]]\nname = \"w\"\naddress = 0\nwidth = 2\norder = "
        "\"little\"\n[[register.field]]\nname = \"low\"\nbits = \"3:0\"\nsigned = true\nunit = "
        "\"mV\"\nscale = 2\n",
        "t.toml");
    ASSERT_TRUE(map) << map.error();
    const Register& reg = map->registers[0];
    const std::vector<std::uint8_t> bytes{0x0F, 0x12};
    EXPECT_EQ(Assemble(reg, bytes), 0x120Fu);
    EXPECT_EQ(Decode(reg, 0x120F).Line(), "w = 0x120F (low=-2 mV)");
    EXPECT_EQ(Decode(reg, 0x1207).Line(), "w = 0x1207 (low=14 mV)");
    EXPECT_EQ(Disassemble(reg, 0x120F), bytes);
    const Conversion& millivolts = reg.fields[0].conversion;
    // The result holds only the field's four bits: -2 mV is -1 step, which is 0xF. The next line
    // takes the lowest value, -8 steps, which is 0x8.
    EXPECT_EQ(Encode(millivolts, -2, 4).value(), 0xFu);
    EXPECT_EQ(Encode(millivolts, -16, 4).value(), 0x8u);
    // 5 mV is 2.5 steps, a tie between 2 and 3, and this pins the result to 2.
    EXPECT_EQ(Encode(millivolts, 5, 4).value(), 0x2u);  // rounded to the nearest 2 mV step
    // Four signed bits hold -8 to 7 steps. 16 mV would be step 8, whose bits 0x8 read back as -16
    // mV, so it must be refused and not wrapped.
    const auto tooHigh = Encode(millivolts, 16, 4);
    ASSERT_FALSE(tooHigh);
    EXPECT_EQ(tooHigh.error(), "16 mV is outside what 4 bits hold (-16 mV .. 14 mV)");
}

// A device after 0x is a 7-bit address, and bare digits are the 8-bit form in hex. Both end up as
// the 8-bit form: 0x49 shifted left by one is 0x92, the same as a plain 92.
TEST(RegisterNames, ParseWithFieldAndDeviceInBothForms) {
    auto name = ParseRegisterName("status.ready@0x49");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(name->reg, "status");
    EXPECT_EQ(name->field, "ready");
    EXPECT_EQ(name->dev, 0x92);
    name = ParseRegisterName("temperature@92");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->dev, 0x92);
    EXPECT_TRUE(name->field.empty());
    // With 0x in front the number has to fit 7 bits, and 0x92 is above 0x7F. The next two names
    // fail because the field after the dot or the register itself is empty.
    EXPECT_FALSE(ParseRegisterName("temp@0x92"));
    EXPECT_FALSE(ParseRegisterName("temp.@92"));
    EXPECT_FALSE(ParseRegisterName("@92"));
    const auto binding = ParseBinding("lm75@0x48");
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->kind, "lm75");
    EXPECT_EQ(binding->dev, 0x90);
    EXPECT_FALSE(ParseBinding("lm75"));
    EXPECT_FALSE(ParseBinding("lm75@zz"));
}

// Maps and bindings in a configuration folder of the test's own.
class BindingFolder : public ::testing::Test {
  protected:
    // Runs before each test. The process id keeps test processes running at the same time out of
    // each other's folders.
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("maps-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "packet-command/maps");
        std::filesystem::copy_file(std::string(PCMD_SHIPPED_MAPS) + "/lm75.toml",
                                   folder_ / "packet-command/maps/lm75.toml");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything reads it. The map has a kind but no register, which the parser rejects.
        std::ofstream(folder_ / "packet-command/maps/broken.toml") << "kind = \"broken\"\n";
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    // Needed between tests as well as at the end: the next test in this process uses the same
    // folder name, and copy_file in SetUp fails if lm75.toml is still there.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(BindingFolder, ResolvesNamesThroughTheBoundMapAndSaysWhatIsMissing) {
    Bindings bindings;
    bindings.SetDefault(0x92, "lm75");
    // 0x49 is the same device as Dev 92, so this finds the default binding set just above.
    auto resolved = bindings.Resolve("config.mode@0x49");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->Pointer(), std::vector<std::uint8_t>{0x01});
    // Only bit 1 is set. The field's raw value is shifted down to 1, not left at 2, and 1 is what
    // the map names interrupt.
    const std::vector<std::uint8_t> bytes{0x02};
    EXPECT_EQ(resolved->Text(bytes), "interrupt");
    EXPECT_EQ(resolved->Raw(bytes), 1u);
    // The name has no device of its own, so the second argument supplies it. Further down, the
    // same name without either is an error.
    resolved = bindings.Resolve("temperature", 0x92);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->Text(std::vector<std::uint8_t>{0xFF, 0x80}), "-0.5 °C");

    EXPECT_EQ(bindings.Resolve("temp@92").error(),
              "the map lm75 of Dev 92 (0x49) has no register \"temp\" (it has: temperature "
              "config thyst tos)");
    EXPECT_EQ(bindings.Resolve("config.ready@92").error(),
              "register config of the map lm75 has no field \"ready\" (it has: shutdown mode "
              "polarity faults)");
    EXPECT_EQ(bindings.Resolve("temperature@94").error(),
              "no register map is bound to Dev 94 (0x4A) (bind one with --map KIND@DEV)");
    EXPECT_EQ(bindings.Resolve("temperature").error(),
              "register \"temperature\" needs its device: NAME@DEV, e.g. temperature@0x49");
    // Binding to a broken map shows its fault when a name is resolved, with the parser's own
    // reason and the full path of the file.
    bindings.Set({"broken", 0x94});
    EXPECT_EQ(bindings.Resolve("x@94").error(),
              (folder_ / "packet-command/maps/broken.toml").string() +
                  ":1: the map has no registers ([[register]] tables)");
    bindings.Set({"", 0x92});
    EXPECT_FALSE(bindings.MapAt(0x92)) << "none@92 overrides the default";
}

// The bindings are written by one object and read into another, so what matches here must have
// gone through the file.
TEST_F(BindingFolder, BindingsAreRememberedAcrossRuns) {
    Bindings bindings;
    bindings.Set({"lm75", 0x9E});
    bindings.Set({"", 0x92});
    ASSERT_TRUE(RememberBindings(bindings));
    std::string error;
    const Bindings again = LoadRememberedBindings(&error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(again.KindAt(0x9E), "lm75");
    EXPECT_EQ(again.KindAt(0x92), std::nullopt);
    EXPECT_EQ(again.Chosen(), bindings.Chosen());
    std::ofstream(BindingsFile()) << "[bindings\n";
    LoadRememberedBindings(&error);
    // rfind with position 0 can only match at the start, so this checks for a prefix and leaves
    // the TOML parser's own wording open.
    EXPECT_EQ(error.rfind(BindingsFile() + ":1: ", 0), 0u) << error;
}

// SetUp has put a copy of the shipped lm75 map in the user's folder. It is replaced by one whose
// only register is mine, so finding that name proves which file was read.
TEST_F(BindingFolder, TheUsersMapsComeFirstAndUnknownKindsListWhatThereIs) {
    std::ofstream(folder_ / "packet-command/maps/lm75.toml")
        << "kind = \"lm75\"\n[[register]]\nname = \"mine\"\naddress = 0\n";
    const auto map = FindMap("lm75");
    ASSERT_TRUE(map) << map.error();
    EXPECT_NE(map->Find("mine"), nullptr);
    const auto missing = FindMap("nothing");
    ASSERT_FALSE(missing);
    // Only the start of the message is checked, up to the user's folder; what follows it is left
    // open.
    EXPECT_NE(missing.error().find("no register map \"nothing\" (looked in " + folder_.string()),
              std::string::npos)
        << missing.error();
    // The kind becomes part of a file name, so one with path parts in it must not find a map.
    EXPECT_FALSE(FindMap("../etc/passwd"));
}

}  // namespace
}  // namespace pcmd::maps
