/*
 * Builds little-endian signed integers from the top byte down, handing the caller's place to each
 * checked step; a top byte of 80h or more overflows in the last multiplication.
 */
#include "fli/records.h"

#include "pc/checked.h"

namespace fliplay::fli {

using pc::checked::Add;
using pc::checked::Mul;

int32_t AssembleInt32(const uint8_t* p, pc::CodePlace where) {
  int32_t value = p[3];
  value = Add<int32_t>(Mul<int32_t>(value, 256, where), p[2], where);
  value = Add<int32_t>(Mul<int32_t>(value, 256, where), p[1], where);
  return Add<int32_t>(Mul<int32_t>(value, 256, where), p[0], where);
}

int16_t AssembleInt16(const uint8_t* p, pc::CodePlace where) {
  return Add<int16_t>(Mul<int16_t>(p[1], 256, where), p[0], where);
}

}  // namespace fliplay::fli
