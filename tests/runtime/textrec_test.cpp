// The stored tails of the text and decoration elements in the versions that
// changed them.
#include "runtime/forms/textrec.h"

#include <gtest/gtest.h>

#include <string>

#include "picbytes.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;
using test::Put16;
using test::Put32;

// Stores a 16-bit byte count and then the characters without a closing zero, so "Name" takes 2 + 4
// = 6 bytes.
void PutString(Bytes& b, const std::string& text) {
  Put16(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

// A null pointer becomes the visible text "(null)", so it can't be mistaken for an empty formula
// and no std::string is built from null.
std::string Text(const char* text) {
  return text ? text : "(null)";
}

TEST(TextRecordsTest, FormulaKindArrivesWithVersion28) {
  struct Case {
    int32_t version;
    Bytes bytes;
    int16_t kind, mode;
    std::string formula;
  };
  // The single number here is the mode; version 27 holds no kind, and the table below expects 6
  // for it.
  Bytes v27;
  Put16(v27, 1), PutString(v27, "Name");
  Bytes v28;
  Put16(v28, 1), Put16(v28, 1), PutString(v28, "Name");
  Bytes noFormula;
  Put16(noFormula, 6), Put16(noFormula, 0);
  const Case cases[] = {
      {27, v27, 6, 1, "Name"},
      {28, v28, 1, 1, "Name"},
      {43, noFormula, 6, 0, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes b = c.bytes;
    // Two further bytes follow the tail, so a read that goes too far moves the position past the
    // expected end: 8 bytes for v27, 10 for v28, 4 for noFormula.
    Put16(b, 0x7777);
    MemStream s(b);
    TFormulaTail tail;
    tail.Read(s, c.version);
    ASSERT_EQ(s.Status, 0);
    EXPECT_EQ(tail.Kind, c.kind);
    EXPECT_EQ(tail.Mode, c.mode);
    EXPECT_EQ(Text(tail.Formula), c.formula);
    EXPECT_EQ(s.GetPos(), int32_t(c.bytes.size()));
  }
  // Mode 0 writes no string, even when a formula is held.
  TFormulaTail tail;
  tail.Formula = new char[4]{'a', 'b', 'c', 0};
  MemStream out;
  tail.Write(out);
  EXPECT_EQ(out.Contents(), (Bytes{6, 0, 0, 0}));
  // The copy must hold the same text in a buffer of its own.
  TFormulaTail copy(tail);
  EXPECT_NE(copy.Formula, tail.Formula);
  EXPECT_EQ(Text(copy.Formula), "abc");
}

TEST(TextRecordsTest, ReferenceLinkBeforeAndAfterVersion34) {
  Bytes v33;
  // Before version 34 two strings are stored: the first becomes the action text with kind 2, the
  // second is read past and dropped.
  PutString(v33, "Adresse"), PutString(v33, "verworfen");
  Bytes v34;
  Put32(v34, 1), PutString(v34, "ZeigeKunde");
  struct Case {
    int32_t version;
    Bytes bytes;
    int32_t kind;
    std::string text;
  } cases[] = {{33, v33, 2, "Adresse"}, {34, v34, 1, "ZeigeKunde"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    MemStream s(c.bytes);
    TkrAction action(1, "alt");
    ReadReferenceLink(s, c.version, action);
    ASSERT_EQ(s.Status, 0);
    EXPECT_EQ(s.GetPos(), int32_t(c.bytes.size()));
    EXPECT_EQ(action.Kind, c.kind);
    EXPECT_EQ(std::string(action.ActionText.c_str()), c.text);
    MemStream out;
    action.Write(out);
    // Written in one form whichever version was read: a 4-byte kind, a 2-byte length and the text,
    // so "Adresse" gives 13 bytes.
    EXPECT_EQ(out.Contents().size(), 4 + 2 + c.text.size());
  }
}

TEST(TextRecordsTest, LinePositionOutsideItsRangeReadsAsZero) {
  for (int16_t position : {-1, 0, 1, 2, 3}) {
    Bytes b;
    Put16(b, uint16_t(position)), Put16(b, 1), Put16(b, 5);
    MemStream s(b);
    TLineTail line;
    line.Read(s);
    // Positions -1 and 3 fall back to 0, while the two values after them are still read from their
    // own places.
    EXPECT_EQ(line.Position, position >= 0 && position <= 2 ? position : 0);
    EXPECT_EQ(line.Thickness, 1);
    EXPECT_EQ(line.Orientation, 5);
  }
}

}  // namespace
}  // namespace cvn
