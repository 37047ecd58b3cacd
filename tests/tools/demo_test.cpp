/*
 * Builds the demo animation in memory, walks its frames by their size fields and applies each to a
 * machine in mode 13h. Along the way it collects the chunk types and keeps the first picture and
 * palette, which the end state must equal.
 */
#include <gtest/gtest.h>

#include <set>

#include "demo_scene.h"
#include "fli/decoder.h"
#include "fli/records.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace fliplay {
namespace {

// The bundled demo uses every chunk type over its run, and its ring frame turns the last
// picture back into the first, so it loops seamlessly.
TEST(Demo, UsesEveryChunkTypeAndLoopsBackToFrameOne) {
  const auto file = tools::MakeDemoAnimation();
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(fli::DoubleWord(file.data()), file.size());
  const uint16_t frameCount = fli::Word(file.data() + fli::FliHeader::kFrameCount);

  machine::Machine m;
  // ApplyChunks is given no machine; the scope makes m the current one, and the results are read
  // from m.
  machine::CurrentMachineScope scope(m);
  m.Vid().SetMode(0x13);
  std::set<uint16_t> types;
  std::vector<uint8_t> firstPicture;
  machine::Video::Palette firstPalette{};
  std::size_t at = 128;
  // One pass more than the header counts, for the ring frame.
  for (int frame = 1; frame <= frameCount + 1; ++frame) {
    ASSERT_LE(at + 16, file.size()) << "frame " << frame;
    const uint32_t size = fli::DoubleWord(file.data() + at);
    const uint16_t chunks = fli::Word(file.data() + at + fli::FrameHeader::kChunkCount);
    // A smaller size would make size - 16 wrap round to a huge span.
    ASSERT_GE(size, 16u);
    ASSERT_LE(at + size, file.size());
    std::span<const uint8_t> data(file.data() + at + 16, size - 16);
    for (std::size_t c = 0, p = 0; c < chunks; ++c) {
      types.insert(fli::Word(data.data() + p + fli::ChunkHeader::kChunkType));
      // A chunk's size counts from its own header, so adding it lands on the next chunk.
      p += fli::DoubleWord(data.data() + p);
    }
    fli::ApplyChunks(data, chunks);
    const uint8_t* window = m.Mem().Segment(machine::Video::kGraphicsSegment);
    if (frame == 1) {
      // Copied, because later frames draw over the same video memory.
      firstPicture.assign(window, window + 64000);
      firstPalette = m.Vid().Dac();
    }
    at += size;
  }
  EXPECT_EQ(at, file.size()) << "the file holds FrameCount + 1 frames";
  EXPECT_EQ(types, (std::set<uint16_t>{fli::FLI_COLOR, fli::FLI_LC, fli::FLI_BLACK, fli::FLI_BRUN, fli::FLI_COPY}));
  const uint8_t* window = m.Mem().Segment(machine::Video::kGraphicsSegment);
  EXPECT_TRUE(std::equal(firstPicture.begin(), firstPicture.end(), window));
  EXPECT_EQ(m.Vid().Dac(), firstPalette);
}

}  // namespace
}  // namespace fliplay
