// notes.ini, the data directory, the log, status texts, the message routine and time constants.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/core/status.h"
#include "platform/host.h"
#include "testkit/fixture.h"

namespace {

// Checks the settings, log, status-text and time-constant calls from outside: a test puts text
// into notes.ini or changes a setting, makes the call, and compares the answer or the file left
// behind. WriteIni replaces the whole file and reloads it, while ReadIni returns the file's text,
// so reading and writing can be checked apart from each other. The fixture's ini path, data
// directory and captured log lines are what many expectations compare with. The status-text and
// time-constant tests run without the fixture.
class CoreIni : public testkit::ZeltoTest {
 protected:
  // The temporary stream closes at the end of its statement, so the text has left the stream's
  // buffer before the reload.
  void WriteIni(const std::string& text) {
    std::ofstream(IniPath(), std::ios::trunc) << text;
    NotesIniReload();
  }
  std::string ReadIni() const { return ReadFile(IniPath()); }
};

TEST_F(CoreIni, ReadsNumbersAndTexts) {
  WriteIni("[Notes]\r\nDrovantixDebug=3\r\ndrovantixdebug=9\r\n; comment=1\r\nName = spaced value \r\n"
           "Neg=-12\r\nWord=abc\r\nEmpty=\r\n");
  EXPECT_EQ(NotesIniGetNumber("DROVANTIXDEBUG"), 3);  // any case, first occurrence
  EXPECT_EQ(NotesIniGetNumber("Neg"), -12);
  EXPECT_EQ(NotesIniGetNumber("Word"), 0);
  EXPECT_EQ(NotesIniGetNumber("Missing"), 0);
  EXPECT_EQ(NotesIniGetNumber("comment"), 0);
  EXPECT_EQ(NotesIniGetNumber(nullptr), 0);
  char buf[8];
  // Spaces before the '=' are not part of the name, but those after it belong to the value: 7
  // characters of " spaced value " fit beside the closing NUL.
  EXPECT_EQ(NotesIniGetText("name", buf, sizeof buf), 7);  // cut to the buffer
  EXPECT_STREQ(buf, " spaced");
  EXPECT_EQ(NotesIniGetText("Empty", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(NotesIniGetText("Missing", buf, sizeof buf), 0);
  EXPECT_EQ(NotesIniGetText("Word", nullptr, 8), 0);
  // A value ends at a NUL byte in the file: the length answered is that of the text handed back.
  const char withNul[] = "Nul=ab\0cd\nAfter=1\n";
  // The length is passed because construction from the bare array would stop at the NUL inside;
  // the 1 taken off is the literal's own terminator.
  WriteIni(std::string(withNul, sizeof withNul - 1));
  EXPECT_EQ(NotesIniGetText("Nul", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(NotesIniGetNumber("After"), 1);
}

TEST_F(CoreIni, SetRewritesOneSettingAndKeepsTheRest) {
  WriteIni("[Notes]\nKeep=1\nTarget=old\nOther=x\ntarget=dup\n");
  ASSERT_EQ(NotesIniSetText("TARGET", "new"), NOERROR);
  ASSERT_EQ(NotesIniSetNumber("Count", 42), NOERROR);
  // The first match is rewritten in place with the caller's spelling, the later "target" line is
  // dropped, and the new name goes to the end.
  EXPECT_EQ(ReadIni(), "[Notes]\nKeep=1\nTARGET=new\nOther=x\nCount=42\n");
  EXPECT_EQ(NotesIniGetNumber("count"), 42);
  ASSERT_EQ(NotesIniSetText("Other", nullptr), NOERROR);  // removed
  char buf[16];
  EXPECT_EQ(NotesIniGetText("Other", buf, sizeof buf), 0);
  // no setting can smuggle in another line
  EXPECT_EQ(NotesIniSetText("Evil", "1\nDrovantixDebug=5"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesIniSetText("A=B", "1"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesIniSetText("", "1"), ERR_BAD_ARGUMENT);
  // The refused value carried this name on its second line; 0 shows that none of it was taken.
  EXPECT_EQ(NotesIniGetNumber("DrovantixDebug"), 0);
}

// A name that would be written as a comment line is refused; a notes.ini that exists but cannot be read is not
// replaced by the one setting being written.
TEST_F(CoreIni, CommentNamesAndUnreadableFilesRefuseTheWrite) {
  EXPECT_EQ(NotesIniSetText("#Hidden", "1"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesIniSetNumber("#", 1), ERR_BAD_ARGUMENT);
  ASSERT_EQ(NotesIniSetText("Kept", "yes"), NOERROR);
  EXPECT_EQ(ReadIni().find("#"), std::string::npos);

  const std::string saved = ReadIni();
  const std::string dir = PathIn("unreadable");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::unlink(IniPath().c_str()), 0);
  ASSERT_EQ(::symlink(dir.c_str(), IniPath().c_str()), 0);  // opens, but every read fails
  EXPECT_EQ(NotesIniSetText("Other", "1"), ERR_INI_WRITE);
  struct stat sb;
  // lstat looks at the link itself; a write that replaced the file would have left a regular file
  // here.
  ASSERT_EQ(::lstat(IniPath().c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));  // left as it was
  ::unlink(IniPath().c_str());
  std::ofstream(IniPath(), std::ios::trunc) << saved;
  NotesIniReload();
  char buf[8];
  EXPECT_EQ(NotesIniGetText("Kept", buf, sizeof buf), 3);
}

TEST_F(CoreIni, ChangesOnDiskAreSeenWithoutReload) {
  ASSERT_EQ(NotesIniSetNumber("Level", 1), NOERROR);
  EXPECT_EQ(NotesIniGetNumber("Level"), 1);
  std::ofstream(IniPath(), std::ios::app) << "Later=7\n";  // another process edits the file
  EXPECT_EQ(NotesIniGetNumber("Later"), 7);
}

TEST_F(CoreIni, TwoProcessesWritingLoseNoSetting) {
  constexpr int kWrites = 40;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child counts failures and reports through its exit code, because a failed assertion here
    // would not reach the parent's results. _exit skips the fixture's teardown, which belongs to
    // the parent.
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) failures += NotesIniSetNumber(("Child" + std::to_string(i)).c_str(), i) != 0;
    ::_exit(failures == 0 ? 0 : 1);
  }
  for (int i = 0; i < kWrites; ++i) ASSERT_EQ(NotesIniSetNumber(("Parent" + std::to_string(i)).c_str(), i), NOERROR);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Both sides rewrite the same file, so a writer that put back a copy read before the other's
  // write would lose settings; all 80 must be there.
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(NotesIniGetNumber(("Child" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(NotesIniGetNumber(("Parent" + std::to_string(i)).c_str()), i);
  }
}

TEST_F(CoreIni, DataDirectoryAndIniPath) {
  char buf[1024];
  ASSERT_GT(HostGetDataDirectory(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), DataDir());
  ASSERT_GT(HostGetIniPath(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), IniPath());
  SetIni("Directory", "data");  // relative to notes.ini's folder
  HostGetDataDirectory(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), DataDir() + "/data");
  ASSERT_EQ(NotesIniSetText("Directory", nullptr), NOERROR);  // default: notes.ini's folder
  HostGetDataDirectory(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), DataDir());
  char tiny[4];
  // A path that does not fit gives 0 and an empty text; it is not cut as NotesIniGetText does with
  // a value.
  EXPECT_EQ(HostGetDataDirectory(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
  // an override wins over ZELTO_INI
  std::string other = PathIn("other.ini");
  std::ofstream(other) << "Marker=5\n";
  HostSetIniPath(other.c_str());
  EXPECT_EQ(NotesIniGetNumber("Marker"), 5);
  HostSetIniPath(nullptr);
  EXPECT_EQ(NotesIniGetNumber("Marker"), 0);
}

TEST_F(CoreIni, LogLinesGoToSinkAndFile) {
  NotesLogText("x %d", 0, 5);
  NotesLogText("failed %s", 263, "here");
  // The high bit is dropped before the text is looked up, so 0x8000 | 546 reads as 546.
  NotesLogText("masked", 0x8000 | 546);
  NotesLogText("two\nlines", 0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"x 5", "failed here: Insufficient memory",
                                                  "masked: Item not found", "two\nlines"}));
  std::string file = LogFileText();
  std::istringstream in(file);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  // "YYYY/MM/DD HH:MM:SS text"
  EXPECT_EQ(lines[0].size(), 19u + 1 + 3);
  EXPECT_EQ(lines[0][4], '/');
  EXPECT_EQ(lines[0][13], ':');
  EXPECT_EQ(lines[0].substr(20), "x 5");
  EXPECT_EQ(lines[3].substr(20), "two lines");  // one call, one line
  char path[1024];
  HostGetLogPath(path, sizeof path);
  EXPECT_EQ(std::string(path), PathIn("log.txt"));
  SetIni("LogFile", "other.log");
  NotesLogText("elsewhere", 0);
  HostGetLogPath(path, sizeof path);
  EXPECT_EQ(std::string(path), PathIn("other.log"));
  std::ifstream other(PathIn("other.log"));
  std::getline(other, line);
  EXPECT_EQ(line.substr(20), "elsewhere");
}

TEST_F(CoreIni, StderrEcho) {
  testing::internal::CaptureStderr();
  NotesLogText("quiet", 0);
  SetIni("LogToStderr", 1);
  NotesLogText("loud", 0);
  // The setting is still 1 here; this call overrides it.
  HostSetLogEcho(0);
  NotesLogText("silenced", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("quiet"), std::string::npos);
  EXPECT_NE(err.find("loud"), std::string::npos);
  EXPECT_EQ(err.find("silenced"), std::string::npos);
}

TEST_F(CoreIni, MessageRoutine) {
  EXPECT_NE(NotesGetMessageHandler(3), nullptr);  // the fixture's
  EXPECT_EQ(NotesGetMessageHandler(2), nullptr);
  SetHasMessageRoutine(false);
  EXPECT_EQ(NotesGetMessageHandler(3), nullptr);
}

TEST(CoreStatus, ErrorTexts) {
  char buf[64];
  EXPECT_EQ(NotesErrorText(0, 546, buf, sizeof buf), std::strlen("Item not found"));
  EXPECT_STREQ(buf, "Item not found");
  NotesErrorText(0, 0xC000 | ERR_INVALID_HANDLE, buf, sizeof buf);
  EXPECT_STREQ(buf, "Invalid handle");
  // Walks the whole range, so a status in it without a text of its own fails.
  for (NotesStatus s = ERR_INVALID_HANDLE; s <= ERR_HANDLE_LOCKED; ++s) {
    NotesErrorText(0, s, buf, sizeof buf);
    EXPECT_STRNE(buf, "Unknown error") << s;
  }
  NotesErrorText(0, 12345, buf, sizeof buf);
  EXPECT_STREQ(buf, "Unknown error");
  // A 5-byte buffer holds 4 characters and the NUL; the answer counts what was written, not the
  // full length.
  EXPECT_EQ(NotesErrorText(0, 263, buf, 5), 4);
  EXPECT_STREQ(buf, "Insu");
  EXPECT_EQ(NotesErrorText(0, 263, nullptr, 5), 0);
  zelto_platform::RegisterStatusText(12345, "Registered text");
  NotesErrorText(0, 12345, buf, sizeof buf);
  EXPECT_STREQ(buf, "Registered text");
  zelto_platform::SetModuleTextProvider(
      [](uint32_t module, NotesStatus e) -> const char* { return module == 9 && e == 1 ? "Filter text" : nullptr; });
  NotesErrorText(9, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "Filter text");
  // The provider answers null for this pair, so the lookup falls back to the general text.
  NotesErrorText(9, 546, buf, sizeof buf);
  EXPECT_STREQ(buf, "Item not found");
  // Removed so that later tests in the process do not get this provider's texts.
  zelto_platform::SetModuleTextProvider(nullptr);
}

TEST(CoreTime, Constants) {
  // Starts as non-zero so that the zeros expected for the minimum prove a write.
  TIMEDATE t{{1, 1}};
  EXPECT_EQ(NotesTimeConstant(TIMEDATE_MINIMUM, &t), NOERROR);
  EXPECT_EQ(t.Innards[0], 0u);
  EXPECT_EQ(t.Innards[1], 0u);
  EXPECT_EQ(NotesTimeConstant(TIMEDATE_MAXIMUM, &t), NOERROR);
  EXPECT_EQ(t.Innards[1], 0x00FFFFFFu);
  EXPECT_EQ(NotesTimeConstant(TIMEDATE_WILDCARD, &t), NOERROR);
  EXPECT_EQ(t.Innards[0], 0xFFFFFFFFu);
  EXPECT_EQ(NotesTimeConstant(9, &t), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesTimeConstant(0, nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
