/*
 * Works back from captured console text to the message that ended the run, isolating the last line
 * and comparing it with the fixed texts, then with the quoted ones.
 */
#include "player/messages.h"

namespace fliplay::player {
namespace {

// The size test stops the two parts from sharing characters: "ERRor! Can not open File '." starts
// and ends correctly, but its single quote would count twice, so it is rejected.
bool Between(std::string_view line, std::string_view before, std::string_view after) {
  return line.size() >= before.size() + after.size() && line.starts_with(before) && line.ends_with(after);
}

}  // namespace

Message EndingMessage(std::string_view consoleText) {
  while (!consoleText.empty() && (consoleText.back() == '\n' || consoleText.back() == '\r')) consoleText.remove_suffix(1);
  const std::size_t lineStart = consoleText.find_last_of('\n');
  std::string_view line = lineStart == std::string_view::npos ? consoleText : consoleText.substr(lineStart + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line == text::kNoFilename) return Message::NoFilename;
  if (line == text::kNoFrameBuffer) return Message::NoFrameBuffer;
  if (line == text::kNoMode13h) return Message::NoMode13h;
  if (line == text::kNotEnoughXms) return Message::NotEnoughXms;
  if (Between(line, text::kCannotOpenBefore, text::kCannotOpenAfter)) return Message::CannotOpen;
  if (Between(line, text::kNotFliBefore, text::kNotFliAfter)) return Message::NotFli;
  if (Between(line, text::kBadSpeedBefore, text::kBadSpeedAfter)) return Message::BadSpeed;
  return Message::None;
}

}  // namespace fliplay::player
