// The registration walk: tables of scripts with the registry before and after,
// in both directions.

#include <string>
#include <vector>

#include "tests/registrar/registrar_fixture.h"
#include "tests/support/deep_tree.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegCloseKey;

namespace {

using Lines = std::vector<std::string>;

// One scenario. HKCU is reset, setupKeys are created, and setupScript is registered when not null.
// Then script runs in the given direction; the result must equal expected, and the whole HKCU dump
// must equal after.
struct WalkCase {
  const char* name;
  Lines setupKeys;          // keys created first (paths beneath HKCU)
  const char* setupScript;  // registered first, or null
  const char* script;
  // True registers; false unregisters.
  bool registering;
  HRESULT expected;
  Lines after;  // the whole of HKCU afterwards
};

class WalkTest : public RegistrarTest {
 protected:
  // Resetting first makes every case start from an empty HKCU, so cases do not see each other's
  // keys.
  void Check(const WalkCase& c) {
    SCOPED_TRACE(c.name);
    ResetRegistry();
    for (const std::string& key : c.setupKeys)
      CreateKey(HKEY_CURRENT_USER, key);
    if (c.setupScript != nullptr) {
      // A failing setup returns from Check before the script runs, so it is not blamed on the
      // script; later cases still run.
      ASSERT_EQ(Run(c.setupScript, true), S_OK);
    }
    EXPECT_EQ(Run(c.script, c.registering), c.expected);
    // The dump lists keys and value lines, so keys or values an undo leaves behind show up as
    // differences.
    EXPECT_EQ(Dump(), c.after);
  }
};

// A script of blanks alone fails, though an empty one succeeds. Root names match in any case and
// in full form. A root must be followed by "{" as a separate token, since "HKCU{" is read as one
// unquoted token that is not in the root table. Type letters match in any case, "&H10" is
// hexadecimal 16, and quoted keywords act like bare ones. A backslash is refused in key names but
// kept in value names. Text that ends inside a block fails yet leaves A.
TEST_F(WalkTest, Structure) {
  const WalkCase cases[] = {
      {"empty script", {}, nullptr, "", true, S_OK, {}},
      {"blanks only", {}, nullptr, " \r\n\t ", true, DISP_E_EXCEPTION, {}},
      {"root names in any case",
       {},
       nullptr,
       "hkcu { A }",
       true,
       S_OK,
       {"HKCU\\A"}},
      {"full root name",
       {},
       nullptr,
       "HKEY_CURRENT_USER { A }",
       true,
       S_OK,
       {"HKCU\\A"}},
      {"root not in table",
       {},
       nullptr,
       "HKXX { A }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"root without brace", {}, nullptr, "HKCU A", true, DISP_E_EXCEPTION, {}},
      {"root against its brace is one token",
       {},
       nullptr,
       "HKCU{ A }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"default and named values, types in any case",
       {},
       nullptr,
       "HKCU { A = s 'x y' { val N = d 42 val E = S '' } }",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A @ = S'x y'", "HKCU\\A [E] = S''",
        "HKCU\\A [N] = D42"}},
      {"hexadecimal and negative numbers",
       {},
       nullptr,
       "HKCU { A { val H = d &H10 val M = d -7 } }",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A [H] = D16", "HKCU\\A [M] = D-7"}},
      {"quoted keywords and braces count as the real ones",
       {},
       nullptr,
       "HKCU '{' A '{' 'val' N '=' 's' v '}' '}'",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A [N] = S'v'"}},
      {"a quoted key name with blanks",
       {},
       nullptr,
       "HKCU { 'A B' }",
       true,
       S_OK,
       {"HKCU\\A B"}},
      {"key name with a backslash",
       {},
       nullptr,
       "HKCU { A\\B }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"value name with a backslash",
       {},
       nullptr,
       "HKCU { A { val 'x\\y' = s v } }",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A [x\\y] = S'v'"}},
      {"value without equals",
       {},
       nullptr,
       "HKCU { A { val N s v } }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"text ends in a block: the undo stops at the same place",
       {},
       nullptr,
       "HKCU { A { B",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\A"}},
  };
  for (const WalkCase& c : cases) Check(c);
}

// Each root block is undone on its own. In the first case A stays, B, C and D of the second block
// go, and the third block never runs, so E is absent. The undo also removes keys the block names
// that existed before, such as B\Old. 4294967296 is one past the 32-bit range, and "twelve" is no
// number.
TEST_F(WalkTest, FailureUndoesOnlyTheFailingRootBlock) {
  const WalkCase cases[] = {
      {"second root block fails, the first stays",
       {},
       nullptr,
       "HKCU { A } HKCU { B { C } D = x 1 } HKCU { E }",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\A"}},
      {"type not in the table",
       {},
       nullptr,
       "HKCU { A = x 1 }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"the undo removes what the block describes, also what was there",
       {"B\\Old"},
       nullptr,
       "HKCU { B { Old } C = x 1 }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"a number that is no 32-bit integer",
       {},
       nullptr,
       "HKCU { A = d 4294967296 }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"text that is no number",
       {},
       nullptr,
       "HKCU { A = d twelve }",
       true,
       DISP_E_EXCEPTION,
       {}},
  };
  for (const WalkCase& c : cases) Check(c);
}

// ForceRemove clears an existing tree before creating anew, and Delete removes the tree, skips its
// value clause and goes on to C. Both spare protected names such as CLSID, and "TYPELIB" matches
// TypeLib whatever its case. Unregistering reads a Delete line as a plain key line.
TEST_F(WalkTest, ForcedRemovalAndDelete) {
  const WalkCase cases[] = {
      {"ForceRemove removes the whole tree first",
       {"A\\Old\\Deep"},
       nullptr,
       "HKCU { ForceRemove A { New } }",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A\\New"}},
      {"ForceRemove spares a protected name",
       {"CLSID\\Old"},
       nullptr,
       "HKCU { ForceRemove CLSID { New } }",
       true,
       S_OK,
       {"HKCU\\CLSID", "HKCU\\CLSID\\New", "HKCU\\CLSID\\Old"}},
      {"Delete removes the tree and creates nothing",
       {"A\\B"},
       nullptr,
       "HKCU { Delete A = s x C }",
       true,
       S_OK,
       {"HKCU\\C"}},
      {"Delete spares a protected name",
       {"TypeLib\\X"},
       nullptr,
       "HKCU { Delete TYPELIB }",
       true,
       S_OK,
       {"HKCU\\TypeLib", "HKCU\\TypeLib\\X"}},
      {"Delete is a plain key line when unregistering",
       {},
       "HKCU { A { B } }",
       "HKCU { Delete A { B } }",
       false,
       S_OK,
       {}},
      {"registering twice: forced keys lose foreign sub-keys",
       {},
       nullptr,
       "HKCU { ForceRemove A = s x { B } }",
       true,
       S_OK,
       {"HKCU\\A", "HKCU\\A @ = S'x'", "HKCU\\A\\B"}},
  };
  for (const WalkCase& c : cases) Check(c);
  // The last case again, after a foreign key was added.
  CreateKey(HKEY_CURRENT_USER, "A\\Foreign");
  EXPECT_EQ(Run("HKCU { ForceRemove A = s x { B } }", true), S_OK);
  EXPECT_EQ(Dump(), (Lines{"HKCU\\A", "HKCU\\A @ = S'x'", "HKCU\\A\\B"}));
}

// Unregistering removes a key with all its values, named or not, and passes over absent keys. A
// plain key keeps unnamed sub-keys, while a ForceRemove key loses them unless its name is
// protected. NoRemove spares A and the later lines B and N, but not N's own block, so Nested goes.
// A bad type is passed over; a backslash or a missing "=" still fails.
TEST_F(WalkTest, Unregistering) {
  const char* const kScript = "HKCU { A = s x { B = s y val V = s v } C }";
  const WalkCase cases[] = {
      {"what was registered goes", {}, kScript, kScript, false, S_OK, {}},
      {"nothing registered: nothing happens",
       {"Other"},
       nullptr,
       kScript,
       false,
       S_OK,
       {"HKCU\\Other"}},
      {"an absent key next to a present sibling",
       {"C"},
       nullptr,
       kScript,
       false,
       S_OK,
       {}},
      {"a value the script does not name goes with its key",
       {},
       "HKCU { A { val X = s y } }",
       "HKCU { A }",
       false,
       S_OK,
       {}},
      {"unnamed sub-keys keep a plain key",
       {"A\\Foreign"},
       nullptr,
       "HKCU { A { B } }",
       false,
       S_OK,
       {"HKCU\\A", "HKCU\\A\\Foreign"}},
      {"unnamed sub-keys go with a ForceRemove key",
       {"A\\Foreign\\Deep", "A\\B"},
       nullptr,
       "HKCU { ForceRemove A { B } }",
       false,
       S_OK,
       {}},
      {"a protected ForceRemove key keeps its unnamed sub-keys",
       {"CLSID\\Other"},
       nullptr,
       "HKCU { ForceRemove CLSID { B } }",
       false,
       S_OK,
       {"HKCU\\CLSID", "HKCU\\CLSID\\Other"}},
      {"NoRemove holds for the rest of the block",
       {"A", "B", "N\\Nested"},
       nullptr,
       "HKCU { NoRemove A B N { Nested } }",
       false,
       S_OK,
       {"HKCU\\A", "HKCU\\B", "HKCU\\N"}},
      {"a value line in a NoRemove key's block still deletes",
       {},
       "HKCU { K { val V = s v } }",
       "HKCU { NoRemove K { val V = s v } }",
       false,
       S_OK,
       {"HKCU\\K"}},
      {"a bad type is passed over",
       {},
       "HKCU { A }",
       "HKCU { A = x 1 }",
       false,
       S_OK,
       {}},
      {"a key name with a backslash",
       {},
       nullptr,
       "HKCU { A\\B }",
       false,
       DISP_E_EXCEPTION,
       {}},
      {"a value without equals",
       {"A"},
       nullptr,
       "HKCU { A { val N s v } }",
       false,
       DISP_E_EXCEPTION,
       {}},
  };
  for (const WalkCase& c : cases) Check(c);
}

// A brace or clause in a position that cannot start a key line fails the walk instead of naming a
// key. "{X}" is accepted where a key name is expected.
TEST_F(WalkTest, MisplacedTokensNeverNameAKey) {
  const WalkCase cases[] = {
      {"a block after a value line",
       {},
       nullptr,
       "HKCU { A { val N = s v { B } } }",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\A"}},
      {"a clause after a block",
       {},
       nullptr,
       "HKCU { A { } = s v }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"a block after a Delete line",
       {},
       nullptr,
       "HKCU { Delete A { B } }",
       true,
       DISP_E_EXCEPTION,
       {}},
      // Unregistering reads these as the Delete line's block: registering
      // refuses them too, so what registers also unregisters.
      {"a block against its braces after a Delete line",
       {},
       nullptr,
       "HKCU { Delete A {} B }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"a name beginning with a brace after a Delete line",
       {},
       nullptr,
       "HKCU { Delete A = s x {X} = s v }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"NoRemove before a brace",
       {},
       nullptr,
       "HKCU { NoRemove { } }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"NoRemove before a brace, unregistering",
       {},
       nullptr,
       "HKCU { NoRemove { } }",
       false,
       DISP_E_EXCEPTION,
       {}},
      {"a key name that merely begins with a brace",
       {},
       nullptr,
       "HKCU { {X} = s v }",
       true,
       S_OK,
       {"HKCU\\{X}", "HKCU\\{X} @ = S'v'"}},
  };
  for (const WalkCase& c : cases) Check(c);
}

// A "}" where a modifier wants its key name ends no block and names no key;
// whatever key named "}" there is stays as it was.
TEST_F(WalkTest, ABraceAfterAModifierIsMisplaced) {
  const WalkCase cases[] = {
      {"NoRemove, registering",
       {},
       nullptr,
       "HKCU { NoRemove }",
       true,
       DISP_E_EXCEPTION,
       {}},
      {"NoRemove, unregistering",
       {"}"},
       nullptr,
       "HKCU { NoRemove } }",
       false,
       DISP_E_EXCEPTION,
       {"HKCU\\}"}},
      {"Delete, registering",
       {"}"},
       nullptr,
       "HKCU { Delete } }",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\}"}},
      {"Delete, unregistering",
       {"}"},
       nullptr,
       "HKCU { Delete } }",
       false,
       DISP_E_EXCEPTION,
       {"HKCU\\}"}},
      {"ForceRemove, registering",
       {"}\\Old"},
       nullptr,
       "HKCU { ForceRemove } }",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\}", "HKCU\\}\\Old"}},
      {"ForceRemove before a token that begins with a brace",
       {"}x"},
       nullptr,
       "HKCU { ForceRemove }x }",
       true,
       DISP_E_EXCEPTION,
       {"HKCU\\}x"}},
  };
  // These cases do not go through Check because they need an observer. A fresh recorder per case
  // holds only that run's failures.
  for (const WalkCase& c : cases) {
    FailureRecorder recorder;
    ResetRegistry();
    for (const std::string& key : c.setupKeys)
      CreateKey(HKEY_CURRENT_USER, key);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.script, c.registering, {}, &recorder), c.expected);
    // Exactly one failure is reported, and it is MisplacedToken; any second report would break
    // this equality.
    EXPECT_EQ(recorder.ids,
              std::vector<ScriptErrorId>{ScriptErrorId::MisplacedToken});
    // The pre-existing "}" keys, and "}\Old" under ForceRemove, stay as they were, so the modifier
    // never acted on them.
    EXPECT_EQ(Dump(), c.after);
  }
}

// The registry reads an empty sub-key name as the key itself: a line with
// one would act on the enclosing key. It is refused in both directions before
// anything is touched, and the registry stays exactly as it was.
TEST_F(WalkTest, EmptyKeyNamesAreRefusedBeforeAnythingIsTouched) {
  // The setup gives a key with a child, a key with a default and a named value, and a NoRemove
  // CLSID, so the refusals can be checked against each kind.
  const char* const kSetup =
      "HKCU { Keep { Deep } S = s d { val V = s v } NoRemove CLSID { X } }";
  const Lines kSetupDump = {"HKCU\\CLSID",       "HKCU\\CLSID\\X",
                            "HKCU\\Keep",        "HKCU\\Keep\\Deep",
                            "HKCU\\S",           "HKCU\\S @ = S'd'",
                            "HKCU\\S [V] = S'v'"};
  struct EmptyNameCase {
    const char* name;
    const char* script;
    bool registering;
  };
  // The cases cover each modifier, both directions, a name of blanks alone, lines beneath a
  // NoRemove key, and an empty name after a line ("New") that would otherwise already be applied.
  const EmptyNameCase cases[] = {
      {"ForceRemove", "HKCU { ForceRemove '' }", true},
      {"Delete", "HKCU { Delete '' }", true},
      {"Delete, unregistering", "HKCU { Delete '' }", false},
      {"a key line with a value", "HKCU { '' = s x }", true},
      {"blanks alone", "HKCU { ' \t' }", true},
      {"ForceRemove beneath a NoRemove key",
       "HKCU { NoRemove CLSID { ForceRemove '' } }", true},
      {"ForceRemove beneath a NoRemove key, unregistering",
       "HKCU { NoRemove CLSID { ForceRemove '' } }", false},
      {"a plain line beneath a NoRemove key, unregistering",
       "HKCU { NoRemove S { '' } }", false},
      {"after lines that were applied", "HKCU { New '' }", true},
  };
  for (const EmptyNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRegistry();
    ASSERT_EQ(Run(kSetup, true), S_OK);
    FailureRecorder recorder;
    EXPECT_EQ(Run(c.script, c.registering, {}, &recorder), DISP_E_EXCEPTION);
    // A single EmptyKeyName report, and a dump equal to kSetupDump, show that no earlier line of
    // the script was applied either; New is never created.
    EXPECT_EQ(recorder.ids,
              std::vector<ScriptErrorId>{ScriptErrorId::EmptyKeyName});
    EXPECT_EQ(Dump(), kSetupDump);
  }
  // A marker that expands to nothing gives the same empty name.
  FailureRecorder recorder;
  // The marker X is mapped to an empty string, so the quoted name expands to nothing before the
  // walk sees it.
  EXPECT_EQ(Run("HKCU { ForceRemove '%X%' }", true, {{u"X", u""}}, &recorder),
            DISP_E_EXCEPTION);
  EXPECT_EQ(recorder.ids,
            std::vector<ScriptErrorId>{ScriptErrorId::EmptyKeyName});
  EXPECT_EQ(Dump(), kSetupDump);
}

// A read-only R cannot take a new sub-key, so the first run fails. With only a value line the run
// succeeds, but the dump shows R without the value, which was passed over.
TEST_F(WalkTest, KeyOpenedForReadingOnlyIsWrittenWhereItCan) {
  CreateKey(HKEY_CURRENT_USER, "R");
  ASSERT_NO_FATAL_FAILURE(MakeKeyReadOnly(HKEY_CURRENT_USER, "R"));
  // The value cannot be written on a key opened for reading: passed over.
  EXPECT_EQ(Run("HKCU { R = s v { Sub } }", true), DISP_E_EXCEPTION)
      << "creating beneath a read-only key fails";
  EXPECT_EQ(Run("HKCU { R = s v }", true), S_OK);
  EXPECT_EQ(Dump(), (Lines{"HKCU\\R"}));
}

TEST_F(WalkTest, KeyThatCannotBeClosedBeforeItsRemovalFailsTheWalk) {
  ASSERT_EQ(Run("HKCU { A B }", true), S_OK);
  // A close failure is armed while unregistering A and B; the walk stops at A.
  FaultArm(kFaultRegCloseKey, 0, 1, ERROR_INVALID_HANDLE);
  EXPECT_EQ(Run("HKCU { A B }", false), DISP_E_EXCEPTION);
  // The fault is disarmed before the dump reads the registry.
  FaultReset();
  EXPECT_EQ(Dump(), (Lines{"HKCU\\A", "HKCU\\B"}));  // stopped at A
}

// %MODULE% matches the map entry "Module" despite the different case, and "%%" yields a single
// "%". An unknown marker fails the whole script, and B is never created.
TEST_F(WalkTest, MarkersAreExpandedBeforeTheWalk) {
  EXPECT_EQ(Run("HKCU { A = s '%MODULE%' { val P = s '100%%' } }", true,
                {{u"Module", u"/opt/zep/libzeprtl.so"}}),
            S_OK);
  EXPECT_EQ(Dump(), (Lines{"HKCU\\A", "HKCU\\A @ = S'/opt/zep/libzeprtl.so'",
                           "HKCU\\A [P] = S'100%'"}));
  EXPECT_EQ(Run("HKCU { B = s '%UNKNOWN%' }", true), DISP_E_EXCEPTION);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "B"));
}

// Appends text times times; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// "HKCU { a { a ... a } }": `blocks` blocks, the root block counted.
std::string Nested(int blocks) {
  // Nested(3) gives "HKCU { a { a { a } } }": three blocks and three nested keys a\a\a.
  return "HKCU {" + Repeat(" a {", blocks - 1) + " a" + Repeat(" }", blocks);
}

// The deepest nesting the registry allows is walked on a stack of 64 KiB in
// both directions; one level more is refused in both, and the registration
// that meets it leaves nothing of its root block behind.
TEST_F(WalkTest, DeepNestingFitsASmallStack) {
  constexpr size_t kStack = 64 * 1024;
  const std::string deepest = Nested(kMaxBlockNesting);
  std::string deepestKey = "a";
  // deepestKey names kMaxBlockNesting keys, one per block of Nested(kMaxBlockNesting).
  for (int i = 1; i < kMaxBlockNesting; ++i) deepestKey += "\\a";

  // RunOnSmallStack runs the lambda on a stack of kStack bytes, so the walk's recursion must fit
  // within it.
  RunOnSmallStack(kStack, [&] { EXPECT_EQ(Run(deepest, true), S_OK); });
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, deepestKey));
  // There is one dump line per nested key, since the script sets no values.
  EXPECT_EQ(Dump().size(), static_cast<size_t>(kMaxBlockNesting));
  RunOnSmallStack(kStack, [&] { EXPECT_EQ(Run(deepest, false), S_OK); });
  EXPECT_EQ(Dump(), Lines{});

  struct TooDeepCase {
    const char* name;
    std::string script;  // after a root block that succeeds
    bool registering;
  };
  // In the last case an empty name sits beyond the nesting limit. Only NestingTooDeep is reported,
  // so the walk stops before reaching it.
  const TooDeepCase cases[] = {
      {"one level more, registering", Nested(kMaxBlockNesting + 1), true},
      {"one level more, unregistering", Nested(kMaxBlockNesting + 1), false},
      {"far deeper, registering", Nested(20 * kMaxBlockNesting), true},
      {"one level more, with a fault inside that the undo never reaches",
       "HKCU {" + Repeat(" a {", kMaxBlockNesting) + " '' " +
           Repeat(" }", kMaxBlockNesting + 1),
       true},
  };
  for (const TooDeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Other is created outside the script to show that the failing block's undo touches nothing it
    // does not name.
    CreateKey(HKEY_CURRENT_USER, "Other");
    const std::string script = "HKCU { Kept } " + c.script;
    FailureRecorder recorder;
    RunOnSmallStack(kStack, [&] {
      EXPECT_EQ(Run(script, c.registering, {}, &recorder), DISP_E_EXCEPTION);
    });
    EXPECT_EQ(recorder.ids,
              std::vector<ScriptErrorId>{ScriptErrorId::NestingTooDeep});
    // The first root block stays registered; the failing one leaves nothing.
    const Lines expected = c.registering ? Lines{"HKCU\\Kept", "HKCU\\Other"}
                                         : Lines{"HKCU\\Other"};
    EXPECT_EQ(Dump(), expected);
    // Each case starts from an empty registry; the first one starts after the earlier
    // unregistration emptied HKCU.
    ResetRegistry();
  }
}

// A sub-key name of 255 double-byte characters (510 bytes) is enumerated and
// removed with the tree of its forced key.
TEST_F(WalkTest, ForcedRemovalReachesLongDoubleByteNames932) {
  if (GetACP() != 932) GTEST_SKIP() << "runs in code page 932";
  std::string longName;
  // There are 255 two-byte characters, 510 bytes, in a single sub-key name.
  for (int i = 0; i < 255; ++i) longName += "\x82\xA0";
  const std::string longKey = "F\\" + longName;
  CreateKey(HKEY_CURRENT_USER, longKey + "\\Deep");
  ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, longKey));
  // ForceRemove enumerates F's sub-keys, removes the long-named one together with its Deep child,
  // and then creates New.
  EXPECT_EQ(Run("HKCU { ForceRemove F { New } }", true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, longKey));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "F\\New"));
}

}  // namespace
