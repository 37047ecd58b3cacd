#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace fliplay::host {

// One JSON object per line: {"event":"...","t":ClockTime,...}, the ClockTime being the one the
// machine hands over with the event. A frame line of a real-time run also carries "wall_ns", the
// host's monotonic clock when the frame was presented, so pacing can be checked against real time
// as well as against the emulated clock; virtual-time traces stay the same from run to run and
// have none.
// The first line: the animation's host path (UTF-8, see NameText), or null when the program
// will find no file.
std::string TraceStartLine(int32_t t, const std::optional<std::string>& file);
std::string TraceModeLine(int32_t t, uint8_t mode);
std::string TraceFrameLine(int32_t t, uint32_t n, uint32_t bytes, std::optional<uint64_t> wallNs = std::nullopt);
// The host's monotonic clock in nanoseconds, for "wall_ns".
uint64_t WallNanoseconds();
std::string TraceExitLine(int32_t t, int code);
// What a host key did, at the ClockTime of that moment: `action` is "pause", "go on", "rate",
// "shot" or "capture"; `fields` the rest of the object as JSON members (",\"rate\":2"). In real
// time it carries "wall_ns" as a frame line does.
std::string TraceHostLine(int32_t t, std::string_view action, std::string_view fields,
                          std::optional<uint64_t> wallNs = std::nullopt);
// A JSON string of UTF-8 text.
std::string JsonString(std::string_view text);

// Writes trace lines to a file, flushed line by line so a run that is cut short leaves a
// complete prefix. The first write that fails ends the trace: nothing more is written and
// Error() says what failed.
class TraceFile {
 public:
  // False when the file cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // False when the line could not be written, now or before.
  bool Write(const std::string& line);
  // Closes the file; false when what was written could not be kept.
  bool Close();
  // Why the trace failed, naming the file; empty while it has not.
  const std::string& Error() const { return error_; }
  // Writes TraceExitLine(t, code) as a process that ends at once must (host/signals.h): without
  // allocating, without stdio.
  void WriteExitAtOnce(int32_t t, int code) const;
  ~TraceFile();

 private:
  void Fail();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace fliplay::host
