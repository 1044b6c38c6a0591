// Maintenance entries of the table component that are not written yet.
// Each entry moves to its own file (vorlextb_<operation>.cpp) when it is
// written and its placeholder here is deleted.
#include "access/dbconsts.h"
#include "access/vorlextb.h"

namespace vorlex {

bool TVORLEXTable::VerifyTable() { DatabaseErrorFmt(SNotAvailable, {"VerifyTable"}); }

bool TVORLEXTable::RepairTable(bool) { DatabaseErrorFmt(SNotAvailable, {"RepairTable"}); }

void TVORLEXTable::UpgradeTable() { DatabaseErrorFmt(SNotAvailable, {"UpgradeTable"}); }

void TVORLEXTable::CopyTable(const std::string&, const std::string&) { DatabaseErrorFmt(SNotAvailable, {"CopyTable"}); }

void TVORLEXTable::EmptyTable() { DatabaseErrorFmt(SNotAvailable, {"EmptyTable"}); }

void TVORLEXTable::RenameTable(const std::string&) { DatabaseErrorFmt(SNotAvailable, {"RenameTable"}); }

void TVORLEXTable::DeleteTable() { DatabaseErrorFmt(SNotAvailable, {"DeleteTable"}); }

void TVORLEXTable::OptimizeTable(const std::string&, bool) { DatabaseErrorFmt(SNotAvailable, {"OptimizeTable"}); }

}  // namespace vorlex
