// The @functions the formula language knows: their ids, names and argument counts. The parser refuses unknown
// names and wrong argument counts; the evaluator dispatches on the id.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelto::formula {

enum FuncId : uint16_t {
  F_If = 1, F_Yes, F_No, F_NewLine, F_All, F_Command, F_DbName,
  F_IsNewDoc, F_IsDocBeingLoaded, F_IsDocBeingRecalculated, F_IsDocBeingMailed, F_IsDocBeingSaved,
  F_IsDocBeingEdited, F_ThisName, F_ThisValue,
  F_Text, F_TextToNumber, F_Trim, F_UpperCase, F_LowerCase, F_ProperCase, F_Left, F_Right, F_Middle, F_Length,
  F_Contains, F_Begins, F_Ends, F_Elements, F_Implode, F_Explode, F_Subset, F_Member, F_IsMember, F_IsNotMember,
  F_IsAvailable, F_IsUnavailable, F_IsText, F_IsNumber, F_IsTime, F_ReplaceSubstring, F_Word, F_Unique, F_Sum,
  F_Min, F_Max, F_Abs, F_Round, F_Integer, F_Now, F_Today, F_Created, F_Modified, F_Year, F_Month, F_Day, F_Hour,
  F_Minute, F_Second, F_Weekday, F_Date, F_DocumentUniqueID, F_NoteID, F_UserName, F_Name, F_Do, F_Select,
  F_Char, F_Adjust, F_Tomorrow, F_Yesterday, F_Replace, F_LeftBack, F_RightBack, F_IsResponseDoc, F_Count,
  F_Subscript,  // list[n]: made by the parser, not callable by name
};

struct FuncInfo {
  FuncId id;
  const char* name;  // without the "@", as it is usually written
  uint8_t min_args;
  uint8_t max_args;  // 255: no upper bound
  bool name_arg;     // the first argument is a field name, not evaluated (@IsAvailable)
};

// Looks a function up by its name without the "@", without regard to case. Null when unknown.
const FuncInfo* FindFunction(std::string_view name);

}  // namespace zelto::formula
