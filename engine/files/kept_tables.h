#pragma once
// What a table's files decoded, kept after its last close for the next open
// of the same files. The files are closed and their locks released at that
// close as always; only memory stays. The next open takes its read lock as
// always and takes the kept state only when each file is the same file
// (device, inode, status change time; for a memory file, the same buffer)
// and holds, under the lock, exactly the header bytes the state was decoded
// from, the change counters among them. Otherwise it decodes afresh.
//
// A few tables and a fixed number of bytes at most, process-wide: the store
// is a pinned cache of tables, whose recency list drops the least recently
// kept first, and a table over the byte bound on its own keeps fewer pages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/files/abstract_file.h"
#include "engine/files/blob_file.h"
#include "engine/files/data_file.h"
#include "engine/files/file_system.h"
#include "engine/files/index_file.h"
#include "engine/files/pinned_cache.h"

namespace ledger {

struct TKeptTable {
  TFileIdentity dataIdentity;
  TFileIdentity indexIdentity;
  TFileIdentity blobIdentity;
  TDataFile::TDecoded data;
  TIndexFile::TDecoded index;
  std::optional<TBlobFile::TDecoded> blob;  // none for a table without blob fields

  std::size_t Bytes() const noexcept;
};

class TKeptTables {
 public:
  static constexpr std::size_t kDefaultTables = 8;
  static constexpr std::size_t kDefaultBytes = std::size_t{1} << 20;

  static TKeptTables& Instance();

  // The state kept for the table whose data file this is, opened through
  // this system, out of the store; null when there is none.
  std::unique_ptr<TKeptTable> Take(const std::shared_ptr<TFileSystem>& system, const TFileIdentity& data);
  // Into the store as the most recent, in place of any kept for the same
  // data file. The least recently kept go while the store holds more than
  // its limits; a table over the byte limit on its own gives up pages, and
  // is not kept if that is not enough.
  void Keep(const std::shared_ptr<TFileSystem>& system, std::unique_ptr<TKeptTable> table);

  // Tables and bytes at most; lower limits drop what is over them now.
  void SetLimits(std::size_t tables, std::size_t bytes);
  std::size_t Count() const;
  std::size_t Bytes() const;
  void Clear();

 private:
  struct TSlot : TCacheEntry<TSlot> {
    std::weak_ptr<TFileSystem> system;
    std::unique_ptr<TKeptTable> table;
    std::size_t bytes = 0;
  };

  TKeptTables();
  void DropLocked(TSlot* slot);
  void EvictLocked();

  mutable std::mutex guard_;
  TEntryPool<TSlot> pool_{0};
  // Slots are never pinned or modified: the oldest is always evictable.
  TPinnedCache<TSlot> slots_{pool_, 1};
  std::size_t limitBytes_ = kDefaultBytes;
  std::size_t bytes_ = 0;
};

}  // namespace ledger
