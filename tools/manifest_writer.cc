// The side-by-side assembly manifest of a server file.
//
// Divisions: reading each written key into the manifest's model (classes,
// ProgIDs, type libraries, interfaces), every value into its slot; checking
// that the parts name each other; writing the XML.
//
// Keys and values taken with no element of their own, and why:
//   CLSID\{c}\Programmable       marks an automation class; activation
//                                does not read it. It holds no value.
//   CLSID\{c}\ProductInfoCLSID   taken only when it names the class itself,
//                                which the comClass then stands for.
//   {ProgID} default value       the ProgID's display name.
//   ProgID\CurVer                taken only when it names the class's own
//                                version-dependent ProgID.
//   TypeLib\{l}\{v} default      the library's help string, which the
//                                library itself carries.
//   TypeLib\{l}\{v}\{lcid}       a manifest's type library has no locale;
//                                the one file registered is the library.
//   Interface\{i}\ProxyStubClsid taken only when it equals ProxyStubClsid32.
//   Interface\{i}\TypeLib        "Version": taken when it is the version of
//                                the type library it names.

#include "tools/manifest_writer.h"

#include <initializer_list>
#include <string>

#include "tools/server_file.h"
#include "tools/unicode.h"
#include "tools/xml_text.h"

namespace {

constexpr char16_t kClassesRoot[] = u"HKEY_CLASSES_ROOT\\";
constexpr const char16_t* kThreadingModels[] = {u"Apartment", u"Free", u"Both",
                                                u"Neutral"};
// LIBFLAGS, bit by bit, as a manifest's typelib element names them.
constexpr const char* kLibraryFlags[] = {"RESTRICTED", "CONTROL", "HIDDEN",
                                         "HASDISKIMAGE"};

struct ComClass {
  std::u16string key;  // its full name, for messages
  std::u16string clsid, description, threadingModel, progid, tlbid;
  std::vector<std::u16string> otherProgids;  // version-independent first
  bool served = false;                       // InprocServer32 names the file
};

struct ProgId {
  std::u16string key;
  std::u16string name, clsid, curVer;
};

struct TypeLibrary {
  std::u16string key;
  std::u16string tlbid, version;
  unsigned long flags = 0;
  bool served = false;  // a platform's path names the file
};

struct ProxyStub {
  std::u16string key;
  std::u16string iid, name, proxyStubClsid32, proxyStubClsid, tlbid, tlbVersion,
      numMethods, baseInterface;
};

// A value a key may hold: its name ("" for the default value) and where
// its text goes.
struct Slot {
  const char16_t* name;
  std::u16string* text;
};

bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') ||
         (c >= u'a' && c <= u'f');
}

bool IsDigits(const std::u16string& text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// True iff `text` is a braced GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool IsGuidText(const std::u16string& text) {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
    return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != u'-' : !IsHex(text[i])) return false;
  }
  return true;
}

// True iff `text` is a type library's version key, "major.minor" in
// hexadecimal.
bool IsVersionText(const std::u16string& text) {
  const size_t dot = text.find(u'.');
  if (dot == 0 || dot == std::u16string::npos || dot + 1 == text.size() ||
      text.size() > 9) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dot && !IsHex(text[i])) return false;
  }
  return true;
}

// True iff `folder` is the folder of the file `path`, its separator kept,
// as registration writes a type library's help folder: "/" on POSIX, "\\",
// "/" or ":" on Windows.
bool IsFolderOf(const std::u16string& folder, const std::u16string& path) {
  return !folder.empty() &&
         std::u16string(u"/\\:").find(folder.back()) != std::u16string::npos &&
         path.compare(0, folder.size(), folder) == 0 &&
         path.find_first_of(u"/\\", folder.size()) == std::u16string::npos;
}

std::vector<std::u16string> Split(const std::u16string& path) {
  std::vector<std::u16string> parts;
  for (size_t start = 0;;) {
    const size_t end = path.find(u'\\', start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::u16string::npos) return parts;
    start = end + 1;
  }
}

// The entry of `items` whose `id` is `value` (ASCII letters taken without
// regard to case), or else a new one with that id, named by `key` in
// messages.
template <typename Entry>
Entry* EntryOf(std::vector<Entry>* items, std::u16string Entry::*id,
               const std::u16string& value, const std::u16string& key) {
  for (Entry& item : *items) {
    if (SameAsciiName(item.*id, value)) return &item;
  }
  items->push_back(Entry{});
  Entry* added = &items->back();
  added->*id = value;
  added->key = key;
  return added;
}

std::u16string Quoted(const std::u16string& text) { return u"'" + text + u"'"; }

std::string Printable(const std::u16string& text) {
  return Utf16ToPrintable(text);
}

// The model of the manifest, filled key by key.
class Manifest {
 public:
  explicit Manifest(const std::u16string& modulePath)
      : modulePath_(modulePath) {}

  bool Take(const WrittenKey& key);
  bool Check();
  std::string Xml(const AssemblyIdentity& identity) const;

  const std::u16string& where() const { return where_; }
  const std::string& problem() const { return problem_; }

 private:
  bool Fail(const std::u16string& where, const std::string& problem) {
    where_ = where;
    problem_ = problem;
    return false;
  }
  bool Inexpressible(const WrittenKey& key) {
    return Fail(key.name,
                "is an entry that a side-by-side manifest cannot express");
  }
  bool TakeValues(const WrittenKey& key, std::initializer_list<Slot> slots);
  bool TakeName(const WrittenKey& key, const std::u16string& name, bool guid);

  bool TakeClass(const WrittenKey& key,
                 const std::vector<std::u16string>& parts);
  bool TakeClassEntry(const WrittenKey& key, ComClass* item,
                      const std::u16string& entry);
  bool TakeServer(const WrittenKey& key, ComClass* item);
  bool TakeProgId(const WrittenKey& key,
                  const std::vector<std::u16string>& parts);
  bool TakeTypeLibrary(const WrittenKey& key,
                       const std::vector<std::u16string>& parts);
  bool TakeLibraryEntry(const WrittenKey& key, TypeLibrary* library,
                        const std::vector<std::u16string>& parts);
  bool TakeInterface(const WrittenKey& key,
                     const std::vector<std::u16string>& parts);

  ComClass* ClassOf(const std::u16string& clsid);
  TypeLibrary* LibraryOf(const std::u16string& tlbid,
                         const std::u16string& version);
  bool CheckProgId(const ProgId& progId);
  bool CheckInterface(const ProxyStub& proxyStub);

  const std::u16string modulePath_;
  std::vector<ComClass> classes_;
  std::vector<ProgId> progIds_;
  std::vector<TypeLibrary> libraries_;
  std::vector<ProxyStub> proxyStubs_;
  std::u16string where_;
  std::string problem_;
};

// ---------------------------------------------------------------------------
// Reading the keys
// ---------------------------------------------------------------------------

// Takes each value of `key` into the slot of its name. Refused by name: a
// value no slot takes, one that is not REG_SZ, text that XML cannot carry.
bool Manifest::TakeValues(const WrittenKey& key,
                          std::initializer_list<Slot> slots) {
  for (const RegistryValue& value : key.values) {
    const std::u16string where =
        value.name.empty() ? key.name : key.name + u" \"" + value.name + u"\"";
    const Slot* slot = nullptr;
    for (const Slot& candidate : slots) {
      if (SameAsciiName(value.name, candidate.name)) slot = &candidate;
    }
    if (slot == nullptr) {
      return Fail(where,
                  "is a value that a side-by-side manifest cannot express");
    }
    if (value.type != REG_SZ)
      return Fail(where, "is not text (REG_SZ), as a manifest's fields are");
    *slot->text = DataText(value.data);
    std::string escaped, problem;
    if (!XmlText(*slot->text, &escaped, &problem)) return Fail(where, problem);
  }
  return true;
}

// Checks the last part of a key's name, `name`: a braced GUID where `guid`,
// else text that XML can carry.
bool Manifest::TakeName(const WrittenKey& key, const std::u16string& name,
                        bool guid) {
  if (guid && !IsGuidText(name))
    return Fail(key.name, "is not named by a braced GUID");
  std::string escaped, problem;
  return XmlText(name, &escaped, &problem) || Fail(key.name, problem);
}

bool Manifest::Take(const WrittenKey& key) {
  const size_t rootSize = std::char_traits<char16_t>::length(kClassesRoot);
  // The root itself, listed for a value the script set on it.
  if (key.name.size() + 1 == rootSize &&
      key.name.compare(0, key.name.size(), kClassesRoot, key.name.size()) ==
          0) {
    return TakeValues(key, {});
  }
  if (key.name.compare(0, rootSize, kClassesRoot) != 0) {
    return Fail(key.name,
                "lies outside HKEY_CLASSES_ROOT, and a manifest declares "
                "only classes, type libraries and interfaces");
  }
  const std::vector<std::u16string> parts = Split(key.name.substr(rootSize));
  if (SameAsciiName(parts[0], u"CLSID")) return TakeClass(key, parts);
  if (SameAsciiName(parts[0], u"TypeLib")) return TakeTypeLibrary(key, parts);
  if (SameAsciiName(parts[0], u"Interface")) return TakeInterface(key, parts);
  return TakeProgId(key, parts);
}

ComClass* Manifest::ClassOf(const std::u16string& clsid) {
  for (ComClass& item : classes_) {
    if (SameAsciiName(item.clsid, clsid)) return &item;
  }
  return nullptr;
}

TypeLibrary* Manifest::LibraryOf(const std::u16string& tlbid,
                                 const std::u16string& version) {
  for (TypeLibrary& library : libraries_) {
    if (SameAsciiName(library.tlbid, tlbid) &&
        SameAsciiName(library.version, version)) {
      return &library;
    }
  }
  return nullptr;
}

// CLSID, CLSID\{c} and the entries below a class key.
bool Manifest::TakeClass(const WrittenKey& key,
                         const std::vector<std::u16string>& parts) {
  if (parts.size() == 1) return TakeValues(key, {});
  if (parts.size() > 3) return Inexpressible(key);
  if (!TakeName(key, parts[1], true)) return false;
  ComClass* item =
      EntryOf(&classes_, &ComClass::clsid, parts[1],
              std::u16string(kClassesRoot) + parts[0] + u"\\" + parts[1]);
  if (parts.size() == 2) return TakeValues(key, {{u"", &item->description}});
  return TakeClassEntry(key, item, parts[2]);
}

bool Manifest::TakeClassEntry(const WrittenKey& key, ComClass* item,
                              const std::u16string& entry) {
  std::u16string text;
  if (SameAsciiName(entry, u"InprocServer32")) return TakeServer(key, item);
  if (SameAsciiName(entry, u"ProgID"))
    return TakeValues(key, {{u"", &item->progid}});
  if (SameAsciiName(entry, u"VersionIndependentProgID")) {
    if (!TakeValues(key, {{u"", &text}})) return false;
    if (!text.empty())
      item->otherProgids.insert(item->otherProgids.begin(), text);
    return true;
  }
  if (SameAsciiName(entry, u"TypeLib")) {
    if (!TakeValues(key, {{u"", &item->tlbid}})) return false;
    return item->tlbid.empty() || IsGuidText(item->tlbid) ||
           Fail(key.name, "does not name a type library by a braced GUID");
  }
  if (SameAsciiName(entry, u"Programmable")) return TakeValues(key, {});
  if (SameAsciiName(entry, u"ProductInfoCLSID")) {
    if (!TakeValues(key, {{u"", &text}})) return false;
    if (SameAsciiName(text, item->clsid)) return true;
    return Fail(key.name, "names another class (" + Printable(text) +
                              "), which only the registry can tell a host");
  }
  return Inexpressible(key);
}

// InprocServer32: the file itself, and the class's threading model.
bool Manifest::TakeServer(const WrittenKey& key, ComClass* item) {
  std::u16string server, model;
  if (!TakeValues(key, {{u"", &server}, {u"ThreadingModel", &model}}))
    return false;
  if (server != modulePath_) {
    return Fail(key.name, "names the server " + Printable(Quoted(server)) +
                              ", not this file (" +
                              Printable(Quoted(modulePath_)) + ")");
  }
  item->served = true;
  if (model.empty()) return true;
  for (const char16_t* known : kThreadingModels) {
    if (SameAsciiName(model, known)) {
      item->threadingModel = known;
      return true;
    }
  }
  return Fail(key.name + u" \"ThreadingModel\"",
              "names the threading model " + Printable(Quoted(model)) +
                  ", which a manifest does not know (Apartment, Free, "
                  "Both or Neutral)");
}

// A ProgID key, its CLSID and its CurVer.
bool Manifest::TakeProgId(const WrittenKey& key,
                          const std::vector<std::u16string>& parts) {
  if (parts.size() > 2) return Inexpressible(key);
  if (!TakeName(key, parts[0], false)) return false;
  ProgId* progId = EntryOf(&progIds_, &ProgId::name, parts[0],
                           std::u16string(kClassesRoot) + parts[0]);
  std::u16string displayName;
  if (parts.size() == 1) return TakeValues(key, {{u"", &displayName}});
  if (SameAsciiName(parts[1], u"CLSID"))
    return TakeValues(key, {{u"", &progId->clsid}});
  if (SameAsciiName(parts[1], u"CurVer"))
    return TakeValues(key, {{u"", &progId->curVer}});
  return Inexpressible(key);
}

// TypeLib, TypeLib\{l}, and the version keys below it.
bool Manifest::TakeTypeLibrary(const WrittenKey& key,
                               const std::vector<std::u16string>& parts) {
  if (parts.size() == 1) return TakeValues(key, {});
  if (!TakeName(key, parts[1], true)) return false;
  if (parts.size() == 2) return TakeValues(key, {});
  if (!IsVersionText(parts[2]))
    return Fail(key.name, "is no type library version (major.minor)");
  TypeLibrary* library = LibraryOf(parts[1], parts[2]);
  if (library == nullptr) {
    libraries_.push_back(TypeLibrary{});
    library = &libraries_.back();
    library->key = std::u16string(kClassesRoot) + parts[0] + u"\\" + parts[1] +
                   u"\\" + parts[2];
    library->tlbid = parts[1];
    library->version = parts[2];
  }
  std::u16string helpString;
  if (parts.size() == 3) return TakeValues(key, {{u"", &helpString}});
  return TakeLibraryEntry(key, library, parts);
}

// FLAGS, HELPDIR, {lcid} and {lcid}\win32 or win64 below a version key.
bool Manifest::TakeLibraryEntry(const WrittenKey& key, TypeLibrary* library,
                                const std::vector<std::u16string>& parts) {
  std::u16string text;
  if (parts.size() == 4 && SameAsciiName(parts[3], u"FLAGS")) {
    if (!TakeValues(key, {{u"", &text}})) return false;
    // LIBFLAGS in hexadecimal, as type library registration writes them.
    bool hex = !text.empty() && text.size() <= 4;
    for (char16_t c : text) hex = hex && IsHex(c);
    const unsigned long flags =
        hex ? std::stoul(Utf16ToUtf8(text), nullptr, 16) : 16;
    if (flags > 15) {
      return Fail(key.name, "holds flags (" + Printable(Quoted(text)) +
                                ") that a manifest cannot name");
    }
    library->flags = flags;
    return true;
  }
  if (parts.size() == 4 && SameAsciiName(parts[3], u"HELPDIR")) {
    if (!TakeValues(key, {{u"", &text}})) return false;
    // The file's own folder is the assembly's, which a manifest's empty
    // help folder names.
    if (text.empty() || IsFolderOf(text, modulePath_)) return true;
    return Fail(key.name, "names a help folder (" + Printable(Quoted(text)) +
                              ") other than the file's own, which a "
                              "manifest cannot name");
  }
  bool locale = true;
  for (char16_t c : parts[3]) locale = locale && IsHex(c);
  if (!locale || parts.size() > 5) return Inexpressible(key);
  if (parts.size() == 4) return TakeValues(key, {});
  if (!SameAsciiName(parts[4], u"win32") && !SameAsciiName(parts[4], u"win64"))
    return Inexpressible(key);
  if (!TakeValues(key, {{u"", &text}})) return false;
  if (text != modulePath_) {
    return Fail(key.name, "names the type library file " +
                              Printable(Quoted(text)) + ", not this file (" +
                              Printable(Quoted(modulePath_)) + ")");
  }
  library->served = true;
  return true;
}

// Interface, Interface\{i}, and the entries below an interface key.
bool Manifest::TakeInterface(const WrittenKey& key,
                             const std::vector<std::u16string>& parts) {
  if (parts.size() == 1) return TakeValues(key, {});
  if (parts.size() > 3) return Inexpressible(key);
  if (!TakeName(key, parts[1], true)) return false;
  ProxyStub* proxyStub =
      EntryOf(&proxyStubs_, &ProxyStub::iid, parts[1],
              std::u16string(kClassesRoot) + parts[0] + u"\\" + parts[1]);
  if (parts.size() == 2) return TakeValues(key, {{u"", &proxyStub->name}});
  const struct {
    const char16_t* entry;
    std::u16string* text;
    bool guid;
  } kEntries[] = {
      {u"ProxyStubClsid32", &proxyStub->proxyStubClsid32, true},
      {u"ProxyStubClsid", &proxyStub->proxyStubClsid, true},
      {u"TypeLib", &proxyStub->tlbid, true},
      {u"NumMethods", &proxyStub->numMethods, false},
      {u"BaseInterface", &proxyStub->baseInterface, true},
  };
  for (const auto& row : kEntries) {
    if (!SameAsciiName(parts[2], row.entry)) continue;
    const bool typeLib = row.text == &proxyStub->tlbid;
    if (!(typeLib ? TakeValues(key, {{u"", row.text},
                                     {u"Version", &proxyStub->tlbVersion}})
                  : TakeValues(key, {{u"", row.text}}))) {
      return false;
    }
    const bool sound =
        row.guid ? IsGuidText(*row.text) : IsDigits(*row.text, 9);
    return sound || Fail(key.name, row.guid ? "does not hold a braced GUID"
                                            : "does not hold a decimal number");
  }
  return Inexpressible(key);
}

// ---------------------------------------------------------------------------
// Checking that the parts name each other
// ---------------------------------------------------------------------------

bool Manifest::Check() {
  for (const ComClass& item : classes_) {
    if (!item.served) {
      return Fail(item.key,
                  "has no InprocServer32 naming this file, and a manifest "
                  "declares only the classes its file serves");
    }
  }
  for (const ProgId& progId : progIds_) {
    if (!CheckProgId(progId)) return false;
  }
  for (const TypeLibrary& library : libraries_) {
    if (!library.served) {
      return Fail(library.key,
                  "is registered for no file (win32 or win64), and a "
                  "manifest declares only its file's type library");
    }
  }
  for (const ProxyStub& proxyStub : proxyStubs_) {
    if (!CheckInterface(proxyStub)) return false;
  }
  return true;
}

// A ProgID names a class of the file, directly or through its CurVer; it
// joins that class's ProgIDs.
bool Manifest::CheckProgId(const ProgId& progId) {
  std::u16string clsid = progId.clsid;
  for (const ProgId& other : progIds_) {
    if (clsid.empty() && SameAsciiName(other.name, progId.curVer))
      clsid = other.clsid;
  }
  ComClass* item = clsid.empty() ? nullptr : ClassOf(clsid);
  if (item == nullptr) {
    return Fail(progId.key, "is a ProgID of no class this file serves (" +
                                Printable(clsid.empty() ? u"none" : clsid) +
                                ")");
  }
  if (!progId.curVer.empty() && !SameAsciiName(progId.curVer, item->progid)) {
    return Fail(progId.key + u"\\CurVer",
                "names " + Printable(Quoted(progId.curVer)) +
                    ", not the ProgID of its class (" +
                    Printable(Quoted(item->progid)) + ")");
  }
  if (SameAsciiName(progId.name, item->progid)) return true;
  for (const std::u16string& other : item->otherProgids) {
    if (SameAsciiName(progId.name, other)) return true;
  }
  item->otherProgids.push_back(progId.name);
  return true;
}

// An interface names a type library of the file, at its version, and one
// proxy.
bool Manifest::CheckInterface(const ProxyStub& proxyStub) {
  if (!proxyStub.proxyStubClsid.empty() &&
      !SameAsciiName(proxyStub.proxyStubClsid, proxyStub.proxyStubClsid32)) {
    return Fail(proxyStub.key + u"\\ProxyStubClsid",
                "differs from ProxyStubClsid32, and a manifest names one "
                "proxy for an interface");
  }
  if (proxyStub.tlbid.empty()) return true;
  for (const TypeLibrary& library : libraries_) {
    if (SameAsciiName(library.tlbid, proxyStub.tlbid) &&
        (proxyStub.tlbVersion.empty() ||
         SameAsciiName(library.version, proxyStub.tlbVersion))) {
      return true;
    }
  }
  return Fail(proxyStub.key + u"\\TypeLib",
              "names a type library that this file does not hold (" +
                  Printable(proxyStub.tlbid) + " " +
                  Printable(proxyStub.tlbVersion) + ")");
}

// ---------------------------------------------------------------------------
// The XML
// ---------------------------------------------------------------------------

std::string Escaped(const std::u16string& text) {
  std::string escaped, problem;
  // Every text was checked when it was taken.
  (void)XmlText(text, &escaped, &problem);
  return escaped;
}

// ` name="value"`, or nothing for an empty value, which is left out.
std::string Attribute(const char* name, const std::u16string& value) {
  if (value.empty()) return std::string();
  return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}

std::string FlagsText(unsigned long flags) {
  std::string text;
  for (unsigned bit = 0; bit < 4; ++bit) {
    if ((flags & (1ul << bit)) == 0) continue;
    text += (text.empty() ? "" : ",") + std::string(kLibraryFlags[bit]);
  }
  return text;
}

std::string Manifest::Xml(const AssemblyIdentity& identity) const {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
      "manifestVersion=\"1.0\">\n"
      "  <assemblyIdentity type=\"win32\"" +
      Attribute("name", identity.name) +
      Attribute("version", identity.version) +
      Attribute("processorArchitecture", identity.processorArchitecture) +
      "/>\n  <file" + Attribute("name", identity.fileName) + ">\n";
  for (const ComClass& item : classes_) {
    xml += "    <comClass" + Attribute("clsid", item.clsid) +
           Attribute("threadingModel", item.threadingModel) +
           Attribute("progid", item.progid) + Attribute("tlbid", item.tlbid) +
           Attribute("description", item.description);
    if (item.otherProgids.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    for (const std::u16string& progid : item.otherProgids)
      xml += "      <progid>" + Escaped(progid) + "</progid>\n";
    xml += "    </comClass>\n";
  }
  for (const TypeLibrary& library : libraries_) {
    const std::string flags = FlagsText(library.flags);
    xml += "    <typelib" + Attribute("tlbid", library.tlbid) +
           Attribute("version", library.version) +
           // The file's own folder, the only help folder taken, is the
           // assembly's.
           " helpdir=\"\"" + (flags.empty() ? "" : " flags=\"" + flags + "\"") +
           "/>\n";
  }
  xml += "  </file>\n";
  for (const ProxyStub& proxyStub : proxyStubs_) {
    xml += "  <comInterfaceExternalProxyStub" +
           Attribute("name", proxyStub.name) + Attribute("iid", proxyStub.iid) +
           Attribute("proxyStubClsid32", proxyStub.proxyStubClsid32) +
           Attribute("tlbid", proxyStub.tlbid) +
           Attribute("numMethods", proxyStub.numMethods) +
           Attribute("baseInterface", proxyStub.baseInterface) + "/>\n";
  }
  return xml + "</assembly>\n";
}

}  // namespace

bool WriteManifest(const std::vector<WrittenKey>& keys,
                   const std::u16string& modulePath,
                   const AssemblyIdentity& identity, std::string* xml,
                   std::u16string* where, std::string* problem) {
  Manifest manifest(modulePath);
  bool taken = true;
  for (const WrittenKey& key : keys) {
    taken = manifest.Take(key);
    if (!taken) break;
  }
  if (taken && manifest.Check()) {
    *xml = manifest.Xml(identity);
    return true;
  }
  *where = manifest.where();
  *problem = manifest.problem();
  return false;
}

bool AssemblyIdentityOf(const std::string& file, const std::string& name,
                        const std::string& version, const std::string& fileName,
                        AssemblyIdentity* identity, std::string* problem) {
  const char* architecture = ProcessorArchitecture(ReadServerFileHeaders(file));
  if (architecture == nullptr) {
    *problem = "is a file for a machine that a manifest cannot name";
    return false;
  }
  std::string fileVersion = version;
  if (fileVersion.empty() && !ReadFileVersion(file, &fileVersion, problem)) {
    *problem += "; give the assembly's version with --assembly-version";
    return false;
  }
  identity->processorArchitecture = AnsiToUtf16(architecture);
  identity->version = AnsiToUtf16(fileVersion);
  // The command line checked both as UTF-8.
  return Utf8ToUtf16(fileName, &identity->fileName) &&
         Utf8ToUtf16(name, &identity->name);
}
