#include "host/frontends/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/keys/host_keys.h"
#include "host/signals.h"

namespace fliplay::host {
namespace {

constexpr const char* kEnterPicture = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
constexpr const char* kLeavePicture = "\x1b[0m\x1b[?25h\x1b[?1049l";

TerminalColours ColoursFromEnvironment() {
  const char* colourTerm = std::getenv("COLORTERM");
  if (colourTerm && (std::strstr(colourTerm, "truecolor") || std::strstr(colourTerm, "24bit"))) {
    return TerminalColours::TrueColour;
  }
  return TerminalColours::Palette256;
}

}  // namespace

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::Open(std::string& error) {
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
  return std::unique_ptr<TerminalFrontEnd>(new TerminalFrontEnd(fd, saved));
}

TerminalFrontEnd::TerminalFrontEnd(int fd, const termios& saved)
    : fd_(fd), saved_(saved), colours_(ColoursFromEnvironment()) {
  TakeTerminal();
}

void TerminalFrontEnd::TakeTerminal() {
  termios raw = saved_;
  // Keys one by one without echo, Ctrl-C and Ctrl-S as keys for the program; output keeps its
  // newline translation so console lines stay lines.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // What a way out puts back is known before the terminal changes. From the background the
  // change stops the process (SIGTTOU) until it is in the foreground again.
  SetEmergencyRestore(fd_, &saved_, inPicture_ ? kLeavePicture : "\x1b[0m\x1b[?25h");
  tcsetattr(fd_, TCSAFLUSH, &raw);
}

void TerminalFrontEnd::Continued() {
  if (restored_ || gone_) return;
  TakeTerminal();
  if (!inPicture_) return;
  Write(kEnterPicture);
  renderer_.Invalidate();
  Redraw();
}

TerminalFrontEnd::~TerminalFrontEnd() {
  Restore();
  close(fd_);
}

void TerminalFrontEnd::Write(std::string_view text) {
  while (!text.empty() && !gone_) {
    const ssize_t n = write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Gone();
      continue;
    }
    if (n <= 0) return Gone();  // EIO: the terminal has hung up
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalFrontEnd::Gone() {
  if (gone_) return;
  gone_ = true;
  NoteTerminalGone();
}

void TerminalFrontEnd::Size(int& columns, int& rows) const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = 80;
    rows = 24;
  }
}

void TerminalFrontEnd::EnterPicture() {
  if (inPicture_) return;
  SetEmergencyRestore(fd_, &saved_, kLeavePicture);
  Write(kEnterPicture);
  inPicture_ = true;
  renderer_.Invalidate();
}

void TerminalFrontEnd::LeavePicture() {
  if (!inPicture_) return;
  Write(kLeavePicture);
  inPicture_ = false;
  havePicture_ = false;
  SetEmergencyRestore(fd_, &saved_, "\x1b[0m\x1b[?25h");
}

void TerminalFrontEnd::ModeSet(uint8_t mode) {
  if (restored_) return;
  if (mode == 0x13) {
    EnterPicture();
    // A mode set clears the screen and the DAC is black until the first frame arrives.
    pixels_.fill(0);
    havePicture_ = true;
    renderer_.Invalidate();
    Redraw();
  } else {
    LeavePicture();
  }
}

void TerminalFrontEnd::Present(const Picture& picture) {
  if (!inPicture_) return;
  std::copy(picture.pixels.begin(), picture.pixels.end(), pixels_.begin());
  dac_ = picture.dac;
  havePicture_ = true;
  Redraw();
}

void TerminalFrontEnd::Redraw() {
  if (!havePicture_) return;
  int columns = 0, rows = 0;
  Size(columns, rows);
  std::string out;
  renderer_.Render(Picture{std::span<const uint8_t, kPicturePixels>(pixels_), dac_}, columns, rows, colours_, out);
  Write(out);
}

void TerminalFrontEnd::Poll(KeySink& keys, uint64_t nowInputClocks) {
  if (TakeWindowResized() && inPicture_) {
    renderer_.Invalidate();
    Redraw();
  }
  char buffer[256];
  for (;;) {
    // A hung-up terminal polls as hung up (its reads give end of file or EIO); one that only
    // has no keys waiting does not.
    pollfd p{fd_, POLLIN, 0};
    if (gone_ || poll(&p, 1, 0) <= 0) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Gone();
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) return Gone();
    if (n <= 0) break;
    if (std::memchr(buffer, 0x03, static_cast<std::size_t>(n))) ctrlC_ = true;
    // A terminal reports no releases: each key is released right after its press.
    for (const KeyChord& chord : DecodeTerminalKeys(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      nowInputClocks = SendKey(keys, nowInputClocks, chord, KeyAction::Tap);
    }
  }
}

void TerminalFrontEnd::Restore() {
  if (restored_) return;
  restored_ = true;
  LeavePicture();
  Write("\x1b[0m\x1b[?25h");
  if (!gone_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  SetEmergencyRestore(-1, nullptr, "");
}

}  // namespace fliplay::host
