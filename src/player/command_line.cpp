#include "player/command_line.h"

#include <string>

#include "machine/case_fold.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "player/messages.h"
#include "player/player.h"

namespace fliplay::player {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Refuse(std::string_view message) {
  pc::WriteLine(message);
  pc::Halt(0);
}

}  // namespace

pc::ShortString<255> UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = machine::FoldCase(c);
  return pc::ShortString<255>(upper);
}

pc::ShortString<13> FileNameOf(std::string_view argument) {
  pc::ShortString<13> name = UpperCase(argument).View();
  if (name.View().find('.') == std::string_view::npos) name.Append(".FLI");
  return name;
}

void ParseCommandLine() {
  const int count = pc::ParamCount();
  if (count == 0) pc::Halt(0);
  // Any argument with -I in it, the file name and what follows included, ends the program
  // silently before any option takes effect.
  for (int i = 1; i <= count; ++i) {
    if (UpperCase(pc::ParamStr(i)).View().find("-I") != std::string_view::npos) pc::Halt(0);
  }

  Player.Speed = -1;
  int i = 1;
  for (; i <= count && IsOption(pc::ParamStr(i)); ++i) {
    const std::string argument = pc::ParamStr(i);
    const auto a = UpperCase(argument);
    // Options are found by containment, tried in the order -D, -N, -S; the first that matches
    // decides, and the argument counts once.
    if (a.View().find("-D") != std::string_view::npos) {
      Player.UseXms = false;
    } else if (a.View().find("-N") != std::string_view::npos) {
      Player.CheckVideo = false;
    } else if (a.View().find("-S") != std::string_view::npos) {
      // The digits are the argument's characters 3 and 4 as typed, wherever "-S" stands.
      Player.SpeedText = argument.size() > 2 ? std::string_view(argument).substr(2, 2) : std::string_view();
      const auto& text = Player.SpeedText;
      if (text.Empty() || !IsDigit(text[0]) || (text.Length() == 2 && !IsDigit(text[1]))) {
        std::string message(text::kBadSpeedBefore);
        message += text.View();
        message += text::kBadSpeedAfter;
        Refuse(message);
      }
      int value = text[0] - '0';
      if (text.Length() == 2) value = value * 10 + (text[1] - '0');
      Player.Speed = static_cast<int16_t>(value * kClockUnitsPerSpeedUnit);
    }
  }
  if (i > count) Refuse(std::string(text::kNoFilename));

  Player.FileName = FileNameOf(pc::ParamStr(i));
}

}  // namespace fliplay::player
