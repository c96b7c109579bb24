/*
 * Works out what a blob holds from its first bytes and fills a TContentInfo for it. RecognizeBytes
 * tries three things in order. First come the two metafile headers. Then it searches the first 45
 * bytes for fixed signatures. Last it asks the image library's probe, whose format name is mapped
 * to a kind through kProbedKinds, and a TIFF then gets its page count and per-page size. The
 * little-endian readers U32, U16, S16 and S32 serve every header read, and PlayableSound is a
 * separate gate for sound bytes.
 */
#include "media/content_recognition.h"

#include <array>
#include <cstring>
#include <string_view>

#include "dataset/ascii_text.h"
#include "media/image_library.h"
#include "media/wave_file.h"

namespace media {
namespace {

// Assembles four bytes least significant first; the top byte is widened before its shift so bit 31
// never lands in a signed int.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Reinterprets the 16 bits as two's complement, so bytes FF FF read as -1.
std::int16_t S16(const std::uint8_t* p) { return static_cast<std::int16_t>(U16(p)); }
std::int32_t S32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kScreenPixelsPerInch = 96;

bool IsEnhancedMetafile(std::span<const std::uint8_t> b) {
  // Needs a record type of 1 in the first word and the signature at offset 40; the size floor
  // keeps every header read, the frame up to offset 40 included, inside the buffer.
  return b.size() > 100 && U32(b.data()) == 1 && U32(b.data() + 40) == kEmfSignature;
}

bool IsPlaceableMetafile(std::span<const std::uint8_t> b) {
  // 22 bytes cover the ten words checked plus the checksum word at offset 20.
  if (b.size() < 22 || U32(b.data()) != kPlaceableKey) return false;
  std::uint16_t sum = 0;
  // The checksum is the XOR of the first ten 16-bit words, the key's two words among them.
  for (int i = 0; i < 10; ++i) sum ^= U16(b.data() + 2 * i);
  return sum == U16(b.data() + 20);
}

// Metafile sizes in screen pixels, from their headers: the enhanced kind's
// frame in hundredths of a millimetre, the placeable kind's box in its own units.
void MetafileSize(std::span<const std::uint8_t> b, bool enhanced, TContentInfo& info) {
  if (enhanced) {
    // Frame right minus left (and bottom minus top below) is taken in 64 bits, so two extreme
    // 32-bit coordinates cannot overflow the difference.
    const std::int64_t w = std::int64_t{S32(b.data() + 32)} - S32(b.data() + 24);
    const std::int64_t h = std::int64_t{S32(b.data() + 36)} - S32(b.data() + 28);
    // 2540 hundredths of a millimetre make an inch: a frame 25400 wide is 10 inches, or 960
    // pixels.
    info.Width = static_cast<std::int32_t>(w * kScreenPixelsPerInch / 2540);
    info.Height = static_cast<std::int32_t>(h * kScreenPixelsPerInch / 2540);
  } else {
    // A zero units-per-inch field is taken as 1440, which also keeps the divisions below from
    // dividing by zero.
    const int inch = U16(b.data() + 14) ? U16(b.data() + 14) : 1440;
    // Box right minus left scaled to 96 per inch: a box from 0 to 2880 at 1440 units per inch is
    // 192 pixels wide.
    info.Width = (S16(b.data() + 10) - S16(b.data() + 6)) * kScreenPixelsPerInch / inch;
    info.Height = (S16(b.data() + 12) - S16(b.data() + 8)) * kScreenPixelsPerInch / inch;
  }
}

// The probe's format names and the content kinds they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kProbedKinds{{
    {"PNG", "PNG"}, {"GIF", "GIF"}, {"PCX", "PCX"}, {"TGA", "TGA"}, {"EPS", "EPS"},
    {"JPEG", "JPG"}, {"PCD", "PCD"}, {"DXF", "DXF"}, {"BMP", "BMP"}, {"TIFF", "TIF"},
}};

// Names a TIFF compression code for FormatClass; any code outside the six listed gives UNKNOWN.
std::string CompressionName(std::int32_t code) {
  switch (code) {
    case 1: return "NONE";
    case 2: return "CCITT3";
    case 3: return "FAXCCITT3";
    case 4: return "FAXCCITT4";
    case 5: return "LZW";
    case 32773: return "PACKBITS";
    default: return "UNKNOWN";
  }
}

bool At(std::span<const std::uint8_t> b, std::size_t offset, std::string_view tag) {
  // The size test runs first, so memcmp never reads past the end of the buffer.
  return b.size() >= offset + tag.size() && std::memcmp(b.data() + offset, tag.data(), tag.size()) == 0;
}

}  // namespace

std::span<const std::uint8_t> SkipGraphicHeader(std::span<const std::uint8_t> blob) {
  // All three fields must match, the length exactly, so a picture whose own first words happen to
  // be 1 and 256 stays whole unless the length agrees too.
  if (blob.size() >= 8 && U16(blob.data()) == 1 && U16(blob.data() + 2) == 256 &&
      U32(blob.data() + 4) == blob.size() - 8)
    return blob.subspan(8);
  return blob;
}

TRecognition RecognizeBytes(std::span<const std::uint8_t> blob, int tiffPage,
                            TContentInfo& info) {
  TRecognition result;
  // Reset to the "Empty" state the header promises, so an early return leaves -1 values rather
  // than a previous blob's.
  info.FormatName = "Empty";
  info.FormatClass = "-1";
  info.Width = info.Height = -1;
  info.Bits = info.Extra1 = info.Extra2 = -1;
  info.ByteSize = -1;
  // ByteSize is 32-bit, so a larger blob is reported as INT32_MAX.
  const auto size = static_cast<std::int32_t>(blob.size() > INT32_MAX ? INT32_MAX : blob.size());

  const bool enhanced = IsEnhancedMetafile(blob);
  if (enhanced || IsPlaceableMetafile(blob)) {
    MetafileSize(blob, enhanced, info);
    info.FormatClass = info.FormatName = result.Kind = "WMF";
    info.ByteSize = size;
    return result;
  }

  // Zero bytes must not end the search, so they read as spaces.
  std::string head(reinterpret_cast<const char*>(blob.data()), blob.size() < 45 ? blob.size() : 45);
  for (char& c : head) {
    if (c == 0) c = ' ';
  }
  auto has = [&](std::string_view s) { return head.find(s) != std::string::npos; };
  auto signature = [&](const char* klass, const char* kind) {
    info.FormatClass = klass;
    info.FormatName = result.Kind = kind;
    info.ByteSize = size;
    return result;
  };
  // A RIFF blob whose type is none of the three keeps Kind "-1", FormatName "Empty" and ByteSize
  // -1, with FormatClass RIFF.
  if (has("RIFF")) {
    info.FormatClass = "RIFF";
    // A later match overrides an earlier one.
    for (auto [sig, kind] : {std::pair{"WAV", "WAV"}, {"AVI", "AVI"}, {"RMID", "RMI"}}) {
      if (has(sig)) info.FormatName = result.Kind = kind;
    }
    if (result.Kind != "-1") info.ByteSize = size;
    return result;
  }
  // The order of these tests decides ties: a head holding both "mdat" and "MThd" is taken as MOV.
  if (has("mdat")) return signature("QTM", "MOV");
  if (has("MThd")) return signature("MIDI", "MID");
  if (has("mordazub")) return signature("MSG", "SCM");
  if (has("zubmorda")) return signature("MSG", "CMS");
  if (has("SECTION")) {
    // DXF is named from the signature even when DxfInfo fails; only the sizes then stay -1.
    signature("DXF", "DXF");
    TStreamInfo dxf;
    if (DxfInfo(blob, dxf)) {
      info.Width = dxf.Width;
      info.Height = dxf.Height;
      info.Bits = dxf.Bits;
    }
    return result;
  }
  if (has("\\rtf")) return signature("RTF", "RTF");

  // Only the probe sees the bytes after a graphic header; the signature search above ran on the
  // whole blob.
  const std::span<const std::uint8_t> picture = SkipGraphicHeader(blob);
  TStreamInfo probed;
  if (!StreamInfo(picture, probed)) {
    // Failed tells the caller to report the library's error; info keeps its reset values.
    result.Failed = true;
    return result;
  }
  info.FormatName = probed.FormatName;
  info.FormatClass = probed.FormatClass;
  info.Width = probed.Width;
  info.Height = probed.Height;
  info.Bits = probed.Bits;
  info.Extra1 = probed.Extra1;
  info.Extra2 = probed.Extra2;
  info.ByteSize = size;
  // Probe names are compared upper-cased; a name not in the table leaves Kind "-1" while info
  // still holds the probe's values.
  const std::string name = dataset::AsciiUpper(probed.FormatName);
  for (auto [format, kind] : kProbedKinds) {
    if (name == format) result.Kind = kind;
  }
  if (result.Kind == "TIF") {
    TTiffPageInfo page;
    // The requested page's size, depth and compression replace the probe's; a page the library
    // refuses leaves the probe's values.
    if (TiffPageInfo(picture, tiffPage, page)) {
      info.TiffPages = page.PageCount;
      info.Width = page.Width;
      info.Height = page.Height;
      info.Bits = page.Bits;
      info.FormatClass = CompressionName(page.Compression);
    }
  }
  return result;
}

bool PlayableSound(std::string_view kind, std::span<const std::uint8_t> bytes) {
  if (kind == "WAV") {
    TWaveLayout layout;
    // An empty string from ReadWaveLayout means the layout was read without complaint.
    return ReadWaveLayout(bytes, layout).empty();
  }
  if (kind == "MID") return At(bytes, 0, "MThd");
  return false;
}

}  // namespace media
