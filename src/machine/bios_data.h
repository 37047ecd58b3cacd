#pragma once

#include <cstdint>

// Fields of the BIOS data area at segment 0040h that the machine's BIOS keeps, at their
// IBM PC/AT addresses (given here as linear addresses).
namespace fliplay::machine::bda {

inline constexpr uint32_t kShiftFlags = 0x417;        // byte: shift, ctrl, alt, lock states
inline constexpr uint32_t kShiftFlags2 = 0x418;       // byte: left ctrl/alt, lock keys held down
inline constexpr uint32_t kKeyboardHead = 0x41A;      // word: offset of the next keystroke
inline constexpr uint32_t kKeyboardTail = 0x41C;      // word: offset of the next free place
inline constexpr uint32_t kKeyboardBuffer = 0x41E;    // 16 words (15 usable places)
inline constexpr uint16_t kKeyboardBufferStart = 0x1E;  // the same as offsets in segment 0040h
inline constexpr uint16_t kKeyboardBufferEnd = 0x3E;
inline constexpr uint32_t kVideoMode = 0x449;         // byte
inline constexpr uint32_t kColumns = 0x44A;           // word
inline constexpr uint32_t kPageBytes = 0x44C;         // word
inline constexpr uint32_t kPageStart = 0x44E;         // word
inline constexpr uint32_t kCursorPositions = 0x450;   // 8 words, column in the low byte
inline constexpr uint32_t kCursorShape = 0x460;       // word
inline constexpr uint32_t kActivePage = 0x462;        // byte
inline constexpr uint32_t kCrtcPort = 0x463;          // word
inline constexpr uint32_t kTickCount = 0x46C;         // dword: timer ticks since midnight
inline constexpr uint32_t kMidnightFlag = 0x470;      // byte
inline constexpr uint32_t kBreakFlag = 0x471;         // byte: bit 7 set by Ctrl-Break
inline constexpr uint32_t kRowsMinusOne = 0x484;      // byte
inline constexpr uint32_t kCharHeight = 0x485;        // word
inline constexpr uint32_t kKeyboardFlags3 = 0x496;    // byte: right ctrl/alt, E0 prefix seen

}  // namespace fliplay::machine::bda
