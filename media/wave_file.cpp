/*
 * Finds a RIFF WAVE file's sample format and where its samples lie, reading chunk headers only
 * through a caller's peek function. ReadWaveLayout walks chunks from byte 12, passes the first
 * format chunk's body to ReadFormat, and stops at the first data chunk, which must come after that
 * format chunk. Every rejection comes back as a reason string, and an empty string means the
 * layout is filled. The span overload wraps a byte buffer in a bounds-checked peek.
 */
#include "media/wave_file.h"

#include <algorithm>
#include <cstring>

namespace media {
namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  // p[3] is widened before the shift so that a top byte such as 0x80 does not overflow a signed
  // int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint16_t kExtensible = 0xFFFE;
// What follows the format tag in the sub-format GUID of every extensible PCM
// or float header; another GUID means another kind of sample altogether.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format chunk's body, `size` bytes of which `f` holds the first 40 (or
// 16 when that is all there is).
std::string ReadFormat(const std::uint8_t* f, std::uint64_t size, TWaveLayout& layout) {
  int tag = U16(f);
  if (tag == kExtensible) {
    if (size < 40) return "the format chunk is cut short";
    // Bytes 26 to 39 are the GUID after its first two bytes, which hold the sub-format tag read at
    // 24.
    if (std::memcmp(f + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) return "not PCM or float samples";
    tag = U16(f + 24);
  }
  layout.formatTag = tag;
  layout.channels = U16(f + 2);
  const std::uint32_t rate = U32(f + 4);
  // Rates above 384000 become -1, so the check below rejects them along with rates under 4000:
  // 400000 gives -1 and "an impossible sample rate".
  layout.rate = rate > 384000 ? -1 : static_cast<int>(rate);
  layout.bits = U16(f + 14);
  const int bits = layout.bits;
  const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool floating = tag == 3 && bits == 32;
  if (!pcm && !floating) return "not PCM or float samples";
  if (layout.channels < 1 || layout.channels > 8) return "an impossible number of channels";
  if (layout.rate < 4000) return "an impossible sample rate";
  return {};
}

}  // namespace

std::string ReadWaveLayout(std::uint64_t total, const TWavePeek& peek, TWaveLayout& layout) {
  std::uint8_t head[12];
  if (total < 12 || !peek(0, 12, head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return "not a RIFF WAVE file";
  bool haveFormat = false;
  for (std::uint64_t pos = 12; pos + 8 <= total;) {
    std::uint8_t chunk[8];
    if (!peek(pos, 8, chunk)) return "cannot be read";
    const std::uint64_t size = U32(chunk + 4);
    const std::uint64_t body = pos + 8;
    // Written as a subtraction so that body + size cannot overflow; body never exceeds total,
    // because the loop needs pos + 8 <= total.
    const bool truncated = size > total - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (haveFormat) return "two format chunks";
      if (truncated || size < 16) return "the format chunk is cut short";
      std::uint8_t f[40] = {};
      if (!peek(body, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof f)), f)) return "cannot be read";
      if (std::string why = ReadFormat(f, size, layout); !why.empty()) return why;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return "the data chunk comes before the format chunk";
      layout.dataStart = body;
      // For example, with total 1000, body 44 and size 0xFFFFFFFF, dataSize is 956.
      layout.dataSize = truncated ? total - body : size;
      return {};
    }
    if (truncated) break;
    // Chunks are padded to even length, so a 15-byte body puts the next chunk at body + 16.
    pos = body + size + (size & 1);
  }
  return haveFormat ? "no data chunk" : "no format chunk";
}

std::string ReadWaveLayout(std::span<const std::uint8_t> bytes, TWaveLayout& layout) {
  return ReadWaveLayout(bytes.size(), [bytes](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    // Compared this way so that offset + count cannot wrap.
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::copy_n(bytes.data() + offset, count, out);
    return true;
  }, layout);
}

}  // namespace media
