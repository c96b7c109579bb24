/*
 * Reads and writes the blob file through a cache of pinned blocks. It decodes and encodes the
 * header with optional scrambling, finds blocks with read-ahead, reads runs of blocks past the
 * cache, hands out blocks from the free chain or the end of the file, frees chains, and writes
 * dirty blocks back in runs. header_ (block count and free-chain head), headerModified_ and cache_
 * are shared by all of these. The file is opened with OpenFile followed by Decode or Adopt; every
 * block GetBlock or NewBlock answers is pinned and must be given back with ReleaseBlock. The owner
 * supplies locking and change checks.
 */
#include "engine/files/blob_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/errors/ledger_error.h"
#include "engine/files/byte_order.h"
#include "engine/files/change_counter.h"
#include "engine/files/file_runs.h"
#include "engine/files/scramble.h"

namespace ledger {

TBlobFile::TBlobFile(std::shared_ptr<TFileSystem> system, TTableOwner* owner)
    : TFileHandler(std::move(system)), owner_(owner) {
  // Without an owner, a stand-alone one is made and kept here, so owner_ is never null after
  // construction.
  if (!owner_) {
    standalone_ = std::make_unique<TStandaloneOwner>();
    owner_ = standalone_.get();
  }
}

TBlobFile::~TBlobFile() = default;

void TBlobFile::SetBlockSize(uint32_t headerValue) noexcept {
  // Example: 0x00010400 keeps 0x0400 = 1024; 0x00010000 keeps 0, which selects the default.
  uint32_t size = headerValue & 0xFFFF;
  blockSize_ = size == 0 ? kDefaultBlockSize : size;
}

void TBlobFile::SizeCache() {
  TCacheLimits limits = owner_->CacheLimits();
  // Blocks that fit the byte budget, capped by the block limit and never below 1. Read-ahead
  // covers 16 KB: 32 blocks at 512 bytes, and 1 for blocks larger than 16 KB.
  int64_t byBytes = std::max<int64_t>(limits.blobCacheBytes, 0) / blockSize_;
  cache_.SetLimit(static_cast<std::size_t>(std::max<int64_t>(1, std::min<int64_t>(byBytes, limits.blobCacheBlocks))));
  readAhead_ = std::max<int32_t>(1, static_cast<int32_t>(16384 / blockSize_));
}

// ---------------------------------------------------------------- header

void TBlobFile::ReadHeader(TBlobHeader& header) {
  ReadAt(0, header.raw.data(), header.raw.size());
  DecodeHeader(header);
}

void TBlobFile::DecodeHeader(TBlobHeader& header) {
  // The fields are taken from raw as Scramble leaves it, so raw keeps the form WriteHeader later
  // writes fields into.
  if (encrypted_) Scramble(header.raw.data(), header.raw.size(), kRecordKey);
  const uint8_t* b = header.raw.data();
  header.changeCounter = GetI32(b, blob_header::kChangeCounter);
  header.version = GetU8(b, blob_header::kVersion);
  header.firstFree = GetI32(b, blob_header::kFirstFree);
  header.nextBlock = GetI32(b, blob_header::kNextBlock);
  header.modifiedMark = GetU8(b, blob_header::kModifiedMark);
}

void TBlobFile::Open() {
  if (IsOpen()) return;
  OpenFile();
  try {
    Decode();
  } catch (...) {
    // A header that fails to decode leaves the file closed, not half open.
    Close();
    throw;
  }
}

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  cache_.Clear();
  headerModified_ = false;
  changedSinceOpen_ = false;
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  TFileHandler::Open();
  ResetStats();
  SizeCache();
}

void TBlobFile::Decode() {
  // A block must hold its header and at least one byte of data.
  if (blockSize_ <= kBlockHeaderSize) Fail(LEDGER_HEADERCORRUPT);
  ReadAt(0, stored_.data(), stored_.size());
  // stored_ keeps the bytes exactly as the file holds them for Keep and Adopt; only the copy in
  // header_.raw is unscrambled.
  header_.raw = stored_;
  DecodeHeader(header_);
}

void TBlobFile::Adopt(const TDecoded& decoded) {
  // No read happens here: the caller guarantees the file still holds these bytes.
  stored_ = decoded.stored;
  header_ = decoded.header;
}

TBlobFile::TDecoded TBlobFile::Keep() const { return {stored_, header_}; }

bool TBlobFile::Modified() const {
  if (headerModified_) return true;
  for (const auto& slot : cache_.Sorted())
    if (slot.entry->Modified()) return true;
  return false;
}

void TBlobFile::Close() {
  cache_.Clear();
  headerModified_ = false;
  TFileHandler::Close();
}

void TBlobFile::Create() {
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  if (blockSize_ <= kBlockHeaderSize) Fail(LEDGER_HEADERCORRUPT);
  cache_.Clear();
  TFileHandler::Create();
  try {
    header_ = TBlobHeader{};
    headerModified_ = true;
    ResetStats();
    SizeCache();
    WriteHeader(true);
  } catch (...) {
    // The new file is closed through the base class, leaving the cache as cleared above.
    TFileHandler::Close();
    throw;
  }
}

void TBlobFile::CheckVersion() const {
  if (header_.version != kBlobVersion) Fail(LEDGER_OLDVERSION);
}

void TBlobFile::CheckStructure() const {
  CheckVersion();
  if (header_.nextBlock < 1) Fail(LEDGER_HEADERCORRUPT);
  // Example: in an empty file nextBlock is 1, so firstFree must be 0.
  if (header_.firstFree < 0 || header_.firstFree >= header_.nextBlock) Fail(LEDGER_HEADERCORRUPT);
}

bool TBlobFile::HeaderChanged() {
  // Nearly every check finds nothing: the counter alone tells, and the rest
  // is unscrambled and decoded only for a header that did change.
  TBlobHeader fresh;
  ReadAt(0, fresh.raw.data(), fresh.raw.size());
  uint8_t counter[4];
  std::memcpy(counter, fresh.raw.data(), sizeof counter);
  if (encrypted_) Scramble(counter, sizeof counter, kRecordKey);
  if (GetI32(counter, blob_header::kChangeCounter) == header_.changeCounter) return false;
  DecodeHeader(fresh);
  // Adopting the other writer's header replaces this process's unwritten header change and marks
  // the file as changed since open.
  header_ = fresh;
  headerModified_ = false;
  changedSinceOpen_ = true;
  return true;
}

bool TBlobFile::WriteHeader(bool forced) {
  if (!headerModified_ && !forced) return false;
  // Every write advances the counter, a forced one too, so other processes see each write.
  // modifiedMark records whether changes were pending.
  header_.changeCounter = CounterAfter(header_.changeCounter);
  header_.modifiedMark = headerModified_ ? 1 : 0;
  uint8_t* b = header_.raw.data();
  PutI32(b, blob_header::kChangeCounter, header_.changeCounter);
  PutU8(b, blob_header::kVersion, header_.version);
  PutI32(b, blob_header::kFirstFree, header_.firstFree);
  PutI32(b, blob_header::kNextBlock, header_.nextBlock);
  PutU8(b, blob_header::kModifiedMark, header_.modifiedMark);
  // Only a copy is scrambled, so raw stays decoded for the next write.
  std::array<uint8_t, kBlobHeaderSize> out = header_.raw;
  if (encrypted_) Scramble(out.data(), out.size(), kRecordKey);
  WriteAt(0, out.data(), out.size());
  owner_->MarkWritten();
  headerModified_ = false;
  if (owner_->ForceBufferFlush()) Flush();
  return true;
}

void TBlobFile::Empty() {
  {
    TFileGuard guard(*this);
    Seek(TSeekOrigin::Begin, kBlobHeaderSize);
    // A write of 0 bytes truncates at the position, leaving just the header; the cached blocks are
    // then dropped.
    Write(nullptr, 0);
  }
  if (owner_->ForceBufferFlush()) Flush();
  DropCache();
  // The change counter keeps counting so that other readers notice.
  header_.firstFree = 0;
  header_.nextBlock = 1;
  headerModified_ = true;
}

uint64_t TBlobFile::MaxBlobBytes() {
  uint64_t size = Size();
  // Example: a 2148-byte file with 512-byte blocks holds (2148 - 512) / 512 = 3 whole blocks. The
  // highest cached number counts blocks not yet written; the result is capped by BlockCount.
  uint64_t inFile = size > kBlobHeaderSize ? (size - kBlobHeaderSize) / blockSize_ : 0;
  uint64_t cached = cache_.Count() == 0 ? 0 : static_cast<uint64_t>(cache_.Sorted().back().number);
  uint64_t blocks = std::min<uint64_t>(std::max(inFile, cached),
                                       static_cast<uint64_t>(std::max(BlockCount(), 0)));
  return blocks * BlockDataSize();
}

// ---------------------------------------------------------------- cache

TBlock* TBlobFile::TakeEntry(int32_t b, int32_t windowFirst, int32_t windowLast, bool blank) {
  TBlock* block = cache_.Take(b, [&] {
    // Evicting may write dirty blocks back, outside a transaction only. Blocks in the window being
    // read in are never written by it; 0 and -1 give an empty window.
    if (!owner_->InTransaction()) FlushExcept(windowFirst, windowLast);
  });
  if (!block) Fail(LEDGER_MEMOCORRUPT);
  // blank false skips clearing for a block that Refresh overwrites whole.
  block->Reset(this, BlockDataSize(), blank);
  return block;
}

void TBlobFile::Refresh(TBlock* block, const uint8_t* bytes) {
  uint8_t head[kBlockHeaderSize];
  std::memcpy(head, bytes, kBlockHeaderSize);
  std::memcpy(block->Data(), bytes + kBlockHeaderSize, block->DataSize());
  if (encrypted_) {
    Scramble(head, kBlockHeaderSize, kRecordKey);
    Scramble(block->Data(), block->DataSize(), kRecordKey);
  }
  block->DecodeHeader(head);
}

void TBlobFile::DropCache() { cache_.Drop(); }

void TBlobFile::TrimCache() { cache_.Trim(); }

// ---------------------------------------------------------------- blocks

TBlock* TBlobFile::GetBlock(int32_t b, bool readAhead, int32_t blocksNeeded) {
  // b may equal nextBlock, which appends one new block.
  if (b <= 0 || b > header_.nextBlock) Fail(LEDGER_MEMOCORRUPT);

  if (b == header_.nextBlock) {
    // The bound covers the end of block b. Example at 512 bytes: block 7,812,499 ends at exactly
    // 4,000,000,000 and is allowed; block 7,812,500 fails.
    if (b > kMaxBlocks || kBlobHeaderSize + uint64_t(b) * blockSize_ > kMaxFileSize) Fail(LEDGER_TABLEFULL);
    // The block before must exist, on disk or still in the cache; a header
    // that counts blocks the file never had would have us write far past its end.
    if (b > 1 && kBlobHeaderSize + uint64_t(b - 1) * blockSize_ > Size() && !cache_.Find(b - 1))
      Fail(LEDGER_HEADERCORRUPT);
    TBlock* block = TakeEntry(b, 0, -1);
    cache_.Pin(block);
    // The new block counts from now on: nextBlock grows, so BlockCount includes it, and the header
    // must be written.
    block->SetModified(true);  // the block exists from now on
    ++stats_.cacheHits;
    ++header_.nextBlock;
    headerModified_ = true;
    return block;
  }

  if (TBlock* hit = cache_.Find(b)) {
    ++stats_.cacheHits;
    return cache_.Hit(hit);
  }

  // A null answer tells the caller to start over with the fresh state; with strict detection no
  // check happens here.
  if (!owner_->StrictChangeDetection() && owner_->ReadLockAndCheckChanged()) return nullptr;
  // Checked again because the owner's change check may have left a different header_ in place.
  if (b >= header_.nextBlock) Fail(LEDGER_MEMOCORRUPT);

  int64_t n = 1;
  if (readAhead) {
    // Example: readAhead_ 32, 5 blocks needed and 3 left before nextBlock give n = 3, which is
    // then capped by the cache limit.
    n = std::min<int64_t>({readAhead_, std::max<int32_t>(blocksNeeded, 1), int64_t{header_.nextBlock} - b});
    n = std::max<int64_t>(1, std::min<int64_t>(n, static_cast<int64_t>(cache_.Limit())));
  }
  const int32_t first = b;
  const int32_t last = static_cast<int32_t>(b + n - 1);
  io_.resize(static_cast<std::size_t>(n) * blockSize_);
  uint64_t offset = kBlobHeaderSize + uint64_t(b - 1) * blockSize_;
  // Short reads may be allowed; only whole blocks are placed, and place answers null past them.
  std::size_t got = ReadAt(offset, io_.data(), io_.size(), owner_->ShortReadsAllowed());
  std::size_t whole = got / blockSize_;
  ++stats_.reads;
  stats_.blocksRead += static_cast<int64_t>(whole);

  auto place = [&](int32_t number) -> TBlock* {
    std::size_t index = static_cast<std::size_t>(number - first);
    if (index >= whole) return nullptr;
    const uint8_t* bytes = io_.data() + index * blockSize_;
    TBlock* block = cache_.Find(number);
    if (block) {
      // A cached copy is refreshed only when neither modified nor pinned, so local changes and a
      // holder's view survive.
      if (!block->Modified() && !block->Pinned()) Refresh(block, bytes);
      return block;
    }
    // Refreshed whole from the read: no need to blank it first.
    block = TakeEntry(number, first, last, false);
    Refresh(block, bytes);
    return block;
  };
  TBlock* result = place(b);
  // The requested block itself must arrive whole from the read.
  if (!result || result->Number() != b) Fail(LEDGER_MEMOCORRUPT);
  // Pinned before the others are placed, so evictions made for them cannot take it; Touch then
  // marks it as the most recent.
  cache_.Pin(result);
  for (int32_t number = first + 1; number <= last; ++number) place(number);
  cache_.Touch(result);
  return result;
}

void TBlobFile::ReleaseBlock(TBlock* block) { cache_.Release(block); }

// The write path runs under the table's write lock, where no change can be
// reported; if one is, the caller's view of the chain is stale.
int32_t TBlobFile::ReadPastCache(int32_t b, int32_t count, std::vector<TBlockView>& views) {
  views.clear();
  if (b <= 0 || b >= header_.nextBlock) Fail(LEDGER_MEMOCORRUPT);
  if (cache_.Find(b)) return 0;
  if (!owner_->StrictChangeDetection() && owner_->ReadLockAndCheckChanged()) return -1;
  if (b >= header_.nextBlock) Fail(LEDGER_MEMOCORRUPT);
  // Example: 10 wanted, a run of 8 and 4 left before nextBlock give n = 4; the loop then cuts n at
  // the first cached block after b.
  int64_t n = std::min<int64_t>({std::max<int32_t>(count, 1), static_cast<int64_t>(RunUnits(blockSize_)),
                                 int64_t{header_.nextBlock} - b});
  for (int64_t i = 1; i < n; ++i)
    if (cache_.Find(static_cast<int32_t>(b + i))) n = i;
  io_.resize(static_cast<std::size_t>(n) * blockSize_);
  const uint64_t offset = kBlobHeaderSize + uint64_t(b - 1) * blockSize_;
  const std::size_t whole = ReadAt(offset, io_.data(), io_.size(), owner_->ShortReadsAllowed()) / blockSize_;
  ++stats_.reads;
  stats_.blocksRead += static_cast<int64_t>(whole);
  // At least block b must arrive, or the chain points past the file's data.
  if (whole == 0) Fail(LEDGER_MEMOCORRUPT);
  for (std::size_t i = 0; i < whole; ++i) {
    uint8_t* bytes = io_.data() + i * blockSize_;
    if (encrypted_) {
      Scramble(bytes, kBlockHeaderSize, kRecordKey);
      Scramble(bytes + kBlockHeaderSize, BlockDataSize(), kRecordKey);
    }
    views.push_back({static_cast<int32_t>(b + static_cast<int32_t>(i)), GetI32(bytes, block_header::kNext),
                     GetU16(bytes, block_header::kUsed), GetI32(bytes, block_header::kBlobId),
                     bytes + kBlockHeaderSize});
  }
  return static_cast<int32_t>(whole);
}

TBlock* TBlobFile::GetForWrite(int32_t b) {
  TBlock* block = GetBlock(b);
  // A change reported on a write path means the caller's chain is stale, so it is reported as a
  // deleted record.
  if (!block) Fail(LEDGER_KEYORRECDELETED);
  return block;
}

TBlock* TBlobFile::NewBlock() {
  TBlock* block;
  if (header_.firstFree != 0) {
    int32_t b = header_.firstFree;
    // The free-chain head must be a block that exists; its next link becomes the new head.
    if (b < 1 || b > BlockCount()) Fail(LEDGER_MEMOCORRUPT);
    block = GetForWrite(b);
    // A free block in use elsewhere, or a free link out of range, means the
    // free chain is broken; handing the block out would lose data.
    if (block->PinCount() > 1 || block->next < 0 || block->next > BlockCount()) {
      ReleaseBlock(block);
      Fail(LEDGER_MEMOCORRUPT);
    }
    header_.firstFree = block->next;
  } else {
    // With no free block, GetBlock at nextBlock appends one.
    block = GetForWrite(header_.nextBlock);
  }
  block->Clear();
  block->SetModified(true);
  // Either firstFree or nextBlock changed, so the header needs writing in both cases.
  headerModified_ = true;
  return block;
}

void TBlobFile::FreeChain(int32_t first, int32_t blobId, bool force) {
  std::unordered_set<int32_t> seen;
  int32_t b = first;
  while (b != 0) {
    // The seen set stops a chain that loops back on itself.
    if (b < 1 || b > BlockCount() || !seen.insert(b).second) Fail(LEDGER_MEMOCORRUPT);
    TBlock* block = GetForWrite(b);
    bool foreign = block->blobId != blobId;
    // A block tagged for another blob is taken over only when forced, and then retagged.
    if (block->PinCount() > 1 || (foreign && !force)) {
      ReleaseBlock(block);
      Fail(LEDGER_MEMOCORRUPT);
    }
    if (foreign) block->blobId = blobId;
    int32_t next = block->next;
    // Each block is pushed onto the head of the free chain, so the order reverses. Example:
    // freeing 5→6→7 with firstFree 2 gives 7→6→5→2.
    block->next = header_.firstFree;
    header_.firstFree = b;
    block->SetModified(true);
    headerModified_ = true;
    ReleaseBlock(block);
    b = next;
  }
}

void TBlobFile::FlushBlocks() { FlushExcept(0, -1); }

void TBlobFile::FlushExcept(int32_t windowFirst, int32_t windowLast) {
  std::vector<TBlock*> dirty;
  cache_.Dirty(dirty, windowFirst, windowLast);
  // The first callback encodes and scrambles one block into its slot; the second writes count
  // consecutive blocks, starting at block first, with one write.
  const bool wrote = WriteDirtyRuns(
      dirty, blockSize_,
      [&](TBlock& block, uint8_t* out) {
        block.EncodeHeader(out);
        std::memcpy(out + kBlockHeaderSize, block.Data(), block.DataSize());
        if (encrypted_) {
          Scramble(out, kBlockHeaderSize, kRecordKey);
          Scramble(out + kBlockHeaderSize, block.DataSize(), kRecordKey);
        }
      },
      [&](int32_t first, const uint8_t* bytes, std::size_t size, std::size_t count) {
        WriteAt(kBlobHeaderSize + uint64_t(first - 1) * blockSize_, bytes, size);
        ++stats_.writes;
        stats_.blocksWritten += static_cast<int64_t>(count);
      });
  // The owner is told only when something reached the file.
  if (wrote) owner_->MarkWritten();
}

}  // namespace ledger
