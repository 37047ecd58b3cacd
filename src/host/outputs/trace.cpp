/*
 * Builds the trace's JSON lines and writes them to a file. The Trace...Line functions return
 * finished lines, newline included, which TraceFile::Write puts out through stdio and flushes one
 * by one. The first error is kept in error_ and stops later writes. WriteExitAtOnce goes round
 * stdio, straight to the descriptor that Open saved and Close clears.
 */
#include "host/outputs/trace.h"

#include <errno.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace fliplay::host {

// Quotes, backslashes and control characters escaped.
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

std::string TraceHostLine(int32_t t, std::string_view action, std::string_view fields, std::optional<uint64_t> wallNs) {
  std::string line = "{\"event\":\"host\",\"t\":" + std::to_string(t) + ",\"action\":" + JsonString(action);
  // Goes in verbatim: the caller escapes it and starts it with a comma, unless it is empty.
  line += fields;
  if (wallNs) line += ",\"wall_ns\":" + std::to_string(*wallNs);
  return line + "}\n";
}

bool TraceFile::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  if (file_) fd_ = fileno(file_);
  return file_ != nullptr;
}

void TraceFile::Fail() {
  if (error_.empty()) error_ = "cannot write the trace file " + path_ + ": " + std::strerror(errno);
}

bool TraceFile::Write(const std::string& line) {
  // With no file open and no error this is a success that writes nothing.
  if (!file_ || !error_.empty()) return error_.empty();
  if (std::fputs(line.c_str(), file_) == EOF || std::fflush(file_) != 0) Fail();
  return error_.empty();
}

namespace {

// Appends the decimal digits of `value` at `out`; returns the end.
char* PutDecimal(char* out, int64_t value) {
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) *out++ = '-';
  // The largest uint64_t has 20 digits; they come out lowest first and are copied backwards.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* PutText(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

void TraceFile::WriteExitAtOnce(int32_t t, int code) const {
  if (fd_ < 0) return;
  // The longest line, with two 11-character numbers, takes 52 bytes.
  char line[80];
  char* end = PutText(line, "{\"event\":\"exit\",\"t\":");
  end = PutDecimal(end, t);
  end = PutText(end, ",\"code\":");
  end = PutDecimal(end, code);
  end = PutText(end, "}\n");
  for (const char* at = line; at < end;) {
    const ssize_t n = write(fd_, at, static_cast<std::size_t>(end - at));
    // An interrupted write is tried again; a partial one goes on from the first byte not yet
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
  }
}

bool TraceFile::Close() {
  if (!file_) return error_.empty();
  // Cleared before the descriptor closes, so that WriteExitAtOnce returns instead of using it.
  fd_ = -1;
  if (std::fclose(file_) != 0) Fail();
  // The stream is gone even when fclose fails; null makes a second Close, such as the
  // destructor's, do nothing.
  file_ = nullptr;
  return error_.empty();
}

TraceFile::~TraceFile() { Close(); }

}  // namespace fliplay::host
