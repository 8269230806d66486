#!/usr/bin/env python3
"""Checks a side-by-side manifest from `zeprtl harvest --format manifest`
against the .reg file `zeprtl harvest` writes for the same server.

    manifest_agrees.py MANIFEST REGFILE
    manifest_agrees.py --identity MANIFEST

The manifest is read with xml.etree, the .reg file with the parser below;
from each side come the classes (clsid, threadingModel, description, tlbid,
the version-dependent ProgID and every other ProgID of the class), the type
libraries (tlbid, version, flags, help folder: the server's own folder is
the assembly's, "" in a manifest) and the interfaces (iid,
name, proxyStubClsid32, tlbid), which must be equal. Prints one line, what
agreed, and exits 0; else one line per difference, exit status 1.
With --identity prints the assembly's identity and its file's name.
"""

import sys
import xml.etree.ElementTree as ElementTree

NAMESPACE = "{urn:schemas-microsoft-com:asm.v1}"
CLASSES_ROOT = "HKEY_CLASSES_ROOT\\"
# LIBFLAGS bits, as the manifest names them.
LIBRARY_FLAGS = {"RESTRICTED": 1, "CONTROL": 2, "HIDDEN": 4, "HASDISKIMAGE": 8}


def unquote(text):
    """The text of a quoted .reg string, its escapes undone."""
    assert text.startswith('"') and text.endswith('"'), text
    result, escaped = [], False
    for c in text[1:-1]:
        if escaped or c != "\\":
            result.append(c)
            escaped = False
        else:
            escaped = True
    return "".join(result)


def read_reg(path):
    """{key name, folded: {value name, folded ("" default): text}}."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "Windows Registry Editor Version 5.00", lines[0]
    keys, current = {}, None
    for line in lines[1:]:
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].upper(), {})
        elif line.startswith("@="):
            current[""] = unquote(line[2:])
        else:
            name, _, data = line.partition('"=')
            current[unquote(name + '"').upper()] = unquote(data)
    return keys


def reg_side(keys):
    """The classes, type libraries and interfaces the .reg file gives."""
    def default(name):
        return keys.get(name.upper(), {}).get("")

    classes, libraries, interfaces = {}, {}, {}
    for name, values in keys.items():
        parts = name[len(CLASSES_ROOT):].split("\\")
        if parts[0] == "CLSID" and len(parts) == 3 and parts[2] == "INPROCSERVER32":
            base = CLASSES_ROOT + "CLSID\\" + parts[1]
            progids = {p for p in (default(base + "\\ProgID"),
                                   default(base + "\\VersionIndependentProgID")) if p}
            progids |= {other[len(CLASSES_ROOT):].rsplit("\\", 1)[0]
                        for other in keys
                        if other.endswith("\\CLSID") and other.count("\\") == 2
                        and (default(other) or "").upper() == parts[1]}
            classes[parts[1]] = {
                # COM reads the threading model without regard to case.
                "threadingModel": (values.get("THREADINGMODEL") or "").lower(),
                "description": default(base),
                "tlbid": default(base + "\\TypeLib"),
                "progid": default(base + "\\ProgID"),
                "progids": {p.upper() for p in progids},
            }
        elif parts[0] == "TYPELIB" and len(parts) == 5 and parts[4] in ("WIN32", "WIN64"):
            base = CLASSES_ROOT + "\\".join(parts[:3])
            helpdir = default(base + "\\HELPDIR") or ""
            # The server file's own folder is the assembly's: "" in a manifest.
            if helpdir and values[""].startswith(helpdir) and \
                    "/" not in values[""][len(helpdir):] and \
                    "\\" not in values[""][len(helpdir):]:
                helpdir = ""
            libraries[(parts[1], parts[2])] = {
                "flags": int(default(base + "\\FLAGS") or "0", 16),
                "helpdir": helpdir,
            }
        elif parts[0] == "INTERFACE" and len(parts) == 2:
            base = CLASSES_ROOT + "Interface\\" + parts[1]
            interfaces[parts[1]] = {
                "name": values.get(""),
                "proxyStubClsid32": default(base + "\\ProxyStubClsid32"),
                "tlbid": default(base + "\\TypeLib"),
            }
    return classes, libraries, interfaces


def manifest_side(root):
    """The classes, type libraries and interfaces the manifest declares."""
    classes, libraries, interfaces = {}, {}, {}
    for element in root.iter(NAMESPACE + "comClass"):
        progids = {p.text for p in element.findall(NAMESPACE + "progid")}
        if element.get("progid"):
            progids.add(element.get("progid"))
        classes[element.get("clsid").upper()] = {
            "threadingModel": (element.get("threadingModel") or "").lower(),
            "description": element.get("description"),
            "tlbid": element.get("tlbid"),
            "progid": element.get("progid"),
            "progids": {p.upper() for p in progids},
        }
    for element in root.iter(NAMESPACE + "typelib"):
        flags = element.get("flags", "")
        libraries[(element.get("tlbid").upper(), element.get("version").upper())] = {
            "flags": sum(LIBRARY_FLAGS[f] for f in flags.split(",") if f),
            "helpdir": element.get("helpdir"),
        }
    for element in root.iter(NAMESPACE + "comInterfaceExternalProxyStub"):
        interfaces[element.get("iid").upper()] = {
            "name": element.get("name"),
            "proxyStubClsid32": element.get("proxyStubClsid32"),
            "tlbid": element.get("tlbid"),
        }
    return classes, libraries, interfaces


def differences(kind, expected, found):
    faults = []
    for key in sorted(set(expected) | set(found), key=str):
        if key not in found:
            faults.append("%s %s: registered, not in the manifest" % (kind, key))
        elif key not in expected:
            faults.append("%s %s: in the manifest, not registered" % (kind, key))
        elif expected[key] != found[key]:
            faults.append("%s %s: registered %r, manifest %r"
                          % (kind, key, expected[key], found[key]))
    return faults


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--identity":
        root = ElementTree.parse(sys.argv[2]).getroot()
        identity = root.find(NAMESPACE + "assemblyIdentity")
        file = root.find(NAMESPACE + "file")
        print(" ".join([identity.get("type"), identity.get("name"),
                        identity.get("version"),
                        identity.get("processorArchitecture"), file.get("name")]))
        return 0
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    root = ElementTree.parse(sys.argv[1]).getroot()
    if root.tag != NAMESPACE + "assembly" or root.get("manifestVersion") != "1.0":
        print("%s: no assembly manifest" % sys.argv[1], file=sys.stderr)
        return 1
    expected = reg_side(read_reg(sys.argv[2]))
    found = manifest_side(root)
    faults = []
    for kind, registered, declared in zip(
            ("class", "type library", "interface"), expected, found):
        faults += differences(kind, registered, declared)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("%d classes, %d type libraries, %d interfaces agree"
          % tuple(len(part) for part in expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())
