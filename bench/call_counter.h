// Counts the registry calls this process makes, the server's included: the
// benchmark binary defines the registry functions a registration uses, each
// counting and then calling the platform's own (the executable's symbols
// come first for every library it loads).

#ifndef ZEPRTL_BENCH_CALL_COUNTER_H_
#define ZEPRTL_BENCH_CALL_COUNTER_H_

namespace bench {

struct CallCount {
  long reads = 0;   // calls that read the database
  long writes = 0;  // calls that change it
  long closes = 0;  // RegCloseKey: no database access
};

CallCount RegistryCalls();

}  // namespace bench

#endif  // ZEPRTL_BENCH_CALL_COUNTER_H_
