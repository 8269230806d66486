// The server's class table: the classes it serves, ended by a row whose clsid
// is null.

#ifndef ZEPRTL_SERVER_CLASS_TABLE_H_
#define ZEPRTL_SERVER_CLASS_TABLE_H_

#include "module/server_module.h"

extern ClassTable serverClassTable;

#endif  // ZEPRTL_SERVER_CLASS_TABLE_H_
