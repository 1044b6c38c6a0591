// Password objects of an engine session and the digest check of encrypted
// tables.
#include "engine/crypto/passwords.h"

#include <algorithm>
#include <stdexcept>

#include "engine/errors/errors.h"

namespace vorlex {

namespace {

// The stored digest is two cipher blocks.
constexpr size_t kDigestBytes = 16;

}  // namespace

// Accepts 1 to MAX_PASSWORD_LENGTH characters, so a 128-character text passes and a 129-character
// one fails. The characters themselves are not checked.
bool IsValidPassword(std::string_view password) {
  return !password.empty() && password.size() <= MAX_PASSWORD_LENGTH;
}

// ---- TDataPassword ------------------------------------------------------------

TDataPassword::TDataPassword(const TCipherHooks& hooks) : FHooks(DefaultCipherHooks(hooks)) {}

// The state is freed only when this object built it. An object filled by AssignFrom leaves the
// session object's state alone.
TDataPassword::~TDataPassword() { ReleaseData(); }

void TDataPassword::ReleaseData() {
  // FOwnsData separates a state made by Initialize from one borrowed through AssignFrom, so a
  // borrowed state is never handed to CryptoFree.
  if (FOwnsData && FData != nullptr) FHooks.CryptoFree(FHooks.Client, FData);
  FData = nullptr;
  FDataSize = 0;
  FOwnsData = false;
}

void TDataPassword::Initialize(std::string_view password) {
  // The old state is released first, so reinitialising an object does not leave its former cipher
  // state allocated.
  ReleaseData();
  FPassword.assign(password);
  FDigest = MD5String(FPassword);
  size_t dataBytes = 0;
  // The key is the 16 digest bytes, so two objects with the same text get equally keyed states.
  void* data = FHooks.CryptoInit(FHooks.Client, FDigest.Bytes.data(), FDigest.Bytes.size(), dataBytes);
  FData = data;
  FDataSize = dataBytes;
  FOwnsData = true;
}

void TDataPassword::AssignFrom(const TDataPassword& source) {
  // Without this guard, ReleaseData would free the very state that is about to be copied.
  if (&source == this) return;
  // ReleaseData leaves FOwnsData false and nothing below sets it, so this object only borrows
  // source's state and never frees it.
  ReleaseData();
  FHooks = source.FHooks;
  FPassword = source.FPassword;
  FDigest = source.FDigest;
  FData = source.FData;
  FDataSize = source.FDataSize;
}

void TDataPassword::Clear() {
  ReleaseData();
  FPassword.clear();
  FDigest = {};
}

void TDataPassword::Encrypt(void* buffer, size_t count) const {
  // Reached before Initialize or AssignFrom, or after Clear. A count that is not a multiple of 8
  // leaves its last count mod 8 bytes in clear.
  if (FData == nullptr) throw std::logic_error("encrypting without a table password");
  vorlex::Encrypt(FHooks, FData, buffer, count);
}

void TDataPassword::Decrypt(void* buffer, size_t count) const {
  if (FData == nullptr) throw std::logic_error("decrypting without a table password");
  vorlex::Decrypt(FHooks, FData, buffer, count);
}

// ---- TPasswordList -------------------------------------------------------------

TPasswordList::TPasswordList(const TCipherHooks& hooks) : FHooks(DefaultCipherHooks(hooks)) {}

TPasswordList::~TPasswordList() = default;

void TPasswordList::AddPassword(std::string_view password) {
  // A text that is already listed is ignored rather than added twice, which keeps
  // GetDataPassword's first match unique.
  if (password.empty() || CheckForPassword(password)) return;
  // A released object with the same text is moved back instead of a new one being made. Tables
  // still borrowing its cipher state then keep pointing at a live, listed object.
  auto released = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                               [&](const auto& item) { return item->Password() == password; });
  if (released != FPasswordStack.end()) {
    FPasswordList.push_back(std::move(*released));
    FPasswordStack.erase(released);
    return;
  }
  auto item = std::make_unique<TDataPassword>(FHooks);
  item->Initialize(password);
  FPasswordList.push_back(std::move(item));
}

void TPasswordList::DeletePassword(std::string_view password) {
  auto listed = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                             [&](const auto& item) { return item->Password() == password; });
  if (listed == FPasswordList.end()) return;
  // The object is parked on the stack, not destroyed, because tables may still borrow its cipher
  // state.
  FPasswordStack.push_back(std::move(*listed));
  FPasswordList.erase(listed);
}

void TPasswordList::DeleteAllPasswords() {
  // Every listed object moves to the stack; none is freed until the list itself goes.
  for (auto& item : FPasswordList) FPasswordStack.push_back(std::move(item));
  FPasswordList.clear();
}

TDataPassword* TPasswordList::GetDataPassword(std::string_view password) const {
  // A linear search by exact, case-sensitive text, returning the first match.
  for (const auto& item : FPasswordList) {
    if (item->Password() == password) return item.get();
  }
  return nullptr;
}

bool TPasswordList::CheckForPassword(std::string_view password) const {
  return GetDataPassword(password) != nullptr;
}

TDataPassword* TPasswordList::CheckForDigest(const TMD5Digest& storedDigest) const {
  for (const auto& item : FPasswordList) {
    // A fresh copy for each candidate, because Decrypt works in place and a failed key would
    // otherwise spoil the next try.
    TMD5Digest candidate = storedDigest;
    // kDigestBytes is 16, which is two whole 8-byte blocks, so no byte stays in clear.
    item->Decrypt(candidate.Bytes.data(), kDigestBytes);
    if (MD5DigestCompare(candidate, item->Digest())) return item.get();
  }
  return nullptr;
}

bool TPasswordList::AskForPassword() {
  if (!FPasswordCallback) return false;
  // A copy, so that the callback may replace itself while it runs.
  TPasswordCallback callback = FPasswordCallback;
  return callback(*this);
}

// ---- table side -----------------------------------------------------------------

namespace {
// Asks the application for a password. An answer that accepts but adds no
// new password counts as declining: asking again would never end.
void AskOrRefuse(TPasswordList& list, const std::string& tableName) {
  // The count before asking shows whether the callback really added anything.
  size_t before = list.Count();
  if (!list.AskForPassword() || list.Count() == before)
    RaiseError(VORLEX_NOTSUFFTABLERIGHTS, {.TableName = tableName});
}
}  // namespace

void VerifyDigest(TPasswordList& list, const TMD5Digest& storedDigest, TDataPassword& tablePassword,
                  const std::string& tableName) {
  // The loop ends only by a match or by AskOrRefuse raising, and each round after the first needs
  // at least one new password.
  for (;;) {
    if (const TDataPassword* found = list.CheckForDigest(storedDigest)) {
      tablePassword.AssignFrom(*found);
      return;
    }
    AskOrRefuse(list, tableName);
  }
}

TMD5Digest GetDigestForPassword(TPasswordList& list, std::string_view password, TDataPassword& tablePassword,
                                const std::string& tableName) {
  const TDataPassword* found = list.GetDataPassword(password);
  // Asks until the exact text is listed. Other passwords the callback adds do not end the loop.
  while (found == nullptr) {
    AskOrRefuse(list, tableName);
    found = list.GetDataPassword(password);
  }
  tablePassword.AssignFrom(*found);
  TMD5Digest stored = found->Digest();
  // The stored digest is MD5(password) encrypted under its own key, which CheckForDigest later
  // reverses and compares.
  found->Encrypt(stored.Bytes.data(), kDigestBytes);
  return stored;
}

}  // namespace vorlex
