#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "host/frontends/window.h"
#include "process.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;

// An X display number with no server behind it.
std::string DeadDisplay() {
  int n = 4711;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  return "unix:" + std::to_string(n);
}

struct ChoiceCase {
  const char* what;
  std::vector<std::string> environment;  // for env(1): -u NAME or NAME=VALUE; "<dead>" a display nobody answers at
  std::vector<std::string> args;
  int status;
  const char* stderrHas;  // "" for an empty standard error
  const char* windowStderrHas = nullptr;  // in place of stderrHas when this build has a window front-end
  int lines = 1;  // of standard error, when it is not empty
};

class FrontEndChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Without a terminal (standard input is not one) and with this environment: anim.fli plays and
// short.fli ends with run-time error 100 once the program has set mode 13h.
TEST_P(FrontEndChoiceTest, ShowsThePictureOnlyWhereSomeoneCanSeeIt) {
  const ChoiceCase& c = GetParam();
  testing::TempDir dir;
  dir.Write("anim.fli", testing::MakeFli({}));
  dir.Write("short.fli", testing::MakeFli({.length = 60}));
  const std::string dead = DeadDisplay();
  // A run that shows its picture to nobody would play on: timeout ends it with 124. SDL's
  // libraries keep allocations to the end: no leak check of runs that load them.
  std::vector<std::string> args = {"30", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "ASAN_OPTIONS=detect_leaks=0"};
  for (const std::string& e : c.environment) args.push_back(e == "<dead>" ? "DISPLAY=" + dead : e);
  args.push_back(FLIPLAY_BINARY);
  for (const std::string& a : c.args) args.push_back(a == "<trace>" ? "--trace=" + (dir.Path() / "t").string() : a);
  const auto run = testing::RunProcess("/usr/bin/timeout", args, dir.Path());
  EXPECT_EQ(run.exitStatus, c.status) << run.err;
  std::string expected = c.windowStderrHas && host::WindowSupportBuilt() ? c.windowStderrHas : c.stderrHas;
  if (const auto at = expected.find("<dead>"); at != std::string::npos) expected.replace(at, 6, dead);
  if (expected.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << run.err;
    EXPECT_TRUE(run.err.ends_with('\n')) << run.err;
  }
}

constexpr const char* kShortFile = "fliplay: short is cut short: it ends inside its 128-byte header";
constexpr const char* kNoPicture = "fliplay: nowhere to show the picture: no window (";
constexpr const char* kNoDisplayNoTerminal =
    "fliplay: nowhere to show the picture: no window (DISPLAY and WAYLAND_DISPLAY are unset) and no terminal "
    "(standard input is not a terminal); --display=none plays without one\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndChoiceTest,
    ::testing::Values(
        // No display and no terminal: auto refuses when the picture is needed, unless the run
        // has something to do without one; the program's own ways out before that stand.
        ChoiceCase{"NoPicture", {}, {"short"}, 70, kNoPicture, kNoDisplayNoTerminal},
        ChoiceCase{"Trace", {}, {"<trace>", "short"}, 100, kShortFile},
        ChoiceCase{"Record", {}, {"--record=frames", "short"}, 100, kShortFile},
        ChoiceCase{"Keys", {}, {"--keys=f1:esc", "anim"}, 0, ""},
        // Nothing shows it, nothing ends it but the file's end: it says so as playback starts.
        ChoiceCase{"NoneAlwaysPlays", {}, {"--display=none", "short"}, 100, "playing until a signal ends it", nullptr, 2},
        ChoiceCase{"SpeedMessage", {}, {"-Sx", "anim"}, 0, "ERRor! Can not parse speed 'x'.", nullptr, 2},
        ChoiceCase{"OpenMessage", {}, {"nope"}, 0, "ERRor! Can not open File 'NOPE.FLI'.\nfliplay: nope: no such file", nullptr, 2},
        ChoiceCase{"Silent", {}, {"show-intro"}, 0, ""},
        // A window only where someone sees it.
        ChoiceCase{"WindowWithoutDisplay", {}, {"--display=window", "anim"}, 70, "fliplay: no window: ",
                   "fliplay: no window: DISPLAY and WAYLAND_DISPLAY are unset"},
        ChoiceCase{"DummyDriver", {"SDL_VIDEODRIVER=dummy", "<dead>"}, {"--display=window", "anim"}, 70,
                   "fliplay: no window: ",
                   "fliplay: no window: SDL's video driver 'dummy' (SDL_VIDEODRIVER=dummy) shows nobody a picture"},
        ChoiceCase{"OffscreenDriver", {"SDL_VIDEODRIVER=offscreen", "<dead>"}, {"--display=window", "anim"}, 70,
                   "fliplay: no window: ",
                   "fliplay: no window: SDL's video driver 'offscreen' (SDL_VIDEODRIVER=offscreen) shows nobody a "
                   "picture"},
        ChoiceCase{"DummyDriverAuto", {"SDL_VIDEODRIVER=dummy", "<dead>"}, {"short"}, 70, kNoPicture,
                   "no window (SDL's video driver 'dummy' (SDL_VIDEODRIVER=dummy) shows nobody a picture)"},
        ChoiceCase{"DeadDisplay", {"<dead>"}, {"--display=window", "anim"}, 70, "fliplay: no window: ",
                   "fliplay: no window: no display server answers at DISPLAY=<dead>"},
        ChoiceCase{"DeadDisplayAuto", {"<dead>"}, {"short"}, 70, kNoPicture,
                   "no window (no display server answers at DISPLAY=<dead>) and no terminal"},
        ChoiceCase{"DeadDisplayTrace", {"<dead>"}, {"<trace>", "short"}, 100, kShortFile}),
    [](const auto& info) { return std::string(info.param.what); });

// Where there is a screen, auto takes it: a window on an X display, else the terminal the
// player runs in. Each plays a long name by its host path from another folder.
struct Screens {
  Screens() {
    dir.Write("long folder/" + name, testing::MakeFli({.frameCount = 3}));
    std::filesystem::create_directories(dir.Path() / "elsewhere");
  }
  testing::TempDir dir;
  const std::string name = "Die Barney \xC3\xBCnd Co.Fli";
};

TEST(FrontEndChoiceOnScreens, AnXDisplayGetsAWindowTitledWithTheFilesName) {
  if (!host::WindowSupportBuilt()) GTEST_SKIP() << "this build has no window";
  if (!testing::OnPath("xwininfo")) GTEST_SKIP() << "no xwininfo (scripts/install-deps installs x11-utils)";
  const testing::XvfbServer xvfb;
  if (!xvfb.Started()) GTEST_SKIP() << "no Xvfb (scripts/install-deps installs it)";
  Screens screens;
  // No terminal here (standard input is /dev/null): the window, or nothing. The title as the X
  // server has it, then the status after SIGTERM (143: it was playing, not ended).
  const char* script = R"sh(
    cd elsewhere
    env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY="$2" ASAN_OPTIONS=detect_leaks=0 "$1" -S5 "../long folder/$3" &
    player=$!
    for _ in $(seq 100); do
      title=$(DISPLAY="$2" LC_ALL=C.UTF-8 xwininfo -root -tree | grep -o '"[^"]* fliplay"' | head -n 1)
      [ -n "$title" ] && break
      sleep 0.1
    done
    echo "title $title"
    kill -TERM $player
    wait $player
    echo "status $?")sh";
  const auto run = testing::RunProcess("/bin/bash", {"-c", script, "bash", FLIPLAY_BINARY, xvfb.Display(), screens.name},
                                       screens.dir.Path());
  EXPECT_EQ(run.out, "title \"" + screens.name + " \u2014 fliplay\"\nstatus 143\n") << run.err;
}

TEST(FrontEndChoiceOnScreens, ATerminalWithoutADisplayGetsThePicture) {
  if (!testing::OnPath("tmux")) GTEST_SKIP() << "no tmux (scripts/install-deps installs it)";
  Screens screens;
  // In a pane of a tmux server of its own: the picture's half blocks, and Esc ends playback.
  const char* script = R"sh(
    server=(tmux -L "fliplay-choice-$$" -f /dev/null)
    unset TMUX
    trap '"${server[@]}" kill-server 2>/dev/null' EXIT
    printf '%s\n' "cd elsewhere" \
      "env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 \"\$1\" -S5 \"../long folder/\$2\"" \
      'echo $? > ../status' > run.sh
    "${server[@]}" new-session -d -s choice -x 80 -y 30 "bash run.sh '$1' '$2'"
    picture=no
    for _ in $(seq 100); do
      "${server[@]}" capture-pane -p -t choice | grep -q $'\u2580' && { picture=yes; break; }
      sleep 0.1
    done
    echo "picture $picture"
    "${server[@]}" send-keys -t choice Escape
    for _ in $(seq 100); do [ -s status ] && break; sleep 0.1; done
    echo "status $(cat status 2>/dev/null)")sh";
  const auto run =
      testing::RunProcess("/bin/bash", {"-c", script, "bash", FLIPLAY_BINARY, screens.name}, screens.dir.Path());
  EXPECT_EQ(run.out, "picture yes\nstatus 0\n") << run.err;
}

}  // namespace
}  // namespace fliplay
