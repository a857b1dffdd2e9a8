// The output procedures of engine jobs.
#include "runtime/reports/win/jobout.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/imaging/krsound.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krdc.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprintsvc.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Carries the drawing calls of a printing engine to whichever spooler is the current target, and
// offers a few dialog helpers to loaded libraries. Registration hands the engine its callbacks; a
// target must be set before a job runs, since without one the printing and page callbacks answer
// -1 and the drawing ones do nothing. A job runs as begin printing, then begin page, drawing and
// end page for every page, then end printing. Font settings, page size and the last text metrics
// sit in one shared state, so a font change made between pages still reaches the next page.
TJobOutputState gState;

// Longest path in characters; the buffers below add one byte for the terminator.
constexpr int kMaxPath = 259;

// Null without a target. Callers also expect null between pages, because the spooler's EndPage
// deletes its page context.
TSgmlContext* Context() {
  return gState.Target ? gState.Target->GetContext() : nullptr;
}

QWidget* MainWindow() {
  zem::ui::Application* app = zem::ui::Application::Instance();
  return app ? app->MainWindow() : nullptr;
}

// Rounded a x b / c, as the system's MulDiv.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The product is taken in 64 bits so that it cannot overflow, and half the divisor is added away
  // from zero before the truncating division. The divisor must be positive. For 12 x 254 / 72 the
  // product 3048 becomes 3084, which gives 42.
  const int64_t p = int64_t(a) * b;
  return int32_t((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

void BuildLogFont() {
  zem::ui::LogFont& lf = gState.LogFont;
  lf = {};
  // An inch has 72 points and 254 tenths of a millimetre, so 12 points give -42. The negative sign
  // asks for the character height without internal leading, as font records of this kind define
  // it.
  lf.lfHeight = -MulDiv(gState.Points, 254, 72);
  lf.lfWeight = gState.Bold ? 700 : 400;
  lf.lfItalic = gState.Italic ? 1 : 0;
  lf.lfUnderline = gState.Underline ? 1 : 0;
  std::memcpy(lf.lfFaceName, gState.FaceName, sizeof lf.lfFaceName);
}

// Answers from the metrics last read, so the value changes only after a font has been selected
// into a page.
int32_t LineHeight() {
  return gState.Metrics.tmHeight + gState.Metrics.tmExternalLeading;
}

// The data of a blob column's picture: the column after its header (kind
// = (header + 1) / 2; an even header embeds the data), or the file that a
// linked picture names, relative to the directory of the cursor's relation.
// Null when the column cannot be read, is empty, or the file is missing.
TkrStream* OpenPictureData(int8_t cursor, const char* field, int16_t& kind,
                           std::unique_ptr<TZemBlobStream>& column,
                           std::unique_ptr<TkrFileStream>& file) {
  // The caller owns both streams, because the returned pointer refers to one of them: they must
  // live until the data has been read. A column below 2 bytes cannot hold the 16-bit header.
  column = std::make_unique<TZemBlobStream>(cursor, field, TZemStream::kModeRead, 0);
  if (column->Status != 0 || column->GetSize() < 2) return nullptr;
  int32_t header = 0;
  column->ReadInt16(header);
  if (column->Status != 0) return nullptr;
  // Headers 5 and 6 both give kind 3, as (5 + 1) / 2 and (6 + 1) / 2 in whole numbers. The odd 5
  // marks a link, the even 6 has its data in the column.
  kind = int16_t((header + 1) / 2);
  if ((header & 1) == 0) return column.get();
  // A link keeps the file's name as a string after the header.
  std::unique_ptr<char[]> stored(column->ReadString());
  if (!stored || column->Status != 0) return nullptr;
  char directory[kMaxPath + 1] = {};
  if (ZemRltnGetDir(int8_t(ZemTableGetRltnHdl(cursor)), directory, kMaxPath) != 0) return nullptr;
  char path[kMaxPath + 1] = {};
  if (MakeAbsolutePath(path, stored.get(), directory, kMaxPath) != 0) return nullptr;
  file = std::make_unique<TkrFileStream>(path, TkrFileStream::kRead);
  return file->Status == 0 ? file.get() : nullptr;
}

}  // namespace

const TJobOutputState& JobOutputState() {
  return gState;
}

void RegisterEngineOutputCallbacks() {
  gState.Target = nullptr;
  // Builds the font record from the default settings, so that it is filled before a job chooses a
  // font.
  BuildLogFont();
  ZemSetPrintCtlProcs(WuiBeginPrinting, WuiBeginPage, WuiEndPage, WuiEndPrinting);
  ZemSetPrintProcs(WuiGetPageSize, WuiPrintXY, WuiGetCharCell, WuiGetTextSize, WuiMoveTo,
                   WuiLineTo);
  ZemSetFontProcs(WuiSetBoldFace, WuiSetItalic, WuiSetFont);
  ZemSetOutputProcs(WuiDrawBlobXY, WuiPlaySound);
}

void SetJobPrintTarget(TSpooler* spooler, const zem::ui::LogFont& jobFont) {
  // Copying 31 bytes into a zeroed buffer of 32 guarantees a terminator.
  char face[32] = {};
  std::memcpy(face, jobFont.lfFaceName, sizeof face - 1);
  WuiSetFont(face, int16_t(jobFont.lfHeight / 10), 0, 0, 0);
  gState.Target = spooler;
  if (spooler) spooler->SetMapping(0);
  // WuiSetFont makes the font object only when a target is already set, which is not so for a
  // first target; it is therefore made here from the record.
  gState.Font = zem::ui::Font(gState.LogFont);
  gState.HasFont = spooler != nullptr;
}

// Font settings, page size and metrics stay as the last job left them, so the size queries still
// answer.
void ClearJobPrintTarget() {
  gState.Target = nullptr;
  gState.HasFont = false;
}

TkrGraphic* LoadJobPicture(int8_t cursor, const char* field) {
  if (!field) return nullptr;
  if (cursor == 0) return LoadGraphicFromFile(field);
  std::unique_ptr<TZemBlobStream> column;
  std::unique_ptr<TkrFileStream> file;
  int16_t kind = 0;
  TkrStream* data = OpenPictureData(cursor, field, kind, column, file);
  // The streams close when this method returns, so the loader does its reading before that.
  if (!data || kind < 1 || kind > 6) return nullptr;
  return LoadGraphicFromStream(*data, kind);
}

}  // namespace cvn

using cvn::gState;

extern "C" {

int16_t WuiBeginPrinting(void) {
  if (!gState.Target) return -1;
  // A document that cannot start prints nothing: the job does not run.
  if (gState.Target->StartDoc() < 0) return -1;
  // Read once per job and kept, so that WuiGetPageSize answers without asking the spooler.
  gState.Target->GetPageSize(gState.PageWidth, gState.PageHeight);
  return 0;
}

int16_t WuiBeginPage(void) {
  if (!gState.Target || !gState.Target->StartPage()) return -1;
  if (cvn::TSgmlContext* context = cvn::Context()) {
    // StartPage makes a new context, which does not have the font of the page before. The metrics
    // are read after the selection because they describe the selected font.
    if (gState.HasFont) context->SelectFont(gState.Font);
    context->GetTextMetrics(gState.Metrics);
  }
  return 0;
}

int16_t WuiEndPage(int16_t state) {
  cvn::TSgmlContext* context = cvn::Context();
  if (!context) return -1;
  // The font has to be put back before EndPage, which deletes the context.
  context->RestoreFont();
  return gState.Target->EndPage(state);
}

void WuiEndPrinting(void) {
  if (gState.Target) gState.Target->EndDoc();
}

void WuiGetPageSize(int16_t* width, int16_t* height) {
  if (width) *width = int16_t(gState.PageWidth);
  if (height) *height = int16_t(gState.PageHeight);
}

void WuiPrintXY(int16_t x, int16_t y, const char* text) {
  cvn::TSgmlContext* context = cvn::Context();
  if (!context || !text) return;
  context->MoveTo(x, y);
  context->TextOut(text, int32_t(std::strlen(text)));
}

void WuiGetCharCell(int16_t* width, int16_t* height) {
  if (width) *width = int16_t(gState.Metrics.tmAveCharWidth);
  if (height) *height = int16_t(cvn::LineHeight());
}

int16_t WuiGetTextSize(const char* text, int16_t* width, int16_t* height) {
  cvn::TSgmlContext* context = cvn::Context();
  int16_t w = 0;
  // Without an open page or a text the width is 0, while the height still comes from the stored
  // metrics.
  if (context && text) w = int16_t(context->GetTextExtent(text, int32_t(std::strlen(text))).cx);
  if (width) *width = w;
  if (height) *height = int16_t(cvn::LineHeight());
  return w;
}

void WuiMoveTo(int16_t x, int16_t y) {
  if (cvn::TSgmlContext* context = cvn::Context()) context->MoveTo(x, y);
}

void WuiLineTo(int16_t x, int16_t y) {
  if (cvn::TSgmlContext* context = cvn::Context()) context->LineTo(x, y);
}

int16_t WuiSetFont(const char* face, int16_t points, uint8_t italic, uint8_t bold,
                   uint8_t underline) {
  // The face may be the stored one (WuiSetBoldFace, WuiSetItalic).
  char copy[sizeof gState.FaceName] = {};
  // One byte less than the buffer, so the last zero stays as terminator. A null face stores an
  // empty name.
  if (face) std::strncpy(copy, face, sizeof copy - 1);
  std::memcpy(gState.FaceName, copy, sizeof copy);
  gState.Points = points;
  gState.Italic = italic != 0;
  gState.Bold = bold != 0;
  gState.Underline = underline != 0;
  cvn::BuildLogFont();
  // The font of the coming pages follows too, not only the current one's.
  if (gState.Target) {
    gState.Font = zem::ui::Font(gState.LogFont);
    gState.HasFont = true;
  }
  // An open page takes the change at once. The metrics are read again so that later size queries
  // match the new font.
  if (cvn::TSgmlContext* context = cvn::Context()) {
    context->RestoreFont();
    context->SelectFont(gState.Font);
    context->GetTextMetrics(gState.Metrics);
  }
  return 0;
}

// Hands the other settings back unchanged, so the rebuild in WuiSetFont alters the weight alone.
void WuiSetBoldFace(uint8_t bold) {
  WuiSetFont(gState.FaceName, gState.Points, gState.Italic, bold, gState.Underline);
}

void WuiSetItalic(uint8_t italic) {
  WuiSetFont(gState.FaceName, gState.Points, italic, gState.Bold, gState.Underline);
}

int16_t WuiDrawBlobXY(int8_t cursor, const char* field, int16_t x, int16_t y, int16_t width,
                      int16_t height) {
  cvn::TSgmlContext* context = cvn::Context();
  if (!context) return -1;
  std::unique_ptr<cvn::TkrGraphic> graphic(cvn::LoadJobPicture(cursor, field));
  if (!graphic) return -1;
  // DrawPicture takes two corners, not a size: x 100 and width 50 put the right edge at 150.
  context->DrawPicture(x, y, x + width, y + height, 1, graphic.get(), "");
  return 0;
}

int16_t WuiPlaySound(int8_t cursor, const char* field) {
  if (!field) return -1;
  std::unique_ptr<cvn::TZemBlobStream> column;
  std::unique_ptr<cvn::TkrFileStream> file;
  int16_t kind = 0;
  cvn::TkrStream* data = cvn::OpenPictureData(cursor, field, kind, column, file);
  // Kind 3 is the sound kind; a picture in the column answers -1.
  if (!data || kind != 3) return -1;
  cvn::TSound sound(*data);
  const bool played = sound.Play();
  // A linked sound answers whether it played; an embedded one 0.
  return file && !played ? -1 : 0;
}

int32_t WuiInput(const char* caption, const char* prompt, char* buffer, int16_t length,
                 int16_t mode) {
  // A length of 0 is accepted, since the buffer still has its terminator byte.
  if (!buffer || length < 0) return zem::ui::kIdCancel;
  cvn::TInputStringDlg dialog(cvn::MainWindow(), caption, prompt, buffer, length, mode);
  return dialog.Execute();
}

int16_t WuiMessage(const char* caption, const char* text, int16_t type) {
  using namespace zem::ui;
  static const uint16_t kStyles[] = {MB_ICONINFORMATION | MB_OK, MB_ICONEXCLAMATION | MB_OK,
                                     MB_ICONINFORMATION | MB_OKCANCEL, MB_ICONQUESTION | MB_YESNO,
                                     MB_ICONQUESTION | MB_YESNOCANCEL};
  // The bounds match the five entries of the table, which type indexes directly.
  if (type < 0 || type > 4) return -1;
  return int16_t(cvn::ShowMessageBox(cvn::MainWindow(), text ? text : "", caption ? caption : "",
                                     kStyles[type]));
}

int32_t WuiChooseFile(const char* filter, char* buffer, int16_t length) {
  zem::ui::FileDialogRequest request;
  request.filter = filter ? filter : "";
  if (buffer) request.initialPath = buffer;
  std::string path;
  if (!zem::ui::ShowOpenFileDialog(cvn::MainWindow(), request, path)) return 2;
  if (buffer && length >= 0) {
    // A longer path is cut without notice. The terminator comes on top of length, so a length of 8
    // can write nine bytes.
    const size_t n = std::min(path.size(), size_t(length));
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
  }
  return 1;
}

void WuiMenuCommand(uint16_t command) {
  // The command is posted, so this returns without waiting for it to be carried out.
  if (QWidget* main = cvn::MainWindow()) zem::ui::PostCommand(main, command);
}

void WuiSendKey(uint16_t, uint16_t) {}

void ZemBeep(void) {
  zem::ui::MessageBeep();
}

}  // extern "C"
