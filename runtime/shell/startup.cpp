#include "runtime/shell/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/commands.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/dialer.h"
#include "runtime/datawin/maskbtn.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/filters.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krprocess.h"
#include "runtime/krlib/win/krwizard.h"
#include "runtime/reports/win/jobout.h"

namespace cvn {

namespace {

uint32_t gObjectFormat = 0;
uint32_t gTableFormat = 0;

// Long memo and picture writes at a record's post show the wait cursor.
void ShowLongWrite(bool busy) {
  if (!qApp) return;
  if (busy)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

// The one modem of the program, opened by the dial dialog.
void CreateGlobalModem() {
  Modem();
}
void DeleteGlobalModem() {
  Modem().Close();
}

}  // namespace

void RunStartupRoutines() {
  // The display names of the filters come from the program's strings.
  SetDefaultStringModule(ProgramStringTable());
  ReadDecimalSeparator();
  CreateGlobalModem();
  CreateAutomationServer();
  LoadFilterDisplayNames();
  RegisterEngineOutputCallbacks();
  RegisterMaskElementFormat();
  CreateMaskElementFactory();
  SetLongWriteIndicator(ShowLongWrite);
  gObjectFormat = zem::ui::RegisterClipboardFormat("WZEMObject");
  gTableFormat = zem::ui::RegisterClipboardFormat("WZEMTable");
}

void RunExitRoutines() {
  DeleteGlobalModem();
  DeleteAutomationServer();
  DeleteMaskElementFactory();
  SetLongWriteIndicator(nullptr);
}

uint32_t ProjectObjectClipboardFormat() {
  return gObjectFormat;
}

uint32_t TableClipboardFormat() {
  return gTableFormat;
}

// One instance

std::string InstanceLockName(const std::string& programFile) {
  size_t slash = programFile.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name + "(CVN)";
}

std::string InstanceLockDirectory() {
  return zem::platform::PrivateDirectory(zem::platform::PrivateBase::kRuntime, "zemdra");
}

bool AcquireInstanceLock(const std::string& programFile) {
  std::string dir = InstanceLockDirectory();
  if (dir.empty()) return true;
  std::string path = dir + "/" + InstanceLockName(programFile);
  // Kept open for the process's life: the kernel drops the lock at its end.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

std::function<void(int)> ExitProcess = [](int code) { std::_Exit(code); };

// Failures of the window layer

void ReportPlatformError(int code) {
  char text[512];
  if (code == -107) {
    CopyStringOrEmpty(text, TkrString(kTableAccessFailed).c_str(), 255);
  } else if (code == kAnotherInstance) {
    CopyStringOrEmpty(text, TkrString(kOnlyOneInstance).c_str(), 255);
  } else {
    // The whole text: its 133 characters would be cut in the middle at 100.
    char format[256];
    CopyStringOrEmpty(format, TkrString(kResourcesLow).c_str(), 255);
    std::snprintf(text, sizeof text, format, code);
  }
  QWidget* owner = nullptr;
  if (auto* app = zem::ui::Application::Instance()) owner = app->MainWindow();
  uint16_t answer =
      ShowMessageBox(owner, text, kExceptionCaption, zem::ui::MB_YESNO | zem::ui::MB_ICONHAND);
  if (answer == zem::ui::IDNO) ExitProcess(code);
}

// The message loop's last line of defence

void InstallDataSourceGuard(zem::ui::Application& app) {
  app.SetExceptionFilter([&app]() {
    try {
      throw;
    } catch (const XDataSource& e) {
      zem::ui::MessageBoxRequest box;
      box.text = e.why();
      box.caption = kUnhandledErrorCaption;
      box.style = zem::ui::MB_OKCANCEL;
      int button = zem::ui::RunMessageBox(box);
      app.exit(button);
      return true;
    } catch (...) {
      return false;
    }
  });
}

// Answers of a test harness

void InstallTestMessageBoxResponder() {
#ifdef CVN_TEST_HOOKS
  const char* file = std::getenv("CVN_TEST_MESSAGE_BOXES");
  if (!file || !*file) return;
  auto answers = std::make_shared<std::vector<int>>();
  std::ifstream in(file);
  for (int answer; in >> answer;) answers->push_back(answer);
  auto next = std::make_shared<size_t>(0);
  std::string log = std::string(file) + ".log";
  zem::ui::SetMessageBoxResponder([answers, next, log](const zem::ui::MessageBoxRequest& r) {
    std::ofstream out(log, std::ios::app);
    out << zem::platform::Cp1252ToUtf8(r.caption) << '|' << zem::platform::Cp1252ToUtf8(r.text)
        << '\n';
    return *next < answers->size() ? (*answers)[(*next)++] : zem::ui::IDOK;
  });
#endif
}

#ifdef CVN_TEST_HOOKS
namespace {

class TestUiLog : public QObject {
 public:
  explicit TestUiLog(std::string path) : QObject(qApp), path_(std::move(path)) {
    // Each posted command once it was carried out (or dropped).
    zem::ui::WatchPostedCommands(
        [this](int id) { Write("command\t" + std::to_string(id) + '\n'); });
    // Each form button's click once its command has run.
    TMaskButton::WatchClicks([this](const std::string& caption) {
      Write("clicked\t" + Clean(QString::fromStdString(zem::platform::Cp1252ToUtf8(caption))) +
            '\n');
    });
    if (const char* drop = std::getenv("CVN_TEST_DROP_KEYS")) dropKeys_ = drop;
  }
  ~TestUiLog() override {
    zem::ui::WatchPostedCommands(nullptr);
    TMaskButton::WatchClicks(nullptr);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Presses of the mouse's buttons and turns of its wheel that reach a
    // window of the program (Qt drops them for a window a modal dialog
    // blocks): a harness learns that its click was taken.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
        event->type() == QEvent::Wheel)
      if (static_cast<QInputEvent*>(event)->spontaneous() && watched->isWidgetType())
        Write("input\n");
    // A window that drops the keys it gets, as one blocked by a modal
    // dialog does: while the file CVN_TEST_DROP_KEYS names holds a number,
    // that many key presses (the harness's sync keys too) are dropped.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ShortcutOverride) &&
        DropKey(*event))
      return true;
    // The keys XF86Launch5 to XF86LaunchE are the harness's: taken here,
    // each press answered by "sync" and its number once what the events
    // before it posted has run too.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      const quint32 keysym = static_cast<QKeyEvent*>(event)->nativeVirtualKey();
      if (keysym >= kFirstSyncKey && keysym < kFirstSyncKey + kSyncKeys) {
        if (event->type() == QEvent::KeyPress)
          QMetaObject::invokeMethod(
              this,
              [this, n = keysym - kFirstSyncKey + 5] {
                Write("sync\t" + std::to_string(n) + '\n');
              },
              Qt::QueuedConnection);
        return true;
      }
    }
    // What the status bar's message area shows, each time it shows another
    // text.
    if (event->type() == QEvent::Paint)
      if (auto* bar = dynamic_cast<zem::ui::StatusBar*>(watched); bar && bar->MessageArea()) {
        if (const std::string& text = bar->MessageArea()->Text(); text != status_) {
          status_ = text;
          std::ofstream(path_, std::ios::app)
              << "status\t" << Clean(QString::fromStdString(zem::platform::Cp1252ToUtf8(text)))
              << '\n';
        }
        // The panes in front of it, each time one shows another text.
        const int panes = bar->IndexOf(bar->MessageArea());
        panes_.resize(size_t(std::max(panes, 0)));
        for (int i = 0; i < panes; ++i)
          if (auto* pane = dynamic_cast<zem::ui::TextGadget*>(bar->GadgetAt(i));
              pane && pane->Text() != panes_[size_t(i)]) {
            panes_[size_t(i)] = pane->Text();
            std::ofstream(path_, std::ios::app)
                << "pane\t" << i + 1 << '\t'
                << Clean(QString::fromStdString(zem::platform::Cp1252ToUtf8(pane->Text()))) << '\n';
          }
      }
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      // The popup's entries get their places once it is laid out.
      QMetaObject::invokeMethod(
          this,
          [this, menu = QPointer<QMenu>(menu)] {
            if (menu && menu->isVisible()) WritePopup(*menu);
          },
          Qt::QueuedConnection);
    } else if (widget->isWindow() || qobject_cast<QMdiSubWindow*>(widget) ||
               dynamic_cast<cvn::TPageDlg*>(widget)) {
      // A page of a multi-page frame or wizard shows its frame anew, with
      // the page's controls.
      if (dynamic_cast<cvn::TPageDlg*>(widget)) widget = widget->window();
      QMetaObject::invokeMethod(
          this,
          [this, w = QPointer<QWidget>(widget)] {
            if (!w || !w->isVisible()) return;
            if (qobject_cast<QMdiSubWindow*>(w) && !w->property("cvnTestWatched").toBool())
              WatchEnd(*w);
            std::ostringstream out;
            out << "show\t" << w->metaObject()->className() << '\t' << Clean(w->windowTitle())
                << '\t' << Place(*w) << '\n';
            if (w->isWindow()) {
              for (QWidget* c : w->findChildren<QWidget*>()) {
                std::string text;
                if (auto* button = qobject_cast<QAbstractButton*>(c))
                  text = Clean(button->text());
                else if (auto* edit = qobject_cast<QLineEdit*>(c))
                  text = Clean(edit->text());
                else if (auto* label = qobject_cast<QLabel*>(c))
                  text = Clean(label->text());
                else if (auto* group = qobject_cast<QGroupBox*>(c))
                  text = Clean(group->title());
                else if (!qobject_cast<QComboBox*>(c))
                  continue;
                if (!c->isVisible()) continue;
                out << "control\t" << c->metaObject()->className() << '\t'
                    << (c->isEnabled() ? 1 : 0) << '\t' << Place(*c) << '\t' << text << '\n';
              }
              out << "end\n";
            }
            std::ofstream(path_, std::ios::app) << out.str();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static constexpr quint32 kFirstSyncKey = 0x1008FF45;  // XF86Launch5
  static constexpr quint32 kSyncKeys = 10;              // to XF86LaunchE

  void Write(const std::string& text) const { std::ofstream(path_, std::ios::app) << text; }

  // "gone" and the MDI window's last title once the window is deleted.
  void WatchEnd(QWidget& window) {
    window.setProperty("cvnTestWatched", true);
    auto title = std::make_shared<std::string>(Clean(window.windowTitle()));
    connect(&window, &QWidget::windowTitleChanged, this,
            [title](const QString& text) { *title = Clean(text); });
    connect(&window, &QObject::destroyed, this, [this, title] { Write("gone\t" + *title + '\n'); });
  }

  // Whether the key event is to be dropped: a press counted off the file's
  // number (the file removed once it is used up), a release while it is
  // there; a shortcut's key is kept from the shortcut to be dropped as a
  // press.
  bool DropKey(QEvent& event) {
    if (dropKeys_.empty()) return false;
    int left = 0;
    if (!(std::ifstream(dropKeys_) >> left) || left <= 0) return false;
    if (event.type() == QEvent::ShortcutOverride) {
      event.accept();
    } else if (event.type() == QEvent::KeyPress) {
      if (left > 1)
        std::ofstream(dropKeys_, std::ios::trunc) << left - 1 << '\n';
      else
        std::remove(dropKeys_.c_str());
    }
    return true;
  }

  static std::string Clean(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.toStdString();
  }

  static std::string Place(const QWidget& w, QRect rect = QRect()) {
    if (rect.isNull()) rect = w.rect();
    QPoint at = w.mapToGlobal(rect.topLeft());
    return std::to_string(at.x()) + '\t' + std::to_string(at.y()) + '\t' +
           std::to_string(rect.width()) + '\t' + std::to_string(rect.height());
  }

  void WritePopup(const QMenu& menu) {
    std::ostringstream out;
    out << "popup\t" << Clean(menu.title()) << '\n';
    for (QAction* action : menu.actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      out << "item\t" << (action->isEnabled() ? 1 : 0) << '\t' << (action->menu() ? 1 : 0) << '\t'
          << Place(menu, menu.actionGeometry(action)) << '\t' << Clean(action->text()) << '\t'
          << (action->isChecked() ? 1 : 0) << '\n';
    }
    for (QWidget* w : QApplication::topLevelWidgets())
      for (QMdiArea* area : w->findChildren<QMdiArea*>())
        for (QMdiSubWindow* child : area->subWindowList()) {
          out << "mdi\t" << (child == area->activeSubWindow() ? 1 : 0) << '\t'
              << Clean(child->windowTitle()) << '\t' << Place(*child) << '\n';
          if (child != area->activeSubWindow()) continue;
          // The active window's form fields (named by their column; most of
          // them get a control only while current) and buttons.
          auto* frame = dynamic_cast<TDataFrame*>(child->widget());
          TDataDlg* view = frame ? frame->GetRecordView() : nullptr;
          TMaskPage* page = view ? view->GetCurrentPage() : nullptr;
          for (int32_t i = 0; page && i < page->Count; ++i) {
            auto* field = dynamic_cast<TMaskField*>(page->ElementAt(i));
            if (!field) continue;
            char column[64] = "";
            field->GetColumnName(column, sizeof column - 1);
            TRect r = field->Rect;
            view->LogicalToDevice(r);
            QRect rect(view->mapToGlobal(QPoint(r.left, r.top)),
                       QSize(r.right - r.left, r.bottom - r.top));
            out << "field\t" << (dynamic_cast<TPictureField*>(field) ? "picture" : "edit")
                << "\t1\t" << rect.x() << '\t' << rect.y() << '\t' << rect.width() << '\t'
                << rect.height() << '\t' << zem::platform::Cp1252ToUtf8(column) << '\n';
          }
          for (QWidget* c : child->findChildren<QWidget*>()) {
            if (!c->isVisible()) continue;
            // A grid's cells of its current row, named by their column.
            if (auto* grid = dynamic_cast<TBrowseDlg*>(c)) {
              TMaskPage* row = grid->RowPage();
              int32_t current = grid->GetCurrentRow();
              for (int32_t i = 0; row && current >= 0 && i < grid->GetColumnCount(); ++i) {
                auto* field = dynamic_cast<TMaskField*>(row->ElementAt(i));
                if (!field) continue;
                char column[64] = "";
                field->GetColumnName(column, sizeof column - 1);
                int32_t left = 0, right = 0;
                grid->GetColumnBounds(i, left, right);
                int32_t top = grid->HeaderHeightPixels() + current * grid->RowHeightPixels();
                out << "field\tcell\t1\t"
                    << Place(*grid, QRect(left, top, right - left, grid->RowHeightPixels())) << '\t'
                    << zem::platform::Cp1252ToUtf8(column) << '\n';
              }
              continue;
            }
            if (auto* button = dynamic_cast<TMaskButton*>(c))
              out << "field\tbutton\t" << (button->isEnabled() ? 1 : 0) << '\t' << Place(*button)
                  << '\t'
                  << Clean(QString::fromStdString(zem::platform::Cp1252ToUtf8(button->Caption())))
                  << '\n';
            else if (auto* button = qobject_cast<QAbstractButton*>(c))
              out << "field\tbutton\t" << (button->isEnabled() ? 1 : 0) << '\t' << Place(*button)
                  << '\t' << Clean(button->text()) << '\n';
          }
        }
    out << "end\n";
    std::ofstream(path_, std::ios::app) << out.str();
  }

  std::string path_;
  std::string dropKeys_;
  std::string status_;
  std::vector<std::string> panes_;
};

}  // namespace
#endif

void InstallTestUiLog() {
#ifdef CVN_TEST_HOOKS
  const char* file = std::getenv("CVN_TEST_UI_LOG");
  if (!file || !*file) return;
  qApp->installEventFilter(new TestUiLog(file));
#endif
}

}  // namespace cvn
