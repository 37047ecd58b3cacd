#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/options.h"

namespace fliplay::host {

// What the environment says of the terminal, read once at start.
struct TerminalEnvironment {
  std::string term;         // TERM
  std::string termProgram;  // TERM_PROGRAM
  std::string colorTerm;    // COLORTERM
  bool inTmux = false;      // TMUX is set
  // Inside tmux: whether tmux passes escape sequences through to the terminal it runs in, and
  // that terminal's TERM as tmux knows it.
  bool tmuxPassthrough = false;
  std::string tmuxOuterTerm;
  static TerminalEnvironment FromProcess();
};

// What the terminal answered to the queries (TerminalQueries), parsed from the bytes it sent.
struct TerminalAnswers {
  bool deviceAttributes = false;  // the primary device attributes came: the terminal has answered all
  bool sixel = false;             // attribute 4 among them
  std::string version;            // XTVERSION: "xterm(380)", "kitty(0.26.5)"; empty when none
  std::optional<int> colourRegisters;  // XTSMGRAPHICS: the sixel colour registers it has
  bool kittyGraphics = false;     // the kitty graphics query was answered OK
  int textWidthPixels = 0, textHeightPixels = 0;  // CSI 14 t
  int cellWidthPixels = 0, cellHeightPixels = 0;  // CSI 16 t
  // Takes every answer found in `bytes`; anything else in them is ignored.
  void Parse(std::string_view bytes);
};

// The queries, with the primary device attributes last: every terminal answers those, so their
// answer says that no other is coming. Sixel colour registers are first asked to be 256.
std::string TerminalQueries();

// How the picture is drawn, and what the half blocks and the images need to know.
struct TerminalChoice {
  TerminalGraphics graphics = TerminalGraphics::Blocks;
  bool trueColour = false;
  bool tmuxPassthrough = false;  // images go to the terminal through tmux's passthrough wrapper
  // The terminal is known by its name to leave pixels a sixel image does not set as they were.
  bool sixelKeepsUnsetPixels = false;
  int cellWidthPixels = 8, cellHeightPixels = 16;
};

// The choice from what is known: the option, the environment, then the answers (an unanswered
// query is as if the terminal had nothing). `pixelWidth`/`pixelHeight` and `columns`/`rows`
// are the terminal's size as the kernel gives it (TIOCGWINSZ; 0 where it has no pixels).
TerminalChoice ChooseTerminalGraphics(TerminalGraphics asked, const TerminalEnvironment& environment,
                                      const TerminalAnswers& answers, int columns, int rows, int pixelWidth,
                                      int pixelHeight);

// How long the terminal has to answer, all queries together.
inline constexpr int kTerminalAnswerMilliseconds = 250;

// Sends the queries on the terminal `fd` (in raw mode) and reads until the answers are complete
// or the time is up. Whatever the terminal sends meanwhile is taken as answers, never as keys.
TerminalAnswers AskTerminal(int fd, int milliseconds = kTerminalAnswerMilliseconds);

// Removes the terminal's reports (answers to queries, also ones that come late) from what is
// read from it, so that only what the user typed goes on as keys. A report cut between two reads
// is held until its end comes; the start of one that never goes on (Alt+P typed as Esc P) is
// given back as typed after a short while.
class TerminalReportFilter {
 public:
  // The typed bytes among `bytes`, read at `nowMs` (any monotonic milliseconds).
  std::string Typed(std::string_view bytes, int64_t nowMs);
  // What is held and has waited long enough to be typed after all; call when nothing was read.
  std::string Flush(int64_t nowMs);

 private:
  std::string held_;
  int64_t heldSinceMs_ = 0;
};

// Wraps an escape sequence for tmux's passthrough: each Esc doubled inside ESC P tmux; ... ESC \.
std::string TmuxPassthrough(std::string_view sequence);

}  // namespace fliplay::host
