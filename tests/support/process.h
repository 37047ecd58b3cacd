#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fliplay::testing {

struct ProcessResult {
  int exitStatus = -1;  // 128 + n when ended by signal n
  std::string out;
  std::string err;
};

// Runs a program with these arguments, no standard input, in `workingDirectory` (this process's
// own when empty), and collects what it writes.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDirectory = {});

// Whether a program of this name is on PATH.
bool OnPath(const std::string& program);

// An Xvfb X server of its own, on a display number no other server has, for as long as it lives.
// Started() is false when Xvfb is not installed or did not come up.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool Started() const { return started_; }
  // ":N", for DISPLAY.
  const std::string& Display() const { return display_; }

 private:
  int pid_ = -1;
  bool started_ = false;
  std::string display_;
};

}  // namespace fliplay::testing
