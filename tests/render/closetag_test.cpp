/*
 * Checks the stack of closing tags that a render still owes to its output. Tags are pushed as
 * elements open, and a close pops from the top, writing each tag on its way down to the one asked
 * for, so elements stay properly nested. The stack and the write position both live in the shared
 * render context. A test that runs several cases therefore has to discard the pending tags and
 * rewind the position between them. Other tests cover closes that are refused, output to a
 * separate buffer, failed allocation, queries, and swapping the whole stack out and back.
 */
#include "render/closetag.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "platform/host.h"
#include "render/walker.h"
#include "session/pool.h"

namespace {

class CloseTagTest : public RenderTest {
 protected:
  // The last tag in the list ends up on top. A failed ASSERT leaves just this helper, and the test
  // itself goes on.
  void Push(std::initializer_list<const char*> tags) {
    for (const char* t : tags) ASSERT_EQ(PushPendingCloseTag(context.get(), t), 0);
  }
};

TEST_F(CloseTagTest, ClosingUpToATagWritesEveryTagAboveInStackOrder) {
  Push({"</ul>", "</li>", "</span>", "</a>"});
  EXPECT_EQ(EmitPendingCloseTags(context.get(), "</ul>", 1, 1, 0, 0), 1);
  EXPECT_EQ(Output(), "</a></span></li></ul>");
  EXPECT_EQ(PendingCloseTagTop(context.get()), nullptr);
}

TEST_F(CloseTagTest, GuardsLeaveTheStackAlone) {
  struct Case {
    std::vector<const char*> stack;  // bottom first
    const char* target;
    // With require set, a target that is not pending refuses the close; without it, the whole
    // stack is written. With table set, a lone cell close is refused, but one with a row close
    // below it goes through. With list set, a pending cell close above the target blocks the
    // close, so a list cannot end outside its cell.
    int require, table, list;
    int result;
    const char* written;
  };
  const Case cases[] = {
      {{"</p>", "</td>"}, "</p>", 1, 0, 1, 0, ""},
      {{"</td>"}, "</td>", 1, 1, 0, 0, ""},
      {{"</tr>", "</td>", "</span>"}, "</td>", 1, 1, 0, 1, "</span></td>"},
      {{"</p>", "</span>"}, "</div>", 1, 0, 0, 0, ""},
      {{"</p>", "</span>"}, "</div>", 0, 0, 0, 1, "</span></p>"},
      {{"</ul>", "</li>"}, "</ul>", 1, 0, 1, 1, "</li></ul>"},
      // Tag names match without regard to ASCII case; a longer name is another tag.
      {{"</TR>", "</TD>", "</span>"}, "</td>", 0, 1, 0, 1, "</span></TD></TR>"},
      {{"</ul>", "</Td>", "</li>"}, "</ul>", 1, 0, 1, 0, ""},
      {{"</ul>", "</tdx>", "</li>"}, "</ul>", 1, 0, 1, 1, "</li></tdx></ul>"},
      {{"</UL>", "</td>", "</li>"}, "</ul>", 0, 0, 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Each case starts with an empty stack and the write position back at the start of the output.
    DiscardPendingCloseTags(context.get());
    context->run.streams.pos3 = output.data();
    for (const char* t : c.stack) ASSERT_EQ(PushPendingCloseTag(context.get(), t), 0);
    EXPECT_EQ(EmitPendingCloseTags(context.get(), c.target, 1, c.require, c.table, c.list), c.result);
    EXPECT_EQ(Output(), c.written);
    // A refused close must leave the former top in place. The final 1 asks about the top tag
    // alone, where 0 would search the whole stack.
    if (c.result == 0) EXPECT_TRUE(HasPendingCloseTag(context.get(), c.stack.back(), 1));
  }
}

// Closing the tag on top writes and pops it alone; a tag that is pending lower, or another tag, leaves the stack
// and the output as they were.
TEST_F(CloseTagTest, ClosingTheTopTagOnly) {
  const struct {
    std::vector<const char*> stack;  // bottom first
    const char* target;
    int result;
    const char* written;
    const char* top_after;  // null: empty
  } cases[] = {
      {{"</div>", "</span>"}, "</span>", 1, "</span>", "</div>"},
      {{"</span>", "</b>"}, "</span>", 0, "", "</b>"},
      {{"</div>", "</SPAN>"}, "</span>", 0, "", "</SPAN>"},  // inline tags match exactly
      {{"</strong>"}, "</strong>", 1, "</strong>", nullptr},
      {{}, "</span>", 0, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    DiscardPendingCloseTags(context.get());
    context->run.streams.pos3 = output.data();
    *context->run.streams.pos3 = '\0';
    for (const char* t : c.stack) ASSERT_EQ(PushPendingCloseTag(context.get(), t), 0);
    EXPECT_EQ(EmitTopPendingCloseTag(context.get(), closetag_key(c.target)), c.result);
    EXPECT_EQ(Output(), c.written);
    // A null expectation stands for an empty stack, which has no top tag to name.
    if (c.top_after == nullptr) EXPECT_EQ(PendingCloseTagTop(context.get()), nullptr);
    else EXPECT_TRUE(HasPendingCloseTag(context.get(), c.top_after, 1));
  }
}

TEST_F(CloseTagTest, ARunClosesItsInlineTagsInTheirOrderAndLeavesTheBlockOpen) {
  // "</strong>" and "</strike>" are longer than the others; "</B>" is no bold close of a run's own.
  Push({"</div>", "</strike>", "</B>", "</span>", "</strong>", "</sup>"});
  // The "</B>" lies between tags that the run does close, so it is written in its place; passing
  // over it would break the nesting. The block tag at the bottom stays.
  CloseRunInlineTags(context.get());
  EXPECT_EQ(Output(), "</sup></strong></span></B></strike>");
  EXPECT_TRUE(HasPendingCloseTag(context.get(), "</div>", 1));
}

TEST_F(CloseTagTest, AddNewlinesFollowsBlockTagsInTheOutputFormOnly) {
  context->settings.option_flags1 |= kOptAddNewlinesCRLF;
  Push({"</p>", "</span>"});
  EXPECT_EQ(EmitPendingCloseTags(context.get(), "</p>", 1, 1, 0, 0), 1);
  EXPECT_EQ(Output(), "</span></p>\r\n");
  // The first close emptied the stack, so the same tags are pushed again for the buffer form,
  // which adds no line break.
  Push({"</p>", "</span>"});
  char buffer[64] = "";
  EXPECT_EQ(EmitPendingCloseTagsTo(context.get(), "</p>", 1, 1, buffer, 0, 0), 1);
  EXPECT_STREQ(buffer, "</span></p>");
  // The top tag alone, the same way.
  DiscardPendingCloseTags(context.get());
  context->run.streams.pos3 = output.data();
  *context->run.streams.pos3 = '\0';
  Push({"</div>", "</span>"});
  EXPECT_EQ(EmitTopPendingCloseTag(context.get(), closetag_key("</span>")), 1);
  EXPECT_EQ(EmitTopPendingCloseTag(context.get(), closetag_key("</div>")), 1);
  EXPECT_EQ(Output(), "</span></div>\r\n");
}

TEST_F(CloseTagTest, LongTagsKeepNineteenCharacters) {
  Push({"</abcdefghijklmnopqrstuvw>"});  // 25 characters
  EXPECT_EQ(EmitPendingCloseTags(context.get(), nullptr, 1, 0, 0, 0), 1);
  // The first 19 characters are "</" and the letters a to q, so the closing bracket is cut off as
  // well.
  EXPECT_EQ(Output(), std::string("</abcdefghijklmnopqrstuvw>").substr(0, 19));
}

TEST_F(CloseTagTest, FailedAllocationIsReported) {
  // Both allocators are made to fail, so the push cannot succeed through either of them. They are
  // restored before the checks, which may allocate memory themselves.
  HostFailNextAllocations(1000);
  PoolFailNextHeapAllocations(1000);
  const NotesStatus status = PushPendingCloseTag(context.get(), "</p>");
  PoolFailNextHeapAllocations(0);
  HostFailNextAllocations(0);
  EXPECT_EQ(status, 263);
  EXPECT_EQ(PendingCloseTagTop(context.get()), nullptr);
}

TEST_F(CloseTagTest, ValuesPresenceAndOrderQueries) {
  ASSERT_EQ(PushPendingCloseTag(context.get(), "</div>", 7), 0);
  Push({"</ol>", "</div>", "</span>"});
  // The value 7 belongs to the lower "</div>" and is found although a later one without a value
  // lies above it.
  EXPECT_EQ(GetPendingCloseTagValue(context.get(), "</div>", 0), 7);
  EXPECT_EQ(GetPendingCloseTagValue(context.get(), "</div>", 1), 0);
  // From the top down, "</ol>" is met before "</ul>", which is not pending at all. It is not met
  // before "</div>", since one lies above it.
  EXPECT_EQ(IsPendingCloseTagBefore(context.get(), "</ol>", "</ul>"), 1);
  EXPECT_EQ(IsPendingCloseTagBefore(context.get(), "</ol>", "</div>"), 0);
  closetag_info* mark = PendingCloseTagTop(context.get());
  Push({"</b>", "</i>"});
  char buffer[64] = "";
  // Tags above the mark are written to the buffer from the top down, and the mark itself stays
  // pending.
  DrainPendingCloseTags(context.get(), mark, buffer);
  EXPECT_STREQ(buffer, "</i></b>");
  EXPECT_EQ(PendingCloseTagTop(context.get()), mark);
}

// Whether a tag is pending, and whether a close finds it, follow the stack through pushes, closes and a stack set
// aside and put back: the answers are checked against a plain list of the pending tags.
TEST_F(CloseTagTest, PresenceFollowsPushesClosesAndASetAsideStack) {
  // The probes include a case variant and longer or unknown names, so a match on a prefix or
  // without regard to case would show.
  const char* const probes[] = {"</span>", "</b>", "</strong>", "</i>", "</sub>", "</td>",
                                "</TD>",   "</p>", "</div>",    "</x>", "</spanx>"};
  std::vector<std::string> model;  // bottom first
  auto check = [&](const char* step) {
    for (const char* t : probes) {
      bool pending = false;
      for (const std::string& m : model) pending = pending || m == t;
      EXPECT_EQ(HasPendingCloseTag(context.get(), t, 0), pending ? 1 : 0) << step << " " << t;
      // An empty model has no last element, so that is tested before back() is called.
      EXPECT_EQ(HasPendingCloseTag(context.get(), t, 1), !model.empty() && model.back() == t ? 1 : 0)
          << step << " " << t;
    }
  };
  auto push = [&](const char* t) {
    ASSERT_EQ(PushPendingCloseTag(context.get(), t), 0);
    model.push_back(t);
  };
  auto close = [&](const char* t, int expected) {
    // Require is set, so a missing target leaves both the stack and the model untouched. On
    // success the model drops everything from its end down to and including the target.
    EXPECT_EQ(EmitPendingCloseTags(context.get(), t, 0, 1, 0, 0), expected) << t;
    if (expected == 1)
      while (!model.empty()) {
        const std::string top = model.back();
        model.pop_back();
        if (top == t) break;
      }
  };
  check("empty");
  for (const char* t : {"</div>", "</TD>", "</p>", "</span>", "</b>"}) push(t);
  check("pushed");
  close("</i>", 0);
  // The pending cell close is upper-case and the target is not, so this finds nothing.
  close("</td>", 0);
  close("</span>", 1);
  check("span closed");
  push("</span>");
  push("</sub>");
  check("pushed again");
  // A label's run stands alone: the pending tags are set aside and put back.
  void* outside = context->run.pending_close_tags;
  const std::vector<std::string> kept = model;
  context->run.pending_close_tags = nullptr;
  model.clear();
  push("</strong>");
  check("aside");
  close("</strong>", 1);
  context->run.pending_close_tags = outside;
  model = kept;
  check("put back");
  // This also closes the "</sub>", "</span>" and "</p>" above it and leaves "</div>" alone.
  close("</TD>", 1);
  check("cell closed");
  close("</div>", 1);
  check("all closed");
}

}  // namespace
