#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/frontends/console_echo.h"
#include "host/frontends/front_end.h"
#include "host/keys/host_chords.h"
#include "host/keys/key_script.h"
#include "host/keys/poll_pacer.h"
#include "host/options.h"
#include "host/outputs/host_shots.h"
#include "host/outputs/output_guard.h"
#include "host/outputs/png_record.h"
#include "host/outputs/trace.h"
#include "host/outputs/video_record.h"
#include "machine/host_link.h"

namespace fliplay::machine {
class Machine;
}

namespace fliplay::host {

// The guard every output of a run goes through, for the animation the run plays: by the pinned
// file's device and inode and its short name where it is pinned, by its path otherwise.
OutputGuard GuardFor(const AnimationFile& animation);

// The line that refuses a run whose trace or recording would write the animation; empty when
// neither would. Creates nothing, so it can be asked before anything else is done.
std::string RefuseOutputsOverAnimation(const HostOptions& options, const OutputGuard& guard);

// Connects the machine to the real computer for one run: the chosen front-end, the console
// echo, the recording, the trace and the scripted keys. An output that cannot be written stops
// the run: the next Poll throws OutputFailure.
class PlayerHost final : public machine::HostLink {
 public:
  PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys,
             OutputGuard guard = OutputGuard());
  ~PlayerHost() override;
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  // Opens the recording and the trace; false with the reason when one cannot be made.
  bool Prepare(std::string& error);
  // Becomes the host of this machine, whose clock the host keys pause and scale; the clock
  // starts at the options' --time-scale.
  void Attach(machine::Machine& m);
  // Gives back what the front-end took, for a run that ends before it starts.
  void Restore() { frontEnd_->Restore(); }
  // The program is about to start, at emulated time `startInputClocks`, ClockTime `clockTime`.
  void Start(uint64_t startInputClocks, int32_t clockTime);
  // Waits until every frame handed to the recording is in its folder, or writes the video's
  // last frame (the run ends at `clockTime`) and gives it its name; false when an output has
  // failed, so a run that ends on its own ends with the failure's status, in the trace too.
  bool FinishRecording(int32_t clockTime);
  // The program has ended with this exit status (the program's, or 128 + a signal), at this
  // ClockTime.
  void Finish(int exitStatus, int32_t clockTime);

  void StandardOutput(uint8_t ch) override;
  void VideoModeSet(const machine::ModeChange& change) override;
  void TextCursorSet(const machine::TextView& text) override {
    echo_.CursorSet(text);
    frontEnd_->TextScreen(text);
  }
  void TextScrolled(int lines) override { echo_.Scrolled(lines); }
  void FramePresented(const machine::FrameView& frame) override;
  // Counts the passes for --passes: after the last, the host strikes Esc, which the program
  // finds waiting as it looks for a key at the pass's end.
  void PassEnded(uint64_t inputClocks) override;
  void Poll(uint64_t nowInputClocks) override;
  // A front-end that may bring in keys or window events is looked at every few milliseconds,
  // also while the machine sleeps; headless, nothing comes in but the signals that end a sleep.
  uint64_t PollIntervalInputClocks() const override;
  // The front-end's, where it has one: a key then ends the machine's sleep.
  int InputDescriptor() const override { return frontEnd_->InputDescriptor(); }

  // The last line the program's console finished (ConsoleEcho::LastLine).
  const std::string& ConsoleLastLine() const { return echo_.LastLine(); }
  // The first output that could not be written, as one line naming the file; empty when every
  // write went through. Reported once the terminal is given back.
  const std::string& OutputError() const { return outputError_; }

 private:
  void WriteTrace(const std::string& line);
  // A run of a collection cut off by a signal: the video goes, and so does the trace, which this
  // run made. A folder of frames keeps the whole frames it has.
  void DropOutputs();
  // Keeps the first failure; the run stops at the next Poll.
  void OutputFailed(const std::string& error);
  // What a process that ends at once still does: the trace's exit event, at the last ClockTime
  // the machine has handed over, and the removal of the unfinished video or frame.
  static void LastWords(void* self, int exitStatus);

  // The host keys: what the user struck, done where the run stands now.
  KeySink& KeysIn() { return frontEnd_->TakesHostKeys() ? static_cast<KeySink&>(hostKeys_) : *keys_; }
  void TakeHostActions();
  void TogglePause();
  void ChangeRate(machine::ClockRate rate);
  void Shot();
  void ToggleCapture();
  void ShowHelp();
  void ShowHostState();
  void WriteHostTrace(std::string_view action, const std::string& fields);
  int32_t ClockTimeNow() const;

  const HostOptions& options_;
  std::unique_ptr<FrontEnd> frontEnd_;
  std::unique_ptr<KeySink> keys_;
  HostKeyFilter hostKeys_;
  ConsoleEcho echo_;
  KeyScript script_;
  PollPacer pacer_;
  std::optional<FrameRecorder> recorder_;
  std::optional<VideoRecorder> video_;
  uint32_t passes_ = 0;  // the passes the program has ended
  TraceFile trace_;
  OutputGuard guard_;
  ShotFolder shots_;
  machine::Machine* machine_ = nullptr;
  bool paused_ = false;
  // The picture on the screen in mode 13h, for a screenshot and the start of a capture: the
  // last whole frame (0 before the first, black), kept when the front-end takes host keys.
  bool showingPicture_ = false;
  uint32_t shownFrame_ = 0;
  std::array<uint8_t, kPicturePixels> shownPixels_{};
  machine::Palette shownDac_{};
  std::optional<VideoRecorder> capture_;
  std::filesystem::path captureFile_;
  uint32_t frames_ = 0;
  std::string outputError_;
  // DOS standard output held back while the terminal shows the picture on the same terminal.
  bool stdoutIsTerminal_ = false;
  std::string heldOutput_;
  bool finished_ = false;
  bool endlessNoticeSaid_ = false;
  std::atomic<int32_t> lastClockTime_{0};
};

}  // namespace fliplay::host
