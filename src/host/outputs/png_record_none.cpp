// The recording where this build has no PNG library (the web page): --record is refused, and
// no frame is ever written.
#include <cstdio>

#include "host/outputs/png_record.h"

namespace fliplay::host {
namespace {

constexpr const char* kNoRecording = "this build cannot record PNG files";

}  // namespace

// Never made here: the recorder has no workers in this build.
class RecordWorkers {};

std::vector<uint8_t> EncodeIndexedPng(const Picture&) { return {}; }

bool WriteIndexedPng(const std::filesystem::path&, const Picture&, std::string& error) {
  error = kNoRecording;
  return false;
}

bool WriteNewIndexedPng(const std::filesystem::path&, const Picture&, bool& taken, std::string& error) {
  taken = false;
  error = kNoRecording;
  return false;
}

FrameRecorder::FrameRecorder(std::filesystem::path dir, OutputGuard guard, unsigned workers)
    : dir_(std::move(dir)), guard_(std::move(guard)), workerCount_(workers) {}

FrameRecorder::~FrameRecorder() = default;

unsigned FrameRecorder::DefaultWorkers() { return 0; }

std::string FrameRecorder::Refusal() const { return kNoRecording; }

bool FrameRecorder::Prepare(std::string& error) {
  error = kNoRecording;
  return false;
}

bool FrameRecorder::Record(const Picture& picture, std::string& error) {
  return WriteIndexedPng(dir_ / FileName(++frames_), picture, error);
}

bool FrameRecorder::Failed(std::string&) const { return false; }

bool FrameRecorder::Finish(std::string&) { return true; }

std::string FrameRecorder::FileName(uint32_t frameNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "%06u.png", static_cast<unsigned>(frameNumber));
  return name;
}

// This build writes no frame, so no name is one of its frames.
bool FrameRecorder::IsFrameName(std::string_view) { return false; }

}  // namespace fliplay::host
