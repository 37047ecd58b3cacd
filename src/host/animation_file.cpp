#include "host/animation_file.h"

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include <cerrno>

#include "machine/dos_files.h"
#include "pc/runtime.h"
#include "player/command_line.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// The program's FileName for its file argument, by the program's own rule.
std::string ProgramFileName(std::string_view argument) { return std::string(player::FileNameOf(argument).View()); }

bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool Plays(machine::HostFiles::Kind kind) {
  return kind == machine::HostFiles::Kind::Regular || kind == machine::HostFiles::Kind::Other;
}

// The name DOS reaches a host file by from its folder, as it must be typed: the file's own name
// when it is a short name DOS resolves to it, else its alias among the folder's names (or, in a
// folder that cannot be listed, among none but its own); and with a dot where it has no
// extension, so that the program adds no ".FLI" ("intro" is "intro.").
std::string DosNameOf(const machine::HostFiles& files, const fs::path& folder, const std::string& name) {
  std::vector<std::string> names = files.List(folder);
  if (std::find(names.begin(), names.end(), name) == names.end()) names = {name};
  std::string dosName = name;
  for (const machine::ShortNameAlias& a : machine::ShortNameAliases(names)) {
    if (a.name == name) dosName = a.alias;
  }
  if (dosName.find('.') == std::string::npos) dosName += '.';
  return dosName;
}

// A name typed as at the DOS prompt, with no folder in it, that names no host file as it
// stands: the folder's entry whose long name it is in another case, as DOS finds a long name
// (the first in byte order).
std::optional<std::string> LongNameInAnotherCase(const machine::HostFiles& files, const fs::path& folder,
                                                 std::string_view typed) {
  std::vector<std::string> names = files.List(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (machine::SameIgnoringCase(name, typed)) return name;
  }
  return std::nullopt;
}

// The last component of a DOS name.
std::string_view LastComponent(std::string_view dosName) {
  const std::size_t separator = dosName.find_last_of("\\/:");
  return separator == std::string_view::npos ? dosName : dosName.substr(separator + 1);
}

}  // namespace

AnimationFile FindAnimationFile(const std::vector<std::string>& dosArguments, const machine::HostFiles& files) {
  AnimationFile found;
  for (std::size_t i = 0; i < dosArguments.size(); ++i) {
    const std::string& argument = dosArguments[i];
    const std::vector<std::string_view> words = pc::CommandTailWords(argument);
    const auto word = std::find_if(words.begin(), words.end(), [](std::string_view w) { return !player::IsOption(w); });
    if (word == words.end()) continue;
    found.argument = i;
    const fs::path working = files.WorkingDirectory();
    const std::string programName = ProgramFileName(*word);
    const machine::DosResolution dos = machine::ResolveDosName(files, working, programName);
    const bool dosOpens = dos.ok() && files.Stat(dos.path).kind == machine::HostFiles::Kind::Regular;
    const fs::path dosFile = dosOpens ? files.Canonical(dos.path) : fs::path();
    // Only a whole argument is a host path: "-D x" holds the DOS word x.
    const bool whole = word == words.begin() && !player::IsOption(argument);
    found.typed = whole ? argument : std::string(*word);
    fs::path typed = working / argument;
    if (whole && !dosOpens && !machine::IsShortName(argument) && fs::path(argument).filename() == argument &&
        !Plays(files.Stat(typed).kind)) {
      if (const auto name = LongNameInAnotherCase(files, working, argument)) typed = working / *name;
    }
    const fs::path host = files.Canonical(typed);
    // What DOS opens itself keeps DOS's rules (a short name, or the very file the path names);
    // any other file the user may read plays by the name DOS needs for it.
    const bool dosRules = dosOpens && (machine::IsShortName(argument) || (Ascii(argument) && dosFile == host));
    if (whole && !dosRules && Plays(files.Stat(typed).kind)) {
      found.hostPath = host;
      found.typedPath = typed;
      found.dosFolder = host.parent_path();
      found.shortName = DosNameOf(files, found.dosFolder, host.filename().string());
      found.dosPath = found.dosFolder / ProgramFileName(found.shortName);
    } else if (dosOpens) {
      found.hostPath = dosFile;
      found.typedPath = dos.path;
      found.dosPath = (working / dos.path).lexically_normal().parent_path() / std::string(LastComponent(programName));
    }
    return found;
  }
  return found;
}

bool PinAnimation(AnimationFile& animation, std::string& error, int& status) {
  if (animation.typedPath.empty()) return true;
  int openError = 0;
  animation.pinned =
      machine::RealHostFiles::OpenToPin(animation.typedPath, animation.dosPath, kMostUnseekableBytes, openError);
  if (animation.pinned) {
    struct stat st{};
    if (::fstat(animation.pinned->fd, &st) == 0) {
      animation.device = st.st_dev;
      animation.inode = st.st_ino;
    }
    return true;
  }
  if (openError == EFBIG) {
    error = NameText(animation.typedPath.string()) + " holds more than the " +
            std::to_string(kMostUnseekableBytes / 1024) +
            " KB that extended memory takes; save it to a file and play that with -D";
    status = kExitNoInput;
    return false;
  }
  // A file the host cannot open is left to DOS, which refuses it as it would: the program then
  // gives its own message.
  return true;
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
