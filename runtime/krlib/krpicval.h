// Picture masks: the validity test of an input text against a picture, as the
// field checks and the input controls use it. No automatic filling.
//
//   #   a digit                 ?   a letter
//   &   a letter (upper case)   !   any character (upper case)
//   @   any character           ;c  the character c itself
//   *e  e any number of times   *ne e exactly n times
//   [ ] an optional part        { } a group
//   ,   separates alternatives (at the top level or inside [ ] and { })
//   any other character stands for itself (letters in either case).
#pragma once

namespace cvn {

enum class TPictureResult {
  Match,       // the whole text fits the picture
  NoMatch,     // it does not
  BadPicture,  // the picture is faulty: unbalanced brackets, a lone ';' or '*',
               // nesting deeper than 64,
               // more than 255 characters
};

// Pictures and texts hold at most 255 characters: a longer picture is faulty,
// a longer text does not match. An empty text matches every picture (the field's other rules decide
// about empty values); so does every text when the picture is empty.
TPictureResult MatchPicture(const char* picture, const char* text);

// True when the picture parses.
bool IsValidPicture(const char* picture);

}  // namespace cvn
