// The rows of the server's class table.

#include "module/class_table.h"

ClassTable serverClassTable = {
    {nullptr, nullptr, nullptr, nullptr, {nullptr}, nullptr},
};
