// Moving pixels between Qt's images and our TPX: pasted and dropped bitmaps,
// pictures of controls, and the clipboard's copy. QImage counts rows from the
// top; a TPX keeps its bottom row first, so every copy goes through Row(y).
#pragma once
#include <QImage>

class TPX;

// Sizes the image to W x H (0 or less becomes 2) and copies the W x H pixels
// at the top-left of the picture into it. Pixels beyond the picture come out
// opaque black; every pixel's alpha is made 255. Colours are taken
// unpremultiplied, so translucent pixels keep their stored colour bytes.
void CopyFromImage(TPX& image, const QImage& picture, int W, int H);

// A top-down copy of the image in Format_ARGB32, alpha bytes as stored.
QImage ToQImage(const TPX& image);

// QImageReader refuses pictures above 128 MB unless told otherwise; this
// lets it read anything within the pictures' pixel cap (engine/picture_files.h),
// 6000 x 6000 included. The program calls it once at start-up.
void AllowPicturesUpToCap();
