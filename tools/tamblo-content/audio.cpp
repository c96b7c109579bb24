/*
 * Loads WAV recordings, checks them against length and size limits, decodes them to mono float
 * sounds, and writes sounds back as 16-bit mono WAV. In between, a sound can be resampled with a
 * windowed sinc, measured (K-weighted momentary loudness, peak, clipped samples, the longest inner
 * gap) and shaped: Normalize meets a loudness target with LimitPeaks holding a ceiling, and
 * TrimSilence cuts quiet ends against a floor set by the loudest 10 ms frame.
 */
#include "tools/tamblo-content/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "engine/public/byte_order.h"
#include "media/wave_file.h"

namespace tamblo::content_tool {
namespace {

using ledger::GetU16;
using ledger::GetU32;

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr double kInaudibleLufs = -150.0;

// Power to decibels: 0.01 gives -20, zero gives minus infinity.
double ToDb(double power) { return power > 0 ? 10.0 * std::log10(power) : kMinusInf; }

// Maps a sample to about -1..1: tag 3 reads four bytes as a float, 8-bit is unsigned around 128 so
// 0 gives -1.0, and any width other than 8, 16 or 24 is read as 32-bit signed.
double DecodeSample(const std::uint8_t* p, int formatTag, int bits) {
  if (formatTag == 3) return std::bit_cast<float>(GetU32(p));
  switch (bits) {
    case 8:
      return (p[0] - 128) / 128.0;
    case 16:
      return static_cast<std::int16_t>(GetU16(p)) / 32768.0;
    case 24: {
      // The bytes are set in the top of a 32-bit word so the last one carries the sign: 00 00 80
      // gives 0x80000000, i.e. -1.0.
      const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24);
      return v / 2147483648.0;
    }
    default:
      return static_cast<std::int32_t>(GetU32(p)) / 2147483648.0;
  }
}

// One biquad section in direct form I.
struct TBiquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The two stages of the K-weighting filter of the loudness meters, designed
// for any rate from their analogue prototypes.
std::vector<double> KWeighted(const TSound& sound) {
  const double fs = sound.rate;
  double k = std::tan(std::numbers::pi * 1681.974450955533 / fs);
  const double q = 0.7071752369554196;
  const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  TBiquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  k = std::tan(std::numbers::pi * 38.13547087602444 / fs);
  const double q2 = 0.5003270373238773;
  a0 = 1.0 + k / q2 + k * k;
  TBiquad highPass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q2 + k * k) / a0};
  std::vector<double> out(sound.samples.size());
  // Shelf first, then high-pass, each keeping its state from sample to sample across the whole
  // sound.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = highPass.Step(shelf.Step(sound.samples[i]));
  return out;
}

// Mean power of each 10 ms frame.
std::vector<double> FramePowers(const TSound& sound, std::size_t& frameLength) {
  // 10 ms, at least one sample: 441 at 44100 Hz. The last frame is averaged over its own length,
  // so 1000 samples give frames of 441, 441 and 118.
  frameLength = std::max<std::size_t>(1, static_cast<std::size_t>(sound.rate / 100));
  std::vector<double> powers;
  for (std::size_t start = 0; start < sound.samples.size(); start += frameLength) {
    const std::size_t end = std::min(sound.samples.size(), start + frameLength);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += double{sound.samples[i]} * sound.samples[i];
    powers.push_back(sum / static_cast<double>(end - start));
  }
  return powers;
}

double SilenceFloor(const std::vector<double>& powers, double floorBelowPeakDb) {
  const double loudest = powers.empty() ? 0.0 : *std::max_element(powers.begin(), powers.end());
  // A -10 dB loudest frame with a 40 dB margin gives -50; an empty or all-zero sound has a
  // minus-infinity peak and gets -75.
  return std::max(ToDb(loudest) - floorBelowPeakDb, -75.0);
}

double Sinc(double x) {
  if (std::abs(x) < 1e-12) return 1.0;
  return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

std::string OneDecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A file whose chunks read as the player reads them is a recording only if
// it holds samples, and no more of them than the limits above allow. Fills
// `fmt`; answers what is wrong, or nothing.
std::string CheckRecording(const media::TWaveLayout& layout, TWaveFormat& fmt) {
  fmt.formatTag = layout.formatTag;
  fmt.channels = layout.channels;
  fmt.rate = layout.rate;
  fmt.bits = layout.bits;
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(fmt.bits / 8) * static_cast<std::uint64_t>(fmt.channels);
  // Whole frames only: a trailing partial frame is not counted.
  fmt.frames = layout.dataSize / frameBytes;
  // Checks run in order, no samples, duration, byte count; the first failure is the answer, and an
  // empty string means the recording passes.
  if (fmt.frames == 0) return "no samples";
  const double seconds = static_cast<double>(fmt.frames) / fmt.rate;
  if (seconds > kLongestRecording)
    return "lasts " + OneDecimal(seconds) + " s, longer than the " + OneDecimal(kLongestRecording) +
           " s a recording may";
  if (layout.dataSize > kMostSampleBytes)
    return "holds " + std::to_string(layout.dataSize >> 20) + " MiB of samples, more than the " +
           std::to_string(kMostSampleBytes >> 20) + " MiB a recording may";
  return {};
}

// The samples of `data`, laid out as `fmt` says, mixed down to mono.
std::optional<TSound> Decode(const TWaveFormat& fmt, std::span<const std::uint8_t> data, std::string& why,
                             TWaveFormat* format) {
  const std::size_t sampleBytes = static_cast<std::size_t>(fmt.bits / 8);
  const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(fmt.channels);
  const std::size_t frames = static_cast<std::size_t>(fmt.frames);
  TSound sound;
  sound.rate = fmt.rate;
  sound.samples.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    // Channels are averaged: a stereo frame of 0.5 and -0.1 becomes 0.2.
    for (int c = 0; c < fmt.channels; ++c) {
      // NaN fails every comparison, so the negated test below catches it along with infinities.
      const double v = DecodeSample(data.data() + f * frameBytes + static_cast<std::size_t>(c) * sampleBytes,
                                    fmt.formatTag, fmt.bits);
      // Infinity or not-a-number has no level, and would poison every step
      // after; a double beyond a float's range would become infinity.
      if (!(std::abs(v) <= std::numeric_limits<float>::max())) {
        why = "sample " + std::to_string(f) + " is not a finite level";
        return std::nullopt;
      }
      sum += v;
    }
    sound.samples[f] = static_cast<float>(sum / fmt.channels);
  }
  if (format) *format = fmt;
  return sound;
}

}  // namespace

std::optional<TSound> ReadWave(std::span<const std::uint8_t> bytes, std::string& why, TWaveFormat* format) {
  media::TWaveLayout layout;
  TWaveFormat fmt;
  // Only a readable layout is checked against the limits; on success why stays empty.
  why = media::ReadWaveLayout(bytes, layout);
  if (why.empty()) why = CheckRecording(layout, fmt);
  if (!why.empty()) return std::nullopt;
  return Decode(fmt, bytes.subspan(layout.dataStart, layout.dataSize), why, format);
}

std::optional<TSound> ReadWaveFile(const std::filesystem::path& file, std::string& why, TWaveFormat* format) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(file, error);
  const std::uintmax_t total = regular ? std::filesystem::file_size(file, error) : 0;
  if (!in || !regular || error) {
    why = "cannot be read";
    return std::nullopt;
  }
  // clear() drops the state a short read left so later seeks work; the answer is whether all count
  // bytes arrived.
  auto peek = [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
  };
  media::TWaveLayout layout;
  TWaveFormat fmt;
  why = media::ReadWaveLayout(total, peek, layout);
  if (why.empty()) why = CheckRecording(layout, fmt);
  if (!why.empty()) return std::nullopt;
  // Only the samples: whatever else the file holds may be large and is not needed.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(layout.dataSize));
  if (!peek(layout.dataStart, data.size(), data.data())) {
    why = "cannot be read";
    return std::nullopt;
  }
  return Decode(fmt, data, why, format);
}

std::vector<std::uint8_t> WriteWave16(const TSound& sound) {
  // Two bytes per sample; the RIFF size field holds 36 plus the data and must fit in 32 bits.
  const std::uint64_t dataBytes = std::uint64_t{sound.samples.size()} * 2;
  if (dataBytes > std::uint64_t{UINT32_MAX} - 36)
    throw std::length_error("a sound of " + std::to_string(sound.samples.size()) +
                            " samples is too long for a WAV file");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(44 + dataBytes));
  std::uint8_t* p = out.data();
  std::copy_n("RIFF", 4, p);
  ledger::PutU32(p, 4, static_cast<std::uint32_t>(36 + dataBytes));
  std::copy_n("WAVEfmt ", 8, p + 8);
  // A 16-byte fmt chunk: integer samples, one channel, the rate, the byte rate at two bytes a
  // frame, a two-byte frame and 16 bits.
  ledger::PutU32(p, 16, 16);
  ledger::PutU16(p, 20, 1);
  ledger::PutU16(p, 22, 1);
  ledger::PutU32(p, 24, static_cast<std::uint32_t>(sound.rate));
  ledger::PutU32(p, 28, static_cast<std::uint32_t>(std::uint64_t{static_cast<std::uint32_t>(sound.rate)} * 2));
  ledger::PutU16(p, 32, 2);
  ledger::PutU16(p, 34, 16);
  std::copy_n("data", 4, p + 36);
  ledger::PutU32(p, 40, static_cast<std::uint32_t>(dataBytes));
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    // A sample that is not a number has no level to write; it is silence.
    const double s = std::isnan(sound.samples[i]) ? 0.0 : double{sound.samples[i]};
    // 1.0 gives 32767, -1.0 gives -32767, and 2.0 is held at 32767.
    const double v = std::clamp(std::round(s * 32767.0), -32768.0, 32767.0);
    ledger::PutU16(p, 44 + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

TSound Resample(const TSound& sound, int rate) {
  if (rate == sound.rate || sound.samples.empty()) {
    TSound same = sound;
    same.rate = rate;
    return same;
  }
  const double ratio = static_cast<double>(rate) / sound.rate;
  // Cut a little below the lower Nyquist frequency so the window's skirt
  // does not fold back.
  const double cutoff = 0.5 * std::min(1.0, ratio) * 0.96;
  // Lowering the rate scales cutoff and kernel: 48000 to 16000 Hz gives a cutoff of 0.16 cycles
  // per input sample and a half width of 48; raising it gives 0.48 and 16.
  const double halfWidth = 16.0 / std::min(1.0, ratio);
  const std::size_t outCount = static_cast<std::size_t>(std::llround(sound.samples.size() * ratio));
  TSound out;
  out.rate = rate;
  out.samples.resize(outCount);
  const long long last = static_cast<long long>(sound.samples.size()) - 1;
  for (std::size_t n = 0; n < outCount; ++n) {
    // Output n sits at input position t; inputs within halfWidth of t are summed, cut at the
    // sound's ends.
    const double t = n / ratio;
    const long long first = std::max<long long>(0, static_cast<long long>(std::ceil(t - halfWidth)));
    const long long stop = std::min<long long>(last, static_cast<long long>(std::floor(t + halfWidth)));
    double sum = 0;
    for (long long k = first; k <= stop; ++k) {
      const double d = t - static_cast<double>(k);
      // The weight falls from 1 at d = 0 to 0 at ±halfWidth; the 2·cutoff factor keeps a constant
      // signal near its level.
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d / halfWidth);
      sum += sound.samples[static_cast<std::size_t>(k)] * 2.0 * cutoff * Sinc(2.0 * cutoff * d) * w;
    }
    out.samples[n] = static_cast<float>(sum);
  }
  return out;
}

double MaxMomentaryLoudness(const TSound& sound) {
  if (sound.samples.empty() || sound.rate <= 0) return kMinusInf;
  const std::vector<double> weighted = KWeighted(sound);
  const std::size_t window = static_cast<std::size_t>(sound.rate * 0.4);
  // Running sum of squares over a window sliding in 10 ms steps.
  std::vector<double> prefix(weighted.size() + 1, 0.0);
  // prefix[i] is the sum of squares of the first i samples, so each window's energy is one
  // subtraction.
  for (std::size_t i = 0; i < weighted.size(); ++i) prefix[i + 1] = prefix[i] + weighted[i] * weighted[i];
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(sound.rate / 100));
  double best = 0;
  for (std::size_t start = 0;; start += step) {
    const std::size_t end = std::min(weighted.size(), start + window);
    // Divided by the full 400 ms even past the end, so a shorter sound is measured as if padded
    // with silence.
    best = std::max(best, (prefix[end] - prefix[start]) / static_cast<double>(window));
    // Stops at the first window reaching the end; a sound shorter than one window gets exactly
    // one.
    if (end == weighted.size()) break;
  }
  return best > 0 ? -0.691 + ToDb(best) : kMinusInf;
}

double PeakLevel(const TSound& sound) {
  double peak = 0;
  for (float s : sound.samples) peak = std::max(peak, static_cast<double>(std::abs(s)));
  return peak > 0 ? 20.0 * std::log10(peak) : kMinusInf;
}

std::size_t ClippedSamples(const TSound& sound) {
  return static_cast<std::size_t>(std::count_if(sound.samples.begin(), sound.samples.end(),
                                                [](float s) { return std::abs(s) >= 32767.0f / 32768.0f; }));
}

void ApplyGain(TSound& sound, double db) {
  const float factor = static_cast<float>(std::pow(10.0, db / 20.0));
  for (float& s : sound.samples) s *= factor;
}

void LimitPeaks(TSound& sound, double ceilingDb) {
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
  const std::size_t n = sound.samples.size();
  std::vector<float> need(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::abs(sound.samples[i]);
    // With a ceiling of 0.9, a sample of 1.2 needs 0.75; samples at or under the ceiling need 1.
    need[i] = a > ceiling ? ceiling / a : 1.0f;
  }
  // The least gain within 5 ms, then averaged over 5 ms: the average of
  // values each no higher than a peak's own need stays under it.
  const std::size_t reach = std::max<std::size_t>(1, static_cast<std::size_t>(sound.rate * 0.005));
  std::vector<float> least(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The smallest need within reach either side, so the gain starts falling before a peak
    // arrives.
    const std::size_t from = i > reach ? i - reach : 0, to = std::min(n, i + reach + 1);
    least[i] = *std::min_element(need.begin() + static_cast<std::ptrdiff_t>(from),
                                 need.begin() + static_cast<std::ptrdiff_t>(to));
  }
  const std::size_t half = reach / 2;
  double sum = 0;
  std::size_t count = 0, lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i > half ? i - half : 0, to = std::min(n, i + half + 1);
    // hi and lo only move forward, so sum and count cover exactly from..to, half reach either side
    // of i.
    for (; hi < to; ++hi, ++count) sum += least[hi];
    for (; lo < from; ++lo, --count) sum -= least[lo];
    // The min with need[i] keeps this sample at or under the ceiling wherever the average is
    // higher.
    sound.samples[i] *= std::min(need[i], static_cast<float>(sum / static_cast<double>(count)));
  }
}

void Normalize(TSound& sound, double targetLufs, double ceilingDb, double maxLimitDb) {
  const double loudness = MaxMomentaryLoudness(sound);
  // Far below hearing is silence, however a float file happens to carry it;
  // raising it hundreds of decibels would overflow into infinities.
  if (!std::isfinite(loudness) || loudness < kInaudibleLufs) return;
  // Example: loudness -30 and target -16 give 14 dB; a -6 dB peak would reach +8, 9 dB over a -1
  // dB ceiling; with maxLimitDb 6 the gain drops to 11, leaving 6 dB for the limiter.
  double gain = targetLufs - loudness;
  const double over = PeakLevel(sound) + gain - ceilingDb;
  if (over > maxLimitDb) gain -= over - maxLimitDb;
  ApplyGain(sound, gain);
  if (over <= 0) return;
  LimitPeaks(sound, ceilingDb);
  // Limiting took a little loudness off; give back what the ceiling allows.
  const double lost = targetLufs - MaxMomentaryLoudness(sound);
  // Make-up gain only when the gain was not cut for maxLimitDb and more than 0.05 dB was lost;
  // limiting again keeps it under the ceiling.
  if (over < maxLimitDb && lost > 0.05) {
    ApplyGain(sound, lost);
    LimitPeaks(sound, ceilingDb);
  }
}

void FadeEnds(TSound& sound, double inSeconds, double outSeconds) {
  const std::size_t n = sound.samples.size();
  // Capped at the sound's length; a zero length skips its loop and so never divides by zero.
  const std::size_t fadeIn = std::min(n, static_cast<std::size_t>(inSeconds * sound.rate));
  const std::size_t fadeOut = std::min(n, static_cast<std::size_t>(outSeconds * sound.rate));
  // A four-sample fade-in multiplies by 0, 0.146, 0.5 and 0.854; the fade-out mirrors it, so the
  // last sample becomes 0.
  for (std::size_t i = 0; i < fadeIn; ++i)
    sound.samples[i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / fadeIn));
  for (std::size_t i = 0; i < fadeOut; ++i)
    sound.samples[n - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / fadeOut));
}

void TrimSilence(TSound& sound, double floorBelowPeakDb) {
  std::size_t frame = 0;
  const std::vector<double> powers = FramePowers(sound, frame);
  const double floor = SilenceFloor(powers, floorBelowPeakDb);
  auto loud = [&](double p) { return ToDb(p) > floor; };
  const auto first = std::find_if(powers.begin(), powers.end(), loud);
  if (first == powers.end()) {
    sound.samples.clear();
    return;
  }
  const auto last = std::find_if(powers.rbegin(), powers.rend(), loud);
  // A soft onset (an "h", a breathy vowel) starts below the floor, and a
  // word's last consonant fades out under it: keep a margin on both sides.
  const std::size_t leadIn = static_cast<std::size_t>(0.02 * sound.rate);
  const std::size_t tail = static_cast<std::size_t>(0.06 * sound.rate);
  const std::size_t firstSample = static_cast<std::size_t>(first - powers.begin()) * frame;
  // rend - last is one past the last loud frame's index; times frame, it is the sample after that
  // frame, possibly past the end, which the min below catches.
  const std::size_t endSample = static_cast<std::size_t>(powers.rend() - last) * frame;
  // With 441-sample frames at 44100 Hz, loud frames 3 to 10 give samples 1323 to 4851; 882 samples
  // of lead-in and 2646 of tail widen that to 441..7497, capped at the length.
  const std::size_t begin = firstSample > leadIn ? firstSample - leadIn : 0;
  const std::size_t end = std::min(sound.samples.size(), endSample + tail);
  sound.samples = std::vector<float>(sound.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                     sound.samples.begin() + static_cast<std::ptrdiff_t>(end));
  FadeEnds(sound, 0.005, 0.02);
}

double LongestInnerGap(const TSound& sound, double floorBelowPeakDb) {
  std::size_t frame = 0;
  const std::vector<double> powers = FramePowers(sound, frame);
  const double floor = SilenceFloor(powers, floorBelowPeakDb);
  std::size_t longest = 0, run = 0;
  bool started = false;
  for (double p : powers) {
    // A quiet run counts only when a loud frame follows an earlier one, so silence before the
    // first and after the last loud frame is no gap.
    if (ToDb(p) > floor) {
      if (started) longest = std::max(longest, run);
      started = true;
      run = 0;
    } else {
      ++run;
    }
  }
  // 25 quiet 441-sample frames at 44100 Hz give 0.25 s.
  return static_cast<double>(longest * frame) / sound.rate;
}

}  // namespace tamblo::content_tool
