// The machine and user hives: the merged view of HKEY_CLASSES_ROOT (read,
// enumerate, write, delete), RegOverridePredefKey, the machine's file read
// by a user who may not write it, and files that cannot be used.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_hives.h"
#include "tests/support/tool_runner.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCount;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegOverridePredefKey;

namespace {

// The machine's classes sit under SOFTWARE\Classes of HKEY_LOCAL_MACHINE and the user's under
// Software\Classes of HKEY_CURRENT_USER. The trailing backslash lets a class path be appended
// straight on, as in kMachineClasses + "Both".
constexpr char kMachineClasses[] = "SOFTWARE\\Classes\\";
constexpr char kUserClasses[] = "Software\\Classes\\";

// RegSetValueA makes the key at `path` if it is not there yet. So one call can plant a class such
// as Twice\Leaf, parent and all. The size passed leaves out the terminating null.
LONG SetDefault(HKEY root, const std::string& path, const std::string& text) {
  return RegSetValueA(root, path.c_str(), REG_SZ, text.c_str(),
                      static_cast<DWORD>(text.size()));
}

// Opens the key, or makes it if it is missing, with every right. It then writes the value with its
// terminating null, which is text.size() + 1 bytes. It returns the first error it meets, and the
// key is closed whenever it was opened.
LONG SetNamed(HKEY root, const std::string& path, const char* name,
              const std::string& text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return rc;
}

// The value `name` (null: the default) of `path` beneath `root`, or the error
// as "error N".
std::string Read(HKEY root, const std::string& path,
                 const char* name = nullptr) {
  // A key that cannot be opened gives the open's error. A key without the value gives the query's
  // error; error 2 is ERROR_FILE_NOT_FOUND.
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
  char buffer[256] = {};
  // One byte is kept back so the zeroed buffer still ends in a null, even when the value fills all
  // the rest.
  DWORD size = sizeof(buffer) - 1;
  rc = RegQueryValueExA(key, name, nullptr, nullptr,
                        reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buffer)
                             : "error " + std::to_string(rc);
}

// The sub-key names of the open `key`, joined by commas.
std::string Names(HKEY key) {
  // The names come in the order SubKeyNames returns them. A key with no sub-keys gives "".
  std::string names;
  for (const std::string& name : SubKeyNames(key))
    names += (names.empty() ? "" : ",") + name;
  return names;
}

// The sub-key names of `path` beneath `root`, joined by commas.
std::string SubKeys(HKEY root, const std::string& path) {
  // "missing" for a key that cannot be opened, so it is not mistaken for a key with no sub-keys,
  // which gives "".
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "missing";
  const std::string names = Names(key);
  RegCloseKey(key);
  return names;
}

// Both copies of the classes, as every merged-view test starts:
//   machine: Both (default "machine", value Own), Both\MachineChild,
//            MachineOnly, Twice, Twice\Leaf
//   user:    BOTH (default "user"), BOTH\UserChild, UserOnly, Twice,
//            Twice\Leaf
class MergedClassesTest : public ::testing::Test {
 protected:
  // Each copy spells the shared class differently, Both in the machine's and BOTH in the user's.
  // Reads and enumeration can then show which copy matched, and that names match without regard to
  // case. Twice exists only as the parent made by writing Twice\Leaf.
  void SetUp() override {
    const struct {
      HKEY root;
      const char* base;
      const char* path;
      const char* text;
    } keys[] = {
        {HKEY_LOCAL_MACHINE, kMachineClasses, "Both", "machine"},
        {HKEY_LOCAL_MACHINE, kMachineClasses, "Both\\MachineChild", "mc"},
        {HKEY_LOCAL_MACHINE, kMachineClasses, "MachineOnly", "m"},
        {HKEY_LOCAL_MACHINE, kMachineClasses, "Twice\\Leaf", "machine leaf"},
        {HKEY_CURRENT_USER, kUserClasses, "BOTH", "user"},
        {HKEY_CURRENT_USER, kUserClasses, "BOTH\\UserChild", "uc"},
        {HKEY_CURRENT_USER, kUserClasses, "UserOnly", "u"},
        {HKEY_CURRENT_USER, kUserClasses, "Twice\\Leaf", "user leaf"},
    };
    // An ASSERT here ends SetUp, and gtest then skips the test body.
    for (const auto& key : keys) {
      ASSERT_EQ(
          SetDefault(key.root, std::string(key.base) + key.path, key.text),
          ERROR_SUCCESS)
          << key.path;
    }
    // Own exists only in the machine's copy of Both. The reads show that the machine's values are
    // not merged into the user's copy that a read finds.
    ASSERT_EQ(SetNamed(HKEY_LOCAL_MACHINE,
                       std::string(kMachineClasses) + "Both", "Own", "mine"),
              ERROR_SUCCESS);
  }

  // This member is built when the fixture is constructed, which is before SetUp runs. The hives it
  // makes are therefore in place for SetUp's writes, and each test gets fresh ones.
  TempHives hives_;
};

// A path is looked up whole in the user's classes first, then in the machine's. Both\MachineChild
// is found in the machine's copy even though the user has BOTH. The "both" case shows that the
// match ignores case.
TEST_F(MergedClassesTest, ReadsFindTheUserCopyFirst) {
  const struct {
    const char* path;
    const char* name;
    const char* expected;
  } cases[] = {
      {"Both", nullptr, "user"},
      {"both", nullptr, "user"},
      {"MachineOnly", nullptr, "m"},
      {"UserOnly", nullptr, "u"},
      {"Both\\UserChild", nullptr, "uc"},
      {"Both\\MachineChild", nullptr, "mc"},
      {"Twice\\Leaf", nullptr, "user leaf"},
      // The values are those of the copy found: the machine's add none.
      {"Both", "Own", "error 2"},
      {"Neither", nullptr, "error 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, c.path, c.name), c.expected);
  }
  // RegQueryValueA, the older call with a LONG size, must see the same merged view as
  // RegQueryValueExA.
  char text[64];
  LONG size = sizeof(text);
  ASSERT_EQ(
      RegQueryValueA(HKEY_CLASSES_ROOT, "Both\\MachineChild", text, &size),
      ERROR_SUCCESS);
  EXPECT_STREQ(text, "mc");
}

// Names in both copies appear once, in the user's spelling, so the root lists BOTH and Twice once
// each. Children of a shared key come from both copies.
TEST_F(MergedClassesTest, EnumerationMergesTheUserNamesWinning) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "BOTH,MachineOnly,Twice,UserOnly"},
      {"Both", "MachineChild,UserChild"},
      {"Twice", "Leaf"},
      {"MachineOnly", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, c.path), c.expected);
  }
  DWORD subKeys = 0;
  DWORD longest = 0;
  ASSERT_EQ(RegQueryInfoKeyA(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr,
                             &subKeys, &longest, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // There are four distinct names at the root. The longest is "MachineOnly", at 11 characters,
  // against BOTH 4, Twice 5 and UserOnly 8.
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(longest, std::strlen("MachineOnly"));
}

// HKEY_CLASSES_ROOT itself, and a handle of the view kept open on it, list
// afresh each time: a class added between two listings, through the view or
// through the user's classes, is in the second.
TEST_F(MergedClassesTest, ListingTheClassesRootAgainShowsClassesAddedBetween) {
  // A handle on "" under HKEY_CLASSES_ROOT, kept open across all the steps.
  HKEY view = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "", 0, KEY_READ, &view),
            ERROR_SUCCESS);
  const struct {
    const char* name;
    HKEY key;
  } kListers[] = {{"the root", HKEY_CLASSES_ROOT}, {"a handle", view}};
  // The steps run in order, on one set of hives, so each expected listing holds every class added
  // before it. The first step has a null root: it only lists, to set the baseline.
  const struct {
    HKEY root;
    const char* path;
    const char* listed;  // the listing afterwards
  } kSteps[] = {
      {nullptr, nullptr, "BOTH,MachineOnly,Twice,UserOnly"},
      {HKEY_CLASSES_ROOT, "Added.View",
       "Added.View,BOTH,MachineOnly,Twice,UserOnly"},
      {HKEY_CURRENT_USER, "Software\\Classes\\Added.User",
       "Added.User,Added.View,BOTH,MachineOnly,Twice,UserOnly"},
  };
  // Both listers are checked after every step, so a handle that kept its first listing would fail
  // at the second step.
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.listed);
    if (step.root != nullptr) {
      ASSERT_EQ(SetDefault(step.root, step.path, "added"), ERROR_SUCCESS);
    }
    for (const auto& lister : kListers) {
      SCOPED_TRACE(lister.name);
      EXPECT_EQ(Names(lister.key), step.listed);
    }
  }
  EXPECT_EQ(RegCloseKey(view), ERROR_SUCCESS);
}

// Example traces: UserOnly\New is absent from both copies, so it is made in the machine's classes
// even though only the user has UserOnly. Both\New is made there too, since the user's BOTH lacks
// New.
TEST_F(MergedClassesTest, WritesGoWhereTheRulesSay) {
  // A value goes to the user's copy when the user has the key, else to the
  // machine's; a key not there yet is made in the machine's classes.
  const struct {
    const char* path;  // written through HKEY_CLASSES_ROOT (default value)
    bool userGetsIt;   // else the machine's classes
  } cases[] = {
      {"Both", true},
      {"UserOnly", true},
      {"MachineOnly", false},
      {"Both\\UserChild", true},
      {"Both\\MachineChild", false},
      {"Both\\New", false},
      {"UserOnly\\New", false},
      {"Fresh\\Deep", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = std::string("written ") + c.path;
    ASSERT_EQ(SetDefault(HKEY_CLASSES_ROOT, c.path, text), ERROR_SUCCESS);
    const std::string user =
        Read(HKEY_CURRENT_USER, kUserClasses + std::string(c.path));
    const std::string machine =
        Read(HKEY_LOCAL_MACHINE, kMachineClasses + std::string(c.path));
    // The copy the rule picks holds the text. The other may read an older value or an error, but
    // never the text.
    EXPECT_EQ(c.userGetsIt ? user : machine, text);
    EXPECT_NE(c.userGetsIt ? machine : user, text);
    // A read through the view then finds the value just written, whichever copy holds it.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, c.path), text);
  }
  // The same rules through a handle of the view.
  HKEY both = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Both", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &both, &disposition),
            ERROR_SUCCESS);
  // Both is already there, so RegCreateKeyExA only opens it. The handle then follows the same
  // rules as the paths above.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // sizeof includes the terminating null, so the stored value reads back as the exact string.
  const char named[] = "by handle";
  ASSERT_EQ(RegSetValueExA(both, "Named", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(named), sizeof(named)),
            ERROR_SUCCESS);
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExA(both, "Made", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &child, &disposition),
            ERROR_SUCCESS);
  // Made is new to both copies, so it must be made, and the check below finds it in the machine's
  // classes.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(child);
  RegCloseKey(both);
  EXPECT_EQ(
      Read(HKEY_CURRENT_USER, kUserClasses + std::string("Both"), "Named"),
      named);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                        kMachineClasses + std::string("Both\\Made")));
  EXPECT_FALSE(
      KeyExists(HKEY_CURRENT_USER, kUserClasses + std::string("Both\\Made")));
}

// Each delete removes the copy a read would find. The first takes the user's Leaf and the second
// the machine's; the third finds neither and returns ERROR_FILE_NOT_FOUND.
TEST_F(MergedClassesTest, DeletesTakeTheCopyAReadFinds) {
  // Twice\Leaf: the user's copy goes, and a read then finds the machine's.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Twice\\Leaf"), ERROR_SUCCESS);
  EXPECT_FALSE(
      KeyExists(HKEY_CURRENT_USER, kUserClasses + std::string("Twice\\Leaf")));
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Twice\\Leaf"), "machine leaf");
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Twice\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Twice\\Leaf"), "error 2");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Twice\\Leaf"),
            ERROR_FILE_NOT_FOUND);

  // A value: deleted in the user's copy of Both; the machine's Own stays.
  HKEY both = nullptr;
  // This handle opens the user's copy of Both, which a read would find first.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Both", 0, KEY_ALL_ACCESS, &both),
            ERROR_SUCCESS);
  // Own lives only in the machine's copy, which this handle does not reach, so the delete finds
  // nothing.
  EXPECT_EQ(RegDeleteValueA(both, "Own"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(both, nullptr), ERROR_SUCCESS);
  RegCloseKey(both);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, kUserClasses + std::string("Both")),
            "error 2");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kMachineClasses + std::string("Both")),
            "machine");
  EXPECT_EQ(
      Read(HKEY_LOCAL_MACHINE, kMachineClasses + std::string("Both"), "Own"),
      "mine");

  // A tree: the user's Both goes whole, and the machine's shows again.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Both"), ERROR_SUCCESS);
  // The user's Both goes with its UserChild. The machine's Both, with Own and MachineChild, is
  // then the one found.
  EXPECT_FALSE(
      KeyExists(HKEY_CURRENT_USER, kUserClasses + std::string("Both")));
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Both", "Own"), "mine");
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, "Both"), "MachineChild");
  // The classes root itself is never deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

// A handle of the view keeps the rights it was opened with, even for a class that only the
// machine's copy holds.
TEST_F(MergedClassesTest, RightsOfAHandleOfTheViewHold) {
  HKEY readOnly = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CLASSES_ROOT, "MachineOnly", 0, KEY_READ, &readOnly),
      ERROR_SUCCESS);
  const char text[] = "x";
  EXPECT_EQ(RegSetValueExA(readOnly, "V", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text), 2),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
  // Once closed, the handle is no longer valid, so closing it a second time is refused.
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// RegOverridePredefKey
// ---------------------------------------------------------------------------

TEST_F(MergedClassesTest, OverrideSendsTheClassesRootElsewhereUntilRestored) {
  // The user's classes key, opened with every right, becomes the target of the mapping.
  HKEY userClasses = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &userClasses, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(userClasses),
            ERROR_SUCCESS);  // the mapping keeps its own
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);  // and stays
  // A key new to both copies, which the merged view would make in the
  // machine's classes, goes to the user's; reads see the user's alone.
  ASSERT_EQ(SetDefault(HKEY_CLASSES_ROOT, "CLSID\\{1}", "mapped"),
            ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, kUserClasses + std::string("CLSID\\{1}")),
            "mapped");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                         kMachineClasses + std::string("CLSID\\{1}")));
  // While mapped, only the user's classes are visible. MachineOnly is not found, and the root
  // lists the user's four names including the new CLSID.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "MachineOnly"), "error 2");
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, ""), "BOTH,CLSID,Twice,UserOnly");

  // A null new key undoes the mapping. New keys again follow the merged rule and are made in the
  // machine's classes.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "MachineOnly"), "m");
  ASSERT_EQ(SetDefault(HKEY_CLASSES_ROOT, "CLSID\\{2}", "merged"),
            ERROR_SUCCESS);
  EXPECT_EQ(
      Read(HKEY_LOCAL_MACHINE, kMachineClasses + std::string("CLSID\\{2}")),
      "merged");
}

// Any predefined key may be mapped, not only HKEY_CLASSES_ROOT. Here HKEY_LOCAL_MACHINE is sent to
// a key of the user's.
TEST_F(MergedClassesTest,
       OverrideMapsAnyPredefinedKeyWithTheRightsOfItsHandle) {
  // Opened with KEY_READ alone, so the mapping carries only read rights.
  HKEY place = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Place", 0, nullptr, 0,
                            KEY_READ, nullptr, &place, nullptr),
            ERROR_SUCCESS);
  // Inside is written through HKEY_CURRENT_USER after `place` was opened, and is still seen
  // through the mapping.
  ASSERT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\Place\\Inside", "in"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, place), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Inside"), "in");
  const char text[] = "x";
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text), 2),
            ERROR_ACCESS_DENIED);  // the handle was opened for reading
  ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
  // Once restored, HKEY_LOCAL_MACHINE is the machine's hive again, and it has no Inside.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Inside"), "error 2");
  RegCloseKey(place);
}

// Only a predefined key may be mapped, and only an open key that is not predefined may be the new
// key. Each refusal must leave the classes root unmapped.
TEST_F(MergedClassesTest, OverrideRefusesWhatIsNoKeyToMap) {
  HKEY open = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Both", 0, KEY_READ, &open),
            ERROR_SUCCESS);
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &closed),
            ERROR_SUCCESS);
  // Closed here so that the third case gets a handle that is no longer valid.
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  const struct {
    const char* name;
    HKEY key;
    HKEY newKey;
  } cases[] = {
      {"an open key as the key mapped", open, HKEY_CURRENT_USER},
      {"a predefined key as the new key", HKEY_CLASSES_ROOT,
       HKEY_LOCAL_MACHINE},
      {"a closed new key", HKEY_CLASSES_ROOT, closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegOverridePredefKey(c.key, c.newKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Both"), "user");  // nothing was mapped
  }
  // A key of the view itself may be the new key.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_CONFIG, open), ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_CURRENT_CONFIG, "UserChild"), "uc");
  RegCloseKey(open);
  EXPECT_EQ(Read(HKEY_CURRENT_CONFIG, "UserChild"), "uc");
  ZeprtlRegReset();  // drops the mapping
  EXPECT_EQ(Read(HKEY_CURRENT_CONFIG, "UserChild"), "error 2");
}

// The armed fault makes the next RegOverridePredefKey return ERROR_OUTOFMEMORY. FaultCount shows
// that it was hit once, and FaultReset disarms it so later tests run normally.
TEST_F(MergedClassesTest, OverrideIsFaultInjectable) {
  FaultArm(kFaultRegOverridePredefKey, 0, 1, ERROR_OUTOFMEMORY);
  EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr),
            ERROR_OUTOFMEMORY);
  EXPECT_EQ(FaultCount(kFaultRegOverridePredefKey), 1);
  FaultReset();
}

// The values of the open `key` as "name=text", in enumeration order, joined
// by commas.
std::string Values(HKEY key) {
  // Names come from ValueNames, and each is queried with one byte kept back for the null. A value
  // that cannot be read shows as "error N" in place of its text.
  std::string values;
  for (const std::string& name : ValueNames(key)) {
    char text[64] = {};
    DWORD size = sizeof(text) - 1;
    const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(text), &size);
    values += (values.empty() ? "" : ",") + name + "=" +
              (rc == ERROR_SUCCESS ? text : "error " + std::to_string(rc));
  }
  return values;
}

// Each value call through HKEY_CURRENT_USER mapped to a key of its own
// reaches that key and leaves the real root's values alone.
TEST(OverrideValueCallsTest, EachValueCallReachesTheMappedKeyAlone) {
  // The mapped key's values in the order they are set below. kReal holds the root's own values,
  // which no call may touch.
  constexpr char kMapped[] = "First=m1,Shared=mapped,Last=m3";
  constexpr char kReal[] = "Real=r,Shared=real";
  // Each entry runs one value call against HKEY_CURRENT_USER while it is mapped. It gives the
  // call's answer as text and the mapped key's values afterwards. Only set and delete change those
  // values; "0" is ERROR_SUCCESS.
  const struct {
    const char* name;
    std::string (*call)(HKEY root);  // the call's answer, as text
    const char* answer;
    const char* mapped;  // the mapped key's values afterwards
  } kCalls[] = {
      {"set",
       [](HKEY root) {
         // sizeof(text) is 2, so the stored value is "n" with its null.
         const char text[] = "n";
         return std::to_string(
             RegSetValueExA(root, "New", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text), sizeof(text)));
       },
       "0", "First=m1,Shared=mapped,Last=m3,New=n"},
      {"query",
       [](HKEY root) {
         char text[16] = {};
         DWORD size = sizeof(text) - 1;
         const LONG rc = RegQueryValueExA(root, "Shared", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(text), &size);
         return rc == ERROR_SUCCESS ? std::string(text) : std::to_string(rc);
       },
       "mapped", kMapped},
      {"delete",
       [](HKEY root) {
         return std::to_string(RegDeleteValueA(root, "Shared"));
       },
       "0", "First=m1,Last=m3"},
      {"enumerate",
       [](HKEY root) {
         // Index 0 must be First, the mapped key's first value, not Real, the root's.
         char name[16] = {};
         DWORD chars = sizeof(name);
         const LONG rc = RegEnumValueA(root, 0, name, &chars, nullptr, nullptr,
                                       nullptr, nullptr);
         return rc == ERROR_SUCCESS ? std::string(name) : std::to_string(rc);
       },
       "First", kMapped},
      {"query info",
       [](HKEY root) {
         // 3 counts the mapped key's values. The real root has only 2.
         DWORD values = 0;
         const LONG rc = RegQueryInfoKeyA(root, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, &values,
                                          nullptr, nullptr, nullptr, nullptr);
         return rc == ERROR_SUCCESS ? std::to_string(values)
                                    : "error " + std::to_string(rc);
       },
       "3", kMapped},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.name);
    // Fresh hives for each call, so the value set or deleted by one call does not carry into the
    // next.
    TempHives hives;
    const struct {
      const char* path;  // beneath HKEY_CURRENT_USER; "" for the root
      const char* name;
      const char* text;
    } kValues[] = {
        {"", "Real", "r"},
        {"", "Shared", "real"},
        {"Software\\Mapped", "First", "m1"},
        {"Software\\Mapped", "Shared", "mapped"},
        {"Software\\Mapped", "Last", "m3"},
    };
    // An empty path opens the root itself, so Real and Shared land directly on HKEY_CURRENT_USER.
    for (const auto& value : kValues) {
      ASSERT_EQ(SetNamed(HKEY_CURRENT_USER, value.path, value.name, value.text),
                ERROR_SUCCESS);
    }
    HKEY mapped = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Mapped", 0,
                            KEY_ALL_ACCESS, &mapped),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, mapped), ERROR_SUCCESS);
    const std::string answer = c.call(HKEY_CURRENT_USER);
    // The mapping is undone before checking, so Values(HKEY_CURRENT_USER) below reads the real
    // root. The `mapped` handle still reaches Software\Mapped directly.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Values(mapped), c.mapped);
    EXPECT_EQ(Values(HKEY_CURRENT_USER), kReal);
    EXPECT_EQ(RegCloseKey(mapped), ERROR_SUCCESS);
  }
}

// The same mapping in the one-file layout of TempRegistry.
TEST(OneFileOverrideTest, OverrideWorksWithOneFileToo) {
  TempRegistry registry;
  HKEY userClasses = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &userClasses, nullptr),
            ERROR_SUCCESS);
  // The handle is closed just after the override. The mapping keeps working, as in the merged-view
  // test above.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses),
            ERROR_SUCCESS);
  RegCloseKey(userClasses);
  ASSERT_EQ(SetDefault(HKEY_CLASSES_ROOT, "CLSID\\{1}", "mapped"),
            ERROR_SUCCESS);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{1}"), "mapped");
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  // The value went to HKEY_CURRENT_USER's classes, so once the mapping is gone the classes root
  // does not find it.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "CLSID\\{1}"),
            "error 2");  // the alias of HKLM's classes
}

// ---------------------------------------------------------------------------
// The machine's file for a user who may not write it
// ---------------------------------------------------------------------------

// The checks a user who may only read the machine's file makes; 0, or the
// number of the first that failed.
int ReadOnlyMachineChecks() {
  // The numbered returns reach the test through AsUser's result, so a failure names the check that
  // failed.
  if (Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor") != "machine data") return 1;
  if (Read(HKEY_CLASSES_ROOT, "Shared") != "shared") return 2;
  // Refusals come at two points. A write-access open is refused at once. A read-access open
  // succeeds, but writes through that handle are refused.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, KEY_WRITE,
                    &key) != ERROR_ACCESS_DENIED) {
    return 3;
  }
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return 4;
  }
  const char text[] = "x";
  const LONG set = RegSetValueExA(key, nullptr, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(text), 2);
  RegCloseKey(key);
  if (set != ERROR_ACCESS_DENIED) return 5;
  // Writes by path are refused the same way, whether the key exists or is new.
  if (SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "changed") !=
      ERROR_ACCESS_DENIED) {
    return 6;
  }
  if (SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "new") !=
      ERROR_ACCESS_DENIED)
    return 7;
  if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor") !=
      ERROR_ACCESS_DENIED)
    return 8;
  // Deleting a key or a tree is refused too, and so is a write to the classes, to an existing
  // class or a new one.
  if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor") !=
      ERROR_ACCESS_DENIED)
    return 9;
  if (SetDefault(HKEY_CLASSES_ROOT, "Shared", "changed") != ERROR_ACCESS_DENIED)
    return 10;
  if (SetDefault(HKEY_CLASSES_ROOT, "NewClass", "new") != ERROR_ACCESS_DENIED)
    return 11;
  // A batch of reads and refused writes, and a flush: no error of the file.
  if (ZeprtlRegBeginBatch() != ERROR_SUCCESS) return 12;
  // The write inside the batch is refused. Ending the batch with TRUE must still succeed, because
  // the refusal alone gives no error of the file.
  const LONG inBatch =
      SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "changed");
  if (ZeprtlRegEndBatch(TRUE) != ERROR_SUCCESS ||
      inBatch != ERROR_ACCESS_DENIED)
    return 13;
  if (RegFlushKey(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) return 14;
  // The user's own hive is the user's to write.
  if (SetDefault(HKEY_CURRENT_USER, "Software\\Mine", "mine") != ERROR_SUCCESS)
    return 15;
  // None of the refusals above may leave a problem behind, so ZeprtlRegLastProblem must return 0.
  char problem[256];
  if (ZeprtlRegLastProblem(problem, sizeof(problem)) != 0) return 16;
  return 0;
}

// A user may read the machine's file but not write it.
class ReadOnlyMachineTest : public ::testing::Test {
 protected:
  // Root fills the machine's file, and closes it as a process ending would.
  void SetUp() override {
    // Only root can become another user, so the tests skip without it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
    ASSERT_EQ(
        SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "machine data"),
        ERROR_SUCCESS);
    ASSERT_EQ(
        SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Shared", "shared"),
        ERROR_SUCCESS);
    // The reset closes root's open hives before the user's process runs.
    ZeprtlRegReset();
  }

  // The machine's file with its -wal and -shm files, joined. Any byte the user's process changed
  // in any of the three changes the result.
  std::string Snapshot() {
    std::string bytes;
    for (const char* suffix : {"", "-wal", "-shm"})
      bytes += ReadFile(hives_.machine() + suffix);
    return bytes;
  }

  // The hives that SetUp's writes go to.
  TempHives hives_;
};

TEST_F(ReadOnlyMachineTest, AUserReadsAndIsDeniedEveryWrite) {
  struct stat info;
  ASSERT_EQ(stat(hives_.machine().c_str(), &info), 0);
  // The file root made is 0644 and its folder 0755, so another user can read both but write
  // neither.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(stat((hives_.folder() + "/machine").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Where the log's index was kept, and where a file copied in without it
  // stands alone: both are read.
  const struct {
    const char* name;
    bool removeIndex;
  } cases[] = {{"index kept", false}, {"file alone", true}};
  // The cases run in order. The second removes the -wal and -shm files that the first left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removeIndex) {
      (void)unlink((hives_.machine() + "-wal").c_str());
      (void)unlink((hives_.machine() + "-shm").c_str());
    }
    const std::string before = Snapshot();
    EXPECT_EQ(TempHives::AsUser(ReadOnlyMachineChecks), 0);
    // The user's process read and was refused, and left all three files as they were.
    EXPECT_EQ(Snapshot(), before);
  }
  // Back as root, the data is unchanged and the refused key was never made.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor"), "machine data");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"));
}

TEST_F(ReadOnlyMachineTest, NoMachineFileReadsAsEmptyForAUser) {
  // Neither the file nor its folder exists.
  const std::string elsewhere = hives_.folder() + "/absent/machine.db";
  setenv("ZEPRTL_MACHINE_REGISTRY", elsewhere.c_str(), 1);
  ZeprtlRegReset();
  const int result = TempHives::AsUser([] {
    // A missing machine's file reads as empty. A write to it is refused as access denied, not as a
    // failure of the file, while the user's own hive still takes writes.
    if (Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor") != "error 2") return 1;
    if (SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "x") !=
        ERROR_ACCESS_DENIED)
      return 2;
    if (SetDefault(HKEY_CURRENT_USER, "Software\\Mine", "mine") !=
        ERROR_SUCCESS)
      return 3;
    if (Read(HKEY_CLASSES_ROOT, "Shared") != "error 2") return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The user's process made neither the file nor its folder.
  EXPECT_NE(access((hives_.folder() + "/absent").c_str(), F_OK),
            0);  // nothing was made
}

// ---------------------------------------------------------------------------
// Files that cannot be used
// ---------------------------------------------------------------------------

std::string LastProblem() {
  // Holds the text of the latest problem. The return value of ZeprtlRegLastProblem is not used.
  char text[512];
  (void)ZeprtlRegLastProblem(text, sizeof(text));
  return text;
}

// A folder in place of a hive fails as an I/O error, with the system's "Is a directory" named. A
// file of 8192 'x' bytes fails as corrupt, with SQLite's "not a database" named. Either way the
// path is named, on one line.
TEST(HiveFileProblemTest, AHiveThatCannotBeUsedIsOneClearLine) {
  TempHives hives;
  const std::string folder = hives.folder() + "/a-folder.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string damaged = hives.folder() + "/damaged.db";
  WriteFile(damaged, std::string(8192, 'x'));
  const struct {
    const char* name;
    const char* variable;
    std::string path;
    HKEY root;
    LONG expected;
    const char* says;
  } cases[] = {
      {"user hive a folder", "ZEPRTL_USER_REGISTRY", folder, HKEY_CURRENT_USER,
       ERROR_REGISTRY_IO_FAILED, "Is a directory"},
      {"machine hive a folder", "ZEPRTL_MACHINE_REGISTRY", folder,
       HKEY_LOCAL_MACHINE, ERROR_REGISTRY_IO_FAILED, "Is a directory"},
      {"machine hive damaged", "ZEPRTL_MACHINE_REGISTRY", damaged,
       HKEY_LOCAL_MACHINE, ERROR_REGISTRY_CORRUPT, "not a database"},
      {"user hive damaged", "ZEPRTL_USER_REGISTRY", damaged, HKEY_CURRENT_USER,
       ERROR_REGISTRY_CORRUPT, "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the hives' own files, so the variable set by the case before does not
    // carry over.
    hives.UseOwnFiles();
    setenv(c.variable, c.path.c_str(), 1);
    ZeprtlRegReset();
    EXPECT_EQ(Read(c.root, "Software"), "error " + std::to_string(c.expected));
    const std::string problem = LastProblem();
    EXPECT_NE(problem.find(c.path), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    // A user's file is theirs to move elsewhere, and the line says how.
    const bool user = c.root == HKEY_CURRENT_USER;
    // Only a user's hive may be moved elsewhere. Its line names both ZEPRTL_USER_REGISTRY and
    // XDG_DATA_HOME, and a machine's line names neither.
    EXPECT_EQ(problem.find("ZEPRTL_USER_REGISTRY") != std::string::npos, user)
        << problem;
    EXPECT_EQ(problem.find("XDG_DATA_HOME") != std::string::npos, user)
        << problem;
    // The merged classes need both files: they fail the same way.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "CLSID"),
              "error " + std::to_string(c.expected));
  }
  // Reading the damaged file left its bytes unchanged.
  EXPECT_EQ(ReadFile(damaged), std::string(8192, 'x'));
}

// A batch that cannot begin for want of the user's hive leaves no batch of
// the machine's open: beginning fails the same way again, and a later write
// to the machine's hive is there for another process.
TEST(HiveFileProblemTest, ABatchTheUserHiveKeepsFromBeginningLeavesNoneOpen) {
  // The user's hive is a folder, so a batch, which needs both hives, cannot begin.
  TempHives hives;
  const std::string folder = hives.folder() + "/a-folder.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  setenv("ZEPRTL_USER_REGISTRY", folder.c_str(), 1);
  ZeprtlRegReset();
  EXPECT_EQ(ZeprtlRegBeginBatch(), ERROR_REGISTRY_IO_FAILED);
  // A second begin fails the same way, so the first left nothing half open that would change it.
  EXPECT_EQ(ZeprtlRegBeginBatch(), ERROR_REGISTRY_IO_FAILED);
  // This write goes through, and another process can read it, so it was not held back in an
  // unfinished batch.
  ASSERT_EQ(SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "written"),
            ERROR_SUCCESS);
  hives.UseOwnFiles();  // for the other process
  // The reg tool runs as its own process, with the hives in this folder.
  const ToolResult read =
      RunTool(hives.folder(), {"reg", "query", "HKLM\\SOFTWARE\\Vendor"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("written"), std::string::npos) << read.out;
}

// The machine's file is root's and private (0600), so another user cannot open it at all.
TEST(HiveFileProblemTest, AMachineFileAUserMayNotReadIsOneClearLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  TempHives hives;
  ASSERT_EQ(SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "data"),
            ERROR_SUCCESS);
  ZeprtlRegReset();
  ASSERT_EQ(chmod(hives.machine().c_str(), 0600), 0);
  const std::string path = hives.machine();
  const int result = TempHives::AsUser([&path] {
    if (Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor") !=
        "error " + std::to_string(ERROR_REGISTRY_IO_FAILED)) {
      return 1;
    }
    const std::string problem = LastProblem();
    // The line must be exactly the open's failure, the path, and the system's reason.
    if (problem !=
        "cannot open registry database " + path + ": Permission denied")
      return 2;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
