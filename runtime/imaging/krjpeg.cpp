// The glue around the JPEG library: an error manager that turns every library
// error into a null result (and tells a picture too large for the memory from
// damaged data), a source that pulls the compressed data through a
// callback, processors that pass over comment and APP12 markers, and a
// destination that collects the decoded rows in the library's whole-image
// array and writes them out bottom-up as a packed DIB.
#include "runtime/imaging/krjpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/imaging/krdib.h"

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace cvn {

namespace {

// Codes of the add-on message table the glue raises.
enum { kJpegBadOutputSpace = 1005, kJpegTooManyColors = 1039 };

// The library picks the text at index msg_code - 1000, so code 1005 finds entry 5 and code 1039
// entry 39. The position in this table is what ties a message to its code.
const char* const kJpegAddonMessages[44] = {
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, "BMP output must be grayscale or RGB",
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, "Output file format cannot handle %d colormap entries",
    nullptr, nullptr,
    nullptr, nullptr};

// One decode: the error manager with its jump target (each decode has its own)
// and the result block, freed when an error ends the decode.
struct JpegDecode {
  // Must stay the first member: the library only knows the address of this error manager, and
  // JpegErrorExit casts that address back to the whole JpegDecode.
  jpeg_error_mgr errors;
  jmp_buf jump;
  // Volatile because it changes between setjmp and longjmp: a plain local changed there has an
  // indeterminate value after the jump, and the cleanup would free a wrong pointer.
  uint8_t* volatile result;
  // Set when the decode ended because the picture's memory cannot be had.
  volatile bool tooLarge;
};

// The library's errors that say the picture is larger than the memory it may
// have, not that its data are damaged.
bool IsSizeError(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// The library expects its error_exit not to return, so control leaves by longjmp, straight to the
// setjmp of the function that began the decode. Frames in between are dropped without cleanup, so
// code that runs under a decode must not hold objects with destructors that matter.
void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  auto* decode = reinterpret_cast<JpegDecode*>(cinfo->err);
  decode->tooLarge = IsSizeError(cinfo->err->msg_code);
  longjmp(decode->jump, -1);
}

// The pub member comes first so that cinfo->src, which points at it, can be cast back to the full
// source in the callbacks.
struct JpegCallbackSource {
  jpeg_source_mgr pub;
  JpegReadProc read;
  void* context;
  JOCTET* buffer;
  // True until the first fill succeeds. It separates input that is empty from the start, which is
  // an error, from input that stops partway, which is only a warning.
  boolean startOfFile;
};

constexpr int kJpegInputBufferSize = 4096;

void JpegInitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegCallbackSource*>(cinfo->src)->startOfFile = TRUE;
}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegCallbackSource*>(cinfo->src);
  int n = source->read(source->buffer, kJpegInputBufferSize, source->context);
  // A count outside the buffer's range is taken as end of input, so a misbehaving callback cannot
  // make the library read past the 4096 bytes.
  if (n < 0 || n > kJpegInputBufferSize) n = 0;
  if (n == 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // At the end of the data the library is handed an end-of-image marker, so a truncated picture
    // finishes with the rows it has. Each further fill supplies the same two bytes again, which
    // also keeps the loops that ask for more input moving.
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    n = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = size_t(n);
  source->startOfFile = FALSE;
  return TRUE;
}

// Skips across refills: with 4096 bytes buffered and a count of 5000, the first turn uses up 4096,
// the buffer is filled again, and the remaining 904 are taken from the new data. The result of the
// fill is not tested because JpegFillInputBuffer returns TRUE or leaves through the error exit.
void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* source = cinfo->src;
  if (count <= 0) return;
  while (count > long(source->bytes_in_buffer)) {
    count -= long(source->bytes_in_buffer);
    (*source->fill_input_buffer)(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= size_t(count);
}

void JpegTermSource(j_decompress_ptr) {}

void JpegSetCallbackSource(j_decompress_ptr cinfo, JpegReadProc read, void* context) {
  if (cinfo->src == nullptr) {
    // Both the source and its buffer come from the permanent pool, so they last until
    // jpeg_destroy_decompress releases them, and need no free of their own.
    auto* source = static_cast<JpegCallbackSource*>((*cinfo->mem->alloc_small)(
        j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(JpegCallbackSource)));
    source->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, kJpegInputBufferSize));
    cinfo->src = &source->pub;
  }
  auto* source = reinterpret_cast<JpegCallbackSource*>(cinfo->src);
  source->pub.init_source = JpegInitSource;
  source->pub.fill_input_buffer = JpegFillInputBuffer;
  source->pub.skip_input_data = JpegSkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = JpegTermSource;
  source->read = read;
  source->context = context;
  // An empty buffer makes the library call JpegFillInputBuffer at its first read.
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
}

int JpegGetByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* source = cinfo->src;
  if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo))
    ERREXIT(cinfo, JERR_CANT_SUSPEND);
  source->bytes_in_buffer--;
  return GETJOCTET(*source->next_input_byte++);
}

// Comment and APP12 markers: read and passed over.
boolean JpegTextMarkerProcessor(j_decompress_ptr cinfo) {
  // The marker length is big-endian and counts its own two bytes: 0x00 0x05 means 3 bytes of
  // content to pass over. A length of 2 or less leaves nothing to skip.
  long length = long(JpegGetByte(cinfo)) << 8;
  length += JpegGetByte(cinfo);
  for (length -= 2; length > 0; length--) JpegGetByte(cinfo);
  return TRUE;
}

// Decoded rows go one at a time from buffer, through putPixelRows, into wholeImage. That array
// keeps them top-down at the padded DIB width until JpegDibFinishOutput reverses the order.
struct JpegDibDestination {
  void (*putPixelRows)(j_decompress_ptr, JpegDibDestination*, JDIMENSION rows);
  JSAMPARRAY buffer;
  JDIMENSION bufferHeight;
  jvirt_sarray_ptr wholeImage;
  JDIMENSION dataWidth, rowWidth, padBytes, currentRow;
};

// Gives the next row of the whole-image array for writing and advances currentRow, so it must be
// called exactly once per decoded scanline. The pointer is good only until the next access to the
// array.
JSAMPROW NextImageRow(j_decompress_ptr cinfo, JpegDibDestination* destination) {
  JSAMPARRAY rows = (*cinfo->mem->access_virt_sarray)(j_common_ptr(cinfo), destination->wholeImage,
                                                      destination->currentRow++, 1, TRUE);
  return rows[0];
}

// Grey values or colour-map indexes, as they are.
void JpegDibPutRows(j_decompress_ptr cinfo, JpegDibDestination* destination, JDIMENSION) {
  JSAMPROW row = NextImageRow(cinfo, destination);
  std::memcpy(row, destination->buffer[0], destination->dataWidth);
  std::memset(row + destination->dataWidth, 0, destination->padBytes);
}

// Red, green, blue from the library become blue, green, red.
void JpegDibPutRgbRows(j_decompress_ptr cinfo, JpegDibDestination* destination, JDIMENSION) {
  JSAMPROW row = NextImageRow(cinfo, destination);
  const JSAMPLE* in = destination->buffer[0];
  for (JDIMENSION x = 0; x < cinfo->output_width; x++, in += 3, row += 3) {
    row[0] = in[2];
    row[1] = in[1];
    row[2] = in[0];
  }
  std::memset(row, 0, destination->padBytes);
}

JpegDibDestination* JpegInitDibWriter(j_decompress_ptr cinfo) {
  auto* destination = static_cast<JpegDibDestination*>(
      (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, sizeof(JpegDibDestination)));
  if (cinfo->out_color_space == JCS_GRAYSCALE) {
    destination->putPixelRows = JpegDibPutRows;
  } else if (cinfo->out_color_space == JCS_RGB) {
    // Quantized output is one colour-map index per pixel even though the colour space is RGB, so
    // it is copied without swapping.
    destination->putPixelRows = cinfo->quantize_colors ? JpegDibPutRows : JpegDibPutRgbRows;
  } else {
    ERREXIT(cinfo, kJpegBadOutputSpace);
  }
  // The output size and component count depend on the colour space and quantization settings, so
  // those must be chosen before this call.
  jpeg_calc_output_dimensions(cinfo);
  destination->dataWidth = cinfo->output_width * JDIMENSION(cinfo->output_components);
  // Rounds up to a multiple of 4, as DIB rows require: 5 RGB pixels give 15 data bytes, a row of
  // 16 and 1 byte of padding.
  destination->rowWidth = (destination->dataWidth + 3) & ~JDIMENSION(3);
  destination->padBytes = destination->rowWidth - destination->dataWidth;
  // The picture is held twice (the library's array and the result): refuse
  // what would not fit into one picture block before reserving either.
  if (uint64_t(destination->rowWidth) * cinfo->output_height + 1064 > kMaxPictureBytes)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  // The request has to come before jpeg_start_decompress, which is where the library actually
  // allocates the virtual arrays asked for. The array is not pre-zeroed, so each row has to be
  // written before it is read back.
  destination->wholeImage = (*cinfo->mem->request_virt_sarray)(
      j_common_ptr(cinfo), JPOOL_IMAGE, FALSE, destination->rowWidth, cinfo->output_height, 1);
  destination->buffer =
      (*cinfo->mem->alloc_sarray)(j_common_ptr(cinfo), JPOOL_IMAGE, destination->rowWidth, 1);
  destination->bufferHeight = 1;
  destination->currentRow = 0;
  return destination;
}

void JpegDibWriteHeader(j_decompress_ptr cinfo, uint8_t* block, int bitCount, int entries) {
  DibInfoHeader info;
  info.biWidth = int32_t(cinfo->output_width);
  info.biHeight = int32_t(cinfo->output_height);
  info.biBitCount = uint16_t(bitCount);
  // Unit 2 is dots per centimetre, so 28 becomes 2800 per metre. For other units the header keeps
  // its default resolution.
  if (cinfo->density_unit == 2) {
    info.biXPelsPerMeter = int32_t(cinfo->X_density) * 100;
    info.biYPelsPerMeter = int32_t(cinfo->Y_density) * 100;
  }
  info.biClrUsed = uint32_t(entries);
  info.Store(block);
}

void JpegDibWriteColormap(j_decompress_ptr cinfo, uint8_t* table) {
  int used = 0;
  if (cinfo->colormap != nullptr) {
    used = cinfo->actual_number_of_colors;
    for (int i = 0; i < used; i++) {
      // The map is stored by component, red first, while a DIB entry is blue, green, red. A
      // one-component map repeats its single value in all three bytes.
      bool three = cinfo->out_color_components == 3;
      table[4 * i] = GETJSAMPLE(cinfo->colormap[three ? 2 : 0][i]);
      table[4 * i + 1] = GETJSAMPLE(cinfo->colormap[three ? 1 : 0][i]);
      table[4 * i + 2] = GETJSAMPLE(cinfo->colormap[0][i]);
    }
  } else {
    // Without a map the pixels are grey values, so entry i becomes the grey (i, i, i).
    for (used = 0; used < 256; used++) std::memset(table + 4 * used, used, 3);
  }
  // Entries beyond the map stay 0 (the block is zero-filled).
}

void JpegDibFinishOutput(j_decompress_ptr cinfo, JpegDibDestination* destination,
                         JpegDecode* decode) {
  bool direct = cinfo->out_color_space == JCS_RGB && !cinfo->quantize_colors;
  int bitCount = direct ? 24 : 8, entries = direct ? 0 : 256;
  // Pixels are single bytes and the table has 256 entries, so a larger map cannot be represented.
  if (cinfo->colormap != nullptr && cinfo->actual_number_of_colors > 256)
    ERREXIT1(cinfo, kJpegTooManyColors, cinfo->actual_number_of_colors);
  size_t headerPart = kDibInfoHeaderSize + 4 * size_t(entries);
  size_t size = headerPart + size_t(destination->rowWidth) * cinfo->output_height;
  uint8_t* block = AllocPictureBlock(size);
  if (block == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  // Recorded at once, so that an error raised later in the decode still frees the block.
  decode->result = block;
  JpegDibWriteHeader(cinfo, block, bitCount, entries);
  if (!direct) JpegDibWriteColormap(cinfo, block + kDibInfoHeaderSize);
  uint8_t* out = block + headerPart;
  // Starts from the last row, because a DIB stores its bottom row first.
  for (JDIMENSION row = cinfo->output_height; row > 0; row--) {
    JSAMPARRAY rows = (*cinfo->mem->access_virt_sarray)(j_common_ptr(cinfo),
                                                        destination->wholeImage, row - 1, 1, FALSE);
    std::memcpy(out, rows[0], destination->rowWidth);
    out += destination->rowWidth;
  }
}

enum class JpegOutput { FileDefault, Palette, Rgb };

// The decoding sequence after the source is attached; the caller has set the
// jump target.
void JpegDecodeImage(j_decompress_ptr cinfo, JpegDecode* decode, JpegOutput output) {
  // Reading the header also fills in the library's default decoding parameters, so the settings
  // below must follow it or they would be overwritten.
  jpeg_read_header(cinfo, TRUE);
  cinfo->err->trace_level = 0;
  switch (output) {
    case JpegOutput::FileDefault:
      // The output colour space stays as the library chose it from the file: a grey picture yields
      // an 8-bit DIB and a colour one 24 bits. A space other than grey or RGB ends in
      // kJpegBadOutputSpace.
      cinfo->quantize_colors = FALSE;
      cinfo->dither_mode = JDITHER_NONE;
      cinfo->two_pass_quantize = FALSE;
      cinfo->dct_method = JDCT_ISLOW;
      break;
    case JpegOutput::Palette:
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = 256;
      cinfo->dither_mode = JDITHER_ORDERED;
      cinfo->two_pass_quantize = FALSE;
      cinfo->dct_method = JDCT_ISLOW;
      break;
    case JpegOutput::Rgb:
      cinfo->quantize_colors = FALSE;
      // Forces three components, so grey pictures also come out as 24-bit DIBs.
      cinfo->out_color_space = JCS_RGB;
      break;
  }
  JpegDibDestination* destination = JpegInitDibWriter(cinfo);
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION rows = jpeg_read_scanlines(cinfo, destination->buffer, destination->bufferHeight);
    destination->putPixelRows(cinfo, destination, rows);
  }
  // Must run before jpeg_finish_decompress, which releases the image pool holding the destination
  // and the whole-image array.
  JpegDibFinishOutput(cinfo, destination, decode);
  jpeg_finish_decompress(cinfo);
}

void JpegCreate(j_decompress_ptr cinfo, JpegDecode* decode) {
  // The error manager is in place before the decompressor is created, since creation itself can
  // raise an error.
  cinfo->err = jpeg_std_error(&decode->errors);
  decode->errors.error_exit = JpegErrorExit;
  jpeg_create_decompress(cinfo);
  decode->errors.addon_message_table = kJpegAddonMessages;
  decode->errors.first_addon_message = 1000;
  decode->errors.last_addon_message = 1043;
  // No backing store: the library's whole-image arrays must fit into memory,
  // and no more than one picture block of it.
  cinfo->mem->max_memory_to_use = long(2 * kMaxPictureBytes);
  jpeg_set_marker_processor(cinfo, JPEG_COM, JpegTextMarkerProcessor);
  jpeg_set_marker_processor(cinfo, JPEG_APP0 + 12, JpegTextMarkerProcessor);
}

}  // namespace

// Hands out at most what the stream still holds. A failed or exhausted stream gives 0, which
// JpegFillInputBuffer treats as the end of the input.
int JpegStreamReadCallback(void* buffer, int count, void* context) {
  auto* stream = static_cast<TkrStream*>(context);
  int32_t n = StreamRemaining(*stream);
  if (count < n) n = count;
  if (n <= 0 || stream->Status != 0) return 0;
  stream->Read(buffer, n);
  return stream->Status != 0 ? 0 : n;
}

void TkrDib::ReadJpeg(TkrStream& stream, bool palette) {
  FreeBlock();
  if (stream.Status != 0) {
    Status = -1;
    return;
  }
  bool tooLarge = false;
  auto* block =
      static_cast<uint8_t*>(DecodeJpegStream(JpegStreamReadCallback, palette, &stream, &tooLarge));
  if (block == nullptr) {
    // Mirrors the GIF reader's code for a picture that is too large; other decoding failures
    // become -1.
    Status = tooLarge ? -5 : -1;
    return;
  }
  DibInfoHeader info = DibInfoHeader::Load(block);
  int64_t bits = DibStride(info.biWidth, info.biBitCount) * info.biHeight;
  // The decoder leaves the image size unset, so it is filled in here before the block is adopted.
  info.biSizeImage = uint32_t(bits);
  info.Store(block);
  // biClrUsed is 256 for palette pictures and 0 for 24-bit ones, so the same sum covers both:
  // header, 4 bytes per table entry, then the rows.
  Status =
      AdoptBlock(block, size_t(kDibInfoHeaderSize + 4 * int64_t(info.biClrUsed) + bits)) ? 1 : -1;
}

}  // namespace cvn

using cvn::JpegDecode;

// Returns a packed DIB that the caller then owns, or null when the file cannot be opened or
// decoded.
extern "C" void* LoadDibFromJpegFile(const char* path) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    std::fprintf(stderr, "can't open %s\n", path ? path : "");
    return nullptr;
  }
  jpeg_decompress_struct cinfo;
  JpegDecode decode;
  // Set before setjmp, so an error that comes before the block exists leads to a free of null,
  // which does nothing.
  decode.result = nullptr;
  decode.tooLarge = false;
  if (setjmp(decode.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(decode.result);
    std::fclose(file);
    return nullptr;
  }
  cvn::JpegCreate(&cinfo, &decode);
  jpeg_stdio_src(&cinfo, file);
  cvn::JpegDecodeImage(&cinfo, &decode, cvn::JpegOutput::FileDefault);
  // The result does not come from the library's pools, so it outlives this call.
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return decode.result;
}

namespace cvn {

// The caller may pass null for tooLarge if the reason for a failure does not matter. When given,
// it is cleared first and set only if the decode stopped on one of the errors listed in
// IsSizeError.
void* DecodeJpegStream(JpegReadProc read, int palette, void* context, bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  if (read == nullptr) return nullptr;
  jpeg_decompress_struct cinfo;
  JpegDecode decode;
  decode.result = nullptr;
  decode.tooLarge = false;
  if (setjmp(decode.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(decode.result);
    if (tooLarge != nullptr) *tooLarge = decode.tooLarge;
    return nullptr;
  }
  JpegCreate(&cinfo, &decode);
  cinfo.src = nullptr;
  JpegSetCallbackSource(&cinfo, read, context);
  JpegDecodeImage(&cinfo, &decode, palette ? JpegOutput::Palette : JpegOutput::Rgb);
  jpeg_destroy_decompress(&cinfo);
  return decode.result;
}

}  // namespace cvn

extern "C" void* LoadDibFromJpegStream(JpegReadProc read, int palette, void* context) {
  return cvn::DecodeJpegStream(read, palette, context, nullptr);
}
