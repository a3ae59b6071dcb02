// Folder editing/: the editing engine (AlterRichText), its record walk, executor, insertion workers and actions.
// It may use builders/, chunk/ and what lies below them.
//
// The modify table and the rule that decides from an action code whether a run rewrites the item.
#include "editing/actions.h"

#include <array>

namespace {

// Decides whether an action code makes a run rewrite the item (1) or only read it (0). Small
// constexpr predicates list the exceptions, two builders turn them into row tables at compile
// time, and these are copied element by element into the exported arrays. AlterActionModifies
// tries the special pairs and property ranges first, then indexes the arrays by code minus the
// range's first code, and leaves the remaining codes to a short list.
constexpr bool IsQueryEditCode(AlterActionCode code) {
  switch (code) {
    case 2365: case 2367: case 2368: case 2369: case 2370: case 2371: case 2398: case 2400: case 2401: case 2402:
    case 2403: case 2407: case 2408: case 2414: case 2418: case 2419: case 2420: case 2421: case 2427: case 2431:
    case 2432: case 2435: case 2436: case 2444:
      return true;
    // An edit code not listed above counts as rewriting, so a new read-only action in 2351-2449
    // must be added to the list.
    default:
      return false;
  }
}

constexpr bool IsQueryEdit2Code(AlterActionCode code) {
  return code == 2804 || code == 2818 || code == 2823 || code == 2825 || code == 2826;
}

constexpr std::array<alteraction_row, kActionModifyRows> MakeTable() {
  std::array<alteraction_row, kActionModifyRows> rows{};
  for (int i = 0; i < kActionModifyRows; ++i) {
    AlterActionCode code = static_cast<AlterActionCode>(kActionEditFirst + i);
    // The row's position carries the code: i = 68 gives 2419, which is listed as a query, so the
    // row is {2419, 0, 68}.
    rows[i] = {code, IsQueryEditCode(code) ? 0u : 1u, static_cast<uint16_t>(i)};
  }
  return rows;
}

constexpr std::array<alteraction_row, kActionModifyRows2> MakeTable2() {
  std::array<alteraction_row, kActionModifyRows2> rows{};
  for (int i = 0; i < kActionModifyRows2; ++i) {
    AlterActionCode code = static_cast<AlterActionCode>(kActionEdit2First + i);
    rows[i] = {code, IsQueryEdit2Code(code) ? 0u : 1u, static_cast<uint16_t>(i)};
  }
  return rows;
}

constexpr auto kTable = MakeTable();
constexpr auto kTable2 = MakeTable2();

// The low codes (0-2300 and the other codes outside the tables) that rewrite the item.
constexpr bool IsRewritingLowCode(AlterActionCode code) {
  switch (code) {
    case 4: case 6: case 8: case 10: case 17: case 21: case 23: case 25: case 30: case 32: case 34: case 40:
    case 42: case 44: case 48: case 49: case 54: case 55: case 68: case 69: case 71: case 72: case 88: case 89:
      return true;
    // The default is the reverse of the edit tables: a code not listed here is a query.
    default:
      return false;
  }
}

}  // namespace

// A built-in array cannot be initialised from a std::array as a whole, so each element is named.
#define ROW(i) kTable[i]
// The ROW entries must grow with kActionModifyRows. A missing one still compiles but leaves a
// zeroed row, whose modifies of 0 would turn a rewriting code into a query.
const alteraction_row action_modify_table[kActionModifyRows] = {
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10), ROW(11),
    ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23),
    ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35),
    ROW(36), ROW(37), ROW(38), ROW(39), ROW(40), ROW(41), ROW(42), ROW(43), ROW(44), ROW(45), ROW(46), ROW(47),
    ROW(48), ROW(49), ROW(50), ROW(51), ROW(52), ROW(53), ROW(54), ROW(55), ROW(56), ROW(57), ROW(58), ROW(59),
    ROW(60), ROW(61), ROW(62), ROW(63), ROW(64), ROW(65), ROW(66), ROW(67), ROW(68), ROW(69), ROW(70), ROW(71),
    ROW(72), ROW(73), ROW(74), ROW(75), ROW(76), ROW(77), ROW(78), ROW(79), ROW(80), ROW(81), ROW(82), ROW(83),
    ROW(84), ROW(85), ROW(86), ROW(87), ROW(88), ROW(89), ROW(90), ROW(91), ROW(92), ROW(93), ROW(94), ROW(95),
    ROW(96), ROW(97), ROW(98)};
#undef ROW
#define ROW(i) kTable2[i]
const alteraction_row action_modify_table2[kActionModifyRows2] = {
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),
    ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19),
    ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28)};
#undef ROW

uint32_t AlterActionModifies(AlterActionCode action, uint32_t n1) {
  // Two sub-actions turn a rewriting code into a query.
  if (action == kActionLinkMatching && n1 == kActionKeywordMatching) return 0;
  // Must come before the table lookup, since the row for 2819 alone gives 1.
  if (action == kActionRegexLink && n1 == kActionRegexKeywords) return 0;
  if ((action >= kActionPropertyIdFirst && action <= kActionPropertyIdLast) ||
      (action >= kActionPropertyId2First && action <= kActionPropertyId2Last))
    return 0;
  // The bounds test keeps the index within 0 to 98.
  if (action >= kActionEditFirst && action <= kActionEditLast)
    return action_modify_table[action - kActionEditFirst].modifies;
  if (action >= kActionEdit2First && action <= kActionEdit2Last)
    return action_modify_table2[action - kActionEdit2First].modifies;
  // Codes between the ranges, such as 2350 or 2450, also end here and give 0.
  return IsRewritingLowCode(action) ? 1 : 0;
}
