// Runs one conformance case file of the expression language: builds the
// file's fixture (tables with records, variables, host commands answered by a
// recording stand-in host), then tokenizes and evaluates each case's text and
// compares what the evaluator answers with the case's expectations.
//
// Usage: zem_lang_cases FILE.cases      exit 0 all cases pass, 1 a case fails
// or the file is malformed.
//
// File format (one directive per line; '#' starts a comment line; texts are
// CP1252 bytes):
//
//   table NAME                   a new table NAME.DAT in a temporary directory
//   table NAME REL               a link table NAME.REL (its fields: two L)
//   field NAME TYPE [SIZE]       TYPE one of S I F B J D M N L P Z; S takes its
//                                length; L takes the target table's name;
//                                a '?' after the type makes a number nullable
//   key FIELD                    the table's ID index: that string field
//   record V1 | V2 | ...         a record, values for the fields in order
//                                (the auto number is given by the table; a
//                                memo value writes "\n" as a line end)
//   open                         opens the tables written so far
//   current NAME N               makes record N of NAME current
//   rights NAME LETTERS          reopening is not needed: the rights word of
//                                an open relation becomes the letters' rights
//                                (N append, E edit, L delete, I index)
//   shared                       the tables opened from here on are shared
//                                (station 1 joins their station files)
//   workdir                      the temporary directory becomes the current one
//   file NAME "TEXT"             writes a file there (\r and \n in TEXT are
//                                CR and LF, \" a quote)
//   clipboard "TEXT"             the clipboard's text
//   var DECLARATION              a variable declaration ("x: REAL")
//   set NAME = VALUE             a variable's value: a number or "text"
//   command M SPEC               registers a host command with M mandatory
//                                parameters (SPEC as the registry reads it:
//                                name ':' result letter '(' parameters ')'
//                                number)
//   answer NAME RESULT [N]       the stand-in host's result for the command
//                                (a number or "text") and its answer N
//
//   case TITLE                   starts a case; the lines below belong to it
//   mode run|check               run (default): mode 3 with side effects
//   expr TEXT                    the expression text (';' separates several)
//   line TEXT                    a line of a program: a case with lines
//                                compiles them as a program and runs it;
//                                its error is the compile error or the run
//                                status, its value the run's last result
//   lenient                      the program runs with the EC dot code on
//   faillock N                   the N-th lock call of the case fails (ENOLCK)
//   expect number X | text "T" | error N | undetermined | kind K
//   expect var NAME = VALUE      a variable's value afterwards
//   expect field NAME.FIELD = "T" the field's text in the current record
//   expect log "TEXT"            the case's host calls, as Name(arg,...)
//   expect lasterror "TEXT"      the last error's message
//   expect output "TEXT"         what the program printed: the PrintXY
//                                pieces, "|" between lines
//   expect file NAME = "TEXT"    a file's bytes (escapes as for file)
//   expect nofile NAME           no such file
//   expect memo NAME.FIELD = "T" the memo of the current record, lines
//                                joined by \n
//   expect ramtext "TEXT"        the RAM text (escapes as for file)
//   expect clipboard "TEXT"      the clipboard's text
//
// Cases run in file order and keep their side effects.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../storage/records_tables.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "platform/osfiles.h"

namespace fs = std::filesystem;
using namespace zem;

namespace {

// The tokenizer as the cases see it: text in, token code out (in place).
// Answers 0 or the tokenizer's error.
int16_t TokenizeCaseText(ShortStr& text) {
  TRelationMask mask = 0;
  return TokenizeExpression(text, mask);
}

struct Table {
  std::string name;
  std::unique_ptr<TZemTable> layout;
  std::vector<std::string> fieldNames;
  std::vector<std::vector<std::string>> records;
  int handle = 0;
  bool linkTable = false;
};

struct Answer {
  std::string text;
  double number = 0;
  bool isText = false;
  int16_t code = 0;
};

std::map<int, std::string> gCommandNames;  // number -> name
std::map<std::string, Answer> gAnswers;    // name -> answer
std::string gLog;
std::string gOutput;  // what programs print
int gOutputY = -1;

void RecordPrintXY(int16_t, int16_t y, const char* text) {
  if (gOutputY >= 0 && y != gOutputY) gOutput += "|";
  gOutputY = y;
  gOutput += text;
}

std::string ArgText(const ZemArgEntry& e) {
  switch (e.type) {
    case 'R': {
      double d;
      std::memcpy(&d, e.value, 8);
      ShortStr s;
      FormatRealTrimmed(s, d);
      return s.str();
    }
    case 'I': {
      int32_t i;
      std::memcpy(&i, e.value, 4);
      return std::to_string(i);
    }
    case 'S':
      return static_cast<const char*>(e.value);
    default:
      return "";
  }
}

int16_t StandInHost(int16_t, int16_t command, ZemArgEntry* args) {
  std::string name = gCommandNames[command];
  std::string call = name + "(";
  for (int i = 2; i < ZEM_ARG_BLOCK_ENTRIES && args[i].type != ' '; ++i)
    call += (i > 2 ? "," : "") + ArgText(args[i]);
  gLog += call + ")";
  const Answer& a = gAnswers[name];
  if (args[0].type == 'R') std::memcpy(args[0].value, &a.number, 8);
  if (args[0].type == 'I') {
    int32_t i = int32_t(a.number);
    std::memcpy(args[0].value, &i, 4);
  }
  if (args[0].type == 'S') std::strncpy(static_cast<char*>(args[0].value), a.text.c_str(), 255);
  return a.code;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// \r and \n as CR and LF, \" as a quote.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'r' || s[i + 1] == 'n')) {
      out += s[++i] == 'r' ? '\r' : '\n';
      continue;
    }
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A "quoted" text or a number.
bool ParseValue(const std::string& s, TVarValue& v) {
  std::string t = Trim(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    v.kind = kValueText;
    v.text = ShortStr(t.substr(1, t.size() - 2));
    return true;
  }
  char* end = nullptr;
  v.kind = kValueNumber;
  v.number = std::strtod(t.c_str(), &end);
  return end && *end == 0 && !t.empty();
}

class Runner {
 public:
  explicit Runner(std::string file) : file_(std::move(file)) {
    dir_ = fs::temp_directory_path() / ("zemcases-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~Runner() {
    CloseRelationsFrom(1);
    if (!home_.empty()) fs::current_path(home_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int Run() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return Malformed(0, "cannot read the file");
    ResetEngineContext();
    SetHostExecProc(StandInHost);
    std::string line;
    while (std::getline(in, line)) {
      ++lineNo_;
      line = Trim(line);
      if (line.empty() || line[0] == '#') continue;
      std::string word = line.substr(0, line.find(' '));
      std::string rest = line.size() > word.size() ? Trim(line.substr(word.size())) : "";
      if (!Directive(word, rest)) return 1;
    }
    if (inCase_ && !FinishCase()) failed_ = true;
    std::printf("%s: %d cases, %d failed\n", file_.c_str(), cases_, failures_);
    return failed_ || malformed_ ? 1 : 0;
  }

 private:
  int Malformed(int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line, what.c_str());
    malformed_ = true;
    return 1;
  }
  void Fail(const std::string& what) {
    std::fprintf(stderr, "%s:%d: case \"%s\": %s\n", file_.c_str(), caseLine_, title_.c_str(),
                 what.c_str());
    caseFailed_ = true;
  }

  bool Directive(const std::string& word, const std::string& rest) {
    if (word == "case") {
      if (inCase_ && !FinishCase()) failed_ = true;
      inCase_ = true;
      title_ = rest;
      caseLine_ = lineNo_;
      mode_ = kRunMode;
      expr_.clear();
      program_.clear();
      lenient_ = false;
      failLock_ = 0;
      expects_.clear();
      return true;
    }
    if (inCase_) {
      if (word == "mode") {
        mode_ = rest == "check" ? 0 : kRunMode;
        return true;
      }
      if (word == "expr") {
        expr_ = rest;
        return true;
      }
      if (word == "line") {
        program_.push_back(rest);
        return true;
      }
      if (word == "lenient") {
        lenient_ = true;
        return true;
      }
      if (word == "faillock") {
        failLock_ = std::atoi(rest.c_str());
        return true;
      }
      if (word == "expect") {
        expects_.push_back({lineNo_, rest});
        return true;
      }
    }
    if (word == "table") {
      std::string name = rest.substr(0, rest.find(' '));
      bool linkTable = Trim(rest.substr(name.size())) == "REL";
      tables_.push_back(Table{name, std::make_unique<TZemTable>(), {}, {}, 0, linkTable});
      tables_.back().layout->version = 2;
      return true;
    }
    if (word == "field" && !tables_.empty()) return Field(rest);
    if (word == "key" && !tables_.empty()) {
      Table& t = tables_.back();
      for (size_t i = 0; i < t.fieldNames.size(); ++i)
        if (t.fieldNames[i] == rest) {
          const TFieldDescriptor& f = t.layout->fields[i];
          SetKeyPart(t.layout->idKeyDescription.data(), 1,
                     {uint16_t(i + 1), uint16_t(f.sizeByte + 1), f.TypeCode()});
          return true;
        }
      return Malformed(lineNo_, "no field " + rest) == 0;
    }
    if (word == "record" && !tables_.empty()) {
      std::vector<std::string> values;
      std::stringstream ss(rest);
      std::string v;
      while (std::getline(ss, v, '|')) values.push_back(Trim(v));
      tables_.back().records.push_back(values);
      return true;
    }
    if (word == "open") return OpenTables();
    if (word == "shared") {
      ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.string()), ShortStr(), ShortStr());
      return true;
    }
    if (word == "workdir") {
      home_ = fs::current_path();
      fs::current_path(dir_);
      return true;
    }
    if (word == "file" || word == "clipboard") {
      std::string name = word == "file" ? rest.substr(0, rest.find(' ')) : "";
      TVarValue v;
      if (!ParseValue(rest.substr(name.size()), v) || v.kind != kValueText)
        return Malformed(lineNo_, "bad " + word) == 0;
      std::string text = Unescape(v.text.str());
      if (word == "clipboard") {
        ClipboardSetText(text);
        return true;
      }
      std::ofstream(dir_ / name, std::ios::binary) << text;
      return true;
    }
    if (word == "current") {
      std::string name = rest.substr(0, rest.find(' '));
      int h = Handle(name);
      if (!h) return Malformed(lineNo_, "no open table " + name) == 0;
      Relation(h)->currentRecord = std::atoi(rest.c_str() + name.size());
      ReadCurrentRecord(h);
      return true;
    }
    if (word == "rights") {
      std::string name = rest.substr(0, rest.find(' '));
      int h = Handle(name);
      if (!h) return Malformed(lineNo_, "no open table " + name) == 0;
      std::string letters = Trim(rest.substr(name.size()));
      int16_t r = 0;
      if (letters.find('N') != std::string::npos) r |= kRightAppend;
      if (letters.find('E') != std::string::npos) r |= kRightEdit;
      if (letters.find('L') != std::string::npos) r |= kRightDelete;
      if (letters.find('I') != std::string::npos) r |= kRightStructure;
      Relation(h)->rights = r;
      return true;
    }
    if (word == "var") {
      int pos = 1;
      if (DeclareVariables(ShortStr(rest), pos, 0, false) != 0)
        return Malformed(lineNo_, "declaration refused") == 0;
      return true;
    }
    if (word == "set") {
      size_t eq = rest.find('=');
      TVarValue v;
      int n = eq == std::string::npos ? 0 : FindVariable(ShortStr(Trim(rest.substr(0, eq))));
      if (!n || !ParseValue(rest.substr(eq + 1), v)) return Malformed(lineNo_, "bad set") == 0;
      SetVariable(n, v, 0);
      return true;
    }
    if (word == "command") {
      size_t blank = rest.find(' ');
      int16_t mandatory = int16_t(std::atoi(rest.c_str()));
      std::string spec = blank == std::string::npos ? "" : Trim(rest.substr(blank));
      if (RegisterHostCommandSpec(ShortStr(spec), kCallHostCommand, 0, mandatory) != 0)
        return Malformed(lineNo_, "command refused") == 0;
      std::string name = spec.substr(0, spec.find(':'));
      gCommandNames[FindHostCommand(ShortStr(name)).number] = name;
      return true;
    }
    if (word == "answer") {
      std::string name = rest.substr(0, rest.find(' '));
      std::string tail = Trim(rest.substr(name.size()));
      if (tail.empty()) return Malformed(lineNo_, "answer without a value") == 0;
      Answer a;
      size_t close = tail[0] == '"' ? tail.find('"', 1) : tail.find(' ');
      std::string value =
          tail.substr(0, close == std::string::npos ? tail.size() : close + (tail[0] == '"'));
      TVarValue v;
      if (!ParseValue(value, v)) return Malformed(lineNo_, "bad answer") == 0;
      a.isText = v.kind == kValueText;
      a.text = v.text.str();
      a.number = v.number;
      std::string code = Trim(tail.substr(value.size()));
      a.code = int16_t(std::atoi(code.c_str()));
      gAnswers[name] = a;
      return true;
    }
    return Malformed(lineNo_, "unknown directive " + word) == 0;
  }

  bool Field(const std::string& rest) {
    std::stringstream ss(rest);
    std::string name, type, size;
    ss >> name >> type >> size;
    bool nullable = !type.empty() && type.back() == '?';
    if (nullable) type.pop_back();
    TFieldDescriptor f{};
    f.column = 1;
    f.linePage = 1;
    uint8_t code = 0, sizeByte = 0, display = 10;
    switch (type.empty() ? ' ' : type[0]) {
      case 'S':
        code = kFieldString, sizeByte = uint8_t(std::atoi(size.c_str())), display = sizeByte;
        break;
      case 'I':
        code = kFieldInteger, sizeByte = 1, display = 6;
        break;
      case 'F':
        code = kFieldFloat, sizeByte = 7, display = 0x92;
        break;
      case 'B':
        code = kFieldByte, sizeByte = 0, display = 3;
        break;
      case 'J':
        code = kFieldYesNo, sizeByte = 0, display = 1;
        break;
      case 'D':
        code = kFieldDate, sizeByte = 3;
        break;
      case 'M':
        code = kFieldMemo, sizeByte = 3;
        break;
      case 'P':
        code = kFieldPicture, sizeByte = 3;
        break;
      case 'N':
        code = kFieldAutoNumber, sizeByte = 3, display = 8;
        break;
      case 'L':
        code = kFieldLink, sizeByte = 3, name += "(" + size + ")";
        break;
      case 'Z':
        code = kFieldTime, sizeByte = 1, display = 5;
        break;
      default:
        return Malformed(lineNo_, "unknown field type " + type) == 0;
    }
    if (nullable) {
      code |= kFlagNullable;
      sizeByte++;
    }
    f.SetName(ShortStr(name));
    f.sizeByte = sizeByte;
    f.displayByte = display;
    f.typeByte = code;
    Table& t = tables_.back();
    t.layout->fields.push_back(f);
    t.fieldNames.push_back(name.substr(0, name.find('(')));
    t.layout->fieldCount = int16_t(t.layout->fields.size());
    t.layout->recordLength = int16_t(RecordLengthOf(t.layout->Fields(), t.layout->fieldCount));
    if ((code & 0x0F) == kFieldAutoNumber) {
      t.layout->hasAutoNumber = 1;
      t.layout->autoNumberField = t.layout->fieldCount;
      t.layout->autoNumberCounter = 1;
    }
    if ((code & 0x0F) == kFieldPicture) t.layout->hasBlobs = 1;
    if ((code & 0x0F) == kFieldMemo) {
      t.layout->hasMemos = 1;
      t.layout->longMemoLinks = 1;
    }
    return true;
  }

  int Handle(const std::string& name) {
    for (const Table& t : tables_)
      if (t.name == name) return t.handle;
    return 0;
  }

  bool OpenTables() {
    for (Table& t : tables_) {
      if (t.handle) continue;
      t.layout->recordBuffer.assign(size_t(t.layout->recordLength), 0);
      std::string path = (dir_ / (t.name + (t.linkTable ? ".REL" : ".DAT"))).string();
      if (testing::CreateTestTable(*t.layout, path) != 0)
        return Malformed(lineNo_, "cannot create " + t.name) == 0;
      int16_t error = 0;
      t.handle = testing::OpenTestTable(path, error);
      if (!t.handle) return Malformed(lineNo_, "cannot open " + t.name) == 0;
    }
    ResolveRelationLinks(1);
    // Fields named without their table belong to the first one.
    if (!tables_.empty()) SetPrimaryRelation(tables_.front().handle);
    for (Table& t : tables_) {
      for (const auto& values : t.records) {
        int h = t.handle;
        TZemTable& z = *Relation(h);
        ClearRecordBuffer(h);
        size_t k = 0;
        for (int n = 1; n <= z.fieldCount && k <= values.size(); ++n) {
          uint8_t type = z.Field(n).TypeCode();
          if (type == kFieldAutoNumber) continue;
          if (k >= values.size()) break;
          std::string v = values[k++];
          if (type == kFieldMemo) {
            TLineNode* lines = nullptr;
            size_t at = 0;
            while (at <= v.size()) {
              size_t nl = v.find("\\n", at);
              AppendLineNode(
                  lines, v.substr(at, nl == std::string::npos ? std::string::npos : nl - at), 0);
              if (nl == std::string::npos) break;
              at = nl + 2;
            }
            int32_t b = 0;
            WriteMemo(h, n, b, lines);
            FreeLineList(lines);
            PutMemoFieldBlock(z, n, b);
            continue;
          }
          ShortStr text(v);
          ParseFieldValue(z, n, z.recordBuffer.data(), z.Fields(), text);
        }
        AssignAutoNumber(h);
        if (AppendRelationRecord(h, true, 0) != 0) return Malformed(lineNo_, "append failed") == 0;
      }
      t.records.clear();
    }
    return true;
  }

  bool FinishCase() {
    ++cases_;
    caseFailed_ = false;
    ShortStr code(expr_);
    gLog.clear();
    gOutput.clear();
    gOutputY = -1;
    int16_t error = program_.empty() ? TokenizeCaseText(code) : 0;
    int32_t kind = 0;
    uint8_t value[kValueBufferSize] = {};
    platform::FaultyOsFiles faulty;
    std::optional<platform::ScopedOsFiles> seam;
    if (failLock_ > 0) {
      seam.emplace(&faulty);
      faulty.FailNth(platform::FaultyOsFiles::kLock, failLock_, ENOLCK);
    }
    if (!program_.empty()) {
      error = RunProgram(kind, value);
    } else if (error == 0) {
      Ctx().hostProcs.sideEffectsAllowed = mode_ == kRunMode;
      error = EvaluateSeparatedExpressions(code, mode_, kind, value);
      Ctx().hostProcs.sideEffectsAllowed = 0;
    }
    char message[128] = {};
    std::string lastError;
    bool expectsError = false;
    for (const auto& [line, text] : expects_) {
      std::stringstream ss(text);
      std::string what;
      ss >> what;
      std::string arg = Trim(text.substr(what.size()));
      TVarValue expected;
      if (what == "error") {
        expectsError = true;
        int want = std::atoi(arg.c_str());
        if (error != want) Fail("error " + std::to_string(error) + ", expected " + arg);
      } else if (what == "undetermined") {
        expectsError = true;
        if (error != -1) Fail("error " + std::to_string(error) + ", expected -1");
      } else if (what == "number") {
        double want = std::strtod(arg.c_str(), nullptr);
        double got = ValueNumber(value);
        if (kind != kValueNumber || std::fabs(got - want) > 1e-9 * std::max(1.0, std::fabs(want)))
          Fail("kind " + std::to_string(kind) + " value " + std::to_string(got) + ", expected " +
               arg);
      } else if (what == "text") {
        ParseValue(arg, expected);
        if (kind != kValueText || !(ValueText(value) == expected.text))
          Fail("kind " + std::to_string(kind) + " \"" + ValueText(value).str() + "\", expected " +
               arg);
      } else if (what == "kind") {
        if (kind != std::atoi(arg.c_str()))
          Fail("kind " + std::to_string(kind) + ", expected " + arg);
      } else if (what == "var") {
        size_t eq = arg.find('=');
        int n = FindVariable(ShortStr(Trim(arg.substr(0, eq))));
        TVarValue got;
        if (!n || !ParseValue(arg.substr(eq + 1), expected) ||
            ReadVariableValue(n, kRunMode, got) > 0) {
          Fail("cannot read " + arg);
          continue;
        }
        bool same = expected.kind == kValueText
                        ? got.kind == kValueText && got.text == expected.text
                        : std::fabs(got.number - expected.number) < 1e-9;
        if (!same)
          Fail("variable: " +
               (got.kind == kValueText ? got.text.str() : std::to_string(got.number)) +
               ", expected " + arg);
      } else if (what == "field") {
        int h = 0, n = FieldOf(arg, h, expected);
        if (!n) continue;
        TZemTable& t = *Relation(h);
        ShortStr got = FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields());
        if (Trim(got.str()) != expected.text.str())
          Fail("field \"" + got.str() + "\", expected " + arg);
      } else if (what == "log") {
        ParseValue(arg, expected);
        if (gLog != expected.text.str()) Fail("log \"" + gLog + "\", expected " + arg);
        gLog.clear();
      } else if (what == "output") {
        ParseValue(arg, expected);
        if (gOutput != expected.text.str()) Fail("output \"" + gOutput + "\", expected " + arg);
      } else if (what == "file" || what == "nofile") {
        std::string name = arg.substr(0, arg.find(' '));
        bool exists = fs::exists(dir_ / name);
        if (what == "nofile") {
          if (exists) Fail("file " + name + " exists");
          continue;
        }
        ParseValue(arg.substr(arg.find('=') + 1), expected);
        std::string got = exists ? FileBytes(dir_ / name) : "<none>";
        if (got != Unescape(expected.text.str()))
          Fail("file " + name + ": \"" + got + "\", expected " + arg);
      } else if (what == "memo") {
        int h = 0, n = FieldOf(arg, h, expected);
        if (!n) continue;
        TLineNode* lines = nullptr;
        int32_t b = MemoFieldBlock(*Relation(h), n);
        if (b) ReadMemo(h, b, lines);
        std::string got;
        for (TLineNode* l = lines; l; l = l->next)
          got += (l == lines ? "" : "\\n") + std::string(LineNodeText(l));
        FreeLineList(lines);
        if (got != expected.text.str()) Fail("memo \"" + got + "\", expected " + arg);
      } else if (what == "ramtext" || what == "clipboard") {
        ParseValue(arg, expected);
        std::string got = what == "ramtext" ? std::string(RamTextView()) : ClipboardGetText();
        if (got != Unescape(expected.text.str())) Fail(what + " \"" + got + "\", expected " + arg);
      } else if (what == "lasterror") {
        ParseValue(arg, expected);
        if (lastError.empty()) {
          TakeLastError(message, 100);
          lastError = message;
        }
        if (lastError != expected.text.str())
          Fail("last error \"" + lastError + "\", expected " + arg);
      } else {
        Malformed(line, "unknown expectation " + what);
      }
    }
    if (!expectsError && error != 0) Fail("error " + std::to_string(error));
    if (caseFailed_) ++failures_;
    return !caseFailed_;
  }

  // "TABLE.FIELD = VALUE": the field's number in its relation h (0, failing
  // the case, when there is none) and the value.
  int FieldOf(const std::string& arg, int& h, TVarValue& expected) {
    size_t dot = arg.find('.'), eq = arg.find('=');
    h = Handle(arg.substr(0, dot));
    int n = h ? FindFieldByName(h, ShortStr(Trim(arg.substr(dot + 1, eq - dot - 1)))) : 0;
    ParseValue(arg.substr(eq + 1), expected);
    if (!n) Fail("no field " + arg);
    return n;
  }

  // Compiles the case's lines as a program and runs it as a job run does.
  int16_t RunProgram(int32_t& kind, uint8_t* value) {
    TLineNode* lines = nullptr;
    for (const std::string& l : program_) AppendLineNode(lines, l, kLineEndHard);
    InitCompiler();
    DefineDefaultFonts();
    SetProgramMode(true);
    ClearCompilerError();
    int16_t error = CompileLines(lines, false, false);
    if (error == 0) {
      ZemPrintProcs print = Ctx().hostProcs.print;
      print.PrintXY = RecordPrintXY;
      SetPrintProcs(print);
      Ctx().compiler.runStatus = 0;
      ResetRunFlags();
      Ctx().vars.lenientMode = lenient_;
      ++Ctx().interp.jobNesting;
      RunJob();
      --Ctx().interp.jobNesting;
      Ctx().vars.lenientMode = false;
      error = Ctx().compiler.runStatus;
      kind = Ctx().interp.lastKind;
      std::memcpy(value, Ctx().interp.result, kValueBufferSize);
    }
    Ctx().compiler.runStatus = 0;
    ReleaseCode();
    FreeLineList(lines);
    return error;
  }

  std::vector<std::string> program_;
  bool lenient_ = false;
  int failLock_ = 0;
  std::string file_;
  fs::path dir_;
  fs::path home_;  // the current directory before workdir
  std::vector<Table> tables_;
  int lineNo_ = 0;
  bool inCase_ = false;
  std::string title_;
  int caseLine_ = 0;
  uint8_t mode_ = kRunMode;
  std::string expr_;
  std::vector<std::pair<int, std::string>> expects_;
  int cases_ = 0, failures_ = 0;
  bool caseFailed_ = false, failed_ = false, malformed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zem_lang_cases FILE.cases\n");
    return 1;
  }
  int rc = Runner(argv[1]).Run();
  ResetEngineContext();
  return rc;
}
