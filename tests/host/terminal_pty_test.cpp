#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "process.h"

// The player on a pseudo-terminal of its own, as its controlling terminal: the far side is the
// test, which answers the player's queries or not, and reads what it shows as slowly as it likes.
namespace fliplay::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Frames that differ all over, in many colours: every frame a large image for a terminal.
std::filesystem::path WriteBusyAnimation(const TempDir& dir, int frames) {
  std::vector<tools::Picture> pictures(static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    tools::Picture& p = pictures[static_cast<std::size_t>(k)];
    for (int i = 0; i < 256; ++i) {
      p.palette[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i * 3 + k) % 64),
                                                static_cast<uint8_t>((i * 7) % 64)};
    }
    for (int y = 0; y < tools::kHeight; ++y) {
      for (int x = 0; x < tools::kWidth; ++x) {
        p.pixels[static_cast<std::size_t>(y * tools::kWidth + x)] = static_cast<uint8_t>((x * 13) ^ (y * 7) ^ (k * 29));
      }
    }
  }
  return dir.Write("BUSY.FLI", tools::WriteAnimation(pictures, 1));
}

class PlayerOnPty {
 public:
  // Starts the player with these arguments in `dir`; the terminal is `columns` x `rows` cells,
  // and has `pixelWidth` x `pixelHeight` pixels as the kernel tells (0: it does not).
  PlayerOnPty(const std::vector<std::string>& args, const std::filesystem::path& dir, int columns, int rows,
              int pixelWidth = 0, int pixelHeight = 0) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                 static_cast<unsigned short>(pixelWidth), static_cast<unsigned short>(pixelHeight)};
    start_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      for (const char* name : {"COLORTERM", "TMUX", "TERM_PROGRAM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
      std::vector<char*> argv{const_cast<char*>(FLIPLAY_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(FLIPLAY_BINARY, argv.data());
      _exit(127);
    }
  }
  ~PlayerOnPty() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  // Reads what the player has shown for `ms`, at most `bytesPerSecond` (0: as fast as it comes).
  void Read(int ms, int bytesPerSecond = 0) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    while (Clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      // 20 KB/s: a tenth of it every 100 ms.
      const std::size_t most = bytesPerSecond ? static_cast<std::size_t>(bytesPerSecond / 10) : sizeof buffer;
      const ssize_t n = read(master_, buffer, std::min(most, sizeof buffer));
      if (n <= 0) return;
      shown_.append(buffer, static_cast<std::size_t>(n));
      if (shown_.find("\x1b[?1049h") != std::string::npos && !picture_) picture_ = Clock::now();
      if (bytesPerSecond) std::this_thread::sleep_for(std::chrono::milliseconds(100 * n / static_cast<ssize_t>(most)));
    }
  }
  // The terminal's window changes size (the player gets SIGWINCH).
  void Resize(int columns, int rows, int pixelWidth, int pixelHeight) const {
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                       static_cast<unsigned short>(pixelWidth), static_cast<unsigned short>(pixelHeight)};
    ioctl(master_, TIOCSWINSZ, &size);
  }
  void Type(std::string_view bytes) const { [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size()); }
  // The exit status, after reading what comes until it ends (at most `ms`); -1 if it has not.
  int Wait(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    do {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (ms > 0) Read(20);
    } while (Clock::now() < end);
    return -1;
  }
  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The terminal's output flags as the player has them now (the far side sees its settings).
  tcflag_t OutputFlags() const {
    termios t{};
    return tcgetattr(master_, &t) == 0 ? t.c_oflag : ~tcflag_t{0};
  }
  const std::string& Shown() const { return shown_; }
  // From the start to the switch to the picture screen.
  int64_t MillisecondsToPicture() const {
    return picture_ ? std::chrono::duration_cast<std::chrono::milliseconds>(*picture_ - start_).count() : -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  Clock::time_point start_;
  std::optional<Clock::time_point> picture_;
  std::string shown_;
};

std::vector<int64_t> FrameTimes(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  std::vector<int64_t> times;
  const std::regex frame(R"("event":"frame","t":(-?[0-9]+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, frame)) times.push_back(std::stoll(m[1]));
  }
  return times;
}

// A terminal that answers none of the queries gets half blocks, soon; what it says after, late,
// is no key (the player plays on), and a key typed then still ends the run.
TEST(PlayerOnPty, ASilentTerminalGetsHalfBlocksAndALateAnswerIsNoKey) {
  const TempDir dir;
  WriteBusyAnimation(dir, 3);
  PlayerOnPty player({"--display=terminal", "-S5", "BUSY.FLI"}, dir.Path(), 80, 24);
  player.Read(1500);
  ASSERT_NE(player.MillisecondsToPicture(), -1) << "no picture screen";
  // The limit on the answers, and the start of a process, with room for a loaded machine.
  EXPECT_LT(player.MillisecondsToPicture(), 1000);
  EXPECT_NE(player.Shown().find("\x1b[c"), std::string::npos) << "the player did not ask";
  EXPECT_NE(player.Shown().find("\u2580"), std::string::npos) << "no half blocks";
  EXPECT_EQ(player.Shown().find("\x1bP0;1;0q"), std::string::npos) << "a sixel image";
  EXPECT_EQ(player.Shown().find("\x1b_Ga=T"), std::string::npos) << "a kitty image";
  // The answers, far too late, as xterm would give them.
  player.Type("\x1bP>|XTerm(379)\x1b\\\x1b[?1;0;256S\x1b[4;384;640t\x1b[?63;1;2;4;6;9;15;16;22;28c");
  player.Read(500);
  EXPECT_TRUE(player.Running()) << "a late answer was taken as a key";
  player.Type("\x1b");
  EXPECT_EQ(player.Wait(5000), 0);
}

// A terminal that reads 20 KB a second takes sixel images of 640 x 480 far slower than they
// come; the player's pace does not change for it: the trace's frame times are a run's without
// a terminal, and the run ends as soon as that one does.
TEST(PlayerOnPty, ASlowTerminalDoesNotSlowThePlayer) {
  const TempDir dir;
  WriteBusyAnimation(dir, 12);
  const auto none = RunProcess(FLIPLAY_BINARY,
                               {"--display=none", "--passes=2", "--trace=" + (dir.Path() / "none.jsonl").string(), "-S1",
                                "BUSY.FLI"},
                               dir.Path());
  ASSERT_EQ(none.exitStatus, 0) << none.err;
  const auto started = Clock::now();
  PlayerOnPty player({"--display=terminal", "--terminal=sixel", "--passes=2",
                      "--trace=" + (dir.Path() / "slow.jsonl").string(), "-S1", "BUSY.FLI"},
                     dir.Path(), 80, 30, 640, 480);
  int status = -1;
  for (int i = 0; i < 100 && status == -1; ++i) {
    player.Read(100, 20000);
    status = player.Wait(0);
  }
  ASSERT_EQ(status, 0);
  player.Read(300);  // what the terminal has not read yet
  const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::vector<int64_t> withNone = FrameTimes(dir.Path() / "none.jsonl");
  const std::vector<int64_t> withSlow = FrameTimes(dir.Path() / "slow.jsonl");
  ASSERT_EQ(withSlow.size(), withNone.size());
  ASSERT_GE(withNone.size(), 20u);
  // Real time: each frame's time from the one before, as without a terminal. The terminal
  // takes a frame in seconds, so one frame waited for would be some 10,000 clock units (of
  // about 0.2 ms) late; a loaded machine's scheduling moves a few frames by a few ms.
  std::vector<int64_t> differences;
  for (std::size_t i = 1; i < withNone.size(); ++i) {
    differences.push_back(std::abs((withSlow[i] - withSlow[i - 1]) - (withNone[i] - withNone[i - 1])));
  }
  std::sort(differences.begin(), differences.end());
  EXPECT_LE(differences[differences.size() / 2], 25) << "the median frame";
  EXPECT_LE(differences.back(), 1000) << "the frame most off";
  // What was drawn is a sixel image, and far less of it than was played: the latest picture won.
  EXPECT_NE(player.Shown().find("\x1bP0;1;0q"), std::string::npos);
  EXPECT_LT(player.Shown().size(), 20000u * 10);
  // The terminal is given back even though it never took all it was given.
  EXPECT_NE(player.Shown().rfind("\x1b[?1049l"), std::string::npos);
  EXPECT_LT(seconds, 10.0);
}

// While the picture shows, the kernel does no output processing (it would look at every byte
// of every image); the way out puts the settings back as they were.
TEST(PlayerOnPty, ThePictureIsWrittenWithoutOutputProcessingAndTheWayOutPutsItBack) {
  const TempDir dir;
  WriteBusyAnimation(dir, 3);
  PlayerOnPty player({"--display=terminal", "--terminal=sixel", "-S5", "BUSY.FLI"}, dir.Path(), 80, 30, 640, 480);
  const tcflag_t before = player.OutputFlags();
  ASSERT_NE(before & OPOST, 0u);
  ASSERT_NE(before & ONLCR, 0u);
  // The settings change before the first image is written: read on until both are seen.
  bool bare = false;
  for (int i = 0; i < 100 && !(bare && player.Shown().find("\x1bP0;1;0q") != std::string::npos); ++i) {
    player.Read(50);
    bare = bare || (player.MillisecondsToPicture() != -1 && (player.OutputFlags() & OPOST) == 0);
  }
  EXPECT_TRUE(bare) << "output processing stayed on in the picture";
  EXPECT_NE(player.Shown().find("\x1bP0;1;0q"), std::string::npos);
  player.Type("\x1b");
  ASSERT_EQ(player.Wait(5000), 0);
  EXPECT_EQ(player.OutputFlags(), before);
}

// The size of the terminal is asked for when the picture is drawn whole: a resize draws it
// whole, at the new size.
TEST(PlayerOnPty, AResizeDrawsThePictureAtTheNewSize) {
  const TempDir dir;
  WriteBusyAnimation(dir, 3);
  PlayerOnPty player({"--display=terminal", "--terminal=sixel", "-S5", "BUSY.FLI"}, dir.Path(), 80, 30, 640, 480);
  // 80 x 30 cells of 8 x 16: the picture 619 pixels wide, 2 into an image of 621 from column 2.
  for (int i = 0; i < 50 && player.Shown().find("\"1;1;621;") == std::string::npos; ++i) player.Read(50);
  ASSERT_NE(player.Shown().find("\"1;1;621;"), std::string::npos) << "no picture at the first size";
  const std::size_t before = player.Shown().size();
  player.Resize(100, 40, 800, 640);  // 800 x 600 fits now
  for (int i = 0; i < 50 && player.Shown().find("\"1;1;800;", before) == std::string::npos; ++i) player.Read(50);
  EXPECT_NE(player.Shown().find("\"1;1;800;", before), std::string::npos) << "not drawn at the new size";
  player.Type("\x1b");
  EXPECT_EQ(player.Wait(5000), 0);
}

}  // namespace
}  // namespace fliplay::testing
