#include "fuzz_seeds.h"

#include <algorithm>

#include "fli_writer.h"

namespace fliplay::fuzz {
namespace {

using tools::Bytes;
using tools::Picture;

constexpr int kKinds = 4;

// Three pictures of one kind: flat, checks, a moving sprite, busy noise; each with its own
// palette drift, so that every chunk type the writer makes turns up.
std::vector<Picture> SmallAnimation(int kind) {
  std::vector<Picture> pictures(3);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 256; ++i) {
      pictures[f].palette[i] = {static_cast<uint8_t>((i + f * kind) & 63), static_cast<uint8_t>(i >> 2), 7};
    }
    for (int y = 0; y < tools::kHeight; ++y) {
      for (int x = 0; x < tools::kWidth; ++x) {
        uint8_t& px = pictures[f].pixels[y * tools::kWidth + x];
        switch (kind) {
          case 0: px = 0; break;
          case 1: px = ((x / 8 + y / 8 + f) & 1) ? 9 : 3; break;
          case 2: px = (x - 20 * f) * (x - 20 * f) + (y - 100) * (y - 100) < 400 ? 5 : 0; break;
          default: px = static_cast<uint8_t>(x * 7 + y * 13 + f * 101); break;
        }
      }
    }
  }
  return pictures;
}

uint32_t FrameSize(const Bytes& file, std::size_t at) {
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
}

void SetFrameSize(Bytes& frame, uint32_t size) {
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(size >> (8 * i));
}

Bytes Cut(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)); }

// A decoder input: the chunk count, low byte first, then the chunk data.
Bytes DecodeInput(uint16_t chunkCount, const Bytes& data) {
  Bytes input(2 + data.size());
  input[0] = static_cast<uint8_t>(chunkCount);
  input[1] = static_cast<uint8_t>(chunkCount >> 8);
  std::copy(data.begin(), data.end(), input.begin() + 2);
  return input;
}

// A player input: the options byte, then the file.
Bytes PlayerInput(uint8_t options, const Bytes& file) {
  Bytes input(1 + file.size());
  input[0] = options;
  std::copy(file.begin(), file.end(), input.begin() + 1);
  return input;
}

constexpr uint8_t kFromXms = 0;
constexpr uint8_t kFromDisk = 1;
// Chunk data of 65535 bytes passes the range check but not the frame buffer; 65536 fails both.
constexpr uint32_t kOverBuffer = 65535;
constexpr uint32_t kOverRange = 65536;

}  // namespace

std::vector<Seed> DecodeChunksSeeds() {
  std::vector<Seed> seeds;
  for (int kind = 0; kind < kKinds; ++kind) {
    const Bytes file = tools::WriteAnimation(SmallAnimation(kind), 1);
    std::size_t at = 128;
    for (int frame = 0; file.size() - at >= 16; ++frame) {
      const uint32_t size = FrameSize(file, at);
      if (size < 16 || size > file.size() - at) break;
      Bytes input{file[at + 6], file[at + 7]};
      input.insert(input.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                   file.begin() + static_cast<std::ptrdiff_t>(at + size));
      seeds.push_back({"seed" + std::to_string(kind) + "_" + std::to_string(frame), std::move(input)});
      at += size;
    }
  }
  return seeds;
}

std::vector<Seed> PlayerSeeds() {
  std::vector<Seed> seeds;
  for (int kind = 0; kind < kKinds; ++kind) {
    const Bytes file = tools::WriteAnimation(SmallAnimation(kind), 1);
    // From extended memory, from disk, with little extended memory, from disk at the header's speed.
    for (uint8_t options : {0, 1, 2, 5}) {
      Bytes input{options};
      input.insert(input.end(), file.begin(), file.end());
      seeds.push_back({"seed" + std::to_string(kind) + "_" + std::to_string(options), std::move(input)});
    }
  }
  return seeds;
}

std::vector<Seed> DecodeChunksRegressionSeeds() {
  const Bytes brun = tools::BrunChunk(SmallAnimation(2)[0].pixels);
  return {
      {"minimal_black", DecodeInput(1, tools::BlackChunk())},
      {"cut_brun", DecodeInput(1, Cut(brun, brun.size() / 2))},
      // A chunk whose size field claims a whole frame buffer and more, over a few bytes of data.
      {"oversized_copy_chunk", DecodeInput(1, tools::ChunkWithSize(tools::kCopyType, 6 + kOverBuffer, Bytes(40, 7)))},
      {"oversized_brun_chunk", DecodeInput(1, tools::ChunkWithSize(tools::kBrunType, 6 + kOverRange, Cut(brun, 300)))},
  };
}

std::vector<Seed> PlayerRegressionSeeds() {
  // Frame 1 clears the screen and the ring frame changes nothing.
  const Bytes minimal = tools::AnimationFile({tools::Frame({tools::BlackChunk()}), tools::Frame({})}, 1, 5);
  // Two pictures, the second with a small square: frame 2 is a short line-compressed delta.
  std::vector<Picture> pictures(2);
  for (int y = 90; y < 100; ++y) {
    for (int x = 150; x < 160; ++x) pictures[1].pixels[y * tools::kWidth + x] = 4;
  }
  const Bytes two = tools::WriteAnimation(pictures, 5);
  const std::size_t frame2 = 128 + FrameSize(two, 128);
  const Bytes cut = Cut(two, frame2 + 16 + (FrameSize(two, frame2) - 16) / 2);
  // Frames whose headers claim more chunk data than the frame buffer holds; the file ends soon
  // after, as a cut download would.
  const auto claiming = [](uint32_t chunkBytes, bool inFrame1) {
    Bytes frame1 = tools::Frame({tools::BlackChunk()});
    Bytes frame2 = tools::Frame({tools::BlackChunk()});
    SetFrameSize(inFrame1 ? frame1 : frame2, 16 + chunkBytes);
    return tools::AnimationFile({frame1, frame2, tools::Frame({})}, 2, 5);
  };
  return {
      {"minimal_xms", PlayerInput(kFromXms, minimal)},
      {"minimal_disk", PlayerInput(kFromDisk, minimal)},
      {"cut_xms", PlayerInput(kFromXms, cut)},
      {"cut_disk", PlayerInput(kFromDisk, cut)},
      {"oversized_frame1_xms", PlayerInput(kFromXms, claiming(kOverBuffer, true))},
      {"oversized_frame2_disk", PlayerInput(kFromDisk, claiming(kOverBuffer, false))},
      {"over_range_frame2_xms", PlayerInput(kFromXms, claiming(kOverRange, false))},
  };
}

// Host command lines, each over a few writer-made files: the options and key scripts people use,
// and ones the parser must refuse.
std::vector<Seed> HostSeeds() {
  const std::vector<std::string> commandLines = {
      "anim",
      "--keys=f3:esc\n-D\n-S0\nanim",
      "--keys=t0:+lshift,f2:-lshift,t700:a\n--xms=64\nanim",
      "--xms=off\n--memory=64\n-N\nanim.fli",
      "--keys=F2:Esc,T10:CTRL-C\n--no-mode13h\n--\n-S1\nANIM",
      "--keys=f0:esc\nanim",
      "--frobnicate\nanim",
  };
  std::vector<Seed> seeds;
  for (std::size_t line = 0; line < commandLines.size(); ++line) {
    for (int kind : {0, 2}) {
      Bytes input(commandLines[line].begin(), commandLines[line].end());
      input.push_back(0);
      const Bytes file = tools::WriteAnimation(SmallAnimation(kind), 1);
      input.insert(input.end(), file.begin(), file.end());
      seeds.push_back({"seed" + std::to_string(line) + "_" + std::to_string(kind), std::move(input)});
    }
  }
  return seeds;
}

std::vector<Seed> HostRegressionSeeds() {
  // The player's kept files, behind command lines that script keys and change the machine.
  std::vector<Seed> seeds;
  for (const Seed& player : PlayerRegressionSeeds()) {
    const std::string commandLine = std::string("--keys=t0:+lshift,f2:-lshift,f3:esc\n--xms=64\n-S0\n") +
                                    ((player.bytes[0] & kFromDisk) ? "-D\n" : "") + "anim";
    Bytes input(commandLine.begin(), commandLine.end());
    input.push_back(0);
    input.insert(input.end(), player.bytes.begin() + 1, player.bytes.end());
    seeds.push_back({player.name, std::move(input)});
  }
  return seeds;
}

}  // namespace fliplay::fuzz
