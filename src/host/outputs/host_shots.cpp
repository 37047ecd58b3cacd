/*
 * Finds file names by probing numbers from 1 upward on every call, with no counter kept between
 * calls, so the number of a deleted file is used again. Both kinds make the folder first, then
 * take the first free name; a screenshot is written at once.
 */
#include "host/outputs/host_shots.h"

#include <cstdio>

#include "host/outputs/png_record.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// Far more than anyone takes; past it the folder is taken to be full.
constexpr uint32_t kMaxNumber = 999999;

}  // namespace

ShotFolder::ShotFolder(fs::path dir, std::string name, OutputGuard guard)
    : dir_(std::move(dir)), name_(std::move(name)), guard_(std::move(guard)) {
  if (dir_.empty()) dir_ = ".";
}

std::string ShotFolder::FileName(std::string_view name, uint32_t number, std::string_view extension) {
  char digits[16];
  // Four digits are a minimum: 7 gives "-0007" and 12345 gives "-12345"; ten digits, the most a
  // 32-bit number has, still fit.
  std::snprintf(digits, sizeof digits, "-%04u", static_cast<unsigned>(number));
  return std::string(name) + digits + std::string(extension);
}

bool ShotFolder::MakeFolder(std::string& error) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_)) {
    error = "cannot create the folder " + dir_.string() + (ec ? ": " + ec.message() : "");
    return false;
  }
  return true;
}

bool ShotFolder::Free(const fs::path& path) const {
  std::error_code ec;
  // The link itself is looked at, not its target, so a symbolic link that leads nowhere still
  // counts as taken.
  return !fs::exists(fs::symlink_status(path, ec)) && guard_.Refusal("the file", path).empty();
}

std::optional<fs::path> ShotFolder::WriteShot(const Picture& picture, std::string& error) {
  if (!MakeFolder(error)) return std::nullopt;
  for (uint32_t n = 1; n <= kMaxNumber; ++n) {
    const fs::path path = dir_ / FileName(name_, n, ".png");
    if (!Free(path)) continue;
    bool taken = false;
    if (WriteNewIndexedPng(path, picture, taken, error)) return path;
    if (!taken) return std::nullopt;  // one that came to stand there meanwhile is passed by
  }
  error = "no free name for a screenshot in " + dir_.string();
  return std::nullopt;
}

std::optional<fs::path> ShotFolder::CaptureName(std::string& error) {
  if (!MakeFolder(error)) return std::nullopt;
  for (uint32_t n = 1; n <= kMaxNumber; ++n) {
    fs::path path = dir_ / FileName(name_, n, ".mkv");
    // Nothing is created here: until the caller makes the file, another call returns the same
    // path.
    if (Free(path)) return path;
  }
  error = "no free name for a capture in " + dir_.string();
  return std::nullopt;
}

}  // namespace fliplay::host
