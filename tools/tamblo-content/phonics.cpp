/*
 * Matches a word's letters to its phonemes and judges whether each puzzle kind teaches the sound
 * its gaps claim. Align splits the word into spellings from kSpellings by dynamic programming,
 * giving a TAlignment whose units pair a letter range with a phoneme range. The blend, vowel and
 * consonant verdicts read those units. SoundFailures picks the verdicts by table kind, and
 * PhonicsFailures adds lines for gaps that touch and prefixes each line with table/word.
 * ExplainPhonics prints the same reasoning for one word across every kind, ending with the
 * verdicts PhonicsFailures gives.
 */
#include "tools/tamblo-content/phonics.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "content/puzzle_gaps.h"

namespace tamblo::content_tool {
namespace {

// How letters may spell sounds: each spelling's ways, "|" between them, a
// way's phonemes separated by spaces, an empty way silent. Each "~" makes a
// way less likely, so "sh" as SH wins over "s" as SH and a silent "h".
struct TSpellingRule {
  std::string_view letters, ways;
};
// All letters here are lowercase, so a word holding any other character has no spelling for it and
// cannot be aligned.
constexpr TSpellingRule kSpellings[] = {
    // Single vowels.
    {"a", "AE|EY|AA|AH|AO|~EH|~IH|~ER|~~"},
    {"e", "EH|IY|AH|IH|~ER|~EY|~Y|~"},
    {"i", "IH|AY|IY|AH|~ER|~Y|~AY AH|~~"},
    {"o", "AA|OW|AO|AH|UW|~UH|~ER|~W AH|~AW|~~"},
    {"u", "AH|UW|Y UW|UH|~Y UH|~Y AH|~W|~IH|~ER|~EH|~~"},
    {"y", "Y|IY|AY|IH|~AH|~ER|~~"},
    // Single consonants.
    {"b", "B|~"}, {"c", "K|S|~CH|~SH|~"}, {"d", "D|~T|~JH"}, {"f", "F|~V"}, {"g", "G|JH|~ZH|~"},
    {"h", "HH|~"}, {"j", "JH|~Y|~HH"}, {"k", "K|~"}, {"l", "L|~"}, {"m", "M|~AH M"}, {"n", "N|NG"},
    {"p", "P|~"}, {"q", "K"}, {"r", "R|ER"}, {"s", "S|Z|~SH|~ZH|~"}, {"t", "T|~CH|~SH|~D|~"}, {"v", "V"},
    {"w", "W|~"}, {"x", "K S|G Z|Z|~K SH"}, {"z", "Z|~S|~ZH"},
    // Doubled consonants, one sound.
    {"bb", "B"}, {"cc", "K|K S"}, {"dd", "D"}, {"ff", "F"}, {"gg", "G|~G JH"}, {"ll", "L"}, {"mm", "M"},
    {"nn", "N"}, {"pp", "P"}, {"rr", "R"}, {"ss", "S|~Z|~SH"}, {"tt", "T"}, {"zz", "Z"},
    // Consonant digraphs and their kin.
    {"ch", "CH|K|~SH"}, {"sh", "SH"}, {"th", "TH|DH|~T"}, {"ph", "F|~P"}, {"wh", "W|HH W|~HH"},
    {"ck", "K"}, {"ng", "NG|NG G"}, {"gh", "G|~F|~"},
    {"tch", "CH"}, {"dge", "JH"}, {"qu", "K W|~K"}, {"le", "AH L"}, {"ti", "SH|~CH"}, {"ci", "SH"},
    {"si", "ZH|~SH"}, {"sc", "S|~SH"},
    // Vowel teams.
    {"ai", "EY|~EH|~AY"}, {"ay", "EY|~IY"}, {"au", "AO|AA|~AE"}, {"aw", "AO|AA"}, {"ea", "IY|EH|~EY|~IH"},
    {"ee", "IY"}, {"ei", "EY|IY|~AY"}, {"ey", "EY|IY"}, {"eu", "UW|Y UW"}, {"ew", "UW|Y UW|~OW"},
    {"ie", "IY|AY|~IH|~AY AH"}, {"oa", "OW|~AO"}, {"oe", "OW|~UW"}, {"oi", "OY"}, {"oy", "OY"},
    {"oo", "UW|UH|~AH|~AO"}, {"ou", "AW|UW|AH|~OW|~AO|~UH"}, {"ow", "OW|AW"}, {"ue", "UW|Y UW"},
    {"ui", "UW|~IH"}, {"igh", "AY"}, {"eigh", "EY"}, {"augh", "AO|AA"}, {"ough", "AO|OW|UW|AW|AH F|AO F"},
    // A vowel and the r heard inside it.
    {"er", "ER"}, {"ir", "ER"}, {"ur", "ER"}, {"yr", "ER"}, {"ear", "ER|IH R|EH R"}, {"or", "ER|AO R"},
    {"ar", "ER|AA R"}, {"our", "AW ER|AO R|ER|AW R"},
};

// "K|S|~CH" as its ways.
std::vector<std::string_view> Ways(std::string_view text) {
  // "K|S|~CH" gives "K", "S", "~CH". "B|~" gives "B" and "~", and text without a bar gives one
  // way. The results view the constant text.
  std::vector<std::string_view> ways;
  for (;;) {
    const std::size_t bar = text.find('|');
    ways.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return ways;
    text.remove_prefix(bar + 1);
  }
}

struct TWay {
  TPhones phones;
  int cost = 0;
};
struct TSpelling {
  std::string letters;
  std::vector<TWay> ways;
};

const std::vector<TSpelling>& Spellings() {
  // Built once, on first use.
  static const std::vector<TSpelling> spellings = [] {
    std::vector<TSpelling> all;
    for (const TSpellingRule& rule : kSpellings) {
      TSpelling spelling{std::string(rule.letters), {}};
      for (std::string_view way : Ways(rule.ways)) {
        // Every spelling costs the same, so fewer, longer ones win a tie.
        int cost = 2;
        // Each "~" adds 2 to the cost: "AE" costs 2, "~EH" costs 4, and "~~" is silent at 6. So
        // "sh" as SH costs 2, while "s" as SH (4) plus a silent "h" (4) costs 8.
        while (way.starts_with('~')) {
          way.remove_prefix(1);
          cost += 2;
        }
        spelling.ways.push_back({PhonesFromText(way), cost});
      }
      all.push_back(std::move(spelling));
    }
    return all;
  }();
  return spellings;
}


// The sound each blend of the list teaches: two consonants, or one sound
// for a digraph (any of those listed).
struct TBlendSound {
  std::string_view blend;
  // For a digraph, first and second are alternative single sounds (th as TH or DH), and an empty
  // second means there is no alternative. For a blend they are the two sounds heard in order.
  bool digraph;
  std::string_view first, second;
};
constexpr TBlendSound kBlendSounds[] = {
    {"bl", false, "B", "L"}, {"cl", false, "K", "L"}, {"fl", false, "F", "L"}, {"gl", false, "G", "L"},
    {"pl", false, "P", "L"}, {"sl", false, "S", "L"}, {"br", false, "B", "R"}, {"cr", false, "K", "R"},
    {"dr", false, "D", "R"}, {"fr", false, "F", "R"}, {"gr", false, "G", "R"}, {"pr", false, "P", "R"},
    {"tr", false, "T", "R"}, {"sk", false, "S", "K"}, {"sm", false, "S", "M"}, {"sn", false, "S", "N"},
    {"sp", false, "S", "P"}, {"st", false, "S", "T"}, {"sw", false, "S", "W"}, {"sc", false, "S", "K"},
    {"wr", true, "R", ""},   {"ch", true, "CH", ""},  {"sh", true, "SH", ""},  {"th", true, "TH", "DH"},
    {"wh", true, "W", ""},   {"ph", true, "F", ""},   {"ck", true, "K", ""},
};

// A piece missing from kBlendSounds throws std::logic_error out through BlendVerdict.
const TBlendSound& BlendSound(std::string_view blend) {
  for (const TBlendSound& sound : kBlendSounds)
    if (sound.blend == blend) return sound;
  throw std::logic_error("no sound for the blend " + std::string(blend));
}

// Each letter's own sound when it stands for itself in a consonant puzzle.
// A soft c or g is not: a child who hears the s of "dice" or the j of
// "giraffe" and picks that block is told it is wrong.
const std::map<char, std::vector<TPhones>>& UsualSounds() {
  // 'r' and 'x' accept two ways each. There are no vowels, so at() on this map throws
  // std::out_of_range for any letter not listed.
  static const std::map<char, std::vector<TPhones>> sounds = [] {
    std::map<char, std::vector<TPhones>> all;
    const std::pair<char, std::string_view> table[] = {
        {'b', "B"}, {'c', "K"}, {'d', "D"}, {'f', "F"}, {'g', "G"},    {'h', "HH"}, {'j', "JH"},
        {'k', "K"}, {'l', "L"},   {'m', "M"}, {'n', "N"}, {'p', "P"},    {'q', "K"},  {'r', "R|ER"},
        {'s', "S"}, {'t', "T"},   {'v', "V"}, {'w', "W"}, {'x', "K S|G Z"}, {'z', "Z"},
    };
    for (const auto& [letter, ways] : table)
      for (std::string_view way : Ways(ways)) all[letter].push_back(PhonesFromText(way));
    return all;
  }();
  return sounds;
}

// 'x' gives "K S or G Z".
std::string UsualText(char letter) {
  std::string text;
  for (const TPhones& way : UsualSounds().at(letter)) text += (text.empty() ? "" : " or ") + PhonesText(way);
  return text;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One way of saying the word, as the failure lines show it.
std::string Heard(const TPhones& phones, bool fromSynthesizer) {
  return "(" + PhonesText(phones) + (fromSynthesizer ? ", from espeak-ng" : "") + ")";
}

// Empty when the gap is heard as the list says; otherwise the reason.
std::string BlendVerdict(const TAlignment& a, const content::TGap& gap) {
  const TBlendSound& sound = BlendSound(gap.piece);
  const std::size_t at = gap.at;
  if (sound.digraph) {
    // The letters of the pair, with whatever spelling they share, as one sound.
    TPhones phones;
    // Collects the phonemes of every unit that overlaps letters at and at+1, so "sh" aligned as
    // one unit gives SH. The same letters split as t=T and h=HH give two phonemes and fail.
    for (const TSpelledSound& unit : a.units)
      if (unit.from < at + 2 && unit.to > at)
        for (const std::string& phone : a.PhonesOf(unit)) phones.push_back(phone);
    // Passes only with exactly one phoneme that is one of the listed sounds.
    if (phones.size() == 1 && (phones[0] == sound.first || phones[0] == sound.second)) return {};
    return Quoted(gap.piece) + " is not heard as " + std::string(sound.first) +
           (sound.second.empty() ? "" : " or " + std::string(sound.second));
  }
  const TSpelledSound& first = a.UnitOf(at);
  const TSpelledSound& second = a.UnitOf(at + 1);
  const TPhones firstPhones = a.PhonesOf(first), secondPhones = a.PhonesOf(second);
  // Two spellings side by side, so nothing is said between their sounds.
  if (first.to == at + 1 && second.from == at + 1 && !firstPhones.empty() && !secondPhones.empty() &&
      firstPhones.back() == sound.first && secondPhones.front() == sound.second)
    return {};
  return Quoted(gap.piece) + " is not heard as a blend";
}

// The letter must be its own unit, alone or doubled as in "tt", and heard as one of its usual
// ways. Otherwise the exceptions below apply. In "dice" the c unit is S, giving "\"c\" is heard as
// S, not K".
std::string ConsonantVerdict(const TAlignment& a, std::string_view word, std::size_t at) {
  const char letter = word[at];
  const TSpelledSound& unit = a.UnitOf(at);
  const std::string letters(word.substr(unit.from, unit.to - unit.from));
  const TPhones phones = a.PhonesOf(unit);
  const std::vector<TPhones>& usual = UsualSounds().at(letter);
  const bool alone = std::all_of(letters.begin(), letters.end(), [&](char c) { return c == letter; });
  if (alone && std::find(usual.begin(), usual.end(), phones) != usual.end()) return {};
  // An r heard inside its vowel, as in "bird", is still heard.
  if (letter == 'r' && std::any_of(phones.begin(), phones.end(), [](const std::string& p) {
        return p == "R" || p == "ER";
      }))
    return {};
  // The letter here may be either c or k.
  if (letters == "ck" && phones == TPhones{"K"}) return {};
  if (letters == "qu" && !phones.empty() && phones.front() == "K") return {};
  if (letters == "le" && !phones.empty() && phones.back() == "L") return {};
  const std::string name = Quoted(std::string(1, letter));
  if (phones.empty()) return name + " is silent";
  if (!alone)
    return name + " is part of " + Quoted(letters) + ", heard as " + PhonesText(phones) + ", not " +
           UsualText(letter);
  return name + " is heard as " + PhonesText(phones) + ", not " + UsualText(letter);
}

struct TVowelSound {
  char letter;
  std::string_view shortSounds, longSounds;
};
// Each string may list several phonemes, and any one of them counts: short o is AA or AO, long y
// is AY or IY.
constexpr TVowelSound kVowelSounds[] = {
    {'a', "AE", "EY"}, {'e', "EH", "IY"}, {'i', "IH", "AY"}, {'o', "AA AO", "OW"}, {'u', "AH", "UW"},
    {'y', "IH", "AY IY"},
};

const TVowelSound* VowelSound(char letter) {
  for (const TVowelSound& v : kVowelSounds)
    if (v.letter == letter) return &v;
  return nullptr;
}

// True when any phoneme of the unit holding `at` is expected. In "meat" the unit "ea" is IY, so at
// the e it is a long e, while at the a it is not a long a, EY.
bool HasVowelSound(const TAlignment& a, const TVowelSound& sound, std::size_t at, bool isLong) {
  const TPhones expected = PhonesFromText(isLong ? sound.longSounds : sound.shortSounds);
  const TPhones phones = a.PhonesOf(a.UnitOf(at));
  return std::any_of(phones.begin(), phones.end(), [&](const std::string& phone) {
    return std::find(expected.begin(), expected.end(), phone) != expected.end();
  });
}

std::string Letters(std::string_view word, const TSpelledSound& unit) {
  return std::string(word.substr(unit.from, unit.to - unit.from));
}

// A vowel whose r closes its syllable ("horse", "bear", "door", "fire") is
// heard as neither short nor long, however the r is spelled; an r that
// opens the next syllable ("zero", "carrot") leaves the vowel alone.
bool RControlled(const TAlignment& a, std::size_t at) {
  // First, whether the vowel's own unit holds an R or ER.
  const TSpelledSound& unit = a.UnitOf(at);
  const TPhones& phones = a.phones;
  for (std::size_t i = unit.phoneFrom; i < unit.phoneTo; ++i)
    if (phones[i] == "R" || phones[i] == "ER") return true;
  const std::size_t next = unit.phoneTo;
  // A silent unit never counts through the phoneme after it.
  if (unit.phoneFrom == next || next >= phones.size()) return false;
  if (phones[next] == "ER") return true;
  // An R followed by a vowel phoneme starts the next syllable; an R at the end of the word or
  // before a consonant closes this one.
  return phones[next] == "R" && (next + 1 >= phones.size() || !IsVowelPhone(phones[next + 1]));
}

// Why the vowel at `at` is not taught as short (or long); empty when it is.
// Its sound must be the one taught, free of an r, and carry the word's main
// stress: the schwa of "cactus" or the unstressed "ey" of "monkey" is heard
// as neither.
std::string VowelVerdict(const TAlignment& a, std::string_view word, std::size_t at, bool isLong,
                         const TPronunciation& p) {
  // Checks run in order: not a vowel, r-controlled, wrong sound, stress unknown, stress.
  // p.stressed indexes the phonemes. For short u in "cactus", the u is AH but the stress falls on
  // the a, giving "\"u\" is not the stressed vowel, c[a]ctus is".
  const char letter = word[at];
  const TVowelSound* sound = VowelSound(letter);
  const std::string name = Quoted(std::string(1, letter));
  const char* kind = isLong ? "long" : "short";
  if (!sound) return name + " is not a vowel";
  const TSpelledSound& unit = a.UnitOf(at);
  if (RControlled(a, at)) return name + " is said with its r, neither short nor long";
  if (!HasVowelSound(a, *sound, at, isLong)) {
    std::string expected;
    for (const std::string& phone : PhonesFromText(isLong ? sound->longSounds : sound->shortSounds))
      expected += (expected.empty() ? "" : " or ") + phone;
    return name + " is not heard as a " + kind + " " + std::string(1, letter) + ", " + expected;
  }
  if (!p.stressed) return "the stress of the word is not known: " + p.stressError;
  if (*p.stressed >= unit.phoneFrom && *p.stressed < unit.phoneTo) return {};
  for (const TSpelledSound& other : a.units)
    if (*p.stressed >= other.phoneFrom && *p.stressed < other.phoneTo)
      return name + " is not the stressed vowel, " + std::string(word.substr(0, other.from)) + "[" +
             Letters(word, other) + "]" + std::string(word.substr(other.to)) + " is";
  return name + " is not the stressed vowel";
}

// Pairs of gaps some puzzle of this kind cuts side by side.
std::vector<std::string> TouchingGaps(TTableKind kind, std::string_view word) {
  // Blend puzzles have one cut and consonant puzzles every cut; other kinds have none, so they
  // give no lines.
  std::vector<content::TGapCut> cuts;
  if (kind == TTableKind::Blend)
    cuts.push_back(content::CutBlendGaps(word));
  else if (kind == TTableKind::Conson)
    cuts = content::AllConsonantCuts(word);
  std::vector<std::string> lines;
  for (const content::TGapCut& cut : cuts) {
    std::vector<content::TGap> gaps = cut.gaps;
    std::sort(gaps.begin(), gaps.end(), [](const content::TGap& x, const content::TGap& y) { return x.at < y.at; });
    for (std::size_t i = 1; i < gaps.size(); ++i) {
      // Gaps touch when the earlier gap ends exactly where the next one begins: a two-letter gap
      // at 0 and a gap at 2.
      if (gaps[i - 1].at + gaps[i - 1].piece.size() != gaps[i].at) continue;
      const std::string line = Quoted(gaps[i - 1].piece) + " and " + Quoted(gaps[i].piece) +
                               " are gaps side by side (" + cut.shown + ")";
      // The same pair may touch in several cuts; one line is enough.
      const std::string pair = Quoted(gaps[i - 1].piece) + " and " + Quoted(gaps[i].piece);
      if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(pair); }))
        lines.push_back(line);
    }
  }
  return lines;
}

// Positions of the consonants some consonant puzzle cuts out of the word.
std::vector<std::size_t> ConsonantGapPositions(std::string_view word) {
  // The set merges positions shared by several cuts and keeps them in order.
  std::set<std::size_t> positions;
  for (const content::TGapCut& cut : content::AllConsonantCuts(word))
    for (const content::TGap& gap : cut.gaps) positions.insert(gap.at);
  return {positions.begin(), positions.end()};
}

// The sounds the word gets wrong, without the phonemes.
std::vector<std::string> SoundFailures(TTableKind kind, const TWordRecord& r, const TPronunciation& p) {
  const std::optional<TAlignment> a = Align(r.word, p.phones);
  // One line stands in for every verdict when the word cannot be aligned.
  if (!a) return {"its letters cannot be matched to its sounds"};
  std::vector<std::string> failures;
  const auto add = [&](const std::string& why) {
    if (!why.empty()) failures.push_back(why);
  };
  switch (kind) {
    case TTableKind::Blend:
      for (const content::TGap& gap : content::CutBlendGaps(r.word).gaps) add(BlendVerdict(*a, gap));
      break;
    case TTableKind::SVowel:
    case TTableKind::LVowel:
      // Only the first "_" of the blank is judged; a blank without one, or past the end of the
      // word, is skipped.
      if (const std::size_t at = r.blank.find('_'); at != std::string::npos && at < r.word.size())
        add(VowelVerdict(*a, r.word, at, kind == TTableKind::LVowel, p));
      break;
    case TTableKind::Conson:
      for (std::size_t at : ConsonantGapPositions(r.word)) add(ConsonantVerdict(*a, r.word, at));
      break;
    case TTableKind::SndFx:
      break;
  }
  return failures;
}

}  // namespace

// Align's units cover every letter from 0 to the word's length, so only a position at or past the
// end throws.
const TSpelledSound& TAlignment::UnitOf(std::size_t letter) const {
  for (const TSpelledSound& unit : units)
    if (unit.from <= letter && letter < unit.to) return unit;
  throw std::out_of_range("no spelling covers letter " + std::to_string(letter));
}

// A copy of the unit's phoneme range, empty for a silent unit.
TPhones TAlignment::PhonesOf(const TSpelledSound& unit) const {
  return TPhones(phones.begin() + static_cast<std::ptrdiff_t>(unit.phoneFrom),
                 phones.begin() + static_cast<std::ptrdiff_t>(unit.phoneTo));
}

// best[i][j] holds the cheapest cost of spelling the first i letters as the first j phonemes, and
// the unit that got there. Every reachable state is extended by every spelling that matches at
// letter i and every way that matches at phoneme j. Work grows with letters times phonemes times
// spellings.
std::optional<TAlignment> Align(std::string_view word, const TPhones& phones) {
  // Cheapest spelling of the first i letters as the first j phonemes.
  const std::size_t n = word.size(), m = phones.size();
  constexpr int kNever = std::numeric_limits<int>::max();
  struct TStep {
    int cost = kNever;
    TSpelledSound last;
  };
  std::vector<std::vector<TStep>> best(n + 1, std::vector<TStep>(m + 1));
  best[0][0].cost = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= m; ++j) {
      if (best[i][j].cost == kNever) continue;
      for (const TSpelling& spelling : Spellings()) {
        if (word.substr(i, spelling.letters.size()) != spelling.letters) continue;
        for (const TWay& way : spelling.ways) {
          // The way must fit in the phonemes that remain and match them exactly.
          if (j + way.phones.size() > m || !std::equal(way.phones.begin(), way.phones.end(), phones.begin() + static_cast<std::ptrdiff_t>(j)))
            continue;
          TStep& next = best[i + spelling.letters.size()][j + way.phones.size()];
          const int cost = best[i][j].cost + way.cost;
          // Strict "<" keeps the first candidate found among equal costs: the earlier state,
          // spelling and way.
          if (cost < next.cost) next = {cost, {i, i + spelling.letters.size(), j, j + way.phones.size()}};
        }
      }
    }
  // Either some letter has no spelling, or no combination of ways yields exactly these phonemes.
  if (best[n][m].cost == kNever) return std::nullopt;
  TAlignment alignment{phones, {}};
  // Each unit leads back to the state before it. Inserting at the front puts units in word order,
  // and every unit spans at least one letter, so the walk ends at letter 0.
  for (std::size_t i = n, j = m; i > 0;) {
    const TSpelledSound unit = best[i][j].last;
    alignment.units.insert(alignment.units.begin(), unit);
    i = unit.from;
    j = unit.phoneFrom;
  }
  return alignment;
}

std::vector<std::string> PhonicsFailures(TTableKind kind, const TWordRecord& record,
                                         const TPronunciation& pronunciation) {
  // Lines start like "Blend/ship: ".
  const std::string prefix = std::string(TableName(kind)) + "/" + record.word + ": ";
  std::vector<std::string> lines;
  // Gaps that touch are reported even when the word has no pronunciation.
  for (const std::string& touching : TouchingGaps(kind, record.word)) lines.push_back(prefix + touching);
  if (pronunciation.phones.empty()) {
    lines.push_back(prefix + "has no pronunciation: " + pronunciation.error);
    return lines;
  }
  // Each sound failure ends with the phonemes heard and where they came from.
  for (const std::string& failure : SoundFailures(kind, record, pronunciation))
    lines.push_back(prefix + failure + " " + Heard(pronunciation.phones, pronunciation.fromSynthesizer));
  return lines;
}

// Prints where the phonemes came from, the alignment, the stressed spelling and each kind's
// reasoning, then the verdicts of PhonicsFailures that the check itself gives.
std::string ExplainPhonics(std::string_view word, const TPronunciation& pronunciation) {
  std::ostringstream out;
  out << word << ": ";
  if (pronunciation.phones.empty()) {
    out << "no pronunciation: " << pronunciation.error << "\n";
    return out.str();
  }
  out << (pronunciation.fromSynthesizer ? "not in the dictionary; phonemes from espeak-ng"
                                        : "phonemes from the pronouncing dictionary")
      << "\n";
  const std::string w(word);
  out << "\n  said " << PhonesText(pronunciation.phones) << "\n";
  const std::optional<TAlignment> a = Align(word, pronunciation.phones);
  if (!a) {
    out << "    its letters cannot be matched to these sounds\n";
  } else {
    out << "    spelled";
    for (const TSpelledSound& unit : a->units) {
      const TPhones phones = a->PhonesOf(unit);
      out << "  " << Letters(word, unit) << "=" << (phones.empty() ? "(silent)" : PhonesText(phones));
    }
    out << "\n";
    if (!pronunciation.stressed) {
      out << "    stress not known: " << pronunciation.stressError << "\n";
    } else {
      for (const TSpelledSound& unit : a->units)
        if (*pronunciation.stressed >= unit.phoneFrom && *pronunciation.stressed < unit.phoneTo)
          out << "    stressed " << Letters(word, unit) << "=" << a->phones[*pronunciation.stressed] << "\n";
    }
    // An empty reason means the gap is heard.
    const auto verdict = [](const std::string& why) { return why.empty() ? std::string("heard") : why; };
    const content::TGapCut blends = content::CutBlendGaps(word);
    if (blends.gaps.empty()) {
      out << "    Blend: holds no blend of the list\n";
    } else {
      out << "    Blend: cuts " << blends.shown << "\n";
      for (const content::TGap& gap : blends.gaps)
        out << "      " << Quoted(gap.piece) << ": " << verdict(BlendVerdict(*a, gap)) << "\n";
    }
    for (std::size_t at = 0; at < w.size(); ++at) {
      const TVowelSound* sound = VowelSound(w[at]);
      // y is left out of the per-vowel lines, as it is from the vowel verdicts below.
      if (!sound || w[at] == 'y') continue;
      std::string blank = w;
      blank[at] = '_';
      const bool shortSound = HasVowelSound(*a, *sound, at, false);
      const bool longSound = HasVowelSound(*a, *sound, at, true);
      // A vowel is judged as long whenever it is not heard short, so a vowel heard as neither is
      // judged against its long sound.
      const std::string why = VowelVerdict(*a, word, at, !shortSound, pronunciation);
      const TPhones heard = a->PhonesOf(a->UnitOf(at));
      out << "    vowel " << blank << ": ";
      if (why.empty())
        out << (shortSound ? "a short " : "a long ") << w[at] << (shortSound ? " (SVowel)" : " (LVowel)");
      else
        out << "neither short nor long " << w[at] << ", heard as "
            << (heard.empty() ? std::string("nothing") : PhonesText(heard))
            << (shortSound || longSound || RControlled(*a, at) ? ": " + why : "");
      out << "\n";
    }
    const std::vector<std::size_t> consonants = ConsonantGapPositions(word);
    if (consonants.empty()) {
      out << "    Conson: no consonant to cut\n";
    } else {
      out << "    Conson: may cut";
      for (std::size_t at : consonants) out << " " << w[at];
      out << "\n";
      for (std::size_t at : consonants)
        out << "      " << Quoted(std::string(1, w[at])) << ": " << verdict(ConsonantVerdict(*a, word, at)) << "\n";
    }
  }
  out << "\n  verdict:\n";
  // Word, blank, letter and usable, in that order. Blend and Conson ignore blank and letter.
  TWordRecord record{w, {}, {}, true};
  const auto report = [&](TTableKind kind, const TWordRecord& r) {
    const std::vector<std::string> failures = PhonicsFailures(kind, r, pronunciation);
    out << "    " << TableName(kind) << ": " << (failures.empty() ? "passes" : "fails") << "\n";
    for (const std::string& failure : failures) out << "      " << failure << "\n";
  };
  // Blend and Conson verdicts appear only when the word has something to cut.
  if (!content::CutBlendGaps(word).gaps.empty()) report(TTableKind::Blend, record);
  for (TTableKind kind : {TTableKind::SVowel, TTableKind::LVowel}) {
    std::string passes;
    for (std::size_t at = 0; at < w.size(); ++at) {
      // Every a, e, i, o and u is tried as the blank for each vowel kind; passing blanks are
      // listed, as in "passes as c_t".
      if (std::string_view("aeiou").find(w[at]) == std::string_view::npos) continue;
      TWordRecord vowel{w, w, std::string(1, w[at]), true};
      vowel.blank[at] = '_';
      if (PhonicsFailures(kind, vowel, pronunciation).empty()) passes += " " + vowel.blank;
    }
    out << "    " << TableName(kind) << ": "
        << (passes.empty() ? std::string("no vowel is heard ") + (kind == TTableKind::LVowel ? "long" : "short")
                           : "passes as" + passes)
        << "\n";
  }
  if (!ConsonantGapPositions(word).empty()) report(TTableKind::Conson, record);
  return out.str();
}

}  // namespace tamblo::content_tool
