// `zeprtl harvest --format manifest` run as a program. For the server
// library, both Windows DLLs and a 64-bit PE file made here, the manifest is
// well-formed XML (xmllint) and, read back with python3's XML parser,
// declares exactly the classes, ProgIDs, threading models, type libraries
// and interfaces that the .reg output of the same file registers, read with
// a parser of its own (tests/tools/manifest_agrees.py). Files made here show
// a second class, the identity's sources, the type library's flags, and the
// refusals: every entry a manifest cannot express is named, never dropped.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/harvest_fixture.h"

namespace {

using harvest_fixture::Bytes;
using harvest_fixture::FileBytes;
using harvest_fixture::HarvestTest;
using harvest_fixture::OnPath;
using harvest_fixture::ProductScript;
using harvest_fixture::Server;
using harvest_fixture::ServerOf;
using harvest_fixture::ServerResources;
using harvest_fixture::Text;

// Run directly as the program (not through python3): given a manifest and a .reg file it prints
// the counts that agree, and with --identity it prints one line of the manifest's identity.
constexpr char kAgrees[] = ZEPRTL_SOURCE_DIR "/tests/tools/manifest_agrees.py";

// A VS_VERSIONINFO block with file version `major.minor.build.revision` and
// no strings: its three words, its key, padding, and the fixed part.
Bytes VersionBlock(uint16_t major, uint16_t minor, uint16_t build,
                   uint16_t revision) {
  // Layout traced: 3 header words (6 bytes), the 15-letter key and its terminator as UTF-16 (32
  // bytes), one padding word (2 bytes), so the fixed part starts at offset 40 and takes 13 dwords
  // (52 bytes), 92 in all.
  Bytes block;
  // Little-endian, low byte first; only the low 16 bits of `value` reach the block, since the cast
  // drops the rest.
  auto put16 = [&block](uint32_t value) {
    block.push_back(static_cast<uint8_t>(value & 0xFF));
    block.push_back(static_cast<uint8_t>(value >> 8));
  };
  // A dword as two little-endian halves, low half first, so the bytes come out as a Windows file
  // stores them.
  auto put32 = [&put16](uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  // 92 = 40 bytes up to the fixed part plus its 52.
  put16(92);  // the whole block
  put16(52);  // the fixed part
  put16(0);   // binary
  // Each ASCII letter widened to one UTF-16 unit.
  for (char c : std::string("VS_VERSION_INFO")) put16(static_cast<uint8_t>(c));
  put16(0);  // the key's terminator
  // Brings 38 bytes (6 + 32) to 40, so the fixed part starts on a 32-bit boundary.
  put16(0);  // padding to 32 bits
  // The fixed part's signature, at offset 40; the damaged case in
  // AFileWithoutASoundVersionNeedsOne flips this dword's low byte.
  put32(0xFEEF04BD);
  // The fixed part's structure version, 1.0.
  put32(0x00010000);
  // Major in the high half, minor in the low: (3, 1) gives 0x00030001.
  put32((static_cast<uint32_t>(major) << 16) | minor);
  // Build high, revision low: (4, 15) gives 0x0004000F, read back as 3.1.4.15.
  put32((static_cast<uint32_t>(build) << 16) | revision);
  // The other nine dwords of the 13: product version (two), flags mask, flags, OS, type, subtype
  // and date (two), all zero.
  for (int i = 0; i < 9; ++i) put32(0);  // product version, flags, ...
  return block;
}

// The product's script with a second class, whose description needs XML
// escaping and carries a non-ASCII letter (ANSI code page 1252), which
// names its type library, and which has a third ProgID that its class key
// does not name.
std::string TwoClassScript() {
  std::string script = ProductScript();
  // ZepTest.Alias carries no value of its own and only points at the second CLSID; the test
  // expects it in the manifest as a progid all the same.
  const std::string second =
      "\tZepTest.Second.1 = s 'Second <&\"> Kl\xE4sse'\r\n"
      "\t{\r\n\t\tCLSID = s '{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}'\r\n\t}\r\n"
      "\tZepTest.Alias\r\n"
      "\t{\r\n\t\tCLSID = s '{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}'\r\n\t}\r\n"
      "\tZepTest.Second = s 'Second'\r\n"
      "\t{\r\n\t\tCurVer = s 'ZepTest.Second.1'\r\n"
      "\t\tCLSID = s '{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}'\r\n\t}\r\n"
      "\tNoRemove CLSID\r\n\t{\r\n"
      "\t\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC} = s 'Second <&\"> "
      "Kl\xE4sse'\r\n\t\t{\r\n"
      "\t\t\tProgID = s 'ZepTest.Second.1'\r\n"
      "\t\t\tVersionIndependentProgID = s 'ZepTest.Second'\r\n"
      "\t\t\tTypeLib = s '{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}'\r\n"
      "\t\t\tInprocServer32 = s '%MODULE%'\r\n"
      "\t\t\t{\r\n\t\t\t\tval ThreadingModel = s 'both'\r\n\t\t\t}\r\n"
      "\t\t}\r\n\t}\r\n";
  // Inside the HKCR block, before its closing brace.
  script.insert(script.rfind('}'), second);
  // The insertion point is the script's last '}', so the product script's HKCR block must be its
  // final block.
  return script;
}

// The product's resources with a version block; the type library's bytes
// `typeLibrary` where given.
std::vector<resource_builder::Entry> MadeResources(
    const std::string& script, const Bytes& typeLibrary = Bytes()) {
  // With `true`, ServerResources pushes TYPELIB after REGISTRY, so it is the vector's last entry;
  // the script is never null here, so REGISTRY is always present.
  std::vector<resource_builder::Entry> entries =
      ServerResources(script.c_str(), true);
  // Relies on the TYPELIB entry being last; an empty `typeLibrary` keeps the product's compiled
  // library.
  if (!typeLibrary.empty()) entries.back().data = typeLibrary;
  entries.push_back({16, 1, 0x0409, VersionBlock(3, 1, 4, 15)});
  return entries;
}

// Shares the manifest helpers; every test here needs xmllint and python3 on PATH, or it is
// skipped.
class HarvestManifestTest : public HarvestTest {
 protected:
  // GTEST_SKIP inside SetUp returns from SetUp only, so derived fixtures check IsSkipped before
  // doing more.
  void SetUp() override {
    for (const char* program : {"xmllint", "python3"}) {
      if (!OnPath(program)) {
        GTEST_SKIP() << program << " is not installed (libxml2-utils, "
                     << "python3)";
      }
    }
  }

  // The manifest of `file`, checked well-formed by xmllint, in a file of
  // its own; "" after a test failure.
  std::string Manifest(const std::string& file,
                       std::vector<std::string> more = {}) {
    // The format options go first, so the command line is "harvest FILE --format manifest"
    // followed by the caller's options.
    more.insert(more.begin(), {"--format", "manifest"});
    const ToolResult manifest = Harvest(file, more);
    EXPECT_EQ(manifest.status, 0) << manifest.err;
    // Nothing is written when the harvest failed; the caller then gets "" instead of a path.
    if (manifest.status != 0) return "";
    // Every call overwrites this one file; tests that read assembly.manifest afterwards see the
    // output of the latest Manifest call.
    const std::string path = registry_.folder() + "/assembly.manifest";
    WriteFile(path, manifest.out);
    // With --noout xmllint prints nothing for a well-formed file and exits nonzero otherwise.
    const ToolResult lint =
        RunProgram(registry_.folder(), {"xmllint", "--noout", path});
    EXPECT_EQ(lint.status, 0) << lint.err << manifest.out;
    return lint.status == 0 ? path : "";
  }

  // What manifest_agrees.py says of the manifest and the .reg output of
  // `file`.
  ToolResult Agreement(const std::string& file,
                       const std::vector<std::string>& more = {}) {
    // `more` reaches only the manifest harvest; the .reg harvest below runs with no options.
    const std::string manifest = Manifest(file, more);
    const ToolResult reg = Harvest(file);
    EXPECT_EQ(reg.status, 0) << reg.err;
    const std::string regFile = registry_.folder() + "/harvested.reg";
    WriteFile(regFile, reg.out);
    // The manifest's path comes first, then the .reg file's.
    return RunProgram(registry_.folder(), {kAgrees, manifest, regFile});
  }

  // "type name version processorArchitecture file" of `manifest`.
  std::string Identity(const std::string& manifest) {
    // The script prints "type name version processorArchitecture file" on one line, spaces
    // between.
    const ToolResult identity =
        RunProgram(registry_.folder(), {kAgrees, "--identity", manifest});
    EXPECT_EQ(identity.status, 0) << identity.err;
    return identity.out;
  }
};

// ---------------------------------------------------------------------------
// The server library and the Windows DLLs
// ---------------------------------------------------------------------------

class HarvestManifestServerTest
    : public HarvestManifestTest,
      public ::testing::WithParamInterface<const char*> {
 protected:
  // Parameters: "so", "dll", "dll64" come from the build through ServerOf; "pe32plus" is built
  // here as a PE32+ file, and the identity test expects amd64 for it.
  void SetUp() override {
    HarvestManifestTest::SetUp();
    // The base skipped; building a file or calling ServerOf would be wasted work.
    if (IsSkipped()) return;
    const std::string param = GetParam();
    server_ = param == "pe32plus"
                  ? Server{"pe32plus",
                           MakeFile("ZEPRTL64.DLL",
                                    resource_builder::BuildPe(
                                        MadeResources(ProductScript()), true,
                                        nullptr)),
                           ""}
                  : ServerOf(param);
    // ServerOf leaves the path empty when the server was not built, and missingWhy says why.
    if (server_.path.empty()) GTEST_SKIP() << server_.missingWhy;
  }

  // Filled by SetUp before each test body runs.
  Server server_;
};

// The product has one class, one type library and one interface, so each server's manifest must
// agree on exactly those counts.
TEST_P(HarvestManifestServerTest, AgreesWithTheHarvestedRegistration) {
  const ToolResult agreed = Agreement(server_.path);
  EXPECT_EQ(agreed.status, 0) << agreed.err;
  EXPECT_EQ(agreed.out, "1 classes, 1 type libraries, 1 interfaces agree\n");
  // The same with the installer's module path, where the help folder is
  // empty, and with a ":" in the file's name, where a POSIX server's help
  // folder does not end.
  for (const char* path : {"[#ZEPRTL.DLL]", "/opt/Zep Apps/zep:1.dll"}) {
    // Names the module path in any failure of this iteration.
    SCOPED_TRACE(path);
    // Only the status is checked for these paths, not the counts.
    const ToolResult other = Agreement(server_.path, {"--module-path", path});
    EXPECT_EQ(other.status, 0) << other.err;
  }
  // harvest works on a registry of its own, so the default registry file must still not exist.
  EXPECT_FALSE(UsersRegistryTouched());
}

TEST_P(HarvestManifestServerTest, IdentityIsTheFilesMachineAndVersion) {
  const std::string param = GetParam();
  // The file name after the last '/'; with no '/' rfind gives npos and npos + 1 wraps to 0, the
  // whole path.
  const std::string name = server_.path.substr(server_.path.rfind('/') + 1);
  // The "so" server has the test build's own architecture: 8-byte pointers mean amd64, otherwise
  // x86.
  std::string architecture = sizeof(void*) == 8 ? "amd64" : "x86";
  // The 32-bit DLL is x86 whatever the host is.
  if (param == "dll") architecture = "x86";
  if (param == "dll64" || param == "pe32plus") architecture = "amd64";
  // The made file's version block is the test's own.
  const std::string version = param == "pe32plus" ? "3.1.4.15" : "1.0.99.209";
  EXPECT_EQ(Identity(Manifest(server_.path)),
            "win32 " + name.substr(0, name.rfind('.')) + ".Assembly " +
                version + " " + architecture + " " + name + "\n");
}

// Each parameter also names its test instance, e.g.
// Servers/HarvestManifestServerTest.IdentityIsTheFilesMachineAndVersion/dll64.
INSTANTIATE_TEST_SUITE_P(Servers, HarvestManifestServerTest,
                         ::testing::Values("so", "dll", "dll64", "pe32plus"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

// ---------------------------------------------------------------------------
// Files made here
// ---------------------------------------------------------------------------

TEST_F(HarvestManifestTest, ASecondClassIsASecondComClass) {
  // `false` builds a 32-bit PE, the same kind IdentityComesFromTheFileAndTheOptions expects to be
  // x86.
  const std::string file =
      MakeFile("two.dll", resource_builder::BuildPe(
                              MadeResources(TwoClassScript()), false, nullptr));
  const ToolResult agreed = Agreement(file);
  EXPECT_EQ(agreed.status, 0) << agreed.err;
  // The second class adds a class, while the type library and interface counts stay at one.
  EXPECT_EQ(agreed.out, "2 classes, 1 type libraries, 1 interfaces agree\n");
  // The parser read the escaped description back as registration wrote it.
  const std::string manifest =
      ReadFile(registry_.folder() + "/assembly.manifest");
  // The 1252 byte 0xE4 comes back as UTF-8 C3 A4, and <&"> as the entities &lt;&amp;&quot;&gt;.
  EXPECT_NE(manifest.find("description=\"Second &lt;&amp;&quot;&gt; "
                          "Kl\xC3\xA4sse\""),
            std::string::npos)
      << manifest;
  // The script wrote 'both'; the manifest spells it "Both". The product class has Apartment, so
  // this can only be the second class.
  EXPECT_NE(manifest.find("threadingModel=\"Both\""), std::string::npos);
  // Listed though neither class key names it as ProgID or VersionIndependentProgID.
  EXPECT_NE(manifest.find("<progid>ZepTest.Alias</progid>"), std::string::npos);
}

TEST_F(HarvestManifestTest, IdentityComesFromTheFileAndTheOptions) {
  // Without options the name is the file name less its extension plus ".Assembly", and the version
  // comes from the version block.
  const std::string pe = MakeFile(
      "server.dll", resource_builder::BuildPe(MadeResources(ProductScript()),
                                              false, nullptr));
  EXPECT_EQ(Identity(Manifest(pe)),
            "win32 server.Assembly 3.1.4.15 x86 server.dll\n");
  // The options replace name, version and file name, while the architecture still comes from the
  // file; 65535 is accepted as a version part.
  EXPECT_EQ(Identity(Manifest(
                pe, {"--assembly-name", "Ombrix.ZepRtl", "--assembly-version",
                     "9.8.65535.0", "--file-name", "ZEPRTL.DLL"})),
            "win32 Ombrix.ZepRtl 9.8.65535.0 x86 ZEPRTL.DLL\n");
  size_t offset = 0;
  // An ELF file whose resources, compiled by BuildRes, sit in a section named .zeprtl.rsrc; its
  // identity reads amd64 and the same version block.
  const std::string elf = MakeFile(
      "libserver.so",
      resource_builder::BuildElf(
          ".zeprtl.rsrc",
          resource_builder::BuildRes(MadeResources(ProductScript())), &offset));
  EXPECT_EQ(Identity(Manifest(elf)),
            "win32 libserver.Assembly 3.1.4.15 amd64 libserver.so\n");
}

// Flag values traced: RESTRICTED 1, CONTROL 2, HIDDEN 4, HASDISKIMAGE 8; 0x06 = 2 + 4, 0x09 = 1 +
// 8, 0x0C = 4 + 8, and 0x10 is none of them.
TEST_F(HarvestManifestTest, TypeLibraryFlagsAreNamed) {
  // LIBFLAGS are the 32-bit word at 0x1C of the compiled library.
  struct {
    // Written over the word's low byte only; its other three bytes stay as the compiled library
    // has them.
    uint8_t flags;
    const char* attribute;  // null: refused
  } const kCases[] = {
      {0x06, "flags=\"CONTROL,HIDDEN\""},
      {0x09, "flags=\"RESTRICTED,HASDISKIMAGE\""},
      {0x0C, "flags=\"HIDDEN,HASDISKIMAGE\""},
      {0x10, nullptr},  // registered as "10", hexadecimal
  };
  // Each case reads the library again, so a flag from an earlier case never carries over.
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Bytes library = FileBytes(ZEPRTL_TLB_FILE);
    library[0x1C] = c.flags;
    // Same file name every time: each case overwrites the last one's file.
    const std::string file =
        MakeFile("flags.dll",
                 resource_builder::BuildPe(
                     MadeResources(ProductScript(), library), false, nullptr));
    if (c.attribute == nullptr) {
      const ToolResult refused = Harvest(file, {"--format", "manifest"});
      // Status 1, a refusal of the file's content, where bad options give 2.
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find("1.0\\FLAGS as a manifest: it holds flags "
                                 "('10') that a manifest cannot name"),
                std::string::npos)
          << refused.err;
      // A refused file has no manifest to compare.
      continue;
    }
    // Agreement writes assembly.manifest, which the check below then searches for the flags
    // attribute.
    const ToolResult agreed = Agreement(file);
    EXPECT_EQ(agreed.status, 0) << agreed.err;
    EXPECT_NE(
        ReadFile(registry_.folder() + "/assembly.manifest").find(c.attribute),
        std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

constexpr char kClass[] =
    "HKEY_CLASSES_ROOT\\CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

// One script edit and the refusal it must produce.
struct RefusedCase {
  const char* name;
  // Only the first occurrence in the product's script is replaced.
  const char* from;  // replaced in the product's script
  const char* to;
  // A std::string, since several messages are built around kClass.
  std::string message;
};

// Each case breaks one thing a manifest cannot hold while the registration stays valid.
const RefusedCase kRefused[] = {
    {"another root", "HKCR\r\n{",
     "HKLM\r\n{\r\n\tSoftware\r\n\t{\r\n"
     "\t\tZep = s 'x'\r\n\t}\r\n}\r\nHKCR\r\n{",
     "cannot write HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep as a manifest: it lies "
     "outside HKEY_CLASSES_ROOT"},
    {"local server", "\t\t\tForceRemove 'Programmable'",
     "\t\t\tLocalServer32 = s 'zep.exe'",
     std::string("cannot write ") + kClass +
         "\\LocalServer32 as a manifest: it is an entry that a side-by-side "
         "manifest cannot express"},
    {"named value of the class", "\t\t\tProgID = s",
     "\t\t\tval AppID = s '{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'\r\n"
     "\t\t\tProgID = s",
     std::string("cannot write ") + kClass +
         " \"AppID\" as a manifest: it is a value that a side-by-side "
         "manifest cannot express"},
    {"another server file", "'%MODULE%'", "'C:\\other.dll'",
     std::string("cannot write ") + kClass +
         "\\InprocServer32 as a manifest: it names the server "
         "'C:\\other.dll', not this file"},
    {"unknown threading model", "'Apartment'", "'Single'",
     std::string("cannot write ") + kClass +
         "\\InprocServer32 \"ThreadingModel\" as a manifest: it names the "
         "threading model 'Single', which a manifest does not know"},
    {"threading model not text", "s 'Apartment'", "d 1",
     std::string("cannot write ") + kClass +
         "\\InprocServer32 \"ThreadingModel\" as a manifest: it is not text"},
    {"CurVer of another ProgID", "CurVer = s 'ZepProd.ZepProd.1'",
     "CLSID = s '{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'\r\n"
     "\t\tCurVer = s 'ZepProd.ZepProd.2'",
     "cannot write HKEY_CLASSES_ROOT\\ZepProd.ZepProd\\CurVer as a manifest: "
     "it names 'ZepProd.ZepProd.2', not the ProgID of its class "
     "('ZepProd.ZepProd.1')"},
    {"CurVer of no ProgID", "CurVer = s 'ZepProd.ZepProd.1'",
     "CurVer = s 'ZepProd.ZepProd.2'",
     "cannot write HKEY_CLASSES_ROOT\\ZepProd.ZepProd as a manifest: it is a "
     "ProgID of no class this file serves (none)"},
    {"ProgID of no class", "ZepProd.ZepProd = s 'ZepProd Class'",
     "Other.Prog = s 'x'\r\n\t{\r\n\t\tCLSID = s "
     "'{11111111-2222-3333-4444-555555555555}'\r\n\t}\r\n"
     "\tZepProd.ZepProd = s 'ZepProd Class'",
     "cannot write HKEY_CLASSES_ROOT\\Other.Prog as a manifest: it is a "
     "ProgID of no class this file serves "
     "({11111111-2222-3333-4444-555555555555})"},
    {"in-process handler", "\t\t\tInprocServer32 = s '%MODULE%'",
     "\t\t\tInprocHandler32 = s '%MODULE%'",
     std::string("cannot write ") + kClass +
         "\\InprocHandler32 as a manifest: it is an entry"},
    {"class without a server",
     "\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t\t{\r\n"
     "\t\t\t\tval ThreadingModel = s 'Apartment'\r\n\t\t\t}\r\n",
     "",
     std::string("cannot write ") + kClass +
         " as a manifest: it has no InprocServer32 naming this file"},
    {"help folder elsewhere", "NoRemove CLSID\r\n",
     "TypeLib\r\n\t{\r\n\t\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n"
     "\t\t{\r\n\t\t\t'2.0'\r\n\t\t\t{\r\n"
     "\t\t\t\tHELPDIR = s 'C:\\Help\\'\r\n"
     "\t\t\t\t'0'\r\n\t\t\t\t{\r\n\t\t\t\t\twin32 = s '%MODULE%'\r\n"
     "\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t}\r\n\tNoRemove CLSID\r\n",
     "cannot write HKEY_CLASSES_ROOT\\TypeLib\\"
     "{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\\2.0\\HELPDIR as a manifest: it "
     "names a help folder ('C:\\Help\\') other than the file's own"},
    {"type library of another file", "NoRemove CLSID\r\n",
     "TypeLib\r\n\t{\r\n\t\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n"
     "\t\t{\r\n\t\t\t'2.0'\r\n\t\t\t{\r\n"
     "\t\t\t\t'0'\r\n\t\t\t\t{\r\n\t\t\t\t\twin32 = s 'C:\\x.tlb'\r\n"
     "\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t}\r\n\tNoRemove CLSID\r\n",
     "cannot write HKEY_CLASSES_ROOT\\TypeLib\\"
     "{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\\2.0\\0\\win32 as a manifest: "
     "it names the type library file 'C:\\x.tlb', not this file"},
    {"a value of the root", "HKCR\r\n{\r\n",
     "HKCR\r\n{\r\n\tval Zep = s 'x'\r\n",
     "cannot write HKEY_CLASSES_ROOT \"Zep\" as a manifest: it is a value "
     "that a side-by-side manifest cannot express"},
    {"a class key that is no GUID", "NoRemove CLSID\r\n\t{\r\n",
     "NoRemove CLSID\r\n\t{\r\n\t\tZep = s 'x'\r\n",
     "cannot write HKEY_CLASSES_ROOT\\CLSID\\Zep as a manifest: it is not "
     "named by a braced GUID"},
};

// Every refusal must name the entry and its reason, and must write no manifest at all.
TEST_F(HarvestManifestTest, RefusesWhatAManifestCannotExpressByName) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    std::string script = ProductScript();
    const size_t at = script.find(c.from);
    // ASSERT ends the whole test: a `from` no longer in the product's script would make later
    // cases meaningless.
    ASSERT_NE(at, std::string::npos);
    script.replace(at, std::string(c.from).size(), c.to);
    const std::string file = MakeFile(
        "refused.dll",
        resource_builder::BuildPe(MadeResources(script), false, nullptr));
    const ToolResult refused = Harvest(file, {"--format", "manifest"});
    EXPECT_EQ(refused.status, 1);
    // No partial manifest reaches standard output.
    EXPECT_EQ(refused.out, "");
    // The tool prefixes every refusal with "zeprtl harvest: ".
    EXPECT_NE(refused.err.find("zeprtl harvest: " + c.message),
              std::string::npos)
        << refused.err;
    // The first line end is the message's last character, so the refusal is a single line.
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    // The registration itself succeeds: the .reg output carries it.
    EXPECT_EQ(Harvest(file).status, 0);
  }
}

// A help folder is the assembly's own only when it is the folder that
// holds the module path's file, its separator kept.
TEST_F(HarvestManifestTest, OnlyTheFilesOwnFolderIsItsHelpFolder) {
  // A TypeLib block whose HELPDIR is '%HELP%', filled per case from -D, goes in before the CLSID
  // block.
  std::string script = ProductScript();
  script.insert(
      script.find("\tNoRemove CLSID\r\n"),
      "\tTypeLib\r\n\t{\r\n\t\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n"
      "\t\t{\r\n\t\t\t'2.0'\r\n\t\t\t{\r\n"
      "\t\t\t\tHELPDIR = s '%HELP%'\r\n"
      "\t\t\t\t'0'\r\n\t\t\t\t{\r\n\t\t\t\t\twin32 = s '%MODULE%'\r\n"
      "\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t}\r\n");
  const std::string file = MakeFile(
      "help.dll",
      resource_builder::BuildPe(MadeResources(script), false, nullptr));
  // With module path /opt/zep/ZEPRTL.DLL only "/opt/zep/" matches: the folder, its trailing
  // separator kept.
  const struct {
    const char* folder;
    bool taken;
  } kCases[] = {
      {"/opt/zep/", true},
      {"/opt/", false},           // a folder above the file's
      {"/opt/zep/ZEPRT", false},  // a part of its name
      {"/opt/zep/ZEPRTL.DLL", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    // -D HELP=FOLDER sets what %HELP% becomes in the script.
    const ToolResult manifest = Harvest(
        file, {"--format", "manifest", "--module-path", "/opt/zep/ZEPRTL.DLL",
               "-D", std::string("HELP=") + c.folder});
    // 0 when the folder is taken, 1 when it is refused.
    EXPECT_EQ(manifest.status, c.taken ? 0 : 1) << manifest.err;
    if (c.taken) continue;
    // The refusal quotes the folder exactly as given.
    EXPECT_NE(manifest.err.find("2.0\\HELPDIR as a manifest: it names a help "
                                "folder ('" +
                                std::string(c.folder) + "')"),
              std::string::npos)
        << manifest.err;
  }
}

TEST_F(HarvestManifestTest, AFileWithoutASoundVersionNeedsOne) {
  Bytes damaged = VersionBlock(1, 2, 3, 4);
  // Offset 40 is the signature's low byte: 0xBD becomes 0xBC.
  damaged[40] ^= 1;  // the fixed part's signature
  // "cut short" keeps 60 of the 92 bytes, only 20 of the fixed part's 52; it is also cut from the
  // damaged copy.
  const struct {
    const char* name;
    Bytes block;  // empty: no version resource
    const char* says;
  } kCases[] = {
      {"none", Bytes(), " holds no version resource (VERSION 1)"},
      {"damaged", damaged, " has a damaged version resource (VERSION 1)"},
      {"cut short", Bytes(damaged.begin(), damaged.begin() + 60),
       " has a damaged version resource (VERSION 1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // ServerResources adds no version block, so a block appears only when the case gives one.
    std::vector<resource_builder::Entry> entries =
        ServerResources(ProductScript().c_str(), true);
    // Type 16, id 1: the "VERSION 1" the messages name.
    if (!c.block.empty()) entries.push_back({16, 1, 0x0409, c.block});
    const std::string file = MakeFile(
        "plain.dll", resource_builder::BuildPe(entries, false, nullptr));
    const ToolResult refused = Harvest(file, {"--format", "manifest"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(file + c.says +
                               "; give the assembly's version with "
                               "--assembly-version"),
              std::string::npos)
        << refused.err;
    // An explicit version lets the same file through in every case.
    EXPECT_EQ(
        Harvest(file, {"--format", "manifest", "--assembly-version", "1.2.3.4"})
            .status,
        0);
  }
}

TEST_F(HarvestManifestTest, UsageErrors) {
  // Every case is a usage error (status 2): options without the manifest format, names with
  // blanks, quotes or nothing, versions that are not four parts of 0..65535, file names with a
  // folder or drive, and an assembly name equal to the file's name without extension.
  const std::vector<std::vector<std::string>> kCases = {
      {"--assembly-name", "Zep"},  // without --format manifest
      {"--format", "wix", "--file-name", "Z.DLL"},
      {"--format", "manifest", "--assembly-name", "a b"},
      {"--format", "manifest", "--assembly-name", "a\"b"},
      {"--format", "manifest", "--assembly-name", ""},
      {"--format", "manifest", "--assembly-version", "1.2.3"},
      {"--format", "manifest", "--assembly-version", "1.2.3.65536"},
      {"--format", "manifest", "--assembly-version", "1.2.3.x"},
      {"--format", "manifest", "--assembly-version", "1.2.3.4.5"},
      {"--format", "manifest", "--file-name", "bin/ZEPRTL.DLL"},
      {"--format", "manifest", "--file-name", "C:ZEPRTL.DLL"},
      // Windows would take the DLL itself for the assembly.
      {"--format", "manifest", "--file-name", "ZEPRTL.DLL", "--assembly-name",
       "zeprtl"},
  };
  for (const std::vector<std::string>& args : kCases) {
    // The last argument tells the cases apart.
    SCOPED_TRACE(args.back());
    // The server library is a sound file, so only the options can fail.
    const ToolResult result = Harvest(ZEPRTL_TEST_LIBRARY, args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // The defaults made from a file's name are checked as the options are.
  const struct {
    const char* file;
    const char* says;
    std::vector<std::string> fix;
  } kNames[] = {
      {"my zep.dll",
       "(my zep.Assembly): give --assembly-name",
       {"--assembly-name", "My.Zep"}},
      {"zep:1.dll",
       "(zep:1.dll): give --file-name",
       {"--file-name", "zep1.dll"}},
      // Its path is no manifest's text either: the entries name another.
      {"zep\x01.dll",
       "control character (zep\x01.dll): give --file-name",
       {"--file-name", "zep1.dll", "--module-path", "/opt/zep1.dll"}},
  };
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.file);
    const std::string file = registry_.folder() + "/" + c.file;
    // A copy of the server library under the case's name in the test folder.
    ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, file));
    const ToolResult refused = Harvest(file, {"--format", "manifest"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    std::vector<std::string> fixed = {"--format", "manifest"};
    fixed.insert(fixed.end(), c.fix.begin(), c.fix.end());
    // The options in `fix` alone turn the refusal into success.
    EXPECT_EQ(Harvest(file, fixed).status, 0);
  }
  // None of the usage errors may create the default registry file.
  EXPECT_FALSE(UsersRegistryTouched());
}

}  // namespace
