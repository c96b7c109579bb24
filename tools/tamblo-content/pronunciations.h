#pragma once
// How words are said, as phonemes of the pronouncing dictionary's set (AA AE
// AH ... ZH): from the dictionary Debian ships for its offline speech
// recogniser, and from the espeak-ng synthesizer for a word the dictionary
// lacks. The dictionary writes no stress, so the stressed vowel is always
// espeak-ng's. Both are read on this machine; nothing is fetched.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamblo::content_tool {

using TPhones = std::vector<std::string>;

// The dictionary of package pocketsphinx-en-us.
inline constexpr const char* kPronouncingDictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

class TPronouncingDictionary {
 public:
  // Lines "word PH ON ES", a rarer way of saying it as "word(2) ...".
  // Throws std::runtime_error, naming the file, when it cannot be read.
  explicit TPronouncingDictionary(const std::filesystem::path& file = kPronouncingDictionary);
  // The way the dictionary says `word` first, its most common; null when it
  // does not know it.
  const TPhones* Find(std::string_view word) const;

 private:
  std::unordered_map<std::string, TPhones> words_;
};

// The installed dictionary, read on first use and kept for the process: a
// build hears four lists twice. Throws as the constructor does, and tries
// again on the next call.
const TPronouncingDictionary& InstalledDictionary();

struct TPronunciation {
  TPhones phones;  // empty when `error` says why
  bool fromSynthesizer = false;
  std::string error;
  // The vowel of `phones` said with the word's main stress; none when it was
  // not asked for, or could not be found and `stressError` says why.
  std::optional<std::size_t> stressed;
  std::string stressError;
};

// Only a vowel puzzle asks where the stress falls, and finding it may take
// a run of espeak-ng.
enum class TStress { Skip, Find };

// The dictionary's first way of saying `word`, or else espeak-ng's.
TPronunciation Pronounce(std::string_view word, const TPronouncingDictionary& dictionary,
                         TStress stress = TStress::Skip);

struct TIpaPhones {
  TPhones phones;                        // empty when a symbol has no counterpart
  std::optional<std::size_t> stressed;  // the vowel after the main stress mark
};
// espeak-ng's IPA for one word turned into the dictionary's phonemes.
TIpaPhones PhonesFromIpa(std::string_view ipa);

bool IsVowelPhone(std::string_view phone);

// "IY G AH L" and back.
TPhones PhonesFromText(std::string_view text);
std::string PhonesText(const TPhones& phones);

}  // namespace tamblo::content_tool
