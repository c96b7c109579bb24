// Shared tables: finding and opening them through a directory, their files,
// the status index rebuild, locks, the change check and the flush.
#include "engine/core/data_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/build/table_builder.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/files/byte_order.h"
#include "engine/files/file_list.h"
#include "engine/files/file_system.h"
#include "engine/files/index_key.h"
#include "engine/files/scramble.h"
#include "engine/files/single_process_file_system.h"
#include "table_files_util.h"

namespace ledger {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::TScratchDir;


// Word (string 20, primary key), Count (integer), Picture (blob), RecID (autoinc).
TTableDefinition WordTable(bool withBlob = true) {
  // Field positions follow the order they are pushed: Word 0, Count 1, then Picture 2 and RecID 3
  // with the blob, or RecID 2 without it, so callers that build rows must use the same flag.
  TTableDefinition def;
  def.data.fields = {FieldDef("Word", ftString, 20), FieldDef("Count", ftInteger)};
  if (withBlob) def.data.fields.push_back(FieldDef("Picture", ftBlob, 0, fstGraphic));
  def.data.fields.push_back(FieldDef("RecID", ftInteger, 0, fstAutoInc));
  TIndexDefinition primary;
  primary.fields = {"Word"};
  def.primary = primary;
  return def;
}

// Records w1000 ... with a small blob each; every record in deleted is marked deleted.
void MakeWords(const std::string& dir, const std::string& table, int records,
               const std::vector<int32_t>& deleted = {}, bool withBlob = true, bool encrypted = false) {
  // The scramble flag goes into the definition before the builder sees it, so every file the
  // builder writes takes that form from the start.
  TTableDefinition def = WordTable(withBlob);
  def.data.encrypted = encrypted;
  // The builder writes through a plain POSIX system rather than the fixture's watching one, so
  // building files never moves the lock, sync or sleep counters that the tests later read.
  TTableBuilder builder(dir, table, def, TBuildTarget::NewFiles, PosixFileSystem());
  for (int i = 0; i < records; ++i) {
    // One value per field. The last slot, RecID, is left unset: row[3] with the blob, row[2]
    // without.
    std::vector<TFieldValue> row(withBlob ? 4 : 3);
    // Names run w1000, w1001 and so on; below 9000 records they all have the same length and fit
    // the 20-character Word field.
    row[0] = "w" + std::to_string(1000 + i);
    row[1] = int64_t{i};
    // Each blob is 40 copies of the record's index cut to one byte, so record 300 gets bytes of
    // value 44.
    if (withBlob) row[2] = std::vector<uint8_t>(40, static_cast<uint8_t>(i));
    builder.Append(row);
  }
  // Deletion marks are applied only after every row is appended. Record numbers here start at 1,
  // as the status index test's slots[r - 1] shows.
  for (int32_t r : deleted) builder.MarkDeleted(r);
  // Tests open the files only after Finish, so nothing they read depends on half-built state.
  builder.Finish();
}

// Lets tests see the lock, sleep and flush calls the engine makes, and
// refuse read-write opens as a read-only share would.
class TWatchingSystem : public TPosixFileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override {
    // O_ACCMODE masks the access bits. O_WRONLY and O_RDWR both differ from O_RDONLY, so either is
    // refused with a negative errno, the error form this Open returns.
    if (refuseWrites && (flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    return TPosixFileSystem::Open(path, flags, mode);
  }
  int SetLock(int fd, TLockKind kind, std::uint64_t offset, std::uint64_t length) override {
    // Counted before the call, so attempts that fail against another lock are counted too.
    ++lockCalls;
    return TPosixFileSystem::SetLock(fd, kind, offset, length);
  }
  int FSync(int fd) override {
    // The flush test only compares this count with zero, so repeated syncs of several files make
    // no difference.
    ++syncs;
    return TPosixFileSystem::FSync(fd);
  }
  // Retries run at full speed; the pauses are only counted.
  void SleepMs(unsigned milliseconds) override {
    ++sleeps;
    // Only the latest pause is kept, so a check after a failed retry loop sees the wait used for
    // the last retry.
    lastSleep = milliseconds;
  }

  // Public so tests can reset a counter just before the step they measure, or switch the write
  // refusal per case.
  bool refuseWrites = false;
  int lockCalls = 0;
  int syncs = 0;
  int sleeps = 0;
  unsigned lastSleep = 0;
};

// Another process's view of a file: its own open file description, so its
// locks conflict with the engine's as another program's would.
class TOtherProcess {
 public:
  // Opened with plain open(), not through any engine file system, so nothing this object does
  // reaches the watching counters. If open fails, fd_ is -1 and every Lock returns false.
  explicit TOtherProcess(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
  ~TOtherProcess() {
    if (fd_ >= 0) close(fd_);
  }
  bool Lock(uint64_t offset, uint64_t length, bool shared = false) {
    struct flock fl {};
    fl.l_type = shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    // F_OFD_SETLK ties the lock to this open file description instead of the process, so it
    // conflicts with the engine's locks in the same process. It never waits: a conflict returns -1
    // at once. A length of 0 covers the file to its end and beyond.
    return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  void Unlock(uint64_t offset, uint64_t length) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    // The result is not checked; callers only unlock ranges their own Lock call returned true for.
    fcntl(fd_, F_OFD_SETLK, &fl);
  }
  // Moves the change counter at offset 0 on, as another writer's header write would.
  void BumpCounter() {
    // Reads and rewrites the first four bytes with no lock of any kind, so the engine can only
    // find the change through its counter check. In this void function a short read or write makes
    // the ASSERT return early.
    uint8_t raw[4];
    ASSERT_EQ(pread(fd_, raw, 4, 0), 4);
    // Read, add one, write back: a counter of 41 becomes 42, whatever byte order GetI32 and PutI32
    // share.
    PutI32(raw, 0, GetI32(raw, 0) + 1);
    ASSERT_EQ(pwrite(fd_, raw, 4, 0), 4);
  }

 private:
  int fd_;
};

class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session and the fixture share one system, so the test can flip refuseWrites or read
    // counters while the session uses it.
    system_ = std::make_shared<TWatchingSystem>();
    session_ = std::make_unique<TDataSession>(system_);
  }
  // Resetting here closes the session and every table it still holds before the fixture's scratch
  // directory goes away.
  void TearDown() override { session_.reset(); }

  // Each call adds a user to the one directory object for the scratch path, which is why loops
  // release it once per pass.
  TDataDirectory& Directory() { return session_->OpenDirectory("", dir_.Path()); }
  // The scratch path carries no trailing separator; engine-side paths add one, as DatabaseName
  // checks compare against dir_.Path() + "/".
  std::string File(const std::string& name) const { return dir_ / name; }

  TScratchDir dir_;
  std::shared_ptr<TWatchingSystem> system_;
  std::unique_ptr<TDataSession> session_;
};

// ---------------------------------------------------------------- session

TEST(DataSessionTest, SettingsStartAtTheirDefaults) {
  TDataSession session(PosixFileSystem());
  const TSessionSettings& s = session.Settings();
  EXPECT_EQ(s.privateDir, "");
  EXPECT_FALSE(s.strictChangeDetection);
  EXPECT_FALSE(s.forceBufferFlush);
  EXPECT_EQ(s.lockRetryCount, 15);
  EXPECT_EQ(s.lockWaitTime, 100);
  EXPECT_EQ(s.lockProtocol, TLockProtocol::Pessimistic);
  EXPECT_EQ(s.progressSteps, 20);
  EXPECT_EQ(s.cache.dataCacheBytes, 16384);
  EXPECT_EQ(s.cache.dataCacheRecords, 8192);
  EXPECT_EQ(s.cache.blobCacheBytes, 32768);
  EXPECT_EQ(s.cache.blobCacheBlocks, 8192);
  EXPECT_EQ(s.indexCacheBytes, 16384);
  EXPECT_FALSE(session.Remote());

  // Leading and trailing spaces are trimmed and a separator appended; a blank value becomes empty,
  // with no separator added.
  session.SetPrivateDir("  /tmp/private ");
  EXPECT_EQ(session.Settings().privateDir, "/tmp/private/");
  session.SetPrivateDir(" ");
  EXPECT_EQ(session.Settings().privateDir, "");
}

TEST(DataSessionTest, CapturesTheWorkingDirectoryWithItsSeparator) {
  TScratchDir dir;
  // The working directory is read once, when the session is constructed, so it is changed only
  // around the constructor and restored before any check can fail.
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  TDataSession session(PosixFileSystem());
  fs::current_path(before);
  // canonical resolves any symbolic link in the scratch path, so the comparison matches the
  // resolved form the session is expected to hold.
  EXPECT_EQ(session.WorkingDirectory(), fs::canonical(dir.Path()).string() + "/");
}

// Asked of the session's own system; a system without one leaves the session
// without a working directory rather than failing.
TEST(DataSessionTest, TakesTheWorkingDirectoryFromItsSystem) {
  class TCwdSystem : public TPosixFileSystem {
   public:
    TCwdSystem(int answer, std::string path) : answer_(answer), path_(std::move(path)) {}
    // A negative answer stands for failure and leaves the path untouched; zero or more hands out
    // the stored path.
    int GetCwd(std::string& path) override {
      if (answer_ >= 0) path = path_;
      return answer_;
    }

   private:
    int answer_;
    std::string path_;
  };
  const struct {
    int answer;
    const char* path;
    const char* expected;
  } cases[] = {{0, "/data/Words", "/data/Words/"}, {0, "/", "/"}, {-ENOENT, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TDataSession session(std::make_shared<TCwdSystem>(c.answer, c.path));
    EXPECT_EQ(session.WorkingDirectory(), c.expected);
  }
}

TEST(DataSessionTest, GlobalSessionExistsOnlyBetweenCreateAndFree) {
  // Freeing first makes the test start without a global left by earlier tests; freeing when none
  // exists must not throw.
  TDataSession::FreeGlobal();
  EXPECT_FALSE(TDataSession::GlobalExists());
  // CodeOf runs the lambda and returns the engine error code it raised, or 0 if nothing was
  // raised.
  EXPECT_EQ(CodeOf([] { TDataSession::Global(); }), LEDGER_NOTINITIALIZED);
  TDataSession& created = TDataSession::CreateGlobal();
  // A second CreateGlobal returns the existing session instead of making another.
  EXPECT_EQ(&TDataSession::CreateGlobal(), &created);
  EXPECT_EQ(&TDataSession::Global(), &created);
  TDataSession::FreeGlobal();
  EXPECT_EQ(CodeOf([] { TDataSession::Global(); }), LEDGER_NOTINITIALIZED);
}

TEST(DataSessionTest, DirectoriesAreSharedByPathAndFreedWithTheirLastUser) {
  TDataSession session(PosixFileSystem());
  // Lookup goes by path after trimming and adding a separator, so a blank name and a name of
  // "Words" reach the same object.
  TDataDirectory& a = session.OpenDirectory("", " /data/Words ");
  TDataDirectory& b = session.OpenDirectory("Words", "/data/Words/");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.Path(), "/data/Words/");
  EXPECT_EQ(a.UserCount(), 2);
  // Another folder on a file system that tells case apart.
  TDataDirectory& other = session.OpenDirectory("", "/data/words");
  EXPECT_NE(&other, &a);
  session.ReleaseDirectory(other);

  // A blank path means the session's working directory.
  TDataDirectory& work = session.OpenDirectory("", "  ");
  EXPECT_EQ(work.Path(), session.WorkingDirectory());
  // A name with an empty path yields a directory whose Path is empty, kept apart from the
  // working-directory entry.
  TDataDirectory& memory = session.OpenDirectory(" memory ", "");
  EXPECT_EQ(memory.Path(), "");
  EXPECT_NE(&memory, &work);
  // Three entries remain: /data/Words/, the working directory and the empty-path one; the
  // /data/words entry was freed with its only user.
  EXPECT_EQ(session.Directories().size(), 3u);

  // a and b are one object with two users, so the first release leaves it listed and only the
  // second removes it.
  session.ReleaseDirectory(a);
  EXPECT_EQ(session.Directories().size(), 3u);
  session.ReleaseDirectory(b);
  EXPECT_EQ(session.Directories().size(), 2u);
}

TEST(DataSessionTest, PasswordsMatchExactly) {
  TDataSession session(PosixFileSystem());
  // Matching is exact: a change of case or a trailing space does not match.
  session.AddPassword("Secret");
  session.AddPassword("other");
  EXPECT_TRUE(session.HasPassword("Secret"));
  EXPECT_FALSE(session.HasPassword("secret"));
  EXPECT_FALSE(session.HasPassword("Secret "));
  session.RemovePassword("Secret");
  EXPECT_FALSE(session.HasPassword("Secret"));
  EXPECT_TRUE(session.HasPassword("other"));
  session.RemoveAllPasswords();
  EXPECT_FALSE(session.HasPassword("other"));
}

// ---------------------------------------------------------------- opening and sharing

TEST_F(DataTableTest, CursorsOfOneProcessShareOneTableAndOneHandle) {
  MakeWords(dir_.Path(), "Words", 3);
  TCacheLimits limits;
  // Limits are set before the open, so the table's files take them when created: the data file
  // reports the 5-record limit.
  limits.dataCacheRecords = 5;
  // The second argument is the index cache size; the test expects 65536 here to give an index slot
  // capacity of 8.
  session_->SetCacheLimits(limits, 65536);
  TDataDirectory& d = Directory();
  TDataTable& first = d.OpenTable("Words", false, false);
  const int handle = first.Data().HandleNumber();
  // The padded name is trimmed and matches the table already open, adding a cursor instead of
  // opening files again.
  TDataTable& second = d.OpenTable(" Words ", false, false);

  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.CursorCount(), 2);
  EXPECT_EQ(d.Tables().size(), 1u);
  EXPECT_EQ(first.Data().HandleNumber(), handle) << "the files were opened again";
  // Two cursors, yet the underlying data file was opened only once.
  EXPECT_EQ(first.Data().File()->OpenCount(), 1);
  EXPECT_EQ(first.RecordCount(), 3);
  EXPECT_NE(first.Blob(), nullptr);
  EXPECT_EQ(first.Data().CacheLimit(), 5u);
  EXPECT_EQ(first.Index().SlotCapacity(), 8u);

  // Files stay open until the last cursor is released; after that the directory lists no tables.
  d.ReleaseTable(first);
  EXPECT_TRUE(second.FilesOpen());
  d.ReleaseTable(second);
  EXPECT_TRUE(d.Tables().empty());
  // Nothing of it is left open: the files can be had exclusively again.
  TFileHandler probe(File("Words.DAT"), PosixFileSystem());
  probe.SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { probe.Open(); }), 0);
}

TEST_F(DataTableTest, ExclusiveUseConflictsWithAnyOtherCursor) {
  MakeWords(dir_.Path(), "Words", 3);
  struct TCase {
    bool firstExclusive;
    bool secondExclusive;
    bool otherSession;  // the second open comes through another session: the file layer refuses
  };
  // Two shared opens are left out on purpose, since sharing is allowed. Refusals from the table
  // list of the same session and from the file layer of another session report the same code.
  for (TCase c : {TCase{false, true, false}, TCase{true, false, false}, TCase{true, true, false},
                  TCase{false, true, true}, TCase{true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.firstExclusive << c.secondExclusive << c.otherSession);
    TDataDirectory& d = Directory();
    TDataTable& first = d.OpenTable("Words", false, c.firstExclusive);
    TDataSession otherSession(PosixFileSystem());
    TDataDirectory& other = c.otherSession ? otherSession.OpenDirectory("", dir_.Path()) : d;
    try {
      // The leading space and the lower-case .dat still name Words.DAT. The error keeps the name
      // exactly as given and gives the directory with its separator.
      other.OpenTable(" Words.dat", false, c.secondExclusive);
      ADD_FAILURE() << "opened";
    } catch (const ELedgerEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), LEDGER_OSEACCES);
      EXPECT_EQ(e.TableName(), " Words.dat");
      EXPECT_EQ(e.DatabaseName(), dir_.Path() + "/");
    }
    EXPECT_EQ(first.CursorCount(), 1);
    // After the refusal the first table is still listed in its own directory; another session's
    // directory lists nothing.
    EXPECT_TRUE(other.Tables().size() == (c.otherSession ? 0u : 1u));
    // Both the table and the directory are released each pass, because Directory() adds a
    // directory user on every call.
    d.ReleaseTable(first);
    session_->ReleaseDirectory(d);
  }
}

TEST_F(DataTableTest, ASessionReadsThroughItsOwnSystemWhenAnotherOpenedTheTableFirst) {
  MakeWords(dir_.Path(), "Words", 3);
  TDataSession realSession(PosixFileSystem());
  TDataDirectory& real = realSession.OpenDirectory("", dir_.Path());
  TDataTable& first = real.OpenTable("Words", false, false);
  // Reset after the other session's open, so only locks made through system_ are counted.
  system_->lockCalls = 0;

  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  // Each session opens the table through its own file objects, bound to its own system, even when
  // another session opened the files first.
  for (TFileHandler* file : {static_cast<TFileHandler*>(&table.Data()), static_cast<TFileHandler*>(&table.Index())})
    EXPECT_EQ(&file->File()->System(), system_.get());
  table.ReadLock();
  table.ReleaseReadLock();
  EXPECT_GT(system_->lockCalls, 0);
  EXPECT_EQ(table.RecordCount(), first.RecordCount());

  d.ReleaseTable(table);
  session_->ReleaseDirectory(d);
  real.ReleaseTable(first);
  realSession.ReleaseDirectory(real);
}

TEST_F(DataTableTest, FileNamesReplaceADatExtensionAndKeepAnyOther) {
  struct TCase {
    const char* table;
    const char* extension;
    const char* file;
  };
  // A trailing .DAT in any case is replaced after trimming: " Words.dAt " becomes "Words.dAt",
  // then "Words.BLB". Any other extension is kept and the new one appended, and a ".dat" inside a
  // folder name is not taken as an extension.
  const TCase cases[] = {
      {"Words", ".IDX", "Words.IDX"},          {"Words.DAT", ".IDX", "Words.IDX"},
      {" Words.dAt ", ".BLB", "Words.BLB"},    {"Words.dat", ".DAT", "Words.DAT"},
      {"Words.txt", ".DAT", "Words.txt.DAT"},  {"Old.dat.bak", ".IDX", "Old.dat.bak.IDX"},
      {"sub.dat/Words", ".DAT", "sub.dat/Words.DAT"},
  };
  TDataDirectory& d = Directory();
  for (const TCase& c : cases) {
    // Built directly, without opening any file: only the naming rule is exercised, against the
    // directory's path.
    TDataTable table(d, c.table);
    EXPECT_EQ(table.FileName(c.extension), d.Path() + c.file) << c.table;
  }

  MakeWords(dir_.Path(), "Words", 4);
  TDataTable& bare = d.OpenTable("Words", false, false);
  TDataTable& dotted = d.OpenTable("Words.Dat", false, false);
  // Both names lead to the same shared file objects, not to separate opens of one file.
  EXPECT_EQ(bare.Data().File(), dotted.Data().File());
  EXPECT_EQ(bare.Index().File(), dotted.Index().File());
  EXPECT_EQ(dotted.RecordCount(), 4);

  // words.DAT is another file beside Words.DAT, not a second name for it.
  MakeWords(dir_.Path(), "words", 7);
  TDataTable& lower = d.OpenTable("words", false, false);
  EXPECT_NE(&lower, &bare);
  EXPECT_NE(lower.Data().File(), bare.Data().File());
  EXPECT_EQ(lower.RecordCount(), 7);
  EXPECT_EQ(bare.RecordCount(), 4);
}

TEST_F(DataTableTest, AMissingDataFileIsReportedWithTableAndDirectory) {
  TDataDirectory& d = Directory();
  try {
    d.OpenTable("Nothing", false, false);
    ADD_FAILURE() << "opened";
  } catch (const ELedgerEngineError& e) {
    // The error names the table as given and the directory with its separator.
    EXPECT_EQ(e.ErrorCode(), LEDGER_OSENOENT);
    EXPECT_EQ(e.TableName(), "Nothing");
    EXPECT_EQ(e.DatabaseName(), dir_.Path() + "/");
  }
  // A failed open leaves no entry behind in the directory's table list.
  EXPECT_TRUE(d.Tables().empty());
}

TEST_F(DataTableTest, AFailedOpenClosesWhatItOpened) {
  MakeWords(dir_.Path(), "Words", 3);
  // An index file of another format version fails after the data file opened.
  std::vector<uint8_t> index = testing::ReadBytes(File("Words.IDX"));
  index[8] = 4;
  testing::WriteBytes(File("Words.IDX"), index);
  TDataDirectory& d = Directory();
  // The data file opened before the index was refused.
  EXPECT_EQ(CodeOf([&] { d.OpenTable("Words", false, false); }), LEDGER_OLDVERSION);
  EXPECT_TRUE(d.Tables().empty());
  // The blob file is probed too; an exclusive open succeeding for each shows the failed open
  // closed every file it had opened.
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    TFileHandler probe(File(std::string("Words") + ext), PosixFileSystem());
    probe.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { probe.Open(); }), 0) << ext << " left open";
  }
}

// ---------------------------------------------------------------- the status index

struct TStatusEntry {
  // A status index entry: the raw key bytes and the record number they point to. The defaulted ==
  // lets whole vectors be compared.
  std::vector<uint8_t> key;
  int32_t record;
  bool operator==(const TStatusEntry&) const = default;
};

std::vector<TStatusEntry> StatusEntries(TIndexFile& index) {
  std::vector<TStatusEntry> out;
  // Walks the status index from its first key and stops when Next finds none, collecting entries
  // in index order.
  for (TKeyPosition at = index.First(kSlotDeleted); at.found; at = index.Next(kSlotDeleted, at))
    out.push_back({at.key, at.record});
  return out;
}

// Builds the entries a correct status index should hold, from one (deleted, autoinc) pair per
// slot.
std::vector<TStatusEntry> ExpectedStatusEntries(const std::vector<std::pair<bool, int32_t>>& slots) {
  std::vector<TStatusEntry> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::vector<uint8_t> key(kDeletedKeyLength);
    // Key layout: one byte that is 1 for deleted, 0 otherwise, then the autoinc value as
    // PutKeyInt32 writes it, padded to kDeletedKeyLength. The record number is the slot position
    // plus one.
    key[0] = slots[i].first ? 1 : 0;
    PutKeyInt32(key.data() + 1, slots[i].second);
    out.push_back({key, static_cast<int32_t>(i + 1)});
  }
  // Sorted by raw key bytes, so every live slot (first byte 0) comes before every deleted one; the
  // test expects the index walk to give the same order.
  std::sort(out.begin(), out.end(), [](const TStatusEntry& a, const TStatusEntry& b) { return a.key < b.key; });
  return out;
}

TEST_F(DataTableTest, AMissingIndexFileIsMadeAnewAndTheStatusIndexRebuilt) {
  struct TCase {
    bool encrypted;
    bool shuffledAutoInc;  // slots reused over time: values out of slot order
  };
  for (TCase c : {TCase{false, false}, TCase{true, false}, TCase{false, true}, TCase{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "encrypted " << c.encrypted << " shuffled " << c.shuffledAutoInc);
    const int records = 1200;  // several leaves and a branch level
    std::vector<int32_t> deleted;
    // Every seventh record from 3: 3, 10, 17 up to 1200, which is 1197 / 7 + 1 = 172 deletions and
    // leaves 1028 live records.
    for (int32_t r = 3; r <= records; r += 7) deleted.push_back(r);
    // Made without a blob field, so no blob file exists and Blob() is null.
    MakeWords(dir_.Path(), "Words", records, deleted, false, c.encrypted);

    std::vector<std::pair<bool, int32_t>> slots(records);
    // Unshuffled, each record's autoinc equals its slot number.
    for (int32_t r = 1; r <= records; ++r) slots[r - 1] = {false, r};
    for (int32_t r : deleted) slots[r - 1].first = true;
    if (c.shuffledAutoInc) {
      // The data file is patched directly, outside any session, so the rebuild has to read autoinc
      // values that disagree with slot order.
      TDataFile raw{PosixFileSystem()};
      raw.SetFileName(File("Words.DAT"));
      raw.Open();
      std::vector<uint8_t> image(raw.RecordSize());
      for (int32_t r = 1; r <= records; ++r) {
        // 1201 is prime and 389 is not a multiple of it, so r * 389 % 1201 is never 0 and never
        // repeats for r = 1 to 1200: r = 1 gives 389, r = 4 gives 1556 - 1201 = 355.
        slots[r - 1].second = (r * 389) % 1201;  // a permutation of 1..1200
        // Record r starts (r - 1) record sizes after the data start.
        const uint64_t at = raw.DataStart() + uint64_t(r - 1) * image.size();
        raw.ReadAt(at, image.data(), image.size());
        // The same call undoes the scrambling before the patch and redoes it after, so the record
        // goes back in the file's scrambled form.
        if (c.encrypted) Scramble(image.data(), image.size(), kRecordKey);
        PutI32(image.data(), kAutoIncOffset, slots[r - 1].second);
        if (c.encrypted) Scramble(image.data(), image.size(), kRecordKey);
        raw.WriteAt(at, image.data(), image.size());
      }
      raw.Close();
    }
    std::vector<TStatusEntry> built;
    // The builder's index is captured only when autoincs are untouched; after shuffling it would
    // list the old values.
    if (!c.shuffledAutoInc) {
      TIndexFile builderIndex{PosixFileSystem()};
      builderIndex.SetFileName(File("Words.IDX"));
      // The encryption flag is set before Open, so the index is read in the right form.
      builderIndex.SetEncrypted(c.encrypted);
      builderIndex.Open();
      built = StatusEntries(builderIndex);
      builderIndex.Close();
    }
    // With the index gone, the open has to create a new one.
    fs::remove(File("Words.IDX"));

    TDataDirectory& d = Directory();
    {
      TDataTable& table = d.OpenTable("Words", false, false);
      EXPECT_TRUE(fs::exists(File("Words.IDX")));
      // A freshly made index has no primary, needs a rebuild and counts no records until the
      // status index is rebuilt.
      EXPECT_TRUE(table.RebuildNeeded());
      EXPECT_TRUE(table.Index().NoPrimary());
      EXPECT_EQ(table.Blob(), nullptr);
      EXPECT_EQ(table.RecordCount(), 0);
      table.RebuildDeletedIndex();
      EXPECT_FALSE(table.RebuildNeeded());
      // 1200 records less 172 deleted leaves 1028.
      EXPECT_EQ(table.RecordCount(), records - static_cast<int32_t>(deleted.size()));
      EXPECT_EQ(StatusEntries(table.Index()), ExpectedStatusEntries(slots));
      if (!c.shuffledAutoInc) {
        // The rebuilt entries match the builder's own, byte for byte.
        EXPECT_EQ(StatusEntries(table.Index()), built);
      }
      d.ReleaseTable(table);
    }
    // What the rebuild wrote passes the checks of the next open and reads the same.
    TDataTable& again = d.OpenTable("Words", false, false);
    EXPECT_FALSE(again.RebuildNeeded());
    EXPECT_EQ(again.RecordCount(), records - static_cast<int32_t>(deleted.size()));
    EXPECT_EQ(StatusEntries(again.Index()), ExpectedStatusEntries(slots));
    d.ReleaseTable(again);
    session_->ReleaseDirectory(d);
  }
}

// ---------------------------------------------------------------- read-only files

TEST_F(DataTableTest, ReadOnlyFilesMakeAReadOnlyTable) {
  struct TCase {
    const char* what;
    bool attribute;      // the files carry the read-only attribute
    bool refuseWrites;   // the system refuses read-write opens (a read-only share)
    bool expectNoLocking;
  };
  // Read-only attributes make the table skip locking. A read-only share still locks, since other
  // programs may write through other paths.
  for (TCase c : {TCase{"attribute", true, false, true}, TCase{"read-only share", false, true, false}}) {
    SCOPED_TRACE(c.what);
    MakeWords(dir_.Path(), "Words", 5);
    if (c.attribute)
      for (const char* ext : {".DAT", ".IDX", ".BLB"})
        fs::permissions(File(std::string("Words") + ext), fs::perms::owner_write | fs::perms::group_write |
                                                               fs::perms::others_write,
                        fs::perm_options::remove);
    // Reset each pass, so the second case starts with write refusal on and no locks counted.
    system_->refuseWrites = c.refuseWrites;
    system_->lockCalls = 0;

    TDataDirectory& d = Directory();
    TDataTable& table = d.OpenTable("Words", false, false);
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_EQ(table.NoLocking(), c.expectNoLocking);
    table.ReadLock();
    EXPECT_EQ(table.HoldsReadLock(), !c.expectNoLocking);
    table.ReleaseReadLock();
    // Reading a record works whether or not locking is in use.
    TRecord* record = table.Data().GetRecord(5);
    ASSERT_NE(record, nullptr);
    table.Data().ReleaseRecord(record);
    // Write, table and record locks are called anyway, to show the no-locking table makes no lock
    // call for any of them.
    if (c.expectNoLocking) {
      table.WriteLock();
      table.ReleaseWriteLock();
      table.LockRecord(2);
      table.UnlockRecord(2);
      EXPECT_EQ(system_->lockCalls, 0);
    } else {
      EXPECT_GT(system_->lockCalls, 0);
    }
    d.ReleaseTable(table);
    session_->ReleaseDirectory(d);
    system_->refuseWrites = false;
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
      fs::permissions(File(std::string("Words") + ext), fs::perms::owner_write, fs::perm_options::add);
  }
}

// ---------------------------------------------------------------- change check

TEST_F(DataTableTest, ChangeCheckDropsWhatAnotherProcessMadeStale) {
  struct TCase {
    const char* bumped;  // extension of the file another writer changed, or ""
    bool changed;
    bool recordsDropped;
    bool pagesDropped;
    bool blocksDropped;
  };
  // A data file change drops cached records only; an index change also drops cached index pages,
  // since records are found through it; a blob file change drops only blob blocks.
  const TCase cases[] = {
      {"", false, false, false, false},
      {".DAT", true, true, false, false},
      {".IDX", true, true, true, false},
      {".BLB", true, false, false, true},
  };
  MakeWords(dir_.Path(), "Words", 20);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bumped);
    // Caches are filled again each pass, because the previous case may have emptied them.
    table.Data().ReleaseRecord(table.Data().GetRecord(1));
    ASSERT_TRUE(table.Index().First(0).found);
    table.Blob()->ReleaseBlock(table.Blob()->GetBlock(1));
    ASSERT_GT(table.Data().CacheCount(), 0u);
    ASSERT_GT(table.Index().CachedPages(0), 0u);
    ASSERT_GT(table.Blob()->CacheCount(), 0u);
    const TChangeSnapshot before = table.Changes();

    // The temporary object closes its descriptor at the end of the statement, so no lock or handle
    // lasts into the check.
    if (*c.bumped) TOtherProcess(File(std::string("Words") + c.bumped)).BumpCounter();
    // ReadLock returns true when it finds a changed counter, and that is when caches are dropped.
    EXPECT_EQ(table.ReadLock(), c.changed);
    table.ReleaseReadLock();
    EXPECT_EQ(table.Data().CacheCount() == 0, c.recordsDropped);
    EXPECT_EQ(table.Index().CachedPages(0) == 0, c.pagesDropped);
    EXPECT_EQ(table.Blob()->CacheCount() == 0, c.blocksDropped);
    // The snapshot moves only when a change was found.
    EXPECT_EQ(table.Changes() != before, c.changed);
  }
  d.ReleaseTable(table);
}

// A browser tab is the only process: every lock is granted, the tables are
// read-only, and the change counters are still read under the read lock.
TEST_F(DataTableTest, OneProcessSystemGrantsLocksAndStillSeesChanges) {
  MakeWords(dir_.Path(), "Words", 5);
  TOtherProcess other(File("Words.DAT"));
  // A whole-file exclusive lock that a real shared system would refuse to let the engine pass.
  ASSERT_TRUE(other.Lock(0, 0)) << "an exclusive lock over the whole file";
  // Every lock is granted here, and read-only access makes the table read-only without turning
  // locking off.
  TDataSession browser(std::make_shared<TSingleProcessFileSystem>(TSingleProcessFileSystem::TAccess::ReadOnly));
  TDataDirectory& d = browser.OpenDirectory("", dir_.Path());
  TDataTable& table = d.OpenTable("Words", false, false);
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.NoLocking());
  // The first read lock finds nothing changed since the open, so it reports false.
  EXPECT_FALSE(table.ReadLock());
  EXPECT_TRUE(table.HoldsReadLock());
  table.ReleaseReadLock();
  TRecord* record = table.Data().GetRecord(5);
  ASSERT_NE(record, nullptr);
  table.Data().ReleaseRecord(record);
  ASSERT_GT(table.Data().CacheCount(), 0u);

  // The bump comes through the other descriptor; the next read lock still rereads the counter and
  // drops the cached record.
  other.BumpCounter();
  EXPECT_TRUE(table.ReadLock()) << "the change went unseen";
  table.ReleaseReadLock();
  EXPECT_EQ(table.Data().CacheCount(), 0u);
  d.ReleaseTable(table);
  browser.ReleaseDirectory(d);
}

TEST_F(DataTableTest, ALayoutChangedByAnotherWriterIsRefusedNotMisread) {
  struct TCase {
    const char* what;
    std::function<void(TTableDefinition&)> change;
  };
  const TCase cases[] = {
      {"a field of the same size but another type", [](TTableDefinition& def) { def.data.fields[1].type = ftDate; }},
      {"scrambling switched on", [](TTableDefinition& def) { def.data.encrypted = true; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Built without a blob, so the rewrite's three-value row matches the layout.
    MakeWords(dir_.Path(), "Words", 5, {}, false);
    TDataDirectory& d = Directory();
    TDataTable& table = d.OpenTable("Words", false, false);
    TTableDefinition def = WordTable(false);
    c.change(def);
    {
      // Rewrites the files of the open table in place with a changed definition while this table
      // still holds the old layout in memory.
      TTableBuilder rewrite(dir_.Path(), "Words", def, TBuildTarget::InPlace, PosixFileSystem());
      rewrite.Append(std::vector<TFieldValue>{std::string("w1"), int64_t{1}, std::monostate{}});
      rewrite.Finish();
    }
    // The next read lock compares the new header with the layout it holds and refuses it instead
    // of reading records with the wrong layout.
    EXPECT_EQ(CodeOf([&] { table.ReadLock(); }), LEDGER_HEADERCORRUPT);
    // Whether the lock is held after the error is not assumed; it is released only if held.
    if (table.HoldsReadLock()) table.ReleaseReadLock();
    d.ReleaseTable(table);
    session_->ReleaseDirectory(d);
    // Removed so the next case's build starts from no files.
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) fs::remove(File(std::string("Words") + ext));
  }
}

TEST_F(DataTableTest, ACacheMissTakesTheReadLockUntilTheOperationEnds) {
  MakeWords(dir_.Path(), "Words", 20);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  // A second descriptor on the index file, used to probe whether the write range is free.
  TOtherProcess writer(File("Words.IDX"));

  // Outside an operation the lock goes again at once.
  table.Data().ReleaseRecord(table.Data().GetRecord(1));
  EXPECT_FALSE(table.HoldsReadLock());

  // Nested twice; the read lock lasts until the outer EndOperation.
  table.BeginOperation();
  table.BeginOperation();
  TOtherProcess(File("Words.DAT")).BumpCounter();
  // The cache miss took the read lock, found the bumped counter and returned null. The flag it
  // sets stays until cleared.
  EXPECT_EQ(table.Data().GetRecord(2), nullptr) << "a change must make the caller start over";
  EXPECT_TRUE(table.ChangedDuringOperation());
  EXPECT_TRUE(table.HoldsReadLock());
  // Holding the read lock keeps another writer out of the write range.
  EXPECT_FALSE(writer.Lock(kWriteRangeStart, kWriteRangeLength));
  TRecord* record = table.Data().GetRecord(2);
  ASSERT_NE(record, nullptr);
  table.Data().ReleaseRecord(record);
  table.EndOperation();
  // The inner EndOperation must not drop a lock the outer operation still needs.
  EXPECT_TRUE(table.HoldsReadLock()) << "released by an inner operation";
  table.EndOperation();
  EXPECT_FALSE(table.HoldsReadLock());
  EXPECT_TRUE(writer.Lock(kWriteRangeStart, kWriteRangeLength));
  writer.Unlock(kWriteRangeStart, kWriteRangeLength);
  // The flag outlives EndOperation, so it is cleared by hand before the next part.
  table.ClearChangedDuringOperation();

  // A write lock taken inside a read lock hands the read bytes back after;
  // a writer slipping in between is noticed.
  table.ReadLock();
  table.BeginOperation();
  table.WriteLock();
  // The counter moves while this table holds the write lock. Regaining the read bytes on release
  // rereads it and raises the flag.
  TOtherProcess(File("Words.IDX")).BumpCounter();
  table.ReleaseWriteLock();
  EXPECT_TRUE(table.ChangedDuringOperation());
  table.EndOperation();
  table.ReleaseReadLock();
  table.ClearChangedDuringOperation();

  // With strict change detection the cursor locks around each operation itself.
  session_->SetStrictChangeDetection(true);
  system_->lockCalls = 0;
  // Record 15 was not read before in this test, so this is a cache miss, yet strict detection
  // leaves the locking to the cursor's operation and the data file takes none.
  table.Data().ReleaseRecord(table.Data().GetRecord(15));
  EXPECT_EQ(system_->lockCalls, 0);
  d.ReleaseTable(table);
}

// ---------------------------------------------------------------- locks

TEST_F(DataTableTest, TableLocksExcludeOtherProcessesAsTheProtocolSays) {
  MakeWords(dir_.Path(), "Words", 5);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  TOtherProcess data(File("Words.DAT"));
  TOtherProcess index(File("Words.IDX"));
  TOtherProcess blob(File("Words.BLB"));
  // Each probe unlocks at once when it succeeds, so one probe never blocks the next.
  auto canWrite = [](TOtherProcess& other) {
    bool ok = other.Lock(kWriteRangeStart, kWriteRangeLength);
    if (ok) other.Unlock(kWriteRangeStart, kWriteRangeLength);
    return ok;
  };
  auto canRead = [](TOtherProcess& other) {
    // A shared lock on a read byte of another reader. Readers never exclude each other, but the
    // write lock covers these bytes.
    bool ok = other.Lock(ReadLockOffset(777), 1, true);
    if (ok) other.Unlock(ReadLockOffset(777), 1);
    return ok;
  };
  auto canTakeDataByte = [&] {
    bool ok = data.Lock(kDataWriteByte, 1);
    if (ok) data.Unlock(kDataWriteByte, 1);
    return ok;
  };

  // Readers keep writers out, never other readers.
  table.ReadLock();
  const int calls = system_->lockCalls;
  // A second ReadLock on a held lock neither locks again nor reports a change.
  EXPECT_FALSE(table.ReadLock()) << "held already: not taken again";
  EXPECT_EQ(system_->lockCalls, calls);
  EXPECT_FALSE(canWrite(index));
  EXPECT_FALSE(canWrite(blob));
  EXPECT_TRUE(canRead(index));

  // The write lock inside it keeps everybody out, and gives the read lock back after.
  table.WriteLock();
  EXPECT_FALSE(canRead(index));
  EXPECT_FALSE(canRead(blob));
  EXPECT_FALSE(canTakeDataByte());
  table.ReleaseWriteLock();
  // Releasing the write lock gives back the data byte but keeps the read lock, so writers stay out
  // until ReleaseReadLock.
  EXPECT_TRUE(canTakeDataByte());
  EXPECT_TRUE(table.HoldsReadLock());
  EXPECT_FALSE(canWrite(index));
  table.ReleaseReadLock();
  EXPECT_TRUE(canWrite(index));
  EXPECT_TRUE(canWrite(blob));

  // A transaction holds the data byte, and record unlocks wait for its end.
  table.TransactionLock();
  EXPECT_FALSE(canTakeDataByte());
  table.LockRecord(4);
  table.LockRecord(4);  // inside a transaction: already held, not locked again
  table.UnlockRecord(4);
  // The unlock inside the transaction leaves the record byte held; only the transaction's end
  // frees it.
  EXPECT_FALSE(data.Lock(RecordLockOffset(4), 1));
  table.ReleaseTransactionLock();
  EXPECT_TRUE(canTakeDataByte());
  EXPECT_TRUE(data.Lock(RecordLockOffset(4), 1));
  data.Unlock(RecordLockOffset(4), 1);
  d.ReleaseTable(table);
}

TEST_F(DataTableTest, LocksHeldElsewhereFailAfterTheirRetries) {
  MakeWords(dir_.Path(), "Words", 5);
  // These settings apply to record locks; the table locks below use kLockAttempts and kLockPauseMs
  // regardless.
  session_->SetLockRetryCount(3);
  session_->SetLockWaitTime(7);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  TOtherProcess data(File("Words.DAT"));
  TOtherProcess index(File("Words.IDX"));

  ASSERT_TRUE(index.Lock(kWriteRangeStart, kWriteRangeLength));
  system_->sleeps = 0;
  EXPECT_EQ(CodeOf([&] { table.ReadLock(); }), LEDGER_LOCKTIMEOUT);
  // There is no pause after the last attempt, so the pauses number one fewer than the attempts.
  EXPECT_EQ(system_->sleeps, kLockAttempts - 1);
  EXPECT_EQ(system_->lastSleep, kLockPauseMs);
  // The failed read lock leaves nothing held.
  EXPECT_FALSE(table.HoldsReadLock());
  index.Unlock(kWriteRangeStart, kWriteRangeLength);

  // A reader elsewhere: the write lock fails and gives back the data byte it took.
  ASSERT_TRUE(index.Lock(ReadLockOffset(5), 1, true));
  EXPECT_EQ(CodeOf([&] { table.WriteLock(); }), LEDGER_LOCKTIMEOUT);
  EXPECT_FALSE(table.HoldsWriteLock());
  // The data byte taken on the way is free again after the failure.
  EXPECT_TRUE(data.Lock(kDataWriteByte, 1));
  data.Unlock(kDataWriteByte, 1);
  index.Unlock(ReadLockOffset(5), 1);

  // Record locks wait LockWaitTime between LockRetryCount more tries.
  ASSERT_TRUE(data.Lock(RecordLockOffset(2), 1));
  system_->sleeps = 0;
  EXPECT_EQ(CodeOf([&] { table.LockRecord(2); }), LEDGER_RECLOCKFAILED);
  // One first try plus three retries, with a 7 ms pause before each retry.
  EXPECT_EQ(system_->sleeps, 3);
  EXPECT_EQ(system_->lastSleep, 7u);
  // The failed record lock leaves no read lock behind.
  EXPECT_FALSE(table.HoldsReadLock());
  data.Unlock(RecordLockOffset(2), 1);
  d.ReleaseTable(table);
}

TEST_F(DataTableTest, RecordLockMistakesAreRefused) {
  MakeWords(dir_.Path(), "Words", 5);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  // Records are numbered from 1, so record 0 cannot be locked.
  EXPECT_EQ(CodeOf([&] { table.LockRecord(0); }), LEDGER_RECLOCKFAILED);
  // Unlocking a record that is not locked is an error, not a no-op.
  EXPECT_EQ(CodeOf([&] { table.UnlockRecord(3); }), LEDGER_UNLOCKFAILED);
  table.LockRecord(3);
  // Every cursor of the process locks through the same handle, which the
  // system would let lock the byte twice: another cursor must be refused.
  EXPECT_EQ(CodeOf([&] { table.LockRecord(3); }), LEDGER_RECLOCKFAILED);
  table.UnlockRecord(3);
  // The second unlock fails because the first one already freed the record.
  EXPECT_EQ(CodeOf([&] { table.UnlockRecord(3); }), LEDGER_UNLOCKFAILED);
  d.ReleaseTable(table);
}

TEST_F(DataTableTest, AnExclusiveTableTakesNoLocks) {
  MakeWords(dir_.Path(), "Words", 5);
  TDataDirectory& d = Directory();
  // The third argument asks for exclusive use.
  TDataTable& table = d.OpenTable("Words", false, true);
  system_->lockCalls = 0;
  // With exclusive use no other program can change the files, so ReadLock never reports a change
  // and no lock call is made, not even on a cache miss.
  EXPECT_FALSE(table.ReadLock());
  table.ReleaseReadLock();
  EXPECT_FALSE(table.WriteLock());
  table.ReleaseWriteLock();
  table.LockRecord(1);
  table.UnlockRecord(1);
  table.Data().ReleaseRecord(table.Data().GetRecord(4));
  EXPECT_EQ(system_->lockCalls, 0);
  d.ReleaseTable(table);
}

TEST_F(DataTableTest, InMemoryTablesLockThroughTheirFilesLockLists) {
  MakeWords(dir_.Path(), "Words", 5);
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    // The third argument makes an in-memory file named without a directory; its bytes are copied
    // from the built files on disk.
    TFileHandler memory(std::string("Words") + ext, system_, true);
    memory.Create();
    std::vector<uint8_t> bytes = testing::ReadBytes(File(std::string("Words") + ext));
    memory.WriteAt(0, bytes.data(), bytes.size());
    memory.Close();
  }
  TDataDirectory& d = session_->OpenDirectory("Memory", "");
  // The second argument opens the table from the in-memory files under the empty-path directory.
  TDataTable& table = d.OpenTable("Words", true, false);
  EXPECT_TRUE(table.IsInMemory());
  EXPECT_EQ(table.RecordCount(), 5);
  system_->sleeps = 0;
  // Our own read byte lies inside the write range; it must not stand in the way.
  table.ReadLock();
  table.WriteLock();
  table.ReleaseWriteLock();
  EXPECT_TRUE(table.HoldsReadLock());
  table.ReleaseReadLock();
  // No sleep shows the write lock succeeded on its first try.
  EXPECT_EQ(system_->sleeps, 0);
  d.ReleaseTable(table);
  for (const char* ext : {".DAT", ".IDX", ".BLB"})
    TFileList::Instance().Delete(std::string("Words") + ext, true, system_);
}

// ---------------------------------------------------------------- flush

TEST_F(DataTableTest, FlushWritesTheChangeOthersThenSee) {
  struct TCase {
    bool force;
    bool sessionForces;
    bool synced;
  };
  // A sync is expected when either the call's force argument or the session's setting asks for it.
  for (TCase c : {TCase{false, false, false}, TCase{true, false, true}, TCase{false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "force " << c.force << " session " << c.sessionForces);
    MakeWords(dir_.Path(), "Words", 5);
    session_->SetForceBufferFlush(c.sessionForces);
    TDataDirectory& d = Directory();
    TDataTable& writer = d.OpenTable("Words", false, false);
    // Another session of the process: its own table object and caches, as another program has.
    TDataSession otherSession(PosixFileSystem());
    TDataTable& reader = otherSession.OpenDirectory("", dir_.Path()).OpenTable("Words", false, false);
    // The reader caches record 3 first, so it must drop that copy before it can see the new value.
    reader.Data().ReleaseRecord(reader.Data().GetRecord(3));
    // The data file's change counter, read straight from the first four bytes on disk.
    const int32_t counter = GetI32(testing::ReadBytes(File("Words.DAT")).data(), 0);

    writer.WriteLock();
    TRecord* record = writer.Data().GetRecord(3);
    ASSERT_NE(record, nullptr);
    writer.Data().SetField(*record, 2, int64_t{4242});
    writer.Data().ReleaseRecord(record);
    // Marking the header modified makes the flush write the header with its counter moved on by
    // one, which the check below reads from disk.
    writer.Data().SetHeaderModified();
    system_->syncs = 0;
    writer.Flush(c.force, false);
    writer.ReleaseWriteLock();
    // Syncs are only counted between the reset and the release, so they come from this flush
    // alone.
    EXPECT_EQ(system_->syncs > 0, c.synced);
    EXPECT_EQ(GetI32(testing::ReadBytes(File("Words.DAT")).data(), 0), counter + 1);

    // The reader's read lock sees the moved counter, drops its cached record and reads the written
    // value.
    EXPECT_TRUE(reader.ReadLock());
    record = reader.Data().GetRecord(3);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::get<int64_t>(reader.Data().GetField(*record, 2)), 4242);
    reader.Data().ReleaseRecord(record);
    reader.ReleaseReadLock();
    d.ReleaseTable(writer);
    session_->ReleaseDirectory(d);
  }
}

TEST_F(DataTableTest, FlushInsideATransactionWritesNothingYet) {
  MakeWords(dir_.Path(), "Words", 5);
  TDataDirectory& d = Directory();
  TDataTable& table = d.OpenTable("Words", false, false);
  const std::vector<uint8_t> before = testing::ReadBytes(File("Words.DAT"));
  // The in-process change snapshot, taken before the transaction.
  const TChangeSnapshot seen = table.Changes();
  table.TransactionLock();
  table.WriteLock();
  TRecord* record = table.Data().GetRecord(1);
  ASSERT_NE(record, nullptr);
  table.Data().SetField(*record, 2, int64_t{99});
  table.Data().ReleaseRecord(record);
  // Even a forced flush leaves the disk untouched while the transaction lock is held.
  table.Flush(true, false);
  table.ReleaseWriteLock();
  EXPECT_EQ(testing::ReadBytes(File("Words.DAT")), before);
  EXPECT_NE(table.Changes(), seen) << "the other cursors of the process must notice";
  table.ReleaseTransactionLock();
  // Once the transaction ends, an unforced flush writes the change to the file.
  table.Flush(false, false);
  EXPECT_NE(testing::ReadBytes(File("Words.DAT")), before);
  d.ReleaseTable(table);
}

}  // namespace
}  // namespace ledger
