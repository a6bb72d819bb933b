#pragma once
// Loading a maze mask or a simulation image. A 24-bit uncompressed BMP goes through our own reader,
// byte for byte as it always did; any other picture Qt's image reader can decode (every other kind
// of BMP, PNG, JPEG, ...) is decoded and converted into the same layout: 24 bits a pixel in blue,
// green, red order, rows padded to 4 bytes, bottom row first.

#include "image/baseimage.h"

class QByteArray;
class QString;

// The most memory the image reader may take for one decoded picture, counted at 32 bits a pixel:
// 32 million pixels (8000 x 4000, say), far above the 640 x 480 of a maze or a camera frame. The fuzz
// build sets a smaller one, so that the sizes hostile headers claim cost it less time.
#ifndef PLINDO_PICTURE_DECODE_LIMIT_MIB
#define PLINDO_PICTURE_DECODE_LIMIT_MIB 128
#endif
constexpr int kPictureDecodeLimitMiB = PLINDO_PICTURE_DECODE_LIMIT_MIB;

// Fills image with the picture the bytes hold, TopDown false. Throws TImageError with the reason
// when neither our reader nor the image reader can read them; image is then left as it was.
void LoadPicture(const QByteArray& data, tbw32image& image);

// The same for the contents of a file.
void LoadPictureFile(const QString& path, tbw32image& image);
