// OwnedKey, the removal of key trees, and the key probes.

#include <string>

#include "registrar/owned_key.h"
#include "tests/registrar/registrar_fixture.h"
#include "tests/support/deep_tree.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegDeleteKey;

namespace {

using OwnedKeyTest = RegistrarTest;

TEST_F(OwnedKeyTest, OpenKeepsTheOldKeyOnFailureAndReleaseEmpties) {
  OwnedKey key;
  EXPECT_EQ(key.Release(), ERROR_SUCCESS);  // empty: nothing called
  CreateKey(HKEY_CURRENT_USER, "A");
  ASSERT_EQ(key.OpenChild(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  HKEY held = key.Get();
  EXPECT_NE(key.OpenChild(HKEY_CURRENT_USER, "Missing", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  EXPECT_EQ(key.Get(), held);
  ASSERT_EQ(key.CreateChild(HKEY_CURRENT_USER, "B"), ERROR_SUCCESS);
  EXPECT_NE(key.Get(), held);
  // The old handle was closed when the new key was taken.
  DWORD count = 0;
  EXPECT_EQ(
      RegQueryInfoKeyA(held, nullptr, nullptr, nullptr, &count, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      ERROR_INVALID_HANDLE);
  EXPECT_EQ(key.Release(), ERROR_SUCCESS);
  EXPECT_EQ(key.Get(), nullptr);
}

TEST_F(OwnedKeyTest, WritesStringsAndDwords) {
  OwnedKey key;
  ASSERT_EQ(key.CreateChild(HKEY_CURRENT_USER, "W"), ERROR_SUCCESS);
  EXPECT_EQ(OwnedKey::WriteString(key.Get(), "", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(OwnedKey::WriteDword(key.Get(), -2, "N"), ERROR_SUCCESS);
  DWORD size = 0;
  DWORD type = 0;
  EXPECT_EQ(
      RegQueryValueExA(key.Get(), nullptr, nullptr, &type, nullptr, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 1u);  // the terminator alone
  BYTE data[4];
  size = sizeof(data);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "N", nullptr, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data[0], 0xFE);
  EXPECT_EQ(data[3], 0xFF);
}

TEST_F(OwnedKeyTest, DeleteTreeRemovesDeepestFirstOrNothingAtAll) {
  EXPECT_NE(OwnedKey::DeleteTree(HKEY_CURRENT_USER, "Missing"), ERROR_SUCCESS);
  CreateKey(HKEY_CURRENT_USER, "T\\A\\Deep");
  CreateKey(HKEY_CURRENT_USER, "T\\B");
  CreateKey(HKEY_CURRENT_USER, "Keep");
  EXPECT_EQ(OwnedKey::DeleteTree(HKEY_CURRENT_USER, "T"), ERROR_SUCCESS);
  EXPECT_EQ(Dump(), std::vector<std::string>{"HKCU\\Keep"});

  // A key that cannot be removed stops the removal there, and what went
  // before it comes back: the tree stays whole, inside a batch or not.
  CreateKey(HKEY_CURRENT_USER, "U\\A\\Deep");
  CreateKey(HKEY_CURRENT_USER, "U\\B");
  const std::vector<std::string> before = Dump();
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "alone");
    if (batch) {
      ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
    }
    FaultArm(kFaultRegDeleteKey, 2, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(OwnedKey::DeleteTree(HKEY_CURRENT_USER, "U"),
              ERROR_ACCESS_DENIED);
    FaultReset();
    if (batch) {
      ASSERT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
    }
    EXPECT_EQ(Dump(), before);
  }
}

// A tree removal costs no stack per level: a tree deeper than a small stack
// could hold one removal per level of goes on it (128 levels; each removal
// from the top costs as many opens as the tree is deep, so the registry's
// deepest would only take longer), and one far deeper, which only a damaged
// file holds, is refused at the registry's depth, without running out of
// stack, and removes nothing.
TEST_F(OwnedKeyTest, DeleteTreeOfAnyDepthFitsASmallStack) {
  constexpr size_t kStack = 64 * 1024;
  CreateKey(HKEY_CURRENT_USER, DeepPath("Made", kMaxTreeDepth / 4));
  LONG removed = -1;
  RunOnSmallStack(kStack, [&] {
    removed = OwnedKey::DeleteTree(HKEY_CURRENT_USER, "Made");
  });
  EXPECT_EQ(removed, ERROR_SUCCESS);
  EXPECT_EQ(Dump(), std::vector<std::string>{});

  PlantDeepChain(registry_->path(), "Damaged", 20 * kMaxTreeDepth);
  RunOnSmallStack(kStack, [&] {
    removed = OwnedKey::DeleteTree(HKEY_CURRENT_USER, "Damaged");
  });
  EXPECT_EQ(removed, ERROR_REGISTRY_CORRUPT);
  EXPECT_TRUE(
      KeyExists(HKEY_CURRENT_USER, DeepPath("Damaged", 20 * kMaxTreeDepth)));
}

// An empty sub-key name is the key itself to the registry: the removals
// refuse one, and one of blanks alone, and remove nothing.
TEST_F(OwnedKeyTest, RemovalsRefuseEmptyNames) {
  CreateKey(HKEY_CURRENT_USER, "P\\Child\\Deep");
  CreateKey(HKEY_CURRENT_USER, "Leaf");
  const std::vector<std::string> before = Dump();
  OwnedKey parent;
  ASSERT_EQ(parent.OpenChild(HKEY_CURRENT_USER, "P", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  OwnedKey leaf;
  ASSERT_EQ(leaf.OpenChild(HKEY_CURRENT_USER, "Leaf", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  for (const char* name : {"", " ", "\t \r\n"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_TRUE(IsEmptyKeyName(name));
    EXPECT_EQ(OwnedKey::DeleteTree(parent.Get(), name),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OwnedKey::DeleteKey(leaf.Get(), name), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Dump(), before);
  }
  EXPECT_FALSE(IsEmptyKeyName(" x "));
  EXPECT_EQ(OwnedKey::DeleteKey(HKEY_CURRENT_USER, "Leaf"), ERROR_SUCCESS);
}

TEST_F(OwnedKeyTest, Probes) {
  struct ProbeCase {
    const char* name;
    const char* script;  // registered beneath HKCU\P
    bool subkeys;
    bool otherValues;  // anything but a non-empty default
  };
  const ProbeCase cases[] = {
      {"no values", "HKCU { P }", false, false},
      {"a non-empty default only", "HKCU { P = s x }", false, false},
      {"an empty default only", nullptr, false, true},
      {"one named value", "HKCU { P { val N = s x } }", false, true},
      {"two values", "HKCU { P = s x { val N = s y } }", false, true},
      {"a sub-key", "HKCU { P { S } }", true, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRegistry();
    if (c.script != nullptr) {
      ASSERT_EQ(Run(c.script, true), S_OK);
    } else {
      CreateKey(HKEY_CURRENT_USER, "P");
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "P", 0, KEY_ALL_ACCESS, &key),
                ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_BINARY, nullptr, 0),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    OwnedKey key;
    ASSERT_EQ(key.OpenChild(HKEY_CURRENT_USER, "P", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(ProbeSubkeys(key.Get()), c.subkeys);
    EXPECT_EQ(ProbeValuesOtherThanNonEmptyDefault(key.Get()), c.otherValues);
  }
}

}  // namespace
