#include "host/outputs/trace.h"

#include <chrono>
#include <string_view>

namespace fliplay::host {
namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      json += "\\u00";
      json += kHex[(c >> 4) & 0xF];
      json += kHex[c & 0xF];
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace

std::string TraceStartLine(int32_t t, const std::optional<std::string>& file) {
  return "{\"event\":\"start\",\"t\":" + std::to_string(t) + ",\"file\":" + (file ? JsonString(*file) : "null") +
         "}\n";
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
