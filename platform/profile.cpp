/*
 * Reads and edits INI files as lists of raw lines, so that what an edit does not touch goes back
 * byte for byte. A call resolves the file name, loads the whole file, finds the section's header
 * and end, then the key between the two. A failed search returns its upper bound, the line count
 * or the section's end, so callers compare before using the index. Edits change the loaded copy
 * and reach the disk through a final save. Nothing is cached, so a later call sees what is on disk
 * by then.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/paths.h"

namespace zem::platform {

namespace {

// '\n' is left out because Load splits at each one. A '\r' that is not part of a line end stays in
// the text and counts as a blank here.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Lower case of ASCII and of the CP1252 letters with a lower-case partner.
unsigned char FoldCase(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  // 0xD7 is the multiplication sign, which has no case, and 0xDF, the sharp s, has no capital in
  // this code page. 0xC4 becomes 0xE4.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  switch (c) {
    case 0x8A:  // S with caron
    case 0x8C:  // OE
    case 0x8E:  // Z with caron
      return c + 0x10;
    case 0x9F:  // Y with diaeresis
      return 0xFF;
    default:
      return c;
  }
}

struct Line {
  std::string text;
  std::string end;  // "\r\n", "\n", or "" for a last line without one
};

struct Document {
  std::vector<Line> lines;
  std::string newline = "\r\n";
};

// The section name of a header line ("  [ Name ]  junk"): from the first '['
// to the last ']'.
std::optional<std::string_view> HeaderName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // Taking the last ']' lets a name contain one: "[a]b]" is the section "a]b". A line without ']'
  // is no header and stays in the section before it.
  size_t close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// Name and raw value of a "key=value" line; comments, headers and lines
// without '=' or without a name are none.
bool SplitKeyLine(std::string_view line, std::string_view& name, std::string_view& value) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '[') return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  name = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !name.empty();
}

std::string Unquote(std::string_view value) {
  // The length test keeps a lone quote from serving as both ends. One pair is removed, so a value
  // that was stored inside added quotes keeps the quotes of its own.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// A missing file reads as an empty document; false only for a file that
// exists but cannot be read.
bool Load(const std::string& path, Document& doc) {
  doc = Document{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, size_t(n));
  }
  ::close(fd);
  size_t start = 0;
  // A final '\n' leaves start at the content's size, so no extra empty line arises. "a\r\nb" gives
  // two lines, the second with an empty end, and joining texts and ends restores the bytes.
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    Line line;
    if (nl == std::string::npos) {
      line.text = content.substr(start);
      start = content.size();
    } else {
      size_t textEnd = nl;
      line.end = "\n";
      if (textEnd > start && content[textEnd - 1] == '\r') {
        textEnd--;
        line.end = "\r\n";
      }
      line.text = content.substr(start, textEnd - start);
      start = nl + 1;
    }
    doc.lines.push_back(std::move(line));
  }
  if (!doc.lines.empty() && !doc.lines.front().end.empty()) doc.newline = doc.lines.front().end;
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes beside the file and renames over it, keeping an existing file's mode.
bool Save(const std::string& path, const Document& doc) {
  std::string content;
  for (const Line& line : doc.lines) content += line.text + line.end;
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkstemp replaces the X's inside temp, which holds the real name afterwards.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st;
  mode_t mode = 0666;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // mkstemp creates the file with mode 0600, hence the explicit mode. The data is flushed before
  // the rename, so that the name does not come to stand for contents that have not reached the
  // disk.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Index of the first matching header, or lines.size().
size_t FindSection(const Document& doc, std::string_view section) {
  section = Trim(section);
  for (size_t i = 0; i < doc.lines.size(); i++) {
    auto name = HeaderName(doc.lines[i].text);
    if (name && ProfileNamesEqual(*name, section)) return i;
  }
  return doc.lines.size();
}

// The line after the section's last line: the next header or the end.
size_t SectionEnd(const Document& doc, size_t header) {
  size_t i = header + 1;
  while (i < doc.lines.size() && !HeaderName(doc.lines[i].text)) i++;
  return i;
}

// Index of the key's line within [header + 1, end), or end.
size_t FindKey(const Document& doc, size_t header, size_t end, std::string_view key) {
  key = Trim(key);
  for (size_t i = header + 1; i < end; i++) {
    std::string_view name, value;
    if (SplitKeyLine(doc.lines[i].text, name, value) && ProfileNamesEqual(name, key)) return i;
  }
  return end;
}

// Inserts a line before index at, giving the line before it a line end.
void InsertLine(Document& doc, size_t at, std::string text) {
  // Without this, adding "b=2" after a last line "a=1" that has no end would write "a=1b=2" as one
  // line.
  if (at > 0 && doc.lines[at - 1].end.empty()) doc.lines[at - 1].end = doc.newline;
  doc.lines.insert(doc.lines.begin() + ptrdiff_t(at), Line{std::move(text), doc.newline});
}

}  // namespace

bool ProfileNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string ConfigHomeDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.config";
}

std::string WindowsDirectory() {
  return ConfigHomeDirectory() + "/zemdra";
}

std::string ProfileFilePath(std::string_view file) {
  if (file.find_first_of("/\\:") == std::string_view::npos)
    return ResolveExistingPath(WindowsDirectory() + "/" + std::string(file));
  return ResolveExistingPath(file);
}

std::optional<std::string> ReadPrivateProfileValue(std::string_view section, std::string_view key,
                                                   std::string_view file) {
  Document doc;
  if (!Load(ProfileFilePath(file), doc)) return std::nullopt;
  size_t header = FindSection(doc, section);
  if (header == doc.lines.size()) return std::nullopt;
  size_t end = SectionEnd(doc, header);
  size_t at = FindKey(doc, header, end, key);
  if (at == end) return std::nullopt;
  std::string_view name, value;
  // FindKey has already shown that this line splits. name and value are views into doc, so Unquote
  // must make its copy before doc goes out of scope.
  SplitKeyLine(doc.lines[at].text, name, value);
  return Unquote(value);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view file) {
  if (auto value = ReadPrivateProfileValue(section, key, file)) return *value;
  while (!defaultValue.empty() && IsBlank(defaultValue.back())) defaultValue.remove_suffix(1);
  return std::string(defaultValue);
}

int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                             std::string_view file) {
  auto value = ReadPrivateProfileValue(section, key, file);
  if (!value || value->empty()) return defaultValue;
  // Quotes may have kept blanks at the ends, so they are trimmed here. Blanks alone inside quotes
  // pass the empty test above and give 0.
  std::string_view s = Trim(*value);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Growth stops once n is past 2147483648, so n cannot overflow 64 bits however many digits
    // follow, and it stays beyond int32 for the clamp below.
    if (n <= int64_t(std::numeric_limits<int32_t>::max()) + 1) n = n * 10 + (c - '0');
  }
  // The sign is applied in 64 bits, where 2147483648 fits, so "-2147483648" gives the int32
  // minimum exactly.
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(n);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view file) {
  section = Trim(section);
  key = Trim(key);
  // The names are checked as trimmed, the form that is written. Refused is what would not read
  // back: a key "a=b" would return as "a", and ";a" as a comment. key.front() relies on the empty
  // test before it.
  if (HasLineBreak(section) || key.empty() || key.find('=') != std::string_view::npos ||
      HasLineBreak(key) || key.front() == ';' || key.front() == '[' || HasLineBreak(value))
    return false;
  std::string path = ProfileFilePath(file);
  Document doc;
  if (!Load(path, doc)) return false;
  std::string keyLine;
  size_t header = FindSection(doc, section);
  if (header == doc.lines.size()) {
    // header equals the line count here. With three lines, the last one not blank, an empty line
    // goes in at 3, the header at 4 and the key at 5.
    if (!doc.lines.empty() && !Trim(doc.lines.back().text).empty()) InsertLine(doc, header++, "");
    InsertLine(doc, header, "[" + std::string(section) + "]");
    InsertLine(doc, header + 1, std::string(key) + "=" + std::string(value));
    return Save(path, doc);
  }
  size_t end = SectionEnd(doc, header);
  size_t at = FindKey(doc, header, end, key);
  if (at < end) {
    std::string_view name, old;
    SplitKeyLine(doc.lines[at].text, name, old);
    std::string line = std::string(name) + "=" + std::string(value);  // the file's spelling
    // An identical line needs no save. "Width = 5" set to 5 does differ and is rewritten as
    // "Width=5".
    if (line == doc.lines[at].text) return true;
    doc.lines[at].text = std::move(line);
    return Save(path, doc);
  }
  // With the header at 4, keys at 5 and 6, a blank line at 7 and the next header at 8, insertAt
  // ends as 7, so the blank line still parts the sections. In an empty section it stays at 5.
  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < end; i++)
    if (!Trim(doc.lines[i].text).empty()) insertAt = i + 1;
  InsertLine(doc, insertAt, std::string(key) + "=" + std::string(value));
  return Save(path, doc);
}

bool DeletePrivateProfileKey(std::string_view section, std::string_view key,
                             std::string_view file) {
  std::string path = ProfileFilePath(file);
  Document doc;
  if (!Load(path, doc)) return false;
  size_t header = FindSection(doc, section);
  if (header == doc.lines.size()) return true;
  size_t end = SectionEnd(doc, header);
  size_t at = FindKey(doc, header, end, key);
  if (at == end) return true;
  // One line goes, so a later line with the same key in this section supplies the value from now
  // on.
  doc.lines.erase(doc.lines.begin() + ptrdiff_t(at));
  return Save(path, doc);
}

bool DeletePrivateProfileSection(std::string_view section, std::string_view file) {
  std::string path = ProfileFilePath(file);
  Document doc;
  if (!Load(path, doc)) return false;
  size_t header = FindSection(doc, section);
  if (header == doc.lines.size()) return true;
  size_t end = SectionEnd(doc, header);
  // The range excludes end, so the next header stays. Comments and blank lines in front of it
  // count as this section's and go too.
  doc.lines.erase(doc.lines.begin() + ptrdiff_t(header), doc.lines.begin() + ptrdiff_t(end));
  return Save(path, doc);
}

std::vector<std::string> GetPrivateProfileSectionNames(std::string_view file) {
  std::vector<std::string> names;
  Document doc;
  if (!Load(ProfileFilePath(file), doc)) return names;
  for (const Line& line : doc.lines)
    if (auto name = HeaderName(line.text)) names.emplace_back(*name);
  return names;
}

std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   std::string_view file) {
  std::vector<std::string> names;
  Document doc;
  if (!Load(ProfileFilePath(file), doc)) return names;
  size_t header = FindSection(doc, section);
  if (header == doc.lines.size()) return names;
  size_t end = SectionEnd(doc, header);
  for (size_t i = header + 1; i < end; i++) {
    std::string_view name, value;
    // A key that occurs twice is listed twice, although reads use the first.
    if (SplitKeyLine(doc.lines[i].text, name, value)) names.emplace_back(name);
  }
  return names;
}

}  // namespace zem::platform
