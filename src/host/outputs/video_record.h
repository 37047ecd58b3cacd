#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/outputs/output_guard.h"
#include "host/outputs/video_size.h"
#include "host/picture.h"

namespace fliplay::host {

// A recording written as one video: the pictures that were on the screen, each for as long as
// it stayed there on the emulated clock.
enum class VideoFormat { Mkv, Gif, Apng, Mp4, Webm };

// The format a recording path asks for by its extension, in any case; nothing for any other
// path, which is a folder of PNGs: a name ending in / and a folder that stands are folders
// whatever their extension.
std::optional<VideoFormat> VideoFormatOf(const std::filesystem::path& path);
// Whether the path, not a folder, names a picture or video format that fliplay does not write
// (.avi, .png ...): a recording refuses it rather than make a folder of that name.
bool IsUnwrittenMediaName(const std::filesystem::path& path);
// The extensions of the videos written, ".mkv .gif ...".
std::string VideoExtensionList();


// Whether the format is scaled to a sharing size; the others keep the 320 x 200 picture.
bool VideoIsScaled(VideoFormat format);
// The container's clock: its timestamps count units of 1/VideoUnitsPerSecond seconds.
int64_t VideoUnitsPerSecond(VideoFormat format);

// Turns the moments pictures were presented (ClockTime, units of 256 PIT input clocks) into the
// frames of a video on a clock of `unitsPerSecond`. Each timestamp is rounded from the true
// time, never from the one before, so the video never drifts. A picture replaced before the
// video's clock moved on is not a frame of the video, and neither is the first: frame 1 shows
// only while frame 2 is read and decoded, with no wait between them, so the video starts with
// frame 2 (and loops back to it seamlessly after the ring frame).
class VideoTimeline {
 public:
  struct Frame {
    int64_t pts = 0;
    int64_t duration = 0;
    bool operator==(const Frame&) const = default;
  };

  explicit VideoTimeline(int64_t unitsPerSecond) : unitsPerSecond_(unitsPerSecond) {}

  // A picture was presented at `clockTime`. Returns the times of the picture before it when that
  // one is now a frame of the video; nothing when this one replaces it (or is the first).
  std::optional<Frame> Presented(int32_t clockTime);
  // The run ended at `clockTime`: the times of the picture still showing, which lasts one frame
  // period (the time between the last two distinct presentations; with only one, until the end
  // of the run). Nothing when no picture was presented.
  std::optional<Frame> End(int32_t clockTime);

  // ClockTime units as the video's, rounded to the nearest.
  int64_t VideoUnits(int64_t clockUnits) const;

 private:
  // ClockTime counts from midnight and starts again there; the video's clock goes on.
  int64_t Unwrap(int32_t clockTime);

  int64_t unitsPerSecond_;
  int presented_ = 0;  // pictures so far, counted up to 2
  int64_t lastClockTime_ = 0;
  int64_t wrapped_ = 0;
  int64_t first_ = 0;         // the video starts at this (unwrapped) ClockTime
  int64_t showingSince_ = 0;  // when the picture still showing was presented
  int64_t showingPts_ = 0;
  std::optional<int64_t> presentedBefore_;  // the distinct presentation before showingSince_
};

// Writes a video through an encoder of the chosen format.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Adds the picture as a frame with these times, in VideoUnitsPerSecond units. False, and the
  // reason in `error`, when it cannot be written.
  virtual bool Write(const Picture& picture, const VideoTimeline::Frame& time, std::string& error) = 0;
  // Drains the encoder and writes the container's end: the file is complete.
  virtual bool Close(std::string& error) = 0;
};

// Whether the format is written through FFmpeg's libraries; GIF is written by fliplay itself.
bool VideoNeedsLibraries(VideoFormat format);
// Loads FFmpeg's libraries, once; false and why when this build has no FFmpeg (its headers were
// not there at build time) or the libraries are not installed.
bool LoadVideoLibraries(std::string& error);
// Writes `file` as a video of `format`, pictures scaled to `size` when the format is scaled.
// Nothing, and the reason in `error`, when the format needs FFmpeg's libraries and they cannot
// be loaded or lack the encoder, or the file cannot be opened.
std::unique_ptr<VideoEncoder> OpenVideoEncoder(const std::filesystem::path& file, VideoFormat format, VideoSize size,
                                               std::string& error);
// The same through FFmpeg's libraries (video_ffmpeg.cpp, or video_none.cpp that says there are none).
std::unique_ptr<VideoEncoder> OpenFfmpegEncoder(const std::filesystem::path& file, VideoFormat format, VideoSize size,
                                                std::string& error);

// A --record run written as a video file. The video goes to a temporary file beside the
// destination and takes its name only when the run has ended and the container is complete, so
// an interrupted or failed run leaves a playable file or none.
class VideoRecorder {
 public:
  VideoRecorder(std::filesystem::path file, VideoFormat format, VideoSize size, OutputGuard guard = OutputGuard());
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // Opens the encoder on the temporary file; false and why when it cannot.
  bool Prepare(std::string& error);
  // A picture presented at `clockTime`.
  bool Record(const Picture& picture, int32_t clockTime, std::string& error);
  // The run ended at `clockTime`: writes the last frame and the container's end, and gives the
  // file its name. A run that presented no picture leaves no file. Once the video is finished
  // or dropped, there is nothing more to do.
  bool Finish(int32_t clockTime, std::string& error);
  // Drops the video: the temporary file goes. A process that ends at once removes it with
  // RemoveTemporariesAtOnce.
  void Abandon();

 private:
  bool Fail(const std::string& why, std::string& error);

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  VideoFormat format_;
  VideoSize size_;
  OutputGuard guard_;
  VideoTimeline timeline_;
  std::unique_ptr<VideoEncoder> encoder_;
  bool havePicture_ = false;
  std::vector<uint8_t> pixels_;  // the picture on the screen, waiting for its duration
  machine::Palette dac_{};
};

}  // namespace fliplay::host
