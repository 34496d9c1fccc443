// Every public header includes this first, so that a compiler below C++20 says why
// before it stumbles over what the headers use (std::span, designated initialisers).
#pragma once

#if __cplusplus <= 201703L
#error "runnerclient's headers need C++20: compile with -std=c++20 or later"
#endif
