#include "host/animation_file.h"

#include <algorithm>

#include "machine/dos_files.h"
#include "pc/runtime.h"
#include "player/command_line.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

AnimationFile FindAnimationFile(const std::vector<std::string>& dosArguments, const machine::HostFiles& files) {
  AnimationFile found;
  for (std::size_t i = 0; i < dosArguments.size(); ++i) {
    const std::string& argument = dosArguments[i];
    const std::vector<std::string_view> words = pc::CommandTailWords(argument);
    const auto word = std::find_if(words.begin(), words.end(), [](std::string_view w) { return !w.starts_with('-'); });
    if (word == words.end()) continue;
    found.argument = i;
    const fs::path working = files.WorkingDirectory();
    const machine::DosResolution dos = machine::ResolveDosName(files, working, std::string(player::FileNameOf(*word).View()));
    const bool dosOpens = dos.ok() && files.Stat(dos.path).kind == machine::HostFiles::Kind::Regular;
    const fs::path dosFile = dosOpens ? dos.path.lexically_normal() : fs::path();
    // Only a whole argument is a host path: "-D x" holds the DOS word x.
    const bool whole = word == words.begin() && !argument.starts_with('-');
    const fs::path host = (working / argument).lexically_normal();
    if (whole && !machine::IsShortName(argument) && files.Stat(host).kind == machine::HostFiles::Kind::Regular &&
        !(Ascii(argument) && dosFile == host)) {
      found.hostPath = host;
      found.dosFolder = host.parent_path();
      found.shortName = files.ShortName(host);
    } else {
      found.hostPath = dosFile;
    }
    return found;
  }
  return found;
}

std::string BuildCommandTail(const std::vector<std::string>& dosArguments, const AnimationFile& animation) {
  std::string tail;
  for (std::size_t i = 0; i < dosArguments.size(); ++i) {
    tail += ' ';
    tail += animation.argument == i && !animation.shortName.empty() ? animation.shortName : dosArguments[i];
  }
  return tail;
}

std::string NameText(std::string_view name) {
  std::string text;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < name.size() ? static_cast<unsigned char>(name[k]) : 0u; };
  while (i < name.size()) {
    const unsigned lead = at(i);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    bool valid = length > 0 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned c = at(i + k);
      valid = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    }
    if (valid) {
      text.append(name.substr(i, length));
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

}  // namespace fliplay::host
