// Searching a database: by selection formula (NotesSearchDatabase) and by full text (NotesRunTextSearch).
//
// Full text: every document's text items, text lists, numbers and the plain text of its rich-text items are kept
// in an index. A save that changes a document's text, or its deletion, marks its entry stale in the same
// transaction; every full-text search first brings the stale entries up to date (in a write transaction of its
// own), so it finds every document saved before it, in this process or another, by its saved text. A query is
// words and quoted phrases joined by AND, OR and NOT (also &, | and !; any case), with parentheses; words written
// next to each other must all be present; a word ending in "*" matches every word it begins. Field queries are
// not supported. A query that cannot be understood (an open quote, unbalanced parentheses, an operator without
// operand, only negative terms) gives ERR_FT_QUERY; the query text never becomes part of an SQL statement.
//
// Words and folding, the same for the indexed text and the query: the query (LMBCS, like all platform text) is
// read as Unicode text first, and only whole ASCII characters are operators, quotes or parentheses, so a letter
// of any script is never taken for one; blanks are the ASCII and the Unicode spaces. A word is a run of letters,
// digits and private-use characters (Unicode categories L, N and Co); every other character, also inside a word of
// the query, separates words (so "x-1" is the words "x" and "1", and a term of punctuation only is no term). Words
// compare folded: every letter that has case in lower case (a final sigma as sigma), and Latin letters without
// their accents and other diacritics ("NAÏVE" finds "naive", "ärger" finds "Arger"); letters of other scripts keep
// their marks ("αθήνα" does not find "ΑΘΗΝΑ", "ёлка" does not find "елка"). Letters are not otherwise expanded
// ("straße" does not find "strasse"). Scripts written without spaces (Chinese, Japanese) give one word per run
// of letters: "東京都" is found by "東京都" or "東京*", not by "東京".
#pragma once

#include <string>

#include "platform/api.h"
#include "platform/records/types.h"

constexpr NotesStatus ERR_FT_QUERY = 3061;  // the full-text query cannot be understood

#pragma pack(push, 1)
// What the search routine receives for each note.
struct NotesSearchMatch {
  NOTEID NoteID;
  ORIGINATORID OriginatorID;  // the first 16 bytes are the UNID
  WORD NoteClass;
  uint8_t SERetFlags;         // kSearchMatchSelected
  uint8_t Reserved;
  DWORD SummaryLength;
};
#pragma pack(pop)
constexpr uint8_t kSearchMatchSelected = 0x01;
// Flags of NotesSearchDatabase: the routine needs no summary (it gets an empty one, and notes are read without
// their items when there is no formula to evaluate).
constexpr WORD kSearchNoSummary = 0x0001;
// Options of NotesRunTextSearch.
constexpr DWORD kFtSearchIdTable = 0x0010;

// context, the match and the note's summary items (summary-buffer layout, NotesFindSummaryValue). A non-zero
// result ends the search and is returned by NotesSearchDatabase.
using NotesSearchRoutine = NotesStatus (*)(void* context, const NotesSearchMatch* match, const void* summary);

extern "C" {

// Visits the live notes whose class is in noteClassMask, in note-id order, modified after *since (null or zero:
// all). formula (compiled, formulaLength bytes) chooses the notes; null: every note. Only selected notes reach
// the routine (with kSearchMatchSelected); a formula that fails on a note leaves that note out. flags: 0 or
// kSearchNoSummary. until
// (may be null) receives the time the search began.
PLATFORM_API NotesStatus NotesSearchDatabase(DBHANDLE db, const void* formula, DWORD formulaLength, WORD flags,
                                             WORD noteClassMask, const TIMEDATE* since, NotesSearchRoutine routine,
                                             void* context, TIMEDATE* until);

// A search handle for NotesRunTextSearch; freed with NotesCloseTextSearch (or NotesFreeHandle).
PLATFORM_API NotesStatus NotesOpenTextSearch(DHANDLE* search);
PLATFORM_API NotesStatus NotesCloseTextSearch(DHANDLE search);
// Runs query over the documents of db. *matches (may be null) the number of documents found (at most limit when
// limit is not 0). With kFtSearchIdTable *results (may be null) receives a new ID table of their note ids.
PLATFORM_API NotesStatus NotesRunTextSearch(DBHANDLE db, DHANDLE search, const char* query, DWORD options, WORD limit,
                                            DHANDLE* results, DWORD* matches);

}  // extern "C"

namespace zelto_platform::search {
// The full-text engine's form of a query (exposed for tests): ERR_FT_QUERY when it cannot be understood.
PLATFORM_API NotesStatus TranslateQuery(const char* query, std::string* out);
}  // namespace zelto_platform::search
