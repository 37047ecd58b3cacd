#pragma once

#include <cstdint>
#include <span>

#include "machine/memory.h"

namespace fliplay::fli {

// Applies the `chunkCount` chunks of one frame, whose chunk data is the `dataBytes` bytes at
// `data`, to the screen window at A000h and the DAC, with interrupts masked throughout and
// unmasked at the end.
//
// The decoder never reads outside the chunk data, whatever the payloads claim. A frame whose
// payloads run past the data is applied up to the last piece that lies wholly inside it (a
// palette packet, a run of pixels, a chunk header); the piece that would read past the end and
// everything after it in the frame are dropped, and what came before stays on the screen and in
// the DAC. A chunk type other than the five of the format is skipped by its size field when that
// size is at least 6 and the chunk fits in what is left of the data; otherwise the rest of the
// frame is dropped.
//
// The size field of a known chunk type is not used, with one exception that mends files padded
// by their authoring tools: after a payload of odd length, when the size field is the payload
// plus the header plus one, that pad byte is passed over before the next chunk header.
//
// The chunk data is read as it stood when the frame began, even where it lies in the screen
// window and the frame's own runs overwrite it.
void DecodeChunks(machine::FarPtr data, uint16_t dataBytes, uint16_t chunkCount);

// The same for chunk data already in host memory, without touching the interrupt flag. The data
// must not lie in the screen window. DecodeChunks fetches its data and calls this; tests and
// benchmarks call it on exact-size buffers so that the memory checker sees any read past the
// data.
void ApplyChunks(std::span<const uint8_t> data, uint16_t chunkCount);

// The two ways the decoder stores the runs of FLI_LC lines that lie well inside the data and the
// window: with byte-masked stores, chosen at start where the processor has them, or the generic
// way that runs everywhere. FLIPLAY_DECODER=generic in the environment, read once at start,
// keeps the generic way; tests and benchmarks choose with UseStorePath, so that both ways are
// checked on a processor that has the masked one.
enum class StorePath : uint8_t { Generic, Masked };
bool HasMaskedStores();  // the processor's support, whatever the choice
StorePath CurrentStorePath();
// Throws std::invalid_argument for the masked way on a processor without it.
void UseStorePath(StorePath path);

}  // namespace fliplay::fli
