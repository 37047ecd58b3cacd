/*
 * Checks the host's keys from the single event up to whole playback runs. Hand-written key events
 * go through HostKeyFilter into an EventList, and ShotFolder writes into temporary folders to show
 * which names it takes. The runs go through PlayWithUser, which plays a small animation with a
 * ScriptedUser as the front-end. That front-end strikes chords after chosen frames and notes in a
 * shared User what it saw, while the trace and the files on disk supply the rest. In real-time
 * runs the front-end and the FakeHostClock move the same HostTime, so frame intervals can be
 * compared with computed ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "host/keys/host_chords.h"
#include "host/keys/host_keys.h"
#include "host/options.h"
#include "host/outputs/host_shots.h"
#include "host/player_host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "playback_harness.h"
#include "player/program.h"
#include "png_picture.h"
#include "process.h"

// The host's own keys: taken before the emulated keyboard, and what each one does to a run.
namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// These are scan codes of set 1. An E0 prefix sits in the high byte, so the right Ctrl is 0xE01D
// where the left one is 0x1D.
constexpr uint16_t kCtrl = 0x1D, kRightCtrl = 0xE01D, kAlt = 0x38, kShift = 0x2A;
constexpr uint16_t kC = 0x2E, kP = 0x19, kX = 0x2D, kEsc = 0x01;
constexpr uint16_t kF5 = 0x3F, kF10 = 0x44, kF11 = 0x57, kF12 = 0x58;

// The defaulted equality compares the time as well as the key and its direction, so an expected
// list also fixes when an event must arrive.
struct Event {
  uint64_t when;
  uint16_t makeCode;
  bool pressed;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this operator by the type's namespace and prints failed comparisons with it,
// for example {10, 1d down}. The stream goes back to decimal after the code, or the next event's
// time would come out in hex.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.when << ", " << std::hex << e.makeCode << std::dec << (e.pressed ? " down}" : " up}");
}

// Stands where the emulated keyboard would be, behind the filter, and keeps what gets through in
// its order of arrival.
class EventList final : public KeySink {
 public:
  void Queue(uint64_t when, uint16_t makeCode, bool pressed) override { events.push_back({when, makeCode, pressed}); }
  std::vector<Event> events;
};

// --- The filter -------------------------------------------------------------------------------

struct FilterCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // What goes into the filter, releases included; the times rise from one event to the next.
  std::vector<Event> typed;
  std::vector<Event> reaching;  // what reaches the emulated keyboard
  // Compared as a whole, so the order and the number of repeats count too.
  std::vector<HostAction> actions;
};

class HostKeyFilterTest : public ::testing::TestWithParam<FilterCase> {};

// The whole script goes in before anything is compared, so a key the filter holds back for a while
// still shows at its final place in the list. The second TakeActions call must come after the
// first, which is the one that empties the list.
TEST_P(HostKeyFilterTest, TakesTheHostsKeysAndPassesTheRestInTheirOrderAndTimes) {
  EventList keyboard;
  HostKeyFilter filter(keyboard);
  for (const Event& e : GetParam().typed) filter.Queue(e.when, e.makeCode, e.pressed);
  EXPECT_EQ(keyboard.events, GetParam().reaching);
  EXPECT_EQ(filter.TakeActions(), GetParam().actions);
  EXPECT_TRUE(filter.TakeActions().empty()) << "each action is taken once";
}

// Presses the chord's keys in the given order and releases them in reverse, one time step apart.
// Tap(10, {kCtrl, kF5}) gives Ctrl down at 10, F5 down at 11, F5 up at 12 and Ctrl up at 13.
std::vector<Event> Tap(uint64_t at, std::vector<uint16_t> chord) {
  std::vector<Event> events;
  for (uint16_t code : chord) events.push_back({at++, code, true});
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) events.push_back({at++, *it, false});
  return events;
}

// The columns are the name, the typed events, those expected at the keyboard and the expected
// actions. A Ctrl that turns out to be the program's keeps the time of its press, 10 in CtrlC. One
// already used for a host key is pressed anew for the program: in CtrlHeldOnAfterAHostKey it goes
// down at 1 but arrives at 4, just ahead of the C.
INSTANTIATE_TEST_SUITE_P(
    Chords, HostKeyFilterTest,
    ::testing::Values(
        FilterCase{"CtrlF5", Tap(10, {kCtrl, kF5}), {}, {HostAction::Shot}},
        FilterCase{"CtrlAltF5", Tap(10, {kCtrl, kAlt, kF5}), {}, {HostAction::Capture}},
        FilterCase{"CtrlAltP", Tap(10, {kCtrl, kAlt, kP}), {}, {HostAction::Pause}},
        // A terminal's ESC ^P comes as Alt, then Ctrl.
        FilterCase{"AltCtrlP", Tap(10, {kAlt, kCtrl, kP}), {}, {HostAction::Pause}},
        FilterCase{"Pause", Tap(10, {kPauseKey}), {}, {HostAction::Pause}},
        FilterCase{"RightCtrlF11", Tap(10, {kRightCtrl, kF11}), {}, {HostAction::Slower}},
        FilterCase{"CtrlF12", Tap(10, {kCtrl, kF12}), {}, {HostAction::Faster}},
        FilterCase{"CtrlF10", Tap(10, {kCtrl, kF10}), {}, {HostAction::OwnRate}},
        FilterCase{"CtrlF1", Tap(10, {kCtrl, 0x3B}), {}, {HostAction::Help}},
        // Held with its repeats, a host key acts once.
        FilterCase{"Repeats",
                   {{1, kCtrl, true}, {2, kCtrl, true}, {3, kF12, true}, {4, kF12, true}, {5, kF12, false},
                    {6, kCtrl, false}},
                   {},
                   {HostAction::Faster}},
        // Not host keys: everything reaches the program at its own time.
        FilterCase{"CtrlC", Tap(10, {kCtrl, kC}), Tap(10, {kCtrl, kC}), {}},
        FilterCase{"CtrlAlone", Tap(10, {kCtrl}), Tap(10, {kCtrl}), {}},
        FilterCase{"CtrlRepeatsAlone",
                   {{1, kCtrl, true}, {2, kCtrl, true}, {3, kCtrl, false}},
                   {{1, kCtrl, true}, {2, kCtrl, true}, {3, kCtrl, false}},
                   {}},
        FilterCase{"CtrlShiftF5", Tap(10, {kCtrl, kShift, kF5}), Tap(10, {kCtrl, kShift, kF5}), {}},
        FilterCase{"F5", Tap(10, {kF5}), Tap(10, {kF5}), {}},
        FilterCase{"AltF5", Tap(10, {kAlt, kF5}), Tap(10, {kAlt, kF5}), {}},
        FilterCase{"CtrlBreak", Tap(10, {kCtrl, 0xE046}), Tap(10, {kCtrl, 0xE046}), {}},
        FilterCase{"AKeyHeldAcrossCtrl",
                   {{1, kX, true}, {2, kCtrl, true}, {3, kX, false}, {4, kCtrl, false}},
                   {{1, kX, true}, {2, kCtrl, true}, {3, kX, false}, {4, kCtrl, false}},
                   {}},
        // Ctrl held on after a host key and used with another key reaches the program from then.
        FilterCase{"CtrlHeldOnAfterAHostKey",
                   {{1, kCtrl, true}, {2, kF5, true}, {3, kF5, false}, {4, kC, true}, {5, kC, false},
                    {6, kCtrl, false}},
                   {{4, kCtrl, true}, {4, kC, true}, {5, kC, false}, {6, kCtrl, false}},
                   {HostAction::Shot}},
        FilterCase{"TwoHostKeysOnOneCtrl",
                   {{1, kCtrl, true}, {2, kF12, true}, {3, kF12, false}, {4, kF12, true}, {5, kF12, false},
                    {6, kCtrl, false}},
                   {},
                   {HostAction::Faster, HostAction::Faster}},
        // A Ctrl the program already has stays the program's; the host key is still the host's.
        FilterCase{"HostKeyOnACtrlTheProgramHas",
                   {{1, kCtrl, true}, {2, kC, true}, {3, kC, false}, {4, kF5, true}, {5, kF5, false},
                    {6, kCtrl, false}},
                   {{1, kCtrl, true}, {2, kC, true}, {3, kC, false}, {6, kCtrl, false}},
                   {HostAction::Shot}},
        // Pause released with Ctrl held comes up as Break: the next Pause is a new press.
        FilterCase{"PauseUpAsBreak",
                   {{1, kPauseKey, true}, {2, kCtrl, true}, {3, 0xE046, false}, {4, kCtrl, false},
                    {5, kPauseKey, true}, {6, kPauseKey, false}},
                   {{2, kCtrl, true}, {3, 0xE046, false}, {4, kCtrl, false}},
                   {HostAction::Pause, HostAction::Pause}},
        // A release of a modifier pressed before the run began is the program's.
        FilterCase{"ReleaseOnly", {{1, kCtrl, false}}, {{1, kCtrl, false}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties the terminal decoder to the filter: the bytes a terminal sends must end as one host action,
// with nothing left over for the program.
TEST(HostKeys, TerminalSequencesDecodeToTheHostChords) {
  struct Case {
    const char* bytes;
    HostAction action;
  };
  // The number after the semicolon is one more than the sum of the modifiers, with Alt as 2 and
  // Ctrl as 4. So 5 is Ctrl and 7 is Ctrl+Alt. The number before it names the function key: 15 is
  // F5, 21 is F10, 23 is F11 and 24 is F12.
  const Case cases[] = {{"\x1b[15;5~", HostAction::Shot},    {"\x1b[15;7~", HostAction::Capture},
                        {"\x1b\x10", HostAction::Pause},     {"\x1b[21;5~", HostAction::OwnRate},
                        {"\x1b[23;5~", HostAction::Slower}, {"\x1b[24;5~", HostAction::Faster}};
  for (const Case& c : cases) {
    EventList keyboard;
    HostKeyFilter filter(keyboard);
    uint64_t now = 0;
    // SendKey returns the time from which the next chord may start, so feeding it back keeps the
    // events of several chords in order.
    for (const KeyChord& chord : DecodeTerminalKeys(c.bytes)) now = SendKey(filter, now, chord, KeyAction::Tap);
    // The message starts at the second byte, which keeps the escape character itself out of the
    // test's output.
    EXPECT_TRUE(keyboard.events.empty()) << c.bytes + 1;
    EXPECT_EQ(filter.TakeActions(), std::vector<HostAction>{c.action}) << c.bytes + 1;
  }
}

TEST(HostKeys, TheHelpListsEveryKeyAndWhatATerminalCannotSend) {
  const std::string help = UsageText();
  for (const char* key : {"Pause", "Ctrl+Alt+P", "Ctrl+F5", "Ctrl+Alt+F5", "Ctrl+F11", "Ctrl+F12", "Ctrl+F10",
                          "Ctrl+F1", "no terminal sends Pause", "--shots=DIR", "--time-scale=X"}) {
    EXPECT_NE(help.find(key), std::string::npos) << key;
  }
}

// --- The shots' names ---------------------------------------------------------------------------

TEST(ShotFolder, TakesTheFirstFreeNumberForEachKind) {
  const testing::TempDir dir;
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  // Number 2 is free among the pictures and 3 is taken, so the first shot gets 2 and the second
  // has to step over 3 to 4. The video counts apart from the pictures: with 1 taken it gets 2.
  dir.Write("shots/anim-0001.png", {1});
  dir.Write("shots/anim-0003.png", {1});
  dir.Write("shots/anim-0001.mkv", {1});
  ShotFolder shots(dir.Path() / "shots", "anim", OutputGuard(dir.Path() / "anim.fli"));
  std::string error;
  EXPECT_EQ(shots.WriteShot({pixels, dac}, error), dir.Path() / "shots" / "anim-0002.png") << error;
  EXPECT_EQ(shots.WriteShot({pixels, dac}, error), dir.Path() / "shots" / "anim-0004.png") << error;
  EXPECT_EQ(shots.CaptureName(error), dir.Path() / "shots" / "anim-0002.mkv") << error;
  EXPECT_EQ(fs::file_size(dir.Path() / "shots" / "anim-0001.png"), 1u) << "a file that stood there stays";
  // Nothing else is left in the folder: no temporary names.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path() / "shots")) ++files;
  // Three files stood there before and the two shots make five. CaptureName gives a name but
  // leaves no file under it.
  EXPECT_EQ(files, 5);
}

TEST(ShotFolder, PassesByTheAnimationsOwnNameInAnyCase) {
  const testing::TempDir dir;
  // The animation holds the first name a shot would take, in capitals. Where case matters in file
  // names, anim-0001.png is still free, so it is the guard that has to turn it down and send the
  // shot on to number 2.
  const fs::path animation = dir.Write("ANIM-0001.PNG", testing::MakeFli({}));
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  ShotFolder shots(dir.Path(), "anim", OutputGuard(animation));
  std::string error;
  EXPECT_EQ(shots.WriteShot({pixels, dac}, error), dir.Path() / "anim-0002.png") << error;
}

TEST(ShotFolder, AFolderThatCannotBeMadeIsAnError) {
  const testing::TempDir dir;
  // An ordinary file stands where the path needs a folder, so making the folder below it must
  // fail.
  dir.Write("file", {1});
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  ShotFolder shots(dir.Path() / "file" / "shots", "anim", OutputGuard());
  std::string error;
  EXPECT_FALSE(shots.WriteShot({pixels, dac}, error));
  EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

// --- Runs with a user at the keys ------------------------------------------------------------------

// The host's clock as a number of the test's: it moves a little with each reading, and by the
// length of each sleep.
struct HostTime {
  // Shared by reference between the clock and the front-end, so it has to outlive the run that
  // uses it.
  uint64_t ns = 1'000'000'000;
};

// Lets a real-time run pass without real waiting: a sleep just sets the shared time forward.
class FakeHostClock final : public machine::HostClock {
 public:
  explicit FakeHostClock(HostTime& time) : time_(time) {}
  // Returns the time after the step. Because each reading moves it by 40 ns, a loop that reads the
  // clock until a moment has come does end.
  uint64_t Nanoseconds() override { return time_.ns += 40; }
  // A moment already past leaves the time alone, so the clock never runs backwards.
  void SleepUntil(uint64_t ns) override {
    if (ns > time_.ns) time_.ns = ns;
  }

 private:
  HostTime& time_;
};

// A user who strikes chords after chosen frames and who, while the host is paused, waits a
// set time and then strikes the pause key again; and what the front-end saw meanwhile.
struct User {
  // The number counts pictures presented since the start of the run, on through later passes. An
  // entry is removed when its chords are struck.
  std::map<uint32_t, std::vector<KeyChord>> chordsAfter;  // by frame number
  uint64_t pauseNs = 0;                                   // how long the user stays paused
  std::optional<KeyChord> keyWhilePaused;                 // struck instead of going on
  bool takesHostKeys = true;

  // In virtual time there is no host clock to read, and zeros stand here.
  std::vector<uint64_t> frameNs;  // the host's clock at each frame
  std::vector<std::string> states;
  // Calls to WaitForInput, which show that a pause waits in the front-end and in steps of what
  // length.
  int waits = 0;
  // What the emulated keyboard showed at every look while chords were still to come.
  std::vector<uint8_t> dataPorts;
  // Goes in step with dataPorts: the same index in both is the same look.
  std::vector<std::vector<uint16_t>> buffers;
};

// The host owns this object, so whatever a test wants to read afterwards goes into the User it
// refers to, which must live longer than the host.
class ScriptedUser final : public FrontEnd {
 public:
  // `time` is null in virtual-time runs, and the methods below check for that.
  ScriptedUser(machine::Machine& m, HostTime* time, User& user) : m_(m), time_(time), user_(user) {}

  void ModeSet(uint8_t) override {}
  void Present(const Picture&) override {
    ++frames_;
    user_.frameNs.push_back(time_ ? time_->ns : 0);
  }
  // Looks at the emulated keyboard first and strikes afterwards, so a look shows what earlier
  // chords left behind and not the effect of those due now. With no chords left it stops looking.
  void Poll(KeySink& keys, uint64_t now) override {
    if (!user_.chordsAfter.empty()) {
      user_.dataPorts.push_back(m_.Kbd().DataPort());
      user_.buffers.push_back(m_.Kbd().BufferedKeystrokes());
    }
    auto due = user_.chordsAfter.find(frames_);
    if (due == user_.chordsAfter.end()) return;
    // The entry is taken out before its chords are sent. Poll can be called many times while the
    // same frame stands, and the chords must be struck once.
    const std::vector<KeyChord> chords = std::move(due->second);
    user_.chordsAfter.erase(due);
    for (const KeyChord& chord : chords) now = SendKey(keys, now, chord, KeyAction::Tap);
  }
  // Adds up the waits until the pause has lasted pauseNs, then strikes a key and starts again from
  // zero for the next pause. With a pause of 500 ms and timeouts of 250 ms the second call
  // strikes.
  void WaitForInput(KeySink& keys, uint64_t now, int timeoutMs) override {
    ++user_.waits;
    // The last step is cut to what remains, so the pause has its exact length. waited_ goes back
    // to zero on reaching pauseNs, which keeps this unsigned subtraction from wrapping.
    const uint64_t step = std::min<uint64_t>(uint64_t(timeoutMs) * 1'000'000, user_.pauseNs - waited_);
    if (time_) time_->ns += step;
    waited_ += step;
    if (waited_ >= user_.pauseNs) {
      waited_ = 0;
      SendKey(keys, now, user_.keyWhilePaused.value_or(KeyChord{kPauseKey}), KeyAction::Tap);
    }
  }
  void ConsoleText(std::string_view) override {}
  void Restore() override {}
  bool TakesHostKeys() const override { return user_.takesHostKeys; }
  void ShowHostState(std::string_view state) override { user_.states.emplace_back(state); }

 private:
  machine::Machine& m_;
  HostTime* time_;
  User& user_;
  uint32_t frames_ = 0;
  uint64_t waited_ = 0;
};

// Reads in binary, so that comparing two files compares their bytes. A file that cannot be opened
// gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Picks trace lines by how they begin, which relies on "event" being the first field of a line.
std::vector<std::string> Lines(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// Gives -1 when the field is missing. The 3 steps over the two quotes and the colon, and stoll
// stops at the first character that is not a digit: "frame":3, gives 3.
int64_t Field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 3));
}

// The 4 steps over both quotes of the name, the colon and the value's opening quote. The value
// ends at the next quote; escapes are not undone.
std::string TextField(const std::string& line, const std::string& name) {
  const std::size_t at = line.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 4;
  return line.substr(from, line.find('"', from) - from);
}

struct UserRun {
  int exitStatus = -1;
  std::string trace;
  User user;
};

// Plays ANIM.FLI in `dir` with these host options and the user's script; real time runs on
// `time`, the test's host clock. (A virtual-time run with a trace ends after one pass unless
// --passes says otherwise: the user's Esc ends these.)
UserRun PlayWithUser(const testing::TempDir& dir, std::vector<std::string> args, HostTime* time, User user) {
  // The trace always goes to the same name in `dir`, so a second run in that folder replaces the
  // first one's.
  args.insert(args.begin(), "--trace=" + (dir.Path() / "trace.jsonl").string());
  args.push_back((dir.Path() / "ANIM.FLI").string());
  const CommandLineOutcome outcome = ParseHostCommandLine(args);
  // This function returns a value, which rules out ASSERT here: a failed check is noted and the
  // run goes on.
  EXPECT_EQ(outcome.action, CommandLineOutcome::Action::Run) << outcome.message;
  const HostOptions& options = outcome.options;
  const machine::MachineSettings settings = options.Settings();
  // Without a HostTime the machine runs on the clock its settings give it; with one it runs in
  // real time on the fake clock.
  auto m = time ? std::make_unique<machine::Machine>(settings,
                                                     machine::MakeRealTime(std::make_unique<FakeHostClock>(*time)))
                : std::make_unique<machine::Machine>(settings);
  UserRun run;
  // Must happen before the front-end is made, since that keeps a reference to run.user. Declaring
  // `run` ahead of `host` also makes it outlive the front-end the host owns.
  run.user = std::move(user);
  PlayerHost host(options, std::make_unique<ScriptedUser>(*m, time, run.user), MakeMachineKeySink(*m),
                  OutputGuard(options.animation.hostPath));
  std::string error;
  EXPECT_TRUE(host.Prepare(error)) << error;
  host.Attach(*m);
  player::FliPlayer program;
  host.Start(m->Now(), m->ClockTimeNow());
  const machine::RunResult result = machine::RunProgram(*m, program, options.commandTail);
  host.Finish(result.exitStatus, m->ClockTimeNow());
  // The host is declared after the machine and so is destroyed first; without this the machine
  // would be left pointing at it.
  m->SetHost(nullptr);
  EXPECT_TRUE(host.OutputError().empty()) << host.OutputError();
  run.exitStatus = result.exitStatus;
  run.trace = Slurp(dir.Path() / "trace.jsonl");
  return run;
}

// Built at the first call and then shared by the runs, which write it to their own folders.
const std::vector<uint8_t>& Animation() {
  static const std::vector<uint8_t> file = tools::WriteAnimation(testing::MovingBar(8), 5);
  return file;
}

const KeyChord kShotKeys{kCtrl, kF5}, kCaptureKeys{kCtrl, kAlt, kF5}, kPauseKeys{kCtrl, kAlt, kP},
    kFasterKeys{kCtrl, kF12}, kSlowerKeys{kCtrl, kF11}, kOwnRateKeys{kCtrl, kF10}, kEscKey{kEsc};

// Plays the same thing twice, with host keys refused and then accepted. The keys come from --keys,
// as this user has no chords of its own.
TEST(HostKeyRun, NoHostKeyLeavesTheTraceAsItWas) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  std::string traces[2];
  for (const bool takes : {false, true}) {
    User user;
    user.takesHostKeys = takes;
    const UserRun run = PlayWithUser(dir, {"--clock=virtual", "--keys=f20:x,f30:esc"}, nullptr, user);
    EXPECT_EQ(run.exitStatus, 0);
    // The bool serves as the index, 0 for refused and 1 for accepted. The text is kept here
    // because the next run writes over the file.
    traces[takes] = run.trace;
  }
  EXPECT_EQ(traces[1], traces[0]);
  EXPECT_TRUE(Lines(traces[1], "{\"event\":\"host\"").empty());
}

TEST(HostKeyRun, EveryHostKeyActsAndTheProgramSeesNone) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  User user;
  user.pauseNs = 1'000'000'000;
  // Captures come in a pair, after frames 4 and 10, to start and to stop one. The pause is struck
  // once as a chord and once as the Pause key itself.
  user.chordsAfter = {{3, {kShotKeys}},   {4, {kCaptureKeys}},  {6, {kPauseKeys}},    {7, {kFasterKeys}},
                      {8, {kSlowerKeys}}, {9, {kOwnRateKeys}},  {10, {kCaptureKeys}}, {12, {{kPauseKey}}},
                      {14, {kEscKey}}};
  const UserRun run =
      PlayWithUser(dir, {"--clock=virtual", "--passes=9", "--shots=" + (dir.Path() / "shots").string()}, nullptr, user);
  EXPECT_EQ(run.exitStatus, 0);
  // The program ran on to the Esc after frame 14: no host key ended a pass or playback, and none
  // reached port 60h or the BIOS buffer.
  const auto frames = Lines(run.trace, "{\"event\":\"frame\"");
  EXPECT_GE(frames.size(), 14u) << run.trace;
  ASSERT_FALSE(run.user.dataPorts.empty());
  // The Esc after frame 14 is meant for the program but cannot disturb this: the look comes before
  // the strike, and after it no chords are left, so looking ends.
  for (std::size_t i = 0; i < run.user.dataPorts.size(); ++i) {
    EXPECT_EQ(run.user.dataPorts[i], run.user.dataPorts[0]) << "look " << i;
    EXPECT_TRUE(run.user.buffers[i].empty()) << "look " << i;
  }
  const auto host = Lines(run.trace, "{\"event\":\"host\"");
  std::vector<std::string> actions;
  for (const std::string& line : host) actions.push_back(TextField(line, "action"));
  // Virtual time has no rate to change: those keys do nothing there.
  EXPECT_EQ(actions, (std::vector<std::string>{"shot", "capture", "pause", "go on", "capture", "pause", "go on"}))
      << run.trace;
  EXPECT_TRUE(fs::exists(dir.Path() / "shots" / "ANIM-0001.png"));
  std::string why;
  if (LoadVideoLibraries(why)) {
    EXPECT_TRUE(fs::exists(dir.Path() / "shots" / "ANIM-0001.mkv"));
  }
  // Two pauses of one second with four waits each make eight.
  EXPECT_EQ(run.user.waits, 8) << "the pause sleeps in the front-end: 4 waits a second";
  // Each host line carries the emulated time of its moment, which stands still across a pause.
  EXPECT_EQ(Field(host[2], "t"), Field(host[3], "t"));
  for (const std::string& line : host) EXPECT_EQ(line.find("wall_ns"), std::string::npos) << "virtual time";
}

TEST(HostKeyRun, AKeyForTheProgramWhilePausedGoesOnAndReachesIt) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  User user;
  user.pauseNs = 500'000'000;
  user.keyWhilePaused = KeyChord{kEsc};
  // The Esc comes out of WaitForInput during the pause, not from this table, so it arrives while
  // the host is holding the program.
  user.chordsAfter = {{4, {kPauseKeys}}};
  const UserRun run = PlayWithUser(dir, {"--clock=virtual", "--passes=9"}, nullptr, user);
  EXPECT_EQ(run.exitStatus, 0);
  const auto host = Lines(run.trace, "{\"event\":\"host\"");
  ASSERT_EQ(host.size(), 2u) << run.trace;
  EXPECT_EQ(TextField(host[0], "action"), "pause");
  EXPECT_EQ(TextField(host[1], "action"), "go on");
  EXPECT_EQ(run.user.waits, 2);
  // Esc ended playback at the end of the frame on the screen.
  EXPECT_LE(Lines(run.trace, "{\"event\":\"frame\"").size(), 6u) << run.trace;
}

// The frames' host times at -S5 in real time, on the test's clock.
std::vector<int64_t> Intervals(const std::vector<uint64_t>& ns) {
  std::vector<int64_t> d;
  // Counting frames from 1, d[i] is the time from frame i + 1 to frame i + 2. A list of fewer than
  // two times gives no intervals.
  for (std::size_t i = 1; i < ns.size(); ++i) d.push_back(static_cast<int64_t>(ns[i] - ns[i - 1]));
  return d;
}

// One clock unit is 256 ticks of the PC timer's 1,193,182 Hz, about 0.2146 ms.
constexpr double kUnitNs = 256.0 * 1e9 / 1193182.0;
// 325 units, about 69.73 ms. The traces count `t` in the same units, which is why their frames
// stand 325 apart.
constexpr double kPeriodNs = 5 * 65 * kUnitNs;

TEST(HostKeyRun, APauseMakesTheNextFrameAsLateAsItWasLongAndNoOtherFrame) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  HostTime time;
  User user;
  user.pauseNs = 2'000'000'000;
  user.chordsAfter = {{5, {kPauseKeys}}, {12, {kEscKey}}};
  const UserRun run = PlayWithUser(dir, {"-S5"}, &time, user);
  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<int64_t> d = Intervals(run.user.frameNs);
  ASSERT_GE(d.size(), 10u);
  // Frames 3 on keep the period (frame 2 follows frame 1 at once); frame 6 is 2 s late.
  for (std::size_t i = 2; i < d.size(); ++i) {
    // The pause is struck after frame 5, so it falls into d[4], the wait for frame 6: about 69.7
    // ms and 2000 ms more.
    const double expected = kPeriodNs + (i == 4 ? 2e9 : 0);
    EXPECT_NEAR(static_cast<double>(d[i]), expected, 1.5 * kUnitNs) << "frame " << i + 2;
  }
  // The program saw no time pass: its frames' ClockTimes keep their spacing.
  const auto frames = Lines(run.trace, "{\"event\":\"frame\"");
  for (std::size_t i = 3; i < frames.size(); ++i) {
    // The loop takes in the frame after the pause too, so a clock that had run on through the two
    // seconds would show here.
    EXPECT_NEAR(Field(frames[i], "t") - Field(frames[i - 1], "t"), 325, 1) << frames[i];
  }
  const auto host = Lines(run.trace, "{\"event\":\"host\"");
  ASSERT_EQ(host.size(), 2u);
  // The pause lasts 2e9 ns on the test's clock, twice what this tolerance lets through.
  EXPECT_NEAR(static_cast<double>(Field(host[1], "wall_ns") - Field(host[0], "wall_ns")), 0, 1e9)
      << "the trace's wall clock is the host's own, not the test's";
  EXPECT_EQ(run.user.states, (std::vector<std::string>{"", " \u2014 paused", ""}));
}

TEST(HostKeyRun, ARateScalesTheFrameIntervalsFromThatMomentOn) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  HostTime time;
  User user;
  // Faster doubles the rate and slower halves it: 2 after frame 4, then 1 and 0.5 in one go after
  // frame 8, and back to 1 after frame 12.
  user.chordsAfter = {{4, {kFasterKeys}}, {8, {kSlowerKeys, kSlowerKeys}}, {12, {kOwnRateKeys}}, {15, {kEscKey}}};
  const UserRun run = PlayWithUser(dir, {"-S5"}, &time, user);
  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<int64_t> d = Intervals(run.user.frameNs);
  ASSERT_GE(d.size(), 13u);
  // Interval i leads to frame i + 2; the key after frame k changes the wait for frame k + 1.
  for (std::size_t i = 2; i < d.size(); ++i) {
    const uint32_t frame = static_cast<uint32_t>(i) + 2;
    const double rate = frame <= 4 ? 1 : frame <= 8 ? 2 : frame <= 12 ? 0.5 : 1;
    if (frame == 5 || frame == 9 || frame == 13) continue;  // the wait the change falls in
    // The tolerance is divided by the rate as well, since a clock unit lasts twice as long on the
    // host at half speed. The expected waits are about 34.9 ms at double speed and 139.5 ms at
    // half.
    EXPECT_NEAR(static_cast<double>(d[i]), kPeriodNs / rate, 1.5 * kUnitNs / rate) << "frame " << frame;
  }
  const auto host = Lines(run.trace, "{\"event\":\"host\"");
  std::vector<int64_t> rates;
  for (const std::string& line : host) {
    // The 7 is the length of "rate": with its quotes and colon. Thousandths as whole numbers let
    // 0.5 be compared exactly, as 500.
    rates.push_back(static_cast<int64_t>(std::stod(line.substr(line.find("\"rate\":") + 7)) * 1000));
  }
  EXPECT_EQ(rates, (std::vector<int64_t>{2000, 1000, 500, 1000}));
  // The normal rate shows as an empty state, so the step through 1 on the way from 2 to 0.5
  // appears as an empty string between the two.
  EXPECT_EQ(run.user.states, (std::vector<std::string>{"", " \u2014 \u00D72", "", " \u2014 \u00D70.5", ""}));
}

TEST(HostKeyRun, ATimeScaleStartsTheClockAtItsRate) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  HostTime time;
  User user;
  user.chordsAfter = {{10, {kEscKey}}};
  const UserRun run = PlayWithUser(dir, {"--time-scale=2", "-S5"}, &time, user);
  EXPECT_EQ(run.exitStatus, 0);
  const std::vector<int64_t> d = Intervals(run.user.frameNs);
  ASSERT_GE(d.size(), 8u);
  double deviation = 0;
  // Sums how far each wait is from half the period, in clock units. The mean must stay below 0.2
  // units, about 43 microseconds, so a small error repeated in each frame would show.
  for (std::size_t i = 2; i < d.size(); ++i) deviation += std::abs(d[i] - kPeriodNs / 2) / kUnitNs;
  EXPECT_LT(deviation / static_cast<double>(d.size() - 2), 0.2) << "mean deviation in clock units";
  // The first state shown already carries the rate, with no key struck for it.
  EXPECT_EQ(run.user.states.front(), " \u2014 \u00D72");
}

// Every frame's picture as the --record folder holds it, and a video's frames as ffmpeg decodes
// them, both as 8-bit RGB.
using Rgb = std::vector<uint8_t>;

Rgb PngRgb(const fs::path& png) {
  const tools::Picture p = tools::ReadPngPicture(png);
  Rgb rgb;
  for (uint8_t index : p.pixels) {
    // Widens a 6-bit colour value to 8 bits by repeating its top two bits at the bottom, so the
    // full range is reached: 63 becomes 252 + 3 = 255, and 32 becomes 128 + 2 = 130.
    for (uint8_t v : p.palette[index]) rgb.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
  }
  return rgb;
}

std::vector<Rgb> DecodedRgb(const fs::path& video) {
  // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so the number
  // decoded is the number in the file. The final "-" sends the raw pixels to standard output.
  const auto r = testing::RunProcess("/usr/bin/env", {"ffmpeg", "-v", "error", "-i", video.string(), "-fps_mode",
                                                      "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<Rgb> frames;
  constexpr std::size_t kBytes = 320 * 200 * 3;
  // Cuts the output into frames of 192,000 bytes; a shorter rest at the end is left out.
  for (std::size_t at = 0; at + kBytes <= r.out.size(); at += kBytes) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + kBytes));
  }
  return frames;
}

TEST(HostKeyRun, AShotIsTheRecordedFrameAndACaptureTheRecordedFramesItSpans) {
  const testing::TempDir dir;
  dir.Write("ANIM.FLI", Animation());
  const fs::path shots = dir.Path() / "shots", record = dir.Path() / "record";
  User user;
  // The second shot falls inside the capture, so both are at work on the same run of frames.
  user.chordsAfter = {{3, {kShotKeys}}, {5, {kCaptureKeys}}, {7, {kShotKeys}}, {11, {kCaptureKeys}}, {13, {kEscKey}}};
  const UserRun run =
      PlayWithUser(dir, {"--clock=virtual", "--passes=9", "--shots=" + shots.string(), "--record=" + record.string()},
                   nullptr, user);
  EXPECT_EQ(run.exitStatus, 0);
  const auto host = Lines(run.trace, "{\"event\":\"host\"");
  // Two shots and the two ends of the capture; the Esc adds no line, being the program's key.
  ASSERT_EQ(host.size(), 4u) << run.trace;
  // Byte for byte the PNG the recording wrote of the frame on the screen.
  EXPECT_EQ(Field(host[0], "frame"), 3);
  EXPECT_EQ(TextField(host[0], "file"), (shots / "ANIM-0001.png").string());
  EXPECT_EQ(Slurp(shots / "ANIM-0001.png"), Slurp(record / "000003.png"));
  EXPECT_EQ(Field(host[2], "frame"), 7);
  EXPECT_EQ(Slurp(shots / "ANIM-0002.png"), Slurp(record / "000007.png"));

  std::string why;
  // Skipping leaves the test at once, so the checks of the PNG shots stand before it and run
  // without the video libraries too.
  if (!LoadVideoLibraries(why)) GTEST_SKIP() << why;
  // The capture starts with the first frame after its key and ends with the last before its
  // second: frames 6 to 11.
  EXPECT_EQ(TextField(host[1], "file"), (shots / "ANIM-0001.mkv").string());
  EXPECT_NE(host[1].find("\"on\":true"), std::string::npos);
  EXPECT_NE(host[3].find("\"on\":false"), std::string::npos);
  EXPECT_EQ(Field(host[1], "frame"), 5) << "the frame on the screen, which the capture starts after";
  EXPECT_EQ(Field(host[3], "frame"), 11) << "the capture's last frame";
  const std::vector<Rgb> decoded = DecodedRgb(shots / "ANIM-0001.mkv");
  // Frames 6 to 11 are six. This stops the test on a short video, before the loop indexes past its
  // end.
  ASSERT_EQ(decoded.size(), 6u);
  for (int n = 6; n <= 11; ++n) {
    char name[16];
    // Recorded pictures are named by frame number in six digits, so frame 6 is 000006.png.
    std::snprintf(name, sizeof name, "%06d.png", n);
    EXPECT_TRUE(decoded[static_cast<std::size_t>(n - 6)] == PngRgb(record / name)) << "frame " << n;
  }
}

}  // namespace
}  // namespace fliplay::host
