#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/frontends/terminal_detect.h"
#include "host/keys/host_keys.h"

namespace fliplay::host {
namespace {

// Answers as the terminals give them to TerminalQueries().
constexpr const char* kXtermVt340 =
    "\x1bP>|XTerm(379)\x1b\\"
    "\x1b[?1;0;256S\x1b[?1;0;256S"
    "\x1b[4;960;1280t\x1b[6;16;8t"
    "\x1b[?63;1;2;4;6;9;15;16;22;28c";
constexpr const char* kXtermFewRegisters =
    "\x1bP>|XTerm(379)\x1b\\"
    "\x1b[?1;3;0S\x1b[?1;0;16S"
    "\x1b[?63;1;2;4;6;9;15;16;22;28c";
constexpr const char* kKitty =
    "\x1bP>|kitty(0.26.5)\x1b\\"
    "\x1b[4;1000;1400t\x1b[6;20;10t"
    "\x1b_Gi=31;OK\x1b\\"
    "\x1b[?62;c";
constexpr const char* kMlterm = "\x1b[?63;1;2;3;4;6;7;15;18;22;29c";
constexpr const char* kTmux = "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c";
constexpr const char* kIterm = "\x1bP>|iTerm2 3.4.19\x1b\\\x1b[?62;4c";
constexpr const char* kPlainVt100 = "\x1b[?1;2c";
constexpr const char* kGarbage = "\x1b[?6x3;\x05garbage;4c\x1b_Gzz\x1bP>|\x07 q\x1b";

TEST(TerminalAnswers, ParsesEachAnswer) {
  TerminalAnswers a;
  a.Parse(kXtermVt340);
  EXPECT_TRUE(a.deviceAttributes);
  EXPECT_TRUE(a.sixel);
  EXPECT_EQ(a.version, "XTerm(379)");
  EXPECT_EQ(a.colourRegisters, 256);
  EXPECT_EQ(a.textWidthPixels, 1280);
  EXPECT_EQ(a.textHeightPixels, 960);
  EXPECT_EQ(a.cellWidthPixels, 8);
  EXPECT_EQ(a.cellHeightPixels, 16);
  EXPECT_FALSE(a.kittyGraphics);

  TerminalAnswers k;
  k.Parse(kKitty);
  EXPECT_TRUE(k.deviceAttributes);
  EXPECT_FALSE(k.sixel);
  EXPECT_TRUE(k.kittyGraphics);
  EXPECT_EQ(k.version, "kitty(0.26.5)");

  // A failed attempt to set the registers, then the count there is.
  TerminalAnswers few;
  few.Parse(kXtermFewRegisters);
  EXPECT_EQ(few.colourRegisters, 16);

  // 62 is the level, not an attribute: no sixel; a cut answer is no answer.
  TerminalAnswers level;
  level.Parse("\x1b[?4;6c");
  EXPECT_FALSE(level.sixel);
  TerminalAnswers cut;
  cut.Parse("\x1b[?63;1;4");
  EXPECT_FALSE(cut.deviceAttributes);
}

struct ChoiceCase {
  const char* name;
  TerminalGraphics asked;
  std::string term, colorTerm;
  bool inTmux, tmuxPassthrough;
  std::string outerTerm;
  const char* answers;
  TerminalGraphics expected;
  bool trueColour;
};

TEST(ChooseTerminalGraphics, EnvironmentThenAnswers) {
  const std::vector<ChoiceCase> cases{
      {"xterm as a VT340", TerminalGraphics::Auto, "xterm", "", false, false, "", kXtermVt340, TerminalGraphics::Sixel, true},
      {"xterm, 16 registers", TerminalGraphics::Auto, "xterm", "", false, false, "", kXtermFewRegisters,
       TerminalGraphics::Blocks, true},
      {"kitty by its answer", TerminalGraphics::Auto, "xterm-256color", "", false, false, "", kKitty,
       TerminalGraphics::Kitty, true},
      {"kitty by TERM", TerminalGraphics::Auto, "xterm-kitty", "", false, false, "", kPlainVt100,
       TerminalGraphics::Kitty, false},
      {"mlterm", TerminalGraphics::Auto, "mlterm", "", false, false, "", kMlterm, TerminalGraphics::Sixel, false},
      {"iTerm2", TerminalGraphics::Auto, "xterm-256color", "truecolor", false, false, "", kIterm,
       TerminalGraphics::Iterm, true},
      {"a VT100", TerminalGraphics::Auto, "vt100", "", false, false, "", kPlainVt100, TerminalGraphics::Blocks, false},
      {"tmux", TerminalGraphics::Auto, "tmux-256color", "", true, false, "xterm", kTmux, TerminalGraphics::Blocks, false},
      {"tmux in kitty, no passthrough", TerminalGraphics::Auto, "tmux-256color", "", true, false, "xterm-kitty", kTmux,
       TerminalGraphics::Blocks, false},
      {"tmux in kitty, passthrough", TerminalGraphics::Auto, "tmux-256color", "", true, true, "xterm-kitty", kTmux,
       TerminalGraphics::Kitty, false},
      {"no answer, even as kitty", TerminalGraphics::Auto, "xterm-kitty", "", false, false, "", "", TerminalGraphics::Blocks,
       false},
      {"garbage", TerminalGraphics::Auto, "xterm", "", false, false, "", kGarbage, TerminalGraphics::Blocks, false},
      {"asked for sixel", TerminalGraphics::Sixel, "vt100", "", false, false, "", "", TerminalGraphics::Sixel, false},
      {"asked for blocks", TerminalGraphics::Blocks, "xterm-kitty", "24bit", false, false, "", kKitty,
       TerminalGraphics::Blocks, true},
  };
  for (const ChoiceCase& c : cases) {
    TerminalEnvironment e;
    e.term = c.term;
    e.colorTerm = c.colorTerm;
    e.inTmux = c.inTmux;
    e.tmuxPassthrough = c.tmuxPassthrough;
    e.tmuxOuterTerm = c.outerTerm;
    TerminalAnswers a;
    a.Parse(c.answers);
    const TerminalChoice choice = ChooseTerminalGraphics(c.asked, e, a, 160, 60, 0, 0);
    EXPECT_EQ(choice.graphics, c.expected) << c.name;
    EXPECT_EQ(choice.trueColour, c.trueColour) << c.name;
    EXPECT_EQ(choice.tmuxPassthrough, c.inTmux && c.expected == TerminalGraphics::Kitty) << c.name;
    // Only xterm, by its name, is trusted to keep what a sixel image leaves unset.
    EXPECT_EQ(choice.sixelKeepsUnsetPixels, std::string_view(c.name).starts_with("xterm")) << c.name;
  }
}

TEST(ChooseTerminalGraphics, CellSizeFromTheKernelThenTheAnswersThen8By16) {
  const TerminalEnvironment e;
  TerminalAnswers a;
  a.Parse(kKitty);  // cells of 10 x 20, a text area of 1400 x 1000
  const auto cell = [](const TerminalChoice& c) { return std::pair{c.cellWidthPixels, c.cellHeightPixels}; };
  EXPECT_EQ(cell(ChooseTerminalGraphics(TerminalGraphics::Auto, e, a, 100, 40, 900, 720)), std::pair(9, 18));
  EXPECT_EQ(cell(ChooseTerminalGraphics(TerminalGraphics::Auto, e, a, 100, 40, 0, 0)), std::pair(10, 20));
  TerminalAnswers areaOnly;
  areaOnly.Parse("\x1b[4;1000;1400t\x1b[?62;c");
  EXPECT_EQ(cell(ChooseTerminalGraphics(TerminalGraphics::Auto, e, areaOnly, 100, 40, 0, 0)), std::pair(14, 25));
  EXPECT_EQ(cell(ChooseTerminalGraphics(TerminalGraphics::Kitty, e, TerminalAnswers{}, 100, 40, 0, 0)), std::pair(8, 16));
}

// Reports removed from what the terminal sends, keys kept: each case's typed bytes, with the
// input given in pieces as reads would bring it.
TEST(TerminalReportFilter, KeepsKeysDropsReports) {
  struct Case {
    std::vector<std::string> reads;
    std::string typed;
  };
  const std::vector<Case> cases{
      {{"ab\x1b[A"}, "ab\x1b[A"},                                 // keys and an arrow
      {{"\x1b[?63;1;4c", "q"}, "q"},                              // device attributes
      {{"\x1b[?63;1", ";4cq"}, "q"},                              // cut between two reads
      {{"\x1bP>|XTerm(379)\x1b\\x"}, "x"},                        // XTVERSION
      {{"\x1bP>|kit", "ty\x1b", "\\y"}, "y"},                     // cut twice, once in its ST
      {{"\x1b_Gi=31;OK\x1b\\"}, ""},                              // kitty's answer
      {{"\x1b[4;960;1280t\x1b[6;16;8t\x1b[15~"}, "\x1b[15~"},     // window reports, then F5
      {{"\x1b[?1;0;256S\x1b"}, "\x1b"},                           // XTSMGRAPHICS, then Esc
      {{"\x1b]11;rgb:0000/0000/0000\a"}, ""},                     // a colour report
      {{"\x1bx"}, "\x1bx"},                                       // Alt+x
  };
  for (const Case& c : cases) {
    TerminalReportFilter filter;
    std::string typed;
    int64_t now = 0;
    for (const std::string& read : c.reads) typed += filter.Typed(read, now += 4);
    typed += filter.Flush(now + 1000);
    EXPECT_EQ(typed, c.typed) << ::testing::PrintToString(c.reads);
  }
  // Esc P typed (Alt+Shift+P) is held a moment for a report's rest, then given back.
  TerminalReportFilter filter;
  EXPECT_EQ(filter.Typed("\x1bP", 0), "");
  EXPECT_EQ(filter.Flush(10), "");
  EXPECT_EQ(filter.Flush(100), "\x1bP");
  // A report that never ends is dropped, not typed.
  EXPECT_EQ(filter.Typed("\x1bP>|xterm", 200), "");
  EXPECT_EQ(filter.Flush(1000), "");
  EXPECT_EQ(filter.Typed("\x1bP>|" + std::string(5000, 'z'), 1001), "");
  EXPECT_EQ(filter.Typed("k", 1002), "k");
}

TEST(TmuxPassthrough, DoublesEachEscInsideTheWrapper) {
  EXPECT_EQ(TmuxPassthrough("\x1b_Ga=d\x1b\\"), "\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\");
}

// A pseudo-terminal whose far side answers the queries like a given terminal, after a delay.
class AnsweringTerminal {
 public:
  AnsweringTerminal(std::string answer, int delayMs) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    far_ = std::thread([this, answer = std::move(answer), delayMs] {
      std::string seen;
      char buffer[512];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("\x1b[c") == std::string::npos) continue;  // the last query
        queries_ = seen;
        if (answer.empty()) return;
        for (int waited = 0; waited < delayMs && !stop_; waited += 5) usleep(5000);
        [[maybe_unused]] ssize_t w = write(master_, answer.data(), answer.size());
        return;
      }
    });
  }
  ~AnsweringTerminal() {
    stop_ = true;
    far_.join();
    close(slave_);
    close(master_);
  }
  int Slave() const { return slave_; }
  // What reaches the player after detection: read as the front-end's polls would.
  std::string ReadLater(int ms) const {
    std::string bytes;
    char buffer[512];
    for (int waited = 0; waited < ms; waited += 10) {
      pollfd p{slave_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(slave_, buffer, sizeof buffer);
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::string queries_;
  std::thread far_;
};

// The whole detection against terminals that answer, answer nothing, answer late or answer
// garbage: the choice, that it never waits much past its limit, and that nothing the terminal
// sent, then or later, becomes a key.
TEST(AskTerminal, ChoosesWithinTheLimitAndTakesNoAnswerAsAKey) {
  struct Case {
    const char* name;
    std::string term;
    bool inTmux;
    std::string answer;
    int delayMs;
    TerminalGraphics expected;
  };
  const std::vector<Case> cases{
      {"xterm", "xterm", false, kXtermVt340, 0, TerminalGraphics::Sixel},
      {"kitty", "xterm-kitty", false, kKitty, 0, TerminalGraphics::Kitty},
      {"mlterm", "mlterm", false, kMlterm, 0, TerminalGraphics::Sixel},
      {"tmux", "tmux-256color", true, kTmux, 0, TerminalGraphics::Blocks},
      {"nothing", "xterm", false, "", 0, TerminalGraphics::Blocks},
      {"after 300 ms", "xterm", false, kXtermVt340, 300, TerminalGraphics::Blocks},
      {"garbage", "xterm", false, kGarbage, 0, TerminalGraphics::Blocks},
  };
  // The limit, and what a loaded machine may add to it in scheduling.
  constexpr int kMarginMs = 150;
  for (const Case& c : cases) {
    const AnsweringTerminal terminal(c.answer, c.delayMs);
    const auto start = std::chrono::steady_clock::now();
    const TerminalAnswers answers = AskTerminal(terminal.Slave());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    TerminalEnvironment e;
    e.term = c.term;
    e.inTmux = c.inTmux;
    EXPECT_EQ(ChooseTerminalGraphics(TerminalGraphics::Auto, e, answers, 80, 24, 0, 0).graphics, c.expected) << c.name;
    EXPECT_LE(ms, kTerminalAnswerMilliseconds + kMarginMs) << c.name;
    // A terminal that answers at once is not waited for to the limit.
    if (c.delayMs == 0 && answers.deviceAttributes) {
      EXPECT_LT(ms, kTerminalAnswerMilliseconds) << c.name;
    }
    TerminalReportFilter filter;
    std::string typed = filter.Typed(terminal.ReadLater(c.delayMs + 100), 0);
    typed += filter.Flush(1000);
    EXPECT_TRUE(DecodeTerminalKeys(typed).empty()) << c.name << ": " << ::testing::PrintToString(typed);
  }
}

}  // namespace
}  // namespace fliplay::host
