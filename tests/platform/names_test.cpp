// Names: canonical and abbreviated forms, the user's name, and lookups in a directory database through its views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/names/names.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace {

using testkit::TestDb;

// Runs name conversion, the user name setting and directory lookups through the platform's C
// calls. The conversions need no fixture, while the other tests use Names for its settings. The
// lookup test builds a database with two views, hands over packed lists of views, names and items,
// and then reads the locked result by position in those lists: view and name select a match, and
// an item index selects a value within it.
class Names : public testkit::ZeltoTest {};

TEST(NameForms, CanonicalAndAbbreviatedFormsTurnIntoEachOther) {
  struct Case {
    const char* canonical;
    const char* abbreviated;
  } cases[] = {
      {"CN=Ann Lee/OU=Sales/O=Acme", "Ann Lee/Sales/Acme"},
      {"CN=Bo/O=Acme", "Bo/Acme"},
      {"CN=Cy Dee/OU=R&D/OU=Lab/O=Acme/C=US", "Cy Dee/R&D/Lab/Acme/US"},
      {"Flat Name", "Flat Name"},
      {"CN=Ann Lee/O=Acme@Mail", "Ann Lee/Acme@Mail"},
      {"", ""},
      {"CN=/O=Acme", "/Acme"},  // an empty first component keeps its place
      {"CN=Ann/OU=/O=Acme", "Ann//Acme"},
  };
  // Each pair is checked both ways, so the second call must restore the labels that the first one
  // dropped. Position decides them: "Cy Dee/R&D/Lab/Acme/US" ends in C with O before it, while in
  // "Bo/Acme" the last component is O.
  for (const Case& c : cases) {
    char out[kMaxUserName];
    WORD length = 0;
    ASSERT_EQ(NotesAbbreviateName(0, c.canonical, nullptr, out, sizeof out, &length), 0) << c.canonical;
    EXPECT_STREQ(out, c.abbreviated);
    // The length leaves out the terminating zero: "CN=Bo/O=Acme" gives "Bo/Acme" and 7.
    EXPECT_EQ(length, std::strlen(c.abbreviated));
    ASSERT_EQ(NotesCanonicalizeName(0, c.abbreviated, nullptr, out, sizeof out, &length), 0) << c.abbreviated;
    EXPECT_STREQ(out, c.canonical);
  }
  char out[kMaxUserName];
  EXPECT_EQ(NotesAbbreviateName(0, "cn=x/o=y", nullptr, out, sizeof out, nullptr), 0);
  EXPECT_STREQ(out, "x/y") << "labels in any case";
  // Only the part after the template's own CN is taken over, so "CN=Me" gives way to "CN=Ann".
  EXPECT_EQ(NotesCanonicalizeName(0, "Ann", "CN=Me/OU=Sales/O=Acme", out, sizeof out, nullptr), 0);
  EXPECT_STREQ(out, "CN=Ann/OU=Sales/O=Acme") << "a flat name completed from the template";
  char small[8];
  // "Ann Lee/Acme" needs 12 characters and a terminator, but the buffer holds 8 bytes. The result
  // is an empty string and not a shortened name, which could pass for another one.
  EXPECT_EQ(NotesAbbreviateName(0, "CN=Ann Lee/O=Acme", nullptr, small, sizeof small, nullptr), ERR_BUFFER_SMALL);
  EXPECT_STREQ(small, "");
}

TEST_F(Names, UserNameComesFromTheSettings) {
  char out[kMaxUserName];
  // The buffer is not initialised, so the empty string checked next must come from the failing
  // call itself.
  EXPECT_EQ(NotesGetUserName(out, sizeof out), ERR_NOT_FOUND);
  EXPECT_STREQ(out, "");
  SetIni("UserName", "CN=Ann Lee/O=Acme");
  ASSERT_EQ(NotesGetUserName(out, sizeof out), 0);
  EXPECT_STREQ(out, "CN=Ann Lee/O=Acme");
}

TEST_F(Names, LookupFindsPeopleByAnyOfTheirNamesInTheUsersView) {
  TestDb dir("directory.nsf");
  dir.Note().Text("Form", "Person").Text("FullName", "CN=Ann Lee/O=Acme").Text("ShortName", "alee")
      .Text("InternetAddress", "ann@acme.example").Save();
  dir.Note().Text("Form", "Person").Text("FullName", "CN=Bo Ek/O=Acme").Text("ShortName", "boek")
      .Text("InternetAddress", "bo@acme.example").Save();
  dir.Note().Text("Form", "Group").Text("ListName", "team").TextList("Members", {"Ann Lee", "Bo Ek"}).Save();
  dir.Note().Text("Form", "Server").Text("ServerName", "mail1").Text("SMTPFullHostDomain", "mail.acme.example").Save();
  // The column gives a list, which puts one person under several keys: "ann lee/acme", "ann lee",
  // "alee" and the mail address for Ann. The keys are lower case, yet "ALEE" must find its entry
  // too.
  testkit::MakeView(dir.handle(), "$Users",
                    "{@LowerCase(@Name([Abbreviate]; FullName) : @Name([CN]; FullName) : ShortName : InternetAddress :"
                    " ListName)} sorted multiple");
  testkit::MakeView(dir.handle(), "($ServersLookup)", "{@LowerCase(ServerName)} sorted");

  // The names in a list are separated by zero bytes, and the literal's own terminator ends the
  // last one. The counts 2, 6 and 4 in the call must match these lists.
  const char spaces[] = "$Users\0($ServersLookup)";
  const char names[] = "ann lee\0Ann Lee/Acme\0ALEE\0team\0nobody\0mail1";
  const char items[] = "Form\0InternetAddress\0Members\0SMTPFullHostDomain";
  DHANDLE result = NULLHANDLE;
  ASSERT_EQ(NotesLookupNames(nullptr, 2, spaces, 6, names, 4, items, &result), 0);
  const void* lookup = NotesLockHandle(result);
  ASSERT_NE(lookup, nullptr);
  char text[256];
  // The first three names are different ways to write Ann, and each must lead to her one document.
  for (WORD n : {0, 1, 2}) {
    DWORD matches = 0;
    const void* match = nullptr;
    ASSERT_EQ(NotesLookupFirstMatch(lookup, 0, n, &matches, &match), 0) << n;
    EXPECT_EQ(matches, 1u);
    NotesLookupGetItemText(match, 0, text, sizeof text);
    EXPECT_STREQ(text, "Person");
    EXPECT_EQ(NotesLookupGetItemText(match, 1, text, sizeof text), 16);
    EXPECT_STREQ(text, "ann@acme.example");
    EXPECT_EQ(NotesLookupCountListEntries(match, 2), 0) << "a person has no members";
  }
  const void* group = nullptr;
  ASSERT_EQ(NotesLookupFirstMatch(lookup, 0, 3, nullptr, &group), 0);
  EXPECT_EQ(NotesLookupCountListEntries(group, 2), 2);
  // Entries count from 0, so 1 is the second member and 2 is already past the end, which gives a
  // length of 0.
  NotesLookupGetListEntry(group, 2, 1, text, sizeof text);
  EXPECT_STREQ(text, "Bo Ek");
  EXPECT_EQ(NotesLookupGetListEntry(group, 2, 2, text, sizeof text), 0);
  const void* none = nullptr;
  EXPECT_EQ(NotesLookupFirstMatch(lookup, 0, 4, nullptr, &none), ERR_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  // Matches are kept for each pair of view and name. Name 0 was found in the first view but has no
  // match in the second, where name 5 does.
  EXPECT_EQ(NotesLookupFirstMatch(lookup, 1, 0, nullptr, &none), ERR_NOT_FOUND) << "a person is no server";
  const void* server = nullptr;
  ASSERT_EQ(NotesLookupFirstMatch(lookup, 1, 5, nullptr, &server), 0);
  NotesLookupGetItemText(server, 3, text, sizeof text);
  EXPECT_STREQ(text, "mail.acme.example");
  // Index 2 lies past the two views asked for, which is a wrong argument and not a missing match.
  EXPECT_EQ(NotesLookupFirstMatch(lookup, 2, 0, nullptr, &none), ERR_BAD_ARGUMENT);
  // The match pointers were obtained from the locked result, so the lock is held until the last
  // read.
  NotesUnlockHandle(result);
  NotesFreeHandle(result);
}

TEST_F(Names, LookupWithoutDirectoryOrWithADamagedBufferGivesAStatus) {
  DHANDLE result = NULLHANDLE;
  EXPECT_EQ(NotesLookupNames(nullptr, 1, "$Users", 1, "ann", 1, "Form", &result), ERR_DB_NOT_FOUND);
  EXPECT_EQ(result, NULLHANDLE);
  uint8_t damaged[32] = {0x5A, 0x4C, 0x4B, 0x50, 200, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 20, 0, 0, 0};
  const void* match = nullptr;
  EXPECT_EQ(NotesLookupFirstMatch(damaged, 0, 0, nullptr, &match), ERR_BAD_DATA);
  uint8_t block[20] = {20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0, 0, 0, 0};
  char text[16];
  // This call returns a length and no status, so 0 is how it reports that there is nothing to
  // read.
  EXPECT_EQ(NotesLookupGetItemText(block, 0, text, sizeof text), 0) << "a value length past the block";
}

}  // namespace
