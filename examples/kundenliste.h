// The sample's customer report: the customers of kunden.csv in a table
// KUNDEN.DAT built through the engine's exports, and the report "Kundenliste"
// over it: customers grouped by city, with a page header and footer that show
// the page number, the turnover of each customer, sums per city and in all.
// The example program and the tests print it through the runtime's report
// classes.
#pragma once

#include <memory>
#include <string>

#include "runtime/forms/report.h"

namespace cvn {
class TSpooler;
}

namespace zem::sample {

// Creates KUNDEN.DAT in the directory (an existing one is replaced) from the
// CSV file, with the index ORTE on the city. The open relation's handle, or
// the engine's negative answer (what names the step that failed).
int BuildCustomerTable(const std::string& csvFile, const std::string& directory, std::string& what);

// The report, new: paper, margins, sections and elements.
std::unique_ptr<cvn::TkrReport> MakeCustomerReport();

// Prints the report over the relation into the spooler: the report's answer.
int16_t PrintCustomerReport(cvn::TkrReport& report, int relation, cvn::TSpooler& spooler);

}  // namespace zem::sample
