// Whole files as bytes, for tests that compare a file's contents or plant
// one: no error reporting, since the comparison that follows fails anyway;
// and copies of files, which say whether they were made.

#ifndef ZEPRTL_TESTS_SUPPORT_FILE_BYTES_H_
#define ZEPRTL_TESTS_SUPPORT_FILE_BYTES_H_

#include <fstream>
#include <iterator>
#include <string>

// The bytes of the file at `path`; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file at `path` with `bytes`.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the file at `from` to `to`, replacing what is there. True iff
// `from` could be read and every byte of it was written (an empty `from`
// counts as a failure: no file copied here is empty).
inline bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good();
}

#endif  // ZEPRTL_TESTS_SUPPORT_FILE_BYTES_H_
