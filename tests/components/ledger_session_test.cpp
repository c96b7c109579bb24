// Session and database components: settings, names, and how databases are
// found, shared and let go.
#include "engine/components/ledger_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dataset/database_error.h"
#include "engine/components/ledger_database.h"
#include "engine/components/ledger_table.h"
#include "engine/core/data_directory.h"
#include "tests/components/table_fixture.h"

namespace ledger {
namespace {

using dataset::EDatabaseError;
using testing::DatabaseMessage;

// The default session is found both by an empty name and by a name in another case. Setting the
// engine version to "4.0" or the progress steps to 101 leaves 3.17 and 20 in place without
// throwing.
TEST(LedgerSession, DefaultSessionAndItsSettings) {
  TLedgerSession& s = Session();
  EXPECT_TRUE(s.IsDefault());
  EXPECT_EQ(s.SessionName(), "Default");
  EXPECT_EQ(Sessions().FindSession(""), &s);
  EXPECT_EQ(Sessions().FindSession("DEFAULT"), &s);
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), lpPessimistic);
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_FALSE(s.StrictChangeDetection());
  EXPECT_FALSE(s.ForceBufferFlush());
  EXPECT_EQ(s.PrivateDir(), "");
  s.SetEngineVersion("4.0");
  EXPECT_EQ(s.EngineVersion(), "3.17");
  s.SetProgressSteps(101);
  EXPECT_EQ(s.ProgressSteps(), 20);
}

// Lock, change-detection, flush, protocol, progress and private-directory settings reach the
// engine while the session is open. For example, the retry count reads 3 and then 7. The private
// directory is trimmed and given a trailing slash. Name, type and auto-name changes throw while
// the session is active, and succeed again after Close.
TEST(LedgerSession, LiveSettingsReachTheEngineOthersWaitForAStop) {
  TLedgerSession s("Tuned");
  s.SetSessionName("Tuned");
  s.SetLockRetryCount(3);
  s.Open();
  EXPECT_EQ(s.EngineSession().Settings().lockRetryCount, 3);
  s.SetLockRetryCount(7);
  s.SetLockWaitTime(5);
  s.SetStrictChangeDetection(true);
  s.SetForceBufferFlush(true);
  s.SetLockProtocol(lpOptimistic);
  s.SetProgressSteps(50);
  s.SetPrivateDir(" /tmp/private ");
  const TSessionSettings& engine = s.EngineSession().Settings();
  EXPECT_EQ(engine.lockRetryCount, 7);
  EXPECT_EQ(engine.lockWaitTime, 5);
  EXPECT_TRUE(engine.strictChangeDetection);
  EXPECT_TRUE(engine.forceBufferFlush);
  EXPECT_EQ(engine.lockProtocol, lpOptimistic);
  EXPECT_EQ(engine.progressSteps, 50);
  EXPECT_EQ(engine.privateDir, "/tmp/private/");

  const std::string active = "Cannot perform this operation on an active session.";
  EXPECT_EQ(DatabaseMessage([&] { s.SetSessionName("Other"); }), active);
  EXPECT_EQ(DatabaseMessage([&] { s.SetSessionType(TSessionType::stRemote); }), active);
  EXPECT_EQ(DatabaseMessage([&] { s.SetAutoSessionName(true); }), active);
  s.Close();
  s.SetSessionName("Other");
  EXPECT_EQ(s.SessionName(), "Other");
}

// Session names compare without regard to case, so "SHARED" clashes with "Shared" and "default"
// clashes with the default session. A session with no name cannot open and stays inactive. Opening
// a runs OnStartup and also starts the default session.
TEST(LedgerSession, NamesAreUniqueAndRequired) {
  TLedgerSession a("A"), b("B");
  a.SetSessionName("Shared");
  EXPECT_EQ(DatabaseMessage([&] { b.SetSessionName("SHARED"); }), "Session name SHARED already exists.");
  EXPECT_EQ(DatabaseMessage([&] { b.SetSessionName("default"); }), "Session name default already exists.");
  EXPECT_EQ(DatabaseMessage([&] { b.Open(); }), "Session name is missing.");
  EXPECT_FALSE(b.Active());
  bool started = false;
  a.OnStartup = [&](TLedgerSession&) { started = true; };
  a.Open();
  EXPECT_TRUE(started);
  EXPECT_TRUE(Session().Active()) << "the default session starts first";
  EXPECT_EQ(DatabaseMessage([] { Sessions().GetSession("Nobody"); }), "Session name Nobody is not valid.");
}

// An auto-session's name begins with its own name and an underscore. A table under the same owner
// takes that name too. A second auto-session for the same owner is refused. While another session
// is active, the auto-session cannot open; after that session closes, it can.
TEST(LedgerSession, AutoSessionsNameThemselvesAndTheirOwnersComponents) {
  int owner = 0;
  TLedgerTable table(&owner);
  TLedgerSession first("Form1Session", &owner);
  first.SetAutoSessionName(true);
  EXPECT_EQ(first.SessionName().rfind("Form1Session_", 0), 0u);
  EXPECT_EQ(table.SessionName(), first.SessionName());
  EXPECT_EQ(DatabaseMessage([&] { first.SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session.");
  TLedgerSession second("Other", &owner);
  EXPECT_EQ(DatabaseMessage([&] { second.SetAutoSessionName(true); }), "This auto-session already exists.");

  second.SetSessionName("Plain");
  second.Open();
  EXPECT_EQ(DatabaseMessage([&] { first.Open(); }), "The active auto-session can be the only active session.");
  second.Close();
  first.Open();
  EXPECT_TRUE(first.Active());
}

// Adding a password starts the session. Passwords match case-sensitively, so "secret" does not
// match "Secret". GetPassword returns false with no OnPassword handler, and true once the handler
// adds the password and sets proceed.
TEST(LedgerSession, PasswordsAreKeptExactly) {
  TLedgerSession s("Locked");
  s.SetSessionName("Locked");
  s.AddPassword("Secret");
  EXPECT_TRUE(s.Active()) << "passwords start the session";
  EXPECT_TRUE(s.EngineSession().HasPassword("Secret"));
  EXPECT_FALSE(s.EngineSession().HasPassword("secret"));
  s.RemovePassword("Secret");
  EXPECT_FALSE(s.EngineSession().HasPassword("Secret"));
  EXPECT_FALSE(s.GetPassword()) << "no handler gives up";
  s.OnPassword = [](TLedgerSession& sender, bool& proceed) {
    sender.AddPassword("Secret");
    proceed = true;
  };
  EXPECT_TRUE(s.GetPassword());
  EXPECT_TRUE(s.EngineSession().HasPassword("Secret"));
}

class LedgerDatabaseTest : public ::testing::Test {
 protected:
  testing::TScratchDir dir_;
};

// The name must be present and must not look like a path. Commit throws on a closed database and
// also throws when no transaction is active. The directory is fixed once the database is open, and
// its path gains a trailing slash. A twin whose name differs only in case fails to open, leaving
// its name empty and itself disconnected.
TEST_F(LedgerDatabaseTest, ComponentsCheckTheirNames) {
  TLedgerDatabase db;
  EXPECT_EQ(DatabaseMessage([&] { db.Open(); }), "Database name is missing.");
  db.SetDatabaseName("/games/words");
  EXPECT_EQ(DatabaseMessage([&] { db.Open(); }), "Database name /games/words is not valid.");
  db.SetDatabaseName("Words");
  db.SetDirectory(dir_.Path());
  EXPECT_EQ(DatabaseMessage([&] { db.Commit(); }), "Cannot perform this operation on a closed database.");
  db.Open();
  EXPECT_EQ(db.EngineVersion(), "3.17");
  EXPECT_EQ(db.Handle()->Path(), dir_.Path() + "/");
  EXPECT_EQ(DatabaseMessage([&] { db.SetDirectory("/tmp"); }),
            "Cannot perform this operation on an open database.");
  EXPECT_EQ(DatabaseMessage([&] { db.Commit(); }), "Database Words has no active transaction.");

  TLedgerDatabase twin;
  twin.SetDatabaseName("words");
  twin.SetDirectory(dir_.Path());
  EXPECT_EQ(DatabaseMessage([&] { twin.Open(); }), "Database name words already exists.");
  EXPECT_EQ(twin.DatabaseName(), "");
  EXPECT_FALSE(twin.Connected());
}

// Tables name the database in lower case but still find "Content", which counts two uses and two
// datasets. Closing the database closes both tables and clears their database pointers.
TEST_F(LedgerDatabaseTest, TablesNamingADatabaseUseItAndCloseWithIt) {
  testing::MakeWordTable(dir_.Path(), "Blend", testing::Words({"stop", "black"}));
  TLedgerDatabase db;
  db.SetDatabaseName("Content");
  db.SetDirectory(dir_.Path());
  db.SetKeepConnection(false);
  TLedgerTable first, second;
  for (TLedgerTable* t : {&first, &second}) {
    t->SetDatabaseName("content");
    t->SetTableName("Blend");
    t->Open();
    EXPECT_EQ(t->Database(), &db);
  }
  EXPECT_EQ(db.UseCount(), 2);
  EXPECT_EQ(db.DataSetCount(), 2);
  db.Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(first.Database(), nullptr);
  EXPECT_EQ(db.UseCount(), 0);

  // Without KeepConnection the last table to close disconnects it.
  first.Open();
  EXPECT_TRUE(db.Connected());
  first.Close();
  EXPECT_FALSE(db.Connected());
}

// Databases are looked up by directory case-sensitively, unlike database names. The database is
// closed here so later tests do not find it.
TEST_F(LedgerDatabaseTest, DirectoriesDifferingInCaseAreDifferentDatabases) {
  TLedgerDatabase& upper = Session().OpenDatabase(dir_.Path() + "/Words");
  EXPECT_EQ(Session().FindDatabase(dir_.Path() + "/words"), nullptr);
  EXPECT_EQ(Session().FindDatabase(dir_.Path() + "/Words"), &upper);
  Session().CloseDatabase(upper);
}

// Closing the session closes its tables and drops its databases to zero. Opening the table again
// restarts the session and reads the one record.
TEST_F(LedgerDatabaseTest, StoppingASessionClosesItsTables) {
  testing::MakeWordTable(dir_.Path(), "Blend", testing::Words({"stop"}));
  TLedgerSession s("Short");
  s.SetSessionName("Short");
  TLedgerTable table;
  table.SetSessionName("Short");
  table.SetDatabaseName(dir_.Path());
  table.SetTableName("Blend");
  table.Open();
  EXPECT_EQ(s.DatabaseCount(), 1);
  s.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(s.DatabaseCount(), 0);
  table.Open();
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(table.RecordCount(), 1);
}

// A program that exits with a table open (libX11 does when its display goes)
// closes it after the file list has freed its files at exit: the close must
// neither touch them nor hang.
TEST_F(LedgerDatabaseTest, ExitingWithATableOpenEnds) {
  // The threadsafe style runs the death test in a freshly started copy of the test program rather
  // than a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = dir_.Path();
  // The table is never deleted, so it is still open when exit runs. Exit code 3 only if the count
  // read 2, which separates a wrong count (4) from a crash or hang. The empty pattern accepts any
  // stderr.
  EXPECT_EXIT(
      {
        Session();  // the session list first, as in the game, so it is stopped last
        testing::MakeWordTable(dir, "Blend", testing::Words({"stop", "black"}));
        auto* table = new TLedgerTable;
        table->SetDatabaseName(dir);
        table->SetTableName("Blend");
        table->Open();
        std::exit(table->RecordCount() == 2 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ledger
