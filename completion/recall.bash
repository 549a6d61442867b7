# bash completion for recall: the options as the first word (nothing after
# --limit, whose N is a number), and after --merge up to four decks (BASE
# OURS THEIRS and the path git names), that is files ending in .yaml, and
# directories to reach them.
_recall() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W '--status --due --check --merge --limit --undo --help -h --version' -- "$cur")
    return 0
  fi
  [[ ${COMP_WORDS[1]} == --merge ]] && ((COMP_CWORD <= 5)) || return 0
  # bash-completion's helper, where it is loaded, also takes a name typed
  # with quotes or backslashes.
  if declare -F _filedir >/dev/null; then
    _filedir yaml
    return 0
  fi
  # Without it: the word as typed, its opening quote or its backslashes
  # taken off, so that compgen sees the name itself.
  local typed=$cur
  case $typed in
  \'* | \"*)
    typed=${typed:1}
    typed=${typed%[\'\"]}
    ;;
  *)
    typed=
    local i
    for ((i = 0; i < ${#cur}; i++)); do
      [[ ${cur:i:1} == '\' ]] && ((++i))
      typed+=${cur:i:1}
    done
    ;;
  esac
  # Names one a line, read as they are: never split at a space nor taken
  # for a pattern. bash quotes them when it puts them on the line.
  compopt -o filenames 2>/dev/null
  local name path names
  mapfile -t names < <(compgen -f -- "$typed")
  for name in "${names[@]}"; do
    path=$name
    [[ $path == '~/'* ]] && path=$HOME/${path#'~/'}
    if [[ -d $path || $name == *.yaml ]]; then
      COMPREPLY+=("$name")
    fi
  done
  return 0
}
complete -F _recall recall
