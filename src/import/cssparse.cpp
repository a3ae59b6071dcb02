// The style-sheet parser: CSS text into the rules of a style-sheet model. Declarations are not parsed here: a rule
// keeps the text between its braces, and the property look-ups read it when they need it.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "import/cssparse.h"
#include "session/hooks.h"
#include "session/nocase.h"

namespace {

constexpr size_t kSelectorLimit = 4095;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Identifier characters: letters, digits, "-", "_" and every byte of a multi-byte character.
bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads an identifier at `at`; false when there is none or it is over 127 characters.
bool ReadName(std::string_view s, size_t& at, std::string& out) {
  const size_t from = at;
  while (at < s.size() && IsNameChar(s[at])) ++at;
  if (at == from || at - from >= kCssNameSize) return false;
  out.assign(s.substr(from, at - from));
  return true;
}

// One bracket form at `at` (just after "["), up to and including its "]".
bool ReadAttribute(std::string_view s, size_t& at, cssselector_info* part) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  std::string name;
  if (!ReadName(s, at, name)) return false;
  while (at < s.size() && IsBlank(s[at])) ++at;
  if (at < s.size() && s[at] == ']') {
    ++at;
    return AddCssSelectorCondition(part, name.c_str(), nullptr, kCssAttrExists) == 1;
  }
  uint16_t kind = kCssAttrEquals;
  if (at < s.size() && (s[at] == '~' || s[at] == '|')) {
    kind = s[at] == '~' ? kCssAttrWord : kCssAttrPrefix;
    ++at;
  }
  if (at >= s.size() || s[at] != '=') return false;
  ++at;
  while (at < s.size() && IsBlank(s[at])) ++at;
  std::string value;
  if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
    const char quote = s[at++];
    const size_t end = s.find(quote, at);
    if (end == std::string_view::npos) return false;
    value.assign(s.substr(at, end - at));
    at = end + 1;
    // A value holding the other quote, a bracket or a line end is not kept.
    if (value.find_first_of("\"']\r\n") != std::string::npos) return false;
  } else {
    const size_t from = at;
    while (at < s.size() && s[at] != ']' && !IsBlank(s[at])) {
      if (s[at] == '"' || s[at] == '\'' || s[at] == '[') return false;
      ++at;
    }
    value.assign(s.substr(from, at - from));
  }
  while (at < s.size() && IsBlank(s[at])) ++at;
  if (at >= s.size() || s[at] != ']') return false;
  ++at;
  return AddCssSelectorCondition(part, name.c_str(), value.c_str(), kind) == 1;
}

// One selector (the text between the commas of a group) into a chain, subject first; null when it cannot be read.
cssselector_info* ParseSelector(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  if (s.empty() || s.size() > kSelectorLimit) return nullptr;
  cssselector_info* chain = nullptr;  // the part made last (rightmost so far)
  uint8_t pendingCombinator = kCssDescendant;
  size_t at = 0;
  bool fail = false;
  while (at < s.size() && !fail) {
    // One compound.
    std::string element;
    if (s[at] == '*') {
      ++at;
    } else if (IsNameChar(s[at]) && s[at] != '-') {
      if (!ReadName(s, at, element)) break;
    }
    cssselector_info* part = InitCssSelector(element.c_str(), kCssDescendant);
    if (part == nullptr) {
      fail = true;
      break;
    }
    bool any = !element.empty() || (at > 0 && s[at - 1] == '*');
    while (at < s.size() && !IsBlank(s[at]) && s[at] != '>' && !fail) {
      const char c = s[at++];
      std::string name;
      if (c == '#' || c == '.') {
        fail = !ReadName(s, at, name) ||
               AddCssSelectorCondition(part, c == '#' ? "id" : "class", name.c_str(),
                                       c == '#' ? kCssAttrEquals : kCssAttrWord) != 1;
      } else if (c == '[') {
        fail = !ReadAttribute(s, at, part);
      } else if (c == ':') {
        if (at < s.size() && s[at] == ':') ++at;
        fail = !ReadName(s, at, name);
        if (!fail && NoCaseCmp(name.c_str(), "before") == 0) fail = AddCssSelectorCondition(part, "before", nullptr, kCssPseudoBefore) != 1;
        else if (!fail && NoCaseCmp(name.c_str(), "after") == 0) fail = AddCssSelectorCondition(part, "after", nullptr, kCssPseudoAfter) != 1;
        else fail = true;  // another pseudo-class or pseudo-element
      } else {
        fail = true;
      }
      any = true;
    }
    if (!any) fail = true;
    if (fail) {
      FreeCssSelector(part);
      break;
    }
    // The pseudo-element stands on the subject only.
    if (chain != nullptr && chain->pseudo != nullptr) {
      FreeCssSelector(part);
      fail = true;
      break;
    }
    part->next = chain;
    part->combinator = chain != nullptr ? pendingCombinator : kCssDescendant;
    chain = part;
    // The combinator to the next compound.
    pendingCombinator = kCssDescendant;
    bool sawChild = false;
    while (at < s.size() && (IsBlank(s[at]) || s[at] == '>')) {
      if (s[at] == '>') {
        if (sawChild) fail = true;
        sawChild = true;
      }
      ++at;
    }
    if (sawChild) pendingCombinator = kCssChild;
    if (sawChild && at >= s.size()) fail = true;  // "a >" names no element on the right
  }
  if (fail) {
    FreeCssSelector(chain);
    return nullptr;
  }
  return chain;
}

// Files one chain with its block: into the rule it repeats, else as a new rule.
void AddRule(csssheet_info* sheet, cssselector_info* chain, const char* block, uint32_t length) {
  if (cssrule_info* same = FindCssRule(sheet, chain, 0); same != nullptr) {
    AppendCssRuleDeclarations(same, block, length);
    FreeCssSelector(chain);
    return;
  }
  cssrule_info* rule = NewCssRule();
  if (rule == nullptr) {
    FreeCssSelector(chain);
    return;
  }
  rule->selectors = chain;
  SetCssRuleDeclarations(rule, block, length);
  AddCssRule(sheet, rule);
}

size_t Find(std::string_view s, size_t from, std::string_view what) {
  const size_t at = s.find(what, from);
  return at == std::string_view::npos ? s.size() : at;
}

void PrintSelector(std::string& out, const cssselector_info* part) {
  if (part == nullptr) return;
  PrintSelector(out, part->next);
  if (part->next != nullptr) out += part->combinator == kCssChild ? " > " : " ";
  out += part->element[0] != '\0' ? part->element : "*";
  // Oldest condition first: the list holds them newest first.
  const csscondition_info* conditions[64];
  size_t n = 0;
  for (const csscondition_info* c = part->conditions; c != nullptr && n < 64; c = c->next) conditions[n++] = c;
  while (n > 0) {
    const csscondition_info* c = conditions[--n];
    bool plain = c->value[0] != '\0';
    for (const char* v = c->value; *v != '\0'; ++v) plain = plain && IsNameChar(*v);
    if (c->kind == kCssAttrEquals && std::strcmp(c->name, "id") == 0 && plain) {
      out += '#';
      out += c->value;
    } else if (c->kind == kCssAttrWord && std::strcmp(c->name, "class") == 0 && plain) {
      out += '.';
      out += c->value;
    } else {
      out += '[';
      out += c->name;
      if (c->has_value) {
        out += c->kind == kCssAttrWord ? "~=\"" : c->kind == kCssAttrPrefix ? "|=\"" : "=\"";
        out += c->value;
        out += '"';
      }
      out += ']';
    }
  }
  for (const csscondition_info* c = part->pseudo; c != nullptr; c = c->next)
    out += c->kind == kCssPseudoBefore ? ":before" : ":after";
}

}  // namespace

uint16_t ParseStyleSheet(csssheet_info** sheet, const char* text, uint32_t length) {
  if (sheet == nullptr) return 263;
  if (*sheet == nullptr) *sheet = NewCssSheet();
  if (*sheet == nullptr) return 263;
  if (text == nullptr) return 0;
  const std::string_view s(text, strnlen(text, length));
  size_t at = 0;
  while (at < s.size()) {
    const char c = s[at];
    if (IsBlank(c) || c == ',' || c == '}') {
      ++at;
    } else if (c == '/' && at + 1 < s.size() && s[at + 1] == '*') {
      const size_t end = Find(s, at + 2, "*/");
      at = end < s.size() ? end + 2 : end;
    } else if (c == '<' && at + 1 < s.size() && s[at + 1] == '!') {
      const size_t end = Find(s, at + 2, "->");
      at = end < s.size() ? end + 2 : end;
    } else if (c == '@') {
      const size_t semi = Find(s, at, ";");
      const size_t open = Find(s, at, "{");
      if (semi < open) {
        at = semi + 1;
      } else {
        const size_t close = Find(s, open, "}");
        at = close < s.size() ? close + 1 : close;
      }
    } else if (c == '{') {
      // A block without selector: skipped up to its "}" (or a ">" inside it that comes first).
      const size_t close = Find(s, at + 1, "}");
      const size_t gt = Find(s, at + 1, ">");
      at = gt < close ? gt + 1 : (close < s.size() ? close + 1 : close);
    } else if (IsNameChar(c) || c == '#' || c == '.' || c == ':' || c == '[' || c == '*') {
      // A selector group and its block. A comment or markup inside the selectors makes the group unreadable.
      const size_t open = s.find_first_of("{}", at);
      if (open == std::string_view::npos) break;
      if (s[open] == '}') {
        at = open + 1;
        continue;
      }
      const size_t close = Find(s, open + 1, "}");
      if (close >= s.size()) break;
      const std::string_view group = s.substr(at, open - at);
      const std::string_view block = s.substr(open + 1, close - open - 1);
      const bool tooLong = block.size() > kCssDeclarationLimit;
      if (group.find("/*") == std::string_view::npos && group.find("<!") == std::string_view::npos) {
        for (size_t from = 0; from <= group.size();) {
          const size_t comma = Find(group, from, ",");
          cssselector_info* chain = ParseSelector(group.substr(from, comma - from));
          if (chain != nullptr) {
            if (tooLong && FindCssRule(*sheet, chain, 0) != nullptr) FreeCssSelector(chain);
            else AddRule(*sheet, chain, tooLong ? nullptr : block.data(), tooLong ? 0 : static_cast<uint32_t>(block.size()));
          }
          from = comma + 1;
        }
      }
      at = close + 1;
    } else {
      ++at;
    }
  }
  return 0;
}

namespace {
// The export drivers read style sheets through the session's hook table: filled when the library is loaded.
const struct StyleSheetParserInstaller {
  StyleSheetParserInstaller() { session_hooks.parse_style_sheet = &ParseStyleSheet; }
} g_parser_installer;
}  // namespace

std::string PrintCssSheet(const csssheet_info* sheet) {
  std::string out;
  if (sheet == nullptr) return out;
  for (const cssrule_info* list : {sheet->rules, sheet->id_rules, sheet->class_rules}) {
    for (const cssrule_info* r = list; r != nullptr; r = r->next) {
      PrintSelector(out, r->selectors);
      out += '{';
      if (r->declarations != nullptr) out.append(r->declarations, r->declarations_length);
      out += "}\n";
    }
  }
  return out;
}
