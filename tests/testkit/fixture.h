// The test fixture every test builds on: a temporary data directory with its notes.ini (ZELTO_INI points at it;
// StoreDurability=normal, so that saves do not wait for the disk),
// the platform log and the host's status messages captured in memory, and the platform and pool test hooks reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/lsxsessi.h"

namespace testkit {

class ZeltoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The temporary data directory (absolute, no trailing slash) and its notes.ini.
  const std::string& DataDir() const { return data_dir_; }
  const std::string& IniPath() const { return ini_path_; }
  // A path inside the data directory.
  std::string PathIn(const std::string& name) const { return data_dir_ + "/" + name; }
  // Writes the bytes to a file of that name in the data directory; its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;
  // The bytes of a file ("" when it cannot be read).
  static std::string ReadFile(const std::string& path);

  // Sets or replaces one notes.ini setting (written through the platform, so it takes effect at once).
  void SetIni(const std::string& name, const std::string& value);
  void SetIni(const std::string& name, long value) { SetIni(name, std::to_string(value)); }
  // Sets notes.ini "DrovantixDebug" and the library's DebugLevel together.
  void SetDebugLevel(uint16_t level);

  // Captured log lines (each with its status text appended, without the date and time) and host messages.
  const std::vector<std::string>& LogLines() const { return log_lines_; }
  const std::vector<std::string>& Messages() const { return messages_; }
  void ClearCaptures();
  // Number of captured log lines that contain the text / start with the text.
  size_t CountLogContaining(const std::string& text) const;
  size_t CountLogStartingWith(const std::string& text) const;
  bool LogHas(const std::string& line) const;  // an exact line
  // What the log file in the data directory holds now.
  std::string LogFileText() const;

  // The answer the host's message routine gives (default 0). Setting hasRoutine false removes the routine.
  void SetMessageAnswer(uint16_t answer) { message_answer_ = answer; }
  void SetHasMessageRoutine(bool has);

  // A session made in this test's data directory.
  std::unique_ptr<LSXLsiSession> NewSession() { return std::make_unique<LSXLsiSession>(); }

 private:
  static void LogSink(const char* line, void* context);
  static uint16_t MessageRoutine(const char* text, uint16_t kind);

  std::string data_dir_;
  std::string ini_path_;
  std::vector<std::string> log_lines_;
  std::vector<std::string> messages_;
  uint16_t message_answer_ = 0;
};

}  // namespace testkit
