#include "engine/language/cgi.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/linelist.h"
#include "engine/base/ramtext.h"
#include "engine/base/uppercas.h"
#include "engine/base/wildcard.h"
#include "engine/language/language_context.h"
#include "engine/storage/fields.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

constexpr int32_t kEnvBuffer = 255;
constexpr size_t kMaxValue = size_t(kRamTextSize - 1);  // what the RAM text can hold
constexpr int16_t kErrorTableNotOpen = 88;
constexpr int16_t kErrorFieldNotFound = 83;

CgiState& Cgi() {
  return LanguageCtx().cgi;
}

bool IsTextName(const ShortStr& name) {
  return WildcardMatch(name, ShortStr("TEXT*"));
}

// The variable's value through GetEnvVar with a buffer of size characters;
// missing when it answers 0 or less.
std::string EnvValue(const char* name, int32_t size = kEnvBuffer) {
  if (size < 1) size = 1;
  std::string buffer(size_t(size) + 1, '\0');
  auto get = Cgi().procs.GetEnvVar ? Cgi().procs.GetEnvVar : &DefaultCgiGetEnvVar;
  if (get(name, buffer.data(), size) <= 0) return {};
  buffer.resize(strnlen(buffer.data(), size_t(size)));
  return buffer;
}

// The body length: 0 when missing, unconvertible or negative; -1 when it is
// larger than the engine reads.
int32_t BodyLength(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range && !text.empty() && text.front() != '-') return -1;
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return 0;
  return n > Cgi().maxBody ? -1 : int32_t(n);
}

// Finds name in the tree; with insert, adds it when missing. -1 when absent.
int32_t FindNode(const ShortStr& name, bool insert, const ShortStr& value = ShortStr()) {
  std::vector<TCgiNode>& tree = Cgi().tree;
  int32_t* link = nullptr;
  int32_t at = tree.empty() ? -1 : 0;
  while (at >= 0) {
    int c = CompareStrGerman(name, tree[size_t(at)].name);
    if (c == 0) return at;
    link = c < 0 ? &tree[size_t(at)].left : &tree[size_t(at)].right;
    at = *link;
  }
  if (!insert || tree.size() >= size_t(kMaxCgiParameters)) return -1;
  int32_t index = int32_t(tree.size());
  if (link) *link = index;
  tree.push_back(TCgiNode{name, value});
  return index;
}

// Splits a parameter text into name-value pairs and adds them to the tree.
class TParameterParser {
 public:
  void Parse(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      switch (c) {
        case '%': {
          int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
          int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
          if (low >= 0) {
            Put(char(high * 16 + low));
            i += 2;
          } else {
            Put('%');  // not an escape: the sign stands for itself
          }
          break;
        }
        case '&':
          End();
          break;
        case '=':
          if (!inValue_) {
            inValue_ = true;
            streamed_ = IsTextName(ShortStr(name_));
          }
          break;
        case '+':
          Put(' ');
          break;
        default:
          Put(c);
      }
    }
    End();
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void Put(char c) {
    if (inValue_) {
      if (value_.size() < kMaxValue) value_ += c;
    } else if (name_.size() < size_t(ShortStr::kMax)) {
      name_ += c;
    }
  }

  void End() {
    if (!name_.empty()) {
      ShortStr name(name_);
      bool known = FindNode(name, false) >= 0;
      if (!known && FindNode(name, true, ShortStr(value_)) >= 0 &&
          (streamed_ || value_.size() > size_t(ShortStr::kMax))) {
        // Under a name a program uses, or with every slot taken, the value
        // stays in the tree only.
        RamTextRewrite();
        RamTextAppendLong(value_);
        RamTextClose();
        SaveRamTextAsParameter(name);
      }
    }
    name_.clear();
    value_.clear();
    inValue_ = streamed_ = false;
  }

  std::string name_;
  std::string value_;
  bool inValue_ = false;
  bool streamed_ = false;  // a "TEXT*" value: kept as a named RAM text
};

const TCgiNode* NodeOf(const ShortStr& name) {
  int32_t at = FindNode(name, false);
  return at < 0 ? nullptr : &Cgi().tree[size_t(at)];
}

void Output(const ShortStr& text) {
  auto write = Cgi().procs.WriteOutput ? Cgi().procs.WriteOutput : &DefaultCgiWriteOutput;
  std::string zeroTerminated = text.str();
  write(zeroTerminated.c_str());
}

}  // namespace

// Host procedures -------------------------------------------------------------

int16_t DefaultCgiGetEnvVar(const char* name, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) return 0;
  size_t n = strnlen(value, size_t(size));  // a longer value is cut
  std::memcpy(buffer, value, n);
  buffer[n] = 0;
  return int16_t(n < 32767 ? n : 32767);
}

int16_t DefaultCgiWriteOutput(const char* text) {
  if (text) std::fputs(text, stdout);
  std::fflush(stdout);
  return 0;
}

int16_t DefaultCgiReadInput(char* buffer, int16_t count) {
  if (!buffer || count <= 0) return 0;
  return int16_t(std::fread(buffer, 1, size_t(count), stdin));
}

// Parameters ------------------------------------------------------------------

void CgiInitParameters() {
  CgiState& s = Cgi();
  s.tree.clear();
  s.tree.shrink_to_fit();
  ClearParameterRamTexts();

  int32_t n = BodyLength(EnvValue("CONTENT_LENGTH"));
  if (n < 0) n = 0;  // more than the engine reads: no body
  std::string query = EnvValue("QUERY_STRING", s.maxQuery);

  TParameterParser().Parse(query);
  if (n == 0) return;

  // The body, zero-filled first so that a body shorter than announced ends
  // where it ends; read in pieces that the count argument can carry.
  std::string body(size_t(n), '\0');
  auto read = s.procs.ReadInput ? s.procs.ReadInput : &DefaultCgiReadInput;
  for (int32_t done = 0; done < n;) {
    int32_t piece = n - done < 32767 ? n - done : 32767;
    read(body.data() + done, int16_t(piece));
    done += piece;
  }
  body.resize(strnlen(body.data(), body.size()));
  TParameterParser().Parse(body);
}

int16_t CgiFindParameter(const ShortStr& name, char* buffer, int32_t maximum) {
  const TCgiNode* node = NodeOf(name);
  if (!node || node->value.empty()) {
    CopyToCallerBuffer({}, buffer, maximum);
    return -1;
  }
  if (LoadParameterRamText(name)) {
    RamTextReset();
    if (buffer && maximum > 0) {
      std::string_view text = RamTextView();
      CopyToCallerBuffer(text.substr(0, size_t(maximum)), buffer, maximum);
    }
    return 0;
  }
  CopyToCallerBuffer(node->value.view(), buffer, maximum);
  return 0;
}

uint8_t CgiGetParamName(int32_t index, char* buffer, int32_t maximum) {
  const std::vector<TCgiNode>& tree = Cgi().tree;
  if (index < 0 || index >= int32_t(tree.size())) return 0;
  std::vector<int32_t> pending{0};
  for (int32_t visited = 0; !pending.empty(); ++visited) {
    const TCgiNode& node = tree[size_t(pending.back())];
    pending.pop_back();
    if (visited == index) {
      CopyToCallerBuffer(node.name.view(), buffer, maximum);
      return 1;
    }
    if (node.right >= 0) pending.push_back(node.right);
    if (node.left >= 0) pending.push_back(node.left);
  }
  return 0;
}

ShortStr CgiGetParameter(const ShortStr& name) {
  const TCgiNode* node = NodeOf(name);
  if (IsTextName(name)) LoadParameterRamText(name);
  return node ? node->value : ShortStr();
}

int32_t CgiParameterCount() {
  return int32_t(Cgi().tree.size());
}

// Output ----------------------------------------------------------------------

void CgiWrite(const ShortStr& text) {
  Output(text);
}

void CgiWriteLn(const ShortStr& text) {
  Output(text);
  Output(ShortStr("\r\n"));
}

void CgiWriteHtml(const ShortStr& text) {
  // The apostrophe too: a value written into an attribute in single quotes
  // must not end it.
  for (int i = 1; i <= text.len(); ++i)
    Output(text.at(i) == '\'' ? ShortStr("&#39;") : CharToHtmlEntity(text.at(i)));
}

namespace {

struct TEntity {
  uint8_t code;
  const char* name;
};

// Character 162 has no name here: it takes the numeric form like every other
// character of 128 and above without a name.
constexpr TEntity kEntities[] = {
    {34, "quot"},    {38, "amp"},     {60, "lt"},      {62, "gt"},      {169, "copy"},
    {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},  {196, "Auml"},   {197, "Aring"},
    {198, "AElig"},  {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"},  {204, "Igrave"},
    {205, "Iacute"}, {206, "Icirc"},  {209, "Ntilde"}, {210, "Ograve"}, {211, "Oacute"},
    {212, "Ocirc"},  {214, "Ouml"},   {216, "Oslash"}, {217, "Ugrave"}, {218, "Uacute"},
    {219, "Ucirc"},  {220, "Uuml"},   {223, "szlig"},  {224, "agrave"}, {225, "aacute"},
    {226, "acirc"},  {228, "auml"},   {229, "aring"},  {230, "aelig"},  {232, "egrave"},
    {233, "eacute"}, {234, "ecirc"},  {236, "igrave"}, {237, "iacute"}, {238, "icirc"},
    {241, "ntilde"}, {242, "ograve"}, {243, "oacute"}, {244, "ocirc"},  {246, "ouml"},
    {248, "oslash"}, {249, "ugrave"}, {250, "uacute"}, {251, "ucirc"},  {252, "uuml"},
};

}  // namespace

ShortStr CharToHtmlEntity(uint8_t c) {
  for (const TEntity& e : kEntities)
    if (e.code == c) return ShortStr(std::string("&") + e.name + ";");
  if (c >= 128) return ShortStr("&#" + std::to_string(int(c)) + ";");
  ShortStr r;
  r += char(c);
  return r;
}

// Memo to HTML ----------------------------------------------------------------

namespace {

std::string BaseReference(std::string_view url) {
  size_t at = 0;
  for (int slashes = 0; at < url.size(); ++at)
    if (url[at] == '/' && ++slashes == 3) return std::string(url.substr(0, at + 1));
  return std::string(url) + "/";
}

std::string Upper(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = char(UpperCharGerman(uint8_t(c)));
  return r;
}

// Replaces the value of the attribute whose name starts at position at (in
// tag and its upper-cased copy): the "=", blanks, the value and its quotes
// become "=" and the new value in quotes. A quoted value (double or single
// quotes) runs to its closing quote, blanks included, so that no rest of it
// is left behind as a stray attribute.
void ReplaceAttribute(std::string& tag, std::string& upper, size_t at, size_t nameLength,
                      std::string_view value) {
  size_t from = at + nameLength;
  size_t i = from;
  while (i < tag.size() && tag[i] == ' ') ++i;
  if (i < tag.size() && tag[i] == '=') ++i;
  while (i < tag.size() && tag[i] == ' ') ++i;
  if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
    size_t close = tag.find(tag[i], i + 1);
    i = close == std::string::npos ? tag.size() : close + 1;
  } else {
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '"') ++i;
    if (i < tag.size() && tag[i] == '"') ++i;
  }
  std::string replacement = "=\"" + std::string(value) + "\"";
  tag.replace(from, i - from, replacement);
  upper.replace(from, i - from, Upper(replacement));
}

std::string AdjustTag(std::string tag, const ShortStr& imageSource, const ShortStr& background) {
  std::string upper = Upper(tag);
  if (upper.rfind("BODY", 0) == 0) {
    size_t text = upper.find("TEXT=");
    if (text != std::string::npos && upper.find("BGCOLOR=\"#000000\"") == std::string::npos)
      ReplaceAttribute(tag, upper, text, 4, "#000000");
    size_t back = upper.find("BACKGROUND");
    if (back != std::string::npos) ReplaceAttribute(tag, upper, back, 10, background.view());
  } else if (upper.rfind("IMG", 0) == 0) {
    size_t src = upper.find("SRC");
    if (src != std::string::npos) ReplaceAttribute(tag, upper, src, 3, imageSource.view());
  }
  return tag;
}

}  // namespace

int16_t MemoToHtmlFile(int h, int n, const ShortStr& fileName, const ShortStr& baseUrl,
                       const ShortStr&, const ShortStr& imageSource, const ShortStr& background) {
  TZemTable* t = Relation(h);
  if (!t) {
    ReportEngineError(kErrorTableNotOpen);
    return 1;
  }
  if (n < 1 || n > int(t->fields.size()) || t->Field(n).TypeCode() != kFieldMemo) {
    ReportEngineErrorArg(kErrorFieldNotFound, ShortStr(std::to_string(n)));
    return 1;
  }
  std::string html;
  int32_t block = MemoFieldBlock(*t, n);
  TLineNode* lines = nullptr;
  // A memo that cannot be read (its region not had) writes no file.
  if (block != 0 && !ReadMemo(h, block, lines) && MemoStatus() == kNetLockingError) {
    FreeLineList(lines);
    return kNetLockingError;
  }
  if (lines) {
    html = "<BASE HREF=\"" + BaseReference(baseUrl.view()) + "\">";
    std::string tag, raw;  // raw: the tag as it stands in the memo
    bool inTag = false;
    auto put = [&](char c) {
      if (!inTag) {
        if (c == '<') {
          inTag = true;
          tag.clear();
          raw.clear();
        } else {
          html += c;
        }
      } else if (c == '>') {
        html += "<" + AdjustTag(tag, imageSource, background) + ">";
        inTag = false;
      } else {
        raw += c;
        if (!(c == ' ' && tag.empty())) tag += c;
      }
    };
    for (const TLineNode* l = lines; l; l = l->next) {
      for (char c : LineNodeText(l)) put(c);
      if (l->endKind == kLineEndHard) {
        put('\r');
        put('\n');
      } else if (l->endKind == kLineEndWrapped) {
        put(' ');
      }
    }
    if (inTag) html += "<" + raw;  // a tag left open at the end stays as it was
    FreeLineList(lines);
  }
  if (html.size() > size_t(INT32_MAX)) return 1;
  return ReadOrWriteWholeFile(fileName, true, html.data(), int32_t(html.size())) == 0 ? 0 : 1;
}

void InitCgiUnit(LanguageContext& c) {
  c.cgi.procs.GetEnvVar = &DefaultCgiGetEnvVar;
  c.cgi.procs.WriteOutput = &DefaultCgiWriteOutput;
  c.cgi.procs.ReadInput = &DefaultCgiReadInput;
  c.cgi.tree.clear();
  c.zemutils.procs.CharToHtmlEntity = &CharToHtmlEntity;
}

}  // namespace zem
