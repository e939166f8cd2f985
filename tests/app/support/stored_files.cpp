#include "app/support/stored_files.h"

QByteArray NoPixelsDocumentEvents() {
  return QByteArray::fromHex(
      "0002 2800 1e00"                        // evNewPaper 40 x 30
      "2801 00 0500 0500 0a00 0a00 804020");  // evFillRect (5, 5, 10, 10)
}

QByteArray NoPixelsDocument() {
  const QByteArray tail = NoPixelsDocumentEvents() + QByteArray::fromHex("ffff");
  return QByteArray("WPB2") +
         QByteArray::fromHex(
             "01000000"     // NoPixels
             "28000000"     // width 40
             "1e000000"     // height 30
             "99663300"     // paper colour
             "00 00 00 00"  // last index, current layer, events broken, reserved
             "16000000"     // tail size, its end mark included
             "00000000") +  // reserved
         tail;
}
