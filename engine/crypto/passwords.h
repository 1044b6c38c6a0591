// Table passwords: the password objects of an engine session, their lookup
// by text or by a table's stored digest, and the table-side digest check.
//
// A password P gives the digest D = MD5(P); the 16 bytes of D are the cipher
// key. An encrypted table stores the encryption of D under that key, so the
// engine recognises the opening password without storing it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/vorlexcr.h"

namespace vorlex {

inline constexpr size_t MAX_PASSWORD_LENGTH = 128;

// A password text as a table creation accepts it: not empty and at most
// MAX_PASSWORD_LENGTH characters.
bool IsValidPassword(std::string_view password);

// One password with its digest and cipher state.
//
// A session's object owns its cipher state (made by the hooks' CryptoInit,
// released by their CryptoFree). A table's object takes a copy of the text
// and digest of a session object and refers to that object's cipher state
// without owning it; the session keeps its objects (listed or released)
// until it ends, so the state outlives the tables of the session.
class TDataPassword {
 public:
  explicit TDataPassword(const TCipherHooks& hooks = DefaultCipherHooks());
  ~TDataPassword();
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Sets the text and digest and builds an owned cipher state keyed with the
  // digest (a state owned before is released first).
  void Initialize(std::string_view password);
  // Takes the text, digest and hooks of source and refers to its state.
  void AssignFrom(const TDataPassword& source);
  // Back to no password (an owned state is released).
  void Clear();

  bool HasCipher() const { return FData != nullptr; }
  const std::string& Password() const { return FPassword; }
  const TMD5Digest& Digest() const { return FDigest; }
  void* Data() const { return FData; }
  size_t DataSize() const { return FDataSize; }
  const TCipherHooks& Hooks() const { return FHooks; }

  // The engine's Encrypt/Decrypt with this object's cipher state; throws
  // std::logic_error when no password has been set.
  void Encrypt(void* buffer, size_t count) const;
  void Decrypt(void* buffer, size_t count) const;

 private:
  void ReleaseData();

  TCipherHooks FHooks;
  std::string FPassword;
  TMD5Digest FDigest;
  void* FData = nullptr;
  size_t FDataSize = 0;
  bool FOwnsData = false;
};

class TPasswordList;

// Asked when no known password opens a table. It may add passwords to the
// list; returns true to have the list searched again, false to decline.
using TPasswordCallback = std::function<bool(TPasswordList& list)>;

// The passwords of one engine session. Deleted objects wait on a stack and
// are reused when the same text is added again, so a table still referring
// to their cipher state stays valid until the list goes away.
class TPasswordList {
 public:
  // The hooks are completed with the engine's defaults where unset.
  explicit TPasswordList(const TCipherHooks& hooks = DefaultCipherHooks());
  ~TPasswordList();
  TPasswordList(const TPasswordList&) = delete;
  TPasswordList& operator=(const TPasswordList&) = delete;

  // Ignores an empty or already listed password (compared case-sensitively).
  void AddPassword(std::string_view password);
  void DeletePassword(std::string_view password);
  void DeleteAllPasswords();

  // The listed object with that text, or null.
  TDataPassword* GetDataPassword(std::string_view password) const;
  bool CheckForPassword(std::string_view password) const;
  // The first listed object whose key decrypts storedDigest to its own MD5
  // digest, or null.
  TDataPassword* CheckForDigest(const TMD5Digest& storedDigest) const;

  // Calls the password callback; false when none is set or it declines.
  bool AskForPassword();
  void SetPasswordCallback(TPasswordCallback callback) { FPasswordCallback = std::move(callback); }

  size_t Count() const { return FPasswordList.size(); }
  const TCipherHooks& Hooks() const { return FHooks; }

 private:
  TCipherHooks FHooks;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
  TPasswordCallback FPasswordCallback;
};

// Finds the password of an encrypted table from its stored digest: a listed
// password that opens it, else whatever the application adds when asked.
// The match is copied into tablePassword. Raises VORLEX_NOTSUFFTABLERIGHTS
// when the application declines.
void VerifyDigest(TPasswordList& list, const TMD5Digest& storedDigest, TDataPassword& tablePassword,
                  const std::string& tableName);

// The value to store in the data header's Digest for a table encrypted with
// password: the encryption of MD5(password) under its own key. The listed
// object (asked for like VerifyDigest when missing) is copied into
// tablePassword.
TMD5Digest GetDigestForPassword(TPasswordList& list, std::string_view password, TDataPassword& tablePassword,
                                const std::string& tableName);

}  // namespace vorlex
