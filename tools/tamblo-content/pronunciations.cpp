#include "tools/tamblo-content/pronunciations.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tools/tamblo-content/run_program.h"

namespace tamblo::content_tool {
namespace {

namespace fs = std::filesystem;

// espeak-ng's IPA symbols and the phonemes they stand for, longer symbols
// first. American English, as the dictionary is.
constexpr std::pair<std::string_view, std::string_view> kIpa[] = {
    {"tʃ", "CH"}, {"dʒ", "JH"}, {"eɪ", "EY"}, {"aɪ", "AY"}, {"ɔɪ", "OY"}, {"aʊ", "AW"}, {"oʊ", "OW"},
    {"əʊ", "OW"}, {"ɜːɹ", "ER"}, {"ɜː", "ER"}, {"ɜ", "ER"}, {"ɝ", "ER"}, {"ɚ", "ER"}, {"eə", "EH R"},
    {"ɪə", "IH R"}, {"ʊə", "UH R"}, {"p", "P"}, {"b", "B"}, {"t", "T"}, {"d", "D"}, {"k", "K"},
    {"ɡ", "G"}, {"g", "G"}, {"f", "F"}, {"v", "V"}, {"θ", "TH"}, {"ð", "DH"}, {"s", "S"}, {"z", "Z"},
    {"ʃ", "SH"}, {"ʒ", "ZH"}, {"h", "HH"}, {"m", "M"}, {"n", "N"}, {"ŋ", "NG"}, {"l", "L"}, {"ɹ", "R"},
    {"r", "R"}, {"w", "W"}, {"j", "Y"},
    // A glottal stop or a flap stands for a t between vowels.
    {"ʔ", "T"}, {"ɾ", "T"}, {"æ", "AE"}, {"ɛ", "EH"}, {"ɪ", "IH"}, {"ᵻ", "IH"}, {"i", "IY"}, {"ɑ", "AA"},
    {"ɒ", "AA"}, {"ɔ", "AO"}, {"ʌ", "AH"}, {"ə", "AH"}, {"ɐ", "AH"}, {"a", "AE"}, {"e", "EH"},
    {"ʊ", "UH"}, {"u", "UW"}, {"o", "OW"}, {"x", "K"},
};
// Marks of stress, length and pauses, which the dictionary does not write.
constexpr std::string_view kIgnored[] = {"ˈ", "ˌ", "ː", " ", "\n", "_", "-"};
constexpr std::string_view kSyllabic = "\xCC\xA9";  // U+0329 under a consonant

constexpr std::string_view kMainStress = "ˈ";

std::size_t VowelCount(const TPhones& phones) {
  return static_cast<std::size_t>(std::count_if(phones.begin(), phones.end(), [](const std::string& p) {
    return IsVowelPhone(p);
  }));
}

// The dictionary's phone that stands where espeak-ng stressed its own: the
// two may differ ("camera" K AE M ER AH against K AE M R AH), so they are
// matched by the fewest edits, a vowel only ever standing for a vowel.
std::optional<std::size_t> CarryStress(const TPhones& from, std::size_t stressed, const TPhones& to) {
  const std::size_t n = from.size(), m = to.size();
  const auto swap = [&](std::size_t i, std::size_t j) {
    if (from[i] == to[j]) return 0;
    return IsVowelPhone(from[i]) == IsVowelPhone(to[j]) ? 1 : 3;
  };
  std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + swap(i - 1, j - 1)});
  for (std::size_t i = n, j = m; i > 0 && j > 0;) {
    if (cost[i][j] == cost[i - 1][j - 1] + swap(i - 1, j - 1)) {
      if (i - 1 == stressed)
        return IsVowelPhone(to[j - 1]) ? std::optional<std::size_t>(j - 1) : std::nullopt;
      --i;
      --j;
    } else if (cost[i][j] == cost[i - 1][j] + 1) {
      if (i - 1 == stressed) return std::nullopt;
      --i;
    } else {
      --j;
    }
  }
  return std::nullopt;
}

// espeak-ng's IPA for the word; empty, with `why` said, when it fails.
std::string AskEspeak(std::string_view word, std::string& why) {
  TScratchDir scratch("tamblo-phonemes");
  const TRun run = RunProgram({"espeak-ng", "-q", "--ipa", "-v", "en-us", std::string(word)},
                              scratch.Path() / "errors");
  if (!run.started) {
    why = "espeak-ng could not be started: " + run.why;
    return {};
  }
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    why = "espeak-ng failed: " + LastLine(ReadText(scratch.Path() / "errors"));
    return {};
  }
  if (run.out.empty()) why = "espeak-ng said nothing";
  return run.out;
}

}  // namespace

bool IsVowelPhone(std::string_view phone) {
  static constexpr std::string_view kVowels[] = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                                 "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
  return std::find(std::begin(kVowels), std::end(kVowels), phone) != std::end(kVowels);
}

TPronouncingDictionary::TPronouncingDictionary(const fs::path& file) {
  std::ifstream in(file);
  if (!in)
    throw std::runtime_error("cannot read the pronouncing dictionary " + file.string() + ": " +
                             std::strerror(errno) + " (scripts/setup installs it)");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    std::string word = line.substr(0, space);
    // "word(2)": a rarer way of saying the same word, kept only while the
    // word's own line has not been read.
    const std::size_t paren = word.find('(');
    const bool rarer = paren != std::string::npos && paren > 0;
    if (rarer) word.resize(paren);
    TPhones phones = PhonesFromText(std::string_view(line).substr(space + 1));
    if (phones.empty()) continue;
    if (!rarer)
      words_[word] = std::move(phones);
    else
      words_.try_emplace(word, std::move(phones));
  }
  if (words_.empty()) throw std::runtime_error("the pronouncing dictionary " + file.string() + " holds no words");
}

const TPhones* TPronouncingDictionary::Find(std::string_view word) const {
  const auto found = words_.find(std::string(word));
  return found == words_.end() ? nullptr : &found->second;
}

const TPronouncingDictionary& InstalledDictionary() {
  static const TPronouncingDictionary dictionary;
  return dictionary;
}

TIpaPhones PhonesFromIpa(std::string_view ipa) {
  TPhones phones;
  // Where the main stress mark stood; the vowel at or after it is stressed.
  std::optional<std::size_t> mark;
  std::size_t at = 0;
  while (at < ipa.size()) {
    bool matched = false;
    if (ipa.substr(at).starts_with(kSyllabic)) {
      // "n̩" is a vowel and its consonant, as the dictionary writes "AH N".
      if (!phones.empty()) phones.insert(phones.end() - 1, "AH");
      at += kSyllabic.size();
      continue;
    }
    if (ipa.substr(at).starts_with(kMainStress)) {
      if (!mark) mark = phones.size();
      at += kMainStress.size();
      continue;
    }
    for (std::string_view ignored : kIgnored)
      if (ipa.substr(at).starts_with(ignored)) {
        at += ignored.size();
        matched = true;
        break;
      }
    if (matched) continue;
    for (const auto& [symbol, sound] : kIpa) {
      if (!ipa.substr(at).starts_with(symbol)) continue;
      for (const std::string& phone : PhonesFromText(sound)) phones.push_back(phone);
      at += symbol.size();
      matched = true;
      break;
    }
    if (!matched) return {};
  }
  TIpaPhones result{std::move(phones), std::nullopt};
  // A word of one vowel needs no mark to be stressed on it.
  if (!mark && VowelCount(result.phones) == 1) mark = 0;
  if (mark)
    for (std::size_t i = *mark; i < result.phones.size() && !result.stressed; ++i)
      if (IsVowelPhone(result.phones[i])) result.stressed = i;
  return result;
}

TPronunciation Pronounce(std::string_view word, const TPronouncingDictionary& dictionary, TStress stress) {
  TPronunciation result;
  const TPhones* known = dictionary.Find(word);
  if (known) {
    result.phones = *known;
    if (stress == TStress::Skip) return result;
    if (VowelCount(result.phones) == 1) {
      result.stressed = static_cast<std::size_t>(
          std::find_if(result.phones.begin(), result.phones.end(), [](const std::string& p) { return IsVowelPhone(p); }) -
          result.phones.begin());
      return result;
    }
  } else {
    result.fromSynthesizer = true;
  }
  // Only plain lower-case words reach here; the check refuses the rest first.
  for (char c : word)
    if (c < 'a' || c > 'z') {
      (known ? result.stressError : result.error) = "not a word of the letters a to z";
      return result;
    }
  std::string why;
  const std::string ipa = AskEspeak(word, why);
  const TIpaPhones said = ipa.empty() ? TIpaPhones{} : PhonesFromIpa(ipa);
  if (!ipa.empty() && said.phones.empty())
    why = "espeak-ng's phonemes \"" + LastLine(ipa) + "\" could not be read";
  else if (!said.phones.empty() && !said.stressed)
    why = "espeak-ng marks no stress in \"" + LastLine(ipa) + "\"";
  if (!known) {
    if (said.phones.empty()) {
      result.error = why;
      return result;
    }
    result.phones = said.phones;
    if (stress == TStress::Find) {
      result.stressed = said.stressed;
      result.stressError = why;
    }
    return result;
  }
  if (said.stressed) {
    result.stressed = CarryStress(said.phones, *said.stressed, result.phones);
    if (!result.stressed)
      why = "espeak-ng's stressed vowel in \"" + LastLine(ipa) + "\" has no counterpart in " +
            PhonesText(result.phones);
  }
  if (!result.stressed) result.stressError = why;
  return result;
}

TPhones PhonesFromText(std::string_view text) {
  TPhones phones;
  std::istringstream in{std::string(text)};
  std::string phone;
  while (in >> phone) phones.push_back(phone);
  return phones;
}

std::string PhonesText(const TPhones& phones) {
  std::string text;
  for (const std::string& phone : phones) text += (text.empty() ? "" : " ") + phone;
  return text;
}

}  // namespace tamblo::content_tool
