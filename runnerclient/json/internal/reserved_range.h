// Address space reserved up front and made usable as it fills, so that a large buffer
// grows in place: growing by copies holds the old and the new block at once, twice the
// buffer at the end. Only the range is reserved; memory is committed as it is asked for.
#pragma once

#include <cstddef>

namespace runnerclient::detail {

// Room for `size` bytes with nothing usable yet, aligned for transparent huge pages
// (touching fresh 4 KiB pages costs more than most of what is done with a big buffer).
// Returns nullptr when the range cannot be had (an address-space limit, say); otherwise
// `reserved` is the length to release.
char* reserveRange(std::size_t size, std::size_t& reserved);
// Makes the first `size` bytes of a reserved range usable, to the page: a huge page
// would make a short buffer cost 2 MiB. False when memory runs out.
bool commitRange(char* begin, std::size_t size);
void releaseRange(char* begin, std::size_t reserved);

}  // namespace runnerclient::detail
