/*
 * Drives text file handling through two entry points, opening and a single operation call, and
 * checks results, buffer contents and the bytes on disk. An open yields a handle from 1 to 3 for a
 * disk file, 255 for the RAM text, or 0 when nothing was opened. That handle then goes into the
 * operation calls until a close frees its slot. Slots belong to the shared engine context, so the
 * fixture resets it before a test and closes what is left afterwards.
 */
#include "engine/language/textfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::TempDir;

class TextFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  // Runs before the members are destroyed, so open files are closed before the temporary directory
  // goes.
  void TearDown() override { CloseAllTextFiles(); }

  int Open(const std::string& path, int mode) {
    // -7 is a marker: if it is still there afterwards, the open did not touch the error word.
    int16_t error = -7;
    int h = OpenTextFile(ShortStr(path), mode, error);
    lastError = error;
    return h;
  }
  // The buffer t is input for writes and output for reads. After the call, got holds whatever is
  // in it, so a read that must clear the buffer can be given "old" and checked.
  int16_t Op(int handle, int operation, const std::string& text = "", int n = 0) {
    ShortStr t(text);
    int16_t r = TextFileOperation(handle, operation, t, n);
    got = t.str();
    return r;
  }
  // Reads the file line by line to its end.
  std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    int h = Open(path, kTextReset);
    EXPECT_GE(h, 1);
    // Any nonzero result ends the loop, be it 1 at the end of the file or an error code, so a
    // failed open cannot loop forever.
    while (Op(h, kTextEof) == 0) {
      EXPECT_EQ(Op(h, kTextReadLn), 0);
      lines.push_back(got);
    }
    EXPECT_EQ(Op(h, kTextClose), 0);
    return lines;
  }

  TempDir dir;
  int16_t lastError = 0;
  std::string got;
};

TEST_F(TextFilesTest, WrittenFilesEndLinesWithCrLf) {
  std::string path = dir.File("out.txt");
  int h = Open(path, kTextRewrite);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(lastError, 0);
  // The literal is split because a hex escape takes in following hex digits: the 'e' would
  // otherwise become part of \xDF.
  EXPECT_EQ(Op(h, kTextWriteLn,
               "Gr\xF6\xDF"
               "e"),
            0);
  // Write adds no line end, so "ab" and "cd" join, and the empty WriteLn closes the line as abcd.
  EXPECT_EQ(Op(h, kTextWrite, "ab"), 0);
  EXPECT_EQ(Op(h, kTextWrite, "cd"), 0);
  EXPECT_EQ(Op(h, kTextWriteLn, ""), 0);
  EXPECT_EQ(Op(h, kTextClose), 0);
  EXPECT_EQ(TempDir::Read(path),
            "Gr\xF6\xDF"
            "e\r\nabcd\r\n");

  // Append writes behind the end; Rewrite empties.
  h = Open(path, kTextAppend);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Op(h, kTextWriteLn, "x"), 0);
  EXPECT_EQ(Op(h, kTextEof), 1);  // a writer is always at its end
  EXPECT_EQ(Op(h, kTextClose), 0);
  EXPECT_EQ(TempDir::Read(path),
            "Gr\xF6\xDF"
            "e\r\nabcd\r\nx\r\n");
  h = Open(path, kTextRewrite);
  EXPECT_EQ(Op(h, kTextClose), 0);
  EXPECT_EQ(TempDir::Read(path), "");
}

TEST_F(TextFilesTest, ReadLnTakesEachLineEndAndCutsAt255) {
  std::string longLine(300, 'x');
  // CR LF, a lone LF and a lone CR each end a line, and a last line needs no end. An empty file
  // has no lines because Eof is already true. From a line of 300 characters the first 255 are
  // returned and the other 45 are dropped, so the next read starts at "z".
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
      {longLine + "\r\nz", {std::string(255, 'x'), "z"}},
      {std::string(5000, 'y') + "\nz", {std::string(255, 'y'), "z"}},  // across read-ahead
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("in.txt", c.content);
    EXPECT_EQ(Lines(path), c.lines) << c.content.substr(0, 20);
  }
}

TEST_F(TextFilesTest, ReadTakesLineEndsAsCharactersUpTo255) {
  std::string path = dir.Write("in.txt", "ab\r\ncd" + std::string(400, 'q'));
  int h = Open(path, kTextReset);
  ASSERT_EQ(h, 1);
  // Steps share one read position. Of the 400 q's the request for 300 gets 255, the limit of a
  // short string, and the request for 1000 gets the remaining 145. Asking for 0 characters or
  // reading at the end gives an empty text and result 0.
  struct Step {
    int n;
    std::string text;
  } steps[] = {
      {3, "ab\r"},
      {0, ""},
      {3, "\ncd"},
      {300, std::string(255, 'q')},
      {1000, std::string(145, 'q')},
      {5, ""},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Op(h, kTextRead, "old", s.n), 0);
    EXPECT_EQ(got, s.text) << s.n;
  }
  EXPECT_EQ(Op(h, kTextEof), 1);
}

TEST_F(TextFilesTest, OpenResults) {
  dir.Write("Daten.Txt", "inhalt\r\n");
  // Error 26 is for a name without a file part: blank, only a drive, or ending in a separator. A
  // well-formed name that cannot be opened gives handle 0 with error 0, so callers must test the
  // handle as well.
  struct Case {
    std::string path;
    int mode;
    int handle;
    int16_t error;  // -7: left alone
  } cases[] = {
      {dir.File("DATEN.TXT"), kTextReset, 1, 0},   // found in any letter case
      {dir.File("daten.txt "), kTextReset, 1, 0},  // trailing blanks ignored
      {dir.File("fehlt.txt"), kTextReset, 0, 0},   // open fails: no error word
      {dir.File("fehlt.txt"), kTextAppend, 0, 0},  // append needs the file
      {dir.File("nix/neu.txt"), kTextRewrite, 0, 0},
      {dir.path(), kTextReset, 0, 0},  // a directory
      {"", kTextReset, 0, 26},
      {"   ", kTextRewrite, 0, 26},
      {"C:\\DATEN\\", kTextRewrite, 0, 26},
      {dir.path() + "/", kTextReset, 0, 26},
      {"a:", kTextReset, 0, 26},
      {" RamText ", kTextReset, 255, -7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.path, c.mode), c.handle) << c.path;
    EXPECT_EQ(lastError, c.error) << c.path;
    // Frees the slot, so that the next case can expect handle 1 again.
    CloseAllTextFiles();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("fehlt.txt")));
}

TEST_F(TextFilesTest, ThreeSlotsThenHandleZero) {
  std::vector<int> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(Open(dir.File("f" + std::to_string(i)), 2));
  EXPECT_EQ(handles, (std::vector<int>{1, 2, 3}));
  // With three slots taken the open is refused before the file system is touched: f4 is not
  // created and the 77 stays.
  int16_t error = 77;
  EXPECT_EQ(OpenTextFile(ShortStr(dir.File("f4")), kTextRewrite, error), 0);
  EXPECT_EQ(error, 77);
  EXPECT_FALSE(std::filesystem::exists(dir.File("f4")));
  // A failed open keeps no slot; a closed slot is the next one taken.
  EXPECT_EQ(Op(2, kTextClose), 0);
  EXPECT_EQ(Open(dir.File("fehlt"), kTextReset), 0);
  EXPECT_EQ(Open(dir.File("f4"), kTextRewrite), 2);
}

TEST_F(TextFilesTest, OperationErrors) {
  std::string path = dir.Write("in.txt", "abc");
  int reader = Open(path, kTextReset);
  int writer = Open(dir.File("out.txt"), kTextRewrite);
  // The reader has handle 1 and the writer 2. Handle 3 is a slot with no file in it, while 4, -1
  // and 254 name no slot; both kinds give 18.
  struct Case {
    int handle;
    int operation;
    int16_t result;
  } cases[] = {
      {reader, kTextWrite, kIoNotForOutput},
      {reader, kTextWriteLn, kIoNotForOutput},
      {writer, kTextRead, kIoNotForInput},
      {writer, kTextReadLn, kIoNotForInput},
      {3, kTextClose, 18},
      {3, kTextReadLn, 18},
      {4, kTextWrite, 18},
      {-1, kTextEof, 18},
      {254, kTextClose, 18},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Op(c.handle, c.operation, "x", 1), c.result) << c.handle << "/" << c.operation;
  // The files stay usable after a refused operation.
  EXPECT_EQ(Op(reader, kTextReadLn), 0);
  EXPECT_EQ(got, "abc");
}

TEST_F(TextFilesTest, EmptyFileIsAtItsEnd) {
  int h = Open(dir.Write("leer.txt", ""), kTextReset);
  EXPECT_EQ(Op(h, kTextEof), 1);
  // ReadLn at the end is no error and looks like a blank line, so Eof is needed to tell them
  // apart.
  EXPECT_EQ(Op(h, kTextReadLn, "old"), 0);
  EXPECT_EQ(got, "");
}

TEST_F(TextFilesTest, WriteErrorIsTheResultAndTheFileStays) {
  platform::FaultyOsFiles faulty;
  // Declared after faulty and so destroyed before it, while the object it points to still exists.
  platform::ScopedOsFiles guard(&faulty);
  std::string path = dir.File("out.txt");
  int h = Open(path, kTextRewrite);
  ASSERT_EQ(h, 1);
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, ENOSPC);
  // ENOSPC comes back as 112. The failed text is dropped and the write position stays, so the file
  // later holds just "b" and its line end.
  EXPECT_EQ(Op(h, kTextWriteLn, "a"), 112);
  EXPECT_EQ(Op(h, kTextWriteLn, "b"), 0);
  EXPECT_EQ(Op(h, kTextClose), 0);
  EXPECT_EQ(TempDir::Read(path), "b\r\n");

  dir.Write("in.txt", "abc");
  h = Open(dir.File("in.txt"), kTextReset);
  faulty.FailNth(platform::FaultyOsFiles::kPread, 1, EIO);
  // A failed read consumes nothing: the second ReadLn still returns the whole "abc".
  EXPECT_NE(Op(h, kTextReadLn), 0);
  EXPECT_EQ(Op(h, kTextReadLn), 0);
  EXPECT_EQ(got, "abc");
}

TEST_F(TextFilesTest, RamTextHandle) {
  RamTextRewrite();
  RamTextAppend(ShortStr("alt"));
  EXPECT_EQ(Open("ramtext", kTextAppend), kRamTextHandle);  // append empties, too
  EXPECT_EQ(RamTextLength(), 0);
  EXPECT_EQ(Op(255, kTextWriteLn, "eins"), 0);
  EXPECT_EQ(Op(255, kTextWrite, "zwei"), 0);
  EXPECT_EQ(Op(255, kTextClose), 0);
  EXPECT_EQ(RamTextView(), "eins\r\nzwei");

  EXPECT_EQ(Open("RAMTEXT", kTextReset), kRamTextHandle);
  EXPECT_EQ(Op(255, kTextReadLn), 0);
  EXPECT_EQ(got, "eins");
  // Asking for 300 with four characters left succeeds with "zwei". A read that starts at the end
  // gives 2, whereas a disk file gives 0 there.
  EXPECT_EQ(Op(255, kTextRead, "", 300), 0);
  EXPECT_EQ(got, "zwei");
  EXPECT_EQ(Op(255, kTextEof), 1);
  EXPECT_EQ(Op(255, kTextRead, "old", 3), 2);  // read past the end
  EXPECT_EQ(got, "");
}

TEST_F(TextFilesTest, CloseAllEmptiesTheSlotsAndKeepsTheRamText) {
  std::string path = dir.File("out.txt");
  Open(path, kTextRewrite);
  Open(dir.Write("in.txt", "x"), kTextReset);
  Open("RAMTEXT", kTextRewrite);
  // Handles 1 and 2 follow from the order of the opens above. The unfinished line must reach the
  // disk when everything is closed.
  Op(1, kTextWrite, "vorher");
  Op(255, kTextWrite, "bleibt");
  CloseAllTextFiles();
  EXPECT_EQ(Op(1, kTextClose), 18);
  EXPECT_EQ(Op(2, kTextClose), 18);
  EXPECT_EQ(TempDir::Read(path), "vorher");
  EXPECT_EQ(RamTextView(), "bleibt");
  EXPECT_EQ(Open(path, kTextAppend), 1);
}

TEST_F(TextFilesTest, Delete) {
  std::string plain = dir.Write("weg.txt", "x");
  std::string readOnly = dir.Write("fest.txt", "x");
  // On POSIX systems a file's own mode does not stop its removal, so result 5 has to come from a
  // check in the delete function.
  chmod(readOnly.c_str(), 0444);
  std::string open = dir.Write("offen.txt", "x");
  Open(open, kTextReset);
  std::string table = dir.Write("TABELLE.DAT", "x");
  int tableFd = -1;
  ASSERT_EQ(platform::OpenShared(table, platform::FileAccess::kReadWrite,
                                 platform::FileShare::kDenyWrite, false, false, &tableFd),
            0);
  struct Case {
    std::string path;
    int16_t result;
    bool gone;
  } cases[] = {
      {dir.File("WEG.TXT"), 0, true},
      {dir.File("fehlt.txt"), 2, false},
      {dir.File("nix/a.txt"), 3, false},
      {readOnly, 5, false},
      {dir.path(), 5, false},
      {open, 32, false},
      {table, 32, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeleteTextFile(ShortStr(c.path)), c.result) << c.path;
    EXPECT_EQ(!std::filesystem::exists(c.path), c.gone || c.result == 2 || c.result == 3) << c.path;
  }
  // The case used the spelling WEG.TXT, which need not exist on a case-sensitive file system; this
  // checks the file that was really created.
  EXPECT_FALSE(std::filesystem::exists(plain));
  platform::CloseFile(tableFd);
  // With the other descriptor closed the same delete succeeds, so the 32 came from the file being
  // open.
  EXPECT_EQ(DeleteTextFile(ShortStr(table)), 0);
}

TEST_F(TextFilesTest, ConsoleWritesStandardOutput) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Op(kConsoleHandle, kTextWriteLn, "Zeile"), 0);
  EXPECT_EQ(Op(kConsoleHandle, kTextWrite, "ohne"), 0);
  EXPECT_EQ(Op(kConsoleHandle, kTextClose), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Zeile\r\nohne");
}

}  // namespace
}  // namespace zem
