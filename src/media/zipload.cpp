// The archive library is loaded when the first archive is opened or written, not when a program starts. The
// archive functions the zip storage calls are defined here (hidden inside the library) and call the loaded
// library's own. When the library cannot be loaded, no archive opens (the storage reports the file as unreadable or
// unwritable) and every other call reports an internal error.
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "platform/kernel/loadlib.h"

namespace {

// The one list behind both the pointer table and the name table below, so the two cannot drift
// apart in content or order. A function added here also needs a ZELTO_ZIP_FORWARD line with its
// exact signature further down; a forward whose name is not in this list does not compile, because
// its body looks the name up as a member of ZipFunctions.
#define ZELTO_ZIP_FUNCTIONS(X)                                                                                     \
  X(unzOpen2_64) X(unzClose) X(unzGoToFirstFile) X(unzGoToNextFile) X(unzLocateFile) X(unzGetFilePos64)           \
  X(unzGoToFilePos64) X(unzGetCurrentFileInfo64) X(unzOpenCurrentFile) X(unzReadCurrentFile)                      \
  X(unzCloseCurrentFile) X(zipOpen2_64) X(zipOpenNewFileInZip4_64) X(zipWriteInFileInZip) X(zipCloseFileInZip)     \
  X(zipCloseFileInZipRaw64) X(zipClose)
// Each member bears the name of the function it points to, which is what lets the forwarding macro
// write lib->name for any of them.
struct ZipFunctions {
  ZELTO_ZIP_FUNCTIONS(ZELTO_LOADED_POINTER)
};

// Gives the table of loaded functions, or null when loading failed, so a caller must test the
// result before using it. The load happens inside the first call from any forwarder; later calls
// only return the kept pointer.
const ZipFunctions* Library() {
  // Expanded from the same list as the struct, so position i here and member i there belong to the
  // same function: counting from 0, both have unzOpen2_64 at 0 and zipOpen2_64 at 11.
  static const char* const names[] = {ZELTO_ZIP_FUNCTIONS(ZELTO_LOADED_NAME)};
  // A function-local static is initialised once, and threads arriving meanwhile wait for it, so no
  // lock is needed here. A null result is kept as well: after a failed load there is no second try
  // in this process.
  static const ZipFunctions* loaded = zelto_platform::LoadFunctions<ZipFunctions>(ZELTO_MINIZIP_SONAME, names);
  return loaded;
}

}  // namespace

// Each function: the loaded one's answer, or `failure` when the library is missing.
#define ZELTO_ZIP_FORWARD(result, name, params, args, failure)             \
  __attribute__((visibility("hidden"))) result ZEXPORT name params {       \
    const ZipFunctions* lib = Library();                                   \
    return lib != nullptr ? lib->name args : failure;                      \
  }

extern "C" {
// The parameter and argument lists are each wrapped in parentheses so that their commas do not
// split the macro's arguments; the second must repeat the first's names in the same order. The two
// open functions fail with nullptr, which ZipOpenReader and ZipCreate turn into -1.
ZELTO_ZIP_FORWARD(unzFile, unzOpen2_64, (const void* path, zlib_filefunc64_def* io), (path, io), nullptr)
ZELTO_ZIP_FORWARD(int, unzClose, (unzFile file), (file), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzGoToFirstFile, (unzFile file), (file), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzGoToNextFile, (unzFile file), (file), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzLocateFile, (unzFile file, const char* name, int caseSensitivity),
                  (file, name, caseSensitivity), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzGetFilePos64, (unzFile file, unz64_file_pos* pos), (file, pos), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzGoToFilePos64, (unzFile file, const unz64_file_pos* pos), (file, pos), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzGetCurrentFileInfo64,
                  (unzFile file, unz_file_info64* info, char* name, uLong nameSize, void* extra, uLong extraSize,
                   char* comment, uLong commentSize),
                  (file, info, name, nameSize, extra, extraSize, comment, commentSize), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzOpenCurrentFile, (unzFile file), (file), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzReadCurrentFile, (unzFile file, voidp buffer, unsigned length), (file, buffer, length),
                  UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, unzCloseCurrentFile, (unzFile file), (file), UNZ_INTERNALERROR)
ZELTO_ZIP_FORWARD(zipFile, zipOpen2_64,
                  (const void* path, int append, zipcharpc* comment, zlib_filefunc64_def* io),
                  (path, append, comment, io), nullptr)
ZELTO_ZIP_FORWARD(int, zipOpenNewFileInZip4_64,
                  (zipFile file, const char* name, const zip_fileinfo* info, const void* localExtra,
                   uInt localExtraSize, const void* globalExtra, uInt globalExtraSize, const char* comment,
                   int method, int level, int raw, int windowBits, int memLevel, int strategy, const char* password,
                   uLong crcForCrypting, uLong versionMadeBy, uLong flagBase, int zip64),
                  (file, name, info, localExtra, localExtraSize, globalExtra, globalExtraSize, comment, method,
                   level, raw, windowBits, memLevel, strategy, password, crcForCrypting, versionMadeBy, flagBase,
                   zip64),
                  ZIP_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, zipWriteInFileInZip, (zipFile file, const void* buffer, unsigned length),
                  (file, buffer, length), ZIP_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, zipCloseFileInZip, (zipFile file), (file), ZIP_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, zipCloseFileInZipRaw64, (zipFile file, ZPOS64_T size, uLong crc), (file, size, crc),
                  ZIP_INTERNALERROR)
ZELTO_ZIP_FORWARD(int, zipClose, (zipFile file, const char* comment), (file, comment), ZIP_INTERNALERROR)
}  // extern "C"
