// Open, close and create; the header and the counters it keeps; emptying;
// record locks. The field checks, the record cache and the scattered reads
// have files of their own.

#include "engine/files/data_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/errors/ledger_error.h"
#include "engine/files/block.h"
#include "engine/files/byte_order.h"
#include "engine/files/change_counter.h"
#include "engine/files/scramble.h"

namespace ledger {

// Without an owner the file creates and owns a stand-alone one, so owner_ is never null afterwards
// and no later call has to check it.
TDataFile::TDataFile(std::shared_ptr<TFileSystem> system, TTableOwner* owner)
    : TFileHandler(std::move(system)), owner_(owner) {
  if (!owner_) {
    standalone_ = std::make_unique<TStandaloneOwner>();
    owner_ = standalone_.get();
  }
}

TDataFile::~TDataFile() = default;

uint64_t TDataFile::DataStart() const noexcept {
  // Records start right after the fixed header and one descriptor per field. The product is taken
  // in 64 bits: with 3 fields the data starts at kDataHeaderSize + 3 * kFieldDescSize.
  return kDataHeaderSize + uint64_t{kFieldDescSize} * header_.fieldCount;
}

uint32_t TDataFile::BlobBlockSize() const noexcept {
  // Only the low 16 bits of the stored value count, and a zero there falls back to
  // kDefaultBlockSize.
  uint32_t size = header_.blockSize & 0xFFFF;
  return size == 0 ? kDefaultBlockSize : size;
}

// ---------------------------------------------------------------- open, close, create

void TDataFile::ReadHeaderBytes(TDataHeader& header) {
  // Reads and decodes only the fixed header. The descriptors and stored_ are left untouched.
  uint8_t bytes[kDataHeaderSize];
  ReadAt(0, bytes, sizeof bytes);
  DecodeDataHeader(bytes, header);
}

std::size_t TDataFile::TDecoded::Bytes() const noexcept {
  // Counts vector capacities rather than sizes, because that is what a kept TDecoded holds on to.
  // It adds the text each descriptor owns.
  std::size_t n = sizeof *this + stored.capacity() + storedSizes.capacity() * sizeof(TStoredSize) +
                  fields.capacity() * sizeof(TFieldDesc);
  for (const TFieldDesc& f : fields) n += TextBytes(f);
  return n;
}

void TDataFile::SizeCache() {
  TCacheLimits limits = owner_->CacheLimits();
  // A negative byte budget counts as zero. The limit is the smaller of the byte budget divided by
  // the record size and the record-count budget, and never below 1: 1,000,000 bytes with 100-byte
  // records and 5,000 records allowed gives 5,000. Read-ahead covers about 8 KiB, so 100-byte
  // records give 81, and records over 8192 bytes give 1.
  int64_t byBytes = std::max<int64_t>(limits.dataCacheBytes, 0) / header_.recordSize;
  cache_.SetLimit(static_cast<std::size_t>(std::max<int64_t>(1, std::min<int64_t>(byBytes, limits.dataCacheRecords))));
  readAhead_ = std::max(1, 8192 / header_.recordSize);
}

void TDataFile::Open() {
  if (IsOpen()) return;
  OpenFile();
  try {
    Decode();
  } catch (...) {
    // Closing before rethrowing means a failed Open never leaves the file open with half-decoded
    // state.
    Close();
    throw;
  }
}

void TDataFile::OpenFile() {
  if (IsOpen()) return;
  // Everything decoded or cached for an earlier file is dropped first. A name is put into the
  // error context only when the owner has a table name; otherwise TFileHandler derives the names
  // from the file name.
  fields_.clear();
  storedSizes_.clear();
  stored_.clear();
  cache_.Clear();
  ForgetScan();
  headerModified_ = descriptorsModified_ = false;
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  TFileHandler::Open();
  ResetStats();
}

void TDataFile::Decode() {
  stored_.resize(kDataHeaderSize);
  ReadAt(0, stored_.data(), kDataHeaderSize);
  DecodeDataHeader(stored_.data(), header_);
  // The field count is checked before it sizes the descriptor read below.
  if (header_.fieldCount > kMaxFields) Fail(LEDGER_HEADERCORRUPT);
  // Every record holds at least its 9-byte header; a smaller size could
  // not be read at all.
  if (header_.recordSize < kRecordHeaderSize) Fail(LEDGER_HEADERCORRUPT);
  const std::size_t count = header_.fieldCount;
  stored_.resize(kDataHeaderSize + count * kFieldDescSize);
  // The descriptors are appended to stored_ after the header, so stored_ ends up holding exactly
  // the bytes the file holds for both.
  if (count > 0) ReadAt(kDataHeaderSize, stored_.data() + kDataHeaderSize, count * kFieldDescSize);
  // Descrambling works on a copy, so stored_ keeps the bytes as stored.
  std::vector<uint8_t> area(stored_.begin() + kDataHeaderSize, stored_.end());
  if (Encrypted()) Scramble(area.data(), area.size(), kRecordKey);
  fields_.assign(count, TFieldDesc{});
  storedSizes_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    DecodeFieldDesc(area.data() + i * kFieldDescSize, fields_[i]);
    // storedSizes_ keeps each size and scale as read, separately from fields_, whose values may
    // later be recomputed.
    storedSizes_.push_back({fields_[i].physicalSize, fields_[i].physicalScale});
  }
  SizeCache();
}

void TDataFile::Adopt(TDecoded&& decoded) {
  // Nothing is read from the file. Only the cache is sized again, from the owner's current limits.
  stored_ = std::move(decoded.stored);
  header_ = decoded.header;
  fields_ = std::move(decoded.fields);
  storedSizes_ = std::move(decoded.storedSizes);
  SizeCache();
}

TDataFile::TDecoded TDataFile::Keep() {
  // stored_, fields_ and storedSizes_ are left empty by the moves; header_ is only copied.
  return {std::move(stored_), header_, std::move(fields_), std::move(storedSizes_)};
}

bool TDataFile::Modified() const {
  if (headerModified_ || descriptorsModified_) return true;
  // Stops at the first modified cached record.
  for (const auto& slot : cache_.Sorted())
    if (slot.entry->Modified()) return true;
  return false;
}

void TDataFile::Close() {
  // Clears the same state OpenFile clears, so a closed file holds no header descriptors, records
  // or scan run.
  cache_.Clear();
  ForgetScan();
  fields_.clear();
  storedSizes_.clear();
  stored_.clear();
  headerModified_ = descriptorsModified_ = false;
  TFileHandler::Close();
}

void TDataFile::Create(const TDataFileDefinition& def) {
  if (!owner_->TableName().empty()) SetErrorContext(owner_->TableName(), owner_->DirectoryName());
  if (def.fields.size() > kMaxFields) Fail(LEDGER_FLDLIMIT);
  std::vector<TFieldDesc> fields = def.fields;
  // Offsets start after the record header, and each non-auto-increment field takes its physical
  // size plus one byte. For example, fields of physical size 4 and 8 get offsets 9 and 14, and the
  // record size becomes 23. Auto-increment fields sit at kAutoIncOffset and add nothing to the
  // record size.
  int64_t running = kRecordHeaderSize;
  int blobs = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc& d = fields[i];
    int size = PhysicalSizeOf(d.type, d.size);
    if (size < 0)
      RaiseError(LEDGER_INVALIDFLDTYPE, {}, {}, {}, {}, d.name, TableName(), DatabaseName());
    d.number = static_cast<uint16_t>(i + 1);
    d.physicalSize = static_cast<uint8_t>(size);
    d.physicalScale = d.scale;
    if (d.IsAutoInc()) {
      d.offset = kAutoIncOffset;
    } else {
      // Clamping keeps the cast from wrapping. An oversized record is caught after the loop.
      d.offset = static_cast<uint16_t>(std::min<int64_t>(running, 65535));
      running += size + 1;
    }
    // Too many blob fields fails inside the loop, before any file exists.
    if (d.type == ftBlob && ++blobs > kMaxBlobFields) Fail(LEDGER_BLOBLIMIT);
  }
  // The record size must fit the 16-bit header field.
  if (running > 65535) Fail(LEDGER_RECTOOBIG);

  TDataHeader h;
  h.version = kFormatVersion;
  h.recordSize = static_cast<uint16_t>(running);
  h.fieldCount = static_cast<uint16_t>(fields.size());
  h.blobFieldCount = static_cast<uint16_t>(blobs);
  h.blockSize = def.blockSize;
  h.encrypted = def.encrypted ? 1 : 0;
  PutShortString(h.description.data(), data_header::kDescriptionChars, def.description);
  // Byte 0 of each short string is its length, so only the characters after it are scrambled. A
  // password is stored only for encrypted tables.
  if (def.encrypted) {
    Scramble(h.description.data() + 1, h.description[0], kTextKey);
    PutShortString(h.password.data(), data_header::kPasswordChars, def.password);
    Scramble(h.password.data() + 1, h.password[0], kTextKey);
  }
  h.languageId = def.languageId;
  h.sortId = def.sortId;
  h.userMajor = def.userMajor;
  h.userMinor = def.userMinor;

  // Every check has passed by this point, so a definition that fails leaves no file behind.
  cache_.Clear();
  ForgetScan();
  stored_.clear();
  TFileHandler::Create();
  try {
    header_ = h;
    fields_ = std::move(fields);
    // Marking the descriptors modified makes WriteHeader(true) write them with the header.
    // WriteDescriptors also fills storedSizes_, which Create never sets itself.
    headerModified_ = descriptorsModified_ = true;
    ResetStats();
    SizeCache();
    WriteHeader(true);
  } catch (...) {
    // The new file is closed and the fields dropped. header_ keeps the new header.
    fields_.clear();
    TFileHandler::Close();
    throw;
  }
}

// ---------------------------------------------------------------- header

bool TDataFile::HeaderChanged() {
  // Nearly every check finds nothing: the counter alone tells, and the rest
  // is decoded only for a header that did change.
  uint8_t bytes[kDataHeaderSize];
  ReadAt(0, bytes, sizeof bytes);
  // Only the counter is read from the raw bytes. The full decode runs only when it differs.
  if (GetI32(bytes, data_header::kChangeCounter) == header_.changeCounter) return false;
  TDataHeader fresh;
  DecodeDataHeader(bytes, fresh);
  AdoptHeader(fresh);
  return true;
}

void TDataFile::ReloadHeader() {
  TDataHeader fresh;
  ReadHeaderBytes(fresh);
  AdoptHeader(fresh);
}

// The descriptors, the record layout and the scrambling are fixed while the
// file is open: a header another writer left that disagrees with them cannot
// be adopted, or records would be decoded as fields they no longer are.
void TDataFile::AdoptHeader(const TDataHeader& fresh) {
  // A header is adopted only if its shape matches the open file; any mismatch raises
  // LEDGER_HEADERCORRUPT and leaves header_ unchanged.
  if (fresh.fieldCount != header_.fieldCount || fresh.recordSize != header_.recordSize ||
      fresh.encrypted != header_.encrypted)
    Fail(LEDGER_HEADERCORRUPT);
  // The descriptors are reread from the file, because a changed header alone would not show
  // changed fields.
  std::vector<uint8_t> area(fields_.size() * kFieldDescSize);
  if (!area.empty()) ReadAt(kDataHeaderSize, area.data(), area.size());
  if (fresh.encrypted == 1) Scramble(area.data(), area.size(), kRecordKey);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TFieldDesc now;
    DecodeFieldDesc(area.data() + i * kFieldDescSize, now);
    const TFieldDesc& was = fields_[i];
    // Each field is compared with what was read at open, including storedSizes_ rather than the
    // possibly recomputed sizes in fields_.
    if (now.type != was.type || now.subtype != was.subtype || now.offset != was.offset ||
        TStoredSize{now.physicalSize, now.physicalScale} != storedSizes_[i])
      Fail(LEDGER_HEADERCORRUPT);
  }
  header_ = fresh;
  headerModified_ = false;
}

bool TDataFile::WriteHeader(bool forced) {
  bool written = false;
  if (headerModified_ || forced) {
    // Every header write advances the change counter, which is what HeaderChanged elsewhere
    // compares. The mark is 1 when there were pending changes and 0 when the write was only
    // forced.
    header_.changeCounter = CounterAfter(header_.changeCounter);
    header_.engineVersion = kEngineVersion;
    header_.lastWrite = LastWriteStamp(ActiveSystem().Now());
    header_.modifiedMark = headerModified_ ? 1 : 0;
    uint8_t bytes[kDataHeaderSize];
    EncodeDataHeader(header_, bytes);
    WriteAt(0, bytes, sizeof bytes);
    owner_->MarkWritten();
    headerModified_ = false;
    written = true;
  }
  // The descriptors are written whenever they are marked modified, whether or not the write was
  // forced.
  if (descriptorsModified_) {
    WriteDescriptors();
    written = true;
  }
  // The flush happens only when something was written and the owner asks for forced flushing.
  if (written && owner_->ForceBufferFlush()) Flush();
  return written;
}

void TDataFile::WriteDescriptors() {
  std::vector<uint8_t> area(fields_.size() * kFieldDescSize);
  for (std::size_t i = 0; i < fields_.size(); ++i) EncodeFieldDesc(fields_[i], area.data() + i * kFieldDescSize);
  if (Encrypted()) Scramble(area.data(), area.size(), kRecordKey);
  if (!area.empty()) WriteAt(kDataHeaderSize, area.data(), area.size());
  storedSizes_.clear();
  // The file now holds these sizes, so storedSizes_ follows fields_.
  for (const TFieldDesc& d : fields_) storedSizes_.push_back({d.physicalSize, d.physicalScale});
  owner_->MarkWritten();
  descriptorsModified_ = false;
}

std::string TDataFile::Description() const {
  // A copy is taken so header_ keeps its stored form. A length byte above kDescriptionChars is cut
  // down to it.
  std::array bytes = header_.description;
  int len = std::min<int>(bytes[0], data_header::kDescriptionChars);
  if (Encrypted()) Scramble(bytes.data() + 1, static_cast<std::size_t>(len), kTextKey);
  return std::string(reinterpret_cast<const char*>(bytes.data() + 1), static_cast<std::size_t>(len));
}

std::string TDataFile::Password() const {
  std::array bytes = header_.password;
  int len = std::min<int>(bytes[0], data_header::kPasswordChars);
  // Descrambled whatever Encrypted() says, unlike Description.
  Scramble(bytes.data() + 1, static_cast<std::size_t>(len), kTextKey);
  return std::string(reinterpret_cast<const char*>(bytes.data() + 1), static_cast<std::size_t>(len));
}

int32_t TDataFile::NextAutoIncValue() {
  // Only memory changes here. The new value reaches the file with the next WriteHeader.
  headerModified_ = true;
  return header_.lastAutoInc = CounterAfter(header_.lastAutoInc);
}

int32_t TDataFile::NextBlobId() {
  headerModified_ = true;
  return header_.lastBlobId = CounterAfter(header_.lastBlobId);
}

void TDataFile::Empty() {
  {
    // Under the handler's guard, a zero-length write at the data start cuts off every record, the
    // same way Copy ends its target. The guard is released before the flush.
    TFileGuard guard(*this);
    Seek(TSeekOrigin::Begin, static_cast<int64_t>(DataStart()));
    Write(nullptr, 0);
  }
  if (owner_->ForceBufferFlush()) Flush();
  DropCache();
  // The change counter keeps counting: others compare it to notice the
  // emptied table, and a counter set back could repeat a value they hold.
  header_.firstFree = 0;
  header_.nextRecord = 1;
  header_.lastAutoInc = 0;
  headerModified_ = true;
}

bool TDataFile::LockRecordByte(int32_t r, int retryCount, unsigned waitMs) {
  // Record numbers start at 1, so zero or a negative number locks nothing and returns false.
  if (r <= 0) return false;
  return LockRecord(static_cast<uint32_t>(r), retryCount, waitMs);
}

bool TDataFile::UnlockRecordByte(int32_t r) {
  if (r <= 0) return false;
  return UnlockRecord(static_cast<uint32_t>(r));
}

}  // namespace ledger
