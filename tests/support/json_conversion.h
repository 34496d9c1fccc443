// Carries values between the reference twin and the product's documents.
#pragma once

#include "runnerclient/json.h"
#include "support/reference_json.h"

namespace testing_support {

// Builds `value` into `doc` through the document's own builders.
runnerclient::json::Value toDocument(const reference_json::Value& value, runnerclient::json::Document& doc);

reference_json::Value fromDocument(runnerclient::json::Value value);

}  // namespace testing_support
