// What the MDI client needs for its about box (dialog 11302): the box, a
// picture dialog that lives with the pictures (imaging/win/krlogo), and the
// program's picture as a DIB. The picture layer installs its services at
// start-up; until then the about box is not shown and the client has no
// picture of its own.
#pragma once

class QImage;
class QWidget;

namespace cvn {

class TkrDib;

// The transfer buffer of the about box, in the order of its controls.
struct TInfoTransfer {
  char Name[41];          // 210
  char Edition[41];       // 212
  char VersionLine[41];   // 214
  char Line2[41];         // 211
  char Line3[81];         // 213
  char Description[256];  // 215
};

class TkrAboutServices {
 public:
  virtual ~TkrAboutServices() = default;
  // A new picture of a bitmap (the caller owns it); null for a null image.
  virtual TkrDib* NewPicture(const QImage& bitmap) = 0;
  // Runs the about box modally over the parent with the texts and the
  // picture (taken over; may be null).
  virtual void ExecuteAboutBox(QWidget* parent, TInfoTransfer& data, TkrDib* picture) = 0;
};

// The installed services; null when none are (null uninstalls them).
void SetAboutServices(TkrAboutServices* services);
TkrAboutServices* AboutServices();

}  // namespace cvn
