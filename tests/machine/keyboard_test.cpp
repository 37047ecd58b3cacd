/*
 * Checks the keyboard from the controller's ports up to the program's own key sampling. Key events
 * are queued on a machine for a given time; as time passes their bytes reach port 60h one by one,
 * and the keyboard interrupt turns them into keystrokes in the BIOS buffer and shift flags in the
 * BIOS data area. Tests look at each of these stages, then at interrupt 16h and the pc sampling
 * routines that read them. With interrupts masked a byte stays in the controller, which several
 * tests use to stop the flow halfway.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "machine/bios_data.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "pc/keyboard.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::Machine;
using machine::Regs;

constexpr uint16_t kData = 0x60;
constexpr uint16_t kStatus = 0x64;

// A make code with E0h in its high byte is sent as two bytes, the prefix first. A release sends
// the low byte with bit 7 set, so A goes out as 1Eh and comes back up as 9Eh.
struct KeyEvent {
  uint16_t makeCode;
  bool pressed;
};

// Queues the events to arrive now and lets the BIOS take them.
void Type(Machine& m, const std::vector<KeyEvent>& events) {
  // All events get the same arrival time and depend on the queue keeping their order. If
  // interrupts are masked, the wait below brings in just the first byte.
  for (const KeyEvent& e : events) m.Kbd().QueueKey(m.Now(), e.makeCode, e.pressed);
  m.IdleUntil(m.Now() + 100);
}

constexpr KeyEvent Down(uint16_t code) { return {code, true}; }
constexpr KeyEvent Up(uint16_t code) { return {code, false}; }

// Set 1 make codes.
constexpr uint16_t kEsc = 0x01, kOne = 0x02, kTwo = 0x03, kA = 0x1E, kC = 0x2E, kEnter = 0x1C;
constexpr uint16_t kLeftShift = 0x2A, kRightShift = 0x36, kCtrl = 0x1D, kAlt = 0x38, kCapsLock = 0x3A;
constexpr uint16_t kNumLock = 0x45, kSpace = 0x39, kF1 = 0x3B, kF10 = 0x44, kF11 = 0x57, kF12 = 0x58;
// The grey keys differ from their keypad twins by the E0h prefix alone: both arrows end in 48h.
constexpr uint16_t kKeypad8 = 0x48, kGreyUp = 0xE048, kGreyEnter = 0xE01C, kRightCtrl = 0xE01D;
// The low byte of the first code is that of left Shift, yet with its prefix it must not count as
// Shift: an A typed after it stays lower case.
constexpr uint16_t kFakeShift = 0xE02A, kBreak = 0xE046;

// Each keystroke holds the scan code in its high byte and the character in its low byte, so 1E61h
// is the A key giving a. dataPort is the last byte the keyboard sent, and shiftFlags the BIOS flag
// byte after the last event.
struct KeystrokeCase {
  const char* name;
  std::vector<KeyEvent> events;
  std::vector<uint16_t> keystrokes;
  uint8_t dataPort;
  uint8_t shiftFlags;
};

class KeystrokeTest : public ::testing::TestWithParam<KeystrokeCase> {};

TEST_P(KeystrokeTest, BiosStoresWhatThePcStores) {
  const KeystrokeCase& c = GetParam();
  Machine m;
  Type(m, c.events);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), c.keystrokes);
  EXPECT_EQ(m.Kbd().DataPort(), c.dataPort);
  // Bit 0 of the status is set while a byte waits to be read, which would make this 1Dh.
  EXPECT_EQ(m.Kbd().StatusPort(), 0x1C) << "every byte was taken";
  EXPECT_EQ(m.Mem().Read8(machine::bda::kShiftFlags), c.shiftFlags);
}

// The flag byte adds up the held and locked keys: 01h right Shift, 02h left Shift, 04h Ctrl, 08h
// Alt, 20h Num Lock, 40h Caps Lock. Caps Lock with left Shift held is 42h, and the two cancel out
// to a lower-case a. The codes in NotAMakeCode send nothing, so the port still shows its power-on
// 9Ch. In CtrlBreak the earlier A is gone, because Break empties the buffer before storing 0000h.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeystrokeTest,
    ::testing::Values(
        KeystrokeCase{"Letter", {Down(kA), Up(kA)}, {0x1E61}, 0x9E, 0x00},
        KeystrokeCase{"ShiftedLetter", {Down(kLeftShift), Down(kA), Up(kA), Up(kLeftShift)}, {0x1E41}, 0xAA, 0x00},
        KeystrokeCase{"RightShiftHeld", {Down(kRightShift), Down(kA)}, {0x1E41}, 0x1E, 0x01},
        KeystrokeCase{"CapsLock", {Down(kCapsLock), Up(kCapsLock), Down(kA)}, {0x1E41}, 0x1E, 0x40},
        KeystrokeCase{"CapsLockAndShift", {Down(kCapsLock), Up(kCapsLock), Down(kLeftShift), Down(kA)}, {0x1E61}, 0x1E, 0x42},
        KeystrokeCase{"CtrlC", {Down(kCtrl), Down(kC)}, {0x2E03}, 0x2E, 0x04},
        KeystrokeCase{"RightCtrlC", {Down(kRightCtrl), Down(kC)}, {0x2E03}, 0x2E, 0x04},
        KeystrokeCase{"OneCtrlKeyStillHeld", {Down(kCtrl), Down(kRightCtrl), Up(kRightCtrl), Down(kC)}, {0x2E03}, 0x2E, 0x04},
        KeystrokeCase{"CtrlReleased", {Down(kCtrl), Up(kCtrl), Down(kC)}, {0x2E63}, 0x2E, 0x00},
        KeystrokeCase{"AltLetter", {Down(kAlt), Down(kA)}, {0x1E00}, 0x1E, 0x08},
        KeystrokeCase{"Digit", {Down(kOne)}, {0x0231}, 0x02, 0x00},
        KeystrokeCase{"ShiftedDigit", {Down(kLeftShift), Down(kOne)}, {0x0221}, 0x02, 0x02},
        KeystrokeCase{"CtrlTwoIsNul", {Down(kCtrl), Down(kTwo)}, {0x0300}, 0x03, 0x04},
        KeystrokeCase{"CtrlOneIsNothing", {Down(kCtrl), Down(kOne)}, {}, 0x02, 0x04},
        KeystrokeCase{"Esc", {Down(kEsc), Up(kEsc)}, {0x011B}, 0x81, 0x00},
        KeystrokeCase{"Enter", {Down(kEnter)}, {0x1C0D}, 0x1C, 0x00},
        KeystrokeCase{"Space", {Down(kSpace)}, {0x3920}, 0x39, 0x00},
        KeystrokeCase{"F1", {Down(kF1)}, {0x3B00}, 0x3B, 0x00},
        KeystrokeCase{"F10", {Down(kF10)}, {0x4400}, 0x44, 0x00},
        KeystrokeCase{"ShiftF1", {Down(kLeftShift), Down(kF1)}, {0x5400}, 0x3B, 0x02},
        KeystrokeCase{"F11", {Down(kF11)}, {0x8500}, 0x57, 0x00},
        KeystrokeCase{"CtrlF12", {Down(kCtrl), Down(kF12)}, {0x8A00}, 0x58, 0x04},
        KeystrokeCase{"GreyArrow", {Down(kGreyUp), Up(kGreyUp)}, {0x48E0}, 0xC8, 0x00},
        KeystrokeCase{"KeypadArrow", {Down(kKeypad8)}, {0x4800}, 0x48, 0x00},
        KeystrokeCase{"KeypadDigit", {Down(kNumLock), Up(kNumLock), Down(kKeypad8)}, {0x4838}, 0x48, 0x20},
        KeystrokeCase{"GreyEnter", {Down(kGreyEnter)}, {0xE00D}, 0x1C, 0x00},
        KeystrokeCase{"FakeShiftIgnored", {Down(kFakeShift), Down(kA)}, {0x1E61}, 0x1E, 0x00},
        KeystrokeCase{"ShiftAlone", {Down(kLeftShift), Up(kLeftShift)}, {}, 0xAA, 0x00},
        KeystrokeCase{"ReleaseAlone", {Up(kA)}, {}, 0x9E, 0x00},
        KeystrokeCase{"NotAMakeCode", {Down(0x9E), Down(0x1E1E)}, {}, 0x9C, 0x00},
        // Break sends its make and break codes on the press, nothing on the release.
        KeystrokeCase{"CtrlBreak", {Down(kA), Down(kCtrl), Down(kBreak), Up(kBreak)}, {0x0000}, 0xC6, 0x04}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardTest, PowerOnShowsTheInitialScanCode) {
  machine::MachineSettings s;
  s.initialScanCode = 0x1E;
  Machine m(s);
  EXPECT_EQ(m.In(kData), 0x1E);
  // The power-on code counts as already read, so the status shows no waiting byte and no keystroke
  // comes from it.
  EXPECT_EQ(m.In(kStatus), 0x1C);
  EXPECT_EQ(Machine().In(kData), 0x9C) << "by default, the release of the Enter key that started the program";
}

TEST(KeyboardTest, CtrlBreakSetsTheFlagAndCallsVector1B) {
  Machine m;
  int calls = 0;
  // A far pointer is written offset first, so this is 5000:0100.
  const machine::FarPtr handler{0x0100, 0x5000};
  m.InstallCode(handler, [&](Regs&) { ++calls; });
  m.SetVector(0x1B, handler);
  Type(m, {Down(kCtrl), Down(kBreak)});
  EXPECT_EQ(calls, 1);
  // Bit 7 of the break flag is the one that records the press; the other bits are masked off.
  EXPECT_EQ(m.Mem().Read8(machine::bda::kBreakFlag) & 0x80, 0x80);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), std::vector<uint16_t>{0x0000});
}

// The BIOS buffer is a ring of 16 words in which equal head and tail mean empty, so it holds 15
// keystrokes at most. The keys alternate, so the fifteenth is an a and the sixteenth an s: finding
// an a last shows that the new key was dropped and no old one overwritten.
TEST(KeyboardTest, FullBufferDropsTheKey) {
  Machine m;
  std::vector<KeyEvent> events;
  for (int i = 0; i < 16; ++i) {
    events.push_back(Down(static_cast<uint16_t>(kA + (i % 2))));  // a and s by turns
    events.push_back(Up(static_cast<uint16_t>(kA + (i % 2))));
  }
  Type(m, events);
  const auto keys = m.Kbd().BufferedKeystrokes();
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.front(), 0x1E61);
  EXPECT_EQ(keys.back(), 0x1E61) << "the sixteenth key, an s, was dropped";
}

// The controller holds one byte; the next comes only once the BIOS has taken it.
TEST(KeyboardTest, BytesComeOneAtATimeAndWaitForTheInterrupt) {
  Machine m;
  // Masking the interrupt keeps the BIOS from reading port 60h, so the two bytes of the grey arrow
  // can be seen one at a time.
  m.Cli();
  m.Kbd().QueueKey(m.Now() + 1000, kGreyUp, true);
  m.IdleUntil(m.Now() + 999);
  EXPECT_EQ(m.Kbd().StatusPort(), 0x1C) << "not arrived yet";
  m.IdleUntil(m.Now() + 100);
  EXPECT_EQ(m.Kbd().StatusPort(), 0x1D);
  EXPECT_EQ(m.Kbd().DataPort(), 0xE0);
  // Time alone must not bring the second byte; it depends on the first being read.
  m.IdleUntil(m.Now() + 1000);
  EXPECT_EQ(m.Kbd().DataPort(), 0xE0) << "the second byte waits";
  EXPECT_TRUE(m.Kbd().BufferedKeystrokes().empty());
  // The pending interrupt runs as soon as interrupts are enabled, and taking E0h lets 48h in. Both
  // bytes are handled before the next line looks.
  m.Sti();
  EXPECT_EQ(m.Kbd().DataPort(), 0x48);
  EXPECT_EQ(m.Kbd().StatusPort(), 0x1C);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), std::vector<uint16_t>{0x48E0});
}

// A key given later for an earlier moment is not held up behind one queued for a later moment;
// keys for the same moment keep their order.
TEST(KeyboardTest, KeysArriveInTimeOrderWhateverTheOrderTheyWereQueuedIn) {
  Machine m;
  const uint64_t start = m.Now();
  m.Kbd().QueueKey(start + 100000, 0x1E, true);  // A, far ahead
  m.Kbd().QueueKey(start + 1000, 0x01, true);    // Esc, sooner
  m.Kbd().QueueKey(start + 1000, 0x01, false);
  // Esc is taken although A was queued first; A is still about 95000 clocks away and must not show
  // in the buffer yet.
  m.IdleUntil(start + 5000);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), std::vector<uint16_t>{0x011B});
  // 81h is the release of Esc, so its press and release, queued for one moment, came in the order
  // given.
  EXPECT_EQ(m.Kbd().DataPort(), 0x81);
  m.IdleUntil(start + 100001);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), (std::vector<uint16_t>{0x011B, 0x1E61}));
}

struct ServiceCase {
  const char* name;
  uint16_t stored;
  uint16_t older;     // what functions 00h and 01h return
  uint16_t enhanced;  // what functions 10h and 11h return
};

class KeyboardServiceTest : public ::testing::TestWithParam<ServiceCase> {};

// Each round uses a fresh machine and one pair of functions: 01h looks and 00h takes, or 11h looks
// and 10h takes. Looking must leave the keystroke in place for the take, which then empties the
// buffer.
TEST_P(KeyboardServiceTest, OlderFunctionsShowGreyKeysAsTheirTwins) {
  const ServiceCase& c = GetParam();
  for (uint8_t peek : {0x01, 0x11}) {
    Machine m;
    // Stored straight into the buffer, so the services are tested without the scan code
    // translation.
    ASSERT_TRUE(m.Kbd().StoreKeystroke(c.stored));
    Regs r;
    r.SetAH(peek);
    m.Int(0x16, r);
    // A clear zero flag means that a keystroke is waiting.
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, peek == 0x01 ? c.older : c.enhanced);
    Regs take;
    // The taking function is numbered one below its looking function: 01h gives 00h and 11h gives
    // 10h.
    take.SetAH(static_cast<uint8_t>(peek - 1));
    m.Int(0x16, take);
    EXPECT_EQ(take.ax, peek == 0x01 ? c.older : c.enhanced);
    EXPECT_TRUE(m.Kbd().BufferedKeystrokes().empty());
  }
}

// The older functions hide the E0h mark. The arrow's 48E0h loses its low byte and becomes 4800h,
// while Enter and slash, which carry E0h in the high byte, get the scan code of the ordinary key,
// 1Ch and 35h.
INSTANTIATE_TEST_SUITE_P(Cases, KeyboardServiceTest,
                         ::testing::Values(ServiceCase{"Letter", 0x1E61, 0x1E61, 0x1E61},
                                           ServiceCase{"GreyArrow", 0x48E0, 0x4800, 0x48E0},
                                           ServiceCase{"GreyEnter", 0xE00D, 0x1C0D, 0xE00D},
                                           ServiceCase{"GreySlash", 0xE02F, 0x352F, 0xE02F}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Keyboard sampling ----------------------------------------------------------------------------

struct SamplingCase {
  const char* name;
  uint8_t initialScan;        // on port 60h at power-on
  std::vector<KeyEvent> events;
  bool masked;                // the events come while interrupts are masked
  uint8_t lastScan;           // after the sample
  bool keyWaiting;
  std::optional<uint8_t> lastScanUnmasked;  // after interrupts are enabled and a second sample
  std::vector<uint16_t> keystrokes;          // in the BIOS buffer at the end of the run
};

class SamplingTest : public ::testing::TestWithParam<SamplingCase> {};

// Samples twice, first with interrupts as the case sets them and again after they are enabled. In
// a case that masks nothing the second sample has to repeat the first.
TEST_P(SamplingTest, LastScanAndKeyWaiting) {
  const SamplingCase& c = GetParam();
  machine::MachineSettings s;
  s.initialScanCode = c.initialScan;
  pc::KeyboardWatchState afterFirst, afterSecond;
  bool waiting = false;
  auto run = testing::RunBody(
      [&] {
        machine::Machine& m = machine::Current();
        // The watch must start before the events are typed, because it takes InitialScan from what
        // the port shows at that moment.
        pc::StartScanWatch();
        if (c.masked) machine::cpu::Cli();
        Type(m, c.events);
        pc::PollScanCode();
        afterFirst = pc::KeyWatch;
        waiting = pc::KeyWaiting();
        // Lets the BIOS read a byte held back by the mask, so the second sample can see it.
        machine::cpu::Sti();
        pc::PollScanCode();
        afterSecond = pc::KeyWatch;
      },
      s);
  ASSERT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(afterFirst.InitialScan, c.initialScan);
  EXPECT_EQ(afterFirst.LastScan, c.lastScan);
  EXPECT_EQ(waiting, c.keyWaiting);
  EXPECT_EQ(afterSecond.InitialScan, c.initialScan);
  // A case without a second value expects LastScan to stay as it was.
  EXPECT_EQ(afterSecond.LastScan, c.lastScanUnmasked.value_or(c.lastScan));
  EXPECT_EQ(run.M().Kbd().BufferedKeystrokes(), c.keystrokes) << "the keystroke stays in the buffer";
}

// The scan code and the waiting key are separate signs. Shift alone changes LastScan to AAh but
// leaves no keystroke, while Enter pressed again ends on the same 9Ch as at the start and shows up
// just as a waiting key. A key held from before the start gives neither a change nor a keystroke.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplingTest,
    ::testing::Values(
        SamplingCase{"Keystroke", 0x9C, {Down(kA)}, false, 0x1E, true, {}, {0x1E61}},
        // Status 1Dh: the byte is unread, and the sample leaves LastScan alone.
        SamplingCase{"UnreadByte", 0x9C, {Down(kA)}, true, 0x9C, false, 0x1E, {0x1E61}},
        SamplingCase{"ShiftPressAndRelease", 0x9C, {Down(kLeftShift), Up(kLeftShift)}, false, 0xAA, false, {}, {}},
        SamplingCase{"KeyHeldBeforeStart", 0x1E, {}, false, 0x1E, false, {}, {}},
        SamplingCase{"InitialKeyAgain", 0x9C, {Down(kEnter), Up(kEnter)}, false, 0x9C, true, {}, {0x1C0D}},
        SamplingCase{"CtrlC", 0x9C, {Down(kCtrl), Down(kC)}, false, 0x2E, true, {}, {0x2E03}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SamplingTest, CtrlBreakIsAKeystrokeAndEndsTheProgram) {
  // Read from a fresh machine, to compare with the vector after the run.
  const machine::FarPtr biosBreak = Machine().Vector(0x1B);
  std::vector<uint16_t> buffered;
  bool waiting = false;
  auto run = testing::RunBody([&] {
    // The A typed first is wiped from the buffer by Break, which leaves its own 0000h as the
    // single waiting keystroke.
    Type(machine::Current(), {Down(kA), Down(kCtrl), Down(kBreak)});
    buffered = machine::Current().Kbd().BufferedKeystrokes();
    waiting = pc::KeyWaiting();
  });
  EXPECT_EQ(buffered, std::vector<uint16_t>{0x0000});
  EXPECT_TRUE(waiting);
  // The console recorded the press through vector 1Bh and acts on it at the end.
  EXPECT_EQ(run.result.exitStatus, 255);
  // Ending on the break prints ^C, empties the buffer and puts the original vector 1Bh back, so
  // the program leaves no handler of its own behind.
  EXPECT_EQ(run.M().Vid().TextRow(0), "^C");
  EXPECT_TRUE(run.M().Kbd().BufferedKeystrokes().empty());
  EXPECT_EQ(run.M().Vector(0x1B), biosBreak);
}

}  // namespace
}  // namespace fliplay
