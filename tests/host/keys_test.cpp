/*
 * Checks how key names, script text, terminal bytes and USB usages become PC make codes, and how a
 * chord becomes press and release events with times. In the script tests ParseKeyScript turns text
 * into entries, a KeyScript takes them over, and a RecordingSink stands where the keyboard would
 * be. Start hands over the entries bound to the clock, while FrameApplied hands over those of the
 * one frame it is told about, so each test calls just the side it looks at.
 */
#include <gtest/gtest.h>

#include "host/keys/host_chords.h"
#include "host/keys/host_keys.h"
#include "host/keys/key_names.h"
#include "host/keys/key_script.h"

namespace fliplay::host {
namespace {

// The chord lists make codes in the order the keys go down. A code such as 0xE048 carries the E0
// prefix of an extended key in its high byte.
struct NameCase {
  const char* name;
  KeyChord chord;
};

class KeyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(KeyNameTest, MapsToMakeCodes) {
  auto chord = LookupKeyName(GetParam().name);
  ASSERT_TRUE(chord);
  EXPECT_EQ(*chord, GetParam().chord);
}

INSTANTIATE_TEST_SUITE_P(
    Names, KeyNameTest,
    ::testing::Values(NameCase{"esc", {0x01}}, NameCase{"enter", {0x1C}}, NameCase{"space", {0x39}},
                      NameCase{"a", {0x1E}}, NameCase{"q", {0x10}}, NameCase{"z", {0x2C}}, NameCase{"m", {0x32}},
                      NameCase{"1", {0x02}}, NameCase{"9", {0x0A}}, NameCase{"0", {0x0B}}, NameCase{"f1", {0x3B}},
                      NameCase{"f10", {0x44}}, NameCase{"f11", {0x57}}, NameCase{"f12", {0x58}},
                      NameCase{"up", {0xE048}}, NameCase{"down", {0xE050}}, NameCase{"left", {0xE04B}},
                      NameCase{"right", {0xE04D}}, NameCase{"lshift", {0x2A}}, NameCase{"rshift", {0x36}},
                      NameCase{"lctrl", {0x1D}}, NameCase{"lalt", {0x38}}, NameCase{"ctrl-break", {0x1D, 0xE046}},
                      NameCase{"ctrl-c", {0x1D, 0x2E}}));

// Collects the codes seen so far, so two letters that share a code fail at the second one, with
// the letter in the message.
TEST(KeyNames, EveryLetterHasItsOwnCode) {
  std::vector<uint16_t> seen;
  for (char c = 'a'; c <= 'z'; ++c) {
    auto chord = LookupKeyName(std::string(1, c));
    ASSERT_TRUE(chord) << c;
    ASSERT_EQ(chord->size(), 1u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), (*chord)[0]), 0) << c;
    seen.push_back((*chord)[0]);
  }
  // Function keys run from f1 to f12, digits are single characters, and ctrl needs a side or a
  // partner key: lctrl and ctrl-c are names, ctrl alone is not.
  for (const char* bad : {"", "f13", "f0", "ctrl", "10", "escape"}) EXPECT_FALSE(LookupKeyName(bad)) << bad;
  // Names are taken in any case.
  EXPECT_EQ(LookupKeyName("A"), LookupKeyName("a"));
  // Two empty optionals would compare equal too; that the lower-case names are found is settled by
  // the name table above.
  EXPECT_EQ(LookupKeyName("Esc"), LookupKeyName("esc"));
  EXPECT_EQ(LookupKeyName("CTRL-Break"), LookupKeyName("ctrl-break"));
}

// A tap is the press sequence followed by the release sequence, and the release runs through the
// chord backwards. For ctrl-break that gives 1D down, E046 down, E046 up, 1D up, so the modifier
// is held for as long as the main key is down.
TEST(KeyNames, ChordEventsPressModifiersFirstAndReleaseThemLast) {
  const KeyChord chord{0x1D, 0xE046};
  auto events = [](std::vector<KeyEvent> v) {
    std::vector<std::pair<uint16_t, bool>> out;
    for (auto e : v) out.emplace_back(e.makeCode, e.pressed);
    return out;
  };
  using P = std::vector<std::pair<uint16_t, bool>>;
  EXPECT_EQ(events(ChordEvents(chord, KeyAction::Tap)), (P{{0x1D, true}, {0xE046, true}, {0xE046, false}, {0x1D, false}}));
  EXPECT_EQ(events(ChordEvents(chord, KeyAction::Press)), (P{{0x1D, true}, {0xE046, true}}));
  EXPECT_EQ(events(ChordEvents(chord, KeyAction::Release)), (P{{0xE046, false}, {0x1D, false}}));
}

// An empty list can stand for a refusal because no valid script is empty: the empty text is itself
// refused.
struct ScriptCase {
  const char* text;
  std::vector<ScriptedKey> script;  // empty: refused
};

using W = ScriptedKey::When;

class KeyScriptParseTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptParseTest, Parses) {
  std::string error;
  auto script = ParseKeyScript(GetParam().text, error);
  if (GetParam().script.empty()) {
    EXPECT_FALSE(script);
    // A refusal has to explain itself through the error argument, not just return nothing.
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_TRUE(script) << error;
  EXPECT_EQ(*script, GetParam().script);
}

// An entry is a moment, a colon and a key, with + for press, - for release and no sign for a tap.
// In "f1:f1" the first f1 is therefore a frame and the second a key. One bad entry refuses the
// whole script, as in "t0:esc,f0:a", where clock time 0 is valid but frame 0 is not. The long
// number does not fit in 32 bits and is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptParseTest,
    ::testing::Values(
        ScriptCase{"f12:esc", {{W::AfterFrame, 12, {0x01}, KeyAction::Tap}}},
        ScriptCase{"t0:+lshift,f3:-lshift,t650:ctrl-c",
                   {{W::AtClock, 0, {0x2A}, KeyAction::Press},
                    {W::AfterFrame, 3, {0x2A}, KeyAction::Release},
                    {W::AtClock, 650, {0x1D, 0x2E}, KeyAction::Tap}}},
        ScriptCase{"f1:f1", {{W::AfterFrame, 1, {0x3B}, KeyAction::Tap}}}, ScriptCase{"", {}},
        ScriptCase{"f12", {}}, ScriptCase{"x1:esc", {}}, ScriptCase{"f:esc", {}}, ScriptCase{"f1x:esc", {}},
        ScriptCase{"f-1:esc", {}}, ScriptCase{"f1:", {}}, ScriptCase{"f1:+", {}}, ScriptCase{"f1:esc,", {}},
        ScriptCase{"f99999999999:esc", {}},
        // Any case; frames count from 1.
        ScriptCase{"t1:ESC", {{W::AtClock, 1, {0x01}, KeyAction::Tap}}},
        ScriptCase{"F5:Esc,T7:+LShift", {{W::AfterFrame, 5, {0x01}, KeyAction::Tap}, {W::AtClock, 7, {0x2A}, KeyAction::Press}}},
        ScriptCase{"f0:esc", {}}, ScriptCase{"t0:esc,f0:a", {}}));

// Records what reaches the keyboard.
struct RecordingSink final : KeySink {
  struct Event {
    uint64_t when;
    uint16_t code;
    bool pressed;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;
  // Events are kept in the order of the calls and not sorted by time, so the comparisons below
  // check the calling order as well.
  void Queue(uint64_t when, uint16_t code, bool pressed) override { events.push_back({when, code, pressed}); }
};

using E = RecordingSink::Event;
constexpr uint64_t kGap = kReleaseGapInputClocks;

// Entry t10 is written first but comes out last, and f1:a does not appear since it waits for its
// frame. With the start at 1000, t2 falls at 1000 + 512 = 1512 and t10 at 1000 + 2560 = 3560. The
// two t2 entries must keep their written order, or lshift would be released before it is pressed.
TEST(KeyScript, ClockEntriesGoInAtTheStartInTimeOrder) {
  std::string error;
  KeyScript script(*ParseKeyScript("t10:esc,f1:a,t2:+lshift,t2:-lshift", error));
  RecordingSink sink;
  script.Start(sink, 1000);
  // One ClockTime unit is 256 PIT input clocks; entries for one moment keep their order.
  EXPECT_EQ(sink.events, (std::vector<E>{{1000 + 2 * 256, 0x2A, true},
                                         {1000 + 2 * 256, 0x2A, false},
                                         {1000 + 10 * 256, 0x01, true},
                                         {1000 + 10 * 256 + kGap, 0x01, false}}));
}

// Two taps given for one moment follow each other: the second key goes down only once the first
// is up, as a typist's would.
TEST(KeyScript, TapsForOneMomentDoNotOverlap) {
  std::string error;
  KeyScript script(*ParseKeyScript("t5:a,t5:b", error));
  RecordingSink sink;
  script.Start(sink, 1000);
  // This is 2280. The first key's release and the second key's press share the time kAt + kGap,
  // and the release is queued first.
  constexpr uint64_t kAt = 1000 + 5 * 256;
  EXPECT_EQ(sink.events, (std::vector<E>{{kAt, 0x1E, true}, {kAt + kGap, 0x1E, false},
                                         {kAt + kGap, 0x30, true}, {kAt + 2 * kGap, 0x30, false}}));
}

// Start is not called here, so t1:a stays out of the results: FrameApplied leaves clock entries
// alone.
TEST(KeyScript, FrameEntriesGoInRightAfterTheirFrame) {
  std::string error;
  KeyScript script(*ParseKeyScript("f2:esc,t1:a,f2:+ctrl-break,f3:-ctrl-break", error));
  RecordingSink sink;
  script.FrameApplied(sink, 1, 500);
  EXPECT_TRUE(sink.events.empty());
  // The Esc tap fills 700 to 700 + kGap, so the ctrl-break press of the same frame is moved to the
  // end of that gap.
  script.FrameApplied(sink, 2, 700);
  EXPECT_EQ(sink.events, (std::vector<E>{{700, 0x01, true}, {700 + kGap, 0x01, false}, {700 + kGap, 0x1D, true},
                                         {700 + kGap, 0xE046, true}}));
  // Cleared so that the next comparison sees what one call adds and nothing older.
  sink.events.clear();
  script.FrameApplied(sink, 3, 9000);
  EXPECT_EQ(sink.events, (std::vector<E>{{9000, 0xE046, false}, {9000, 0x1D, false}}));
  sink.events.clear();
  // A frame after the last entry queues nothing; entries that have gone in are not repeated.
  script.FrameApplied(sink, 4, 9999);
  EXPECT_TRUE(sink.events.empty());
}

// An empty key list means that the bytes are taken in without producing a key.
struct TerminalKeyCase {
  const char* bytes;
  std::vector<KeyChord> keys;
};

class TerminalKeysTest : public ::testing::TestWithParam<TerminalKeyCase> {};

TEST_P(TerminalKeysTest, Decodes) { EXPECT_EQ(DecodeTerminalKeys(GetParam().bytes), GetParam().keys); }

// Shifted characters gain a leading 0x2A and control bytes a leading 0x1D; ESC before a plain
// character gives Alt, while ESC alone is the Esc key. In "\x1b[1;5C" the 5 marks Ctrl, hence 1D
// with E04D. An unknown sequence is swallowed whole, so "\x1b[99~a" yields only the a. A sequence
// cut short and a character outside ASCII yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalKeysTest,
    ::testing::Values(TerminalKeyCase{"\x1b", {{0x01}}}, TerminalKeyCase{"q", {{0x10}}},
                      TerminalKeyCase{"Q", {{0x2A, 0x10}}}, TerminalKeyCase{" \r", {{0x39}, {0x1C}}},
                      TerminalKeyCase{"!1", {{0x2A, 0x02}, {0x02}}}, TerminalKeyCase{"\x03", {{0x1D, 0x2E}}},
                      TerminalKeyCase{"\x7f\t", {{0x0E}, {0x0F}}}, TerminalKeyCase{"\x1b[A", {{0xE048}}},
                      TerminalKeyCase{"\x1bOD", {{0xE04B}}}, TerminalKeyCase{"\x1bOP", {{0x3B}}},
                      TerminalKeyCase{"\x1b[24~", {{0x58}}}, TerminalKeyCase{"\x1b[15~", {{0x3F}}},
                      TerminalKeyCase{"\x1b[1;5C", {{0x1D, 0xE04D}}}, TerminalKeyCase{"\x1bx", {{0x38, 0x2D}}},
                      TerminalKeyCase{"\x1b[99~a", {{0x1E}}}, TerminalKeyCase{"\x1b[1;", {}},
                      TerminalKeyCase{"\xc3\xa9", {}}, TerminalKeyCase{"~`", {{0x2A, 0x29}, {0x29}}}));

// Each row is a usage, whether Ctrl is held, and the expected code. Ctrl matters for usage 0x48,
// which gives kPauseKey alone but E046 with Ctrl, the same code that ends the ctrl-break chord. A
// usage without a key, beyond the table or negative gives 0.
TEST(UsbUsages, MapToMakeCodes) {
  const std::vector<std::tuple<int, bool, uint16_t>> cases{
      {0x04, false, 0x1E},   {0x1D, false, 0x2C},   {0x1E, false, 0x02},   {0x27, false, 0x0B},
      {0x28, false, 0x1C},   {0x29, false, 0x01},   {0x2C, false, 0x39},   {0x3A, false, 0x3B},
      {0x45, false, 0x58},   {0x48, false, kPauseKey},    {0x48, true, 0xE046},  {0x4F, false, 0xE04D},
      {0x52, false, 0xE048}, {0x58, false, 0xE01C}, {0x62, false, 0x52},   {0xE0, false, 0x1D},
      {0xE4, false, 0xE01D}, {0xE6, false, 0xE038}, {0x00, false, 0},      {0x200, false, 0},
      {-1, false, 0}};
  for (const auto& [usage, ctrl, code] : cases) EXPECT_EQ(MakeCodeForUsbUsage(usage, ctrl), code) << usage;
}

}  // namespace
}  // namespace fliplay::host
