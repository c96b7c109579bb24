/*
 * Exercises TDataFile, the fixed-size record file of a table, through the real file system. Tables
 * are built with Create, NewRecordSlot, SetField, FlushRecords, WriteHeader and Close, then
 * reopened with Open to be read, damaged byte by byte, or shared between two instances. Record
 * bytes follow a 127-byte header and one 768-byte descriptor per field, so in a one-field table of
 * 100-byte records, record n starts at 127 + 768 + (n-1)*100. Several tests pass a TFakeOwner to
 * the constructor to set the cache budget, count change checks and report changes. The Stats
 * counters then show how many reads and writes each call cost.
 */
#include "engine/files/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/build/table_builder.h"
#include "engine/files/byte_order.h"
#include "engine/files/file_list.h"
#include "engine/files/scramble.h"
#include "table_files_util.h"

namespace ledger {
namespace {

using testing::CodeOf;
using testing::ReadBytes;
using testing::TFakeOwner;
using testing::TScratchDir;
using testing::WriteBytes;


// One field of every stored type, with the value each test record gets.
struct TSample {
  TFieldDesc desc;
  // std::monostate marks a field the test never sets; the file numbers the auto-increment field
  // itself.
  TFieldValue value;
};

// The auto-increment ID comes first and the round trip skips it when setting values. Sample i is
// field number i + 1 because field numbers start at 1.
std::vector<TSample> EveryType() {
  TBcd price;
  BcdFromText("12.50", price);
  // An upper-case field: the round trip stores "blend" and expects "BLEND" back.
  TFieldDesc upper = FieldDef("Code", ftString, 6);
  upper.charCase = ccUpper;
  upper.defaultText = "ABC";
  // A BCD field with two decimals, filled from the text "12.50".
  TFieldDesc amount = FieldDef("Amount", ftBCD);
  amount.scale = 2;
  return {
      {FieldDef("ID", ftInteger, 0, fstAutoInc), std::monostate{}},
      {FieldDef("Word", ftString, 20), std::string("crane")},
      {upper, std::string("blend")},
      {FieldDef("Born", ftDate), int64_t{EncodeDate(2001, 9, 11)}},
      {FieldDef("Graphic", ftBlob, 0, fstGraphic), TBlobRef{3, 9}},
      {FieldDef("Done", ftBoolean), true},
      {FieldDef("Small", ftSmallInt), int64_t{-12}},
      {FieldDef("Count", ftInteger), int64_t{123456}},
      {FieldDef("Ratio", ftFloat), 0.125},
      {FieldDef("Cost", ftFloat, 0, fstMoney), 19.99},
      {amount, price},
      {FieldDef("Raw", ftBytes, 4), std::vector<uint8_t>{1, 2, 3, 4}},
      {FieldDef("At", ftTime), int64_t{3723004}},
      {FieldDef("Stamp", ftTimeStamp), 63000000000000.0},
      {FieldDef("Unsigned", ftWord), int64_t{65000}},
      {FieldDef("Big", ftLongWord), int64_t{4000000000LL}},
      {FieldDef("Var", ftVarBytes, 3), std::vector<uint8_t>{7, 0, 7}},
      {FieldDef("Huge", ftLargeInt), int64_t{1LL << 40}},
  };
}

// Fields are added in sample order so that field positions match sample indices.
TDataFileDefinition Definition(const std::vector<TSample>& samples) {
  TDataFileDefinition def;
  for (const TSample& s : samples) def.fields.push_back(s.desc);
  def.description = "Words with pictures";
  return def;
}

// With a 100-byte record, every size expectation below is 127 + 768 + 100 × records, and the
// read-ahead window is 8192 / 100 = 81.
TDataFileDefinition Narrow() {  // 100-byte records
  TDataFileDefinition def;
  def.fields = {FieldDef("Name", ftString, 89)};
  return def;
}

class DataFileTest : public ::testing::Test {
 protected:
  // Names a file inside the fixture's scratch directory. Passing different names lets a test keep
  // a good copy and a damaged one side by side.
  std::string Path(const char* name = "Words.DAT") const { return dir_ / name; }

  // A closed table of n records numbered in their "Name" field.
  void MakeNarrow(int n, const char* name = "Words.DAT") {
    TDataFile file{PosixFileSystem()};
    file.SetFileName(Path(name));
    file.Create(Narrow());
    for (int i = 1; i <= n; ++i) {
      TRecord* r = file.NewRecordSlot();
      file.SetField(*r, 1, std::string("word") + std::to_string(i));
      file.ReleaseRecord(r);
    }
    // Records reach disk only through FlushRecords and the header through WriteHeader. The
    // modified-runs test shows that a change left unflushed is gone after Close and Open.
    file.FlushRecords();
    file.WriteHeader(false);
    file.Close();
  }

  TScratchDir dir_;
};

// The bool parameter turns encryption on for the round trip.
class DataFileRoundTrip : public DataFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DataFileRoundTrip, EveryFieldTypeSurvivesCreateWriteReopenRead) {
  const bool encrypted = GetParam();
  std::vector<TSample> samples = EveryType();
  TDataFileDefinition def = Definition(samples);
  def.encrypted = encrypted;
  // The password is set for the plain file too, yet the reopened plain file reports an empty one.
  def.password = "secret";
  {
    TDataFile file{PosixFileSystem()};
    file.SetFileName(Path());
    file.Create(def);
    for (int n = 0; n < 3; ++n) {
      TRecord* r = file.NewRecordSlot();
      // Index 0, the auto-increment ID, is left for the file to number.
      for (std::size_t i = 1; i < samples.size(); ++i) file.SetField(*r, static_cast<int>(i + 1), samples[i].value);
      file.ReleaseRecord(r);
    }
    file.FlushRecords();
    file.WriteHeader(false);
    file.Close();
  }
  // The raw bytes are searched for a record value, a field name and the description. All three are
  // visible in the plain file and none in the encrypted one, so encryption covers records,
  // descriptors and description. The password text never appears in either file.
  std::vector<uint8_t> raw = ReadBytes(Path());
  std::string text(raw.begin(), raw.end());
  EXPECT_EQ(text.find("crane") == std::string::npos, encrypted);
  EXPECT_EQ(text.find("Graphic") == std::string::npos, encrypted);
  EXPECT_EQ(text.find("pictures") == std::string::npos, encrypted);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  ASSERT_NO_THROW(file.CheckStructure());
  EXPECT_EQ(file.RecordCount(), 3);
  EXPECT_EQ(file.Description(), "Words with pictures");
  EXPECT_EQ(file.Password(), encrypted ? "secret" : "");
  EXPECT_EQ(file.Header().engineVersion, 31700);
  EXPECT_GT(file.Header().lastWrite, 40000.0);  // days since 1899-12-30
  // Name lookup ignores case: "graphic" finds Graphic, the fifth field.
  EXPECT_EQ(file.FindField("graphic"), 5);
  EXPECT_EQ(file.BlobFieldCount(), 1);
  for (int n = 1; n <= 3; ++n) {
    TRecord* r = file.GetRecord(n);
    ASSERT_NE(r, nullptr);
    // An active record's link equals its number; the scan test checks the same on raw images.
    EXPECT_EQ(r->Link(), n);
    EXPECT_EQ(file.GetField(*r, 1), TFieldValue(int64_t{n}));  // auto-increment
    for (std::size_t i = 1; i < samples.size(); ++i) {
      TFieldValue expected = samples[i].value;
      if (samples[i].desc.name == "Code") expected = std::string("BLEND");
      EXPECT_EQ(file.GetField(*r, static_cast<int>(i + 1)), expected) << samples[i].desc.name;
    }
    file.ReleaseRecord(r);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DataFileRoundTrip, ::testing::Bool());

TEST_F(DataFileTest, EmptyTableIsHeaderAndDescriptorsOnly) {
  MakeNarrow(0);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  EXPECT_NO_THROW(file.CheckStructure());
  EXPECT_EQ(file.Header().nextRecord, 1);
  EXPECT_EQ(file.RecordCount(), 0);
  // 127 header bytes plus the single 768-byte descriptor, with no record bytes at all.
  EXPECT_EQ(file.Size(), 127u + 768u);
  EXPECT_EQ(file.RecordSize(), 100);
  EXPECT_EQ(file.BlobBlockSize(), 512u);
}

// Each case breaks one rule of the structure check in a valid two-record file.
struct Corruption {
  const char* label;
  std::function<void(std::vector<uint8_t>&)> damage;
  // A zero code means that stage must pass. atOpen is compared when Open throws; atCheck is
  // compared only when Open succeeds.
  TErrorCode atOpen;
  TErrorCode atCheck;
};

constexpr std::size_t D1 = 127, D2 = 127 + 768;  // descriptors 1 and 2

// Writes name as a one-byte length at desc + 2, followed by its characters from desc + 3. Bytes of
// an older, longer name past the new length stay as they were.
void SetName(std::vector<uint8_t>& b, std::size_t desc, const std::string& name) {
  b[desc + 2] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(desc + 3));
}

TEST_F(DataFileTest, EveryBrokenRuleOfTheStructureCheckIsReported) {
  // Damage to the field count, to a record size below its header, or truncation inside the header
  // or second descriptor fails at Open. Every other edit passes Open and is caught only by
  // CheckStructure. "duplicate name" writes "id" over the second name, so names clash with "ID"
  // regardless of case. "number not its position" stores 3 in the second descriptor.
  // "auto-increment not at 5" moves the first field's offset away from byte 5.
  const Corruption cases[] = {
      {"version", [](auto& b) { b[8] = 4; }, 0, LEDGER_OLDVERSION},
      {"unknown locale", [](auto& b) { PutU16(b.data(), 103, 0xFFFF); }, 0, LEDGER_CANNOTLOADLDDRV},
      {"field count above 1024", [](auto& b) { PutU16(b.data(), 23, 1025); }, LEDGER_HEADERCORRUPT, 0},
      {"record size below its header", [](auto& b) { PutU16(b.data(), 21, 8); }, LEDGER_HEADERCORRUPT, 0},
      {"type 0", [](auto& b) { b[D2 + 84] = 0; }, 0, LEDGER_HEADERCORRUPT},
      {"type without stored form", [](auto& b) { b[D2 + 84] = 14; }, 0, LEDGER_HEADERCORRUPT},
      {"empty name", [](auto& b) { SetName(b, D2, "  "); }, 0, LEDGER_HEADERCORRUPT},
      {"name starts with a digit", [](auto& b) { SetName(b, D2, "9lives"); }, 0, LEDGER_HEADERCORRUPT},
      {"duplicate name", [](auto& b) { SetName(b, D2, "id"); }, 0, LEDGER_HEADERCORRUPT},
      {"duplicate number", [](auto& b) { PutU16(b.data(), D2, 1); }, 0, LEDGER_HEADERCORRUPT},
      {"number not its position", [](auto& b) { PutU16(b.data(), D2, 3); }, 0, LEDGER_HEADERCORRUPT},
      {"string longer than 250", [](auto& b) { b[D2 + 86] = 251; }, 0, LEDGER_HEADERCORRUPT},
      {"integer with a size", [](auto& b) { b[D1 + 86] = 4; }, 0, LEDGER_HEADERCORRUPT},
      {"default of the wrong type", [](auto& b) { b[D1 + 85] = 0; b[D1 + 196] = 1; b[D1 + 197] = 'x'; },
       0, LEDGER_HEADERCORRUPT},
      {"scale outside BCD", [](auto& b) { b[D2 + 87] = 2; }, 0, LEDGER_HEADERCORRUPT},
      {"offset off the running offset", [](auto& b) { PutU16(b.data(), D2 + 90, 10); }, 0, LEDGER_HEADERCORRUPT},
      {"auto-increment not at 5", [](auto& b) { PutU16(b.data(), D1 + 90, 9); }, 0, LEDGER_HEADERCORRUPT},
      {"record size off the fields", [](auto& b) { PutU16(b.data(), 21, 50); }, 0, LEDGER_HEADERCORRUPT},
      {"partial record at the end", [](auto& b) { b.push_back(0); }, 0, LEDGER_HEADERCORRUPT},
      {"next record off the size", [](auto& b) { PutI32(b.data(), 13, 5); }, 0, LEDGER_HEADERCORRUPT},
      {"first free past the end", [](auto& b) { PutI32(b.data(), 9, 3); }, 0, LEDGER_HEADERCORRUPT},
      {"first free negative", [](auto& b) { PutI32(b.data(), 9, -1); }, 0, LEDGER_HEADERCORRUPT},
      {"header cut short", [](auto& b) { b.resize(100); }, LEDGER_READERR, 0},
      {"descriptors cut short", [](auto& b) { b.resize(D2 + 100); }, LEDGER_READERR, 0},
  };
  // An auto-increment ID and a 10-character string. Two slots are taken with no values set, so the
  // good file holds exactly two whole records.
  TDataFileDefinition def;
  def.fields = {FieldDef("ID", ftInteger, 0, fstAutoInc), FieldDef("Word", ftString, 10)};
  {
    TDataFile file{PosixFileSystem()};
    file.SetFileName(Path("Good.DAT"));
    file.Create(def);
    for (int i = 0; i < 2; ++i) file.ReleaseRecord(file.NewRecordSlot());
    file.FlushRecords();
    file.WriteHeader(false);
    file.Close();
  }
  const std::vector<uint8_t> good = ReadBytes(Path("Good.DAT"));
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh copy of the good bytes, so damages never add up.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteBytes(Path("Bad.DAT"), bytes);
    TDataFile file{PosixFileSystem()};
    file.SetFileName(Path("Bad.DAT"));
    // The thrown error must report this table name and directory as its table and database.
    file.SetErrorContext("Bad", dir_.Path());
    try {
      file.Open();
      // Open succeeded, which only cases with atOpen == 0 allow.
      EXPECT_EQ(c.atOpen, 0);
    } catch (const ELedgerEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.atOpen);
      EXPECT_EQ(e.TableName(), "Bad");
      EXPECT_EQ(e.DatabaseName(), dir_.Path());
      // A failed Open must leave the file closed.
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    // CodeOf gives the code of the error the structure check throws.
    EXPECT_EQ(CodeOf([&] { file.CheckStructure(); }), c.atCheck);
  }
}

TEST_F(DataFileTest, VersionCheckAloneIgnoresTheFileSize) {
  MakeNarrow(2);
  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Cutting 7 bytes leaves record 2 with 93 of its 100 bytes. CheckVersion still passes and record
  // 1 reads normally, while reading record 2 and the full structure check both fail.
  bytes.resize(bytes.size() - 7);
  WriteBytes(Path(), bytes);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  EXPECT_NO_THROW(file.CheckVersion());
  TRecord* r = file.GetRecord(1);
  EXPECT_EQ(file.GetField(*r, 1), TFieldValue(std::string("word1")));
  file.ReleaseRecord(r);
  // The cut record cannot be read whole.
  EXPECT_EQ(CodeOf([&] { file.GetRecord(2); }), LEDGER_READERR);
  EXPECT_EQ(CodeOf([&] { file.CheckStructure(); }), LEDGER_HEADERCORRUPT);
}

TEST_F(DataFileTest, ReadAheadWindowsFollowTheDirectionAndTheCallersCount) {
  MakeNarrow(400);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  ASSERT_EQ(file.ReadAheadCount(), 81);  // 8192 div 100
  struct Step {
    int32_t record;
    TReadDirection direction;
    bool readAhead;
    int32_t count;
    int64_t reads;  // totals after the step
    int64_t recordsRead;
  };
  // Traced with 81-record windows: record 1 reads 1–81. 81 is a hit. 82 without read-ahead reads
  // one record (82 in total). 400 backward reads 320–400 (163). 200 with count 5 reads 200–204
  // (168). 204 hits. 205 reads 205–285 (249). 398 hits inside the backward window. 300 asks for
  // 1000 but reads only 300–380 (330).
  const Step steps[] = {
      {1, TReadDirection::Forward, true, -1, 1, 81},
      {81, TReadDirection::Forward, true, -1, 1, 81},  // inside the window: a hit
      {82, TReadDirection::Forward, false, -1, 2, 82},  // no read-ahead: one record
      {400, TReadDirection::Backward, true, -1, 3, 163},
      {200, TReadDirection::Forward, true, 5, 4, 168},
      {204, TReadDirection::Forward, true, -1, 4, 168},
      {205, TReadDirection::Forward, true, -1, 5, 249},
      {398, TReadDirection::Forward, true, -1, 5, 249},  // read backward before
      {300, TReadDirection::Forward, true, 1000, 6, 330},  // never past the cap
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.record);
    TRecord* r = file.GetRecord(s.record, s.direction, s.readAhead, s.count);
    ASSERT_NE(r, nullptr);
    // The stored text confirms that the right slot came back, not merely a record.
    EXPECT_EQ(file.GetField(*r, 1), TFieldValue("word" + std::to_string(s.record)));
    file.ReleaseRecord(r);
    EXPECT_EQ(file.Stats().reads, s.reads);
    EXPECT_EQ(file.Stats().recordsRead, s.recordsRead);
  }
}

// A miss that names the records asked for next (the rest of an index leaf)
// reads those the cache lacks under the same check, records within one
// read-ahead window of each other in one read; later requests for them are
// hits that check nothing.
TEST_F(DataFileTest, AMissReadsTheFollowersTheCacheLacksUnderOneCheck) {
  MakeNarrow(400);  // 100-byte records: a window of 81
  auto evens = [](int32_t from, int32_t to) {
    std::vector<int32_t> out;
    for (int32_t r = from; r <= to; r += 2) out.push_back(r);
    return out;
  };
  struct Case {
    const char* name;
    int32_t cacheBytes;
    std::vector<int32_t> before;  // read first, one at a time
    int32_t record;
    std::vector<int32_t> following;
    int64_t reads;  // by the miss
    int64_t recordsRead;
    std::vector<int32_t> cached;  // afterwards
    std::vector<int32_t> notCached;
  };
  // Case one: 5 is more than 81 records from 100, so it is read alone. 100–102 share one read, and
  // 250 and 300 share one 51-record read whose in-between records, such as 251, are not kept. Case
  // two: ten slots hold 1 and the evens 20–36, so one read covers 1–36 and 38 onward is dropped.
  // Case three: the cached 300 is not reread. Case four: 0, -1, 401, 9999 and the duplicate 100
  // are passed over.
  const Case cases[] = {
      {"neighbours share a read", 16384, {}, 100, {300, 5, 101, 102, 250}, 3, 1 + 3 + 51,
       {5, 100, 101, 102, 250, 300}, {6, 103, 251}},
      {"no more than the cache holds", 1000, {}, 1, evens(20, 60), 1, 36, {1, 20, 28, 36}, {38, 60}},
      {"cached followers are not read again", 16384, {300}, 100, {300, 101}, 1, 2, {100, 101, 300}, {}},
      {"numbers outside the file are passed over", 16384, {}, 100, {0, -1, 401, 100, 9999}, 1, 1, {100},
       {399, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeOwner owner;
    owner.limits.dataCacheBytes = c.cacheBytes;
    TDataFile file(PosixFileSystem(), &owner);
    file.SetFileName(Path());
    file.Open();
    for (int32_t r : c.before) file.ReleaseRecord(file.GetRecord(r));
    // Stats and the check count are reset here so the expectations count only the miss below.
    file.ResetStats();
    owner.checks = 0;

    TRecord* record = file.GetRecord(c.record, c.following);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Number(), c.record);
    file.ReleaseRecord(record);
    // A single change check covers the miss and all its followers.
    EXPECT_EQ(owner.checks, 1);
    EXPECT_EQ(file.Stats().reads, c.reads);
    EXPECT_EQ(file.Stats().recordsRead, c.recordsRead);
    EXPECT_LE(file.CacheCount(), file.CacheLimit());
    for (int32_t r : c.cached) {
      SCOPED_TRACE(r);
      // CachedRecord looks only in the cache: the read count is unchanged after these lookups.
      TRecord* hit = file.CachedRecord(r);
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(file.GetField(*hit, 1), TFieldValue("word" + std::to_string(r)));
      file.ReleaseRecord(hit);
    }
    for (int32_t r : c.notCached) EXPECT_EQ(file.CachedRecord(r), nullptr) << r;
    EXPECT_EQ(owner.checks, 1);
    EXPECT_EQ(file.Stats().reads, c.reads);
    // Followers enter the cache unpinned, and the requested record was released, so nothing stays
    // pinned.
    EXPECT_EQ(file.PinnedCount(), 0u);
  }
}

// The batch takes its entries only from free places and clean unpinned
// records; with none to spare the record alone is read the usual way, which
// grows the cache. A change found by the check gives no record.
TEST_F(DataFileTest, FollowersPushOutOnlyCleanUnpinnedRecords) {
  MakeNarrow(400);
  TFakeOwner owner;
  owner.limits.dataCacheBytes = 1000;  // ten records
  TDataFile file(PosixFileSystem(), &owner);
  file.SetFileName(Path());
  file.Open();
  std::vector<TRecord*> held;
  // Records 1–3 stay pinned, 4 is modified, and 5–10 are clean and unpinned.
  for (int32_t r = 1; r <= 3; ++r) held.push_back(file.GetRecord(r));
  TRecord* changed = file.GetRecord(4);
  file.SetField(*changed, 1, std::string("changed"));
  file.ReleaseRecord(changed);
  for (int32_t r = 5; r <= 10; ++r) file.ReleaseRecord(file.GetRecord(r));

  std::vector<int32_t> following;
  for (int32_t r = 201; r <= 250; ++r) following.push_back(r);
  // Only the six entries 5–10 can be pushed out, so the batch holds 200–205 and nothing from 206
  // on.
  file.ReleaseRecord(file.GetRecord(200, following));
  EXPECT_EQ(file.CacheCount(), 10u);
  for (int32_t r = 1; r <= 4; ++r) {
    TRecord* kept = file.CachedRecord(r);
    ASSERT_NE(kept, nullptr) << r;
    EXPECT_EQ(file.GetField(*kept, 1), TFieldValue(r == 4 ? std::string("changed") : "word" + std::to_string(r)));
    file.ReleaseRecord(kept);
  }
  for (int32_t r = 200; r <= 205; ++r) {
    TRecord* hit = file.CachedRecord(r);
    ASSERT_NE(hit, nullptr) << r;
    file.ReleaseRecord(hit);
  }
  EXPECT_EQ(file.CachedRecord(206), nullptr);

  // Every entry pinned now: record 300 alone, in a grown cache.
  held.push_back(file.GetRecord(4));
  for (int32_t r = 200; r <= 205; ++r) held.push_back(file.GetRecord(r));
  file.ResetStats();
  TRecord* alone = file.GetRecord(300, following);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(file.GetField(*alone, 1), TFieldValue(std::string("word300")));
  EXPECT_EQ(file.Stats().recordsRead, 1);
  // 10 + 64 = 74, the same growth the LRU test sees when nothing can be evicted.
  EXPECT_EQ(file.CacheCapacity(), 74u);
  file.ReleaseRecord(alone);
  for (TRecord* r : held) file.ReleaseRecord(r);

  // When the owner reports a change, the miss returns null before anything is read.
  owner.changesToReport = 1;
  file.ResetStats();
  EXPECT_EQ(file.GetRecord(350, following), nullptr);
  EXPECT_EQ(file.Stats().reads, 0);
}

TEST_F(DataFileTest, CacheEvictsTheLeastRecentlyUsedCleanRecord) {
  MakeNarrow(30);
  TFakeOwner owner;
  owner.strict = true;
  owner.limits.dataCacheBytes = 1000;  // ten 100-byte records
  TDataFile file(PosixFileSystem(), &owner);
  file.SetFileName(Path());
  file.Open();
  // The limit is 1000 / 100 = 10 records.
  ASSERT_EQ(file.CacheLimit(), 10u);
  auto touch = [&](int32_t r) {
    TRecord* record = file.GetRecord(r);
    EXPECT_EQ(record->Number(), r);
    file.ReleaseRecord(record);
  };
  // Fills the ten slots in order, so 1 is the oldest until it is touched again.
  for (int r = 1; r <= 10; ++r) touch(r);
  touch(1);   // now the most recent
  touch(11);  // pushes out 2, the oldest
  EXPECT_EQ(file.CacheCount(), 10u);
  int64_t reads = file.Stats().reads;
  // 1 survived the eviction, so no read.
  touch(1);
  EXPECT_EQ(file.Stats().reads, reads);
  // 2 was evicted, so one read.
  touch(2);
  EXPECT_EQ(file.Stats().reads, reads + 1);

  // Pinned and modified records stay; the list grows by 64 when nothing can go.
  std::vector<TRecord*> held;
  // Ten pins plus record 20 leave nothing to evict, forcing growth.
  for (int r = 1; r <= 10; ++r) held.push_back(file.GetRecord(r));
  TRecord* extra = file.GetRecord(20);
  EXPECT_EQ(file.CacheCapacity(), 74u);
  EXPECT_EQ(file.CacheCount(), 11u);
  for (TRecord* r : held) file.ReleaseRecord(r);
  file.ReleaseRecord(extra);
  // Once everything is unpinned, TrimCache evicts down to the limit and shrinks capacity back to
  // 10.
  file.TrimCache();
  EXPECT_EQ(file.CacheCount(), 10u);
  EXPECT_EQ(file.CacheCapacity(), 10u);

  // With every entry modified the cache writes them out to make room.
  for (int r = 1; r <= 10; ++r) {
    TRecord* record = file.GetRecord(r);
    file.SetField(*record, 1, std::string("changed"));
    file.ReleaseRecord(record);
  }
  // Loading 25 needs a slot. All ten entries are dirty, so they are written first as one
  // consecutive run.
  touch(25);
  EXPECT_EQ(file.Stats().writes, 1);  // records 1-10 in one run
  EXPECT_EQ(file.Stats().recordsWritten, 10);
  EXPECT_EQ(file.PooledRecords(), 1u);  // the record dropped by the trim
}

// A scan's run of records is served without reads or checks, but never over
// what this process changed: the cache wins while a change is unwritten,
// writing it forgets the run, and so does a change another process made.
TEST_F(DataFileTest, AScanRunServesItsRecordsUntilAWriteOrAChangeForgetsIt) {
  MakeNarrow(300);
  TFakeOwner owner;
  owner.limits.dataCacheBytes = 1000;  // ten records
  TDataFile file(PosixFileSystem(), &owner);
  file.SetFileName(Path());
  file.Open();
  // The first scan read brings in a run of ScanWindowRecords records, capped here by the
  // 300-record file.
  const int32_t run = std::min(300, file.ScanWindowRecords());
  auto holds = [&](const uint8_t* image, const std::string& text) {
    const uint8_t* end = image + file.RecordSize();
    return std::search(image, end, text.begin(), text.end()) != end;
  };
  // ScanRecord hands back a raw record image rather than a pinned TRecord, so nothing is released
  // after it.
  ASSERT_NE(file.ScanRecord(1, 1, 300), nullptr);
  EXPECT_EQ(file.Stats().reads, 1);
  EXPECT_EQ(file.Stats().recordsRead, run);
  const int64_t checks = owner.checks;
  // Every later record of the run comes from that one read, with no change checks.
  for (int32_t r = 2; r <= run; ++r) {
    const uint8_t* image = file.ScanRecord(r, r, 300);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(GetI32(image, 1), r);  // an active record's link is its number
  }
  EXPECT_EQ(file.Stats().reads, 1);
  EXPECT_EQ(owner.checks, checks);

  TRecord* record = file.GetRecord(5);
  file.SetField(*record, 1, std::string("changed"));
  file.ReleaseRecord(record);
  // The unwritten change to 5 in the cache wins over the run's older image.
  EXPECT_TRUE(holds(file.ScanRecord(5, 5, 300), "changed"));
  file.FlushRecords();
  for (int32_t r = 100; r < 120; ++r) file.ReleaseRecord(file.GetRecord(r));  // 5 leaves the cache
  ASSERT_EQ(file.CachedRecord(5), nullptr);
  const int64_t reads = file.Stats().reads;
  // Writing 5 made the run forgotten, so this scan reads from disk again and sees the written
  // text.
  EXPECT_TRUE(holds(file.ScanRecord(5, 5, 300), "changed"));
  EXPECT_EQ(file.Stats().reads, reads + 1);

  file.FlushRecords();
  // The flush had nothing dirty and kept the run begun by the reread of 5, so 6 needs no read.
  ASSERT_NE(file.ScanRecord(6, 6, 300), nullptr);
  owner.changesToReport = 1;
  // A change reported by the owner forgets the run and makes this scan return null. The following
  // scan of 6 reads afresh.
  EXPECT_EQ(file.ScanRecord(1, 1, 300), nullptr);
  EXPECT_NE(file.ScanRecord(6, 6, 300), nullptr);
  EXPECT_EQ(file.Stats().reads, reads + 2);
}

TEST_F(DataFileTest, ModifiedRecordsAreWrittenInConsecutiveRuns) {
  MakeNarrow(10);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  // Dirty records 1–3, 7 and 9–10 form three consecutive runs.
  for (int r : {1, 2, 3, 7, 9, 10}) {
    TRecord* record = file.GetRecord(r);
    file.SetField(*record, 1, "new" + std::to_string(r));
    file.ReleaseRecord(record);
  }
  TRecord* pinned = file.GetRecord(5);
  file.SetField(*pinned, 1, std::string("held"));
  // The flush passes over pinned record 5: three writes, six records, and 5 remains modified.
  file.FlushRecords();
  EXPECT_EQ(file.Stats().writes, 3);
  EXPECT_EQ(file.Stats().recordsWritten, 6);
  EXPECT_TRUE(pinned->Modified());
  file.ReleaseRecord(pinned);
  // 5's change was never written, so after reopening it reads as "word5".
  file.Close();

  file.Open();
  for (int r = 1; r <= 10; ++r) {
    TRecord* record = file.GetRecord(r);
    bool changed = r <= 3 || r >= 9 || r == 7;
    EXPECT_EQ(file.GetField(*record, 1), TFieldValue((changed ? "new" : "word") + std::to_string(r)));
    file.ReleaseRecord(record);
  }
}

TEST_F(DataFileTest, FreedSlotsAreReusedOnlyWithAPrimaryIndex) {
  MakeNarrow(5);
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary);
    TFakeOwner owner;
    owner.strict = true;
    owner.hasPrimaryIndex = primary;
    TDataFile file(PosixFileSystem(), &owner);
    file.SetFileName(Path());
    file.Open();
    // Freeing 2 then 4 leaves 4 at the head of the free chain. Freeing the same slot twice is
    // refused.
    for (int r : {2, 4}) {
      TRecord* record = file.GetRecord(r);
      file.FreeRecordSlot(record);
      EXPECT_EQ(CodeOf([&] { file.FreeRecordSlot(record); }), LEDGER_KEYORRECDELETED);
      file.ReleaseRecord(record);
    }
    EXPECT_EQ(file.Header().firstFree, 4);
    // With a primary index the chain is reused most recent first (4, then 2) and left empty.
    // Without one, freed slots stay free and new records append as 6 and 7.
    TRecord* a = file.NewRecordSlot();
    TRecord* b = file.NewRecordSlot();
    if (primary) {
      EXPECT_EQ(a->Number(), 4);
      EXPECT_EQ(b->Number(), 2);
      EXPECT_EQ(file.Header().firstFree, 0);
      EXPECT_EQ(file.RecordCount(), 5);
    } else {
      EXPECT_EQ(a->Number(), 6);
      EXPECT_EQ(b->Number(), 7);
    }
    // Auto-increment values rise by one per new slot in both modes.
    EXPECT_EQ(b->AutoIncValue(), a->AutoIncValue() + 1);
    EXPECT_FALSE(b->Deleted());
    file.ReleaseRecord(a);
    file.ReleaseRecord(b);
    file.Close();  // nothing written: the next round starts from the same file
  }
}

TEST_F(DataFileTest, RecordNumbersOutsideTheFileAreRefused) {
  MakeNarrow(3);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  // With three records, 4 would be the next slot, so 5, 0 and negatives are refused.
  EXPECT_EQ(CodeOf([&] { file.GetRecord(0); }), LEDGER_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { file.GetRecord(5); }), LEDGER_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { file.GetRecord(-3); }), LEDGER_FILECORRUPT);
  // A free chain that leads to a live record.
  TRecord* r = file.GetRecord(2);
  file.ReleaseRecord(r);
  std::vector<uint8_t> bytes = ReadBytes(Path());
  file.Close();
  // Offset 9 is the first-free value the corruption cases also edit. Pointing it at live record 2
  // makes slot allocation report corruption.
  PutI32(bytes.data(), 9, 2);
  WriteBytes(Path(), bytes);
  file.Open();
  EXPECT_EQ(CodeOf([&] { file.NewRecordSlot(); }), LEDGER_FILECORRUPT);
}

TEST_F(DataFileTest, ReadingTheNextRecordNumberAppendsUpToTheLimit) {
  MakeNarrow(1);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  // Asking for the next record number, 2, appends a slot in memory. The count rises and the header
  // is marked modified, with no read.
  TRecord* r = file.GetRecord(2);
  EXPECT_EQ(file.RecordCount(), 2);
  EXPECT_TRUE(file.HeaderModified());
  EXPECT_EQ(file.Stats().reads, 0);
  file.ReleaseRecord(r);
  file.FlushRecords();
  // Header, one descriptor and two 100-byte records.
  EXPECT_EQ(file.Size(), 127u + 768u + 200u);
  file.Close();

  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Offset 13 is the next record number the corruption cases edit. Set just past kMaxRecords,
  // appending that record is refused as a full table.
  PutI32(bytes.data(), 13, kMaxRecords + 1);
  WriteBytes(Path(), bytes);
  file.Open();
  EXPECT_EQ(CodeOf([&] { file.GetRecord(kMaxRecords + 1); }), LEDGER_TABLEFULL);
  file.Close();

  // A header counting slots the file does not have: no write far past its end.
  PutI32(bytes.data(), 13, 1000);
  WriteBytes(Path(), bytes);
  file.Open();
  EXPECT_EQ(CodeOf([&] { file.GetRecord(1000); }), LEDGER_HEADERCORRUPT);
  EXPECT_EQ(CodeOf([&] { file.NewRecordSlot(); }), LEDGER_HEADERCORRUPT);
}

TEST_F(DataFileTest, HeaderWritesCountAndOthersSeeThem) {
  MakeNarrow(1);
  TDataFile mine{PosixFileSystem()}, theirs{PosixFileSystem()};
  mine.SetFileName(Path());
  theirs.SetFileName(Path());
  mine.Open();
  theirs.Open();
  int32_t counter = mine.Header().changeCounter;
  // Nothing has changed, so WriteHeader(false) writes nothing and returns false.
  EXPECT_FALSE(mine.WriteHeader(false));
  EXPECT_FALSE(mine.HeaderChanged());

  theirs.ReleaseRecord(theirs.NewRecordSlot());
  theirs.FlushRecords();
  // theirs appended a record, so its header is written and the change counter rises by one.
  EXPECT_TRUE(theirs.WriteHeader(false));
  EXPECT_FALSE(theirs.HeaderModified());
  EXPECT_EQ(theirs.Header().changeCounter, counter + 1);

  // mine sees the higher counter on disk and adopts the new header, including the count of 2. The
  // next call finds nothing new.
  EXPECT_TRUE(mine.HeaderChanged());
  EXPECT_EQ(mine.RecordCount(), 2);
  EXPECT_FALSE(mine.HeaderChanged());
  // true forces a write with nothing modified, bumping the counter again; theirs sees it after
  // ReloadHeader.
  EXPECT_TRUE(mine.WriteHeader(true));
  EXPECT_EQ(mine.Header().changeCounter, counter + 2);
  theirs.ReloadHeader();
  EXPECT_EQ(theirs.Header().changeCounter, counter + 2);
  theirs.Close();
  mine.Close();

  // A header whose layout disagrees with the descriptors in memory is not adopted.
  mine.Open();
  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Raise the counter so mine takes the header as new, but give it a record size at offset 21 that
  // disagrees with the descriptors.
  PutI32(bytes.data(), 0, mine.Header().changeCounter + 1);
  PutU16(bytes.data(), 21, 120);
  WriteBytes(Path(), bytes);
  EXPECT_EQ(CodeOf([&] { mine.HeaderChanged(); }), LEDGER_HEADERCORRUPT);
  // The refused header leaves the in-memory record size at 100.
  EXPECT_EQ(mine.RecordSize(), 100);
}

// The full check puts computed physical sizes in place of the stored ones.
// A header another process wrote is judged by the bytes the file held at
// open: stored bytes that differ from the computed ones are no change.
TEST_F(DataFileTest, AnotherWritersHeaderIsComparedWithTheStoredSizes) {
  MakeNarrow(1);
  constexpr std::size_t kStoredSize = 127 + 88;
  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Zero the stored size byte of the only descriptor. After CheckStructure, mine holds the
  // computed 90 while the file still holds 0.
  bytes[kStoredSize] = 0;
  WriteBytes(Path(), bytes);
  TDataFile mine{PosixFileSystem()}, theirs{PosixFileSystem()};
  mine.SetFileName(Path());
  theirs.SetFileName(Path());
  mine.Open();
  mine.CheckStructure();
  ASSERT_EQ(mine.Fields()[0].physicalSize, 90);
  theirs.Open();
  // theirs wrote its header with the stored 0. mine compares against the 0 it read at open, not
  // its computed 90, so it adopts the header.
  EXPECT_TRUE(theirs.WriteHeader(true));
  theirs.Close();
  EXPECT_TRUE(mine.HeaderChanged());
  EXPECT_EQ(mine.Header().changeCounter, theirs.Header().changeCounter);

  // Stored bytes that did change still keep the header out.
  bytes = ReadBytes(Path());
  PutI32(bytes.data(), 0, mine.Header().changeCounter + 1);
  // Now the stored byte differs from what mine saw at open, so the header is refused.
  bytes[kStoredSize] = 90;
  WriteBytes(Path(), bytes);
  EXPECT_EQ(CodeOf([&] { mine.HeaderChanged(); }), LEDGER_HEADERCORRUPT);
  mine.Close();
}

TEST_F(DataFileTest, EmptyTruncatesAfterTheDescriptorsAndKeepsCounting) {
  MakeNarrow(4);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  TRecord* held = file.GetRecord(3);
  int32_t counter = file.Header().changeCounter;
  // Empty cuts the file back to header and descriptors, zeroes the count and the last
  // auto-increment value, and clears the cache.
  file.Empty();
  EXPECT_EQ(file.Size(), 127u + 768u);
  EXPECT_EQ(file.RecordCount(), 0);
  EXPECT_EQ(file.Header().lastAutoInc, 0);
  EXPECT_EQ(file.CacheCount(), 0u);
  // A record pinned before stays usable for its holder.
  EXPECT_EQ(file.GetField(*held, 1), TFieldValue(std::string("word3")));
  file.ReleaseRecord(held);
  file.WriteHeader(false);
  // The change counter still rises, so other instances can see the emptied header.
  EXPECT_GT(file.Header().changeCounter, counter);
  EXPECT_NO_THROW(file.CheckStructure());
}

TEST_F(DataFileTest, CountersRestartAtOneAfterTheLargestValue) {
  MakeNarrow(0);
  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Both counters start at their top values. The auto-increment counter restarts at 1, and the
  // blob-id counter gives INT_MAX and then wraps to 1.
  PutI32(bytes.data(), 17, INT_MAX);
  PutI32(bytes.data(), 112, INT_MAX - 1);
  WriteBytes(Path(), bytes);
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Open();
  EXPECT_EQ(file.NextAutoIncValue(), 1);
  EXPECT_EQ(file.NextBlobId(), INT_MAX);
  EXPECT_EQ(file.NextBlobId(), 1);
}

TEST_F(DataFileTest, CacheMissAsksTheTableForItsChangeCheck) {
  MakeNarrow(3);
  TFakeOwner owner;
  TDataFile file(PosixFileSystem(), &owner);
  file.SetFileName(Path());
  file.Open();
  // The owner reports one change, so this miss returns null instead of a record.
  owner.changesToReport = 1;
  EXPECT_EQ(file.GetRecord(1), nullptr);
  EXPECT_EQ(owner.checks, 1);
  // The next miss checks again, finds no change and reads.
  TRecord* r = file.GetRecord(1);
  ASSERT_NE(r, nullptr);
  file.ReleaseRecord(r);
  EXPECT_EQ(owner.checks, 2);
  file.ReleaseRecord(file.GetRecord(1));  // a hit needs no check
  EXPECT_EQ(owner.checks, 2);
  // With strict set and the cache dropped, a miss on record 2 is served without a further check.
  owner.strict = true;
  file.DropCache();
  file.ReleaseRecord(file.GetRecord(2));
  EXPECT_EQ(owner.checks, 2);
}

TEST_F(DataFileTest, EncryptedRecordsAreScrambledOnePerRecord) {
  TDataFileDefinition def = Narrow();
  def.encrypted = true;
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  file.Create(def);
  for (int i = 0; i < 2; ++i) {
    TRecord* r = file.NewRecordSlot();
    file.SetField(*r, 1, std::string("same"));
    file.ReleaseRecord(r);
  }
  file.FlushRecords();
  file.WriteHeader(false);
  file.Close();
  std::vector<uint8_t> bytes = ReadBytes(Path());
  // Records start at 895 (127 + 768) and are 100 bytes each.
  std::vector<uint8_t> first(bytes.begin() + 895, bytes.begin() + 995);
  std::vector<uint8_t> second(bytes.begin() + 995, bytes.begin() + 1095);
  // Scrambling again with kRecordKey gives the plain bytes back. Both records show 's' at byte 10,
  // so the key does not vary with the record's place, and record 2 carries link 2.
  Scramble(first.data(), first.size(), kRecordKey);
  Scramble(second.data(), second.size(), kRecordKey);
  EXPECT_EQ(first[10], 's');
  EXPECT_EQ(second[10], 's');
  EXPECT_EQ(GetI32(second.data(), 1), 2);
}

TEST_F(DataFileTest, CreateRefusesTooManyBlobsAndOversizedRecords) {
  TDataFileDefinition blobs;
  for (int i = 0; i < 129; ++i) blobs.fields.push_back(FieldDef(("B" + std::to_string(i)).c_str(), ftBlob));
  TDataFile file{PosixFileSystem()};
  file.SetFileName(Path());
  // A definition with 129 blob fields is refused.
  EXPECT_EQ(CodeOf([&] { file.Create(blobs); }), LEDGER_BLOBLIMIT);
  TDataFileDefinition wide;
  for (int i = 0; i < 262; ++i) wide.fields.push_back(FieldDef(("S" + std::to_string(i)).c_str(), ftString, 250));
  // 262 strings of 250 characters are refused as too wide a record.
  EXPECT_EQ(CodeOf([&] { file.Create(wide); }), LEDGER_RECTOOBIG);
  // Neither failed Create leaves the file open.
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace ledger
