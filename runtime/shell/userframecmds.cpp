// The macro commands the main frame carries out itself: printing, the
// printer, keys, forms run as modal popups, media, the wait window, the
// master password, the clipboard, finding data windows, starting programs,
// dialling, ending the program, message boxes, the dialogs that hand their
// result to the macro variable "T-Eingabe", beeps and traces.
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/dialer.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/forms/report.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krmedia.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/krlib/win/krprintsvc.h"
#include "runtime/krlib/win/krprocess.h"
#include "runtime/shell/ddeservice.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/userframe.h"
#include "runtime/shell/zembasew.h"
#include "zemcore.h"

namespace cvn {

// The frame's command numbers (group 230).
enum FrameCommand : int16_t {
  kRun = 1,
  kSetPrinter = 2,
  kSetKey = 4,
  kExecDialog = 5,
  kPlayMedia = 6,
  kPauseMedia = 7,
  kStopMedia = 8,
  kDdeInitiate = 10,
  kDdeExecute = 11,
  kDdePoke = 12,
  kDdeTerminate = 13,
  kDdeRequest = 14,
  kActivateForm = 15,
  kHideWait = 25,
  kOpenForm = 27,
  kShowWait = 32,
  kSetupPrinter = 44,
  kMasterPassword = 51,
  kCopyStrToClipboard = 61,
  kAddStrToClipboard = 62,
  kFindDataWnd = 63,
  kExecute = 64,
  kOpenReport = 65,
  kDial = 66,
  kEndProg = 67,
  kPrintDocument = 70,
  kGetSessionId = 73,
  kCgiEnableSession = 74,
  kChoosePicture = 75,
  kSetOutputFile = 77,
  kMessage = 82,
  kChooseFile = 83,
  kInput = 84,
  kBeep = 85,
  kTerminateSession = 86,
  kChooseFolder = 87,
  kTrace = 89,
  kCreateSession = 90,
  kConfirmSession = 91,
  kGetCurrentPrinter = 92,
};

// What the frame keeps between its commands: the media player, the report
// that OpenReport prepared with its data source, and the DDE conversations
// that macros opened, numbered from 1 by their slot (a terminated one leaves
// its slot empty, so that the others keep their numbers).
struct TFrameMacroState {
  TMediaPlayer MediaPlayer;
  std::vector<std::unique_ptr<TDdeConversation>> Conversations;
  std::unique_ptr<TkrReport> Report;
  // The report gets this source as a bare pointer, so OpenReport sets the two together and
  // PrintDocument detaches the report before it frees the source.
  std::unique_ptr<TZemReportSource> ReportSource;
};

void TFrameMacroStateDeleter::operator()(TFrameMacroState* state) const {
  delete state;
}

namespace {

// ChooseFile, ChooseFolder and InputText read this variable as their starting value, and they and
// ChoosePicture write the choice back to it, so a macro sets it before the call and reads it
// afterwards.
constexpr const char* kInputVariable = "T-Eingabe";
constexpr int kRefreshRecords = 10501;
constexpr int kPathLimit = 259;
constexpr int16_t kFormKind = 1;
constexpr int16_t kReportKind = 2;

const char* Text(ZemArgEntry* args, int n) {
  return ArgText(args[n]);
}

// The conversion cuts the fraction, so 2.9 arrives as 2, and the value has to fit in 16 bits.
int16_t Int16(ZemArgEntry* args, int n) {
  return int16_t(ArgReal(args[n]));
}

// A null child or one that is no data window gives null, so callers can pass on the result of a
// search without testing it first.
TDataFrame* DataWindowOf(TkrMdiChild* child) {
  auto* mdi = dynamic_cast<TDataMdiFrame*>(child);
  return mdi ? mdi->GetDataFrame() : nullptr;
}

// The current value of "T-Eingabe" (at most 255 characters).
std::string ReadInputVariable() {
  uint8_t code[256] = {};
  char value[256] = {};
  if (ZemTokenize(0, code, kInputVariable) != 0) return "";
  if (ZemSolve(0, value, code, 255, 2) != 0) return "";
  return value;
}

// The text arrives in the variable as it is: nothing of it is evaluated.
void WriteInputVariable(const std::string& value) {
  ZemSetVarText(kInputVariable, value.c_str());
}

// The owner of the frame's dialogs: the current view's window, else the frame.
QWidget* DialogOwner(TUserFrame& frame) {
  if (TDataDlg* view = frame.GetCurrentView()) return view;
  return &frame;
}

// Walks from the frame over base window and controller to the project and gives false when a link
// is missing. True means that both results are set and that the base window, its controller and
// the project exist; ExecDialog, OpenForm and OpenReport rely on this when they use the base
// window untested.
bool FindProjectObject(TUserFrame& frame, const char* name, TZemFamily*& family,
                       TZemObject*& object) {
  family = nullptr;
  object = nullptr;
  TZemBaseWindow* base = frame.GetBaseWindow();
  TZemProjectController* controller = base ? base->GetController() : nullptr;
  TZemProject* project = controller ? controller->Project : nullptr;
  if (!project) return false;
  return FindByFullName(project, name, family, object) && family && object;
}

void SetClipboard(const std::string& text) {
  zem::ui::SetClipboardText(text);
}

}  // namespace

TFrameMacroState& TUserFrame::MacroState() {
  if (!macroState_) macroState_.reset(new TFrameMacroState);
  return *macroState_;
}

TMediaPlayer& TUserFrame::GetMediaPlayer() {
  return MacroState().MediaPlayer;
}

bool TUserFrame::HasOpenReport() const {
  return macroState_ && macroState_->Report;
}

const TkrReport* TUserFrame::GetOpenReport() const {
  return macroState_ ? macroState_->Report.get() : nullptr;
}

void TUserFrame::ShowProductInfo() {
  const QImage* bitmap = zem::ui::ProgramResources().FindBitmap("CVNINFO");
  if (!bitmap) {
    AddProductPictures(zem::ui::ProgramResources());
    bitmap = zem::ui::ProgramResources().FindBitmap("CVNINFO");
  }
  auto* logo =
      new TStartLogo(this, bitmap ? ImageToDib(*bitmap).release() : nullptr, kProductInfoTime);
  logo->Create();
}

// Parameters start at args[2]. The return value tells whether the command could be carried out: 0
// for done, -3 for an unknown number, other negative values for failures such as a name not found.
// A value for the macro goes separately through SetRealResult or SetStringResult.
int16_t TUserFrame::InvokeFrameCommand(int16_t id, ZemArgEntry* args) {
  TZemBaseWindow* base = GetBaseWindow();
  switch (id) {
    case kRun: {
      TZemFamily* family;
      TZemObject* object;
      if (!FindProjectObject(*this, Text(args, 2), family, object)) return -4;
      if (base) base->PrintObject(family, object, Int16(args, 3));
      return 0;
    }
    case kSetPrinter:
      SetPrinter(Text(args, 2), Int16(args, 3), Int16(args, 4), Int16(args, 5), Int16(args, 6),
                 Int16(args, 7));
      return 0;
    case kSetKey:
      SendKeys(Text(args, 2));
      return 0;
    case kExecDialog:
      return ExecDialog(Text(args, 2), int32_t(ArgReal(args[3])), args);
    case kPlayMedia: {
      TMediaPlayer& player = GetMediaPlayer();
      const char* file = Text(args, 2);
      // In mode 5 the player resumes what it holds and the file argument is ignored; otherwise a
      // non-empty name is opened and started. An empty name does nothing and still counts as done.
      if (player.GetMode() == 5) {
        player.Resume();
      } else if (*file) {
        player.SetFileName(file);
        player.Open();
        player.SetWindow(nullptr);
        player.SetWait(false);
        player.Play();
      }
      return 0;
    }
    case kPauseMedia:
      GetMediaPlayer().TogglePause();
      return 0;
    case kStopMedia:
      GetMediaPlayer().Stop();
      GetMediaPlayer().Close();
      return 0;
    case kActivateForm:
    case kOpenForm:
      return OpenForm(Text(args, 2), id == kOpenForm, args);
    case kHideWait:
      if (base) base->HideWait();
      return 0;
    case kShowWait:
      if (base) base->ShowWait(Text(args, 2));
      return 0;
    case kSetupPrinter:
      if (TkrPrinter* printer = base ? base->GetPrinter() : nullptr) printer->Setup(this);
      return 0;
    case kMasterPassword:
      if (base) base->ChangeMasterPassword();
      return 0;
    case kCopyStrToClipboard:
      SetClipboard(Text(args, 2));
      return 0;
    case kAddStrToClipboard: {
      // A clipboard without text counts as empty, and no separator is put between the parts: "ab"
      // followed by "cd" gives "abcd".
      std::string text = zem::ui::ClipboardHasText() ? zem::ui::GetClipboardText() : "";
      SetClipboard(text + Text(args, 2));
      return 0;
    }
    case kFindDataWnd:
      SetRealResult(args, FindDataWnd(Text(args, 2), Text(args, 3)));
      return 0;
    case kExecute:
      return StartProcessAndWait(Text(args, 2), ArgReal(args[3]) != 0, 1) == 0 ? 0 : -4;
    case kOpenReport:
      return OpenReport(Text(args, 2));
    case kDial:
      DialNumber(this, Text(args, 2), Text(args, 3));
      return 0;
    case kEndProg:
      // Posted instead of called, because a direct close would begin to take the frame down while
      // this command is still running in it.
      zem::ui::PostCall(this, [this] { close(); });
      return 0;
    case kPrintDocument:
      return PrintDocument(Int16(args, 2));
    case kGetSessionId:
      SetRealResult(args, 1);
      return 0;
    case kCgiEnableSession:
    case kTerminateSession:
    case kCreateSession:
    case kConfirmSession:
      return 0;
    case kChoosePicture:
      SetRealResult(args, ChoosePicture(Text(args, 2), int32_t(ArgReal(args[3]))));
      return 0;
    case kSetOutputFile:
      if (base) {
        TPrintDestination& destination = base->PrintDestination();
        // The destination belongs to the base window, so name and format remain set for later
        // print commands. A format outside 1 to 5, such as 0 or 6, leaves the earlier one in force
        // while the file name is still replaced.
        CopyStringOrEmpty(destination.FileName, Text(args, 2), kPathLimit);
        int16_t format = Int16(args, 3);
        if (format >= 1 && format <= 5) destination.Format = format;
      }
      return 0;
    case kMessage:
      SetRealResult(args, ShowMacroMessage(Text(args, 2), Text(args, 3), Int16(args, 4)));
      return 0;
    case kChooseFile:
      SetRealResult(args, ChooseFile(Text(args, 2), Text(args, 3)));
      return 0;
    case kInput:
      SetRealResult(args, InputText(Text(args, 2), Text(args, 3), int32_t(ArgReal(args[4]))));
      return 0;
    case kBeep: {
      int16_t sound = Int16(args, 2);
      zem::ui::MessageBeep(sound == 0 ? -1 : sound);
      return 0;
    }
    case kChooseFolder:
      SetRealResult(args, ChooseFolder(Text(args, 2)));
      return 0;
    case kTrace:
      ShowMessageBox(DialogOwner(*this), Text(args, 2), "Trace",
                     zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
      return 0;
    case kGetCurrentPrinter: {
      TkrPrinter* printer = base ? base->GetPrinter() : nullptr;
      std::string name = printer ? printer->GetDeviceName() : std::string();
      SetStringResult(args, name.c_str());
      return 0;
    }
    case kDdeInitiate:
    case kDdeExecute:
    case kDdePoke:
    case kDdeTerminate:
    case kDdeRequest:
      return InvokeDdeCommand(id, args);
    default:
      return -3;
  }
}

void TUserFrame::SetPrinter(const char* name, int16_t orientation, int16_t paper, int16_t width,
                            int16_t height, int16_t copies) {
  TZemBaseWindow* base = GetBaseWindow();
  TkrPrinter* printer = base ? base->GetPrinter() : nullptr;
  if (!printer) return;
  printer->SelectPrinter(name);  // an unknown name keeps the printer
  printer->SetOrientation(orientation);
  TDevMode* mode = printer->GetDevMode();
  if (!mode) return;
  if (paper < 1) {
    // A paper code below 1 asks for a size of its own. Width 1000 and height 500 set both
    // measures, both field bits and kUserPaperCode; width 1000 and height 0 set the width alone
    // with size 0; a width of 0 or less leaves the paper unchanged.
    if (width > 0) {
      mode->PaperWidth = width;
      mode->PaperSize = 0;
      mode->Fields |= kDevModePaperWidth;
      if (height > 0) {
        mode->PaperLength = height;
        mode->PaperSize = kUserPaperCode;
        mode->Fields |= kDevModePaperLength;
      }
    }
  } else {
    mode->PaperSize = paper;
  }
  mode->Copies = std::max<int16_t>(copies, 1);
}

void TUserFrame::SendKeys(const char* keys) {
  for (const char* p = keys; *p; ++p) {
    // Asked anew for each character, since the key just sent may have moved the focus: sendEvent
    // returns after the widget has handled the event. Once nothing has the focus the remaining
    // characters are dropped.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    // In code page 1252 a character is one byte, so the text can be converted byte by byte: 0xE4
    // becomes the two bytes C3 A4 in UTF-8.
    QString text = QString::fromStdString(zem::platform::Cp1252ToUtf8(std::string(1, *p)));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text, false, 1);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text, false, 1);
    QApplication::sendEvent(focus, &release);
  }
}

// Runs a form as a modal popup and returns after the dialog has ended. A second popup is refused
// with result -1; the other failures return -4 without setting a result.
int16_t TUserFrame::ExecDialog(const char* name, int32_t record, ZemArgEntry* args) {
  if (GetPopupForm()) {
    SetRealResult(args, -1);
    return -4;
  }
  TZemFamily* family;
  TZemObject* object;
  if (!FindProjectObject(*this, name, family, object) || object->Kind != kFormKind ||
      family->Handle <= 0)
    return -4;
  TZemBaseWindow* base = GetBaseWindow();
  TZemProjectController* controller = base->GetController();
  // Owned here until the method returns. The form and the view get the bare pointer, and the view
  // is deleted further down, so the source outlives it.
  auto source = std::make_unique<TZemDataSource>(uint8_t(family->Handle));
  // A record whose read lock gave way: the dialog shows why.
  if (record > 0 && source->MoveTo(record) == kDsLockError) source->KeepReadError();
  TZemMask* form = nullptr;
  try {
    form = controller->LoadFormForWindow(family, object, source.get(), true);
  } catch (const XDataSource&) {
    form = nullptr;
  }
  if (!form) return -4;
  char title[256];
  CopyStringOrEmpty(title, object->GetName(), 255);
  for (char* p = title; *p; ++p)
    if (*p == '_') *p = ' ';
  auto* view = new TMaskDlg(this, kPopupTemplate, title, source.get(), form, true);
  view->SetAccessRights(arEdit);
  view->ViewFlags |= vfModal;
  if (TModuleObject* module = FindModuleOf(family, object)) {
    char program[kPathLimit + 1];
    GetCompiledProgramPath(module, program, kPathLimit);
    view->SetProgramFile(program);
  }
  // Registered before the modal loop starts, because an ExecDialog that arrives during the loop
  // must find the popup in the test at the top.
  SetPopupForm(view);
  acceleratorsOff_ = true;
  view->Create();
  view->Activate();
  view->SetEditMode(true);
  int result = view->BeginModal();
  SetRealResult(args, result);
  // While the view is being deleted a new popup is still refused; after that the entry is cleared,
  // as it would otherwise point at freed memory.
  delete view;
  SetPopupForm(nullptr);
  acceleratorsOff_ = false;
  TkrMdiClient* client = GetClient();
  if (TDataFrame* window = DataWindowOf(client ? client->GetActiveChild() : nullptr))
    window->EvCommand(kRefreshRecords);
  return 0;
}

int16_t TUserFrame::OpenForm(const char* name, bool newWindow, ZemArgEntry* args) {
  TZemFamily* family;
  TZemObject* object;
  if (!FindProjectObject(*this, name, family, object) || object->Kind != kFormKind) return -4;
  // The macro's result is preset to -1 and becomes 0 when a data window is there. The method
  // itself returns 0 from here on, so a macro sees a failed opening in the result.
  SetRealResult(args, -1);
  TZemBaseWindow* base = GetBaseWindow();
  if (newWindow) {
    TkrMdiChild* child = base->OpenDataWindow(family, object, true);
    if (TDataFrame* window = DataWindowOf(child)) {
      window->Activate();
      window->GetRecordView()->RestoreTables();
      SetRealResult(args, 0);
    }
  } else {
    TZemProject* project = base->GetController()->Project;
    bool opened = base->OpenProjectObject(project->IndexOf(family), family->IndexOf(object));
    // The base window answers false when it only activated the form's open
    // window: for the macro that is done as well.
    char fullName[kPathLimit + 1];
    GetFullObjectName(family, object, fullName, kPathLimit);
    TkrMdiChild* active = base->GetActiveChild();
    if (opened || (active && active == base->FindDataWindow(fullName))) {
      if (TDataFrame* window = DataWindowOf(active)) {
        window->GetRecordView()->RestoreTables();
        SetRealResult(args, 0);
      }
    }
  }
  return 0;
}

// Gives 0 when no window or grid has the name, the window's handle when the grid name is empty,
// else the grid's handle. Windows of ADL runs have another type and are not found.
int32_t TUserFrame::FindDataWnd(const char* windowName, const char* gridName) {
  TkrMdiClient* client = GetClient();
  TDataFrame* window =
      DataWindowOf(client ? client->FindChild(kDataWindowType, windowName) : nullptr);
  if (!window) return 0;
  if (!*gridName) return window->Handle;
  return GridHandle(window->GetRecordView(), gridName);
}

// Prepares a report for PrintDocument. A form is opened in a data window instead, which leaves a
// prepared report as it is and returns 0 even if no window came about.
int16_t TUserFrame::OpenReport(const char* name) {
  TZemFamily* family;
  TZemObject* object;
  if (!FindProjectObject(*this, name, family, object)) return -4;
  TZemBaseWindow* base = GetBaseWindow();
  if (object->Kind == kFormKind) {
    if (TDataFrame* window = DataWindowOf(base->OpenDataWindow(family, object, true)))
      window->GetRecordView()->RestoreTables();
    return 0;
  }
  if (object->Kind != kReportKind) return -4;
  TFrameMacroState& state = MacroState();
  // The earlier report goes before the new file is read, so a failed load leaves none behind that
  // PrintDocument could print by mistake. The report is dropped before the source it points to.
  state.Report.reset();
  state.ReportSource.reset();
  char path[kPathLimit + 1];
  CopyStringOrEmpty(path, object->GetPath(), kPathLimit);
  TkrFileStream file(path, TkrFileStream::kRead);
  auto report = std::make_unique<TkrReport>(true);
  // A report file that cannot be read leaves no report open, and the macro
  // learns it here rather than at PrintDocument.
  if (file.Status != 0 || report->Load(file) != 0) return -4;
  // Pictures and files the report names relative to its own folder, as when
  // it prints through Run.
  char directory[kPathLimit + 1] = {};
  SplitPathDirectory(directory, path, kPathLimit);
  report->MakePathsAbsolute(directory);
  state.ReportSource = std::make_unique<TZemReportSource>(uint8_t(family->Handle));
  report->SetDataSource(state.ReportSource.get());
  // Handed over last, so that HasOpenReport is true only for a report that was read and has its
  // source.
  state.Report = std::move(report);
  return 0;
}

int16_t TUserFrame::PrintDocument(int16_t destination) {
  // OpenReport has to come first, and once for every printing, because the report is used up below
  // even when no base window is there to print it.
  if (!HasOpenReport()) return -2;
  TFrameMacroState& state = MacroState();
  ZemTableAttach(state.ReportSource->GetTableHandle());
  TZemCompiler compiler;
  if (TZemBaseWindow* base = GetBaseWindow())
    base->PrintReport(state.Report.get(), &compiler, destination, "CVN-Report");
  // The order matters: the report lets go of the source before the source is deleted, else it
  // would hold a dangling pointer during its own destruction.
  state.Report->SetDataSource(nullptr);
  state.ReportSource.reset();
  state.Report.reset();
  return 0;
}

int32_t TUserFrame::ShowMacroMessage(const char* text, const char* caption, int16_t buttons) {
  static const uint16_t styles[] = {
      zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION,
      zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION,
      zem::ui::MB_OKCANCEL | zem::ui::MB_ICONINFORMATION,
      zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION,
      zem::ui::MB_YESNOCANCEL | zem::ui::MB_ICONQUESTION,
  };
  // The number picks the row of the table: 3 gives Yes and No with a question mark. Outside 0 to 4
  // no box appears and the result is -1; otherwise it is the value ShowMessageBox returns.
  if (buttons < 0 || buttons > 4) return -1;
  return ShowMessageBox(DialogOwner(*this), text, caption, styles[buttons]);
}

int32_t TUserFrame::ChooseFile(const char* title, const char* filter) {
  zem::ui::FileDialogRequest request;
  request.title = title;
  request.filter = filter;
  request.initialPath = ReadInputVariable();
  if (request.initialPath.size() > kPathLimit) request.initialPath.resize(kPathLimit);
  std::string path;
  if (!zem::ui::ShowOpenFileDialog(DialogOwner(*this), request, path)) return 0;
  WriteInputVariable(path);
  return 1;
}

int32_t TUserFrame::ChooseFolder(const char* title) {
  // Room for 259 characters, the separator that may be added and the closing zero. The buffer
  // carries the starting folder in and the chosen one out.
  char folder[kPathLimit + 2];
  CopyStringOrEmpty(folder, ReadInputVariable().c_str(), kPathLimit);
  if (!BrowseForFolder(DialogOwner(*this), title, folder, kPathLimit)) return 0;
  // The macro joins file names to it: it ends with a separator.
  size_t n = std::strlen(folder);
  // "C:\Daten" becomes "C:\Daten/", while a path that already ends with either separator stays.
  // The test for length 0 comes first, because folder[n - 1] would otherwise lie before the
  // buffer.
  if (n == 0 || (folder[n - 1] != '/' && folder[n - 1] != '\\')) std::strcat(folder, "/");
  WriteInputVariable(folder);
  return 1;
}

// Unlike ChooseFile and ChooseFolder this one reports 1 for a choice and 2 for a cancel. A choice
// without a picture name empties the variable.
int32_t TUserFrame::ChoosePicture(const char* caption, int32_t types) {
  TOpenPictureDlg dialog(DialogOwner(*this));
  dialog.SetCaption(caption);
  if (TDibFromFileBtn* button = dialog.FileButton()) {
    button->SetStorageOptions(true, false);
    // 0 is replaced by the mask 96, the bits 32 and 64; other values are used as given.
    button->TypeMask = types == 0 ? 96 : types;
  }
  if (dialog.Execute() != zem::ui::IDOK) return 2;
  TkrPicture* picture = dialog.PictureControl() ? dialog.PictureControl()->GetPicture() : nullptr;
  WriteInputVariable(picture && picture->Name.c_str() ? picture->Name.c_str() : "");
  return 1;
}

int32_t TUserFrame::InputText(const char* prompt, const char* caption, int32_t options) {
  char text[256];
  CopyStringOrEmpty(text, ReadInputVariable().c_str(), 255);
  TInputStringDlg dialog(DialogOwner(*this), caption, prompt, text, 255, options);
  if (dialog.Execute() != zem::ui::IDOK) return 0;
  WriteInputVariable(text);
  return 1;
}

int16_t TUserFrame::InvokeDdeCommand(int16_t id, ZemArgEntry* args) {
  auto& list = MacroState().Conversations;
  if (id == kDdeInitiate) {
    auto conversation = std::make_unique<TDdeConversation>();
    if (!conversation->Connect(Text(args, 2), Text(args, 3))) {
      SetRealResult(args, -1);
      return -1;
    }
    // The first empty slot is reused before the list grows. With conversations in slots 1 and 3
    // and slot 2 empty, a new one gets number 2; with three filled slots it gets 4.
    auto slot = std::find(list.begin(), list.end(), nullptr);
    if (slot == list.end()) slot = list.insert(list.end(), nullptr);
    *slot = std::move(conversation);
    SetRealResult(args, double(slot - list.begin() + 1));
    return 0;
  }
  int32_t number = int32_t(ArgReal(args[2]));
  // The test for at least 1 comes before the conversion to size_t, where a negative number would
  // turn into a huge one. A number out of range and an emptied slot both give null, so the
  // commands below treat them alike.
  TDdeConversation* conversation =
      number >= 1 && size_t(number) <= list.size() ? list[size_t(number - 1)].get() : nullptr;
  switch (id) {
    case kDdeExecute:
      if (conversation) conversation->SendExecute(Text(args, 3));
      // 1 says that the conversation exists, not that the partner carried out the command.
      SetRealResult(args, conversation ? 1 : -1);
      return 0;
    case kDdePoke:
      if (conversation) {
        const char* data = Text(args, 4);
        // The length includes the closing zero: "abc" is sent as 4 bytes.
        conversation->Poke(Text(args, 3), kDdeFormatText, data, int(std::strlen(data) + 1));
      }
      SetRealResult(args, conversation ? 1 : -1);
      return 0;
    case kDdeTerminate:
      if (conversation) list[size_t(number - 1)].reset();
      return 0;
    case kDdeRequest: {
      // The buffer starts out zeroed, so an unknown conversation yields an empty string; a failed
      // request is cut to the same, whatever it had already written.
      char data[kDdeDataSize + 1] = {};
      if (conversation &&
          conversation->Request(Text(args, 3), kDdeFormatText, data, kDdeDataSize) < 0)
        data[0] = 0;
      SetStringResult(args, data);
      return 0;
    }
    default:
      return -3;
  }
}

}  // namespace cvn
