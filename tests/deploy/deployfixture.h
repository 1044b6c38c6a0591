// Fixtures of the deployment and configuration tests: an in-memory table that
// stands for the table component, and a form whose table opens and program
// starts go to those tables and to a list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/dataset.h"
#include "access/dbconsts.h"
#include "driver/TablaDriver.h"
#include "driver/driverfixture.h"

namespace vorlex::test {

// A table of a few rows of values, in memory. Values of the record buffers
// live in a pool; a buffer slot holds the value's place there (0 for null),
// so that values of any size fit.
class TFakeTable : public TDataSet {
 public:
  // Size is passed to FieldDefs for string columns and stays 0 for the other types.
  struct TColumn {
    std::string Name;
    TFieldType Type;
    int Size = 0;
  };
  using TRow = std::vector<TVariant>;

  // Each row is resized to the column count, so a short row gets default values in its trailing
  // columns.
  TFakeTable(std::vector<TColumn> columns, std::vector<TRow> rows)
      : FColumns(std::move(columns)), Rows(std::move(rows)) {
    for (TRow& r : Rows) r.resize(FColumns.size());
  }
  ~TFakeTable() override { Close(); }

  std::vector<TColumn> FColumns;
  std::vector<TRow> Rows;
  // When set, InternalPost raises "Post failed" before it counts or stores anything.
  bool FailPost = false;
  // Incremented by InternalOpen, InternalClose, InternalEdit and InternalPost, and checked by the
  // tests.
  int Opens = 0, Closes = 0, Edits = 0, Posts = 0;

  // A column's value in a row, by name.
  const TVariant& Value(const std::string& name, size_t row = 0) const {
    // The name is looked up with an exact, case-sensitive match. An unknown name throws
    // out_of_range, and Rows.at throws for a bad row index.
    for (size_t i = 0; i < FColumns.size(); ++i)
      if (FColumns[i].Name == name) return Rows.at(row)[i];
    throw std::out_of_range(name);
  }
  // Writes go straight into Rows, so a test can change a value before the table is opened.
  TVariant& At(const std::string& name, size_t row = 0) { return const_cast<TVariant&>(Value(name, row)); }

 protected:
  // Field definitions are added only on the first open, so reopening does not duplicate them. The
  // cursor starts before the first row.
  void InternalOpen() override {
    ++Opens;
    if (FieldDefs().Count() == 0)
      for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size);
    FOpen = true;
    FPos = -1;
  }
  void InternalClose() override {
    FOpen = false;
    ++Closes;
  }
  bool IsCursorOpen() const override { return FOpen; }
  // Each column takes one uint32 slot holding an index into FPool.
  size_t GetRecordSize() const override { return FColumns.size() * sizeof(uint32_t); }

  // gmNext past the end parks FPos at n and returns grEOF. gmPrior first clamps FPos to n, then
  // steps back. Any other mode returns grError off a row. Example with one row: from -1, next
  // gives row 0; next again gives FPos 1 and grEOF; prior gives min(1,1)-1 = 0.
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool) override {
    const int n = static_cast<int>(Rows.size());
    if (mode == gmNext) {
      if (FPos + 1 >= n) {
        FPos = n;
        return grEOF;
      }
      ++FPos;
    } else if (mode == gmPrior) {
      if (std::min(FPos, n) - 1 < 0) {
        FPos = -1;
        return grBOF;
      }
      FPos = std::min(FPos, n) - 1;
    } else if (FPos < 0 || FPos >= n) {
      return grError;
    }
    Fill(buffer, static_cast<size_t>(FPos));
    // Record numbers are 1-based, one above FPos.
    buffer.RecordNumber = FPos + 1;
    return grOK;
  }
  // First and Last park the cursor just outside the rows, so the following gmNext or gmPrior lands
  // on the first or last row.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(Rows.size()); }
  // The bookmark is the int32 row index that Fill stores.
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int32_t pos;
    std::memcpy(&pos, bookmark.data(), sizeof pos);
    FPos = pos;
  }
  // FieldNo is 1-based. Slot 0 refers to FPool[0], which is null, so the function returns false
  // for null fields.
  bool GetFieldData(const TField& field, const TRecordBuffer& buffer, TVariant& value) override {
    value = FPool[Slot(buffer, static_cast<size_t>(field.FieldNo() - 1))];
    return !VarIsNull(value);
  }
  void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) override {
    SetSlot(buffer, static_cast<size_t>(field.FieldNo() - 1), value);
  }
  // A zeroed buffer puts every slot at 0, so a new record starts with all fields null.
  void InternalInitRecord(TRecordBuffer& buffer) override { buffer.Data.assign(GetRecordSize(), 0); }
  // Reloads the active buffer from the current row, which adds fresh pool entries for its values.
  void InternalEdit() override {
    ++Edits;
    Fill(ActiveBuffer(), static_cast<size_t>(FPos));
  }
  // The FailPost check comes first, so a refused post leaves Rows untouched. In dsEdit the current
  // row is replaced; otherwise the row is appended and the cursor moves onto it.
  void InternalPost() override {
    if (FailPost) DatabaseError("Post failed");
    ++Posts;
    TRow row(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i) row[i] = FPool[Slot(ActiveBuffer(), i)];
    if (State() == dsEdit) {
      Rows.at(static_cast<size_t>(FPos)) = std::move(row);
    } else {
      Rows.push_back(std::move(row));
      FPos = static_cast<int>(Rows.size()) - 1;
    }
  }
  void InternalDelete() override { Rows.erase(Rows.begin() + FPos); }
  int64_t GetRecordCount() override { return static_cast<int64_t>(Rows.size()); }

 private:
  // Reads the uint32 at offset column * 4 of the buffer.
  uint32_t Slot(const TRecordBuffer& buffer, size_t column) const {
    uint32_t at;
    std::memcpy(&at, buffer.Data.data() + column * sizeof at, sizeof at);
    return at;
  }
  // Each non-null write appends a new pool entry, so FPool only grows while the table lives. Null
  // values store index 0.
  void SetSlot(TRecordBuffer& buffer, size_t column, const TVariant& value) {
    uint32_t at = 0;
    if (!VarIsNull(value)) {
      at = static_cast<uint32_t>(FPool.size());
      FPool.push_back(value);
    }
    std::memcpy(buffer.Data.data() + column * sizeof at, &at, sizeof at);
  }
  // Starts from a zeroed buffer and records the row index as the bookmark that
  // InternalGotoBookmark reads back.
  void Fill(TRecordBuffer& buffer, size_t row) {
    buffer.Data.assign(GetRecordSize(), 0);
    for (size_t i = 0; i < FColumns.size(); ++i) SetSlot(buffer, i, Rows[row][i]);
    const int32_t pos = static_cast<int32_t>(row);
    buffer.Bookmark.resize(sizeof pos);
    std::memcpy(buffer.Bookmark.data(), &pos, sizeof pos);
  }

  bool FOpen = false;
  int FPos = -1;
  // Entry 0 is the null value that slot 0 refers to.
  std::vector<TVariant> FPool{std::monostate{}};
};

// The table a step opened: the fake, opened now and closed when the step
// lets it go.
class TFakeTablaDriver : public TTablaDriver {
 public:
  // Opens the fake on construction and closes it on destruction, so the table is closed when the
  // step releases the driver, even when the step throws.
  explicit TFakeTablaDriver(TFakeTable& table) : FTable(table) { FTable.Open(); }
  ~TFakeTablaDriver() override { FTable.Close(); }
  TDataSet& DataSet() override { return FTable; }
  void WriteBlob(TField& field, const TBytes& bytes) override {
    // ASSERT_TRUE returns from this void function on failure, so a non-blob field is never
    // written.
    ASSERT_TRUE(field.IsBlob());
    field.SetAsBytes(bytes);
  }

 private:
  TFakeTable& FTable;
};

// The form of the tests: tables are the fakes registered under their path
// (database directory + table name, letter case ignored); program starts
// are recorded.
template <typename TBase>
class TTablesFormT : public TBase {
 public:
  struct TOpen {
    std::string Path;
    std::string Component;
  };
  // Non-owning pointers keyed by the upper-cased path. The tests keep the tables alive.
  std::map<std::string, TFakeTable*> Tables;
  // Each AbrirTabla call is recorded before the lookup, so a failed open also appears here.
  std::vector<TOpen> Opened;
  // Pairs of program and parameter. Nothing is actually run.
  std::vector<std::pair<std::string, std::string>> Started;

  void AddTable(const std::string& path, TFakeTable& table) { Tables[UpperCase(path)] = &table; }

  std::unique_ptr<TTablaDriver> AbrirTabla(std::shared_ptr<TVORLEXTable>& component,
                                           const std::string& database, const std::string& table) override {
    // With an empty database the table name is used alone; otherwise it is joined to the database
    // with a trailing backslash.
    const std::string path = database.empty() ? table : os::IncludeTrailingBackslash(database) + table;
    Opened.push_back({path, ComponentName(component)});
    auto it = Tables.find(UpperCase(path));
    // An unregistered path raises a database error, which the tests expect as EDatabaseError.
    if (it == Tables.end()) DatabaseError("Table " + path + " does not exist");
    return std::make_unique<TFakeTablaDriver>(*it->second);
  }
  void IniciarPrograma(const std::string& programa, const std::string& parametro) override {
    Started.emplace_back(programa, parametro);
  }

 private:
  // The address of the shared_ptr member passed by reference tells which component the step used,
  // whatever it points to.
  std::string ComponentName(const std::shared_ptr<TVORLEXTable>& c) const {
    if (&c == &this->TSource) return "TSource";
    if (&c == &this->TVerify) return "TVerify";
    if (&c == &this->SEmpresas) return "SEmpresas";
    return "other";
  }
};
using TTablesForm = TTablesFormT<TUnitRovalenti4Form>;

// A run in which this unit's steps do their real work and the other units'
// steps are only recorded.
class TDeployRunForm : public TTablesFormT<TRecordingForm> {
 public:
  using U = TUnitRovalenti4Form;
  // Each override first records the call through TRecordingForm and then does the unit's real
  // work, so a step that throws has already been recorded.
  void CopiarPersonalizacion(const std::string& s, const std::string& t) override {
    TRecordingForm::CopiarPersonalizacion(s, t);
    U::CopiarPersonalizacion(s, t);
  }
  void UpdateUsuariosyPlantillas() override {
    TRecordingForm::UpdateUsuariosyPlantillas();
    U::UpdateUsuariosyPlantillas();
  }
  void RebuildFormasInventario(uint8_t index, uint8_t tipo, const std::string& file, const std::string& num,
                               const std::string& c1, const std::string& c2) override {
    TRecordingForm::RebuildFormasInventario(index, tipo, file, num, c1, c2);
    U::RebuildFormasInventario(index, tipo, file, num, c1, c2);
  }
  void CopiarFormatoDeConceptosBancos(const std::string& ix) override {
    TRecordingForm::CopiarFormatoDeConceptosBancos(ix);
    U::CopiarFormatoDeConceptosBancos(ix);
  }
  void CopyVariablesFormatos(const std::string& ext) override {
    TRecordingForm::CopyVariablesFormatos(ext);
    U::CopyVariablesFormatos(ext);
  }
  void UpdateConfiguracion(uint8_t tipo) override {
    TRecordingForm::UpdateConfiguracion(tipo);
    U::UpdateConfiguracion(tipo);
  }
  void RemoveTmp() override {
    TRecordingForm::RemoveTmp();
    U::RemoveTmp();
  }
  void ActualizarArchivoPersonalizacion() override {
    TRecordingForm::ActualizarArchivoPersonalizacion();
    U::ActualizarArchivoPersonalizacion();
  }
  void CopiarDirectorioServer() override {
    TRecordingForm::CopiarDirectorioServer();
    U::CopiarDirectorioServer();
  }
  void RenamePersonalizacionReconversion() override {
    TRecordingForm::RenamePersonalizacionReconversion();
    U::RenamePersonalizacionReconversion();
  }
};

// "SSistema" with every setting of a current version filled in.
inline TFakeTable SistemaCompleto() {
  // One row with no zero or empty setting, so mode 1 finds nothing to fill. The MTO_DCTOIVA column
  // is present, so mode 0 leaves ConfigAnterior false. The column order fixes the indices 0 to 2
  // used in the configuration test.
  return TFakeTable({{"MTO_DCTOIVA", ftFloat},
                     {"MTO_TOPEDCTOIVA", ftFloat},
                     {"IMPUESTO1", ftString, 20},
                     {"DECIMALES_CANTIDAD", ftInteger},
                     {"DECIMALESXDEFECTO", ftInteger},
                     {"MODO_IVA", ftString, 1},
                     {"NO_CONSECUTIVO", ftInteger},
                     {"NO_RETENCIONPROVEEDOR", ftInteger},
                     {"NO_RETENCIONESPECIAL", ftInteger},
                     {"NO_CAUSACION", ftInteger},
                     {"TIPOCOSTO", ftString, 1},
                     {"PORCENT_ESPECIAL", ftCurrency},
                     {"TIPO_PERSONAJURIDICA", ftString, 1}},
                    {{5.0, 300000.0, std::string("IVA"), int32_t{3}, int32_t{2}, std::string("2"), int32_t{7},
                      int32_t{8}, int32_t{9}, int32_t{4}, std::string("2"), 50.0, std::string("3")}});
}

// A payables table, with or without the field of the current templates.
inline TFakeTable CuentasxPagar(bool current) {
  // The table has no rows; only whether FCP_DOCUMENTOAFECTADO exists matters.
  std::vector<TFakeTable::TColumn> columns = {{"FCP_NUMERO", ftInteger}};
  if (current) columns.push_back({"FCP_DOCUMENTOAFECTADO", ftString, 20});
  return TFakeTable(columns, {});
}

}  // namespace vorlex::test
