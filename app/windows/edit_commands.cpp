#include "app/windows/edit_commands.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/long_work.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/px.h"
#include "app/windows/image_convert.h"

namespace {

constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";
// Encoded pictures other programs offer, in the order they are tried.
constexpr const char* kEncodedFormats[] = {"image/png", "image/bmp", "image/x-bmp", "image/jpeg"};

// The top-left w x h of a picture, in a format whose words are 0xAARRGGBB;
// the crop comes first so that only the part used is ever converted.
QImage CroppedPlain(const QImage& picture, int width, int height) {
  const int w = std::min(picture.width(), width), h = std::min(picture.height(), height);
  if (w <= 0 || h <= 0) return {};
  QImage part = picture.width() == w && picture.height() == h ? picture : picture.copy(0, 0, w, h);
  if (part.format() != QImage::Format_ARGB32 && part.format() != QImage::Format_RGB32)
    part = part.convertToFormat(QImage::Format_ARGB32);
  return part;
}

}  // namespace

QImage ClipboardPicture(const TPX& composite) {
  QImage picture(composite.Width(), composite.Height(), QImage::Format_RGB32);
  for (int y = 0; y < composite.Height(); ++y) {
    const TPixel* src = composite.Row(y);
    auto* dst = reinterpret_cast<uint32_t*>(picture.scanLine(y));
    for (int x = 0; x < composite.Width(); ++x) dst[x] = src[x] | 0xFF000000u;
  }
  return picture;
}

namespace {

// A buffer that keeps no more bytes once the copy is dropped. A writer that
// can stop early is refused its next write and stops there; the PNG writer
// is not (a refused write leaves it behind its own allocations), so its
// writes are taken and thrown away until it ends.
class DroppableBuffer : public QBuffer {
 public:
  DroppableBuffer(QByteArray* bytes, const std::atomic<bool>& dropped, bool refuse)
      : QBuffer(bytes), dropped_(dropped), refuse_(refuse) {}

 protected:
  qint64 writeData(const char* data, qint64 size) override {
    if (!dropped_.load()) return QBuffer::writeData(data, size);
    return refuse_ ? -1 : size;
  }

 private:
  const std::atomic<bool>& dropped_;
  const bool refuse_;
};

// As the clipboard codes a plain image for a program that asks for
// "image/<format>": the image written with that format's default settings.
// Empty when the writing failed or was dropped: never a part of a file.
QByteArray Encode(const QImage& picture, const char* format, const std::atomic<bool>& dropped) {
  QByteArray bytes;
  DroppableBuffer buffer(&bytes, dropped, std::strcmp(format, "png") != 0);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(picture) || dropped.load()) return {};
  return bytes;
}

// Every copy's coder threads, owned here so that none outlives the program.
// A dropped copy's coders stop (see DroppableBuffer); each is joined once it
// has ended, when a later copy starts its coders, and at the latest when
// the event loop ends (every copy then counts as dropped), so the window
// never waits for one and none runs while Qt is taken down.
class Coders {
 public:
  static Coders& Instance() {
    static Coders coders;
    return coders;
  }
  ~Coders() { StopAll(); }

  // Runs job on a thread of its own; stop is the flag its writes watch.
  void Start(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hooked_ && QCoreApplication::instance()) {
      hooked_ = true;
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                       QCoreApplication::instance(), [] { Instance().StopAll(); });
    }
    JoinEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), ended] {
      job();
      ended->store(true);
    });
    coders_.push_back({std::move(thread), std::move(stop), std::move(ended)});
  }

  void StopAll() {
    std::vector<Coder> coders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      coders.swap(coders_);
    }
    for (Coder& c : coders) c.stop->store(true);
    for (Coder& c : coders) c.thread.join();
  }

  int Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    JoinEnded();
    return static_cast<int>(coders_.size());
  }

 private:
  struct Coder {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<const std::atomic<bool>> ended;
  };
  void JoinEnded() {
    std::erase_if(coders_, [](Coder& c) {
      if (!c.ended->load()) return false;
      c.thread.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<Coder> coders_;
  bool hooked_ = false;
};

// Coded beside the window: the copy may be dropped (a new copy, another
// program's) while it codes, and that must not stall the window.
std::shared_future<QByteArray> EncodeBeside(const QImage& picture, const char* format,
                                            std::shared_ptr<std::atomic<bool>> dropped) {
  auto promise = std::make_shared<std::promise<QByteArray>>();
  std::shared_future<QByteArray> coded = promise->get_future().share();
  try {
    Coders::Instance().Start(dropped, [picture, format, dropped, promise] {
      try {
        promise->set_value(Encode(picture, format, *dropped));
      } catch (...) {
        promise->set_value(QByteArray());
      }
    });
  } catch (...) {
    // No thread: the bytes are coded when asked for.
    promise->set_value(QByteArray());
  }
  return coded;
}

}  // namespace

int ClipboardCodersRunning() {
  return Coders::Instance().Running();
}

PictureMimeData::PictureMimeData(const QImage& picture)
    : dropped_(std::make_shared<std::atomic<bool>>(false)) {
  setImageData(picture);
  image_ = picture;
  png_ = EncodeBeside(picture, "png", dropped_);
  bmp_ = EncodeBeside(picture, "bmp", dropped_);
}

PictureMimeData::~PictureMimeData() {
  dropped_->store(true);
}

QStringList PictureMimeData::formats() const {
  QStringList list = QMimeData::formats();
  for (const char* format : {kPng, kBmp})
    if (!list.contains(format)) list << format;
  return list;
}

bool PictureMimeData::hasFormat(const QString& mimeType) const {
  return mimeType == kPng || mimeType == kBmp || QMimeData::hasFormat(mimeType);
}

QVariant PictureMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  const bool png = mimeType == kPng;
  if (!png && mimeType != kBmp) return QMimeData::retrieveData(mimeType, type);
  QByteArray coded = (png ? png_ : bmp_).get();
  // Stopped at the program's end (or no thread could be had): coded now,
  // into the same bytes.
  if (coded.isEmpty() && !image_.isNull()) {
    const std::atomic<bool> never{false};
    coded = Encode(image_, png ? "png" : "bmp", never);
  }
  return coded;
}

namespace {

// An offer whose plain image may be asked for: our own copy, or one that
// holds an image object and no encoded picture. Another program's offer (X,
// Wayland) lists its pictures as image/* and makes its "image" by decoding
// them whole with Qt's readers, without a bound and on the window's thread:
// what the bounded readers refuse must not reach those.
bool HoldsPlainImage(const QMimeData& data) {
  if (qobject_cast<const PictureMimeData*>(&data)) return true;
  const QStringList formats = data.formats();
  for (const QString& format : formats)
    if (format.startsWith(QLatin1String("image/"))) return false;
  return data.hasImage();
}

// Encoded picture bytes through a reader, which decodes only the part used
// where its format allows (the others are bounded by the reader's
// allocation limit and cropped after).
QImage ReadEncoded(const QMimeData& data, int width, int height) {
  for (const char* format : kEncodedFormats) {
    if (!data.hasFormat(format)) continue;
    QImage picture = ReadPictureBytes(data.data(format), format, width, height);
    if (!picture.isNull()) return CroppedPlain(picture, width, height);
  }
  return {};
}

}  // namespace

bool ClipboardPictureFor(const QMimeData& data, int width, int height, TPX& out) {
  if (width <= 0 || height <= 0) return false;
  QImage part;
  // Our own copy holds the picture itself; another program's offer is read
  // from its encoded bytes where it has them, so that only the part that
  // fits the canvas is decoded.
  if (!qobject_cast<const PictureMimeData*>(&data)) part = ReadEncoded(data, width, height);
  if (part.isNull() && HoldsPlainImage(data))
    part = CroppedPlain(qvariant_cast<QImage>(data.imageData()), width, height);
  if (part.isNull()) return false;
  CopyFromImage(out, part, part.width(), part.height());
  return true;
}

std::optional<QSize> ClipboardPictureSize(const QMimeData& data) {
  if (!qobject_cast<const PictureMimeData*>(&data))
    for (const char* format : kEncodedFormats) {
      if (!data.hasFormat(format)) continue;
      const QSize size = PictureBytesSize(data.data(format), format);
      if (size.isValid() && !size.isEmpty()) return size;
    }
  if (!HoldsPlainImage(data)) return std::nullopt;
  const QImage picture = qvariant_cast<QImage>(data.imageData());
  if (picture.isNull()) return std::nullopt;
  return picture.size();
}

bool EditCommands::DecodeBeside(const QMimeData& data, int width, int height, TPX& out,
                                QWidget* parent, bool& cancelled) {
  // The clipboard is read here, where it lives; the decoding runs beside
  // the window from a plain copy of what it offered.
  QMimeData plain;
  if (auto* own = qobject_cast<const PictureMimeData*>(&data)) {
    plain.setImageData(own->imageData());
  } else {
    for (const char* format : kEncodedFormats)
      if (data.hasFormat(format)) plain.setData(format, data.data(format));
    if (HoldsPlainImage(data)) plain.setImageData(data.imageData());
  }
  TFileProgress progress;
  const bool read =
      program_.Work().Run({LongWorkLabel(LongWorkText::Clipboard), true, false, parent}, progress,
                        [&] { return ClipboardPictureFor(plain, width, height, out); });
  cancelled = progress.Cancel.load();
  // What the bounded readers refused stays refused.
  return read && !cancelled;
}

Document* EditCommands::Changeable(bool allowRoom) const {
  Document* d = program_.ActiveDocument();
  if (!d || !d->Paper.IsInitialized()) return nullptr;
  if (d->OwnStream().InStroke || d->Replaying || (!allowRoom && d->Networked())) return nullptr;
  return d;
}

void EditCommands::PictureCommand(Picture command) {
  if (Document* d = Changeable(false)) d->ApplyPictureStep(command);
}

void EditCommands::VFlipItemClick() {
  PictureCommand(Picture::VFlip);
}
void EditCommands::HFlipItemClick() {
  PictureCommand(Picture::HFlip);
}
void EditCommands::NegaPosiItemClick() {
  PictureCommand(Picture::NegaPosi);
}
void EditCommands::Rotate180ItemClick() {
  PictureCommand(Picture::Rotate180);
}
void EditCommands::RotateRightItemClick() {
  PictureCommand(Picture::RotateRight);
}
void EditCommands::RotateLeftItemClick() {
  PictureCommand(Picture::RotateLeft);
}

void EditCommands::PaperColorItemClick() {
  if (Document* d = Changeable(false)) d->SetPaperColor(program_.CurrentStroke.Color);
}

void EditCommands::UndoItemClick() {
  if (Document* d = Changeable(true)) d->UndoLayer();
}

void EditCommands::CopyItemClick() {
  Document* w = program_.ActiveDocument();
  // A replay may be shown and copied, but not in the middle of a stroke,
  // whose layer the composite would show without its working copy.
  if (!w || !w->Paper.IsInitialized() || w->OwnStream().InStroke) return;
  TPaper& paper = w->Paper;
  QImage picture;
  // Composing the whole picture takes long on a large document: on a
  // worker, with the document held (a room's events wait) and the window
  // painting.
  const bool composed = w->RunHeld(LongWorkLabel(LongWorkText::Clipboard), [&] {
    paper.RecompositeAll();
    paper.UpdatePreviewAll();
    picture = ClipboardPicture(paper.Composite);
    return true;
  });
  if (!composed) return;
  w->Redraw();
  QGuiApplication::clipboard()->setMimeData(new PictureMimeData(picture));
}

void EditCommands::PasteItemClick() {
  Document* w = Changeable(false);
  if (!w) return;
  QWidget* parent = program_.Host().Frame();
  TPaper& paper = w->Paper;
  const int width = paper.Width(), height = paper.Height();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  TPX picture;
  bool cancelled = false;
  if (!data || !DecodeBeside(*data, width, height, picture, parent, cancelled)) {
    if (cancelled) return;
    // A warning whose only button is Yes.
    program_.Ask().Show(parent, {kMessageCaption, LocalizedTexts().TxtClipNotBitmap,
                                 MessageIcon::Warning, MessageButtons::Yes});
    return;
  }
  if (!program_.Ask().AskYesNo(parent, LocalizedTexts().TxtNoExportAfter)) return;
  // The question's modal loop, and the decoding, may have let the document
  // change.
  if (Changeable(false) != w || paper.Width() != width || paper.Height() != height) return;
  w->PastePicture(picture);
}
