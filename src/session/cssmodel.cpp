/*
 * Builds, files, compares and frees the rules of a style sheet. A selector gets its conditions
 * first, then its rule is filed in one of three linked lists, chosen by the newest condition of
 * the subject; FindCssRule chooses its list by the same test, so filing and lookup must stay in
 * step. Conditions added to a subject after filing can change its key and break the order of the
 * list. A filed rule belongs to the sheet, and FreeCssSheet releases it with its selectors,
 * conditions and texts.
 */
#include "session/cssmodel.h"
#include "session/nocase.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Null counts as an empty name. strncpy writes no terminator when the source fills the space,
// hence the explicit one; longer names are cut to 127 characters.
void CopyName(char* to, const char* from) {
  if (from == nullptr) from = "";
  std::strncpy(to, from, kCssNameSize - 1);
  to[kCssNameSize - 1] = '\0';
}

void FreeConditions(csscondition_info* c) {
  while (c != nullptr) {
    // The link is read before the node is deleted, since it is gone afterwards.
    csscondition_info* n = c->next;
    delete c;
    c = n;
  }
}

void FreeRuleList(cssrule_info* r) {
  while (r != nullptr) {
    cssrule_info* n = r->next;
    FreeCssRule(r);
    r = n;
  }
}

// The key condition of a rule's subject: its newest condition when that is an id or a class with a value.
const csscondition_info* KeyCondition(const cssselector_info* subject, uint16_t kind, const char* name) {
  // Only the head of the list is looked at: with a class added first and an id second the key is
  // the id, the other way round it is the class. A non-null result has a non-empty value.
  if (subject == nullptr) return nullptr;
  const csscondition_info* c = subject->conditions;
  if (c == nullptr || c->kind != kind || NoCaseCmp(c->name, name) != 0 || c->value[0] == '\0') return nullptr;
  return c;
}

// Sorted insertion by key (byte order): before the first rule whose key is greater or equal, an equal head keeps
// its place with the new rule right after it.
void InsertByKey(cssrule_info** list, cssrule_info* rule, uint16_t kind, const char* name) {
  // The rule must have a key of this kind, as the result is used without a test; AddCssRuleById
  // and AddCssRuleByClass check it beforehand.
  const char* key = KeyCondition(rule->selectors, kind, name)->value;
  auto keyOf = [&](const cssrule_info* r) {
    const csscondition_info* c = KeyCondition(r->selectors, kind, name);
    return c != nullptr ? c->value : "";
  };
  cssrule_info* head = *list;
  if (head == nullptr || std::strcmp(key, keyOf(head)) < 0) {
    rule->next = head;
    *list = rule;
    return;
  }
  if (std::strcmp(key, keyOf(head)) == 0) {
    rule->next = head->next;
    head->next = rule;
    return;
  }
  // The head's key is smaller here, so the new rule goes somewhere behind it. With keys a and c in
  // the list, b lands between them; a second c lands before the first.
  cssrule_info* at = head;
  while (at->next != nullptr && std::strcmp(keyOf(at->next), key) < 0) at = at->next;
  rule->next = at->next;
  at->next = rule;
}

bool ConditionListsEqual(const csscondition_info* a, const csscondition_info* b) {
  size_t na = 0, nb = 0;
  for (const csscondition_info* c = a; c != nullptr; c = c->next) ++na;
  for (const csscondition_info* c = b; c != nullptr; c = c->next) ++nb;
  // Without the count test a list would also equal a longer one that contains all its conditions.
  if (na != nb) return false;
  for (const csscondition_info* c = a; c != nullptr; c = c->next) {
    bool found = false;
    for (const csscondition_info* d = b; d != nullptr && !found; d = d->next)
      found = c->kind == d->kind && c->has_value == d->has_value && std::strcmp(c->name, d->name) == 0 &&
              std::strcmp(c->value, d->value) == 0;
    if (!found) return false;
  }
  return true;
}

}  // namespace

// The empty braces set every pointer to null and every number to 0, which the filing and freeing
// functions rely on. Null when memory runs out.
csssheet_info* NewCssSheet() { return new (std::nothrow) csssheet_info{}; }
cssrule_info* NewCssRule() { return new (std::nothrow) cssrule_info{}; }

cssselector_info* InitCssSelector(const char* element, uint8_t combinator) {
  auto* s = new (std::nothrow) cssselector_info{};
  if (s == nullptr) return nullptr;
  CopyName(s->element, element);
  s->combinator = combinator;
  return s;
}

int AddCssSelectorCondition(cssselector_info* selector, const char* name, const char* value, uint16_t kind) {
  if (selector == nullptr || name == nullptr || name[0] == '\0' || kind < kCssAttrExists || kind > kCssPseudoAfter)
    return 0;
  // Kinds 2 to 4 carry a value; for the others the value is ignored, even an overlong one.
  const bool keepsValue = kind >= kCssAttrEquals && kind <= kCssAttrPrefix;
  if (value == nullptr) value = "";
  if ((kind == kCssAttrWord || kind == kCssAttrPrefix) && value[0] == '\0') return 0;
  // Overlong text is refused rather than cut, so CopyName below stores names and values whole.
  if (std::strlen(name) >= kCssNameSize || (keepsValue && std::strlen(value) >= kCssNameSize)) return 0;
  auto* c = new (std::nothrow) csscondition_info{};
  if (c == nullptr) return 0;
  CopyName(c->name, name);
  if (keepsValue) CopyName(c->value, value);
  c->has_value = keepsValue ? 1 : 0;
  c->kind = kind;
  c->word_match = kind == kCssAttrWord ? 1 : 0;
  // Pushing at the head makes the newest condition the one KeyCondition sees. The pseudo kinds go
  // to a list of their own, so they never displace the key.
  csscondition_info** list = kind >= kCssPseudoBefore ? &selector->pseudo : &selector->conditions;
  c->next = *list;
  *list = c;
  return 1;
}

int SetCssRuleDeclarations(cssrule_info* rule, const char* text, uint32_t length) {
  if (rule == nullptr || text == nullptr || length == 0 || length > kCssDeclarationLimit) return 0;
  // The copy is finished before the old text is freed, so a failed allocation leaves the rule as
  // it was, and text may even point into the rule's present declarations.
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  std::free(rule->declarations);
  // The split form belongs to the old text; left in place, it would go on answering lookups with
  // outdated values.
  FreeCssDeclarations(rule->parsed);
  rule->parsed = nullptr;
  rule->declarations = copy;
  rule->declarations_length = length;
  return 1;
}

int AppendCssRuleDeclarations(cssrule_info* rule, const char* text, uint32_t length) {
  if (rule == nullptr || text == nullptr || length == 0 || length > kCssDeclarationLimit) return 0;
  if (rule->declarations == nullptr) return SetCssRuleDeclarations(rule, text, length);
  const uint32_t old = rule->declarations_length;
  // Old text, one blank, new text and terminator: 10 bytes and 5 bytes give a length of 16 in 17
  // bytes. The limit above applies to the added text alone, not to the sum.
  auto* grown = static_cast<char*>(std::malloc(static_cast<size_t>(old) + 1 + length + 1));
  if (grown == nullptr) return 0;
  std::memcpy(grown, rule->declarations, old);
  // Only a blank is put between the texts, so the old one must end with its own semicolon:
  // "color:red" followed by "top:0" would split into color with the value "red top:0".
  grown[old] = ' ';
  std::memcpy(grown + old + 1, text, length);
  grown[old + 1 + length] = '\0';
  std::free(rule->declarations);
  FreeCssDeclarations(rule->parsed);
  rule->parsed = nullptr;
  rule->declarations = grown;
  rule->declarations_length = old + 1 + length;
  return 1;
}

// Filing overwrites the rule's next pointer, so a rule may stand in one list only. A rule without
// selectors is not taken over and stays with the caller.
void AddCssRule(csssheet_info* sheet, cssrule_info* rule) {
  if (sheet == nullptr || rule == nullptr || rule->selectors == nullptr) return;
  if (KeyCondition(rule->selectors, kCssAttrEquals, "id") != nullptr) AddCssRuleById(sheet, rule);
  else if (KeyCondition(rule->selectors, kCssAttrWord, "class") != nullptr) AddCssRuleByClass(sheet, rule);
  else AddCssRuleByElement(sheet, rule);
}

void AddCssRuleById(csssheet_info* sheet, cssrule_info* rule) {
  if (sheet == nullptr || rule == nullptr) return;
  // The fallback keeps a rule without id key away from InsertByKey and counts it there, so
  // rule_count grows once on either path.
  if (KeyCondition(rule->selectors, kCssAttrEquals, "id") == nullptr) return AddCssRuleByElement(sheet, rule);
  InsertByKey(&sheet->id_rules, rule, kCssAttrEquals, "id");
  sheet->rule_count++;
}

void AddCssRuleByClass(csssheet_info* sheet, cssrule_info* rule) {
  if (sheet == nullptr || rule == nullptr) return;
  if (KeyCondition(rule->selectors, kCssAttrWord, "class") == nullptr) return AddCssRuleByElement(sheet, rule);
  InsertByKey(&sheet->class_rules, rule, kCssAttrWord, "class");
  sheet->rule_count++;
}

void AddCssRuleByElement(csssheet_info* sheet, cssrule_info* rule) {
  if (sheet == nullptr || rule == nullptr) return;
  const char* element = CssRuleElement(rule);
  cssrule_info* head = sheet->rules;
  sheet->rule_count++;
  if (head == nullptr) {
    rule->next = nullptr;
    sheet->rules = rule;
    return;
  }
  if (element[0] == '\0') {  // no element name: directly after the head
    rule->next = head->next;
    head->next = rule;
    return;
  }
  const char* headName = CssRuleElement(head);
  // A head without element name gives way to a named rule, so an unnamed rule leads the list only
  // as long as no named one is filed.
  if (headName[0] == '\0' || NoCaseCmp(element, headName) < 0) {
    rule->next = head;
    sheet->rules = rule;
    return;
  }
  if (NoCaseCmp(element, headName) == 0) {
    rule->next = head->next;
    head->next = rule;
    return;
  }
  cssrule_info* at = head;
  while (at->next != nullptr) {
    const char* name = CssRuleElement(at->next);
    // The walk stops at the first unnamed rule or the first name not smaller: b goes between a and
    // c, and a second p goes before the first unless that one is the head.
    if (name[0] == '\0' || NoCaseCmp(name, element) >= 0) break;
    at = at->next;
  }
  rule->next = at->next;
  at->next = rule;
}

int CssSelectorEquals(const cssselector_info* a, const cssselector_info* b, int ignorePseudo) {
  for (; a != nullptr; a = a->next, b = b->next) {
    // Comparing whether both chains end here catches different lengths at once. Two null chains
    // skip the loop and count as equal.
    if (b == nullptr || a->combinator != b->combinator || NoCaseCmp(a->element, b->element) != 0 ||
        (a->next == nullptr) != (b->next == nullptr))
      return 0;
    if (!ConditionListsEqual(a->conditions, b->conditions)) return 0;
    if (!ignorePseudo && !ConditionListsEqual(a->pseudo, b->pseudo)) return 0;
  }
  return b == nullptr ? 1 : 0;
}

cssrule_info* FindCssRule(const csssheet_info* sheet, const cssselector_info* chain, int ignorePseudo) {
  if (sheet == nullptr || chain == nullptr) return nullptr;
  const csscondition_info* id = KeyCondition(chain, kCssAttrEquals, "id");
  // The class is asked for only when there is no id key, the same precedence as in AddCssRule.
  const csscondition_info* klass = id == nullptr ? KeyCondition(chain, kCssAttrWord, "class") : nullptr;
  if (id != nullptr || klass != nullptr) {
    const uint16_t kind = id != nullptr ? kCssAttrEquals : kCssAttrWord;
    const char* name = id != nullptr ? "id" : "class";
    const char* key = id != nullptr ? id->value : klass->value;
    for (cssrule_info* r = id != nullptr ? sheet->id_rules : sheet->class_rules; r != nullptr; r = r->next) {
      const csscondition_info* c = KeyCondition(r->selectors, kind, name);
      // The list is sorted by key in byte order, so nothing after a greater key can match: looking
      // for b among a, b and d stops at d.
      if (c != nullptr && std::strcmp(c->value, key) > 0) break;
      if (CssSelectorEquals(r->selectors, chain, ignorePseudo)) return r;
    }
    // The element list is not tried, so a rule with an id or class key that was put there directly
    // is not found by this path.
    return nullptr;
  }
  if (chain->element[0] == '\0') return nullptr;
  // This list is read to its end, because unnamed rules stand among the named ones and a greater
  // name is no sign to stop.
  for (cssrule_info* r = sheet->rules; r != nullptr; r = r->next)
    if (CssSelectorEquals(r->selectors, chain, ignorePseudo)) return r;
  return nullptr;
}

void FreeCssSelector(cssselector_info* selector) {
  while (selector != nullptr) {
    cssselector_info* next = selector->next;
    FreeConditions(selector->conditions);
    FreeConditions(selector->pseudo);
    delete selector;
    selector = next;
  }
}

// Does not look at next: a rule still in a list must be unlinked first. The texts come from malloc
// and the rule from new, hence the two ways of release.
void FreeCssRule(cssrule_info* rule) {
  if (rule == nullptr) return;
  FreeCssSelector(rule->selectors);
  std::free(rule->declarations);
  FreeCssDeclarations(rule->parsed);
  delete rule;
}

void FreeCssSheet(csssheet_info* sheet) {
  if (sheet == nullptr) return;
  // The index is an untyped pointer, so only the function stored beside it can release it. It goes
  // before the rules it was made from.
  if (sheet->match_index != nullptr && sheet->free_match_index != nullptr) sheet->free_match_index(sheet->match_index);
  FreeRuleList(sheet->rules);
  FreeRuleList(sheet->id_rules);
  FreeRuleList(sheet->class_rules);
  delete sheet;
}

// The result points into the rule's selector and lasts no longer than that.
const char* CssRuleElement(const cssrule_info* rule) {
  return rule != nullptr && rule->selectors != nullptr ? rule->selectors->element : "";
}

const char* CssRuleClass(const cssrule_info* rule) {
  if (rule == nullptr || rule->selectors == nullptr) return "";
  // Unlike KeyCondition this goes through all conditions, newest first, and accepts any kind that
  // is named "class" and has a value.
  for (const csscondition_info* c = rule->selectors->conditions; c != nullptr; c = c->next)
    if (NoCaseCmp(c->name, "class") == 0 && c->value[0] != '\0') return c->value;
  return "";
}
