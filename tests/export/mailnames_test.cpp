// Mail names: mailbox texts split into display name and address, and recipients written with their internet
// addresses from a directory database saved in the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/mailnames.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace {

using testkit::TestDb;

const std::string kLongAddress = "a-very-long-mailbox-name-kept-for-the-room-checks@far-away.example.org";

// Each test gets a fresh directory.nsf holding people, groups and a room, plus a session that
// looks names up in it. The groups cover an empty member, an unknown one, a plain address and two
// groups that contain each other.
class Recipients : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    dir_ = std::make_unique<TestDb>("directory.nsf");
    ann_ = Person("CN=Ann Lee/O=Acme", "ann@acme.example");
    Person("CN=Bo Ek/O=Acme", "Bo Ek <bo@acme.example>");
    dee_ = Person("CN=Dee Far/O=Acme", kLongAddress);
    Person("CN=No Mail/O=Acme", "");
    Group("team", {"Ann Lee", "", "CN=Bo Ek/O=Acme", "cy@ext.example", "Nobody Known"});
    Group("big", {"Ann Lee", "Dee Far"});
    Group("sales", {"Ann Lee/Acme", "CN=Bo Ek/O=Acme"});
    Group("loop", {"Ann Lee", "loop", "outer"});
    Group("outer", {"loop", "Bo Ek"});
    dir_->Note().Text("Form", "Resource").Text("ListName", "room 1").Text("InternetAddress", "room@acme.example")
        .Save();
    // Lookups go through this view. One note is listed under several lower-case keys: Ann under
    // "ann lee/acme" and "ann lee", a group or room under its ListName. That is why the tests can
    // ask in any case and in short or full form.
    testkit::MakeView(dir_->handle(), "$Users",
                      "{@LowerCase(@Name([Abbreviate]; FullName) : @Name([CN]; FullName) : ListName)} sorted "
                      "multiple");
    session_ = NewSession();
  }
  // Taken down in the reverse order of SetUp: the session goes before the database it looks into,
  // and the base fixture last.
  void TearDown() override {
    session_.reset();
    dir_.reset();
    testkit::ZeltoTest::TearDown();
  }

  // With an empty address the item is left out altogether, so "No Mail" is a person without
  // InternetAddress. The note id is returned so that a test can delete the person later.
  NOTEID Person(const char* fullName, const std::string& address) {
    auto note = dir_->Note();
    note.Text("Form", "Person").Text("FullName", fullName);
    if (!address.empty()) note.Text("InternetAddress", address);
    return note.Save();
  }
  // Members are stored just as given, empty entries included; skipping them is left to the
  // expansion.
  void Group(const char* name, std::initializer_list<std::string_view> members) {
    dir_->Note().Text("Form", "Group").Text("ListName", name).TextList("Members", members).Save();
  }

  std::unique_ptr<TestDb> dir_;
  std::unique_ptr<LSXLsiSession> session_;
  // Kept for the cache test, which deletes these two people from the directory.
  NOTEID ann_ = 0;
  NOTEID dee_ = 0;
};

TEST_F(Recipients, NamesBecomeTheirDirectoryAddresses) {
  struct Case {
    const char* name;
    int expand, noSeparator, written;  // written: -1 no flag, else its value before the call
    NotesStatus status;
    const char* output;
    int writtenAfter;
  } cases[] = {
      {"ann lee", 0, 0, -1, 0, " ann@acme.example", -1},
      {"Ann Lee/Acme", 0, 0, 0, 0, " ann@acme.example", 1},
      {"CN=Ann Lee/O=Acme", 0, 1, -1, 0, "ann@acme.example", -1},
      {"ann lee", 0, 0, 1, 0, ",ann@acme.example", 1},
      {"Bo Ek", 0, 0, -1, 0, " Bo Ek <bo@acme.example>", -1},
      {"Bo Ek", 1, 0, -1, 0, " bo@acme.example", -1},
      {"Nobody Known", 0, 0, -1, ERR_NOT_FOUND, " Nobody Known", -1},
      {"Nobody Known", 1, 0, 0, ERR_NOT_FOUND, " Nobody Known", 0},
      {"someone@else.example", 0, 0, -1, ERR_NOT_FOUND, " someone@else.example", -1},
      {"room 1", 0, 0, 0, 0, " room 1", 1},
      {"No Mail", 1, 0, 0, 0, " No Mail", 1},
      {"No Mail", 0, 0, -1, 0, " No Mail", -1},
      {"No Mail", 0, 0, 0, 0, "", 0},
      {"team", 1, 0, 0, ERR_EM_CONTINUE, " ann@acme.example,bo@acme.example,cy@ext.example", 1},
      {"team", 1, 1, -1, ERR_EM_CONTINUE, "ann@acme.examplebo@acme.examplecy@ext.example", -1},
      {"team", 0, 0, -1, 0, " team", -1},
      {"loop", 1, 0, 0, ERR_EM_CONTINUE, " ann@acme.example,bo@acme.example", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " expand " + std::to_string(c.expand));
    char output[200];
    // Filled without a terminator, so the one that ends the compared text must come from the call.
    std::memset(output, 'x', sizeof output);
    int written = c.written;
    // Without a flag the call gets a null pointer and the local stays -1, which is what
    // writtenAfter expects in those rows.
    EXPECT_EQ(ExpandRecipient(session_.get(), c.name, output, sizeof output, c.expand, c.noSeparator,
                              c.written < 0 ? nullptr : &written),
              c.status);
    EXPECT_STREQ(output, c.output);
    EXPECT_EQ(written, c.writtenAfter);
  }
}

TEST_F(Recipients, WithoutRoomTheRecipientIsNotWrittenAndWhatWasWrittenStays) {
  char output[91];
  int written = 0;
  // After " ann@acme.example" 74 bytes are left: room for a member, not for the long address and its slack.
  EXPECT_EQ(ExpandRecipient(session_.get(), "big", output, sizeof output, 1, 0, &written), ERR_FILE_OPEN);
  EXPECT_STREQ(output, " ann@acme.example");
  EXPECT_EQ(written, 1);

  char small[22];
  std::memset(small, 'x', sizeof small);
  written = 0;
  EXPECT_EQ(ExpandRecipient(session_.get(), "Ann Lee/Acme", small, sizeof small, 0, 0, &written), ERR_FILE_OPEN)
      << "12 characters and 15 bytes of slack do not fit 22 bytes";
  EXPECT_STREQ(small, "");
  EXPECT_EQ(written, 0);
  // The name needs 12 + 15 = 27 bytes and fits 28; the address needs 16 + 15 = 31 and does not.
  char fits[28];
  EXPECT_EQ(ExpandRecipient(session_.get(), "Ann Lee/Acme", fits, sizeof fits, 0, 0, &written), ERR_FILE_OPEN)
      << "the name fits, its 16-character address does not: the name stays";
  EXPECT_STREQ(fits, " Ann Lee/Acme");
  EXPECT_EQ(written, 0);
  // A size of zero is refused as lack of room, also when no written flag is passed.
  EXPECT_EQ(ExpandRecipient(session_.get(), "ann lee", output, 0, 0, 0, nullptr), ERR_FILE_OPEN);
}

TEST_F(Recipients, GroupsNestedTooDeepFailTheExpansion) {
  // g0 holds g1, ... g16 holds an address: from g1 the groups nest 16 deep, from g0 17.
  for (int i = 0; i <= 16; ++i) {
    const std::string member = i < 16 ? "g" + std::to_string(i + 1) : "cy@ext.example";
    Group(("g" + std::to_string(i)).c_str(), {member});
  }
  char output[200];
  int written = 0;
  EXPECT_EQ(ExpandRecipient(session_.get(), "g1", output, sizeof output, 1, 0, &written), ERR_EM_CONTINUE);
  EXPECT_STREQ(output, " cy@ext.example");
  written = 0;
  // One level too many fails the whole expansion: the text of the call before is cleared and the
  // flag stays 0, so no partial list is left behind.
  EXPECT_EQ(ExpandRecipient(session_.get(), "g0", output, sizeof output, 1, 0, &written), ERR_TOO_LARGE);
  EXPECT_STREQ(output, "");
  EXPECT_EQ(written, 0);
}

TEST_F(Recipients, NoDirectoryGivesNotFoundWithTheNameKept) {
  // Closed before the file is removed, because some platforms refuse to delete an open file.
  dir_->Close();
  ASSERT_EQ(std::remove(PathIn("directory.nsf").c_str()), 0);
  char output[64];
  EXPECT_EQ(ExpandRecipient(session_.get(), "ann lee", output, sizeof output, 1, 0, nullptr), ERR_NOT_FOUND);
  EXPECT_STREQ(output, " ann lee");
}

TEST_F(Recipients, TheSessionsNameCacheAnswersForNamesFoundBefore) {
  // The name table comes first and the name text right behind it, both zeroed. The area must stay
  // alive while it is set as the session's name space, since the session keeps its entries there.
  std::vector<char> area(kVQNameTableSize + kVQNameTextSize, '\0');
  session_->SetVQNameSpace(area.data());
  char output[200];
  ASSERT_EQ(ExpandRecipient(session_.get(), "CN=Ann Lee/O=Acme", output, sizeof output, 0, 0, nullptr), 0);
  ASSERT_EQ(ExpandRecipient(session_.get(), "Dee Far", output, sizeof output, 0, 0, nullptr), 0);
  EXPECT_STREQ(output, (" " + kLongAddress).c_str());

  // Ann and Dee leave the directory: Ann's address still comes from the cache, Dee's was too long to be cached.
  ASSERT_EQ(NotesDeleteNote(dir_->handle(), ann_, 0), 0);
  ASSERT_EQ(NotesDeleteNote(dir_->handle(), dee_, 0), 0);
  // Ann was cached through her canonical name; the abbreviated form, in either case, has to reach
  // the same entry.
  for (const char* name : {"Ann Lee/Acme", "ann lee/acme", "CN=Ann Lee/O=Acme"}) {
    EXPECT_EQ(ExpandRecipient(session_.get(), name, output, sizeof output, 0, 0, nullptr), 0) << name;
    EXPECT_STREQ(output, " ann@acme.example");
  }
  EXPECT_EQ(ExpandRecipient(session_.get(), "Dee Far", output, sizeof output, 0, 0, nullptr), ERR_NOT_FOUND);
  EXPECT_STREQ(output, " Dee Far");
  int written = 0;
  // "sales" lists Ann by her full name, which the cache can answer, while Bo still comes from the
  // directory. One expansion therefore mixes both sources.
  EXPECT_EQ(ExpandRecipient(session_.get(), "sales", output, sizeof output, 1, 0, &written), ERR_EM_CONTINUE);
  EXPECT_STREQ(output, " ann@acme.example,bo@acme.example") << "a cached member gives its address once";
  EXPECT_EQ(area[kVQNameTableSize], '\0') << "names found as they were given add nothing to the name text";

  // Without the name space nothing is cached: Ann is gone.
  session_->UnsetVQNameSpace();
  EXPECT_EQ(ExpandRecipient(session_.get(), "Ann Lee/Acme", output, sizeof output, 0, 0, nullptr), ERR_NOT_FOUND);
  EXPECT_STREQ(output, " Ann Lee/Acme");
}

// The result tells three cases apart: 1 with a domain, 0 when no server is named or its entry has
// no domain, and ERR_NOT_FOUND when the named server is not in the lookup.
TEST_F(Recipients, MailServerDomainComesFromTheServersLookup) {
  dir_->Note().Text("Form", "Server").Text("ServerName", "CN=Mail1/O=Acme").Text("SMTPFullHostDomain",
                                                                                   "mail.acme.example").Save();
  dir_->Note().Text("Form", "Server").Text("ServerName", "CN=Bare/O=Acme").Save();
  testkit::MakeView(dir_->handle(), "($ServersLookup)", "ServerName sorted");
  char domain[64] = "x";
  EXPECT_EQ(GetMailServerDomain(domain, sizeof domain), 0);  // no server named
  EXPECT_STREQ(domain, "");
  // With KitType 1 the server is taken from MailServer; ServerName names an absent server here, so
  // using it by mistake would show.
  SetIni("KitType", 1);
  SetIni("MailServer", "CN=Mail1/O=Acme");
  SetIni("ServerName", "CN=Other/O=Acme");
  EXPECT_EQ(GetMailServerDomain(domain, sizeof domain), 1);
  EXPECT_STREQ(domain, "mail.acme.example");
  // A domain that does not fit is cut, not refused: five bytes hold "mail" and the terminator, and
  // the result is still 1.
  char small[5];
  EXPECT_EQ(GetMailServerDomain(small, sizeof small), 1);
  EXPECT_STREQ(small, "mail");
  SetIni("KitType", 2);  // a server installation names itself
  EXPECT_EQ(GetMailServerDomain(domain, sizeof domain), ERR_NOT_FOUND);
  // Found in spite of the different case; the entry has no SMTPFullHostDomain, hence 0 and not
  // ERR_NOT_FOUND.
  SetIni("ServerName", "cn=bare/o=acme");
  EXPECT_EQ(GetMailServerDomain(domain, sizeof domain), 0);
}

// The text is rewritten in place, and a result of 0 leaves it as it was. A bare address gives the
// part before the "@" as display name. In an unquoted name leading blanks go and ";" turns into a
// blank, so "Doe; John" ends up with two. A ">" inside quotes does not end the address.
TEST(MailboxTexts, DisplayNamesAndAddressesAreTakenOut) {
  struct Case {
    const char* text;
    int display;
    int result;
    const char* after;
  } cases[] = {
      {"\"Doe, John\" <jd@x.com>", 1, 1, "Doe, John"},
      {"\"Doe, John\" <jd@x.com>", 0, 1, "jd@x.com"},
      {"jd@x.com", 0, 0, "jd@x.com"},
      {"jd@x.com", 1, 1, "jd"},
      {"John Doe <jd@x.com>", 1, 1, "John Doe"},
      {"  Doe; John, Jr <jd@x.com>", 1, 1, "Doe  John, Jr"},
      {"\"a>b\" <c@d.e> trailing", 0, 1, "c@d.e"},
      {"", 1, 0, ""},
      {"<jd@x.com>", 1, 1, "<jd@x.com>"},
  };
  for (const Case& c : cases) {
    char text[kMailNameMax + 1];
    std::strcpy(text, c.text);
    EXPECT_EQ(SplitNameAddress(text, c.display), c.result) << c.text << " display " << c.display;
    EXPECT_STREQ(text, c.after) << c.text << " display " << c.display;
  }
  // A text of the full permitted length with an opening "<" but no ">": no address is found and
  // nothing may change.
  std::string longText(kMailNameMax, 'a');
  longText[3] = '<';
  std::vector<char> text(longText.begin(), longText.end());
  text.push_back('\0');
  EXPECT_EQ(SplitNameAddress(text.data(), 0), 0);
  EXPECT_EQ(std::string(text.data()), longText);

  char name[64] = "CN=Ann Lee/OU=Sales/O=Acme";
  char out[8];
  // Eight bytes hold seven characters of "Ann Lee/Sales/Acme", and the result counts what was
  // written, not the full 18.
  EXPECT_EQ(AbbreviateName(name, out, sizeof out), 7);
  EXPECT_STREQ(out, "Ann Lee");
  // With no output buffer the result replaces the name itself; the abbreviated form is shorter
  // than the canonical one, so it fits where that stood.
  EXPECT_EQ(AbbreviateName(name, nullptr, 256), 18);
  EXPECT_STREQ(name, "Ann Lee/Sales/Acme");
  EXPECT_EQ(AbbreviateName(name, out, 0), 0);
}

TEST(MailboxTexts, CommonNamesTokensAndEscapedNames) {
  char name[64] = "CN=Ann Lee/OU=Sales/O=Acme";
  char common[64];
  EXPECT_EQ(AbbreviateNameCommon(name, common, sizeof common), 7);
  EXPECT_STREQ(common, "Ann Lee");
  EXPECT_EQ(AbbreviateNameCommon(name, nullptr, 256), 7);
  EXPECT_STREQ(name, "Ann Lee");

  // Blanks become "_", "-" and "_" stay, and other punctuation is dropped. The two UTF-8 bytes of
  // the o-umlaut are dropped as well, which leaves "Jrg".
  struct Token {
    const char* text;
    const char* token;
  } tokens[] = {
      {"John (Sales) Doe", "John_Sales_Doe"}, {"a-b_c d", "a-b_c_d"}, {"<x@y.z>", "xyz"}, {"", ""},
      {"J\xc3\xb6rg", "Jrg"},
  };
  for (const Token& t : tokens) {
    char text[64];
    std::strcpy(text, t.text);
    EXPECT_STREQ(NameToToken(text), t.token) << t.text;
  }
  // Only the first 256 characters count; a longer text is never read past them.
  std::string longName(400, 'n');
  EXPECT_EQ(std::strlen(NameToToken(longName.data())), kMailNameMax);

  // Only the angle brackets and the quote are replaced; "&" stays as it is. The sizes are 4 + 1 +
  // 1 + 6 + 1 + 4 = 17 characters, plus the terminator.
  char text[32] = "<a&\"b>";
  EXPECT_EQ(EscapeAngleQuotes(text, sizeof text), 0);
  EXPECT_STREQ(text, "&lt;a&&quot;b&gt;");
  // The escaped text needs 18 bytes with its terminator: 17 are refused and leave the text as it was.
  char tight[18] = "<a&\"b>";
  EXPECT_EQ(EscapeAngleQuotes(tight, 17), ERR_MEMORY);
  EXPECT_STREQ(tight, "<a&\"b>");
  EXPECT_EQ(EscapeAngleQuotes(tight, 18), 0);
  EXPECT_STREQ(tight, "&lt;a&&quot;b&gt;");
  EXPECT_EQ(EscapeAngleQuotes(nullptr, 8), ERR_BAD_ARGUMENT);
}

}  // namespace
