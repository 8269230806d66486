// A gate that holds a call of a helper server until the test opens it, so
// that the test can act while the call is inside the server. It lives in a
// library of its own, linked by the test program and by the server, so that
// both see the one gate and it stays loaded while the server comes and goes.
// One call at a time passes it. Thread safety: any thread.

#ifndef ZEPRTL_TESTS_PLATFORM_COM_CALL_GATE_H_
#define ZEPRTL_TESTS_PLATFORM_COM_CALL_GATE_H_

#include <cstdint>

#define ZEPRTL_CALL_GATE_API __attribute__((visibility("default")))

// What the held server's DllGetClassObject answers once let through: a
// failure of its own, which neither the platform nor any other server gives.
constexpr int32_t kHeldCallAnswer = static_cast<int32_t>(0x8004F00Du);

// Closes the gate and forgets an arrival.
ZEPRTL_CALL_GATE_API void CallGateReset();
// By the server: tells the test that a call has arrived, then waits until
// the gate opens.
ZEPRTL_CALL_GATE_API void CallGateArrive();
// By the test: waits until a call has arrived.
ZEPRTL_CALL_GATE_API void CallGateAwaitArrival();
// By the test: lets the call through.
ZEPRTL_CALL_GATE_API void CallGateOpen();

#endif  // ZEPRTL_TESTS_PLATFORM_COM_CALL_GATE_H_
