// The picture control: a window that shows one picture value scaled to fit,
// the three buttons that load a picture file into it, paste a bitmap from the
// clipboard or clear it, the open-picture dialog that puts them together and
// the dialog that asks how an imported picture is tied to its document
// (embedded, linked, or copied into the picture directory and linked).
#pragma once

#include <QRadioButton>
#include <cstdint>

#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kOpenPictureDialog = 12900;
inline constexpr int kImportOptionsDialog = 12901;

// Import choices.
inline constexpr int kImportEmbed = 0;
inline constexpr int kImportLink = 1;
inline constexpr int kImportCopyAndLink = 2;

// Puts the two dialogs' templates into the module unless it holds them.
void AddPictureDialogs(zem::ui::ResourceModule& module);

// The exception the control's transfer raises.
struct TXBase {
  const char* Why;
};

class TDibControl : public zem::ui::Window, public zem::ui::Control {
 public:
  TDibControl(QWidget* parent, int id, const char* title, int x, int y, int w, int h);
  // Takes the place of the dialog's template control with that id.
  TDibControl(zem::ui::Dialog* parent, int resourceId);
  ~TDibControl() override;

  // Takes the picture (null allowed) and deletes the previous one.
  void SetPicture(TkrPicture* picture);
  // Takes the bitmap; it replaces only the picture's graphic.
  void SetDib(TkrDib* dib);
  void UpdateNameDisplay();
  TkrPicture* GetPicture() const { return picture_; }
  // The size of the picture's graphic; 0 x 0 without a usable one.
  QSize DibSize() const;
  void SetNameBox(zem::ui::Edit* edit) { nameBox_ = edit; }
  zem::ui::Edit* NameBox() const { return nameBox_; }

  // The buffer holds one TkrDib*. Set copies the buffer's picture in; Get
  // replaces the buffer's picture with a copy of the control's (throws
  // TXBase "Wrong Type" without a bitmap picture). Always 4.
  uint16_t Transfer(void* buffer, zem::ui::TransferDirection direction) override;
  virtual void EvPaint(zem::ui::DC& dc);

  const int16_t DrawMode = 1;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TkrPicture* picture_ = nullptr;
  zem::ui::Edit* nameBox_ = nullptr;
};

class TDibControlButton : public zem::ui::Button {
 public:
  // Takes the place of the dialog's template button with that id.
  TDibControlButton(zem::ui::Dialog* parent, int resourceId, TDibControl* control);
  void BNClicked() override;
  // The default sounds the system beep.
  virtual void Clicked();

  TDibControl* Control;
  // Bit n: picture type n may be chosen.
  int32_t TypeMask = -1;
};

class TDibFromFileBtn : public TDibControlButton {
 public:
  using TDibControlButton::TDibControlButton;
  void Clicked() override;
  void SetStorageOptions(bool link, bool embed) {
    LinkAllowed = link;
    EmbedAllowed = embed;
  }

  bool LinkAllowed = true;
  bool EmbedAllowed = true;
};

class TDibFromClipboardBtn : public TDibControlButton {
 public:
  using TDibControlButton::TDibControlButton;
  void Clicked() override;
};

class TDibClearBtn : public TDibControlButton {
 public:
  using TDibControlButton::TDibControlButton;
  void Clicked() override;
};

class TOpenPictureDlg : public TCenteredDlg {
 public:
  // resourceId 0: 12900.
  TOpenPictureDlg(QWidget* parent, zem::ui::ResourceId resourceId = 0,
                  const zem::ui::ResourceModule* module = nullptr);
  TDibControl* PictureControl() const { return picture_; }
  TDibFromFileBtn* FileButton() const { return fileButton_; }
  TDibFromClipboardBtn* ClipboardButton() const { return clipButton_; }
  TDibClearBtn* ClearButton() const { return clearButton_; }
  zem::ui::Edit* NameBox() const { return nameBox_; }

  // The owner's buffer of the picture control's transfer (one TkrDib*; null:
  // the control takes part in no transfer).
  void SetPictureBuffer(TkrDib** buffer) { pictureBuffer_ = buffer; }
  // The texts, then the picture control with the picture buffer. A picture
  // that cannot be taken ("Wrong Type") is shown in a message box here and
  // the transfer counts as failed.
  void TransferData(Transfer direction) override;
  // Closes only when the data could be taken.
  void CmOk() override;

 private:
  zem::ui::Edit* nameBox_;
  TDibControl* picture_;
  TDibFromFileBtn* fileButton_;
  TDibFromClipboardBtn* clipButton_;
  TDibClearBtn* clearButton_;
  TkrDib** pictureBuffer_ = nullptr;
  bool transferFailed_ = false;
};

class TDibImportOptionsDlg : public TCenteredDlg {
 public:
  TDibImportOptionsDlg(QWidget* parent, bool linkAllowed, bool copyAllowed, bool embedAllowed,
                       const zem::ui::ResourceModule* module = nullptr);
  // The buffer: three uint16 check states in the order 101, 102, 103.
  void SetStates(uint16_t* states) { states_ = states; }
  void SetupWindow() override;
  void TransferData(Transfer direction) override;
  QRadioButton* Radio(int index) const { return radios_[index]; }

  bool EmbedAllowed, LinkAllowed, CopyAllowed;

 private:
  QRadioButton* radios_[3];
  uint16_t* states_ = nullptr;
};

// How an imported picture is tied to its document: the default (link when
// allowed, else copy when allowed, else embed), asked through the options
// dialog when at least two ways are allowed. False when the user cancelled.
bool ChooseImportOption(QWidget* parent, bool embedAllowed, bool linkAllowed, bool copyAllowed,
                        int& choice);

}  // namespace cvn
