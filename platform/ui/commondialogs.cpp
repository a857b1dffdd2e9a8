/*
 * Runs the file, folder, font and printer dialogs modally in Qt's own widgets and copies the
 * choice back into the caller's variables. Each dialog first takes the front entry of one shared
 * queue of prepared answers, and if there is one, no window appears. Open and save share one
 * routine, which also remembers the chosen file's folder for later calls. A cancelled dialog
 * answers false and leaves the caller's values as they were. The queue and the remembered folder
 * are statics without a lock.
 */
#include "platform/ui/commondialogs.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPrinter>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <utility>

#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

std::deque<DialogAnswer>& Answers() {
  static std::deque<DialogAnswer> answers;
  return answers;
}

// Entries are used up in the order they were queued, whichever dialog asks: one meant for a font
// dialog goes to a file dialog that opens earlier.
bool TakeAnswer(DialogAnswer& answer) {
  if (Answers().empty()) return false;
  answer = Answers().front();
  Answers().pop_front();
  return true;
}

// The file list of Qt's dialog writes sizes and dates in the desktop's
// locale (its type names already follow the program's): here they follow
// the program's, as the rest of the dialog does.
class FileDetailsInProgramLocale : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Column 1 of QFileSystemModel is the size and column 3 the date. Other columns, other roles and
  // the size of a folder pass through unchanged, as does everything when the source is some other
  // model.
  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files && index.isValid()) {
      // The file model understands only its own indexes, so the proxy's index has to be translated
      // before isDir, size or lastModified see it.
      QModelIndex source = mapToSource(index);
      if (index.column() == 1 && !files->isDir(source))
        return QLocale().formattedDataSize(files->size(source));
      if (index.column() == 3)
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// The folder of the file last chosen in a file dialog of this run: a dialog
// that is given no folder starts there.
QString& LastFileFolder() {
  static QString folder;
  return folder;
}

// A dialog's first folder: the one given, else where the user last was (a
// file name alone is looked for there).
QString StartPath(const std::string& initialPath) {
  const QString given = ToQString(initialPath);
  // A slash or backslash means the caller named a folder, and the text is used as given. After a
  // file was chosen in /data/in, an empty path starts in /data/in, "a.txt" becomes /data/in/a.txt,
  // and "x/a.txt" stays as it is.
  if (LastFileFolder().isEmpty() || given.contains(QLatin1Char('/')) ||
      given.contains(QLatin1Char('\\')))
    return given;
  return given.isEmpty() ? LastFileFolder() : QDir(LastFileFolder()).filePath(given);
}

// The detail view's columns as wide as their texts need ("Verzeichnis" in
// the type column), the name taking the rest, in a dialog large enough for
// them.
void WidenFileColumns(QFileDialog& dialog) {
  // This only enlarges: a dialog already wider than 720 or higher than 440 keeps that measure.
  dialog.resize(std::max(dialog.width(), 720), std::max(dialog.height(), 440));
  for (QTreeView* view : dialog.findChildren<QTreeView*>()) {
    QHeaderView* header = view->header();
    // The last section must not stretch, or it would compete with column 0 for the spare width.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

// filterIndex counts from 1 on the way in and out. A queued answer sets path and filterIndex
// without any check and does not touch the remembered folder.
bool RunFileDialog(QWidget* owner, FileDialogRequest& request, std::string& path, bool save) {
  DialogAnswer answer;
  if (TakeAnswer(answer)) {
    if (!answer.ok) return false;
    path = answer.text;
    request.filterIndex = answer.filterIndex;
    return true;
  }
  QFileDialog dialog(owner, ToQString(request.title), StartPath(request.initialPath));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Qt's own dialog speaks the program's language; a desktop's may not.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // This and WidenFileColumns act on the widgets of Qt's own dialog, so they come after the option
  // that selects it.
  ShowFileDetailsInProgramLocale(dialog);
  QStringList filters = ConvertFileFilter(request.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // A filterIndex of 2 selects filters[1]; 0 or a number past the end leaves the dialog's own
    // selection alone.
    int index = request.filterIndex - 1;
    if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
  }
  if (!request.defaultExtension.empty())
    dialog.setDefaultSuffix(ToQString(request.defaultExtension));
  WidenFileColumns(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // Reached only after an accepted choice, so a cancelled dialog does not move the starting
  // folder.
  LastFileFolder() = QFileInfo(dialog.selectedFiles().first()).absolutePath();
  path = FromQString(dialog.selectedFiles().first());
  // indexOf gives -1 when the selected filter is not in the list, for example when there are no
  // filters; that becomes 0 and is raised to 1 below.
  request.filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (request.filterIndex < 1) request.filterIndex = 1;
  return true;
}

}  // namespace

void ShowFileDetailsInProgramLocale(QFileDialog& dialog) {
  // The dialog is the proxy's parent and deletes it along with itself.
  dialog.setProxyModel(new FileDetailsInProgramLocale(&dialog));
}

void QueueDialogAnswer(const DialogAnswer& answer) {
  Answers().push_back(answer);
}
void ClearDialogAnswers() {
  Answers().clear();
}

bool ShowOpenFileDialog(QWidget* owner, FileDialogRequest& request, std::string& path) {
  return RunFileDialog(owner, request, path, false);
}

bool ShowSaveFileDialog(QWidget* owner, FileDialogRequest& request, std::string& path) {
  return RunFileDialog(owner, request, path, true);
}

// Starts in the folder passed in; the folder remembered by the file dialogs is neither used nor
// changed here.
bool ShowFolderDialog(QWidget* owner, const std::string& title, std::string& folder) {
  DialogAnswer answer;
  if (TakeAnswer(answer)) {
    if (answer.ok) folder = answer.text;
    return answer.ok;
  }
  QFileDialog dialog(owner, ToQString(title), ToQString(folder));
  dialog.setFileMode(QFileDialog::Directory);
  // setOptions replaces the whole set of options, so both flags have to be given in one call.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  ShowFileDetailsInProgramLocale(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  QString chosen = dialog.selectedFiles().first();
  if (chosen.isEmpty()) return false;
  folder = FromQString(chosen);
  return true;
}

bool ShowFontDialog(QWidget* owner, FontChoice& font) {
  DialogAnswer answer;
  if (TakeAnswer(answer)) {
    // A queued answer replaces the whole structure, not just the fields the dialog would set.
    if (answer.ok) font = answer.font;
    return answer.ok;
  }
  QFont initial(ToQString(font.faceName), font.pointSize);
  // The weight is on QFont's scale in both directions, with no conversion here or when it is read
  // back.
  initial.setWeight(QFont::Weight(font.weight));
  initial.setItalic(font.italic);
  initial.setUnderline(font.underline);
  initial.setStrikeOut(font.strikeOut);
  bool ok = false;
  QFont chosen =
      QFontDialog::getFont(&ok, initial, owner, QString(), QFontDialog::DontUseNativeDialog);
  if (!ok) return false;
  font.faceName = FromQString(chosen.family());
  font.pointSize = chosen.pointSize();
  font.weight = chosen.weight();
  font.italic = chosen.italic();
  font.underline = chosen.underline();
  font.strikeOut = chosen.strikeOut();
  return true;
}

// On acceptance the paper size and orientation go straight into the printer object, while the
// printer's name and the margins are only stored in choice, for the caller to apply. A queued
// answer changes neither and just supplies the result.
bool ShowPrinterSetupDialog(QWidget* owner, QPrinter& printer, PrinterSetupChoice& choice) {
  DialogAnswer answer;
  if (TakeAnswer(answer)) return answer.ok;
  QDialog dialog(owner);
  dialog.setWindowTitle(QStringLiteral("Drucker einrichten"));
  auto* form = new QFormLayout;
  auto* printers = new QComboBox(&dialog);
  printers->addItems(choice.printers);
  // A printer missing from the list gives -1, which is raised to 0, so the first entry is
  // preselected.
  printers->setCurrentIndex(int(std::max<qsizetype>(0, choice.printers.indexOf(choice.printer))));
  form->addRow(QStringLiteral("&Drucker:"), printers);

  // The paper sizes of the device's list, the current one first when the
  // list lacks it.
  const QPageLayout layout = printer.pageLayout();
  auto* paper = new QComboBox(&dialog);
  QList<QPageSize> sizes;
  for (QPageSize::PageSizeId id : {QPageSize::A3, QPageSize::A4, QPageSize::A5, QPageSize::B5,
                                   QPageSize::Letter, QPageSize::Legal, QPageSize::Executive})
    sizes << QPageSize(id);
  bool known = false;
  // isEquivalentTo compares dimensions and ignores names, so a differently named page of A4 size
  // counts as A4.
  for (const QPageSize& size : sizes) known = known || size.isEquivalentTo(layout.pageSize());
  // This must happen before the box is filled: entry i of the box stands for sizes[i], and the
  // chosen index is looked up in that list after the dialog closes.
  if (!known) sizes.prepend(layout.pageSize());
  for (const QPageSize& size : sizes) {
    paper->addItem(size.name());
    if (size.isEquivalentTo(layout.pageSize())) paper->setCurrentIndex(paper->count() - 1);
  }
  form->addRow(QStringLiteral("&Papier:"), paper);

  auto* portrait = new QRadioButton(QStringLiteral("&Hochformat"), &dialog);
  auto* landscape = new QRadioButton(QStringLiteral("&Querformat"), &dialog);
  (layout.orientation() == QPageLayout::Landscape ? landscape : portrait)->setChecked(true);
  auto* orientation = new QHBoxLayout;
  orientation->addWidget(portrait);
  orientation->addWidget(landscape);
  form->addRow(QStringLiteral("Ausrichtung:"), orientation);

  // Left, top, right, bottom is also the argument order of QMarginsF, which is rebuilt from these
  // four positions at the end.
  const std::pair<const char*, qreal> sides[] = {{"&Links (mm):", choice.margins.left()},
                                                 {"&Oben (mm):", choice.margins.top()},
                                                 {"&Rechts (mm):", choice.margins.right()},
                                                 {"&Unten (mm):", choice.margins.bottom()}};
  QDoubleSpinBox* margins[4] = {};
  for (int i = 0; i < 4; i++) {
    margins[i] = new QDoubleSpinBox(&dialog);
    margins[i]->setDecimals(1);
    // Values are limited to 0 to 100 and rounded to one decimal, so a margin of 12.34 comes back
    // as 12.3 even if the user only presses Ok.
    margins[i]->setRange(0, 100);
    margins[i]->setValue(sides[i].second);
    form->addRow(QString::fromLatin1(sides[i].first), margins[i]);
  }
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("&Abbrechen"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* top = new QVBoxLayout(&dialog);
  top->addLayout(form);
  top->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;

  choice.printer = printers->currentText();
  // The second argument is the fallback for an index outside the list; the page size then stays as
  // it was.
  printer.setPageSize(sizes.value(paper->currentIndex(), layout.pageSize()));
  printer.setPageOrientation(landscape->isChecked() ? QPageLayout::Landscape
                                                    : QPageLayout::Portrait);
  choice.margins =
      QMarginsF(margins[0]->value(), margins[1]->value(), margins[2]->value(), margins[3]->value());
  return true;
}

QStringList ConvertFileFilter(const std::string& filter) {
  QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList result;
  // The condition i + 1 < size drops a last description that has no patterns after it.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // A pair of empty parts ends the list, as a trailing "||" produces; anything after it is
    // ignored.
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

}  // namespace zem::ui
