// Reading type libraries built by widl: the product's library, from its file
// and from the server library's resource, with exactly its documented
// contents; the test library's functions; the OLE Automation library the
// platform carries; sharing of loaded libraries, and loads of files changed
// since.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/automation/calc_object.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultCount;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultFileLoad;
using zeprtl::kernel::kFaultResourceFind;
using zeprtl::kernel::kFaultResourceLoad;

namespace {

// Identifiers the product library is checked against: the library's own, its coclass's and its
// dispatch interface's, each found through GetLibAttr or GetTypeInfoOfGuid below.
const GUID kProductLibid = {0x2B8F6D13,
                            0x3D5B,
                            0x4F68,
                            {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
const CLSID kZepProdClsid = {0x7C4E2A91,
                             0x3D5B,
                             0x4F68,
                             {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
const IID kZepProdIid = {0x7C4E2A90,
                         0x3D5B,
                         0x4F68,
                         {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
// The identifier expected of the library that IDispatch, the product interface's base, is imported
// from.
const GUID kStdOleLibid = {0x00020430,
                           0x0000,
                           0x0000,
                           {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Joins the name and doc string of `info` (or of `member`, where MEMBERID_NIL means the type
// itself) as "name|doc", so one comparison checks both; a type or member with no doc string gives
// "Name|". Both strings are freed once copied.
std::u16string Doc(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
  BSTR name = nullptr, doc = nullptr;
  EXPECT_EQ(info->GetDocumentation(member, &name, &doc, nullptr, nullptr),
            S_OK);
  const std::u16string out = Text(name) + u"|" + Text(doc);
  SysFreeString(name);
  SysFreeString(doc);
  return out;
}

// The functions the bases of `info` contribute, walked by GetRefTypeInfo.
int InheritedFunctions(ITypeInfo* info) {
  // Counting starts at the first base (impl type 0), not at `info` itself. It then adds each
  // level's cFuncs while following impl type 0 upward. For IZepProd: IDispatch's 4 plus IUnknown's
  // 3 gives 7.
  int total = 0;
  HREFTYPE href;
  Ref<ITypeInfo> level;
  // With no base, or one that cannot be resolved, the result is 0.
  if (FAILED(info->GetRefTypeOfImplType(0, &href)) ||
      FAILED(info->GetRefTypeInfo(href, level.Out()))) {
    return 0;
  }
  while (level.get() != nullptr) {
    TYPEATTR* a = nullptr;
    EXPECT_EQ(level->GetTypeAttr(&a), S_OK);
    total += a->cFuncs;
    // Only a level that has impl types has a further base to follow; IUnknown has none, which ends
    // the walk.
    const bool more = a->cImplTypes > 0;
    level->ReleaseTypeAttr(a);
    Ref<ITypeInfo> next;
    // If the reference cannot be read, `next` stays null and the loop stops after this level.
    if (more && SUCCEEDED(level->GetRefTypeOfImplType(0, &href))) {
      EXPECT_EQ(level->GetRefTypeInfo(href, next.Out()), S_OK);
    }
    // The next level is handed to `level` by hand. `raw` gets an extra reference before `level`
    // drops the current one. That reference is then stored through Out(), while `next` gives up
    // its own when the iteration ends.
    ITypeInfo* raw = next.get();
    if (raw != nullptr) raw->AddRef();
    level.Reset();
    *level.Out() = raw;
  }
  return total;
}

// Checks every documented fact of the product's type library.
void ExpectProductLibrary(ITypeLib* library) {
  // ASSERT in a void helper returns only from the helper. The calling test goes on, but the
  // failure is still recorded.
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->guid, kProductLibid);
  EXPECT_EQ(lib->wMajorVerNum, 1);
  EXPECT_EQ(lib->wMinorVerNum, 0);
  EXPECT_EQ(lib->lcid, 0x0409u);
  EXPECT_EQ(lib->syskind, SYS_WIN32);
  EXPECT_EQ(lib->wLibFlags, 0);
  library->ReleaseTLibAttr(lib);
  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  // `context` is preset to 99, so the expected 0 proves GetDocumentation wrote it.
  DWORD context = 99;
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, &context, &helpFile),
            S_OK);
  EXPECT_EQ(Text(name), u"ZEPRTLLib");
  EXPECT_EQ(Text(doc), u"ZepRtl 1.0 Type Library");
  // No help file is given, so nothing is returned that would need freeing.
  EXPECT_EQ(helpFile, nullptr);
  EXPECT_EQ(context, 0u);
  SysFreeString(name);
  SysFreeString(doc);

  // Two types: the coclass, then the interface.
  ASSERT_EQ(library->GetTypeInfoCount(), 2u);
  TYPEKIND kind;
  ASSERT_EQ(library->GetTypeInfoType(0, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_COCLASS);
  ASSERT_EQ(library->GetTypeInfoType(1, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_DISPATCH);
  // Index 2 is one past the two types.
  EXPECT_EQ(library->GetTypeInfoType(2, &kind), TYPE_E_ELEMENTNOTFOUND);

  Ref<ITypeInfo> coclass;
  ASSERT_EQ(library->GetTypeInfoOfGuid(kZepProdClsid, coclass.Out()), S_OK);
  TYPEATTR* a = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->typekind, TKIND_COCLASS);
  // The coclass carries FCANCREATE and no other flag.
  EXPECT_EQ(a->wTypeFlags, TYPEFLAG_FCANCREATE);
  EXPECT_EQ(a->wMajorVerNum, 0);
  EXPECT_EQ(a->wMinorVerNum, 0);
  EXPECT_EQ(a->cImplTypes, 1);
  coclass->ReleaseTypeAttr(a);
  EXPECT_EQ(Doc(coclass.get()), u"ZepProd|ZepProd Class");
  INT implFlags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
  EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE href;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &href), S_OK);
  Ref<ITypeInfo> defaultInterface;
  // The coclass's single impl type, flagged as its default, is resolved here and compared below
  // with the interface found by IID.
  ASSERT_EQ(coclass->GetRefTypeInfo(href, defaultInterface.Out()), S_OK);

  Ref<ITypeInfo> zepProd;
  ASSERT_EQ(library->GetTypeInfoOfGuid(kZepProdIid, zepProd.Out()), S_OK);
  // Pointer identity: both routes must give the same ITypeInfo object, not merely equal contents.
  EXPECT_EQ(defaultInterface.get(), zepProd.get());
  ASSERT_EQ(zepProd->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->typekind, TKIND_DISPATCH);
  EXPECT_EQ(a->wTypeFlags, 0x1140);
  // Through IDispatch: the 7 inherited functions, a table of 7 slots.
  EXPECT_EQ(a->cFuncs, 7);
  // Seven pointer-sized slots: 56 bytes in a 64-bit process, 28 in a 32-bit one.
  EXPECT_EQ(a->cbSizeVft, 7 * sizeof(void*));
  EXPECT_EQ(a->cVars, 0);
  EXPECT_EQ(a->cImplTypes, 1);
  EXPECT_EQ(a->wMajorVerNum, 0);
  zepProd->ReleaseTypeAttr(a);
  EXPECT_EQ(Doc(zepProd.get()), u"IZepProd|IZepProd Interface");
  // Walking IDispatch and then IUnknown must add up to the same 7 as cFuncs.
  EXPECT_EQ(InheritedFunctions(zepProd.get()), 7);

  // Its base is IDispatch, from the imported OLE Automation library.
  ASSERT_EQ(zepProd->GetRefTypeOfImplType(0, &href), S_OK);
  Ref<ITypeInfo> base;
  ASSERT_EQ(zepProd->GetRefTypeInfo(href, base.Out()), S_OK);
  ASSERT_EQ(base->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->guid, IID_IDispatch);
  base->ReleaseTypeAttr(a);
  Ref<ITypeLib> imported;
  ASSERT_EQ(base->GetContainingTypeLib(imported.Out(), nullptr), S_OK);
  ASSERT_EQ(imported->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->guid, kStdOleLibid);
  EXPECT_EQ(lib->wMajorVerNum, 2);
  EXPECT_EQ(lib->wMinorVerNum, 0);
  imported->ReleaseTLibAttr(lib);

  // The interface view: a table of 7 slots of this process's pointers.
  HREFTYPE partner;
  // Impl type index -1 asks a dual's dispatch view for its partner, the TKIND_INTERFACE view of
  // the same IID.
  ASSERT_EQ(zepProd->GetRefTypeOfImplType(static_cast<UINT>(-1), &partner),
            S_OK);
  Ref<ITypeInfo> interfaceView;
  ASSERT_EQ(zepProd->GetRefTypeInfo(partner, interfaceView.Out()), S_OK);
  ASSERT_EQ(interfaceView->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->typekind, TKIND_INTERFACE);
  // The interface view has the same 7-slot table, because IZepProd adds no functions of its own to
  // the table.
  EXPECT_EQ(a->cbSizeVft, 7 * sizeof(void*));
  EXPECT_EQ(a->guid, kZepProdIid);
  interfaceView->ReleaseTypeAttr(a);
  // The interface view's chain of bases reaches the same 7 inherited functions.
  EXPECT_EQ(InheritedFunctions(interfaceView.get()), 7);
}

// The same full check runs on three sources of the library: the .tlb file, the server library's
// resource and a cross-built DLL.
TEST(TypeLibTest, ProductLibraryFromItsFile) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_PRODUCT_TLB, library.Out()), S_OK);
  ExpectProductLibrary(library.get());
}

TEST(TypeLibTest, ProductLibraryFromTheServerLibrarysResource) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_TEST_LIBRARY, library.Out()), S_OK);
  ExpectProductLibrary(library.get());
}

TEST(TypeLibTest, ProductLibraryFromAWindowsDll) {
  // An empty path means the build produced no DLL, so the test is skipped rather than failed.
  if (std::string(ZEPRTL_TEST_PE_DLL).empty()) {
    GTEST_SKIP() << "no mingw-w64 cross toolchain: no test DLL";
  }
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_TEST_PE_DLL, library.Out()), S_OK);
  ExpectProductLibrary(library.get());
}

// A char* path and a std::string of the same path must yield one shared object.
TEST(TypeLibTest, LoadedLibrariesAreSharedPerPathWhileReferenced) {
  Ref<ITypeLib> first, second;
  ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, first.Out()), S_OK);
  ASSERT_EQ(LoadFile(std::string(ZEPRTL_CALC_TLB), second.Out()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  Ref<ITypeInfo> info;
  // A type info is kept while both library references are dropped, to show that it alone keeps the
  // library alive.
  ASSERT_EQ(first->GetTypeInfo(1, info.Out()), S_OK);
  first.Reset();
  second.Reset();
  // The type information keeps its library alive.
  Ref<ITypeLib> owner;
  // `index` is preset to 9, so reading back 1 proves it was written.
  UINT index = 9;
  ASSERT_EQ(info->GetContainingTypeLib(owner.Out(), &index), S_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(owner->GetTypeInfoCount(), 2u);
}

// The identifier of the library loaded from `path`; GUID_NULL when it fails.
GUID LibraryId(const std::string& path) {
  // A failed load and a failed GetLibAttr both give GUID_NULL, so callers check against it. The
  // library reference is released on return.
  Ref<ITypeLib> library;
  TLIBATTR* attributes = nullptr;
  if (LoadFile(path, library.Out()) != S_OK ||
      library->GetLibAttr(&attributes) != S_OK) {
    return GUID_NULL;
  }
  const GUID id = attributes->guid;
  library->ReleaseTLibAttr(attributes);
  return id;
}

// A library file changed after it was loaded is read again, whether the
// old library is still held or was released (and kept for the next load),
// and whether the file was rewritten in place or replaced by another.
TEST(TypeLibTest, AFileChangedSinceItWasLoadedIsLoadedAgain) {
  // TempRegistry is used here only for its scratch folder.
  TempRegistry folder;
  const std::string path = folder.folder() + "/lib.tlb";
  const std::string other = folder.folder() + "/other.tlb";
  ASSERT_TRUE(CopyFile(ZEPRTL_CALC_TLB, path));
  const GUID calc = LibraryId(path);
  ASSERT_TRUE(CopyFile(ZEPRTL_PRODUCT_TLB, other));
  const GUID product = LibraryId(other);
  // Two distinct, non-null identifiers are required, so a stale library would show as the wrong
  // one.
  ASSERT_NE(calc, GUID_NULL);
  ASSERT_NE(product, GUID_NULL);
  ASSERT_NE(calc, product);
  // Four rounds: each combination of keeping or releasing the old library, and of overwriting the
  // file or renaming another over it.
  for (bool held : {false, true}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << (held ? "held" : "released") << ", "
                                      << (inPlace ? "rewritten" : "replaced"));
      // Each round first restores the calc library, because the previous round left the product
      // library at `path`.
      ASSERT_TRUE(CopyFile(ZEPRTL_CALC_TLB, path));
      Ref<ITypeLib> old;
      ASSERT_EQ(LoadFile(path, old.Out()), S_OK);
      // In the "released" rounds only the platform's own record of the library remains; the load
      // through LibraryId still must see calc.
      if (!held) old.Reset();
      EXPECT_EQ(LibraryId(path), calc);
      if (inPlace) {
        ASSERT_TRUE(CopyFile(ZEPRTL_PRODUCT_TLB, path));
      } else {
        // Replacement writes a separate file and renames it over `path`, so the path names a new
        // file rather than changed bytes.
        ASSERT_TRUE(CopyFile(ZEPRTL_PRODUCT_TLB, other));
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      }
      // In every combination, the load after the change must return the product library's
      // identifier.
      EXPECT_EQ(LibraryId(path), product);
    }
  }
}

// A module whose library was loaded before still has to be opened and its
// resource found and loaded: when one of these fails, so does the load.
TEST(TypeLibTest, AModuleThatCannotBeReadFailsItsLoadAfterEarlierLoads) {
  // The three steps of reading a library from a module: loading the file, finding the resource and
  // loading it.
  const FaultCategory kSteps[] = {kFaultFileLoad, kFaultResourceFind,
                                  kFaultResourceLoad};
  // This first load makes the module's library known to the platform before any fault is injected.
  const GUID id = LibraryId(ZEPRTL_TEST_LIBRARY);
  ASSERT_NE(id, GUID_NULL);
  for (FaultCategory step : kSteps) {
    SCOPED_TRACE(step);
    // Arms a fault on this step; FaultCount below confirms exactly one failure was injected.
    FaultArm(step, 0, 1, ERROR_ACCESS_DENIED);
    Ref<ITypeLib> library;
    EXPECT_EQ(LoadFile(ZEPRTL_TEST_LIBRARY, library.Out()),
              TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(FaultCount(step), 1);
    // Faults are cleared before the next load, so LibraryId runs without them.
    FaultReset();
    EXPECT_EQ(library.get(), nullptr);
    // A failed load leaves nothing broken behind: the next normal load gives the same library.
    EXPECT_EQ(LibraryId(ZEPRTL_TEST_LIBRARY), id);
  }
}

// The platform keeps a reference on recently loaded libraries and gives it
// up when the file's newer version is loaded, or when enough other files
// have been loaded since: the caller's last release then frees the library.
TEST(TypeLibTest, AKeptLibraryIsFreedOnceItsFileIsLoadedAnew) {
  TempRegistry folder;
  const std::string path = folder.folder() + "/lib.tlb";
  for (bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "pushed out by other files");
    ASSERT_TRUE(CopyFile(ZEPRTL_CALC_TLB, path));
    // A raw pointer rather than Ref, so the reference counts can be read from AddRef and Release
    // directly.
    ITypeLib* old = nullptr;
    ASSERT_EQ(LoadFile(path, &old), S_OK);
    // Its count with the caller's reference and the platform's.
    EXPECT_EQ(old->AddRef(), 3u);
    EXPECT_EQ(old->Release(), 2u);
    if (changed) {
      ASSERT_TRUE(CopyFile(ZEPRTL_PRODUCT_TLB, path));
      // Loading the file's new contents should make the platform give up its reference on the old
      // library.
      EXPECT_NE(LibraryId(path), GUID_NULL);
    } else {
      // Sixteen other files are loaded in place of a change. The test relies on that many being
      // enough to push the old library out.
      for (int i = 0; i < 16; ++i) {
        const std::string copy = folder.folder() + "/copy" + std::to_string(i);
        ASSERT_TRUE(CopyFile(ZEPRTL_CALC_TLB, copy));
        EXPECT_NE(LibraryId(copy), GUID_NULL);
      }
    }
    // Only the caller's reference is left, so this release frees the library.
    EXPECT_EQ(old->Release(), 0u);
  }
}

// Threads loading and releasing the same library: each load succeeds, and
// while one thread holds it, every load gives that same library.
TEST(TypeLibTest, ConcurrentLoadsShareOneLibrary) {
  // Holding the library keeps it loaded, so every thread's load must return this very pointer.
  Ref<ITypeLib> held;
  ASSERT_EQ(LoadFile(ZEPRTL_PRODUCT_TLB, held.Out()), S_OK);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t, shared = held.get()] {
      for (int i = 0; i < 200; ++i) {
        Ref<ITypeLib> a, b;
        // Threads and iterations alternate between two other libraries, so loads of different
        // files interleave with loads of the shared one.
        const char* other =
            (i + t) % 2 == 0 ? ZEPRTL_CALC_TLB : ZEPRTL_STDOLE2_TLB;
        // Any failed load, or a different pointer, is counted atomically and checked once all
        // threads have joined.
        if (LoadFile(ZEPRTL_PRODUCT_TLB, a.Out()) != S_OK ||
            a.get() != shared || LoadFile(other, b.Out()) != S_OK) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(TypeLibTest, TheOleAutomationLibraryIsBuiltIn) {
  Ref<ITypeLib> builtIn, file;
  // Loading by the name StdOle2.tlb gives the platform's built-in library, a separate object from
  // the same file loaded from disk.
  ASSERT_EQ(LoadTypeLib(u"StdOle2.tlb", builtIn.Out()), S_OK);
  ASSERT_EQ(LoadFile(ZEPRTL_STDOLE2_TLB, file.Out()), S_OK);
  EXPECT_NE(builtIn.get(), file.get());
  ASSERT_EQ(builtIn->GetTypeInfoCount(), file->GetTypeInfoCount());
  for (UINT i = 0; i < file->GetTypeInfoCount(); ++i) {
    Ref<ITypeInfo> a, b;
    ASSERT_EQ(builtIn->GetTypeInfo(i, a.Out()), S_OK);
    ASSERT_EQ(file->GetTypeInfo(i, b.Out()), S_OK);
    // The two copies are compared type by type, by name and doc string.
    EXPECT_EQ(Doc(a.get()), Doc(b.get()));
  }
  Ref<ITypeInfo> dispatch;
  ASSERT_EQ(builtIn->GetTypeInfoOfGuid(IID_IDispatch, dispatch.Out()), S_OK);
  // IDispatch's only base, IUnknown, contributes 3 functions.
  EXPECT_EQ(InheritedFunctions(dispatch.get()), 3);
}

TEST(TypeLibTest, FunctionsOfTheDualInterfaceInBothViews) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, library.Out()), S_OK);
  Ref<ITypeInfo> dispatchView;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_ICalc, dispatchView.Out()), S_OK);
  HREFTYPE partner;
  // Index -1 again gives the dual's interface view, whose own functions start at index 0.
  ASSERT_EQ(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &partner),
            S_OK);
  Ref<ITypeInfo> interfaceView;
  ASSERT_EQ(dispatchView->GetRefTypeInfo(partner, interfaceView.Out()), S_OK);

  // Add(long a, long b, [out, retval] long* sum): slot 7 of the table.
  FUNCDESC* f = nullptr;
  ASSERT_EQ(interfaceView->GetFuncDesc(0, &f), S_OK);
  EXPECT_EQ(f->memid, 1);
  EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
  EXPECT_EQ(f->invkind, INVOKE_FUNC);
  EXPECT_EQ(f->callconv, CC_STDCALL);
  // Slot 7 follows the 7 inherited slots: 56 bytes in a 64-bit process.
  EXPECT_EQ(f->oVft, static_cast<SHORT>(7 * sizeof(void*)));
  ASSERT_EQ(f->cParams, 3);
  EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_I4);
  // The third parameter is the long* marked out and retval.
  EXPECT_EQ(f->lprgelemdescParam[2].tdesc.vt, VT_PTR);
  EXPECT_EQ(f->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_I4);
  EXPECT_EQ(f->lprgelemdescParam[2].paramdesc.wParamFlags,
            PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  interfaceView->ReleaseFuncDesc(f);

  // Through IDispatch the retval is the result and the HRESULT is hidden;
  // the inherited functions come first.
  ASSERT_EQ(dispatchView->GetFuncDesc(7, &f), S_OK);
  EXPECT_EQ(f->memid, 1);
  EXPECT_EQ(f->funckind, FUNC_DISPATCH);
  EXPECT_EQ(f->cParams, 2);
  EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_I4);
  dispatchView->ReleaseFuncDesc(f);

  BSTR names[8] = {};
  UINT count = 0;
  // GetNames by memid returns the function's name followed by its three parameter names, four in
  // all.
  ASSERT_EQ(interfaceView->GetNames(1, names, 8, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(Text(names[0]), u"Add");
  EXPECT_EQ(Text(names[3]), u"sum");
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  EXPECT_EQ(Doc(dispatchView.get(), 1), u"Add|a + b");
  // An unknown memid and an index past the last function both give TYPE_E_ELEMENTNOTFOUND.
  EXPECT_EQ(dispatchView->GetNames(4242, names, 8, &count),
            TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(dispatchView->GetFuncDesc(99, &f), TYPE_E_ELEMENTNOTFOUND);

  ITypeInfo* infos[2] = {};
  MEMBERID members[2] = {};
  // `hits` goes in as the capacity of the arrays and comes back as the number found.
  USHORT hits = 2;
  OLECHAR add[] = u"add";
  // The lower-case "add" finds Add, so FindName ignores case. It returns the dispatch view with a
  // reference, released below.
  ASSERT_EQ(library->FindName(add, 0, infos, members, &hits), S_OK);
  ASSERT_EQ(hits, 1);
  EXPECT_EQ(infos[0], dispatchView.get());
  EXPECT_EQ(members[0], 1);
  infos[0]->Release();

  BOOL found = FALSE;
  OLECHAR swap[] = u"SWAP";
  // The upper-case spelling is still reported as found.
  ASSERT_EQ(library->IsName(swap, 0, &found), S_OK);
  EXPECT_TRUE(found);
}

// The dispatch view of a dual lists the functions of IUnknown and IDispatch
// before its own, as they stand in the OLE Automation library.
TEST(TypeLibTest, DispatchViewOfADualListsTheInheritedFunctions) {
  // The expected memid, parameter count and result type of each inherited function, in table
  // order.
  struct Inherited {
    const char16_t* name;
    MEMBERID memid;
    SHORT params;
    VARTYPE result;
  };
  constexpr Inherited kInherited[] = {
      {u"QueryInterface", 0x60000000, 2, VT_VOID},
      {u"AddRef", 0x60000001, 0, VT_UI4},
      {u"Release", 0x60000002, 0, VT_UI4},
      {u"GetTypeInfoCount", 0x60010000, 1, VT_VOID},
      {u"GetTypeInfo", 0x60010001, 3, VT_VOID},
      {u"GetIDsOfNames", 0x60010002, 5, VT_VOID},
      {u"Invoke", 0x60010003, 8, VT_VOID},
  };
  Ref<ITypeLib> product, calc;
  ASSERT_EQ(LoadFile(ZEPRTL_PRODUCT_TLB, product.Out()), S_OK);
  ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, calc.Out()), S_OK);
  Ref<ITypeInfo> zepProd, iCalc;
  ASSERT_EQ(product->GetTypeInfoOfGuid(kZepProdIid, zepProd.Out()), S_OK);
  ASSERT_EQ(calc->GetTypeInfoOfGuid(IID_ICalc, iCalc.Out()), S_OK);
  // The same list is checked in both libraries' dispatch views.
  for (ITypeInfo* view : {zepProd.get(), iCalc.get()}) {
    for (size_t i = 0; i < std::size(kInherited); ++i) {
      const Inherited& expected = kInherited[i];
      SCOPED_TRACE(i);
      FUNCDESC* f = nullptr;
      ASSERT_EQ(view->GetFuncDesc(static_cast<UINT>(i), &f), S_OK);
      EXPECT_EQ(f->memid, expected.memid);
      EXPECT_EQ(f->funckind, FUNC_DISPATCH);
      EXPECT_EQ(f->invkind, INVOKE_FUNC);
      EXPECT_EQ(f->cParams, expected.params);
      // The i-th inherited function occupies the i-th pointer-sized slot.
      EXPECT_EQ(f->oVft, static_cast<SHORT>(i * sizeof(void*)));
      EXPECT_EQ(f->elemdescFunc.tdesc.vt, expected.result);
      view->ReleaseFuncDesc(f);

      BSTR names[10] = {};
      UINT count = 0;
      ASSERT_EQ(view->GetNames(expected.memid, names, 10, &count), S_OK);
      // The names are the function's followed by one per parameter, so QueryInterface gives 3.
      ASSERT_EQ(count, static_cast<UINT>(expected.params) + 1);
      EXPECT_EQ(Text(names[0]), expected.name);
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);

      // GetIDsOfNames takes non-const names, so each name is copied into a zeroed, writable
      // buffer. The longest, GetTypeInfoCount, takes 16 of the 32 units and keeps its terminator.
      OLECHAR name[32] = {};
      std::char_traits<char16_t>::copy(
          name, expected.name,
          std::char_traits<char16_t>::length(expected.name));
      LPOLESTR wanted[] = {name};
      MEMBERID id = 0;
      ASSERT_EQ(view->GetIDsOfNames(wanted, 1, &id), S_OK);
      EXPECT_EQ(id, expected.memid);
      // Inherited functions carry no doc string.
      EXPECT_EQ(Doc(view, expected.memid),
                std::u16string(expected.name) + u"|");
    }
  }

  // A type that an inherited function refers to is found through the dispatch
  // view: Invoke's fifth parameter points to the DISPPARAMS record of the OLE
  // Automation library, not to whatever type of this library has the same
  // reference.
  Ref<ITypeLib> builtIn;
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", builtIn.Out()), S_OK);
  Ref<ITypeInfo> dispatch;
  ASSERT_EQ(builtIn->GetTypeInfoOfGuid(IID_IDispatch, dispatch.Out()), S_OK);
  std::u16string recordNames[2];
  ITypeInfo* const views[2] = {iCalc.get(), dispatch.get()};
  // Invoke is index 6 in a dual's dispatch view (after IUnknown's 3 functions and 3 of
  // IDispatch's) and index 3 among IDispatch's own functions.
  const UINT invokeIndex[2] = {6, 3};
  for (int v = 0; v < 2; ++v) {
    FUNCDESC* invoke = nullptr;
    ASSERT_EQ(views[v]->GetFuncDesc(invokeIndex[v], &invoke), S_OK);
    // Invoke's fifth parameter, DISPPARAMS*, is a pointer to a user-defined type.
    const TYPEDESC& dispParams = invoke->lprgelemdescParam[4].tdesc;
    ASSERT_EQ(dispParams.vt, VT_PTR);
    ASSERT_EQ(dispParams.lptdesc->vt, VT_USERDEFINED);
    Ref<ITypeInfo> found;
    EXPECT_EQ(
        views[v]->GetRefTypeInfo(dispParams.lptdesc->hreftype, found.Out()),
        S_OK);
    views[v]->ReleaseFuncDesc(invoke);
    // The failed EXPECT has already been recorded; returning avoids dereferencing a null type
    // info.
    if (found.get() == nullptr) return;
    recordNames[v] = Doc(found.get());
    // v == 1 is IDispatch itself, taken from the built-in library, so only the calc view's record
    // needs its owner checked.
    if (v == 1) continue;
    Ref<ITypeLib> owner;
    ASSERT_EQ(found->GetContainingTypeLib(owner.Out(), nullptr), S_OK);
    EXPECT_EQ(owner.get(), builtIn.get());
  }
  // Both routes must name the same record.
  EXPECT_EQ(recordNames[0], recordNames[1]);
  EXPECT_NE(recordNames[0].find(u"DISPPARAMS"), std::u16string::npos);

  // The interface view keeps only the type's own functions.
  HREFTYPE partner;
  ASSERT_EQ(iCalc->GetRefTypeOfImplType(static_cast<UINT>(-1), &partner), S_OK);
  Ref<ITypeInfo> interfaceView;
  ASSERT_EQ(iCalc->GetRefTypeInfo(partner, interfaceView.Out()), S_OK);
  TYPEATTR* dispatchAttr = nullptr;
  TYPEATTR* interfaceAttr = nullptr;
  ASSERT_EQ(iCalc->GetTypeAttr(&dispatchAttr), S_OK);
  ASSERT_EQ(interfaceView->GetTypeAttr(&interfaceAttr), S_OK);
  // The dispatch view lists the 7 inherited functions on top of the interface view's own.
  EXPECT_EQ(dispatchAttr->cFuncs, interfaceAttr->cFuncs + 7);
  // The dispatch view's table stays at IDispatch's 7 slots, however many functions it lists.
  EXPECT_EQ(dispatchAttr->cbSizeVft, 7 * sizeof(void*));
  iCalc->ReleaseTypeAttr(dispatchAttr);
  interfaceView->ReleaseTypeAttr(interfaceAttr);
}

// A library described for 64-bit, loaded and called in this process, whatever its width.
TEST(TypeLibTest, SixtyFourBitLibraryCallsTheSameSlots) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_CALC64_TLB, library.Out()), S_OK);
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->syskind, SYS_WIN64);
  library->ReleaseTLibAttr(lib);
  Ref<ITypeInfo> info;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_ICalc, info.Out()), S_OK);
  FUNCDESC* f = nullptr;
  // Index 19 is 7 inherited plus 12; its oVft is 19 pointers, the same rule as for the 32-bit
  // library.
  ASSERT_EQ(info->GetFuncDesc(7 + 12, &f), S_OK);  // Reset, slot 19
  EXPECT_EQ(f->oVft, static_cast<SHORT>(19 * sizeof(void*)));
  info->ReleaseFuncDesc(f);

  auto* calc = new CalcObject(info.get());
  VARIANT args[2];
  DISPPARAMS params = LongArguments(args, 2, 1);
  Var result;
  // Member 1 (Add, as checked above) is invoked through this library's description, and 3 is
  // expected as the result.
  EXPECT_EQ(calc->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result,
                         nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 3);
  calc->Release();
}

// Load failures: a missing file, a file that is not a type library, a null name and a null out
// pointer.
TEST(TypeLibTest, FilesThatAreNoTypeLibrary) {
  Ref<ITypeLib> library;
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/x.tlb", library.Out()),
            TYPE_E_CANTLOADLIBRARY);
  // A failed load leaves the out pointer null.
  EXPECT_EQ(library.get(), nullptr);
  EXPECT_EQ(LoadFile(ZEPRTL_SOURCE_DIR "/README.md", library.Out()),
            TYPE_E_CANTLOADLIBRARY);
  // Null arguments are rejected with E_INVALIDARG before any file is touched.
  EXPECT_EQ(LoadTypeLib(nullptr, library.Out()), E_INVALIDARG);
  EXPECT_EQ(LoadTypeLib(u"x", nullptr), E_INVALIDARG);
}

}  // namespace
