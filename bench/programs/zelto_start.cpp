// The least a user's program does: links libzelto.so, opens a session (the library's exported session class) and
// exits. Built against the installed headers' folders only; the start-up benchmark times it as a whole process.
#include <cstdio>

#include "session/lsxsessi.h"

int main() {
  LSXLsiSession session;
  std::printf("session %.1f\n", session.version);
  return 0;
}
