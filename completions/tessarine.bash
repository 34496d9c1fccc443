# shellcheck shell=bash
# bash completion for tessarine. Works with the bash 3.2 that macOS ships, so no
# associative arrays, mapfile or unguarded compopt.

_tessarine_commands="ping status start stop restart reload check-updates start-update
update-all update-status cancel-update set-auth-token get-auth-token start-all
check-deprecated remove call help"

_tessarine_methods="ping getStatus startComponent stopComponent restartComponent
reloadComponent checkForUpdates startUpdate updateAllServices getUpdateStatus cancelUpdate
setAuthToken getAuthToken startAllServices checkDeprecated removeComponent"

# Sets COMPREPLY to compgen's lines, one reply each: a file name may hold spaces.
_tessarine_reply() {  # _tessarine_reply COMPGEN_ARGS...
  COMPREPLY=()
  local line
  while IFS= read -r line; do
    COMPREPLY+=("$line")
  done < <(compgen "$@")
}

# Paths are file names to readline: a directory gets its slash and no space, so the
# user can tab on into it. bash 3.2 has no compopt; its registration below asks for it.
_tessarine_as_filenames() {
  if type compopt >/dev/null 2>&1; then compopt -o filenames; fi
}

# The options of one command word.
_tessarine_command_flags() {
  case $1 in
    start | remove) echo "--id" ;;
    stop | restart | reload) echo "--id --reason" ;;
    start-update) echo "--component-id" ;;
    set-auth-token) echo "--token" ;;
    call) echo "--method --params" ;;
  esac
}

# The options of the command word at INDEX that are not given yet before the word being
# completed. The tool reads options only up to "--" or the first word that is not one, so
# past those none is offered. Every command option takes a value, in the next word or
# after "=", which bash splits off as a word of its own.
_tessarine_unused_flags() {  # _tessarine_unused_flags COMMAND INDEX
  local i=$(($2 + 1)) arg given=" " flag unused=""
  while ((i < COMP_CWORD)); do
    arg=${COMP_WORDS[i]}
    case $arg in
      -?*) ;;
      *) return ;;
    esac
    [[ $arg == -- ]] && return
    arg=${arg#-}
    given+="${arg#-} "
    if [[ ${COMP_WORDS[i + 1]-} == "=" ]]; then ((i += 3)); else ((i += 2)); fi
  done
  for flag in $(_tessarine_command_flags "$1"); do
    [[ $given == *" ${flag#--} "* ]] || unused+="$flag "
  done
  echo "$unused"
}

_tessarine() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # Find the command word behind the global options. bash splits "--socket=x" into
  # "--socket", "=" and "x", so an "=" after an option means its value is in the
  # following word.
  local i=1 word command="" command_index=0
  while ((i < COMP_CWORD)); do
    word=${COMP_WORDS[i]}
    case $word in
      -socket | --socket | -timeout | --timeout | -client-version | --client-version)
        ((i += 2))
        [[ ${COMP_WORDS[i - 1]} == "=" ]] && ((i++))
        ;;
      --)
        command=${COMP_WORDS[i + 1]}
        command_index=$((i + 1))
        break
        ;;
      =) ((i += 2)) ;; # the value of a boolean option, as in --raw=true
      -*) ((i++)) ;;
      *)
        command=$word
        command_index=$i
        break
        ;;
    esac
  done
  ((command_index >= COMP_CWORD)) && command=""

  [[ $cur == "=" ]] && cur=""
  [[ $prev == "=" ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}

  if [[ -z $command ]]; then
    case $prev in
      -socket | --socket)
        _tessarine_as_filenames
        _tessarine_reply -f -- "$cur"
        return
        ;;
      -timeout | --timeout | -client-version | --client-version) return ;;
    esac
    if [[ $cur == -* ]]; then
      _tessarine_reply -W "--socket --timeout --client-version --raw --compact --version" -- "$cur"
    else
      _tessarine_reply -W "$_tessarine_commands" -- "$cur"
    fi
    return
  fi

  if [[ $command == help ]]; then
    ((COMP_CWORD == command_index + 1)) &&
      _tessarine_reply -W "${_tessarine_commands% help}" -- "$cur"
    return
  fi

  case $prev in
    -method | --method)
      _tessarine_reply -W "$_tessarine_methods" -- "$cur"
      return
      ;;
    -id | --id | -reason | --reason | -component-id | --component-id | -token | --token | -params | --params)
      return
      ;;
  esac
  _tessarine_reply -W "$(_tessarine_unused_flags "$command" "$command_index")" -- "$cur"
}

# Without compopt every reply is taken as a file name; that only shows when a command
# word is also the name of a directory here.
if type compopt >/dev/null 2>&1; then
  complete -F _tessarine tessarine
else
  complete -o filenames -F _tessarine tessarine
fi
