#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fli_fixture.h"
#include "host/frontends/headless.h"
#include "host/frontends/terminal.h"
#include "host/frontends/window.h"
#include "host/outputs/trace.h"
#include "host/player_host.h"
#include "host/signals.h"
#include "process.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// The stop signals, SIGPIPE and SIGWINCH back to their defaults, as a player started from a
// shell has them.
void DefaultDispositions() {
  for (int s : StopSignals()) signal(s, SIG_DFL);
  for (int s : {SIGPIPE, SIGXFSZ, SIGWINCH}) signal(s, SIG_DFL);
}

// The process's signal dispositions, put back as they were when it goes (the sanitizers' own
// handlers among them).
class KeptDispositions {
 public:
  KeptDispositions() {
    for (int n = 1; n <= SIGRTMAX; ++n) {
      struct sigaction action{};
      if (sigaction(n, nullptr, &action) == 0) saved_.push_back({n, action});
    }
  }
  ~KeptDispositions() {
    for (const auto& [n, action] : saved_) sigaction(n, &action, nullptr);
  }
  KeptDispositions(const KeptDispositions&) = delete;
  KeptDispositions& operator=(const KeptDispositions&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

TEST(StopSignals, AStopSignalStopsAtTheNextPollAndAResizeIsSeenOnce) {
  const KeptDispositions kept;
  DefaultDispositions();
  InstallStopSignals();
  EXPECT_FALSE(TakeWindowResized());
  raise(SIGWINCH);
  EXPECT_TRUE(TakeWindowResized());
  EXPECT_FALSE(TakeWindowResized());
  EXPECT_NO_THROW(ThrowIfStopped());
  raise(SIGHUP);
  int stoppedBy = 0;
  try {
    ThrowIfStopped();
  } catch (const HostStop& stop) {
    stoppedBy = stop.signal;
  }
  EXPECT_EQ(stoppedBy, SIGHUP);
  // No stop is left due for the tests that run after this one in the same process.
  InstallStopSignals();
  EXPECT_NO_THROW(ThrowIfStopped());
}

// How a child process ended, and what it wrote on standard error.
struct ChildEnd {
  bool exited = false;
  int code = -1;  // the exit status when it exited, else the signal that ended it (0: it stopped)
  std::string err;
};

// Runs `body` in a child process, which exits with what `body` returns (99 for an exception).
ChildEnd InChild(const std::function<int()>& body) {
  std::FILE* err = std::tmpfile();
  if (!err) throw std::runtime_error("tmpfile");
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_DUMPABLE, 0);  // a signal's default action leaves no core file behind
    dup2(fileno(err), STDERR_FILENO);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  ChildEnd end;
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    end.code = 0;
  } else if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else {
    end.code = WTERMSIG(status);
  }
  std::rewind(err);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) end.err.append(buffer, n);
  std::fclose(err);
  return end;
}

std::string Describe(const ChildEnd& end) {
  return (end.exited ? "exited with " : "ended by signal ") + std::to_string(end.code) + ", standard error: " + end.err;
}

std::string SignalName(int n) { return std::to_string(n) + " (" + strsignal(n) + ")"; }

TEST(StopSignals, EverySignalThatEndsAProcessByDefaultIsAStopOrAFault) {
  const std::vector<int> stops = StopSignals(), faults = FaultSignals();
  std::set<int> handled(stops.begin(), stops.end());
  handled.insert(faults.begin(), faults.end());
  EXPECT_EQ(handled.size(), stops.size() + faults.size()) << "a signal is listed twice";
  for (int n = 1; n <= SIGRTMAX; ++n) {
    if (n >= 32 && n < SIGRTMIN) continue;  // the C library's own
    const ChildEnd end = InChild([n] {
      signal(n, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, n);
      sigprocmask(SIG_UNBLOCK, &only, nullptr);
      raise(n);
      return 0;
    });
    const bool endsByDefault = !end.exited && end.code == n;
    // SIGKILL cannot be caught; SIGPIPE and SIGXFSZ are no way out (a failed write is).
    const bool handledOrLeft = handled.count(n) != 0 || n == SIGKILL || n == SIGPIPE || n == SIGXFSZ;
    EXPECT_EQ(endsByDefault, handledOrLeft) << "signal " << SignalName(n) << ": " << Describe(end);
  }
}

TEST(StopSignals, EachIsActedOnAtTheNextPoll) {
  for (int n : StopSignals()) {
    const ChildEnd end = InChild([n] {
      DefaultDispositions();
      InstallStopSignals();
      raise(n);
      try {
        ThrowIfStopped();
      } catch (const HostStop& stop) {
        return stop.signal == n && !stop.terminalGone ? 0 : 2;
      }
      return 1;
    });
    EXPECT_TRUE(end.exited && end.code == 0) << "signal " << SignalName(n) << ": " << Describe(end);
  }
}

// A pseudo-terminal whose slave side stands in for the player's terminal.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("no pty slave");
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // Whether `text` has been written to the terminal; waits a second at most for it to come
  // through.
  bool Showed(const std::string& text) const {
    std::string shown;
    char buffer[1024];
    pollfd p{master, POLLIN, 0};
    while (shown.find(text) == std::string::npos) {
      if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLIN)) return false;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  tcflag_t LocalModes() const {
    termios now{};
    tcgetattr(slave, &now);
    return now.c_lflag & (ICANON | ECHO | ISIG);
  }
};

constexpr const char* kRestoreSequence = "\x1b[?25h";

// The child's last words: the exit status it was given, on standard error. Only write(): it runs
// where the handler ending the process runs.
void SayLastWords(void*, int exitStatus) {
  char line[] = "last words 000\n";
  line[11] = static_cast<char>('0' + exitStatus / 100 % 10);
  line[12] = static_cast<char>('0' + exitStatus / 10 % 10);
  line[13] = static_cast<char>('0' + exitStatus % 10);
  [[maybe_unused]] const auto written = write(STDERR_FILENO, line, sizeof line - 1);
}

// In a child: the terminal in raw mode with its restore record and the last words set, as the
// terminal front-end and the player host leave them during playback.
void PlayOnRawTerminal(const Pty& pty, const termios& saved) {
  SetLastWords(SayLastWords, nullptr);
  SetEmergencyRestore(pty.slave, &saved, kRestoreSequence);
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(pty.slave, TCSANOW, &raw);
}

std::string LastWordsOf(int exitStatus) {
  char line[32];
  std::snprintf(line, sizeof line, "last words %03d\n", exitStatus);
  return line;
}

// Longer than the moment within which a second signal is the same stop.
void PastTheSameStop() {
  timespec pause{0, 80'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

TEST(StopSignals, ASecondSignalBeforeThePollEndsAtOnceWithTheTerminalGivenBack) {
  for (int n : StopSignals()) {
    const Pty pty;
    termios saved{};
    tcgetattr(pty.slave, &saved);
    const ChildEnd end = InChild([&] {
      DefaultDispositions();
      InstallStopSignals();
      PlayOnRawTerminal(pty, saved);
      raise(n);
      PastTheSameStop();
      raise(n);
      return 1;
    });
    const std::string what = "signal " + SignalName(n) + ": " + Describe(end);
    EXPECT_TRUE(end.exited && end.code == 128 + n) << what;
    EXPECT_EQ(end.err, LastWordsOf(128 + n) + "fliplay: stopped by signal " + SignalName(n) + "\n") << what;
    EXPECT_TRUE(pty.Showed(kRestoreSequence)) << what;
    EXPECT_EQ(pty.LocalModes(), saved.c_lflag & (ICANON | ECHO | ISIG)) << what;
  }
}

// A hung-up pane sends the player SIGHUP after the player has found the terminal gone, often
// while main is still ending: the process ends at once, and the stop is told once.
TEST(StopSignals, ASecondSignalAfterMainHasToldTheStopEndsAtOnceWithoutTellingItAgain) {
  const ChildEnd end = InChild([] {
    DefaultDispositions();
    InstallStopSignals();
    NoteTerminalGone();
    try {
      ThrowIfStopped();
    } catch (const HostStop& stop) {
      SayStopped(stop);
      PastTheSameStop();
      raise(SIGTERM);
    }
    return 1;
  });
  EXPECT_TRUE(end.exited && end.code == 128 + SIGHUP) << Describe(end);
  EXPECT_EQ(end.err, "fliplay: the terminal has gone: stopped as by signal " + SignalName(SIGHUP) + "\n");
}

// Signals that come together are one stop, acted on at the next Poll: the run ends as after
// one (a video is finished and kept), not at once. Two of one kind, two of different kinds, a
// burst; and the SIGHUP after a hang-up the host found itself, however late, as the kernel's
// follows it.
TEST(StopSignals, SignalsWithinAMomentOfTheFirstAreOneStop) {
  struct Case {
    const char* what;
    std::vector<int> signals;
    bool terminalGone;
    bool pauseBefore;  // a pause longer than the moment before the signals
  };
  const Case cases[] = {
      {"two SIGHUPs", {SIGHUP, SIGHUP}, false, false},
      {"SIGINT then SIGTERM", {SIGINT, SIGTERM}, false, false},
      {"five SIGTERMs", {SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM}, false, false},
      {"the terminal gone, then SIGHUP later", {SIGHUP}, true, true},
  };
  for (const Case& c : cases) {
    const ChildEnd end = InChild([&] {
      DefaultDispositions();
      InstallStopSignals();
      if (c.terminalGone) NoteTerminalGone();
      if (c.pauseBefore) PastTheSameStop();
      for (int n : c.signals) raise(n);
      try {
        ThrowIfStopped();
      } catch (const HostStop& stop) {
        return stop.signal == c.signals[0] ? 0 : 2;
      }
      return 1;
    });
    EXPECT_TRUE(end.exited && end.code == 0) << c.what << ": " << Describe(end);
  }
}

TEST(StopSignals, OneIgnoredAtStartStaysIgnoredAndARunThatDoesNotPollEndsWithinASecond) {
  const Pty pty;
  termios saved{};
  tcgetattr(pty.slave, &saved);
  const ChildEnd end = InChild([&] {
    DefaultDispositions();
    // As under nohup, and SIGALRM too, which the deadline of a stop still needs.
    signal(SIGHUP, SIG_IGN);
    signal(SIGALRM, SIG_IGN);
    InstallStopSignals();
    PlayOnRawTerminal(pty, saved);
    raise(SIGHUP);
    raise(SIGALRM);
    try {
      ThrowIfStopped();
    } catch (const HostStop&) {
      return 2;
    }
    raise(SIGTERM);
    sleep(5);  // no poll comes
    return 1;
  });
  EXPECT_TRUE(end.exited && end.code == 128 + SIGTERM) << Describe(end);
  EXPECT_EQ(end.err, LastWordsOf(128 + SIGTERM) + "fliplay: stopped by signal " + SignalName(SIGTERM) + "\n");
  EXPECT_TRUE(pty.Showed(kRestoreSequence));
  EXPECT_EQ(pty.LocalModes(), saved.c_lflag & (ICANON | ECHO | ISIG));
}

TEST(FaultSignals, GiveTheTerminalBackAndThenEndTheProcessAsTheyWould) {
  for (int n : FaultSignals()) {
    const Pty pty;
    termios saved{};
    tcgetattr(pty.slave, &saved);
    const ChildEnd end = InChild([&] {
      DefaultDispositions();
      for (int s : FaultSignals()) signal(s, SIG_DFL);  // as in a build without a sanitizer
      InstallStopSignals();
      PlayOnRawTerminal(pty, saved);
      raise(n);
      return 1;
    });
    const std::string what = "signal " + SignalName(n) + ": " + Describe(end);
    EXPECT_TRUE(!end.exited && end.code == n) << what;
    EXPECT_EQ(end.err, LastWordsOf(128 + n)) << what;
    EXPECT_TRUE(pty.Showed(kRestoreSequence)) << what;
    EXPECT_EQ(pty.LocalModes(), saved.c_lflag & (ICANON | ECHO | ISIG)) << what;
  }
}

// A loaded machine's terminal (tmux) may not have read the last picture when the user stops
// the player: the words that give the terminal back wait for room rather than being dropped,
// although the descriptor is non-blocking.
TEST(JobStop, GivesAFullTerminalBackOnceItReadsAgain) {
  const Pty pty;
  termios saved{};
  tcgetattr(pty.slave, &saved);
  std::atomic<bool> reading{false};
  std::string shown;
  std::thread reader([&] {
    reading = true;
    timespec pause{0, 300'000'000};  // the child fills the terminal meanwhile
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    char buffer[4096];
    pollfd p{pty.master, POLLIN, 0};
    while (shown.find(kRestoreSequence) == std::string::npos && poll(&p, 1, 3000) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  });
  while (!reading) std::this_thread::yield();
  const ChildEnd end = InChild([&] {
    DefaultDispositions();
    signal(SIGTSTP, SIG_DFL);
    // A group of its own under the test, as a shell's job is: the kernel does not stop an
    // orphaned group (the suite's own may be one, under CI).
    setpgid(0, 0);
    InstallStopSignals();
    PlayOnRawTerminal(pty, saved);
    fcntl(pty.slave, F_SETFL, fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
    const std::string picture(4096, 'x');
    while (write(pty.slave, picture.data(), picture.size()) > 0) {
    }
    if (errno != EAGAIN) return 2;
    raise(SIGTSTP);
    return 1;
  });
  reader.join();
  EXPECT_TRUE(!end.exited && end.code == 0) << "not stopped: " << Describe(end);
  EXPECT_NE(shown.find(kRestoreSequence), std::string::npos) << shown.size() << " bytes read, no restore";
}

class NoKeys final : public KeySink {
 public:
  void Queue(uint64_t, uint16_t makeCode, bool pressed) override { events.push_back({makeCode, pressed}); }
  std::vector<std::pair<uint16_t, bool>> events;
};

// The terminal hangs up under a player that ignores SIGHUP (nohup): the next poll of the keys,
// or the next frame written, finds it gone, and the run stops as after SIGHUP.
TEST(TerminalGone, IsSeenByAPollOrAWriteAndStopsTheRunAsAHangUp) {
  for (const bool byFrame : {false, true}) {
    const ChildEnd end = InChild([byFrame] {
      DefaultDispositions();
      signal(SIGHUP, SIG_IGN);
      // A session of its own, whose controlling terminal is a pseudo-terminal it alone holds
      // the other side of.
      setsid();
      auto pty = std::make_unique<Pty>();
      if (ioctl(pty->slave, TIOCSCTTY, 0) != 0) return 10;
      const winsize small{5, 10, 0, 0};  // a picture small enough to sit in the terminal's buffers
      ioctl(pty->slave, TIOCSWINSZ, &small);
      InstallStopSignals();
      std::string error;
      std::unique_ptr<TerminalFrontEnd> terminal = TerminalFrontEnd::Open(TerminalGraphics::Blocks, error);
      if (!terminal) return 11;
      terminal->ModeSet(0x13);
      close(pty->master);  // the terminal hangs up
      pty->master = -1;
      NoKeys keys;
      if (byFrame) {
        std::array<uint8_t, kPicturePixels> pixels{};
        pixels.fill(7);
        const machine::Palette dac{};
        terminal->Present(Picture{pixels, dac});
      } else {
        terminal->Poll(keys, 0);
      }
      // A frame is written by the terminal's worker: the stop is due once it has tried.
      for (int tries = 0; tries < 200; ++tries) {
        try {
          ThrowIfStopped();
        } catch (const HostStop& stop) {
          return stop.signal == SIGHUP && stop.terminalGone ? 0 : 2;
        }
        if (!byFrame) break;
        usleep(10000);
      }
      return 1;
    });
    EXPECT_TRUE(end.exited && end.code == 0) << (byFrame ? "by a frame: " : "by a poll: ") << Describe(end);
  }
}

TEST(TerminalGone, TheLineSaysSoAsAHangUp) {
  EXPECT_EQ(StopMessage(HostStop{SIGHUP, true}), "the terminal has gone: stopped as by signal " + SignalName(SIGHUP));
  EXPECT_EQ(StopMessage(HostStop{SIGTERM}), "stopped by signal " + SignalName(SIGTERM));
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(LastWords, TheTraceLineWrittenAtOnceIsTheTraceExitLine) {
  const testing::TempDir dir;
  const fs::path path = dir.Path() / "trace.jsonl";
  std::string expected;
  {
    TraceFile trace;
    ASSERT_TRUE(trace.Open(path.string()));
    const std::pair<int32_t, int> cases[] = {{0, 0}, {-1, 129}, {INT32_MIN, 70}, {INT32_MAX, 255}, {1234567, 143}};
    for (const auto& [t, code] : cases) {
      trace.WriteExitAtOnce(t, code);
      expected += TraceExitLine(t, code);
    }
  }
  EXPECT_EQ(Slurp(path), expected);
}

TEST(LastWords, ARunEndedAtOnceEndsItsTraceWithTheExitAtTheLastClockTime) {
  const testing::TempDir dir;
  const fs::path path = dir.Path() / "trace.jsonl";
  const ChildEnd end = InChild([&] {
    DefaultDispositions();
    InstallStopSignals();
    HostOptions options;
    options.display = Display::None;
    options.clock = machine::ClockKind::Virtual;
    options.traceFile = path.string();
    PlayerHost host(options, MakeHeadless(), std::make_unique<NoKeys>());
    std::string error;
    if (!host.Prepare(error)) return 10;
    host.VideoModeSet({0x13, 1234});
    std::array<uint8_t, kPicturePixels> pixels{};
    const machine::Palette dac{};
    host.FramePresented({pixels, dac, 5678, 0, 0});
    raise(SIGTERM);
    PastTheSameStop();
    raise(SIGTERM);
    return 1;
  });
  EXPECT_TRUE(end.exited && end.code == 128 + SIGTERM) << Describe(end);
  const std::string trace = Slurp(path);
  ASSERT_GT(trace.size(), 2u);
  EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1), TraceExitLine(5678, 128 + SIGTERM)) << trace;
}

// Runs the built player with one standard stream a pipe whose reader has gone; returns how it
// ended.
ChildEnd RunWithReaderGone(const std::string& args, int stream, const fs::path& folder) {
  return InChild([&] {
    int p[2];
    if (pipe(p) != 0 || chdir(folder.c_str()) != 0) return 120;
    close(p[0]);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(p[1], stream);
    signal(SIGPIPE, SIG_DFL);
    const std::string command = std::string("exec '") + FLIPLAY_BINARY + "' " + args;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

// A write to a reader that has gone (EPIPE) is dropped, as a DOS program's write to a device
// that is not there: the run goes on and ends with the status it has with the reader there.
TEST(BrokenPipe, AWriteToAReaderThatHasGoneIsDroppedAndTheStatusStands) {
  const testing::TempDir dir;
  dir.Write("CUT.FLI", testing::MakeFli({.frameCount = 2, .length = 128 + 16 + 8}));
  struct Case {
    const char* args;
    int stream;  // the one whose reader is gone, and that the run writes to
  };
  const Case cases[] = {
      {"--help", STDOUT_FILENO},
      {"--display=none --clock=virtual -D CUT.FLI", STDOUT_FILENO},  // a run-time error's message
      {"--display=none --clock=virtual -S5x CUT.FLI", STDERR_FILENO},  // the program's console
      {"--frobnicate", STDERR_FILENO},
  };
  for (const Case& c : cases) {
    const auto withReader = fliplay::testing::RunProcess(
        "/bin/sh", {"-c", std::string("cd '") + dir.Path().string() + "' && exec '" + FLIPLAY_BINARY + "' " + c.args});
    const std::string& written = c.stream == STDOUT_FILENO ? withReader.out : withReader.err;
    ASSERT_FALSE(written.empty()) << c.args << " writes nothing there";
    const ChildEnd end = RunWithReaderGone(c.args, c.stream, dir.Path());
    EXPECT_TRUE(end.exited && end.code == withReader.exitStatus)
        << c.args << ": " << Describe(end) << ", with the reader there: " << withReader.exitStatus;
  }
}

// SDL_Event as SDL2's ABI has it: a union of 56 bytes whose first field is the type.
union SdlEvent {
  struct {
    uint32_t type, timestamp, windowId;
    uint8_t event;
  } window;
  uint32_t type;
  uint8_t bytes[56];
};
constexpr uint32_t kSdlQuit = 0x100, kSdlWindowEvent = 0x200;  // SDL_QUIT, SDL_WINDOWEVENT
constexpr uint8_t kSdlWindowClose = 14;                           // SDL_WINDOWEVENT_CLOSE

// On an Xvfb display, the events SDL sends: a window closed by the window manager, and a quit
// with no window closed, which SDL sends when the display has gone.
TEST(WindowGone, AClosedWindowIsEscAndAQuitOfSdlsOwnIsTheDisplayGone) {
  if (!WindowSupportBuilt()) GTEST_SKIP() << "this build has no window";
  const testing::XvfbServer xvfb;
  if (!xvfb.Started()) GTEST_SKIP() << "no Xvfb (scripts/install-deps installs it)";
  for (const bool closed : {true, false}) {
    const ChildEnd end = InChild([closed, &xvfb] {
      setenv("DISPLAY", xvfb.Display().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      DefaultDispositions();
      InstallStopSignals();
      std::string error;
      std::unique_ptr<FrontEnd> window = ConnectWindowSystem("fliplay", error);
      if (!window) return 10;
      window->ModeSet(0x13);
      void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
      using PushEvent = int (*)(SdlEvent*);
      auto push = library ? reinterpret_cast<PushEvent>(dlsym(library, "SDL_PushEvent")) : nullptr;
      if (!push) return 11;
      SdlEvent e{};
      if (closed) {
        e.window.type = kSdlWindowEvent;
        e.window.event = kSdlWindowClose;
      } else {
        e.type = kSdlQuit;
      }
      if (push(&e) != 1) return 12;
      NoKeys keys;
      window->Poll(keys, 0);
      const std::vector<std::pair<uint16_t, bool>> esc = {{0x01, true}, {0x01, false}};
      return keys.events == esc ? 0 : 3;
    });
    if (closed) {
      EXPECT_TRUE(end.exited && end.code == 0) << "closed: " << Describe(end);
    } else {
      EXPECT_TRUE(end.exited && end.code == 70) << "quit: " << Describe(end);
      EXPECT_NE(end.err.find("fliplay: the window's display has gone away"), std::string::npos) << end.err;
    }
  }
}

}  // namespace
}  // namespace fliplay::host
