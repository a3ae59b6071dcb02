// emhost: a host process for add-ins. It loads the add-ins notes.ini "HostAddins=" lists (as a host loads
// libzelto.so), then runs a script of note operations on one or several threads, so that the add-ins see the
// Extension Manager's events as they do in production. Each operation writes one line to standard output:
//   t<thread> <operation> <status>[ <what it found>]
// and the lines of one process never interleave.
//
// Usage: emhost [--image PATH] [--threads N] [--no-addins] SCRIPT   (SCRIPT "-" reads standard input)
//   --image PATH   the host's module name (ZELTO_PROCESS_IMAGE) the add-ins see
//   --threads N    runs the script on N threads at once, each with its own database, note and user
//
// Script: one operation per line; words are separated by blanks; "#" starts a comment.
//   create PATH [TITLE]        makes a database          db PATH...              opens the thread's database (the
//                                                                               rest of the line: blanks allowed)
//   new                        a new note                open ID [FLAGS]         NotesOpenNote
//   openunid UNID [FLAGS]      NotesOpenNoteByUnid (UNID: 32 hex digits as "unid" prints them)
//   openext ID FLAGS SINCE     NotesOpenNoteWithOptions
//   set NAME TEXT...           a text item               update [FLAGS]          NotesUpdateNote
//   updateext [FLAGS]          NotesUpdateNoteExtended   close                   closes the note
//   unid                       prints the note's UNID    sleep MS
//   user [NAME...]             the thread's effective user (none: back to notes.ini)
//   lock NAME MS               creates the named mutex asking to own it; waits MS when it existed
//   unlock NAME                releases and closes it
//   bump FILE MS               reads the number in FILE, sleeps MS, writes it back plus one
//   dieat POINT [N]            the process kills itself the Nth time (default 1) it reaches that store hook point
//                              (e.g. update:items-written)
//   text NAME                  prints the item's text (NotesItemToText, entries on lines of their own; "\" and line
//                              ends escaped as \\, \n and \r)
//   setnum NAME NUMBER         a number item             keep                    the next open leaves this note open
//   sethandle NAME             a number item holding the handle of the note kept last
//   stop                       asks the task to stop     addins / unload         loads / unloads the add-ins
//   image                      prints the module name and the process and thread ids
//   mutexes                    prints how many named mutexes the process created or opened so far
//   loop N ... end             repeats the lines between N times
// Numbers may be decimal or 0x hexadecimal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/em/em.h"
#include "platform/host.h"
#include "platform/kernel/kernel.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"

namespace {

std::mutex g_out;

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

uint32_t Number(const std::vector<std::string>& w, size_t i, uint32_t fallback = 0) {
  if (i >= w.size()) return fallback;
  return static_cast<uint32_t>(std::strtoul(w[i].c_str(), nullptr, 0));
}

std::string Rest(const std::vector<std::string>& w, size_t from) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) out += (i > from ? " " : "") + w[i];
  return out;
}

std::string UnidText(const UNIVERSALNOTEID& u) {
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
  return text;
}

bool ParseUnid(const std::string& text, UNIVERSALNOTEID* u) {
  if (text.size() != 32) return false;
  uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    const std::string part = text.substr(static_cast<size_t>(i) * 8, 8);
    char* end = nullptr;
    words[i] = static_cast<uint32_t>(std::strtoul(part.c_str(), &end, 16));
    if (end == nullptr || *end != '\0') return false;
  }
  u->File.Innards[1] = words[0];
  u->File.Innards[0] = words[1];
  u->Note.Innards[1] = words[2];
  u->Note.Innards[0] = words[3];
  return true;
}

const char* WaitName(KernelWaitResult r) {
  switch (r) {
    case kKernelWaitAcquired: return "acquired";
    case kKernelWaitTimeout: return "timeout";
    case kKernelWaitAbandoned: return "abandoned";
    default: return "failed";
  }
}

std::string g_dieAt;
std::atomic<uint32_t> g_dieCount{1};

void DieHook(const char* point, void*) {
  if (g_dieAt == point && g_dieCount.fetch_sub(1) == 1) ::kill(::getpid(), SIGKILL);
}

// What one thread of the script works on.
struct Worker {
  int index = 0;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::map<std::string, KERNELMUTEX> mutexes;

  void Say(const std::string& op, NotesStatus st, const std::string& extra = "") {
    Emit("t" + std::to_string(index) + " " + op + " " + std::to_string(st) + (extra.empty() ? "" : " " + extra));
  }

  std::string NoteFacts() {
    NOTEID id = 0;
    if (note != NULLHANDLE) NotesGetNoteHeader(note, kNoteFieldId, &id);
    return "note=" + std::to_string(note) + " id=" + std::to_string(id);
  }

  std::vector<NOTEHANDLE> kept;  // notes "keep" left open, closed at the end
  std::vector<char> textBuffer;  // the "text" operation's buffer

  void CloseNote() {
    if (note != NULLHANDLE) NotesCloseNote(note);
    note = NULLHANDLE;
  }

  void Finish() {
    CloseNote();
    for (NOTEHANDLE k : kept) NotesCloseNote(k);
    kept.clear();
    if (db != NULLHANDLE) NotesCloseDatabase(db);
    db = NULLHANDLE;
    for (auto& [name, m] : mutexes) KernelMutexClose(m);
    mutexes.clear();
    HostSetEffectiveUser(nullptr);
  }

  // Runs lines [from, to); false when the script is wrong.
  bool Run(const std::vector<std::vector<std::string>>& lines, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const std::vector<std::string>& w = lines[i];
      if (w.empty()) continue;
      if (w[0] == "loop") {
        // The matching "end".
        size_t depth = 1, j = i + 1;
        for (; j < to; ++j) {
          if (!lines[j].empty() && lines[j][0] == "loop") ++depth;
          if (!lines[j].empty() && lines[j][0] == "end" && --depth == 0) break;
        }
        if (j >= to) return false;
        for (uint32_t k = 0, n = Number(w, 1); k < n; ++k)
          if (!Run(lines, i + 1, j)) return false;
        i = j;
        continue;
      }
      if (!Step(w)) return false;
    }
    return true;
  }

  bool Step(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    if (op == "create") {
      Say(op, PlatformCreateDatabase(w.size() > 1 ? w[1].c_str() : "", w.size() > 2 ? Rest(w, 2).c_str() : "emhost",
                                     nullptr));
    } else if (op == "db") {
      if (db != NULLHANDLE) NotesCloseDatabase(db);
      db = NULLHANDLE;
      const NotesStatus st = NotesOpenDatabase(Rest(w, 1).c_str(), &db);
      Say(op, st, "db=" + std::to_string(db));
    } else if (op == "new") {
      CloseNote();
      const NotesStatus st = NotesCreateNote(db, &note);
      Say(op, st, NoteFacts());
    } else if (op == "open") {
      CloseNote();
      const NotesStatus st = NotesOpenNote(db, Number(w, 1), static_cast<WORD>(Number(w, 2)), &note);
      Say(op, st, NoteFacts());
    } else if (op == "openunid") {
      CloseNote();
      UNIVERSALNOTEID unid{};
      if (w.size() < 2 || !ParseUnid(w[1], &unid)) return false;
      const NotesStatus st = NotesOpenNoteByUnid(db, &unid, static_cast<WORD>(Number(w, 2)), &note);
      Say(op, st, NoteFacts());
    } else if (op == "openext") {
      CloseNote();
      TIMEDATE since{};
      const NotesStatus st = NotesOpenNoteWithOptions(db, Number(w, 1), Number(w, 2), Number(w, 3), &since, &note);
      Say(op, st, NoteFacts());
    } else if (op == "set") {
      if (w.size() < 2) return false;
      const std::string text = Rest(w, 2);
      Say(op, NotesSetItemText(note, w[1].c_str(), text.c_str(), static_cast<WORD>(text.size())));
    } else if (op == "update") {
      const NotesStatus st = NotesUpdateNote(note, static_cast<WORD>(Number(w, 1)));
      Say(op, st, NoteFacts());
    } else if (op == "updateext") {
      const NotesStatus st = NotesUpdateNoteExtended(note, Number(w, 1));
      Say(op, st, NoteFacts());
    } else if (op == "setnum") {
      if (w.size() < 3) return false;
      Say(op, NotesSetItemNumber(note, w[1].c_str(), std::strtod(w[2].c_str(), nullptr)));
    } else if (op == "sethandle") {
      if (w.size() < 2 || kept.empty()) return false;
      Say(op, NotesSetItemNumber(note, w[1].c_str(), static_cast<double>(kept.back())));
    } else if (op == "text") {
      if (w.size() < 2) return false;
      // One buffer for the thread's texts (the item's text needs no clearing: only what it writes is read).
      if (textBuffer.size() < 65000) textBuffer.resize(65000);
      NotesStatus st = NOERROR;
      if (note == NULLHANDLE) st = ERR_INVALID_HANDLE;
      else st = NotesGetItemInfo(note, w[1].c_str(), nullptr, nullptr, nullptr, nullptr);
      const WORD length =
          st == NOERROR ? NotesItemToText(note, w[1].c_str(), textBuffer.data(), static_cast<WORD>(65000), '\n') : 0;
      std::string escaped;
      escaped.reserve(length);
      for (WORD i = 0; i < length; ++i) {
        const char c = textBuffer[i];
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else escaped += c;
      }
      Say(op, st, escaped);
    } else if (op == "keep") {
      if (note == NULLHANDLE) return false;
      kept.push_back(note);
      Say(op, NOERROR, NoteFacts());
      note = NULLHANDLE;
    } else if (op == "close") {
      const NotesStatus st = note != NULLHANDLE ? NotesCloseNote(note) : ERR_INVALID_HANDLE;
      note = NULLHANDLE;
      Say(op, st);
    } else if (op == "unid") {
      ORIGINATORID oid{};
      const NotesStatus st = NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
      UNIVERSALNOTEID unid;
      std::memcpy(&unid, &oid, sizeof unid);
      Say(op, st, UnidText(unid));
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(Number(w, 1)));
      Say(op, NOERROR);
    } else if (op == "user") {
      const std::string name = Rest(w, 1);
      Say(op, HostSetEffectiveUser(name.empty() ? nullptr : name.c_str()));
    } else if (op == "lock") {
      if (w.size() < 2 || mutexes.count(w[1]) != 0) return false;
      KERNELMUTEX m = 0;
      BOOL created = 0;
      const auto start = std::chrono::steady_clock::now();
      NotesStatus st = KernelMutexCreate(w[1].c_str(), 1, &created, &m);
      std::string what = "failed";
      if (st == NOERROR) {
        mutexes[w[1]] = m;
        what = created ? "created" : WaitName(KernelMutexWait(m, Number(w, 2)));
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      Say(op, st, what + " ms=" + std::to_string(ms));
    } else if (op == "unlock") {
      if (w.size() < 2 || mutexes.count(w[1]) == 0) return false;
      const KERNELMUTEX m = mutexes[w[1]];
      mutexes.erase(w[1]);
      const NotesStatus released = KernelMutexRelease(m);
      const NotesStatus closed = KernelMutexClose(m);
      Say(op, released != NOERROR ? released : closed);
    } else if (op == "bump") {
      if (w.size() < 2) return false;
      char text[32] = {};
      const int in = ::open(w[1].c_str(), O_RDONLY | O_CLOEXEC);
      if (in >= 0) {
        if (::read(in, text, sizeof text - 1) < 0) text[0] = '\0';
        ::close(in);
      }
      const long value = std::strtol(text, nullptr, 10) + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(Number(w, 2)));
      const std::string next = std::to_string(value) + "\n";
      const int out = ::open(w[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool written = out >= 0 && ::write(out, next.data(), next.size()) == static_cast<ssize_t>(next.size());
      if (out >= 0) ::close(out);
      Say(op, written ? NOERROR : ERR_IO, std::to_string(value));
    } else if (op == "dieat") {
      if (w.size() < 2) return false;
      g_dieAt = w[1];
      g_dieCount = Number(w, 2, 1);
      PlatformSetStoreHook(DieHook, nullptr);
      Say(op, NOERROR);
    } else if (op == "stop") {
      HostRequestTaskStop(1);
      Say(op, NOERROR);
    } else if (op == "addins") {
      uint32_t loaded = 0;
      const NotesStatus st = HostLoadAddins(&loaded);
      Say(op, st, "loaded=" + std::to_string(loaded));
    } else if (op == "unload") {
      Say(op, HostUnloadAddins());
    } else if (op == "mutexes") {
      Say(op, NOERROR, "count=" + std::to_string(KernelMutexCreateCount()));
    } else if (op == "image") {
      char image[4096];
      KernelGetModuleFileName(image, sizeof image);
      Say(op, NOERROR,
          std::string(image) + " pid=" + std::to_string(KernelGetProcessId()) +
              " tid=" + std::to_string(KernelGetThreadId()));
    } else {
      return false;
    }
    return true;
  }
};

int Usage() {
  std::fprintf(stderr, "usage: emhost [--image PATH] [--threads N] [--no-addins] SCRIPT|-\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  bool addins = true;
  const char* scriptPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--image" && i + 1 < argc) ::setenv("ZELTO_PROCESS_IMAGE", argv[++i], 1);
    else if (arg == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (arg == "--no-addins") addins = false;
    else if (scriptPath == nullptr) scriptPath = argv[i];
    else return Usage();
  }
  if (scriptPath == nullptr || threads < 1 || threads > 256) return Usage();
  std::vector<std::vector<std::string>> lines;
  {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (std::strcmp(scriptPath, "-") != 0) {
      file.open(scriptPath);
      if (!file) {
        std::fprintf(stderr, "emhost: cannot read %s\n", scriptPath);
        return 2;
      }
      in = &file;
    }
    for (std::string line; std::getline(*in, line);) lines.push_back(Words(line));
  }
  if (addins) {
    uint32_t loaded = 0;
    const NotesStatus st = HostLoadAddins(&loaded);
    Emit("host addins " + std::to_string(st) + " loaded=" + std::to_string(loaded));
  }
  std::vector<Worker> workers(static_cast<size_t>(threads));
  std::vector<int> ok(static_cast<size_t>(threads), 1);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    workers[static_cast<size_t>(t)].index = t;
    running.emplace_back([&, t] {
      Worker& w = workers[static_cast<size_t>(t)];
      ok[static_cast<size_t>(t)] = w.Run(lines, 0, lines.size()) ? 1 : 0;
      w.Finish();
    });
  }
  for (auto& t : running) t.join();
  HostUnloadAddins();
  for (int t = 0; t < threads; ++t)
    if (!ok[static_cast<size_t>(t)]) {
      std::fprintf(stderr, "emhost: thread %d stopped at a line it does not understand\n", t);
      return 1;
    }
  return 0;
}
