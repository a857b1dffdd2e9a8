// CGI parameters and HTML helpers. When the host runs as a CGI program the
// request's parameters ("QUERY_STRING", and a POST body of "CONTENT_LENGTH"
// bytes on standard input) are decoded into a parameter tree; long values and
// the values of "TEXT*" parameters are also kept in full as named RAM texts.
// Output goes through the host's WriteOutput procedure. A memo field can be
// written as an HTML file with a base reference and adjusted BODY and IMG
// attributes.
//
// Input limits (the request is outside input): the query string at most
// maxQuery bytes (a longer one is cut), other environment values at most 255
// characters; a body of at most maxBody bytes (a larger CONTENT_LENGTH reads
// no body); at most kMaxCgiParameters parameters (the rest are ignored); names
// cut at 255 characters, values kept in full up to the RAM text's 65534. The
// named RAM texts that parameters make are their own: a parameter never
// replaces or clears a copy that a program saved under its name.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

struct LanguageContext;

// The host's CGI procedures. The defaults use the process environment,
// standard input and standard output; the host's procedure record replaces
// them, tests replace them with fakes.
struct TCgiProcs {
  // Copies the variable's value into buffer (at most size characters and a
  // zero; a longer value is cut); answers a number above 0 when it is set
  // (its length up to 32767), 0 or less when it is missing.
  int16_t (*GetEnvVar)(const char* name, char* buffer, int32_t size) = nullptr;
  // Writes the zero-terminated text; the result is ignored.
  int16_t (*WriteOutput)(const char* text) = nullptr;
  // Fills buffer with count characters of the request body; the result is
  // ignored (the engine zero-fills the buffer first, so a short body ends the
  // text where it ends).
  int16_t (*ReadInput)(char* buffer, int16_t count) = nullptr;
};

int16_t DefaultCgiGetEnvVar(const char* name, char* buffer, int32_t size);
int16_t DefaultCgiWriteOutput(const char* text);
int16_t DefaultCgiReadInput(char* buffer, int16_t count);

inline constexpr int32_t kDefaultCgiMaxBody = 16 << 20;
inline constexpr int32_t kDefaultCgiMaxQuery = 1 << 20;
inline constexpr int32_t kMaxCgiParameters = 4096;

struct TCgiNode {
  ShortStr name;
  ShortStr value;     // the first 255 characters
  int32_t left = -1;  // node indexes; -1 none
  int32_t right = -1;
};

struct CgiState {
  TCgiProcs procs;
  // Settings: the largest body read, the buffer handed to GetEnvVar for the
  // query string.
  int32_t maxBody = kDefaultCgiMaxBody;
  int32_t maxQuery = kDefaultCgiMaxQuery;
  // The parameter tree, ordered by the engine's name comparison; node 0 is
  // the root and the nodes stand in the order they were read.
  std::vector<TCgiNode> tree;
};

// Start-up: default procedures, empty tree, and this unit's procedures for the
// lower layers.
void InitCgiUnit(LanguageContext& c);

// Frees the tree and the named RAM texts of the last parameters, then reads
// the parameters: the query string first, then the POST body (a name keeps its
// first value).
void CgiInitParameters();
// Copies the value (or, when it is not empty, the named RAM text of the name,
// so values of more than 255 characters arrive in full) into buffer, at most
// maximum characters and a zero. 0, or -1 (an empty text) when the value is
// empty or the name is unknown.
int16_t CgiFindParameter(const ShortStr& name, char* buffer, int32_t maximum);
// The name of parameter index (0-based, pre-order over the tree: node, left,
// right); 1, or 0 when the index is outside.
uint8_t CgiGetParamName(int32_t index, char* buffer, int32_t maximum);
// The value (at most 255 characters; empty when unknown). For a "TEXT*" name
// its named RAM text also replaces the RAM text.
ShortStr CgiGetParameter(const ShortStr& name);
int32_t CgiParameterCount();

void CgiWrite(const ShortStr& text);
void CgiWriteLn(const ShortStr& text);
// One WriteOutput per character, in its HTML form.
void CgiWriteHtml(const ShortStr& text);

// The HTML form of one character (at most 10 characters): "&name;" for the
// characters of the entity table, "&#code;" for any other code of 128 or
// above, the character itself below 128.
ShortStr CharToHtmlEntity(uint8_t c);

// Writes the memo of field n of relation h's current record as an HTML file:
// a BASE tag with the base URL up to its third "/", then the memo's text with
// the TEXT and BACKGROUND attributes of BODY tags and the SRC of IMG tags
// replaced. An empty memo gives an empty file. 0, or 1 when the file cannot
// be written (also, with error 88 or 83, for a relation that is not open or a
// field that is no memo), or 110 when the memo cannot be read without its
// region (no file is written).
int16_t MemoToHtmlFile(int h, int n, const ShortStr& fileName, const ShortStr& baseUrl,
                       const ShortStr& ignored, const ShortStr& imageSource,
                       const ShortStr& background);

}  // namespace zem
