// cvndde: a shell's client of the program's DDE service (the local stand-in
// of platform/dde). It opens one conversation with a topic (the name of an
// open data window) and carries out one transaction:
//
//   cvndde [-s service] topic request item
//   cvndde [-s service] topic execute text
//   cvndde [-s service] topic poke item data
//   cvndde [-s service] topic advise item [count]
//
// The service is "CVN" unless given. Texts are taken and printed in the
// terminal's UTF-8 and travel as CP1252. A request prints the item's text,
// advise prints the item's text on every change (count times, or until the
// conversation ends). Exit code 0 when the transaction was done, 1 when the
// server refused it or gave no data, 2 on a time-out, 3 when no
// conversation came about, 4 on wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/dde.h"

namespace {

using zem::platform::Cp1252ToUtf8;
using zem::platform::Utf8ToCp1252;

int Usage() {
  std::fprintf(stderr,
               "usage: cvndde [-s service] topic request item\n"
               "       cvndde [-s service] topic execute text\n"
               "       cvndde [-s service] topic poke item data\n"
               "       cvndde [-s service] topic advise item [count]\n");
  return 4;
}

std::string Text(const std::string& data) {
  size_t end = data.find('\0');
  return Cp1252ToUtf8(end == std::string::npos ? data : data.substr(0, end));
}

int Failure(const zem::dde::Client& client, const char* what) {
  if (client.LastError() == zem::dde::ClientError::TimedOut) {
    std::fprintf(stderr, "cvndde: %s: no answer in time\n", what);
    return 2;
  }
  if (client.LastError() == zem::dde::ClientError::Broken) {
    std::fprintf(stderr, "cvndde: %s: the conversation ended\n", what);
    return 3;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = "CVN";
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
    service = argv[i + 1];
    i += 2;
  }
  if (argc - i < 3) return Usage();
  std::string topic = Utf8ToCp1252(argv[i]);
  std::string verb = argv[i + 1];
  std::string first = Utf8ToCp1252(argv[i + 2]);

  zem::dde::Client client;
  if (!client.Connect(service, topic)) {
    std::fprintf(stderr, "cvndde: no conversation with %s|%s\n", service.c_str(), argv[i]);
    return 3;
  }
  if (verb == "request" && argc - i == 3) {
    std::optional<std::string> data = client.Request(first);
    if (!data) {
      int code = Failure(client, "request");
      if (code == 1) std::fprintf(stderr, "cvndde: no data for %s\n", argv[i + 2]);
      return code;
    }
    std::printf("%s\n", Text(*data).c_str());
    return 0;
  }
  if (verb == "execute" && argc - i == 3) {
    std::string refusal;
    if (client.Execute(first + '\0', zem::dde::kExecuteTimeout, &refusal)) return 0;
    int code = Failure(client, "execute");
    if (code == 1)
      std::fprintf(stderr, "cvndde: not executed%s%s\n", refusal.empty() ? "" : ": ",
                   Cp1252ToUtf8(refusal).c_str());
    return code;
  }
  if (verb == "poke" && argc - i == 4) {
    if (client.Poke(first, zem::dde::kFormatText, Utf8ToCp1252(argv[i + 3]) + '\0')) return 0;
    int code = Failure(client, "poke");
    if (code == 1) std::fprintf(stderr, "cvndde: poke refused\n");
    return code;
  }
  if (verb == "advise" && (argc - i == 3 || argc - i == 4)) {
    long count = argc - i == 4 ? std::strtol(argv[i + 3], nullptr, 10) : -1;
    if (!client.StartAdvise(first)) {
      int code = Failure(client, "advise");
      if (code == 1) std::fprintf(stderr, "cvndde: no advise link for %s\n", argv[i + 2]);
      return code;
    }
    std::fflush(stdout);
    for (long n = 0; count < 0 || n < count; ++n) {
      std::optional<zem::dde::AdviseData> data;
      while (!(data = client.NextAdvise(60000)) && client.Connected()) {
      }
      if (!data) return 3;
      std::printf("%s\n", Text(data->data).c_str());
      std::fflush(stdout);
    }
    client.StopAdvise(first);
    return 0;
  }
  return Usage();
}
