#include "machine/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fliplay::machine {

ReadAhead::ReadAhead(Source& source, std::size_t bufferBytes, std::size_t aheadOfLargeReads)
    : source_(source),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 1)),
      aheadOfLargeReads_(std::clamp<std::size_t>(aheadOfLargeReads, 1, bufferBytes_)) {}

ReadAhead::Buffer* ReadAhead::Find(HostFiles::Handle handle) {
  for (Buffer& b : buffers_) {
    if (b.handle == handle) return &b;
  }
  return nullptr;
}

ReadAhead::Buffer& ReadAhead::Track(HostFiles::Handle handle, int64_t position) {
  Buffer& b = buffers_.emplace_back();
  b.handle = handle;
  b.start = position;
  return b;
}

void ReadAhead::MoveTo(Buffer& b, int64_t position) {
  b.start = position;
  b.filled = 0;
  b.at = 0;
  b.error = 0;
}

void ReadAhead::Forget(HostFiles::Handle handle) {
  std::erase_if(buffers_, [&](const Buffer& b) { return b.handle == handle; });
}

HostFiles::Transfer ReadAhead::Read(HostFiles::Handle handle, std::span<uint8_t> into) {
  Buffer* b = Find(handle);
  if (!b) {
    // The first read of a file: where the source is tells where the buffer starts.
    const HostFiles::Position here = source_.Seek(handle, 0, HostFiles::Origin::Current);
    if (here.error != 0) return source_.Read(handle, into, {});
    b = &Track(handle, here.offset);
  }
  const std::size_t take = std::min(b->filled - b->at, into.size());
  if (take > 0) std::memcpy(into.data(), b->bytes.get() + b->at, take);
  b->at += take;
  if (take == into.size()) return {take, 0};
  // The buffer is used up; the source is where the reader is.
  const int held = b->error;
  MoveTo(*b, b->start + static_cast<int64_t>(b->filled));
  if (held != 0) return {take, held};
  // The rest of the read and the next buffer's worth, in one host read.
  if (!b->bytes) b->bytes.reset(new uint8_t[bufferBytes_]);  // filled before it is read
  const std::span<uint8_t> rest = into.subspan(take);
  const std::size_t ahead = rest.size() >= bufferBytes_ / 4 ? aheadOfLargeReads_ : bufferBytes_;
  const HostFiles::Transfer fill = source_.Read(handle, rest, {b->bytes.get(), ahead});
  if (fill.bytes < rest.size()) {
    // The end of the file or an error inside what the reader asked for: it gets them now.
    b->start += static_cast<int64_t>(fill.bytes);
    return {take + fill.bytes, fill.error};
  }
  b->start += static_cast<int64_t>(rest.size());
  b->filled = fill.bytes - rest.size();
  b->error = fill.error;
  return {into.size(), 0};
}

HostFiles::Position ReadAhead::Seek(HostFiles::Handle handle, int64_t offset, HostFiles::Origin from) {
  Buffer* b = Find(handle);
  if (!b) {
    const HostFiles::Position moved = source_.Seek(handle, offset, from);
    if (moved.error == 0) Track(handle, moved.offset);
    return moved;
  }
  if (from == HostFiles::Origin::End) {
    // Only the source knows where the end is.
    const HostFiles::Position moved = source_.Seek(handle, offset, from);
    if (moved.error == 0) MoveTo(*b, moved.offset);
    return moved;
  }
  int64_t target = offset;
  if (from == HostFiles::Origin::Current &&
      __builtin_add_overflow(b->start + static_cast<int64_t>(b->at), offset, &target)) {
    return {0, EOVERFLOW};
  }
  if (target >= b->start && target - b->start <= static_cast<int64_t>(b->filled)) {
    b->at = static_cast<std::size_t>(target - b->start);
    return {target, 0};
  }
  // The source is ahead of the reader, so a move relative to the reader is made absolute.
  const HostFiles::Position moved = source_.Seek(handle, target, HostFiles::Origin::Start);
  if (moved.error == 0) MoveTo(*b, moved.offset);
  return moved;
}

}  // namespace fliplay::machine
