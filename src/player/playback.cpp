#include "fli/decoder.h"
#include "fli/records.h"
#include "machine/cpu.h"
#include "pc/checked.h"
#include "pc/clock.h"
#include "pc/data_segment.h"
#include "pc/display.h"
#include "pc/file.h"
#include "pc/heap.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "pc/xms.h"
#include "player/frame_source.h"
#include "player/player.h"

namespace fliplay::player {
namespace {

using pc::checked::Add;
using pc::checked::Sub;

// ClockTime units in a day: the BIOS tick count runs to 1,573,040 (1800B0h) before midnight.
constexpr pc::ClockTime kDayUnits = 1'573'040 * 256;

const uint8_t* FrameHeaderBytes() { return machine::cpu::Mem().All().data() + pc::data::kHeaderBuffer.Linear(); }

// ChunkBytes - 16 of the frame header just read, overflow-checked.
int32_t ReadFrameHeader() {
  ReadBlock(pc::data::kHeaderBuffer, fli::FrameHeader::kBytes);
  return Sub<int32_t>(fli::AssembleInt32(FrameHeaderBytes() + fli::FrameHeader::kFrameSize), 16);
}

uint16_t HeaderChunkCount() {
  return static_cast<uint16_t>(fli::AssembleInt16(FrameHeaderBytes() + fli::FrameHeader::kChunkCount));
}

// Reads and applies the current frame's chunk data. The range check lets 0 to 65535 through;
// 65535 bytes would not fit the 65534-byte frame buffer, so that one value is stopped by the
// same range error as the values above it rather than read past the buffer's end.
void ReadAndDecodeFrame() {
  const auto bytes = pc::checked::Narrow<uint16_t>(Player.ChunkBytes);
  if (bytes > kFrameBufferBytes) pc::RunError(pc::kRangeError);
  ReadBlock(Player.FrameBuffer, bytes);
  // The decoder reads only inside these bytes: a frame 1 that claims chunks but carries no data
  // draws nothing, as any other frame without data.
  fli::DecodeChunks(Player.FrameBuffer, bytes, Player.ChunkCount);
}

void PresentFrame() { machine::cpu::FramePresented(static_cast<uint32_t>(Player.ChunkBytes)); }

// Busy-waits on the fine clock until the frame's time is up.
void WaitForDeadline() {
  Player.Deadline = Add<int32_t>(Player.LastTime, Player.Speed);
  while (Player.LastTime < Player.Deadline) {
    const pc::ClockTime previous = Player.LastTime;
    Player.LastTime = pc::ReadClock();
    // At midnight the tick count starts again from 0 and ClockTime falls by a day. The deadline
    // falls with it, so the frame keeps the rest of its time. A fall of less than half a day is
    // the brief step back at a tick's end, which the comparison already tolerates.
    if (previous - Player.LastTime > kDayUnits / 2) Player.Deadline -= kDayUnits;
  }
}

void Rewind() {
  if (Player.UseXms) {
    Player.XmsOffset = Player.LoopPosition;
  } else {
    pc::FileSeek(Player.AnimationFile, Player.LoopPosition);
  }
}

}  // namespace

// A run-time error stop during playback leaves an extended-memory block allocated, as the DOS
// player did: each run of fliplay has a machine of its own, so nothing is lost to the user, and
// the state after the stop stays the one the player has always left.
void Playback() {
  pc::SetClockMode();
  pc::StartScanWatch();

  Player.ChunkBytes = ReadFrameHeader();
  Player.LoopPosition = Add<int32_t>(Player.ChunkBytes, 144);
  Player.ChunkCount = HeaderChunkCount();
  ReadAndDecodeFrame();
  PresentFrame();
  Player.LastTime = pc::ReadClock();

  do {
    Player.FrameNumber = 1;
    do {
      Player.ChunkBytes = ReadFrameHeader();
      if (Player.ChunkBytes != 0) {
        Player.ChunkCount = HeaderChunkCount();
        ReadAndDecodeFrame();
      }
      PresentFrame();
      WaitForDeadline();
      pc::PollScanCode();
      ++Player.FrameNumber;  // a counter: wraps, unchecked
    } while (pc::KeyWatch.LastScan == pc::KeyWatch.InitialScan && Player.FrameNumber <= Player.FrameCount);
    Rewind();
    machine::cpu::PassEnded();
  } while (!pc::KeyWaiting());

  pc::SetVideoMode(0x03);
  pc::FileClose(Player.AnimationFile);
  pc::FreeMem(Player.FrameBuffer, kFrameBufferBytes);
  if (Player.UseXms) pc::XmsFree(pc::Xms.XmsHandle);
  pc::Halt(0);
}

}  // namespace fliplay::player
