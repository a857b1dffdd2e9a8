/*
 * Answers questions about the names built into the language from constant tables, and about the
 * program's own procedures from the table behind ProcedureAt. A name leads through kNames or
 * kStarNames to a code, and group and code together lead to an entry of kDescriptions, so that
 * synonyms such as Day and Tag share one description. DescribeFunction runs this whole path.
 * Positions count from 1, which leaves 0 free to mean that a name was not found. The tables never
 * change, so the lookups keep no state between calls.
 */
#include "engine/language/zemnames.h"

#include <algorithm>
#include <iterator>

#include "engine/base/uppercas.h"
#include "engine/language/zemvars.h"

namespace zem {

namespace {

// Sorted by CompareStrGerman; the binary search relies on it.
constexpr TBuiltinName kNames[] = {
    {"Ab", 132, 0, 1},
    {"Abs", 1, 202, 2},
    {"Access", 22, 203, 2},
    {"\xC4hnlich", 136, 0, 1},
    {"Alles", 211, 0, 1},
    {"and", 44, 0, 2},
    {"AndMarks", 53, 203, 2},
    {"AnsiToOem", 27, 201, 2},
    {"Arctan", 27, 202, 2},
    {"Asc", 9, 201, 2},
    {"BaseDir", 64, 207, 2},
    {"bis", 129, 0, 1},
    {"BitAnd", 68, 207, 2},
    {"BitAndNot", 70, 207, 2},
    {"BitOr", 71, 207, 2},
    {"BlobSize", 67, 207, 2},
    {"Bold", 1, 209, 2},
    {"Calc", 26, 207, 2},
    {"CgiGetParam", 40, 201, 2},
    {"CgiWrite", 41, 201, 2},
    {"CgiWriteHtm", 44, 201, 2},
    {"CgiWriteLn", 42, 201, 2},
    {"ChDir", 18, 201, 2},
    {"Choice", 213, 0, 2},
    {"Chr", 10, 202, 2},
    {"ClearDat", 47, 203, 2},
    {"Clip2Text", 62, 207, 2},
    {"Close", 8, 204, 2},
    {"CloseDb", 54, 207, 2},
    {"ClrArray", 49, 207, 2},
    {"CommClose", 3, 205, 2},
    {"CommIn", 6, 205, 2},
    {"CommMode", 1, 205, 2},
    {"CommOpen", 2, 205, 2},
    {"CommOut", 7, 205, 2},
    {"CommRead", 4, 205, 2},
    {"CommState", 8, 205, 2},
    {"CommWrite", 5, 205, 2},
    {"Compile", 24, 201, 2},
    {"ConvBlob", 61, 203, 2},
    {"CopyFile", 11, 206, 2},
    {"CopyMemo", 5, 207, 2},
    {"Cos", 6, 202, 2},
    {"Count", 243, 0, 2},
    {"C_Form", 88, 0, 2},
    {"DateStr", 5, 200, 2},
    {"DatToDbf", 63, 203, 2},
    {"Day", 1, 200, 2},
    {"DayOfWeek", 6, 200, 2},
    {"DbDir", 48, 203, 2},
    {"DbfToDat", 81, 207, 2},
    {"DbName", 16, 203, 2},
    {"Default", 226, 0, 2},
    {"DelFile", 4, 201, 2},
    {"DelMark", 13, 203, 2},
    {"DelMarks", 14, 203, 2},
    {"DelMemo", 24, 202, 2},
    {"DelRec", 9, 203, 2},
    {"DigitStr", 11, 202, 2},
    {"DirtyChk", 23, 202, 2},
    {"DiskFree", 15, 202, 2},
    {"Div", 154, 0, 2},
    {"EditOff", 34, 203, 2},
    {"EditOn", 33, 203, 2},
    {"EmbedBlob", 66, 207, 2},
    {"EndProg", 55, 207, 2},
    {"Enth\xE4lt", 134, 0, 1},
    {"EoT", 7, 204, 2},
    {"Equal", 130, 0, 2},
    {"EsGibt", 218, 0, 1},
    {"EVL", 75, 0, 2},
    {"Exchange", 28, 207, 2},
    {"ExecMacro", 247, 0, 2},
    {"ExecProg", 51, 207, 2},
    {"Exists", 218, 0, 2},
    {"Exp", 8, 202, 2},
    {"Fields", 248, 0, 2},
    {"FileMode", 46, 203, 2},
    {"FileNo", 9, 207, 2},
    {"FileNr", 9, 207, 2},
    {"FileSize", 10, 203, 2},
    {"FillStr", 73, 207, 2},
    {"FindRec", 6, 203, 2},
    {"FirstDir", 8, 206, 2},
    {"FirstMark", 68, 203, 2},
    {"FirstRec", 2, 203, 2},
    {"Flush", 23, 207, 2},
    {"Frac", 2, 202, 2},
    {"From", 132, 0, 2},
    {"FSum", 41, 207, 2},
    {"GenIndex", 29, 203, 2},
    {"GetDir", 17, 202, 2},
    {"GetDrive", 22, 202, 2},
    {"GetEnv", 11, 201, 2},
    {"GetField", 42, 203, 2},
    {"GetLinkedFile", 80, 207, 2},
    {"GetMarks", 50, 203, 2},
    {"GetPara", 25, 201, 2},
    {"GetRec", 51, 203, 2},
    {"GetSize", 38, 201, 2},
    {"GetType", 36, 203, 2},
    {"GotoXY", 29, 207, 2},
    {"Greater", 133, 0, 2},
    {"Gro\xDF", 3, 201, 1},
    {"Gr\xF6\xDF"
     "er",
     133, 0, 1},
    {"Halt", 31, 207, 2},
    {"Has", 134, 0, 2},
    {"Hat", 134, 0, 1},
    {"High", 1, 207, 2},
    {"HL", 73, 0, 2},
    {"in", 138, 0, 2},
    {"InArray", 46, 207, 2},
    {"IncField", 66, 203, 2},
    {"IndDef", 28, 203, 2},
    {"IndName", 27, 203, 2},
    {"IndNo", 31, 203, 2},
    {"IndNr", 31, 203, 1},
    {"InitFont", 35, 201, 2},
    {"Int", 3, 202, 2},
    {"IsFile", 15, 201, 2},
    {"IsMark", 11, 203, 2},
    {"ist", 130, 0, 1},
    {"Italic", 2, 209, 2},
    {"Jahr", 3, 200, 1},
    {"Klein", 46, 201, 1},
    {"Kleiner", 128, 0, 1},
    {"Label", 17, 203, 2},
    {"LabelNo", 37, 203, 2},
    {"LabelNr", 37, 203, 1},
    {"L\xE4nge", 5, 201, 1},
    {"LastRec", 3, 203, 2},
    {"LeftStr", 35, 207, 2},
    {"Length", 5, 201, 2},
    {"Less", 128, 0, 2},
    {"Like", 135, 0, 2},
    {"Link", 217, 0, 2},
    {"LinkBlob", 38, 207, 2},
    {"LinkCount", 219, 0, 2},
    {"Links", 35, 207, 1},
    {"LinkSum", 225, 0, 2},
    {"Lock", 39, 203, 2},
    {"Log", 7, 202, 2},
    {"Lower", 46, 201, 2},
    {"LTrim", 7, 201, 2},
    {"L_Form", 89, 0, 2},
    {"MakeDir", 17, 201, 2},
    {"MarkRel", 47, 207, 2},
    {"MarkTable", 60, 203, 2},
    {"Max", 241, 0, 2},
    {"MaxFile", 14, 207, 2},
    {"MaxLabel", 38, 203, 2},
    {"Mean", 244, 0, 2},
    {"Memo2Html", 59, 207, 2},
    {"MemoLen", 63, 207, 2},
    {"MemoStr", 57, 207, 2},
    {"Message", 20, 207, 2},
    {"Min", 242, 0, 2},
    {"Mod", 153, 0, 2},
    {"Monat", 2, 200, 1},
    {"Month", 2, 200, 2},
    {"NetId", 50, 207, 2},
    {"NetUsers", 44, 203, 2},
    {"NewTable", 55, 203, 2},
    {"NextDir", 16, 207, 2},
    {"NextMark", 69, 203, 2},
    {"NextRec", 4, 203, 2},
    {"NHandles", 56, 207, 2},
    {"Nicht", 126, 0, 1},
    {"NLoop", 215, 0, 2},
    {"NMarks", 15, 203, 2},
    {"Not", 126, 0, 2},
    {"Note", 2, 207, 2},
    {"NotMarks", 54, 203, 2},
    {"Not_Equal", 131, 0, 2},
    {"Now", 34, 207, 2},
    {"NTimes", 27, 207, 2},
    {"oder", 92, 0, 1},
    {"OemToAnsi", 26, 201, 2},
    {"OpenDb", 53, 207, 2},
    {"Or", 92, 0, 2},
    {"ParamStr", 25, 202, 2},
    {"Pause", 21, 202, 2},
    {"PlaySound", 37, 207, 2},
    {"Pos", 1, 206, 2},
    {"PrevRec", 5, 203, 2},
    {"PrimFile", 21, 203, 2},
    {"Print", 210, 0, 2},
    {"PrivDir", 52, 207, 2},
    {"PutMarks", 49, 203, 2},
    {"PutRec", 52, 203, 2},
    {"Random", 4, 202, 2},
    {"Read", 5, 204, 2},
    {"ReadLn", 6, 204, 2},
    {"ReadMemo", 3, 207, 2},
    {"ReadRec", 7, 203, 2},
    {"Rechts", 36, 207, 1},
    {"RecNo", 25, 203, 2},
    {"RecNr", 25, 203, 1},
    {"RegenAll", 23, 203, 2},
    {"RegenInd", 41, 203, 2},
    {"RelIndex", 48, 207, 2},
    {"RemDir", 19, 201, 2},
    {"Rename", 5, 206, 2},
    {"Reset", 1, 204, 2},
    {"Rewrite", 2, 204, 2},
    {"RightStr", 36, 207, 2},
    {"RollBack", 20, 203, 2},
    {"Round", 22, 207, 2},
    {"RTrim", 8, 201, 2},
    {"R_Form", 90, 0, 2},
    {"Scan", 2, 206, 2},
    {"ScanRec", 64, 203, 2},
    {"ScanRecs", 59, 203, 2},
    {"Sel", 216, 0, 2},
    {"SetAuto", 45, 203, 2},
    {"SetField", 43, 203, 2},
    {"SetFilter", 62, 203, 2},
    {"SetMark", 12, 203, 2},
    {"SetPara", 21, 201, 2},
    {"SetRecord", 56, 203, 2},
    {"similar", 136, 0, 2},
    {"Sin", 5, 202, 2},
    {"SortMark", 35, 203, 2},
    {"Soundex", 1, 201, 2},
    {"Sqrt", 9, 202, 2},
    {"Str", 30, 207, 2},
    {"StrAdd", 9, 206, 2},
    {"StrComp", 6, 206, 2},
    {"StrSort", 17, 207, 2},
    {"Sub", 218, 0, 2},
    {"SubPath", 10, 206, 2},
    {"Subst", 74, 207, 2},
    {"Sum", 240, 0, 2},
    {"Swap", 6, 201, 2},
    {"Tag", 1, 200, 1},
    {"TAppend", 9, 204, 2},
    {"TestBit", 10, 207, 2},
    {"TestKeys", 30, 201, 2},
    {"TestLn", 37, 201, 2},
    {"Text2Clip", 61, 207, 2},
    {"TimeStr", 4, 200, 2},
    {"Today", 33, 207, 2},
    {"ToHtml", 75, 207, 2},
    {"TransOff", 19, 203, 2},
    {"TransOn", 18, 203, 2},
    {"und", 44, 0, 1},
    {"ungleich", 131, 0, 1},
    {"Unlock", 40, 203, 2},
    {"Upper", 3, 201, 2},
    {"upto", 129, 0, 2},
    {"UserNo", 25, 207, 2},
    {"Val", 22, 201, 2},
    {"ValStr", 23, 201, 2},
    {"VL", 74, 0, 2},
    {"von", 127, 0, 1},
    {"VX", 76, 0, 2},
    {"Week", 7, 200, 2},
    {"Wert", 26, 207, 1},
    {"WhereX", 39, 207, 2},
    {"WhereY", 40, 207, 2},
    {"wie", 135, 0, 1},
    {"Write", 3, 204, 2},
    {"Writeln", 4, 204, 2},
    {"WriteRec", 8, 203, 2},
    {"XMal", 27, 207, 2},
    {"XWert", 213, 0, 2},
    {"Year", 3, 200, 2},
    {"ZCount", 246, 0, 2},
    {"ZSum", 245, 0, 2},
};
// Catches a lost or added entry, but not a misplaced one. A new name must go where
// CompareStrGerman puts it, which is not byte order: \xC4hnlich stands between Access and Alles,
// and C_Form comes after Count. Umlauts are single bytes written as hex escapes. Such an escape
// takes in every hex digit that follows, so a literal is split where the next letter is one of a
// to f, as in the entry whose second part is "er"; joined, the e would become part of the escape.
// The same holds for the descriptions below.
static_assert(std::size(kNames) == 269);

// Sorted by name.
constexpr TStarFunctionName kStarNames[] = {
    {"GETSTARS", 59},
    {"ISSTAR", 62},
    {"PUTSTARS", 68},
    {"STARNUM", 61},
};

// Sorted by group and code.
constexpr TFunctionDescription kDescriptions[] = {
    {0, 44, 2, "",
     "Logische UND-Verkn\xFCpfung zwischen Bedingung auf der linken und rechten Seite."},
    {0, 73, 2, "", "Zeichnet in einer Druckzeile eine waagerechte Linie."},
    {0, 74, 2, "", "Beginnt in einer Druckzeile eine senkrechte Linie."},
    {0, 75, 2, "", "Beendet in einer Druckzeile eine senkrechte Linie."},
    {0, 76, 2, "", "Setzt in einer Druckzeile die waagerechte Position einer senkrechten Linie."},
    {0, 88, 2, "", "Gibt einen Wert zentriert in seiner Spalte aus."},
    {0, 89, 2, "", "Gibt einen Wert linksb\xFCndig in seiner Spalte aus."},
    {0, 90, 2, "", "Gibt einen Wert rechtsb\xFCndig in seiner Spalte aus."},
    {0, 92, 2, "",
     "Logische ODER-Verkn\xFCpfung zwischen Bedingung auf der linken und rechten Seite."},
    {0, 126, 2, "", "Verneint die folgende Bedingung."},
    {0, 127, 2, "", "Leitet den Wertebereich einer Bedingung ein (von ... bis)."},
    {0, 128, 2, "", "Operator testet, ob linkes Argument ist kleiner als rechtes Argument."},
    {0, 129, 2, "", "Schlie\xDFt den Wertebereich einer Bedingung ab (von ... bis)."},
    {0, 130, 2, "", "Operator testet, ob linkes und rechtes Argument gleich sind."},
    {0, 131, 2, "", "Operator testet, ob linkes und rechtes Argument verschieden sind."},
    {0, 132, 2, "",
     "Operator testet, ob rechtes Argument ist gr\xF6\xDF"
     "er oder gleich linkes Argument."},
    {0, 133, 2, "",
     "Operator testet, ob linkes Argument ist gr\xF6\xDF"
     "er als rechtes Argument."},
    {0, 134, 2, "", "Operator testet, ob der rechte Text im linken Text enthalten ist."},
    {0, 135, 2, "", "Operator vergleicht einen Text mit einem Muster aus Platzhaltern."},
    {0, 136, 2, "", "Operator testet, ob zwei Texte \xE4hnlich klingen."},
    {0, 138, 2, "", "Operator testet, ob ein Wert in einer Liste von Werten vorkommt."},
    {0, 153, 2, "", "Berechnet den Rest der ganzzahligen Division."},
    {0, 154, 2, "", "Berechnet den ganzzahligen Anteil der Division."},
    {0, 210, 3, "", "Gibt einen Ausdruck in der aktuellen Druckzeile aus."},
    {0, 211, 2, "", "W\xE4hlt alle Datens\xE4tze aus."},
    {0, 213, 1, "",
     "Berechnet einen von mehreren Ausdr\xFC"
     "cken entsprechend des Wertes eines weiteren Ausdrucks."},
    {0, 215, 3, "", "Wiederholt eine Anweisung eine bestimmte Anzahl von Malen."},
    {0, 216, 1, "",
     "Liefert einen Wert aus dem ersten verkn\xFCpften Datensatz, der eine Bedingung erf\xFCllt."},
    {0, 217, 1, "", "Liefert einen Wert aus einem verkn\xFCpften Datensatz."},
    {0, 218, 1, "",
     "Pr\xFC"
     "ft, ob es einen verkn\xFCpften Datensatz gibt, der eine Bedingung erf\xFCllt."},
    {0, 219, 1, "", "Z\xE4hlt die verkn\xFCpften Datens\xE4tze, die eine Bedingung erf\xFCllen."},
    {0, 225, 1, "",
     "Summiert einen Ausdruck \xFC"
     "ber die verkn\xFCpften Datens\xE4tze."},
    {0, 226, 2, "", "Bezeichnet den Vorgabewert einer Auswahl."},
    {0, 240, 1, "R R",
     "Summiert einen Ausdruck \xFC"
     "ber die ausgegebenen Datens\xE4tze."},
    {0, 241, 1, "R R",
     "Liefert den gr\xF6\xDFten Wert eines Ausdrucks \xFC"
     "ber die ausgegebenen Datens\xE4tze."},
    {0, 242, 1, "R R",
     "Liefert den kleinsten Wert eines Ausdrucks \xFC"
     "ber die ausgegebenen Datens\xE4tze."},
    {0, 243, 1, "", "Z\xE4hlt die ausgegebenen Datens\xE4tze."},
    {0, 244, 1, "R R",
     "Berechnet den Mittelwert eines Ausdrucks \xFC"
     "ber die ausgegebenen Datens\xE4tze."},
    {0, 245, 1, "R R", "Summiert einen Ausdruck seit der letzten Zwischensumme."},
    {0, 246, 1, "", "Z\xE4hlt die Datens\xE4tze seit der letzten Zwischensumme."},
    {0, 247, 3, "X S", "F\xFChrt einen Text als Makro aus."},
    {0, 248, 2, "", "Bezeichnet die Felder eines Datensatzes."},
    {200, 1, 1, "R R", "Liefert den Tag des Monats eines Datums."},
    {200, 2, 1, "R R", "Liefert den Monat eines Datums."},
    {200, 3, 1, "R R", "Liefert das Jahr eines Datums."},
    {200, 4, 1, "S R", "Wandelt eine Uhrzeit in einen Text um."},
    {200, 5, 1, "S R", "Wandelt ein Datum in einen Text um."},
    {200, 6, 1, "S R", "Liefert den Namen des Wochentags eines Datums."},
    {200, 7, 1, "R R", "Liefert die Kalenderwoche eines Datums."},
    {201, 1, 1, "S S", "Berechnet den phonetischen Code eines Textes."},
    {201, 3, 1, "S S",
     "Wandelt einen Text in Gro\xDF"
     "buchstaben um."},
    {201, 4, 3, "R S", "L\xF6scht eine Datei."},
    {201, 5, 1, "R S", "Liefert die Anzahl der Zeichen eines Textes."},
    {201, 6, 1, "S S", "Vertauscht die Teile eines Textes vor und hinter dem Zeichen ^."},
    {201, 7, 1, "S S", "Entfernt f\xFChrende Leerzeichen."},
    {201, 8, 1, "S S", "Entfernt Leerzeichen am Ende."},
    {201, 9, 1, "R S", "Liefert den Zeichencode des ersten Zeichens."},
    {201, 11, 1, "S S", "Liefert den Wert einer Umgebungsvariablen."},
    {201, 15, 1, "R S",
     "Pr\xFC"
     "ft, ob eine Datei existiert."},
    {201, 17, 3, "R S", "Legt ein Verzeichnis an."},
    {201, 18, 3, "R S", "Wechselt das aktuelle Verzeichnis."},
    {201, 19, 3, "R S", "Entfernt ein Verzeichnis."},
    {201, 21, 3, "X S", "Setzt Formatierungsparameter des Berichts."},
    {201, 22, 1, "R S", "Berechnet einen Text als Ausdruck."},
    {201, 23, 1, "S S", "Berechnet einen Text als Ausdruck und liefert das Ergebnis als Text."},
    {201, 24, 3, "R S",
     "\xDC"
     "bersetzt ein Programm."},
    {201, 25, 1, "R S", "Liefert den Wert eines Formatierungsparameters des Berichts."},
    {201, 26, 1, "S S", "Wandelt einen Text vom DOS-Zeichensatz in den Windows-Zeichensatz um."},
    {201, 27, 1, "S S", "Wandelt einen Text vom Windows-Zeichensatz in den DOS-Zeichensatz um."},
    {201, 30, 3, "S S",
     "Liefert die n\xE4"
     "chste gedr\xFC"
     "ckte Taste."},
    {201, 35, 3, "R S", "Legt eine Schrift f\xFCr den Bericht fest."},
    {201, 37, 1, "S S",
     "Entfernt Leerzeichen und h\xE4ngt an einen nicht leeren Text ein Zeilenende an."},
    {201, 38, 1, "R S",
     "Liefert die Gr\xF6\xDF"
     "e einer Datei in Bytes."},
    {201, 40, 1, "S S", "Liefert den Wert eines CGI-Parameters."},
    {201, 41, 3, "R S", "Schreibt einen Text in die CGI-Ausgabe."},
    {201, 42, 3, "R S", "Schreibt einen Text und ein Zeilenende in die CGI-Ausgabe."},
    {201, 44, 3, "R S", "Schreibt einen Text HTML-gerecht in die CGI-Ausgabe."},
    {201, 46, 1, "S S", "Wandelt einen Text in Kleinbuchstaben um."},
    {202, 1, 1, "R R", "Berechnet die Zahl ohne Vorzeichen."},
    {202, 2, 1, "R R", "Liefert die Nachkommastellen einer Zahl."},
    {202, 3, 1, "R R", "Liefert den ganzzahligen Anteil einer Zahl."},
    {202, 4, 1, "R R", "Liefert eine Zufallszahl zwischen 0 und der Zahl minus 1."},
    {202, 5, 1, "R R", "Berechnet den Sinus."},
    {202, 6, 1, "R R", "Berechnet den Kosinus."},
    {202, 7, 1, "R R", "Berechnet den nat\xFCrlichen Logarithmus."},
    {202, 8, 1, "R R", "Berechnet die Exponentialfunktion."},
    {202, 9, 1, "R R", "Berechnet die Quadratwurzel."},
    {202, 10, 1, "S R", "Liefert das Zeichen zu einem Zeichencode."},
    {202, 11, 1, "S R", "Schreibt die Ziffern einer Zahl als W\xF6rter."},
    {202, 15, 1, "R R", "Liefert den freien Platz eines Laufwerks."},
    {202, 17, 1, "S R", "Liefert das aktuelle Verzeichnis eines Laufwerks."},
    {202, 21, 3, "X R", "Wartet eine Anzahl Hundertstelsekunden."},
    {202, 22, 1, "R R", "Liefert die Art eines Laufwerks."},
    {202, 23, 3, "X R", "Legt fest, wie ge\xE4nderte Datens\xE4tze erkannt werden."},
    {202, 24, 3, "X R", "L\xF6scht die Memos, die zum L\xF6schen vorgemerkt sind."},
    {202, 25, 1, "S R", "Liefert einen Aufrufparameter des Programms."},
    {202, 27, 1, "R R", "Berechnet den Arkustangens."},
    {203, 2, 3, "R T", "Geht zum ersten Datensatz einer Tabelle."},
    {203, 3, 3, "R T", "Geht zum letzten Datensatz einer Tabelle."},
    {203, 4, 3, "R T",
     "Geht zum n\xE4"
     "chsten Datensatz einer Tabelle."},
    {203, 5, 3, "R T", "Geht zum vorigen Datensatz einer Tabelle."},
    {203, 6, 3, "R T S [S] [R]",
     "Sucht einen Datensatz \xFC"
     "ber einen Schl\xFCssel."},
    {203, 7, 3, "R T R",
     "Liest einen Datensatz \xFC"
     "ber seine Nummer."},
    {203, 8, 3, "R T R [R]", "Schreibt den aktuellen Datensatz."},
    {203, 9, 3, "R T R [R]", "L\xF6scht einen Datensatz."},
    {203, 10, 1, "R T", "Liefert die Anzahl der Datens\xE4tze einer Tabelle."},
    {203, 11, 1, "R T R",
     "Pr\xFC"
     "ft, ob ein Datensatz markiert ist."},
    {203, 12, 3, "R T R", "Markiert einen Datensatz."},
    {203, 13, 3, "R T R", "Entfernt die Markierung eines Datensatzes."},
    {203, 14, 3, "R T", "Entfernt alle Markierungen einer Tabelle."},
    {203, 15, 1, "R T [R]", "Liefert die Anzahl der markierten Datens\xE4tze."},
    {203, 16, 1, "S T", "Liefert den Dateinamen einer Tabelle."},
    {203, 17, 1, "S T R [R]", "Liefert den Namen eines Feldes."},
    {203, 18, 3, "R T", "Beginnt eine Transaktion."},
    {203, 19, 3, "R T", "Beendet eine Transaktion."},
    {203, 20, 3, "R T",
     "Nimmt die \xC4nderungen der laufenden Transaktion zur\xFC"
     "ck."},
    {203, 21, 1, "R T", "Liefert die Nummer der Haupttabelle."},
    {203, 22, 3, "X T S", "Setzt die Zugriffsreihenfolge einer Tabelle."},
    {203, 23, 3, "X T", "Baut alle Indizes einer Tabelle neu auf."},
    {203, 25, 1, "R T [R]", "Liefert die Nummer des aktuellen Datensatzes."},
    {203, 27, 1, "S T R [R]", "Liefert den Namen eines Index."},
    {203, 28, 1, "S T R [R]", "Liefert die Beschreibung eines Index."},
    {203, 29, 3, "R T S S [R]", "Legt einen neuen Index an."},
    {203, 31, 1, "R T", "Liefert die Nummer des aktuellen Index."},
    {203, 33, 3, "R T", "Beginnt die Bearbeitung des aktuellen Datensatzes."},
    {203, 34, 3, "R T", "Beendet die Bearbeitung des aktuellen Datensatzes."},
    {203, 35, 3, "R T S", "Sortiert die Markierungen einer Tabelle."},
    {203, 36, 1, "S T R [R]", "Liefert den Typ eines Feldes."},
    {203, 37, 1, "R T S", "Liefert die Nummer eines Feldes zu seinem Namen."},
    {203, 38, 1, "R T", "Liefert die Anzahl der Felder einer Tabelle."},
    {203, 39, 3, "R T [R] [R]", "Sperrt eine Tabelle."},
    {203, 40, 3, "R T [R]", "Gibt die Sperre einer Tabelle frei."},
    {203, 41, 3, "X T R [R]", "Baut einen Index neu auf."},
    {203, 42, 1, "S T R", "Liefert den Inhalt eines Feldes als Text."},
    {203, 43, 3, "S T R S", "Setzt den Inhalt eines Feldes."},
    {203, 44, 1, "R T", "Liefert die Anzahl der Anwender einer Tabelle im Netz."},
    {203, 45, 3, "R T R",
     "Setzt den n\xE4"
     "chsten Wert der automatischen Nummer."},
    {203, 46, 1, "S T", "Liefert den Zugriffsmodus einer Tabelle."},
    {203, 47, 3, "R T", "L\xF6scht alle Datens\xE4tze einer Tabelle."},
    {203, 48, 1, "S T", "Liefert das Verzeichnis einer Tabelle."},
    {203, 49, 3, "R T A", "Markiert die Datens\xE4tze, deren Nummern in einem Feld stehen."},
    {203, 50, 3, "R T A", "Schreibt die Nummern der markierten Datens\xE4tze in ein Feld."},
    {203, 51, 3, "R T A", "Liest den aktuellen Datensatz in ein Feld."},
    {203, 52, 3, "R T A", "Schreibt ein Feld in den aktuellen Datensatz."},
    {203, 53, 3, "X T A", "Beh\xE4lt nur die Markierungen, die auch im Feld stehen."},
    {203, 54, 3, "X T A", "Kehrt die Markierungen einer Tabelle um."},
    {203, 55, 3, "R T S [R] [R]", "Legt eine neue Tabelle an."},
    {203, 56, 3, "X T R", "Setzt den Zustand eines Datensatzes."},
    {203, 59, 3, "", "Durchsucht die Datens\xE4tze einer Tabelle im Volltext."},
    {203, 60, 3, "",
     "Markiert die Datens\xE4tze einer Tabelle \xFC"
     "ber den Volltext."},
    {203, 61, 3, "X T R", "Wandelt die Blobs einer Tabelle um."},
    {203, 62, 3, "X T S [S]", "Setzt den Filter einer Tabelle."},
    {203, 63, 3, "X T S [R] [R]", "Wandelt eine Tabelle in eine dBASE-Datei um."},
    {203, 64, 3, "", "Nimmt einen Datensatz in den Volltext auf."},
    {203, 66, 3, "X T R", "Erh\xF6ht den Wert eines Feldes um eins."},
    {203, 68, 1, "R T", "Liefert die Nummer des ersten markierten Datensatzes."},
    {203, 69, 1, "R T R",
     "Liefert die Nummer des n\xE4"
     "chsten markierten Datensatzes."},
    {204, 1, 3, "R S",
     "\xD6"
     "ffnet eine Textdatei zum Lesen."},
    {204, 2, 3, "R S", "Legt eine Textdatei zum Schreiben an."},
    {204, 3, 3, "S R S", "Schreibt einen Text in eine Textdatei."},
    {204, 4, 3, "S R S", "Schreibt einen Text und ein Zeilenende in eine Textdatei."},
    {204, 5, 3, "S R [R]", "Liest Zeichen aus einer Textdatei."},
    {204, 6, 3, "S R", "Liest eine Zeile aus einer Textdatei."},
    {204, 7, 1, "R R",
     "Pr\xFC"
     "ft, ob das Ende einer Textdatei erreicht ist."},
    {204, 8, 3, "R R", "Schlie\xDFt eine Textdatei."},
    {204, 9, 3, "R S",
     "\xD6"
     "ffnet eine Textdatei zum Anh\xE4ngen."},
    {205, 1, 3, "R R [R] [R] [R] [R] [R] [R]",
     "Setzt die \xDC"
     "bertragungsparameter einer seriellen Schnittstelle."},
    {205, 2, 3, "R S [R] [R]",
     "\xD6"
     "ffnet eine serielle Schnittstelle."},
    {205, 3, 3, "R R", "Schlie\xDFt eine serielle Schnittstelle."},
    {205, 4, 3, "S R [R]", "Liest Zeichen von einer seriellen Schnittstelle."},
    {205, 5, 3, "R R S", "Schreibt einen Text auf eine serielle Schnittstelle."},
    {205, 6, 1, "R R", "Liefert die Anzahl der empfangenen Zeichen einer seriellen Schnittstelle."},
    {205, 7, 1, "R R",
     "Liefert die Anzahl der noch zu sendenden Zeichen einer seriellen Schnittstelle."},
    {205, 8, 1, "R R", "Liefert den Zustand einer seriellen Schnittstelle."},
    {206, 1, 1, "R S S", "Liefert die Position eines Textes in einem anderen Text."},
    {206, 2, 1, "R S S", "Z\xE4hlt, wie oft ein Text in einem anderen Text vorkommt."},
    {206, 5, 3, "R S S", "Benennt eine Datei um."},
    {206, 6, 1, "R S S", "Berechnet die \xC4hnlichkeit zweier Texte."},
    {206, 8, 3, "S S S", "Liefert den ersten Verzeichniseintrag zu einer Maske."},
    {206, 9, 1, "S S S", "Addiert zwei Zahlen, die als Ziffernfolgen gegeben sind."},
    {206, 10, 1, "S S S", "Entfernt einen Pfad am Anfang eines Dateinamens."},
    {206, 11, 3, "R S S", "Kopiert eine Datei."},
    {207, 1, 1, "R R A", "Liefert die obere Grenze einer Dimension eines Feldes."},
    {207, 2, 3, "S [S]", "Vermerkt einen Text im Programmprotokoll."},
    {207, 3, 3, "R M S [R] [R]", "Liest eine Datei in ein Memo."},
    {207, 5, 3, "R M S [R]", "Schreibt ein Memo in eine Datei."},
    {207, 9, 1, "R", "Liefert die Anzahl der offenen Tabellen."},
    {207, 10, 1, "R R [R]",
     "Pr\xFC"
     "ft ein Bit einer Zahl."},
    {207, 14, 1, "R", "Liefert die gr\xF6\xDFte m\xF6gliche Anzahl offener Tabellen."},
    {207, 16, 3, "S",
     "Liefert den n\xE4"
     "chsten Verzeichniseintrag."},
    {207, 17, 3, "X A R", "Sortiert ein Feld von Texten."},
    {207, 20, 3, "", "Zeigt eine Meldung an."},
    {207, 22, 1, "R R [R]", "Rundet eine Zahl auf eine Anzahl Nachkommastellen."},
    {207, 23, 3, "R", "Schreibt alle Puffer in die Dateien."},
    {207, 25, 1, "R", "Liefert die Nummer des Anwenders."},
    {207, 26, 1, "", "Berechnet den Wert eines Ausdrucks."},
    {207, 27, 1, "S S R", "Wiederholt einen Text mehrmals."},
    {207, 28, 1, "S S S S", "Ersetzt in einem Text einen Teiltext durch einen anderen."},
    {207, 29, 3, "R R R", "Setzt die Ausgabeposition im Bericht."},
    {207, 30, 1, "", "Wandelt eine Zahl in einen Text um."},
    {207, 31, 3, "R", "Beendet das laufende Programm."},
    {207, 33, 1, "R", "Liefert das heutige Datum."},
    {207, 34, 1, "R", "Liefert die aktuelle Uhrzeit."},
    {207, 35, 1, "S S R", "Liefert den Anfang eines Textes."},
    {207, 36, 1, "S S R", "Liefert das Ende eines Textes."},
    {207, 37, 3, "R B", "Spielt den Klang aus einem Blobfeld ab."},
    {207, 38, 3, "R B S [R]", "Verkn\xFCpft eine Datei mit einem Blobfeld."},
    {207, 39, 1, "R", "Liefert die waagerechte Ausgabeposition im Bericht."},
    {207, 40, 1, "R", "Liefert die senkrechte Ausgabeposition im Bericht."},
    {207, 41, 1, "R F R",
     "Summiert ein Feld \xFC"
     "ber verkn\xFCpfte Datens\xE4tze."},
    {207, 46, 1, "R R A",
     "Pr\xFC"
     "ft, ob eine Zahl in einem Feld vorkommt."},
    {207, 47, 3, "R R R [R] [R]",
     "Markiert Datens\xE4tze \xFC"
     "ber eine Verkn\xFCpfungstabelle."},
    {207, 48, 3, "R R R [R]", "Liefert den Index einer Verkn\xFCpfungstabelle."},
    {207, 49, 3, "X A", "L\xF6scht den Inhalt eines Feldes."},
    {207, 50, 1, "S", "Liefert die Kennung der Station im Netz."},
    {207, 51, 3, "R S [R]", "Startet ein anderes Programm."},
    {207, 52, 1, "S", "Liefert das private Verzeichnis."},
    {207, 53, 3, "R S [S] [R] [R]",
     "\xD6"
     "ffnet eine Tabelle."},
    {207, 54, 3, "R R", "Schlie\xDFt eine Tabelle."},
    {207, 55, 3, "", "Beendet das Programm."},
    {207, 56, 1, "R", "Liefert die Anzahl der Treffer der Volltextsuche."},
    {207, 57, 1, "S M", "Liefert den Anfang eines Memos als Text."},
    {207, 59, 3, "R M [S] [S] [S] [S] [S]", "Schreibt ein Memo als HTML-Datei."},
    {207, 61, 3, "R", "Kopiert den RAM-Text in die Zwischenablage."},
    {207, 62, 3, "R", "Kopiert die Zwischenablage in den RAM-Text."},
    {207, 63, 1, "R M", "Liefert die L\xE4nge eines Memos."},
    {207, 64, 1, "S", "Liefert das Basisverzeichnis."},
    {207, 66, 3, "R B S", "Bettet eine Datei in ein Blobfeld ein."},
    {207, 67, 1, "R B",
     "Liefert die Gr\xF6\xDF"
     "e eines Blobs."},
    {207, 68, 3, "R A A", "Verkn\xFCpft zwei Bitfelder mit UND."},
    {207, 70, 3, "R A A", "L\xF6scht in einem Bitfeld die Bits eines anderen Bitfeldes."},
    {207, 71, 3, "R A A", "Verkn\xFCpft zwei Bitfelder mit ODER."},
    {207, 73, 1, "S S [S] [R]", "F\xFCllt einen Text bis zu einer L\xE4nge auf."},
    {207, 74, 3, "", "Ersetzt einen Platzhalter im RAM-Text."},
    {207, 75, 1, "S S [S]", "Wandelt einen Text in HTML um."},
    {207, 80, 1, "S B", "Liefert den Namen der Datei, die mit einem Blobfeld verkn\xFCpft ist."},
    {207, 81, 3, "R S S", "Wandelt eine dBASE-Datei in eine Tabelle um."},
    {209, 1, 1, "S R", "Schaltet den Fettdruck ein oder aus."},
    {209, 2, 1, "S R", "Schaltet den Kursivdruck ein oder aus."},
    {220, 59, 3, "R A", "Schreibt die Sternmarkierungen in ein Feld."},
    {220, 61, 1, "R", "Liefert die Anzahl der Sternmarkierungen."},
    {220, 62, 1, "R [R]",
     "Pr\xFC"
     "ft, ob ein Datensatz einen Stern tr\xE4gt."},
    {220, 68, 3, "R A", "Setzt die Sternmarkierungen aus einem Feld."},
};

}  // namespace

// Gives the highest position that BuiltinNameAt accepts. It counts names and not functions: Day
// and Tag are two entries for the same group and code. The names in kStarNames are not included.
int BuiltinNameCount() {
  return int(std::size(kNames));
}

// The position must lie between 1 and BuiltinNameCount(), as it is not checked here. A result of
// FindBuiltinName can be passed on directly, but only after a test for 0, which would reach in
// front of the table. The reference points into constant data and stays valid for the whole run.
const TBuiltinName& BuiltinNameAt(int i) {
  return kNames[i - 1];
}

// Binary search over kNames that gives the position counted from 1, or 0 when the name is absent.
// With 269 entries it needs at most 9 comparisons. For Ab, the first entry, mid runs through 134,
// 66, 32, 15, 7, 3, 1 and 0, and the result is 1. An entry out of order can make its own name or
// others impossible to find, although they stand in the table.
int FindBuiltinName(const ShortStr& name) {
  int lo = 0;
  // The size is turned into an int before anything is subtracted, because hi has to be able to
  // reach -1. That happens when the name sorts before the first entry, and it is what ends the
  // loop in that case.
  int hi = int(std::size(kNames)) - 1;
  while (lo <= hi) {
    // The sum cannot overflow, since both bounds stay within the table while the loop runs and so
    // add up to 536 at most.
    int mid = (lo + hi) / 2;
    // The name looked for is the first argument and the entry the second, so a negative result
    // means that the name belongs further up in the table. Swapping the arguments would turn the
    // search the wrong way. CompareStrGerman must also be the comparison the table is sorted by;
    // any other order would make the halving skip entries.
    int16_t c = CompareStrGerman(name, ShortStr(kNames[mid].name));
    // The index counted from 0 becomes a position counted from 1, so that a hit on the first entry
    // differs from the 0 that stands for no hit.
    if (c == 0) return mid + 1;
    if (c < 0) {
      // Both branches leave out mid itself, so the range shrinks at every step and the loop ends
      // even for a name that is not there.
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

// Resolves a name to the pair that identifies its function. Different names can give the same
// pair: Year and Jahr both give group 200 and code 3. When the name is unknown, group and code
// keep whatever the caller had in them, so they may be used only after a result of true.
bool LookupBuiltinName(const ShortStr& name, uint8_t& group, uint8_t& code) {
  int i = FindBuiltinName(name);
  // This test has to come before the table is read, since position 0 would turn into index -1
  // below.
  if (i == 0) return false;
  group = kNames[i - 1].group;
  code = kNames[i - 1].code;
  return true;
}

// Looks through the short table of star functions one entry after the other, so unlike
// FindBuiltinName it does not depend on the order of the entries. Names are compared by the same
// German rules as the built-in ones. Only the code is given, because all these functions belong to
// one group, kStarFunctionGroup, which the caller has to supply. When nothing matches, code is
// left as it was.
bool LookupStarFunction(const ShortStr& name, uint8_t& code) {
  for (const TStarFunctionName& s : kStarNames) {
    if (CompareStrGerman(name, ShortStr(s.name)) == 0) {
      code = s.code;
      return true;
    }
  }
  return false;
}

// Counts the entries of kNames that belong to the group, and so gives the highest n for which
// FunctionName finds something. Synonyms count separately: group 200 gives 10, although its names
// share only 7 codes, because Day, Month and Year each have a German twin. A group without entries
// gives 0, and so does 220, whose functions are named in kStarNames.
int FunctionCount(int group) {
  return int(std::count_if(std::begin(kNames), std::end(kNames),
                           [group](const TBuiltinName& e) { return e.group == group; }));
}

// Gives the n-th name of a group, counted from 1 in the order of kNames. That order is
// alphabetical, so n is not the function's code: in group 205 the first name is CommClose with
// code 3, while CommMode has code 1. To list a group, call this with n from 1 to
// FunctionCount(group), or until it answers false.
bool FunctionName(int group, int n, ShortStr& name, uint8_t& language) {
  // Both results are reset before the first exit, so after false the caller finds an empty name
  // and language 0 and not the values of an earlier call.
  name.clear();
  language = 0;
  // Without this test an n of 0 would be counted down past zero and the whole table would be
  // walked for nothing.
  if (n < 1) return false;
  for (const TBuiltinName& e : kNames) {
    if (e.group != group) continue;
    // Only entries of the wanted group get this far, so n drops by one for each of them and
    // reaches 0 at the entry asked for. For group 200 and n = 2, DateStr lowers n to 1 and Day
    // lowers it to 0, which makes Day the result.
    if (--n == 0) {
      name = ShortStr(e.name);
      language = e.language;
      return true;
    }
  }
  return false;
}

// Finds the description by walking the table from the start; the order of the entries speeds
// nothing up here, and with a doubled pair the first entry would win. The result points into
// constant data, so the caller must not free it and may keep it. A pair without an entry gives a
// null pointer, which has to be tested before use.
const TFunctionDescription* FindFunctionDescription(uint8_t group, uint8_t code) {
  for (const TFunctionDescription& d : kDescriptions) {
    // Both parts must match, because codes repeat from group to group: code 59 occurs in groups
    // 203, 207 and 220, each time for a different function.
    if (d.group == group && d.code == code) return &d;
  }
  return nullptr;
}

// Leads from a name as written in a program to its description in two steps, first from the name
// to group and code, then from these to the entry. For Tag the first step gives 200 and 1, and the
// second finds the entry that Day gets as well. A null pointer comes back for an unknown name and
// also for a known one whose pair has no description.
const TFunctionDescription* DescribeFunction(const ShortStr& name) {
  uint8_t group = 0;
  uint8_t code = 0;
  // Built-in names take precedence. Once a name is found in kNames its result is final, even if it
  // is a null pointer, and the star functions are not tried.
  if (LookupBuiltinName(name, group, code)) return FindFunctionDescription(group, code);
  // The star table holds no group, so it is added here. The code alone would not do: ISSTAR has
  // 62, which in group 203 is SetFilter and in group 207 Clip2Text.
  if (LookupStarFunction(name, code)) return FindFunctionDescription(kStarFunctionGroup, code);
  return nullptr;
}

namespace {

// The n-th procedure of module 1, in table order.
const TProcedure* ProgramProcedureAt(int n) {
  // A position below 1 fits no procedure. The listing functions below pass their n on unchecked
  // and rely on this test and on the null pointer at the end.
  if (n < 1) return nullptr;
  // The position p runs over the procedures of all modules, while n counts only those of module 1.
  // If the first three procedures belong to modules 1, 2 and 1, then n = 2 leads to p = 3.
  for (int p = 1; p <= ProcedureCount(); ++p) {
    const TProcedure* proc = ProcedureAt(p);
    // The order of the three conditions matters. A position without a procedure is passed over
    // before its module is read, and n is lowered only for a procedure of module 1. Were the
    // countdown placed earlier, procedures of other modules would use up positions.
    if (proc && proc->module == 1 && --n == 0) return proc;
  }
  return nullptr;
}

}  // namespace

// Gives the highest n that ProgramProcedureName and ProgramProcedureParams can resolve. The table
// is counted afresh on each call, so the number follows changes in the table, but a loop does
// better to fetch it once.
int ProgramProcedureCount() {
  int count = 0;
  for (int p = 1; p <= ProcedureCount(); ++p) {
    const TProcedure* proc = ProcedureAt(p);
    // The condition must stay the same as in ProgramProcedureAt. If the two differed, a list
    // running from 1 to this count would end too early or finish with empty names.
    if (proc && proc->module == 1) ++count;
  }
  return count;
}

// Gives the name as a copy, so it does not depend on the procedure table afterwards. An n outside
// 1 to ProgramProcedureCount() gives an empty text and no error. Each call searches the table from
// the start.
ShortStr ProgramProcedureName(int n) {
  const TProcedure* proc = ProgramProcedureAt(n);
  return proc ? proc->name : ShortStr();
}

// Describes the parameters with one letter each, in their declared order: S for a text, R for a
// number, A for an array and a question mark for any other kind. A small letter marks passing by
// reference. A text by value, a number by reference and an array give SrA. The result is empty
// both for a procedure without parameters and for an n that fits none, so only the name or the
// count can tell these apart.
ShortStr ProgramProcedureParams(int n) {
  ShortStr letters;
  const TProcedure* proc = ProgramProcedureAt(n);
  if (!proc) return letters;
  for (const TParameter& param : proc->parameters) {
    // The length is tested before a letter is added, so the text never grows beyond 40. A
    // procedure with exactly 40 parameters is shown whole; with 45 the last 5 are left out, and
    // nothing in the text shows it.
    if (letters.len() >= 40) break;
    // This stays in place for a kind that no branch below knows, so that every parameter takes up
    // one letter and the later ones keep their positions.
    char c = '?';
    // The array test comes first because it outranks the kind: an array of texts is shown as A and
    // not as S.
    if (param.isArray) {
      c = 'A';
    } else if (param.kind == kVarKindString) {
      c = 'S';
    } else if (param.kind == kVarKindReal) {
      c = 'R';
    }
    // Adding the distance between small and capital letters, 32, turns S into s and R into r. The
    // question mark is left out because it is no letter and would become an underscore. Arrays are
    // left out as well, so A looks the same however the array is passed, and the text cannot be
    // used to tell that.
    if (param.byReference && c != 'A' && c != '?') c = char(c + ('a' - 'A'));
    letters += c;
  }
  return letters;
}

}  // namespace zem
