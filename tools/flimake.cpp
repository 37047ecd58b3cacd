// flimake: writes an FLI animation from indexed-colour PNG frames, or converts an FLC (or an FLI)
// into an FLI that fliplay plays.

#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fli_convert.h"
#include "fli_writer.h"
#include "output_file.h"
#include "png_picture.h"

namespace {

namespace fs = std::filesystem;

// The default speed of 5 given here for PNG frames is the value_or(5) in main; the two have to
// change together.
constexpr const char* kUsage =
    "Usage: flimake [--speed=N] OUT.FLI FRAME.png...\n"
    "       flimake [--fit=center|crop|scale] [--speed=N] --from=FILE OUT.FLI\n"
    "Writes an FLI animation (320 x 200, 256 colours) from indexed-colour PNG frames, one frame\n"
    "per file, in order; or converts an FLC animation (or an FLI, to write it again) into an FLI\n"
    "that fliplay plays.\n"
    "Colours are kept as the VGA keeps them, 6 bits a channel: a colour played back can differ\n"
    "from the PNG's by up to 3 in each channel, and an FLC's 8-bit colours are rounded to 6 bits.\n"
    "The output is written whole under a temporary name, then renamed; flimake never writes one\n"
    "of its inputs, nor an output ending in .png.\n"
    "  --speed=N                 the delay between frames stored in the file, in speed units of\n"
    "                            about 14 ms (0 to 65535; default 5, or the FLC's milliseconds\n"
    "                            rounded to 1/70 s, or the FLI's own)\n"
    "  --from=FILE               convert this FLC (or FLI) file: its frames, speed and colours\n"
    "  --fit=center|crop|scale   for a picture that is not 320 x 200: pixel for pixel, centred;\n"
    "                            pixel for pixel from the top left corner; or scaled by the\n"
    "                            nearest pixel to fit, at the same aspect, centred. Borders are\n"
    "                            colour 0\n"
    "  --help, --version\n";

// The exit statuses of fliplay's own host: 64 for a command line that is wrong.
constexpr int kExitUsage = 64;
// For a sound command line whose input, conversion or output failed.
constexpr int kExitFailure = 1;

// Returns the status it is given, so callers can print and leave in one statement. Convert also
// uses it just to print, dropping the result.
int Fail(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "flimake: %s\n", message.c_str());
  return status;
}

// Fail is called for its prefix only; the status it returns is dropped in favour of 64.
int UsageError(const std::string& message) {
  Fail(message);
  std::fputs("Try 'flimake --help'.\n", stderr);
  return kExitUsage;
}

// Fills `bytes` and returns true, or returns false with `error` holding the path and the reason.
// An empty file is no error here: it gives an empty vector, left for the converter to judge.
bool ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  // On Linux a directory can be opened for reading and fail only at the first read, so it is
  // caught here with a message of its own.
  if (fs::is_directory(path, ec)) {
    error = path.string() + ": is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": cannot open";
    return false;
  }
  // Stream buffer iterators take the bytes as they are; formatted reading would skip those that
  // look like white space.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path.string() + ": cannot read";
    return false;
  }
  return true;
}

// Reads, converts and writes, and returns the exit status. The output is touched only in the last
// step, so a failed read or conversion leaves an existing file as it was.
int Convert(const fs::path& from, const fs::path& out, fliplay::tools::FitMode fit, std::optional<unsigned> speed) {
  using fliplay::tools::ConvertResult;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWhole(from, bytes, error)) return Fail(error);
  ConvertResult result = fliplay::tools::ConvertToFli(bytes, fit);
  // A picture size that needs --fit is put right on the command line, so it exits with 64; other
  // failures of the conversion exit with 1.
  if (result.status == ConvertResult::Status::NeedsFit) return Fail(from.string() + ": " + result.message, kExitUsage);
  if (result.status != ConvertResult::Status::Converted) return Fail(from.string() + ": " + result.message);
  if (speed) {
    // Overwrites the header's speed field, bytes 16 and 17, low byte first: 300 is 012Ch and is
    // stored as 2Ch, 01h. Without --speed the speed the converter stored stays.
    result.fli[16] = static_cast<uint8_t>(*speed);
    result.fli[17] = static_cast<uint8_t>(*speed >> 8);
  }
  // Notes are printed like errors, but the status is dropped, so a conversion with notes can still
  // exit with 0.
  for (const std::string& note : result.notes) Fail(from.string() + ": " + note);
  error = fliplay::tools::WriteReplacing(out, result.fli);
  return error.empty() ? 0 : Fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  // Empty means not given, which has to stay distinct from --speed=0, a valid speed.
  std::optional<unsigned> speed;
  std::optional<fs::path> from;
  // None stands for no --fit at all, and is also what FitModeNamed answers for a name it does not
  // know, hence the test after that call.
  auto fit = fliplay::tools::FitMode::None;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs("flimake " FLIPLAY_VERSION "\n", stdout);
      return 0;
    }
    if (arg.starts_with("--speed=")) {
      const std::string_view value = arg.substr(8);
      unsigned n = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The number has to fill the value, so 5x is refused, and it has to fit the 16-bit speed
      // field.
      if (error != std::errc{} || end != value.data() + value.size() || value.empty() || n > 65535) {
        return UsageError("bad speed '" + std::string(value) + "': a number from 0 to 65535 is needed");
      }
      speed = n;
      continue;
    }
    // The prefix is 7 characters long, so a bare --from= fails the size test and ends as an
    // unknown option.
    if (arg.starts_with("--from=") && arg.size() > 7) {
      from = fs::path(std::string(arg.substr(7)));
      continue;
    }
    if (arg.starts_with("--fit=")) {
      fit = fliplay::tools::FitModeNamed(arg.substr(6));
      if (fit == fliplay::tools::FitMode::None) {
        return UsageError("bad fit '" + std::string(arg.substr(6)) + "': center, crop or scale");
      }
      continue;
    }
    // A bare -- is refused here as well, since flimake has no end-of-options mark. Words with a
    // single dash, -h aside, are taken as file names.
    if (arg.starts_with("--")) return UsageError("unknown option '" + std::string(arg) + "'");
    files.emplace_back(arg);
  }
  // The first name is the output. With --from it has to be the only one; without, at least one
  // frame has to follow it.
  if (from) {
    if (files.size() != 1) {
      return UsageError(files.empty() ? "no output file" : "--from takes one output file and no frames");
    }
  } else {
    if (files.size() < 2) return UsageError(files.empty() ? "no output file and no frames" : "no frames");
    if (fit != fliplay::tools::FitMode::None) return UsageError("--fit goes with --from");
  }
  const fs::path out = files[0];
  std::vector<fs::path> inputs(files.begin() + 1, files.end());
  // The --from file joins the inputs so that the refusal below protects it just as it does the
  // frames.
  if (from) inputs.push_back(*from);
  if (const std::string refusal = fliplay::tools::OutputRefusal(out, inputs); !refusal.empty()) {
    return Fail(refusal, kExitUsage);
  }
  if (from) return Convert(*from, out, fit, speed);
  try {
    fliplay::tools::AnimationWriter writer;
    // Pictures are read and added one by one, so only the writer's first and latest stay in
    // memory. An unreadable frame throws before WriteReplacing is called, leaving an existing
    // output untouched.
    for (const fs::path& frame : inputs) writer.Add(fliplay::tools::ReadPngPicture(frame));
    const std::string error = fliplay::tools::WriteReplacing(out, writer.Finish(static_cast<uint16_t>(speed.value_or(5))));
    if (!error.empty()) return Fail(error);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
