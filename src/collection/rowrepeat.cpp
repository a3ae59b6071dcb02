// Row exports: the repeat modes. A document yields one row, or one row per chunk instance of a rich-text field,
// per entry of its first columns' values, per attachment (and per rich-text field written to its own file), or per
// response. Every row opens its own object (JSON) or element (XML) with the document's header, so that several
// rows of one document stay well formed; a document that yields no row writes nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/rowexport.h"
#include "collection/rowrun.h"
#include "export/outfile.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/property.h"
#include "session/stagedfile.h"

void FinishRowStart(RowRun& r);  // rowvalues.cpp

namespace {

// Text between LMBCS and UTF-8 (direction kTranslateToNative or kTranslateFromNative), piece by piece.
std::string NativeText(const std::string& text, uint16_t direction) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size() - at, 16000));
    std::string piece(static_cast<size_t>(n) * 3 + 8, '\0');
    uint16_t written = static_cast<uint16_t>(piece.size());
    if (NotesTranslateText(direction, text.data() + at, n, piece.data(), &written) != NOERROR) return text;
    out.append(piece.data(), written);
    at += n;
  }
  return out;
}

// The stored names of the note's "$FILE" items, in order.
std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus s = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length); s == NOERROR;
       s = NotesGetNextItemInfo(note, item, "$FILE", &item, &type, &value, &length)) {
    std::string name;
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (p != nullptr && type == TYPE_OBJECT && length >= 2 + sizeof(FILEOBJECT)) {
      const uint8_t* fo = p + value.block + 2;
      uint16_t n = 0;
      std::memcpy(&n, fo + 6, 2);
      if (2 + sizeof(FILEOBJECT) + n <= length) name.assign(reinterpret_cast<const char*>(fo + sizeof(FILEOBJECT)), n);
    }
    NotesUnlockHandle(value.pool);
    names.push_back(name);
    if (names.size() >= 65535) break;
  }
  return names;
}

// The "$FILE" item of the n-th attachment (from 0).
bool AttachmentItem(NOTEHANDLE note, size_t index, NotesBlockRef* found) {
  NotesBlockRef item{};
  size_t i = 0;
  for (NotesStatus s = NotesGetItemInfo(note, "$FILE", &item, nullptr, nullptr, nullptr); s == NOERROR;
       s = NotesGetNextItemInfo(note, item, "$FILE", &item, nullptr, nullptr, nullptr), ++i) {
    if (i == index) {
      *found = item;
      return true;
    }
  }
  return false;
}

}  // namespace

void RowRun::EndRepeat() {
  repeat_chunk_now = nullptr;
  if (repeat_item != nullptr) {
    delete repeat_item;
    repeat_item = nullptr;
  }
  if (column_item != nullptr) {
    delete column_item;
    column_item = nullptr;
  }
}

void RowRun::CollectItemRepeat() {
  repeat_lists.assign(repeat_items, RepeatList{});
  longest_list = 0;
  for (size_t i = 0; i < repeat_items && i < sets.main.size(); ++i) {
    exportcolumn_info& c = sets.main[i];
    std::string value;
    NotesItemType type = 0;
    if (!c.name.empty() && NotesGetItemInfo(note, c.name.c_str(), nullptr, &type, nullptr, nullptr) == NOERROR) {
      std::string text(65342, '\0');
      text.resize(NotesItemToText(note, c.name.c_str(), text.data(), 65342, ';'));
      value = type == TYPE_TEXT || type == TYPE_TEXT_LIST ? ToOutputHtml(text.data(), text.size())
                                                          : ToOutput(text.data(), text.size(), true);
    }
    RepeatList& l = repeat_lists[i];
    size_t from = 0;
    while (from <= value.size() && !value.empty()) {
      size_t semi = value.find(';', from);
      if (semi == std::string::npos) semi = value.size();
      if (semi > from) l.entries.push_back(value.substr(from, std::min<size_t>(semi - from, 127)));
      from = semi + 1;
    }
    if (value.empty() && (repeat_at_least_once || include_responses)) l.entries.emplace_back();
    longest_list = std::max<int32_t>(longest_list, static_cast<int32_t>(l.entries.size()));
  }
}

void RowRun::SetUpRepeat() {
  row_count = 0;
  row_index = 0;
  EndRepeat();
  if (repeat_chunk) {
    try {
      std::unique_ptr<ZeltoRTItem> item(new ZeltoRTItem(session));
      const int fault = g_collection_render_fault != nullptr ? g_collection_render_fault(started) : 0;
      const NotesStatus connected = fault == 2 ? ERR_MEMORY : item->ConnectBackend(note, repeat_body.c_str(), 0);
      NotesItemType type = 0;
      const bool present = NotesGetItemInfo(note, repeat_body.c_str(), nullptr, &type, nullptr, nullptr) == NOERROR;
      if (connected != NOERROR) {
        // A field that is there but cannot be taken up (rich text or MIME that cannot be read, a value with no
        // text) yields no rows: the document is left out, and said so (a missing field yields no rows and is no
        // fault).
        if (present) LeaveOut("the " + repeat_body + " field", connected);
      } else if (present && item->connected && item->state != nullptr) {
        if (item->default_chunk != nullptr) item->default_chunk->ConvertBitmaps("");
        // Chunks counted in a field read only in part would be counted short (none at all, most often): a field
        // that cannot be read whole yields no rows, and the document is left out, in its own name.
        item->RecordsAsLoaded();
        const NotesStatus loaded = item->state->loaded == nullptr ? ERR_MEMORY : item->state->loaded->load_status;
        if (loaded != NOERROR) {
          LeaveOut("the " + repeat_body + " field", loaded);
        } else {
          std::string counted = chunk_definition;
          const size_t star = counted.rfind('*');
          if (star != std::string::npos) counted.erase(star);
          while (!counted.empty() && counted.back() == ' ') counted.pop_back();
          row_count = item->default_chunk != nullptr ? item->default_chunk->GetCount(counted.c_str()) : 0;
        }
      }
      if (row_count < 1) row_count = 0;
      else repeat_item = item.release();
    } catch (...) {
      row_count = 0;
      ReportFault(0, repeat_body);
    }
  } else if (repeat_attachments) {
    attachment_names = AttachmentNames(note);
    attachment_count = static_cast<int32_t>(attachment_names.size());
    exported_count = 0;
    for (exportcolumn_info& c : sets.main) {
      if ((c.flags & kColRichText) == 0) continue;
      c.flags &= ~kColExported;
      try {
        ZeltoRTItem item(session);
        if (const NotesStatus connected = item.ConnectBackend(note, c.name.c_str(), 0); connected != NOERROR) {
          // A field that is there but cannot be taken up (a value with no text) has no file: said so.
          if (NotesGetItemInfo(note, c.name.c_str(), nullptr, nullptr, nullptr, nullptr) == NOERROR)
            LeaveOut("the " + c.name + " field", connected);
          continue;
        }
        bool counts = true;
        if (skip_attachment_only_fields) {
          ZeltoRTItem probe(session);
          NOTEHANDLE second = NULLHANDLE;
          NOTEID id = 0;
          NotesGetNoteHeader(note, kNoteFieldId, &id);
          if (NotesOpenNoteWithOptions(database, id, kOpenRawMime, 0, nullptr, &second) == NOERROR) {
            if (probe.ConnectBackend(second, c.name.c_str(), 0) == NOERROR) {
              for (int guard = 0; guard < 10000; ++guard) {
                ZeltoRTChunk* file = probe.DefineChunk("File 1");
                if (file == nullptr || !file->Exists()) break;
                file->Remove();
              }
              counts = probe.default_chunk != nullptr && probe.default_chunk->GetPropertyNumber("ContainsSomething") != 0;
            }
            probe.CleanupTraces();
            NotesCloseNote(second);
          }
        }
        if (!counts) continue;
        const std::string field = SafeComponent(c.name);
        if (field.empty()) continue;
        const std::string file = RepeatDirectory() + unid + "_" + field + ".htm";
        // A field file that was not made whole has no row naming it: it is left out, and said so.
        const NotesStatus made = item.ExportToHTML(ExportPath(file.c_str()).c_str(), "XHTML", "", 0, nullptr);
        if (made != NOERROR) {
          LeaveOut("the " + c.name + " field file '" + file + "'", made);
          continue;
        }
        ++exported_count;
        c.flags |= kColExported;
      } catch (...) {
        ReportFault(1, c.name);
      }
    }
    row_count = attachment_count + exported_count;
  } else if (repeat_responses && include_responses && !ItemRepeat()) {
    row_count = responses_left > 0 ? static_cast<int32_t>(responses_left) : 1;
  } else {
    row_count = 1;
  }
  if (row_count == 0 && !(repeat_chunk || (repeat_attachments && !include_no_attachments))) row_count = 1;
  if (ItemRepeat()) {
    CollectItemRepeat();
    row_count = longest_list;
  }
}

bool RowRun::RowHeader() {
  std::string header;
  if (repeat_chunk && repeat_item != nullptr) {
    const size_t star = chunk_definition.rfind('*');
    if (star == std::string::npos) chunk_text = chunk_definition + " " + std::to_string(row_index);
    else chunk_text = chunk_definition.substr(0, star) + std::to_string(row_index) + chunk_definition.substr(star + 1);
    repeat_chunk_now = nullptr;
    try {
      repeat_chunk_now = repeat_item->DefineChunk(chunk_text.c_str());
      if (repeat_chunk_now != nullptr && repeat_chunk_now->Exists() && !chunk_selection.empty() &&
          !EvaluateChunkCondition(session, repeat_chunk_now, note, chunk_selection.c_str(), format,
                                  plain_line_breaks)) {
        repeat_chunk_now = nullptr;
        return false;
      }
    } catch (...) {
      ReportFault(0, repeat_body);
      return false;
    }
    ++rows_written;
  }
  // The Watson flavour keeps one object per document: its later rows add answer units only.
  if (Watson() && watson_started) return true;
  OpenRowObject();
  if (repeat_chunk && repeat_item != nullptr && include_repeat_info) {
    if (IsCSV()) {
      out.Put(repeat_body + separator + chunk_text + separator);
      if (include_hash) out.Put(std::string(32, '0') + separator);
    } else if (IsJSON()) {
      out.Put(std::string(member_written ? ", " : "") + prefix + "\"" +
              (flavour == JsonFlavour::kDuderu ? "@" : "") + "chunkdef\":{\"rtfield\":\"" +
              JsonString(repeat_body) + "\", \"target\": \"" + JsonString(chunk_text) + "\"}");
      member_written = true;
    } else {
      out.Put(" chunkrtfield=\"" + XmlText(repeat_body) + "\" chunktarget=\"" + XmlText(chunk_text) + "\"");
    }
  } else if (repeat_chunk && repeat_item != nullptr && IsCSV() && include_hash) {
    out.Put(std::string(32, '0') + separator);
  }
  if (repeat_attachments) {
    std::string name;
    bool nameGiven = false;
    if (attachment_count == 0 && exported_count == 0) {
      if (include_no_attachments) {
        ++rows_written;
        name = "-NoAttachments-";
        nameGiven = true;
      }
    } else if (row_index <= attachment_count) {
      name = attachment_names[static_cast<size_t>(row_index - 1)];
      nameGiven = true;
      if (!skip_extracts) {
        NotesBlockRef item{};
        // The stored name is cut as UTF-8, the form of names on the disk (its LMBCS bytes below 0x20 open the
        // characters of other scripts); the column gives the same name back in the platform's set.
        const std::string file = SafeComponent(NativeText(name, kTranslateToNative));
        if (!file.empty() && AttachmentItem(note, static_cast<size_t>(row_index - 1), &item)) {
          std::string folder;
          if (unid_as_folder) {
            folder = RepeatDirectory() + unid + "/";
            MakeDirectoryPath(ExportPath(folder.c_str()).c_str());
          } else {
            folder = RepeatDirectory() + unid + "_";
          }
          // The file gets its name with the rest of the run's files; its name never replaces a file the run did
          // not write (another name is taken), unless the file there holds these very bytes.
          const std::string target = ExportPath((folder + file).c_str());
          const std::string prefix = ExportPath(folder.c_str());
          ExportFileSet::Named chosen;
          const std::string owner = unid + "/" + attachment_names[static_cast<size_t>(row_index - 1)];
          std::string leaf = file;
          auto same = [&](const std::string& there) { return FileHoldsAttachment(note, item, there.c_str()); };
          // An attachment that cannot be written whole (it cannot be read whole, no name can be had) is left out
          // and said so: its row gives its stored name, not a file.
          NotesStatus written = ERR_IO;
          if (StageNewExportFile(session, target, owner, same, &chosen)) {
            written = chosen.write_to.empty() ? NOERROR : ExtractWholeFile(note, item, chosen.write_to.c_str());
            if (written != NOERROR) DropExportFile(session, chosen.path);
            if (chosen.path.compare(0, prefix.size(), prefix) == 0) leaf = chosen.path.substr(prefix.size());
          }
          if (written == NOERROR)
            name = unid + (unid_as_folder ? "\\" : "_") + NativeText(leaf, kTranslateFromNative);
          else
            LeaveOut("the attachment '" + NativeText(name, kTranslateToNative) + "'", written);
        }
      }
      for (char& ch : name)
        if (ch == ',') ch = '-';
    } else {
      ++rows_written;
      int32_t turn = row_index - attachment_count;
      for (const exportcolumn_info& c : sets.main) {
        if ((c.flags & (kColRichText | kColExported)) != (kColRichText | kColExported)) continue;
        if (--turn == 0) {
          name = unid + "_" + SafeComponent(c.name) + ".htm";
          break;
        }
      }
      nameGiven = true;
    }
    if (include_repeat_info && nameGiven) {
      const std::string outName = ToOutput(name.data(), name.size(), true);
      const int32_t pos = attachment_count == 0 && exported_count == 0 ? 0 : row_index;
      const int32_t count = attachment_count == 0 && exported_count == 0 ? 0 : row_count;
      if (IsCSV()) {
        std::string cell = outName;
        if (cell.find_first_of("\"\n\r,") != std::string::npos || separator != ",") {
          std::string q = "\"";
          for (const char ch : cell) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          cell = q + "\"";
        }
        out.Put(cell + separator + std::to_string(pos) + separator + std::to_string(count) + separator);
      } else if (IsJSON()) {
        out.Put(std::string(member_written ? ", " : "") + prefix + "\"attname\":\"" + JsonString(outName) +
                "\", \"attpos\":" + std::to_string(pos) + ", \"attcount\":" + std::to_string(count));
        member_written = true;
      } else {
        out.Put(" attname=\"" + ToOutputXml(name.data(), name.size()) + "\" attpos=\"" + std::to_string(pos) +
                "\" attcount=\"" + std::to_string(count) + "\"");
      }
    }
    if (IsCSV() && include_hash) {
      std::string hash(32, '0');
      if (nameGiven && row_index >= 1 && row_index <= attachment_count) {
        char md5[40] = {};
        const std::string& stored = attachment_names[static_cast<size_t>(row_index - 1)];
        if (MD5OfAttachment(note, md5, stored.c_str(), nullptr) == NOERROR && std::strlen(md5) == 32) hash = md5;
      }
      out.Put(hash + separator);
    }
  }
  FinishRowStart(*this);
  return true;
}

void RowRun::NextRepeatSource() {
  if (repeat_responses && include_responses && !ItemRepeat() && !repeat_attachments && !repeat_chunk &&
      static_cast<uint32_t>(row_index) < responses_left) {
    if (related != NULLHANDLE) NotesCloseNote(related);
    related = NULLHANDLE;
    while (response_at < response_ids.size()) {
      NOTEHANDLE resp = NULLHANDLE;
      const NOTEID rid = response_ids[response_at++];
      bool ok = NotesOpenNoteWithOptions(database, rid, kOpenRawMime, 0, nullptr, &resp) == NOERROR;
      if (ok && !related_forms.empty()) {
        char form[64] = {};
        NotesGetItemText(resp, "Form", form, sizeof form);
        ok = form[0] != '\0' && FindTextNoCase(related_forms.c_str(), form) != nullptr;
        if (!ok) NotesCloseNote(resp);
      }
      if (ok) {
        related = resp;
        return;
      }
      if (responses_left > 0) --responses_left;
      if (row_count > 0) --row_count;
    }
  }
}
