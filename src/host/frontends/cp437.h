#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fliplay::host {

// A character of the PC's text screen as the glyph it shows, in UTF-8. Every byte 00h to FFh
// maps to a printable glyph, so text from the emulated screen never reaches the host terminal as
// a control byte or an escape sequence.
char32_t Cp437Glyph(uint8_t ch);
void AppendCp437(std::string& out, uint8_t ch);
std::string Cp437ToUtf8(std::string_view text);

}  // namespace fliplay::host
