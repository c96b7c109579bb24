// The page cache: one pinned cache per index, pages read, made, freed and
// written back in runs.

#include "engine/files/index_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/errors/ledger_error.h"
#include "engine/files/file_runs.h"
#include "engine/files/scramble.h"

namespace ledger {

TIndexPages::TIndexPages() {
  // A slot whose pages are all pinned or modified grows a page at a time.
  caches.reserve(kIndexSlots);
  for (int i = 0; i < kIndexSlots; ++i) caches.emplace_back(pool, 1);
}

std::size_t TIndexPages::Bytes() const noexcept {
  // Counts this object, the room reserved for caches, each listed page by its own Bytes plus its
  // slot, and each pooled page at its bare size.
  std::size_t n = sizeof *this + caches.capacity() * sizeof(TPinnedCache<TPage>);
  for (const TPinnedCache<TPage>& c : caches)
    for (const auto& slot : c.Sorted()) n += slot.entry->Bytes() + sizeof slot;
  return n + pool.Count() * sizeof(TPage);
}

std::size_t TIndexPages::PinnedCount() const noexcept {
  std::size_t n = 0;
  for (const TPinnedCache<TPage>& c : caches) n += c.PinnedCount();
  return n;
}

// The pool goes first. Each pass then halves every non-empty cache's limit and trims it, so a
// cache of 9 is held to 4, then 2, 1 and 0, until the total fits or a pass finds every cache
// empty.
void TIndexPages::TrimTo(std::size_t bytes) {
  pool.Clear();
  for (bool any = true; any && Bytes() > bytes;) {
    any = false;
    for (TPinnedCache<TPage>& c : caches) {
      if (c.Count() == 0) continue;
      any = true;
      c.SetLimit(c.Count() / 2);
      c.Trim();
    }
  }
}

std::size_t TIndexFile::TDecoded::Bytes() const noexcept {
  std::size_t n = sizeof *this + stored.capacity() + (pages ? pages->Bytes() : 0);
  // A name counts only when its capacity exceeds an empty string's, meaning its characters lie
  // outside the object that sizeof already counted; the 1 is the terminator.
  for (const TIndexDesc& d : header.slots)
    if (d.name.capacity() > std::string().capacity()) n += d.name.capacity() + 1;
  for (const std::optional<TKeyDef>& k : keyDefs)
    if (k) n += k->Bytes();
  return n;
}

void TIndexFile::SetCacheBytes(int32_t bytes) {
  // Allows one page per 8192 bytes and never fewer than 2, with a negative size taken as 0: 100000
  // gives 12 and -5 gives 2. Each slot's cache gets this limit separately.
  capacity_ = std::max<std::size_t>(2, static_cast<std::size_t>(std::max(bytes, 0)) / 8192);
  if (pages_)
    for (TPinnedCache<TPage>& c : pages_->caches) c.SetLimit(capacity_);
}

std::size_t TIndexFile::CachedPages(int slot) const {
  return pages_ && slot >= 0 && slot < kIndexSlots ? pages_->caches[slot].Count() : 0;
}

// ---------------------------------------------------------------- cache

TPage* TIndexFile::TakeEntry(int slot, int32_t p) {
  // A cache full of pinned or modified pages writes them only outside a transaction and grows
  // inside one. A null from Take means page p is cached already, which counts as corruption.
  TPage* page = pages_->caches[slot].Take(p, [this] {
    if (!owner_->InTransaction()) FlushPages();
  });
  if (!page) Corrupt();
  page->Reset(TPageFormat::Of(slot, header_.slots[slot]), slot, p);
  return page;
}

// Returns page p pinned, or null when the owner reports a change under its read lock; each
// non-null result needs a ReleasePage. A new page must be exactly the header's next number, which
// then advances.
TPage* TIndexFile::GetPage(int slot, int32_t p, bool isNew) {
  if (slot < 0 || slot >= kIndexSlots) throw std::out_of_range("index slot");
  if (p <= 0) Corrupt();
  TPinnedCache<TPage>& c = pages_->caches[slot];
  TPage* page = nullptr;
  if (isNew) {
    if (p != header_.nextPage) Corrupt();
    if (p > kMaxIndexPages || (static_cast<uint64_t>(p) + 1) * kIndexPageSize > kMaxFileSize)
      Raise(LEDGER_TABLEFULL);
    page = TakeEntry(slot, p);
    page->SetModified(true);
    header_.nextPage += 1;
    headerModified_ = true;
  } else if ((page = c.Find(p)) != nullptr) {
    ++stats_.cacheHits;
  } else {
    uint8_t raw[kIndexPageSize];
    // A page inside the last run read is copied from it and counted as a hit, with no file access
    // and no change check.
    if (p >= runFirst_ && p <= runLast_) {
      std::memcpy(raw, run_.data() + static_cast<std::size_t>(p - runFirst_) * kIndexPageSize, sizeof raw);
      ++stats_.cacheHits;
    } else {
      if (!owner_->StrictChangeDetection() && owner_->ReadLockAndCheckChanged()) {
        ForgetRun();
        return nullptr;
      }
      ReadPageBytes(p, raw);
    }
    if (!header_.slots[slot].Defined()) Corrupt();
    page = TakeEntry(slot, p);
    // The page is still unpinned, since Hit comes last, so Remove may take it out.
    if (!page->Decode(raw)) {
      // Leave the cache as it was before the read.
      c.Remove(page);
      Corrupt();
    }
  }
  if (page->Number() != p) Corrupt();
  return c.Hit(page);
}

// Page p from the file; the pages next to it in the direction the last read
// went come along, a run at a time (file_runs.h), so that walking the leaves
// of a table built in order costs one read and one change check per run.
void TIndexFile::ReadPageBytes(int32_t p, uint8_t* raw) {
  constexpr int32_t kRunPages = static_cast<int32_t>(RunUnits(kIndexPageSize));
  // A page the header does not count, or past the end of the file, is a
  // broken link rather than a short read.
  auto endOf = [](int64_t page) { return static_cast<uint64_t>(page + 1) * kIndexPageSize; };
  if (p >= header_.nextPage) Corrupt();
  if (endOf(p) > fileSize_) {
    fileSize_ = Size();
    if (endOf(p) > fileSize_) Corrupt();
  }
  const int64_t lastPage = std::min<int64_t>(header_.nextPage - 1, static_cast<int64_t>(fileSize_ / kIndexPageSize) - 1);
  int64_t first = p, last = p;
  // Direction comes from the previous read. With lastRead_ at 10, page 11 reads 11 up to 11 +
  // kRunPages - 1, and page 9 reads down from 9 to no lower than page 1; any other page is read
  // alone.
  if (lastRead_ != 0 && p == lastRead_ + 1) last = std::min<int64_t>(int64_t{p} + kRunPages - 1, lastPage);
  else if (lastRead_ != 0 && p == lastRead_ - 1) first = std::max<int64_t>(int64_t{p} - kRunPages + 1, 1);
  ForgetRun();
  run_.resize(static_cast<std::size_t>(last - first + 1) * kIndexPageSize);
  ReadAt(static_cast<uint64_t>(first) * kIndexPageSize, run_.data(), run_.size());
  ++stats_.reads;
  if (encrypted_)
    for (std::size_t at = 0; at < run_.size(); at += kIndexPageSize) Scramble(run_.data() + at, kIndexPageSize, kRecordKey);
  runFirst_ = static_cast<int32_t>(first);
  runLast_ = static_cast<int32_t>(last);
  // The far end of the run becomes the last read, so the next miss just past it keeps the
  // direction: a forward run 11..18 leaves 18, and a later miss at 19 reads the next run.
  lastRead_ = static_cast<int32_t>(p == first ? last : first);
  std::memcpy(raw, run_.data() + static_cast<std::size_t>(p - first) * kIndexPageSize, kIndexPageSize);
}

TPage* TIndexFile::RootPage(int slot) {
  int32_t root = Descriptor(slot).rootPage;
  return root == 0 ? nullptr : GetPage(slot, root);
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page) pages_->caches[page->Slot()].Release(page);
}

TPage* TIndexFile::NewPage(int slot) {
  TIndexDesc& d = header_.slots[slot];
  TPage* page;
  // The free list's head is reused first; its nextPage holds the next free page, as FreePage
  // linked it.
  if (d.firstFreePage != 0) {
    int32_t p = d.firstFreePage;
    page = GetPage(slot, p);
    if (!page) return nullptr;
    d.firstFreePage = page->nextPage;
    headerModified_ = true;
  } else {
    page = GetPage(slot, header_.nextPage, true);
  }
  page->Clear();
  page->type = ptLeaf;
  page->prevPage = page->nextPage = 0;
  page->isFree = false;
  page->SetModified(true);
  return page;
}

// Pushes the page onto its slot's free list. The page stays cached and modified, so a flush writes
// it along with its link.
void TIndexFile::FreePage(TPage* page) {
  TIndexDesc& d = header_.slots[page->Slot()];
  page->Clear();
  page->isFree = true;
  page->prevPage = 0;
  page->nextPage = d.firstFreePage;
  page->SetModified(true);
  d.firstFreePage = page->Number();
  headerModified_ = true;
}

void TIndexFile::WritePage(TPage& page, uint8_t* raw) {
  if (!page.Encode(raw)) Corrupt();
  if (encrypted_) Scramble(raw, kIndexPageSize, kRecordKey);
}

// Modified unpinned pages of all slots are sorted by number into file order and written as runs of
// consecutive numbers. For example, pages 4, 5, 6 and 9 take one write of three pages at 4 *
// kIndexPageSize and one write of a single page at 9.
void TIndexFile::FlushPages() {
  if (!pages_) return;
  std::vector<TPage*> dirty;
  for (const TPinnedCache<TPage>& c : pages_->caches) c.Dirty(dirty);
  std::sort(dirty.begin(), dirty.end(), [](TPage* a, TPage* b) { return a->Number() < b->Number(); });
  std::vector<uint8_t> run;
  for (std::size_t i = 0; i < dirty.size();) {
    std::size_t j = i;
    run.clear();
    while (j < dirty.size() && dirty[j]->Number() == dirty[i]->Number() + static_cast<int32_t>(j - i)) {
      run.resize(run.size() + kIndexPageSize);
      WritePage(*dirty[j], run.data() + run.size() - kIndexPageSize);
      ++j;
    }
    WriteAt(static_cast<uint64_t>(dirty[i]->Number()) * kIndexPageSize, run.data(), run.size());
    ++stats_.writes;
    stats_.pagesWritten += static_cast<int64_t>(j - i);
    for (std::size_t k = i; k < j; ++k) dirty[k]->SetModified(false);
    fileSize_ = std::max<uint64_t>(fileSize_, (static_cast<uint64_t>(dirty[j - 1]->Number()) + 1) * kIndexPageSize);
    // The read-ahead run may hold bytes these pages had before, so it is forgotten.
    ForgetRun();
    owner_->MarkWritten();
    i = j;
  }
}

void TIndexFile::DropPages() {
  // A page somebody still holds (a search that met the change on its way to
  // the next page) stays theirs until released.
  if (pages_)
    for (TPinnedCache<TPage>& c : pages_->caches) c.Drop();
  ForgetRun();
  // With no last read, the next miss reads a single page.
  lastRead_ = 0;
}

}  // namespace ledger
