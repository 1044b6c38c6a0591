/*
 * Keeps the session's directories, one shared object per normalized path with a use count, and
 * normalizes paths for that lookup; OpenDirectory must be paired with CloseDirectory, which closes
 * the object when its count reaches zero.
 */
#include "engine/storage/datasession.h"

#include <algorithm>

#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"

namespace vorlex {

namespace {
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  // A path of only blanks becomes empty.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

bool IsMemoryDirectory(std::string_view path) { return os::SameName(Trim(path), "Memory"); }

std::string NormalizeDirectoryPath(std::string_view path) {
  std::string p = Trim(path);
  // "Memory" keeps its case and gets no trailing backslash.
  if (os::SameName(p, "Memory")) return p;
  std::replace(p.begin(), p.end(), '/', '\\');
  return os::IncludeTrailingBackslash(p);
}

TDataSession::TDataSession(TDataEngine& engine)
    : FDataEngine(engine), FPasswords(engine.FCipherHooks), FPrivateDirectory(os::GetTempDir()) {}

TDataSession::~TDataSession() = default;

TDataDirectory& TDataSession::OpenDirectory(std::string_view path) {
  std::string key = NormalizeDirectoryPath(path);
  for (auto& entry : FDirectories) {
    if (os::SameName(entry.Directory->FDirectoryName, key)) {
      ++entry.UseCount;
      return *entry.Directory;
    }
  }
  auto directory = std::make_unique<TDataDirectory>(*this, key);
  // Open runs before the entry is listed, so a failing open leaves nothing registered.
  directory->Open();
  FDirectories.push_back({std::move(directory), 1});
  return *FDirectories.back().Directory;
}

void TDataSession::CloseDirectory(TDataDirectory& directory) {
  for (auto it = FDirectories.begin(); it != FDirectories.end(); ++it) {
    if (it->Directory.get() != &directory) continue;
    if (--it->UseCount > 0) return;
    // The entry is erased before Close, so the directory is unlisted even if Close throws.
    std::unique_ptr<TDataDirectory> owned = std::move(it->Directory);
    FDirectories.erase(it);
    owned->Close();
    return;
  }
}

int TDataSession::ProgressPercent() const {
  if (FProgressSteps <= 0) return 100;
  // Steps above 100 count as 100; 20 steps give 5, 150 give 1.
  return std::max(1, 100 / std::min<int32_t>(FProgressSteps, 100));
}

}  // namespace vorlex
