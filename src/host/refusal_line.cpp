/*
 * Turns the way a run ended into one line of advice for standard error. RefusalLine picks the
 * wording from the program's message, or from the exit status when there was no message. For a
 * file that was refused or cut short it goes back to the file: ReadHead fetches the first bytes
 * and the full size, and WhatTheFileIs names the format from them. CannotOpen instead asks the
 * host's file system why an open could fail. No state is kept between calls.
 */
#include "host/refusal_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

#include "fli/records.h"
#include "host/animation_file.h"
#include "machine/host_files.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;
using Message = player::Message;

// The run-time errors a file cut short ends with: a read past the end of the file (-D), and a
// move from extended memory past the uploaded block.
constexpr int kReadPastEnd = 100;
constexpr int kXmsError = 201;

// The length test comes first, so a file shorter than the mark is simply no match and nothing is
// read past its end. Both sides are compared as unsigned bytes because plain char may be signed:
// the 89h of the PNG mark would then be -119 and never equal 137.
bool StartsWith(std::span<const uint8_t> bytes, std::string_view mark, std::size_t at = 0) {
  if (bytes.size() < at + mark.size()) return false;
  return std::equal(mark.begin(), mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Text: printable bytes, line ends and tabs, and UTF-8's bytes above 7Fh.
bool LooksLikeText(std::span<const uint8_t> bytes) {
  // The first test lets 7Fh through, being above 20h, so the second pass is what rules it out.
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x20 || b == '\n' || b == '\r' || b == '\t'; }) &&
         std::none_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x7F; });
}

// The first bytes of the file the program refused, and its size.
struct Head {
  std::array<uint8_t, 512> bytes{};
  std::size_t count = 0;
  uint64_t size = 0;
  // Tells a file that was read and found empty from one that could not be read; count is 0 for
  // both.
  bool read = false;
};

Head ReadHead(const AnimationFile& animation) {
  Head head;
  if (animation.pinned) {
    // pread takes its offset as an argument, so the head comes from byte 0 wherever the program
    // left the descriptor's position.
    const ssize_t n = ::pread(animation.pinned->fd, head.bytes.data(), head.bytes.size(), 0);
    head.read = n >= 0;
    head.count = n > 0 ? static_cast<std::size_t>(n) : 0;
    head.size = machine::RealHostFiles().Stat(animation.typedPath).bytes;
    // The size of the open file itself replaces the one looked up by path, since the path may name
    // another file by now. Where the descriptor cannot seek, the path's size stands.
    if (const off_t end = ::lseek(animation.pinned->fd, 0, SEEK_END); end >= 0) head.size = static_cast<uint64_t>(end);
    return head;
  }
  std::ifstream in(animation.hostPath, std::ios::binary);
  if (!in) return head;
  in.read(reinterpret_cast<char*>(head.bytes.data()), static_cast<std::streamsize>(head.bytes.size()));
  // A file shorter than 512 bytes puts the stream in a failed state, yet gcount still gives the
  // bytes that arrived, so the stream's state is not tested after the read.
  head.count = static_cast<std::size_t>(in.gcount());
  head.read = true;
  head.size = machine::RealHostFiles().Stat(animation.hostPath).bytes;
  return head;
}

// A name in `folder` that differs from `name` only in case; empty when there is none.
std::string SameButForCase(const fs::path& folder, const std::string& name) {
  std::vector<std::string> names = machine::RealHostFiles().List(folder.empty() ? fs::path(".") : folder);
  // Sorting makes the answer independent of the order in which the folder is listed when several
  // names match.
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (entry != name && machine::SameIgnoringCase(entry, name)) return entry;
  }
  return {};
}

// The causes are tried from the most basic on: nothing there, a folder, not writable, not
// readable. The first that applies is the one told, so a file with neither write nor read
// permission is reported for the missing write bit.
std::string CannotOpen(const AnimationFile& animation, const std::string& shown) {
  machine::RealHostFiles files;
  const fs::path typed = animation.typedPath.empty() ? fs::path(animation.typed) : animation.typedPath;
  const machine::HostFiles::Status status = files.Stat(typed);
  switch (status.kind) {
    case machine::HostFiles::Kind::None: {
      const fs::path path(animation.typed);
      std::string sibling = SameButForCase(path.parent_path(), path.filename().string());
      // A name typed without an extension gets a second search with .FLI added: for "demo" in a
      // folder holding DEMO.FLI, the first search finds nothing and this one finds it.
      if (sibling.empty() && path.filename().string().find('.') == std::string::npos) {
        sibling = SameButForCase(path.parent_path(), path.filename().string() + ".FLI");
      }
      if (!sibling.empty()) {
        const fs::path there = path.parent_path() / sibling;
        return shown + ": no such file; there is " + NameText(there.string()) + ", which differs only in case";
      }
      return shown + ": no such file";
    }
    case machine::HostFiles::Kind::Folder:
      return shown + " is a folder; give the path of an animation in it";
    default:
      break;
  }
  switch (files.WhyReadOnly(typed)) {
    case machine::RealHostFiles::ReadOnlyCause::NoWriteBit:
      return shown + " has no write permission, which DOS takes for its read-only attribute, and the "
                     "player opens its file for writing too; 'chmod u+w " + shown + "' makes it playable";
    case machine::RealHostFiles::ReadOnlyCause::ReadOnlyFileSystem:
      return shown + " is on a read-only file system, which DOS takes for the read-only attribute, and "
                     "the player opens its file for writing too; copy it to a folder you may write to play it";
    case machine::RealHostFiles::ReadOnlyCause::None:
      break;
  }
  if (::access(typed.c_str(), R_OK) != 0) return shown + ": you may not read it (permission denied)";
  return shown + ": DOS could not open it";
}

}  // namespace

std::string WhatTheFileIs(std::string_view name, std::span<const uint8_t> b, uint64_t size) {
  if (size == 0) return "is empty";
  // The mark is two bytes, low byte first: 12h then AFh gives 12h | AF00h = AF12h. The size test
  // keeps both reads inside the head.
  if (b.size() >= fli::FliHeader::kMagic + 2 &&
      (b[fli::FliHeader::kMagic] | b[fli::FliHeader::kMagic + 1] << 8) == fli::FliHeader::kFlcMagicValue) {
    return "is an FLC animation (mark AF12h), which the DOS player does not play; 'flimake --from=" +
           std::string(name) + " OUT.FLI' converts it";
  }
  if (StartsWith(b, "\x89PNG")) return "is a PNG picture, not an FLI animation; 'flimake OUT.FLI FRAME.png...' makes one of pictures";
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "is a GIF picture, not an FLI animation";
  if (StartsWith(b, "\xFF\xD8\xFF")) return "is a JPEG picture, not an FLI animation";
  // Some marks do not stand at byte 0: "ftyp" is at byte 4, and RIFF needs "AVI " at byte 8 as
  // well, since other formats such as WAV are RIFF too. The last mark is given its length of 4
  // because it begins with zero bytes: taken as a C string it would be empty and match every file.
  if (StartsWith(b, "\x1A\x45\xDF\xA3") || StartsWith(b, "ftyp", 4) || (StartsWith(b, "RIFF") && StartsWith(b, "AVI ", 8)) ||
      StartsWith(b, "OggS") || StartsWith(b, std::string_view("\x00\x00\x01\xBA", 4))) {
    return "is a video, not an FLI animation";
  }
  // Comes after the signatures because a file holding little more than "GIF89a" is all printable
  // and would pass for text.
  if (LooksLikeText(b)) return "is text, not an FLI animation";
  return "has no FLI mark (AF11h at byte 4): it is not an FLI animation";
}

std::string RefusalLine(Message message, int exitStatus, const HostOptions& options) {
  const AnimationFile& animation = options.animation;
  const std::string shown = NameText(animation.typed);
  std::string line;
  switch (message) {
    case Message::None:
      if (options.commandTail.empty()) {
        line = "no animation given (fliplay --help)";
      } else if ((exitStatus == kReadPastEnd || exitStatus == kXmsError) && !animation.hostPath.empty()) {
        // The run-time error of a read past the end: with -D a read of the file itself, with XMS
        // a move past the uploaded block.
        const Head head = ReadHead(animation);
        const std::span<const uint8_t> first(head.bytes.data(), head.count);
        const bool fliMark = head.count >= fli::FliHeader::kMagic + 2 &&
                             fli::Word(head.bytes.data() + fli::FliHeader::kMagic) == fli::FliHeader::kMagicValue;
        // The size separates the three cases. A 100-byte file with the FLI mark ends inside its
        // header; 100 bytes without the mark are described by their content; from 128 bytes up the
        // header is whole and the frames are what is missing. If the file cannot be read, line
        // stays empty.
        if (head.read && head.size < fli::FliHeader::kBytes && fliMark) {
          line = shown + " is cut short: it ends inside its 128-byte header (run-time error " + std::to_string(exitStatus) + ")";
        } else if (head.read && head.size < fli::FliHeader::kBytes) {
          line = shown + " " + WhatTheFileIs(shown, first, head.size) + " (shorter than the 128 bytes of an FLI header)";
        } else if (head.read) {
          line = shown + " is cut short: it ends before the frames its header promises (run-time error " +
                 std::to_string(exitStatus) + " after the frames it has)";
        }
      }
      break;
    case Message::NoFilename:
      line = "no file name after the DOS options (fliplay --help)";
      break;
    case Message::BadSpeed:
      line = "-S takes one or two digits, the delay between frames from 0 to 99 (-S5)";
      break;
    case Message::NoFrameBuffer:
      line = "the free conventional memory (--memory) is less than the 64 KB of the frame buffer";
      break;
    case Message::NoMode13h:
      line = "the emulated video adapter reports no mode 13h (--no-mode13h); -N plays anyway";
      break;
    case Message::CannotOpen:
      line = CannotOpen(animation, shown);
      break;
    case Message::NotFli: {
      const Head head = ReadHead(animation);
      line = shown + " " + WhatTheFileIs(shown, std::span<const uint8_t>(head.bytes.data(), head.count), head.size);
      break;
    }
    case Message::NotEnoughXms: {
      // The program asks for more than the header's file size in KB: an equal block is too small.
      const Head head = ReadHead(animation);
      // The header's size is a signed 32-bit number, so a damaged file can give a negative one,
      // which the next line takes as 0.
      const int64_t fileSize = head.count >= 4 ? fli::AssembleInt32(head.bytes.data() + fli::FliHeader::kFileSize) : 0;
      // Rounds up to whole KB: 64000 bytes give 65023 / 1024 = 63. In 64 bits, adding 1023 to the
      // largest 32-bit size cannot overflow.
      const int64_t kb = (std::max<int64_t>(fileSize, 0) + 1023) / 1024;
      line = shown + " needs more than " + std::to_string(kb) + " KB of extended memory and the XMS driver has " +
             std::to_string(options.xmsFreeKb) + " KB free; -D plays it from the disk, --xms=KB gives more";
      break;
    }
  }
  // The prefix is added here alone, so the cases above leave it off, and an empty line stays empty
  // for the caller to test.
  return line.empty() ? line : "fliplay: " + line;
}

}  // namespace fliplay::host
