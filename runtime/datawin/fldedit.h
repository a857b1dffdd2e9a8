// The MDI editors of memo and picture fields, opened from the field's button
// in a record view: they move the record view to other records with it
// (UM_GOTO_RECORD), tell the button when they get the focus and when they
// close, and can always close.
#pragma once

#include <QPointer>
#include <cstdint>

#include "runtime/datawin/mditxted.h"

namespace cvn {

// Commands of the editors' menus.
inline constexpr int CM_EDITOR_FIRST = 11100;
inline constexpr int CM_EDITOR_PREVIOUS = 11101;
inline constexpr int CM_EDITOR_NEXT = 11102;
inline constexpr int CM_EDITOR_LAST = 11103;
inline constexpr int CM_EDITOR_PREVIOUSMARK = 11105;
inline constexpr int CM_EDITOR_NEXTMARK = 11106;
inline constexpr int CM_EDITOR_BACK = 11107;
// The memo editor's own editing commands.
inline constexpr int CM_EDITOR_UNDO = 24321;
inline constexpr int CM_EDITOR_REDO = 10308;
inline constexpr int CM_EDITOR_CLEARALL = 24326;

// The record view's GotoRecord code of a navigation command; 0 for another
// command.
int32_t EditorGotoCode(int id);

class TDataDlg;

// The button an editor window was opened from (a memo or picture field's
// button): told when the editor closes or gets the focus, and naming the
// record view that the editor's navigation commands go to.
class TEditorButton {
 public:
  virtual void EditorClosed() = 0;
  virtual void CanActivate() = 0;
  virtual TDataDlg* EditorView() const = 0;
  // The editor's changed value goes to the record as the field's pending
  // one (the form shows it, Esc can take it back); nothing by default.
  virtual void StoreEditorValue() {}

 protected:
  ~TEditorButton() = default;
};

// The editor's hold on its button: null once the button is gone.
class TEditorButtonRef {
 public:
  explicit TEditorButtonRef(TEditorButton* button)
      : button_(button), alive_(dynamic_cast<QObject*>(button)) {}
  TEditorButton* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  TEditorButton* get() const { return alive_ ? button_ : nullptr; }

 private:
  TEditorButton* button_;
  QPointer<QObject> alive_;
};

class TMemoEditor : public TkrMdiTextEditor {
 public:
  // Memo lines wrap at the window's edge.
  TMemoEditor(TkrMdiClient* client, TEditorButton* button, const char* name, int16_t typeId);
  ~TMemoEditor() override;

  // Undo, redo and "Alles löschen" change the text only while the record
  // is being edited; otherwise they are disabled.
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  bool CanClose() override { return true; }
  const char* GetClassName() const override { return "x&qMemoEditor"; }

  TEditorButtonRef Button;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the button once.
  void NotifyClosed();
  bool closed_ = false;
};

class TZemPictureViewer;
class TPictureField;

class TImageEditor : public TkrMdiChild {
 public:
  // The viewer of the field is the frame's client window: it takes the
  // field's draw mode and save flag, starts empty and not read-only.
  TImageEditor(TkrMdiClient* client, TEditorButton* button, const char* name, int16_t typeId,
               TPictureField* field);
  ~TImageEditor() override;

  // The viewer first, then the navigation commands (always enabled).
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  bool IsModified() override;
  // The picture under the title, at its natural size.
  void Print(int argument, const char* title) override;
  bool CanClose() override { return true; }
  const char* GetClassName() const { return "WZEMPictureEditor"; }

  TZemPictureViewer* GetViewer() const { return viewer_; }

  TEditorButtonRef Button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TZemPictureViewer* viewer_;
};

}  // namespace cvn
