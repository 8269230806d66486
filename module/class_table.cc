// The rows of the server's class table.

#include "module/class_table.h"

#include "module/class_factory.h"
#include "product/product_info.h"
#include "runtime/object_wrappers.h"

namespace {

// The class's registry entries are not written by this build of the server:
// registering it reports so rather than pretending success.
HRESULT UpdateZepProdRegistration(BOOL registering) {
  (void)registering;
  return E_NOTIMPL;
}

// ZepProd has no description, so registering all classes includes it.
const char* DescribeZepProd() { return nullptr; }

}  // namespace

ClassTable serverClassTable = {
    {&CLSID_ZepProd, UpdateZepProdRegistration, MakeClassObject, MakeInstance,
     {nullptr}, DescribeZepProd},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}, nullptr},
};
