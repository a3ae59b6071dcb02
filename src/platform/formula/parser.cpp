// Lexer and recursive-descent parser of the formula language.
//
// Precedence, from the tightest: ':' (list concatenation), unary '-' '+', '*' '/', '+' '-', comparisons
// ('=' '!=' '<>' '><' '<' '>' '<=' '>='), '!' (not), then '&' and '|' (equal, left to right). Statements are
// separated by ';': "SELECT expr", "name := expr", "FIELD name := expr", "DEFAULT name := expr", "REM text" and
// plain expressions. Names, keywords and @functions are matched without regard to case.
#include <charconv>
#include <cstring>

#include "platform/formula/functions.h"
#include "platform/formula/program.h"
#include "platform/formula/text.h"
#include "platform/formula/timeutil.h"

namespace zelto::formula {

namespace {

enum class Tok : uint8_t {
  End, Number, String, Name, Func, Bracket,
  Assign, Colon, Plus, Minus, Star, Slash,
  Eq, Ne, Lt, Gt, Le, Ge, Not, And, Or, LParen, RParen, Semi,
};

// The offset is that of the token's first byte in the source. Bracket contents are kept byte for
// byte, which ParsePrimary relies on to find the closing ']'; a string has its escapes removed, so
// its length may differ from the source.
struct Token {
  Tok kind = Tok::End;
  size_t offset = 0;
  double number = 0;
  std::string text;  // decoded string, name, function name or bracket contents
};

// Bytes from 0x80 up count as letters, so names may hold non-ASCII characters. Digits are accepted
// only by IsNameChar, after the first byte.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Holds just a view and a position, so a copy is a cheap way to look ahead. Starting at a later
// pos still gives offsets counted from the start of src.
class Lexer {
 public:
  explicit Lexer(std::string_view src, size_t pos = 0) : src_(src), pos_(pos) {}

  // Reads the next token; false with the error set on a lexical error.
  bool Next(Token* t, ParseError* err) {
    SkipBlanks();
    t->text.clear();
    t->offset = pos_;
    if (pos_ >= src_.size()) {
      t->kind = Tok::End;
      return true;
    }
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    if (c == '"') return ReadString(t, err);
    if (c == '{') return ReadBraceString(t, err);
    // A '.' starts a number only before a digit: ".5" is a number, a lone "." ends as an
    // unexpected character.
    if (IsDigit(c) || (c == '.' && pos_ + 1 < src_.size() && IsDigit(static_cast<unsigned char>(src_[pos_ + 1]))))
      return ReadNumber(t, err);
    if (c == '@') {
      size_t start = ++pos_;
      while (pos_ < src_.size() && IsNameChar(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      if (pos_ == start) return Fail(err, "Function name expected after '@'", t->offset);
      t->kind = Tok::Func;
      t->text.assign(src_.substr(start, pos_ - start));
      return true;
    }
    if (IsNameStart(c)) {
      size_t start = pos_;
      while (pos_ < src_.size() && IsNameChar(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      t->kind = Tok::Name;
      t->text.assign(src_.substr(start, pos_ - start));
      return true;
    }
    // The contents run to the first ']' and are not split into tokens here. Whether they are a
    // date, a keyword or a subscript depends on where the parser meets them.
    if (c == '[') {
      size_t close = src_.find(']', pos_ + 1);
      if (close == std::string_view::npos) return Fail(err, "Missing ']'", t->offset);
      t->kind = Tok::Bracket;
      t->text.assign(src_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return true;
    }
    // At the last byte n is NUL, so no two-character operator matches and nothing is read past the
    // end.
    char n = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    auto one = [&](Tok k) { t->kind = k; pos_ += 1; return true; };
    auto two = [&](Tok k) { t->kind = k; pos_ += 2; return true; };
    switch (c) {
      case ':': return n == '=' ? two(Tok::Assign) : one(Tok::Colon);
      case '+': return one(Tok::Plus);
      case '-': return one(Tok::Minus);
      case '*': return one(Tok::Star);
      case '/': return one(Tok::Slash);
      case '=': return one(Tok::Eq);
      case '!': return n == '=' ? two(Tok::Ne) : one(Tok::Not);
      // The longer operators are tried first; otherwise "<=" would come out as '<' and '='. "<>",
      // "><" and "!=" all give the same token.
      case '<': return n == '>' ? two(Tok::Ne) : n == '=' ? two(Tok::Le) : one(Tok::Lt);
      case '>': return n == '<' ? two(Tok::Ne) : n == '=' ? two(Tok::Ge) : one(Tok::Gt);
      case '&': return one(Tok::And);
      case '|': return one(Tok::Or);
      case '(': return one(Tok::LParen);
      case ')': return one(Tok::RParen);
      case ';': return one(Tok::Semi);
      default: break;
    }
    return Fail(err, "Unexpected character", t->offset);
  }

 private:
  static bool Fail(ParseError* err, const char* msg, size_t off) {
    err->message = msg;
    err->offset = off;
    return false;
  }

  void SkipBlanks() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') ++pos_;
      else break;
    }
  }

  // A backslash takes the next character as it stands: \" gives a quotation mark and \n gives the
  // letter n, not a line break. Moving on by CharLen keeps a later byte of a multi-byte character
  // from being taken for a quotation mark or backslash.
  bool ReadString(Token* t, ParseError* err) {
    size_t start = pos_++;
    t->kind = Tok::String;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        // A backslash as the very last byte has nothing to escape, so the string is reported as
        // unclosed, at its opening quotation mark.
        if (pos_ + 1 >= src_.size()) break;
        size_t n = CharLen(src_, pos_ + 1);
        t->text.append(src_.substr(pos_ + 1, n));
        pos_ += 1 + n;
        continue;
      }
      size_t n = CharLen(src_, pos_);
      t->text.append(src_.substr(pos_, n));
      pos_ += n;
    }
    return Fail(err, "Missing closing quotation mark", start);
  }

  // Has no escapes: a backslash or a quotation mark is ordinary text, and the first '}' ends the
  // string.
  bool ReadBraceString(Token* t, ParseError* err) {
    size_t start = pos_++;
    t->kind = Tok::String;
    while (pos_ < src_.size()) {
      if (src_[pos_] == '}') {
        ++pos_;
        return true;
      }
      size_t n = CharLen(src_, pos_);
      t->text.append(src_.substr(pos_, n));
      pos_ += n;
    }
    return Fail(err, "Missing closing '}'", start);
  }

  bool ReadNumber(Token* t, ParseError* err) {
    size_t start = pos_;
    while (pos_ < src_.size() && IsDigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      ++pos_;
      while (pos_ < src_.size() && IsDigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
      // The exponent is taken only when a digit follows. In "2e" the position stays on the 'e',
      // and the name check below then refuses the number.
      if (e < src_.size() && IsDigit(static_cast<unsigned char>(src_[e]))) {
        pos_ = e;
        while (pos_ < src_.size() && IsDigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      }
    }
    // Refuses "12abc" here instead of reading it as the number 12 followed by a name.
    if (pos_ < src_.size() && IsNameStart(static_cast<unsigned char>(src_[pos_])))
      return Fail(err, "Invalid number", start);
    const char* b = src_.data() + start;
    const char* e = src_.data() + pos_;
    // from_chars ignores the locale, so '.' is the decimal point everywhere. A value out of range,
    // such as 1e999, sets r.ec and is refused as well.
    auto r = std::from_chars(b, e, t->number, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e) return Fail(err, "Invalid number", start);
    t->kind = Tok::Number;
    return true;
  }

  std::string_view src_;
  size_t pos_ = 0;
};

// tok_ is the current token, not yet consumed. Each parsing method expects it on the first token
// of its construct and, on success, leaves it on the first token after it. Results are indexes
// into prog_->nodes; after a false return *out must not be used, and the error is already set.
class Parser {
 public:
  Parser(std::string_view src, Program* prog, ParseError* err) : src_(src), lex_(src), prog_(prog), err_(err) {}
  // A parser over src[from, to) with offsets that stay those of the whole source (subscripts).
  Parser(std::string_view src, size_t from, size_t to, Program* prog, ParseError* err)
      : src_(src), lex_(src.substr(0, to), from), prog_(prog), err_(err) {}

  // One expression filling the whole range; false with the error set otherwise.
  bool RunExpression(uint32_t* out, int depth) {
    if (!Advance()) return false;
    if (!ParseExpr(out, depth)) return false;
    // The lexer's source was cut at the ']', so a complete subscript ends in Tok::End. Anything
    // left over means the expression stopped early.
    if (tok_.kind != Tok::End) return Fail("']' expected", tok_.offset);
    return true;
  }

  bool Run() {
    if (src_.size() > kMaxSourceBytes) return Fail("Formula is too long", 0);
    if (!Advance()) return false;
    bool main = false;
    while (tok_.kind != Tok::End) {
      // Empty statements are skipped, so ";;a;" parses like "a".
      if (tok_.kind == Tok::Semi) {
        if (!Advance()) return false;
        continue;
      }
      Statement st;
      if (!ParseStatement(&st)) return false;
      if (st.kind == StmtKind::Expr || st.kind == StmtKind::Select) main = true;
      if (st.kind == StmtKind::Select) prog_->has_select = true;
      prog_->statements.push_back(std::move(st));
      if (tok_.kind == Tok::Semi) {
        if (!Advance()) return false;
      } else if (tok_.kind != Tok::End) {
        return Fail("';' expected", tok_.offset);
      }
    }
    // Assignments, FIELD, DEFAULT and REM yield no result, so a formula made only of them is
    // refused, with the error at the end of the text.
    if (!main) return Fail("No main or selection expression in formula", src_.size());
    return true;
  }

 private:
  bool Fail(const char* msg, size_t off) {
    err_->message = msg;
    err_->offset = off;
    return false;
  }

  bool Advance() { return lex_.Next(&tok_, err_); }

  // Looks one token ahead without consuming it.
  bool Peek(Token* out) {
    // Works on a copy, so lex_ and tok_ stay put. A lexical error reads as End and is dropped
    // here; the real Advance meets it again and reports it.
    Lexer copy = lex_;
    ParseError ignored;
    if (!copy.Next(out, &ignored)) out->kind = Tok::End;
    return true;
  }

  bool PeekIsAssign() {
    Token next;
    Peek(&next);
    return next.kind == Tok::Assign;
  }



  bool IsWord(const char* w) const { return tok_.kind == Tok::Name && EqualNoCase(tok_.text, w); }

  bool ParseStatement(Statement* st) {
    if (tok_.kind == Tok::Name) {
      Token next;
      Peek(&next);
      // Tested before the keywords, so "select := 1" assigns to a name SELECT and is not a
      // selection.
      if (next.kind == Tok::Assign) {
        st->kind = StmtKind::Assign;
        st->name = UpperText(tok_.text);
        // The first Advance moves onto ':=', the second onto the first token of the value.
        if (!Advance() || !Advance()) return false;
        return ParseExpr(&st->expr, 0);
      }
      bool field = IsWord("FIELD"), deflt = IsWord("DEFAULT");
      if (field || deflt) {
        if (!Advance()) return false;
        if (tok_.kind != Tok::Name) return Fail("Field name expected", tok_.offset);
        st->kind = field ? StmtKind::Field : StmtKind::Default;
        st->name = UpperText(tok_.text);
        if (!Advance()) return false;
        if (tok_.kind != Tok::Assign) return Fail("':=' expected", tok_.offset);
        if (!Advance()) return false;
        return ParseExpr(&st->expr, 0);
      }
      if (IsWord("SELECT")) {
        st->kind = StmtKind::Select;
        if (!Advance()) return false;
        return ParseExpr(&st->expr, 0);
      }
      if (IsWord("REM")) {
        st->kind = StmtKind::Rem;
        if (!Advance()) return false;
        if (tok_.kind != Tok::String) return Fail("Text constant expected after REM", tok_.offset);
        // The text itself is not kept; only a Rem statement stays in the program.
        return Advance();
      }
    }
    st->kind = StmtKind::Expr;
    return ParseExpr(&st->expr, 0);
  }

  // Bounds the recursion. Parentheses, calls, prefix operators and subscripts each add one level
  // before they descend; a depth equal to kMaxNesting still passes.
  bool Deeper(int depth) {
    if (depth > kMaxNesting) return Fail("Formula is nested too deeply", tok_.offset);
    return true;
  }

  // Nodes are created in the arena first and completed by index after their children are parsed, so that the
  // recursive functions below keep small stack frames (no Node objects live across the recursion).
  uint32_t NewNode(NodeKind kind, size_t offset) {
    prog_->nodes.emplace_back();
    Node& n = prog_->nodes.back();
    n.kind = kind;
    n.offset = static_cast<uint32_t>(offset);
    return static_cast<uint32_t>(prog_->nodes.size() - 1);
  }
  // The reference is good only until the next NewNode, which may move the whole vector. Callers
  // therefore keep the id and call At again after parsing a child.
  Node& At(uint32_t id) { return prog_->nodes[id]; }

  // '&' and '|'
  bool ParseExpr(uint32_t* out, int depth) {
    if (!Deeper(depth)) return false;
    return ParseChain(out, depth, 0);
  }

  // Binary levels: 0 logical, 2 comparison, 3 additive, 4 multiplicative. Level 1 is '!'.
  bool MatchOp(int level, Op* op) const {
    switch (level) {
      case 0:
        if (tok_.kind == Tok::And) { *op = Op::And; return true; }
        if (tok_.kind == Tok::Or) { *op = Op::Or; return true; }
        return false;
      case 2:
        switch (tok_.kind) {
          case Tok::Eq: *op = Op::Eq; return true;
          case Tok::Ne: *op = Op::Ne; return true;
          case Tok::Lt: *op = Op::Lt; return true;
          case Tok::Gt: *op = Op::Gt; return true;
          case Tok::Le: *op = Op::Le; return true;
          case Tok::Ge: *op = Op::Ge; return true;
          default: return false;
        }
      case 3:
        if (tok_.kind == Tok::Plus) { *op = Op::Add; return true; }
        if (tok_.kind == Tok::Minus) { *op = Op::Sub; return true; }
        return false;
      case 4:
        if (tok_.kind == Tok::Star) { *op = Op::Mul; return true; }
        if (tok_.kind == Tok::Slash) { *op = Op::Div; return true; }
        return false;
      default:
        return false;
    }
  }

  // Ties the levels together: 0 leads to '!' at 1, ParseNot goes on to 2, then 3 and 4 are chains,
  // and 5 is the prefixed operand. A new binary level needs a case in MatchOp and a shift of these
  // numbers.
  bool ParseLevel(uint32_t* out, int depth, int level) {
    if (level == 1) return ParseNot(out, depth);
    if (level == 5) return ParseUnary(out, depth);
    return ParseChain(out, depth, level);
  }

  // Builds one flat node for a run of operators of equal rank: "a + b - c" gets the kids a, b, c
  // and the ops Add, Sub. Because it loops, a long run adds no nesting depth.
  bool ParseChain(uint32_t* out, int depth, int level) {
    size_t at = tok_.offset;
    uint32_t first;
    if (!ParseLevel(&first, depth, level + 1)) return false;
    Op op;
    // Only looks at the operator and leaves it unconsumed, so the loop below matches it again.
    // Without one, the operand is returned as it is and no Chain node is made.
    if (!MatchOp(level, &op)) {
      *out = first;
      return true;
    }
    uint32_t id = NewNode(NodeKind::Chain, at);
    At(id).kids.push_back(first);
    while (MatchOp(level, &op)) {
      if (!Advance()) return false;
      uint32_t next;
      if (!ParseLevel(&next, depth, level + 1)) return false;
      // Keeps one op fewer than kids: ops[i] stands between kids[i] and kids[i + 1].
      At(id).ops.push_back(op);
      At(id).kids.push_back(next);
    }
    *out = id;
    return true;
  }

  // A prefix operator node over what `parse` gives for the operand.
  template <class F>
  bool Prefix(Op op, uint32_t* out, int depth, F parse) {
    // Checked before the node is made and the operand parsed, so a long run like "----1" stops at
    // the limit and not on the stack.
    if (!Deeper(depth + 1)) return false;
    uint32_t id = NewNode(NodeKind::Unary, tok_.offset);
    At(id).op = op;
    if (!Advance()) return false;
    uint32_t kid;
    if (!parse(&kid, depth + 1)) return false;
    At(id).kids.push_back(kid);
    *out = id;
    return true;
  }

  bool ParseNot(uint32_t* out, int depth) {
    // The operand goes back through ParseNot and then the comparison level, so "!a = b" means !(a
    // = b).
    if (tok_.kind == Tok::Not)
      return Prefix(Op::Not, out, depth, [this](uint32_t* o, int d) { return ParseNot(o, d); });
    return ParseChain(out, depth, 2);
  }

  // Everything but minus and plus maps to Not, so call it only when IsPrefix is true.
  static Op PrefixOp(Tok t) { return t == Tok::Minus ? Op::Neg : t == Tok::Plus ? Op::Pos : Op::Not; }
  static bool IsPrefix(Tok t) { return t == Tok::Minus || t == Tok::Plus || t == Tok::Not; }

  // An operand of '*', '+', a comparison and the like. A '!' here ("a = !b") applies to this operand only.
  bool ParseUnary(uint32_t* out, int depth) {
    // The operand ends in ParseList, so the sign covers a whole list: "-1:2" negates both 1 and 2.
    if (IsPrefix(tok_.kind))
      return Prefix(PrefixOp(tok_.kind), out, depth, [this](uint32_t* o, int d) { return ParseUnary(o, d); });
    return ParseList(out, depth);
  }

  // A list element: a primary, or a prefixed element (so that 1:-2 is a list of 1 and -2).
  bool ParseElement(uint32_t* out, int depth) {
    // The operand is another element, not a list, so in "1:-2:3" the minus covers 2 alone and 3
    // stays a kid of the same list.
    if (IsPrefix(tok_.kind))
      return Prefix(PrefixOp(tok_.kind), out, depth, [this](uint32_t* o, int d) { return ParseElement(o, d); });
    return ParsePrimary(out, depth);
  }

  bool ParseList(uint32_t* out, int depth) {
    size_t at = tok_.offset;
    uint32_t first;
    // No prefix can stand here, as ParseUnary has already taken any; later elements go through
    // ParseElement, which allows them.
    if (!ParsePrimary(&first, depth)) return false;
    if (tok_.kind != Tok::Colon) {
      *out = first;
      return true;
    }
    uint32_t id = NewNode(NodeKind::List, at);
    At(id).kids.push_back(first);
    while (tok_.kind == Tok::Colon) {
      if (!Advance()) return false;
      uint32_t next;
      if (!ParseElement(&next, depth)) return false;
      At(id).kids.push_back(next);
    }
    *out = id;
    return true;
  }

  // Constants, keywords and names: no recursion.
  __attribute__((noinline)) bool ParseLeaf(uint32_t* out) {
    uint32_t id = NewNode(NodeKind::Literal, tok_.offset);
    // Holding a reference is fine here because no node is added before the method returns.
    Node& n = At(id);
    switch (tok_.kind) {
      case Tok::Number:
        n.value = Value::Number(tok_.number);
        break;
      case Tok::String:
        n.value = Value::Text(tok_.text);
        break;
      case Tok::Bracket: {
        std::string_view inner = tok_.text;
        size_t b = inner.find_first_not_of(" \t");
        // A digit after leading blanks makes it a date/time constant, which must then parse. Any
        // other contents become a keyword, kept exactly as written, blanks and case included.
        if (b != std::string_view::npos && IsDigit(static_cast<unsigned char>(inner[b]))) {
          TimeWords t;
          if (!ParseTimeConstant(inner, &t)) return Fail("Invalid date/time constant", tok_.offset);
          n.value = Value::Time(t);
        } else {
          n.kind = NodeKind::Keyword;
          n.key = tok_.text;
        }
        break;
      }
      default:  // Tok::Name
        n.kind = NodeKind::Name;
        n.key = UpperText(tok_.text);
        break;
    }
    if (!Advance()) return false;
    *out = id;
    return true;
  }

  // A primary followed by any number of subscripts: list[n]. Each subscript wraps what came before it, so a chain
  // of them nests as deeply as it is long: every one counts as a level.
  bool ParsePrimary(uint32_t* out, int depth) {
    if (!ParseBase(out, depth)) return false;
    // A bracket that starts a primary was consumed by ParseBase as a constant or keyword; one that
    // follows a primary is a subscript.
    while (tok_.kind == Tok::Bracket) {
      ++depth;
      if (!Deeper(depth)) return false;
      size_t open = tok_.offset;
      // Offset of the ']'. For "x[12]" open is 1 and the text has 2 bytes, so close is 4 and the
      // inner parser reads bytes 2 and 3.
      size_t close = open + 1 + tok_.text.size();
      uint32_t index;
      // Shares prog_ and err_, so its node index is usable here and its error offsets refer to the
      // whole formula.
      Parser inner(src_, open + 1, close, prog_, err_);
      if (!inner.RunExpression(&index, depth)) return false;
      uint32_t id = NewNode(NodeKind::Call, open);
      At(id).func = F_Subscript;
      // What was parsed so far becomes the first kid, so "x[1][2]" is a subscript by 2 of the
      // subscript of x by 1.
      At(id).kids.push_back(*out);
      At(id).kids.push_back(index);
      *out = id;
      if (!Advance()) return false;
    }
    return true;
  }

  bool ParseBase(uint32_t* out, int depth) {
    switch (tok_.kind) {
      case Tok::Number:
      case Tok::String:
      case Tok::Bracket:
      case Tok::Name:
        return ParseLeaf(out);
      case Tok::Func:
        return ParseCall(out, depth);
      case Tok::LParen: {
        // Parentheses make no node of their own; they cost a level of depth and pass on the inner
        // expression's id.
        if (!Deeper(depth + 1)) return false;
        size_t open = tok_.offset;
        if (!Advance()) return false;
        if (!ParseExpr(out, depth + 1)) return false;
        // When the formula simply ends, the error points to the unmatched '(', which helps more
        // than the end of the text.
        if (tok_.kind != Tok::RParen) return Fail("')' expected", tok_.kind == Tok::End ? open : tok_.offset);
        return Advance();
      }
      case Tok::End:
        return Fail("Expression expected at the end of the formula", tok_.offset);
      default:
        return Fail("Expression expected", tok_.offset);
    }
  }

  // The field-name argument of @IsAvailable and the like, and "name := value" inside a function's arguments.
  __attribute__((noinline)) bool ParseNameArg(uint32_t* out) {
    if (tok_.kind != Tok::Name) return Fail("Field name expected", tok_.offset);
    uint32_t id = NewNode(NodeKind::Name, tok_.offset);
    At(id).key = UpperText(tok_.text);
    *out = id;
    return Advance();
  }

  bool ParseCall(uint32_t* out, int depth) {
    if (!Deeper(depth + 1)) return false;
    const FuncInfo* fi = FindFunction(tok_.text);
    if (!fi) return Fail("Unknown @Function", tok_.offset);
    uint32_t id = NewNode(NodeKind::Call, tok_.offset);
    At(id).func = fi->id;
    if (!Advance()) return false;
    // The parentheses are optional: "@Now" and "@Now()" both give a call without arguments.
    if (tok_.kind == Tok::LParen) {
      size_t open = tok_.offset;
      if (!Advance()) return false;
      if (tok_.kind != Tok::RParen) {
        for (;;) {
          uint32_t arg;
          // Only the first argument is a bare name, hence the test for no kids yet.
          if (fi->name_arg && At(id).kids.empty()) {
            if (!ParseNameArg(&arg)) return false;
          } else if (tok_.kind == Tok::Name && PeekIsAssign()) {
            uint32_t target;
            if (!ParseNameArg(&target)) return false;
            if (!Advance()) return false;  // ':='
            arg = target;
            // The Name node is turned into an Assign node: its key is the target and its single
            // kid the value, as in @Do(x := 1; x).
            At(arg).kind = NodeKind::Assign;
            uint32_t value;
            if (!ParseExpr(&value, depth + 1)) return false;
            At(arg).kids.push_back(value);
          } else if (!ParseExpr(&arg, depth + 1)) {
            return false;
          }
          At(id).kids.push_back(arg);
          if (tok_.kind == Tok::Semi) {
            // After a ';' the loop demands another argument, so "@Sum(1;)" fails at the ')'.
            if (!Advance()) return false;
            continue;
          }
          break;
        }
      }
      if (tok_.kind != Tok::RParen) return Fail("')' expected", tok_.kind == Tok::End ? open : tok_.offset);
      if (!Advance()) return false;
    }
    size_t count = At(id).kids.size();
    bool ok = count >= fi->min_args && (fi->max_args == 255 || count <= fi->max_args);
    // Conditions and values come in pairs with one final value, so @If(a; 1; b; 2; 3) passes with
    // five arguments and four are refused.
    if (fi->id == F_If && ok) ok = count % 2 == 1;
    if (fi->id == F_Date && ok) ok = count == 1 || count == 3 || count == 6;
    // The offset comes from the node because tok_ has already moved past the call.
    if (!ok) return Fail("Incorrect number of arguments to @Function", At(id).offset);
    *out = id;
    return true;
  }

  std::string_view src_;
  Lexer lex_;
  Program* prog_;
  ParseError* err_;
  Token tok_;
};

}  // namespace

// Clears *program first. After a failure it may still hold the statements and nodes parsed so far,
// so use it only when this returns true.
bool Parse(std::string_view source, Program* program, ParseError* error) {
  *program = Program();
  Parser p(source, program, error);
  return p.Run();
}

void LineColumn(std::string_view source, size_t offset, uint32_t* line, uint32_t* column) {
  uint32_t l = 1, c = 1;
  // An offset equal to the size is valid and is what errors at the end of the formula use; larger
  // ones are pulled back to it.
  if (offset > source.size()) offset = source.size();
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++l;
      c = 1;
    } else {
      ++c;
    }
  }
  *line = l;
  *column = c;
}

}  // namespace zelto::formula
