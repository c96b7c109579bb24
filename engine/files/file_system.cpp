/*
 * Implements the services over POSIX calls. Interrupted calls are retried where repeating them is
 * harmless, and each failure becomes a negated errno. Byte-range locks use open-file-description
 * fcntl locks, and one shared instance is handed out by PosixFileSystem.
 */
#include "engine/files/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace ledger {
namespace {

// Serves calls that answer -1 and set errno; a nonnegative result, such as a descriptor, passes
// through unchanged.
int Result(int r) { return r < 0 ? -errno : r; }

void ToStatus(const struct stat& st, TFileStatus& status) {
  status.Size = static_cast<std::uint64_t>(st.st_size);
  status.Mode = static_cast<unsigned>(st.st_mode & 07777);
  status.IsRegular = S_ISREG(st.st_mode);
  status.IsDirectory = S_ISDIR(st.st_mode);
  status.Device = static_cast<std::uint64_t>(st.st_dev);
  status.Inode = static_cast<std::uint64_t>(st.st_ino);
  // Seconds and nanoseconds fold into one count: 5 s and 20 ns give 5000000020.
  status.ChangedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace

int TPosixFileSystem::Open(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return Result(fd);
}

int TPosixFileSystem::Close(int fd) {
  // A close interrupted by a signal has still released the descriptor.
  int r = ::close(fd);
  return (r < 0 && errno != EINTR) ? -errno : 0;
}

std::int64_t TPosixFileSystem::PRead(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  ssize_t r;
  do {
    r = ::pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  // A nonnegative answer is the byte count, which may be less than count, so a short transfer is
  // not an error here.
  return r < 0 ? -errno : r;
}

std::int64_t TPosixFileSystem::PWrite(int fd, const void* buffer, std::size_t count,
                                      std::uint64_t offset) {
  ssize_t r;
  do {
    r = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : r;
}

int TPosixFileSystem::FTruncate(int fd, std::uint64_t length) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(length));
  } while (r < 0 && errno == EINTR);
  return Result(r);
}

int TPosixFileSystem::FSync(int fd) { return Result(::fsync(fd)); }

int TPosixFileSystem::FStat(int fd, TFileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) < 0) return -errno;
  ToStatus(st, status);
  return 0;
}

int TPosixFileSystem::Stat(const std::string& path, TFileStatus& status) {
  struct stat st {};
  if (::stat(path.c_str(), &st) < 0) return -errno;
  ToStatus(st, status);
  return 0;
}

// These locks belong to the open file description. Two opens of one file in this process conflict
// just as two processes would.
int TPosixFileSystem::SetLock(int fd, TLockKind kind, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = kind == TLockKind::Shared ? F_RDLCK : kind == TLockKind::Exclusive ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  int r;
  do {
    // F_OFD_SETLK never waits: a conflicting lock fails at once with EAGAIN or EACCES, and
    // retrying is left to the caller.
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return Result(r);
}

int TPosixFileSystem::Flock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  return Result(r);
}

int TPosixFileSystem::AdviseRandom(int fd) {
  // posix_fadvise returns its error number instead of setting errno, so its result is simply
  // negated.
  return -::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
}

int TPosixFileSystem::Unlink(const std::string& path) { return Result(::unlink(path.c_str())); }

int TPosixFileSystem::Rename(const std::string& from, const std::string& to) {
  // The target must not be replaced; file systems (and C libraries) without
  // RENAME_NOREPLACE get the equivalent link-then-unlink.
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -errno;
#endif
  // link fails with EEXIST when the target exists, so this fallback keeps the no-replace rule.
  if (::link(from.c_str(), to.c_str()) < 0) return -errno;
  return Result(::unlink(from.c_str()));
}

int TPosixFileSystem::GetCwd(std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  // The buffer doubles while getcwd reports ERANGE and is then cut to the length of the returned
  // string.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return -errno;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  path = std::move(buffer);
  return 0;
}

std::chrono::system_clock::time_point TPosixFileSystem::Now() { return std::chrono::system_clock::now(); }

void TPosixFileSystem::SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t TPosixFileSystem::Random(std::uint32_t n) {
  // An n of 0 answers 0 rather than building a distribution whose bound n - 1 would wrap around.
  if (n == 0) return 0;
  static std::mutex guard;
  // One engine, seeded once, is shared under the mutex by all callers; for example, n = 65535
  // draws from 0 to 65534.
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(guard);
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine);
}

std::shared_ptr<TFileSystem> PosixFileSystem() {
  // Every call returns the same object, so the file list treats handlers given it as using one
  // system.
  static const auto system = std::make_shared<TPosixFileSystem>();
  return system;
}

}  // namespace ledger
