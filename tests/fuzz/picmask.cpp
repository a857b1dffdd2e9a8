// Picture masks of input fields, as form files carry them: the input is a
// picture, a line feed and a text. Parsing and matching stay bounded; a
// picture that parses gives an answer for every text, and an empty text fits
// every picture that parses.
#include <cstdlib>
#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/krlib/krpicval.h"

using namespace zem::fuzz;
using cvn::MatchPicture;
using cvn::TPictureResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string picture = input.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  picture = picture.c_str();  // the parts are zero-terminated texts
  text = text.c_str();
  TPictureResult result = MatchPicture(picture.c_str(), text.c_str());
  bool valid = cvn::IsValidPicture(picture.c_str());
  if (valid != (result != TPictureResult::BadPicture)) {
    std::cerr << "the picture check and the match disagree\n";
    std::abort();
  }
  if (valid && MatchPicture(picture.c_str(), "") != TPictureResult::Match) {
    std::cerr << "an empty text does not fit\n";
    std::abort();
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("digits", "###\n123");
  seeds.Add("groups", "{Ja,Nein}[-*3#]\nnein-123");
  seeds.Add("repeat", "*{&[;*]}*2#\nAB*C12");
  seeds.Add("money", "[+,-]*#[.##]\n-12.50");
  seeds.Add("faulty", "{[#}\n1");
}
