#pragma once
// The one reading of a RIFF WAVE file's chunks, for the player (which hands
// the mixer only what it plays) and the content builder (which reads
// teachers' recordings): both take the same files.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace media {

struct TWaveLayout {
  int formatTag = 0;  // 1 PCM, 3 IEEE float; an extensible header's sub-format
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::uint64_t dataStart = 0, dataSize = 0;
};

// Copies `count` bytes at `offset` into `out`; false when they are not there.
using TWavePeek = std::function<bool(std::uint64_t offset, std::size_t count, std::uint8_t* out)>;

// Walks the chunks of a file of `total` bytes up to its samples, reading
// through `peek`. Takes PCM of 8, 16, 24 or 32 bits or 32-bit float (an
// extensible header naming either by its sub-format GUID), 1 to 8 channels,
// 4000 to 384000 frames a second: what the mixer converts and a recorder
// makes. A format chunk comes once and before the samples; a data chunk whose
// size runs past the end (a writer that never filled it in) holds the bytes
// that are there. Answers what is wrong, or nothing.
std::string ReadWaveLayout(std::uint64_t total, const TWavePeek& peek, TWaveLayout& layout);
std::string ReadWaveLayout(std::span<const std::uint8_t> bytes, TWaveLayout& layout);

}  // namespace media
