// Action codes of the editing engine and the modify table: which codes rewrite the item and which only read it.
#pragma once

#include <cstdint>

#include "chunk/alteraction.h"

// Code ranges.
constexpr AlterActionCode kActionPropertyIdFirst = 2301;   // property ids of the chunk property table
constexpr AlterActionCode kActionPropertyIdLast = 2348;
constexpr AlterActionCode kActionPropertyId2First = 2601;
constexpr AlterActionCode kActionPropertyId2Last = 2657;
constexpr AlterActionCode kActionEditFirst = 2351;         // edit actions
constexpr AlterActionCode kActionEditLast = 2449;
constexpr AlterActionCode kActionEdit2First = 2801;        // further edit actions
constexpr AlterActionCode kActionEdit2Last = 2829;

// Codes the driver and the workers name.
constexpr AlterActionCode kActionNone = 0;
constexpr AlterActionCode kActionLocate = 1;
constexpr AlterActionCode kActionSortRows = 2;
constexpr AlterActionCode kActionCollectSortRows = 11;
constexpr AlterActionCode kActionPrepareAppend = 37;
constexpr AlterActionCode kActionTextMerge = 49;
constexpr AlterActionCode kActionTextDigest = 80;
constexpr AlterActionCode kActionRichTextDigest = 81;
constexpr AlterActionCode kActionRenderNote = 88;
constexpr AlterActionCode kActionGenerateXML = 89;
constexpr AlterActionCode kActionRecordType = 2330;
constexpr AlterActionCode kActionExists = 2315;
constexpr AlterActionCode kActionCellIsMerged = 2601;
constexpr AlterActionCode kActionTargetColumn = 2602;
constexpr AlterActionCode kActionTargetRow = 2603;
constexpr AlterActionCode kActionInsideHotspot = 2615;
constexpr AlterActionCode kActionAppendRTChunk = 2356;
constexpr AlterActionCode kActionAppendRTItem = 2357;
constexpr AlterActionCode kActionRemove = 2366;
constexpr AlterActionCode kActionHighlight = 2372;
constexpr AlterActionCode kActionHighlightText = 2373;
constexpr AlterActionCode kActionLinkMatching = 2386;
constexpr AlterActionCode kActionSortByRow = 2396;
constexpr AlterActionCode kActionSortByRowMerge = 2397;
constexpr AlterActionCode kActionFindRequired = 2405;
constexpr AlterActionCode kActionFieldEvents = 2411;
constexpr AlterActionCode kActionWorkBuffers = 2416;
constexpr AlterActionCode kActionRender = 2419;
constexpr AlterActionCode kActionKeywordMatching = 2804;
constexpr AlterActionCode kActionWikiMatching = 2816;
constexpr AlterActionCode kActionRegexKeywords = 2818;
constexpr AlterActionCode kActionRegexLink = 2819;

// One row of the modify table. The engine reads only `modifies`; `tag` is kept for the table's readers.
struct alteraction_row {
  AlterActionCode code;
  uint32_t modifies;
  uint16_t tag;
};

// Rows of codes 2351-2449 and 2801-2829, in code order; a row is found by its position, never by searching.
constexpr int kActionModifyRows = kActionEditLast - kActionEditFirst + 1;    // 99
constexpr int kActionModifyRows2 = kActionEdit2Last - kActionEdit2First + 1;  // 29
extern const alteraction_row action_modify_table[kActionModifyRows];
extern const alteraction_row action_modify_table2[kActionModifyRows2];

// 1 when a run with this code (and first number) rewrites the item, 0 when it only reads it. Codes above 2829 are
// queries: an outside caller cannot make an unknown code commit the item.
uint32_t AlterActionModifies(AlterActionCode action, uint32_t n1);
