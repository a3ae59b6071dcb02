// Property tables: one row per property a class reads and sets by name. The item's table lives in itemprops.cpp;
// the chunk's table uses the same row type.
#pragma once

#include <cstdint>

struct property_info {
  const char* name;        // null ends the table
  uint16_t data_type;      // 768 number, 1280 text
  uint16_t result_place;   // where a text result is built (0 shared text, 1 to 3 scratch buffers; 7 numbers)
  uint16_t id;             // what the get and set operations switch on
  uint16_t get_action;     // editing-engine action that reads it (0: none)
  uint16_t set_action;     // editing-engine action that sets it (0: none)
  uint32_t read_only;
  uint32_t yes_no;
  uint32_t handler_enabled;
};

constexpr uint16_t kPropertyNumber = 768;
constexpr uint16_t kPropertyText = 1280;
constexpr uint16_t kPropertyTableLimit = 999;

// The item's table (29 rows and the null row).
const property_info* ItemPropertyTable();
// The row whose name equals `name` ignoring case, scanning at most kPropertyTableLimit rows; null when none.
const property_info* FindPropertyRow(const property_info* table, const char* name);

// Own error of an item whose formula did not compile.
constexpr uint16_t kFormulaCompileError = 20017;
