/*
 * Exercises the byte stack that carries arguments and results, and the argument block built from
 * it for a call. Values are pushed in the order result slot, object id, parameters; `GetUserStack`
 * then reads a letter string and fills the block with pointers into the stack without popping
 * anything. The caller therefore has to cut the stack back itself once it is done with the block.
 * The remaining tests fix the byte size of each entry, the capacity limit and the rule that a
 * refused operation leaves the stack as it was.
 */
#include "engine/language/vellexec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/print_shortstr.h"
#include "engine/base/common.h"
#include "engine/context.h"

namespace zem {
namespace {

// Entries are packed without padding, so a double may follow a two-byte value at an unaligned
// address. Copying the bytes avoids reading through a misaligned pointer.
double RealAt(const void* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
int32_t IntAt(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int16_t SmallAt(const void* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

class VellStackTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  TStack& S() { return VellStack(); }
};

TEST_F(VellStackTest, EntriesComeBackAsPushed) {
  S().PushSmallInt(-7);
  S().PushInteger(123456789);
  S().PushReal(2.5);
  std::string long255(255, 'x');
  S().PushText(ShortStr(long255));
  S().PushText(ShortStr(""));
  // A short text takes 260 bytes whatever its length: 255 characters, a zero and a four-byte size
  // word. The sum here is 534.
  EXPECT_EQ(S().Used(), 2 + 4 + 8 + 260 + 260);
  EXPECT_EQ(S().PopText(), "");
  EXPECT_EQ(S().PopText(), long255);
  EXPECT_EQ(S().PopReal(), 2.5);
  EXPECT_EQ(S().PopInteger(), 123456789);
  EXPECT_EQ(S().PopSmallInt(), -7);
  EXPECT_EQ(S().Used(), 0);
}

TEST_F(VellStackTest, TextOf255CharactersArrivesZeroTerminated) {
  std::string long255(255, 'y');
  S().PushText(ShortStr(long255));
  ZemArgBlock block;
  S().PushReal(0);  // object id pushed after the result slot
  S().GetUserStack(ShortStr("S"), block);
  EXPECT_EQ(block[0].type, 'S');
  EXPECT_EQ(std::strlen(static_cast<const char*>(block[0].value)), 255u);
}

TEST_F(VellStackTest, NoParametersAndNoResult) {
  S().PushReal(42);  // object id
  ZemArgBlock block;
  S().GetUserStack(ShortStr("X"), block);
  // With X as the result letter, entry 0 stays blank and null, but the object id still goes to
  // entry 1.
  EXPECT_EQ(block[0].type, ' ');
  EXPECT_EQ(block[0].value, nullptr);
  EXPECT_EQ(block[1].type, 'R');
  EXPECT_EQ(block[1].mode, ' ');
  EXPECT_EQ(block[1].value, S().Base());
  EXPECT_EQ(RealAt(block[1].value), 42);
  for (int i = 2; i < ZEM_ARG_BLOCK_ENTRIES; ++i) EXPECT_EQ(block[i].value, nullptr) << i;
  EXPECT_EQ(S().Used(), 8);  // nothing popped
}

TEST_F(VellStackTest, BlockOfAFullCall) {
  // Result int32; parameters: by-reference double (variable 17), by-value
  // text, by-reference int32 (variable 3), by-value object.
  uint8_t* saved = S().Top();
  S().PushInteger(0);
  S().PushReal(5);
  S().PushSmallInt(17);
  S().PushReal(1.25);
  S().PushText(ShortStr("abc"));
  S().PushSmallInt(3);
  S().PushInteger(-9);
  S().PushReal(77);
  ZemArgBlock block;
  // The letters are the result I, then the pairs "VR", " S", "VI" and " O". The object id has no
  // letter of its own and is placed in entry 1, so the first parameter is entry 2.
  S().GetUserStack(ShortStr("IVR SVI O"), block);
  struct Want {
    // An object parameter, letter O, shows up in the block as R because it is passed as a double.
    char mode, type;
  } want[] = {{' ', 'I'}, {' ', 'R'}, {'V', 'R'}, {' ', 'S'}, {'V', 'I'}, {' ', 'R'}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(block[i].mode, want[i].mode) << i;
    EXPECT_EQ(block[i].type, want[i].type) << i;
  }
  EXPECT_EQ(block[0].value, saved);
  EXPECT_EQ(IntAt(block[0].value), 0);
  EXPECT_EQ(RealAt(block[1].value), 5);
  EXPECT_EQ(RealAt(block[2].value), 1.25);
  // For a by-reference parameter the variable number was pushed just before the value, so it lies
  // in the two bytes below it.
  EXPECT_EQ(SmallAt(static_cast<uint8_t*>(block[2].value) - 2), 17);
  EXPECT_STREQ(static_cast<const char*>(block[3].value), "abc");
  EXPECT_EQ(IntAt(block[4].value), -9);
  EXPECT_EQ(SmallAt(static_cast<uint8_t*>(block[4].value) - 2), 3);
  EXPECT_EQ(RealAt(block[5].value), 77);
  EXPECT_EQ(block[6].value, nullptr);
  // Cutting back to the top saved before the first push drops the result slot together with the
  // arguments.
  S().CutBack(saved);
  EXPECT_EQ(S().Used(), 0);
}

TEST_F(VellStackTest, OverflowAtTheLimit) {
  // 252 texts of 260 bytes make 65520, and one more would go past the limit. Three integers then
  // bring it to 65532.
  for (int i = 0; i < 252; ++i) S().PushText(ShortStr("t"));
  EXPECT_EQ(S().Used(), 65520);
  EXPECT_THROW(S().PushText(ShortStr("t")), EVellStackOverflow);
  EXPECT_EQ(S().Used(), 65520);  // no half entry left behind
  S().PushInteger(1);
  S().PushInteger(2);
  S().PushInteger(3);
  EXPECT_THROW(S().PushInteger(4), EVellStackOverflow);  // 65532 + 4 reaches the capacity
  try {
    S().PushReal(0);
  } catch (const EVellStackError& e) {
    EXPECT_STREQ(e.what(), "Vell Stack Overflow");
  }
}

TEST_F(VellStackTest, MisuseRaisesAndLeavesTheStackWhole) {
  EXPECT_THROW(S().PopReal(), EVellStackUnderflow);
  S().PushSmallInt(1);
  // Two bytes are in use and an integer needs four, so the pop is refused instead of reading below
  // the base.
  EXPECT_THROW(S().PopInteger(), EVellStackUnderflow);
  S().PushInteger(1000);  // not a text: its size word reaches below the stack
  EXPECT_THROW(S().PopText(), EVellStackUnderflow);
  // The refused pops took nothing: two bytes of the small integer and four of the integer remain.
  EXPECT_EQ(S().Used(), 6);

  ZemArgBlock block;
  EXPECT_THROW(S().GetUserStack(ShortStr("R S"), block), EVellStackUnderflow);
  EXPECT_THROW(S().GetUserStack(ShortStr("R Q"), block), EAssertionFailed);
  EXPECT_THROW(S().GetUserStack(ShortStr("X" + std::string(38, 'I')), block), EAssertionFailed);
  // The new top must lie between the base and the current top; one byte beyond either end is
  // refused.
  EXPECT_THROW(S().CutBack(S().Top() + 1), EAssertionFailed);
  EXPECT_THROW(S().CutBack(S().Base() - 1), EAssertionFailed);
  EXPECT_EQ(S().Used(), 6);
}

TEST_F(VellStackTest, TextLines) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, uint8_t>> lines;
    std::string text;
  } cases[] = {
      {"hard, wrapped, none",
       {{"ab", kLineEndHard}, {"cd", kLineEndWrapped}, {"ef", kLineEndNone}},
       "ab\r\ncd ef"},
      {"empty list", {}, ""},
  };
  for (const Case& c : cases) {
    TLineNode* list = nullptr;
    for (auto& [text, kind] : c.lines) AppendLineNode(list, text, kind);
    S().PushTextLines(list);
    FreeLineList(list);
    EXPECT_EQ(S().Used(), 260) << c.name;
    EXPECT_EQ(S().PopText(), c.text) << c.name;
  }
  // A long text keeps its size; the lines that do not fit are dropped.
  TLineNode* list = nullptr;
  // These lines add no separator, so only whole lines of 250 characters count: 262 × 250 = 65500,
  // and another line would pass the capacity.
  for (int i = 0; i < 300; ++i) AppendLineNode(list, std::string(250, char('a' + i % 26)), 2);
  S().PushTextLines(list);
  EXPECT_EQ(S().Used(), 4 + 65500 + 1);  // 262 lines, the zero, the size word
  ZemArgBlock block;
  S().PushReal(0);
  S().GetUserStack(ShortStr("S"), block);
  EXPECT_EQ(std::strlen(static_cast<const char*>(block[0].value)), 65500u);
  S().CutBack(S().Base());
  for (int i = 0; i < 5; ++i) S().PushReal(i);
  // With 40 bytes in use, 262 lines would need 40 + 65500 + 5 = 65545 bytes, which is too many, so
  // 261 lines or 65250 characters are kept.
  S().PushTextLines(list);  // 40 bytes in use: one line less fits
  EXPECT_EQ(S().Used(), 40 + 65250 + 1 + 4);
  FreeLineList(list);
}

}  // namespace
}  // namespace zem
