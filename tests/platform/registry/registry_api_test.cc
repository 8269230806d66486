// The ANSI registry functions: results and edge behaviour of each call, on a
// temporary registry per test.

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/registry/handles.h"
#include "tests/support/deep_tree.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultCount;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegOpenKeyEx;
using zeprtl::kernel::kFaultRegQueryInfoKey;
using zeprtl::kernel::kFaultRegSetValue;
using zeprtl::kernel::kFaultRegSetValueEx;

namespace {

// Fixture whose helpers wrap the ANSI calls with the arguments most tests repeat. Create and
// QueryString use EXPECT, so a failure is recorded and the test goes on with a null handle or
// whatever the buffer holds. SetString and SetDword use ASSERT, which in a void helper leaves only
// the helper, not the calling test.
class RegistryTest : public ::testing::Test {
 protected:
  // Creates (or opens) `path` under HKEY_CURRENT_USER with all access.
  HKEY Create(const char* path) {
    // Starts null, so a failed create hands the caller a null handle rather than an indeterminate
    // one.
    HKEY key = nullptr;
    // Streaming the path into the failure message shows which key failed when a test creates
    // several.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  // The options argument is fixed at 0; OpenResults calls RegOpenKeyExA directly where it needs a
  // non-zero one.
  LONG Open(HKEY parent, const char* path, REGSAM access, HKEY* key) {
    return RegOpenKeyExA(parent, path, 0, access, key);
  }
  void SetString(HKEY key, const char* name, const char* text) {
    // The size counts the terminating NUL: for "x" it is 2 bytes, so readers such as QueryString
    // get the terminator back as part of the data.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
  }
  void SetDword(HKEY key, const char* name, DWORD value) {
    // The size is fixed at 4, the width of a DWORD, so the stored data is exactly the value's own
    // four bytes.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
  }
  std::string QueryString(HKEY key, const char* name) {
    // Zeroed 512-byte buffer: size goes in as 512 and comes back as the stored byte count.
    char buffer[512] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    // Built from the returned size, so the string holds exactly the stored bytes, terminator
    // included: a value set with SetString to "x" comes back as "x\0", two chars, which is why
    // callers compare with std::string("x", 2).
    return std::string(buffer, size);
  }

  // As a fixture member it is built before each test body and torn down after it; the deep-tree
  // test passes its path() to the support helper that writes into the database.
  TempRegistry registry_;
};

// ---------------------------------------------------------------------------
// Keys: create, open, close, names
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, CreateReportsNewThenExistingAndCreatesParents) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // One call with a three-level path makes any missing keys along the way as well as Deep, and the
  // disposition describes the last key.
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zep\\Deep", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A differently cased path with a trailing backslash still names the same key: matching ignores
  // case and the trailing separator is accepted, so this create only opens it.
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\zep\\deep\\", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Enumerating the parent shows the spelling of the first create, "Deep", not the second create's
  // "deep".
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Zep", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{"Deep"});  // case kept
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, OpenResults) {
  // Only Software\Zep exists under HKCU here, so both paths through Missing miss.
  HKEY made = Create("Software\\Zep");
  ASSERT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  struct Case {
    const char* path;
    LONG expected;
  };
  // A missing middle key gives ERROR_FILE_NOT_FOUND just as a missing last key does. A leading
  // backslash or an empty segment between two backslashes is a malformed path, ERROR_BAD_PATHNAME,
  // not a lookup miss.
  const Case cases[] = {
      {"Software\\Zep", ERROR_SUCCESS},
      {"software\\ZEP", ERROR_SUCCESS},
      {"Software\\Zep\\", ERROR_SUCCESS},
      {"Software\\Missing", ERROR_FILE_NOT_FOUND},
      {"Software\\Missing\\Deeper", ERROR_FILE_NOT_FOUND},
      {"\\Software", ERROR_BAD_PATHNAME},
      {"Software\\\\Zep", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Seeded with a non-null value so the null check on failure shows the call clears the
    // out-handle rather than leaving it as it was.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, c.path, KEY_READ, &key), c.expected);
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    } else {
      EXPECT_EQ(key, nullptr);
    }
  }
  // A null out-pointer is refused before any lookup.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  // A non-zero options value is refused even though the path and access are valid.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0x4, KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, KeyNameLimitIs255CharactersPerName) {
  // 255 is the longest single segment accepted; 256 is refused with ERROR_INVALID_PARAMETER on
  // create and open alike, a different code from a missing key.
  std::string longest(255, 'k');
  std::string tooLong(256, 'k');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, longest.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // key held the handle from the successful create just before; the failed create cleared it.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, tooLong.c_str(), KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
  // The 255-character key now lies directly under HKCU, so the longest subkey name reported there
  // is 255.
  DWORD maxSubKey = 0;
  EXPECT_EQ(RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr,
                             nullptr, &maxSubKey, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(maxSubKey, 255u);
}

// A tree is at most 512 levels deep, counted from the root that holds it
// (HKEY_CLASSES_ROOT's keys lie two levels down, beneath SOFTWARE\Classes).
// A create that would go deeper, by either function or by RegSetValueA, is
// refused before it makes any key of its path; from a deep key, the levels
// count on from that key's own depth, whether that key was created or
// reached by opens from a key part of the way down.
TEST_F(RegistryTest, TreesAreAtMost512LevelsDeep) {
  // deep(first, n) builds an n-segment path: first, then n-1 copies of \k; deep("A", 3) is A\k\k.
  auto deep = [](const char* first, int levels) {
    std::string path = first;
    for (int i = 1; i < levels; ++i) path += "\\k";
    return path;
  };
  // Base is at depth 1 beneath HKCU, so this key lies at depth 500; the handle stays open for the
  // cases below.
  HKEY key = Create(deep("Base", 500).c_str());
  HKEY base = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Base", KEY_READ, &base), ERROR_SUCCESS);
  HKEY opened = nullptr;
  // 499 segments walked from Base reach the same depth-500 key through a handle to a key part of
  // the way down, so its depth has to be Base's depth plus the levels walked.
  ASSERT_EQ(Open(base, deep("k", 499).c_str(), KEY_ALL_ACCESS, &opened),
            ERROR_SUCCESS);
  // The handle opened beneath Base is used after Base's handle is closed, and the cases expect it
  // to keep working.
  EXPECT_EQ(RegCloseKey(base), ERROR_SUCCESS);
  // From HKCU a 512-segment path ends at depth 512, the limit, and 513 is one too many. From HKCR,
  // the two levels of SOFTWARE\Classes leave room for 510. From a depth-500 key, 12 more levels
  // reach 512 and 13 overshoot.
  const struct {
    const char* name;
    HKEY parent;
    std::string path;
    LONG expected;
  } cases[] = {
      {"512 beneath HKCU", HKEY_CURRENT_USER, deep("A", 512), ERROR_SUCCESS},
      {"513 beneath HKCU", HKEY_CURRENT_USER, deep("B", 513),
       ERROR_INVALID_PARAMETER},
      {"510 beneath HKCR", HKEY_CLASSES_ROOT, deep("C", 510), ERROR_SUCCESS},
      {"511 beneath HKCR", HKEY_CLASSES_ROOT, deep("D", 511),
       ERROR_INVALID_PARAMETER},
      {"12 beneath a key at 500", key, deep("E", 12), ERROR_SUCCESS},
      {"13 beneath a key at 500", key, deep("F", 13), ERROR_INVALID_PARAMETER},
      {"12 beneath an opened key at 500", opened, deep("G", 12), ERROR_SUCCESS},
      {"13 beneath an opened key at 500", opened, deep("H", 13),
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY made = nullptr;
    // Each path goes through the ANSI create, then the wide create, then RegSetValueA, which also
    // creates the key it names. On a succeeding case the first call makes the path and the later
    // ones find it, so all three expect the same code.
    EXPECT_EQ(RegCreateKeyExA(c.parent, c.path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &made, nullptr),
              c.expected);
    // A refused create leaves made null, so only a success needs a close.
    if (made != nullptr) {
      EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
    }
    // Widening char by char is enough because these paths are plain ASCII.
    const std::u16string wide(c.path.begin(), c.path.end());
    made = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(c.parent, reinterpret_cast<const WCHAR*>(wide.c_str()),
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
        c.expected);
    if (made != nullptr) {
      EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
    }
    // RegSetValueA is tried only from the predefined roots, not through the two depth-500 handles.
    if (c.parent != key && c.parent != opened) {
      EXPECT_EQ(RegSetValueA(c.parent, c.path.c_str(), REG_SZ, "v", 1),
                c.expected);
    }
    // Nothing of a refused path is made, not even its first key.
    HKEY first = nullptr;
    // top is the first segment, "B" for deep("B", 513). It may exist only when the case succeeds,
    // which shows that a refused create made none of its path.
    const std::string top = c.path.substr(0, c.path.find('\\'));
    EXPECT_EQ(Open(c.parent, top.c_str(), KEY_READ, &first) == ERROR_SUCCESS,
              c.expected == ERROR_SUCCESS);
    if (first != nullptr) {
      EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    }
  }
  EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A damaged file may hold a tree far deeper than any create makes: deleting
// it walks no deeper on the stack for that, even on a small one.
TEST_F(RegistryTest, DeletingATreeDeeperThanAnyCreateFitsASmallStack) {
  // Writes a chain of 20000 nested keys under Deep straight into the registry's file, far past the
  // 512 levels any create allows.
  PlantDeepChain(registry_.path(), "Deep", 20000);
  HKEY deepest = nullptr;
  // Opening the deepest key first shows that the whole chain is present, so the delete below has
  // all 20000 levels to walk.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, DeepPath("Deep", 20000).c_str(), KEY_READ,
                 &deepest),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(deepest), ERROR_SUCCESS);
  // Starts at -1 so the check fails unless the lambda ran and the delete returned success.
  LONG deleted = -1;
  // 64 KiB for 20000 levels is about 3 bytes per level, less than any call frame, so a delete that
  // recursed once per level could not finish here. Success shows the walk's stack use does not
  // grow with depth.
  RunOnSmallStack(64 * 1024, [&] {
    deleted = RegDeleteTreeW(HKEY_CURRENT_USER,
                             reinterpret_cast<const WCHAR*>(u"Deep"));
  });
  EXPECT_EQ(deleted, ERROR_SUCCESS);
  HKEY top = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Deep", KEY_READ, &top),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesAreValidated) {
  HKEY key = Create("Software\\Zep");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Null, a handle already closed, a number never handed out, and a value with the high bit set
  // like the predefined roots but naming none of them.
  const HKEY invalid[] = {
      nullptr, key /* closed */, reinterpret_cast<HKEY>(0x12345678),
      reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000007))};
  for (HKEY handle : invalid) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    HKEY out = nullptr;
    DWORD count = 0;
    // Each call must report ERROR_INVALID_HANDLE, including RegCloseKey on the closed handle, so a
    // second close is caught rather than accepted.
    EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open(handle, "x", KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(handle, "v", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(""), 1),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(
        RegQueryInfoKeyA(handle, nullptr, nullptr, nullptr, &count, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryTest, PredefinedRootsStayOpen) {
  // Closing a predefined root reports success but leaves it usable, so two closes in a row both
  // succeed and the root still opens below.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  HKEY same = nullptr;
  // Opening a root with a null subpath hands back the root's own value, not a new table handle.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // HKCU and HKCC accept new keys directly beneath them, unlike HKLM and HKU, whose direct
  // children may only be hives.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_CURRENT_CONFIG}) {
    ASSERT_EQ(RegCreateKeyExA(root, "Made", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, HivesExistFromTheStartAndStay) {
  struct Case {
    HKEY root;
    const char* name;
  };
  // The fixed hives under HKLM and HKU. "security" and ".Default" are spelled in different cases
  // from the other names, to show that hive names also match regardless of case.
  const Case hives[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE"}, {HKEY_LOCAL_MACHINE, "SYSTEM"},
      {HKEY_LOCAL_MACHINE, "HARDWARE"}, {HKEY_LOCAL_MACHINE, "SAM"},
      {HKEY_LOCAL_MACHINE, "security"}, {HKEY_USERS, ".Default"},
  };
  for (const Case& c : hives) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(Open(c.root, c.name, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Creating a hive opens it; keys beneath it come and go as anywhere.
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(c.root, c.name, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // RegSetValueA creates Zep beneath the hive and RegDeleteKeyA removes it, as for any ordinary
    // key.
    const std::string beneath = std::string(c.name) + "\\Zep";
    ASSERT_EQ(RegSetValueA(c.root, beneath.c_str(), REG_SZ, "x", 0),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(c.root, beneath.c_str()), ERROR_SUCCESS);
    // The hive itself stays.
    EXPECT_EQ(RegDeleteKeyA(c.root, c.name), ERROR_ACCESS_DENIED);
    // Widened char by char for RegDeleteTreeW; the hive names are ASCII.
    const std::u16string wide(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(RegDeleteTreeW(c.root, reinterpret_cast<LPCWSTR>(wide.c_str())),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(Open(c.root, c.name, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  // With a null subkey the tree delete targets everything under HKEY_USERS, .Default among it, and
  // is refused as a whole.
  EXPECT_EQ(RegDeleteTreeW(HKEY_USERS, nullptr), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, NoKeyButAHiveIsMadeBeneathLocalMachineOrUsers) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(root));
    for (const char* path : {"Zep", "Zep\\Deeper"}) {
      SCOPED_TRACE(path);
      // Non-null seed, so the null check shows a refused create clears the out-handle.
      HKEY key = reinterpret_cast<HKEY>(1);
      EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
                ERROR_ACCESS_DENIED);
      EXPECT_EQ(key, nullptr);
      // RegSetValueA, which would create the key, is refused in the same way.
      EXPECT_EQ(RegSetValueA(root, path, REG_SZ, "x", 0), ERROR_ACCESS_DENIED);
      // Zep is still missing afterwards: even the refused two-level path left no first segment
      // behind.
      EXPECT_EQ(Open(root, "Zep", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST_F(RegistryTest, PredefinedRootsAreKnownByTheirLow32Bits) {
  struct Case {
    const char* name;
    HKEY root;      // as C callers pass it: sign-extended on 64-bit hosts
    uint32_t bits;  // as callers in other languages pass it: zero-extended
    const char* path;
  };
  // Each root is reached once through its 32-bit number and once through its predefined constant,
  // and both must reach the same key.
  const Case cases[] = {
      {"HKCR", HKEY_CLASSES_ROOT, 0x80000000u, "CLSID\\Zep"},
      {"HKCU", HKEY_CURRENT_USER, 0x80000001u, "Software\\Zep"},
      {"HKLM", HKEY_LOCAL_MACHINE, 0x80000002u, "SOFTWARE\\Zep"},
      {"HKU", HKEY_USERS, 0x80000003u, ".DEFAULT\\Zep"},
      {"HKCC", HKEY_CURRENT_CONFIG, 0x80000005u, "Software\\Zep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a 64-bit host HKCU as a constant is sign-extended to 0xFFFFFFFF80000001, while here it
    // becomes 0x0000000080000001. The two agree only in the low 32 bits, which is all the registry
    // may compare.
    const HKEY zeroExtended =
        reinterpret_cast<HKEY>(static_cast<uintptr_t>(c.bits));
    // Written through the zero-extended value and read back through the constant, so a match shows
    // both name one key.
    ASSERT_EQ(RegSetValueA(zeroExtended, c.path, REG_SZ, c.name, 0),
              ERROR_SUCCESS);
    // Eight bytes hold the longest name written, "HKCU", with its terminator.
    char text[8] = {};
    LONG size = sizeof(text);
    ASSERT_EQ(RegQueryValueA(c.root, c.path, text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, c.name);
    HKEY same = nullptr;
    // Opened with no subpath, the zero-extended value comes back unchanged as the root, and
    // closing it succeeds like closing any root.
    EXPECT_EQ(Open(zeroExtended, nullptr, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, zeroExtended);
    EXPECT_EQ(RegCloseKey(zeroExtended), ERROR_SUCCESS);
  }
}

// Table handle numbers must stay clear of the predefined roots: low 32 bits from 0x1000 up to
// below 0x80000000, multiples of 4, and strictly rising with the serial, so no number is handed
// out twice.
TEST(RegistryHandleTest, TableNumbersNeverReadAsPredefinedRoots) {
  using zeprtl::registry::HandleNumber;
  using zeprtl::registry::kHandlesPerBlock;
  // Each block's first and last numbers, and far beyond the first block.
  constexpr uint64_t kSerials[] = {0,
                                   1,
                                   kHandlesPerBlock - 1,
                                   kHandlesPerBlock,
                                   2 * kHandlesPerBlock - 1,
                                   2 * kHandlesPerBlock,
                                   uint64_t{1} << 40};
  // Serials at the edges of the first two blocks and one far beyond, where the 64-bit number is
  // largest, checked for wrap into the root range.
  for (uint64_t serial : kSerials) {
    SCOPED_TRACE(serial);
    const uint64_t number = HandleNumber(serial);
    const uint32_t low = static_cast<uint32_t>(number);
    EXPECT_GE(low, 0x1000u);
    EXPECT_LT(low, 0x80000000u);
    EXPECT_EQ(low % 4, 0u);
    EXPECT_LT(number, HandleNumber(serial + 1));  // never handed out twice
  }
}

// The number of a new handle of HKEY_CURRENT_USER\Software, closed again.
uintptr_t NextHandleNumber() {
  // Takes one handle from the table and gives it back. The returned value is only the closed
  // handle's number, used to see which number the table hands out next.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  return reinterpret_cast<uintptr_t>(key);
}

// A create takes its handle before it writes. Until the create hands it out
// the handle is not open, and a reset that closes every handle meanwhile
// leaves it to the create, which hands it out open.
TEST_F(RegistryTest, ACreateMeetingAResetHandsOutAnOpenHandle) {
  HKEY software = Create("Software");
  ASSERT_EQ(RegCloseKey(software), ERROR_SUCCESS);
  // The batch holds every other thread's call at the database.
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  // rc starts at a code the create cannot return on success, so a create that never ran fails the
  // check.
  HKEY made = nullptr;
  LONG rc = ERROR_INVALID_FUNCTION;
  // last is this thread's handle number just before the creator starts.
  uintptr_t last = NextHandleNumber();
  // The creator takes its handle number, then waits at the database behind the batch this thread
  // holds.
  std::thread creator([&] {
    rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Raced", 0, nullptr, 0,
                         KEY_ALL_ACCESS, nullptr, &made, nullptr);
  });
  // The creator has taken its handle once a number goes missing between two
  // of this thread's.
  for (uintptr_t next = NextHandleNumber();
       next - last == zeprtl::registry::kHandleStep;
       next = NextHandleNumber()) {
    // Consecutive numbers mean no other thread took one in between. The loop stops at the first
    // gap, which the creator's handle must fill.
    last = next;
  }
  // The skipped number, one step past the last consecutive one this thread saw, is the one the
  // creator holds.
  const HKEY reserved =
      reinterpret_cast<HKEY>(last + zeprtl::registry::kHandleStep);
  // The reserved number is not yet an open handle, so neither overriding a root with it nor
  // closing it is accepted.
  EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_CONFIG, reserved),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reserved), ERROR_INVALID_HANDLE);
  ZeprtlRegReset();  // ends the batch too
  creator.join();
  ASSERT_EQ(rc, ERROR_SUCCESS);
  // The creator hands out exactly the reserved number, and the reset did not close it: a write
  // through it lands in Software\Raced.
  EXPECT_EQ(made, reserved);
  EXPECT_EQ(RegSetValueA(made, "", REG_SZ, "made", 4), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  char text[8] = "";
  LONG size = sizeof(text);
  EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Software\\Raced", text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "made");
}

TEST_F(RegistryTest, ClassesRootIsLocalMachineSoftwareClasses) {
  // Written through HKCR, then found under HKLM\Software\Classes with different case, {x} for {X}
  // and Software for SOFTWARE.
  ASSERT_EQ(
      RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{X}", REG_SZ, "through hkcr", 0),
      ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(
      Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{x}", KEY_READ, &key),
      ERROR_SUCCESS);
  // 13 bytes: the 12 characters of "through hkcr" and the terminator RegSetValueA stored.
  EXPECT_EQ(QueryString(key, nullptr), std::string("through hkcr", 13));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The keys the alias stands on cannot be removed.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  // Keys made through the alias delete as usual, child first, since CLSID is not a leaf until {X}
  // is gone.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"),
            ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, PerformanceAndDynamicDataHoldNothing) {
  // Both roots behave as empty and unwritable: nothing opens or enumerates, and creates and writes
  // are access-denied.
  for (HKEY root : {HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
    HKEY key = nullptr;
    EXPECT_EQ(Open(root, "Anything", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(root, "Anything", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegSetValueExA(root, "v", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(""), 1),
              ERROR_ACCESS_DENIED);
    char name[16];
    DWORD chars = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &chars, nullptr, nullptr, nullptr,
                            nullptr),
              ERROR_NO_MORE_ITEMS);
  }
}

// ---------------------------------------------------------------------------
// Deleting keys, stale handles
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubKeys) {
  // One create makes Zep and its child together.
  HKEY child = Create("Software\\Zep\\Child");
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  // RegDeleteKeyA removes only keys without subkeys, so Zep with a child is refused.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Zep"),
            ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Zep\\Child", KEY_READ, &key),
            ERROR_SUCCESS);  // nothing was removed
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Zep\\Missing"),
            ERROR_FILE_NOT_FOUND);
  // A null subkey is refused rather than taken to mean HKCU itself.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  // A path in other case deletes the child, after which Zep has no subkeys and can go.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "software\\zep\\child"),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Zep"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, HandleToADeletedKeyReportsKeyDeleted) {
  // stale stays open across the delete of its key and is then used for every call below.
  HKEY stale = Create("Software\\Gone");
  SetString(stale, "v", "x");
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Gone"), ERROR_SUCCESS);
  // A new key of the same name is another key.
  HKEY fresh = Create("Software\\Gone");
  DWORD size = 0;
  HKEY out = nullptr;
  char name[16];
  DWORD chars = sizeof(name);
  // Calls through the stale handle report ERROR_KEY_DELETED rather than reaching the new key of
  // the same name, and fresh does not see the old value v.
  EXPECT_EQ(RegQueryValueExA(stale, "v", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(stale, "v", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(""), 1),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExA(stale, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &out, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(
      RegEnumKeyExA(stale, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
      ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(fresh, "v", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // A stale handle still closes once; after that it is gone from the table.
  EXPECT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(fresh), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Access rights and read-only keys
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, ReadHandleCannotWriteValuesButMayCreateSubKeys) {
  HKEY made = Create("Software\\Zep");
  SetString(made, "v", "x");
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Zep", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("y"), 2),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
  // RegSetValueA with a null subkey writes the handle's own default value, so it needs the writing
  // right too.
  EXPECT_EQ(RegSetValueA(key, nullptr, REG_SZ, "y", 0), ERROR_ACCESS_DENIED);
  // The value is unchanged: "x" and its terminator.
  EXPECT_EQ(QueryString(key, "v"), std::string("x", 2));
  HKEY child = nullptr;
  // Creating a subkey through the KEY_READ handle succeeds, unlike writing a value through it.
  EXPECT_EQ(RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &child, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle without the enumeration right cannot enumerate.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Zep", KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  char name[16];
  DWORD chars = sizeof(name);
  EXPECT_EQ(
      RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
      ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Every way of asking for rights meets a read-only key's mark, whether the
// path is walked afresh or was walked before: what would write is refused,
// and a handle that opens never writes.
TEST_F(RegistryTest, ReadOnlyKeyGrantsNoWritingRightHoweverAsked) {
  HKEY made = Create("Software\\Locked");
  // The mark is set on the key itself and outlasts the handle it was set through.
  ASSERT_EQ(ZeprtlRegSetReadOnly(made, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  const struct {
    REGSAM access;
    LONG expected;
  } kCases[] = {
      {KEY_READ, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_SUCCESS},
      {MAXIMUM_ALLOWED, ERROR_SUCCESS},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_ACCESS_DENIED},
      {GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {GENERIC_ALL, ERROR_ACCESS_DENIED},
      {KEY_READ | DELETE, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : kCases) {
    // For false the database is reset first, so the path is walked afresh; for true it follows the
    // previous iteration's open of the same path.
    for (bool walkedBefore : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "access " << std::hex << c.access
                   << (walkedBefore ? ", walked before" : ", walked afresh"));
      if (!walkedBefore) ZeprtlRegReset();
      HKEY key = nullptr;
      ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", c.access, &key),
                c.expected);
      // A refused open leaves key null, and there is no handle to try a write with.
      if (key == nullptr) continue;
      // Every handle that does open, MAXIMUM_ALLOWED's included, is refused a value write.
      EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>("x"), 2),
                ERROR_ACCESS_DENIED);
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
  }
}

TEST_F(RegistryTest, ReadOnlyKeyOpensOnlyForReading) {
  HKEY made = Create("Software\\Locked\\Inside");
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  HKEY locked = nullptr;
  // The mark is set through a KEY_READ handle, and the call succeeds without a writing right on
  // it.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", KEY_READ, &locked),
            ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegSetReadOnly(locked, TRUE), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  // Creating a child of the marked key, creating the key itself, and RegSetValueA on it, which
  // would create or open it to write, are all refused.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Locked\\New", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Locked", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Locked", REG_SZ, "x", 0),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Locked\\Inside"),
            ERROR_SUCCESS);  // the mark is the key's own, not its children's
  // The marked key cannot be deleted, yet it still opens for reading afterwards.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Locked"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Clearing the mark through the same handle lets full-access opens succeed again.
  ASSERT_EQ(ZeprtlRegSetReadOnly(locked, FALSE), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Locked", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(locked), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Values: set, query, sizes
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, QueryValueSizesAndMoreData) {
  HKEY key = Create("Software\\Zep");
  SetString(key, "Text", "hello");
  SetDword(key, "Number", 42);
  struct Case {
    const char* name;
    DWORD capacity;  // buffer size offered; 0 with `probe`: no buffer
    bool probe;
    LONG expected;
    DWORD size;  // reported size
    DWORD type;
  };
  // Names match regardless of case ("text", "NUMBER"). "hello" is 6 bytes with its terminator, so
  // a capacity of 5 gives ERROR_MORE_DATA with size 6. A zero capacity with a real buffer also
  // gives MORE_DATA; only a null buffer probes and succeeds.
  const Case cases[] = {
      {"Text", 0, true, ERROR_SUCCESS, 6, REG_SZ},
      {"Text", 6, false, ERROR_SUCCESS, 6, REG_SZ},
      {"Text", 5, false, ERROR_MORE_DATA, 6, REG_SZ},
      {"text", 0, false, ERROR_MORE_DATA, 6, REG_SZ},
      {"Number", 0, true, ERROR_SUCCESS, 4, REG_DWORD},
      {"Number", 3, false, ERROR_MORE_DATA, 4, REG_DWORD},
      {"NUMBER", 8, false, ERROR_SUCCESS, 4, REG_DWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.capacity));
    BYTE buffer[16];
    DWORD size = c.capacity;
    // type starts at 99, which no case expects, so each check shows the call wrote the type, on
    // MORE_DATA as well.
    DWORD type = 99;
    EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type,
                               c.probe ? nullptr : buffer, &size),
              c.expected);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, c.type);
  }
  DWORD number = 0;
  DWORD size = sizeof(number);
  ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 42u);
  BYTE buffer[8];
  // A data buffer without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // A null name asks for the default value, which this key does not have.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);  // no default value set
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, StringDataKeepsExactlyTheBytesGiven) {
  HKEY key = Create("Software\\Zep");
  struct Case {
    const char* name;
    DWORD type;
    std::string data;  // as passed, with whatever terminators it has
  };
  // The stored size is the byte count given, terminated or not. Unterminated "abc" stays 3 bytes,
  // "no bytes" stays 0, and bytes above 0x7F or embedded NULs come back unchanged.
  const Case cases[] = {
      {"terminated", REG_SZ, std::string("abc", 4)},
      {"unterminated", REG_SZ, "abc"},
      {"empty text", REG_SZ, std::string("", 1)},
      {"no bytes", REG_SZ, ""},
      {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x", 9)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"latin-1", REG_SZ, std::string("caf\xE9", 5)},
      {"binary with nul", REG_BINARY, std::string("\x00\xFF\x01", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type,
                             reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, c.data.size());
    // Filled with 0x7F so any byte the query fails to write shows as a mismatch.
    std::string back(size, '\x7F');
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type,
                               reinterpret_cast<BYTE*>(&back[0]), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(back, c.data);
    EXPECT_EQ(type, c.type);
  }
  // Stored as UTF-16: the information call reports stored bytes.
  DWORD maxValueBytes = 0;
  // "%TEMP%\x" is 8 characters, 9 with its terminator, 18 bytes as UTF-16. That is larger than any
  // other case: "latin-1" is 5 units, 10 bytes.
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &maxValueBytes, nullptr,
                             nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(maxValueBytes, 18u);  // "%TEMP%\x" and its terminator
  // A non-zero size with null data gives ERROR_NOACCESS.
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);
  // A non-zero reserved argument is refused.
  EXPECT_EQ(
      RegSetValueExA(key, "v", 1, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A size above INT_MAX is refused on both sides before the data is looked at:
// no stored value can be that large, and reading that many bytes would run
// past any real buffer.
TEST_F(RegistryTest, SetValueRefusesSizesAboveIntMaxOnBothSides) {
  HKEY key = Create("Software\\Huge");
  // 0x80000000 is INT_MAX + 1, the smallest size refused, and 0xFFFFFFFF is the largest DWORD.
  constexpr DWORD kSizes[] = {0x80000000u, 0xFFFFFFFFu};
  for (DWORD size : kSizes) {
    SCOPED_TRACE(size);
    // The data pointer is null, so only the size check can give ERROR_INVALID_PARAMETER here; a
    // read of the data would give a different code.
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"v"), 0,
                             REG_BINARY, nullptr, size),
              ERROR_INVALID_PARAMETER);
  }
  // Neither side left a value named v behind.
  EXPECT_TRUE(ValueNames(key).empty());
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A pair of UTF-16 key names and whether creating both under one parent gives one key or two.
struct SiblingCase {
  const char* what;
  const char16_t* first;
  const char16_t* second;
  bool same;  // one key, or two siblings
};

constexpr SiblingCase kSiblingCases[] = {
    {"ASCII", u"MixedCase", u"MIXEDcase", true},
    {"Greek sigma, final sigma and capital", u"\u03C3\u03C2", u"\u03A3\u03A3",
     true},
    {"Cyrillic", u"\u044F\u0431\u043B\u043E\u043A\u043E",
     u"\u042F\u0411\u041B\u041E\u041A\u041E", true},
    {"long s and s", u"\u017Fet", u"Set", true},
    {"title-case and small dz with caron", u"\u01C5", u"\u01C6", true},
    {"y diaeresis and its capital", u"\u00FF", u"\u0178", true},
    {"sharp s has no one-unit upper case", u"\u00DF", u"SS", false},
    {"small i and capital I with dot", u"i", u"\u0130", false},
    {"outside the basic plane", u"\U00010428", u"\U00010400", false},
};

// Key names compare by the platform's folding table: siblings whose names
// fold equal are one key, spelled as it was created.
TEST_F(RegistryTest, SiblingNamesThatFoldEqualAreOneKey) {
  HKEY parent = Create("Software\\Fold");
  for (const SiblingCase& c : kSiblingCases) {
    SCOPED_TRACE(c.what);
    HKEY first = nullptr;
    HKEY second = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(parent, c.first, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &first, nullptr),
              ERROR_SUCCESS);
    // The second create reports an existing key only when the names fold equal; the subkey count
    // below confirms one key or two.
    ASSERT_EQ(RegCreateKeyExW(parent, c.second, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &second, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(c.same ? REG_OPENED_EXISTING_KEY
                                                     : REG_CREATED_NEW_KEY));
    DWORD subKeys = 0;
    ASSERT_EQ(
        RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &subKeys, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(subKeys, c.same ? 1u : 2u);
    // When they are one key, the enumerated name is spelled as first was, since the second create
    // only opened it.
    if (c.same) {
      WCHAR name[256];
      DWORD units = 256;
      ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &units, nullptr, nullptr,
                              nullptr, nullptr),
                ERROR_SUCCESS);
      EXPECT_TRUE(std::u16string(name, units) == c.first);
    }
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
    // A null subkey empties parent for the next case while parent itself stays.
    ASSERT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create("Software\\Zep");
  SetString(key, "MixedCase", "one");
  // Writing MIXEDCASE replaces MixedCase's data but keeps the first spelling; likewise CAF\xC9
  // replaces caf\xE9.
  SetString(key, "MIXEDCASE", "two");
  SetString(key, "caf\xE9", "three");
  SetString(key, "CAF\xC9", "four");  // upper-case E acute folds the same
  EXPECT_EQ(ValueNames(key),
            (std::vector<std::string>{"MixedCase", "caf\xE9"}));
  // The data comes from the second writes, terminator included: "two" is 4 bytes, "four" 5.
  EXPECT_EQ(QueryString(key, "mixedcase"), std::string("two", 4));
  EXPECT_EQ(QueryString(key, "Caf\xE9"), std::string("four", 5));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValueNameLimitIs16383Characters) {
  HKEY key = Create("Software\\Zep");
  // 16383 characters are accepted, and 16384 are refused on set and on query alike. The
  // information call then reports 16383 as the longest name.
  std::string longest(16383, 'v');
  std::string tooLong(16384, 'v');
  SetDword(key, longest.c_str(), 1);
  DWORD value = 1;
  EXPECT_EQ(RegSetValueExA(key, tooLong.c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_INVALID_PARAMETER);
  DWORD size = 0;
  EXPECT_EQ(
      RegQueryValueExA(key, tooLong.c_str(), nullptr, nullptr, nullptr, &size),
      ERROR_INVALID_PARAMETER);
  DWORD maxName = 0;
  ASSERT_EQ(
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &maxName, nullptr, nullptr, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(maxName, 16383u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteValue) {
  HKEY key = Create("Software\\Zep");
  // A null name writes the default value.
  SetString(key, nullptr, "default");
  SetString(key, "named", "x");
  EXPECT_EQ(RegDeleteValueA(key, "NAMED"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "named"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_SUCCESS);  // the default value
  // A null name also means the default value, already deleted through "" above, so it is missing.
  EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ValueNames(key).empty());
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// RegQueryValueA and RegSetValueA
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, QueryValueAReadsDefaultValues) {
  HKEY key = Create("Software\\Zep\\Empty");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // RegSetValueA creates Text and writes its default value. The stored data is "value" and its
  // terminator, 6 bytes, whatever size is passed.
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep\\Text", REG_SZ,
                         "value", 99 /* ignored */),
            ERROR_SUCCESS);
  key = Create("Software\\Zep\\Number");
  // A DWORD default value makes RegQueryValueA answer ERROR_INVALID_DATA.
  SetDword(key, nullptr, 7);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  struct Case {
    const char* path;
    LONG capacity;  // -1: no buffer
    LONG expected;
    LONG size;
    const char* text;  // expected contents on success
  };
  // A key with no default value reads as an empty string of 1 byte, not as missing. A missing key
  // and a non-string value both leave size at the 64 passed in.
  const Case cases[] = {
      {"Software\\Zep\\Text", 64, ERROR_SUCCESS, 6, "value"},
      {"software\\zep\\TEXT", -1, ERROR_SUCCESS, 6, nullptr},
      {"Software\\Zep\\Text", 5, ERROR_MORE_DATA, 6, nullptr},
      {"Software\\Zep\\Empty", 64, ERROR_SUCCESS, 1, ""},
      {"Software\\Zep\\Empty", -1, ERROR_SUCCESS, 1, nullptr},
      {"Software\\Zep\\Missing", 64, ERROR_FILE_NOT_FOUND, 64, nullptr},
      {"Software\\Zep\\Number", 64, ERROR_INVALID_DATA, 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.capacity));
    char buffer[64];
    // Filled with 'x' so EXPECT_STREQ matches only if a success wrote the terminator.
    std::memset(buffer, 'x', sizeof(buffer));
    // A capacity of -1 becomes a null buffer with size 0, which probes for the needed length.
    LONG size = c.capacity < 0 ? 0 : c.capacity;
    EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, c.path,
                             c.capacity < 0 ? nullptr : buffer, &size),
              c.expected);
    EXPECT_EQ(size, c.size);
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text);
    }
  }
  // RegSetValueA takes only REG_SZ and needs non-null data.
  EXPECT_EQ(RegSetValueA(HKEY_CURRENT_USER, "x", REG_DWORD, "v", 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueA(HKEY_CURRENT_USER, "x", REG_SZ, nullptr, 0),
            ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Enumeration and key information
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, SubKeysEnumerateInCaseInsensitiveOrder) {
  // Created in scrambled order and case, so the enumeration order comes from sorting, not from
  // creation.
  for (const char* name : {"Software\\List\\delta", "Software\\List\\Alpha",
                           "Software\\List\\charlie", "Software\\List\\BRAVO",
                           "Software\\List\\_under"}) {
    HKEY key = Create(name);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  HKEY list = Create("Software\\List");
  // Upper-case ordinal order: '_' (0x5F) sorts after the letters.
  EXPECT_EQ(SubKeyNames(list),
            (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta",
                                      "_under"}));
  // Six chars fit "delta" and its terminator. On success chars comes back as 5, the terminator not
  // counted; offering 5 gives MORE_DATA.
  char name[6];
  DWORD chars = 6;
  EXPECT_EQ(
      RegEnumKeyExA(list, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
      ERROR_SUCCESS);  // "delta" and its terminator fit exactly
  EXPECT_EQ(chars, 5u);
  chars = 5;
  EXPECT_EQ(
      RegEnumKeyExA(list, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
      ERROR_MORE_DATA);
  EXPECT_EQ(RegCloseKey(list), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrder) {
  HKEY key = Create("Software\\Zep");
  SetString(key, "b", "1");
  SetString(key, "a", "2");
  SetString(key, nullptr, "default");
  SetString(key, "c", "3");
  SetString(key, "B", "4");  // replaced in place
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"b", "a", "", "c"}));
  // Deleting a and setting it again puts it last, so the order is by creation and not by name.
  EXPECT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
  SetString(key, "a", "5");
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"b", "", "c", "a"}));
  // name[4] fits "b", but a data size of 1 is too short for "4" and its terminator, so the call
  // reports MORE_DATA with the needed size and still fills in the type.
  char name[4];
  DWORD chars = sizeof(name);
  BYTE data[8];
  DWORD size = 1;
  DWORD type = 0;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, &type, data, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u);  // "4" and its terminator
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryInfoCountsInUtf16Units) {
  HKEY key = Create("Software\\Zep");
  HKEY child = nullptr;
  // Five ANSI bytes, each becoming one UTF-16 unit, so the longest subkey name counts 5.
  ASSERT_EQ(RegCreateKeyExA(key, "caf\xE9\x80", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &child, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  // "name\xE9" is 5 units, the longest value name. The DWORD is 4 bytes, and "x" with its
  // terminator as UTF-16 is also 4, so the largest data is 4.
  SetString(key, "name\xE9", "x");
  SetDword(key, "n", 1);
  // Every out-value starts at 9 so each check shows the call wrote it.
  DWORD subKeys = 9, maxSubKey = 9, maxClass = 9, values = 9, maxName = 9,
        maxData = 9, classChars = 9;
  // Starts as "abc"; the key has no class, so the call writes an empty string and sets classChars
  // to 0.
  char keyClass[4] = "abc";
  FILETIME written = {0, 0};
  ASSERT_EQ(RegQueryInfoKeyA(key, keyClass, &classChars, nullptr, &subKeys,
                             &maxSubKey, &maxClass, &values, &maxName, &maxData,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(maxSubKey, 5u);  // the euro sign is one unit
  EXPECT_EQ(maxClass, 0u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);
  EXPECT_EQ(classChars, 0u);
  EXPECT_STREQ(keyClass, "");
  EXPECT_NE(written.dwHighDateTime, 0u);
  // A class buffer without a length pointer is refused.
  EXPECT_EQ(
      RegQueryInfoKeyA(key, keyClass, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SizesCountAnsiBytesInADoubleByteCodePage) {
  // The byte counts below hold only in code page 932, so other code pages skip the test.
  if (GetACP() != 932) GTEST_SKIP() << "runs with ZEPRTL_ACP=932";
  // Hiragana A and I: two bytes each in code page 932, one UTF-16 unit each.
  const char kName[] = "\x82\xA0";
  const char kText[] = "\x82\xA0\x82\xA2";
  HKEY key = Create("Software\\\x82\xA0");
  SetString(key, kName, kText);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key, kName, nullptr, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  // The ANSI size counts bytes: 4 bytes of text plus the terminator make 5, though the stored data
  // is two UTF-16 units plus a terminator, 6 bytes.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(QueryString(key, kName), std::string(kText, 5));
  DWORD maxName = 0, maxData = 0;
  ASSERT_EQ(
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &maxName, &maxData, nullptr, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(maxName, 1u);  // UTF-16 units
  EXPECT_EQ(maxData, 6u);  // stored UTF-16 bytes
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{kName});
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  key = Create("Software");
  EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{"\x82\xA0"});
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Persistence, batches, test hooks
// ---------------------------------------------------------------------------

TEST_F(RegistryTest, ValuesSurviveReopeningTheDatabase) {
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Kept", REG_SZ, "kept", 0),
      ERROR_SUCCESS);
  // Reset reopens the database, so reading afterwards shows the write reached storage.
  ZeprtlRegReset();
  char buffer[16];
  LONG size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Software\\Kept", buffer, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "kept");
}

// Values of every size, from empty to far larger than a database page,
// come back byte for byte after the database is reopened, and replacing a
// large value with a small one (and back) keeps neither's leftovers.
TEST_F(RegistryTest, ValuesOfEverySizeSurviveReopening) {
  HKEY key = Create("Software\\Sizes");
  // Sizes run through 0, 1, 4000, 70000 and 2 MiB, then back to 3, so the last write replaces a 2
  // MiB value with a 3-byte one.
  const size_t kSizes[] = {0, 1, 4000, 70000, 2 * 1024 * 1024, 3};
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    std::vector<BYTE> data(size);
    // The pattern i * 7 + 3, kept to its low byte, varies with the offset, so shifted or leftover
    // bytes mismatch.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
    ASSERT_EQ(RegSetValueExA(key, "blob", 0, REG_BINARY, data.data(),
                             static_cast<DWORD>(size)),
              ERROR_SUCCESS);
    ZeprtlRegReset();
    // The reset closes every handle, key included, so key is reopened by path each round.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Sizes", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // One spare byte: data longer than expected would still fit and show in readSize.
    std::vector<BYTE> read(size + 1);
    DWORD readSize = static_cast<DWORD>(read.size());
    DWORD type = 0;
    ASSERT_EQ(
        RegQueryValueExA(key, "blob", nullptr, &type, read.data(), &readSize),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(readSize, size);
    read.resize(size);
    EXPECT_TRUE(read == data);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BatchCommitsOrRollsBackAsAWhole) {
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  // A second begin while a batch is open is refused: batches do not nest.
  EXPECT_EQ(ZeprtlRegBeginBatch(), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\One", REG_SZ, "1", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Missing"),
            ERROR_FILE_NOT_FOUND);  // a failed call inside changes nothing
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Two", REG_SZ, "2", 0),
            ERROR_SUCCESS);
  // FALSE rolls the batch back, so One, written inside it, is gone afterwards.
  ASSERT_EQ(ZeprtlRegEndBatch(FALSE), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\One", KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\One", REG_SZ, "1", 0),
            ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
  // Ending when no batch is open is refused.
  EXPECT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\One", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, FaultHooksFailTheChosenCall) {
  HKEY key = Create("Software\\Zep");
  struct Case {
    FaultCategory category;
    // Each call runs one registry call on the given key and returns its code.
    LONG (*call)(HKEY);
  };
  const Case cases[] = {
      {kFaultRegOpenKeyEx,
       [](HKEY k) {
         HKEY out = nullptr;
         // Opening "" gives a new handle to k itself; closing it keeps repeated runs from piling
         // up handles.
         LONG rc = RegOpenKeyExA(k, "", 0, KEY_READ, &out);
         if (rc == ERROR_SUCCESS) RegCloseKey(out);
         return rc;
       }},
      {kFaultRegSetValueEx,
       [](HKEY k) {
         return RegSetValueExA(k, "v", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(""), 1);
       }},
      {kFaultRegQueryInfoKey,
       [](HKEY k) {
         DWORD count = 0;
         return RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &count, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
       }},
      {kFaultRegSetValue,
       [](HKEY k) { return RegSetValueA(k, "Sub", REG_SZ, "x", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.category));
    // With these arguments the hook lets the first call pass, fails the second with
    // ERROR_OUTOFMEMORY, and lets the third pass, counting one fault.
    FaultArm(c.category, 1, 1, ERROR_OUTOFMEMORY);
    EXPECT_EQ(c.call(key), ERROR_SUCCESS);
    EXPECT_EQ(c.call(key), ERROR_OUTOFMEMORY);
    EXPECT_EQ(c.call(key), ERROR_SUCCESS);
    EXPECT_EQ(FaultCount(c.category), 1);
    // Disarms the hooks before the next category is armed.
    FaultReset();
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
