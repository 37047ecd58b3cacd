#pragma once

#include <string>
#include <vector>

namespace fliplay::testing {

struct ProcessResult {
  int exitStatus = -1;  // 128 + n when ended by signal n
  std::string out;
  std::string err;
};

// Runs a program with these arguments, no standard input, and collects what it writes.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace fliplay::testing
