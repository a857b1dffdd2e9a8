// JPEG pictures decoded by the JPEG library into packed DIBs: the two exports
// for outside callers and the read callback through which a stream feeds
// the decoder. The result is one block allocated with std::malloc that
// the caller owns and frees with std::free (a TkrDib takes it over): info
// header, colour table (256 entries at 8 bits, none at 24) and the rows
// bottom-up, each padded with zero bytes to a multiple of 4. biSizeImage is 0.
#pragma once

#include "runtime/krlib/krstream.h"

extern "C" {

// Delivers up to count bytes into buffer and answers how many it delivered; 0
// once there is no more data.
typedef int (*JpegReadProc)(void* buffer, int count, void* context);

// Decodes a file: null when it does not open ("can't open <path>" goes to the
// standard error stream) or when decoding fails. Colour pictures come out at
// 24 bits, grey ones at 8 bits with a grey ramp.
__attribute__((visibility("default"))) void* LoadDibFromJpegFile(const char* path);

// Decodes the data the callback delivers. A non-zero palette flag asks for 8
// bits quantised to 256 colours (ordered dithering), zero for 24-bit colour.
// Null when decoding fails. A decode runs to its end before the next may
// start: the library is not re-entered.
__attribute__((visibility("default"))) void* LoadDibFromJpegStream(JpegReadProc read, int palette,
                                                                   void* context);
}

namespace cvn {

// Reads from the TkrStream given as context: the full count while data
// remains, fewer for the last piece, then 0.
int JpegStreamReadCallback(void* buffer, int count, void* context);

// LoadDibFromJpegStream that also says why it failed: tooLarge (when given) is
// set when the picture's memory cannot be had (larger than a picture block
// may be, or than the library can decode), cleared for damaged or unreadable
// data.
void* DecodeJpegStream(JpegReadProc read, int palette, void* context, bool* tooLarge);

}  // namespace cvn
