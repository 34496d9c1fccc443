/*
 * Defines one constant table from an included entry list.
 */
#include "runnerclient/json/internal/powers_of_ten.h"

namespace runnerclient::detail {

// Both bounds have entries, hence + 1; too few still compile.
const PowerOfTen powersOfTen[largestPowerOfTen - smallestPowerOfTen + 1] = {
#include "runnerclient/json/internal/powers_of_ten.inc"
};

}  // namespace runnerclient::detail
