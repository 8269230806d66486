// The manifest options of `zeprtl harvest`.

#include "tools/manifest_options.h"

#include "tools/unicode.h"

namespace {

// Follows the check convention of CLI11, where an empty string means the value is accepted and any
// other text is the error shown. Here an empty name is refused, and so is any character outside
// the listed set.
std::string CheckName(const std::string& name) {
  if (name.empty()) return "the assembly name is empty";
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                         c == '_';
    if (!allowed) {
      return "an assembly name is made of letters, digits, \".\", \"-\" "
             "and \"_\"";
    }
  }
  return std::string();
}

std::string CheckVersion(const std::string& version) {
  const std::string form =
      "an assembly version is four decimal numbers from 0 to 65535, "
      "as 1.0.99.209";
  // `start` walks the four parts in turn. Each of the first three parts ends at the next ".", and
  // the last part runs to the end of the string. So "1.0.99" fails at its third part, which finds
  // no dot, and "1.2.3.4.5" fails because the fourth part holds a ".".
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? version.find('.', start) : version.size();
    // An empty part or one longer than five characters is refused before conversion, so `stoul`
    // below sees at most "99999" and cannot overflow.
    if (end == std::string::npos || end == start || end - start > 5)
      return form;
    for (size_t i = start; i < end; ++i) {
      if (version[i] < '0' || version[i] > '9') return form;
    }
    if (std::stoul(version.substr(start, end - start)) > 65535) return form;
    start = end + 1;
  }
  return std::string();
}

std::string CheckFileName(const std::string& name) {
  std::u16string wide;
  // The converted text in `wide` is not kept; the conversion only tests that `name` is valid
  // UTF-8.
  if (name.empty()) return "the file name is empty";
  if (!Utf8ToUtf16(name, &wide)) return "the file name is not UTF-8";
  if (name.find_first_of("/\\:") != std::string::npos)
    return "the file name has a folder in it; the file lies beside the "
           "manifest";
  for (char c : name) {
    // The cast to unsigned keeps UTF-8 bytes of 0x80 and above from reading as negative and being
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      return "the file name holds a control character";
  }
  return std::string();
}

// `name` without its last extension.
std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A name whose only dot leads it keeps that dot: ".dll" stays ".dll", while "ZEPRTL.DLL" gives
  // "ZEPRTL" and "a.b.c" gives "a.b".
  return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void AddManifestOptions(CLI::App* command, std::string* assemblyName,
                        std::string* assemblyVersion, std::string* fileName) {
  command
      ->add_option("--assembly-name", *assemblyName,
                   "manifest: the assembly's name (default: the file name's "
                   "stem and .Assembly)")
      ->check(CheckName);
  command
      ->add_option("--assembly-version", *assemblyVersion,
                   "manifest: the assembly's version A.B.C.D (default: the "
                   "file version of FILE's version resource)")
      ->check(CheckVersion);
  command
      ->add_option("--file-name", *fileName,
                   "manifest: the server's file name as the application "
                   "sees it (default: FILE's name)")
      ->check(CheckFileName);
}

ManifestNames ManifestNamesOf(const std::string& file,
                              const std::string& assemblyName,
                              const std::string& fileName) {
  ManifestNames names;
  // When there is no "/", `rfind` gives npos, and npos + 1 wraps to 0, so the whole path is the
  // file name. Only "/" counts as a separator here.
  names.fileName =
      fileName.empty() ? file.substr(file.rfind('/') + 1) : fileName;
  // The default assembly name is built from the resolved file name, so a given --file-name also
  // changes it.
  names.assemblyName =
      assemblyName.empty() ? Stem(names.fileName) + ".Assembly" : assemblyName;
  return names;
}

std::string ManifestOptionsProblem(const std::string& format,
                                   const std::string& file,
                                   const std::string& assemblyName,
                                   const std::string& assemblyVersion,
                                   const std::string& fileName) {
  if (format != "manifest") {
    if (!assemblyName.empty())
      return "--assembly-name is for --format manifest";
    if (!assemblyVersion.empty())
      return "--assembly-version is for --format manifest";
    if (!fileName.empty()) return "--file-name is for --format manifest";
    return std::string();
  }
  const ManifestNames names = ManifestNamesOf(file, assemblyName, fileName);
  // The defaults, made from FILE's name, are checked as the options are.
  std::string problem = CheckFileName(names.fileName);
  if (!problem.empty())
    return problem + " (" + names.fileName + "): give --file-name";
  problem = CheckName(names.assemblyName);
  if (!problem.empty())
    return problem + " (" + names.assemblyName + "): give --assembly-name";
  // With ZEPRTL.DLL, an --assembly-name of "zeprtl" is refused, because the two names are compared
  // through SameAsciiName.
  if (SameAsciiName(AnsiToUtf16(names.assemblyName),
                    AnsiToUtf16(Stem(names.fileName)))) {
    return "the assembly is named as its file " + names.fileName +
           ", which Windows would take for the assembly: give another "
           "--assembly-name";
  }
  return std::string();
}
