#include "host/outputs/trace.h"

#include <chrono>

#include "machine/bios_data.h"
#include "machine/pit.h"
#include "machine/machine.h"

namespace fliplay::host {

int32_t ClockTimeOf(uint32_t ticks, uint32_t count) {
  // As the program's fine clock assembles it, the fraction being 256 minus the count's high
  // byte, but without its brief step back: during a period's last 256 input clocks the high
  // byte is 0, and the fraction is taken as 256, the next tick's start, not as 0. The tick count
  // is below 2^24, so the result stays positive.
  // A count of 65536 is the first clock of a period, whose tick has already been counted.
  const uint32_t fraction = count >= 65536 ? 0 : 256 - ((count >> 8) & 0xFF);
  return static_cast<int32_t>((ticks & 0xFFFFFFu) * 256 + fraction);
}

int32_t ClockTimeNow(machine::Machine& m) {
  return ClockTimeOf(m.Mem().Read32(machine::bda::kTickCount), m.Timer().CountNow());
}

std::string TraceModeLine(int32_t t, uint8_t mode) {
  return "{\"event\":\"mode\",\"t\":" + std::to_string(t) + ",\"mode\":" + std::to_string(mode) + "}\n";
}

std::string TraceFrameLine(int32_t t, uint32_t n, uint32_t bytes, std::optional<uint64_t> wallNs) {
  std::string line = "{\"event\":\"frame\",\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) +
                     ",\"bytes\":" + std::to_string(bytes);
  if (wallNs) line += ",\"wall_ns\":" + std::to_string(*wallNs);
  return line + "}\n";
}

uint64_t WallNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string TraceExitLine(int32_t t, int code) {
  return "{\"event\":\"exit\",\"t\":" + std::to_string(t) + ",\"code\":" + std::to_string(code) + "}\n";
}

bool TraceFile::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void TraceFile::Write(const std::string& line) {
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

}  // namespace fliplay::host
