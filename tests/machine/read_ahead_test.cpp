#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "machine/host_files.h"
#include "machine/read_ahead.h"

namespace fliplay {
namespace {

using machine::HostFiles;
using machine::ReadAhead;
using Origin = HostFiles::Origin;

constexpr std::size_t kFileBytes = 100;
constexpr std::size_t kBufferBytes = 16;  // small, so that the scripts cross its end often

std::vector<uint8_t> Pattern(std::size_t n) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// The uncached reads of one file: an in-memory file, optionally with a bad byte that no read
// gets past (the bytes before it come back, then EIO), as a disk's unreadable sector; or, with
// `failsOnce`, one that only the first read to meet it fails on, as a sector read again.
class Uncached final : public ReadAhead::Source {
 public:
  explicit Uncached(std::size_t bytes, int64_t badByte = -1, bool failsOnce = false)
      : badByte_(badByte), failsOnce_(failsOnce) {
    files_.AddFile("/f.fli", Pattern(bytes));
    handle = files_.Open("/f.fli", HostFiles::Access::Read).handle;
  }
  // One read into both, as readv fills them.
  HostFiles::Transfer Read(HostFiles::Handle h, std::span<uint8_t> into, std::span<uint8_t> ahead) override {
    std::vector<uint8_t> both(into.size() + ahead.size());
    const HostFiles::Transfer t = Read(h, both);
    const std::size_t first = std::min(t.bytes, into.size());
    std::copy_n(both.begin(), first, into.begin());
    std::copy_n(both.begin() + static_cast<std::ptrdiff_t>(first), t.bytes - first, ahead.begin());
    return t;
  }
  HostFiles::Transfer Read(HostFiles::Handle h, std::span<uint8_t> into) {
    ++reads;
    const int64_t at = files_.Seek(h, 0, Origin::Current).offset;
    if (badByte_ >= at && static_cast<uint64_t>(badByte_ - at) < into.size() && !(failsOnce_ && failed_)) {
      failed_ = true;
      const HostFiles::Transfer before = files_.Read(h, into.first(static_cast<std::size_t>(badByte_ - at)));
      return {before.bytes, EIO};
    }
    return files_.Read(h, into);
  }
  HostFiles::Position Seek(HostFiles::Handle h, int64_t offset, Origin from) override {
    ++seeks;
    return files_.Seek(h, offset, from);
  }

  HostFiles::Handle handle = -1;
  int reads = 0;
  int seeks = 0;

 private:
  machine::MemoryHostFiles files_;
  int64_t badByte_;
  bool failsOnce_;
  bool failed_ = false;
};

// One step of a script: read `value` bytes, or seek by `value` from `from`.
struct Step {
  bool read;
  int64_t value;
  Origin from = Origin::Start;
};
Step Read(int64_t n) { return {true, n}; }
Step Seek(int64_t offset, Origin from = Origin::Start) { return {false, offset, from}; }

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// What one step gave: the bytes and the count or position, and the error.
struct Outcome {
  std::vector<uint8_t> bytes;
  int64_t value = 0;
  int error = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <typename Files>
Outcome Apply(Files& files, HostFiles::Handle h, const Step& step) {
  if (!step.read) {
    const HostFiles::Position p = files.Seek(h, step.value, step.from);
    return {{}, p.offset, p.error};
  }
  std::vector<uint8_t> into(static_cast<std::size_t>(step.value), 0xEE);
  const HostFiles::Transfer t = files.Read(h, into);
  into.resize(t.bytes);
  return {into, static_cast<int64_t>(t.bytes), t.error};
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{value " << o.value << ", error " << o.error << ", " << o.bytes.size() << " bytes}";
}

const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {"SmallReadsAcrossTheBufferToTheEnd", {Read(5), Read(5), Read(5), Read(5), Read(7), Read(9), Read(13),
                                             Read(11), Read(5), Read(5), Read(5), Read(5), Read(5), Read(5),
                                             Read(5), Read(5), Read(5)}},
      {"ReadsLongerThanTheBuffer", {Read(40), Read(33), Read(40), Read(40)}},
      {"ReadEndingAtTheBuffersEndAndAtTheFilesEnd", {Read(16), Read(16), Seek(84), Read(16), Read(1), Read(0)}},
      {"SeekBackInsideTheBuffer", {Read(10), Seek(-4, Origin::Current), Read(8), Seek(2), Read(3), Seek(0), Read(16)}},
      // The reader is inside the buffer, past its start, when it moves relative to itself.
      {"RelativeSeeksAfterReadsFromTheBuffer", {Read(10), Read(3), Seek(-4, Origin::Current), Read(5), Read(2),
                                                Seek(2, Origin::Current), Read(3), Read(1), Seek(20, Origin::Current),
                                                Read(4), Read(2), Seek(-30, Origin::Current), Read(6)}},
      {"SeekBackBeforeTheBuffer", {Read(40), Seek(5), Read(20), Seek(-22, Origin::Current), Read(30)}},
      {"SeekForwardBeyondTheBuffer", {Read(3), Seek(60), Read(10), Seek(10, Origin::Current), Read(5), Read(30)}},
      {"SeekPastTheEnd", {Read(3), Seek(150), Read(10), Seek(-60, Origin::Current), Read(20), Seek(100), Read(1)}},
      {"SeekFromTheEnd", {Read(5), Seek(-10, Origin::End), Read(20), Seek(0, Origin::End), Read(1), Seek(-100, Origin::End),
                          Read(4), Seek(5, Origin::End), Read(1)}},
      {"PositionBeforeTheStartRefused", {Read(10), Seek(-11, Origin::Current), Read(4), Seek(-1), Read(2),
                                         Seek(-1, Origin::End), Seek(-200, Origin::End), Read(2)}},
      {"FarSeekRelativeToTheReader", {Read(2), Seek(std::numeric_limits<int32_t>::max(), Origin::Current), Read(1),
                                      Seek(std::numeric_limits<int32_t>::min(), Origin::Current), Read(1)}},
      {"EmptyReads", {Read(0), Seek(16), Read(0), Read(16), Read(0), Seek(0, Origin::Current), Read(3)}},
      {"SeekFirst", {Seek(30), Seek(-5, Origin::Current), Read(10), Seek(25), Read(40)}},
  };
  return scripts;
}

// The cached reads of a file give what its uncached reads give, step by step, whether the file
// reads cleanly or has a bad byte somewhere: the same bytes, short reads, positions and errors.
class ReadAheadExactTest : public ::testing::TestWithParam<int64_t> {};

TEST_P(ReadAheadExactTest, EveryStepGivesWhatTheUncachedFileGives) {
  // Reading a whole buffer ahead of every read, and only 3 bytes ahead of the large ones.
  for (const auto& [script, ahead] : [] {
         std::vector<std::pair<Script, std::size_t>> runs;
         for (const Script& s : Scripts()) {
           for (std::size_t ahead : {kBufferBytes, std::size_t{3}}) runs.emplace_back(s, ahead);
         }
         return runs;
       }()) {
    SCOPED_TRACE(std::string(script.name) + ", " + std::to_string(ahead) + " bytes ahead of large reads");
    Uncached plain(kFileBytes, GetParam());
    Uncached source(kFileBytes, GetParam());
    ReadAhead cached(source, kBufferBytes, ahead);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(Apply(cached, source.handle, script.steps[i]), Apply(plain, plain.handle, script.steps[i]));
    }
  }
}

// No bad byte; one inside the second buffer's worth; one a read of the first buffer meets.
INSTANTIATE_TEST_SUITE_P(BadBytes, ReadAheadExactTest, ::testing::Values(-1, 37, 9, 99));

TEST(ReadAheadTest, SmallReadsCostOneHostReadABuffer) {
  Uncached source(kFileBytes);
  ReadAhead cached(source, kBufferBytes);
  std::vector<uint8_t> all;
  for (int i = 0; i < 25; ++i) {
    std::vector<uint8_t> four(4);
    ASSERT_EQ(cached.Read(source.handle, four).bytes, 4u);
    all.insert(all.end(), four.begin(), four.end());
  }
  EXPECT_EQ(all, Pattern(kFileBytes));
  EXPECT_EQ(source.reads, 5);  // each host read: the 4 bytes asked for and the 16 after them
  // A seek back inside the buffer costs no host call; one outside it goes to the host.
  const int seeks = source.seeks;
  EXPECT_EQ(cached.Seek(source.handle, 97, Origin::Start).offset, 97);
  EXPECT_EQ(source.seeks, seeks);
  EXPECT_EQ(cached.Seek(source.handle, 50, Origin::Start).offset, 50);
  EXPECT_EQ(source.seeks, seeks + 1);
  // A read longer than the buffer is one host read too.
  std::vector<uint8_t> forty(40);
  ASSERT_EQ(cached.Read(source.handle, forty).bytes, 40u);
  EXPECT_EQ(source.reads, 6);
  EXPECT_TRUE(std::equal(forty.begin(), forty.end(), Pattern(kFileBytes).begin() + 50));
}

// A large read goes straight to the reader with only a little read after it: the small reads
// that follow (the next frame's header) come from that, and the next large read from the host.
TEST(ReadAheadTest, LargeReadsReadOnlyALittleAhead) {
  Uncached source(kFileBytes);
  ReadAhead cached(source, kBufferBytes, 3);
  std::vector<uint8_t> large(kBufferBytes / 4), small(1);
  ASSERT_EQ(cached.Read(source.handle, large).bytes, large.size());
  EXPECT_EQ(source.reads, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cached.Read(source.handle, small).bytes, 1u);
  EXPECT_EQ(source.reads, 1) << "three bytes were read ahead";
  EXPECT_EQ(small[0], Pattern(kFileBytes)[large.size() + 2]);
  ASSERT_EQ(cached.Read(source.handle, large).bytes, large.size());
  EXPECT_EQ(source.reads, 2);
}

TEST(ReadAheadTest, ABadByteIsReportedByTheReadThatReachesIt) {
  Uncached source(kFileBytes, 20);
  ReadAhead cached(source, kBufferBytes);
  std::vector<uint8_t> into(10);
  EXPECT_EQ(cached.Read(source.handle, into).error, 0);            // 0-9
  EXPECT_EQ(cached.Read(source.handle, into).error, 0);            // 10-19: the fill met the bad byte
  const HostFiles::Transfer t = cached.Read(source.handle, into);  // 20: the bad byte
  EXPECT_EQ(t.bytes, 0u);
  EXPECT_EQ(t.error, EIO);
  // A seek past it and the reads go on.
  EXPECT_EQ(cached.Seek(source.handle, 21, Origin::Start).error, 0);
  EXPECT_EQ(cached.Read(source.handle, into).bytes, 10u);
}

// A source that fails once where a fill meets a bad byte, and reads it the next time: the read
// that reaches the byte gets the error with the bytes before it, and the next read gets the byte
// and what follows, from the source again.
TEST(ReadAheadTest, ASourceThatFailsOnceThenSucceeds) {
  const std::vector<uint8_t> file = Pattern(kFileBytes);
  {
    Uncached source(kFileBytes, 20, true);
    ReadAhead cached(source, kBufferBytes);
    std::vector<uint8_t> into(6);
    EXPECT_EQ(cached.Read(source.handle, into).error, 0);  // 0-5, and 6-19 ahead: the fill met byte 20
    EXPECT_EQ(cached.Read(source.handle, into).error, 0);  // 6-11
    const HostFiles::Transfer met = cached.Read(source.handle, into);
    EXPECT_EQ(met.bytes, 6u) << "12-17";
    EXPECT_EQ(met.error, 0);
    const HostFiles::Transfer failed = cached.Read(source.handle, into);
    EXPECT_EQ(failed.bytes, 2u) << "18-19, then the bad byte";
    EXPECT_EQ(failed.error, EIO);
    for (std::size_t at = 20; at < kFileBytes; at += into.size()) {
      const HostFiles::Transfer t = cached.Read(source.handle, into);
      ASSERT_EQ(t.error, 0) << "from byte " << at;
      ASSERT_EQ(t.bytes, std::min(into.size(), kFileBytes - at)) << "from byte " << at;
      EXPECT_TRUE(std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(t.bytes), file.begin() + static_cast<std::ptrdiff_t>(at)))
          << "from byte " << at;
    }
  }
  {
    // The reader's own read meets it.
    Uncached source(kFileBytes, 20, true);
    ReadAhead cached(source, kBufferBytes);
    std::vector<uint8_t> into(40);
    const HostFiles::Transfer failed = cached.Read(source.handle, into);
    EXPECT_EQ(failed.bytes, 20u);
    EXPECT_EQ(failed.error, EIO);
    const HostFiles::Transfer next = cached.Read(source.handle, into);
    EXPECT_EQ(next.error, 0);
    ASSERT_EQ(next.bytes, 40u);
    EXPECT_TRUE(std::equal(into.begin(), into.end(), file.begin() + 20));
  }
}

// The host's own files read ahead too: a file bigger than the buffer, read as the player does
// from disk (16-byte headers, then blocks, a seek back at the end of each pass), gives what the
// same file in memory gives; and a handle that comes back for another file after a close reads
// that file, not what was still buffered for the first.
TEST(RealHostFilesReadAheadTest, ReadsAsTheSameFileInMemoryDoes) {
  const std::size_t bytes = ReadAhead::kBufferBytes * 2 + 12345;
  testing::TempDir dir;
  const auto path = dir.Write("big.fli", Pattern(bytes));
  machine::RealHostFiles real;
  machine::MemoryHostFiles memory;
  memory.AddFile("/big.fli", Pattern(bytes));
  const HostFiles::Handle r = real.Open(path, HostFiles::Access::Read).handle;
  const HostFiles::Handle m = memory.Open("/big.fli", HostFiles::Access::Read).handle;
  ASSERT_GE(r, 0);
  std::vector<Step> steps{Read(128)};
  for (int pass = 0; pass < 2; ++pass) {
    for (int frame = 0; frame < 9; ++frame) {
      steps.push_back(Read(16));
      steps.push_back(Read(frame % 3 == 0 ? 65534 : 6000 + frame));
    }
    steps.push_back(Seek(128 + 16 + 65534));
  }
  steps.insert(steps.end(), {Seek(-40, Origin::End), Read(65534), Read(1), Seek(bytes + 10), Read(2), Seek(100), Read(10)});
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_EQ(Apply(real, r, steps[i]), Apply(memory, m, steps[i]));
  }
  real.Close(r);

  std::vector<uint8_t> other(300, 0x5A);
  const auto otherPath = dir.Write("other.fli", other);
  const HostFiles::Handle again = real.Open(otherPath, HostFiles::Access::Read).handle;
  ASSERT_EQ(again, r);  // POSIX gives the lowest free descriptor
  std::vector<uint8_t> into(400);
  const HostFiles::Transfer t = real.Read(again, into);
  into.resize(t.bytes);
  EXPECT_EQ(into, other);
  real.Close(again);
}

}  // namespace
}  // namespace fliplay
