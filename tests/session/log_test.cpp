// Debug level, log helpers, the host's message routine and directory creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/log.h"
#include "testkit/fixture.h"

namespace {

using LogTest = testkit::ZeltoTest;

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(LogTest, DebugLevelComesFromNotesIniAndGatesTraces) {
  EXPECT_EQ(GetDebugLevel(), 0);
  SetIni("DrovantixDebug", 3);
  EXPECT_EQ(DebugLevel, 0);  // only an entry point sets it
  EXPECT_EQ(RefreshDebugLevel(), 3);
  EXPECT_EQ(DebugLevel, 3);
  struct Case {
    uint16_t above;
    bool written;
  };
  for (const Case c : {Case{0, true}, Case{2, true}, Case{3, false}, Case{4, false}}) {
    ClearCaptures();
    LogTraceAbove(c.above, "trace %d", c.above);
    EXPECT_EQ(LogLines().size(), c.written ? 1u : 0u) << c.above;
  }
  SetIni("DrovantixDebug", 70000);  // read as 16 bits
  EXPECT_EQ(GetDebugLevel(), static_cast<uint16_t>(70000));
  // Changed by another program (the file replaced): seen within a second.
  std::string ini = ReadFile(IniPath());
  const size_t at = ini.find("70000");
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, 5, "5");
  WriteFile("notes.ini.new", ini);
  ASSERT_EQ(std::rename(PathIn("notes.ini.new").c_str(), IniPath().c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(GetDebugLevel(), 5);
}

TEST_F(LogTest, LogLineAndReport) {
  LogLine(0, "VEXIL: plain %s", "line");
  LogLine(263, "VEXIL: with %s", "status");
  SetMessageAnswer(9);
  LogAndReport(0, "Vexil: shown %d", 1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"VEXIL: plain line", "VEXIL: with status: Insufficient memory",
                                                  "Vexil: shown 1"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Vexil: shown 1"}));
}

// A line names its status once, with words that are true: whether the format adds the status's text itself or not,
// the line ends with it once; the cut record (265) is named, and a status without a text never says "Unknown error".
TEST_F(LogTest, LogLineNamesTheStatusOnce) {
  const struct {
    NotesStatus status;
    const char* given;  // what the format itself ends with
    const char* line;
  } cases[] = {
      {ERR_BAD_DATA, "", "VEXIL: doc left out: Damaged data"},
      {ERR_BAD_DATA, ": Damaged data", "VEXIL: doc left out: Damaged data"},
      {ERR_NOTE_NOT_FOUND, ": Note not found", "VEXIL: doc left out: Note not found"},
      {265, "", "VEXIL: doc left out: A rich text record of 64 KB or more"},
      {265, ": A rich text record of 64 KB or more", "VEXIL: doc left out: A rich text record of 64 KB or more"},
      {0x3FFE, "", "VEXIL: doc left out: status 16382"},
      {0, ": Damaged data", "VEXIL: doc left out: Damaged data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ClearCaptures();
    LogLine(c.status, "VEXIL: %s left out%s", "doc", c.given);
    EXPECT_EQ(LogLines(), std::vector<std::string>{c.line});
  }
}

TEST_F(LogTest, ReportHostMessageAnswersWithTheRoutine) {
  SetMessageAnswer(42);
  EXPECT_EQ(ReportHostMessage("hello"), 42);
  EXPECT_EQ(ReportHostMessage(nullptr), 0);
  SetHasMessageRoutine(false);
  EXPECT_EQ(ReportHostMessage("nobody listens"), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"hello"}));
}

TEST_F(LogTest, MakeDirectoryPathCreatesEveryMissingLevel) {
  ASSERT_EQ(::mkdir(PathIn("out").c_str(), 0755), 0);
  // backslashes separate levels too
  std::string path = DataDir() + "\\out\\a\\b";
  EXPECT_EQ(MakeDirectoryPath(path.c_str()), 1);
  EXPECT_TRUE(IsDir(PathIn("out/a/b")));
  EXPECT_EQ(MakeDirectoryPath(PathIn("out/a/b/").c_str()), 1);  // exists
  EXPECT_EQ(MakeDirectoryPath(PathIn("x//y").c_str()), 1);
  EXPECT_TRUE(IsDir(PathIn("x/y")));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LogTest, MakeDirectoryPathFailuresAreLogged) {
  std::string tooLong = DataDir() + "/" + std::string(300, 'd') + "/e";
  EXPECT_EQ(MakeDirectoryPath(tooLong.c_str()), 0);
  EXPECT_TRUE(LogHas("Failed to create directory '" + tooLong + "' as it exceeded length allowed"));

  std::ofstream(PathIn("file")) << "in the way";
  ClearCaptures();
  EXPECT_EQ(MakeDirectoryPath(PathIn("file/sub/dir").c_str()), 0);
  EXPECT_TRUE(LogHas("Failed to create directory '" + PathIn("file") + "' with error code -1"));
  EXPECT_EQ(MakeDirectoryPath(nullptr), 0);
  EXPECT_EQ(MakeDirectoryPath(""), 0);
}

}  // namespace
