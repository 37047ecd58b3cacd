// flimake: writes an FLI animation from indexed-colour PNG frames.

#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fli_writer.h"
#include "png_picture.h"

namespace {

constexpr const char* kUsage =
    "Usage: flimake [--speed=N] OUT.FLI FRAME.png...\n"
    "Writes an FLI animation (320 x 200, 256 colours) from indexed-colour PNG frames, one frame\n"
    "per file, in order. --speed sets the delay between frames stored in the file, in speed\n"
    "units of about 14 ms (0 to 65535, default 5).\n"
    "Colours are kept as the VGA keeps them, 6 bits a channel: a colour played back can differ\n"
    "from the PNG's by up to 3 in each channel.\n"
    "  --help, --version\n";

// The exit statuses of fliplay's own host: 64 for a command line that is wrong.
constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;

int Fail(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "flimake: %s\n", message.c_str());
  if (status == kExitUsage) std::fputs("Try 'flimake --help'.\n", stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned speed = 5;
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
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), speed);
      if (error != std::errc{} || end != value.data() + value.size() || value.empty() || speed > 65535) {
        return Fail("bad speed '" + std::string(value) + "': a number from 0 to 65535 is needed", kExitUsage);
      }
      continue;
    }
    if (arg.starts_with("--")) return Fail("unknown option '" + std::string(arg) + "'", kExitUsage);
    files.emplace_back(arg);
  }
  if (files.size() < 2) return Fail(files.empty() ? "no output file and no frames" : "no frames", kExitUsage);
  try {
    std::vector<fliplay::tools::Picture> pictures;
    for (std::size_t i = 1; i < files.size(); ++i) pictures.push_back(fliplay::tools::ReadPngPicture(files[i]));
    const auto animation = fliplay::tools::WriteAnimation(pictures, static_cast<uint16_t>(speed));
    std::ofstream out(files[0], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(animation.data()), static_cast<std::streamsize>(animation.size()));
    out.close();
    if (!out) return Fail(files[0] + ": cannot write");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
