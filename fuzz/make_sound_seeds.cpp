// Writes the starting corpora of fuzz_wav (recordings in the forms teachers'
// files come in) and fuzz_media (a blob of every kind the recognition names,
// and DIB blocks taken from the picture fuzzer's seeds).
//   make_sound_seeds <corpus folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "testing/media_harness.h"
#include "testing/sound_samples.h"

namespace {

namespace fs = std::filesystem;
using namespace media::sound_samples;

// Writes through a temporary stream, which closes when the statement ends.
void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as empty, and the picture loop below skips on that.
Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A wave whose samples hold a 440 Hz tone at half scale, so levelling has
// something to do; the other formats keep their silence.
Bytes Tone(const TWaveFormat& f, std::uint32_t frames = 400) {
  Bytes b = Wave(f, frames);
  // An extensible wave is encoded by its sub-format tag, so { .bits = 16, .subTag = 1 } is written
  // as 16-bit integer samples.
  const int tag = f.subTag >= 0 ? f.subTag : f.tag;
  // The samples are taken to be the wave's last frames * channels * bits / 8 bytes. For example,
  // 400 frames of 2-channel 16-bit audio is the last 1600 bytes.
  const std::size_t start = b.size() - frames * static_cast<std::size_t>(f.channels * f.bits / 8);
  for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(f.channels); ++i) {
    // i / channels is the frame number, so every channel of a frame gets the same value.
    const double v = 0.5 * std::sin(2 * std::numbers::pi * 440 * (i / f.channels) / f.rate);
    std::uint8_t* p = b.data() + start + i * static_cast<std::size_t>(f.bits / 8);
    Bytes sample;
    // 16-bit values are signed, so half scale peaks at lround(16383.5) = 16384. 8-bit values
    // centre on 128, peaking at 192 and dipping to 64. Any other tag and size leaves `sample`
    // empty, so nothing is copied and Wave's silence stays, as with 24 bits.
    if (tag == 3 && f.bits == 32) Put(sample, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
    else if (tag == 1 && f.bits == 16) Put(sample, static_cast<std::uint32_t>(std::lround(v * 32767)), 2);
    else if (tag == 1 && f.bits == 8) Put(sample, static_cast<std::uint32_t>(128 + std::lround(v * 127)), 1);
    std::copy(sample.begin(), sample.end(), p);
  }
  return b;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes WithControl(std::uint8_t control, const Bytes& bytes) {
  // The first byte is the media harness's control byte, and the blob follows it.
  Bytes out{control};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The header of a placeable metafile: its key, a box, units per inch and the
// check word over the ten words before it.
Bytes Placeable() {
  Bytes b;
  Put(b, 0x9AC6CDD7u, 4);
  Put(b, 0, 2);
  for (std::uint32_t v : {0u, 0u, 1440u, 720u}) Put(b, v, 2);
  Put(b, 1440, 2);
  Put(b, 0, 4);
  std::uint16_t sum = 0;
  // The first ten little-endian words make up the 20 bytes written so far (4 + 2 + 8 + 2 + 4), and
  // the check word is their XOR.
  for (int i = 0; i < 10; ++i) sum ^= static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
  Put(b, sum, 2);
  b.resize(64, 0);
  return b;
}

// Writes two 4-byte values and pads to byte 24, so bytes 8 to 23 are zero. Four 4-byte values fill
// bytes 24 to 39, " EMF" sits at 40, and the whole is padded to 120 bytes although the second
// value says 108.
Bytes Enhanced() {
  Bytes b;
  Put(b, 1, 4);
  Put(b, 108, 4);
  b.resize(24, 0);
  for (std::uint32_t v : {0u, 0u, 2540u, 1270u}) Put(b, v, 4);
  Put(b, " EMF");
  b.resize(120, 0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sound_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  const fs::path wav = corpus / "fuzz_wav", media = corpus / "fuzz_media";
  fs::create_directories(wav);
  fs::create_directories(media);

  Bytes listed = Tone({});
  // The chunk size is 3, but the chunk's body is four bytes, "abc" plus a zero. It is spliced in
  // at byte 36, and no size field in the wave is changed.
  const Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  listed.insert(listed.begin() + 36, list.begin(), list.end());
  Bytes unsized = Tone({});
  // Sets bytes 40 to 43 to 0xFF each.
  for (std::size_t i = 40; i < 44; ++i) unsized[i] = 0xFF;
  Write(wav / "seed-pcm16", Tone({}));
  Write(wav / "seed-pcm8", Tone({.bits = 8}));
  Write(wav / "seed-pcm24-stereo", Wave({.channels = 2, .rate = 44100, .bits = 24}, 100));
  Write(wav / "seed-pcm32", Wave({.bits = 32}, 200));
  Write(wav / "seed-float32", Tone({.tag = 3, .bits = 32}));
  Write(wav / "seed-float32-extensible", Wave({.rate = 48000, .bits = 32, .subTag = 3}, 100));
  Write(wav / "seed-extensible", Tone({.bits = 16, .subTag = 1}));
  Write(wav / "seed-list-chunk", listed);
  Write(wav / "seed-size-unfilled", unsized);

  const std::uint8_t plain = media::fuzzing::Control(0, false, 1);
  const Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
  // An explicit length keeps the embedded zero bytes, which would otherwise end the literal early.
  // The avi and mov entries below do the same.
  Bytes riffMidi = Text(std::string_view("RIFF\x1e\0\0\0RMIDdata\x1a\0\0\0", 20));
  riffMidi.insert(riffMidi.end(), midi.begin(), midi.end());
  const struct {
    const char* name;
    Bytes bytes;
  } blobs[] = {
      {"seed-wave", Tone({})},
      {"seed-wave-float", Tone({.tag = 3, .bits = 32}, 50)},
      {"seed-wave-mulaw", Wave({.tag = 7, .bits = 8}, 50)},
      {"seed-voc", Voc(100)},
      {"seed-midi", midi},
      {"seed-rmi", riffMidi},
      {"seed-avi", Text(std::string_view("RIFF\x24\0\0\0AVI LIST\x04\0\0\0hdrl", 24))},
      {"seed-mov", Text(std::string_view("\0\0\0\x08wide\0\0\0\x10mdat", 16))},
      {"seed-banner", Text("mordazub Tamblo\r\n")},
      {"seed-rtf", Text("{\\rtf1\\ansi Tamblo}")},
      {"seed-dxf", Text("0\nSECTION\n2\nHEADER\n9\n$EXTMAX\n10\n100\n20\n50\n0\nENDSEC\n0\nEOF\n")},
      {"seed-placeable", Placeable()},
      {"seed-enhanced", Enhanced()},
  };
  for (const auto& blob : blobs) Write(media / blob.name, WithControl(plain, blob.bytes));
  // Pictures and blocks: the picture fuzzer's seeds, each at another depth.
  int slot = 0;
  // These files must already be in the fuzz_pictures folder, and any that are missing are skipped.
  for (const char* name : {"seed-png", "seed-bmp8", "seed-gif", "seed-jpeg", "seed-tga24", "seed-dib1", "seed-dib4",
                           "seed-dib8", "seed-dib16", "seed-dib24", "seed-dib32", "seed-dib-rle4", "seed-dib-rle8"}) {
    const Bytes picture = Read(corpus / "fuzz_pictures" / name);
    if (picture.empty()) continue;
    // The picture seed's own first byte is dropped and replaced by this harness's control byte.
    Bytes bytes(picture.begin() + 1, picture.end());
    // slot counts only the pictures that were found. So slot 3 gets Control(3, true, 1) and slot 4
    // gets Control(0, false, 1).
    Write(media / name, WithControl(media::fuzzing::Control(slot % 4, slot % 3 == 0, 1), bytes));
    ++slot;
  }
  // The graphic header some blobs carry before a picture.
  const Bytes png = Read(corpus / "fuzz_pictures" / "seed-png");
  if (!png.empty()) {
    Bytes wrapped;
    Put(wrapped, 1, 2);
    Put(wrapped, 256, 2);
    // Two 2-byte fields (1 and 256) and a 4-byte length come before the picture. The length is the
    // PNG's size without its dropped first byte.
    Put(wrapped, static_cast<std::uint32_t>(png.size() - 1), 4);
    wrapped.insert(wrapped.end(), png.begin() + 1, png.end());
    Write(media / "seed-png-graphic-header", WithControl(plain, wrapped));
  }
  return 0;
}
