/*
 * Gives each test its own data directory and settings file, and routes the host's log lines and
 * messages into vectors of the fixture. SetUp must write the settings before it has the host
 * reload them, and installs the callbacks after that. The log callback gets the fixture through
 * its context pointer, while the message callback finds it through a file-level pointer. TearDown
 * detaches both before the fixture goes away, then deletes the directory.
 */
#include "testkit/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host.h"
#include "session/log.h"
#include "session/pool.h"

namespace testkit {
namespace {
// Set from SetUp to TearDown and null otherwise, so only one fixture can be active at a time.
ZeltoTest* g_current = nullptr;
}

void ZeltoTest::SetUp() {
  std::string base = "/tmp";
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') base = tmp;
  std::string tmpl = base + "/zelto-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  ASSERT_NE(::mkdtemp(buffer.data()), nullptr) << "cannot make a temporary data directory under " << base;
  data_dir_ = std::filesystem::canonical(buffer.data()).string();
  ini_path_ = data_dir_ + "/notes.ini";
  {
    // The enclosing block closes the stream, so the text is on file before NotesIniReload runs.
    std::ofstream ini(ini_path_);
    // Saves of the tests need not wait for the disk; the tests of durability itself set "full" or remove it.
    ini << "[Notes]\nDirectory=" << data_dir_ << "\nStoreDurability=normal\n";
    // the platform's built-in image import filters
    ini << "EDITIMP1=GIF Image,0,_IGIF,,.GIF\nEDITIMP2=JPEG Image,0,_IJPEG,,.JPG,.JPEG\n"
           "EDITIMP4=PNG Image,0,_IPNG,,.PNG\nEDITIMP5=BMP Image,0,_IBMP,,.BMP\n";
  }
  ::setenv("ZELTO_INI", ini_path_.c_str(), 1);
  HostSetIniPath(nullptr);
  NotesIniReload();
  g_current = this;
  HostSetLogSink(&ZeltoTest::LogSink, this);
  HostSetMessageRoutine(&ZeltoTest::MessageRoutine);
  HostSetLogEcho(-1);
  HostFailNextAllocations(0);
  PoolFailNextHeapAllocations(0);
  DebugLevel = 0;
}

void ZeltoTest::TearDown() {
  HostSetLogSink(nullptr, nullptr);
  HostSetMessageRoutine(nullptr);
  HostFailNextAllocations(0);
  PoolFailNextHeapAllocations(0);
  DebugLevel = 0;
  g_current = nullptr;
  ::unsetenv("ZELTO_INI");
  HostSetIniPath(nullptr);
  // Still empty when SetUp stopped at mkdtemp, as TearDown runs even then.
  if (!data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

void ZeltoTest::SetIni(const std::string& name, const std::string& value) {
  // A failed assertion leaves only this function; the caller carries on.
  ASSERT_EQ(NotesIniSetText(name.c_str(), value.c_str()), NOERROR) << name;
}

void ZeltoTest::SetDebugLevel(uint16_t level) {
  SetIni("DrovantixDebug", static_cast<long>(level));
  DebugLevel = level;
}

void ZeltoTest::ClearCaptures() {
  log_lines_.clear();
  messages_.clear();
}

size_t ZeltoTest::CountLogContaining(const std::string& text) const {
  size_t n = 0;
  // A line counts once, however often it holds the text.
  for (const auto& l : log_lines_) n += l.find(text) != std::string::npos;
  return n;
}

size_t ZeltoTest::CountLogStartingWith(const std::string& text) const {
  size_t n = 0;
  // Searching backwards from position 0 can match only there: "ab" is found in "abc" but not in
  // "cab".
  for (const auto& l : log_lines_) n += l.rfind(text, 0) == 0;
  return n;
}

bool ZeltoTest::LogHas(const std::string& line) const {
  for (const auto& l : log_lines_) {
    if (l == line) return true;
  }
  return false;
}

std::string ZeltoTest::LogFileText() const {
  char path[1024];
  if (HostGetLogPath(path, sizeof path) == 0) return std::string();
  return ReadFile(path);
}

std::string ZeltoTest::WriteFile(const std::string& name, const std::string& bytes) const {
  std::string path = PathIn(name);
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ZeltoTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ZeltoTest::SetHasMessageRoutine(bool has) {
  HostSetMessageRoutine(has ? &ZeltoTest::MessageRoutine : nullptr);
}

void ZeltoTest::LogSink(const char* line, void* context) {
  static_cast<ZeltoTest*>(context)->log_lines_.emplace_back(line);
}

uint16_t ZeltoTest::MessageRoutine(const char* text, uint16_t kind) {
  if (g_current == nullptr) return 0;
  g_current->messages_.emplace_back(text);
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(kind, 6) << "host messages are shown with kind 6";
  return g_current->message_answer_;
}

}  // namespace testkit
