#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "host/frontends/terminal_writer.h"

namespace fliplay::host {
namespace {

// A terminal that reads slowly: 16 KB every 20 ms from a pipe of 64 KB.
class SlowReader {
 public:
  SlowReader() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
    fcntl(fds_[1], F_SETPIPE_SZ, 65536);
    reader_ = std::thread([this] {
      char buffer[16384];
      for (;;) {
        const ssize_t n = read(fds_[0], buffer, sizeof buffer);
        if (n <= 0) return;
        read_.append(buffer, static_cast<std::size_t>(n));
        usleep(20000);
      }
    });
  }
  ~SlowReader() {
    if (fds_[1] >= 0) close(fds_[1]);
    reader_.join();
    close(fds_[0]);
  }
  int WriteEnd() const { return fds_[1]; }
  // Everything read, once the writing end is closed.
  const std::string& Close() {
    close(fds_[1]);
    fds_[1] = -1;
    reader_.join();
    reader_ = std::thread([] {});
    return read_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string read_;
  std::thread reader_;
};

// Each picture drawn as its number (its first pixel) and 100 KB more: more than the terminal
// takes in the time the next ones come.
void DrawNumbered(const Picture& picture, bool whole, std::string& out) {
  out += (whole ? "W" : "P") + std::to_string(picture.pixels[0]) + ";";
  out.append(100000, '.');
}

std::vector<std::string> Marks(const std::string& written) {
  std::vector<std::string> marks;
  std::string mark;
  for (char c : written) {
    if (c == '.') continue;
    mark += c;
    if (c == ';') {
      marks.push_back(mark);
      mark.clear();
    }
  }
  return marks;
}

TEST(TerminalWriter, TheLatestPictureWinsAndTextKeepsItsPlace) {
  SlowReader terminal;
  TerminalWriter writer(terminal.WriteEnd(), DrawNumbered, nullptr);
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  writer.Text("begin;");
  for (int n = 1; n <= 40; ++n) {
    pixels[0] = static_cast<uint8_t>(n);
    writer.Show(Picture{pixels, dac}, n == 1);
    if (n == 20) writer.Text("middle;");
  }
  writer.Text("end;");
  ASSERT_TRUE(writer.Drain(20000));
  const std::vector<std::string> marks = Marks(terminal.Close());
  ASSERT_GE(marks.size(), 4u);
  // Text in order, all of it; the pictures given before a text are drawn before it.
  EXPECT_EQ(marks.front(), "begin;");
  EXPECT_EQ(marks.back(), "end;");
  const auto middle = std::find(marks.begin(), marks.end(), "middle;");
  ASSERT_NE(middle, marks.end());
  EXPECT_EQ((middle - 1)->substr(1), "20;");  // the newest picture before it, whichever were dropped
  EXPECT_EQ((marks.end() - 2)->substr(1), "40;");
  // The terminal could not take all 40; those it missed were replaced, never queued.
  EXPECT_GT(writer.PicturesReplaced(), 0u);
  EXPECT_EQ(writer.PicturesDrawn() + writer.PicturesReplaced(), 40u);
  EXPECT_EQ(marks.size(), writer.PicturesDrawn() + 3);
  // A whole redraw asked for is kept when the picture it came with is replaced.
  EXPECT_EQ(marks[1].substr(0, 1), "W");
}

TEST(TerminalWriter, StopGivesUpOnATerminalThatTakesNothing) {
  // A pipe (written without blocking, waiting for room) and a pseudo-terminal (written through
  // a blocking description of the writer's own, whose write the stop interrupts).
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "pseudo-terminal" : "pipe");
    int fds[2];  // nobody reads fds[0]
    if (terminal) {
      ASSERT_EQ(openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr), 0);
    } else {
      ASSERT_EQ(pipe(fds), 0);
    }
    {
      TerminalWriter writer(fds[1], DrawNumbered, nullptr);
      EXPECT_EQ(writer.WritesBlocking(), terminal);
      std::array<uint8_t, kPicturePixels> pixels{};
      const machine::Palette dac{};
      writer.Show(Picture{pixels, dac}, true);
      EXPECT_FALSE(writer.Drain(100));
      writer.Stop();  // returns: the write it was in gives up
      EXPECT_LT(writer.BytesWritten(), 100000u);
    }
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(TerminalWriter, AHungUpTerminalIsSaidOnceAndWrittenNoMore) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the reader has gone: writes fail (EPIPE, SIGPIPE ignored here)
  const auto saved = signal(SIGPIPE, SIG_IGN);
  std::atomic<int> gone{0};
  TerminalWriter writer(fds[1], DrawNumbered, [&] { ++gone; });
  writer.Text("a");
  writer.Text("b");
  EXPECT_TRUE(writer.Drain(2000));
  writer.Stop();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(writer.BytesWritten(), 0u);
  close(fds[1]);
  signal(SIGPIPE, saved);
}

// What a pseudo-terminal shows of everything written to its other side, once nothing more comes.
std::string ReadAll(int master) {
  std::string shown;
  char buffer[4096];
  for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 200) > 0; p.revents = 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

// The settings change in order with what is written; with output processing off the writer
// ends text lines itself, as ONLCR would have, and writes pictures as drawn; with it on again
// the kernel does, and nothing is doubled.
TEST(TerminalWriter, ModesChangeInOrderAndTextLinesStayLines) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios cooked{};
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  cfmakeraw(&cooked);  // no echo, no input processing; output as the kernel does it by default
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
  termios bare = cooked;
  bare.c_oflag &= static_cast<tcflag_t>(~OPOST);
  termios plain = bare;  // no OPOST and no ONLCR: nothing to end lines with
  plain.c_oflag &= static_cast<tcflag_t>(~ONLCR);
  const auto drawLine = [](const Picture&, bool, std::string& out) { out += "pic\n"; };
  TerminalWriter writer(slave, drawLine, nullptr);
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  writer.Text("a\n");
  writer.Mode(bare);
  writer.Text("b\nc\n");
  writer.Show(Picture{pixels, dac}, true);
  ASSERT_TRUE(writer.Drain(2000));
  termios now{};
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
  writer.Mode(cooked);
  writer.Text("d\n");
  writer.Mode(plain);
  writer.Text("e\n");
  ASSERT_TRUE(writer.Drain(2000));
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_oflag & (OPOST | ONLCR), 0u);
  EXPECT_EQ(ReadAll(master), "a\r\nb\r\nc\r\npic\nd\r\ne\n");
  writer.Stop();
  close(slave);
  close(master);
}

// A change the writer is told it may not make (the terminal is the shell's) is not made.
TEST(TerminalWriter, AModeItMayNotChangeIsLeft) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_oflag & OPOST, 0u);
  TerminalWriter writer(slave, DrawNumbered, nullptr, [] { return false; });
  termios bare = before;
  bare.c_oflag &= static_cast<tcflag_t>(~OPOST);
  writer.Mode(bare);
  writer.Text("x\n");
  ASSERT_TRUE(writer.Drain(2000));
  termios now{};
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_NE(now.c_oflag & OPOST, 0u);
  EXPECT_EQ(ReadAll(master), "x\r\n");  // the kernel's ending alone
  writer.Stop();
  close(slave);
  close(master);
}

}  // namespace
}  // namespace fliplay::host
