// The handlers that rows of the command table point at, one per way of building a request.
#pragma once

#include "commands.h"

namespace tessarine {

// Sends the row's method without parameters; the arguments are not even read.
CallResult runWithoutArguments(const Command& command, const Deadline& deadline,
                               const Client& client, Arguments args);

// Sends the row's method with every option's value as a JSON string under its key.
CallResult runWithTextParams(const Command& command, const Deadline& deadline,
                             const Client& client, Arguments args);

// Sends the method named by --method, the row's first option, with the members of the
// JSON object in --params, its second, as the parameters.
CallResult runGenericCall(const Command& command, const Deadline& deadline, const Client& client,
                          Arguments args);

}  // namespace tessarine
