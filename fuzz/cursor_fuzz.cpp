// The cursor file ("MYPOINT.CUR") reader: any file beside the program or in
// the data folder is taken, so any bytes must be refused or give a cursor
// whose hotspot lies on its image.
#include <QCursor>
#include <QPixmap>
#include <QString>
#include <cstdlib>

#include "fuzz/support/fuzz_support.h"
#include "platform/qt/qt_cursors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnsureQtApplication();
  const auto path = fuzz::WriteScratch("MYPOINT.CUR", data, size);
  QCursor cursor;
  if (ReadCursorFile(QString::fromStdString(path.string()), &cursor)) {
    const QPixmap pixmap = cursor.pixmap();
    const QPoint hot = cursor.hotSpot();
    if (pixmap.isNull() || hot.x() < 0 || hot.y() < 0 || hot.x() >= pixmap.width() ||
        hot.y() >= pixmap.height())
      std::abort();
  }
  return 0;
}
