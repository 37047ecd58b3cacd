/*
 * Takes the place of the FFmpeg encoder in a build without its libraries: both functions fail and
 * give the reason in `error`.
 */
#include "host/outputs/video_record.h"

namespace fliplay::host {

bool LoadVideoLibraries(std::string& error) {
  error = "this fliplay was built without FFmpeg's libraries, so it cannot write videos";
  return false;
}

std::unique_ptr<VideoEncoder> OpenFfmpegEncoder(const std::filesystem::path&, VideoFormat, VideoSize,
                                                std::string& error) {
  LoadVideoLibraries(error);
  return nullptr;
}

}  // namespace fliplay::host
