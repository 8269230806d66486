// The rows of the server's class table.

#include "server/class_table.h"

#include "product/object_wrappers.h"
#include "product/product_info.h"
#include "registrar/script_resource.h"
#include "runtime/class_factory.h"

namespace {

// The registry script of ZepProd.
constexpr WORD kZepProdScriptId = 101;

[[nodiscard]] HRESULT UpdateZepProdRegistration(BOOL registering) {
  return ApplyRegistryScript(kZepProdScriptId, registering);
}

// ZepProd has no description, so registering all classes includes it.
const char* DescribeZepProd() { return nullptr; }

}  // namespace

ClassTable serverClassTable = {
    {&CLSID_ZepProd,
     UpdateZepProdRegistration,
     MakeClassObject,
     MakeInstance,
     {nullptr},
     DescribeZepProd},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}, nullptr},
};
