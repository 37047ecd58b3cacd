#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "machine/host_files.h"

namespace fliplay::machine {

// Reads open files ahead of their reader, as a disk cache does: one host read gives the reader
// what it asked for and fills a buffer per file with what follows, and the reads and seeks that
// stay inside it cost no host call. A program playing from disk reads two blocks a frame, so
// without it each frame pays for two system calls.
//
// What the reader gets is what the files themselves would give: the same bytes, the same short
// read at the end of the file, the same refusal of a position before the start. An error that a
// fill meets is held at the place it happened and reported by the read that reaches that place,
// with the bytes before it. A seek outside the buffer drops it, so nothing read before a seek
// elsewhere is served after it; files are not expected to change while they are played.
class ReadAhead {
 public:
  // The uncached reads and seeks the buffers are filled through, with the meaning HostFiles
  // gives them. A read fills `into` and then `ahead` in one go (readv): the bytes the reader
  // asked for go straight where it wants them, and only the bytes ahead of it into the buffer.
  // The count is of both; short only at the end of the file or on an error.
  class Source {
   public:
    virtual ~Source() = default;
    virtual HostFiles::Transfer Read(HostFiles::Handle handle, std::span<uint8_t> into, std::span<uint8_t> ahead) = 0;
    virtual HostFiles::Position Seek(HostFiles::Handle handle, int64_t offset, HostFiles::Origin from) = 0;
  };

  // A frame of chunk data is at most 64 KB; twice that holds a frame and the next one's header.
  static constexpr std::size_t kBufferBytes = 128 * 1024;
  // What is read ahead of a read of a quarter of the buffer or more (a frame's chunk data, read
  // straight where the reader wants it): the next frame's header and a little more. A whole
  // buffer's worth would be copied twice, once into the buffer and once out of it, for every
  // big frame; the bytes of the small reads between them come from here.
  static constexpr std::size_t kAheadOfLargeReads = 4 * 1024;

  explicit ReadAhead(Source& source, std::size_t bufferBytes = kBufferBytes,
                     std::size_t aheadOfLargeReads = kAheadOfLargeReads);

  HostFiles::Transfer Read(HostFiles::Handle handle, std::span<uint8_t> into);
  HostFiles::Position Seek(HostFiles::Handle handle, int64_t offset, HostFiles::Origin from);
  // The file is about to be closed (a later file may get the same handle): its buffer goes.
  void Forget(HostFiles::Handle handle);

 private:
  // The bytes at [start, start + filled) of the file; the reader is at start + at. The source's
  // own position is always start + filled.
  struct Buffer {
    HostFiles::Handle handle = -1;
    int64_t start = 0;
    std::size_t filled = 0;
    std::size_t at = 0;
    int error = 0;  // what the source reported at start + filled, for the read that gets there
    std::unique_ptr<uint8_t[]> bytes;
  };
  Buffer* Find(HostFiles::Handle handle);
  // A buffer for a file the source is at `position` in, empty.
  Buffer& Track(HostFiles::Handle handle, int64_t position);
  // Empties the buffer where the source now is.
  static void MoveTo(Buffer& b, int64_t position);

  Source& source_;
  std::size_t bufferBytes_;
  std::size_t aheadOfLargeReads_;
  std::vector<Buffer> buffers_;
};

}  // namespace fliplay::machine
