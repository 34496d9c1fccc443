/* The floor for `tessarine --version`: the same line from a C program. */
#include <stdio.h>

int main(void) {
  fputs("tessarine " TESSARINE_VERSION " (built " TESSARINE_BUILD_TIME ")\n", stdout);
  return 0;
}
