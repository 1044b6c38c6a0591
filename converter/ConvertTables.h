// The two tables the engine-format converter works with, as it sees them.
//
// TConvertTable is the table being upgraded (the converter's TConvet): it is
// named by a directory and a data file name, tells whether its data file
// exists and upgrades itself, closed, in place. TMasterTable is the company
// list the payroll and accounting applications keep (the converter's
// SMaster): opened, read record by record in its default order, closed.
//
// MakeConvertTable and MakeMasterTable give both over the engine's table
// component, each on a component of its own; tests implement them with
// fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlex {

class TConverterTable {
 public:
  // Progress of an upgrade or a repair: the step's text and its percentage.
  using TProgressEvent =
      std::function<void(TConverterTable* Sender, const std::string& Step, uint16_t PercentDone)>;

  virtual ~TConverterTable() = default;

  // The directory, with its trailing backslash, and the table's name; the
  // data file's extension may be part of the name.
  std::string DatabaseName;
  std::string TableName;
};

class TConvertTable : public TConverterTable {
 public:
  // Reported while UpgradeTable works.
  TProgressEvent OnUpgradeProgress;

  // Whether the table's data file exists.
  virtual bool Exists() = 0;
  // Rewrites the closed table's files into the current engine format. A
  // table already current is left as it is, without error. The files it
  // replaced stay beside the table under the extensions ".DUP", ".IUP" and
  // ".BUP". Raises the engine's error when the table cannot be upgraded.
  // A table without its index file is upgraded all the same: its final
  // repair makes a new index file with the primary index on the record
  // number alone (the other index definitions were in the lost file).
  virtual void UpgradeTable() = 0;
  // Makes a new index file for a closed table of the current format that
  // lost its own: the repair's, with the primary index on the record
  // number. Its progress goes to OnUpgradeProgress. Raises the engine's
  // error when the table cannot be repaired.
  virtual void RebuildIndex() = 0;
};

class TMasterTable : public TConverterTable {
 public:
  // Reported while the table is repaired on opening.
  TProgressEvent OnRepairProgress;

  // Opens the table on its first record in the default order; raises when
  // it cannot be opened.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  // Past the last record.
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  // The value of a field of the current record as text; raises for a field
  // the table does not have.
  virtual std::string FieldText(const std::string& FieldName) = 0;
};

// What the data file of a table without its index file holds, by its
// header: a table of an earlier engine format (version 0 to 5), a table of
// the current one, or no table at all (a file of another kind with the data
// extension, such as the reconversion marker "kwConversion.Dat", whose
// header bytes are text). Version: the format byte, when a table.
enum class TFormatoDatos { NoTabla, Anterior, Actual };
TFormatoDatos FormatoDeDatos(const std::string& DataFile, int* Version = nullptr);

// The upgrade by the table component: Exists asks the component whether the
// table's data file exists; UpgradeTable is the component's, its progress
// passed on to OnUpgradeProgress.
std::unique_ptr<TConvertTable> MakeConvertTable();

// The company list read through the table component, in its primary index
// order; field values as the component's text. OnRepairProgress gets the
// component's repair progress.
std::unique_ptr<TMasterTable> MakeMasterTable();

}  // namespace vorlex
