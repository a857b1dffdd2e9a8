// The clipboard: its text as CP1252, and data of other formats as bytes under
// MIME types, offered together with an image for programs that take pictures
// only. The program's own picture formats:
//   kClipboardDib       a BMP file (file header and packed device-independent
//                       bitmap), the standard type other programs read too
//   kClipboardMetafile  a placeable metafile, the program's own type
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zem::ui {

inline constexpr const char* kClipboardDib = "image/bmp";
inline constexpr const char* kClipboardMetafile = "application/x-cvnrun-metafile";

void SetClipboardText(std::string_view cp1252);
std::string GetClipboardText();
bool ClipboardHasText();

// Replaces what the clipboard holds by the formats (MIME type, bytes) in
// their order and, when it is not null, the image.
void SetClipboardData(const std::vector<std::pair<std::string, std::string>>& formats,
                      const QImage& image = QImage());
// The MIME types on offer, in the clipboard's own order.
std::vector<std::string> ClipboardFormats();
// The bytes of one MIME type; nothing when it is not on offer.
std::optional<std::string> GetClipboardBytes(const char* mimeType);
// Whether the clipboard offers a picture of any image format, and that
// picture (a null image when there is none).
bool ClipboardHasImage();
QImage GetClipboardImage();

// Private formats registered by name: each name gets a number from 0xC000 on
// that stays the same for the program's life (the same name, the same
// number; an empty or null name 0). Its data travel under the MIME type
// "application/x-cvnrun-" followed by the name.
uint32_t RegisterClipboardFormat(const char* name);
// The MIME type of a registered format; empty for a number never given out.
std::string GetClipboardFormatMimeType(uint32_t format);

}  // namespace zem::ui
