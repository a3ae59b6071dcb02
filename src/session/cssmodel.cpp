#include "session/cssmodel.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void CopyName(char* to, const char* from) {
  if (from == nullptr) from = "";
  std::strncpy(to, from, kCssNameSize - 1);
  to[kCssNameSize - 1] = '\0';
}

}  // namespace

csssheet_info* NewCssSheet() { return new (std::nothrow) csssheet_info{}; }
cssrule_info* NewCssRule() { return new (std::nothrow) cssrule_info{}; }

cssselector_info* InitCssSelector(const char* element, uint8_t combinator) {
  auto* s = new (std::nothrow) cssselector_info{};
  if (s == nullptr) return nullptr;
  CopyName(s->element, element);
  s->combinator = combinator;
  return s;
}

int AddCssSelectorCondition(cssselector_info* selector, const char* name, const char* value, uint8_t wordMatch) {
  if (selector == nullptr) return 263;
  auto* c = new (std::nothrow) csscondition_info{};
  if (c == nullptr) return 263;
  CopyName(c->name, name);
  CopyName(c->value, value);
  c->word_match = wordMatch;
  csscondition_info** tail = &selector->conditions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = c;
  return 0;
}

void AddCssRuleByElement(csssheet_info* sheet, cssrule_info* rule) {
  if (sheet == nullptr || rule == nullptr) return;
  const char* element = CssRuleElement(rule);
  cssrule_info** at = &sheet->rules;
  while (*at != nullptr && strcasecmp(CssRuleElement(*at), element) <= 0) at = &(*at)->next;
  rule->next = *at;
  *at = rule;
  sheet->rule_count++;
}

void FreeCssSelector(cssselector_info* selector) {
  while (selector != nullptr) {
    cssselector_info* next = selector->next;
    for (csscondition_info* c = selector->conditions; c != nullptr;) {
      csscondition_info* n = c->next;
      delete c;
      c = n;
    }
    delete selector;
    selector = next;
  }
}

void FreeCssRule(cssrule_info* rule) {
  if (rule == nullptr) return;
  FreeCssSelector(rule->selectors);
  delete rule;
}

void FreeCssSheet(csssheet_info* sheet) {
  if (sheet == nullptr) return;
  for (cssrule_info* r = sheet->rules; r != nullptr;) {
    cssrule_info* n = r->next;
    FreeCssRule(r);
    r = n;
  }
  delete sheet;
}

const char* CssRuleElement(const cssrule_info* rule) {
  return rule != nullptr && rule->selectors != nullptr ? rule->selectors->element : "";
}

const char* CssRuleClass(const cssrule_info* rule) {
  if (rule == nullptr || rule->selectors == nullptr) return "";
  for (const csscondition_info* c = rule->selectors->conditions; c != nullptr; c = c->next)
    if (strcasecmp(c->name, "class") == 0 && c->value[0] != '\0') return c->value;
  return "";
}
