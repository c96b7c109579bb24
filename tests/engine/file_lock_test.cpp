/*
 * Tests how TFileHandler locks byte ranges, both across processes and against a scripted file
 * system. The fixture makes a fresh temporary directory holding one small file. Its helper forks a
 * child that opens that file on its own, takes a lock, reports over one pipe, and keeps the lock
 * until the parent writes to a second pipe. Table-driven tests check which pairs of locks
 * conflict, that exclusive opens refuse other processes, and how many attempts and pauses the
 * retrying lock calls make. A last test takes a read byte on a file opened read-only.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors/ledger_error.h"
#include "engine/files/file_handler.h"
#include "engine/files/file_list.h"

namespace ledger {
namespace {

namespace fs = std::filesystem;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX suffix in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/ledger-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    path_ = std::string(pattern) + "/Conson.IDX";
    // The file must exist before any handler opens it; the temporary stream writes six bytes and
    // closes at the end of the statement.
    std::ofstream(path_) << "header";
  }
  void TearDown() override { fs::remove_all(fs::path(path_).parent_path()); }

  // A second process opens the file itself (its own open file description,
  // as another program would), runs hold, and keeps what it took while this
  // process runs probe. Answers whether hold succeeded.
  bool WhileOtherProcessHolds(const std::function<bool(TFileHandler&)>& hold,
                              const std::function<void()>& probe) {
    // ready carries one status byte from the child to the parent, and release carries one byte
    // back, so the child keeps its locks for exactly as long as probe runs.
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return false;
    }
    const pid_t child = fork();
    // The child catches every exception and still writes to ready, so the parent's blocking read
    // always returns; _exit skips the atexit handlers and stdio flushes copied from the parent.
    if (child == 0) {
      char ok = '0';
      try {
        TFileHandler handler(path_, PosixFileSystem());
        // childExclusive_ is read after the fork, so a test must set it before calling this
        // helper.
        handler.SetExclusive(childExclusive_);
        handler.Open();
        // The result of hold is sent back rather than asserted, because a gtest failure inside the
        // child would never reach the parent.
        if (hold(handler)) ok = '1';
        (void)!write(ready[1], &ok, 1);
        char go;
        (void)!read(release[0], &go, 1);
      } catch (...) {
        (void)!write(ready[1], &ok, 1);
      }
      _exit(0);
    }
    char ok = '0';
    // Waiting for the ready byte ensures the child already holds its lock, or has given up, before
    // probe runs.
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    probe();
    // Once released, the child destroys its handler and exits, and waitpid reaps it, so the next
    // case starts with none of its locks.
    EXPECT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    // ok stays '0' when hold failed, when the child threw, or when the read returned nothing.
    return ok == '1';
  }

  std::string path_;
  bool childExclusive_ = false;
};

// ReadByteFar uses 65535, the largest value that Random(65536) can deal out for a read byte.
enum class TProbe { ReadByteNear, ReadByteFar, WriteRange, DataWriteByte, Record5, Record6 };

bool TryOnce(TFileHandler& handler, TProbe probe) {
  switch (probe) {
    case TProbe::ReadByteNear: return handler.LockRange(ReadLockOffset(1), 1, true);
    case TProbe::ReadByteFar: return handler.LockRange(ReadLockOffset(65535), 1, true);
    case TProbe::WriteRange: return handler.LockRange(kWriteRangeStart, kWriteRangeLength);
    case TProbe::DataWriteByte: return handler.LockRange(kDataWriteByte, 1);
    // With zero retries a record lock makes one attempt, because RetriesWithPauses shows 15
    // retries giving 16 attempts.
    case TProbe::Record5: return handler.LockRecord(5, 0, 0);
    case TProbe::Record6: return handler.LockRecord(6, 0, 0);
  }
  return false;
}

// POSIX record locks never conflict within one process, which is why the held lock is taken in a
// forked child.
TEST_F(LockTest, LockBytesExcludeAnotherProcess) {
  const struct {
    TProbe Held;
    TProbe Tried;
    bool Granted;
  } cases[] = {
      // Readers exclude a writer and never one another.
      {TProbe::ReadByteNear, TProbe::WriteRange, false},
      {TProbe::ReadByteFar, TProbe::WriteRange, false},
      {TProbe::ReadByteNear, TProbe::ReadByteNear, true},
      {TProbe::ReadByteNear, TProbe::DataWriteByte, true},
      // A writer excludes every possible read byte.
      {TProbe::WriteRange, TProbe::ReadByteNear, false},
      {TProbe::WriteRange, TProbe::ReadByteFar, false},
      {TProbe::WriteRange, TProbe::WriteRange, false},
      {TProbe::WriteRange, TProbe::DataWriteByte, true},
      {TProbe::DataWriteByte, TProbe::DataWriteByte, false},
      {TProbe::DataWriteByte, TProbe::ReadByteNear, true},
      {TProbe::Record5, TProbe::Record5, false},
      {TProbe::Record5, TProbe::Record6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.Held) << " then " << static_cast<int>(c.Tried));
    // granted starts as the opposite of the expectation, so a probe that never ran fails the
    // check.
    bool granted = !c.Granted;
    const bool held = WhileOtherProcessHolds([&](TFileHandler& h) { return TryOnce(h, c.Held); },
                                             [&] {
                                               // The handler is local to probe, so its lock is
                                               // released before the child is told to let go.
                                               TFileHandler mine(path_, PosixFileSystem());
                                               mine.Open();
                                               granted = TryOnce(mine, c.Tried);
                                             });
    EXPECT_TRUE(held);
    EXPECT_EQ(granted, c.Granted);
  }
  // Released with the other process: everything is free again.
  TFileHandler mine(path_, PosixFileSystem());
  mine.Open();
  EXPECT_TRUE(mine.LockWriteRange());
  EXPECT_TRUE(mine.UnlockWriteRange());
}

TEST_F(LockTest, ExclusiveOpenShutsOutOtherProcesses) {
  const struct {
    bool HolderExclusive;
    bool ProbeExclusive;
    TErrorCode Expected;
  } cases[] = {
      {false, false, LEDGER_NONE},
      {true, false, LEDGER_OSEACCES},
      {false, true, LEDGER_OSEACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.HolderExclusive << c.ProbeExclusive);
    childExclusive_ = c.HolderExclusive;
    TErrorCode code = LEDGER_NONE;
    // hold always succeeds here, so false would mean the child's Open threw.
    EXPECT_TRUE(WhileOtherProcessHolds([](TFileHandler&) { return true; }, [&] {
      TFileHandler mine(path_, PosixFileSystem());
      mine.SetExclusive(c.ProbeExclusive);
      try {
        mine.Open();
      } catch (const ELedgerEngineError& e) {
        code = e.ErrorCode();
      }
    }));
    EXPECT_EQ(code, c.Expected);
  }
}

// Refuses a number of lock attempts, records the pauses and deals out
// chosen random numbers; everything else is the real system.
class TScriptedSystem : public TPosixFileSystem {
 public:
  // Number of non-unlock SetLock calls to refuse with -EAGAIN before passing calls on to the real
  // system.
  int Refusals = 0;
  // Records the offset of every lock attempt, refused or not; unlocks are not recorded.
  std::vector<std::uint64_t> Attempts;
  // Pauses are recorded instead of slept, so 32767 retries take no time.
  std::vector<unsigned> Sleeps;
  // Random returns these values in order, and 0 once they run out.
  std::deque<std::uint32_t> Draws;

  int SetLock(int fd, TLockKind kind, std::uint64_t offset, std::uint64_t length) override {
    if (kind != TLockKind::Unlock) {
      Attempts.push_back(offset);
      if (Refusals > 0) {
        --Refusals;
        return -EAGAIN;
      }
    }
    return TPosixFileSystem::SetLock(fd, kind, offset, length);
  }
  void SleepMs(unsigned milliseconds) override { Sleeps.push_back(milliseconds); }
  std::uint32_t Random(std::uint32_t n) override {
    // The only expected caller is the read-byte lock, which draws among 65536 bytes.
    EXPECT_EQ(n, 65536u);
    std::uint32_t k = Draws.empty() ? 0 : Draws.front();
    if (!Draws.empty()) Draws.pop_front();
    return k;
  }
};

TEST_F(LockTest, RetriesWithPauses) {
  // Refusals of 2^30 exceed every attempt limit tested, so these locks are never granted.
  constexpr int kForever = 1 << 30;
  const struct {
    const char* Label;
    std::function<bool(TFileHandler&)> Lock;
    int Refusals;
    bool Granted;
    std::size_t Attempts;
    unsigned Pause;
  } cases[] = {
      {"data write byte, third try", [](TFileHandler& h) { return h.LockDataWriteByte(); }, 2, true, 3, 3},
      {"data write byte, never", [](TFileHandler& h) { return h.LockDataWriteByte(); }, kForever, false,
       32767, 3},
      {"write range, never", [](TFileHandler& h) { return h.LockWriteRange(); }, kForever, false, 32767, 3},
      {"record, default retries", [](TFileHandler& h) { return h.LockRecord(9, 15, 100); }, kForever,
       false, 16, 100},
      {"record, last retry", [](TFileHandler& h) { return h.LockRecord(9, 15, 100); }, 15, true, 16, 100},
      {"record 0", [](TFileHandler& h) { return h.LockRecord(0, 15, 100); }, 0, false, 0, 0},
      {"record past the lock area", [](TFileHandler& h) { return h.LockRecord(0xFFFFFFFFu, 15, 100); },
       0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    auto system = std::make_shared<TScriptedSystem>();
    TFileHandler handler(path_, system);
    handler.Open();
    // Refusals are set after Open so that they apply only to the lock call under test.
    system->Refusals = c.Refusals;
    EXPECT_EQ(c.Lock(handler), c.Granted);
    EXPECT_EQ(system->Attempts.size(), c.Attempts);
    // There is one pause between each pair of attempts and none after the last: 3 attempts give
    // {3, 3}, and 0 attempts give none.
    EXPECT_EQ(system->Sleeps, std::vector<unsigned>(c.Attempts > 0 ? c.Attempts - 1 : 0, c.Pause));
  }
}

// A read lock draws a fresh byte on each retry. Draws 7 and 65535 land at 2^32-1 minus the draw
// (4294967288 and 4294901760), while draw 0 lands at 4294967294.
TEST_F(LockTest, ReadLockDrawsANewByteForEveryAttempt) {
  auto system = std::make_shared<TScriptedSystem>();
  TFileHandler handler(path_, system);
  handler.Open();
  system->Refusals = 2;
  system->Draws = {0, 7, 65535};
  std::uint64_t held = 0;
  ASSERT_TRUE(handler.LockReadByte(held));
  EXPECT_EQ(system->Attempts,
            (std::vector<std::uint64_t>{4294967294ULL, 4294967288ULL, 4294901760ULL}));
  EXPECT_EQ(held, 4294901760ULL);
  EXPECT_EQ(system->Sleeps, (std::vector<unsigned>{3, 3}));
  EXPECT_TRUE(handler.UnlockReadByte(held));
}

TEST_F(LockTest, ReadOnlyOpenTakesReadBytes) {
  // POSIX write locks need a descriptor opened for writing, so a read-only open must still be able
  // to take a shared read byte.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  TFileHandler handler(path_, PosixFileSystem());
  handler.Open();
  ASSERT_TRUE(handler.OpenedReadOnly());
  std::uint64_t held = 0;
  EXPECT_TRUE(handler.LockReadByte(held));
  EXPECT_TRUE(handler.UnlockReadByte(held));
}

}  // namespace
}  // namespace ledger
