// The callbacks and cursor settings belong to their engine and session: a
// new engine or session, even one made where an old one lay in memory,
// starts without the old one's callbacks and settings.
#include <optional>

#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

TEST(SessionStateTest, ANewEngineAndSessionInheritNothingFromOldOnes) {
  TempDir dir;
  std::optional<TDataEngine> engine;
  std::optional<TDataSession> session;
  int oldTriggers = 0;
  int oldErrors = 0;

  engine.emplace();
  session.emplace(*engine);
  const TDataEngine* engineAddress = &*engine;
  const TDataSession* sessionAddress = &*session;
  engine->SetTriggerCallback([&](void*, uint16_t, TDataSession*, const uint8_t*, uint8_t*, int32_t, TDataCursor*,
                                 TDataDirectory*) { ++oldTriggers; },
                             nullptr);
  engine->SetErrorCallback([&](void*, uint16_t, TDataSession*, uint8_t&, const EVORLEXEngineError&, uint8_t*,
                               int32_t, TDataCursor*, TDataDirectory*) { ++oldErrors; },
                           nullptr);
  session->FLockProtocol = LOCK_OPTIMISTIC;
  session->FSessionLastAutoInc = 77;
  session.reset();
  engine.reset();

  // The same storage: the new objects lie where the old ones did.
  engine.emplace();
  session.emplace(*engine);
  ASSERT_EQ(&*engine, engineAddress);
  ASSERT_EQ(&*session, sessionAddress);
  EXPECT_FALSE(engine->GetCallbacks().Trigger);
  EXPECT_FALSE(engine->GetCallbacks().Error);
  EXPECT_EQ(session->FLockProtocol, LOCK_PESSIMISTIC);
  EXPECT_EQ(session->FSessionLastAutoInc, 0);
  EXPECT_FALSE(session->FInsideEngine);

  // Writes, a failing one included, reach none of the old callbacks.
  TDataDirectory& directory = session->OpenDirectory(dir.Path());
  directory.CloseDataTable(directory.CreateDataTable("t", StandardTable()), false, false);
  {
    TDataCursor c(directory, "t");
    c.OpenCursor();
    EXPECT_EQ(c.GetLockProtocol(), LOCK_PESSIMISTIC);
    std::vector<uint8_t> r(c.GetRecordSize());
    c.InitRecord(r.data());
    c.PutInt32(F_CODE, r.data(), 1);
    c.AppendRecord(r.data());
    EXPECT_EQ(RaisedCode([&] { c.AppendRecord(r.data()); }), VORLEX_KEYVIOL);
    // The settings named through the cursor library are the session's own.
    GetSessionCursorSettings(*session).LockProtocol = LOCK_OPTIMISTIC;
    EXPECT_EQ(c.GetLockProtocol(), LOCK_OPTIMISTIC);
  }
  session->CloseDirectory(directory);
  EXPECT_EQ(oldTriggers, 0);
  EXPECT_EQ(oldErrors, 0);
}

}  // namespace
}  // namespace vorlex::test
