#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/output_guard.h"
#include "host/picture.h"

namespace fliplay::host {

// The picture as a 320 x 200 PNG with 8-bit palette indices and a 256-entry palette taken
// from the DAC, in memory.
std::vector<uint8_t> EncodeIndexedPng(const Picture& picture);

// Writes the PNG to a fresh temporary name in the file's folder and renames it into place, so
// that `path` holds a whole picture or what it held before, never part of one. Returns false
// and says why in `error` when the file cannot be written.
bool WriteIndexedPng(const std::filesystem::path& path, const Picture& picture, std::string& error);

// As WriteIndexedPng, but never in place of a file: when something stands at `path` already,
// nothing is written and `taken` is set, so the caller can try another name. False with the
// reason in `error` when the file cannot be written.
bool WriteNewIndexedPng(const std::filesystem::path& path, const Picture& picture, bool& taken, std::string& error);

class RecordWorkers;

// DIR/000001.png, DIR/000002.png, ... one file per applied frame, none of them the animation.
// With workers, threads compress the frames while the run goes on; the files still appear in
// frame order, each whole before it takes its name, and the first frame that cannot be written
// is the one reported, as when Record writes each frame itself.
class FrameRecorder {
 public:
  explicit FrameRecorder(std::filesystem::path dir, OutputGuard guard = OutputGuard(), unsigned workers = 0);
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // One per core, a few at most: zlib is what a frame costs, and the run itself needs a core.
  // None on a single core, where a thread would only take turns with the run.
  static unsigned DefaultWorkers();

  // The line that refuses the recording when a frame of it could replace the animation (the
  // animation, or a link to it, stands in the folder under a frame's name); empty when none
  // can. Creates nothing.
  std::string Refusal() const;
  // Creates the folder and starts the workers; false when the folder cannot be made.
  bool Prepare(std::string& error);
  // Writes the frame, or queues a copy of it for the workers, waiting while the queue is full.
  // False with the reason once this frame or one queued before it could not be written; no
  // frame after that one is written.
  bool Record(const Picture& picture, std::string& error);
  // True with the reason once a queued frame could not be written. Cheap enough for every Poll.
  bool Failed(std::string& error) const;
  // Waits until every queued frame is written; false with the reason when one could not be.
  bool Finish(std::string& error);

  static std::string FileName(uint32_t frameNumber);
  // Whether the recording writes a file of this name at some frame.
  static bool IsFrameName(std::string_view name);

 private:
  std::filesystem::path dir_;
  OutputGuard guard_;
  // Unread where the build has no PNG library and so no workers.
  [[maybe_unused]] unsigned workerCount_;
  std::unique_ptr<RecordWorkers> workers_;
  uint32_t frames_ = 0;
  // The first failure of a frame written here rather than by a worker.
  std::string failure_;
};

}  // namespace fliplay::host
