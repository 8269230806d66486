// Per-thread error information: what SetErrorInfo stored on this thread,
// until GetErrorInfo takes it or SetErrorInfo replaces it.

#include "platform/automation.h"

namespace {

// Holds one reference; releases it when the thread ends.
struct ThreadErrorInfo {
  IErrorInfo* info = nullptr;
  ~ThreadErrorInfo() {
    if (info != nullptr) info->Release();
  }
};

thread_local ThreadErrorInfo threadErrorInfo;

}  // namespace

extern "C" {

const IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeLib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeComp = {
    0x00020403, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE SetErrorInfo(ULONG reserved,
                                                        IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  if (info != nullptr) info->AddRef();
  IErrorInfo* previous = threadErrorInfo.info;
  threadErrorInfo.info = info;
  if (previous != nullptr) previous->Release();
  return S_OK;
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE GetErrorInfo(ULONG reserved,
                                                        IErrorInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  // The caller receives the thread's reference.
  *out = threadErrorInfo.info;
  threadErrorInfo.info = nullptr;
  return *out != nullptr ? S_OK : S_FALSE;
}

}  // extern "C"
