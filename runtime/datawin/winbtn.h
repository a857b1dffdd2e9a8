// The buttons of memo and picture fields: a click opens an MDI editor window
// for the field (or brings the open one forward), placed where the last one
// closed. The editor follows the record view; the button takes the edited
// value back into the field, where it stays pending until the record is
// posted or cancelled.
#pragma once

#include <QPointer>
#include <QRect>
#include <cstdint>

#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/fldedit.h"
#include "runtime/datawin/maskbtn.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

class TMemoEditor;
class TMemoField;

// The window-type ids of the editors.
inline constexpr int16_t kPictureEditorWindowType = 8;
inline constexpr int16_t kMemoEditorWindowType = 9;

// The left edge of a rectangle that was never set: default placement.
inline constexpr int32_t kDefaultPlacement = int32_t(0x80000000);

class TWindowButton : public TMaskButton, public TEditorButton {
 public:
  TWindowButton(TDataDlg* view, TMaskElement* element);
  ~TWindowButton() override;

  // The editor window tells the button that it closes: its rectangle is
  // remembered for the next one, and it is forgotten.
  void EditorClosed() override;
  // The editor got the focus: the button becomes the view's current
  // element.
  void CanActivate() override;
  TDataDlg* EditorView() const override { return GetView(); }
  // Closes an open editor window.
  void CloseEditor();
  void Dispose() override;

  // A click with the editor open brings it forward; else OpenEditor.
  void Click() override;

  TkrMdiChild* GetEditor() const { return Editor; }
  // The MDI client of the data window that holds the view; null outside one.
  TkrMdiClient* FindClient() const;

  QPointer<TkrMdiChild> Editor;
  TRect Remembered{kDefaultPlacement, 0, 0, 0};

 protected:
  virtual void OpenEditor() {}
  // Places and registers the child with the client; false (the child
  // deleted) when there is no data window or the client refuses it.
  bool OpenEditorWindow(TkrMdiChild* child);

 private:
  bool activating_ = false;
};

class TMemoButton : public TWindowButton, public TDataSource::IMemoView {
 public:
  TMemoButton(TDataDlg* view, TMemoField* field);
  ~TMemoButton() override;

  bool IsModified() override;
  void SetMode(int32_t accessMode) override;
  bool Transfer(int direction) override;
  void EditorClosed() override;
  // The open editor's text, else the field's held text.
  void WriteMemo(TkrStream& stream) override;

  TMemoEditor* GetMemoEditor() const;
  TMemoField* Field;

 protected:
  void OpenEditor() override;

 private:
  TDataSource* Source() const;
  const char* Column() const;
};

class TImageEditor;
class TPictureField;

class TImageButton : public TWindowButton {
 public:
  TImageButton(TDataDlg* view, TPictureField* field);
  ~TImageButton() override;

  void SetMode(int32_t accessMode) override;
  void StoreEditorValue() override { Transfer(kTransferStore); }
  bool Transfer(int direction) override;
  // Stores the viewer's value; a value left pending goes to the field as a
  // copy, and the data source then holds the field's copy.
  void EditorClosed() override;

  TImageEditor* GetImageEditor() const;
  TPictureField* Field;

 protected:
  void OpenEditor() override;

 private:
  TDataSource* Source() const;
  const char* Column() const;
};

// Enters the memo and picture buttons' creators.
void RegisterWindowButtons(TMaskCtl2Factory& factory);

}  // namespace cvn
