// Values kept in the text they arrived in are printed straight from it; values once
// built are printed from the document. Both must give the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// How printing `text` from the text differs from printing it once built, in the first
// style and way where it does (whole, streamed to a writer, inside a record, and, for an
// object, as a response's result decoded from a frame or from a view); empty if alike
// or if `text` is not a container that is kept as text.
std::string textPathDifference(std::string_view text);

// Valid JSON text made from arbitrary bytes: the document documentFromBytes makes, laid
// out with whitespace in places, each number written in one of the many forms that read
// as it (or as something near it), and strings escaped in more ways than needed.
std::string textFromBytes(std::string_view bytes);

}  // namespace testing_support
