/*
 * Maps each callable @function name to its id and argument limits, in one constant table and a
 * lookup over it. The parser calls FindFunction for an @name, copies the row's id into the call
 * node and checks the parsed argument count against the row. F_Subscript has no row here, so no
 * spelling of a name can reach it; the parser sets that id itself.
 */
#include "platform/formula/functions.h"

#include "platform/formula/text.h"

namespace zelto::formula {

namespace {

// The parser compares max_args with the literal 255, so this value and that test must change
// together. A real upper bound can be at most 254.
constexpr uint8_t kAny = 255;

// Two rows may share an id: Yes and True both give F_Yes, so the evaluator sees no difference
// between them. The limits are only a range; ParseCall adds what a range can't say, an odd count
// for If and 1, 3 or 6 for Date.
const FuncInfo kFunctions[] = {
    {F_If, "If", 3, kAny, false},
    {F_Yes, "Yes", 0, 0, false},
    {F_Yes, "True", 0, 0, false},
    {F_No, "No", 0, 0, false},
    {F_No, "False", 0, 0, false},
    {F_NewLine, "NewLine", 0, 0, false},
    {F_All, "All", 0, 0, false},
    {F_Command, "Command", 1, kAny, false},
    {F_DbName, "DbName", 0, 0, false},
    {F_IsNewDoc, "IsNewDoc", 0, 0, false},
    {F_IsDocBeingLoaded, "IsDocBeingLoaded", 0, 0, false},
    {F_IsDocBeingRecalculated, "IsDocBeingRecalculated", 0, 0, false},
    {F_IsDocBeingMailed, "IsDocBeingMailed", 0, 0, false},
    {F_IsDocBeingSaved, "IsDocBeingSaved", 0, 0, false},
    {F_IsDocBeingEdited, "IsDocBeingEdited", 0, 0, false},
    {F_ThisName, "ThisName", 0, 0, false},
    {F_ThisValue, "ThisValue", 0, 0, false},
    {F_Text, "Text", 1, 2, false},
    {F_TextToNumber, "TextToNumber", 1, 1, false},
    {F_Trim, "Trim", 1, 1, false},
    {F_UpperCase, "UpperCase", 1, 1, false},
    {F_LowerCase, "LowerCase", 1, 1, false},
    {F_ProperCase, "ProperCase", 1, 1, false},
    {F_Left, "Left", 2, 2, false},
    {F_Right, "Right", 2, 2, false},
    {F_Middle, "Middle", 3, 3, false},
    {F_Length, "Length", 1, 1, false},
    {F_Contains, "Contains", 2, 2, false},
    {F_Begins, "Begins", 2, 2, false},
    {F_Ends, "Ends", 2, 2, false},
    {F_Elements, "Elements", 1, 1, false},
    {F_Implode, "Implode", 1, 2, false},
    {F_Explode, "Explode", 1, 4, false},
    {F_Subset, "Subset", 2, 2, false},
    {F_Member, "Member", 2, 2, false},
    {F_IsMember, "IsMember", 2, 2, false},
    {F_IsNotMember, "IsNotMember", 2, 2, false},
    {F_IsAvailable, "IsAvailable", 1, 1, true},
    {F_IsUnavailable, "IsUnavailable", 1, 1, true},
    {F_IsText, "IsText", 1, 1, false},
    {F_IsNumber, "IsNumber", 1, 1, false},
    {F_IsTime, "IsTime", 1, 1, false},
    {F_ReplaceSubstring, "ReplaceSubstring", 3, 3, false},
    {F_Word, "Word", 3, 3, false},
    {F_Unique, "Unique", 0, 1, false},
    {F_Sum, "Sum", 1, kAny, false},
    {F_Min, "Min", 1, kAny, false},
    {F_Max, "Max", 1, kAny, false},
    {F_Abs, "Abs", 1, 1, false},
    {F_Round, "Round", 1, 2, false},
    {F_Integer, "Integer", 1, 1, false},
    {F_Now, "Now", 0, 0, false},
    {F_Today, "Today", 0, 0, false},
    {F_Created, "Created", 0, 0, false},
    {F_Modified, "Modified", 0, 0, false},
    {F_Year, "Year", 1, 1, false},
    {F_Month, "Month", 1, 1, false},
    {F_Day, "Day", 1, 1, false},
    {F_Hour, "Hour", 1, 1, false},
    {F_Minute, "Minute", 1, 1, false},
    {F_Second, "Second", 1, 1, false},
    {F_Weekday, "Weekday", 1, 1, false},
    {F_Date, "Date", 1, 6, false},
    {F_DocumentUniqueID, "DocumentUniqueID", 0, 0, false},
    {F_NoteID, "NoteID", 0, 0, false},
    {F_UserName, "UserName", 0, 0, false},
    {F_Name, "Name", 2, 2, false},
    {F_Do, "Do", 1, kAny, false},
    {F_Select, "Select", 2, kAny, false},
    {F_Char, "Char", 1, 1, false},
    {F_Adjust, "Adjust", 7, 7, false},
    {F_Tomorrow, "Tomorrow", 0, 0, false},
    {F_Yesterday, "Yesterday", 0, 0, false},
    {F_Replace, "Replace", 3, 3, false},
    {F_LeftBack, "LeftBack", 2, 2, false},
    {F_RightBack, "RightBack", 2, 2, false},
    {F_IsResponseDoc, "IsResponseDoc", 0, 0, false},
    {F_Count, "Count", 1, 1, false},
};

}  // namespace

// Scans the rows in order, so the first match would win if a name stood twice. The pointer is into
// the constant table: it stays valid for the whole run and is not freed.
const FuncInfo* FindFunction(std::string_view name) {
  for (const auto& f : kFunctions)
    if (EqualNoCase(name, f.name)) return &f;
  // ParseCall turns this null into "Unknown @Function" at the place of the name.
  return nullptr;
}

}  // namespace zelto::formula
