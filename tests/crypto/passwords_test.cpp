/*
 * Tests the password list and the digests that tie a table to its password. The list skips empty
 * and already known texts, matches case-sensitively and keeps deleted entries alive so that they
 * can be reused. GetDigestForPassword turns a password into the value a table stores and gives the
 * table's TDataPassword the list entry's cipher state. VerifyDigest searches a session list for
 * the password that opens a stored value, asking a callback for more passwords until one matches
 * or the callback declines, and raises 10498 otherwise. The last test swaps in counting cipher
 * hooks to show how keys are built, and that each state is freed once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/errors/errors.h"
#include "engine/crypto/passwords.h"

namespace vorlex {
namespace {

// The stored digest of a table created with password, as a fresh session
// computes it.
TMD5Digest StoredDigestFor(const std::string& password) {
  TPasswordList list;
  list.AddPassword(password);
  TDataPassword tablePassword;
  // The last test shows that the stored value is the password's MD5 enciphered by the cipher keyed
  // with that same MD5.
  return GetDigestForPassword(list, password, tablePassword, "t");
}

// Returns 0 when the action ends without an engine error. Other exception types are not caught.
// When a message pointer is given, it receives the exception's what() text.
uint16_t ErrorCodeOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const EVORLEXEngineError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

TEST(PasswordList, AddIgnoresEmptyAndKnownTextsAndComparesCaseSensitively) {
  TPasswordList list;
  list.AddPassword("");
  list.AddPassword("Clave");
  list.AddPassword("Clave");
  list.AddPassword("clave");
  // The empty text is skipped and the second "Clave" is a duplicate, so only "Clave" and "clave"
  // are counted.
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_TRUE(list.CheckForPassword("Clave"));
  EXPECT_TRUE(list.CheckForPassword("clave"));
  EXPECT_FALSE(list.CheckForPassword("CLAVE"));
  ASSERT_NE(list.GetDataPassword("Clave"), nullptr);
  // An entry's digest is the plain MD5 of its text, and with the default hooks its cipher state
  // has the size of TBlowfishData.
  EXPECT_TRUE(MD5DigestCompare(list.GetDataPassword("Clave")->Digest(), MD5String("Clave")));
  EXPECT_EQ(list.GetDataPassword("Clave")->DataSize(), sizeof(TBlowfishData));

  // Deletion also matches exactly, so "Clave" stays.
  list.DeletePassword("clave");
  EXPECT_FALSE(list.CheckForPassword("clave"));
  EXPECT_TRUE(list.CheckForPassword("Clave"));
  list.DeleteAllPasswords();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetDataPassword("Clave"), nullptr);
}

// A table keeps referring to the cipher state of the session's object after
// the password is deleted; adding the same text again brings back that
// object instead of building a new one.
TEST(PasswordList, DeletedObjectsStayAliveAndAreReused) {
  TPasswordList list;
  list.AddPassword("uno");
  TDataPassword* original = list.GetDataPassword("uno");
  TDataPassword tablePassword;
  // AssignFrom shares the entry's cipher state instead of building a new one, as the equal Data()
  // pointers show.
  tablePassword.AssignFrom(*original);
  EXPECT_EQ(tablePassword.Data(), original->Data());

  list.DeletePassword("uno");
  uint8_t buffer[16] = {1, 2, 3};
  // Encrypting and decrypting still round-trip after the delete, so the shared state outlived the
  // list entry. The 16-byte buffer is two 8-byte blocks.
  tablePassword.Encrypt(buffer, sizeof buffer);
  tablePassword.Decrypt(buffer, sizeof buffer);
  EXPECT_EQ(buffer[2], 3);

  list.AddPassword("dos");
  // Adding "uno" again, even after another text, returns the very same object, while "dos" got a
  // new one.
  list.AddPassword("uno");
  EXPECT_EQ(list.GetDataPassword("uno"), original);
  EXPECT_NE(list.GetDataPassword("dos"), original);
}

TEST(PasswordDigest, OpenedByItsPasswordOnly) {
  const TMD5Digest stored = StoredDigestFor("Secreto");
  // The stored value is not the plain MD5, yet two separate fresh lists give the same value.
  EXPECT_FALSE(MD5DigestCompare(stored, MD5String("Secreto"))) << "the digest is stored enciphered";
  EXPECT_EQ(stored, StoredDigestFor("Secreto")) << "the stored value depends on the password only";

  TPasswordList list;
  list.AddPassword("secreto");
  list.AddPassword("SECRETO");
  list.AddPassword("Otro");
  // Case variants and other texts do not open the stored value, so CheckForDigest returns null.
  EXPECT_EQ(list.CheckForDigest(stored), nullptr);
  list.AddPassword("Secreto");
  TDataPassword* found = list.CheckForDigest(stored);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Password(), "Secreto");
}

TEST(PasswordDigest, VerifiedTableSharesTheSessionCipher) {
  TPasswordList creator;
  creator.AddPassword("abc");
  TDataPassword created;
  // The same table name, "clientes", is passed when creating and when verifying.
  const TMD5Digest stored = GetDigestForPassword(creator, "abc", created, "clientes");
  EXPECT_EQ(created.Password(), "abc");
  uint8_t record[24];
  for (int i = 0; i < 24; ++i) record[i] = static_cast<uint8_t>(i);
  created.Encrypt(record, sizeof record);

  TPasswordList session;
  session.AddPassword("xyz");
  session.AddPassword("abc");
  TDataPassword opened;
  // The session tries its entries: "xyz" does not match the stored value and "abc" does.
  VerifyDigest(session, stored, opened, "clientes");
  EXPECT_EQ(opened.Password(), "abc");
  // opened shares the session entry's cipher state, so it decrypts what created encrypted.
  EXPECT_EQ(opened.Data(), session.GetDataPassword("abc")->Data());
  opened.Decrypt(record, sizeof record);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(record[i], i);
}

TEST(PasswordDigest, MissingPasswordWithoutCallbackRaises10498) {
  const TMD5Digest stored = StoredDigestFor("Secreto");
  TPasswordList list;
  list.AddPassword("secreto");
  TDataPassword tablePassword;
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { VerifyDigest(list, stored, tablePassword, "albaran"); }, &message),
            VORLEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(message,
            "VORLEX Engine Error # 10498 Insufficient rights to the table 'albaran', a password is required");
  // After the failure the table's object is still without a cipher.
  EXPECT_FALSE(tablePassword.HasCipher());

  // Asking for the digest of a password the list lacks raises the same code.
  EXPECT_EQ(ErrorCodeOf([&] { GetDigestForPassword(list, "Nueva", tablePassword, "albaran"); }),
            VORLEX_NOTSUFFTABLERIGHTS);
}

TEST(PasswordDigest, CallbackIsAskedUntilItSuppliesThePasswordOrDeclines) {
  const TMD5Digest stored = StoredDigestFor("Secreto");
  struct Case {
    std::vector<std::string> answers;  // one per request; running out declines
    bool opens;
    size_t requests;
  };
  // An answer of "" accepts without adding a password: that ends the asking
  // instead of looping for ever, and so does repeating a known wrong one.
  const Case cases[] = {
      {{"Secreto"}, true, 1},
      {{"secreto", "Secreto"}, true, 2},
      {{"secreto"}, false, 2},
      {{}, false, 1},
      {{""}, false, 1},
      {{"secreto", "secreto", "Secreto"}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answers.size() << " answers");
    TPasswordList list;
    size_t requests = 0;
    list.SetPasswordCallback([&](TPasswordList& l) {
      // The request count includes the call that declines. With the single answer "secreto", the
      // first call adds it, the second finds no answer left, and the count ends at 2.
      if (requests++ >= c.answers.size()) return false;
      l.AddPassword(c.answers[requests - 1]);
      return true;
    });
    TDataPassword tablePassword;
    const uint16_t code = ErrorCodeOf([&] { VerifyDigest(list, stored, tablePassword, "t"); });
    // Opening means no exception was raised and tablePassword now has a cipher. Otherwise the code
    // is 10498 and no cipher is set.
    EXPECT_EQ(code, c.opens ? 0 : VORLEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(tablePassword.HasCipher(), c.opens);
  }
}

TEST(PasswordList, AskForPasswordWithoutCallbackDeclines) {
  TPasswordList list;
  // Without a callback AskForPassword returns false. With one, it passes back the callback's
  // return value.
  EXPECT_FALSE(list.AskForPassword());
  list.SetPasswordCallback([](TPasswordList&) { return true; });
  EXPECT_TRUE(list.AskForPassword());
}

TEST(PasswordList, PasswordLengthLimit) {
  EXPECT_FALSE(IsValidPassword(""));
  // A password of exactly MAX_PASSWORD_LENGTH is accepted and one character more is rejected, as
  // is an empty one.
  EXPECT_TRUE(IsValidPassword(std::string(MAX_PASSWORD_LENGTH, 'x')));
  EXPECT_FALSE(IsValidPassword(std::string(MAX_PASSWORD_LENGTH + 1, 'x')));
}

// ---- replacement hooks -----------------------------------------------------

struct Counts {
  // The number of CryptoInit and CryptoFree calls, plus the length and the first 16 bytes of the
  // last key given to CryptoInit.
  int Inits = 0;
  int Frees = 0;
  size_t LastKeyLen = 0;
  TMD5Digest LastKey;
};

TCipherHooks CountingHooks(Counts& counts) {
  TCipherHooks hooks;
  hooks.Client = &counts;
  // Records the key and returns one heap byte holding the key's first byte, with dataBytes
  // reporting a state size of 1.
  hooks.CryptoInit = [](void* client, const void* key, size_t keyLen, size_t& dataBytes) -> void* {
    auto* c = static_cast<Counts*>(client);
    ++c->Inits;
    c->LastKeyLen = keyLen;
    std::memcpy(c->LastKey.Bytes.data(), key, std::min(keyLen, c->LastKey.Bytes.size()));
    dataBytes = 1;
    return new uint8_t{static_cast<const uint8_t*>(key)[0]};
  };
  hooks.CryptoFree = [](void* client, void* data) {
    ++static_cast<Counts*>(client)->Frees;
    delete static_cast<uint8_t*>(data);
  };
  // Each of the 8 block bytes is XORed with the state byte. Since XOR undoes itself, one function
  // serves both directions.
  hooks.EncryptBlock = [](void*, void* data, uint8_t block[8]) {
    for (int i = 0; i < 8; ++i) block[i] ^= *static_cast<uint8_t*>(data);
  };
  hooks.DecryptBlock = hooks.EncryptBlock;
  return hooks;
}

TEST(PasswordList, UsesTheGivenHooksAndFreesEveryOwnedState) {
  Counts counts;
  {
    // The braces end the list's life before Frees is checked.
    TPasswordList list(CountingHooks(counts));
    list.AddPassword("a");
    list.AddPassword("b");
    list.DeletePassword("b");
    list.AddPassword("b");  // reused, no new state
    // States are built only for "a" and the first "b". The 16-byte key is the MD5 digest of the
    // text.
    EXPECT_EQ(counts.Inits, 2);
    EXPECT_EQ(counts.LastKeyLen, 16u);
    EXPECT_EQ(counts.LastKey, MD5String("b")) << "the key is the password's digest";
    list.DeletePassword("a");

    TDataPassword tablePassword;
    const TMD5Digest stored = GetDigestForPassword(list, "b", tablePassword, "t");
    TMD5Digest expected = MD5String("b");
    // With the XOR hooks, the stored value is MD5("b") with each byte XORed by that digest's first
    // byte, which is the digest enciphered under itself.
    for (auto& byte : expected.Bytes) byte ^= MD5String("b").Bytes[0];
    EXPECT_EQ(stored, expected);
    // CheckForDigest still finds "b" after "a" was deleted.
    EXPECT_EQ(list.CheckForDigest(stored), list.GetDataPassword("b"));
  }  // the table's object goes first and frees nothing; the list frees both
  EXPECT_EQ(counts.Frees, 2);
}

}  // namespace
}  // namespace vorlex
