#pragma once

#include <cstdint>

// The place in the program's source that a run-time error stop reports: the file and line of
// the call, taken through default arguments like std::source_location, which clang 14 cannot
// build over libstdc++ (it lacks the builtin that libstdc++'s version needs).
namespace fliplay::pc {

struct CodePlace {
  const char* file = "";
  uint32_t line = 0;

  static constexpr CodePlace Current(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    return CodePlace{file, line};
  }
};

}  // namespace fliplay::pc
