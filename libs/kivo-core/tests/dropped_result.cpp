// Compiled on its own by the dropped-result test, never linked: a caller that drops a result must be
// told so by the compiler, and one that says it means to (the explicit (void)) must not.
#include "kivo/core/error.hpp"

kivo::CoreResult<int> parse(int v);

void caller() {
  (void)parse(1);  // dropped on purpose: this line must compile quietly
#ifdef KIVO_DROP_RESULT
  parse(2);
#endif
}
