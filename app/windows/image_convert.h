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
// 6000 x 6000 included. ReadPictureBytes calls it before its first read.
void AllowPicturesUpToCap();

// True when PNG bytes hold a signature, an IHDR within the pictures' cap and
// the memory budget, and chunks whose every declared length fits in the
// bytes that follow it, up to IEND. libpng allocates what a chunk declares
// before it reads it, so a few bytes declaring a gigabyte must never reach
// it.
bool IsPngBounded(const QByteArray& bytes);

// Encoded picture bytes offered under a MIME type (image/png, image/bmp,
// image/x-bmp, image/jpeg): outside input. Decodes at most the top-left
// width x height where the format allows, and returns a picture at least
// that part of which is the picture's (the caller crops), or a null image for
// bytes that are not a picture or that would cost more than the cap and the
// memory budget allow. JPEG goes through the engine's bounded reader.
QImage ReadPictureBytes(const QByteArray& bytes, const QString& mimeType, int width, int height);

// The size of the picture that ReadPictureBytes would read from these bytes,
// told from the encoded header alone: nothing is decoded. An invalid size
// for bytes ReadPictureBytes refuses before decoding (not a picture, a PNG
// chunk declaring more than it holds, a size beyond the cap).
QSize PictureBytesSize(const QByteArray& bytes, const QString& mimeType);
