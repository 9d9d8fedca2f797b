#include "app/entry.h"

namespace tarvo::app {
int Main(int, char**) { return 0; }
}  // namespace tarvo::app
