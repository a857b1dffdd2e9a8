// Free routines of the class library that several parts of the program share:
// the sixteen standard colours and their German names, paragraph style names,
// copying files by wildcard, the free stack space, shortening a text with
// "...", and the picture copy directory. Nothing here needs the window layer;
// starting processes and reading the user's decimal separator live in
// krlib/win/krprocess.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvn {

// Colour values as the system stores them: 0x00BBGGRR.
using Colorref = uint32_t;
constexpr Colorref MakeRgb(uint8_t r, uint8_t g, uint8_t b) {
  return Colorref(r) | (Colorref(g) << 8) | (Colorref(b) << 16);
}
// No colour at all (index -1).
constexpr Colorref TransparentColor = 0xFF000000u;

Colorref GetStandardColor(int16_t index);
bool IsTransparentColor(Colorref color);
// -1 transparent, 0..15 a standard colour, -2 any other colour.
int16_t IndexOfStandardColor(Colorref color);
// The colour's German name (at most 30 characters) in one static buffer that
// the next call overwrites.
const char* GetStandardColorName(int16_t index);

// "Standard", "Überschrift n", "Fließtext", "Liste n", "Schrift n"; at most n
// characters.
void GetParagraphStyleName(int16_t style, char* destination, int16_t n);

// Copies every plain file matching the pattern (wildcards * and ?, matched
// without regard to case) into the directory. Answers the bytes of all matched
// files, -1 when there is nothing to copy, -2 when a source does not open, -3
// when a target cannot be written; copies made before a failure stay.
int32_t CopyFilesByPattern(const char* destinationDirectory, const char* pattern);
// True when at least one plain file matches the path (wildcards allowed).
bool FileExistsByPattern(const char* path);
// Copies the one file of that path (its name taken as it is, wildcard
// characters too) into the directory under its own name; target receives
// the new file's path (the directory as given followed by the name). A file
// that already is that target (the same file on disk) is not copied. Answers
// the file's bytes, -2 when the source does not open, -3 when the target
// cannot be written.
int32_t CopyFileInto(const char* destinationDirectory, const char* path, std::string& target);

// Why a file could not be opened, read or written, in words for a message
// (CP1252): the system's error number (errno) as a sentence.
std::string FileErrorText(int error);
// Whether the file can be written (created, or an existing one opened for
// writing) without changing it: 0, or the system's error number that
// writing would meet. A file that did not exist is not left behind.
int FileWriteError(const char* path);
// For a message after output to the file failed: "" when the file can be
// written, else that it cannot and why.
std::string FileWriteFailureText(const char* path);

// A file written whole or not at all: the writer writes to WorkPath (beside
// the file, in the same directory), and Commit puts that in the file's place
// (with the old file's permissions). Until then the file stays as it was; a
// work file not committed is removed with this. A target that is no plain
// file this process may write (a device, a link) is written directly:
// WorkPath is the path itself.
class TReplacedFile {
 public:
  explicit TReplacedFile(std::string path);
  ~TReplacedFile();
  TReplacedFile(const TReplacedFile&) = delete;
  TReplacedFile& operator=(const TReplacedFile&) = delete;

  // CP1252 names as the program's files take them.
  const std::string& Path() const { return path_; }
  const std::string& WorkPath() const { return work_; }
  // 0, or the system's error number (the file stays as it was).
  int Commit();

 private:
  std::string path_;
  std::string work_;
  bool committed_ = false;
};

// Bytes of stack left below the current frame of this thread.
uint32_t GetFreeStackSpace();

// The directory into which imported pictures are copied ("" when not set).
const char* GetPictureCopyDirectory();
void SetPictureCopyDirectory(const char* directory);

// How wide a text is on some device; the window layer and the device contexts
// supply it.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  virtual int32_t TextWidth(const char* text, int length) const = 0;
};

// Cuts the text (buffer of n characters) character by character until it
// fits the width with "..." appended; a text that fits stays as it is.
void FitTextWithEllipsis(const TextMeasure& dc, char* text, int n, int32_t width);

// A command line split into arguments by the Windows rules (quotes,
// backslashes before quotes); the first argument ends at its closing quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// Windows wildcard match without regard to case; "*.*" also matches names
// without a dot.
bool MatchesWildcard(const char* pattern, const char* name);

}  // namespace cvn
