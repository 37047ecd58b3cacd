// The recording where this build has no PNG library (the web page): --record is refused.
#include <cstdio>

#include "host/outputs/png_record.h"

namespace fliplay::host {
namespace {

constexpr const char* kNoRecording = "this build cannot record PNG files";

}  // namespace

bool WriteIndexedPng(const std::filesystem::path&, const Picture&, std::string& error) {
  error = kNoRecording;
  return false;
}

bool FrameRecorder::Prepare(std::string& error) {
  error = kNoRecording;
  return false;
}

bool FrameRecorder::Record(const Picture& picture, std::string& error) {
  return WriteIndexedPng(dir_ / FileName(++frames_), picture, error);
}

std::string FrameRecorder::FileName(uint32_t frameNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "%06u.png", static_cast<unsigned>(frameNumber));
  return name;
}

}  // namespace fliplay::host
