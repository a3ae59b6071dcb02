// What the row-export tests share: the fixture with its session, text in LMBCS, note UNIDs, and the runners of
// the standard consumers (Debian's python3 with a script, xmllint).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "editing/alterinfo.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/itemtext.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"

extern std::string g_row_fault_column;

namespace rowtest {

inline std::string Lmbcs(LSXLsiSession* session, const std::string& utf8) {
  std::string buffer(utf8.size() * 3 + 16, '\0');
  const uint16_t n = TranslateToLMBCS(session, utf8.c_str(), static_cast<uint16_t>(utf8.size()), buffer.data(),
                                      static_cast<uint16_t>(buffer.size()), 171);
  buffer.resize(n);
  return buffer;
}

inline std::string UnidOf(NOTEHANDLE h) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid);
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  return text;
}

// The UNID of a note of the database, by its id.
inline std::string UnidOf(testkit::TestDb& db, NOTEID id) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
  const std::string unid = UnidOf(note);
  NotesCloseNote(note);
  return unid;
}

class RowTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    UserInterruptHook = nullptr;
    g_row_fault_column.clear();
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }

  // Runs a Python check; its output ("OK" when every value came back).
  std::string RunPython(const std::string& script, const std::string& arg) {
    const std::string path = WriteFile("check_" + std::to_string(++scripts_) + ".py", script);
    std::string out;
    if (FILE* p = testkit::Popen(("/usr/bin/python3 " + path + " '" + arg + "' 2>&1").c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::string RunTool(const std::string& command) {
    std::string out;
    if (FILE* p = testkit::Popen((command + " 2>&1").c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
  int scripts_ = 0;
};

}  // namespace rowtest
