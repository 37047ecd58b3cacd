#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace fliplay::machine {
class Machine;
}

namespace fliplay::host {

// The ClockTime now: the BIOS tick count at 0040:006Ch times 256 plus the fraction of the
// current tick from the high byte of the timer's count, as the program's fine clock reads it
// except that it never steps back at a tick's end.
int32_t ClockTimeNow(machine::Machine& m);
// The same from a tick count and a count of timer channel 0 (65536 reads as 0000h).
int32_t ClockTimeOf(uint32_t ticks, uint32_t count);

// One JSON object per line: {"event":"...","t":ClockTime,...}. A frame line of a real-time run
// also carries "wall_ns", the host's monotonic clock when the frame was presented, so pacing can
// be checked against real time as well as against the emulated clock; virtual-time traces stay
// the same from run to run and have none.
std::string TraceModeLine(int32_t t, uint8_t mode);
std::string TraceFrameLine(int32_t t, uint32_t n, uint32_t bytes, std::optional<uint64_t> wallNs = std::nullopt);
// The host's monotonic clock in nanoseconds, for "wall_ns".
uint64_t WallNanoseconds();
std::string TraceExitLine(int32_t t, int code);

// Writes trace lines to a file, flushed line by line so a run that is cut short leaves a
// complete prefix.
class TraceFile {
 public:
  // False when the file cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const std::string& line);
  ~TraceFile();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace fliplay::host
