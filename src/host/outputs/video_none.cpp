#include "host/outputs/video_record.h"

namespace fliplay::host {

bool VideoSupportBuilt() { return false; }

std::unique_ptr<VideoEncoder> OpenVideoEncoder(const std::filesystem::path&, VideoFormat, VideoSize,
                                               std::string& error) {
  error = "this fliplay was built without FFmpeg's libraries, so it cannot write videos";
  return nullptr;
}

}  // namespace fliplay::host
