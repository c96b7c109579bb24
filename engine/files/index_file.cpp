// Open, close and create; the header, its checks and the change counter;
// the key definitions. The page cache and the searches have files of their
// own.

#include "engine/files/index_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/errors/ledger_error.h"
#include "engine/files/byte_order.h"
#include "engine/files/change_counter.h"
#include "engine/files/scramble.h"

namespace ledger {

// With no owner, the file makes and owns a stand-alone owner, so owner_ is never null. Later calls
// such as TableName and MarkWritten always have a target.
TIndexFile::TIndexFile(std::shared_ptr<TFileSystem> system, TTableOwner* owner)
    : TFileHandler(std::move(system)), owner_(owner) {
  if (!owner_) {
    standalone_ = std::make_unique<TStandaloneOwner>();
    owner_ = standalone_.get();
  }
}

TIndexFile::~TIndexFile() = default;

void TIndexFile::Corrupt() const { Raise(LEDGER_INDEXCORRUPT); }

void TIndexFile::ReadHeader(TIndexHeader& header) {
  uint8_t raw[kIndexPageSize];
  ReadAt(0, raw, sizeof raw);
  if (encrypted_) Scramble(raw, sizeof raw, kRecordKey);
  header = TIndexHeader::Decode(raw);
}

void TIndexFile::Open() {
  if (IsOpen()) return;
  OpenFile();
  // When Decode throws on a bad or unreadable header, the file is closed before the error goes on.
  // A failed Open therefore leaves no half-open handle.
  try {
    Decode();
  } catch (...) {
    Close();
    throw;
  }
}

void TIndexFile::OpenFile() {
  if (IsOpen()) return;
  // Pages, stored bytes and key definitions from an earlier open are discarded. A following Decode
  // or Adopt then starts from nothing.
  DropPages();
  stored_.clear();
  for (auto& k : keyDefs_) k.reset();
  headerModified_ = false;
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  TFileHandler::Open();
  ResetStats();
}

void TIndexFile::Decode() {
  MakePages();
  // stored_ keeps the header page exactly as read, still scrambled when encrypted. That is the
  // form Adopt later expects the file to hold. Only the copy in raw is descrambled.
  stored_.resize(kIndexPageSize);
  ReadAt(0, stored_.data(), kIndexPageSize);
  uint8_t raw[kIndexPageSize];
  std::memcpy(raw, stored_.data(), sizeof raw);
  if (encrypted_) Scramble(raw, sizeof raw, kRecordKey);
  header_ = TIndexHeader::Decode(raw);
  headerModified_ = false;
  fileSize_ = Size();
  for (auto& k : keyDefs_) k.reset();
  // Beyond 30 secondary indexes the slots would overlap the system ones.
  if (header_.secondaryCount > kMaxSecondaryIndexes) Raise(LEDGER_HEADERCORRUPT);
}

void TIndexFile::Adopt(TDecoded&& decoded) {
  stored_ = std::move(decoded.stored);
  header_ = std::move(decoded.header);
  headerModified_ = false;
  keyDefs_ = std::move(decoded.keyDefs);
  pages_ = std::move(decoded.pages);
  // Runs after the pages are taken: it makes a cache set when none was kept and applies the
  // current capacity_ to kept caches.
  MakePages();
  fileSize_ = decoded.fileSize;
}

TIndexFile::TDecoded TIndexFile::Keep() {
  TDecoded decoded{std::move(stored_), std::move(header_), std::move(keyDefs_), nullptr, fileSize_};
  // Moved-from optionals may still be engaged, so they are reset and the file holds no key
  // definitions.
  for (auto& k : keyDefs_) k.reset();
  // Pages travel only when none is pinned, and the pool of released pages is emptied first.
  // Otherwise decoded.pages stays null and the pages remain with the file until Close drops them.
  if (pages_ && pages_->PinnedCount() == 0) {
    pages_->pool.Clear();
    decoded.pages = std::move(pages_);
  }
  return decoded;
}

bool TIndexFile::Modified() const {
  if (headerModified_) return true;
  if (pages_)
    for (const TPinnedCache<TPage>& c : pages_->caches)
      for (const auto& slot : c.Sorted())
        if (slot.entry->Modified()) return true;
  return false;
}

void TIndexFile::MakePages() {
  if (!pages_) pages_ = std::make_unique<TIndexPages>();
  for (TPinnedCache<TPage>& c : pages_->caches) c.SetLimit(capacity_);
}

void TIndexFile::Close() {
  DropPages();
  stored_.clear();
  for (auto& k : keyDefs_) k.reset();
  TFileHandler::Close();
}

void TIndexFile::Create(bool noPrimary) {
  DropPages();
  MakePages();
  stored_.clear();
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  TFileHandler::Create();
  header_ = TIndexHeader::Fresh();
  header_.noPrimary = noPrimary;
  for (auto& k : keyDefs_) k.reset();
  // The forced write also moves the change counter. The file then holds just this one header page,
  // hence fileSize_.
  WriteHeader(true);
  fileSize_ = kIndexPageSize;
}

void TIndexFile::CheckVersion() const {
  if (header_.version != kIndexVersion) Raise(LEDGER_OLDVERSION);
}

void TIndexFile::CheckStructure(const std::vector<TFieldDesc>& fields, uint32_t lcid) {
  if (!CheckIndexHeader(header_, fields).empty()) Raise(LEDGER_HEADERCORRUPT);
  for (int i = 0; i < kIndexSlots; ++i) {
    keyDefs_[i].reset();
    if (!header_.slots[i].Defined()) continue;
    // Defined secondary slots above secondaryCount get no key definition. For example, with
    // secondaryCount 2, slots 3 up to kMaxSecondaryIndexes are skipped.
    if (i > header_.secondaryCount && i <= kMaxSecondaryIndexes) continue;
    try {
      keyDefs_[i].emplace(i, header_.slots[i], fields, lcid);
    } catch (const std::invalid_argument&) {
      Raise(LEDGER_HEADERCORRUPT);
    }
  }
}

namespace {

// The indexes as defined, without where their trees stand now.
bool SameIndexes(const TIndexHeader& a, const TIndexHeader& b) {
  if (a.secondaryCount != b.secondaryCount || a.noPrimary != b.noPrimary) return false;
  for (int i = 0; i < kIndexSlots; ++i) {
    TIndexDesc x = a.slots[i], y = b.slots[i];
    // Tree positions are zeroed in the copies, so trees that grew or moved still compare equal.
    x.rootPage = y.rootPage = 0;
    x.firstFreePage = y.firstFreePage = 0;
    x.paramPage = y.paramPage = 0;
    if (!(x == y)) return false;
  }
  return true;
}

}  // namespace

bool TIndexFile::HeaderChanged() {
  // Nearly every check finds nothing: the counter alone tells, and the
  // descriptors are decoded only for a header that did change.
  uint8_t counter[4];
  ReadAt(0, counter, sizeof counter);
  if (encrypted_) Scramble(counter, sizeof counter, kRecordKey);
  if (GetI32(counter, index_header::kChangeCounter) == header_.changeCounter) return false;
  TIndexHeader fresh;
  ReadHeader(fresh);
  // The full header is compared again; if its counter matches after all, nothing is treated as
  // changed.
  if (fresh.changeCounter == header_.changeCounter) return false;
  // Key definitions, leaf copies and bookmarks taken from the old header live
  // on in this process; pages of other indexes cannot be read through them.
  if (!SameIndexes(fresh, header_)) Raise(LEDGER_HEADERCORRUPT);
  // Cached pages may have been rewritten by the other writer, so they are dropped. The file may
  // have grown, so fileSize_ is re-read.
  DropPages();
  header_ = fresh;
  headerModified_ = false;
  fileSize_ = Size();
  return true;
}

void TIndexFile::MoveChangeCounter() noexcept {
  header_.changeCounter = CounterAfter(header_.changeCounter);
  headerModified_ = true;
}

bool TIndexFile::WriteHeader(bool forced) {
  if (!headerModified_ && !forced) return false;
  // modifiedMark is false on a forced write of an unchanged header. The counter moves before
  // encoding, so the written header carries the new value.
  header_.modifiedMark = headerModified_;
  MoveChangeCounter();
  TIndexHeader copy = header_;
  // Slots still being built are written empty and not counted, while header_ in memory keeps them.
  // For example, secondaryCount 3 with slot 2 being built is stored as 2 with slot 2 empty.
  for (int i = 1; i <= kMaxSecondaryIndexes; ++i) {
    if (copy.slots[i].beingBuilt) {
      copy.slots[i] = TIndexDesc{};
      if (copy.secondaryCount > 0) --copy.secondaryCount;
    }
  }
  uint8_t raw[kIndexPageSize];
  copy.Encode(raw);
  if (encrypted_) Scramble(raw, sizeof raw, kRecordKey);
  WriteAt(0, raw, sizeof raw);
  headerModified_ = false;
  owner_->MarkWritten();
  return true;
}

const TIndexDesc& TIndexFile::Descriptor(int slot) const {
  if (slot < 0 || slot >= kIndexSlots) throw std::out_of_range("index slot");
  return header_.slots[slot];
}

const TKeyDef& TIndexFile::KeyDef(int slot) const {
  const TIndexDesc& d = Descriptor(slot);
  auto& def = const_cast<std::optional<TKeyDef>&>(keyDefs_[slot]);
  // A slot that CheckStructure gave no definition gets one built lazily with fieldCount 0 and no
  // locale. That definition has no parts, so its keys compare as plain bytes, negated for a
  // descending index.
  if (!def) {
    // Without the field list the keys compare as bytes.
    TIndexDesc bare = d;
    bare.fieldCount = 0;
    def.emplace(slot, bare, std::vector<TFieldDesc>{}, 0);
  }
  return *def;
}

}  // namespace ledger
