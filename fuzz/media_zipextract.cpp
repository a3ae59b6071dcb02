// Zip extraction of outside bytes: ZipLoadFromBuffer, ZipOpenReader, ZipListEntries, ZipExtractAll into an empty
// folder inside a scratch folder, with an extraction cap of 4 MB (notes.ini ZipMaxExtractBytes).
// Oracle: an extraction that answers 0 wrote exactly the listed files below the folder, each equal to what
// ZipReadEntry reads for that entry (read again from a fresh reader); one that answers non-zero left the folder
// empty; nothing ever appears outside the folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "media/zipstorage.h"
#include "platform/api.h"
#include "testkit/scratchdir.h"

namespace {

// The line of the failed check on stderr, then abort.
[[noreturn]] void FailAt(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Fail() FailAt(__LINE__)

// Every file below path (relative names) with its bytes; folders are walked, not listed.
void Walk(const std::string& path, const std::string& prefix, std::map<std::string, std::string>* files,
          size_t* folders) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = path + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++*folders;
      Walk(full, prefix + name + "/", files, folders);
    } else {
      std::string bytes;
      if (FILE* f = std::fopen(full.c_str(), "rb")) {
        char piece[65536];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.append(piece, n);
        std::fclose(f);
      }
      (*files)[prefix + name] = bytes;
    }
  }
  ::closedir(d);
}

void Remove(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) Fail();
}

struct Scratch {
  testkit::ScratchDir dir{"fuzz-zipextract"};
  Scratch() { NotesIniSetText("ZipMaxExtractBytes", "4194304"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static Scratch scratch;
  const std::string outer = scratch.dir.dir + "/run";
  const std::string folder = outer + "/in";
  Remove(outer);
  if (::mkdir(outer.c_str(), 0755) != 0 || ::mkdir(folder.c_str(), 0755) != 0) Fail();

  zipstorage zip(nullptr);
  if (ZipLoadFromBuffer(&zip, data, static_cast<uint32_t>(size)) != 0) Fail();
  const bool opened = ZipOpenReader(&zip) == 0;
  if (opened) ZipListEntries(&zip);
  const int status = ZipExtractAll(&zip, 0, (folder + "/").c_str());
  if (!opened && status == 0) Fail();

  // nothing beside the folder
  if (DIR* d = ::opendir(outer.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && std::strcmp(e->d_name, "in") != 0)
        Fail();
    ::closedir(d);
  }
  std::map<std::string, std::string> inside;
  size_t insideFolders = 0;
  Walk(folder, "", &inside, &insideFolders);
  if (status != 0) {
    if (!inside.empty() || insideFolders != 0) Fail();
    return 0;
  }
  // each listed file, read by a fresh reader, equals what was written
  zipstorage again(nullptr);
  if (ZipLoadFromBuffer(&again, data, static_cast<uint32_t>(size)) != 0 || ZipOpenReader(&again) != 0) Fail();
  size_t files = 0;
  for (zipentry_info* e = ZipListEntries(&again); e != nullptr; e = e->next) {
    std::string name = e->name;
    for (char& c : name)
      if (c == '\\') c = '/';
    if (name.back() == '/') continue;
    if (ZipReadEntry(&again, e, 0) != 0) Fail();
    const auto it = inside.find(name);
    if (it == inside.end()) Fail();
    ++files;
    // a later entry of the same name overwrites an earlier one
    bool later = false;
    for (zipentry_info* f = e->next; f != nullptr && !later; f = f->next) {
      std::string other = f->name;
      for (char& c : other)
        if (c == '\\') c = '/';
      later = other == name;
    }
    if (!later && it->second != std::string(reinterpret_cast<char*>(e->data), e->length)) Fail();
    ReleaseZipEntryData(e);
  }
  if (inside.size() > files) Fail();
  return 0;
}
