#include "player/frame_source.h"

#include <array>

#include "fli/records.h"
#include "machine/cpu.h"
#include "pc/checked.h"
#include "pc/console.h"
#include "pc/data_segment.h"
#include "pc/display.h"
#include "pc/file.h"
#include "pc/runtime.h"
#include "pc/xms.h"
#include "player/messages.h"
#include "player/player.h"

namespace fliplay::player {
namespace {

using pc::ExtMemMoveStruct;

void FillMoveRecord(machine::FarPtr record, uint32_t length, uint16_t sourceHandle, uint32_t sourceOffset,
                    uint16_t destHandle, uint32_t destOffset) {
  machine::Memory& mem = machine::cpu::Mem();
  const uint32_t at = record.Linear();
  mem.Write32(at + ExtMemMoveStruct::kLength, length);
  mem.Write16(at + ExtMemMoveStruct::kSourceHandle, sourceHandle);
  mem.Write32(at + ExtMemMoveStruct::kSourceOffset, sourceOffset);
  mem.Write16(at + ExtMemMoveStruct::kDestHandle, destHandle);
  mem.Write32(at + ExtMemMoveStruct::kDestOffset, destOffset);
}

// A far address as the move record holds it for handle 0: offset word, then segment word.
uint32_t FarAddress(machine::FarPtr p) { return p.offset | (uint32_t{p.segment} << 16); }

}  // namespace

void UploadFile() {
  std::array<uint8_t, fli::FliHeader::kBytes> header{};
  machine::cpu::Mem().CopyOut(pc::data::kHeaderBuffer, header);
  const int32_t fileSize = fli::AssembleInt32(header.data() + fli::FliHeader::kFileSize);
  const int32_t kb = pc::checked::Add<int32_t>(fileSize, 1023) >> 10;

  // An equal size is not enough.
  if (int32_t{pc::XmsLargestFree()} <= kb) {
    pc::SetVideoMode(0x03);
    pc::WriteLine(text::kNotEnoughXms);
    pc::Halt(0);
  }
  pc::FileSeek(Player.AnimationFile, 0);
  pc::Xms.XmsHandle = pc::XmsAlloc(pc::checked::Narrow<uint16_t>(kb));
  if (pc::Xms.XmsError != 0) pc::XmsFailStop();

  Player.XmsOffset = 0;
  do {
    Player.BytesRead = pc::FileBlockReadUpTo(Player.AnimationFile, Player.FrameBuffer, kFrameBufferBytes);
    // The driver moves even lengths only; the byte after the data goes along.
    if (Player.BytesRead % 2 != 0) ++Player.BytesRead;
    if (Player.BytesRead != 0) {
      FillMoveRecord(pc::data::kUploadMoveRecord, Player.BytesRead, 0, FarAddress(Player.FrameBuffer),
                     pc::Xms.XmsHandle, static_cast<uint32_t>(Player.XmsOffset));
      pc::XmsMove(pc::data::kUploadMoveRecord);
      if (pc::Xms.XmsError != 0) pc::XmsFailStop();
      // A read position: it wraps rather than being checked.
      Player.XmsOffset = static_cast<int32_t>(static_cast<uint32_t>(Player.XmsOffset) + Player.BytesRead);
    }
  } while (Player.BytesRead == kFrameBufferBytes);
  Player.XmsOffset = 128;
}

void ReadBlock(machine::FarPtr dest, uint16_t count) {
  if (!Player.UseXms) {
    pc::FileBlockRead(Player.AnimationFile, dest, count);
    return;
  }
  // An odd count moves one byte more, which the destination has room for; the read position
  // still advances by the count itself. The rounding wraps in 16 bits, unchecked.
  uint16_t length = count;
  if (length % 2 != 0) ++length;
  FillMoveRecord(pc::data::kReadMoveRecord, length, pc::Xms.XmsHandle, static_cast<uint32_t>(Player.XmsOffset), 0,
                 FarAddress(dest));
  pc::XmsMove(pc::data::kReadMoveRecord);
  if (pc::Xms.XmsError != 0) pc::XmsFailStop();
  Player.XmsOffset = static_cast<int32_t>(static_cast<uint32_t>(Player.XmsOffset) + count);
}

}  // namespace fliplay::player
