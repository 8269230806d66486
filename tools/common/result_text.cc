// Names of the results the server and the platform give.

#include "tools/common/result_text.h"

#include <cstdio>

namespace {

// One entry of the result table, with the result held as an unsigned value so that it compares bit
// for bit with the hex literals as they are written.
struct NamedResult {
  ULONG value;
  const char* name;
};

// ResultName searches this table front to back. Each value in it appears once. A Win32 error
// carried in an HRESULT is listed in its 0x8007xxxx form; for example, 0x80070002 is listed under
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
constexpr NamedResult kNames[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80040150, "REGDB_E_READREGDB"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x800401F3, "CO_E_CLASSSTRING"},
    {0x800401F9, "CO_E_ERRORINDLL"},
    {0x80020003, "DISP_E_MEMBERNOTFOUND"},
    {0x80020005, "DISP_E_TYPEMISMATCH"},
    {0x80020006, "DISP_E_UNKNOWNNAME"},
    {0x80020009, "DISP_E_EXCEPTION"},
    {0x8002000A, "DISP_E_OVERFLOW"},
    {0x8002000E, "DISP_E_BADPARAMCOUNT"},
    {0x80028018, "TYPE_E_INVDATAREAD"},
    {0x80028019, "TYPE_E_UNSUPFORMAT"},
    {0x8002801C, "TYPE_E_REGISTRYACCESS"},
    {0x8002801D, "TYPE_E_LIBNOTREGISTERED"},
    {0x8002802B, "TYPE_E_ELEMENTNOTFOUND"},
    {0x80029C4A, "TYPE_E_CANTLOADLIBRARY"},
    {0x80029C84, "TYPE_E_CIRCULARTYPE"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {0x800700C1, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
    {0x8007007E, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {0x800700A1, "HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)"},
    {0x800700CE, "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)"},
    {0x800703F7, "HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT)"},
    {0x80070459, "HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)"},
    {0x800703F8, "HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED)"},
    {0x80070714, "HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND)"},
    {0x80070715, "HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)"},
    {0x80070716, "HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)"},
};

// The errors the registry and the files the tool reads answer with.
constexpr struct {
  // Unlike the HRESULT table, entries here are keyed by the signed Win32 code, so Win32ErrorName
  // compares the caller's code without any cast.
  LONG value;
  const char* name;
} kWin32Names[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME"},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
    {ERROR_BADKEY, "ERROR_BADKEY"},
    {ERROR_CANTWRITE, "ERROR_CANTWRITE"},
    {ERROR_REGISTRY_CORRUPT, "ERROR_REGISTRY_CORRUPT"},
    {ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED"},
};

}  // namespace

// A linear search that returns the first entry whose code matches.
const char* Win32ErrorName(LONG error) {
  for (const auto& named : kWin32Names) {
    if (named.value == error) return named.name;
  }
  // An unknown code gives "" rather than null, so a caller can append or print the result without
  // checking it first.
  return "";
}

const char* ResultName(HRESULT hr) {
  for (const NamedResult& named : kNames) {
    // The cast makes the comparison bit for bit. As an HRESULT, 0x80070005 is negative; as a ULONG
    // it equals the table's literal, so it finds E_ACCESSDENIED.
    if (named.value == static_cast<ULONG>(hr)) return named.name;
  }
  return "";
}

std::string ResultText(HRESULT hr) {
  // "0x" and eight hex digits of a 32-bit value, plus the NUL, take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  const std::string name = ResultName(hr);
  // For example, E_ACCESSDENIED gives "0x80070005 E_ACCESSDENIED", while an unlisted 0x12345678
  // gives "0x12345678" with no trailing space.
  return name.empty() ? text : std::string(text) + " " + name;
}

void PrintResult(HRESULT hr) {
  // ResultName gives "" for an unlisted result, so the line still prints, and the number is always
  // shown.
  std::printf("result: 0x%08X %s\n", static_cast<unsigned>(hr), ResultName(hr));
}

// SUCCEEDED treats every non-negative result as success, so S_FALSE (1) exits with 0, just as S_OK
// does.
int ExitStatusFor(HRESULT hr) { return SUCCEEDED(hr) ? 0 : 1; }
