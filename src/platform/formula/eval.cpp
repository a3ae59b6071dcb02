/*
 * Runs a parsed formula against the items of a note, or against no note, and gives back its value
 * and whether it selects. Evaluate builds one evaluator per call, whose Run takes the statements
 * in order. Nested expressions pass through Eval, which limits depth, replaces an empty result and
 * charges steps and bytes to the budget, while Ref and QuickCompare read variables, constants and
 * single items in place to spare copies. Temporary variables hide note items of the same name, and
 * a value replaced in one lives on until the statement ends, since operands may still point at it.
 * A failure fills the shared error and travels up as false.
 */
#include "platform/formula/eval.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/formula/functions.h"
#include "platform/formula/text.h"
#include "platform/formula/timeutil.h"
#include "platform/records/le.h"
#include "platform/time/timedate.h"

namespace zelto::formula {

// The first element alone decides, so 0:5 is false and 5:0 is true. Texts and times are false
// whatever they hold, which is why a strict Condition checks the kind before it asks for the
// truth.
bool IsTrue(const Value& v) { return v.kind == Kind::Number && !v.nums.empty() && v.nums[0] != 0.0; }

namespace {

// A count or position taken from a number: 0 for NaN and anything not above 0, `max` at or past it.
size_t Clamp(double d, size_t max) {
  // Written as a negated test so that NaN, which fails every comparison, lands here too. Both
  // range tests come before the cast, because converting a double that size_t cannot hold is
  // undefined. With max 6, 2.9 gives 2, -1 gives 0 and 1e300 gives 6.
  if (!(d > 0)) return 0;
  if (d >= static_cast<double>(max)) return max;
  return static_cast<size_t>(d);
}

const char* KindWord(Kind k) {
  switch (k) {
    case Kind::Text: return "Text";
    case Kind::Number: return "Number";
    case Kind::Time: return "Time/Date";
  }
  return "?";
}

// Each 8-byte half is printed with its second 32-bit word first, hence the offsets 4, 0, 12, 8.
// The text has 32 hexadecimal digits and a closing zero, 33 bytes, which the buffer holds.
std::string UnidText(const uint8_t* u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", le::U32(u, 4), le::U32(u, 0), le::U32(u, 12), le::U32(u, 8));
  return buf;
}

// Parts of a hierarchical name "CN=a/OU=b/O=c/C=d" or "a/b/c".
struct NameParts {
  // Left empty when the name has no such component.
  std::string cn, o, c;
  std::vector<std::string> ou;
  // Set for more than one component or for a label. @Name passes a flat name through unchanged
  // when asked to abbreviate or canonicalize.
  bool hierarchical = false;
};

// Splits at every slash, then assigns the components by label if at least one has an equals sign,
// by position otherwise: a/b/c gives cn a, ou b and o c. In a labelled name a component without a
// label becomes cn when it comes first and goes to ou elsewhere; one with a label other than the
// four below is dropped.
NameParts SplitName(std::string_view s) {
  NameParts p;
  std::vector<std::string_view> comps;
  size_t start = 0;
  // Runs one step past the end so that the last component is pushed like the others. An empty name
  // therefore gives one empty component, not none.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      comps.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  bool labelled = false;
  for (auto c : comps)
    if (c.find('=') != std::string_view::npos) labelled = true;
  p.hierarchical = comps.size() > 1 || labelled;
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string_view c = comps[i];
    size_t eq = c.find('=');
    if (labelled && eq != std::string_view::npos) {
      std::string label = UpperText(c.substr(0, eq));
      std::string val(c.substr(eq + 1));
      if (label == "CN") p.cn = val;
      else if (label == "OU") p.ou.push_back(val);
      else if (label == "O") p.o = val;
      else if (label == "C") p.c = val;
    } else if (i == 0) {
      p.cn = std::string(c);
    } else if (i == comps.size() - 1 && comps.size() > 1 && !labelled) {
      // Unlabelled: the last component is the organisation (or the country after it).
      if (c.size() == 2 && comps.size() > 2 && p.o.empty()) {
        // Taken as the country by its shape: two characters, in a name of at least three
        // components. a/b/c/us has b and c in ou by now and puts us here, while a/us has two
        // components and makes us the organisation.
        p.c = std::string(c);
      } else {
        p.o = std::string(c);
      }
    } else {
      p.ou.push_back(std::string(c));
    }
  }
  // "a/b/O/CC": the second-to-last becomes the organisation when the last was taken as the country.
  if (!labelled && !p.c.empty() && p.o.empty() && !p.ou.empty()) {
    // In a/b/c/us, ou is b and c and o is still empty, so c moves to o and ou keeps b.
    p.o = p.ou.back();
    p.ou.pop_back();
  }
  return p;
}

// True when less than a safe margin of the running thread's stack is left below the caller's frame.
bool StackNearlyFull() {
  // Limits of the running thread's stack, looked up once per thread, since Eval makes this check
  // for each nested expression and the lookup costs far more than a comparison. low stays 0 when
  // the system gives no bounds; the check then answers false and kMaxEvalDepth is the limit that
  // remains.
  struct Bounds {
    uintptr_t low = 0, margin = 0;
    Bounds() {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0) {
#if defined(__SANITIZE_ADDRESS__)
        const size_t want = 512 * 1024;  // instrumented frames are several times larger
#else
        const size_t want = 128 * 1024;
#endif
        low = reinterpret_cast<uintptr_t>(addr);
        // At most a quarter of the stack: with 128 KiB wanted, an 8 MiB stack keeps all of it free
        // and a 256 KiB stack keeps 64 KiB, so a small thread can still evaluate something.
        margin = std::min(want, size / 4);
      }
      // A filled attribute object may own memory, so it is released whatever pthread_attr_getstack
      // answered. The early return skips this because nothing was filled in.
      pthread_attr_destroy(&attr);
    }
  };
  thread_local const Bounds b;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // The stack grows downwards, so a frame address close to low means that little is left.
  return b.low != 0 && here < b.low + b.margin;
}

// State of one evaluation of one program. In Eval, the methods it leads to and the argument
// helpers, false means that err_ is filled and must be passed straight up; in ItemExists,
// NoteFacts, PeekScalar and QuickCompare it is merely a no. The program, source, options and error
// object are borrowed and must outlive the evaluator.
class Evaluator {
 public:
  Evaluator(const Program& prog, ItemSource* src, const EvalOptions& opts, EvalError* err, bool value_needed)
      : prog_(prog), src_(src), opts_(opts), err_(err), value_needed_(value_needed) {}

  // The last SELECT decides the selection; without one, the truth of the last value does. The
  // result is written after the last statement, so a failure leaves it as the caller passed it.
  bool Run(EvalResult* result) {
    bool have_value = false;
    bool have_select = false;
    bool selected = false;
    Value last;
    size_t last_value_stmt = 0;
    // Finds the last statement that gives a value, so that a SELECT before it can be reduced to a
    // truth test. For x := 1; SELECT a; b the index is 2, and SELECT a keeps no value.
    for (size_t i = 0; i < prog_.statements.size(); ++i)
      if (prog_.statements[i].kind == StmtKind::Expr || prog_.statements[i].kind == StmtKind::Select)
        last_value_stmt = i;
    for (size_t i = 0; i < prog_.statements.size(); ++i) {
      const Statement& st = prog_.statements[i];
      // No operand pointer outlives its statement, so the values replaced during the previous one
      // can go here, and their bytes leave the budget with them.
      retired_.clear();
      retired_bytes_ = 0;
      switch (st.kind) {
        case StmtKind::Rem:
          break;
        case StmtKind::Assign:
        case StmtKind::Field: {
          bool ok = true;
          // A plain copy of a variable takes the sharing path. ok tells a spent budget apart from
          // an expression that is not a variable, for which evaluation goes on below.
          if (ShareVar(st.name, st.expr, &ok)) {
            if (!ok) return false;
            break;
          }
          Value v;
          if (!Eval(st.expr, &v)) return false;
          SetVar(st.name, std::move(v));
          break;
        }
        case StmtKind::Default: {
          // The default applies when neither a variable nor a note item has the name. Otherwise
          // its expression is not evaluated at all, so its failures and assignments do not happen.
          if (FindVar(st.name) || ItemExists(st.name)) break;
          Value v;
          if (!Eval(st.expr, &v)) return false;
          SetVar(st.name, std::move(v));
          break;
        }
        case StmtKind::Select: {
          if (i != last_value_stmt) {  // a later statement gives the value: only the truth is needed here
            bool truth;
            if (!Condition(st.expr, &truth, false)) return false;
            have_select = true;
            selected = truth;
            break;
          }
          // This SELECT also supplies the value of the formula, so the whole value is evaluated
          // and not just its truth.
          Value v;
          if (!Eval(st.expr, &v)) return false;
          have_select = true;
          selected = IsTrue(v);
          last = std::move(v);
          have_value = true;
          break;
        }
        case StmtKind::Expr: {
          if (i == last_value_stmt && !value_needed_ && have_select &&
              prog_.nodes[st.expr].kind == NodeKind::Literal) {
            have_value = false;  // only the selection is wanted, and a constant cannot fail
            break;
          }
          Value v;
          if (!Eval(st.expr, &v)) return false;
          last = std::move(v);
          have_value = true;
          break;
        }
      }
    }
    // Assignments and remarks alone give no value; a caller that wants one gets the empty text.
    if (!have_value && value_needed_) last = Value::Empty();
    result->selected = have_select ? selected : IsTrue(last);
    result->value = std::move(last);
    return true;
  }

 private:
  // Returns false so that a caller can report and leave in one return statement. The node passed
  // in sets the reported offset, so callers pick the one to point at: a wrong argument rather than
  // its call, or the right operand rather than the whole chain.
  bool Fail(const Node& n, std::string msg) {
    err_->message = std::move(msg);
    err_->offset = n.offset;
    return false;
  }
  bool TypeFail(const Node& n, Kind want) {
    return Fail(n, std::string("Incorrect data type for operator or @Function: ") + KindWord(want) + " expected");
  }
  // For functions that rewrite texts in place and may make them grow. A value of exactly the limit
  // passes.
  bool CheckSize(const Node& n, const Value& v) {
    if (ValueBytes(v) > kMaxValueBytes) return Fail(n, "Formula value is too large");
    return true;
  }
  // Sets the flag that tells a formula stopped for its cost from one that is wrong; Fail by itself
  // leaves the flag alone.
  bool OverBudget(const Node& n, const char* what) {
    err_->over_budget = true;
    return Fail(n, what);
  }
  // Charges one evaluated expression and the value it gave: its elements as steps, its bytes (with the variables
  // and the values held by the expressions around it) against the bytes budget.
  bool Charge(const Node& n, const Value& v) {
    // A list of 3 elements costs 4 steps. Steps add up over the whole run and never go down, while
    // the bytes below are those counted as alive at this moment. Reaching a limit exactly still
    // passes.
    steps_ += 1 + v.size();
    if (steps_ > opts_.max_steps) return OverBudget(n, "Formula takes too many steps");
    if (vars_bytes_ + held_bytes_ + retired_bytes_ + ValueBytes(v) > opts_.max_live_bytes)
      return OverBudget(n, "Formula takes too much memory");
    return true;
  }
  // Counts a value as alive while the expressions after it are evaluated.
  class Hold {
   public:
    // The size is measured once and kept, so the destructor takes off the same amount even if the
    // value has been moved or changed since.
    Hold(Evaluator* ev, const Value& v) : ev_(ev), bytes_(ValueBytes(v)) { ev_->held_bytes_ += bytes_; }
    ~Hold() { ev_->held_bytes_ -= bytes_; }
    // A copy would take the same bytes off twice.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Evaluator* ev_;
    uint64_t bytes_;
  };

  // Variables hold their values by shared pointer: a value is never changed in place, so a variable given the
  // value of another shares it instead of copying. The budget still counts each variable's bytes.
  using VarValue = std::shared_ptr<const Value>;
  // The result points into vars_ and is no longer valid once a variable is added. FindVar gives
  // the value itself, which stays where it is when vars_ grows, so operands can be read through
  // it.
  const VarValue* FindShared(const std::string& name) const {
    for (const auto& kv : vars_)
      if (kv.first == name) return &kv.second;
    return nullptr;
  }
  const Value* FindVar(const std::string& name) const {
    const VarValue* p = FindShared(name);
    return p ? p->get() : nullptr;
  }
  void SetVar(const std::string& name, VarValue v) {
    // The new bytes are added before the search, so the replacing branch has just the old ones to
    // move from the live total to the retired one. A variable going from 100 to 40 bytes lowers
    // vars_bytes_ by 60 and raises retired_bytes_ by 100.
    vars_bytes_ += ValueBytes(*v);
    for (auto& kv : vars_) {
      if (kv.first == name) {
        // The old value may still be read by the expression being evaluated (it was taken in place): it stays
        // alive, and counted, until the statement ends.
        const uint64_t old = ValueBytes(*kv.second);
        vars_bytes_ -= old;
        retired_bytes_ += old;
        retired_.push_back(std::move(kv.second));
        kv.second = std::move(v);
        return;
      }
    }
    vars_.emplace_back(name, std::move(v));
  }
  void SetVar(const std::string& name, Value v) { SetVar(name, std::make_shared<const Value>(std::move(v))); }
  // "x := y" where y is a variable: x shares y's value, charged as if it were copied. False (nothing done) when the
  // expression is not a variable; *ok false when the budget is exceeded.
  bool ShareVar(const std::string& name, uint32_t expr, bool* ok) {
    const Node& n = prog_.nodes[expr];
    if (n.kind != NodeKind::Name) return false;
    const VarValue* from = FindShared(n.key);
    if (from == nullptr) return false;
    // Copied before SetVar, which may move the elements of vars_ that the found pointer leads
    // into. The extra reference also covers x := x, where SetVar retires the old value and stores
    // the same one again.
    VarValue v = *from;
    *ok = Charge(n, *v);
    if (*ok) SetVar(name, std::move(v));
    return true;
  }

  // Asks the note alone; a temporary variable of that name does not count. A default therefore
  // checks the variables itself.
  bool ItemExists(const std::string& name) {
    if (!src_) return false;
    uint16_t type;
    std::string_view bytes;
    return src_->FindItem(name, &type, &bytes);
  }

  // Looks a name up in a fixed order: temporary variable, item of the note, empty text. An unknown
  // name is thus not a failure, and no path here returns false.
  bool ReadField(const Node& n, Value* out) {
    if (const Value* v = FindVar(n.key)) {
      *out = *v;
      return true;
    }
    if (!src_) {
      *out = Value::Empty();
      return true;
    }
    uint16_t type;
    std::string_view bytes;
    if (!src_->FindItem(n.key, &type, &bytes)) {
      *out = Value::Empty();
      return true;
    }
    // An item that cannot be decoded into a value is asked for as text instead, and when the
    // source has no text for it either, the field reads as empty.
    if (DecodeStoredValue(type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out)) return true;
    std::string text;
    if (src_->ItemText(n.key, &text)) {
      *out = Value::Text(std::move(text));
      return true;
    }
    *out = Value::Empty();
    return true;
  }

  // False without a note or when the source has no facts to give. The functions that use it then
  // give empty texts instead of failing.
  bool NoteFacts(NoteInfo* info) { return src_ && src_->Info(info); }

  // Every value holds at least one element; an operation that produced none gives the empty text. Every nested
  // evaluation passes here: too deep a nesting (or a stack nearly used up) fails instead of overflowing.
  bool Eval(uint32_t idx, Value* out) {
    // Checked before depth_ is raised, so a refusal leaves the counter balanced. The count alone
    // is not enough, because the same depth may use up a small thread's stack well before a large
    // one's.
    if (depth_ >= kMaxEvalDepth || StackNearlyFull()) return Fail(prog_.nodes[idx], "Formula is nested too deeply");
    ++depth_;
    const bool ok = EvalNode(idx, out);
    --depth_;
    if (!ok) return false;
    // Later code counts on this: functions read texts[0] and nums[0] without a test, and At
    // subtracts 1 from the list's size.
    if (out->size() == 0) *out = Value::Empty();
    return Charge(prog_.nodes[idx], *out);
  }

  // Does no depth, budget or empty-result handling of its own, so it must be reached through Eval.
  bool EvalNode(uint32_t idx, Value* out) {
    const Node& n = prog_.nodes[idx];
    switch (n.kind) {
      case NodeKind::Literal:
        *out = n.value;
        return true;
      // A keyword evaluates to its own word as text, the form in which @Name compares it.
      case NodeKind::Keyword:
        *out = Value::Text(n.key);
        return true;
      case NodeKind::Name:
        return ReadField(n, out);
      case NodeKind::List:
        return EvalList(n, out);
      case NodeKind::Unary:
        return EvalUnary(n, out);
      case NodeKind::Chain:
        return EvalChain(n, out);
      case NodeKind::Call:
        return Call(n, out);
      case NodeKind::Assign:
        if (!Eval(n.kids[0], out)) return false;
        // An assignment inside an expression also yields its value, so the variable gets a copy
        // and out keeps the other. Both are counted against the bytes budget.
        SetVar(n.key, *out);
        return true;
    }
    return Fail(n, "Damaged formula");
  }

  // The elements of every part, joined. Variables and constants are read in place; the size of the whole is
  // checked before it is built.
  bool EvalList(const Node& n, Value* out) {
    const size_t parts = n.kids.size();
    // Sized once and never grown, because part holds pointers to its elements.
    std::vector<Value> scratch(parts);
    std::vector<const Value*> part(parts, nullptr);
    std::vector<std::unique_ptr<Hold>> holds;  // each part stays counted while the next ones are evaluated
    holds.reserve(parts);
    uint64_t bytes = 0;
    size_t count = 0;
    for (size_t i = 0; i < parts; ++i) {
      if (!CountedRef(n.kids[i], &scratch[i], &part[i])) return false;
      // The first part sets the kind of the list. 1 : "a" fails with the offset of the second
      // part.
      if (part[i]->kind != part[0]->kind) return TypeFail(prog_.nodes[n.kids[i]], part[0]->kind);
      bytes += ValueBytes(*part[i]);
      count += part[i]->size();
      if (bytes > kMaxValueBytes) return Fail(n, "Formula value is too large");
      // Nothing is evaluated after the last part, so it needs no hold.
      if (i + 1 < parts) holds.push_back(std::make_unique<Hold>(this, *part[i]));
    }
    // For a moment the joined list exists beside its parts, so it is budgeted while the earlier
    // parts are still held. After this no expression is evaluated, and the holds can go.
    if (vars_bytes_ + held_bytes_ + retired_bytes_ + bytes > opts_.max_live_bytes) return OverBudget(n, "Formula takes too much memory");
    holds.clear();
    Value acc;
    acc.kind = part[0]->kind;
    switch (acc.kind) {
      case Kind::Text: acc.texts.reserve(count); break;
      case Kind::Number: acc.nums.reserve(count); break;
      case Kind::Time: acc.times.reserve(count); break;
    }
    for (size_t i = 0; i < parts; ++i) {
      // Texts evaluated for this list may be moved out of scratch. A variable's or a constant's
      // are still needed by later readers and must be copied.
      const bool own = part[i] == &scratch[i];
      switch (acc.kind) {
        case Kind::Text:
          if (own) {
            for (auto& t : scratch[i].texts) acc.texts.push_back(std::move(t));
          } else {
            acc.texts.insert(acc.texts.end(), part[i]->texts.begin(), part[i]->texts.end());
          }
          break;
        case Kind::Number: acc.nums.insert(acc.nums.end(), part[i]->nums.begin(), part[i]->nums.end()); break;
        case Kind::Time: acc.times.insert(acc.times.end(), part[i]->times.begin(), part[i]->times.end()); break;
      }
    }
    *out = std::move(acc);
    return true;
  }

  // Works on each element: !(0:5) gives 1:0. An operator other than the two handled below leaves
  // the numbers as they are once the kind check has passed.
  bool EvalUnary(const Node& n, Value* out) {
    Value v;
    if (!Eval(n.kids[0], &v)) return false;
    if (v.kind != Kind::Number) return TypeFail(n, Kind::Number);
    if (n.op == Op::Neg)
      for (double& d : v.nums) d = -d;
    else if (n.op == Op::Not)
      for (double& d : v.nums) d = d == 0.0 ? 1.0 : 0.0;
    *out = std::move(v);
    return true;
  }

  // The value of a node without copying it when it is a constant or a temporary variable; other nodes are
  // evaluated into `scratch`.
  bool Ref(uint32_t idx, Value* scratch, const Value** out) {
    // The pointer holds for the rest of the statement even if a later operand assigns to the same
    // variable, because SetVar retires the old value instead of freeing it. When it points to
    // scratch, it lives as long as the caller's scratch. Values read in place are not charged
    // here.
    const Node& n = prog_.nodes[idx];
    if (n.kind == NodeKind::Literal) {
      *out = &n.value;
      return true;
    }
    if (n.kind == NodeKind::Name) {
      if (const Value* v = FindVar(n.key)) {
        *out = v;
        return true;
      }
    }
    if (!Eval(idx, scratch)) return false;
    *out = scratch;
    return true;
  }

  // Ref for an operand that Eval would have counted: a constant or variable read in place is charged its steps
  // as if it were evaluated (its bytes are already counted, as the variable's or the formula's own).
  bool CountedRef(uint32_t idx, Value* scratch, const Value** out) {
    if (!Ref(idx, scratch, out)) return false;
    // Eval has already charged whatever went into scratch.
    if (*out == scratch) return true;
    steps_ += 1 + (*out)->size();
    if (steps_ > opts_.max_steps) return OverBudget(prog_.nodes[idx], "Formula takes too many steps");
    return true;
  }

  // A single stored text or number read straight from the note, without building a value. False when the name is
  // a variable or the item is of another shape (the caller then takes the general path).
  bool PeekScalar(const Node& n, uint16_t* type, std::string_view* bytes) {
    // A variable hides the item of the same name, so its presence rules the shortcut out.
    if (n.kind != NodeKind::Name || !src_ || FindVar(n.key)) return false;
    if (!src_->FindItem(n.key, type, bytes)) return false;
    // The length test covers the 8 bytes that QuickCompare copies out.
    return *type == kTypeText || (*type == kTypeNumber && bytes->size() >= 8);
  }

  // Fast form of "field op constant" for a single text or number item: false when it does not apply.
  bool QuickCompare(const Node& field, Op op, const Node& lit, bool swapped, bool* truth) {
    // A list constant needs the pairwise rule of Compare, so it goes the general way.
    if (lit.kind != NodeKind::Literal || lit.value.size() != 1) return false;
    uint16_t type;
    std::string_view bytes;
    if (!PeekScalar(field, &type, &bytes)) return false;
    int c;
    if (type == kTypeText) {
      // Different kinds are left to the general path, which raises the type failure; here the
      // answer merely means that the shortcut does not apply.
      if (lit.value.kind != Kind::Text) return false;
      const std::string& k = lit.value.texts[0];
      // Split between equality and order in the same way as in Compare, since both paths must give
      // the same answer. The 1 stands for different, and its sign means nothing.
      if (op == Op::Eq || op == Op::Ne) c = EqualNoCase(bytes, k) ? 0 : 1;
      else c = CompareNoCase(bytes, k);
    } else {
      if (lit.value.kind != Kind::Number) return false;
      double x;
      std::memcpy(&x, bytes.data(), sizeof x);  // stored little-endian, as the host
      double y = lit.value.nums[0];
      c = x < y ? -1 : (x > y ? 1 : 0);
    }
    // c was worked out as field against constant. For 5 < n with n = 7 that is 1; turned round it
    // is -1, and Lt holds.
    if (swapped) c = -c;
    *truth = Test(op, c);
    return true;
  }

  // Truth of a node used as a condition (operands of & and |, @If conditions, SELECT). A value that is not a
  // number fails, except for SELECT (strict false), where it only means "not selected".
  bool Condition(uint32_t idx, bool* truth, bool strict = true) {
    const Node& n = prog_.nodes[idx];
    // Relies on the comparison operators standing together in Op, from Eq to Ge. A chain with more
    // than one operator is left to EvalChain.
    if (n.kind == NodeKind::Chain && n.ops.size() == 1 && n.ops[0] >= Op::Eq && n.ops[0] <= Op::Ge) {
      const Node& a = prog_.nodes[n.kids[0]];
      const Node& b = prog_.nodes[n.kids[1]];
      // Tries the field on the left, then on the right. At most one call can apply, because each
      // needs the other operand to be a constant.
      if (QuickCompare(a, n.ops[0], b, false, truth) || QuickCompare(b, n.ops[0], a, true, truth)) return true;
    }
    Value v;
    if (!Eval(idx, &v)) return false;
    if (v.kind != Kind::Number && strict) return TypeFail(n, Kind::Number);
    *truth = IsTrue(v);
    return true;
  }

  bool EvalChain(const Node& n, Value* out) {
    if (n.ops[0] == Op::And || n.ops[0] == Op::Or) {
      // '&' and '|' only (they have a precedence level of their own), left to right.
      bool acc;
      if (!Condition(n.kids[0], &acc)) return false;
      // An operand that cannot change the outcome is not evaluated, so its failures and
      // assignments do not happen. Both operators share one level: 1 | 0 & 0 stays true past the
      // |, then takes the 0 after the & and gives false.
      for (size_t i = 0; i < n.ops.size(); ++i) {
        Op op = n.ops[i];
        if ((op == Op::And && !acc) || (op == Op::Or && acc)) continue;
        if (!Condition(n.kids[i + 1], &acc)) return false;
      }
      *out = Value::Bool(acc);
      return true;
    }
    if (n.ops.size() == 1 && n.ops[0] >= Op::Eq && n.ops[0] <= Op::Ge) {
      const Node& a = prog_.nodes[n.kids[0]];
      const Node& b = prog_.nodes[n.kids[1]];
      bool truth;
      if (QuickCompare(a, n.ops[0], b, false, &truth) || QuickCompare(b, n.ops[0], a, true, &truth)) {
        *out = Value::Bool(truth);
        return true;
      }
    }
    // Folds from the left: each result is the left operand of the next operator, so 10 - 4 - 3 is
    // 6, then 3. The first operand is read in place when it is a variable or a constant.
    Value first_buf;
    const Value* first;
    if (!Ref(n.kids[0], &first_buf, &first)) return false;
    Value acc;
    for (size_t i = 0; i < n.ops.size(); ++i) {
      Op op = n.ops[i];
      const Node& rn = prog_.nodes[n.kids[i + 1]];
      const Value& left = i == 0 ? *first : acc;
      Value rhs_buf;
      const Value* rhs;
      {
        // The left operand stays counted while the right one is evaluated. The block ends the hold
        // before the operator builds its result.
        Hold hold(this, left);
        if (!Ref(n.kids[i + 1], &rhs_buf, &rhs)) return false;
      }
      // Built apart from acc, because left refers to acc from the second operator on.
      Value res;
      if (op >= Op::Eq && op <= Op::Ge) {
        if (!Compare(rn, op, left, *rhs, &res)) return false;
      } else if (!Arith(rn, op, left, *rhs, &res)) {
        return false;
      }
      acc = std::move(res);
    }
    *out = std::move(acc);
    return true;
  }

  static size_t Pairs(const Value& a, const Value& b) { return std::max(a.size(), b.size()); }
  // Lists are paired over the longer length, and the shorter one repeats its last element: 1:2:3 +
  // 10:20 gives 11, 22 and 23, since At(2, 2) is 1. n must not be 0, as n - 1 would wrap.
  static size_t At(size_t i, size_t n) { return i < n ? i : n - 1; }

  // The kinds of the two operands choose the case: numbers take all four operators, texts take +
  // alone, times take the forms listed further down, and other mixes end as a type failure. n is
  // the node of the right operand and serves for error offsets.
  bool Arith(const Node& n, Op op, const Value& a, const Value& b, Value* out) {
    size_t count = Pairs(a, b);
    if (a.kind == Kind::Number && b.kind == Kind::Number) {
      out->kind = Kind::Number;
      out->nums.clear();
      out->nums.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        double x = a.nums[At(i, a.nums.size())], y = b.nums[At(i, b.nums.size())];
        double r = 0;
        switch (op) {
          case Op::Add: r = x + y; break;
          case Op::Sub: r = x - y; break;
          case Op::Mul: r = x * y; break;
          case Op::Div:
            // One zero divisor fails the whole expression, even when the other pairs could be
            // divided.
            if (y == 0.0) return Fail(n, "Division by zero");
            r = x / y;
            break;
          default: break;
        }
        out->nums.push_back(r);
      }
      return true;
    }
    if (op == Op::Add && a.kind == Kind::Text && b.kind == Kind::Text) {
      // The size of the result, with one string object per element, is added up before anything is
      // built, so two long lists cannot allocate far past the limit first.
      size_t total = 0;
      for (size_t i = 0; i < count; ++i)
        total += a.texts[At(i, a.texts.size())].size() + b.texts[At(i, b.texts.size())].size() + sizeof(std::string);
      if (total > kMaxValueBytes) return Fail(n, "Formula value is too large");
      out->kind = Kind::Text;
      out->texts.resize(count);
      for (size_t i = 0; i < count; ++i) {
        const std::string& x = a.texts[At(i, a.texts.size())];
        const std::string& y = b.texts[At(i, b.texts.size())];
        out->texts[i].reserve(x.size() + y.size());
        out->texts[i].append(x).append(y);
      }
      return true;
    }
    // Time arithmetic: time + seconds, seconds + time, time - seconds, time - time (seconds).
    if ((op == Op::Add || op == Op::Sub) && a.kind == Kind::Time && b.kind == Kind::Number) {
      out->kind = Kind::Time;
      out->times.resize(count);
      for (size_t i = 0; i < count; ++i) {
        double s = b.nums[At(i, b.nums.size())];
        if (op == Op::Sub) s = -s;
        // A range counts by its start, and the result is a single moment with both ends alike.
        TimeWords t = AddSeconds(a.times[At(i, a.times.size())].lo, s);
        out->times[i] = TimeElem{t, t, false};
      }
      return true;
    }
    // Addition commutes, so the operands are turned round and the case above takes them; the
    // recursion goes no deeper than one call.
    if (op == Op::Add && a.kind == Kind::Number && b.kind == Kind::Time) return Arith(n, op, b, a, out);
    if (op == Op::Sub && a.kind == Kind::Time && b.kind == Kind::Time) {
      out->kind = Kind::Number;
      out->nums.resize(count);
      for (size_t i = 0; i < count; ++i)
        out->nums[i] = SecondsBetween(a.times[At(i, a.times.size())].lo, b.times[At(i, b.times.size())].lo);
      return true;
    }
    // "a" + 1 reports that a text was expected, 1 + "a" that a number was.
    return TypeFail(n, a.kind == Kind::Text && op == Op::Add ? Kind::Text : Kind::Number);
  }

  // Turns a three-way result into the truth of one operator. Eq and Ne look at zero or not zero,
  // so a caller may pass 1 for merely different.
  static bool Test(Op op, int c) {
    switch (op) {
      case Op::Eq: return c == 0;
      case Op::Ne: return c != 0;
      case Op::Lt: return c < 0;
      case Op::Gt: return c > 0;
      case Op::Le: return c <= 0;
      case Op::Ge: return c >= 0;
      default: return false;
    }
  }

  // True as soon as one pair satisfies the operator. So = and != are not opposites for lists: with
  // 1:2 and 1:3 the first pair makes = true and the second makes != true.
  bool Compare(const Node& n, Op op, const Value& a, const Value& b, Value* out) {
    if (a.kind != b.kind) return TypeFail(n, a.kind);
    size_t count = Pairs(a, b);
    bool any = false;
    for (size_t i = 0; i < count && !any; ++i) {
      int c = 0;
      switch (a.kind) {
        case Kind::Text: {
          const std::string& x = a.texts[At(i, a.texts.size())];
          const std::string& y = b.texts[At(i, b.texts.size())];
          if (op == Op::Eq || op == Op::Ne) c = EqualNoCase(x, y) ? 0 : 1;
          else c = CompareNoCase(x, y);
          break;
        }
        case Kind::Number: {
          double x = a.nums[At(i, a.nums.size())], y = b.nums[At(i, b.nums.size())];
          c = x < y ? -1 : (x > y ? 1 : 0);
          break;
        }
        case Kind::Time: {
          // Ranges are compared by their start alone.
          double d = SecondsBetween(a.times[At(i, a.times.size())].lo, b.times[At(i, b.times.size())].lo);
          c = d < 0 ? -1 : (d > 0 ? 1 : 0);
          break;
        }
      }
      any = Test(op, c);
    }
    *out = Value::Bool(any);
    return true;
  }

  // ---- @functions ----

  bool Arg(const Node& n, size_t i, Value* out) { return Eval(n.kids[i], out); }

  // A wrong kind is reported at the argument and not at the call, so the offset leads to the
  // expression concerned.
  bool ArgKind(const Node& n, size_t i, Kind want, Value* out) {
    if (!Arg(n, i, out)) return false;
    if (out->kind != want) return TypeFail(prog_.nodes[n.kids[i]], want);
    return true;
  }

  // Takes the first element of a list and ignores the rest. Eval sees to it that there is one.
  bool ArgNumber(const Node& n, size_t i, double* out) {
    Value v;
    if (!ArgKind(n, i, Kind::Number, &v)) return false;
    *out = v.nums[0];
    return true;
  }

  template <class F>
  bool MapText(const Node& n, F f, Value* out) {
    // v is this call's own copy, so changing its texts in place touches no variable and no
    // constant.
    Value v;
    if (!ArgKind(n, 0, Kind::Text, &v)) return false;
    for (auto& s : v.texts) s = f(s);
    *out = std::move(v);
    return true;
  }

  template <class F>
  bool MapTimeToNumber(const Node& n, F f, Value* out) {
    Value v;
    if (!ArgKind(n, 0, Kind::Time, &v)) return false;
    out->kind = Kind::Number;
    // out may still hold the value of an earlier argument of @Do, which passes the same object to
    // each of its arguments.
    out->nums.clear();
    for (const auto& t : v.times) out->nums.push_back(f(SplitTime(t.lo), t.lo));
    return true;
  }

  // One hit between any text and any needle is enough. Mode 0 looks anywhere in the text, 1 at its
  // start and 2 at its end. In the last two the lengths are compared first, because h.size() -
  // s.size() would wrap for a needle longer than the text.
  static bool AnyMatch(const Value& hay, const Value& needles, int mode) {
    for (const auto& h : hay.texts)
      for (const auto& s : needles.texts) {
        if (mode == 0 && FindNoCase(h, s) != std::string::npos) return true;
        if (mode == 1 && h.size() >= s.size() && EqualNoCase(std::string_view(h).substr(0, s.size()), s)) return true;
        if (mode == 2 && h.size() >= s.size() && EqualNoCase(std::string_view(h).substr(h.size() - s.size()), s))
          return true;
      }
    return false;
  }

  // Texts compared as @Member and @Unique compare them (without regard to case). Texts longer than the collation
  // takes are kept out of sorted orders and compared one by one.
  static bool Sortable(const std::string& s) { return s.size() <= 0xFFFF; }

  // When every text is plain ASCII, the texts with their letters in lower case order them as CompareNoCase
  // does, and are compared far faster; empty otherwise.
  static std::vector<std::string> FoldedKeys(const std::vector<std::string>& texts) {
    // One text beyond ASCII empties the whole result, so folded keys and collation are never mixed
    // in one sort. The keys share the indexes of the texts.
    std::vector<std::string> keys;
    for (const auto& t : texts)
      if (!IsPlainAscii(t)) return keys;
    keys.reserve(texts.size());
    for (const auto& t : texts) keys.push_back(LowerText(t));
    return keys;
  }

  // Marks every element that equals an earlier one, in O(n log n): the elements are sorted (stably, so the first
  // of equal ones stays first) and runs of equal neighbours found.
  static std::vector<bool> Duplicates(const Value& v) {
    // order holds positions, not elements. For b, A, a, B the keys are b, a, a, b; the stable sort
    // gives the positions 1, 2, 0, 3, and comparing neighbours marks 2 and 3, so b and A stay.
    const size_t count = v.size();
    std::vector<bool> dup(count, false);
    std::vector<size_t> order;
    order.reserve(count);
    std::vector<size_t> long_texts;
    for (size_t i = 0; i < count; ++i) {
      if (v.kind == Kind::Text && !Sortable(v.texts[i])) long_texts.push_back(i);
      else order.push_back(i);
    }
    const std::vector<std::string> keys = v.kind == Kind::Text ? FoldedKeys(v.texts) : std::vector<std::string>();
    auto less = [&v, &keys](size_t a, size_t b) {
      switch (v.kind) {
        case Kind::Text: return keys.empty() ? CompareNoCase(v.texts[a], v.texts[b]) < 0 : keys[a] < keys[b];
        case Kind::Number: {
          const double x = v.nums[a], y = v.nums[b];
          // std::stable_sort needs a consistent order, which a plain < does not give once NaN is
          // present. NaNs gather at the end, and since SameElement compares with ==, none of them
          // counts as a repeat.
          if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);  // NaNs last
          return x < y;
        }
        case Kind::Time: {
          const TimeWords& x = v.times[a].lo;
          const TimeWords& y = v.times[b].lo;
          // Looks at both words, so equal pairs of words end up as neighbours, which is all that
          // the run search below needs from the order.
          return x.w[1] != y.w[1] ? x.w[1] < y.w[1] : x.w[0] < y.w[0];
        }
      }
      return false;
    };
    std::stable_sort(order.begin(), order.end(), less);
    // In a run of equal neighbours every element but the first is a repeat.
    for (size_t k = 1; k < order.size(); ++k) {
      const bool same = keys.empty() ? SameElement(v, order[k], v, order[k - 1]) : keys[order[k]] == keys[order[k - 1]];
      if (same) dup[order[k]] = true;
    }
    // Long texts are compared among themselves only: past the collation's length texts compare byte by byte
    // (letters folded), so a long text never equals a short one.
    for (size_t k = 0; k < long_texts.size(); ++k) {
      // Stops at the first match and passes over entries that are repeats themselves, since the
      // first of their kind stands earlier and has been compared already.
      for (size_t e = 0; e < k && !dup[long_texts[k]]; ++e) {
        if (!dup[long_texts[e]] && SameElement(v, long_texts[k], v, long_texts[e])) dup[long_texts[k]] = true;
      }
    }
    return dup;
  }

  // Membership of many texts in a list: the list sorted once, each text found by binary search.
  class TextSet {
   public:
    // Keeps a reference to the list, which must outlive the set and stay unchanged. What gets
    // sorted is positions, by folded key or by collation; texts too long for the collation are set
    // aside.
    explicit TextSet(const std::vector<std::string>& list) : list_(list), keys_(FoldedKeys(list)) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (Sortable(list[i])) sorted_.push_back(i);
        else long_.push_back(i);
      }
      if (!keys_.empty()) {
        std::stable_sort(sorted_.begin(), sorted_.end(), [this](size_t a, size_t b) { return keys_[a] < keys_[b]; });
      } else {
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [this](size_t a, size_t b) { return CompareNoCase(list_[a], list_[b]) < 0; });
      }
    }
    // Position (from 0) of the first entry equal to s, or npos.
    size_t Find(const std::string& s) const {
      size_t best = std::string::npos;
      if (!keys_.empty() && IsPlainAscii(s)) {
        const std::string key = LowerText(s);
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                                   [this](size_t a, const std::string& k) { return keys_[a] < k; });
        return it != sorted_.end() && keys_[*it] == key ? *it : std::string::npos;
      }
      if (Sortable(s)) {
        // When the positions were sorted by folded keys and s is not plain ASCII, this search
        // still fits their order, because folded keys order ASCII texts as CompareNoCase does. It
        // ends on the first entry not below s, so one equality test settles the matter.
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), s, [this](size_t a, const std::string& key) {
          return CompareNoCase(list_[a], key) < 0;
        });
        if (it != sorted_.end() && EqualNoCase(list_[*it], s)) best = *it;  // stable: the first of equals
      }
      if (!Sortable(s)) {
        for (size_t i : long_) {
          if (i < best && EqualNoCase(list_[i], s)) best = i;
        }
      }
      return best;
    }

   private:
    const std::vector<std::string>& list_;
    const std::vector<std::string> keys_;  // folded texts when all are plain ASCII
    std::vector<size_t> sorted_;
    std::vector<size_t> long_;
  };

  // b is read as the kind of a, so both must be of one kind. Times are equal when their starts
  // are.
  static bool SameElement(const Value& a, size_t i, const Value& b, size_t j) {
    switch (a.kind) {
      case Kind::Text: return EqualNoCase(a.texts[i], b.texts[j]);
      case Kind::Number: return a.nums[i] == b.nums[j];
      case Kind::Time: return a.times[i].lo == b.times[j].lo;
    }
    return false;
  }

  // from + count must not pass the size: @Subset clamps its count and @Subscript checks its
  // position before calling. Elements outside the range are dropped.
  static void KeepElements(Value* v, size_t from, size_t count) {
    switch (v->kind) {
      case Kind::Text: v->texts = std::vector<std::string>(v->texts.begin() + from, v->texts.begin() + from + count); break;
      case Kind::Number: v->nums = std::vector<double>(v->nums.begin() + from, v->nums.begin() + from + count); break;
      case Kind::Time: v->times = std::vector<TimeElem>(v->times.begin() + from, v->times.begin() + from + count); break;
    }
  }

  // Each case evaluates its own arguments, which lets @If and @Select leave some of them
  // unevaluated.
  bool Call(const Node& n, Value* out) {
    size_t argc = n.kids.size();
    switch (static_cast<FuncId>(n.func)) {
      case F_If: {
        // Conditions and values come in pairs with the fallback last: with 5 arguments i takes 0
        // and 2, and argument 4 is the fallback. Just the chosen value is evaluated.
        for (size_t i = 0; i + 1 < argc; i += 2) {
          bool c;
          if (!Condition(n.kids[i], &c)) return false;
          if (c) return Arg(n, i + 1, out);
        }
        return Arg(n, argc - 1, out);
      }
      case F_Yes:
      case F_All:
      case F_Command:
        *out = Value::Number(1);
        return true;
      // Fixed answers: the item source is not asked, so these read as 0 for any note.
      case F_No:
      case F_IsNewDoc:
      case F_IsDocBeingLoaded:
      case F_IsDocBeingRecalculated:
      case F_IsDocBeingMailed:
      case F_IsDocBeingSaved:
      case F_IsDocBeingEdited:
        *out = Value::Number(0);
        return true;
      case F_ThisName:
      case F_ThisValue:
        *out = Value::Empty();
        return true;
      case F_NewLine:
        *out = Value::Text("\n");
        return true;
      case F_DbName: {
        NoteInfo info;
        out->kind = Kind::Text;
        out->texts.clear();
        if (NoteFacts(&info)) {
          out->texts.push_back(info.server);
          out->texts.push_back(info.db_path);
        } else {
          // The list keeps its two elements without a note, so a subscript for the server or the
          // path stays in range.
          out->texts.assign(2, std::string());
        }
        return true;
      }
      case F_Text: {
        Value v;
        if (!Arg(n, 0, &v)) return false;
        if (argc > 1) {
          // Evaluated although its value goes unused, so a failing format still fails the formula
          // and assignments in it take place.
          Value fmt;
          if (!Arg(n, 1, &fmt)) return false;  // format words are accepted and not applied
        }
        Value r;
        r.kind = Kind::Text;
        switch (v.kind) {
          case Kind::Text: r = std::move(v); break;
          case Kind::Number:
            for (double d : v.nums) r.texts.push_back(NumberText(d));
            break;
          case Kind::Time:
            for (const auto& t : v.times)
              r.texts.push_back(t.pair ? TimeText(t.lo) + " - " + TimeText(t.hi) : TimeText(t.lo));
            break;
        }
        *out = std::move(r);
        return true;
      }
      case F_TextToNumber: {
        Value v;
        if (!Arg(n, 0, &v)) return false;
        if (v.kind == Kind::Number) {
          *out = std::move(v);
          return true;
        }
        if (v.kind != Kind::Text) return TypeFail(n, Kind::Text);
        out->kind = Kind::Number;
        out->nums.clear();
        for (const auto& s : v.texts) {
          size_t b = s.find_first_not_of(" \t");
          size_t e = s.find_last_not_of(" \t");
          double d = 0;
          if (b == std::string::npos) return Fail(n, "Cannot convert text to a number");
          const char* first = s.data() + b;
          const char* last = s.data() + e + 1;
          // from_chars accepts neither leading blanks nor a plus sign, hence the trimmed bounds
          // and this step.
          if (*first == '+') ++first;
          auto r = std::from_chars(first, last, d, std::chars_format::general);
          // The whole text must be used up: 12x stops at the x and fails. One bad element fails
          // the entire list.
          if (r.ec != std::errc() || r.ptr != last) return Fail(n, "Cannot convert text to a number");
          out->nums.push_back(d);
        }
        return true;
      }
      case F_Trim: {
        Value v;
        if (!ArgKind(n, 0, Kind::Text, &v)) return false;
        Value r;
        r.kind = Kind::Text;
        for (const auto& s : v.texts) {
          std::string t;
          // Remembers a gap that is written out when another character follows. Runs of blanks
          // thus shrink to one space, and blanks at either end vanish.
          bool space = false;
          for (char c : s) {
            if (c == ' ' || c == '\t') {
              space = !t.empty();
              continue;
            }
            if (space) t.push_back(' ');
            space = false;
            t.push_back(c);
          }
          // Elements left with no text are dropped from a list, but a single text stays, as an
          // empty one.
          if (!t.empty() || v.texts.size() == 1) r.texts.push_back(std::move(t));
        }
        if (r.texts.empty()) r.texts.emplace_back();
        *out = std::move(r);
        return true;
      }
      case F_UpperCase: return MapText(n, [](const std::string& s) { return UpperText(s); }, out);
      case F_LowerCase: return MapText(n, [](const std::string& s) { return LowerText(s); }, out);
      case F_ProperCase:
        return MapText(n, [](const std::string& s) {
          // Lowers everything, then raises the first letter of each word. Digits and apostrophes
          // continue a word while a hyphen ends it: it's 3rd-base becomes It's 3rd-Base.
          std::string r = LowerText(s);
          bool start = true;
          for (size_t i = 0; i < r.size();) {
            size_t len = CharLen(r, i);
            if (len == 1) {
              char c = r[i];
              bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
              if (letter && start) r[i] = FoldUpper(c);
              // A character beyond ASCII written in one byte (an accented Latin letter of the first group) is part
              // of its word, as those of the other groups are: the letter after it starts nothing.
              start = !(letter || (c >= '0' && c <= '9') || c == '\'' || static_cast<unsigned char>(c) >= 0x80);
            } else {
              start = false;
            }
            i += len;
          }
          return r;
        }, out);
      case F_Left:
      case F_Right: {
        // With a text, a.b.c and a dot give a for @Left, up to the first dot, and c for @Right,
        // after the last one. With a number both count characters and not bytes, hence CharOffset:
        // @Right of abcdef and 2 cuts at character 4 and gives ef.
        Value v, k;
        if (!ArgKind(n, 0, Kind::Text, &v) || !Arg(n, 1, &k)) return false;
        bool left = n.func == F_Left;
        for (auto& s : v.texts) {
          if (k.kind == Kind::Number) {
            double d = k.nums[0];
            size_t chars = CountChars(s);
            size_t want = Clamp(d, chars);
            s = left ? s.substr(0, CharOffset(s, want)) : s.substr(CharOffset(s, chars - want));
          } else if (k.kind == Kind::Text) {
            const std::string& sub = k.texts[0];
            size_t pos = left ? s.find(sub) : s.rfind(sub);
            // A separator that does not occur gives the empty text, not the whole one.
            if (pos == std::string::npos) s.clear();
            else s = left ? s.substr(0, pos) : s.substr(pos + sub.size());
          } else {
            return TypeFail(prog_.nodes[n.kids[1]], Kind::Number);
          }
        }
        *out = std::move(v);
        return true;
      }
      case F_Middle: {
        Value v, k;
        double offset;
        if (!ArgKind(n, 0, Kind::Text, &v) || !ArgNumber(n, 1, &offset) || !Arg(n, 2, &k)) return false;
        for (auto& s : v.texts) {
          size_t chars = CountChars(s);
          // Clamped to the length so that the substr calls below stay within the text, which would
          // throw otherwise.
          size_t start = Clamp(offset, chars);
          size_t b = CharOffset(s, start);
          if (k.kind == Kind::Number) {
            // A positive count reads on from the offset, a negative one takes what stands before
            // it: abcdef gives cde for 2 and 3, and bcd for 4 and -3.
            double d = k.nums[0];
            if (d >= 0) {
              size_t cnt = Clamp(d, chars - start);
              s = s.substr(b, CharOffset(std::string_view(s).substr(b), cnt));
            } else {
              size_t cnt = Clamp(-d, start);
              size_t from = CharOffset(s, start - cnt);
              s = s.substr(from, b - from);
            }
          } else if (k.kind == Kind::Text) {
            // With a text as third argument the result runs from the offset to its next
            // occurrence, and is empty when there is none.
            size_t pos = s.find(k.texts[0], b);
            s = pos == std::string::npos ? std::string() : s.substr(b, pos - b);
          } else {
            return TypeFail(prog_.nodes[n.kids[2]], Kind::Number);
          }
        }
        *out = std::move(v);
        return true;
      }
      case F_Length: {
        Value v;
        if (!ArgKind(n, 0, Kind::Text, &v)) return false;
        out->kind = Kind::Number;
        out->nums.clear();
        for (const auto& s : v.texts) out->nums.push_back(static_cast<double>(CountChars(s)));
        return true;
      }
      case F_Contains:
      case F_Begins:
      case F_Ends: {
        Value h, s;
        if (!ArgKind(n, 0, Kind::Text, &h) || !ArgKind(n, 1, Kind::Text, &s)) return false;
        *out = Value::Bool(AnyMatch(h, s, n.func == F_Contains ? 0 : n.func == F_Begins ? 1 : 2));
        return true;
      }
      case F_Elements: {
        Value scratch;
        const Value* v;
        if (!CountedRef(n.kids[0], &scratch, &v)) return false;
        size_t c = v->size();
        // A single empty text also stands for an empty list, so it counts as 0 here, while @Count
        // gives 1 for the same value.
        if (v->kind == Kind::Text && c == 1 && v->texts[0].empty()) c = 0;
        *out = Value::Number(static_cast<double>(c));
        return true;
      }
      case F_Implode: {
        Value v, sep;
        if (!ArgKind(n, 0, Kind::Text, &v)) return false;
        std::string s = " ";
        if (argc > 1) {
          if (!ArgKind(n, 1, Kind::Text, &sep)) return false;
          s = sep.texts[0];
        }
        std::string r;
        size_t total = 0;
        // Counts one separator more than is written, so the check is stricter than the real size
        // by the length of one separator.
        for (const auto& t : v.texts) total += t.size() + s.size();
        if (total > kMaxValueBytes) return Fail(n, "Formula value is too large");
        for (size_t i = 0; i < v.texts.size(); ++i) {
          if (i) r += s;
          r += v.texts[i];
        }
        *out = Value::Text(std::move(r));
        return true;
      }
      case F_Explode: {
        Value v, sepv;
        if (!ArgKind(n, 0, Kind::Text, &v)) return false;
        // Each character is a separator by itself: "a, b" splits at the comma and at the blank,
        // and the empty piece between them is dropped unless the third argument asks for it.
        std::string seps = " ,;";
        bool empties = false, newline = true;
        if (argc > 1) {
          if (!ArgKind(n, 1, Kind::Text, &sepv)) return false;
          seps = sepv.texts[0];
        }
        if (argc > 2) {
          double d;
          if (!ArgNumber(n, 2, &d)) return false;
          empties = d != 0;
        }
        if (argc > 3) {
          double d;
          if (!ArgNumber(n, 3, &d)) return false;
          newline = d != 0;
        }
        if (newline) seps += "\r\n";
        Value r;
        r.kind = Kind::Text;
        for (const auto& s : v.texts) {
          std::string cur;
          for (size_t i = 0; i < s.size();) {
            size_t len = CharLen(s, i);
            // Characters of several bytes are stepped over whole and do not match, so no byte
            // inside one is taken for a separator.
            if (len == 1 && seps.find(s[i]) != std::string::npos) {
              if (empties || !cur.empty()) r.texts.push_back(std::move(cur));
              // A moved-from string has no defined content, so it is cleared before the next piece
              // is gathered.
              cur.clear();
            } else {
              cur.append(s, i, len);
            }
            i += len;
          }
          if (empties || !cur.empty()) r.texts.push_back(std::move(cur));
        }
        if (r.texts.empty()) r.texts.emplace_back();
        *out = std::move(r);
        return true;
      }
      case F_Subset: {
        Value v;
        double d;
        if (!Arg(n, 0, &v) || !ArgNumber(n, 1, &d)) return false;
        if (d == 0 || !std::isfinite(d)) return Fail(n, "@Subset needs a count other than 0");
        size_t size = v.size();
        size_t cnt = Clamp(std::fabs(d), size);
        // A positive count takes from the front, a negative one from the end: with 5 elements, -2
        // keeps 2 from index 3 on. A count past the size keeps everything.
        KeepElements(&v, d > 0 ? 0 : size - cnt, cnt);
        *out = std::move(v);
        return true;
      }
      case F_Member: {
        Value a, list;
        if (!ArgKind(n, 0, Kind::Text, &a) || !ArgKind(n, 1, Kind::Text, &list)) return false;
        double pos = 0;
        // Looks for the first text of the first argument alone. Positions start at 1, and 0 means
        // not found.
        for (size_t i = 0; i < list.texts.size(); ++i)
          if (EqualNoCase(a.texts[0], list.texts[i])) {
            pos = static_cast<double>(i + 1);
            break;
          }
        *out = Value::Number(pos);
        return true;
      }
      case F_IsMember:
      case F_IsNotMember: {
        Value a, list;
        if (!ArgKind(n, 0, Kind::Text, &a) || !ArgKind(n, 1, Kind::Text, &list)) return false;
        // @IsMember needs every text to be in the list and @IsNotMember needs none to be, so both
        // give 0 when just some of them are.
        bool all = true, none = true;
        const TextSet set(list.texts);
        for (const auto& s : a.texts) {
          bool in = set.Find(s) != std::string::npos;
          all = all && in;
          none = none && !in;
        }
        *out = Value::Bool(n.func == F_IsMember ? all : none);
        return true;
      }
      case F_IsAvailable:
      case F_IsUnavailable: {
        // The argument serves as a name and is not evaluated, and ItemExists sees note items, not
        // temporary variables.
        const std::string& name = prog_.nodes[n.kids[0]].key;
        bool there = ItemExists(name);
        *out = Value::Bool(n.func == F_IsAvailable ? there : !there);
        return true;
      }
      case F_IsText:
      case F_IsNumber:
      case F_IsTime: {
        Value v;
        if (!Arg(n, 0, &v)) return false;
        Kind want = n.func == F_IsText ? Kind::Text : n.func == F_IsNumber ? Kind::Number : Kind::Time;
        *out = Value::Bool(v.kind == want);
        return true;
      }
      case F_ReplaceSubstring: {
        Value src, from, to;
        if (!ArgKind(n, 0, Kind::Text, &src) || !ArgKind(n, 1, Kind::Text, &from) || !ArgKind(n, 2, Kind::Text, &to))
          return false;
        for (auto& s : src.texts) {
          std::string r;
          // One pass from left to right: at each position the first matching entry wins, and its
          // replacement is not searched again. abc with b:bc replaced by x:y gives axc, because b
          // is tried before bc.
          for (size_t i = 0; i < s.size();) {
            bool hit = false;
            for (size_t k = 0; k < from.texts.size(); ++k) {
              const std::string& f = from.texts[k];
              // An empty entry would match without moving i on, and the loop would not end.
              if (!f.empty() && s.compare(i, f.size(), f) == 0) {
                // A shorter list of replacements repeats its last entry, unlike in @Replace, where
                // a missing partner gives the empty text.
                r += to.texts[At(k, to.texts.size())];
                i += f.size();
                hit = true;
                break;
              }
            }
            if (!hit) {
              size_t len = CharLen(s, i);
              r.append(s, i, len);
              i += len;
            }
            // Checked while r grows, so a short pattern with a long replacement stops near the
            // limit and not after the whole text.
            if (r.size() > kMaxValueBytes) return Fail(n, "Formula value is too large");
          }
          s = std::move(r);
        }
        if (!CheckSize(n, src)) return false;
        *out = std::move(src);
        return true;
      }
      case F_Word: {
        Value v, sep;
        double d;
        if (!ArgKind(n, 0, Kind::Text, &v) || !ArgKind(n, 1, Kind::Text, &sep) || !ArgNumber(n, 2, &d)) return false;
        const std::string& sp = sep.texts[0];
        for (auto& s : v.texts) {
          std::vector<std::string> words;
          if (sp.empty()) {
            words.push_back(s);
          } else {
            size_t start = 0;
            for (;;) {
              size_t pos = s.find(sp, start);
              if (pos == std::string::npos) {
                words.push_back(s.substr(start));
                break;
              }
              words.push_back(s.substr(start, pos - start));
              start = pos + sp.size();
            }
          }
          // Negative numbers count from the end: of three words, -1 becomes 3 - 1 + 1 = 3, the
          // last. 0 and numbers past either end give the empty text.
          double w = d < 0 ? static_cast<double>(words.size()) + d + 1 : d;
          s = (w >= 1 && w <= static_cast<double>(words.size())) ? words[static_cast<size_t>(w) - 1] : std::string();
        }
        *out = std::move(v);
        return true;
      }
      case F_Unique: {
        if (argc == 0) {
          // Shared by all threads, so calls that read the same clock value still differ in the
          // counter, of which the low 24 bits are printed.
          static std::atomic<uint32_t> counter{0};
          TimeWords now = CurrentTime();
          char buf[40];
          std::snprintf(buf, sizeof buf, "%08X-%08X-%06X", now.w[1], now.w[0], counter.fetch_add(1) & 0xFFFFFF);
          *out = Value::Text(buf);
          return true;
        }
        Value v;
        if (!Arg(n, 0, &v)) return false;
        const std::vector<bool> dup = Duplicates(v);
        if (!Charge(n, v)) return false;  // the sort's work
        Value r;
        r.kind = v.kind;
        for (size_t i = 0; i < v.size(); ++i) {
          // The first of equal elements stays, in its place and with its own spelling.
          if (dup[i]) continue;
          switch (v.kind) {
            case Kind::Text: r.texts.push_back(v.texts[i]); break;
            case Kind::Number: r.nums.push_back(v.nums[i]); break;
            case Kind::Time: r.times.push_back(v.times[i]); break;
          }
        }
        *out = std::move(r);
        return true;
      }
      case F_Sum: {
        double sum = 0;
        for (size_t i = 0; i < argc; ++i) {
          Value v;
          if (!ArgKind(n, i, Kind::Number, &v)) return false;
          for (double d : v.nums) sum += d;
        }
        *out = Value::Number(sum);
        return true;
      }
      case F_Min:
      case F_Max: {
        bool mn = n.func == F_Min;
        auto pick = [mn](double a, double b) { return mn ? std::min(a, b) : std::max(a, b); };
        // Two arguments are taken pairwise and give a list: the smaller of 3:8 and 5 is 3:5. Any
        // other number of arguments gives one number over all their elements.
        if (argc == 2) {
          Value a, b;
          if (!ArgKind(n, 0, Kind::Number, &a) || !ArgKind(n, 1, Kind::Number, &b)) return false;
          out->kind = Kind::Number;
          out->nums.clear();
          for (size_t i = 0; i < Pairs(a, b); ++i) out->nums.push_back(pick(a.nums[At(i, a.nums.size())], b.nums[At(i, b.nums.size())]));
          return true;
        }
        double best = 0;
        bool first = true;
        for (size_t i = 0; i < argc; ++i) {
          Value v;
          if (!ArgKind(n, i, Kind::Number, &v)) return false;
          for (double d : v.nums) {
            // The first element is taken as it is, because a starting 0 would win over a list of
            // negative numbers in @Max.
            best = first ? d : pick(best, d);
            first = false;
          }
        }
        *out = Value::Number(best);
        return true;
      }
      case F_Abs:
      case F_Integer: {
        Value v;
        if (!ArgKind(n, 0, Kind::Number, &v)) return false;
        for (double& d : v.nums) d = n.func == F_Abs ? std::fabs(d) : std::trunc(d);
        *out = std::move(v);
        return true;
      }
      case F_Round: {
        Value v;
        double factor = 1;
        if (!ArgKind(n, 0, Kind::Number, &v)) return false;
        if (argc > 1 && !ArgNumber(n, 1, &factor)) return false;
        if (factor == 0) return Fail(n, "Division by zero");
        // Rounds to a multiple of the factor, halves away from zero: 17 with factor 5 is 3.4, then
        // 3, then 15.
        for (double& d : v.nums) d = std::round(d / factor) * factor;
        *out = std::move(v);
        return true;
      }
      case F_Now:
        *out = Value::Time(CurrentTime());
        return true;
      case F_Today:
        *out = Value::Time(Today());
        return true;
      case F_Created:
      case F_Modified: {
        NoteInfo info;
        if (!NoteFacts(&info)) {
          *out = Value::Empty();
          return true;
        }
        *out = Value::Time(n.func == F_Created ? info.created : info.modified);
        return true;
      }
      case F_Year: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.year); }, out);
      case F_Month: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.month); }, out);
      case F_Day: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.day); }, out);
      case F_Hour: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.hour); }, out);
      case F_Minute: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.minute); }, out);
      case F_Second: return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.second); }, out);
      case F_Weekday:
        return MapTimeToNumber(n, [](const CivilTime& c, const TimeWords&) { return double(c.weekday); }, out);
      case F_Date: {
        if (argc == 1) {
          Value v;
          if (!ArgKind(n, 0, Kind::Time, &v)) return false;
          // The calendar date of each value in its own zone.
          auto date_of = [](TimeWords* t) {
            // A value that has no date, or a date alone, stays as it is.
            if (!HasDate(*t) || !HasTime(*t)) return;
            CivilTime c = SplitTime(*t);
            if (c.year >= 1) *t = DateOnly(c.year, c.month, c.day);
          };
          for (auto& t : v.times) {
            date_of(&t.lo);
            date_of(&t.hi);
          }
          *out = std::move(v);
          return true;
        }
        // Parts that are not given stay 0, so a date without a clock passes the clock test below.
        double parts[6] = {0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < argc; ++i)
          if (!ArgNumber(n, i, &parts[i])) return false;
        // Comes before the casts to int, which are undefined for NaN and for numbers that int
        // cannot hold.
        for (double p : parts)
          if (!std::isfinite(p) || p < 0 || p > 100000) return Fail(n, "Invalid date");
        CivilTime c;
        c.year = static_cast<int>(parts[0]);
        c.month = static_cast<int>(parts[1]);
        c.day = static_cast<int>(parts[2]);
        c.hour = static_cast<int>(parts[3]);
        c.minute = static_cast<int>(parts[4]);
        c.second = static_cast<int>(parts[5]);
        if (!ValidDate(c.year, c.month, c.day) || c.hour > 23 ||
            c.minute > 59 || c.second > 59)
          return Fail(n, "Invalid date");
        TimeWords t;
        if (argc == 3) t = DateOnly(c.year, c.month, c.day);
        else if (!LocalTime(c, &t)) return Fail(n, "Invalid date");
        *out = Value::Time(t);
        return true;
      }
      case F_DocumentUniqueID:
      case F_NoteID: {
        NoteInfo info;
        if (!NoteFacts(&info)) {
          *out = Value::Empty();
          return true;
        }
        if (n.func == F_NoteID) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "NT%08X", info.note_id);
          *out = Value::Text(buf);
        } else {
          *out = Value::Text(UnidText(info.unid));
        }
        return true;
      }
      case F_UserName:
        *out = Value::Text(opts_.user_name);
        return true;
      case F_Name: {
        Value kw, names;
        if (!ArgKind(n, 0, Kind::Text, &kw) || !ArgKind(n, 1, Kind::Text, &names)) return false;
        std::string action = UpperText(kw.texts[0]);
        for (auto& s : names.texts) {
          // The keyword was raised to upper case, so it matches however it is written. A part that
          // the name lacks gives the empty text.
          NameParts p = SplitName(s);
          if (action == "CN") {
            s = p.cn;
          } else if (action == "O") {
            s = p.o;
          } else if (action == "C") {
            s = p.c;
          } else if (action == "OU1") {
            s = p.ou.empty() ? std::string() : p.ou[0];
          } else if (action == "ABBREVIATE") {
            // A flat name has no parts to join and stays as it is.
            if (!p.hierarchical) continue;
            std::string r = p.cn;
            for (const auto& ou : p.ou) r += "/" + ou;
            if (!p.o.empty()) r += "/" + p.o;
            if (!p.c.empty()) r += "/" + p.c;
            s = r;
          } else if (action == "CANONICALIZE") {
            if (!p.hierarchical) continue;
            // a/b/c becomes CN=a/OU=b/O=c; ABBREVIATE goes the other way.
            std::string r = "CN=" + p.cn;
            for (const auto& ou : p.ou) r += "/OU=" + ou;
            if (!p.o.empty()) r += "/O=" + p.o;
            if (!p.c.empty()) r += "/C=" + p.c;
            s = r;
          } else {
            return Fail(n, "Unknown keyword for @Name");
          }
        }
        *out = std::move(names);
        return true;
      }
      case F_Do: {
        // Each argument overwrites out, so the value of the last one remains. The earlier ones run
        // for their assignments, and the first failure ends the call.
        for (size_t i = 0; i < argc; ++i)
          if (!Arg(n, i, out)) return false;
        return true;
      }
      case F_Select: {
        double d;
        if (!ArgNumber(n, 0, &d)) return false;
        // The number is held within the values that follow it: with three of them, 9 picks the
        // third and 0 the first. The others are not evaluated.
        size_t pick = Clamp(d, argc - 1);
        if (pick < 1) pick = 1;
        return Arg(n, pick, out);
      }
      case F_Char: {
        double d;
        if (!ArgNumber(n, 0, &d)) return false;
        if (!(d >= 1 && d <= 255)) return Fail(n, "Character code out of range");
        *out = Value::Text(std::string(1, static_cast<char>(static_cast<int>(d))));
        return true;
      }
      case F_Subscript: {
        Value v;
        double d;
        if (!Arg(n, 0, &v) || !ArgNumber(n, 1, &d)) return false;
        // Positions start at 1 and fractions are cut, so the upper bound is the size plus 1: with
        // 3 elements, 3.9 still gives the third. The negated form refuses NaN too.
        if (!(d >= 1 && d < static_cast<double>(v.size()) + 1)) return Fail(n, "List subscript out of range");
        KeepElements(&v, static_cast<size_t>(d) - 1, 1);
        *out = std::move(v);
        return true;
      }
      case F_Adjust: {
        Value v;
        if (!ArgKind(n, 0, Kind::Time, &v)) return false;
        double by[6];
        for (size_t i = 0; i < 6; ++i)
          if (!ArgNumber(n, i + 1, &by[i])) return false;
        // Keeps the casts and the month arithmetic below in range: a million years are 12 million
        // months.
        for (double b : by)
          if (!std::isfinite(b) || std::fabs(b) > 1e6) return Fail(n, "Invalid date adjustment");
        // Hours, minutes and seconds keep their fractions, while years, months and days lose
        // theirs in the casts: 0.5 of a day moves nothing.
        const double clock = by[3] * 3600 + by[4] * 60 + by[5];
        const bool calendar = static_cast<int64_t>(by[0]) != 0 || static_cast<int64_t>(by[1]) != 0 ||
                              static_cast<int64_t>(by[2]) != 0;
        for (auto& t : v.times) {
          // Works from the start of a range; the result is a single moment.
          TimeWords x = t.lo;
          if (!HasDate(x) || (!calendar && HasTime(x))) {
            // A clock time alone moves around the clock; hours, minutes and seconds alone are elapsed time from
            // the moment itself (not from its clock, which a repeated hour shows twice).
            x = AddSeconds(x, clock);
            t = TimeElem{x, x, false};
            continue;
          }
          CivilTime c = SplitTime(x);
          // Years and months first (the day is kept, or the month's last day when it has fewer), then days on
          // the calendar, then hours, minutes and seconds as elapsed time.
          int64_t months = static_cast<int64_t>(c.year) * 12 + (c.month - 1) + static_cast<int64_t>(by[0]) * 12 +
                           static_cast<int64_t>(by[1]);
          // January 2024 plus one month is 2024 * 12 + 0 + 1 = 24289, which splits back into year
          // 2024 and month 1 + 1 = 2.
          int year = static_cast<int>(months / 12), month = static_cast<int>(months % 12) + 1;
          // Tested before month is used, because a negative total would leave a remainder below 0.
          if (year < 1 || year > 9999) return Fail(n, "Invalid date adjustment");
          // January 31 moved to February tries 31 and 30 and stops at 29 in a leap year. Every
          // month has a day 28, so the loop ends there at the latest.
          int day = c.day;
          while (day > 28 && !ValidDate(year, month, day)) --day;
          const int64_t days = zelto_platform::timedate::DaysFromCivil(year, static_cast<unsigned>(month),
                                                                       static_cast<unsigned>(day)) +
                               static_cast<int64_t>(by[2]);
          int64_t y;
          unsigned m, d;
          zelto_platform::timedate::CivilFromDays(days, &y, &m, &d);
          // The days can carry the date out of the range that the months alone had kept, hence a
          // second test.
          if (y < 1 || y > 9999) return Fail(n, "Invalid date adjustment");
          CivilTime moved = c;
          moved.year = static_cast<int>(y);
          moved.month = static_cast<int>(m);
          moved.day = static_cast<int>(d);
          if (!HasTime(x)) {
            x = AddSeconds(DateOnly(moved.year, moved.month, moved.day), clock);
          } else {
            // The same clock time on the new day: in the process's zone with that day's daylight saving, else
            // in the value's own fixed zone.
            TimeWords base;
            if (!InProcessZone(x) || !LocalTime(moved, &base)) {
              base = SecondsToTime(TimeToSeconds(MakeTime(moved)) - ZoneSeconds(x), &x);
            }
            x = AddSeconds(base, clock);
          }
          t = TimeElem{x, x, false};
        }
        *out = std::move(v);
        return true;
      }
      case F_Tomorrow:
      case F_Yesterday:
        *out = Value::Time(AddSeconds(Today(), n.func == F_Tomorrow ? 86400 : -86400));
        return true;
      case F_Replace: {
        Value src, from, to;
        if (!ArgKind(n, 0, Kind::Text, &src) || !ArgKind(n, 1, Kind::Text, &from) || !ArgKind(n, 2, Kind::Text, &to))
          return false;
        // Exact matches: the first entry of `from` that equals each text, through one map.
        std::unordered_map<std::string_view, size_t> first;
        // emplace leaves an existing key alone, so the first of equal entries counts. The keys are
        // views into from.texts, which must stay unchanged while the map is in use.
        for (size_t k = 0; k < from.texts.size(); ++k) first.emplace(from.texts[k], k);
        for (auto& s : src.texts) {
          auto it = first.find(s);
          // A text whose match has no partner in the shorter list becomes empty but keeps its
          // place in the list.
          if (it != first.end()) s = it->second < to.texts.size() ? to.texts[it->second] : std::string();
        }
        if (!CheckSize(n, src)) return false;
        *out = std::move(src);
        return true;
      }
      case F_LeftBack:
      case F_RightBack: {
        Value v, k;
        if (!ArgKind(n, 0, Kind::Text, &v) || !Arg(n, 1, &k)) return false;
        bool left = n.func == F_LeftBack;
        for (auto& s : v.texts) {
          // The number says how much to drop: abcdef and 2 give abcd for @LeftBack and cdef for
          // @RightBack. With a text the search starts from the opposite end to @Left and @Right:
          // a.b.c and a dot give a.b and b.c.
          if (k.kind == Kind::Number) {
            size_t chars = CountChars(s);
            size_t drop = Clamp(k.nums[0], chars);
            s = left ? s.substr(0, CharOffset(s, chars - drop)) : s.substr(CharOffset(s, drop));
          } else if (k.kind == Kind::Text) {
            const std::string& sub = k.texts[0];
            size_t pos = left ? s.rfind(sub) : s.find(sub);
            if (pos == std::string::npos) s.clear();
            else s = left ? s.substr(0, pos) : s.substr(pos + sub.size());
          } else {
            return TypeFail(prog_.nodes[n.kids[1]], Kind::Number);
          }
        }
        *out = std::move(v);
        return true;
      }
      case F_IsResponseDoc:
        *out = Value::Bool(ItemExists("$REF"));
        return true;
      case F_Count: {
        Value v;
        if (!Arg(n, 0, &v)) return false;
        *out = Value::Number(static_cast<double>(v.size()));
        return true;
      }
    }
    // Reached when the function number has no case above.
    return Fail(n, "Damaged formula");
  }

  const Program& prog_;
  ItemSource* src_;
  const EvalOptions& opts_;
  EvalError* err_;
  // False when the caller wants the selection alone; Run may then skip a trailing constant.
  bool value_needed_;
  // A name stands here once, since SetVar looks for it before it adds an entry. Names must match
  // exactly, case included.
  std::vector<std::pair<std::string, VarValue>> vars_;
  uint64_t vars_bytes_ = 0;  // bytes of the temporary variables
  uint64_t held_bytes_ = 0;  // bytes of values held while other expressions are evaluated
  std::vector<VarValue> retired_;  // values replaced in variables during the current statement
  uint64_t retired_bytes_ = 0;
  uint64_t steps_ = 0;
  int depth_ = 0;  // evaluations in progress, nested
};

}  // namespace

// Each call has an evaluator of its own, so variables, steps and depth start from nothing. On
// false, error holds the message and the offset, and result is untouched.
bool Evaluate(const Program& program, ItemSource* source, const EvalOptions& options, EvalResult* result,
              EvalError* error, bool value_needed) {
  Evaluator ev(program, source, options, error, value_needed);
  return ev.Run(result);
}

}  // namespace zelto::formula
