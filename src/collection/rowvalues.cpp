// Row exports: the opening of a row (document header members and attributes), the leading CSV columns, and the
// value of every column in the syntax of the run's format.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collection/rowexport.h"
#include "collection/rowrun.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/time/timetext.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

std::string ItemText(NOTEHANDLE note, const char* name, size_t limit) {
  std::string buffer(limit + 1, '\0');
  const WORD n = NotesGetItemText(note, name, buffer.data(), static_cast<WORD>(limit + 1));
  buffer.resize(n);
  return buffer;
}

// The first UNID of the note's "$REF", or 32 zeros.
std::string ParentUnid(NOTEHANDLE note) {
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  std::string text(32, '0');
  if (NotesGetItemInfo(note, "$REF", nullptr, &type, &value, &length) != NOERROR || type != TYPE_NOTEREF_LIST)
    return text;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (p != nullptr && length >= 2 + 2 + 16) {
    uint16_t count = 0;
    std::memcpy(&count, p + value.block + 2, 2);
    if (count > 0) text = UnidText(p + value.block + 4);
  }
  NotesUnlockHandle(value.pool);
  return text;
}

// The characters of a quoted JSON value: line feeds as "<br />", the quotation mark, "/" and the backslash
// escaped, tab and NUL as blanks, other control characters escaped as \u00XX (a few dropped).
void JsonChars(std::string& out, const std::string& value, bool textType) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '\t') out += ' ';
    else if ((c >= 1 && c <= 8) || c == 12 || c == 13) continue;
    else if (c == '\n') out += "<br />";
    else if (c == '"' || c == '/' || c == '\\') out += '\\', out += ch;
    else if (c == '&' && !textType) out += "&amp;";
    else if (c < 0x20 || c == 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else out += ch;
  }
}

void CsvChars(std::string& out, const std::string& value) {
  for (const char ch : value) {
    if (ch == '\0') out += "\\r";
    else if (ch == '"') out += "\"\"";
    else out += ch;
  }
}

// A number as a JSON value: JSON has no word for a stored NaN or infinity ("NaN", "Infinity"), which is null.
std::string JsonNumber(const std::string& text) {
  const bool finite = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-') &&
                      std::isdigit(static_cast<unsigned char>(text.back()));
  return finite ? text : "null";
}

// CDATA text: "]]>" is split across two sections; characters XML does not allow are left out.
std::string CdataText(const std::string& text) {
  std::string value = text;
  DropNonXmlCharacters(value);
  std::string out;
  size_t from = 0;
  for (size_t at; (at = value.find("]]>", from)) != std::string::npos; from = at + 3) {
    out.append(value, from, at - from);
    out += "]]]]><![CDATA[>";
  }
  out.append(value, from, std::string::npos);
  return out;
}

// The limits rule of number columns.
double Limited(RowRun& r, exportcolumn_info& c, double value) {
  if (!(c.maximum != 0 && c.minimum < c.maximum)) {
    c.minimum = -9999999.0;
    c.maximum = 9999999.1;
    return value;
  }
  ZeltoCollection* col = r.collection;
  if (value < c.minimum && c.minimum > -9999999.0) {
    if (col->log_file != nullptr && col->logging_level > 0)
      PrintC(col->log_file, "%s field '%s' value of %f below minimum of %f. Adjusted.\n", r.unid.c_str(),
             c.name.c_str(), value, c.minimum);
    return c.minimum;
  }
  if (value > c.maximum && c.maximum < 9999999.0) {
    if (col->log_file != nullptr && col->logging_level > 0)
      PrintC(col->log_file, "%s field '%s' value of %f above maximum of %f. Adjusted.\n", r.unid.c_str(),
             c.name.c_str(), value, c.maximum);
    return c.maximum;
  }
  return value;
}

// What a value is, for its writing.
enum class ValueKind { kText, kTextList, kNumber, kNumberList, kTime, kTimeList, kRich, kRefList, kComputed, kOther };

// Whether a stored value does not have the shape of its type: a number or a time that is not 8 bytes, a list whose
// counts do not fit its length (text, numbers, times, note references), or a type word that no item of the store
// has. Such a value cannot be read as what it is.
bool ValueOutOfShape(NotesItemType type, const uint8_t* data, size_t n) {
  switch (type) {
    case TYPE_NUMBER:
    case TYPE_TIME:
      return n != 8;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
      return data == nullptr || n < 4 || 4 + le::U16(data, 0) * 8u + le::U16(data, 2) * 16u != n;
    case TYPE_TEXT_LIST: {
      if (data == nullptr || n < 2) return true;
      const size_t count = le::U16(data, 0);
      size_t total = 2 + count * 2;
      if (total > n) return true;
      for (size_t i = 0; i < count; ++i) total += le::U16(data, 2 + i * 2);
      return total != n;
    }
    case TYPE_NOTEREF_LIST:
      return data == nullptr || n < 2 || 2 + le::U16(data, 0) * 16u != n;
    case TYPE_INVALID_OR_UNKNOWN: case TYPE_COMPOSITE: case TYPE_OBJECT: case TYPE_VIEW_FORMAT: case TYPE_MIME_PART: case TYPE_TEXT: case TYPE_FORMULA:
      return false;
    default:
      return true;
  }
}

}  // namespace

void RowRun::LeadingCsvColumns() {
  if (include_unid || repeat_attachments) out.Put(unid + separator);
  if (include_parent_unid) {
    out.Put(ParentUnid(note) + separator);
  }
  if (include_link) {
    // The link directory is the caller's text: quoted like a value, so that a comma or a quotation mark in it
    // does not shift the columns.
    const std::string link = ToOutput(link_directory.data(), link_directory.size(), false) + unid + link_extension;
    if (separator != "," || link.find_first_of("\"\n\r,") != std::string::npos) {
      std::string cell = "\"";
      CsvChars(cell, link);
      out.Put(cell + "\"" + separator);
    } else {
      out.Put(link + separator);
    }
  }
}

void RowRun::OpenRowObject() {
  if (IsCSV()) {
    if (objects_written > 0) out.BoundaryMove();
    ++objects_written;
    return;
  }
  const std::string noteUnid = [&] {
    ORIGINATORID oid{};
    NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
    return UnidText(&oid);
  }();
  if (IsJSON()) {
    if (objects_written > 0) {
      out.Put(",\n");
      out.BoundaryMove();
    }
    ++objects_written;
    out.Put("{");
    member_written = false;
    watson_open = false;
    auto member = [&](const std::string& key, const std::string& value) {
      out.Put((member_written ? ", " : "") + prefix + "\"" + JsonString(key) + "\":\"" + JsonString(value) + "\"");
      member_written = true;
    };
    if (flavour == JsonFlavour::kSalesforce) {
      const std::string id = ItemText(note, salesforce_item.c_str(), 63);
      if (!id.empty()) member("Id", ToOutput(id.data(), id.size(), false));
    }
    std::string v;
    if (flavour == JsonFlavour::kDuderu && Has("HREFBase=", &v)) member("@href", v + noteUnid);
    const char* unidKey = flavour == JsonFlavour::kDuderu       ? "@unid"
                          : flavour == JsonFlavour::kSalesforce ? "NotesUNID__c"
                          : (flavour == JsonFlavour::kMongo || flavour == JsonFlavour::kCloudant) ? "_id"
                                                                                                   : "UNID";
    if (include_unid || flavour == JsonFlavour::kDuderu) member(unidKey, noteUnid);
    if (flavour == JsonFlavour::kDuderu) {
      NOTEID id = 0;
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", id);
      member("@noteid", hex);
      ORIGINATORID oid{};
      NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
      const std::string created = TimeText(oid.Note);
      if (!created.empty()) member("@created", created);
      TIMEDATE modified{};
      NotesGetNoteHeader(note, kNoteFieldModified, &modified);
      const std::string changed = TimeText(modified);
      if (!changed.empty()) member("@modified", changed);
      std::string authors(2049, '\0');
      authors.resize(NotesItemToText(note, "$UpdatedBy", authors.data(), 2049, ','));
      member("@authors", ToOutput(authors.data(), authors.size(), false));
      const std::string form = ItemText(note, "Form", 256);
      member("@form", ToOutput(form.data(), form.size(), false));
    }
    if (include_parent_unid) {
      const char* key = flavour == JsonFlavour::kDuderu       ? "@parentunid"
                        : flavour == JsonFlavour::kSalesforce ? "NotesParentUNID__c"
                        : (flavour == JsonFlavour::kMongo || flavour == JsonFlavour::kCloudant) ? "_id_parent"
                                                                                                 : "PARENTUNID";
      member(key, ParentUnid(note));
    }
    if (include_link)
      member("LINKPATH", ToOutput(link_directory.data(), link_directory.size(), false) + noteUnid + link_extension);
    return;
  }
  // XML
  if (objects_written > 0) out.BoundaryMove();
  ++objects_written;
  std::string tag = "<" + doc_tag;
  if (include_unid) tag += " unid=\"" + noteUnid + "\"";
  if (duderu_metadata) {
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", id);
    tag += std::string(" noteid=\"") + hex + "\"";
    ORIGINATORID oid{};
    NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
    const std::string created = TimeText(oid.Note);
    if (!created.empty()) tag += " created=\"" + XmlText(created) + "\"";
    TIMEDATE modified{};
    NotesGetNoteHeader(note, kNoteFieldModified, &modified);
    const std::string changed = TimeText(modified);
    if (!changed.empty()) tag += " modified=\"" + XmlText(changed) + "\"";
    const std::string form = ItemText(note, "Form", 256);
    tag += " form=\"" + ToOutputXml(form.data(), form.size()) + "\"";
  }
  if (include_parent_unid) tag += " parentunid=\"" + ParentUnid(note) + "\"";
  out.Put(tag);
  member_written = false;
}

// Closes the start tag of an XML row (after the repeat attributes) and writes what follows it.
static void FinishXmlRowStart(RowRun& r) {
  r.out.Put(">\n");
  if (r.include_link)
    r.out.Put(r.prefix + "<linkpath>" + r.ToOutputXml(r.link_directory.data(), r.link_directory.size()) + r.unid +
              r.link_extension + "</linkpath>\n");
  r.out.Put(r.doc_extra);
  if (r.rss) {
    std::string base, permalinkItem;
    r.Has("PermalinkBase=", &base);
    const std::string baseText = RowRun::XmlText(base);
    std::string linkText;
    if (r.Has("Permalink=", &permalinkItem) && !permalinkItem.empty())
      linkText = ItemText(r.note, permalinkItem.c_str(), 63);
    if (!linkText.empty())
      r.out.Put("<guid isPermaLink=\"true\">" + baseText + r.ToOutputHtml(linkText.data(), linkText.size()) +
                "</guid>\n");
    else
      r.out.Put("<guid isPermaLink=\"false\">" + baseText + r.unid + "</guid>\n");
  }
}

void FinishRowStart(RowRun& r) {
  if (r.IsXML()) FinishXmlRowStart(r);
}

void RowRun::WriteColumns() {
  if (Watson() && watson_started) return;  // later rows of a Watson document: units only
  if (IsCSV() || IsXML()) member_written = false;
  size_t position = 0;
  auto walk = [&](exportcolumn_set& set, NOTEHANDLE setNote, bool mainSet) {
    for (size_t i = 0; i < set.size(); ++i, ++position) WriteColumn(set[i], position, setNote, mainSet, i);
  };
  walk(sets.main, note, true);
  walk(sets.resp, related, false);
  walk(sets.prnt, related, false);
  walk(sets.link, related, false);
  // row end
  if (IsJSON()) {
    if (!(flavour == JsonFlavour::kWatson && definition != NULLHANDLE)) {
      if (pretty) out.Put("\n");
      out.Put("}");
    }
  } else if (IsXML()) {
    out.Put("</" + doc_tag + ">\n");
  } else {
    out.Put("\n");
  }
}

void RowRun::WriteColumn(exportcolumn_info& c, size_t, NOTEHANDLE setNote, bool mainSet, size_t positionInSet) {
  const bool repeatedBody = repeat_chunk && (c.flags & kColRichText) != 0 && NoCaseCmp(c.name.c_str(),
                                                                                        repeat_body.c_str()) == 0;
  std::string target;
  if ((c.flags & kColToItem) != 0) {
    const std::string& base = !c.name.empty() ? c.name : c.display;
    target = base.rfind("$$", 0) == 0 ? base : "$$" + base;
  }
  if (repeat_attachments && (c.flags & kColRichText) != 0) return;
  // A JSON member name is UTF-8 like the rest of the text (an item's name is in the platform's set).
  const std::string key = IsJSON() ? ToUtf8(c.Title().data(), c.Title().size()) : c.Title();
  const bool toItem = (c.flags & kColToItem) != 0;
  // A column left without a name (its formula does not compile) has no element to be written as.
  if (IsXML() && !toItem && key.empty()) return;
  // XML takes text values in UTF-8 and puts them in the run's set after escaping them (utf8Pending).
  const bool xmlUtf8 = IsXML() && !toItem && csid != 0;
  bool utf8Pending = false;
  const bool itemRepeatColumn = ItemRepeat() && mainSet && positionInSet < repeat_items;

  // ---- obtaining the value ----
  bool found = false;
  bool escaped = false;  // the value is HTML-escaped already
  ValueKind kind = ValueKind::kComputed;
  std::string value;
  std::vector<std::string> list;  // list entries (text, number and time lists)
  bool richWritten = false, richQuoted = false;
  NotesItemType type = 0;
  if (itemRepeatColumn) {
    const RepeatList& l = repeat_lists[positionInSet];
    const size_t at = static_cast<size_t>(row_index - 1);
    value = at < l.entries.size() ? l.entries[at] : "";
    found = true;
    escaped = true;
    kind = ValueKind::kText;
    ++rows_written;
  } else if ((c.flags & kColLiteral) != 0) {
    value = ToOutput(c.argument.data(), c.argument.size(), false);
    found = true;
  } else if (c.formula != 0 || ((c.flags & kColChunkFormula) != 0 && repeat_chunk && repeat_chunk_now != nullptr)) {
    // In XML the result's text is taken untranslated and put in the run's set after escaping, as an item's text
    // is: a letter the set lacks becomes a reference rather than "?".
    sessionglobals_info* globals = session->globals;
    const NotesCharsetInfo output = globals != nullptr ? globals->output_charset : 0;
    if (xmlUtf8 && globals != nullptr) globals->output_charset = 0;
    std::string buffer(65243, '\0');
    uint16_t resultType = 0;
    NotesStatus st = ERR_NOTE_NOT_FOUND;
    if (c.formula != 0) {
      if (setNote != NULLHANDLE)
        st = EvaluateFormulaText(session, setNote, nullptr, 0, c.formula, &resultType, buffer.data(), 65243, 0,
                                 date_style, 0);
    } else {
      std::string formula = c.name.substr(0, 65242);
      SubstituteChunkStr(session, repeat_chunk_now, setNote, formula, 65243, format, plain_line_breaks);
      st = EvaluateFormulaText(session, setNote, formula.data(), static_cast<uint16_t>(formula.size()), 0,
                               &resultType, buffer.data(), 65243, 0, date_style, 0);
    }
    if (xmlUtf8 && globals != nullptr) globals->output_charset = output;
    if (st == NOERROR) {
      buffer.resize(std::strlen(buffer.c_str()));
      value = xmlUtf8 ? ToUtf8(buffer.data(), buffer.size()) : buffer;
      utf8Pending = xmlUtf8;
      found = true;
    }
  } else if ((c.flags & kColSpecial) != 0) {
    char canonical[1025] = {}, expanded[1025] = {};
    const std::string& n = c.name;
    auto paths = [&]() {
      const NotesStatus s = NotesGetDatabasePath(database, canonical, expanded);
      if (s != NOERROR) {
        NotesErrorText(0, s & 0x3FFF, canonical, 1024);
        value = canonical;
        return false;
      }
      return true;
    };
    if (n == "#DBName") {
      found = paths();
      if (found) {
        const char* slash = std::strrchr(canonical, '/');
        const char* back = std::strrchr(canonical, '\\');
        const char* cut = slash > back ? slash : back;
        value = cut != nullptr ? cut + 1 : canonical;
      }
    } else if (NoCaseCmpN(n.c_str(), "#DBPath", 7) == 0) {
      found = paths();
      if (found) value = canonical;
    } else if (NoCaseCmpN(n.c_str(), "#DBFullPath", 11) == 0) {
      found = paths();
      if (found) value = expanded;
    } else if (NoCaseCmpN(n.c_str(), "#UNID", 5) == 0) {
      value = unid;
      found = true;
    } else if (NoCaseCmp(n.c_str(), "#Responses") == 0) {
      value = "-1";
      found = true;
    } else {
      found = true;
    }
    // Paths are native (UTF-8) already.
  } else if (!c.name.empty() && setNote != NULLHANDLE) {
    NotesBlockRef valueRef{};
    DWORD length = 0;
    if (NotesGetItemInfo(setNote, c.name.c_str(), nullptr, &type, &valueRef, &length) == NOERROR) {
      found = true;
      const auto* block = static_cast<const uint8_t*>(NotesLockHandle(valueRef.pool));
      const uint8_t* data = block != nullptr && length >= 2 ? block + valueRef.block + 2 : nullptr;
      const size_t n = data != nullptr ? length - 2 : 0;
      switch (type) {
        case TYPE_TEXT: {
          kind = ValueKind::kText;
          size_t a = 0, b = n;
          while (a < b && data[a] == 0) ++a;
          while (b > a && data[b - 1] == 0) --b;
          std::string raw(reinterpret_cast<const char*>(data) + a, b - a);
          for (char& ch : raw)
            if (ch == '\0') ch = ' ';
          if ((c.flags & kColBoolean) != 0) {
            value = BooleanOfText(raw) ? "true" : "false";
          } else if ((c.flags & kColNumber) != 0) {
            value = NumberText(Limited(*this, c, ReadDoubleC(raw.c_str())));
          } else if ((c.flags & kColCData) != 0) {
            utf8Pending = xmlUtf8;
            if (xmlUtf8) value = ToUtf8(raw.data(), raw.size());
            else value = ToOutput(raw.data(), raw.size(), !(IsXML() && use_cdata));
          } else {
            value = ToOutputHtml(raw.data(), raw.size());
            escaped = true;
          }
          break;
        }
        case TYPE_TEXT_LIST: {
          kind = ValueKind::kTextList;
          utf8Pending = xmlUtf8;
          // The list is read within its stored length: a count or a length that runs past it ends the list.
          uint16_t count = 0;
          if (n >= 2) std::memcpy(&count, data, 2);
          size_t text = 2 + static_cast<size_t>(count) * 2;
          for (uint16_t i = 0; i < count && text <= n; ++i) {
            uint16_t tl = 0;
            std::memcpy(&tl, data + 2 + i * 2u, 2);
            if (text + tl > n) break;
            const char* entry = reinterpret_cast<const char*>(data) + text;
            // In CSV a letter the set lacks is "?": the ";" of a reference would read as the joiner of the list.
            list.push_back(xmlUtf8 ? ToUtf8(entry, tl) : ToOutput(entry, tl, !IsCSV()));
            text += tl;
          }
          break;
        }
        case TYPE_NUMBER: {
          kind = ValueKind::kNumber;
          double d = n >= 8 ? le::Load<double>(data) : 0;
          d = Limited(*this, c, d);
          if ((c.flags & kColBoolean) != 0) value = d != 0 ? "true" : "false";
          else value = NumberText(d);
          break;
        }
        case TYPE_NUMBER_RANGE: {
          kind = ValueKind::kNumberList;
          uint16_t count = 0;
          if (n >= 4) std::memcpy(&count, data, 2);
          for (uint16_t i = 0; i < count && 4 + (i + 1) * 8u <= n; ++i)
            list.push_back(NumberText(Limited(*this, c, le::Load<double>(data, 4 + i * 8u))));
          break;
        }
        case TYPE_TIME: {
          kind = ValueKind::kTime;
          if (n >= 8) value = TimeText(le::Load<TIMEDATE>(data));
          break;
        }
        case TYPE_TIME_RANGE: {
          kind = ValueKind::kTimeList;
          uint16_t singles = 0, pairs = 0;
          if (n >= 4) {
            std::memcpy(&singles, data, 2);
            std::memcpy(&pairs, data + 2, 2);
          }
          if (4 + singles * 8u + pairs * 16u > n) singles = pairs = 0;
          // An entry that is no calendar date stays empty (null in JSON).
          for (uint16_t i = 0; i < singles; ++i) {
            char text[96] = {};
            uint16_t tl = 0;
            const TIMEDATE t = le::Load<TIMEDATE>(data, 4 + i * 8u);
            if (IsCalendarTime(t)) NotesTimeToText(nullptr, nullptr, &t, text, 81, &tl);
            list.push_back(text);
          }
          for (uint16_t i = 0; i < pairs; ++i) {
            char text[200] = {};
            uint16_t tl = 0;
            const TIMEDATE_PAIR p = le::Load<TIMEDATE_PAIR>(data, 4 + singles * 8u + i * 16u);
            if (IsCalendarTime(p.Lower) && IsCalendarTime(p.Upper))
              NotesTimePairToText(nullptr, nullptr, &p, text, 164, &tl);
            list.push_back(text);
          }
          break;
        }
        case TYPE_NOTEREF_LIST: {
          kind = ValueKind::kRefList;
          uint16_t count = 0;
          if (n >= 2) std::memcpy(&count, data, 2);
          for (uint16_t i = 0; i < count && 2 + (i + 1) * 16u <= n; ++i) list.push_back(UnidText(data + 2 + i * 16u));
          break;
        }
        case TYPE_COMPOSITE:
        case TYPE_MIME_PART:
          kind = ValueKind::kRich;
          break;
        default:
          kind = ValueKind::kOther;
          break;
      }
      // A field the row names whose value is damaged is left out, and said so: its cell stays empty.
      if (ValueOutOfShape(type, data, n)) {
        LeaveOut("the " + c.name + " field", ERR_BAD_DATA);
        found = false;
        kind = ValueKind::kOther;
        value.clear();
        list.clear();
      }
      NotesUnlockHandle(valueRef.pool);
      if (kind == ValueKind::kRich) {
        found = RichTextValue(c, setNote, repeatedBody, &value, &richWritten, &richQuoted);
      }
    }
  }

  if (itemRepeatColumn) {
    // the entry of this row (collected with the item repeat)
  }
  if (!found && !itemRepeatColumn && (c.flags & kColNumber) == 0) {
    // ---- missing value ----
    const bool B = (c.flags & kColBoolean) != 0;
    const bool empty = all_items || (c.flags & kColWriteEmpty) != 0;
    const bool quoteEmpty = separator != ",";
    if (toItem) {
      if (IsJSON()) member_written = false;
      return;
    }
    if (IsJSON()) {
      if (!B && !empty) return;
      out.Put((member_written ? separator : "") + prefix + "\"" + JsonString(key) + "\":" + (B ? "false" : "\"\""));
      member_written = true;
    } else if (IsXML()) {
      if (B) out.Put("<" + key + ">false</" + key + ">\n");
      else if (empty) out.Put("<" + key + "></" + key + ">\n");
    } else {
      // Every CSV column writes its cell, so that columns never shift.
      if (member_written) out.Put(separator);
      if (B && quoteEmpty) out.Put("\"false\"");
      else if (empty && quoteEmpty) out.Put("\"\"");
      member_written = true;
    }
    out.ColumnMove();
    return;
  }
  if (!found) {
    // a missing number column is the number 0
    kind = ValueKind::kNumber;
    value = "0";
    found = true;
  }

  // ---- writing ----
  if (!toItem) {
    if (member_written && !IsXML()) out.Put(separator);
    member_written = false;
  }
  const bool isList = kind == ValueKind::kTextList || kind == ValueKind::kNumberList ||
                      kind == ValueKind::kTimeList || kind == ValueKind::kRefList;
  // A NUL inside a stored entry is a blank, as in a text value: the output is text, and a stream ends at a NUL.
  if (kind == ValueKind::kTextList)
    for (std::string& entry : list) std::replace(entry.begin(), entry.end(), '\0', ' ');
  if (isList) {
    if (kind == ValueKind::kNumberList && list.size() == 1) {
      kind = ValueKind::kNumber;
      value = list[0];
    } else if (IsXML() && separate_list_entries && kind == ValueKind::kTextList) {
      // every entry its own element
    } else {
      std::string joined;
      for (size_t i = 0; i < list.size(); ++i) joined += (i ? ";" : "") + list[i];
      value = joined;
    }
  }
  if (toItem) {
    NotesSetItemText(note, target.c_str(), value.c_str(), static_cast<WORD>(std::min<size_t>(value.size(), 65341)));
    return;
  }
  const bool B = (c.flags & kColBoolean) != 0, N = (c.flags & kColNumber) != 0, L = (c.flags & kColLiteral) != 0;
  const bool T = (c.flags & kColTrimmed) != 0;
  const bool C = (c.flags & kColCData) != 0;
  const bool rich = kind == ValueKind::kRich;
  if (IsJSON()) {
    std::string s = prefix + "\"" + JsonString(key) + "\":";
    if (rich && richWritten) {
      // the value went out already
    } else if (rich && rich_json_value) {
      s += value;  // the MIME part's JSON objects
    } else if ((kind == ValueKind::kNumber || kind == ValueKind::kNumberList) && !B) {
      if (kind == ValueKind::kNumberList) {
        s += "[";
        for (size_t i = 0; i < list.size(); ++i)
          s += (i ? "," : "") + (T ? "\"" + list[i] + "\"" : JsonNumber(list[i]));
        s += "]";
      } else {
        s += T ? "\"" + value + "\"" : JsonNumber(value);
      }
    } else if (kind == ValueKind::kTextList || kind == ValueKind::kTimeList || kind == ValueKind::kRefList) {
      // A time entry without text is no date: null.
      auto entry = [&](const std::string& e) {
        if (kind == ValueKind::kTimeList && e.empty()) {
          s += "null";
          return;
        }
        s += "\"";
        JsonChars(s, e, kind == ValueKind::kTextList);
        s += "\"";
      };
      if (list.size() == 1) {
        entry(list[0]);
      } else {
        s += "[";
        for (size_t i = 0; i < list.size(); ++i) {
          if (i) s += ",";
          entry(list[i]);
        }
        s += "]";
      }
    } else if (B || N || L) {
      s += value.empty() ? (B ? "false" : N ? "0" : "\"\"") : value;
    } else if (rich && ((c.flags & (kColChunkCount | kColChunkNumber)) != 0 ||
                        ((c.flags & kColBoolean) != 0 && (c.flags & kColChunkProperty) != 0))) {
      s += value.empty() ? "0" : value;  // a count, a number or a Boolean of the chunk
    } else if (kind == ValueKind::kTime && value.empty()) {
      s += "null";  // a stored time that is no date
    } else {
      s += "\"";
      JsonChars(s, value, kind == ValueKind::kText || rich);
      s += "\"";
    }
    out.Put(s);
    if (watson_open) {
      out.Put("}");
      watson_open = false;
    }
  } else if (IsXML()) {
    const bool cdata = use_cdata && ((C && !rich) || (rich && rich_files == RichFiles::kOff &&
                                                      (c.flags & (kColChunkProperty | kColChunkCount)) == 0));
    const std::string attribute =
        !rss && rich && rich_files != RichFiles::kOff && !c.has_chunk && c.property.empty()
            ? " contentDisposition=\"file\""
            : "";
    out.Put("<" + key + attribute + ">");
    // A text held in UTF-8 is escaped first and then put in the run's set, so that a character the set lacks is a
    // reference XML reads (in a CDATA section: between two sections).
    const bool utf8Text = utf8Pending;
    auto xmlText = [&](const std::string& v) {
      return utf8Text ? FromUtf8(XmlText(v), Missing::kReference) : XmlText(v);
    };
    if (kind == ValueKind::kTextList && separate_list_entries) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.Put("</" + key + ">\n<" + key + ">");
        out.Put(xmlText(list[i]));
      }
      out.Put("</" + key + ">\n");
    } else if (cdata) {
      out.Put("<![CDATA[" + (utf8Text ? FromUtf8(CdataText(value), Missing::kCdataReference) : CdataText(value)) +
              "]]></" + key + ">\n");
    } else {
      out.Put((escaped ? value : xmlText(value)) + "</" + key + ">\n");
    }
  } else {
    const bool quote = separator != "," || value.find_first_of("\"\n\r,") != std::string::npos ||
                       (rich && richQuoted) || ((kind == ValueKind::kNumber || kind == ValueKind::kNumberList) &&
                                                (T && false));
    if ((kind == ValueKind::kNumber || kind == ValueKind::kNumberList) && !B) {
      const bool q = separator != "," || T;
      out.Put(q ? "\"" + value + "\"" : value);
    } else if (quote) {
      std::string s = "\"";
      CsvChars(s, value);
      s += "\"";
      out.Put(s);
    } else {
      out.Put(value);
    }
  }
  // ---- after the value ----
  if (itemRepeatColumn && include_repeat_info) {
    if (IsJSON()) out.Put(", \"Pos" + std::to_string(positionInSet + 1) + "\":" + std::to_string(row_index));
    else out.Put(separator + std::to_string(row_index));
  }
  if (rich && (c.flags & kColToItem) == 0 && note != NULLHANDLE && setNote == note) {
    const std::string name = "$$" + c.name;
    NotesSetItemText(note, name.c_str(), value.c_str(), static_cast<WORD>(std::min<size_t>(value.size(), 65341)));
  }
  member_written = !IsXML();
  out.ColumnMove();
}
