#pragma once

#include <cstdint>
#include <string_view>

#include "machine/memory.h"
#include "pc/code_place.h"

// An untyped file with a record size of 1 byte over the DOS file services. Failures other than
// the open's end the program through the run-time error stop: 100 for an exact read that meets
// the end of the file, 150 + n for critical error n, the DOS error code otherwise.
namespace fliplay::pc {

struct File {
  uint16_t handle = 0;
};

// Opens for read/write access (DOS access mode 2). False when DOS refuses; nothing is stopped.
bool FileOpen(File& file, std::string_view name);
// Reads exactly `count` bytes into `dest`. The place an error stop reports is the caller's.
void FileBlockRead(File& file, machine::FarPtr dest, uint16_t count,
                   pc::CodePlace where = pc::CodePlace::Current());
// Reads up to `count` bytes; the end of the file is not an error. Returns the bytes read.
uint16_t FileBlockReadUpTo(File& file, machine::FarPtr dest, uint16_t count,
                           pc::CodePlace where = pc::CodePlace::Current());
void FileSeek(File& file, int32_t position, pc::CodePlace where = pc::CodePlace::Current());
void FileClose(File& file, pc::CodePlace where = pc::CodePlace::Current());

}  // namespace fliplay::pc
