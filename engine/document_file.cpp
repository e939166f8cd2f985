#include "engine/document_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "engine/block.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/my_file.h"
#include "engine/paper.h"
#include "engine/run_length.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"

namespace {

void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) |
         (uint32_t(at[3]) << 24);
}

}  // namespace

void EncodeWpbHeader(const TWpbHeader& header, uint8_t (&out)[WpbHeaderSize]) {
  std::memset(out, 0, WpbHeaderSize);
  std::copy(WpbMagic.begin(), WpbMagic.end(), out);
  PutU32(out + 4, header.NoPixels);
  PutU32(out + 8, static_cast<uint32_t>(header.Width));
  PutU32(out + 12, static_cast<uint32_t>(header.Height));
  PutU32(out + 16, header.PaperColor);
  out[20] = header.LastIndex;
  out[21] = header.CurrentLayer;
  out[22] = header.EventBroken ? 1 : 0;
  PutU32(out + 24, header.TailSize);
}

TWpbHeaderCheck DecodeWpbHeader(const uint8_t (&in)[WpbHeaderSize], TWpbHeader& header) {
  header.NoPixels = GetU32(in + 4);
  header.Width = static_cast<int32_t>(GetU32(in + 8));
  header.Height = static_cast<int32_t>(GetU32(in + 12));
  header.PaperColor = GetU32(in + 16);
  header.LastIndex = in[20];
  header.CurrentLayer = in[21];
  header.EventBroken = in[22];
  header.TailSize = GetU32(in + 24);
  if (!std::equal(WpbMagic.begin(), WpbMagic.end(), in)) return TWpbHeaderCheck::BadMagic;
  if (header.Width < 1 || header.Width > WpbMaxSide || header.Height < 1 ||
      header.Height > WpbMaxSide || header.LastIndex >= WpbMaxLayers)
    return TWpbHeaderCheck::Impossible;
  return TWpbHeaderCheck::Ok;
}

void EncodeWpbLayerRecord(const TWpbLayerRecord& record, uint8_t (&out)[WpbLayerRecordSize]) {
  std::memset(out, 0, WpbLayerRecordSize);
  out[0] = record.Mode;
  out[1] = record.Opacity;
  out[2] = record.Visible ? 1 : 0;
}

TWpbLayerRecord DecodeWpbLayerRecord(const uint8_t (&in)[WpbLayerRecordSize]) {
  return TWpbLayerRecord{in[0], in[1], in[2]};
}

// ------------------------------------------------------------ layer images

namespace {

// Codes Image in memory order (the bottom row first) into Out, a row at a
// time; whenever Out holds FlushAt bytes or more, and once at the end with
// what is left, Flush(Out) takes them (leaving Out empty, except at the end)
// or returns false, which stops the coding. False when stopped.
template <class FlushFn>
bool CodeLayerImage(const TBlockImage& Image, std::vector<uint8_t>& Out, size_t FlushAt,
                    FlushFn&& Flush, TFileProgress* Progress = nullptr) {
  const int w = Image.Width(), h = Image.Height();
  if (w > 0 && h > 0) {
    TWpbRleEncoder encoder(size_t(w) * size_t(h), Out);
    std::vector<TPixel> row(static_cast<size_t>(w));
    const TPixel blank = Image.BlankColor();
    for (int y = h - 1; y >= 0; --y) {
      // Progress and a cancel are looked at a band of rows at a time.
      if (Progress && (y & 63) == 0) {
        if (Progress->Cancel.load(std::memory_order_relaxed)) return false;
        Progress->Done.fetch_add(std::min(64, h - y), std::memory_order_relaxed);
      }
      for (int tx = 0; tx * TileSize < w; ++tx) {
        const int x0 = tx * TileSize, n = std::min(TileSize, w - x0);
        const TPX* tile = Image.GetTile(tx, TileIndexOf(y));
        if (tile)
          std::copy_n(tile->Row(TileOffsetOf(y)), n, row.data() + x0);
        else
          std::fill_n(row.data() + x0, n, blank);
      }
      encoder.Add(row.data(), row.size());
      if (Out.size() >= FlushAt && !Flush(Out)) return false;
    }
  }
  return Out.empty() || Flush(Out);
}

}  // namespace

std::vector<uint8_t> EncodeLayerImage(const TBlockImage& Image) {
  std::vector<uint8_t> out;
  // Never flushed before the end, where the bytes are left in place.
  CodeLayerImage(Image, out, SIZE_MAX, [](std::vector<uint8_t>&) { return true; });
  return out;
}

namespace {

// Decodes into Image (see DecodeLayerImage); Refill() gives the decoder its
// next piece of data, false when there is none. RowsDone(Y0, Y1) is called
// once each row of tiles, rows [Y0, Y1), holds its final pixels.
template <class RefillFn, class RowsDoneFn>
bool DecodeInto(TWpbRleDecoder& decoder, RefillFn&& Refill, TBlockImage& Image,
                RowsDoneFn&& RowsDone) {
  Image.FreeTiles();
  const int w = Image.Width(), h = Image.Height();
  if (w <= 0 || h <= 0) return true;
  const TPixel blank = Image.BlankColor();
  const uint32_t blank24 = blank & 0xFFFFFFu;
  bool whole = true;
  const int cols = ((w - 1) >> 6) + 1;
  std::vector<TPX*> strip(static_cast<size_t>(cols));
  // The first tile of each colour found of one colour throughout.
  std::unordered_map<TPixel, std::pair<int, int>> uniform;
  // Decodes pixels [from, n) of a row piece.
  auto decode = [&](TPixel* row, size_t from, size_t n) {
    size_t got = from;
    while (whole) {
      got += decoder.Decode(row + got, n - got);
      if (got == n || !Refill()) break;
    }
    if (got < n) {
      whole = false;
      std::fill(row + got, row + n, blank);
    }
  };
  // One row of tiles at a time, decoded straight into the tiles (no copy of
  // the picture or of a strip). A tile is made, its pixels unset, only once
  // the data give it something other than runs of the blank colour; before
  // that its pixels are passed over, and after it they are what decoding
  // them would give. Tiles that come out blank all the same are dropped
  // again; the others get their slack.
  for (int ty = (h - 1) >> 6; ty >= 0; --ty) {
    const int y0 = ty * TileSize, y1 = std::min(h, y0 + TileSize);
    std::fill(strip.begin(), strip.end(), nullptr);
    for (int y = y1 - 1; y >= y0; --y)
      for (int tx = 0; tx < cols; ++tx) {
        const size_t n = size_t(std::min(TileSize, w - tx * TileSize));
        TPX*& tile = strip[size_t(tx)];
        if (tile) {
          decode(tile->Row(y - y0), 0, n);
          continue;
        }
        size_t got = 0;
        bool ended = !whole;
        while (!ended) {
          got += decoder.SkipRun(blank, n - got);
          if (got == n || !decoder.Starved()) break;
          ended = !Refill();
        }
        if (ended) whole = false;
        if (got == n || ended) continue;  // blank so far, or from here on
        tile = Image.NeedImageTileToWrite(tx, ty);
        // The pixels passed over hold the blank colour as decoded (alpha 0).
        for (int j = y - y0 + 1; j < y1 - y0; ++j) std::fill_n(tile->Row(j), TileSize, blank24);
        std::fill_n(tile->Row(y - y0), got, blank24);
        decode(tile->Row(y - y0), got, n);
      }
    for (int tx = 0; tx < cols; ++tx) {
      TPX* tile = strip[size_t(tx)];
      if (!tile) continue;
      const int n = std::min(TileSize, w - tx * TileSize);
      bool blankTile = true;
      for (int y = y0; y < y1 && blankTile; ++y) {
        const TPixel* p = tile->Row(y - y0);
        for (int i = 0; i < n; ++i)
          if ((p[i] & 0xFFFFFFu) != blank24) {
            blankTile = false;
            break;
          }
      }
      if (blankTile) {
        Image.FreeImageTile(tx, ty);
        continue;
      }
      // The slack beyond the image's last column and row reads blank.
      for (int y = y0; y < y1; ++y)
        std::fill(tile->Row(y - y0) + n, tile->Row(y - y0) + TileSize, blank);
      for (int j = y1 - y0; j < TileSize; ++j) std::fill_n(tile->Row(j), TileSize, blank);
      // Tiles of one colour throughout (what a fill leaves) share one tile,
      // as the fill made them: a layer of large fills then costs the
      // memory of its edges, not of its area. The tile just written goes
      // back to the store, whose next tile reuses it.
      const TPixel* p = tile->GetBits();
      const TPixel first = p[0];
      if (std::all_of(p + 1, p + TileSize * TileSize, [first](TPixel q) { return q == first; })) {
        const auto [at, added] = uniform.try_emplace(first, tx, ty);
        if (!added) Image.ShareImageTile(at->second.first, at->second.second, tx, ty);
      }
    }
    RowsDone(y0, y1);
  }
  return whole;
}

// One layer's coded bytes, read from the file a block at a time as the
// decoder asks for them (a layer's bytes are never all in memory at once).
class LayerBytes {
 public:
  LayerBytes(const TMyFile& File, int64_t At, int64_t Size)
      : file_(File), at_(At), left_(Size), buffer_(kBlockBytes + 4) {}
  // False once the last piece was given.
  bool Refill(TWpbRleDecoder& decoder) {
    if (fedLast_) return false;
    const size_t carry = decoder.Unused();
    if (carry > 0) std::memmove(buffer_.data(), decoder.UnusedBytes(), carry);
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(left_, kBlockBytes));
    int32_t got = file_.ReadAt(at_, buffer_.data() + carry, want);
    if (got != want) {
      // A file that cannot be read to the end counts as ending here.
      failed_ = true;
      got = std::max<int32_t>(got, 0);
      left_ = got;
    }
    at_ += got;
    left_ -= got;
    fedLast_ = left_ == 0;
    decoder.Feed(buffer_.data(), carry + size_t(got), fedLast_);
    return true;
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr int64_t kBlockBytes = int64_t{1} << 20;

  const TMyFile& file_;
  int64_t at_ = 0;
  int64_t left_ = 0;
  std::vector<uint8_t> buffer_;
  bool fedLast_ = false;
  bool failed_ = false;
};

}  // namespace

bool DecodeLayerImage(const uint8_t* Data, size_t Size, TBlockImage& Image) {
  TWpbRleDecoder decoder(Data, Size);
  return DecodeInto(
      decoder, [] { return false; }, Image, [](int, int) {});
}

// ------------------------------------------------------------ documents

namespace {

// What the writer needs of one layer, from the live stack or a snapshot.
struct SavedLayer {
  const TBlockImage* Image = nullptr;
  uint8_t Mode = 0;
  uint8_t Opacity = 255;
  uint8_t Visible = 1;
};

// The layers of a save are coded on the workers, one piece per layer, and
// written in order as they are coded: the coder of the layer whose turn it is
// (the head) writes its bytes straight to the file a chunk at a time; the
// coders of later layers keep their chunks until their turn, and wait once
// they keep as many bytes as one layer of noise codes to (3 per pixel). Each layer's bytes depend
// on that layer alone, so the file is the same whichever thread codes what. One thread codes and
// writes each layer in turn with no chunk kept at all.
class LayerSaver {
 public:
  LayerSaver(const std::vector<SavedLayer>& Layers, TMyFile& File, int64_t Offset,
             TFileProgress* Progress)
      : layers_(Layers), file_(File), progress_(Progress), offset_(Offset) {
    const size_t n = Layers.size();
    kept_.resize(n);
    complete_.resize(n, 0);
    const TBlockImage& base = *Layers[0].Image;
    maxKept_ = std::max<size_t>(4, 3 * size_t(base.Width()) * size_t(base.Height()) / kChunkBytes);
  }

  // False when a write failed or memory ran out.
  bool Run() {
    const size_t n = kept_.size();
    try {
      ParallelFor(n, [&](size_t k) { CodeLayer(static_cast<int>(k)); });
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return !failed_ && head_ == static_cast<int>(n);
  }
  // The file offset after the last layer.
  int64_t Offset() const { return offset_; }

 private:
  static constexpr size_t kChunkBytes = size_t{256} << 10;
  // Writeback is started every so often so the final flush has less to do.
  static constexpr int64_t kWriteBackBytes = int64_t{32} << 20;

  using Chunk = std::vector<uint8_t>;

  void CodeLayer(int k) {
    Chunk out;
    try {
      out = TakeChunk();
      const TBlockImage& image = *layers_[static_cast<size_t>(k)].Image;
      if (!CodeLayerImage(
              image, out, kChunkBytes, [&](Chunk& bytes) { return Deliver(k, bytes); }, progress_))
        return Fail();
      std::unique_lock<std::mutex> lock(mutex_);
      if (failed_) return;
      if (head_ != k) {
        complete_[static_cast<size_t>(k)] = 1;
        spare_.push_back(std::move(out));
        return;
      }
      lock.unlock();
      if (!WriteKept(k) || !FinishLayer()) return Fail();
      lock.lock();
      // Later layers already coded are written now; the first one still
      // being coded becomes the head, and its coder writes it.
      for (++head_; !failed_ && head_ < static_cast<int>(kept_.size()) &&
                    complete_[static_cast<size_t>(head_)];
           ++head_) {
        const int h = head_;
        lock.unlock();
        const bool ok = StartLayer(h) && WriteKept(h) && FinishLayer();
        lock.lock();
        if (!ok) failed_ = true;
      }
      wake_.notify_all();
    } catch (const std::bad_alloc&) {
      Fail();
    }
  }

  // Takes a full chunk (or the last bytes) of layer k: written at once by
  // the head, kept otherwise.
  bool Deliver(int k, Chunk& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return failed_ || head_ == k || keptCount_ < maxKept_; });
    if (failed_) return false;
    if (head_ != k) {
      Chunk fresh = TakeChunkLocked();
      kept_[static_cast<size_t>(k)].push_back(std::move(bytes));
      ++keptCount_;
      bytes.swap(fresh);
      return true;
    }
    lock.unlock();
    if (!started_ && !StartLayer(k)) return Fail(), false;
    if (!WriteKept(k) || !WriteBytes(bytes)) return Fail(), false;
    bytes.clear();
    return true;
  }

  // Only the head's writer calls these, one at a time.
  bool StartLayer(int k) {
    const SavedLayer& layer = layers_[static_cast<size_t>(k)];
    uint8_t fields[WpbLayerRecordSize];
    EncodeWpbLayerRecord({layer.Mode, layer.Opacity, layer.Visible}, fields);
    uint8_t record[WpbLayerRecordSize + 4] = {};
    std::memcpy(record, fields, WpbLayerRecordSize);
    // The pixel byte count, known at the layer's end, is written over the
    // zeros then.
    if (file_.Write(record, int32_t(sizeof record)) != int32_t(sizeof record)) return false;
    lengthAt_ = offset_ + int64_t(WpbLayerRecordSize);
    offset_ += int64_t(sizeof record);
    layerBytes_ = 0;
    started_ = true;
    return true;
  }
  bool WriteBytes(const Chunk& bytes) {
    if (bytes.empty()) return true;
    if (layerBytes_ + int64_t(bytes.size()) > int64_t(INT32_MAX)) return false;
    if (file_.Write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) return false;
    offset_ += int64_t(bytes.size());
    layerBytes_ += int64_t(bytes.size());
    if (offset_ - writeBackFrom_ >= kWriteBackBytes) {
      file_.StartWriteBack(writeBackFrom_, offset_ - writeBackFrom_);
      writeBackFrom_ = offset_;
    }
    return true;
  }
  // Writes the chunks layer k kept before its turn, and recycles them.
  bool WriteKept(int k) {
    std::deque<Chunk>& kept = kept_[static_cast<size_t>(k)];
    if (!started_ && !StartLayer(k)) return false;
    while (true) {
      Chunk c;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept.empty()) return true;
        c.swap(kept.front());
        kept.pop_front();
        --keptCount_;
      }
      const bool ok = WriteBytes(c);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c.clear();
        spare_.push_back(std::move(c));
      }
      wake_.notify_all();
      if (!ok) return false;
    }
  }
  bool FinishLayer() {
    uint8_t length[4];
    PutU32(length, static_cast<uint32_t>(layerBytes_));
    started_ = false;
    return file_.WriteAt(lengthAt_, length, 4) == 4;
  }

  Chunk TakeChunk() {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeChunkLocked();
  }
  Chunk TakeChunkLocked() {
    Chunk c;
    if (!spare_.empty()) {
      c.swap(spare_.back());
      spare_.pop_back();
    } else {
      // A row's packets are appended whole: room for the chunk and a row.
      c.reserve(kChunkBytes + 4 * size_t(layers_[0].Image->Width()) + 64);
    }
    return c;
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    wake_.notify_all();
  }

  const std::vector<SavedLayer>& layers_;
  TMyFile& file_;
  TFileProgress* progress_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  int head_ = 0;
  bool failed_ = false;
  std::vector<std::deque<Chunk>> kept_;
  std::vector<char> complete_;
  std::vector<Chunk> spare_;
  size_t keptCount_ = 0;
  size_t maxKept_ = 4;
  // The head writer's own.
  int64_t offset_ = 0;
  int64_t lengthAt_ = 0;
  int64_t layerBytes_ = 0;
  int64_t writeBackFrom_ = 0;
  bool started_ = false;
};

}  // namespace

namespace {

// The whole file from its parts; Events already holds its end mark unless
// the document has no history to write.
bool WriteDocument(const std::vector<SavedLayer>& Layers, const TWpbHeader& Header,
                   const TEventPacket& Events, const std::filesystem::path& FileName,
                   TFileProgress* Progress) {
  if (Progress) {
    int64_t rows = 0;
    for (const SavedLayer& l : Layers) rows += l.Image->Height();
    Progress->Total.store(rows);
  }
  TMyFile file;
  if (!file.CreateAtomic(FileName)) return false;
  uint8_t head[WpbHeaderSize];
  EncodeWpbHeader(Header, head);
  bool ok = file.Write(head, int32_t(WpbHeaderSize)) == int32_t(WpbHeaderSize);
  ok = ok && LayerSaver(Layers, file, int64_t(WpbHeaderSize), Progress).Run();
  const int32_t tail = Events.Buffer.DataSize();
  ok = ok && file.Write(Events.Buffer.Memory(), tail) == tail;
  // A cancel that came after the last row still leaves the old file.
  ok = ok && !(Progress && Progress->Cancel.load());
  return ok && file.Commit();
}

TWpbHeader HeaderOf(const TLayerMng& layers, bool eventBroken, int32_t tailSize) {
  const TBlockImage& base = layers.GetLayer(0)->LayerImage();
  TWpbHeader header;
  header.Width = base.Width();
  header.Height = base.Height();
  header.PaperColor = layers.PaperColor();
  header.LastIndex = static_cast<uint8_t>(layers.LastIndex());
  header.CurrentLayer = static_cast<uint8_t>(layers.CurrentLayer());
  header.EventBroken = eventBroken ? 1 : 0;
  header.TailSize = static_cast<uint32_t>(tailSize);
  return header;
}

}  // namespace

bool SaveToFile(TPaper& Paper, const std::filesystem::path& FileName, TEventPacket& Events,
                TFileProgress* Progress) {
  if (!Paper.IsInitialized()) return false;
  TLayerMng& layers = *Paper.Layers;
  // A document opened with no tail and not broken has an empty history; it
  // is saved with no tail again (a bare end mark would read as broken).
  const bool noTail = Events.Buffer.DataSize() == 0 && !Paper.EventBroken;
  if (!noTail) Events.AddEndMark();
  std::vector<SavedLayer> saved;
  for (int k = 0; k <= layers.LastIndex(); ++k) {
    const TLayer& l = *layers.GetLayer(k);
    saved.push_back({&l.LayerImage(), l.Mode(), l.Opacity(), l.Visible()});
  }
  const bool ok =
      WriteDocument(saved, HeaderOf(layers, Paper.EventBroken, Events.Buffer.DataSize()), Events,
                    FileName, Progress);
  if (!noTail) Events.DropEndMark();
  return ok;
}

struct TDocumentSnapshot::Layer {
  TBlockImage Image;
  uint8_t Mode = 0;
  uint8_t Opacity = 255;
  uint8_t Visible = 1;
};

TDocumentSnapshot::TDocumentSnapshot() = default;
TDocumentSnapshot::~TDocumentSnapshot() = default;

std::unique_ptr<TDocumentSnapshot> TakeDocumentSnapshot(const TPaper& Paper,
                                                        const TEventPacket& Events) {
  if (!Paper.IsInitialized()) return nullptr;
  const TLayerMng& layers = *Paper.Layers;
  auto snap = std::make_unique<TDocumentSnapshot>();
  for (int k = 0; k <= layers.LastIndex(); ++k) {
    const TLayer& l = *layers.GetLayer(k);
    auto layer = std::make_unique<TDocumentSnapshot::Layer>();
    l.LayerImage().ShareTilesTo(layer->Image);
    layer->Mode = l.Mode();
    layer->Opacity = l.Opacity();
    layer->Visible = l.Visible();
    snap->LayerList.push_back(std::move(layer));
  }
  const bool noTail = Events.Buffer.DataSize() == 0 && !Paper.EventBroken;
  snap->Events.Buffer.WriteBuffer(Events.Buffer.Memory(), Events.Buffer.DataSize());
  if (!noTail) snap->Events.AddEndMark();
  snap->Header = HeaderOf(layers, Paper.EventBroken, snap->Events.Buffer.DataSize());
  return snap;
}

bool SaveSnapshotToFile(const TDocumentSnapshot& Snapshot, const std::filesystem::path& FileName,
                        TFileProgress* Progress) {
  if (Snapshot.LayerList.empty()) return false;
  std::vector<SavedLayer> saved;
  for (const auto& l : Snapshot.LayerList)
    saved.push_back({&l->Image, l->Mode, l->Opacity, l->Visible});
  return WriteDocument(saved, Snapshot.Header, Snapshot.Events, FileName, Progress);
}

namespace {

// Reads from an open file with the bytes left known, so that no size from
// the file is believed beyond what the file holds.
class FileReader {
 public:
  explicit FileReader(TMyFile& file) : file_(file), left_(std::max<int64_t>(file.Size(), 0)) {}
  int64_t Left() const { return left_; }
  int64_t Position() const { return at_; }
  bool Read(void* out, size_t n) {
    if (int64_t(n) > left_) return false;
    if (file_.ReadAt(at_, out, int32_t(n)) != int32_t(n)) {
      left_ = 0;
      return false;
    }
    at_ += int64_t(n);
    left_ -= int64_t(n);
    return true;
  }
  // Passes over n bytes (no more than are left) that are read elsewhere.
  void Skip(int64_t n) {
    at_ += n;
    left_ -= n;
  }
  bool ReadU32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = GetU32(b);
    return true;
  }

 private:
  TMyFile& file_;
  int64_t at_ = 0;
  int64_t left_ = 0;
};

// Reads the event tail of T bytes. False: broken.
bool ReadTail(FileReader& in, uint32_t size, TEventPacket& Events) {
  if (int64_t(size) > in.Left() || size > uint32_t(INT32_MAX)) return false;
  TMyMemory tail(static_cast<int32_t>(size));
  if (tail.Capacity() < int32_t(size)) return false;
  if (!in.Read(tail.Memory(), size)) return false;
  tail.SetDataSize(int32_t(size));
  tail.SetReadPos(0);
  return ValidateAndLoad(Events, tail);
}

}  // namespace

TWpbLoadResult LoadFromFile(TPaper& Paper, const std::filesystem::path& FileName,
                            TEventPacket& Events, TFileProgress* Progress) {
  TWpbLoadResult result;
  TMyFile file;
  if (!file.OpenRead(FileName)) {
    result.Warning = TWpbWarning::Unreadable;
    return result;
  }
  FileReader in(file);
  uint8_t head[WpbHeaderSize] = {};
  TWpbHeader header;
  if (!in.Read(head, WpbHeaderSize) || DecodeWpbHeader(head, header) != TWpbHeaderCheck::Ok) {
    result.Warning = TWpbWarning::UnknownFormat;
    return result;
  }
  // The memory budget: the document's pictures first, then each layer
  // before it is read as if all its tiles were there (a few bytes of runs
  // fill a whole layer).
  const int64_t full = FullLayerBytes(header.Width, header.Height);
  if (4 * int64_t{header.Width} * header.Height + full > MemoryBudget() ||
      !Paper.Init(FileName.string(), header.Width, header.Height)) {
    result.Warning = TWpbWarning::Unreadable;
    return result;
  }
  TLayerMng& layers = *Paper.Layers;
  layers.SetPaperColor(header.PaperColor);

  // A file that ends inside its layers has lost its tail as well.
  bool intact = true;
  if (header.NoPixels == 0) {
    uint8_t mode = lmMultiply;
    // Records are read in order and their layers made; the pixels of the
    // layers made so far are then decoded (and their thumbnails drawn) on
    // the workers, each layer straight from the file into its own image.
    struct Pending {
      int Layer = 0;
      int64_t At = 0;
      int64_t Size = 0;
    };
    std::vector<Pending> pending;
    bool readFailed = false;
    // Written by the workers, one slot per layer.
    std::vector<char> shortLayer(size_t(header.LastIndex) + 1, 0);
    auto cancelled = [&] { return Progress && Progress->Cancel.load(std::memory_order_relaxed); };
    auto decodePending = [&] {
      if (Progress)
        Progress->Total.fetch_add(int64_t(pending.size()) * header.Height,
                                  std::memory_order_relaxed);
      // The tiles the layers' literal pixels fill at least are mapped as
      // one and faulted in on the workers first: workers that each map their
      // next chunk when they need it wait on each other in the system. A
      // layer's bytes beyond what runs alone could take are literal pixels,
      // three bytes each and at most a tile's worth to a tile.
      const int64_t pixels = int64_t{header.Width} * header.Height;
      const int64_t runsOnly = 4 * ((pixels + 123) / 124);
      int64_t atLeast = 0;
      for (const Pending& p : pending)
        atLeast += std::min(full / TileMemoryBytes,
                            std::max<int64_t>(0, p.Size - runsOnly) / (3 * TileSize * TileSize));
      ReserveTileMemory(LargeTileBytes, atLeast);
      std::vector<char> failed(pending.size(), 0);
      ParallelFor(pending.size(), [&](size_t k) {
        TLayer& layer = *layers.GetLayer(pending[k].Layer);
        LayerBytes bytes(file, pending[k].At, pending[k].Size);
        TWpbRleDecoder decoder(nullptr, 0);
        // The thumbnail is summed a row of tiles at a time as the rows are
        // decoded, while their pixels are still in the cache.
        TShrinkSums thumbnail(layer.LayerImage(), layer.Thumbnail().Width(),
                              layer.Thumbnail().Height());
        const bool whole = DecodeInto(
            decoder, [&] { return !cancelled() && bytes.Refill(decoder); }, layer.LayerImage(),
            [&](int y0, int y1) {
              thumbnail.AddRows(y0, y1);
              if (Progress) Progress->Done.fetch_add(y1 - y0, std::memory_order_relaxed);
            });
        failed[k] = bytes.Failed() ? 1 : 0;
        if (!whole || bytes.Failed()) shortLayer[size_t(pending[k].Layer)] = 1;
        layer.SetThumbnail(thumbnail);
      });
      for (char f : failed) readFailed = readFailed || f != 0;
      pending.clear();
    };
    for (int i = 0; intact && i <= header.LastIndex; ++i) {
      uint8_t bytes[WpbLayerRecordSize];
      if (!in.Read(bytes, WpbLayerRecordSize)) {
        intact = false;
        break;
      }
      // The budget, as if every layer still to be decoded filled all its
      // tiles; when that is too much, those layers are decoded first and
      // their real size counts (the same decision whatever the number of
      // threads).
      const int64_t undecoded = full * int64_t(pending.size());
      if (Paper.MemoryBytes() + undecoded + full > MemoryBudget() && !pending.empty())
        decodePending();
      if (cancelled() || Paper.MemoryBytes() + full > MemoryBudget()) {
        // Refused like a document that cannot be made: nothing of it stays.
        result.Cancelled = cancelled();
        Paper.Layers.reset();
        Paper.Selection.reset();
        Paper.Composite = TPX();
        Paper.FileName = "NONAME";
        if (!result.Cancelled) result.Warning = TWpbWarning::Unreadable;
        return result;
      }
      const TWpbLayerRecord record = DecodeWpbLayerRecord(bytes);
      // Stored files rely on these: a mode byte above 3 repeats the mode of
      // the record before, and any visible byte but 0 shows the layer.
      if (record.Mode <= lmNone) mode = record.Mode;
      if (i == 0) {
        // The fresh layer takes its mode as a new layer: its picture is
        // replaced at once, so there is nothing to carry over.
        layers.CreateLayerAt(0, mode);
        layers.GetLayer(0)->Clear();
      } else if (!layers.AddLayer(mode)) {
        intact = false;
        break;
      }
      layers.SetOpacity(i, record.Opacity);
      layers.SetVisible(i, record.Visible == 0 ? 0 : 1);
      uint32_t n = 0;
      if (!in.ReadU32(n)) {
        // Made, but none of its pixels are in the file.
        shortLayer[size_t(i)] = 1;
        intact = false;
        break;
      }
      const int64_t take = std::min<int64_t>(n, in.Left());
      if (take < n) intact = false;
      pending.push_back({i, in.Position(), take});
      in.Skip(take);
    }
    decodePending();
    if (cancelled()) {
      // A cancelled open leaves nothing of the document behind.
      Paper.Layers.reset();
      Paper.Selection.reset();
      Paper.Composite = TPX();
      Paper.FileName = "NONAME";
      Events.Clear();
      result.Cancelled = true;
      return result;
    }
    // A layer the file would not give to its end has lost the tail too.
    if (readFailed) intact = false;
    const int made = layers.LastIndex() + 1;
    for (int i = 0; i <= header.LastIndex; ++i)
      if (i >= made || shortLayer[size_t(i)]) result.IncompleteLayers.push_back(i);
    layers.FlowCache().Clear();
    layers.SelectLayer(std::min<int>(header.CurrentLayer, layers.LastIndex()));
    result.Loaded = true;
  }
  Paper.SetEventBroken(header.EventBroken != 0);
  if (header.TailSize != 0 || !intact) {
    if (intact && ReadTail(in, header.TailSize, Events)) {
      Events.DropEndMark();
      Events.AddClearUndo();
      layers.ClearAllUndo();
    } else {
      result.Warning = TWpbWarning::EventsBroken;
      Events.Clear();
      Paper.SetEventBroken(true);
    }
  }
  return result;
}
