#include <array>
#include <string>

#include "fli/records.h"
#include "machine/cpu.h"
#include "pc/checked.h"
#include "pc/console.h"
#include "pc/data_segment.h"
#include "pc/display.h"
#include "pc/file.h"
#include "pc/heap.h"
#include "pc/runtime.h"
#include "pc/xms.h"
#include "player/frame_source.h"
#include "player/messages.h"
#include "player/player.h"

namespace fliplay::player {
namespace {

[[noreturn]] void Refuse(const std::string& message) {
  pc::WriteLine(message);
  pc::Halt(0);
}

std::string Quoted(std::string_view before, std::string_view after) {
  std::string text(before);
  text += Player.FileName.View();
  text += after;
  return text;
}

}  // namespace

void StartUp() {
  // 1. The frame buffer, from the heap.
  if (pc::MaxAvail() < kFrameBufferBytes) Refuse(std::string(text::kNoFrameBuffer));
  Player.FrameBuffer = pc::GetMem(kFrameBufferBytes);

  // 2. The file, opened for read/write as the run-time support opens an untyped file.
  if (!pc::FileOpen(Player.AnimationFile, Player.FileName.View())) Refuse(Quoted(text::kCannotOpenBefore, text::kCannotOpenAfter));

  // 3. Mode 13h. The adapter is asked on every run; -N only ignores the answer.
  const bool supported = pc::VideoModeSupported(0x13);
  if (Player.CheckVideo && !supported) Refuse(std::string(text::kNoMode13h));
  pc::SetVideoMode(0x13);

  // 4. The header, straight from the file; the position is then 128, the start of frame 1.
  pc::FileBlockRead(Player.AnimationFile, pc::data::kHeaderBuffer, fli::FliHeader::kBytes);
  std::array<uint8_t, fli::FliHeader::kBytes> header{};
  machine::cpu::Mem().CopyOut(pc::data::kHeaderBuffer, header);

  // 5. The mark.
  if (fli::Word(header.data() + fli::FliHeader::kMagic) != fli::FliHeader::kMagicValue) {
    pc::SetVideoMode(0x03);
    pc::SetTextAttribute(0x07);
    Refuse(Quoted(text::kNotFliBefore, text::kNotFliAfter));
  }

  // 6. Without a driver the player plays from disk and says nothing.
  if (pc::XmsInit()) Player.UseXms = false;

  // 7. The upload, which may end the program with its own messages.
  if (Player.UseXms) UploadFile();

  // 8. The header's frame count and speed, overflow-checked.
  //
  // An overflow here ends the program through the run-time error stop with the uploaded block
  // still allocated: the stop is the same on every way out (it leaves the screen, the timer and
  // extended memory as they are), and the block is left behind on every other run-time error
  // stop after the upload too, so this one does not single itself out.
  Player.FrameCount = static_cast<uint16_t>(fli::AssembleInt16(header.data() + fli::FliHeader::kFrameCount));
  if (Player.Speed == -1) {
    Player.Speed = pc::checked::Mul<int16_t>(fli::AssembleInt16(header.data() + fli::FliHeader::kHeaderSpeed),
                                                   kClockUnitsPerSpeedUnit);
  }
  // 9. Playback goes on from here, with the read position at byte 128.
}

}  // namespace fliplay::player
