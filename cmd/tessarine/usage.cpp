/*
 * Holds the root usage text and hands it to the given writer in one call, returning that writer's
 * error. The caller picks the stream: run passes standard error after a usage mistake, runHelp
 * standard output when help was asked for.
 */
#include "usage.h"

#include <string_view>

namespace tessarine {
namespace {

// Written by hand, not built from the command table, so a new row needs its own line here. The
// "5s" repeats the initial timeout in RootOptions and must change with it. The text starts right
// after the opening parenthesis to avoid a blank first line.
constexpr std::string_view rootUsage = R"(Usage:
  tessarine [global flags] <command> [command flags]

Global flags:
  --socket <path>           Runner socket path
  --timeout <duration>      Request timeout (default 5s)
  --client-version <text>   Handshake client version
  --raw                     Print the full response envelope
  --compact                 Print compact JSON
  --version                 Print tessarine version

Commands:
  ping             Probe runner health
  status           Get component status
  start            Start one component
  stop             Stop one component
  restart          Restart one component
  reload           Reload one component
  check-updates    Check update candidates
  start-update     Start one component update
  update-all       Apply all updates
  update-status    Get updater status
  cancel-update    Cancel the running update
  set-auth-token   Set or clear the auth token
  get-auth-token   Read the auth token
  start-all        Start all stopped services
  check-deprecated Find deprecated components
  remove           Remove a deprecated component
  call             Call an arbitrary IPC method
  help             Show command help

Examples:
  tessarine ping
  tessarine status
  tessarine start --id api-server
  tessarine stop --id api-server --reason manual-debug
  tessarine update-all
  tessarine call --method startUpdate --params '{"component_id":"api-server"}'
)";

}  // namespace

Error printRootUsage(Writer& out) { return out.write(rootUsage); }

}  // namespace tessarine
