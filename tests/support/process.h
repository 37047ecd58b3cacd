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

}  // namespace fliplay::testing
