// Replays the index fuzzer's corpus (its seeds and every input that once
// broke the reader) through the same harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/index_harness.h"

namespace ledger {
namespace {

namespace fs = std::filesystem;

// Resolves fuzz/corpus/fuzz_index from the root of the tree, two levels above this file's
// directory, through the compile-time __FILE__.
fs::path CorpusDir() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" / "fuzz_index";
}

// A file that cannot be opened yields an empty vector, which the size checks then reject.
std::vector<uint8_t> Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(IndexFuzzCorpus, EveryStoredInputEndsWithoutAForeignException) {
  ASSERT_TRUE(fs::is_directory(CorpusDir())) << CorpusDir();
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(CorpusDir())) {
    SCOPED_TRACE(entry.path().filename().string());
    std::vector<uint8_t> bytes = Load(entry.path());
    EXPECT_NO_THROW(fuzzing::ReadIndex(bytes.data(), bytes.size()));
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

// The seeds are sound index files: checked and walked without an error.
TEST(IndexFuzzCorpus, SeedsAreSound) {
  // Byte 0 of each seed holds flags, of which kIndexLocale picks locale 1033 over 0 for the
  // structure check; the remaining bytes are the index file.
  for (const char* name : {"seed-two-levels", "seed-full-compression", "seed-secondary-locale",
                           "seed-deleted-trailing"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = Load(CorpusDir() / name);
    ASSERT_GT(bytes.size(), 1u);
    {
      // Scoped so the written file is closed before the index opens it.
      TFileHandler out("fuzz/Seed.IDX", PosixFileSystem(), true);
      out.Create();
      out.Write(bytes.data() + 1, bytes.size() - 1);
      out.Close();
    }
    TIndexFile f{PosixFileSystem()};
    f.SetFileName("fuzz/Seed.IDX");
    f.SetInMemory(true);
    f.Open();
    f.CheckVersion();
    f.CheckStructure(fuzzing::IndexFuzzFields(), (bytes[0] & fuzzing::kIndexLocale) ? 1033 : 0);
    for (int slot : {0, 1, kSlotDeleted}) {
      // Slots that are not defined are skipped, and slot 1 also when the header counts no
      // secondary index.
      if (!f.Descriptor(slot).Defined() || (slot == 1 && f.Header().secondaryCount < 1)) continue;
      EXPECT_NO_THROW(fuzzing::WalkIndex(f, slot)) << slot;
      int64_t walked = 0;
      // Stepping from First must visit exactly as many keys as TotalKeys reports.
      for (TKeyPosition p = f.First(slot); p.found; p = f.Next(slot, p)) ++walked;
      EXPECT_EQ(walked, f.TotalKeys(slot)) << slot;
    }
    f.Close();
    // Deleted so the next seed's Create starts from nothing.
    TFileHandler("fuzz/Seed.IDX", PosixFileSystem(), true).Delete();
  }
}

}  // namespace
}  // namespace ledger
