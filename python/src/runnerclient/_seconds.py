"""Timeouts in seconds, as the C library takes them: whole nanoseconds in an int64_t."""

from __future__ import annotations

from typing import Optional

# The longest timeout the library can hold, about 292 years: larger ones, infinity
# included, mean this much rather than wrapping around to a negative count.
LONGEST_NS = 2**63 - 1


def nanoseconds(name: str, seconds: float) -> int:
    """`seconds` as nanoseconds, saturated at LONGEST_NS; a positive timeout stays positive
    however short. Refuses NaN and negative timeouts, which bound nothing sensibly."""
    if seconds != seconds:  # NaN; also for ints too large for a float
        raise ValueError(f"{name} must be a number of seconds, not NaN")
    if seconds < 0:
        raise ValueError(f"{name} must not be negative, got {seconds!r} seconds")
    if seconds >= LONGEST_NS / 1e9:
        return LONGEST_NS
    return max(round(seconds * 1e9), 1) if seconds > 0 else 0


def optional_nanoseconds(name: str, seconds: Optional[float]) -> int:
    """As nanoseconds(), with None as 0, which asks the library for its default."""
    return 0 if seconds is None else nanoseconds(name, seconds)
