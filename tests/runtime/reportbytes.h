// Report files made by hand, field by field as each version stores them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "formbytes.h"

namespace cvn::test {

struct ReportSpec {
  int32_t version = 43;
  std::string description = "Kundenliste";
  int16_t paperCode = 9;
  int32_t width = 2100, height = 2970;
  int16_t orientation = 1;
  int32_t margins[4] = {100, 150, 200, 250};
  int16_t columns = 2;
  int32_t gaps[2] = {30, 40};
  int16_t order = 1;
  std::string sortName = "NAME";
  std::string selection = "Ort = \"Husum\"";
  Bytes picture = {0, 4, 0, 'b', '.', 'b', 'm'};  // linked "b.bm"
  uint32_t color = 0x00EEDDCC;
  std::vector<std::pair<std::string, char>> variables = {{"Summe", 'R'}, {"Text", 'S'}};
  FormSpec form;
};

// The sections of a report in their stored order: page header, report
// header, a group pair, detail, report footer, page footer (version 38 on);
// before 38 the positional order report header, page header, groups,
// detail, page footer, report footer.
inline std::vector<PageSpec> ReportSections(int32_t version) {
  auto section = [](int16_t type, int16_t height, const char* text) {
    PageSpec p{.type = type, .width = 1700, .height = height, .color = 0xFFFFFF};
    if (type == 1) p.group = "Ort";
    p.elements = {{.tag = -3, .tail = LabelTail(text)}};
    return p;
  };
  if (version >= 38)
    return {section(4, 0, "ph"),  section(3, 200, "rh"), section(1, 100, "gh"),
            section(0, 300, "d"), section(1, 100, "gf"), section(2, 200, "rf"),
            section(5, 50, "pf")};
  return {section(0, 200, "rh"), section(0, 0, "ph"),  section(1, 100, "gh"), section(0, 300, "d"),
          section(1, 100, "gf"), section(0, 50, "pf"), section(0, 200, "rf")};
}

inline Bytes MakeReportFile(const ReportSpec& r) {
  const int32_t v = r.version;
  Bytes b = {'W', 'Z', 'E', 'M', 'R', 'P'};
  Put16(b, uint32_t(v));
  auto measure = [&](int32_t value) {
    if (v >= 39)
      Put32(b, uint32_t(value));
    else
      Put16(b, uint32_t(value));
  };
  if (v > 28) PutString(b, r.description);
  if (v >= 21) {
    Put16(b, uint32_t(r.paperCode));
    measure(r.width), measure(r.height);
    Put16(b, uint32_t(r.orientation));
  }
  for (int32_t m : r.margins) measure(m);
  Put16(b, uint32_t(r.columns));
  measure(r.gaps[0]), measure(r.gaps[1]);
  if (v >= 40) Put16(b, uint32_t(r.order));
  PutString(b, r.sortName);
  PutString(b, r.selection);
  if (v > 29) Append(b, r.picture);
  if (v > 40) Put32(b, r.color);
  if (v > 20) {
    Put16(b, uint32_t(r.variables.size()));
    for (const auto& [name, type] : r.variables) PutString(b, name), b.push_back(uint8_t(type));
  }
  FormSpec form = r.form;
  form.version = v;
  if (form.pages.empty()) form.pages = ReportSections(v);
  Append(b, MakeBody(form));
  return b;
}

}  // namespace cvn::test
