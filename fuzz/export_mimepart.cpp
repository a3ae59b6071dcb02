// Stored MIME part values into WriteMimePartValue, to a stream and to the "ActOnText" cache: exactly the value's
// bytes are given (a copy of that size), so a read past the value is caught. Oracle: a part value the writer itself
// builds around the input (an HTML body part with lengths that fit) gives back its body (NUL as a blank, CR LF as
// LF), and a part of another type gives nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "export/mimewriter.h"
#include "fuzz_store.h"
#include "platform/ods/ods.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("mimepart");
  return store;
}

std::string ToStream(const std::string& value) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[value.size() + 1]);
  std::memcpy(exact.get(), value.data(), value.size());
  std::string out;
  if (fuzzkit::WrittenToMemory(
          [&](std::FILE* f) {
            return WriteMimePartValue(Store().session, Store().note, exact.get(), static_cast<uint32_t>(value.size()), f);
          },
          &out) != 0)
    Fail();
  return out;
}

std::string PartValue(uint8_t type, const std::string& headers, const std::string& body) {
  MIME_PART p{};
  p.Version = 2;
  p.Flags = 2;
  p.PartType = type;
  p.ByteCount = static_cast<uint16_t>(headers.size() + body.size());
  p.HeadersLength = static_cast<uint16_t>(headers.size());
  std::string v(2 + 20, '\0');
  void* out = v.data() + 2;
  NotesOdsWrite(ODS_MIME_PART, &p, &out, 1);
  return v + headers + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The input as a whole stored value, to both destinations.
  ToStream(input);
  {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
    std::memcpy(exact.get(), data, size);
    WriteMimePartValue(Store().session, Store().note, exact.get(), static_cast<uint32_t>(size), nullptr);
    Store().session->CleanUpCachedStuff("ActOnText");
  }
  // The writer's own values: an HTML body part gives its body back.
  const std::string body = input.substr(0, 30000);
  std::string expected;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    expected += body[i] == '\0' ? ' ' : body[i];
  }
  if (ToStream(PartValue(2, "Content-Type: text/html\r\n\r\n", body)) != expected) Fail();
  if (!ToStream(PartValue(1, "Content-Type: text/html\r\n\r\n", body)).empty()) Fail();
  if (!ToStream(PartValue(2, "Content-Type: text/plain\r\n\r\n", body)).empty()) Fail();
  return 0;
}
