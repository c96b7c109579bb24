/*
 * Keeps one shared object per name, kind and file system in a vector behind one mutex, so handlers
 * opening the same file share one object and its handle count. Each call takes the guard and then
 * reuses a listed object, makes a TMemoryFile or TPhysicalFile, or acts on the disk by name. Disk
 * files leave the list on their last close, while memory files stay listed until deleted.
 */
#include "engine/files/file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "engine/errors/ledger_error.h"
#include "engine/files/ascii_text.h"
#include "engine/files/memory_file.h"
#include "engine/files/physical_file.h"

namespace ledger {
namespace {

// Sets errno to match and answers the engine code negated, the form that TOpenResult::Error and
// the int results carry.
int Refused(TErrorCode code, int errorNumber) {
  errno = errorNumber;
  return -static_cast<int>(code);
}

}  // namespace

TFileList::TFileList() = default;

TFileList::~TFileList() { Clear(); }

TFileList& TFileList::Instance() {
  // Never destroyed, so handlers that outlive static destruction still find
  // it; what is open at exit is closed (and temporary files removed) by Clear.
  static TFileList* const list = [] {
    auto* made = new TFileList;
    // The handler is registered while the static is still being initialised, and by exit Instance
    // finds it already made.
    std::atexit([] { Instance().Clear(); });
    return made;
  }();
  return *list;
}

// Memory names are lowercased as well as trimmed, so " a.dat" and "A.DAT" are one memory file but
// two files on disk.
std::string TFileList::Key(const std::string& name, bool inMemory) {
  // Names of files on disk keep their case: the file system tells Words.DAT
  // from words.DAT, and sharing one object between them would read the wrong file.
  return inMemory ? AsciiLower(TrimBlanks(name)) : TrimBlanks(name);
}

TAbstractFile* TFileList::FindLocked(const std::string& name, bool inMemory, const TFileSystem& system) {
  const std::string key = Key(name, inMemory);
  for (const auto& file : files_)
    if (&file->System() == &system && file->IsMemory() == inMemory && Key(file->Name(), inMemory) == key)
      return file.get();
  return nullptr;
}

bool TFileList::OpenInProcessLocked(const std::string& name, bool inMemory, const TFileSystem& system) {
  // Memory files of different systems are different buffers; a file on disk
  // is the same file whichever system opened it.
  const std::string key = Key(name, inMemory);
  for (const auto& file : files_)
    if ((!inMemory || &file->System() == &system) && file->IsMemory() == inMemory &&
        file->OpenCount() > 0 && Key(file->Name(), inMemory) == key)
      return true;
  return false;
}

void TFileList::RemoveLocked(TAbstractFile* file) {
  std::erase_if(files_, [file](const auto& f) { return f.get() == file; });
}

TOpenResult TFileList::Open(const std::string& name, bool inMemory, bool exclusive, bool temporary,
                            const std::shared_ptr<TFileSystem>& system) {
  std::lock_guard lock(guard_);
  TAbstractFile* file = FindLocked(name, inMemory, *system);
  // If either the open object or this request is exclusive, the open is refused with EACCES.
  if (file != nullptr && file->OpenCount() > 0) {
    if (file->Exclusive() || exclusive) return {nullptr, 0, Refused(LEDGER_OSEACCES, EACCES)};
    return {file, file->OpenAnother(), 0};
  }
  if (file != nullptr) {  // a memory file kept after its last close
    int handle = file->Open(exclusive, temporary);
    if (handle < 0) return {nullptr, 0, handle};
    return {file, handle, 0};
  }
  // A memory file must first be made by Create, because Open never makes one.
  if (inMemory) return {nullptr, 0, Refused(LEDGER_OSENOENT, ENOENT)};
  // The object is listed only after its open succeeds; if the open fails, the unique_ptr frees it
  // and the list is unchanged.
  auto made = std::make_unique<TPhysicalFile>(TrimBlanks(name), system);
  int handle = made->Open(exclusive, temporary);
  if (handle < 0) return {nullptr, 0, handle};
  files_.push_back(std::move(made));
  return {files_.back().get(), handle, 0};
}

TOpenResult TFileList::Create(const std::string& name, bool inMemory, bool temporary,
                              const std::shared_ptr<TFileSystem>& system) {
  std::lock_guard lock(guard_);
  // For a disk file, this refuses while any system has the file open, even though FindLocked looks
  // only at this system's objects.
  if (OpenInProcessLocked(name, inMemory, *system)) return {nullptr, 0, Refused(LEDGER_OSEACCES, EACCES)};
  TAbstractFile* file = FindLocked(name, inMemory, *system);
  if (file != nullptr) {
    int handle = file->Create(temporary);
    if (handle < 0) return {nullptr, 0, handle};
    return {file, handle, 0};
  }
  std::unique_ptr<TAbstractFile> made;
  if (inMemory)
    made = std::make_unique<TMemoryFile>(TrimBlanks(name), system);
  else
    made = std::make_unique<TPhysicalFile>(TrimBlanks(name), system);
  int handle = made->Create(temporary);
  if (handle < 0) return {nullptr, 0, handle};
  files_.push_back(std::move(made));
  return {files_.back().get(), handle, 0};
}

bool TFileList::Holds(const TAbstractFile* file) const {
  std::lock_guard lock(guard_);
  return std::any_of(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; });
}

void TFileList::Close(TAbstractFile* file, int handle) {
  std::lock_guard lock(guard_);
  // The list may have been cleared at exit under a handler still open.
  auto it = std::find_if(files_.begin(), files_.end(),
                         [file](const auto& f) { return f.get() == file; });
  if (it == files_.end()) return;
  // Only when the file's Close answers true does the list consider dropping it. Non-temporary
  // memory files stay listed with their bytes, ready for a later Open.
  if (!file->Close(handle)) return;
  if (!file->IsMemory() || file->Temporary()) RemoveLocked(file);
}

int TFileList::Delete(const std::string& name, bool inMemory, const std::shared_ptr<TFileSystem>& system) {
  std::lock_guard lock(guard_);
  if (OpenInProcessLocked(name, inMemory, *system)) return Refused(LEDGER_OSEACCES, EACCES);
  TAbstractFile* file = FindLocked(name, inMemory, *system);
  if (inMemory) {
    if (file == nullptr) return Refused(LEDGER_OSENOENT, ENOENT);
    file->Delete();
    RemoveLocked(file);
    return 0;
  }
  // A disk file is deleted through a short-lived object that is never listed.
  return TPhysicalFile(TrimBlanks(name), system).Delete();
}

int TFileList::Rename(const std::string& name, const std::string& newName, bool inMemory,
                      const std::shared_ptr<TFileSystem>& system) {
  std::lock_guard lock(guard_);
  if (OpenInProcessLocked(name, inMemory, *system) || OpenInProcessLocked(newName, inMemory, *system))
    return Refused(LEDGER_OSEACCES, EACCES);
  TAbstractFile* file = FindLocked(name, inMemory, *system);
  TAbstractFile* target = FindLocked(newName, inMemory, *system);
  if (inMemory) {
    if (file == nullptr) return Refused(LEDGER_OSENOENT, ENOENT);
    // A target that is the same object is allowed: renaming memory file a.dat to A.DAT gives one
    // key for both and changes only the stored name.
    if (target != nullptr && target != file) return Refused(LEDGER_OSUNKNOWN, EEXIST);
    return file->Rename(TrimBlanks(newName));
  }
  return TPhysicalFile(TrimBlanks(name), system).Rename(TrimBlanks(newName));
}

bool TFileList::Exists(const std::string& name, bool inMemory, const std::shared_ptr<TFileSystem>& system) {
  std::lock_guard lock(guard_);
  // A listed memory file exists whether or not it has handles, and a disk file open through
  // another system counts as existing too.
  if (FindLocked(name, inMemory, *system) != nullptr || OpenInProcessLocked(name, inMemory, *system))
    return true;
  if (inMemory) return false;
  TFileStatus status;
  return system->Stat(TrimBlanks(name), status) >= 0 && !status.IsDirectory;
}

void TFileList::Clear() {
  std::lock_guard lock(guard_);
  // Temporary disk files that are still open are deleted before they are freed, because closed
  // ones already left the list at their last close.
  for (auto& file : files_)
    if (!file->IsMemory() && file->Temporary() && file->OpenCount() > 0) file->Delete();
  files_.clear();
}

}  // namespace ledger
