#include "host/player_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "host/signals.h"

namespace fliplay::host {
namespace {

// A stand-in for the host's one resolver of the animation's DOS name; replace it with that.
// The file the player will open: the first DOS argument not starting with "-", upper-cased,
// cut to 13 characters, .FLI added when it has no dot, then found as DOS finds a name: from the
// current folder (the root after a leading separator; C: is the one drive), each component by its exact
// name, else by one that differs only in case.
std::optional<std::filesystem::path> AnimationFile(const std::string& commandTail) {
  namespace fs = std::filesystem;
  std::string name;
  for (std::size_t i = 0; i < commandTail.size();) {
    while (i < commandTail.size() && static_cast<unsigned char>(commandTail[i]) <= 0x20) ++i;
    std::size_t end = i;
    while (end < commandTail.size() && static_cast<unsigned char>(commandTail[end]) > 0x20) ++end;
    if (end > i && commandTail[i] != '-') {
      name = commandTail.substr(i, end - i);
      break;
    }
    i = end;
  }
  if (name.empty()) return std::nullopt;
  auto upper = [](std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return text;
  };
  name = upper(name).substr(0, 13);
  if (name.find('.') == std::string::npos) name = (name + ".FLI").substr(0, 13);
  std::error_code ec;
  fs::path at = fs::current_path(ec);
  std::size_t pos = 0;
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C') return std::nullopt;  // the one drive, the host's root
    pos = 2;
  }
  if (pos < name.size() && (name[pos] == '\\' || name[pos] == '/')) {
    at = at.root_path();
    ++pos;
  }
  std::string component;
  for (; pos <= name.size(); ++pos) {
    if (pos < name.size() && name[pos] != '\\' && name[pos] != '/') {
      component.push_back(name[pos]);
      continue;
    }
    if (component == "..") {
      at = at.parent_path();
    } else if (component != "." && !component.empty()) {
      fs::path found = at / component;
      if (!fs::exists(found, ec)) {
        found.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(at, ec)) {
          if (upper(entry.path().filename().string()) == component) {
            found = entry.path();
            break;
          }
        }
        if (found.empty()) return std::nullopt;
      }
      at = found;
    }
    component.clear();
  }
  return at;
}

// The header's FrameCount (bytes 6 and 7, after the AF11h mark), or nothing when the file is no
// animation the player would play.
std::optional<uint32_t> HeaderFrameCount(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[8] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (header[4] != 0x11 || header[5] != 0xAF) return std::nullopt;
  return header[6] + 256u * header[7];
}

}  // namespace

PlayerHost::PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys)
    : options_(options),
      frontEnd_(std::move(frontEnd)),
      keys_(std::move(keys)),
      echo_([this](const std::string& text) { frontEnd_->ConsoleText(text); }, frontEnd_->ConsoleInColour()),
      script_(options.keys),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) != 0) {}

bool PlayerHost::Prepare(std::string& error) {
  if (const auto format = VideoFormatOf(options_.recordDir)) {
    video_.emplace(options_.recordDir, *format, options_.recordScale.value_or(kSharingSize));
    if (!video_->Prepare(error)) return false;
  } else if (!options_.recordDir.empty()) {
    recorder_.emplace(options_.recordDir);
    if (!recorder_->Prepare(error)) return false;
  }
  if (options_.passes > 0) {
    // Frame 1, then the passes of FrameCount frames each (one, when FrameCount is 0). A file the
    // player will not play gets no key: the player ends by itself.
    const auto file = AnimationFile(options_.commandTail);
    if (const auto frameCount = file ? HeaderFrameCount(*file) : std::nullopt) {
      lastFrameOfPasses_ = 1 + uint64_t{options_.passes} * std::max<uint32_t>(*frameCount, 1);
    }
  }
  if (!options_.traceFile.empty() && !trace_.Open(options_.traceFile)) {
    error = "cannot create the trace file " + options_.traceFile;
    return false;
  }
  return true;
}

void PlayerHost::Start(uint64_t startInputClocks) { script_.Start(*keys_, startInputClocks); }

void PlayerHost::Finish(int exitStatus, int32_t clockTime) {
  if (finished_) return;
  finished_ = true;
  echo_.Flush();
  trace_.Write(TraceExitLine(clockTime, exitStatus));
  if (video_ && recordError_.empty()) {
    std::string error;
    if (!video_->Finish(clockTime, error)) recordError_ = error;
  }
  video_.reset();
  frontEnd_->Restore();
  if (!heldOutput_.empty()) std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
  heldOutput_.clear();
  std::fflush(stdout);
}

void PlayerHost::StandardOutput(uint8_t ch) {
  // Text sent to the terminal's alternate screen would vanish with it; it shows after.
  if (frontEnd_->ShowsPictureOnTerminal() && stdoutIsTerminal_) {
    heldOutput_.push_back(static_cast<char>(ch));
    return;
  }
  if (!heldOutput_.empty()) {
    std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
    heldOutput_.clear();
  }
  std::fputc(ch, stdout);
  if (ch == '\n') std::fflush(stdout);
}

void PlayerHost::VideoModeSet(const machine::ModeChange& change) {
  echo_.ModeSet();
  trace_.Write(TraceModeLine(change.clockTime, change.mode));
  frontEnd_->ModeSet(change.mode);
}

void PlayerHost::FramePresented(const machine::FrameView& frame) {
  ++frames_;
  if (trace_.IsOpen()) {
    std::optional<uint64_t> wall;
    if (options_.clock == machine::ClockKind::Real) wall = WallNanoseconds();
    trace_.Write(TraceFrameLine(frame.clockTime, frames_, frame.chunkBytes, wall));
  }
  const Picture picture{frame.pixels, frame.dac};
  if (recorder_ && recordError_.empty()) {
    std::string error;
    if (!recorder_->Record(picture, error)) recordError_ = error;
  }
  if (video_ && recordError_.empty()) {
    std::string error;
    if (!video_->Record(picture, frame.clockTime, error)) recordError_ = error;
  }
  frontEnd_->Present(picture);
  script_.FrameApplied(*keys_, frames_, frame.inputClocks);
  if (frames_ == lastFrameOfPasses_) {
    // As the user striking Esc while the pass's last frame is on the screen.
    static const KeyChord kEsc = *LookupKeyName("esc");
    SendKey(*keys_, frame.inputClocks, kEsc, KeyAction::Tap);
  }
}

void PlayerHost::Poll(uint64_t nowInputClocks) {
  ThrowIfStopped();
  if (!pacer_.Due(PollPacer::Clock::now())) return;
  frontEnd_->Poll(*keys_, nowInputClocks);
}

}  // namespace fliplay::host
