#include "runnerclient/json/internal/powers_of_ten.h"

#include <iterator>

namespace runnerclient::detail {

namespace {

constexpr PowerOfTen powers[] = {
#include "runnerclient/json/internal/powers_of_ten.inc"
};
static_assert(std::size(powers) == largestPowerOfTen - smallestPowerOfTen + 1);

}  // namespace

const PowerOfTen& powerOfTen(int e) { return powers[e - smallestPowerOfTen]; }

}  // namespace runnerclient::detail
