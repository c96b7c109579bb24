// What a table's files decoded, kept past its last close: the next open
// takes it only for the same files holding the very header bytes it was
// decoded from, and the store stays within its bounds.
#include "engine/files/kept_tables.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/build/table_builder.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/files/byte_order.h"
#include "rewriter_process.h"
#include "table_files_util.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which mallinfo2 does not see; its header is
// not always installed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ledger {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::ReadBytes;
using testing::TScratchDir;
using testing::WriteBytes;

constexpr int kRecords = 40;
constexpr const char* kExtensions[] = {".DAT", ".IDX", ".BLB"};

// Builds stamp the same time, so two of the same shape have the same header
// bytes, counters included.
class TStillClock : public TPosixFileSystem {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::from_time_t(1700000000); }
};

// Tells no status change times: a file is known by its device and inode
// alone, and only what its headers hold tells a rewrite in place.
class TNoChangeTimes : public TPosixFileSystem {
 public:
  int FStat(int fd, TFileStatus& status) override {
    const int r = TPosixFileSystem::FStat(fd, status);
    status.ChangedNs = 0;
    return r;
  }
};

// kRecords words of one length starting with the letter, a blob each: any
// two letters give tables of the same shape, and another word size another
// record layout.
void Build(const std::shared_ptr<TFileSystem>& system, const std::string& dir, const std::string& table,
           char letter, TBuildTarget target, int records = kRecords, bool withBlob = true, int wordSize = 20) {
  TTableDefinition def;
  def.data.fields = {FieldDef("Word", ftString, static_cast<uint8_t>(wordSize))};
  if (withBlob) def.data.fields.push_back(FieldDef("Picture", ftBlob, 0, fstGraphic));
  TIndexDefinition primary;
  primary.fields = {"Word"};
  def.primary = primary;
  TTableBuilder builder(dir, table, def, target, system);
  for (int i = 0; i < records; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "%c%05d", letter, i);
    std::vector<TFieldValue> row{std::string(word)};
    if (withBlob) row.emplace_back(std::vector<uint8_t>(30, static_cast<uint8_t>(letter)));
    builder.Append(row);
  }
  builder.Finish();
}

struct TRead {
  std::string letters;  // the first letter of every word, in key order
  int64_t pageReads = 0;  // index pages the open read: 0 when it took kept ones
  // The search for a word of version b, through the index pages alone:
  // pages kept from version a cannot find it.
  bool findsB = false;
};

class TReader {
 public:
  TReader(std::shared_ptr<TFileSystem> system, const std::string& database, const std::string& dir)
      : session_(std::move(system)), directory_(&session_.OpenDirectory(database, dir)) {
    session_.SetCacheLimits(TCacheLimits{}, 1 << 20);
  }
  ~TReader() { session_.ReleaseDirectory(*directory_); }

  TRead Read(const std::string& table, bool inMemory = false) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.SetInMemory(inMemory);
    cursor.Open();
    TRead read;
    read.pageReads = cursor.Table()->Index().Stats().reads;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(cursor.RecordSize()));
    while (cursor.Next(buffer.data()) == kStatusOk) read.letters += std::get<std::string>(cursor.FieldValue(1, buffer))[0];
    std::vector<uint8_t> key(cursor.ActiveIndexDescriptor().keyLength);
    cursor.BlankRecord(buffer);
    cursor.PutField(1, buffer, std::string("b00007"));
    cursor.BuildKey(buffer, key.data());
    read.findsB = cursor.FindKey(key.data(), 1);
    return read;
  }

 private:
  TDataSession session_;
  TDataDirectory* directory_;
};

class KeptTables : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    TKeptTables::Instance().Clear();
    TKeptTables::Instance().SetLimits(TKeptTables::kDefaultTables, TKeptTables::kDefaultBytes);
  }
  static TKeptTables& Kept() { return TKeptTables::Instance(); }
  TScratchDir dir_;
};

// Bytes the allocator has handed out and not had back.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

const std::string kAll_a(kRecords, 'a');
const std::string kAll_b(kRecords, 'b');

TEST_F(KeptTables, TheNextOpenTakesWhatTheLastCloseKept) {
  Build(PosixFileSystem(), dir_.Path(), "Words", 'a', TBuildTarget::NewFiles);
  TReader reader(PosixFileSystem(), "Kept", dir_.Path());
  const TRead first = reader.Read("Words");
  EXPECT_GT(first.pageReads, 0);
  EXPECT_EQ(Kept().Count(), 1u);
  const TRead again = reader.Read("Words");
  EXPECT_EQ(again.letters, kAll_a);
  EXPECT_EQ(again.pageReads, 0);
}

// The first letter of each word tells the version. A reused state would
// find no word of the new version through its pages, or meet the first
// change check with descriptors of another layout: rewrites in place change
// the layout.
TEST_F(KeptTables, ATableWrittenBetweenCloseAndOpenIsReadAfresh) {
  enum TChange { kOtherProcess, kOtherFileSystem, kRenamedOver, kMemoryMadeAnew };
  const struct {
    const char* label;
    TChange change;
  } cases[] = {
      {"rewritten in place by another process", kOtherProcess},
      {"rewritten in place through another file system", kOtherFileSystem},
      {"replaced by a rename: a new inode, the same header bytes", kRenamedOver},
      {"a memory table made anew with the same header bytes", kMemoryMadeAnew},
  };
  const auto clock = std::make_shared<TStillClock>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    TScratchDir dir;
    Build(clock, dir.Path(), "Words", 'a', TBuildTarget::NewFiles);
    // Forked before the reader opens anything, or it would share its locks.
    testing::TRewriterProcess process(dir / "Words.IDX", [&](int) {
      Build(clock, dir.Path(), "Words", 'b', TBuildTarget::InPlace, kRecords, true, 24);
    });
    const bool inMemory = c.change == kMemoryMadeAnew;
    const std::string memoryDir = dir.Path() + "/memory";
    auto toMemory = [&](const std::string& from) {
      for (const char* ext : kExtensions) {
        TFileHandler file(memoryDir + "/Words" + ext, PosixFileSystem(), true);
        if (file.Exists()) file.Delete();
        file.Create();
        const std::vector<uint8_t> bytes = ReadBytes(from + "/Words" + ext);
        file.Write(bytes.data(), bytes.size());
        file.Close();
      }
    };
    if (inMemory) toMemory(dir.Path());
    // Rewrites in place keep the inode; without change times only what the
    // headers hold tells them.
    const bool inPlace = c.change == kOtherProcess || c.change == kOtherFileSystem;
    TReader reader(inPlace ? std::make_shared<TNoChangeTimes>() : PosixFileSystem(), inMemory ? "Memory" : "Kept",
                   inMemory ? memoryDir : dir.Path());
    const TRead before = reader.Read("Words", inMemory);
    ASSERT_EQ(before.letters, kAll_a);
    ASSERT_FALSE(before.findsB);
    ASSERT_EQ(Kept().Count(), 1u);

    switch (c.change) {
      case kOtherProcess:
        ASSERT_EQ(process.Rewrite(2), testing::TRewriterProcess::TOutcome::Rewritten);
        break;
      case kOtherFileSystem:
        Build(std::make_shared<TStillClock>(), dir.Path(), "Words", 'b', TBuildTarget::InPlace, kRecords, true, 24);
        break;
      case kRenamedOver:
      case kMemoryMadeAnew: {
        TScratchDir other;
        Build(clock, other.Path(), "Words", 'b', TBuildTarget::NewFiles);
        for (const char* ext : kExtensions)
          ASSERT_EQ(ReadBytes(other / (std::string("Words") + ext)).size(), ReadBytes(dir / (std::string("Words") + ext)).size());
        // Only which file it is can tell the two apart before a page is read.
        const std::size_t header[] = {kDataHeaderSize + 2 * kFieldDescSize, kIndexPageSize, kBlobHeaderSize};
        for (int i = 0; i < 3; ++i) {
          const std::vector<uint8_t> a = ReadBytes(dir / (std::string("Words") + kExtensions[i]));
          const std::vector<uint8_t> b = ReadBytes(other / (std::string("Words") + kExtensions[i]));
          ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(header[i]), b.begin()));
        }
        if (inMemory) {
          toMemory(other.Path());
        } else {
          for (const char* ext : kExtensions) fs::rename(other / (std::string("Words") + ext), dir / (std::string("Words") + ext));
        }
        break;
      }
    }
    const TRead after = reader.Read("Words", inMemory);
    EXPECT_EQ(after.letters, kAll_b);
    EXPECT_TRUE(after.findsB);
    EXPECT_GT(after.pageReads, 0);
    EXPECT_TRUE(process.Finish());
  }
}

// Through a file system that tells no status change times the rewrite in
// place is told by its headers alone, whose counters went from the largest
// value to 1: not an older state to be kept, but a change.
TEST_F(KeptTables, CountersWrappingFromTheLargestValueToOneAreAChange) {
  Build(PosixFileSystem(), dir_.Path(), "Words", 'a', TBuildTarget::NewFiles);
  for (const char* ext : kExtensions) {
    std::vector<uint8_t> bytes = ReadBytes(dir_ / (std::string("Words") + ext));
    PutI32(bytes.data(), 0, std::numeric_limits<int32_t>::max());
    WriteBytes(dir_ / (std::string("Words") + ext), bytes);
  }
  TReader reader(std::make_shared<TNoChangeTimes>(), "Kept", dir_.Path());
  ASSERT_EQ(reader.Read("Words").letters, kAll_a);
  ASSERT_EQ(Kept().Count(), 1u);

  Build(PosixFileSystem(), dir_.Path(), "Words", 'b', TBuildTarget::InPlace, kRecords, true, 24);
  for (const char* ext : kExtensions) ASSERT_EQ(GetI32(ReadBytes(dir_ / (std::string("Words") + ext)).data(), 0), 1) << ext;
  const TRead again = reader.Read("Words");
  EXPECT_EQ(again.letters, kAll_b);
  EXPECT_TRUE(again.findsB);
}

TEST_F(KeptTables, AHeaderCorruptedBetweenCloseAndOpenGivesItsError) {
  const struct {
    const char* label;
    const char* extension;
    std::size_t offset;
    std::vector<uint8_t> bytes;
    TErrorCode expected;
  } cases[] = {
      {"data file of an older version", ".DAT", 8, {4}, LEDGER_OLDVERSION},
      {"data records shorter than their header", ".DAT", 21, {1, 0}, LEDGER_HEADERCORRUPT},
      {"index file of an older version", ".IDX", 8, {4}, LEDGER_OLDVERSION},
      {"more secondary indexes than there are slots", ".IDX", 13, {31}, LEDGER_HEADERCORRUPT},
      {"blob file without its first block", ".BLB", 13, {0, 0, 0, 0}, LEDGER_HEADERCORRUPT},
  };
  for (const auto& c : cases) {
    for (const bool moveCounter : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (moveCounter ? ", counter moved" : ", counter as it was"));
      Reset();
      TScratchDir dir;
      Build(PosixFileSystem(), dir.Path(), "Words", 'a', TBuildTarget::NewFiles);
      TReader reader(std::make_shared<TNoChangeTimes>(), "Kept", dir.Path());
      ASSERT_EQ(reader.Read("Words").letters, kAll_a);
      ASSERT_EQ(Kept().Count(), 1u);

      const std::string path = dir / (std::string("Words") + c.extension);
      std::vector<uint8_t> bytes = ReadBytes(path);
      std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
      if (moveCounter) PutI32(bytes.data(), 0, GetI32(bytes.data(), 0) + 1);
      WriteBytes(path, bytes);
      EXPECT_EQ(CodeOf([&] { reader.Read("Words"); }), c.expected);
    }
  }
}

TEST_F(KeptTables, ManyTablesOpenedInTurnKeepTheLeastRecentlyUsedOut) {
  constexpr int kTables = static_cast<int>(TKeptTables::kDefaultTables) + 4;
  for (int i = 0; i < kTables; ++i) Build(PosixFileSystem(), dir_.Path(), "T" + std::to_string(i), 'a', TBuildTarget::NewFiles);
  TReader reader(PosixFileSystem(), "Kept", dir_.Path());
  for (int i = 0; i < kTables; ++i) {
    ASSERT_EQ(reader.Read("T" + std::to_string(i)).letters, kAll_a);
    EXPECT_EQ(Kept().Count(), std::min<std::size_t>(i + 1, TKeptTables::kDefaultTables));
    EXPECT_GT(Kept().Bytes(), 0u);
    EXPECT_LE(Kept().Bytes(), TKeptTables::kDefaultBytes);
  }
  EXPECT_EQ(reader.Read("T" + std::to_string(kTables - 1)).pageReads, 0);
  EXPECT_EQ(reader.Read("T" + std::to_string(kTables - TKeptTables::kDefaultTables)).pageReads, 0);
  EXPECT_GT(reader.Read("T" + std::to_string(kTables - TKeptTables::kDefaultTables - 1)).pageReads, 0);
}

// The store's own count of its bytes is what the bound is held to: the
// memory it frees when emptied must be within the bound too.
TEST_F(KeptTables, MemoryStaysWithinTheBoundWhileManyTablesAreOpenedInTurn) {
  constexpr std::size_t kBound = 160 * 1024;
  constexpr int kTables = 24;
  constexpr int kWords = 1500;
  for (int i = 0; i < kTables; ++i)
    Build(PosixFileSystem(), dir_.Path(), "T" + std::to_string(i), 'a', TBuildTarget::NewFiles, kWords);
  Kept().SetLimits(TKeptTables::kDefaultTables, kBound);
  TReader reader(PosixFileSystem(), "Kept", dir_.Path());
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kTables; ++i) {
      ASSERT_EQ(reader.Read("T" + std::to_string(i)).letters.size(), std::size_t{kWords});
      EXPECT_LE(Kept().Bytes(), kBound) << "table " << i;
    }
  }
  // Fewer than the tables allowed: the bytes decided what went.
  EXPECT_LT(Kept().Count(), TKeptTables::kDefaultTables);
  EXPECT_GE(Kept().Count(), 2u);
  const std::size_t counted = Kept().Bytes();
  const std::size_t full = HeapInUse();
  Kept().Clear();
  const std::size_t freed = full - HeapInUse();
  EXPECT_LE(freed, kBound);
  EXPECT_GE(freed, counted / 2);
}

// A table whose pages alone pass the bound keeps its most recently used
// ones; others go, oldest first, to make room for it.
TEST_F(KeptTables, BytesStayWithinTheBound) {
  constexpr std::size_t kBound = 64 * 1024;
  Build(PosixFileSystem(), dir_.Path(), "Small", 'a', TBuildTarget::NewFiles);
  Build(PosixFileSystem(), dir_.Path(), "Large", 'a', TBuildTarget::NewFiles, 3000);
  Kept().SetLimits(TKeptTables::kDefaultTables, kBound);
  TReader reader(PosixFileSystem(), "Kept", dir_.Path());
  reader.Read("Small");
  ASSERT_EQ(Kept().Count(), 1u);
  const TRead large = reader.Read("Large");
  ASSERT_EQ(large.letters.size(), 3000u);
  EXPECT_LE(Kept().Bytes(), kBound);
  EXPECT_GE(Kept().Count(), 1u);
  const TRead again = reader.Read("Large");
  EXPECT_LE(Kept().Bytes(), kBound);
  EXPECT_EQ(again.letters.size(), 3000u);
}

}  // namespace
}  // namespace ledger
