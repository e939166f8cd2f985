// Stored files built byte by byte from the file layouts, for the tests that
// check what the program makes of them.
#pragma once
#include <QByteArray>

// A 40 x 30 document file whose NoPixels flag is set: the header (paper
// colour 0x336699, one layer) and right after it the event tail, an
// evNewPaper, an evFillRect and the end mark; no layer records.
QByteArray NoPixelsDocument();
// That document's event tail without its end mark.
QByteArray NoPixelsDocumentEvents();
