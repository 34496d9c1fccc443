#!/bin/bash
# Starts the update of one component and waits until it has finished.
#
#   update-component.sh COMPONENT_ID
#
# A start that the runner refuses as retryable (another update is running, say) is
# tried again; any other refusal, or no answer at all, ends the script at once. The
# update is then polled until it leaves the "running" state. Both loops give up after
# a bound, so a cron job never hangs on a runner that never finishes.
#
# Environment:
#   TESSARINE        the tool to run (default: tessarine)
#   RUNNER_SOCKET    the runner's socket, as for tessarine
#   UPDATE_ATTEMPTS  tries to start, and polls of the update, before giving up (default: 30)
#   UPDATE_PAUSE     seconds between tries (default: 2)
#   UPDATE_TIMEOUT   how long each request may take, as tessarine's --timeout (default: 5s)
#
# Exit status: 0 the update completed (its last status is printed); 1 the runner
# refused, did not answer, or the update ended other than completed; 2 usage; 3 gave up.
set -u

tessarine=${TESSARINE:-tessarine}
attempts=${UPDATE_ATTEMPTS:-30}
pause=${UPDATE_PAUSE:-2}
timeout=${UPDATE_TIMEOUT:-5s}

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: update-component.sh COMPONENT_ID" >&2
  exit 2
fi
id=$1

say() { echo "update-component: $id: $*" >&2; }

# --raw prints the refusal too, so its retryable flag can be read.
try=1
until answer=$("$tessarine" --timeout "$timeout" --raw --compact start-update --component-id "$id"); do
  case $answer in
    *'"retryable":true'*) ;;
    *)
      say "the update was not started"
      exit 1
      ;;
  esac
  if [ "$try" -ge "$attempts" ]; then
    say "gave up after $try refused starts"
    exit 3
  fi
  try=$((try + 1))
  sleep "$pause"
done

poll=1
while :; do
  if ! status=$("$tessarine" --timeout "$timeout" --compact update-status); then
    say "no update status"
    exit 1
  fi
  case $status in
    *'"state":"running"'*) ;;
    *'"state":"completed"'*)
      echo "$status"
      exit 0
      ;;
    *)
      say "the update ended: $status"
      exit 1
      ;;
  esac
  if [ "$poll" -ge "$attempts" ]; then
    say "gave up after $poll polls; the update still runs"
    exit 3
  fi
  poll=$((poll + 1))
  sleep "$pause"
done
