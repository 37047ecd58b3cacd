#include <fcntl.h>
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
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // nobody reads
  {
    TerminalWriter writer(fds[1], DrawNumbered, nullptr);
    std::array<uint8_t, kPicturePixels> pixels{};
    const machine::Palette dac{};
    writer.Show(Picture{pixels, dac}, true);
    EXPECT_FALSE(writer.Drain(100));
    writer.Stop();  // returns: the write it was in gives up
  }
  close(fds[0]);
  close(fds[1]);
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

}  // namespace
}  // namespace fliplay::host
