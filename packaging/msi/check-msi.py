#!/usr/bin/env python3
"""Reads a ZepRtl installer back with msiinfo and checks it against the DLL.

    packaging/msi/check-msi.py ZEPRTL_TOOL DLL PACKAGE.msi

Checks that the Registry table holds exactly the entries `zeprtl harvest`
finds in DLL (with [#ZEPRTL.DLL] as the module path), that the File table
installs the very DLL as ZEPRTL.DLL into [ProgramFilesFolder]ZepRtl (an x64
package: [ProgramFiles64Folder]ZepRtl, with every component 64-bit), with
the DLL's size as the File table's FileSize, that the DLL carries no DWARF
section (the release DLL is stripped; its debug information stays beside it
in ZEPRTL.DLL.debug, outside the package), and that the package has no
SelfReg table.
Exit status 0 when all holds; 1, with one line per fault, when not.
"""

import filecmp
import json
import os
import struct
import subprocess
import sys
import tempfile

MODULE_PATH = "[#ZEPRTL.DLL]"
ROOTS = {"HKEY_CLASSES_ROOT": "0", "HKEY_CURRENT_USER": "1",
         "HKEY_LOCAL_MACHINE": "2", "HKEY_USERS": "3"}


def table(package, name):
    """The rows of table `name`, each a list of its columns' text."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True,
                          capture_output=True, text=True).stdout
    # Column names, column types and the table's name come first.
    return [line.split("\t") for line in text.splitlines()[3:]]


def formatted(text):
    """`text` as Windows Installer formatted text, as the harvest writes it."""
    parts = text.split(MODULE_PATH)
    escaped = [p.replace("[", "\0").replace("]", "[\\]]").replace("\0", "[\\[]")
               for p in parts]
    result = MODULE_PATH.join(escaped)
    return "#" + result if result.startswith("#") else result


def expected_rows(tool, dll):
    """(root, key, name, value) for every harvested key and value."""
    harvest = subprocess.run(
        [tool, "harvest", dll, "--module-path", MODULE_PATH, "--format", "json"],
        check=True, capture_output=True, text=True).stdout
    rows = set()
    for key in json.loads(harvest):
        root, _, path = key["key"].partition("\\")
        if not key["values"]:
            rows.add((ROOTS[root], path, "+", ""))
        for value in key["values"]:
            data = value["data"]
            if value["type"] == "REG_DWORD":
                signed = data - (1 << 32) if data >= 1 << 31 else data
                data = "#%d" % signed
            else:
                data = formatted(data)
            rows.add((ROOTS[root], path, value["name"], data))
    return rows


def check_registry(tool, dll, package):
    # wixl ends every key with a backslash.
    found = {(row[1], row[2].rstrip("\\"), row[3], row[4])
             for row in table(package, "Registry")}
    expected = expected_rows(tool, dll)
    faults = ["missing from the Registry table: %r" % (row,)
              for row in sorted(expected - found)]
    faults += ["not harvested, yet in the Registry table: %r" % (row,)
               for row in sorted(found - expected)]
    return faults, len(expected)


def is_x64(package):
    """True iff the package's platform (its summary's template) is x64."""
    summary = subprocess.run(["msiinfo", "suminfo", package], check=True,
                             capture_output=True, text=True).stdout
    return any(line.startswith("Template: x64") for line in summary.splitlines())


def check_components(package, x64):
    """Every component of an x64 package is 64-bit, none of an x86 one."""
    faults = []
    for row in table(package, "Component"):
        if bool(int(row[3]) & 256) != x64:
            faults.append("component %s is%s marked 64-bit" %
                          (row[0], "" if not x64 else " not"))
    return faults


def section_names(dll):
    """The names of the PE file's sections; a name longer than eight bytes
    stands in the COFF string table, which follows the symbol table, and the
    header holds "/" and its offset there."""
    with open(dll, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, symbols_at, symbols, optional = struct.unpack_from(
        "<2xH4xIIH", data, pe + 4)
    strings = symbols_at + 18 * symbols
    names = []
    for index in range(sections):
        raw = data[pe + 24 + optional + 40 * index:][:8].rstrip(b"\0")
        if raw.startswith(b"/") and symbols_at:
            start = strings + int(raw[1:])
            raw = data[start:data.index(b"\0", start)]
        names.append(raw.decode("latin-1"))
    return names


def check_file(dll, package, x64):
    files = [row for row in table(package, "File") if row[2] == "ZEPRTL.DLL"]
    if len(files) != 1:
        return ["the File table holds %d ZEPRTL.DLL rows" % len(files)]
    faults = []
    if int(files[0][3]) != os.path.getsize(dll):
        faults.append("the File table gives ZEPRTL.DLL %s bytes, not the %d of %s"
                      % (files[0][3], os.path.getsize(dll), dll))
    dwarf = [name for name in section_names(dll) if name.startswith(".debug_")]
    if dwarf:
        faults.append("%s is not stripped: it holds %s" % (dll, " ".join(dwarf)))
    if faults:
        return faults
    component = files[0][1]
    directories = {row[0]: row for row in table(package, "Directory")}
    placed = [row[2] for row in table(package, "Component") if row[0] == component]
    folder = directories.get(placed[0] if placed else "")
    program_files = "ProgramFiles64Folder" if x64 else "ProgramFilesFolder"
    if folder is None or folder[2] != "ZepRtl" or folder[1] != program_files:
        return ["ZEPRTL.DLL is not installed into [%s]ZepRtl" % program_files]
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["msiextract", "-C", unpacked, package], check=True,
                       capture_output=True)
        found = [os.path.join(top, name) for top, _, names in os.walk(unpacked)
                 for name in names if name == "ZEPRTL.DLL"]
        if len(found) != 1 or not filecmp.cmp(found[0], dll, shallow=False):
            return ["the package does not carry %s as ZEPRTL.DLL" % dll]
    return []


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    tool, dll, package = sys.argv[1:]
    tables = subprocess.run(["msiinfo", "tables", package], check=True,
                            capture_output=True, text=True).stdout.split()
    faults = ["the package has a SelfReg table"] if "SelfReg" in tables else []
    x64 = is_x64(package)
    registry_faults, entries = check_registry(tool, dll, package)
    faults += (registry_faults + check_components(package, x64) +
               check_file(dll, package, x64))
    for fault in faults:
        print("%s: %s" % (package, fault), file=sys.stderr)
    if not faults:
        print("%s: %d registry entries as data, ZEPRTL.DLL (%d bytes, "
              "stripped) in [%s]ZepRtl, no SelfReg"
              % (package, entries, os.path.getsize(dll),
                 "ProgramFiles64Folder" if x64 else "ProgramFilesFolder"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
