// Preloaded into a test process to stand for a C library whose case tables
// differ from the platform's (an older Unicode, another locale): every
// character is its own upper and lower case. Folding that consulted the C
// library would stop matching names that differ in case.

#include <locale.h>
#include <wctype.h>

extern "C" {

wint_t towupper(wint_t c) { return c; }
wint_t towlower(wint_t c) { return c; }
wint_t towupper_l(wint_t c, locale_t) { return c; }
wint_t towlower_l(wint_t c, locale_t) { return c; }

}  // extern "C"
