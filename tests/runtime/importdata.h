// What the import tests share: unixODBC configured in a temporary folder, a
// data source over a SQLite database, and tables of string fields.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uitest.h"
#include "zemcore.h"

namespace cvn::test {

inline constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The driver manager's folder for the whole test program.
inline TempDir& OdbcSystemFolder() {
  static TempDir folder;
  return folder;
}

// Points unixODBC at the test program's folder, with no data source and no
// driver, before any test runs: the driver manager takes the folder from the
// first use in the process (a wizard opened by any test), and the tests that
// configure data sources find it there.
inline void UseOdbcSystemFolder() {
  WriteFile(OdbcSystemFolder().path() + "/odbcinst.ini", "");
  WriteFile(OdbcSystemFolder().path() + "/odbc.ini", "");
  WriteFile(OdbcSystemFolder().path() + "/user.ini", "");
  setenv("ODBCSYSINI", OdbcSystemFolder().path().c_str(), 1);
  setenv("ODBCINI", (OdbcSystemFolder().path() + "/user.ini").c_str(), 1);
}

// Points unixODBC at configuration files of the test's own: the data sources
// and drivers go into one folder for the whole test program (the driver
// manager reads ODBCSYSINI once per process, the files each time), the user's
// data sources into an empty file of the folder given. The former settings
// come back at the end.
class OdbcConfig {
 public:
  explicit OdbcConfig(const std::string& folder, const std::string& dataSources = "",
                      const std::string& drivers = "") {
    Save("ODBCSYSINI", sysIni_);
    Save("ODBCINI", ini_);
    WriteFile(OdbcSystemFolder().path() + "/odbcinst.ini", drivers);
    WriteFile(OdbcSystemFolder().path() + "/odbc.ini", dataSources);
    WriteFile(folder + "/user.ini", "");
    setenv("ODBCSYSINI", OdbcSystemFolder().path().c_str(), 1);
    setenv("ODBCINI", (folder + "/user.ini").c_str(), 1);
  }
  ~OdbcConfig() {
    WriteFile(OdbcSystemFolder().path() + "/odbcinst.ini", "");
    WriteFile(OdbcSystemFolder().path() + "/odbc.ini", "");
    Restore("ODBCSYSINI", sysIni_);
    Restore("ODBCINI", ini_);
  }

 private:
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = getenv(name)) slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> sysIni_, ini_;
};

inline const std::vector<std::pair<const char*, int16_t>>* gFields = nullptr;

inline int16_t FillField(int16_t n, ZemFieldSpec* spec, int32_t) {
  const auto& [name, size] = (*gFields)[size_t(n - 1)];
  std::strncpy(spec->name, name, 40);
  spec->type = 1;
  spec->size = size;
  return 0;
}

// A table of string fields.
inline int16_t CreateTable(const std::string& path,
                           const std::vector<std::pair<const char*, int16_t>>& fields,
                           const char* password = "", int32_t key = 0) {
  gFields = &fields;
  return ZemRltnCreate(path.c_str(), password, key, 2, int16_t(fields.size()), FillField, 0, 0);
}

inline bool SqliteDataSourcePossible() {
  return access(kSqliteDriver, R_OK) == 0 && HaveProgram("sqlite3");
}

// The data source "Kunden" ("Kunden der Filiale") over a new kunden.db: a
// table kunden of a number, a name, a picture and a column of a long name
// with one record. The database lies in the driver manager's folder, as the
// driver keeps what it read of a data source for the whole process.
inline bool MakeSqliteDataSource(const TempDir& configDir, std::optional<OdbcConfig>& config) {
  const std::string db = OdbcSystemFolder().File("kunden.db");
  std::remove(db.c_str());
  const std::string command = "sqlite3 '" + db +
                              "' \"CREATE TABLE kunden (nr INTEGER, name VARCHAR(30), bild BLOB, "
                              "ein_sehr_langer_spaltenname_mit_mehr_als_vierzig_zeichen TEXT); "
                              "INSERT INTO kunden VALUES (1, 'Albers', NULL, 'x');\"";
  if (std::system(command.c_str()) != 0) return false;
  config.emplace(
      configDir.path(),
      "[Kunden]\nDriver=SQLiteTest\nDescription=Kunden der Filiale\nDatabase=" + db + "\n",
      std::string("[SQLiteTest]\nDescription=SQLite\nDriver=") + kSqliteDriver + "\n");
  return true;
}

}  // namespace cvn::test
