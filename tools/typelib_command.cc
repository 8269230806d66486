// `zeprtl typelib`: reads a type library (a .tlb file or a module carrying
// one) through the platform's LoadTypeLib and prints it as IDL-like text, or
// registers and unregisters it with RegisterTypeLib and UnRegisterTypeLib.

#include "tools/typelib_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/automation/type_chain.h"
#include "platform/platform.h"
#include "tools/classes_target.h"
#include "tools/input_text.h"
#include "tools/paths.h"
#include "tools/registry_problem.h"
#include "tools/result_text.h"
#include "tools/unicode.h"

namespace {

using zeprtl::automation::GetBaseTypeInfo;
using zeprtl::automation::kMaxChainDepth;

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Takes and frees a BSTR.
std::string TakeText(BSTR text) {
  // A null BSTR converts to an empty string, so a name that GetDocumentation left unset prints as
  // nothing.
  std::string out = Utf16ToAnsi(text);
  SysFreeString(text);
  return out;
}

// The platform's text form of `g` without its braces, as IDL writes it.
std::string GuidText(const GUID& g) {
  // 39 units hold the 38-character braced form and its terminator.
  OLECHAR braced[39];
  (void)StringFromGUID2(g, braced, 39);  // always fits
  // Units 1 through 36 are the GUID with both braces dropped.
  return std::string(braced + 1, braced + 37);
}

// `digits` zero-pads to that width and 0 pads not at all: Hex(0x409, 4) gives "0x0409", Hex(5)
// gives "0x5".
std::string Hex(unsigned value, int digits = 0) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
  return text;
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

const char* KindName(TYPEKIND kind) {
  // Ordered as the TYPEKIND values, so a kind indexes its own name; any value from TKIND_MAX up
  // gives "?".
  static const char* const kNames[] = {"enum",      "struct",        "module",
                                       "interface", "dispinterface", "coclass",
                                       "typedef",   "union"};
  return kind < TKIND_MAX ? kNames[kind] : "?";
}

const char* SysKindName(SYSKIND kind) {
  // Any value outside the four listed kinds falls through to "?".
  switch (kind) {
    case SYS_WIN16:
      return "win16";
    case SYS_WIN32:
      return "win32";
    case SYS_MAC:
      return "mac";
    case SYS_WIN64:
      return "win64";
  }
  return "?";
}

std::string TypeFlagNames(WORD flags) {
  // Entry n names TYPEFLAGS bit n, joined by spaces: flags 0x1040 give "dual dispatchable". Bits
  // from 15 up are never shown.
  static const char* const kNames[] = {
      "appobject",     "cancreate",   "licensed",     "predeclid",
      "hidden",        "control",     "dual",         "nonextensible",
      "oleautomation", "restricted",  "aggregatable", "replaceable",
      "dispatchable",  "reversebind", "proxy"};
  std::string out;
  for (int bit = 0; bit < 15; ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += kNames[bit];
  }
  return out;
}

// Resolves the reference through the type that holds it and returns the target's own name,
// releasing the target once the name is read; a failed lookup becomes a comment carrying the
// reference in hex.
std::string RefName(ITypeInfo* owner, HREFTYPE href) {
  ITypeInfo* target = nullptr;
  if (FAILED(owner->GetRefTypeInfo(href, &target)))
    return "/* unresolved " + Hex(href) + " */";
  BSTR name = nullptr;
  (void)target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr,
                                 nullptr);
  target->Release();
  return TakeText(name);
}

// Builds the IDL text recursively; depth stops nesting past 16 levels with "...". A pointer to a
// pointer to VT_BSTR gives "BSTR**".
std::string TypeName(ITypeInfo* owner, const TYPEDESC& t, int depth = 0) {
  if (depth > 16) return "...";
  switch (t.vt) {
    case VT_I1:
      return "char";
    case VT_UI1:
      return "unsigned char";
    case VT_I2:
      return "short";
    case VT_UI2:
      return "unsigned short";
    case VT_I4:
      return "long";
    case VT_UI4:
      return "unsigned long";
    case VT_I8:
      return "hyper";
    case VT_UI8:
      return "unsigned hyper";
    case VT_INT:
      return "int";
    case VT_UINT:
      return "unsigned int";
    case VT_R4:
      return "float";
    case VT_R8:
      return "double";
    case VT_CY:
      return "CURRENCY";
    case VT_DATE:
      return "DATE";
    case VT_BSTR:
      return "BSTR";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_ERROR:
      return "SCODE";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_VARIANT:
      return "VARIANT";
    case VT_VOID:
      return "void";
    case VT_HRESULT:
      return "HRESULT";
    case VT_LPSTR:
      return "LPSTR";
    case VT_LPWSTR:
      return "LPWSTR";
    case VT_INT_PTR:
      return "INT_PTR";
    case VT_UINT_PTR:
      return "UINT_PTR";
    case VT_PTR:
      return TypeName(owner, *t.lptdesc, depth + 1) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + TypeName(owner, *t.lptdesc, depth + 1) + ")";
    case VT_USERDEFINED:
      return RefName(owner, t.hreftype);
    // Element type first, then one bound per dimension: long with bounds 2 and 3 gives
    // "long[2][3]".
    case VT_CARRAY: {
      std::string out = TypeName(owner, t.lpadesc->tdescElem, depth + 1);
      for (USHORT i = 0; i < t.lpadesc->cDims; ++i) {
        out += "[" + std::to_string(t.lpadesc->rgbounds[i].cElements) + "]";
      }
      return out;
    }
    // Unlisted types show their numeric VARTYPE in a comment instead of failing the dump.
    default:
      return "/* VT " + std::to_string(t.vt) + " */";
  }
}

// A constant as IDL text: strings quoted, numbers as they are.
std::string ValueText(const VARIANT& value) {
  // Converting to BSTR with no flags yields the text form of numbers; a value that cannot convert
  // prints "?". Only the converted copy is cleared, never the input.
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return "?";
  const std::string body = Utf16ToAnsi(text.bstrVal);
  (void)VariantClear(&text);
  return value.vt == VT_BSTR ? "\"" + body + "\"" : body;
}

std::string ParamFlagNames(const PARAMDESC& param) {
  const USHORT flags = param.wParamFlags;
  std::string out;
  // Appends a name when its bit is set, separated by ", ", in the fixed order of the calls below;
  // in with optional gives "in, optional".
  auto add = [&](USHORT bit, const std::string& name) {
    if ((flags & bit) == 0) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  add(PARAMFLAG_FIN, "in");
  add(PARAMFLAG_FOUT, "out");
  add(PARAMFLAG_FLCID, "lcid");
  add(PARAMFLAG_FRETVAL, "retval");
  add(PARAMFLAG_FOPT, "optional");
  // A default whose value is recorded prints it through ValueText; otherwise only the keyword
  // appears.
  add(PARAMFLAG_FHASDEFAULT,
      param.pparamdescex != nullptr
          ? "defaultvalue(" + ValueText(param.pparamdescex->varDefaultValue) +
                ")"
          : std::string("defaultvalue"));
  return out;
}

// Prints one member function as an IDL line with its id, invoke kind, return type and parameters;
// a description that cannot be read leaves the function out.
void DumpFunction(ITypeInfo* info, UINT index) {
  FUNCDESC* f = nullptr;
  if (FAILED(info->GetFuncDesc(index, &f))) return;
  // GetNames fills the function name and then parameter names, at most 64 in all; count can fall
  // short of cParams + 1, and the missing parameters get argN below.
  BSTR names[64] = {};
  UINT count = 0;
  (void)info->GetNames(f->memid, names, 64, &count);  // unnamed when it fails
  // Indexed by INVOKEKIND, whose property kinds are 2, 4 and 8; the empty entries are never used
  // because the test below skips INVOKE_FUNC and anything past INVOKE_PROPERTYPUTREF.
  static const char* const kInvoke[] = {"", "", "propget",   "", "propput", "",
                                        "", "", "propputref"};
  // The id is shown as 8 hex digits of its unsigned form, so -4 prints as 0xFFFFFFFC.
  std::string attributes =
      "id(" + Hex(static_cast<unsigned>(f->memid), 8) + ")";
  if (f->invkind != INVOKE_FUNC && f->invkind <= INVOKE_PROPERTYPUTREF) {
    attributes += std::string(", ") + kInvoke[f->invkind];
  }
  std::printf("    [%s] %s %s(", attributes.c_str(),
              TypeName(info, f->elemdescFunc.tdesc).c_str(),
              count > 0 ? Utf16ToAnsi(names[0]).c_str() : "?");
  for (SHORT p = 0; p < f->cParams; ++p) {
    const ELEMDESC& e = f->lprgelemdescParam[p];
    const std::string flags = ParamFlagNames(e.paramdesc);
    std::string name =
        static_cast<UINT>(p + 1) < count ? Utf16ToAnsi(names[p + 1]) : "";
    if (name.empty()) name = "arg" + std::to_string(p);
    std::printf("%s%s%s%s%s %s", p > 0 ? ", " : "", flags.empty() ? "" : "[",
                flags.c_str(), flags.empty() ? "" : "] ",
                TypeName(info, e.tdesc).c_str(), name.c_str());
  }
  // Indexed by FUNCKIND; a value past FUNC_DISPATCH prints "?".
  const char* kinds[] = {"virtual", "purevirtual", "nonvirtual", "static",
                         "dispatch"};
  std::printf("); // %s",
              f->funckind <= FUNC_DISPATCH ? kinds[f->funckind] : "?");
  // Dispatch members have no table slot; the others divide their byte offset by the pointer size,
  // so oVft 56 on a 64-bit build is slot 7.
  if (f->funckind != FUNC_DISPATCH) {
    std::printf(", slot %d", f->oVft / static_cast<int>(sizeof(void*)));
  }
  std::printf("\n");
  // The names and the description are freed only after every printf above has read them.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  info->ReleaseFuncDesc(f);
}

// Prints a field or constant as its type and name, adding "= value" for a VAR_CONST that records
// one, with its id after.
void DumpVariable(ITypeInfo* info, UINT index) {
  VARDESC* v = nullptr;
  if (FAILED(info->GetVarDesc(index, &v))) return;
  BSTR name = nullptr;
  (void)info->GetDocumentation(v->memid, &name, nullptr, nullptr, nullptr);
  std::printf("    %s %s", TypeName(info, v->elemdescVar.tdesc).c_str(),
              TakeText(name).c_str());
  if (v->varkind == VAR_CONST && v->lpvarValue != nullptr) {
    std::printf(" = %s", ValueText(*v->lpvarValue).c_str());
  }
  std::printf("; // id(%s)\n", Hex(static_cast<unsigned>(v->memid), 8).c_str());
  info->ReleaseVarDesc(v);
}

// Counts the functions the chain of bases above `info` contributes.
UINT InheritedFunctions(ITypeInfo* info) {
  UINT total = 0;
  ITypeInfo* level = nullptr;
  (void)GetBaseTypeInfo(info, &level);  // no base: nothing inherited
  // Climbs at most kMaxChainDepth levels, so even a very deep chain ends; each level is released
  // only after its base is fetched. An interface over IDispatch over IUnknown sums 4 + 3 = 7.
  for (int depth = 0; level != nullptr && depth < kMaxChainDepth; ++depth) {
    TYPEATTR* a = nullptr;
    ITypeInfo* next = nullptr;
    // A level whose attributes cannot be read leaves next null and ends the walk.
    if (SUCCEEDED(level->GetTypeAttr(&a))) {
      total += a->cFuncs;
      // An unreadable base ends the count.
      if (a->cImplTypes > 0) (void)GetBaseTypeInfo(level, &next);
      level->ReleaseTypeAttr(a);
    }
    level->Release();
    level = next;
  }
  return total;
}

// The type information to show for `info`, referenced, with its attributes:
// a dual interface is shown through its interface view, with its slots;
// anything else as it is. `*shownAttr` is `a` when the view is `info`.
ITypeInfo* ShownView(ITypeInfo* info, TYPEATTR* a, TYPEATTR** shownAttr) {
  // info is referenced first, so every path returns exactly one reference that the caller must
  // release.
  ITypeInfo* shown = info;
  shown->AddRef();
  *shownAttr = a;
  HREFTYPE partner;
  // Only a dual dispinterface qualifies; index -1 asks for its interface form.
  if ((a->wTypeFlags & TYPEFLAG_FDUAL) == 0 || a->typekind != TKIND_DISPATCH ||
      FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &partner))) {
    return shown;
  }
  ITypeInfo* view = nullptr;
  // Both the view and its attributes are needed; if either fails the view is dropped and info is
  // shown as it is.
  if (SUCCEEDED(info->GetRefTypeInfo(partner, &view)) &&
      SUCCEEDED(view->GetTypeAttr(shownAttr))) {
    shown->Release();
    return view;
  }
  if (view != nullptr) view->Release();
  *shownAttr = a;
  return shown;
}

// The comment lines and the attribute list above a type.
void PrintTypeHeader(UINT index, const TYPEATTR* a, ITypeInfo* shown,
                     const TYPEATTR* shownAttr, const std::string& doc) {
  // Flags and version come from info's own attributes, so a dual type keeps its dual mark even
  // when shown through its view.
  std::printf("\n  // type %u: %s, flags %s (%s), version %u.%u\n", index,
              KindName(a->typekind), Hex(a->wTypeFlags).c_str(),
              TypeFlagNames(a->wTypeFlags).c_str(), a->wMajorVerNum,
              a->wMinorVerNum);
  if (a->typekind == TKIND_INTERFACE || a->typekind == TKIND_DISPATCH) {
    // Counts come from the shown view: 8 functions and 7 inherited with cbSizeVft 120 on a 64-bit
    // build print a table of 15 slots.
    std::printf("  // %u functions, %u inherited, table of %u slots\n",
                shownAttr->cFuncs, InheritedFunctions(shown),
                static_cast<unsigned>(shownAttr->cbSizeVft / sizeof(void*)));
  }
  std::printf("  [uuid(%s), version(%u.%u)", GuidText(a->guid).c_str(),
              a->wMajorVerNum, a->wMinorVerNum);
  if (!doc.empty()) std::printf(", helpstring(\"%s\")", doc.c_str());
  if ((a->wTypeFlags & TYPEFLAG_FDUAL) != 0) std::printf(", dual");
  if ((a->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0)
    std::printf(", oleautomation");
  std::printf("]\n");
}

// The interfaces a coclass lists, with their default and source marks.
void PrintCoclassInterfaces(ITypeInfo* info, const TYPEATTR* a) {
  // An impl type whose reference cannot be read is skipped; flags that cannot be read stay 0 and
  // print no marks.
  for (UINT i = 0; i < a->cImplTypes; ++i) {
    HREFTYPE href;
    INT flags = 0;
    if (FAILED(info->GetRefTypeOfImplType(i, &href))) continue;
    (void)info->GetImplTypeFlags(i, &flags);
    std::string marks;
    if ((flags & IMPLTYPEFLAG_FDEFAULT) != 0) marks += "default";
    // Both marks together print "[default, source] interface Name;".
    if ((flags & IMPLTYPEFLAG_FSOURCE) != 0)
      marks += marks.empty() ? "source" : ", source";
    std::printf("    %s%s%sinterface %s;\n", marks.empty() ? "" : "[",
                marks.c_str(), marks.empty() ? "" : "] ",
                RefName(info, href).c_str());
  }
}

// The declaration of a type: an alias's target, or a body of members.
void PrintTypeBody(ITypeInfo* info, const TYPEATTR* a, ITypeInfo* shown,
                   const TYPEATTR* shownAttr, const std::string& name) {
  // A dual type is declared as an interface whatever its kind, matching the view it is shown
  // through.
  const char* keyword = (a->wTypeFlags & TYPEFLAG_FDUAL) != 0
                            ? "interface"
                            : KindName(a->typekind);
  std::printf("  %s %s", keyword, name.c_str());
  // An alias has no body: it prints its target type and stops.
  if (a->typekind == TKIND_ALIAS) {
    std::printf(" = %s;\n", TypeName(info, a->tdescAlias).c_str());
    return;
  }
  const bool isInterface =
      a->typekind == TKIND_INTERFACE || a->typekind == TKIND_DISPATCH;
  HREFTYPE base;
  // The base is impl type 0 of the shown view, so a dual type names the base of its interface
  // form.
  if (isInterface && shownAttr->cImplTypes > 0 &&
      SUCCEEDED(shown->GetRefTypeOfImplType(0, &base))) {
    std::printf(" : %s", RefName(shown, base).c_str());
  }
  std::printf("\n  {\n");
  // A coclass lists its interfaces before any members.
  if (a->typekind == TKIND_COCLASS) PrintCoclassInterfaces(info, a);
  // Functions are read from the view with its attributes, variables from info with its own, so
  // each count matches the type it indexes.
  for (UINT i = 0; i < shownAttr->cFuncs; ++i) DumpFunction(shown, i);
  for (UINT i = 0; i < a->cVars; ++i) DumpVariable(info, i);
  std::printf("  };\n");
}

// Prints one type of the library; if its type information or attributes cannot be read, the type
// is left out entirely.
void DumpType(ITypeLib* library, UINT index) {
  ITypeInfo* info = nullptr;
  if (FAILED(library->GetTypeInfo(index, &info))) return;
  TYPEATTR* a = nullptr;
  if (FAILED(info->GetTypeAttr(&a))) {
    info->Release();
    return;
  }
  BSTR nameText = nullptr, docText = nullptr;
  (void)info->GetDocumentation(MEMBERID_NIL, &nameText, &docText, nullptr,
                               nullptr);
  // Both BSTRs are converted and freed here, before any printing.
  const std::string name = TakeText(nameText), doc = TakeText(docText);
  TYPEATTR* shownAttr = nullptr;
  ITypeInfo* shown = ShownView(info, a, &shownAttr);
  PrintTypeHeader(index, a, shown, shownAttr, doc);
  PrintTypeBody(info, a, shown, shownAttr, name);
  // shownAttr equals a when no view was taken; releasing it here too would free a twice.
  if (shownAttr != a) shown->ReleaseTypeAttr(shownAttr);
  // References and attributes are released in reverse order of acquisition.
  shown->Release();
  info->ReleaseTypeAttr(a);
  info->Release();
}

// The libraries that `library` imports, by the file names it records.
void DumpImports(ITypeLib* library) {
  // Indexes upward until the lookup fails, which ends the list of imports.
  for (UINT i = 0;; ++i) {
    GUID libid;
    WORD major = 0, minor = 0;
    BSTR fileName = nullptr;
    if (FAILED(ZeprtlGetTypeLibImport(library, i, &libid, &major, &minor,
                                      &fileName))) {
      return;
    }
    std::printf("  importlib(\"%s\"); // {%s} version %u.%u\n",
                TakeText(fileName).c_str(), GuidText(libid).c_str(), major,
                minor);
  }
}

// Prints the library's attribute block and header line, then its imports, then each type in index
// order; unreadable library attributes print nothing at all.
void Dump(ITypeLib* library, const std::string& file) {
  TLIBATTR* a = nullptr;
  if (FAILED(library->GetLibAttr(&a))) return;
  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  DWORD helpContext = 0;
  (void)library->GetDocumentation(-1, &name, &doc, &helpContext, &helpFile);
  std::printf("// %s\n[\n  uuid(%s),\n  version(%u.%u),\n  lcid(%s),\n",
              file.c_str(), GuidText(a->guid).c_str(), a->wMajorVerNum,
              a->wMinorVerNum, Hex(a->lcid, 4).c_str());
  const std::string docText = TakeText(doc), helpText = TakeText(helpFile);
  if (!docText.empty()) std::printf("  helpstring(\"%s\"),\n", docText.c_str());
  if (!helpText.empty()) std::printf("  helpfile(\"%s\"),\n", helpText.c_str());
  if (helpContext != 0)
    std::printf("  helpcontext(%s),\n", Hex(helpContext).c_str());
  std::printf(
      "  // system kind %s, library flags %s, %u types\n]\nlibrary %s\n{\n",
      SysKindName(a->syskind), Hex(a->wLibFlags).c_str(),
      library->GetTypeInfoCount(), TakeText(name).c_str());
  // The attributes are released once printed, before any type is read.
  library->ReleaseTLibAttr(a);
  DumpImports(library);
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) DumpType(library, i);
  std::printf("};\n");
}

// ---------------------------------------------------------------------------
// The subcommand
// ---------------------------------------------------------------------------

// Loads `file`, printing a clear error when it is no type library.
ITypeLib* Load(const std::string& file, HRESULT* hr) {
  // A path that cannot be named returns null with ERROR_NO_UNICODE_TRANSLATION, its message
  // printed, without attempting a load.
  ITypeLib* library = nullptr;
  const std::string unnamed = UnnameablePath(file);
  if (!unnamed.empty()) {
    std::fprintf(stderr, "zeprtl: %s\n", unnamed.c_str());
    *hr = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  const std::u16string path = AnsiToUtf16(file);
  *hr = LoadTypeLib(path.c_str(), &library);
  // Imports are found through the registry, whose problem is then the cause.
  if (FAILED(*hr) && !ReportRegistryProblem()) {
    // The file's own message is printed only when no registry problem was reported;
    // TYPE_E_CANTLOADLIBRARY gets the missing-or-not-a-library wording, every other failure the
    // damaged one.
    std::fprintf(
        stderr, "zeprtl: %s: %s\n", Printable(file).c_str(),
        *hr == TYPE_E_CANTLOADLIBRARY
            ? "no such file, or not a type library nor a module carrying one"
            : "damaged or unsupported type library");
  }
  // Callers treat a null library as failure and report *hr.
  return library;
}

// Exits 1 when loading fails or when a registry problem is reported after the dump, and 0
// otherwise.
int RunDump(const std::string& file) {
  HRESULT hr;
  ITypeLib* library = Load(file, &hr);
  if (library == nullptr) {
    PrintResult(hr);
    return 1;
  }
  Dump(library, file);
  library->Release();
  return ReportRegistryProblem() ? 1 : 0;
}

// Registers or unregisters `file` in the machine's classes, or with
// `forUser` in the current user's. The library is read before the classes
// are chosen: the libraries it imports may be registered in either.
int RunRegister(const std::string& file, bool doRegister, bool forUser) {
  HRESULT hr;
  ITypeLib* library = Load(file, &hr);
  if (library == nullptr) {
    PrintResult(hr);
    return 1;
  }
  ClassesTarget classes;
  // A nonzero result is returned as the exit code, after the library is released.
  const int mapped = classes.Map(forUser);
  if (mapped != 0) {
    library->Release();
    return mapped;
  }
  if (doRegister) {
    // The path as given, like a server's registration records it: a link
    // such as libzeprtl.so stays valid when an upgrade repoints it.
    const std::string unnamed = UnnameablePath(AbsolutePath(file));
    if (!unnamed.empty()) {
      library->Release();
      std::fprintf(stderr, "zeprtl: %s\n", unnamed.c_str());
      return 1;
    }
    // The help directory is the path through its last '/': "/opt/x/a.tlb" gives "/opt/x/"; with no
    // '/', npos + 1 wraps to 0 and the directory is empty.
    const std::u16string path = AnsiToUtf16(AbsolutePath(file));
    const std::u16string helpDirectory =
        path.substr(0, path.find_last_of(u'/') + 1);
    hr = RegisterTypeLib(library, path.c_str(), helpDirectory.c_str());
  } else {
    // Unregistering uses the identity recorded in the library itself, so the file only needs to
    // load, not to sit where it was registered from.
    TLIBATTR* a = nullptr;
    hr = library->GetLibAttr(&a);
    if (SUCCEEDED(hr)) {
      hr = UnRegisterTypeLib(a->guid, a->wMajorVerNum, a->wMinorVerNum, a->lcid,
                             a->syskind);
      library->ReleaseTLibAttr(a);
    }
  }
  // The library is released before the result prints; a reported registry problem makes the exit
  // code 1 even when hr succeeded.
  library->Release();
  PrintResult(hr);
  if (ReportRegistryProblem()) return 1;
  return FAILED(hr) ? 1 : 0;
}

}  // namespace

void AddTypelibCommand(CLI::App& app, CommandContext& context) {
  CLI::App* typelib = app.add_subcommand(
      "typelib", "inspect, register or unregister a type library");
  // Exactly one action must be named, so only one callback runs and the shared FILE string holds
  // that action's argument.
  typelib->require_subcommand(1);
  // The FILE argument, shared by the three actions' callbacks.
  auto file = std::make_shared<std::string>();
  const char kFileHelp[] = "a .tlb file or a module carrying one";
  CLI::App* dump =
      typelib->add_subcommand("dump", "print a type library as IDL-like text");
  dump->add_option("FILE", *file, kFileHelp)->required();
  // context is captured by reference and must outlive parsing; file is kept alive by its shared
  // pointer after this function returns.
  dump->callback([&context, file] { context.exitCode = RunDump(*file); });
  // One flag value serves both register and unregister, like FILE.
  auto forUser = std::make_shared<bool>(false);
  CLI::App* reg =
      typelib->add_subcommand("register", "register a type library");
  reg->add_option("FILE", *file, kFileHelp)->required();
  reg->add_flag("--user", *forUser, kUserClassesHelp);
  reg->callback([&context, file, forUser] {
    // RunRegister's exit code passes through FlushRegistry before it is stored.
    context.exitCode = FlushRegistry(RunRegister(*file, true, *forUser));
  });
  CLI::App* unreg = typelib->add_subcommand(
      "unregister", "remove a type library's registration");
  unreg->add_option("FILE", *file, kFileHelp)->required();
  unreg->add_flag("--user", *forUser, kUserClassesHelp);
  unreg->callback([&context, file, forUser] {
    context.exitCode = FlushRegistry(RunRegister(*file, false, *forUser));
  });
}
