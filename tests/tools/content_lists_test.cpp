// The word lists: how a line is read, what is wrong with a bad one, the
// blends as the game cuts them, and the lists the game ships with.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "content/puzzle_gaps.h"
#include "tests/tools/run_content_tool.h"
#include "tools/tamblo-content/pictures.h"
#include "tools/tamblo-content/word_lists.h"

namespace tamblo::content_tool {
namespace {

namespace fs = std::filesystem;

// The expected lists require each blend once, in the order it first occurs, with a blend skipped
// when it starts inside a gap already taken; for "school" the "sc" at 0–1 claims the c, so the
// "ch" at 1–2 is dropped.
TEST(BlendGaps, CutsEachBlendOnceAndNeverInsideAGap) {
  struct TCase {
    const char* word;
    std::vector<std::string> gaps;
  };
  const TCase cases[] = {
      {"frog", {"fr"}},
      {"clock", {"cl", "ck"}},
      {"church", {"ch"}},                  // the second "ch" is the same blend
      {"strawberry", {"st"}},              // "tr" starts inside the "st" gap
      {"chopsticks", {"ch", "st", "ck"}},  // "ps" is not a blend
      {"school", {"sc"}},                  // "ch" starts inside the "sc" gap
      {"apple", {"pl"}},
      {"cat", {}},
  };
  // The vectors are compared whole, so a gap found in the wrong order fails as surely as a missing
  // one.
  for (const TCase& c : cases) EXPECT_EQ(BlendGaps(c.word), c.gaps) << c.word;
}

// A scratch directory holding a picture and a recording that list lines can name; both hold text,
// yet the lists below that name them report no problems.
class WordListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::ScratchDir("lists");
    fs::create_directories(dir_);
    std::ofstream(dir_ / "frog.png") << "a picture";
    std::ofstream(dir_ / "frog.wav") << "a recording";
  }
  // File names in a list resolve against dir_, so expectations compare against dir_ / name.
  TWordList Parse(const std::string& text, TTableKind kind) { return ParseWordList(text, kind, dir_); }
  fs::path dir_;
};

TEST_F(WordListTest, ReadsEveryColumnOfEveryTable) {
  const TWordList blend =
      Parse("# a comment\n\nfrog\t🐸\nclock  U+23F0+FE0F  frog.wav\nflag frog.png\r\n", TTableKind::Blend);
  EXPECT_EQ(blend.problems, std::vector<std::string>{});
  ASSERT_EQ(blend.words.size(), 3u);
  EXPECT_EQ(blend.words[0].picture.emoji, U"\U0001F438");
  EXPECT_EQ(blend.words[0].line, 3);
  EXPECT_EQ(blend.words[1].picture.emoji, U"\u23F0");  // the selector is dropped
  EXPECT_EQ(blend.words[1].sound, dir_ / "frog.wav");
  EXPECT_EQ(blend.words[2].picture.file, dir_ / "frog.png");

  // A short-vowel line reads word, picture, blank, letter.
  const TWordList vowels = Parse("cat 🐈 c_t a\n", TTableKind::SVowel);
  ASSERT_EQ(vowels.words.size(), 1u);
  EXPECT_EQ(vowels.words[0].record.blank, "c_t");
  EXPECT_EQ(vowels.words[0].record.letter, "a");

  // The third consonant column, yes or no, becomes the usable flag.
  const TWordList consonants = Parse("dog 🐕 yes\nfish 🐟 no\n", TTableKind::Conson);
  ASSERT_EQ(consonants.words.size(), 2u);
  EXPECT_TRUE(consonants.words[0].record.usable);
  EXPECT_FALSE(consonants.words[1].record.usable);

  // Six effects, each followed by either a recipe name or a .wav file resolved like a picture;
  // effects keep the order of their lines.
  const TWordList effects = Parse(
      "craneh trolley\ncranev winch\nkonk frog.wav\nclack grip\nclick snap\n"
      "constr building\n",
      TTableKind::SndFx);
  EXPECT_EQ(effects.problems, std::vector<std::string>{});
  ASSERT_EQ(effects.effects.size(), 6u);
  EXPECT_EQ(effects.effects[2].sound, dir_ / "frog.wav");
  EXPECT_EQ(effects.effects[0].recipe, "trolley");
}

// Each case searches for its message among all the list's problems, so other problems the same
// text raises do not fail it.
TEST_F(WordListTest, NamesTheLineOrWordOfEachMistake) {
  struct TCase {
    const char* what;
    TTableKind kind;
    const char* text;
    std::string problem;
  };
  const TCase cases[] = {
      {"a column missing", TTableKind::SVowel, "cat 🐈 c_t\n",
       "line 1: expected word, picture, blank, letter and an optional sound, found 3 columns"},
      {"a picture file that is not there", TTableKind::Blend, "\nfrog frogs.png\n",
       "line 2: no file " + (dir_ / "frogs.png").string()},
      {"a sound that is not a WAV name", TTableKind::Blend, "frog 🐸 frog.mp3\n",
       "line 1: the sound \"frog.mp3\" should be a .wav file"},
      {"neither yes nor no", TTableKind::Conson, "dog 🐕 maybe\n", "line 1: \"maybe\" should be yes or no"},
      {"bad code points", TTableKind::Blend, "frog U+XYZ\n", "line 1: \"U+XYZ\" is not an emoji"},
      {"a word twice", TTableKind::Blend, "frog 🐸\nflag 🚩\nfrog 🐸\n", "frog: appears twice (lines 1 and 3)"},
      {"an upper-case word", TTableKind::Blend, "Frog 🐸\n", "Frog: not written in lower-case letters a to z"},
      {"a letter that is not in the gap", TTableKind::LVowel, "cake 🎂 c_ke e\n",
       "cake: \"Blank\" \"c_ke\" with \"e\" in its gap does not give \"cake\""},
      {"an empty list", TTableKind::Conson, "# nothing yet\n", "holds no record"},
      {"an unknown recipe", TTableKind::SndFx, "konk drum\n",
       "line 1: \"drum\" is neither a recipe (trolley, winch, knock, grip, snap, building) nor a .wav file"},
      {"an effect missing", TTableKind::SndFx, "craneh trolley\n", "no effect \"cranev\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TWordList list = Parse(c.text, c.kind);
    EXPECT_NE(std::find(list.problems.begin(), list.problems.end(), c.problem), list.problems.end())
        << ::testing::PrintToString(list.problems);
  }
}

// The lists the game ships with, held to the numbers the content was
// written for, so an edit that thins a table out is noticed.
TEST(ShippedLists, AreCleanAndLargeEnoughForEveryPuzzleKind) {
  // Each table is read from the data directory under its own name plus .txt; every one must read
  // without problems and stay within kMaxRecords words.
  std::map<TTableKind, TWordList> lists;
  for (const TTableInfo& t : kTables) {
    lists[t.kind] = ReadWordList(fs::path(TAMBLO_DATA_DIR) / (std::string(t.name) + ".txt"), t.kind);
    EXPECT_EQ(lists[t.kind].problems, std::vector<std::string>{}) << t.name;
    EXPECT_LE(lists[t.kind].words.size(), static_cast<std::size_t>(kMaxRecords)) << t.name;
  }
  // A blend one word teaches is a blend a child meets over and over.
  std::map<std::string, int> wordsOfBlend;
  // BlendGaps lists a blend once per word, so a word like "church" adds one to "ch", not two.
  for (const TWordEntry& e : lists[TTableKind::Blend].words)
    for (const std::string& b : BlendGaps(e.record.word)) ++wordsOfBlend[b];
  EXPECT_GE(lists[TTableKind::Blend].words.size(), 120u);
  for (const char* blend : content::kBlends) EXPECT_GE(wordsOfBlend[blend], 3) << blend;
  const auto& consonants = lists[TTableKind::Conson].words;
  // Only consonant words marked usable count toward the 120.
  EXPECT_GE(std::count_if(consonants.begin(), consonants.end(), [](const TWordEntry& e) { return e.record.usable; }),
            120);

  // total is the least number of words in the table, each the least for every one of a, e, i and
  // o, and u the least for u.
  struct TVowels {
    TTableKind kind;
    std::size_t total, each, u;
  };
  // Long u has the fewest words with a clear picture; it still needs a dozen.
  for (const TVowels& v : {TVowels{TTableKind::SVowel, 80, 12, 12}, TVowels{TTableKind::LVowel, 70, 10, 12}}) {
    // Words are grouped by their letter column, the vowel that fills the blank.
    std::map<std::string, std::size_t> perVowel;
    for (const TWordEntry& e : lists[v.kind].words) ++perVowel[e.record.letter];
    EXPECT_GE(lists[v.kind].words.size(), v.total) << TableName(v.kind);
    for (const char* vowel : {"a", "e", "i", "o"}) EXPECT_GE(perVowel[vowel], v.each) << TableName(v.kind) << " " << vowel;
    EXPECT_GE(perVowel["u"], v.u) << TableName(v.kind) << " u";
  }

  // One picture per word across all tables, and every emoji in the font.
  TEmojiFont font;
  // Together the two maps demand one picture per word and one word per picture across every table;
  // a word repeated in two tables with the same picture still passes.
  std::map<std::string, std::string> pictureOf;
  std::map<std::string, std::string> wordOf;
  for (const auto& [kind, list] : lists) {
    for (const TWordEntry& e : list.words) {
      const std::string& w = e.record.word;
      // Only emoji pictures are checked against the font; a picture given as a file is not.
      if (e.picture.file.empty()) {
        EXPECT_TRUE(font.Provides(e.picture.emoji)) << w;
      }
      std::string picture = e.picture.file.lexically_normal().string();
      // The code points are written in decimal after "U+"; the key only has to differ between
      // pictures, and file pictures leave the emoji part empty.
      for (char32_t c : e.picture.emoji) picture += "U+" + std::to_string(static_cast<unsigned long>(c)) + " ";
      // emplace keeps the first value stored for a key, so a later different value shows up as a
      // mismatch here.
      EXPECT_EQ(pictureOf.emplace(w, picture).first->second, picture) << w << " has two pictures";
      EXPECT_EQ(wordOf.emplace(picture, w).first->second, w) << w << " shares its picture";
    }
  }
}

}  // namespace
}  // namespace tamblo::content_tool
