// The markup base: escaping, command URLs and picture files.
#include "runtime/reports/xmlctx.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// A negative length means up to the terminator; null counts as empty whatever length is given.
int32_t LengthOf(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? int32_t(std::strlen(text)) : length;
}

// The Unicode code point of a code page 1252 character.
uint32_t CodePointOf(unsigned char c) {
  if (c < 0x80) return c;
  // The conversion yields two or three UTF-8 bytes, whose payload bits are put together below. The
  // euro sign 0x80 becomes E2 82 AC, that is 0x2000 | 0x80 | 0x2C = 0x20AC.
  std::string utf8 = zem::platform::Cp1252ToUtf8(std::string(1, char(c)));
  uint32_t point = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
  if (utf8.size() == 2)
    point = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
  else if (utf8.size() == 3)
    point = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
  // An unconvertible character becomes the replacement character, since a reference to code point
  // 0 is not allowed in XML.
  return point ? point : 0xFFFD;
}

}  // namespace

std::string FormatMarkup(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call below uses up args, so the second call needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A formatting error gives a negative n and ends in an empty string.
  std::string out(size_t(n > 0 ? n : 0), '\0');
  // The extra byte is the string's own terminator position, where vsnprintf writes its zero.
  std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

// Red is in the lowest byte: 0x123456 gives "#563412".
std::string HtmlColor(Colorref color) {
  return FormatMarkup("#%02X%02X%02X", unsigned(color & 0xFF), unsigned((color >> 8) & 0xFF),
                      unsigned((color >> 16) & 0xFF));
}

std::string HtmlEscape(const char* text, int32_t length) {
  length = LengthOf(text, length);
  std::string out;
  out.reserve(size_t(length));
  for (int32_t i = 0; i < length; i++) {
    // Without the cast, letters above 127 would be negative where char is signed and would miss
    // their cases. Other characters above 127 pass through unchanged.
    switch (static_cast<unsigned char>(text[i])) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case 0xC4:
        out += "&Auml;";
        break;
      case 0xD6:
        out += "&Ouml;";
        break;
      case 0xDC:
        out += "&Uuml;";
        break;
      case 0xDF:
        out += "&szlig;";
        break;
      case 0xE4:
        out += "&auml;";
        break;
      case 0xF6:
        out += "&ouml;";
        break;
      case 0xFC:
        out += "&uuml;";
        break;
      default:
        out += text[i];
        break;
    }
  }
  return out;
}

// Must be applied exactly once to a text, as a second pass turns "&amp;" into "&amp;amp;".
std::string WmlEscape(const char* text, int32_t length, bool attribute) {
  length = LengthOf(text, length);
  std::string out;
  out.reserve(size_t(length));
  for (int32_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // A single '$' starts a variable reference in WML, so "$5" has to be written as "$$5".
      case '$':
        out += "$$";
        break;
      case '\'':
        out += attribute ? "&apos;" : "'";
        break;
      default:
        // For example 0xFC becomes "&#252;".
        if (c >= 0x80)
          out += "&#" + std::to_string(CodePointOf(c)) + ";";
        else
          out += char(c);
        break;
    }
  }
  return out;
}

// TXMLContext

TXMLContext::TXMLContext(const char* name, TkrStream* stream, const char* outputName,
                         int32_t pageNumber)
    : TTextualContext(name, stream, false),
      OutputName(outputName ? outputName : ""),
      PageNumber(pageNumber) {
  KeepsValueColumns = false;
}

void TXMLContext::SetLink(const char* url, const char* second) {
  TSgmlContext::SetLink(url, second);
  // Marks the URL as plain text, which LinkReference escapes when the link is written.
  LinkIsMarkup = false;
}

// Calls the base's SetLink directly, because this class's own version marks the URL as plain. With
// the flag set, LinkReference does not escape the finished URL a second time.
void TXMLContext::SetCommandLink(const char* command, const char* arguments) {
  char url[256];
  MakeCommandUrl(command, arguments, url, sizeof url);
  TSgmlContext::SetLink(url, nullptr);
  LinkIsMarkup = true;
}

std::string TXMLContext::LinkReference() {
  std::string href;
  if (LinkIsMarkup) {
    href = LinkUrl ? LinkUrl : "";
  } else {
    href = EscapeAttribute(LinkUrl ? LinkUrl : "");
    // The parts are escaped separately and joined by '#', which is left out when the second part
    // is null or empty.
    if (LinkSecond && *LinkSecond) href += "#" + EscapeAttribute(LinkSecond);
  }
  return href;
}

// The result is markup, with "&amp;" between the parameters, and must not be escaped again. A
// session id of 0 or less is left out.
void TXMLContext::MakeCommandUrl(const char* command, const char* arguments, char* destination,
                                 int32_t capacity) {
  if (!destination || capacity <= 0) return;
  std::string url = EscapeAttribute(BaseUrl.c_str()) + "?obj=" + EscapeAttribute(Name) +
                    "&amp;cmd=" + EscapeAttribute(command);
  // The arguments are escaped as one text, so an '&' separating two of them is escaped along with
  // the rest.
  if (arguments && *arguments) url += "&amp;" + EscapeAttribute(arguments);
  if (SessionId > 0) url += "&amp;sid=" + std::to_string(SessionId);
  if (url.size() > 255) url.resize(255);
  CopyStringBounded(destination, url.c_str(), capacity - 1);
}

bool TXMLContext::MakePictureFileName(int16_t kind, char* buffer, int32_t capacity) {
  // Counts before the test, so a refused call uses up a number too, and once past 99 the calls
  // keep failing.
  PictureCounter++;
  if (PictureCounter > 99 || OutputName == "NULL") return false;
  char directory[261] = {}, name[261] = {};
  SplitPathDirectory(directory, OutputName.c_str(), 260);
  SplitPathFileName(name, OutputName.c_str(), 260);
  // The minimum covers output names shorter than three characters.
  std::string head(name, std::min<size_t>(3, std::strlen(name)));
  char numbers[16];
  // Pads to at least two digits: page 3, picture 7 gives "0307".
  std::snprintf(numbers, sizeof numbers, "%2.2d%2.2d", int(PageNumber), int(PictureCounter));
  // Nothing is put between directory and name, so the directory has to bring its own separator.
  std::string file = std::string(directory) + head + numbers + GetPictureTypeExtension(kind);
  CopyStringBounded(buffer, file.c_str(), capacity - 1);
  return true;
}

// Sets reference on success alone; on false the caller's string is untouched.
bool TXMLContext::MakePictureReference(const char* file, std::string& reference) {
  if (!file || !*file) return false;
  std::string path = file;
  // A drive letter that the drive mapping resolves names a reachable file.
  std::string mapped;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
      zem::platform::MappedDriveDirectory(path[0], mapped)) {
    char absolute[261] = {};
    MakeAbsolutePath(absolute, path.c_str(), OutputName.empty() ? "./" : OutputName.c_str(), 260);
    path = absolute;
  }
  char relative[261] = {};
  MakeRelativePath(relative, path.c_str(), OutputName.c_str(), 260);
  std::string result = relative;
  // A colon left in the result means no relative path was possible and a drive is still named.
  if (result.find(':') != std::string::npos) {
    // Another drive: the picture goes next to the output.
    char copy[261] = {};
    int16_t kind = int16_t(GetPictureTypeOfFile(path.c_str()));
    // A file of unknown type is copied as kind 1. The copy takes a number from the same counter as
    // the drawn pictures, so it fails beyond the 99th too.
    if (!MakePictureFileName(kind ? kind : 1, copy, 260)) return false;
    {
      TkrFileStream source(path.c_str(), TkrFileStream::kRead);
      if (source.Status == 0) {
        TkrFileStream target(copy, TkrFileStream::kCreate);
        if (target.Status == 0) target.CopyFrom(source, source.GetSize());
      }
    }
    char name[261] = {};
    SplitPathFileName(name, copy, 260);
    result = name;
  }
  // Markup addresses use '/', whatever separator the path came with.
  for (char& c : result)
    if (c == '\\') c = '/';
  reference = result;
  return true;
}

// The text is drawn in the format current at the time, within the picture's rectangle; null counts
// as empty.
void TXMLContext::PutAlternative(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 const char* alternative) {
  DrawAlignedText(left, top, right, bottom, CurrentFormat, 0, TransparentColor,
                  alternative ? alternative : "");
}

void TXMLContext::DrawPictureFile(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  int16_t mode, const char* file, const char* alternative) {
  std::string reference;
  if (!MakePictureReference(file, reference)) {
    PutAlternative(left, top, right, bottom, alternative);
    return;
  }
  // The reference is passed unescaped; escaping it is left to the writer's PutImage.
  PutImage(left, top, right, bottom, mode, reference.c_str(), alternative);
}

void TXMLContext::DrawPictureStream(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                    int16_t mode, int16_t kind, TkrStream& stream,
                                    const char* alternative) {
  char file[261] = {};
  if (!MakePictureFileName(kind, file, 260)) {
    PutAlternative(left, top, right, bottom, alternative);
    return;
  }
  {
    // The inner block closes the file before DrawPictureFile, which may have to read it again to
    // copy it.
    TkrFileStream target(file, TkrFileStream::kCreate);
    // Copies from the current position: a stream of 100 bytes standing at 30 gives 70.
    if (target.Status == 0) target.CopyFrom(stream, stream.GetSize() - stream.GetPos());
  }
  DrawPictureFile(left, top, right, bottom, mode, file, alternative);
}

void TXMLContext::DrawPicture(int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int16_t mode, TkrGraphic* picture, const char* alternative) {
  char file[261] = {};
  // The null test comes first, so a missing picture uses up no number.
  if (!picture || !MakePictureFileName(pictBitmap, file, 260)) {
    PutAlternative(left, top, right, bottom, alternative);
    return;
  }
  {
    TkrFileStream target(file, TkrFileStream::kCreate);
    if (target.Status == 0) picture->Write(target);
  }
  DrawPictureFile(left, top, right, bottom, mode, file, alternative);
}

}  // namespace cvn
