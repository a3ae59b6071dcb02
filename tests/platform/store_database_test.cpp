// Databases of the embedded store: creation, reopening in this and another process, paths, ids and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::TestDb;

// Exercises the store's database calls from file name to handle: creating files in nested folders,
// opening them under several spellings, reading back their ids, and refusing bad paths and stale
// handles. Each test builds its own files below the fixture's data directory. The reopening test
// also forks a child, which opens the file itself and sends what it saw back through a pipe as one
// raw struct for the parent to compare with its own values.
class StoreDatabase : public testkit::ZeltoTest {};

std::string ErrorText(NotesStatus st) {
  char buffer[256];
  WORD n = NotesErrorText(0, st, buffer, sizeof buffer);
  return std::string(buffer, n);
}

TEST_F(StoreDatabase, ReopensInThisAndAnotherProcessWithTheSameIds) {
  // A fixed replica ID, so the later comparisons show that the value passed at creation is the one
  // stored.
  const TIMEDATE replica = testkit::MakeTimedate(0x01020304, 0x00AABBCC);
  NOTEID id = 0;
  TIMEDATE dbId{};
  {
    TestDb db("sub/folder/ids.nsf", "Ids", &replica);
    ASSERT_EQ(NotesGetDatabaseId(db.handle(), &dbId), NOERROR);
    id = db.Note().Text("Subject", "from the parent").Save();
  }
  struct stat sb;
  ASSERT_EQ(stat(PathIn("sub/folder/ids.nsf").c_str(), &sb), 0) << "the file lies in the data directory";

  DBHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase("sub\\folder\\ids.nsf", &h), NOERROR) << "a \\ path names the same file";
  TIMEDATE again{};
  NotesReplicaInfo info{};
  ASSERT_EQ(NotesGetDatabaseId(h, &again), NOERROR);
  ASSERT_EQ(NotesGetReplicaInfo(h, &info), NOERROR);
  EXPECT_EQ(std::memcmp(&again, &dbId, sizeof dbId), 0);
  EXPECT_EQ(std::memcmp(&info.ID, &replica, sizeof replica), 0);
  // Closed before the fork, so the child works on a connection it opened itself.
  ASSERT_EQ(NotesCloseDatabase(h), NOERROR);

  // A second process sees the same ids and the parent's note, and its own save is visible here.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // Sent as raw bytes, so its fields must match the parent's struct below in order and type.
    // Zeroing it makes a failed step visible: the subject stays empty or the saved id stays 0.
    struct {
      TIMEDATE id, replica;
      NOTEID saved;
      char subject[32];
    } answer{};
    DBHANDLE c = NULLHANDLE;
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenDatabase("sub/folder/ids.nsf", &c) != NOERROR) _exit(2);
    NotesGetDatabaseId(c, &answer.id);
    NotesReplicaInfo ri{};
    NotesGetReplicaInfo(c, &ri);
    answer.replica = ri.ID;
    if (NotesOpenNote(c, id, 0, &n) == NOERROR) NotesGetItemText(n, "Subject", answer.subject, sizeof answer.subject);
    NOTEHANDLE created = NULLHANDLE;
    NotesCreateNote(c, &created);
    NotesSetItemText(created, "Subject", "from the child", 0xFFFF);
    if (NotesUpdateNote(created, 0) == NOERROR) NotesGetNoteHeader(created, kNoteFieldId, &answer.saved);
    if (write(fds[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) _exit(3);
    // No handle is closed before leaving, so what the parent finds afterwards rests on
    // NotesUpdateNote alone.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking for good.
  close(fds[1]);
  struct {
    TIMEDATE id, replica;
    NOTEID saved;
    char subject[32];
  } answer{};
  ASSERT_EQ(read(fds[0], &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::memcmp(&answer.id, &dbId, sizeof dbId), 0);
  EXPECT_EQ(std::memcmp(&answer.replica, &replica, sizeof replica), 0);
  EXPECT_STREQ(answer.subject, "from the parent");
  ASSERT_NE(answer.saved, 0u);
  // The child's note must get an id of its own and not reuse the one the parent's note already
  // has.
  EXPECT_NE(answer.saved, id);
  ASSERT_EQ(NotesOpenDatabase("sub/folder/ids.nsf", &h), NOERROR);
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(h, answer.saved, 0, &n), NOERROR);
  char subject[32];
  NotesGetItemText(n, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "from the child");
  NotesCloseNote(n);
  NotesCloseDatabase(h);
}

TEST_F(StoreDatabase, TwoDatabasesHaveDifferentIdsAndAReplicaIsFoundByItsId) {
  // The second file lies in a subfolder, so the replica lookup below has to descend and answer
  // with a path relative to the data directory.
  TestDb a("a.nsf"), b("dir/b.nsf");
  NotesReplicaInfo ra{}, rb{};
  TIMEDATE ia{}, ib{};
  ASSERT_EQ(NotesGetReplicaInfo(a.handle(), &ra), NOERROR);
  ASSERT_EQ(NotesGetReplicaInfo(b.handle(), &rb), NOERROR);
  ASSERT_EQ(NotesGetDatabaseId(a.handle(), &ia), NOERROR);
  ASSERT_EQ(NotesGetDatabaseId(b.handle(), &ib), NOERROR);
  EXPECT_NE(std::memcmp(&ra.ID, &rb.ID, 8), 0);
  EXPECT_NE(std::memcmp(&ia, &ib, 8), 0);

  // The data directory opens as a directory handle for the replica lookup only.
  char dir[kMaxPath];
  ASSERT_EQ(NotesGetDataDirectory(dir), DataDir().size());
  EXPECT_EQ(std::string(dir), DataDir());
  // A file with the right extension but no database content, which the replica lookup must pass
  // over without failing.
  std::ofstream(PathIn("not-a-database.nsf")) << std::string(1024, 'x');
  DBHANDLE d = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase(dir, &d), NOERROR);
  char path[256];
  ASSERT_EQ(NotesLocateByReplicaId(d, &rb.ID, path, sizeof path), NOERROR);
  EXPECT_STREQ(path, "dir/b.nsf");
  TIMEDATE missing = testkit::MakeTimedate(1, 1);
  EXPECT_EQ(NotesLocateByReplicaId(d, &missing, path, sizeof path), ERR_DB_NOT_FOUND);
  // "dir/b.nsf" takes 9 characters and a terminator, so 5 bytes cannot hold it; the answer is an
  // error, not a shortened path.
  EXPECT_EQ(NotesLocateByReplicaId(d, &rb.ID, path, 5), ERR_BUFFER_SMALL);
  NOTEHANDLE n = NULLHANDLE;
  // The two kinds of handle don't stand in for each other: a directory handle cannot create notes,
  // and on the next line a database handle cannot look up replicas.
  EXPECT_EQ(NotesCreateNote(d, &n), ERR_DIRECTORY_HANDLE);
  EXPECT_EQ(NotesLocateByReplicaId(a.handle(), &rb.ID, path, sizeof path), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesCloseDatabase(d), NOERROR);
}

TEST_F(StoreDatabase, PathsNetPathsAndDatabaseInfo) {
  // The line break in the title is deliberate: the title read back further down must have a space
  // in its place.
  TestDb db("mail/box.nsf", "My Mail\nBox");
  char canonical[kMaxPath], expanded[kMaxPath];
  ASSERT_EQ(NotesGetDatabasePath(db.handle(), canonical, expanded), NOERROR);
  EXPECT_STREQ(canonical, "mail/box.nsf");
  EXPECT_EQ(std::string(expanded), PathIn("mail/box.nsf"));

  // Server names are accepted and ignored; an absolute path opens the same file.
  char net[kMaxNetPath];
  ASSERT_EQ(NotesBuildNetPath(nullptr, "CN=Srv/O=Org", "mail/box.nsf", net), NOERROR);
  EXPECT_STREQ(net, "CN=Srv/O=Org!!mail/box.nsf");
  ASSERT_EQ(NotesBuildNetPath(nullptr, "", "mail/box.nsf", net), NOERROR);
  EXPECT_STREQ(net, "mail/box.nsf");
  // An overlong file name is refused with a status instead of being cut to fit the buffer.
  EXPECT_EQ(NotesBuildNetPath(nullptr, "s", std::string(300, 'f').c_str(), net), ERR_BAD_PATH);
  char server[kMaxNetPath], file[kMaxNetPath];
  // The part before "!!" is the server; without that separator the whole string is the file and
  // the server comes back empty.
  ASSERT_EQ(NotesParseNetPath("Srv!!a/b.nsf", server, file), NOERROR);
  EXPECT_STREQ(server, "Srv");
  EXPECT_STREQ(file, "a/b.nsf");
  ASSERT_EQ(NotesParseNetPath("a/b.nsf", server, file), NOERROR);
  EXPECT_STREQ(server, "");
  // In the last spelling the folder x is never created, so "./mail/x/../box.nsf" must be reduced
  // to "mail/box.nsf" as text and not by walking the disk.
  for (const std::string& p : {std::string("Srv!!mail/box.nsf"), PathIn("mail/box.nsf"), std::string("./mail/x/../box.nsf")}) {
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenDatabase(p.c_str(), &h), NOERROR) << p;
    char c[kMaxPath];
    NotesGetDatabasePath(h, c, nullptr);
    EXPECT_STREQ(c, "mail/box.nsf") << p;
    NotesCloseDatabase(h);
  }

  char info[kDbInfoSize], title[64];
  ASSERT_EQ(NotesGetDatabaseInfo(db.handle(), info), NOERROR);
  ASSERT_EQ(NotesParseDatabaseInfo(info, kDbInfoTitle, title, sizeof title), NOERROR);
  EXPECT_STREQ(title, "My Mail Box");
  // A size of 4 leaves room for three characters and the terminator, so "My Mail Box" is cut to
  // "My " with its trailing space. Unlike the replica path above, truncation here is no error.
  ASSERT_EQ(NotesParseDatabaseInfo(info, kDbInfoTitle, title, 4), NOERROR);
  EXPECT_STREQ(title, "My ");
  ASSERT_EQ(NotesParseDatabaseInfo(info, kDbInfoCategories, title, sizeof title), NOERROR);
  EXPECT_STREQ(title, "");

  DBHANDLE second = NULLHANDLE;
  // Reopening gives a separate handle on the same file, with its own close.
  ASSERT_EQ(NotesReopenDatabase(db.handle(), &second), NOERROR);
  EXPECT_NE(second, db.handle());
  EXPECT_EQ(NotesGetDatabasePath(second, canonical, nullptr), NOERROR);
  EXPECT_STREQ(canonical, "mail/box.nsf");
  EXPECT_EQ(NotesCloseDatabase(second), NOERROR);
}

TEST_F(StoreDatabase, FailuresAnswerWithAStatusAndAText) {
  TestDb db("exists.nsf");
  // This file exists but holds no database, which must be told apart from a file that is missing.
  std::ofstream(PathIn("plain.txt")) << std::string(2048, 'x');
  mkdir(PathIn("emptydir").c_str(), 0700);
  // Paths are judged after their dot segments are resolved: in "a/../../outside.nsf" the first
  // ".." returns to the data directory and the second one leaves it, so it is refused like
  // "../outside.nsf".
  struct Case {
    const char* path;
    NotesStatus status;
  } cases[] = {
      {"missing.nsf", ERR_DB_NOT_FOUND},
      {"", ERR_BAD_PATH},
      {"../outside.nsf", ERR_BAD_PATH},
      {"a/../../outside.nsf", ERR_BAD_PATH},
      {"bad\x01name.nsf", ERR_BAD_PATH},
      {"plain.txt", ERR_NOT_DATABASE},
  };
  for (const Case& c : cases) {
    // Starts with a nonzero value to prove that a failed open resets the handle to NULLHANDLE.
    DBHANDLE h = 123;
    EXPECT_EQ(NotesOpenDatabase(c.path, &h), c.status) << c.path;
    EXPECT_EQ(h, NULLHANDLE) << c.path;
    EXPECT_FALSE(ErrorText(c.status).empty());
    // "Unknown error" would mean that the status has no message of its own.
    EXPECT_NE(ErrorText(c.status), "Unknown error") << c.status;
  }
  DBHANDLE h = NULLHANDLE;
  EXPECT_EQ(NotesOpenDatabase(nullptr, &h), ERR_BAD_PATH);
  // Creating over an existing database is refused, and the path rules for opening hold for
  // creating too.
  EXPECT_EQ(PlatformCreateDatabase("exists.nsf", "again", nullptr), ERR_DB_EXISTS);
  EXPECT_EQ(PlatformCreateDatabase("../escape.nsf", "x", nullptr), ERR_BAD_PATH);

  // A closed database handle is refused everywhere and its number is never given out again.
  DBHANDLE closed = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase("exists.nsf", &closed), NOERROR);
  ASSERT_EQ(NotesCloseDatabase(closed), NOERROR);
  TIMEDATE t{};
  NotesReplicaInfo ri{};
  NOTEID id = 0;
  NOTEHANDLE n = NULLHANDLE;
  char path[kMaxPath];
  // The braced list makes all its calls, from left to right, before the loop body checks the first
  // status. The first call is therefore a second close of the same handle.
  for (NotesStatus st : {NotesCloseDatabase(closed), NotesGetDatabaseId(closed, &t), NotesGetReplicaInfo(closed, &ri),
                         NotesOpenNote(closed, 4, 0, &n), NotesCreateNote(closed, &n), NotesDeleteNote(closed, 4, 0),
                         NotesGetDatabasePath(closed, path, path), NotesFindDesignNote(closed, "x", 4, &id),
                         NotesGetSpecialNoteId(closed, 0x8010, &id)}) {
    EXPECT_EQ(st, ERR_INVALID_HANDLE);
  }
  DBHANDLE next = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase("exists.nsf", &next), NOERROR);
  // Requires handle numbers to keep rising, so a stale handle cannot come to mean a database
  // opened later.
  EXPECT_GT(next, closed);
  NotesCloseDatabase(next);
}

}  // namespace
