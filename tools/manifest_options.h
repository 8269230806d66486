// The options of `zeprtl harvest --format manifest`: the assembly's name and
// version, and the server's file name as the application sees it, with
// their checks and defaults.
//
//   --file-name NAME        default: FILE's own name
//   --assembly-name NAME    default: the file name's stem and ".Assembly"
//                           ("ZEPRTL.Assembly" for ZEPRTL.DLL)
//   --assembly-version V    default: the file version of FILE's version
//                           resource
//
// The assembly's name differs from the file's stem: Windows looks for a
// private assembly NAME as NAME.DLL before NAME.manifest, and would take
// the server itself, which holds no manifest, for the assembly.

#ifndef ZEPRTL_TOOLS_MANIFEST_OPTIONS_H_
#define ZEPRTL_TOOLS_MANIFEST_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <string>

// Adds the three options to `command`, each checked as it is parsed: a name
// of letters, digits, ".", "-" and "_"; a version of four decimal numbers
// up to 65535; a file name in UTF-8 with no folder and no control character
// in it.
void AddManifestOptions(CLI::App* command, std::string* assemblyName,
                        std::string* assemblyVersion, std::string* fileName);

struct ManifestNames {
  std::string assemblyName;
  std::string fileName;
};

// The names for the server `file`, the given ones or their defaults.
ManifestNames ManifestNamesOf(const std::string& file,
                              const std::string& assemblyName,
                              const std::string& fileName);

// The usage error in the options, or "": a manifest option with another
// format, a default name made from FILE's name that the options' checks
// refuse, or an assembly named as the file's stem.
std::string ManifestOptionsProblem(const std::string& format,
                                   const std::string& file,
                                   const std::string& assemblyName,
                                   const std::string& assemblyVersion,
                                   const std::string& fileName);

#endif  // ZEPRTL_TOOLS_MANIFEST_OPTIONS_H_
