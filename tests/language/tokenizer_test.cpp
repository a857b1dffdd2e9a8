/*
 * Turns expression texts into byte code and compares the bytes, the error and the mask of
 * relations involved with hand-built expectations; later tests also render the code back to text.
 * Small helpers spell the expected tokens, and Tok runs one text through the tokenizer. The
 * fixture opens six linked relations in a fixed order, because their handles appear in the code
 * and as bits in the mask. Variables, the current relation and the last error live in the shared
 * engine context, so what one call defines is visible to later calls in the same test.
 */
#include "engine/language/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "engine/context.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/tokens.h"
#include "engine/language/tokentext.h"
#include "engine/language/zemvars.h"
#include "storage/table_builders.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::FieldSpec;

// Expected token bytes.
std::string C(int n) {
  // One value byte follows the 'C', so this form ends at 255: C(7) is 43 07.
  return std::string{'C', char(n)};
}
std::string B(int n) {
  // Low byte first: 300 is 0x012C, so B(300) is 42 2C 01.
  return std::string{'B', char(n & 0xFF), char(n >> 8)};
}
std::string R(double v) {
  std::string s = "@";
  PutReal(s, v);
  return s;
}
std::string A(const std::string& t) {
  // A length byte precedes the characters, so A("a") is 41 01 61 and an empty text is 41 00.
  return "A" + std::string(1, char(t.size())) + t;
}
std::string W(uint8_t token, int n) {
  // A token byte and a 16-bit number make three bytes; positions in the tests below count on that
  // size.
  std::string s(1, char(token));
  Put16(s, int16_t(n));
  return s;
}
std::string F(int h, int f) {
  // Four bytes: token, relation handle, 16-bit field number. F(1, 2) is the second field of the
  // relation opened first.
  std::string s{char(tok::kField), char(h)};
  Put16(s, int16_t(f));
  return s;
}
std::string T(uint8_t b) {
  return std::string(1, char(b));
}

// The token code an expression variable holds.
std::string StoredCode(int number) {
  // The stored code is a short string with its length in byte 0. A null pointer, meaning nothing
  // is stored, is returned as an empty string.
  const uint8_t* p = VariableRecord(number)->text;
  return p ? std::string(reinterpret_cast<const char*>(p) + 1, p[0]) : std::string();
}

struct Tokenized {
  int16_t error = 0;
  std::string code;
  TRelationMask mask = 0;
};

Tokenized Tok(const std::string& text) {
  ShortStr s(text);
  Tokenized t;
  // The call replaces the text in s by its code. After an error, code holds what is left in s,
  // which the limit test looks at.
  t.error = TokenizeExpression(s, t.mask);
  t.code = s.str();
  return t;
}

std::string Hex(const std::string& bytes) {
  std::string s;
  // Room for two digits, the blank and the closing zero.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

// The host's object model: the global class has a property Caption (a
// text) and a method Fenster that yields an object of class 1001, whose
// property Titel is a text.
int16_t FakeFindMember(int16_t cls, const char* name) {
  // The comparison is case-sensitive, and -3 means not found. Titel is known in class 1001 alone,
  // which is what makes Fenster.Caption fail and Fenster.Titel work.
  std::string n(name);
  if ((cls == 0 || cls == 32) && n == "Caption") return 5;
  if (cls == 0 && n == "Fenster") return 6;
  if (cls == 1001 && n == "Titel") return 7;
  return -3;
}
int16_t FakeMemberInfo(int16_t cls, uint16_t member, ZemMemberInfo* info) {
  // Indexed by member number, hence the five empty entries before Caption at 5.
  const char* names[] = {"", "", "", "", "", "Caption", "Fenster", "Titel"};
  if (member < 5 || member > 7 || (member == 7 && cls != 1001)) return -3;
  std::strcpy(info->name, names[member]);
  info->kind = member == 6 ? 0 : 1;
  // Fenster's result type 1001 is the class in which the name after the next dot is looked up.
  info->resultType = member == 6 ? 1001 : 2;
  return 0;
}

// Four relations: customers with an enumeration and a memo, orders linked to
// customers, items linked to orders, and a self-linked chain; a project
// table with an n:m field over a link table to customers.
class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context must be empty first: kunden_ has to get handle 1, which the expectations write
    // as a plain number.
    ResetEngineContext();
    kunden_ = Open("KUNDEN.DAT",
                   {{"Nr", kFieldAutoNumber, 3, 8},
                    {"Name", kFieldString, 20, 20},
                    {"Status", kFieldEnum, 0, 3},
                    {"Notiz", kFieldMemo, 3, 1},
                    {"Ort", kFieldString, 20, 20}},
                   3, {"offen", "erledigt"});
    auftrag_ = Open("AUFTRAG.DAT",
                    {{"Nr", kFieldAutoNumber, 3, 8},
                     {"Kunde", kFieldLink, 3, 10},
                     {"Betrag", kFieldFloat, 7, 10},
                     {"Art", kFieldEnum, 0, 3}},
                    4, {"bar", "Karte"});
    posten_ = Open("POSTEN.DAT", {{"Auftrag", kFieldLink, 3, 10}, {"Menge", kFieldInteger, 1, 6}});
    kette_ = Open("KETTE.DAT", {{"Vor", kFieldLink, 3, 10}, {"Wert", kFieldInteger, 1, 6}});
    projekt_ =
        Open("PROJEKT.DAT", {{"Titel", kFieldString, 20, 20}, {"Leute", kFieldNmLink, 0, 1}});
    leute_ = Open("PROJEKTL.DAT", {{"P", kFieldLink, 3, 10}, {"K", kFieldLink, 3, 10}});
    // Links store the handle of their target, so they are set after all tables are open; kette_
    // even points to itself.
    Resolve(auftrag_, 2, kunden_);
    Resolve(posten_, 1, auftrag_);
    Resolve(kette_, 1, kette_);
    Resolve(leute_, 1, projekt_);
    Resolve(leute_, 2, kunden_);
    TFieldDescriptor& nm = Relation(projekt_)->Field(2);
    // An n:m field carries two handles: byte 36 names the link table and byte 37 the relation at
    // the far end.
    nm.name[36] = uint8_t(leute_);
    nm.name[37] = uint8_t(kunden_);
    // Names without a relation are looked up here first, so "Nr" is field 1 of kunden_, although
    // auftrag_ has a Nr too.
    Ctx().tokenizer.currentRelation = kunden_;
    InstallDispatchProcs(FakeFindMember, FakeMemberInfo, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DropOpenRelationsFrom(1);
    ResetEngineContext();
  }

  static int Open(const char* file, std::initializer_list<FieldSpec> fields, int enumField = 0,
                  std::vector<ShortStr> values = {}) {
    auto t = testing::MakeTable(2, fields);
    t->fileName = ShortStr(file);
    // A field number of 0 means the table has no enumeration. The values count from 1 in the code,
    // so "offen" is 1 and "erledigt" 2.
    if (enumField) t->enumerations.push_back({int16_t(enumField), int16_t(values.size()), values});
    // The table's ownership passes on here; from now on it is reached by its handle, which the
    // name hash needs as well.
    int h = AddOpenRelation(std::move(t));
    BuildFieldNameHash(h);
    return h;
  }
  static void Resolve(int h, int field, int target) {
    // The handle is kept in byte 36 of the field's name array and must fit in one byte.
    Relation(h)->Field(field).name[36] = uint8_t(target);
  }
  // Shifted in the mask's own type, not in int. Handle 1 gives the value 2; bit 0 belongs to no
  // relation here and marks nested statistics.
  static TRelationMask Bit(int h) { return TRelationMask(1) << h; }

  int kunden_ = 0, auftrag_ = 0, posten_ = 0, kette_ = 0, projekt_ = 0, leute_ = 0;
};

TEST_F(TokenizerTest, Literals) {
  struct Case {
    const char* text;
    std::string code;
  };
  // Whole numbers take the shortest form that fits: one byte to 255, two to 65535, then a real.
  // Zero is the exception: "0" is a real, while "Nein" is a one-byte 0. Times count minutes, so
  // 12:30 is 12 * 60 + 30 = 750. Dates become day numbers from year * 512 + month * 32 + day, and
  // the year 29 is read as 2029. A caret and a letter give the letter's place in the alphabet, so
  // ^M is 13.
  const Case cases[] = {
      {"3", C(3)},
      {"255", C(255)},
      {"256", B(256)},
      {"300", B(300)},
      {"65535", B(65535)},
      {"65536", R(65536)},
      {"70000", R(70000)},
      {"0", R(0)},
      {"1.5", R(1.5)},
      {"007", C(7)},
      {"12:30", B(750)},
      {"0:05", C(5)},
      {"29.2.2000", R(PackedToDayNumber(2000 * 512 + 2 * 32 + 29))},
      {"1.1.29", R(PackedToDayNumber(2029 * 512 + 1 * 32 + 1))},
      {"'Text'", A("Text")},
      {"\"it's\"", A("it's")},
      {"''", A("")},
      {"^M", A("\r")},
      {"^a", A("\x01")},
      {"Ja", C(1)},
      {"yes", C(1)},
      {"NEIN", C(0)},
      {"No", C(0)},
      {"1.", C(1) + T('.')},  // a trailing '.' is a token of its own
  };
  for (const Case& c : cases) {
    Tokenized t = Tok(c.text);
    EXPECT_EQ(t.error, 0) << c.text;
    // Compared as hex so that a failure shows control and zero bytes legibly.
    EXPECT_EQ(Hex(t.code), Hex(c.code)) << c.text;
  }
}

TEST_F(TokenizerTest, OperatorsInBothLanguages) {
  struct Case {
    uint8_t token;
    std::vector<const char*> spellings;
  };
  // All spellings in a row must give one and the same token, whatever the language or letter case.
  // The comma shares code 44 with "und", so the code does not tell a list separator from a logical
  // and.
  const Case cases[] = {
      {44, {",", "&", "und", "AND"}},
      {92, {"\\", "oder", "or"}},
      {tok::kLess, {"<", "Kleiner", "less"}},
      {tok::kLessEqual, {"<=", "bis", "UPTO"}},
      {tok::kEqual, {"=", "ist", "Equal"}},
      {tok::kNotEqual, {"<>", "><", "#", "ungleich", "Not_Equal"}},
      {tok::kGreaterEqual, {">=", "Ab", "From"}},
      {tok::kGreater,
       {">",
        "Gr\xF6\xDF"
        "er",
        "GR\xD6\xDF"
        "ER",
        "Greater"}},
      {tok::kContains, {"|", "Hat", "Has", "Enth\xE4lt"}},
      {tok::kLike, {"?", "wie", "Like"}},
      {tok::kSimilar, {"\xC4hnlich", "similar"}},
      {tok::kFrom, {"von"}},
      {tok::kIn, {"in"}},
      {153, {"Mod"}},
      {154, {"Div"}},
      {'*', {"*"}},
      {'/', {"/"}},
      {'+', {"+"}},
      {'-', {"-"}},
      {';', {";"}},
  };
  for (const Case& c : cases)
    for (const char* op : c.spellings) {
      // The blanks keep word operators apart from the numbers; the signs do not need them.
      Tokenized t = Tok(std::string("1 ") + op + " 2");
      EXPECT_EQ(t.error, 0) << op;
      EXPECT_EQ(Hex(t.code), Hex(C(1) + T(c.token) + C(2))) << op;
    }
  // Not is a prefix; assignment; the double question mark is like with a
  // sub-selection.
  EXPECT_EQ(Hex(Tok("Nicht 1").code), Hex(T(126) + C(1)));
  EXPECT_EQ(Hex(Tok("~1").code), Hex(T(126) + C(1)));
  EXPECT_EQ(Hex(Tok("Nr := 5").code), Hex(F(1, 1) + T(tok::kAssign) + C(5)));
  // The condition is packed: the like token, the selection token, eight bytes of mask, then the
  // condition's code with its length in front.
  std::string sub = T(tok::kLike) + T(tok::kSel);
  Put64(sub, Bit(kunden_));
  PutStr(sub, F(1, 1) + T(tok::kGreater) + C(5));
  EXPECT_EQ(Hex(Tok("?\?(Nr > 5)").code), Hex(sub));
}

TEST_F(TokenizerTest, FormatTokens) {
  struct Case {
    const char* text;
    std::string code;
  };
  // The width behind a colon is an ordinary constant, one byte for 20 and two for 300. "Name:"
  // without a width is accepted here; ReadWidthSuffix reports it later as 41. In "R 8. Nr" the dot
  // stays a token of its own, not a part of the number.
  const Case cases[] = {
      {"Name:20", F(1, 2) + T(58) + C(20)},
      {"Name : 300", F(1, 2) + T(58) + B(300)},
      {"Name:", F(1, 2) + T(58)},
      {"L 10 Name", T(89) + C(10) + F(1, 2)},
      {"R 8 F Nr", T(90) + C(8) + T(70) + F(1, 1)},
      {"R 8. Nr", T(90) + C(8) + T(46) + F(1, 1)},
      {"L_Form C_Form R_Form", T(89) + T(88) + T(90)},
      {"HL VL EVL VX", T(73) + T(74) + T(75) + T(76)},
  };
  for (const Case& c : cases) {
    Tokenized t = Tok(c.text);
    EXPECT_EQ(t.error, 0) << c.text;
    EXPECT_EQ(Hex(t.code), Hex(c.code)) << c.text;
  }
}

TEST_F(TokenizerTest, NamesResolveInTheirOrder) {
  // A variable named like a field of the current relation wins.
  int name = CreateVariable(ShortStr("Name"), true, false, 0, 0, kVarKindString, false, false);
  ASSERT_GT(name, 0);
  EXPECT_EQ(Hex(Tok("Name").code), Hex(W(255, name)));
  // '$' asks for a field first.
  EXPECT_EQ(Hex(Tok("$Name").code), Hex(F(1, 2)));

  struct Case {
    const char* text;
    std::string code;
    TRelationMask mask;
  };
  // The variable Name still exists here, yet a Name at the end of a path stays a field. In a path,
  // the byte after kPath is the number of links followed, and then come relation and field pairs,
  // one more than that number. The n:m path passes through the link table, listed with its field
  // 1. Two-byte field numbers are given with an explicit length, since their zero byte would end a
  // plain literal.
  std::vector<Case> cases = {
      // Fields of the current relation, then of the link tree.
      {"Nr", F(1, 1), Bit(kunden_)},
      {"AUFTRAG.Betrag", F(auftrag_, 3), Bit(auftrag_)},
      {"$Auftrag.Betrag", F(auftrag_, 3), Bit(auftrag_)},
      // '$' and a number: the current relation's field of that number.
      {"$4", F(1, 4), Bit(kunden_)},
      {"$2+$05", F(1, 2) + T('+') + F(1, 5), Bit(kunden_)},
      {"Auftrag($3)", T(tok::kRelation) + T(char(auftrag_)) + T('(') + F(auftrag_, 3) + T(')'),
       Bit(auftrag_)},
      // Enumeration values: after their field a constant; alone an implicit
      // comparison; in an 'in' list and after arithmetic only the value.
      {"Status = erledigt", F(1, 3) + T(tok::kEqual) + C(2), Bit(kunden_)},
      {"offen", F(1, 3) + T(tok::kEqual) + C(1), Bit(kunden_)},
      {"Karte", F(auftrag_, 4) + T(tok::kEqual) + C(2), Bit(auftrag_)},
      {"Status in (offen, erledigt)",
       F(1, 3) + T(tok::kIn) + T('(') + C(1) + T(',') + C(2) + T(')'), Bit(kunden_)},
      {"1 + offen", C(1) + T('+') + C(1), Bit(kunden_)},
      // A relation as a value and as the scope of the names in its brackets.
      {"AUFTRAG", T(tok::kRelation) + T(char(auftrag_)), Bit(auftrag_)},
      {"Auftrag(Betrag) + Nr",
       T(tok::kRelation) + T(char(auftrag_)) + T('(') + F(auftrag_, 3) + T(')') + T('+') + F(1, 1),
       Bit(auftrag_) | Bit(kunden_)},
      // Paths over L fields and over an n:m field.
      {"POSTEN.Auftrag.Kunde.Ort",
       T(tok::kPath) + T(2) + T(char(posten_)) + std::string("\x01\x00", 2) + T(char(auftrag_)) +
           std::string("\x02\x00", 2) + T(char(kunden_)) + std::string("\x05\x00", 2),
       Bit(posten_) | Bit(auftrag_) | Bit(kunden_)},
      {"PROJEKT.Leute.Name",
       T(tok::kPath) + T(2) + T(char(projekt_)) + std::string("\x02\x00", 2) + T(char(leute_)) +
           std::string("\x01\x00", 2) + T(char(kunden_)) + std::string("\x02\x00", 2),
       Bit(projekt_) | Bit(leute_) | Bit(kunden_)},
      // Built-ins of a group, special words.
      {"Abs(Nr)", std::string("\xCA\x01", 2) + T('(') + F(1, 1) + T(')'), Bit(kunden_)},
      {"Default", W(tok::kProcedure, 0), 0},
      {"Alles", T(tok::kAll), Bit(kunden_)},
  };
  for (const Case& c : cases) {
    Tokenized t = Tok(c.text);
    EXPECT_EQ(t.error, 0) << c.text;
    EXPECT_EQ(Hex(t.code), Hex(c.code)) << c.text;
    // The mask gathers every relation the expression touches, those passed on a path included.
    EXPECT_EQ(t.mask, c.mask) << c.text;
  }

  // A field of the link tree without a relation name.
  EXPECT_EQ(Tok("Betrag").error, 50);
  // An unqualified field is searched beyond the current relation only in relations whose bit is
  // set here. The enumeration value Karte above was found without it.
  Ctx().tokenizer.linkTreeMask = Bit(auftrag_);
  EXPECT_EQ(Hex(Tok("Betrag").code), Hex(F(auftrag_, 3)));
}

TEST_F(TokenizerTest, PathsOfMoreThanSixteenStepsAreTooComplex) {
  std::string path = "KETTE";
  // Fifteen links and the closing Wert make sixteen fields with a count byte of 15; one more link
  // is refused with 60.
  for (int i = 0; i < 15; ++i) path += ".Vor";
  Tokenized sixteen = Tok(path + ".Wert");
  EXPECT_EQ(sixteen.error, 0);
  EXPECT_EQ(uint8_t(sixteen.code[1]), 15);
  EXPECT_EQ(Tok(path + ".Vor.Wert").error, 60);
}

TEST_F(TokenizerTest, BracketedBuiltins) {
  // Choice: L, the positions of the top-level commas and of the end.
  std::string args =
      F(1, 1) + T(',') + A("a") + T(',') + "\xCF\x16(" + C(1) + T(',') + C(2) + T(')');
  // The first field takes bytes 1 to 4 and its comma byte 5, giving 6; 'a' takes 6 to 8 and its
  // comma 9, giving 10. The arguments are 18 bytes long, so the end is 19. The comma inside Round
  // belongs to the inner call and is not listed.
  std::string choice =
      T(tok::kChoice) + T(3) + T(6) + T(10) + T(char(args.size() + 1)) + args + T(0);
  EXPECT_EQ(Hex(Tok("Choice(Nr, 'a', Round(1, 2))").code), Hex(choice));
  EXPECT_EQ(Hex(Tok("XWert(Nr, 'a', Round(1, 2))").code), Hex(choice));

  int i = CreateVariable(ShortStr("i"), true, false, 0, 0, kVarKindReal, false, false);
  // The arguments form one block with its length in front, and a zero byte closes the loop.
  std::string loop = T(tok::kNLoop) + T(tok::kNLoopMark);
  PutStr(loop, W(255, i) + T(',') + C(3));
  loop += T(0);
  EXPECT_EQ(Hex(Tok("NLoop(i, 3)").code), Hex(loop));

  // Sub-selections carry the mask of their condition; "S" behind adds 'G'.
  std::string condition = F(auftrag_, 3) + T(tok::kGreater) + C(5);
  std::string sel = T(tok::kSel);
  Put64(sel, Bit(auftrag_));
  PutStr(sel, condition);
  Tokenized t = Tok("Sel(AUFTRAG.Betrag > 5)");
  EXPECT_EQ(Hex(t.code), Hex(sel));
  EXPECT_EQ(t.mask, Bit(auftrag_));
  EXPECT_EQ(Hex(Tok("Sel(AUFTRAG.Betrag > 5)S").code), Hex(sel + T(71)));
  // These words share the layout of Sel and differ in the first byte alone; EsGibt and Exists are
  // two names for 218.
  for (auto [word, byte] : {std::pair{"Link", 217},
                            {"EsGibt", 218},
                            {"Exists", 218},
                            {"LinkCount", 219},
                            {"LinkSum", 225}}) {
    std::string expected = sel;
    expected[0] = char(byte);
    EXPECT_EQ(Hex(Tok(std::string(word) + "(AUFTRAG.Betrag > 5)").code), Hex(expected)) << word;
  }

  // Print and Fields store no mask, just the length and the code of their content.
  std::string print = T(tok::kPrint);
  PutStr(print, F(1, 2));
  EXPECT_EQ(Hex(Tok("Print(Name)").code), Hex(print));
  print[0] = char(tok::kFields);
  EXPECT_EQ(Hex(Tok("Fields(Name)").code), Hex(print));

  // A bracketed selection after 'in'.
  std::string in = F(1, 1) + T(tok::kIn) + T(tok::kBracket);
  PutStr(in, F(auftrag_, 1));
  EXPECT_EQ(Hex(Tok("Nr in [AUFTRAG.Nr]").code), Hex(in));
  // Without "in" before it, a square bracket is a plain token and its content is not packed.
  EXPECT_EQ(Hex(Tok("Name[2]").code), Hex(F(1, 2) + T('[') + C(2) + T(']')));
}

TEST_F(TokenizerTest, StatisticsFunctionsBecomeVariables) {
  Tokenized sum = Tok("Sum(Nr)");
  ASSERT_EQ(sum.error, 0);
  ASSERT_EQ(uint8_t(sum.code[0]), 255);
  // Byte 1 is the variable token, so the number starts at position 2.
  int number = Get16(ShortStr(sum.code), 2);
  // The variable's name is built from a function byte, a level byte and the argument's code. Equal
  // calls therefore give equal names and find the same variable, while Max[2] has 2 as its level.
  EXPECT_EQ(VariableName(number), std::string("\xF0\x00", 2) + F(1, 1));
  EXPECT_EQ(VariableRecord(number)->extraA, int32_t(Bit(kunden_)));
  EXPECT_EQ(Tok("Sum(Nr)").code, sum.code);  // the same variable again
  Tokenized level = Tok("Max[2](Nr)");
  EXPECT_EQ(VariableName(Get16(ShortStr(level.code), 2)), std::string("\xF1\x02", 2) + F(1, 1));
  // A statistics function over a statistics variable: its mask and bit 0.
  Tokenized nested = Tok("ZSum(Sum(Nr))");
  TVariable* v = VariableRecord(Get16(ShortStr(nested.code), 2));
  // Bit(kunden_) is 2, so the nested function stores 3.
  EXPECT_EQ(uint32_t(v->extraA), uint32_t(Bit(kunden_) | 1));
  EXPECT_EQ(Tok("Count()").error, 0);
}

TEST_F(TokenizerTest, CallsOutOfExpressions) {
  ZemCommandSpec spec{};
  spec.id = 7;
  std::strcpy(spec.name, "Beep");
  std::strcpy(spec.paramTypes, "SR");
  spec.requiredCount = 1;
  // Result and parameter types are joined in the code with blanks between them, result first: 'R'
  // and "SR" become "R S R".
  spec.resultType = 'R';
  ZemRegisterCommands(1, &spec);
  // The first external procedure declared in this test, hence number 1 in the expected code.
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr("x.so"), ShortStr("Rechne"), ShortStr("R R")));

  std::string beep = W(tok::kHostCommand, 7) + T(1);
  PutStr(beep, "R S R");
  struct Case {
    const char* text;
    std::string code;
  };
  const Case cases[] = {
      {"beep('x', 1)", beep + T('(') + A("x") + T(',') + C(1) + T(')')},
      {"Rechne(2)", W(tok::kExternal, 1) + T('(') + C(2) + T(')')},
      {"ASSIGNED(0)", W(tok::kRegistered, 6) + T('(') + R(0) + T(')')},
      {"checkmemos", W(tok::kRegistered, 8)},
      {"GETSTARS", T(tok::kStar) + T(59)},
      // Members of the host's global class belong to object 1000.
      {"Caption", W(tok::kGlobalObject, 1000) + T('.') + W(tok::kProperty, 5)},
      {"Fenster.Titel",
       W(tok::kGlobalObject, 1000) + T('.') + W(tok::kMethod, 6) + T('.') + W(tok::kProperty, 7)},
  };
  for (const Case& c : cases) {
    Tokenized t = Tok(c.text);
    EXPECT_EQ(t.error, 0) << c.text;
    EXPECT_EQ(Hex(t.code), Hex(c.code)) << c.text;
  }
  EXPECT_EQ(Tok("ZUGEWIESEN(0)").error, 50);    // German names are not registered
  EXPECT_EQ(Tok("Fenster.Caption").error, 50);  // not a member of class 1001

  // For an object variable, its own number stands where the global object's 1000 would be; the dot
  // and the property follow in the same way.
  int obj = CreateVariable(ShortStr("Obj"), true, false, 0, 0, kVarKindObject, false, false);
  EXPECT_EQ(Hex(Tok("Obj.Caption").code),
            Hex(W(tok::kObjectVar, obj) + T('.') + W(tok::kProperty, 5)));
}

TEST_F(TokenizerTest, CommentsAndTheCodeLimit) {
  // Two dots start a comment that runs to the end of the text, so the unknown words behind them
  // raise no error.
  EXPECT_EQ(Hex(Tok("1 + 2 .. 3 + ein Kommentar").code), Hex(C(1) + T('+') + C(2)));
  EXPECT_EQ(Hex(Tok("Nr..Kommentar").code), Hex(F(1, 1)));

  std::string fifty = "Nr";
  for (int i = 1; i < 50; ++i) fifty += "+Nr";
  Tokenized ok = Tok(fifty);
  EXPECT_EQ(ok.error, 0);
  // Fifty fields of four bytes and 49 plus signs are 249 bytes. One more sign makes 250, which is
  // already refused with 60.
  EXPECT_EQ(ok.code.size(), 249u);
  Tokenized over = Tok(fifty + "+");
  EXPECT_EQ(over.error, 60);
  EXPECT_EQ(over.code.size(), 250u);

  // A full 255-character text of long tokens stops at 250 bytes; nothing
  // beyond the short string is written.
  std::string texts;
  while (texts.size() < 250) texts += "'abcdefgh'+";
  // A piece of 11 characters also makes 11 bytes of code: ten for the text and one for the sign.
  // After 22 pieces there are 242 bytes, so the limit is passed within the 23rd.
  texts.resize(255);
  Tokenized full = Tok(texts);
  EXPECT_EQ(full.error, 60);
  EXPECT_LE(full.code.size(), 255u);
}

TEST_F(TokenizerTest, ErrorsWithTheirPositions) {
  // Positions count from 1 in the text as typed. A bracket or quote left open is reported where it
  // was opened: in "Abs((1)" that is 4, the outer one. A sign missing in the middle is reported
  // where it was expected, as with 6 in "Sum[1(Nr)". For '$' names the position is that of the
  // '$', but the name is given without it. A blank stands for no name.
  struct Case {
    const char* text;
    int16_t error;
    int position;
    const char* name;
  };
  const Case cases[] = {
      {"1 + \xA7", 45, 5, " "},
      {"1 + ^1", 45, 5, " "},
      {"1.2.3.4", 46, 1, " "},
      {"2 * 31.2.2001", 46, 5, " "},
      {"25:99", 46, 1, " "},
      {"Nr + Unbekannt", 50, 6, "Unbekannt"},
      {"$Unbekannt", 50, 1, "Unbekannt"},
      {"Nr + $6", 50, 6, "6"},
      {"$0", 50, 1, "0"},
      {"AUFTRAG.Fehlt", 50, 1, "AUFTRAG.Fehlt"},
      {"@Fett", 51, 1, " "},
      {"{x 1}", 54, 2, " "},
      {"(1 + 2", 56, 1, ")"},
      {"Abs((1)", 56, 4, ")"},
      {"'abc", 56, 1, "'"},
      {"Sum[1(Nr)", 56, 6, "]"},
      {"Print Name", 56, 7, "("},
      {"ExecMacro(Modul, 1)", 20, 11, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tokenized t = Tok(c.text);
    EXPECT_EQ(t.error, c.error);
    const ZemExpressionError& e = ExpressionErrorRecord();
    EXPECT_EQ(int(e.code), c.error);
    EXPECT_EQ(int(e.position), c.position);
    // The name is taken by its stored length, not up to a closing zero.
    EXPECT_EQ(std::string(e.name, e.nameLength), c.name);
    char text[300];
    // Callers outside get the position counted from 0 and the error code negated, unlike the
    // record itself.
    EXPECT_EQ(ZemGetLastErrorPos(text, 299), c.position - 1);
    EXPECT_EQ(std::string(text), std::string(c.text));
    EXPECT_EQ(ZemGetLastError(text, 299), -c.error);
  }
  // A successful tokenizing clears the record.
  Tok("1");
  EXPECT_EQ(int(ExpressionErrorRecord().code), 0);
}

TEST_F(TokenizerTest, BraceDefinitions) {
  Tokenized t = Tok("{Doppelt = Nr * 2} + 1");
  ASSERT_EQ(t.error, 0);
  int number = FindVariable(ShortStr("Doppelt"));
  ASSERT_GT(number, 0);
  // The braces leave a reference to the variable they define, so the expression goes on as if its
  // name stood there.
  EXPECT_EQ(Hex(t.code), Hex(W(255, number) + T('+') + C(1)));
  // The definition uses Nr, and its relation counts for the whole expression too.
  EXPECT_EQ(t.mask, Bit(kunden_));
  EXPECT_EQ(VariableKind(number), kVarKindExpression);
  TVarValue value;
  // The variable holds the token code of its expression.
  EXPECT_EQ(Hex(StoredCode(number)), Hex(F(1, 1) + T('*') + C(2)));
  (void)value;
  // The definition stays when tokenizing fails later.
  EXPECT_EQ(Tok("{Neu = 1} + Unbekannt").error, 50);
  // Definitions take effect while the text is being read and are not undone, so a failed call can
  // still have created variables.
  EXPECT_GT(FindVariable(ShortStr("Neu")), 0);
  // An error inside the braces is reported at its place in the whole text.
  Tokenized bad = Tok("1 + {y = 2 + Fehlt}");
  EXPECT_EQ(bad.error, 50);
  // Fehlt is the 14th character of the whole text, though only the 9th behind the brace.
  EXPECT_EQ(int(ExpressionErrorRecord().position), 14);
}

TEST_F(TokenizerTest, WidthSuffixes) {
  int w = CreateVariable(ShortStr("w"), true, false, 0, 0, kVarKindReal, false, false);
  TVarValue seven;
  seven.kind = kVarKindReal;
  seven.number = 7;
  // The width comes from the variable's current value, so ":w" gives 7 + 1 = 8.
  SetVariable(w, seven);
  int s = CreateVariable(ShortStr("s"), true, false, 0, 0, kVarKindString, false, false);
  // The code of Name is four bytes long, so the suffix is looked for at 5. The result is the width
  // plus one, 21 for ":20", which leaves 0 for no width. The position moves past the colon and its
  // operand: 1 + 2 bytes for 20, 1 + 3 for 300 or a variable. On an error, or without a colon, it
  // stays at 5.
  struct Case {
    const char* text;
    int at;
    int width;
    int posAfter;
    int16_t error;
  };
  const Case cases[] = {
      {"Name:20", 5, 21, 8, 0}, {"Name:300", 5, 301, 9, 0}, {"Name:w", 5, 8, 9, 0},
      {"Name:s", 5, 0, 5, 44},  {"Name:", 5, 0, 5, 41},     {"Name", 5, 0, 5, 0},
      {"Name + 1", 5, 0, 5, 0},
  };
  (void)s;
  for (const Case& c : cases) {
    ShortStr code = ShortStr(Tok(c.text).code);
    int pos = c.at;
    int16_t error = -1;
    EXPECT_EQ(ReadWidthSuffix(code, pos, error), c.width) << c.text;
    EXPECT_EQ(pos, c.posAfter) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(TokenizerTest, SameExpressionAndIndexParts) {
  // Blanks do not count, because the token codes are compared and not the texts.
  EXPECT_TRUE(SameExpression(kunden_, ShortStr("Nr+1"), ShortStr(" Nr + 1 ")));
  EXPECT_FALSE(SameExpression(kunden_, ShortStr("Nr+1"), ShortStr("Nr+2")));
  // Name does not exist in auftrag_ but Nr does, and one failed side makes the two differ.
  EXPECT_FALSE(SameExpression(auftrag_, ShortStr("Name"), ShortStr("Nr")));
  EXPECT_TRUE(SameExpression(auftrag_, ShortStr("Name"), ShortStr("Ort")));  // both unknown there

  // Index code reaches the tokenizer through this pointer, so it has to be set once the context is
  // reset.
  auto tokenize = Ctx().indexes.procs.tokenizeIndexExpression;
  ASSERT_NE(tokenize, nullptr);
  ShortStr code;
  uint8_t type = 0;
  EXPECT_EQ(tokenize(auftrag_, ShortStr("Betrag * 2"), code, type), 0);
  EXPECT_EQ(Hex(code.str()), Hex(F(auftrag_, 3) + T('*') + C(2)));
  EXPECT_EQ(tokenize(auftrag_, ShortStr("Name"), code, type), 50);
  // The relation passed in becomes current only for the call. The last call failed with 50, so
  // this covers the way out after an error too.
  EXPECT_EQ(Ctx().tokenizer.currentRelation, kunden_);  // restored
}

TEST_F(TokenizerTest, RenderedTextTokenizesToTheSameCode) {
  CreateVariable(ShortStr("i"), true, false, 0, 0, kVarKindReal, false, false);
  CreateVariable(ShortStr("x"), true, false, 0, 0, kVarKindReal, false, false);
  CreateVariable(ShortStr("Obj"), true, false, 0, 0, kVarKindObject, false, false);
  ZemCommandSpec spec{};
  spec.id = 7;
  std::strcpy(spec.name, "Beep");
  std::strcpy(spec.paramTypes, "SR");
  spec.resultType = 'R';
  ZemRegisterCommands(1, &spec);
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr("x.so"), ShortStr("Rechne"), ShortStr("R R")));
  // The rendered text may look different from the source, but it must give the same bytes. The
  // variables, the command and the procedure named here have to exist beforehand, or the first
  // pass would stop at an unknown name.
  const char* corpus[] = {
      "Nr + 1",
      "Name = 'Meier'",
      "Name = \"it's\"",
      "Status = offen",
      "Abs(Nr) * 2.5 - 0",
      "29.2.2000 < 1.3.2000",
      "12:30 + 70000",
      "Nr von 1 bis 10",
      "Name wie 'M*' oder Name Hat 'x' und Name \xC4hnlich 'y'",
      "Nicht (Nr > 3)",
      "Nr Mod 2 Div 3",
      "-Nr; Nr <> 1 & Nr >= 2 # 4",
      "Choice(Nr, 'a', Round(1, 2))",
      "Sel(AUFTRAG.Betrag > 5)S + LinkCount(AUFTRAG.Nr = Nr)",
      "Print(Name) Fields(Ort)",
      "Sum(Nr) + Max[2](Nr) + Count()",
      "NLoop(i, 3)",
      "x := ASSIGNED(0) + Rechne(2) + Beep('a', 1)",
      "^M + 'Tab\there'",
      "Name:20 L 10 R 8 F",
      "Auftrag(Betrag) + AUFTRAG.Betrag * 2",
      "Nr in [AUFTRAG.Nr > 2] \\ Nr in (1, 2)",
      "Caption + Fenster.Titel + Obj.Caption",
      "L\xE4nge(Name) + Alles",
      "Name[2] + Ja",
  };
  for (const char* text : corpus) {
    SCOPED_TRACE(text);
    Tokenized first = Tok(text);
    ASSERT_EQ(first.error, 0);
    ShortStr code(first.code);
    ShortStr rendered = RenderTokenCode(code, 1, 0);
    SCOPED_TRACE(rendered.str());
    Tokenized again = Tok(rendered.str());
    EXPECT_EQ(again.error, 0);
    // Tabs in texts are shown as blanks.
    std::string blanks = text;
    for (char& c : blanks)
      if (c == '\t') c = ' ';
    // The comparison is with the blank version of the source, because a tab inside a text is
    // already lost in the rendering.
    EXPECT_EQ(Hex(again.code), Hex(Tok(blanks).code));
  }
}

TEST_F(TokenizerTest, RenderedTextsAndErrorPositions) {
  struct Case {
    const char* text;
    const char* rendered;
  };
  // Fields come out with '$' and their relation, so a variable of the same name or another current
  // relation cannot change their meaning. Of a path just the last relation and field are shown.
  const Case cases[] = {
      {"Name = 'Meier'", "$KUNDEN.Name=\"Meier\""},
      {"Abs(Nr, 2)", "Abs ($KUNDEN.Nr, 2)"},
      {"GETSTARS + 1", "+1"},  // a star function shows nothing
      {"POSTEN.Auftrag.Kunde.Ort", "$KUNDEN.Ort"},
      {"Nr ist 1.25", "$KUNDEN.Nr=1.25"},
      {"1 / 3", "1/3"},
      {"0.1 + 2.5", "0.1+2.5"},
  };
  for (const Case& c : cases) {
    Tokenized t = Tok(c.text);
    ASSERT_EQ(t.error, 0) << c.text;
    EXPECT_EQ(RenderTokenCode(ShortStr(t.code), 1, 0), c.rendered) << c.text;
  }
  // Unknown things show as !undef!.
  std::string unknown = W(tok::kVariable, 400) + T('+') + F(40, 1) + T('+') + W(tok::kExternal, 9);
  // The numbers 400, 40 and 9 belong to nothing that exists here; rendering goes on after each of
  // them.
  EXPECT_EQ(RenderTokenCode(ShortStr(unknown), 1, 0), "!undef!+!undef!+!undef!");

  // An error at the third token: the length of the first two, plus one.
  ShortStr code(Tok("Nr + Nr").code);
  // Byte 6 of the code is where the second Nr starts: four bytes of field and one of '+' come
  // before it. Those two tokens render as 10 + 1 characters, so the reported position is 12.
  ReportExpressionError(43, code, 1, true, 6);
  // A reference to the shared record, so the checks below see each later report without fetching
  // it again.
  const ZemExpressionError& e = ExpressionErrorRecord();
  EXPECT_EQ(int(e.code), 43);
  EXPECT_EQ(int(e.position), 12);
  EXPECT_EQ(std::string(e.text, e.textLength), "$KUNDEN.Nr+$KUNDEN.Nr");
  // Without force an error already recorded stays; past the end the whole
  // length counts.
  ReportExpressionError(44, code, 1, false, 1);
  EXPECT_EQ(int(e.code), 43);
  ReportExpressionError(44, code, 1, true, 99);
  // The whole rendered text has 21 characters, which puts the position at 22.
  EXPECT_EQ(int(e.position), 22);
  // A job's error waits for no compiler error.
  ReportJobExpressionError(25, code, 1, 1);
  EXPECT_EQ(int(e.code), 25);
  EXPECT_EQ(int(e.position), 1);
}

TEST_F(TokenizerTest, ExpressionVariableDefinitions) {
  TRelationMask mask = 0;
  int16_t error = -1;
  int number = DefineExpressionVariable(ShortStr(" Gesamt = Nr * 2"), mask, error);
  EXPECT_EQ(error, 0);
  ASSERT_GT(number, 0);
  EXPECT_EQ(VariableKind(number), kVarKindExpression);
  EXPECT_EQ(mask, Bit(kunden_));
  // The mask is kept with the variable as well as returned.
  EXPECT_EQ(VariableRecord(number)->extraA, int32_t(Bit(kunden_)));
  // Defining it again gives the same variable its new code.
  EXPECT_EQ(DefineExpressionVariable(ShortStr("Gesamt=1"), mask, error), number);
  EXPECT_EQ(Hex(StoredCode(number)), Hex(C(1)));

  // A missing '=' gives 54, a missing name 25; both return 0 instead of a variable number.
  EXPECT_EQ(DefineExpressionVariable(ShortStr("Gesamt 5"), mask, error), 0);
  EXPECT_EQ(error, 54);
  EXPECT_EQ(DefineExpressionVariable(ShortStr(" = 5"), mask, error), 0);  // no name
  EXPECT_EQ(error, 25);
  int at = 0;
  DefineExpressionVariable(ShortStr("y = 1 + Fehlt"), mask, error, &at);
  EXPECT_EQ(error, 50);
  // The position counts from the start of the definition, name included: Fehlt begins at character
  // 9 of "y = 1 + Fehlt".
  EXPECT_EQ(at, 9);

  // Fills the variable table to its limit. Names made from the running count do not repeat, so
  // each call really takes a new entry.
  while (VariableCount() < kMaxVariables)
    ASSERT_GT(CreateVariable(ShortStr("v" + std::to_string(VariableCount())), true, false, 0, 0,
                             kVarKindReal, false, false),
              0);
  EXPECT_EQ(DefineExpressionVariable(ShortStr("Neu = 1"), mask, error), 0);
  EXPECT_EQ(error, 53);
  EXPECT_EQ(Tok("{Neu = 1}").error, 53);
  // Redefining needs no new entry and so works even when the table is full, while a new name fails
  // with 53.
  EXPECT_EQ(DefineExpressionVariable(ShortStr("Gesamt = 2"), mask, error), number);
  EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace zem
