#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

#include "pc/code_place.h"
#include "pc/runtime.h"

// Checked arithmetic: an overflow ends the program with the run-time error stop, code 215; a
// conversion to a narrower type out of its range with code 201. The place the stop reports is
// the caller's line. Counters that wrap by design use plain unsigned arithmetic instead.
namespace fliplay::pc::checked {

template <std::integral T>
T Add(T a, T b, pc::CodePlace where = pc::CodePlace::Current()) {
  T result;
  if (__builtin_add_overflow(a, b, &result)) RunError(kOverflow, where);
  return result;
}

template <std::integral T>
T Sub(T a, T b, pc::CodePlace where = pc::CodePlace::Current()) {
  T result;
  if (__builtin_sub_overflow(a, b, &result)) RunError(kOverflow, where);
  return result;
}

template <std::integral T>
T Mul(T a, T b, pc::CodePlace where = pc::CodePlace::Current()) {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) RunError(kOverflow, where);
  return result;
}

template <std::integral To, std::integral From>
To Narrow(From value, pc::CodePlace where = pc::CodePlace::Current()) {
  if (!std::in_range<To>(value)) RunError(kRangeError, where);
  return static_cast<To>(value);
}

}  // namespace fliplay::pc::checked
