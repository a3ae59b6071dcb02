// The parsed form of a formula: statements over an arena of expression nodes. Built by Parse, run by Evaluate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/value.h"

namespace zelto::formula {

// Deepest nesting of parentheses, function calls, unary operators and subscripts that a formula may have (a
// chain of subscripts a[1][1] counts one level for each).
constexpr int kMaxNesting = 100;
// Deepest nesting of expressions the evaluator follows. The parser's limit keeps every compiled formula well
// below it (each level of nesting adds at most a handful of operator levels); it guards programs built some other
// way, and the evaluator also stops when the running thread's stack is nearly used up.
constexpr int kMaxEvalDepth = 8 * kMaxNesting;
// Most bytes of formula source that fit a compiled formula (65,340 bytes with its 16-byte header).
constexpr size_t kMaxSourceBytes = 65340 - 16;

enum class NodeKind : uint8_t {
  Literal,   // value: a number, text or time constant
  Keyword,   // text: the word inside [ ]
  Name,      // text: a field or temporary variable (folded to upper case in `key`)
  Call,      // func: the @function, kids: its arguments
  Unary,     // op: '-', '+' or '!', kids[0]
  Chain,     // ops[i] joins kids[i] and kids[i + 1], left to right (one precedence level)
  List,      // kids: the elements joined by ':'
  Assign,    // key := kids[0] inside a function's arguments (@Do(x := 1; ...)); its value is the value assigned
};

enum class Op : uint8_t {
  Neg, Pos, Not,
  Add, Sub, Mul, Div,
  Eq, Ne, Lt, Gt, Le, Ge,
  And, Or,
};

struct Node {
  NodeKind kind = NodeKind::Literal;
  Op op = Op::Add;
  uint16_t func = 0;           // function id (functions.h)
  uint32_t offset = 0;         // position in the source, for messages
  std::string key;             // names: upper-cased; keywords: as written
  Value value;                 // literals
  std::vector<uint32_t> kids;  // child node indexes
  std::vector<Op> ops;         // Chain only: kids.size() - 1 operators
};

enum class StmtKind : uint8_t { Expr, Select, Assign, Field, Default, Rem };

struct Statement {
  StmtKind kind = StmtKind::Expr;
  std::string name;  // Assign/Field/Default: upper-cased variable name
  uint32_t expr = 0;
};

struct Program {
  std::vector<Node> nodes;
  std::vector<Statement> statements;
  bool has_select = false;
};

// Where and why a formula did not compile.
struct ParseError {
  std::string message;  // e.g. "')' expected"
  size_t offset = 0;    // byte offset in the source
};

// Parses the whole source. False with the error filled on a syntax error (including a source without any main or
// selection expression, nesting deeper than kMaxNesting, or an unknown @function).
bool Parse(std::string_view source, Program* program, ParseError* error);

// Line and column (both from 1) of a byte offset in the source.
void LineColumn(std::string_view source, size_t offset, uint32_t* line, uint32_t* column);

}  // namespace zelto::formula
