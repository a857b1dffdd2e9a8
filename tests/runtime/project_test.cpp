// The project model and its file: stored and read back, older files made by
// the fixture script, the refusals, object ids and the look-ups.
#include "runtime/shell/project.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/forms/zemmodule.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/tools/nametools.h"
#include "uitest.h"

namespace cvn {
namespace {

std::string Fixture(const char* name) {
  return std::string(ZEM_FIXTURES_DIR) + "/projects/" + name;
}

// A project with two families; with a password the families carry their own.
std::unique_ptr<TZemProject> MakeProject(const char* password, int32_t code) {
  auto p = std::make_unique<TZemProject>();
  p->Name = NewStringCopy("Verwaltung");
  // Without a password the code argument goes unused here; a loaded project then takes its code
  // from the call to Load.
  if (password) SetMasterPassword(p.get(), password, code);
  p->SecondPassword = NewStringCopy("zweit");
  p->Edition = NewStringCopy("Ausgabe");
  p->Authors = NewStringCopy("A");
  p->Authors2 = NewStringCopy("B");
  p->Description = NewStringCopy("Beschreibung");
  p->VersionNumber = 250;
  p->Revision = 3;
  p->PictureDirectory = NewStringCopy("BILDER\\");
  p->RelationSet = NewStringCopy("A.X=B.Y\r\nB.Z=A.W");
  p->Kept16[0] = -5;
  p->Kept16[1] = 6;
  std::strcpy(p->KeptText, "frei");
  p->Kept16b = 7;
  p->Reserved = 0x12345678;
  p->Flags[0] = 9;
  // Zero on purpose: a file without the fourth flag ends up with 1 there, so a flag lost on the
  // way would show. Flags[1] and Flags[2] keep their starting values.
  p->Flags[3] = 0;
  p->Kept32[0] = -1;
  p->Kept32[1] = 42;
  auto* a = new TZemFamily("Kunden", "KUNDEN.DAT");
  a->Rights = 0x0B;
  a->LocationMode = 0;
  // 0x9003 has the top bit of a 16-bit value set and becomes -28669 as int16_t, so the round trip
  // also covers a negative option word.
  a->Insert(CreateProjectObject(kObjectForm, "Eingabe", "EINGABE.MSK", int16_t(0x9003)));
  a->Insert(CreateProjectObject(kObjectReport, "Liste", "LISTE.RPT", 0));
  a->Insert(CreateProjectObject(kObjectModule, "Eingabe_", "EINGABE.MOD", 0));
  p->Insert(a);
  // Rights is left alone for this family, so the -1 checked after loading is the starting value.
  auto* b = new TZemFamily("\xC4nderungen", "C:\\DATEN\\AEND.DAT");
  b->LocationMode = 2;
  b->Insert(CreateProjectObject(kObjectJob, "Export", "EXPORT.TXT", 0));
  b->Insert(CreateProjectObject(kObjectList, "Alt", "ALT.LST", 0));
  p->Insert(b);
  if (password) {
    // Room for 40 characters and the terminator. SetPassword is given the scrambled form, so the
    // plain word has to pass through ScramblePassword first.
    char stored[41];
    ScramblePassword("tabelle", stored);
    // Both families are still reached through their raw pointers after Insert: the project holds
    // these very objects and not copies.
    a->SetPassword(stored);
    a->Code = 77;
    b->Code = 0;
  }
  return p;
}

// Copies by explicit length, since the stored form contains zero bytes that would end a C string
// early. A failed store is reported, but the bytes written so far are still returned.
std::string StoreBytes(TZemProject& project) {
  TMemStream stream(0, 256);
  project.Store(stream);
  EXPECT_EQ(stream.Status, 0);
  return std::string(reinterpret_cast<char*>(stream.Block->Data), size_t(stream.Size));
}

// Gives back the result of Load: 0 for success, otherwise a negative code. The tests below meet -2
// for truncated or misread content, -3 for the magic, -4 for the version and -6 for the password.
int16_t LoadBytes(TZemProject& project, const std::string& bytes, const char* password,
                  int32_t code) {
  TMemStream stream(0, 256);
  stream.Write(bytes.data(), int32_t(bytes.size()));
  // Writing leaves the position at the end; without going back Load would find nothing to read.
  stream.Seek(0);
  return project.Load(stream, password, code);
}

// Treats null and the empty string as equal, which EXPECT_STREQ alone does not. Used where a text
// without content may come back in either form.
void ExpectSameText(const char* a, const char* b) {
  EXPECT_STREQ(a ? a : "", b ? b : "");
}

TEST(ProjectFile, StoreThenLoadGivesEveryFieldBack) {
  // The cast gives both list entries the type const char*; a bare nullptr beside a literal would
  // leave the loop without a common type.
  for (const char* password : {static_cast<const char*>(nullptr), "Geheim"}) {
    SCOPED_TRACE(password ? password : "without password");
    auto original = MakeProject(password, 4711);
    std::string bytes = StoreBytes(*original);
    // Six letters of magic, then the version as 16 bits with the low byte first: 0x12 0x00 is 18.
    // The length 8 is passed because the last byte is zero.
    EXPECT_EQ(bytes.substr(0, 8), std::string("WZEMPJ\x12\0", 8));
    TZemProject loaded;
    // A project without a password accepts whatever word is given, and still takes over the code
    // 4711.
    ASSERT_EQ(LoadBytes(loaded, bytes, password ? "Geheim" : "beliebig", 4711), 0);
    // Storing again must give identical bytes. The single checks below are still needed, as an
    // error made alike in Store and Load would cancel out here.
    EXPECT_EQ(StoreBytes(loaded), bytes);
    EXPECT_STREQ(loaded.Name, "Verwaltung");
    ExpectSameText(loaded.Password, original->Password);
    EXPECT_EQ(loaded.Code, 4711);
    EXPECT_STREQ(loaded.SecondPassword, "zweit");
    EXPECT_STREQ(loaded.Edition, "Ausgabe");
    EXPECT_STREQ(loaded.Authors, "A");
    EXPECT_STREQ(loaded.Authors2, "B");
    EXPECT_STREQ(loaded.Description, "Beschreibung");
    EXPECT_EQ(loaded.VersionNumber, 250);
    EXPECT_EQ(loaded.Revision, 3);
    EXPECT_STREQ(loaded.PictureDirectory, "BILDER\\");
    EXPECT_STREQ(loaded.RelationSet, "A.X=B.Y\r\nB.Z=A.W");
    EXPECT_EQ(loaded.Kept16[0], -5);
    EXPECT_EQ(loaded.Kept16[1], 6);
    EXPECT_STREQ(loaded.KeptText, "frei");
    EXPECT_EQ(loaded.Kept16b, 7);
    EXPECT_EQ(loaded.Reserved, 0x12345678);
    // MakeProject sets only the first and the last flag; the 1 and 0 between them are the starting
    // values, which must survive as well.
    EXPECT_EQ(std::memcmp(loaded.Flags, "\x09\x01\x00\x00", 4), 0);
    EXPECT_EQ(loaded.Kept32[0], -1);
    EXPECT_EQ(loaded.Kept32[1], 42);
    ASSERT_EQ(loaded.Count, 2);
    TZemFamily* a = loaded.FamilyAt(0);
    EXPECT_STREQ(a->Name, "Kunden");
    EXPECT_EQ(a->Rights, 0x0B);
    EXPECT_EQ(a->LocationMode, 0);
    ASSERT_EQ(a->Count, 3);
    EXPECT_EQ(a->ObjectAt(0)->Kind, kObjectForm);
    EXPECT_EQ(static_cast<TFormObject*>(a->ObjectAt(0))->Options, int16_t(0x9003));
    EXPECT_STREQ(a->ObjectAt(2)->GetKindName(), "Modul");
    TZemFamily* b = loaded.FamilyAt(1);
    EXPECT_EQ(b->LocationMode, 2);
    EXPECT_EQ(b->Rights, -1);
    // MakeProject never sets TextFile, so the flag has to come from creating or reading the job.
    EXPECT_TRUE(static_cast<TJobObject*>(b->ObjectAt(0))->TextFile);
    EXPECT_STREQ(b->ObjectAt(1)->GetKindName(), "Liste");
    if (password) {
      ExpectSameText(a->Password, original->FamilyAt(0)->Password);
      EXPECT_EQ(a->Code, 77);
      EXPECT_EQ(a->CodeUsed, 77);
      EXPECT_EQ(b->Code, 0);  // a family without a code keeps none
    }
  }
}

TEST(ProjectFile, PasswordsAreStoredScrambledAndChecked) {
  auto original = MakeProject("Geheim", 5);
  std::string bytes = StoreBytes(*original);
  EXPECT_EQ(bytes.find("Geheim"), std::string::npos);
  EXPECT_EQ(bytes.find("tabelle"), std::string::npos);
  TZemProject wrong;
  // Each attempt uses a new project, so nothing left by a refused load can influence the next one.
  EXPECT_EQ(LoadBytes(wrong, bytes, "Falsch", 5), -6);
  TZemProject empty;
  EXPECT_EQ(LoadBytes(empty, bytes, "", 5), -6);
  // The family code is kept XOR the project code: another code gives another.
  TZemProject other;
  // The load succeeds with a different code: only the password is checked, and a wrong code shows
  // itself just in the family codes.
  ASSERT_EQ(LoadBytes(other, bytes, "Geheim", 6), 0);
  // Stored is 77 ^ 5 = 72; read with the project code 6 it becomes 72 ^ 6 = 78.
  EXPECT_EQ(other.FamilyAt(0)->Code, 77 ^ 5 ^ 6);
}

TEST(ProjectFile, OlderVersionsFromTheFixtureScript) {
  // The flags tell which groups of fields the file holds: about covers edition, second author,
  // version number and revision, pictures the picture directory and the tail. Where a group is
  // absent the defaults are expected, such as version 100 and revision 1. The mode is that of the
  // second family.
  struct Case {
    const char* file;
    bool about;
    bool pictures;
    int16_t mode;
  } cases[] = {
      {"V11.WPJ", false, false, 1}, {"V13.WPJ", true, false, 2}, {"V17.WPJ", true, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TkrFileStream stream(Fixture(c.file).c_str(), TkrFileStream::kRead);
    ASSERT_EQ(stream.Status, 0);
    TZemProject p;
    ASSERT_EQ(p.Load(stream, "egal", 3), 0);
    EXPECT_STREQ(p.Name, "Kunden \xE4lter");
    EXPECT_EQ(p.Password, nullptr);
    EXPECT_EQ(p.VersionNumber, c.about ? 203 : 100);
    EXPECT_EQ(p.Revision, c.about ? 7 : 1);
    ExpectSameText(p.Edition, c.about ? "Ausgabe 2" : "");
    ExpectSameText(p.Authors2, c.about ? "Zweite" : "");
    ExpectSameText(p.PictureDirectory, c.pictures ? "BILDER" : "");
    EXPECT_STREQ(p.RelationSet, "KUNDEN.NR=AUFTRAG.KNR\r\nAUFTRAG.NR=POSTEN.ANR");
    ASSERT_EQ(p.Count, 2);
    EXPECT_EQ(p.FamilyAt(0)->Rights, 11);
    EXPECT_EQ(p.FamilyAt(0)->LocationMode, c.about ? 0 : 1);
    EXPECT_EQ(p.FamilyAt(1)->LocationMode, c.mode);
    EXPECT_STREQ(p.FamilyAt(1)->Path, "DATEN\\AUFTRAG.DAT");
    ASSERT_EQ(p.FamilyAt(0)->Count, 3);
    EXPECT_EQ(static_cast<TFormObject*>(p.FamilyAt(0)->ObjectAt(0))->Options, 0x1003);
    EXPECT_EQ(p.FamilyAt(1)->ObjectAt(0)->Kind, kObjectJob);
    // v17 has the tail but no fourth flag.
    EXPECT_EQ(p.Reserved, c.pictures ? 77 : 0);
    EXPECT_EQ(p.Flags[3], 1);
    EXPECT_EQ(p.Kept32[1], c.pictures ? 11 : 10);
    // The read must end exactly at the end of the file. A version branch that skips a field or
    // reads one too many would show here even if the values above happened to fit.
    EXPECT_EQ(stream.GetPos(), stream.GetSize());
  }
}

TEST(ProjectFile, Refusals) {
  // The temporary project lives until the end of the full expression, long enough for StoreBytes
  // to finish.
  std::string good = StoreBytes(*MakeProject(nullptr, 0));
  // Each case is cut from one good file: bytes 0 to 5 are the magic, 6 and 7 the version, the rest
  // content. A file shorter than the magic counts as foreign (-3), while one that ends later
  // counts as damaged (-2).
  struct Case {
    const char* what;
    std::string bytes;
    int16_t result;
  } cases[] = {
      {"magic", "WZEMPX" + good.substr(6), -3},
      {"short magic", "WZE", -3},
      {"version 19", good.substr(0, 6) + std::string("\x13\0", 2) + good.substr(8), -4},
      {"cut in the families", good.substr(0, good.size() - 40), -2},
      {"cut in the tail", good.substr(0, good.size() - 3), -2},
      {"cut after the version", good.substr(0, 8), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZemProject p;
    EXPECT_EQ(LoadBytes(p, c.bytes, "", 0), c.result);
  }

  // An object of another kind stops the read: what follows would be misread.
  auto project = std::make_unique<TZemProject>();
  auto* family = new TZemFamily("F", "F.DAT");
  family->Insert(CreateProjectObject(kObjectReport, "R", "R.RPT", 0));
  family->Insert(CreateProjectObject(kObjectReport, "S", "S.RPT", 0));
  project->Insert(family);
  std::string bytes = StoreBytes(*project);
  // The pattern is the kind in 16 bits, the name length 1 in 16 bits and the name R. Including
  // length and name makes the search hit the first report and not some other 2 in the file.
  size_t tag = bytes.find(std::string("\x02\0\x01\0R", 5));
  ASSERT_NE(tag, std::string::npos);
  bytes[tag] = 6;
  TZemProject p;
  EXPECT_EQ(LoadBytes(p, bytes, "", 0), -2);
  EXPECT_EQ(CreateProjectObject(0, "x", "y", 0), nullptr);
}

TEST(ProjectModel, ObjectIds) {
  EXPECT_EQ(ObjectCommandId(0, 0), 50000);
  // An id is 50000 + 83 * family + object, here 50000 + 83 + 2. Procedures use the same scheme
  // from 55000.
  EXPECT_EQ(ObjectCommandId(1, 2), 50085);
  EXPECT_EQ(ProcedureCommandId(1, 0), 55083);
  // The highest object id is 54979, so object ids stay below the first procedure id.
  EXPECT_EQ(ObjectCommandId(59, 82), 50000 + 83 * 59 + 82);
  EXPECT_EQ(ObjectCommandId(60, 0), 0);
  // Object 83 of family 0 would get the id of object 0 in family 1, so it is refused with 0.
  EXPECT_EQ(ObjectCommandId(0, 83), 0);
  EXPECT_EQ(ProcedureCommandId(60, 1), 0);
  int32_t f = 0, o = 0;
  SplitObjectCommandId(50085, f, o);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(o, 2);
}

TEST(ProjectModel, LookUps) {
  auto p = MakeProject(nullptr, 0);
  TZemFamily* kunden = p->FamilyAt(0);
  TZemFamily* aend = p->FamilyAt(1);
  EXPECT_EQ(FindFamily(p.get(), "KUNDEN"), kunden);
  EXPECT_EQ(FindFamily(p.get(), "\xE4NDERUNGEN"), aend);  // ä against Ä
  EXPECT_EQ(FindFamily(p.get(), "Kunde"), nullptr);
  // Directory and extension of the family's path are ignored when the name given has no extension;
  // one that is given has to match, as the .REL case shows.
  EXPECT_EQ(FindFamilyByFile(p.get(), "aend"), aend);
  EXPECT_EQ(FindFamilyByFile(p.get(), "AEND.dat"), aend);
  EXPECT_EQ(FindFamilyByFile(p.get(), "AEND.REL"), nullptr);
  EXPECT_EQ(FindObject(kunden, "eingabe"), kunden->ObjectAt(0));
  // A null name asks for the first object of the kind.
  EXPECT_EQ(FindObjectOfKind(kunden, kObjectReport, nullptr), kunden->ObjectAt(1));
  EXPECT_EQ(FindObjectOfKind(kunden, kObjectReport, "liste"), kunden->ObjectAt(1));
  EXPECT_EQ(FindObjectOfKind(kunden, kObjectReport, "other"), nullptr);
  TZemFamily* family = nullptr;
  TZemObject* object = nullptr;
  EXPECT_TRUE(FindByFullName(p.get(), "kunden.LISTE", family, object));
  EXPECT_EQ(family, kunden);
  EXPECT_EQ(object, kunden->ObjectAt(1));
  // A name without a dot means the family alone. The object pointer still holds the report from
  // the call before, so the null below proves that it is reset.
  EXPECT_TRUE(FindByFullName(p.get(), "Kunden", family, object));
  EXPECT_EQ(object, nullptr);
  EXPECT_FALSE(FindByFullName(p.get(), "Nichts.Liste", family, object));
  // The module named after the form, else the first module.
  EXPECT_EQ(FindModuleOf(kunden, kunden->ObjectAt(0)), kunden->ObjectAt(2));
  EXPECT_EQ(FindModuleOf(kunden, kunden->ObjectAt(1)), kunden->ObjectAt(2));
  EXPECT_EQ(FindModuleOf(aend, aend->ObjectAt(0)), nullptr);
  char name[20];
  GetFullObjectName(kunden, kunden->ObjectAt(0), name, 19);
  EXPECT_STREQ(name, "Kunden.Eingabe");
  // The full name has 14 characters. With room for 13 the result is empty and not cut short, so a
  // caller never gets half a name.
  GetFullObjectName(kunden, kunden->ObjectAt(0), name, 13);
  EXPECT_STREQ(name, "");
  char prg[64];
  GetCompiledProgramPath(kunden->ObjectAt(2), prg, 63);
  EXPECT_STREQ(prg, "EINGABE.PRG");
  // The dot belongs to the directory, so it must not be taken for an extension: .PRG is appended
  // and DIR.X stays whole.
  TModuleObject bare("M", "DIR.X\\MODUL");
  GetCompiledProgramPath(&bare, prg, 63);
  EXPECT_STREQ(prg, "DIR.X\\MODUL.PRG");
}

// Mode 0 looks in the private directory, mode 2 in the setup directory, mode 1 keeps the stored
// path. Only the file name after the last backslash is carried over, and without a directory set
// the stored path applies.
TEST(ProjectModel, RelationPathByLocationMode) {
  TZemFamily f("F", "C:\\ALT\\KUNDEN.DAT");
  struct Case {
    int16_t mode;
    const char* privateDir;
    const char* setupDir;
    const char* path;
  } cases[] = {
      {0, nullptr, nullptr, "C:\\ALT\\KUNDEN.DAT"},
      {0, "/privat", "/setup", "/privat/KUNDEN.DAT"},
      {1, "/privat", "/setup", "C:\\ALT\\KUNDEN.DAT"},
      {2, "/privat", "/setup", "/setup/KUNDEN.DAT"},
      {2, nullptr, nullptr, "C:\\ALT\\KUNDEN.DAT"},
  };
  for (const Case& c : cases) {
    SetFamilyPrivateDirectory(c.privateDir);
    SetFamilySetupDirectory(c.setupDir);
    f.LocationMode = c.mode;
    EXPECT_EQ(GetRelationPath(&f), c.path);
  }
  // The two directories are shared by all families; left set, they would change the paths seen by
  // later tests.
  SetFamilyPrivateDirectory(nullptr);
  SetFamilySetupDirectory(nullptr);
}

TEST(ProjectModel, ObjectNamesAndTheirCharacters) {
  std::string forty(40, 'a'), thirtyNine(39, 'a');
  // The result is 0 for a valid name, 1 for a bad length (null, empty or over 39 characters) and 2
  // for a bad character. Literals are split after \xDF because the following e would otherwise be
  // read as part of the hex escape.
  struct Case {
    const char* name;
    int16_t result;
  } cases[] = {{"", 1},
               {forty.c_str(), 1},
               {thirtyNine.c_str(), 0},
               {"1Kunde", 2},
               {"Gr\xFC\xDF"
                "e",
                0},
               {"\xDF"
                "e",
                2},
               {"\xC4nderung-2_b", 0},
               {"Zwei W\xF6rter", 2},
               {"A.B", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckObjectName(c.name), c.result);
  }
  EXPECT_EQ(CheckObjectName(nullptr), 1);
  EXPECT_FALSE(IsNotNameLetter('\xFC'));
  // ß may stand inside a name but not begin one, so the two checks differ on it.
  EXPECT_TRUE(IsNotNameLetter('\xDF'));
  EXPECT_FALSE(IsNotNameChar('\xDF'));
  EXPECT_TRUE(IsNotNameChar('\xE9'));  // é is no letter of names
}

TEST(ProjectModel, DescribeAndDeleteFile) {
  test::TempDir dir;
  test::WriteFile(dir.File("LISTE.RPT"), "x");
  // The path is in lower case while the file on disk is LISTE.RPT, so deleting it depends on a
  // search that ignores case.
  TReportObject report("Liste", (dir.path() + "/liste.rpt").c_str());
  TMemStream stream(0, 64);
  report.Describe(stream);
  std::string text(reinterpret_cast<char*>(stream.Block->Data), size_t(stream.Size));
  EXPECT_EQ(text, "Bericht: Liste\r\n" + dir.path() + "/liste.rpt\r\n");
  EXPECT_TRUE(report.DeleteFile());  // found without regard to case
  EXPECT_FALSE(report.DeleteFile());
  TReportObject none("Leer", nullptr);
  // An object without a path has no file to remove, and that counts as success.
  EXPECT_TRUE(none.DeleteFile());
}

}  // namespace
}  // namespace cvn
