// Critical sections: a re-entrant lock with the engine's Enter/Leave naming
// and a scope guard that leaves on every path.
#pragma once

#include <mutex>

namespace vorlex {

class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Leave() { FMutex.unlock(); }

 private:
  std::recursive_mutex FMutex;
};

class TSectionGuard {
 public:
  explicit TSectionGuard(TCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~TSectionGuard() { FSection.Leave(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

}  // namespace vorlex
