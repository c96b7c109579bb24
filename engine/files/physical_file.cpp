/*
 * Gives a table a file on disk through a TFileSystem. Each object has one descriptor, a whole-file
 * flock for sharing between processes, byte-range locks through SetLock, and positional reads and
 * writes that loop over short transfers. Each call holds the object's mutex. Failures come back,
 * through Failed or FailedAs, as negated ledger error codes with errno set to the system error.
 * Identity is taken from the open descriptor's device, inode and change time.
 */
#include "engine/files/physical_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "engine/errors/ledger_error.h"

namespace ledger {
namespace {

// Keeps errno for the error context and answers the mapped, negated code.
int Failed(int negatedErrno) {
  // A -ENOENT from the system sets errno to ENOENT and returns the negated code that MapOSError
  // gives for it.
  errno = -negatedErrno;
  return -static_cast<int>(MapOSError(-negatedErrno));
}

// Works like Failed, but the ledger code is the caller's choice.
int FailedAs(int negatedErrno, TErrorCode code) {
  errno = -negatedErrno;
  return -static_cast<int>(code);
}

// Only regular files hold tables; a directory of that name is no table file,
// and a device or pipe would block or lie about its size.
int CheckRegular(TFileSystem& system, int fd, TFileStatus& status) {
  if (int r = system.FStat(fd, status); r < 0) return r;
  if (status.IsDirectory) return -ENOENT;
  return status.IsRegular ? 0 : -EACCES;
}

TFileIdentity IdentityOf(const TFileStatus& status) {
  return {status.Device, status.Inode, status.ChangedNs, false};
}

// These are the errors that mean writing is refused, after which Open retries read-only.
bool RefusedWrite(int negatedErrno) {
  return negatedErrno == -EACCES || negatedErrno == -EROFS || negatedErrno == -EPERM;
}

}  // namespace

TPhysicalFile::~TPhysicalFile() { CloseDescriptor(); }

void TPhysicalFile::CloseDescriptor() {
  if (fd_ >= 0) {
    system_->Close(fd_);
    fd_ = -1;
  }
}

int TPhysicalFile::Create(bool temporary) {
  std::lock_guard lock(guard_);
  // Not truncated on open: another process holding the file must first be
  // shut out by the share lock, or we would destroy its data.
  int fd = system_->Open(Name(), O_RDWR | O_CREAT | O_NONBLOCK, 0666);
  // The open used O_NONBLOCK, so opening a pipe does not block before CheckRegular refuses it.
  if (fd < 0) return Failed(fd);
  TFileStatus status;
  if (int r = CheckRegular(*system_, fd, status); r < 0) {
    system_->Close(fd);
    return Failed(r);
  }
  identity_ = IdentityOf(status);
  // A -EWOULDBLOCK from flock means another open holds the file, and it is reported as an access
  // error with errno EACCES.
  if (int r = system_->Flock(fd, LOCK_EX); r < 0) {
    system_->Close(fd);
    return r == -EWOULDBLOCK ? FailedAs(-EACCES, LEDGER_OSEACCES) : Failed(r);
  }
  // Truncation comes only now, with every other open shut out.
  if (int r = system_->FTruncate(fd, 0); r < 0) {
    system_->Close(fd);
    return Failed(r);
  }
  system_->AdviseRandom(fd);
  fd_ = fd;
  exclusive_ = true;
  temporary_ = temporary;
  openedReadOnly_ = false;
  readOnlyFile_ = false;
  return AddHandle();
}

int TPhysicalFile::Open(bool exclusive, bool temporary) {
  std::lock_guard lock(guard_);
  // Opened for writing first and judged by the descriptor's status: a status
  // of the path before would cost a lookup more on every table open.
  bool openedReadOnly = false;
  int fd = system_->Open(Name(), O_RDWR | O_NONBLOCK, 0);
  // A directory by this name is reported as a missing file.
  if (fd == -EISDIR) return Failed(-ENOENT);
  if (fd < 0 && RefusedWrite(fd)) {
    fd = system_->Open(Name(), O_RDONLY | O_NONBLOCK, 0);
    openedReadOnly = true;
  }
  if (fd < 0) return Failed(fd);
  TFileStatus status;
  if (int r = CheckRegular(*system_, fd, status); r < 0) {
    system_->Close(fd);
    return Failed(r);
  }
  // A mode with no write bit for owner, group or others marks a read-only file: 0444 does, 0644
  // does not. A descriptor that was opened for writing anyway is swapped for a read-only one.
  const bool readOnlyFile = (status.Mode & 0222) == 0;
  if (readOnlyFile && !openedReadOnly) {
    // Root may open for writing what carries the read-only attribute; it
    // opens it as everybody else does.
    system_->Close(fd);
    fd = system_->Open(Name(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return Failed(fd);
    if (int r = CheckRegular(*system_, fd, status); r < 0) {
      system_->Close(fd);
      return Failed(r);
    }
    openedReadOnly = true;
  }
  // The identity comes from the descriptor that is finally kept.
  identity_ = IdentityOf(status);
  // Share modes across processes: exclusive opens shut out every other open.
  if (int r = system_->Flock(fd, exclusive ? LOCK_EX : LOCK_SH); r < 0) {
    system_->Close(fd);
    return r == -EWOULDBLOCK ? FailedAs(-EACCES, LEDGER_OSEACCES) : Failed(r);
  }
  system_->AdviseRandom(fd);
  fd_ = fd;
  exclusive_ = exclusive;
  temporary_ = temporary;
  readOnlyFile_ = readOnlyFile;
  openedReadOnly_ = openedReadOnly;
  return AddHandle();
}

bool TPhysicalFile::Close(int handle) {
  std::lock_guard lock(guard_);
  if (!RemoveHandle(handle)) return false;
  // A temporary file is unlinked by name before its descriptor closes.
  if (temporary_) system_->Unlink(Name());
  CloseDescriptor();
  return true;
}

int TPhysicalFile::Rename(const std::string& newName) {
  std::lock_guard lock(guard_);
  if (int r = system_->Rename(Name(), newName); r < 0) return Failed(r);
  SetName(newName);
  return 0;
}

int TPhysicalFile::Delete() {
  std::lock_guard lock(guard_);
  if (int r = system_->Unlink(Name()); r < 0) return Failed(r);
  return 0;
}

std::int64_t TPhysicalFile::Read(int handle, void* buffer, std::size_t count) {
  std::lock_guard lock(guard_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || fd_ < 0) return FailedAs(-EBADF, LEDGER_OSEBADF);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  // Reads until count bytes arrive or the system reports end of file, so a short result means the
  // end was reached. The position advances by what was read and stays put on an error.
  while (done < count) {
    std::int64_t r = system_->PRead(fd_, out + done, count - done, h->Position + done);
    if (r < 0) return FailedAs(static_cast<int>(r), LEDGER_READERR);
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  h->Position += done;
  return static_cast<std::int64_t>(done);
}

std::int64_t TPhysicalFile::Write(int handle, const void* buffer, std::size_t count) {
  std::lock_guard lock(guard_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || fd_ < 0) return FailedAs(-EBADF, LEDGER_OSEBADF);
  if (h->Position > kMaxFileSize || count > kMaxFileSize - h->Position)
    return FailedAs(-EFBIG, LEDGER_WRITEERR);
  // A zero-length write truncates the file at the position, as the memory file does.
  if (count == 0) {
    if (int r = system_->FTruncate(fd_, h->Position); r < 0) return FailedAs(r, LEDGER_WRITEERR);
    return 0;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::int64_t r = system_->PWrite(fd_, in + done, count - done, h->Position + done);
    if (r < 0) return FailedAs(static_cast<int>(r), LEDGER_WRITEERR);
    // A write that takes no bytes is treated as a full disk.
    if (r == 0) return FailedAs(-ENOSPC, LEDGER_WRITEERR);
    done += static_cast<std::size_t>(r);
  }
  h->Position += done;
  return static_cast<std::int64_t>(done);
}

int TPhysicalFile::Flush() {
  std::lock_guard lock(guard_);
  if (fd_ < 0) return FailedAs(-EBADF, LEDGER_OSEBADF);
  if (int r = system_->FSync(fd_); r < 0) return FailedAs(r, LEDGER_WRITEERR);
  return 0;
}

std::int64_t TPhysicalFile::Size() {
  std::lock_guard lock(guard_);
  if (fd_ < 0) return FailedAs(-EBADF, LEDGER_OSEBADF);
  TFileStatus status;
  if (int r = system_->FStat(fd_, status); r < 0) return Failed(r);
  return static_cast<std::int64_t>(status.Size);
}

bool TPhysicalFile::LockRange(std::uint64_t offset, std::uint64_t length, bool shared) {
  std::lock_guard lock(guard_);
  // An empty range or a closed file is refused without calling the system.
  if (fd_ < 0 || length == 0) return false;
  return system_->SetLock(fd_, shared ? TLockKind::Shared : TLockKind::Exclusive, offset, length) >= 0;
}

bool TPhysicalFile::UnlockRange(std::uint64_t offset, std::uint64_t length) {
  std::lock_guard lock(guard_);
  if (fd_ < 0 || length == 0) return false;
  return system_->SetLock(fd_, TLockKind::Unlock, offset, length) >= 0;
}

}  // namespace ledger
