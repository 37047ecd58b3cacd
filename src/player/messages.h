#pragma once

#include <string_view>

namespace fliplay::player {

// The program's own messages, each a line on its text console before it ends with exit code 0.
// The quoted ones hold the file name between their two parts.
namespace text {
inline constexpr std::string_view kBadSpeedBefore = "ERRor! Can not parse speed '";
inline constexpr std::string_view kBadSpeedAfter = "'.";
inline constexpr std::string_view kNoFilename = "ERRor! No Filename specified.";
inline constexpr std::string_view kNoFrameBuffer = "ERRor! Can not allocate enough memory to a frame buffer.";
inline constexpr std::string_view kCannotOpenBefore = "ERRor! Can not open File '";
inline constexpr std::string_view kCannotOpenAfter = "'.";
inline constexpr std::string_view kNoMode13h = "ERRor! Video mode 013h - 320x200x256 colors - is not supported.";
inline constexpr std::string_view kNotFliBefore = "Hey Dude !!! '";
inline constexpr std::string_view kNotFliAfter = "' is not a .FLI file .";
inline constexpr std::string_view kNotEnoughXms = "ERRor! not enough XMS For the File";
}  // namespace text

// Which of its messages the program ended on, told from what its console wrote.
enum class Message { None, BadSpeed, NoFilename, NoFrameBuffer, CannotOpen, NoMode13h, NotFli, NotEnoughXms };

// The message that the console's last line is; None when it is none of them.
Message EndingMessage(std::string_view consoleText);

}  // namespace fliplay::player
