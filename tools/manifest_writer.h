// The side-by-side assembly manifest of a server file, made from what its
// registration wrote, so that an application activates its classes without
// the registry (registration-free activation).
//
// The registration's keys below HKEY_CLASSES_ROOT become: a comClass for
// each class key whose InprocServer32 is the file (clsid, threadingModel,
// the version-dependent ProgID as progid, the other ProgIDs as progid
// elements, tlbid, description); a typelib for each type library registered
// for the file (tlbid, version, helpdir, flags); and a
// comInterfaceExternalProxyStub for each interface key (iid, name, tlbid,
// proxyStubClsid32, numMethods, baseInterface). Every key and value must
// find its place: one the manifest cannot express is refused by name,
// never left out. The few that activation has no use for are taken without
// an element of their own, each checked against what it may say (see the
// .cc file's tables).
// Thread safety: a pure function.

#ifndef ZEPRTL_TOOLS_MANIFEST_WRITER_H_
#define ZEPRTL_TOOLS_MANIFEST_WRITER_H_

#include <string>
#include <vector>

#include "tools/registry_key.h"

// One key that registration wrote, by its full name
// ("HKEY_CLASSES_ROOT\\CLSID\\{...}"), with its values.
struct WrittenKey {
  std::u16string name;
  std::vector<RegistryValue> values;
};

// The assembly's identity and its one file.
struct AssemblyIdentity {
  std::u16string name;
  std::u16string version;  // four decimal numbers, "1.0.99.209"
  std::u16string processorArchitecture;
  std::u16string fileName;  // the file as the application sees it
};

// The identity of the assembly of the server `file`: its processor
// architecture from the file's machine, the version `version` or, when it
// is empty, the file version of the file's version resource; `name` and
// `fileName` as given. False, with `*problem` saying why for "FILE ...".
bool AssemblyIdentityOf(const std::string& file, const std::string& name,
                        const std::string& version, const std::string& fileName,
                        AssemblyIdentity* identity, std::string* problem);

// The manifest, UTF-8 XML, into `*xml`. `modulePath` is the path that
// registration gave the file (%MODULE%): a class or type library
// registered for another file is refused. False, with `*where` naming the
// key (or the key and value, `KEY "NAME"`) and `*problem` saying why for
// "it ...", when a key or value cannot be expressed.
bool WriteManifest(const std::vector<WrittenKey>& keys,
                   const std::u16string& modulePath,
                   const AssemblyIdentity& identity, std::string* xml,
                   std::u16string* where, std::string* problem);

#endif  // ZEPRTL_TOOLS_MANIFEST_WRITER_H_
