/*
 * Checks what ParseHostCommandLine makes of an argument list: a run with its options, the help,
 * the version, or a refusal with exit status and message. Most tests walk a table, compare the
 * action first and look at the options only for a run. The parsed options are then passed on to
 * Settings, EndlessRunNotice and VideoFormatOf, and the help text is matched against the same
 * rules. The parser is called within the test process, and one test creates real folders because
 * the outcome depends on what is on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "host/options.h"
#include "host/outputs/video_record.h"

namespace fliplay::host {
namespace {

// Cuts at white space and drops runs of it, so the empty string gives no arguments at all and no
// word can hold a blank.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

using Action = CommandLineOutcome::Action;

// The fields from tail on are compared for Run rows alone. In Refuse, Help and Version rows they
// are filled in because the aggregate lists them, and their values do not matter.
struct OptionCase {
  const char* args;
  Action action;
  int exitStatus;       // for Refuse
  const char* tail;     // for Run
  Display display;
  machine::ClockKind clock;
  bool xms;
  uint16_t xmsKb;
  int memoryKb;         // -1: unset
  bool noMode13h;
};

constexpr auto R = machine::ClockKind::Real;
constexpr auto V = machine::ClockKind::Virtual;

class HostOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(HostOptionsTest, Parses) {
  const OptionCase& c = GetParam();
  const CommandLineOutcome o = ParseHostCommandLine(Split(c.args));
  // This has to stop the test on a mismatch, since the checks that follow depend on which action
  // was returned.
  ASSERT_EQ(o.action, c.action) << o.message;
  if (c.action == Action::Refuse) {
    EXPECT_EQ(o.exitStatus, c.exitStatus);
    EXPECT_FALSE(o.message.empty());
    return;
  }
  // For Help and Version the action is the whole result that is checked.
  if (c.action != Action::Run) return;
  EXPECT_EQ(o.options.commandTail, c.tail);
  EXPECT_EQ(o.options.display, c.display);
  EXPECT_EQ(o.options.clock, c.clock);
  EXPECT_EQ(o.options.xmsInstalled, c.xms);
  EXPECT_EQ(o.options.xmsFreeKb, c.xmsKb);
  // Flattens the optional into one number so that a row can state it: -1 cannot be a real size, as
  // sizes are not negative.
  EXPECT_EQ(o.options.memoryKb.has_value() ? static_cast<int>(*o.options.memoryKb) : -1, c.memoryKb);
  EXPECT_EQ(o.options.noMode13h, c.noMode13h);
}


// The tail starts with a blank before its first word, as a DOS command tail does, and is empty
// when no DOS argument is given. With --xms=0 the driver stays installed with nothing free, while
// --xms=off removes it and leaves the size at its default of 65535. The separator -- is dropped
// once, so "-- --" leaves " --". Help wins over an earlier --version. The refused numbers sit just
// outside their ranges: 65536 for --xms, 641 for --memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsTest,
    ::testing::Values(
        OptionCase{"", Action::Run, 0, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"-S5 anim", Action::Run, 0, " -S5 anim", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--display=none --clock=virtual anim", Action::Run, 0, " anim", Display::None, V, true, 65535, -1,
                   false},
        OptionCase{"--display=window x", Action::Run, 0, " x", Display::Window, R, true, 65535, -1, false},
        OptionCase{"--display=terminal --clock=real x", Action::Run, 0, " x", Display::Terminal, R, true, 65535, -1,
                   false},
        OptionCase{"--xms=off --memory=64 --no-mode13h x", Action::Run, 0, " x", Display::Auto, R, false, 65535, 64,
                   true},
        OptionCase{"--xms=0 --memory=640 x", Action::Run, 0, " x", Display::Auto, R, true, 0, 640, false},
        OptionCase{"--xms=1024 x", Action::Run, 0, " x", Display::Auto, R, true, 1024, -1, false},
        // Host options stop at the first DOS argument, and -- makes the next word a DOS one.
        OptionCase{"anim --display=none", Action::Run, 0, " anim --display=none", Display::Auto, R, true, 65535, -1,
                   false},
        OptionCase{"--display=none -- --help -d", Action::Run, 0, " --help -d", Display::None, R, true, 65535, -1,
                   false},
        OptionCase{"-- --", Action::Run, 0, " --", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--help anim", Action::Help, 0, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--version", Action::Version, 0, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--version --help", Action::Help, 0, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--display=tv x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--display x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--clock= x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--xms=65536 x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--xms=-1 x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--memory=641 x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--memory=12k x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--no-mode13h=1 x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--speed=5 x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--keys=f1:escape x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false},
        OptionCase{"--record= x", Action::Refuse, kExitUsage, "", Display::Auto, R, true, 65535, -1, false}));

// The limit counts the blank in front of each word. One word of 125 gives 1 + 125 = 126 and
// passes, and words of 60 and 64 give 1 + 60 + 1 + 64 = 126 as well. One character more in either
// form makes 127. The two forms together show that the joined tail is measured and not the single
// words.
TEST(HostOptions, CommandTailAtTheDosLimit) {
  // 126 characters pass; one more is refused with its own exit status.
  for (const auto& [word, action] : {std::pair{std::string(125, 'a'), Action::Run},
                                     std::pair{std::string(126, 'a'), Action::Refuse},
                                     std::pair{std::string(60, 'a') + " " + std::string(64, 'b'), Action::Run},
                                     std::pair{std::string(60, 'a') + " " + std::string(65, 'b'), Action::Refuse}}) {
    // Split breaks the rows with two words into two arguments, which the parser has to join again.
    // The host option in front must not count towards the length.
    const CommandLineOutcome o = ParseHostCommandLine(Split("--display=none " + word));
    ASSERT_EQ(o.action, action) << word.size();
    if (action == Action::Run) {
      EXPECT_EQ(o.options.commandTail.size(), 126u);
    } else {
      EXPECT_EQ(o.exitStatus, kExitTailTooLong);
      // Both refused tails are 127 characters long, and the message has to give that number.
      EXPECT_NE(o.message.find("127"), std::string::npos) << o.message;
    }
  }
}

// Follows the options through to the machine's settings, where some change form: kilobytes become
// bytes and noMode13h turns into its opposite.
TEST(HostOptions, RecordTraceAndKeysAndSettings) {
  const CommandLineOutcome o =
      ParseHostCommandLine({"--record=out/frames", "--trace=run.jsonl", "--keys=f12:esc", "--keys=t65:+lshift",
                            "--xms=off", "--memory=100", "--no-mode13h", "--clock=virtual", "anim"});
  ASSERT_EQ(o.action, Action::Run) << o.message;
  EXPECT_EQ(o.options.recordPath, "out/frames");
  EXPECT_EQ(o.options.traceFile, "run.jsonl");
  ASSERT_EQ(o.options.keys.size(), 2u);  // a second --keys adds to the first
  // Entries are appended in the order of the options, so index 1 is the one for t65 and not the
  // frame entry.
  EXPECT_EQ(o.options.keys[1].n, 65u);
  const machine::MachineSettings s = o.options.Settings();
  EXPECT_EQ(s.clock, machine::ClockKind::Virtual);
  EXPECT_FALSE(s.xmsInstalled);
  // 100 KB become 102400 bytes.
  EXPECT_EQ(s.heapFreeBytes, 100u * 1024);
  EXPECT_FALSE(s.adapterReportsMode13h);
  // Without --memory the machine keeps what a 640 KB PC leaves.
  EXPECT_EQ(ParseHostCommandLine({"x"}).options.Settings().heapFreeBytes, machine::MachineSettings{}.heapFreeBytes);
}

// How the terminal draws: each name, the default, and a refusal that lists the names.
TEST(HostOptions, TerminalGraphics) {
  for (const auto& [arg, graphics] : {std::pair{"--terminal=auto", TerminalGraphics::Auto},
                                      std::pair{"--terminal=sixel", TerminalGraphics::Sixel},
                                      std::pair{"--terminal=kitty", TerminalGraphics::Kitty},
                                      std::pair{"--terminal=iterm", TerminalGraphics::Iterm},
                                      std::pair{"--terminal=blocks", TerminalGraphics::Blocks}}) {
    const CommandLineOutcome o = ParseHostCommandLine({arg, "x"});
    ASSERT_EQ(o.action, Action::Run) << o.message;
    EXPECT_EQ(o.options.terminalGraphics, graphics) << arg;
  }
  EXPECT_EQ(ParseHostCommandLine({"x"}).options.terminalGraphics, TerminalGraphics::Auto);
  const CommandLineOutcome bad = ParseHostCommandLine({"--terminal=vt100", "x"});
  ASSERT_EQ(bad.action, Action::Refuse);
  EXPECT_EQ(bad.exitStatus, kExitUsage);
  // The whole text is compared, so a new kind of graphics has to be added to this list and to the
  // usage line below.
  EXPECT_EQ(bad.message, "option --terminal: 'vt100' is not auto, sixel, kitty, iterm or blocks");
  // The value has to follow an equals sign; the next word is not taken as the value.
  EXPECT_EQ(ParseHostCommandLine({"--terminal", "x"}).action, Action::Refuse);
  EXPECT_NE(UsageText().find("--terminal=auto|sixel|kitty|iterm|blocks"), std::string::npos);
}

// A video's size and the number of passes: what is taken, and what is refused with 64.
TEST(HostOptions, RecordScaleAndPasses) {
  // In refused rows scale and passes are placeholders. In a run, passes is 0 when no count was
  // given and none is implied.
  struct Case {
    std::vector<std::string> args;
    std::optional<VideoSize> scale;  // for a run
    uint32_t passes;
    bool refused;
  };
  // A scaled video needs even sides from 320x200 to 3200x2400, both ends included. Sizes such as
  // 641x480 fail for being odd, while 318x200 and 3202x2400 are even and fail for the range. The
  // separator may be x, X or the multiplication sign, and --record may come after --record-scale,
  // so the two can be checked against each other only once all options are read. Of two --passes
  // the last one counts, and the range is 1 to 1000000.
  for (const Case& c : std::vector<Case>{
           {{"--record=a.mp4", "x"}, std::nullopt, 0, false},
           {{"--record=a.mp4", "--record-scale=640x480", "x"}, VideoSize{640, 480}, 0, false},
           {{"--record-scale=320\u00D7240", "--record=a.WEBM", "x"}, VideoSize{320, 240}, 0, false},
           {{"--record=a.mp4", "--record-scale=320X200", "x"}, VideoSize{320, 200}, 0, false},
           {{"--record=a.mp4", "--record-scale=3200x2400", "x"}, VideoSize{3200, 2400}, 0, false},
           {{"--record=a.mp4", "--record-scale=641x480", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=640x481", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=318x200", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=320x198", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=3202x2400", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=3200x2402", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=8000x6000", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=14x14", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=640x", "x"}, std::nullopt, 0, true},
           {{"--record=a.mp4", "--record-scale=640*480", "x"}, std::nullopt, 0, true},
           // Only the videos made for sharing are scaled.
           {{"--record=a.gif", "--record-scale=640x480", "x"}, std::nullopt, 0, true},
           {{"--record-scale=640x480", "x"}, std::nullopt, 0, true},
           {{"--passes=1", "x"}, std::nullopt, 1, false},
           {{"--passes=2", "--passes=3", "x"}, std::nullopt, 3, false},
           {{"--passes=1000000", "x"}, std::nullopt, 1000000, false},
           {{"--passes=0", "x"}, std::nullopt, 0, true},
           {{"--passes=-1", "x"}, std::nullopt, 0, true},
           {{"--passes=1000001", "x"}, std::nullopt, 0, true},
           {{"--passes=two", "x"}, std::nullopt, 0, true},
           {{"--passes", "x"}, std::nullopt, 0, true},
           // In virtual time a run that writes ends after one pass unless told otherwise.
           {{"--clock=virtual", "--record=v.mkv", "x"}, std::nullopt, 1, false},
           {{"--clock=virtual", "--trace=t.jsonl", "x"}, std::nullopt, 1, false},
           {{"--clock=virtual", "--trace=t.jsonl", "--passes=4", "x"}, std::nullopt, 4, false},
           {{"--clock=virtual", "--trace=t.jsonl", "--keys=f9:esc", "x"}, std::nullopt, 0, false},
           {{"--clock=virtual", "--display=none", "x"}, std::nullopt, 0, false},
           {{"--clock=real", "--record=v.mkv", "x"}, std::nullopt, 0, false}}) {
    const CommandLineOutcome o = ParseHostCommandLine(c.args);
    // Names the row in a failure by its first two arguments, so a row needs at least two.
    const std::string what = c.args[0] + " " + c.args[1];
    if (c.refused) {
      ASSERT_EQ(o.action, Action::Refuse) << what;
      EXPECT_EQ(o.exitStatus, kExitUsage) << what;
      // The options of a refused command line are not looked at.
      continue;
    }
    ASSERT_EQ(o.action, Action::Run) << what << ": " << o.message;
    // Both sides are optionals: a row without a scale also checks that none was set.
    EXPECT_EQ(o.options.recordScale, c.scale) << what;
    EXPECT_EQ(o.options.passes, c.passes) << what;
  }
}

// What --record=NAME makes of a name: a video of one of the five formats, a folder of PNGs,
// or a refusal (64, with the list of what is written) for the other picture and video formats.
TEST(HostOptions, ARecordingIsAVideoAFolderOrRefused) {
  // The process number keeps test processes that run at the same time out of each other's folders.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("fliplay-record-" + std::to_string(getpid()));
  // Both folders have to exist before the parser runs. Going by their endings alone, the first
  // would be a video and the second would be refused.
  std::filesystem::create_directories(folder / "existing.mkv");
  std::filesystem::create_directories(folder / "shots.PNG");
  enum Kind { Video, Folder, Refused };
  struct Case {
    std::string name;
    Kind kind;
  };
  const Case cases[] = {
      {"v.mkv", Video},      {"v.GIF", Video},      {"a/b.apng", Video},  {"v.Mp4", Video},
      {"v.webm", Video},     {"out", Folder},       {"out/", Folder},     {"out.d", Folder},
      {"v.mkv/", Folder},    {"x.avi/", Folder},    {".", Folder},        {(folder / "existing.mkv").string(), Folder},
      {(folder / "shots.PNG").string(), Folder},    {"x.avi", Refused},   {"x.AVI", Refused},
      {"x.mov", Refused},    {"x.webp", Refused},   {"x.mpg", Refused},   {"x.mpeg", Refused},
      {"x.m4v", Refused},    {"x.ogv", Refused},    {"x.flv", Refused},   {"x.wmv", Refused},
      {"x.ts", Refused},     {"x.jpg", Refused},    {"x.JPEG", Refused},  {"x.png", Refused},
      {"x.bmp", Refused},    {"x.tif", Refused},    {"x.Tiff", Refused},  {"d/x.png", Refused},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome o = ParseHostCommandLine({"--record=" + c.name, "anim"});
    if (c.kind == Refused) {
      ASSERT_EQ(o.action, Action::Refuse) << c.name;
      EXPECT_EQ(o.exitStatus, kExitUsage) << c.name;
      // The message has to offer both ways out, the five video endings and a folder.
      EXPECT_NE(o.message.find(".mkv .gif .apng .mp4 .webm"), std::string::npos) << o.message;
      EXPECT_NE(o.message.find("folder of PNGs"), std::string::npos) << o.message;
      continue;
    }
    ASSERT_EQ(o.action, Action::Run) << c.name << ": " << o.message;
    // Video and Folder both lead to Run, so the format lookup is what tells them apart: a folder
    // has no video format.
    EXPECT_EQ(VideoFormatOf(o.options.recordPath).has_value(), c.kind == Video) << c.name;
  }
  // Removed only after the loop, since the rows for existing folders depend on them.
  std::filesystem::remove_all(folder);
}

// A run that nothing but a signal will end says so; any output, key, pass count or display
// ends that.
TEST(HostOptions, ARunThatOnlyASignalEndsSaysSo) {
  struct Case {
    std::vector<std::string> args;
    bool endless;
  };
  for (const Case& c : std::vector<Case>{{{"--display=none", "x"}, true},
                                         {{"--display=none", "--clock=virtual", "x"}, true},
                                         {{"--display=none", "--passes=2", "x"}, false},
                                         {{"--display=none", "--keys=f3:esc", "x"}, false},
                                         {{"--display=none", "--record=out", "x"}, false},
                                         {{"--display=none", "--trace=t.jsonl", "x"}, false},
                                         {{"--display=terminal", "x"}, false},
                                         {{"x"}, false}}) {
    const CommandLineOutcome o = ParseHostCommandLine(c.args);
    ASSERT_EQ(o.action, Action::Run) << o.message;
    const std::string notice = EndlessRunNotice(o.options);
    // An empty notice means that there is nothing to say, so its emptiness is the answer being
    // tested.
    EXPECT_EQ(!notice.empty(), c.endless) << c.args[0] << " " << c.args[1];
    if (c.endless) {
      EXPECT_NE(notice.find("until a signal ends it"), std::string::npos);
    }
  }
}

// --help says what a virtual run that writes does by itself, and which names are refused.
TEST(HostOptions, HelpSaysTheDefaultPassAndTheRecordingNames) {
  // The text is matched in pieces that each lie within one line, so a changed line break inside a
  // piece fails here just as a changed word does. The pieces repeat rules tested above: the one
  // implied pass, the range of sizes and the refused endings.
  const std::string usage = UsageText();
  EXPECT_NE(usage.find("With --clock=virtual, --record or --trace and"), std::string::npos);
  EXPECT_NE(usage.find("no --keys, the default is 1"), std::string::npos);
  EXPECT_NE(usage.find("320x200 to 3200x2400"), std::string::npos);
  EXPECT_NE(usage.find("(.avi .png ...) are refused"), std::string::npos);
}

// A scale is read as a decimal and expected as a fraction in lowest terms: 0.125 is 125/1000,
// which becomes 1/8, and 1.5 becomes 3/2. The range is 0.125 to 8, both included, so 0.124 and
// 8.001 fall just outside.
TEST(HostOptions, TimeScaleAndShots) {
  struct Case {
    std::vector<std::string> args;
    machine::ClockRate rate;  // for a run
    bool refused;
  };
  // Digits may be missing before the point but not after it: ".25" is taken, "2." is refused.
  // 0.1250 equals the allowed minimum and is still refused for its fourth decimal. With the
  // virtual clock a scale of 1 passes because it changes nothing. The clock option comes after the
  // scale in those rows, so the conflict has to be found once both are known.
  for (const Case& c : std::vector<Case>{
           {{"--time-scale=2", "x"}, {2, 1}, false},
           {{"--time-scale=0.5", "x"}, {1, 2}, false},
           {{"--time-scale=0.125", "x"}, {1, 8}, false},
           {{"--time-scale=.25", "x"}, {1, 4}, false},
           {{"--time-scale=8", "x"}, {8, 1}, false},
           {{"--time-scale=1.5", "--clock=real", "x"}, {3, 2}, false},
           {{"--time-scale=1", "--clock=virtual", "x"}, {1, 1}, false},
           {{"--time-scale=8.001", "x"}, {}, true},
           {{"--time-scale=0.124", "x"}, {}, true},
           {{"--time-scale=0", "x"}, {}, true},
           {{"--time-scale=2.", "x"}, {}, true},
           {{"--time-scale=.", "x"}, {}, true},
           {{"--time-scale=0.1250", "x"}, {}, true},  // three decimals at most
           {{"--time-scale=1/2", "x"}, {}, true},
           {{"--time-scale=-2", "x"}, {}, true},
           {{"--time-scale=", "x"}, {}, true},
           // Virtual time follows the program's work alone: it has no rate.
           {{"--time-scale=2", "--clock=virtual", "x"}, {}, true}}) {
    const CommandLineOutcome o = ParseHostCommandLine(c.args);
    const std::string what = c.args[0] + " " + c.args[1];
    if (c.refused) {
      ASSERT_EQ(o.action, Action::Refuse) << what;
      EXPECT_EQ(o.exitStatus, kExitUsage) << what;
      continue;
    }
    ASSERT_EQ(o.action, Action::Run) << what << ": " << o.message;
    // Compares the parsed fraction itself, with no rounding involved.
    EXPECT_EQ(o.options.timeScale, c.rate) << what;
  }
  // Without --shots the pictures go to the current folder. An empty name is refused and does not
  // fall back to that default.
  EXPECT_EQ(ParseHostCommandLine({"x"}).options.shotsDir, ".");
  EXPECT_EQ(ParseHostCommandLine({"--shots=out/shots", "x"}).options.shotsDir, "out/shots");
  EXPECT_EQ(ParseHostCommandLine({"--shots=", "x"}).action, Action::Refuse);
}

}  // namespace
}  // namespace fliplay::host
