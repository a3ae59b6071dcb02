// The renderer side of the HTML benchmarks: a record list rendered to an XHTML document in a file.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/context.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "session/lsxsessi.h"
#include "testkit/recordlist.h"

namespace benchkit {

inline double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Renders the records into the file at path; the seconds of the render, *bytes the bytes written (-1 on a failure).
inline double RenderOnce(LSXLsiSession* session, const std::vector<uint8_t>& records, const std::string& path,
                         long* bytes) {
  testkit::RecordList list(session, records);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  AcquireRenderContext(session, &owned, 0, "XHTML 1.0", "Generation=Document MoveStylesInline=No", 0, nullptr, &ri);
  std::vector<char> buffer(kRenderOutputSize, '\0');
  FILE* out = std::fopen(path.c_str(), "wb");
  const std::string start = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>";
  std::memcpy(buffer.data(), start.data(), start.size());
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data() + start.size();
  ri->settings.flush_size = 16384;
  ri->run.caller_file = out;
  ri->run.current_node = list.first();
  ri->run.end_node = list.last();
  const auto t0 = std::chrono::steady_clock::now();
  CollectPABNodes(ri, ri->run.current_node);
  const NotesStatus st = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
  std::fflush(out);
  const double s = Seconds(t0);
  *bytes = std::ftell(out);
  std::fclose(out);
  ri->run.caller_file = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(session, &owned);
  if (st != 0) *bytes = -1;
  return s;
}

}  // namespace benchkit
