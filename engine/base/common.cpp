/*
 * Turns engine error numbers into one last-error record, a negative code with a text, and routes
 * waiting, key, break and clipboard requests to host callbacks. A report looks up the message in
 * the context's table, fills in the argument, adds a file name if one is given, and stores the
 * result until TakeLastError hands it out and clears it. Apart from the start-up calls, which get
 * their CommonState passed in, the functions reach it through BaseCtx(). InitCommonUnit must run
 * first, because the callback pointers it sets are called without a null check.
 */
#include "engine/base/common.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/base/base_context.h"
#include "platform/codepage.h"

namespace zem {

namespace {

// The engine's messages by error number, CP1252. Number 63 repeats 1 and 117
// repeats 57; 100 has no text.
// clang-format off
constexpr const char* kMessages[130] = {
    nullptr,
    "Tabelle kann nicht ge\xF6" "ffnet werden",  // 1
    "Lesefehler",
    "Schreibfehler",
    "Fehler bei Indexerstellung",
    "Fehler bei Indexl\xF6schung",
    "Index nicht vorhanden",
    "Fehler in Selektion",
    "Import-Fehler",
    "Fehler in Ausgabeformat",
    "Fehler beim Schlie\xDF" "en der Tabelle",  // 10
    "Indexschl\xFCssel zu gro\xDF",
    "Fehler beim \xD6" "ffnen des Index",
    "Index pa\xDFt nicht zur Tabelle",
    "Kein Datenfeld",
    "Illegales Unterverzeichnis",
    "Illegale Tabellen-Verkn\xFCpfung",
    "Tabelle ist schon ge\xF6" "ffnet",
    "Keine Datei im aktuellen Verzeichnis",
    "Datensatz nicht gefunden",
    "Modul nicht gefunden",  // 20
    "Fehler in Kopfzeile",
    "Indexdatei existiert bereits",
    "Index bereits ge\xF6" "ffnet",
    "Drucker nicht bereit",
    "Syntax-Fehler",
    "Illegaler Dateiname",
    "Fehler in Fu\xDFzeile",
    "Indexbeschreibung zerst\xF6rt",
    "Falsche Programmversion",
    "Doppelter Eintrag",  // 30
    "Memo-Datei nicht zu \xF6" "ffnen",
    "Memo hier nicht erlaubt",
    "Fehler beim Schreiben des Memos",
    "Illegale Operation",
    "Tabelle bereits ge\xF6" "ffnet",
    "Zugriff nicht erlaubt",
    "Datei nicht gefunden oder Zugriff verweigert",
    "Falscher Code",
    "Fehler in Include-Datei",
    "Kein angekoppelter Datensatz",  // 40
    "Ausdruck nicht vollst\xE4ndig",
    "Operator pa\xDFt nicht zu Operand",
    "Real-\xDC" "berlauf",
    "Typen stimmen nicht \xFC" "berein: %s",
    "Illegales Zeichen",
    "Illegale Zahlenkonstante",
    "Nicht belegt",
    "Logischer Operand fehlt",
    "Illegaler Operand",
    "Unbekannter Bezeichner: %s",  // 50
    "Feldvariable erwartet",
    "Unbekannter Fehler: %s",
    "Zu viele Variablen",
    "'=' fehlt",
    "Zahl erwartet",
    "%s erwartet",
    "Illegale Dateistruktur",
    "Tabellenname erwartet",
    "Zu viele Tabellenspalten",
    "Ausdruck zu komplex",  // 60
    "Nur Zahlenbereiche erlaubt",
    "Fehler in Bereichsangabe",
    "Tabelle kann nicht ge\xF6" "ffnet werden",
    "Keine ADL-Datei",
    "Datei nicht gefunden bei L(NAME) oder R(NAME)",
    "Nur 8 Seiten erlaubt",
    "Zu viele Indexe",
    "Auswahl ist leer",
    "Formel nicht spezifiziert",
    "Bereich nicht festgelegt",  // 70
    "Bezeichner doppelt definiert",
    "Relations-Tabelle existiert bereits",
    "Zu viele Relations-Felder",
    "Nur 15 Stellen erlaubt",
    "Zeichenkette zu lang",
    "Nur ein N-Feld erlaubt",
    "Zu wenig Platzhalter",
    "Zu viele Platzhalter",
    "Zu wenig Platz am rechten Rand",
    "Nur ein ID_Index erlaubt",  // 80
    "Bereichs\xFC" "berlauf",
    "Illegales Kommando",
    "Datenfeld nicht gefunden: %s",
    "Kein ID-Index festgelegt",
    "Keine Definition",
    "Illegale Textaufteilung",
    "Illegaler Zugriff",
    "Tabelle nicht ge\xF6" "ffnet",
    "Variable erwartet",
    "Fehler beim Schreiben des Index",  // 90
    "Fehler beim Lesen des Index",
    "Ende des Unterreports nicht gefunden",
    "Kommando in diesem Bereich nicht erlaubt",
    "Es k\xF6nnen nicht mehr als 62 Tabellen ge\xF6" "ffnet werden",
    "Index defekt",
    "<until> erwartet",
    "<end> erwartet",
    "Fehlerhafte Indexdefinition",
    "Speicher reicht nicht aus",
    nullptr,  // 100
    "Prozeduren d\xFCrfen nicht verschachtelt werden",
    "<endproc> fehlt",
    "Weitere Anwender im Netz",
    "Netzoperation abgebrochen",
    "Datensatz wird bereits editiert",
    "Fehler beim Einloggen",
    "IPX-nicht aktiv",
    "Timeout-Fehler",
    "Unbekannter Fehler im Netz",
    "Locking-Fehler",  // 110
    "Blob-Datei nicht zu \xF6" "ffnen",
    "Memo defekt",
    "Blob defekt",
    "Operation abgebrochen",
    "Kein Schreibrecht auf Datei",
    "Index noch in Gebrauch",
    "Illegale Dateistruktur",
    "Fataler Fehler beim Aufruf der externen Prozedur: %s",
    "Externe Prozedur nicht gefunden: %s",
    "ODBC konnte nicht initialisiert werden",  // 120
    "Die ODBC-Datenquelle kann nicht ge\xF6" "ffnet werden",
    "Bei der SQL-Abfrage ist ein Fehler aufgetreten",
    "Ausnahme in Zemdra Datenbank",
    "Veraltete Version der Tabellen-Datei",
    "Einer Konstanten kann nichts zugewiesen werden",
    "Links von . muss ein Objekt stehen",
    "Array hat zuviele Elemente (bis zu 64KB m\xF6glich)",
    "Die Volltext-Suchbedingung enth\xE4lt einen Fehler",
    "Die Version der dBase-Datei ist unbekannt.",  // 129
};
// clang-format on

constexpr bool AllMessagesFit80() {
  // Evaluated at compile time by the static_assert below; entries without a text are null and have
  // to be skipped before their length is taken.
  for (const char* m : kMessages)
    if (m && std::char_traits<char>::length(m) > 80) return false;
  return true;
}
// The last-error text holds at most 80 characters; no table message may need
// more before its argument and file name are added.
static_assert(AllMessagesFit80(), "an engine message is longer than 80 characters");

// Replaces every "%s" literally by the argument; the message is never used as
// a format.
std::string FormatMessage(std::string_view msg, std::string_view arg) {
  std::string out;
  for (size_t i = 0; i < msg.size(); ++i) {
    // The bound is tested before the next character is read, so a '%' at the very end is copied as
    // it is. The inserted argument is not scanned again: a "%s" inside it stays literal.
    if (msg[i] == '%' && i + 1 < msg.size() && msg[i + 1] == 's') {
      out.append(arg);
      ++i;
    } else {
      out.push_back(msg[i]);
    }
  }
  return out;
}

std::string_view Cut(std::string_view s, size_t n) {
  return s.substr(0, s.size() < n ? s.size() : n);
}

std::string ProgramPathOfProcess() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the path becomes "/", which gives the directory "/" and an empty program name.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n <= 0 ? std::string("/") : std::string(buf, size_t(n));
}

std::string ProgramDirectoryOfProcess() {
  std::string path = ProgramPathOfProcess();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// The program's file name without directory and extension.
std::string ProgramNameOfProcess() {
  std::string path = ProgramPathOfProcess();
  // Without a slash rfind answers npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // name.
  std::string name = path.substr(path.rfind('/') + 1);
  // Only the last extension goes: "zem.bin.old" becomes "zem.bin". A dot in first place does not
  // start an extension, so ".zem" stays whole.
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void StoreText(CommonState& s, std::string_view text) {
  s.lastErrorText.assign(Cut(text, 80));
}

}  // namespace

CommonState::~CommonState() {
  for (PShortStr& m : messages) DisposeShortStr(m);
}

void SetEngineMessage(CommonState& s, int key, std::string_view text) {
  // Key 1000 is error 1 and is held in messages[0]; key 1128 is error 129 in messages[128]. Keys
  // outside that range are ignored.
  int n = key - 999;
  if (n < 1 || n > 129) return;
  // The table owns its heap strings, so the old text is released before its pointer is replaced.
  DisposeShortStr(s.messages[n - 1]);
  NewShortStr(ShortStr(text), s.messages[n - 1]);
}

void FillErrorMessageTable(CommonState& s) {
  for (int n = 1; n <= 129; ++n)
    if (kMessages[n]) SetEngineMessage(s, 999 + n, kMessages[n]);
}

// Declared ahead because InitCommonUnit needs it, while its body has to follow the default
// procedures whose addresses it takes.
static void FillIdleProcs(ZemIdleProcs& p, const ZemIdleProcs* procs);

void InitCommonUnit(CommonState& s) {
  s.programDirectory.assign(ProgramDirectoryOfProcess());
  s.programName.assign(platform::Utf8ToCp1252(ProgramNameOfProcess()));
  s.decimalChar = ',';
  FillErrorMessageTable(s);
  s.breakEnabled = 1;
  s.getUserErrMsg = DefaultGetUserErrMsg;
  s.ownClipboard.clear();
  // A null record puts the default procedure into every member.
  FillIdleProcs(s.idle, nullptr);
  s.lastErrorCode = 0;
  s.lastErrorText.clear();
  s.errorArgument.assign(" ");
  s.breakFlag = 0;
}

namespace {

// Stores the code -n first and then tries two sources for the text: the message table for 1 to
// 129, and the host's callback for numbers from 1000 up. fileName may be null or empty, in which
// case the message stands alone.
void Report(int16_t n, std::string_view arg, const ShortStr* fileName) {
  CommonState& s = BaseCtx().common;
  s.lastErrorCode = static_cast<int16_t>(-n);
  if (n >= 1 && n <= 129 && s.messages[n - 1]) {
    std::string text = FormatMessage(HeapStrView(s.messages[n - 1]), arg);
    StoreText(s, text);
    if (fileName && !fileName->empty()) {
      std::string_view name = fileName->view();
      // Starts from the text already cut to 80 characters. The second StoreText cuts again, so a
      // long path loses its end while the message itself survives.
      std::string full(s.lastErrorText.view());
      full += ": ";
      // A full path (drive form of stored paths, or an absolute Linux path)
      // shows as bare name, blank, directory.
      bool drivePath = name.size() > 2 && name[1] == ':' && name[2] == '\\';
      bool absolutePath = name.size() > 2 && name[0] == '/';
      if (drivePath || absolutePath) {
        // Either separator counts, because stored paths use backslashes and Linux paths use
        // slashes. For error 2 and "C:\data\kunden.dat" the text becomes "Lesefehler: kunden.dat
        // C:\data\" with the directory last, where a cut does least harm.
        size_t slash = name.find_last_of("/\\");
        std::string_view dir = name.substr(0, slash + 1);
        std::string_view file = name.substr(slash + 1);
        // Splits at the first dot, so "a.b.c" has the bare name "a" and the extension ".b.c". The
        // extension is limited to 10 characters, dot included.
        size_t dot = file.find('.');
        std::string_view bare = dot == std::string_view::npos ? file : file.substr(0, dot);
        std::string_view ext =
            dot == std::string_view::npos ? std::string_view() : Cut(file.substr(dot), 10);
        full.append(bare).append(ext).append(" ").append(dir);
      } else {
        full.append(name);
      }
      StoreText(s, full);
    }
  } else if (static_cast<uint16_t>(n) >= 1000) {
    // The test above compares as unsigned, so a negative n also arrives here: -5 reads as 65531.
    char buf[256] = {};
    // The callback gets the negated number, -1000 for n = 1000. It is told 255 because its buffer
    // holds size + 1 bytes, the last one for the zero.
    s.getUserErrMsg(static_cast<int16_t>(-n), buf, 255);
    // Ends the text even if the callback filled the buffer without a terminator.
    buf[255] = 0;
    StoreText(s, buf);
  }
}

}  // namespace

void ReportEngineError(int16_t n, const ShortStr& fileName) {
  // Works on a copy of the shared argument. The original is not reset here, so it also serves
  // later reports until it is set again.
  ShortStr arg = BaseCtx().common.errorArgument;
  Report(n, arg.view(), &fileName);
}

void ReportEngineErrorArg(int16_t n, const ShortStr& argument) {
  // Takes its detail directly and neither reads nor changes the shared errorArgument.
  Report(n, argument.view(), nullptr);
}

void ReportEngineErrorIf(uint16_t status, int16_t n, const ShortStr& fileName) {
  if (status != 0) ReportEngineError(n, fileName);
}

void ReportOutOfMemory() {
  ReportEngineError(99);
}
void ReportReadError() {
  ReportEngineError(2);
}
void ReportWriteError() {
  ReportEngineError(3);
}

std::string EngineMessageText(int16_t n, std::string_view argument) {
  CommonState& s = BaseCtx().common;
  if (n < 1 || n > 129 || !s.messages[n - 1]) return std::string();
  return FormatMessage(HeapStrView(s.messages[n - 1]), argument);
}

void SetErrorArgument(std::string_view text) {
  BaseCtx().common.errorArgument.assign(Cut(text, 40));
}

int16_t DefaultGetUserErrMsg(int16_t code, char* buffer, int32_t size) {
  // The code arrives already negated, so error 1000 reads "Error -1000 (GetUserErrMsg callback not
  // available)."
  std::string text = "Error " + std::to_string(code) + " (GetUserErrMsg callback not available).";
  CopyToCallerBuffer(text, buffer, size);
  return 0;
}

EAssertionFailed::EAssertionFailed(std::string_view message, std::string_view unit)
    : std::logic_error(std::string(message) + " (" + std::string(unit) + ")"), unit_(unit) {}

void AssertionFailure(std::string_view message, std::string_view unit) {
  throw EAssertionFailed(message, unit);
}

void CopyToCallerBuffer(std::string_view text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  // With size 255 and a text of 300 characters, 255 are copied and the zero goes to index 255,
  // which is why the buffer needs size + 1 bytes.
  size_t n = text.size() < size_t(size) ? text.size() : size_t(size);
  // An empty view may carry a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (n) std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

int16_t TakeLastError(char* buffer, int32_t size) {
  CommonState& s = BaseCtx().common;
  // Code and text are taken before the record is cleared. A null buffer or a size of 0 skips only
  // the text: the code is still returned and the error is still cleared.
  int16_t code = s.lastErrorCode;
  CopyToCallerBuffer(s.lastErrorText.view(), buffer, size);
  s.lastErrorCode = 0;
  s.lastErrorText.clear();
  return code;
}

namespace {

void DefaultIdle(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
uint8_t DefaultPollBreak() {
  return 0;
}
int16_t DefaultNextKey(const char*) {
  return 0;
}
int32_t DefaultGetClipboardText(char* buffer, int32_t size) {
  const std::string& text = BaseCtx().common.ownClipboard;
  CopyToCallerBuffer(text, buffer, size);
  // Answers the full length, not the number of characters copied; ClipboardGetText relies on this
  // to notice that its buffer was too small.
  return int32_t(text.size());
}
void DefaultSetClipboardText(const char* text) {
  BaseCtx().common.ownClipboard.assign(text ? text : "");
}
uint8_t DefaultApplicationActive() {
  return 1;
}

template <typename P>
P OrDefault(P p, P fallback) {
  return p ? p : fallback;
}

}  // namespace

static void FillIdleProcs(ZemIdleProcs& p, const ZemIdleProcs* procs) {
  // The chosen pointers are copied into p one by one, so the host's record need not outlive the
  // call. Members left null get their defaults, even where another procedure was installed before.
  ZemIdleProcs given = procs ? *procs : ZemIdleProcs{};
  p.Idle = OrDefault<ZemIdleProc>(given.Idle, &DefaultIdle);
  p.PollBreak = OrDefault<ZemPollBreakProc>(given.PollBreak, &DefaultPollBreak);
  p.NextKey = OrDefault<ZemNextKeyProc>(given.NextKey, &DefaultNextKey);
  p.GetClipboardText =
      OrDefault<ZemGetClipboardTextProc>(given.GetClipboardText, &DefaultGetClipboardText);
  p.SetClipboardText =
      OrDefault<ZemSetClipboardTextProc>(given.SetClipboardText, &DefaultSetClipboardText);
  p.ApplicationActive =
      OrDefault<ZemApplicationActiveProc>(given.ApplicationActive, &DefaultApplicationActive);
}

void SetIdleProcs(const ZemIdleProcs* procs) {
  FillIdleProcs(BaseCtx().common.idle, procs);
}

bool BreakRequested() {
  return BaseCtx().common.breakFlag != 0;
}

bool UserBreakRequested() {
  CommonState& s = BaseCtx().common;
  // The engine's own flag decides first; the host is polled only while the flag is clear.
  if (s.breakFlag) return true;
  return s.idle.PollBreak() != 0;
}

bool HostBreakRequested() {
  return BaseCtx().common.idle.PollBreak() != 0;
}

int16_t NextPendingKey(const char* keys) {
  return BaseCtx().common.idle.NextKey(keys ? keys : "");
}

bool ApplicationActive() {
  return BaseCtx().common.idle.ApplicationActive() != 0;
}

std::string ClipboardGetText() {
  ZemGetClipboardTextProc get = BaseCtx().common.idle.GetClipboardText;
  std::string text(4096, '\0');
  // The clipboard can grow between two calls, so the number of attempts is bounded.
  for (int round = 0; round < 4; ++round) {
    // One byte is held back for the terminating zero: the first call offers 4095 characters in a
    // buffer of 4096 bytes.
    int32_t length = get(text.data(), int32_t(text.size()) - 1);
    if (length < 0) length = 0;
    // A length below the buffer size means everything fitted. For a text of 5000 characters the
    // first round fails, the buffer grows to 5001 bytes, and the second round succeeds if the text
    // has not grown.
    if (size_t(length) < text.size()) {
      // Takes the shorter of the reported length and the text up to its first zero, so a host that
      // reports too much adds no zero bytes to the result.
      text.resize(std::min(size_t(length), std::strlen(text.c_str())));
      return text;
    }
    // Longer than the buffer: ask again with room for all of it.
    text.assign(size_t(length) + 1, '\0');
  }
  text.resize(std::strlen(text.c_str()));
  return text;
}

void ClipboardSetText(std::string_view text) {
  // The callback takes a zero-terminated string, which a view does not guarantee, hence the copy.
  // The text ends at its first zero; without one, find answers npos and all of it is taken.
  std::string copy(text.substr(0, text.find('\0')));
  BaseCtx().common.idle.SetClipboardText(copy.c_str());
}

uint32_t TickCount() {
  using namespace std::chrono;
  // Keeps the low 32 bits, so the count wraps after about 49.7 days. Compare two values by
  // unsigned subtraction, not by their size.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void DelayMilliseconds(int32_t ms) {
  uint32_t start = TickCount();
  // Fetched once, so a procedure installed during the wait takes effect only with the next delay.
  ZemIdleProc idle = BaseCtx().common.idle.Idle;
  for (;;) {
    // With a start of 4294967290 and a current count of 4 the difference is 10.
    uint32_t elapsed = TickCount() - start;  // unsigned: survives the wrap-around
    // The sign is tested before the cast, which would turn -1 into a wait of 4294967295 ms.
    if (ms <= 0 || elapsed >= uint32_t(ms)) break;
    uint32_t left = uint32_t(ms) - elapsed;
    // A wait of 25 ms runs as steps of 10, 10 and 5 when each takes exactly its time. The elapsed
    // time is measured afresh each round, so a slow idle call shortens the rest instead of adding
    // to it.
    uint32_t step = left < 10 ? left : 10;
    uint32_t before = TickCount();
    idle(int32_t(step));
    // A host that returns at once must not make the wait spin.
    uint32_t spent = TickCount() - before;
    // Sleeps only for the part of the step that the host did not use.
    if (spent < step) std::this_thread::sleep_for(std::chrono::milliseconds(step - spent));
  }
}

void DelayMillisecondsScript(int32_t ms) {
  DelayMilliseconds(ms);
}

}  // namespace zem
