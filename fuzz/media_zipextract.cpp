// Zip extraction of outside bytes: ZipLoadFromBuffer, ZipOpenReader, ZipListEntries, ZipExtractAll into a folder
// inside a scratch folder, with an extraction cap of 4 MB (notes.ini ZipMaxExtractBytes). The folder holds files
// before: two of its own, and about half of the plain names the archive lists (picked by the name's hash), each with
// bytes of its own.
// Oracle: an extraction that answers 0 wrote exactly the listed files below the folder, each equal to what
// ZipReadEntry reads for that entry (read again from a fresh reader), and left every other file that was there as
// it was; one that answers non-zero left the folder exactly as it was (every file's bytes, no file or folder
// added); nothing ever appears outside the folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

std::string Slashed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// The same for the same name on every build (FNV-1a).
uint32_t Hash(const std::string& text) {
  uint32_t h = 2166136261u;
  for (const char c : text) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// A name the folder can hold before the extraction: relative, short, of plain components.
bool Plain(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '/' || name.back() == '/') return false;
  size_t from = 0;
  while (from <= name.size()) {
    size_t end = name.find('/', from);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(from, end - from);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
    from = end + 1;
  }
  return true;
}

// Writes the file `name` below folder (making its folders, noted in made); false when a component is taken.
bool Put(const std::string& folder, const std::string& name, const std::string& bytes, std::set<std::string>* made) {
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
    const std::string dir = folder + "/" + name.substr(0, at);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) return false;
    made->insert(name.substr(0, at));
  }
  const std::string path = folder + "/" + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) Fail();
  return true;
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

  // the files there before
  std::map<std::string, std::string> held;
  std::set<std::string> heldFolders;
  for (const char* own : {"untouched.txt", "own/untouched"})
    if (Put(folder, own, std::string("before: ") + own, &heldFolders)) held[own] = std::string("before: ") + own;
  {
    zipstorage list(nullptr);
    if (ZipLoadFromBuffer(&list, data, static_cast<uint32_t>(size)) != 0) Fail();
    if (ZipOpenReader(&list) == 0)
      for (zipentry_info* e = ZipListEntries(&list); e != nullptr; e = e->next) {
        const std::string name = Slashed(e->name);
        if (!Plain(name) || held.count(name) != 0 || (Hash(name) & 1) != 0) continue;
        const std::string bytes = "before: " + name + " " + std::to_string(name.size());
        if (Put(folder, name, bytes, &heldFolders)) held[name] = bytes;
      }
  }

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
    // as it was: the same files with the same bytes, no folder added (temporary files would be listed too)
    if (inside != held || insideFolders != heldFolders.size()) Fail();
    return 0;
  }
  // each listed file, read by a fresh reader, equals what was written
  zipstorage again(nullptr);
  if (ZipLoadFromBuffer(&again, data, static_cast<uint32_t>(size)) != 0 || ZipOpenReader(&again) != 0) Fail();
  std::set<std::string> listed;
  for (zipentry_info* e = ZipListEntries(&again); e != nullptr; e = e->next) {
    const std::string name = Slashed(e->name);
    if (name.back() == '/') continue;
    if (ZipReadEntry(&again, e, 0) != 0) Fail();
    const auto it = inside.find(name);
    if (it == inside.end()) Fail();
    listed.insert(name);
    // a later entry of the same name overwrites an earlier one
    bool later = false;
    for (zipentry_info* f = e->next; f != nullptr && !later; f = f->next) later = Slashed(f->name) == name;
    if (!later && it->second != std::string(reinterpret_cast<char*>(e->data), e->length)) Fail();
    ReleaseZipEntryData(e);
  }
  // the files that were there and are not the archive's keep their bytes; nothing else is there
  for (const auto& [name, bytes] : held) {
    const auto it = inside.find(name);
    if (it == inside.end() || (listed.count(name) == 0 && it->second != bytes)) Fail();
  }
  for (const auto& [name, bytes] : inside)
    if (listed.count(name) == 0 && held.count(name) == 0) Fail();
  return 0;
}
