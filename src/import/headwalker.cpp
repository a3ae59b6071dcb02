// The head walker of the HTML import: the document's style sheets, its title and its meta data.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

// Counted in LMBCS bytes, not characters. Meta cuts its content to the same limit.
constexpr size_t kTitleMax = 1024;

// A missing option and an empty one both come back as "", so callers cannot tell them apart.
std::string OptionValue(const char* options, const char* name) {
  char value[4096];
  value[0] = '\0';
  if (options == nullptr || GetPropertyValue(options, name, value, sizeof value - 1) == 0) return "";
  return value;
}

// LMBCS of a UTF-8 text, at most `limit` bytes, cut before a character that would not fit whole.
std::string ItemText(const char* text, size_t length, size_t limit) {
  size_t take = length < limit ? length : limit;
  // Steps back from n to the first byte of the character that n falls in, which is then left out.
  // With "aé" (61 C3 A9) and a limit of 2, text[2] is a continuation byte and text[1] is not, so 1
  // byte is taken. It reads text[n], so n must be below length.
  auto boundary = [text](size_t n) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  if (take < length) take = boundary(take);
  std::string out;
  // LMBCS can be longer than the UTF-8 it comes from, so the size is known only after converting.
  // Each pass drops one more whole character and converts again from the start.
  for (;;) {
    out.clear();
    Utf8ToLmbcs(text, take, out);
    if (out.size() <= limit || take == 0) break;
    take = boundary(take - 1);
  }
  return out;
}

// A meta name that may become an item name: letters, digits and "_" only, not the form and not the target item.
bool AcceptableItemName(const char* name, const alter_info* ai) {
  // Meta names come from the document, so the rules are strict: "theme_color" passes,
  // "theme-color" does not.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 200) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!AsciiAlnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  if (NoCaseCmp(name, "Form") == 0) return false;
  if (ai != nullptr && ai->item_name != nullptr && NoCaseCmp(name, ai->item_name) == 0) return false;
  return true;
}

// The note of the run's rich text item goes before the one in ai. The result can be NULLHANDLE,
// which callers must test before writing.
NOTEHANDLE TargetNote(alter_info* ai) {
  if (ai == nullptr) return NULLHANDLE;
  ZeltoRTItem* item = ItemOfRun(ai);
  if (item != nullptr && item->note != NULLHANDLE) return item->note;
  return ai->note;
}

void Title(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  const std::string field = OptionValue(info->options, "TitleField=");
  if (field.empty()) return;
  NOTEHANDLE note = TargetNote(ai);
  if (note == NULLHANDLE) return;
  if (!AcceptableItemName(field.c_str(), ai)) {
    LogLine(0, "HTML import: TitleField=%s names no item the title may be written to", field.c_str());
    return;
  }
  // Only a first child that is text is read. A title without one still sets the item, to an empty
  // text.
  std::string text;
  const htmlnode_info* c = node->first_child;
  if (c != nullptr && c->type == kHtmlText) text = ItemText(NodeTextData(info->lexer, c), NodeTextLength(c), kTitleMax);
  NotesSetItemText(note, field.c_str(), text.data(), static_cast<WORD>(text.size()));
}

void Meta(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  const char* name = GetAttributeValue(node, "name");
  if (name == nullptr || name[0] == '\0') return;
  if (NoCaseCmp(OptionValue(info->options, "StoreMetaData=").c_str(), "Yes") != 0) return;
  // The attribute itself is fetched, not its value: a tag without content ends here, while an
  // empty content goes on to the last step.
  const htmlattr_info* content = FindAttribute(node, "content");
  if (content == nullptr) return;
  if (!AcceptableItemName(name, ai)) {
    LogLine(0, "HTML import: meta data '%s' is not stored (no item may take that name)", name);
    return;
  }
  NOTEHANDLE note = TargetNote(ai);
  if (note == NULLHANDLE) return;
  if (content->value != nullptr && content->value[0] != '\0') {
    const std::string text = ItemText(content->value, std::strlen(content->value), kTitleMax);
    // Appending lets several tags of one name collect in one item instead of replacing each other.
    info->status = NotesAppendTextListEntry(note, name, text.data(), static_cast<WORD>(text.size()), 0);
    return;
  }
  // An empty content only makes sure the item exists. The look-up is used for its status alone, so
  // values stored earlier stay.
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  if (NotesGetItemInfo(note, name, &item, &type, &value, &length) != 0) info->status = NotesSetItemText(note, name, "", 0);
}

bool InsideTheHead(const htmlnode_info* node) {
  return node->element != nullptr && (node->tag == kTagHead || node->tag == kTagBody) &&
         FindAncestorByName(node, "head") != nullptr;
}

}  // namespace

// Siblings are walked by the loop and children by recursion, with depth 1 for the outermost call.
// The flags in info are shared by all levels.
void ConvertHeadNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (info == nullptr) return;
  if (depth == 1) {
    info->status = 0;
    RefreshDebugLevel();
  }
  for (; node != nullptr; node = node->next) {
    // Reset for each node, as info carries it from one node to the next. It is read before the
    // recursion, which overwrites it.
    info->skip_children = 0;
    switch (node->type) {
      case kHtmlComment:
      case kHtmlProcIns:
        info->skip_children = 1;
        break;
      case kHtmlText:
        if (DebugLevel > 2) LogTraceAbove(2, "TextNode in");
        // Inside the head only style text counts; a title's text is passed over here because Title
        // has already read it. Text outside the head is converted as page content.
        if (node->end > node->start && (!info->in_head || info->in_style_text)) {
          if (info->in_style_text) {
            // Every style element adds to the same sheet, so later blocks extend earlier ones.
            info->status = ParseStyleSheet(&info->style_sheet, NodeTextData(info->lexer, node), NodeTextLength(node));
          } else if (!info->in_anchor_text) {
            info->status = ConvertTextRun(ai, info, node);
            if (info->records.last != nullptr) info->records.insertion = info->records.last;
          }
        }
        if (DebugLevel > 2) LogTraceAbove(2, "TextNode out");
        break;
      case kHtmlStartTag:
      case kHtmlStartEndTag:
        // This leaves only the switch: the children of an unknown element are still walked.
        if (node->element == nullptr || node->tag == kTagUnknown) break;
        // A head or body the parser keeps inside the head (a page in a drawing, a style left open) is part of this
        // head like any element: it neither ends the head nor starts the page.
        if (InsideTheHead(node)) break;
        if (node->tag == kTagBody) {
          // The body is the body walker's.
          info->in_head = 0;
          if (depth == 1) info->status = 0;
          return;
        }
        if (DebugLevel > 2) LogTraceAbove(2, "StartTag in with %s", node->element);
        // The flag must outlast the style node itself, since its text is visited afterwards as a
        // child.
        info->in_style_text = 0;
        switch (node->tag) {
          case kTagStyle: {
            const char* type = GetAttributeValue(node, "type");
            // A missing or empty type counts as CSS. With another type the flag stays 0 and the
            // text in the head is ignored.
            if (type == nullptr || type[0] == '\0' || NoCaseCmp(type, "text/css") == 0) info->in_style_text = 1;
            break;
          }
          case kTagLink:
            info->status = 0;
            break;
          case kTagHead:
            if (node->first_child != nullptr) info->in_head = 1;
            break;
          case kTagScript:
            info->skip_children = 1;
            break;
          case kTagTitle:
            Title(ai, info, node);
            break;
          case kTagMeta:
            Meta(ai, info, node);
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
    if (node->first_child != nullptr && !info->skip_children) ConvertHeadNode(ai, info, node->first_child, depth + 1);
    // A nested head or body must not reach the tests below, which would end the walk before the
    // rest of the outer head.
    if (InsideTheHead(node)) continue;
    if (node->type == kHtmlStartTag && node->tag == kTagHead) info->in_head = 0;
    if (node->tag == kTagHead || node->tag == kTagBody) {
      info->in_head = 0;
      break;
    }
    // Looks one node ahead so that the walk stops before the page's body, also when no head
    // element came first.
    if (node->next != nullptr && node->next->tag == kTagBody && !InsideTheHead(node->next)) {
      info->in_head = 0;
      break;
    }
  }
  // Failures in the head are not reported to the caller. The early return at the body needs its
  // own reset for the same reason.
  if (depth == 1) info->status = 0;
}
