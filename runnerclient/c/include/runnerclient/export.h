/* The library's public names, the only ones its shared build exports: everything else
 * is compiled hidden. Valid C and C++, for the C interface's header too. A friend
 * function is marked where it is declared outside its class. */
#pragma once

#ifdef __cplusplus
#define RUNNERCLIENT_EXPORT [[gnu::visibility("default")]]
#else
#define RUNNERCLIENT_EXPORT __attribute__((visibility("default")))
#endif
