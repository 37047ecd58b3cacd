#include "host/outputs/video_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/outputs/gif_writer.h"
#include "host/outputs/temporary_file.h"
#include "machine/machine.h"

namespace fliplay::host {
namespace {

constexpr const char* kTemporarySuffix = ".part";

constexpr int64_t kInputClocksPerSecond = static_cast<int64_t>(machine::kPitInputHz);
using machine::kInputClocksPerClockUnit;
// The BIOS tick count starts again at midnight, after 1800B0h ticks of 256 units.
constexpr int64_t kClockUnitsPerDay = int64_t{0x1800B0} * 256;

struct FormatInfo {
  VideoFormat format;
  const char* extension;
  bool scaled;
  int64_t unitsPerSecond;
};

// Matroska and WebM count milliseconds; GIF hundredths of a second. MP4 takes the PIT's own
// clock, so each timestamp is exact. An APNG frame's delay is a fraction of two 16-bit numbers:
// at 1/10,000 s a delay of up to 6.5 s is exact, and the video's rounding keeps the total true.
constexpr FormatInfo kFormats[] = {
    {VideoFormat::Mkv, ".mkv", false, 1000},
    {VideoFormat::Gif, ".gif", false, 100},
    {VideoFormat::Apng, ".apng", false, 10000},
    {VideoFormat::Mp4, ".mp4", true, kInputClocksPerSecond},
    {VideoFormat::Webm, ".webm", true, 1000},
};

const FormatInfo& Info(VideoFormat format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

// Pictures and videos of formats fliplay does not write: a name ending so is a mistake, not a
// folder to make.
constexpr const char* kUnwrittenExtensions[] = {".avi", ".mov", ".webp", ".mpg", ".mpeg", ".m4v",
                                                ".ogv", ".flv", ".wmv",  ".ts",  ".jpg",  ".jpeg",
                                                ".png", ".bmp", ".tif",  ".tiff"};

// The extension in lower case; none for a folder: a name ending in / or one that stands.
std::string FileExtension(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension;
}

}  // namespace

std::optional<VideoFormat> VideoFormatOf(const std::filesystem::path& path) {
  const std::string extension = FileExtension(path);
  for (const FormatInfo& info : kFormats) {
    if (extension == info.extension) return info.format;
  }
  return std::nullopt;
}

bool IsUnwrittenMediaName(const std::filesystem::path& path) {
  const std::string extension = FileExtension(path);
  return std::find(std::begin(kUnwrittenExtensions), std::end(kUnwrittenExtensions), extension) !=
         std::end(kUnwrittenExtensions);
}

std::string VideoExtensionList() {
  std::string list;
  for (const FormatInfo& info : kFormats) list += (list.empty() ? "" : " ") + std::string(info.extension);
  return list;
}

bool VideoIsScaled(VideoFormat format) { return Info(format).scaled; }

bool VideoNeedsLibraries(VideoFormat format) { return format != VideoFormat::Gif; }

std::unique_ptr<VideoEncoder> OpenVideoEncoder(const std::filesystem::path& file, VideoFormat format, VideoSize size,
                                               std::string& error) {
  if (!VideoNeedsLibraries(format)) return OpenGifEncoder(file, error);
  return OpenFfmpegEncoder(file, format, size, error);
}

int64_t VideoUnitsPerSecond(VideoFormat format) { return Info(format).unitsPerSecond; }

// --- VideoTimeline ---------------------------------------------------------------------------

int64_t VideoTimeline::VideoUnits(int64_t clockUnits) const {
  // round(inputClocks * unitsPerSecond / 1,193,182), split so no product overflows.
  const int64_t inputClocks = clockUnits * kInputClocksPerClockUnit;
  const int64_t seconds = inputClocks / kInputClocksPerSecond;
  const int64_t rest = inputClocks % kInputClocksPerSecond;
  return seconds * unitsPerSecond_ + (2 * rest * unitsPerSecond_ + kInputClocksPerSecond) / (2 * kInputClocksPerSecond);
}

int64_t VideoTimeline::Unwrap(int32_t clockTime) {
  if (presented_ > 0 && clockTime < lastClockTime_) wrapped_ += kClockUnitsPerDay;
  lastClockTime_ = clockTime;
  return wrapped_ + clockTime;
}

std::optional<VideoTimeline::Frame> VideoTimeline::Presented(int32_t clockTime) {
  const int64_t now = Unwrap(clockTime);
  if (presented_ < 2) {
    // The first picture, or the second replacing it: the video starts here.
    ++presented_;
    first_ = showingSince_ = now;
    showingPts_ = 0;
    return std::nullopt;
  }
  if (now != showingSince_) presentedBefore_ = showingSince_;
  const int64_t pts = VideoUnits(now - first_);
  showingSince_ = now;
  if (pts == showingPts_) return std::nullopt;
  const Frame before{showingPts_, pts - showingPts_};
  showingPts_ = pts;
  return before;
}

std::optional<VideoTimeline::Frame> VideoTimeline::End(int32_t clockTime) {
  if (presented_ == 0) return std::nullopt;
  const int64_t end = Unwrap(clockTime);
  const int64_t period = presentedBefore_ ? showingSince_ - *presentedBefore_ : std::max<int64_t>(0, end - showingSince_);
  const int64_t endPts = std::max(VideoUnits(showingSince_ + period - first_), showingPts_ + 1);
  return Frame{showingPts_, endPts - showingPts_};
}

// --- VideoRecorder ---------------------------------------------------------------------------

VideoRecorder::VideoRecorder(std::filesystem::path file, VideoFormat format, VideoSize size, OutputGuard guard)
    : file_(std::move(file)),
      format_(format),
      size_(size),
      guard_(std::move(guard)),
      timeline_(VideoUnitsPerSecond(format)) {}

VideoRecorder::~VideoRecorder() { Abandon(); }

bool VideoRecorder::Prepare(std::string& error) {
  // The one place a video recording opens a file: the temporary one beside `file_`, which
  // takes its name at the end. A check of the destination belongs here.
  error = guard_.Refusal("the video", file_);
  if (!error.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(file_, ec)) {
    error = "cannot create the video " + file_.string() + ": a folder has that name";
    return false;
  }
  std::filesystem::path temporary;
  const int fd = CreateTemporaryFile(file_, kTemporarySuffix, temporary);
  if (fd < 0) {
    error = "cannot create the video " + file_.string() + ": " +
            (errno == EEXIST ? std::string("no free temporary name beside it") : std::strerror(errno));
    return false;
  }
  ::close(fd);
  temporary_ = std::move(temporary);
  std::string why;
  encoder_ = OpenVideoEncoder(temporary_, format_, size_, why);
  if (!encoder_) {
    Abandon();
    error = "cannot record the video " + file_.string() + ": " + why;
    return false;
  }
  return true;
}

bool VideoRecorder::Record(const Picture& picture, int32_t clockTime, std::string& error) {
  if (!encoder_) return Fail("the video is not open", error);
  if (const auto before = timeline_.Presented(clockTime)) {
    std::string why;
    if (!encoder_->Write(Picture{std::span<const uint8_t, kPicturePixels>(pixels_.data(), kPicturePixels), dac_},
                         *before, why)) {
      return Fail(why, error);
    }
  }
  pixels_.assign(picture.pixels.begin(), picture.pixels.end());
  dac_ = picture.dac;
  havePicture_ = true;
  return true;
}

bool VideoRecorder::Finish(int32_t clockTime, std::string& error) {
  if (!encoder_) return true;  // finished, or dropped, already
  if (!havePicture_) {
    Abandon();
    return true;
  }
  std::string why;
  if (const auto last = timeline_.End(clockTime)) {
    if (!encoder_->Write(Picture{std::span<const uint8_t, kPicturePixels>(pixels_.data(), kPicturePixels), dac_},
                         *last, why)) {
      return Fail(why, error);
    }
  }
  if (!encoder_->Close(why)) return Fail(why, error);
  encoder_.reset();
  // The animation may have come to stand under the video's name during the run.
  if (const std::string refusal = guard_.Refusal("the video", file_); !refusal.empty()) {
    Abandon();
    error = refusal;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, file_, ec);
  if (ec) return Fail(ec.message(), error);
  DropTemporary(temporary_);
  temporary_.clear();
  // What a run killed before its end left beside this name goes with the new video.
  RemoveStaleTemporaries(file_, kTemporarySuffix);
  return true;
}

void VideoRecorder::Abandon() {
  encoder_.reset();
  if (temporary_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(temporary_, ec);
  DropTemporary(temporary_);
  temporary_.clear();
}

bool VideoRecorder::Fail(const std::string& why, std::string& error) {
  Abandon();
  error = "cannot write the video " + file_.string() + ": " + why;
  return false;
}

}  // namespace fliplay::host
