// Form files made field by field for the tests, in any body version, from
// the layout the program's readers must understand: formats, custom colours,
// grid, pages with their element records and the bound form's extras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picbytes.h"

namespace cvn::test {

inline void PutString(Bytes& b, const std::string& text) {
  Put16(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

struct ElementSpec {
  int16_t tag = -3;
  std::string name;
  std::string second;
  int16_t flags = 0;
  int16_t style = -1;
  int16_t left = 10, top = 20, right = 110, bottom = 60;
  int16_t frame = 0;
  uint32_t color = 0x00FF0000;
  int16_t format = 0;
  uint8_t eventsOff = 0;
  Bytes tail;  // the class's own part
};

struct PageSpec {
  int16_t type = 0;
  std::string name;
  int16_t width = 1000, height = 700;
  uint32_t color = 0xC0C0C0;
  int16_t layout = 0, spacing = 40;
  std::string condition;
  uint8_t flag = 0;
  std::string group;  // type 1 only
  std::vector<ElementSpec> elements;
  int16_t elementCount = -1;  // -1: the number of elements
};

struct ExtrasSpec {
  bool pageTabs = false;
  int32_t tabBarFormat = 0;
  int16_t alternatePage = -1;
  std::string texts[7];  // condition, message, activate, close, edit start, before, after save
  Bytes filters;         // the three filter records; empty: all three off
};

struct FormSpec {
  int32_t version = 43;
  int16_t formatCount = 1;
  uint32_t customColor = 0x123456;
  int16_t grid[6] = {1, 20, 3, 40, 5, 0};
  std::vector<PageSpec> pages;
  ExtrasSpec extras;
  bool withExtras = true;
};

// A format of the version: the 97-byte record from 18 on, the 54-byte font
// record before. Format i has number 10 + i, name "Fmt<i>", height -35 - i.
inline void PutFormat(Bytes& b, int32_t version, int i) {
  if (version >= 18) {
    Put16(b, uint32_t(10 + i));
    std::string name = "Fmt" + std::to_string(i);
    name.resize(41, '\0');
    b.insert(b.end(), name.begin(), name.end());
  }
  Put16(b, uint32_t(-35 - i));  // height
  for (int k = 0; k < 3; k++) Put16(b, 0);
  Put16(b, 400);  // weight
  for (int k = 0; k < 8; k++) b.push_back(0);
  std::string face = "Arial";
  face.resize(32, '\0');
  b.insert(b.end(), face.begin(), face.end());
  Put32(b, uint32_t(i));  // colour
}

inline void PutElement(Bytes& b, int32_t v, const ElementSpec& e) {
  Put16(b, uint32_t(e.tag));
  if (v >= 20) PutString(b, e.name);
  if (v >= 23) PutString(b, e.second);
  if (v >= 20) Put16(b, uint32_t(e.flags));
  Put16(b, uint32_t(e.style));
  Put16(b, uint32_t(e.left)), Put16(b, uint32_t(e.top)), Put16(b, uint32_t(e.right)),
      Put16(b, uint32_t(e.bottom));
  Put16(b, uint32_t(e.frame));
  Put32(b, e.color);
  Put16(b, uint32_t(e.format));
  if (v >= 35) b.push_back(e.eventsOff);
  Append(b, e.tail);
}

inline void PutExtras(Bytes& b, int32_t v, const ExtrasSpec& x) {
  if (v >= 21) Put16(b, x.pageTabs ? 1 : 0);
  if (v >= 43) Put32(b, uint32_t(x.tabBarFormat));
  if (v >= 20) Put16(b, uint32_t(x.alternatePage));
  if (v >= 16) PutString(b, x.texts[0]), PutString(b, x.texts[1]);
  if (v >= 24) PutString(b, x.texts[2]), PutString(b, x.texts[3]);
  if (v >= 20) PutString(b, x.texts[4]);
  if (v >= 16) PutString(b, x.texts[5]);
  if (v >= 26) PutString(b, x.texts[6]);
  if (!x.filters.empty()) {
    Append(b, x.filters);
  } else {
    for (int from : {13, 14, 15})
      if (v >= from) Put16(b, 0xFFFF);
  }
}

inline Bytes MakeBody(const FormSpec& f) {
  int32_t v = f.version;
  Bytes b;
  Put16(b, uint32_t(f.formatCount));
  for (int i = 0; i < f.formatCount; i++) PutFormat(b, v, i);
  if (v >= 36)
    for (int i = 0; i < 16; i++) Put32(b, f.customColor + uint32_t(i));
  if (v >= 22)
    for (int16_t g : f.grid) Put16(b, uint32_t(g));
  Put16(b, uint32_t(f.pages.size()));
  for (const PageSpec& p : f.pages) {
    if (v >= 10) Put16(b, uint32_t(p.type));
    if (v >= 20) PutString(b, p.name);
    Put16(b, uint32_t(p.width)), Put16(b, uint32_t(p.height));
    Put32(b, p.color);
    if (v >= 21) Put16(b, uint32_t(p.layout)), Put16(b, uint32_t(p.spacing));
    if (v >= 25) PutString(b, p.condition);
    if (v >= 35) b.push_back(p.flag);
    if (p.type == 1) PutString(b, p.group);
    Put16(b, uint32_t(p.elementCount >= 0 ? p.elementCount : int16_t(p.elements.size())));
    for (const ElementSpec& e : p.elements) PutElement(b, v, e);
  }
  if (f.withExtras) PutExtras(b, v, f.extras);
  return b;
}

inline Bytes MakeFormFile(const FormSpec& f) {
  Bytes b = {'W', 'Z', 'E', 'M', 'M', 'S'};
  Put16(b, uint32_t(f.version));
  Append(b, MakeBody(f));
  return b;
}

// Class tails.
inline Bytes LabelTail(const std::string& text, uint8_t alignment = 0, uint8_t lines = 1) {
  Bytes b = {alignment, lines};
  PutString(b, text);
  return b;
}

}  // namespace cvn::test
