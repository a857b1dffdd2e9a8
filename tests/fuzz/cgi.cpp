// CGI parameters: the query string, CONTENT_LENGTH and the request body come
// from the input; every parameter is then read back by index and by name.
#include "engine/language/cgi.h"

#include <cstring>
#include <map>

#include "engine/base/common.h"
#include "engine/context.h"
#include "fuzz/fuzz_support.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

// The callbacks are plain function pointers, so the data they serve lives here. The position at
// counts body bytes already handed out and stays within body.size(), so the subtraction in
// ReadInput cannot wrap.
struct Request {
  std::map<std::string, std::string> env;
  std::string body;
  size_t at = 0;
} request;

int16_t GetEnvVar(const char* name, char* buffer, int32_t size) {
  auto it = request.env.find(name);
  if (it == request.env.end()) return 0;
  CopyToCallerBuffer(it->second, buffer, size);
  return int16_t(std::min<size_t>(it->second.size(), size_t(size)));
}
int16_t ReadInput(char* buffer, int16_t count) {
  // A negative count is taken as 0, and a spent body gives 0 bytes even when CONTENT_LENGTH
  // promises more.
  size_t n = std::min(size_t(std::max<int16_t>(count, 0)), request.body.size() - request.at);
  std::memcpy(buffer, request.body.data() + request.at, n);
  request.at += n;
  return int16_t(n);
}
int16_t WriteOutput(const char*) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineContext();
  Ctx().cgi.procs = {&GetEnvVar, &WriteOutput, &ReadInput};
  auto parts = SplitParts(data, size, 3);
  // Rewinds at along with the rest; a position left from a longer body could lie beyond the new
  // one.
  request = Request();
  // An empty part leaves its variable unset, so GetEnvVar returns 0 for it.
  if (!parts[0].empty()) request.env["QUERY_STRING"] = std::string(parts[0]);
  if (!parts[1].empty()) request.env["CONTENT_LENGTH"] = std::string(parts[1]);
  request.body = std::string(parts[2]);
  CgiInitParameters();
  char name[300], value[70000];
  for (int32_t i = 0; CgiGetParamName(i, name, int32_t(sizeof name) - 1); ++i) {
    CgiFindParameter(ShortStr(name), value, int32_t(sizeof value) - 1);
    CgiGetParameter(ShortStr(name));
  }
  CgiParameterCount();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  const std::string longText = "TEXT1=" + std::string(600, 'x');
  seeds.Add("query", JoinParts({"name=M%FCller&ort=K%C3%B6ln+Mitte&a=1&a=2&leer=&x", "", ""}));
  // CONTENT_LENGTH matches the body: 606 bytes of longText plus 8 for the second parameter make
  // 614. The last escape is cut short after one digit.
  seeds.Add("post",
            JoinParts({"seite=3", std::to_string(longText.size() + 8), longText + "&b=%41%4"}));
}
