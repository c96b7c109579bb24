/*
 * Keeps decoded tables in one process-wide store after their last close, one slot per data-file
 * number, with every call under one mutex. Keep shrinks a table to fit the byte limit, replaces
 * any slot with the same number, and evicts the oldest slots while the byte total is over. Take
 * gives a table back only to the same file system and file. Once the file matches, Take empties
 * the slot whether or not the table is handed out.
 */
#include "engine/files/kept_tables.h"

#include <vector>

namespace ledger {
namespace {

// Slots are numbered by the data file; two files that share a number take
// turns in it.
int32_t NumberOf(const TFileIdentity& file) {
  // Mixes device, inode and the memory flag into a number from 1 to 0x7FFFFFFF, which is above 0
  // as the cache requires.
  std::uint64_t h = file.device * 0x9E3779B97F4A7C15ULL ^ file.inode ^ (file.memory ? 0x5BD1E995ULL : 0);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return static_cast<int32_t>(h % 0x7FFFFFFFULL) + 1;
}

bool SameFile(const TFileIdentity& a, const TFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.memory == b.memory;
}

}  // namespace

std::size_t TKeptTable::Bytes() const noexcept {
  return sizeof *this + data.Bytes() + index.Bytes();
}

TKeptTables::TKeptTables() { slots_.SetLimit(kDefaultTables); }

TKeptTables& TKeptTables::Instance() {
  // Never destroyed: tables closed during static destruction still keep.
  static TKeptTables* const store = new TKeptTables;
  return *store;
}

std::unique_ptr<TKeptTable> TKeptTables::Take(const std::shared_ptr<TFileSystem>& system,
                                              const TFileIdentity& data) {
  std::lock_guard lock(guard_);
  TSlot* slot = slots_.Find(NumberOf(data));
  // Calling owner_before both ways compares the two file systems by owner, so the slot must have
  // been kept through this very system.
  if (slot == nullptr || slot->system.owner_before(system) || system.owner_before(slot->system)) return nullptr;
  const TFileIdentity& kept = slot->table->dataIdentity;
  if (!SameFile(kept, data)) return nullptr;
  std::unique_ptr<TKeptTable> table;
  // Otherwise the file changed status since: what was kept serves nobody.
  if (kept == data) table = std::move(slot->table);
  DropLocked(slot);
  return table;
}

void TKeptTables::Keep(const std::shared_ptr<TFileSystem>& system, std::unique_ptr<TKeptTable> table) {
  if (!table) return;
  std::lock_guard lock(guard_);
  if (slots_.Limit() == 0) return;
  std::size_t bytes = table->Bytes();
  // Pages are given up first. For example, a 1.5 MiB table of which 1.2 MiB are pages, under a 1
  // MiB limit, has its pages trimmed to 0.7 MiB.
  if (bytes > limitBytes_ && table->index.pages) {
    const std::size_t pages = table->index.pages->Bytes();
    const std::size_t rest = bytes - pages;
    table->index.pages->TrimTo(limitBytes_ > rest ? limitBytes_ - rest : 0);
    bytes = table->Bytes();
    if (bytes > limitBytes_) {
      table->index.pages.reset();
      bytes = table->Bytes();
    }
  }
  if (bytes > limitBytes_) return;
  const int32_t number = NumberOf(table->dataIdentity);
  if (TSlot* old = slots_.Find(number)) DropLocked(old);
  // With every place taken, the oldest slot comes back with its table.
  TSlot* slot = slots_.Take(number, [] {});
  // A reused oldest slot still holds its old table, so its bytes leave the total before the new
  // table replaces it.
  if (slot->table) bytes_ -= slot->bytes;
  slot->system = system;
  slot->table = std::move(table);
  slot->bytes = bytes;
  bytes_ += bytes;
  EvictLocked();
}

void TKeptTables::SetLimits(std::size_t tables, std::size_t bytes) {
  std::lock_guard lock(guard_);
  limitBytes_ = bytes;
  std::vector<TSlot*> oldest;
  while (slots_.Count() > tables) {
    oldest.clear();
    slots_.Victims(1, oldest);
    DropLocked(oldest.front());
  }
  slots_.SetLimit(tables);
  EvictLocked();
}

std::size_t TKeptTables::Count() const {
  std::lock_guard lock(guard_);
  return slots_.Count();
}

std::size_t TKeptTables::Bytes() const {
  std::lock_guard lock(guard_);
  return bytes_;
}

void TKeptTables::Clear() {
  std::lock_guard lock(guard_);
  slots_.Clear();
  bytes_ = 0;
}

void TKeptTables::DropLocked(TSlot* slot) {
  bytes_ -= slot->bytes;
  // The pool takes no entries, so the slot and its table are destroyed here.
  slots_.Remove(slot);
}

void TKeptTables::EvictLocked() {
  std::vector<TSlot*> oldest;
  while (bytes_ > limitBytes_) {
    oldest.clear();
    slots_.Victims(1, oldest);
    if (oldest.empty()) return;
    DropLocked(oldest.front());
  }
}

}  // namespace ledger
