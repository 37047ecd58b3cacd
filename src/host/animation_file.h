#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/host_files.h"

namespace fliplay::host {

// The animation a run plays, found before the program starts: the DOS file argument, as the
// program picks it (the first DOS argument that does not begin with "-"), and the host file the
// program will open for it.
//
// A DOS name the program can open keeps DOS's rules: "intro" is INTRO.FLI in the current folder.
// Any other argument that names a host file (a path of any length, with blanks, non-ASCII
// letters, any case) is passed as DOS would name that file from its own folder: that folder
// becomes DOS's current directory and the argument its short name (HostFiles::ShortName).
struct AnimationFile {
  // The DOS argument (an index into them) that holds the file argument; none when none does.
  std::optional<std::size_t> argument;
  // The file argument as the user typed it: the whole argument when it is a host path.
  std::string typed;
  // The file the program will open, absolute; empty when it will find none.
  std::filesystem::path hostPath;
  // Given by a host path DOS cannot take: DOS's current directory, and the short name that
  // replaces the argument. Both empty otherwise.
  std::filesystem::path dosFolder;
  std::string shortName;
  // The path the emulated DOS will open for the program's file name (its folder, and the name
  // as the program asks for it), and the path as typed, which the kernel resolves to the file.
  // Both empty when the program will find no file.
  std::filesystem::path dosPath;
  std::filesystem::path typedPath;
  // The file itself, opened before the run creates anything (PinAnimation); what DOS opens by
  // dosPath. Unset until pinned.
  std::shared_ptr<const machine::RealHostFiles::Pinned> pinned;
  uint64_t device = 0, inode = 0;  // of the pinned file
};

// Finds the animation among the DOS arguments. Names depend only on what the folders hold now:
// the run has created nothing yet.
AnimationFile FindAnimationFile(const std::vector<std::string>& dosArguments, const machine::HostFiles& files);

// The most a file that is not a regular one (a pipe, a device) may hold: it is read whole into
// memory before the run, and extended memory holds no more.
inline constexpr int kExitNoInput = 66;
inline constexpr uint64_t kMostUnseekableBytes = uint64_t{65535} * 1024;

// Opens the animation the options found, before any output exists, so that what DOS opens is
// that file whatever the folder holds later. A file that is not a regular one is read whole
// first. False with the line that says why when it cannot be (`status` the exit status).
bool PinAnimation(AnimationFile& animation, std::string& error, int& status);

// The DOS command tail for these arguments, with the animation's short name in place of its
// argument: a blank before each argument, as COMMAND.COM builds it.
std::string BuildCommandTail(const std::vector<std::string>& dosArguments, const AnimationFile& animation);

// A host name as text for people and for JSON: valid UTF-8, with U+FFFD for each byte that
// does not belong to a UTF-8 sequence.
std::string NameText(std::string_view hostName);

}  // namespace fliplay::host
