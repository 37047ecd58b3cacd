#include "host/frontends/terminal_detect.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fliplay::host {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-1);
// Longer than any answer asked for: a "report" that runs on is garbage, and is dropped.
constexpr std::size_t kLongestReport = 4096;
// How long the start of a report may wait for its rest before it counts as typed.
constexpr int64_t kHoldMilliseconds = 50;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first line a command prints, or nothing when it fails.
std::string CommandLine(const char* command) {
  std::FILE* pipe = popen(command, "r");
  if (!pipe) return {};
  std::array<char, 256> line{};
  std::string out = std::fgets(line.data(), line.size(), pipe) ? line.data() : "";
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool IsFinal(char c) { return c >= 0x40 && c <= 0x7E; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the string ended by ST (ESC \) or BEL from `from`, or kIncomplete.
std::size_t StringEnd(std::string_view s, std::size_t from, bool belEnds) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (belEnds && s[i] == '\a') return i + 1;
    if (s[i] == kEsc) {
      if (i + 1 == s.size()) return kIncomplete;
      if (s[i + 1] == '\\') return i + 2;
    }
  }
  return kIncomplete;
}

// At `s` (which starts with Esc): the length of the terminal report there, 0 when it is none
// (a key), kIncomplete when it may be one whose rest has not come yet.
std::size_t ReportLength(std::string_view s) {
  if (s.size() < 2) return s.size() == 1 ? 0 : kIncomplete;
  const char kind = s[1];
  if (kind == '[') {
    if (s.size() < 3) return kIncomplete;
    const bool privateAnswer = s[2] == '?' || s[2] == '>';
    for (std::size_t i = privateAnswer ? 3 : 2; i < s.size(); ++i) {
      if (IsDigit(s[i]) || s[i] == ';') continue;
      if (privateAnswer && s[i] >= 0x20 && s[i] <= 0x2F) continue;  // intermediate bytes
      if (!IsFinal(s[i])) return privateAnswer ? i : 0;  // broken off: what came is dropped
      // CSI ? / CSI > answers (device attributes, graphics attributes) and window reports
      // (CSI 4 ; h ; w t); a key's sequence ends in ~ or a letter other than t.
      if (privateAnswer || s[i] == 't') return i + 1;
      return 0;
    }
    return kIncomplete;
  }
  if (kind == 'P') {  // DCS: XTVERSION's ESC P > | ... and DECRQSS-style answers
    if (s.size() < 3) return kIncomplete;
    if (s[2] != '>' && s[2] != '|' && s[2] != '$' && s[2] != '!' && s[2] != '+' && !IsDigit(s[2])) return 0;
    return StringEnd(s, 3, false);
  }
  if (kind == '_') {  // APC: the kitty graphics protocol's ESC _ G ... ESC \.
    if (s.size() < 3) return kIncomplete;
    if (s[2] != 'G') return 0;
    return StringEnd(s, 3, false);
  }
  if (kind == ']') {  // OSC answers: ESC ] digits ; ... BEL or ST
    if (s.size() < 3) return kIncomplete;
    if (!IsDigit(s[2])) return 0;
    return StringEnd(s, 3, true);
  }
  return 0;
}

std::vector<int> Parameters(std::string_view body) {
  std::vector<int> values{0};
  for (char c : body) {
    if (c == ';') {
      values.push_back(0);
    } else if (IsDigit(c) && values.back() < 100000) {
      values.back() = values.back() * 10 + (c - '0');
    }
  }
  return values;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.starts_with(w)) return true;
  }
  return false;
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TerminalEnvironment TerminalEnvironment::FromProcess() {
  TerminalEnvironment e;
  e.term = Environment("TERM");
  e.termProgram = Environment("TERM_PROGRAM");
  e.colorTerm = Environment("COLORTERM");
  e.inTmux = !Environment("TMUX").empty();
  if (e.inTmux) {
    // tmux's own word on it: the pane's option (inherited from the window's and the global one)
    // and the TERM of the terminal its client runs in.
    const std::string passthrough = CommandLine("tmux show-options -Apqv allow-passthrough 2>/dev/null");
    e.tmuxPassthrough = passthrough == "on" || passthrough == "all";
    e.tmuxOuterTerm = CommandLine("tmux display-message -p '#{client_termname}' 2>/dev/null");
  }
  return e;
}

void TerminalAnswers::Parse(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kEsc) continue;
    const std::string_view rest = bytes.substr(i);
    const std::size_t length = ReportLength(rest);
    if (length == 0 || length == kIncomplete) continue;
    const std::string_view report = rest.substr(0, length);
    i += length - 1;
    const char final = report.back();
    if (report[1] == '[' && report[2] == '?' && final == 'c') {
      deviceAttributes = true;
      const std::vector<int> attributes = Parameters(report.substr(3, report.size() - 4));
      for (std::size_t a = 1; a < attributes.size(); ++a) sixel = sixel || attributes[a] == 4;
    } else if (report[1] == '[' && report[2] == '?' && final == 'S') {
      // XTSMGRAPHICS: item 1 (colour registers), status 0 (success), value.
      const std::vector<int> v = Parameters(report.substr(3, report.size() - 4));
      if (v.size() >= 3 && v[0] == 1 && v[1] == 0) colourRegisters = v[2];
    } else if (report[1] == '[' && final == 't') {
      const std::vector<int> v = Parameters(report.substr(2, report.size() - 3));
      if (v.size() == 3 && v[0] == 4) {
        textHeightPixels = v[1];
        textWidthPixels = v[2];
      } else if (v.size() == 3 && v[0] == 6) {
        cellHeightPixels = v[1];
        cellWidthPixels = v[2];
      }
    } else if (report[1] == 'P' && report.substr(2).starts_with(">|")) {
      version = std::string(report.substr(4, report.size() - 6));
    } else if (report[1] == '_' && report.find(";OK") != std::string_view::npos) {
      kittyGraphics = true;
    }
  }
}

std::string TerminalQueries() {
  return "\x1b[>0q"                                  // XTVERSION
         "\x1b[?1;3;256S"                            // sixel colour registers: make them 256
         "\x1b[?1;1S"                                // and read how many there are
         "\x1b[14t"                                  // the text area in pixels
         "\x1b[16t"                                  // a cell in pixels
         "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // a kitty graphics query: one pixel
         "\x1b[c";                                   // primary device attributes
}

TerminalChoice ChooseTerminalGraphics(TerminalGraphics asked, const TerminalEnvironment& e, const TerminalAnswers& a,
                                      int columns, int rows, int pixelWidth, int pixelHeight) {
  TerminalChoice c;
  // Truecolour: COLORTERM says so, or the terminal's name is one known to have it.
  c.trueColour = ContainsAny(e.colorTerm, {"truecolor", "24bit"}) ||
                 (e.colorTerm.empty() && StartsWithAny(a.version, {"kitty", "xterm", "XTerm", "foot", "WezTerm", "iTerm2"}));
  // The cell's size in pixels: the kernel's, else the terminal's answers, else 8 x 16.
  if (pixelWidth > 0 && pixelHeight > 0 && columns > 0 && rows > 0) {
    c.cellWidthPixels = pixelWidth / columns;
    c.cellHeightPixels = pixelHeight / rows;
  } else if (a.cellWidthPixels > 0 && a.cellHeightPixels > 0) {
    c.cellWidthPixels = a.cellWidthPixels;
    c.cellHeightPixels = a.cellHeightPixels;
  } else if (a.textWidthPixels > 0 && a.textHeightPixels > 0 && columns > 0 && rows > 0) {
    c.cellWidthPixels = a.textWidthPixels / columns;
    c.cellHeightPixels = a.textHeightPixels / rows;
  }
  if (c.cellWidthPixels < 1 || c.cellHeightPixels < 1) c.cellWidthPixels = 8, c.cellHeightPixels = 16;
  // xterm keeps them (background select 1); mlterm, for one, paints them in the background.
  c.sixelKeepsUnsetPixels = a.version.starts_with("XTerm(");

  if (asked != TerminalGraphics::Auto) {
    c.graphics = asked;
    c.tmuxPassthrough = e.inTmux && e.tmuxPassthrough && asked != TerminalGraphics::Blocks;
    return c;
  }
  // A terminal that has not answered in time, or has answered nonsense, is not trusted with more.
  if (!a.deviceAttributes) return c;
  if (e.inTmux) {
    // tmux shows no images itself; the terminal it runs in may, when tmux passes them through.
    if (e.tmuxPassthrough && e.tmuxOuterTerm == "xterm-kitty") {
      c.graphics = TerminalGraphics::Kitty;
      c.tmuxPassthrough = true;
    }
    return c;
  }
  if (e.term == "xterm-kitty" || a.kittyGraphics) {
    c.graphics = TerminalGraphics::Kitty;
  } else if (e.termProgram == "iTerm.app" || e.termProgram == "WezTerm" ||
             StartsWithAny(a.version, {"iTerm2", "WezTerm"})) {
    c.graphics = TerminalGraphics::Iterm;
  } else if (a.sixel && a.colourRegisters.value_or(256) >= 256) {
    // Fewer than 256 registers cannot hold the palette.
    c.graphics = TerminalGraphics::Sixel;
  }
  return c;
}

TerminalAnswers AskTerminal(int fd, int milliseconds) {
  TerminalAnswers answers;
  const std::string queries = TerminalQueries();
  const int64_t deadline = NowMilliseconds() + milliseconds;
  std::string_view pending = queries;
  std::string received;
  while (!answers.deviceAttributes) {
    const int64_t left = deadline - NowMilliseconds();
    if (left <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL))) break;
    if ((p.revents & POLLOUT) && !pending.empty()) {
      const ssize_t n = write(fd, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (p.revents & POLLIN) {
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        if (received.size() > 4 * kLongestReport) break;  // a flood: nothing to trust
        answers = TerminalAnswers{};
        answers.Parse(received);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;
      }
    } else if (p.revents & POLLHUP) {
      break;
    }
  }
  return answers;
}

std::string TerminalReportFilter::Typed(std::string_view bytes, int64_t nowMs) {
  if (held_.empty()) heldSinceMs_ = nowMs;
  held_.append(bytes);
  std::string typed;
  std::size_t i = 0;
  while (i < held_.size()) {
    if (held_[i] != kEsc) {
      typed += held_[i++];
      continue;
    }
    const std::size_t length = ReportLength(std::string_view(held_).substr(i));
    if (length == kIncomplete) {
      if (held_.size() - i > kLongestReport) {
        held_.clear();  // no report is this long: garbage, dropped
        return typed;
      }
      held_.erase(0, i);
      if (i > 0) heldSinceMs_ = nowMs;
      return typed;
    }
    if (length == 0) {
      typed += held_[i++];  // a key's Esc; the key's own bytes follow as typed
      continue;
    }
    i += length;
  }
  held_.clear();
  return typed;
}

std::string TerminalReportFilter::Flush(int64_t nowMs) {
  if (held_.empty() || nowMs - heldSinceMs_ < kHoldMilliseconds) return {};
  // Esc and one character that never went on were typed (Alt+P is Esc P); a longer start of a
  // report that never ended is dropped.
  std::string typed;
  if (held_.size() == 2) typed = held_;
  held_.clear();
  return typed;
}

std::string TmuxPassthrough(std::string_view sequence) {
  std::string out = "\x1bPtmux;";
  for (char c : sequence) {
    if (c == kEsc) out += kEsc;
    out += c;
  }
  return out + "\x1b\\";
}

}  // namespace fliplay::host
