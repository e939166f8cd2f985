// The Edit menu's commands on the active document: the six picture commands
// (flips, inversion, the three turns), the paper colour, undo, and the
// clipboard's copy and paste. Each command that changes the document is
// recorded in the own event stream exactly as its replay applies it; the
// paste cannot be replayed and marks the document's events as broken.
//
// Every command does nothing without an active document, while the own
// stream has an open stroke, while the document replays and, all but Copy,
// in a room document: the menu states are not the only guard (a key or a
// menu chosen by keyboard can arrive while the pen is down).
#pragma once
#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "app/core/document.h"

class ProgramState;
class Document;
class TPX;

// The composite as the clipboard gets it: opaque RGB32, top row first (the
// composite's alpha byte means nothing).
QImage ClipboardPicture(const TPX& composite);

// What the copy puts on the clipboard: the picture as a plain image, as
// "image/png" and as "image/bmp", the forms other programs ask for. Each is
// coded on a thread of its own from the moment of the copy, so the window
// never waits for it; another program that asks before it is ready waits
// for the rest. The bytes are the ones the clipboard would code itself;
// when the coding was stopped (the program ends) they are coded on asking.
class PictureMimeData : public QMimeData {
  Q_OBJECT

 public:
  explicit PictureMimeData(const QImage& picture);
  ~PictureMimeData() override;
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  std::shared_ptr<std::atomic<bool>> dropped_;
  QImage image_;
  std::shared_future<QByteArray> png_, bmp_;
};

// Coder threads of copies not yet joined (each ends, or stops once its copy
// is dropped, and is joined by the next copy or when the event loop ends).
int ClipboardCodersRunning();

// The clipboard's picture, cropped to width x height before any conversion
// (the clipboard is outside input), as a bottom-up image of at most that
// size. Reads a plain image or encoded picture bytes (image/png, image/bmp,
// image/jpeg: what other painting programs offer). False without a picture.
// Another program's offer is never asked for its image: that would make Qt
// decode its encoded bytes whole, with no bound.
bool ClipboardPictureFor(const QMimeData& data, int width, int height, TPX& out);

// The size of the picture a paste would read, from the encoded header alone
// (nothing is decoded; bytes the paste refuses give none), or the size of
// an image the offer holds as an object. nullopt without a picture.
std::optional<QSize> ClipboardPictureSize(const QMimeData& data);

class EditCommands {
 public:
  explicit EditCommands(ProgramState& program) : program_(program) {}

  void VFlipItemClick();
  void HFlipItemClick();
  void NegaPosiItemClick();
  void Rotate180ItemClick();
  void RotateRightItemClick();
  void RotateLeftItemClick();
  void PaperColorItemClick();
  void UndoItemClick();
  void CopyItemClick();
  void PasteItemClick();

 private:
  using Picture = PictureStep;
  void PictureCommand(Picture command);
  // The active window when a command may change its document.
  Document* Changeable(bool allowRoom) const;
  // The clipboard's picture as ClipboardPictureFor reads it, decoded beside
  // the window; false too when the user cancelled.
  bool DecodeBeside(const QMimeData& data, int width, int height, TPX& out, QWidget* parent,
                    bool& cancelled);

  ProgramState& program_;
};
