#include "host/frontends/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/keys/host_keys.h"
#include "host/keys/key_script.h"
#include "host/signals.h"

namespace fliplay::host {
namespace {

constexpr const char* kEnterPicture = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
constexpr const char* kLeavePicture = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char* kNormalText = "\x1b[0m\x1b[?25h";
// The border around the picture is the black of an unlit screen.
constexpr const char* kBlackScreen = "\x1b[0m\x1b[48;5;16m\x1b[2J";
// How long the way out waits for the terminal to take what is still to be written.
constexpr int kDrainMilliseconds = 1000;

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

winsize WindowSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size = winsize{};
    size.ws_col = 80;
    size.ws_row = 24;
  }
  return size;
}

// Writes what the terminal takes of `bytes` within `milliseconds` (the descriptor is non-blocking).
void WriteWithin(int fd, std::string_view bytes, int milliseconds) {
  const int64_t deadline = NowMilliseconds() + milliseconds;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int64_t left = deadline - NowMilliseconds();
    if (n < 0 && errno == EAGAIN && left > 0) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

}  // namespace

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::Open(TerminalGraphics graphics, std::string& error) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "no terminal to draw on (/dev/tty: " + std::string(std::strerror(errno)) + ")";
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = "the terminal cannot be put in raw mode";
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TerminalFrontEnd>(new TerminalFrontEnd(fd, saved, graphics));
}

TerminalFrontEnd::TerminalFrontEnd(int fd, const termios& saved, TerminalGraphics graphics) : fd_(fd), saved_(saved) {
  TakeTerminal();
  // The terminal is asked only what the environment and the kernel leave open: anything at all
  // for a guess, the cell's pixels for an image, truecolour for half blocks.
  const TerminalEnvironment environment = TerminalEnvironment::FromProcess();
  const winsize size = WindowSize(fd_);
  const bool kernelPixels = size.ws_xpixel > 0 && size.ws_ypixel > 0;
  bool ask = graphics == TerminalGraphics::Auto;
  if (graphics == TerminalGraphics::Blocks) ask = environment.colorTerm.empty();
  else if (graphics != TerminalGraphics::Auto) ask = !kernelPixels;
  const TerminalAnswers answers = ask ? AskTerminal(fd_) : TerminalAnswers{};
  choice_ = ChooseTerminalGraphics(graphics, environment, answers, size.ws_col, size.ws_row, size.ws_xpixel,
                                   size.ws_ypixel);
  images_ = MakeImageRenderer(choice_.graphics, choice_.tmuxPassthrough, choice_.sixelKeepsUnsetPixels);
  writer_ = std::make_unique<TerminalWriter>(
      fd_, [this](const Picture& picture, bool whole, std::string& out) { Draw(picture, whole, out); },
      [this] {
        gone_ = true;
        NoteTerminalGone();
      },
      // A job stop gives the terminal back at once, from the main thread: the worker's changes
      // wait until it is taken again.
      TerminalHeld);
}

void TerminalFrontEnd::TakeTerminal() {
  raw_ = saved_;
  // Keys one by one without echo, Ctrl-C and Ctrl-S as keys for the program; output keeps its
  // newline translation so console lines stay lines.
  raw_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw_.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
  raw_.c_cc[VMIN] = 0;
  raw_.c_cc[VTIME] = 0;
  // What a way out puts back is known before the terminal changes. From the background the
  // change stops the process (SIGTTOU) until it is in the foreground again.
  SetEmergencyRestore(fd_, &saved_, inPicture_ ? LeaveSequence() : kNormalText);
  tcsetattr(fd_, TCSAFLUSH, &raw_);
}

termios TerminalFrontEnd::PictureMode() const {
  termios mode = raw_;
  // The writer ends lines as the kernel would have: with "\r\n" only where ONLCR was in effect.
  if (!(mode.c_oflag & OPOST)) mode.c_oflag &= static_cast<tcflag_t>(~ONLCR);
  mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
  return mode;
}

void TerminalFrontEnd::Continued() {
  if (restored_ || gone_) return;
  TakeTerminal();
  // In order with what the worker writes: a change it skipped while the terminal was the
  // shell's is made now.
  writer_->Mode(inPicture_ ? PictureMode() : raw_);
  if (!inPicture_) return;
  Write(kEnterPicture);
  writer_->Redraw();  // whole, the image too: the screen was the shell's meanwhile
}

TerminalFrontEnd::~TerminalFrontEnd() {
  Restore();
  writer_.reset();
  close(fd_);
}

void TerminalFrontEnd::Write(std::string_view text) {
  if (!restored_) writer_->Text(std::string(text));
}

std::string TerminalFrontEnd::LeaveSequence() const {
  // A string cut off by a way out is ended first (ST), so what follows is not taken as its data.
  if (!images_) return kLeavePicture;
  return "\x1b\\" + images_->Clear() + kLeavePicture;
}

void TerminalFrontEnd::EnterPicture() {
  if (inPicture_) return;
  SetEmergencyRestore(fd_, &saved_, LeaveSequence());
  Write(kEnterPicture);
  writer_->Mode(PictureMode());
  inPicture_ = true;
}

void TerminalFrontEnd::LeavePicture() {
  if (!inPicture_) return;
  Write(LeaveSequence());
  writer_->Mode(raw_);
  inPicture_ = false;
  SetEmergencyRestore(fd_, &saved_, kNormalText);
}

void TerminalFrontEnd::ModeSet(uint8_t mode) {
  if (restored_) return;
  if (mode == 0x13) {
    EnterPicture();
    // A mode set clears the screen and the DAC is black until the first frame arrives.
    static const std::array<uint8_t, kPicturePixels> kBlack{};
    static const machine::Palette kBlackDac{};
    writer_->Show(Picture{kBlack, kBlackDac}, true);
  } else {
    LeavePicture();
  }
}

void TerminalFrontEnd::Present(const Picture& picture) {
  if (!inPicture_ || restored_) return;
  writer_->Show(picture, false);
}

void TerminalFrontEnd::Draw(const Picture& picture, bool whole, std::string& out) {
  // A resize redraws the whole picture: the size is asked for only then.
  if (whole || drawnSize_.ws_col == 0) drawnSize_ = WindowSize(fd_);
  const winsize size = drawnSize_;
  std::string state;
  {
    const std::lock_guard lock(hostStateMutex_);
    state = hostState_;
  }
  // The host's state takes the last row, when there is one to spare.
  const bool stateRow = !state.empty() && size.ws_row > 1;
  const int textRows = stateRow ? size.ws_row - 1 : size.ws_row;
  if (!images_) {
    if (whole) renderer_.Invalidate();
    renderer_.Render(picture, size.ws_col, textRows,
                     choice_.trueColour ? TerminalColours::TrueColour : TerminalColours::Palette256, out);
    if (stateRow && whole) out += HostStateRow(state, textRows, size.ws_col);
    return;
  }
  int cellWidth = choice_.cellWidthPixels, cellHeight = choice_.cellHeightPixels;
  if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
    cellWidth = std::max(1, size.ws_xpixel / size.ws_col);
    cellHeight = std::max(1, size.ws_ypixel / size.ws_row);
  }
  // A sixel image that reaches the last row scrolls the screen when the cursor moves below it:
  // one row is left free under it.
  const int rows = choice_.graphics == TerminalGraphics::Sixel ? std::max(1, textRows - 1) : textRows;
  const PixelLayout layout = PixelLayout::Fit(size.ws_col, rows, cellWidth, cellHeight);
  if (whole || !(layout == layout_)) {
    out += kBlackScreen;  // takes the old image with it
    images_->Invalidate();
    layout_ = layout;
    if (stateRow) out += HostStateRow(state, textRows, size.ws_col);
  }
  // Terminals that know synchronized output show the frame once it is all there.
  out += "\x1b[?2026h";
  const std::size_t before = out.size();
  images_->Render(picture, layout, out);
  if (out.size() == before) out.resize(before - 8);
  else out += "\x1b[?2026l";
}

std::string TerminalFrontEnd::HostStateRow(const std::string& state, int row, int columns) {
  // "fliplay — paused", cut to the row's width (every character of it takes one cell).
  std::string text = "fliplay" + state;
  std::string shown;
  int cells = 0;
  for (std::size_t i = 0; i < text.size() && cells < columns; ++cells) {
    std::size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
    shown.append(text, i, length);
    i += length;
  }
  return "\x1b[" + std::to_string(row + 1) + ";1H\x1b[0m\x1b[48;5;16m\x1b[2K\x1b[37m" + shown + "\x1b[0m";
}

void TerminalFrontEnd::ShowHostState(std::string_view state) {
  {
    const std::lock_guard lock(hostStateMutex_);
    if (state == hostState_) return;
    hostState_ = state;
  }
  if (inPicture_ && !restored_) writer_->Redraw();
}

void TerminalFrontEnd::WaitForInput(KeySink& keys, uint64_t nowInputClocks, int timeoutMs) {
  if (!gone_ && !restored_) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, timeoutMs);  // a signal ends it early (EINTR), as a key does
  }
  Poll(keys, nowInputClocks);
}

void TerminalFrontEnd::Poll(KeySink& keys, uint64_t nowInputClocks) {
  if (TakeWindowResized() && inPicture_) writer_->Redraw();
  char buffer[256];
  std::string typed;
  for (;;) {
    // A hung-up terminal polls as hung up (its reads give end of file or EIO); one that only
    // has no keys waiting does not.
    pollfd p{fd_, POLLIN, 0};
    if (gone_ || poll(&p, 1, 0) <= 0) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone_ = true;
      return NoteTerminalGone();
    }
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) {
      gone_ = true;
      return NoteTerminalGone();
    }
    if (n <= 0) break;
    // What the terminal says of itself (late answers to its queries) is no key.
    typed += reports_.Typed(std::string_view(buffer, static_cast<std::size_t>(n)), NowMilliseconds());
  }
  typed += reports_.Flush(NowMilliseconds());
  if (typed.find('\x03') != std::string::npos) ctrlC_ = true;
  // A terminal reports no releases: each key is released right after its press.
  for (const KeyChord& chord : DecodeTerminalKeys(typed)) {
    nowInputClocks = SendKey(keys, nowInputClocks, chord, KeyAction::Tap);
  }
}

void TerminalFrontEnd::Restore() {
  if (restored_) return;
  LeavePicture();
  Write(kNormalText);
  restored_ = true;
  if (!writer_->Drain(kDrainMilliseconds) && !gone_) {
    // The terminal takes nothing: what the worker has not written is dropped, and the way back
    // is said once more, if the terminal will take even that.
    writer_->Stop();
    WriteWithin(fd_, LeaveSequence() + kNormalText, kDrainMilliseconds);
  }
  writer_->Stop();
  if (!gone_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  SetEmergencyRestore(-1, nullptr, "");
}

}  // namespace fliplay::host
