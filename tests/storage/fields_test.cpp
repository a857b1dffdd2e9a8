/*
 * These tests pin how field values are laid out in a table record, stored, read back, parsed from
 * text and formatted as text. Each test has MakeTable build a small table from field specs, then
 * calls the storage functions on its recordBuffer and compares raw bytes, results or both. Fields
 * are numbered from 1. Reading and writing nullable fields also goes through flags in the engine
 * context, so the order of put and get calls matters there.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/datum.h"
#include "engine/context.h"
#include "engine/storage/zemtable.h"
#include "platform/codepage.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;

// The engine context outlives a single test, so it is reset before each one. Otherwise a null flag
// set by one test could change what the next test's put stores.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

// Renders n bytes as two-digit upper-case hex with single spaces between them, so that a mismatch
// shows the stored bytes directly. Zero bytes give an empty string.
std::string Bytes(const uint8_t* p, int n) {
  std::string s;
  // Room for the longest piece: a space, two hex digits and the terminating zero.
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
    s += buf;
  }
  return s;
}

TEST_F(FieldsTest, RecordLayoutInBothVersions) {
  for (int16_t version : {2, 1}) {
    // The float size depends on the loop variable, so it is not a constant expression and needs
    // the cast to be allowed inside braces.
    auto t = MakeTable(version, {{"C", kFieldChar, 0, 1},
                                 {"S", kFieldString, 10, 10},
                                 {"Unstored", kFieldInteger, 1, 0},
                                 {"I", kFieldInteger | kFlagNullable, 2, 10},
                                 {"F", kFieldFloat, uint8_t(version == 2 ? 7 : 5), 0xF2},
                                 {"R", kFieldNmLink, 0, 0}});
    const TFieldDescriptor* f = t->Fields();
    EXPECT_EQ(FieldOffset(f, 1), 0);
    EXPECT_EQ(FieldOffset(f, 2), 1);
    EXPECT_EQ(FieldOffset(f, 4), 12);
    EXPECT_EQ(FieldOffset(f, 5), 15);
    // F ends the record, as R takes no space: 15 + 8 bytes in version 2, 15 + 6 in version 1.
    EXPECT_EQ(t->recordLength, version == 2 ? 23 : 21);
    EXPECT_TRUE(FieldHasNullByte(f, 4));
    EXPECT_EQ(FieldValueSize(f, 4), 2);
  }
}

// The nullable flag alone does not give a field a null byte. All four fields carry the flag, but
// only the date has the byte; the string, link and memo do not.
TEST_F(FieldsTest, NullByteOnlyForNumbersNotLinks) {
  auto t = MakeTable(2, {{"S", kFieldString | kFlagNullable, 5, 5},
                         {"L", kFieldLink | kFlagNullable, 3, 10},
                         {"D", kFieldDate | kFlagNullable, 4, 10},
                         {"M", kFieldMemo | kFlagNullable, 3, 4}});
  EXPECT_FALSE(FieldHasNullByte(t->Fields(), 1));
  EXPECT_FALSE(FieldHasNullByte(t->Fields(), 2));
  EXPECT_TRUE(FieldHasNullByte(t->Fields(), 3));
  EXPECT_FALSE(FieldHasNullByte(t->Fields(), 4));
}

// Typed put then typed get, with the bytes the put leaves in the record.
TEST_F(FieldsTest, TypedPutAndGet) {
  // Out-of-range numbers are cut to the low bytes of the field: 70000 - 65536 = 4464, stored as 70
  // 11, and 300 - 256 = 44. 1e12 gives FF FF, which fits clamping to 2147483647 before the low two
  // bytes are taken. Version 1 floats take six bytes, exponent first with bias 129: 12.5 = 1.5625
  // x 2^3 gives 84, and the sign is the top bit of the last byte. A put to the autonumber field
  // leaves its bytes at zero.
  struct Case {
    int16_t version;
    testing::FieldSpec spec;
    double number;
    const char* text;
    const char* bytes;  // the field's stored bytes after the put
    int kind;
    double numberBack;
    const char* textBack;
  } cases[] = {
      {2, {"C", kFieldChar, 0, 1}, 0, "xy", "78", 1, 0, "x"},
      {2, {"C", kFieldChar, 0, 1}, 0, "", "00", 1, 0, ""},
      {2, {"S", kFieldString, 4, 4}, 0, "abcdef", "04 61 62 63 64", 1, 0, "abcd"},
      {2, {"I", kFieldInteger, 1, 10}, 70000, "", "70 11", 3, 4464, ""},
      {2, {"I", kFieldInteger, 1, 10}, -2.5, "", "FE FF", 3, -2, ""},
      {2, {"I", kFieldInteger, 1, 10}, 1e12, "", "FF FF", 3, -1, ""},
      {2, {"B", kFieldByte, 0, 10}, 300, "", "2C", 3, 44, ""},
      {2, {"J", kFieldYesNo, 0, 4}, 1, "", "01", 3, 1, ""},
      {2, {"A", kFieldEnum, 0, 3}, 2, "", "02", 3, 2, ""},
      {2, {"L", kFieldLink, 3, 10}, -5, "", "FB FF FF FF", 3, -5, ""},
      {2, {"Z", kFieldTime, 1, 5}, 510, "", "FE 01", 3, 510, ""},
      {2, {"F", kFieldFloat, 7, 0xF2}, 12.5, "", "00 00 00 00 00 00 29 40", 3, 12.5, ""},
      {1, {"F", kFieldFloat, 5, 0xF2}, 12.5, "", "84 00 00 00 00 48", 3, 12.5, ""},
      {1, {"F", kFieldFloat, 5, 0xF2}, -1.5, "", "81 00 00 00 00 C0", 3, -1.5, ""},
      // 1.1.2001 is day number 730852 and packed 2001 x 512 + 32 + 1.
      {2, {"D", kFieldDate, 3, 10}, 730852, "", "21 A2 0F 00", 3, 730852, ""},
      {2, {"D", kFieldDate, 3, 10}, 0, "", "00 00 00 00", 3, 0, ""},
      {2, {"N", kFieldAutoNumber, 3, 10}, 99, "", "00 00 00 00", 3, 0, ""},
      {2, {"M", kFieldMemo, 1, 4}, 70000, "", "70 11", 7, 4464, ""},
      {2, {"P", kFieldPicture, 3, 4}, 7, "", "07 00 00 00", 11, 7, ""},
  };
  for (const Case& c : cases) {
    auto t = MakeTable(c.version, {c.spec});
    TFieldValue in;
    in.number = c.number;
    in.text = c.text;
    PutFieldTyped(1, t->recordBuffer.data(), t->Fields(), c.version, in);
    // The table has a single field, so the whole record is that field's bytes.
    EXPECT_EQ(Bytes(t->recordBuffer.data(), t->recordLength), c.bytes) << c.spec.name << c.number;
    TFieldValue out;
    int kind = GetFieldTyped(1, t->recordBuffer.data(), t->Fields(), c.version, out);
    EXPECT_EQ(kind, c.kind) << c.spec.name;
    // The returned kind tells which member of the result to compare: text, number or block.
    if (kind == kKindString) {
      EXPECT_EQ(out.text.str(), c.textBack) << c.spec.name;
    }
    if (kind == kKindNumber) {
      // Exact comparison works because the fractions used, such as 12.5 and -1.5, have exact
      // binary forms.
      EXPECT_EQ(out.number, c.numberBack) << c.spec.name << c.number;
    }
    if (kind == kKindMemo || kind == kKindBlob) {
      EXPECT_EQ(out.block, c.numberBack) << c.spec.name;
    }
  }
}

// The null byte follows the value: 1 means a value is present, 0 means empty. lastFieldValueIsNull
// works both ways: a get sets it, and a put reads it to choose the null byte.
TEST_F(FieldsTest, NullIndicatorThroughTypedAccess) {
  auto t = MakeTable(2, {{"I", kFieldInteger | kFlagNullable, 2, 10}});
  uint8_t* rec = t->recordBuffer.data();
  FieldAccessState& st = Ctx().fieldAccess;
  TFieldValue v;
  v.number = 7;
  PutFieldTyped(1, rec, t->Fields(), 2, v);
  EXPECT_EQ(Bytes(rec, 3), "07 00 01");
  GetFieldTyped(1, rec, t->Fields(), 2, v);
  EXPECT_TRUE(st.lastFieldValueNullable);
  EXPECT_FALSE(st.lastFieldValueIsNull);

  // Marks the next put as empty; the 9 passed with it does not make the field non-empty.
  st.lastFieldValueIsNull = true;
  v.number = 9;
  PutFieldTyped(1, rec, t->Fields(), 2, v);
  EXPECT_EQ(rec[2], 0);
  GetFieldTyped(1, rec, t->Fields(), 2, v);
  EXPECT_TRUE(st.lastFieldValueIsNull);
  // Text kinds clear both flags.
  auto s = MakeTable(2, {{"S", kFieldString, 3, 3}});
  GetFieldTyped(1, s->recordBuffer.data(), s->Fields(), 2, v);
  EXPECT_FALSE(st.lastFieldValueNullable);
  EXPECT_FALSE(st.lastFieldValueIsNull);
}

// X takes no bytes, so byte 0 of the record belongs to Y. The patterns 0x55 and 0xAA reveal a
// stray write on either side, and isNull starts as true to show that the get leaves it alone too.
TEST_F(FieldsTest, UnstoredFieldLeavesOutputUntouched) {
  auto t = MakeTable(2, {{"X", kFieldInteger | kFlagNullable, 2, 0}, {"Y", kFieldByte, 0, 3}});
  t->recordBuffer[0] = 0x55;
  uint8_t value[kValueAreaSize];
  std::memset(value, 0xAA, sizeof value);
  bool isNull = true;
  GetFieldRaw(1, t->recordBuffer.data(), value, 2, t->Fields(), isNull);
  EXPECT_EQ(value[0], 0xAA);
  EXPECT_TRUE(isNull);
  PutFieldRaw(1, t->recordBuffer.data(), value, 2, t->Fields(), false);
  EXPECT_EQ(t->recordBuffer[0], 0x55);
}

TEST_F(FieldsTest, Version1StringsAreOemInTheRecord) {
  auto t = MakeTable(1, {{"S", kFieldString, 6, 6}});
  TFieldValue v;
  // The hex escape ends at the letter l, which is not a hex digit, so it yields the single byte
  // FC.
  v.text = "M\xFCller";
  PutFieldTyped(1, t->recordBuffer.data(), t->Fields(), 1, v);
  // Index 2, as byte 0 holds the length and byte 1 the M.
  EXPECT_EQ(t->recordBuffer[2], platform::AnsiToOemChar(0xFC));
  GetFieldTyped(1, t->recordBuffer.data(), t->Fields(), 1, v);
  EXPECT_EQ(v.text.at(2), platform::OemToAnsiChar(platform::AnsiToOemChar(0xFC)));
}

// Parsing a text into a field, then formatting the field.
TEST_F(FieldsTest, ParseAndFormatTexts) {
  struct Case {
    testing::FieldSpec spec;
    const char* text;
    int status;
    const char* formatted;
  } cases[] = {
      {{"C", kFieldChar, 0, 1}, " x", 0, " "},
      {{"S", kFieldString, 5, 5}, "  abcdefg", 0, "  abc"},
      {{"I", kFieldInteger, 1, 10}, " 7", 0, "7"},
      {{"I", kFieldInteger, 1, 10}, "1x2", 2, "0"},
      {{"I", kFieldInteger, 1, 10}, "-12,4", 0, "-12"},
      {{"B", kFieldByte, 0, 10}, "255", 0, "255"},
      {{"N", kFieldAutoNumber, 3, 10}, "123456", 0, "123456"},
      {{"L", kFieldLink, 3, 10}, "3e9", 0, "2147483647"},
      {{"F", kFieldFloat, 7, 0xF2}, "12,5kg", 0, "12.50"},
      {{"F", kFieldFloat, 7, 0xF2}, "abc", 1, "0.00"},
      {{"F", kFieldFloat, 7, 0xF2}, "", 1, "0.00"},
      {{"F", kFieldFloat, 7, 0xF1}, "2.5", 0, "2.5"},
      {{"F", kFieldFloat, 7, 0xF1}, "3", 0, "3.0"},
      // Exact ties round away from zero on the decimal expansion (0.125 is exact).
      {{"F", kFieldFloat, 7, 0xF2}, "0.125", 0, "0.13"},
      {{"F", kFieldFloat, 7, 0xF2}, "-0.125", 0, "-0.13"},
      {{"F", kFieldFloat, 7, 0xF1}, "0.1", 0, "0.1"},
      {{"F", kFieldFloat, 7, 0xF0}, "-2.7", 0, "-3"},
      {{"F", kFieldFloat, 7, 0xF3}, "1e3", 0, "1000.000"},
      {{"J", kFieldYesNo, 0, 4}, "", 1, "Nein"},
      {{"J", kFieldYesNo, 0, 4}, "nein", 0, "Nein"},
      {{"J", kFieldYesNo, 0, 4}, "x", 0, "Ja"},
      {{"D", kFieldDate, 3, 10}, "29.2.2000", 0, "29.02.2000"},
      {{"D", kFieldDate, 3, 10}, " 1.2.", 0, "01.02.2000"},
      {{"D", kFieldDate, 3, 10}, "31.4.2001", 44, ""},
      {{"D", kFieldDate, 3, 10}, "", 0, ""},
      {{"Z", kFieldTime, 1, 5}, "8:30", 0, "08:30"},
      {{"Z", kFieldTime, 1, 5}, "7:60", 1, "00:00"},
      {{"A", kFieldEnum, 0, 3}, "\x03", 0, "erledigt"},
      {{"A", kFieldEnum, 0, 3}, "in_Arbeit", 0, "in_Arbeit"},
      {{"A", kFieldEnum, 0, 3}, "unbekannt", 0, ""},
      {{"M", kFieldMemo, 3, 4}, "x", 0, ""},
      // Fields that may be empty: all blanks store an empty field; a text that
      // does not parse fails as in any other field and leaves the field as it was.
      {{"I", kFieldInteger | kFlagNullable, 2, 10}, "   ", 0, " "},
      {{"I", kFieldInteger | kFlagNullable, 2, 10}, "abc", 1, " "},
      {{"I", kFieldInteger | kFlagNullable, 2, 10}, "42", 0, "42"},
      {{"J", kFieldYesNo | kFlagNullable, 1, 4}, "", 0, "    "},
      {{"D", kFieldDate | kFlagNullable, 4, 10}, "32.1.2000", 44, ""},
      {{"F", kFieldFloat | kFlagNullable, 8, 0xF2}, "x1", 1, "    "},
  };
  for (const Case& c : cases) {
    auto t = MakeTable(2, {c.spec});
    // Texts for the enum rows; the other rows do not depend on them. The entry "in Arbeit^" is
    // entered and shown as "in_Arbeit", and the character with code 3 picks the third text.
    t->enumerations.push_back({1, 3, {"offen", "in Arbeit^", "erledigt"}});
    // Fields that may be empty start empty.
    ShortStr text = c.text;
    int status = ParseFieldValue(*t, 1, t->recordBuffer.data(), t->Fields(), text);
    EXPECT_EQ(status, c.status) << c.spec.name << " '" << c.text << "'";
    EXPECT_EQ(FormatFieldValue(*t, 1, t->recordBuffer.data(), t->Fields()).str(), c.formatted)
        << c.spec.name << " '" << c.text << "'";
  }
}

// A valid 17 is stored first, so the final bytes prove that the failed parse changed neither the
// value (hex 11) nor the null byte.
TEST_F(FieldsTest, FailedParseKeepsNullableValue) {
  auto t = MakeTable(2, {{"I", kFieldInteger | kFlagNullable, 2, 10}});
  ShortStr text = "17";
  ASSERT_EQ(ParseFieldValue(*t, 1, t->recordBuffer.data(), t->Fields(), text), 0);
  text = "zwei";
  EXPECT_EQ(ParseFieldValue(*t, 1, t->recordBuffer.data(), t->Fields(), text), 1);
  EXPECT_EQ(Bytes(t->recordBuffer.data(), 3), "11 00 01");
}

// The caller's text is an in-out argument: the comma becomes a point and the trailing letters are
// cut off. Callers that still need the original must keep a copy.
TEST_F(FieldsTest, ParseChangesNumberTextInPlace) {
  auto t = MakeTable(2, {{"F", kFieldFloat, 7, 0xF2}});
  ShortStr text = "12,5kg";
  ParseFieldValue(*t, 1, t->recordBuffer.data(), t->Fields(), text);
  EXPECT_EQ(text.str(), "12.5");
}

TEST_F(FieldsTest, NullNumberFormatsAsBlanksOfItsLength) {
  auto t = MakeTable(2, {{"F", kFieldFloat | kFlagNullable, 8, 0xF2}});
  // Writes only the eight value bytes, 0 to 7, and bypasses the put that would also set the null
  // byte at offset 8.
  StoreDouble(t->recordBuffer.data(), 1234567.25);  // indicator stays 0: empty
  EXPECT_EQ(FormatFieldValue(*t, 1, t->recordBuffer.data(), t->Fields()).str(),
            std::string(10, ' '));
  TRecordFieldResult r;
  // Mode 4 returns the number's text even though the null byte marks the field as empty, unlike
  // FormatFieldValue above.
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 1, 4, r));
  EXPECT_EQ(r.text.str(), "1234567.25");
}

TEST_F(FieldsTest, DatesAndTimesFollowTheCurrentFormats) {
  auto t = MakeTable(2, {{"D", kFieldDate, 3, 10}, {"Z", kFieldTime, 1, 5}});
  uint8_t* rec = t->recordBuffer.data();
  struct Case {
    int dateFormat, timeFormat;
    const char* date;
    const char* time;
  } cases[] = {
      {0, 0, "31.12.1999", "20:30"},
      {1, 1, "31.12.99", "20:30"},
      {2, 2, "12/31/99", "08:30 pm"},
  };
  for (const Case& c : cases) {
    SetDateTimeFormats(c.dateFormat, c.timeFormat);
    // Input stays in day.month.year and 24-hour form for each pair of formats; only the output
    // changes. The texts are built anew in each pass because parsing may alter them.
    ShortStr date = "31.12.1999", time = "20:30";
    ASSERT_EQ(ParseFieldValue(*t, 1, rec, t->Fields(), date), 0);
    ASSERT_EQ(ParseFieldValue(*t, 2, rec, t->Fields(), time), 0);
    EXPECT_EQ(FormatFieldValue(*t, 1, rec, t->Fields()).str(), c.date) << c.dateFormat;
    EXPECT_EQ(FormatFieldValue(*t, 2, rec, t->Fields()).str(), c.time) << c.timeFormat;
    TRecordFieldResult r;
    ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 1, 4, r));
    EXPECT_EQ(r.text.str(), c.date);
  }
}

// The last argument is a minimum width: 0 adds no padding, while 6 pads "S  7" with two blanks.
// The string's code includes its length, the integer's does not.
TEST_F(FieldsTest, FieldTypeCodes) {
  auto t = MakeTable(2, {{"S", kFieldString, 7, 7}, {"I", kFieldInteger, 1, 10}});
  EXPECT_EQ(FieldTypeCode(*t, 1, 0).str(), "S  7");
  EXPECT_EQ(FieldTypeCode(*t, 1, 6).str(), "S  7  ");
  EXPECT_EQ(FieldTypeCode(*t, 2, 3).str(), "I  ");
}

// The fourth argument selects the result: 1 an integer, 2 a number, 3 text copied to the caller's
// buffer, 4 text in the result. A mode that does not suit the field, such as 1 for a string, or an
// unknown mode such as 7, returns false.
TEST_F(FieldsTest, RecordFieldValueModes) {
  auto t = MakeTable(1, {{"S", kFieldString, 3, 3},
                         {"F", kFieldFloat, 5, 0xF2},
                         {"M", kFieldMemo, 1, 4},
                         {"D", kFieldDate, 3, 10}});
  TFieldValue v;
  v.number = 2.5;
  PutFieldTyped(2, t->recordBuffer.data(), t->Fields(), 1, v);
  v.number = 9;
  PutFieldTyped(3, t->recordBuffer.data(), t->Fields(), 1, v);
  v.number = 730852;
  PutFieldTyped(4, t->recordBuffer.data(), t->Fields(), 1, v);
  TRecordFieldResult r;
  EXPECT_FALSE(GetRecordFieldValue(*t, nullptr, 1, 1, r));
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 2, 2, r));
  EXPECT_EQ(r.number, 2.5);
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 2, 1, r));
  EXPECT_EQ(r.intValue, 2);  // halves to the even neighbour
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 3, 1, r));
  EXPECT_EQ(r.intValue, 9);  // a 2-byte memo link
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 4, 1, r));
  EXPECT_EQ(r.intValue, 2001 * 512 + 32 + 1);  // the packed date, unconverted
  // Deliberately too small for "01.01.2001": five characters and the terminating zero fit, while
  // r.length still reports the full 10.
  char buf[6];
  ASSERT_TRUE(GetRecordFieldValue(*t, nullptr, 4, 3, r, buf, sizeof buf));
  EXPECT_STREQ(buf, "01.01");
  EXPECT_EQ(r.length, 10);
  EXPECT_FALSE(GetRecordFieldValue(*t, nullptr, 2, 7, r));
}

}  // namespace
}  // namespace zem
