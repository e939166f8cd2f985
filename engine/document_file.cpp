#include "engine/document_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/block.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/my_file.h"
#include "engine/paper.h"
#include "engine/worker_pool.h"

namespace {

constexpr size_t kMaxPacketPixels = 120;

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

// ------------------------------------------------------------------ encoder

TWpbRleEncoder::TWpbRleEncoder(size_t total, std::vector<uint8_t>& out) : total_(total), out_(out) {
  pending_.reserve(4096 + kMaxPacketPixels);
}

void TWpbRleEncoder::Add(const TPixel* pixels, size_t count) {
  count = std::min(count, total_ - added_);
  if (count == 0) return;
  const size_t at = pending_.size();
  pending_.resize(at + count);
  uint32_t* p = pending_.data() + at;
  for (size_t i = 0; i < count; ++i) p[i] = pixels[i] & 0xFFFFFF;
  added_ += count;
  Emit(Done());
}

// A packet looks at most 120 pixels ahead of its start, so while more than
// that are pending (and more pixels are still to come) its bytes are the
// same as if the whole layer were at hand.
void TWpbRleEncoder::Emit(bool final) {
  const uint32_t* c = pending_.data() + start_;
  const size_t n = pending_.size() - start_;
  // At most one control byte per two pixels (or one for a lone last pixel)
  // and three bytes per pixel.
  const size_t at = out_.size();
  out_.resize(at + 4 * n + 4);
  uint8_t* o = out_.data() + at;
  auto colour = [&](uint32_t v) {
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  };
  size_t pos = 0;
  while (final ? pos < n : n - pos >= kMaxPacketPixels) {
    if (final && pos == n - 1) {
      *o++ = 1;
      colour(c[pos]);
      pos = n;
      break;
    }
    size_t i = 2;
    const size_t limit = std::min(kMaxPacketPixels, n - pos);
    if (c[pos + 1] == c[pos]) {
      while (i < limit && c[pos + i] == c[pos]) ++i;
      *o++ = static_cast<uint8_t>(i);
      colour(c[pos]);
    } else {
      while (i < limit && c[pos + i] != c[pos + i - 1]) ++i;
      *o++ = static_cast<uint8_t>(255 - i);
      for (size_t k = 0; k < i; ++k) colour(c[pos + k]);
    }
    pos += i;
  }
  out_.resize(static_cast<size_t>(o - out_.data()));
  start_ += pos;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ >= 4096) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
}

std::vector<uint8_t> WpbRleEncode(const TPixel* pixels, size_t count) {
  std::vector<uint8_t> out;
  TWpbRleEncoder encoder(count, out);
  encoder.Add(pixels, count);
  return out;
}

// ------------------------------------------------------------------ decoder

TPixel TWpbRleDecoder::ColourAt(size_t at) const {
  return (TPixel(data_[at]) << 16) | (TPixel(data_[at + 1]) << 8) | TPixel(data_[at + 2]);
}

size_t TWpbRleDecoder::Decode(TPixel* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (run_left_ > 0) {
      const size_t k = std::min(run_left_, count - done);
      std::fill_n(out + done, k, run_colour_);
      run_left_ -= k;
      done += k;
      continue;
    }
    if (literal_left_ > 0) {
      // Only whole pixels: a literal cut off by the end of the data ends
      // after its last complete one.
      const size_t want = std::min(literal_left_, count - done);
      const size_t k = std::min(want, (size_ - pos_) / 3);
      for (size_t i = 0; i < k; ++i, pos_ += 3) out[done + i] = ColourAt(pos_);
      done += k;
      literal_left_ -= k;
      if (k < want) {
        literal_left_ = 0;
        pos_ = size_;
        break;
      }
      continue;
    }
    if (pos_ >= size_) break;
    const uint8_t control = data_[pos_];
    if (control <= 124) {
      if (size_ - pos_ < 4) {
        pos_ = size_;
        break;
      }
      run_colour_ = ColourAt(pos_ + 1);
      run_left_ = control;
      pos_ += 4;
    } else {
      literal_left_ = size_t(255 - control);
      pos_ += 1;
    }
  }
  return done;
}

// ------------------------------------------------------------ layer images

std::vector<uint8_t> EncodeLayerImage(const TBlockImage& Image) {
  const int w = Image.Width(), h = Image.Height();
  std::vector<uint8_t> out;
  if (w <= 0 || h <= 0) return out;
  TWpbRleEncoder encoder(size_t(w) * size_t(h), out);
  std::vector<TPixel> row(static_cast<size_t>(w));
  const TPixel blank = Image.BlankColor();
  // Memory order: the bottom row first.
  for (int y = h - 1; y >= 0; --y) {
    for (int tx = 0; tx * TileSize < w; ++tx) {
      const int x0 = tx * TileSize, n = std::min(TileSize, w - x0);
      const TPX* tile = Image.GetTile(tx, TileIndexOf(y));
      if (tile)
        std::copy_n(tile->Row(TileOffsetOf(y)), n, row.data() + x0);
      else
        std::fill_n(row.data() + x0, n, blank);
    }
    encoder.Add(row.data(), row.size());
  }
  return out;
}

bool DecodeLayerImage(const uint8_t* Data, size_t Size, TBlockImage& Image) {
  Image.FreeTiles();
  const int w = Image.Width(), h = Image.Height();
  if (w <= 0 || h <= 0) return true;
  const TPixel blank = Image.BlankColor();
  const uint32_t blank24 = blank & 0xFFFFFFu;
  TWpbRleDecoder decoder(Data, Size);
  bool whole = true;
  // One strip of tile rows at a time, so no whole-picture copy is needed.
  std::vector<TPixel> strip(static_cast<size_t>(w) * TileSize);
  for (int ty = (h - 1) >> 6; ty >= 0; --ty) {
    const int y0 = ty * TileSize, y1 = std::min(h, y0 + TileSize);
    for (int y = y1 - 1; y >= y0; --y) {
      TPixel* row = strip.data() + size_t(y - y0) * size_t(w);
      const size_t got = whole ? decoder.Decode(row, size_t(w)) : 0;
      if (got < size_t(w)) {
        whole = false;
        std::fill(row + got, row + w, blank);
      }
    }
    for (int tx = 0; tx * TileSize < w; ++tx) {
      const int x0 = tx * TileSize, n = std::min(TileSize, w - x0);
      bool blankTile = true;
      for (int y = y0; y < y1 && blankTile; ++y) {
        const TPixel* p = strip.data() + size_t(y - y0) * size_t(w) + x0;
        for (int i = 0; i < n; ++i)
          if ((p[i] & 0xFFFFFFu) != blank24) {
            blankTile = false;
            break;
          }
      }
      if (blankTile || !Image.NeedImageTile(tx, ty)) continue;
      TPX* tile = Image.GetTile(tx, ty);
      for (int y = y0; y < y1; ++y)
        std::copy_n(strip.data() + size_t(y - y0) * size_t(w) + x0, n, tile->Row(y - y0));
    }
  }
  return whole;
}

// ------------------------------------------------------------ documents

bool SaveToFile(TPaper& Paper, const std::filesystem::path& FileName, TEventPacket& Events) {
  if (!Paper.IsInitialized()) return false;
  TLayerMng& layers = *Paper.Layers;
  // A document opened with no tail and not broken has an empty history; it
  // is saved with no tail again (a bare end mark would read as broken).
  const bool noTail = Events.Buffer.DataSize() == 0 && !Paper.EventBroken;
  if (!noTail) Events.AddEndMark();
  const TBlockImage& base = layers.GetLayer(0)->LayerImage();
  TWpbHeader header;
  header.Width = base.Width();
  header.Height = base.Height();
  header.PaperColor = layers.PaperColor();
  header.LastIndex = static_cast<uint8_t>(layers.LastIndex());
  header.CurrentLayer = static_cast<uint8_t>(layers.CurrentLayer());
  header.EventBroken = Paper.EventBroken ? 1 : 0;
  header.TailSize = static_cast<uint32_t>(Events.Buffer.DataSize());

  bool ok = false;
  TMyFile file;
  if (file.CreateAtomic(FileName)) {
    uint8_t head[WpbHeaderSize];
    EncodeWpbHeader(header, head);
    ok = file.Write(head, int32_t(WpbHeaderSize)) == int32_t(WpbHeaderSize);
    // Layers are coded a few at a time on the workers (each layer's bytes
    // depend on that layer alone) and written in order.
    const int count = layers.LastIndex() + 1;
    const int batch = WorkerThreadCount();
    std::vector<std::vector<uint8_t>> coded(static_cast<size_t>(batch));
    for (int first = 0; ok && first < count; first += batch) {
      const int n = std::min(batch, count - first);
      try {
        ParallelFor(static_cast<size_t>(n), [&](size_t k) {
          coded[k] = EncodeLayerImage(layers.GetLayer(first + static_cast<int>(k))->LayerImage());
        });
      } catch (const std::bad_alloc&) {
        ok = false;
        break;
      }
      for (int k = 0; ok && k < n; ++k) {
        const TLayer& layer = *layers.GetLayer(first + k);
        uint8_t record[WpbLayerRecordSize];
        EncodeWpbLayerRecord({layer.Mode(), layer.Opacity(), layer.Visible()}, record);
        std::vector<uint8_t>& pixels = coded[static_cast<size_t>(k)];
        ok = file.Write(record, int32_t(WpbLayerRecordSize)) == int32_t(WpbLayerRecordSize) &&
             pixels.size() <= size_t(INT32_MAX) && file.WriteInteger(int32_t(pixels.size())) == 4 &&
             file.Write(pixels.data(), int32_t(pixels.size())) == int32_t(pixels.size());
        std::vector<uint8_t>().swap(pixels);
      }
    }
    const int32_t tail = Events.Buffer.DataSize();
    ok = ok && file.Write(Events.Buffer.Memory(), tail) == tail;
    ok = ok && file.Commit();
  }
  if (!noTail) Events.DropEndMark();
  return ok;
}

namespace {

// Reads from an open file with the bytes left known, so that no size from
// the file is believed beyond what the file holds.
class FileReader {
 public:
  explicit FileReader(TMyFile& file) : file_(file), left_(file.Size()) {}
  int64_t Left() const { return left_; }
  bool Read(void* out, size_t n) {
    if (int64_t(n) > left_) return false;
    if (file_.Read(out, int32_t(n)) != int32_t(n)) {
      left_ = 0;
      return false;
    }
    left_ -= int64_t(n);
    return true;
  }
  bool ReadU32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = GetU32(b);
    return true;
  }

 private:
  TMyFile& file_;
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
                            TEventPacket& Events) {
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
    // Records are read in order; the pixels of a few layers at a time are
    // then decoded (and their thumbnails drawn) on the workers, each layer
    // into its own image.
    const size_t batch = static_cast<size_t>(WorkerThreadCount());
    std::vector<std::vector<uint8_t>> data(batch);
    std::vector<int> pending;
    auto decodePending = [&] {
      ParallelFor(pending.size(), [&](size_t k) {
        TLayer& layer = *layers.GetLayer(pending[k]);
        DecodeLayerImage(data[k].data(), data[k].size(), layer.LayerImage());
        layer.UpdateThumbnail();
      });
      pending.clear();
    };
    for (int i = 0; intact && i <= header.LastIndex; ++i) {
      uint8_t bytes[WpbLayerRecordSize];
      if (!in.Read(bytes, WpbLayerRecordSize)) {
        intact = false;
        break;
      }
      if (Paper.MemoryBytes() + full > MemoryBudget()) {
        // Refused like a document that cannot be made: nothing of it stays.
        Paper.Layers.reset();
        Paper.Selection.reset();
        Paper.Composite = TPX();
        Paper.FileName = "NONAME";
        result.Warning = TWpbWarning::Unreadable;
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
        intact = false;
        break;
      }
      std::vector<uint8_t>& bytesOf = data[pending.size()];
      const size_t take = size_t(std::min<int64_t>(n, in.Left()));
      try {
        bytesOf.resize(take);
      } catch (const std::bad_alloc&) {
        intact = false;
        break;
      }
      const bool read = in.Read(bytesOf.data(), take);
      if (!read || take < n) intact = false;
      if (!read) bytesOf.clear();
      pending.push_back(i);
      if (pending.size() == batch || !intact) decodePending();
    }
    decodePending();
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
