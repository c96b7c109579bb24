// Replays the fuzzer's corpus (its seeds and every input that once broke the
// readers) through the same harness, so those faults stay fixed in ordinary
// and sanitizer builds alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/tables_harness.h"

namespace ledger {
namespace {

namespace fs = std::filesystem;

// Walks up from this source file's directory (tests/engine) to the root of the tree and appends
// fuzz/corpus/fuzz_tables; since __FILE__ is fixed when compiling, the test needs the source tree
// still at the path it was built from.
fs::path CorpusDir() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" / "fuzz_tables";
}

TEST(FuzzCorpusTest, EveryStoredInputEndsWithoutAForeignException) {
  // Checked first and fatally: directory_iterator on a missing directory would throw instead of
  // failing with the path printed.
  ASSERT_TRUE(fs::is_directory(CorpusDir())) << CorpusDir();
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(CorpusDir())) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // istreambuf_iterator takes every byte as it is, whitespace included, which a binary input
    // needs.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NO_THROW(fuzzing::ReadTables(bytes.data(), bytes.size()));
    ++inputs;
  }
  // Without this an empty corpus directory would pass with nothing replayed.
  EXPECT_GT(inputs, 0);
}

// The seeds are valid tables: the harness must read all of them back.
TEST(FuzzCorpusTest, SeedTablesReadBackCompletely) {
  // Each seed is one leading byte, a 32-bit data size at offset 1, the data file's bytes, then the
  // blob file's bytes to the end; e.g. a 6000-byte seed with size 4096 splits into bytes 5–4100
  // and the last 1899.
  for (const char* name : {"seed-plain", "seed-encrypted", "seed-small-blocks"}) {
    SCOPED_TRACE(name);
    std::ifstream in(CorpusDir() / name, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 5u);
    uint32_t dataSize = GetU32(bytes.data(), 1);
    fuzzing::PutMemoryFile("seedcheck/S.DAT", bytes.data() + 5, dataSize);
    fuzzing::PutMemoryFile("seedcheck/S.BLB", bytes.data() + 5 + dataSize, bytes.size() - 5 - dataSize);
    {
      TDataFile data{PosixFileSystem()};
      data.SetInMemory(true);
      data.SetFileName("seedcheck/S.DAT");
      data.Open();
      data.CheckStructure();
      TBlobFile blob{PosixFileSystem()};
      blob.SetInMemory(true);
      blob.SetFileName("seedcheck/S.BLB");
      // The blob file takes its block size and encryption from the data file's header, so the data
      // file must be open first.
      blob.SetBlockSize(data.Header().blockSize);
      blob.SetEncrypted(data.Encrypted());
      blob.Open();
      blob.CheckStructure();
      int blobs = 0;
      for (int32_t r = 1; r <= data.RecordCount(); ++r) {
        TRecord* record = data.GetRecord(r);
        if (!record->Deleted()) {
          // Expected sizes follow r * 37 * (f - 3): record 2 holds 74 bytes in field 4 and 148 in
          // field 5.
          for (int f : {4, 5}) {
            TFieldValue value = data.GetField(*record, f);
            TBlobBuffer buffer(f, r, std::get<TBlobRef>(value));
            buffer.Load(blob);
            EXPECT_EQ(buffer.Size(), static_cast<std::size_t>(r * 37 * (f - 3)));
            ++blobs;
          }
        }
        // Released for deleted records too, since every GetRecord is paired with a release.
        data.ReleaseRecord(record);
      }
      EXPECT_GT(blobs, 0);
    }
    fuzzing::DropMemoryFile("seedcheck/S.DAT");
    fuzzing::DropMemoryFile("seedcheck/S.BLB");
  }
}

}  // namespace
}  // namespace ledger
