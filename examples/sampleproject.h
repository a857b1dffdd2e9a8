// The sample project: the customers and orders of kunden.csv and
// auftraege.csv and the notes of notizen.csv (their text a memo) in the
// tables KUNDEN.DAT, AUFTRAG.DAT and NOTIZEN.DAT (each with an auto number
// and an index), a program module whose "OnOpenProject" and
// "OnCloseProject" write a line to PROTOKOLL.TXT (and "Kunden_notieren" the
// current customer's firm), the pictures LOGO.GIF and FOTO.JPG (the first
// customer's "Bild" holds the photo, the second's links the logo), one form
// per table (labels and input fields on the first page, on the customers'
// the picture in place, both pictures as logos below and a picture button
// "Bild bearbeiten"; named page tabs, a table page "Liste" whose sub-form
// over "#" shows the table's list layout), the customer report
// "Kundenliste" (KUNDEN.RPT) of the customers, who may also be deleted, the
// project file BEISPIEL.WPJ, and in the private directory "privat" the
// configuration that opens the customers' and orders' forms side by side at
// start, the orders in the table view.
#pragma once

#include <string>

namespace zem::sample {

inline constexpr const char* kSampleProjectFile = "BEISPIEL.WPJ";
inline constexpr const char* kSampleProjectName = "Beispiel";

// Writes the sample into the working directory (existing files of the same
// names are replaced). 0, or the failing step's negative code with what
// naming it.
int WriteSampleProject(const std::string& examplesDir, const std::string& workDir,
                       std::string& what);

// Binds the runtime program (its file without extension, e.g.
// ".../cvnrun") to the sample in the current configuration folder: the bound
// project's path and the private directory. False when the settings cannot
// be written.
bool BindRuntimeToSample(const std::string& programBasePath, const std::string& workDir);

}  // namespace zem::sample
