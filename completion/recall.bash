# bash completion for recall: the options as the first word (nothing after
# --limit, whose N is a number), after --merge up to four decks (BASE OURS
# THEIRS and the path git names), that is files ending in .yaml, after
# --import its file (ending in .csv, .tsv or .txt) and after --export any
# file, and directories to reach them; after --add and --import their
# options.
_recall() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W '--status --due --check --merge --limit --undo --add --import --export --help -h --version' -- "$cur")
    return 0
  fi
  # The files to offer: those ending in one of these (any file for none).
  local -a ends
  case ${COMP_WORDS[1]} in
  --merge)
    ((COMP_CWORD <= 5)) || return 0
    ends=(yaml)
    ;;
  --add | --import)
    if [[ $cur == -* ]]; then
      local opts='--clue --tag --again --rewrite'
      [[ ${COMP_WORDS[1]} == --import ]] &&
        opts='--tag --tags-last --dry-run --skip-bad --strict --again --rewrite'
      mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
      return 0
    fi
    [[ ${COMP_WORDS[1]} == --import && ${COMP_WORDS[COMP_CWORD - 1]} != --tag ]] || return 0
    ends=(csv tsv txt)
    ;;
  --export)
    ((COMP_CWORD == 2)) || return 0
    ends=()
    ;;
  *) return 0 ;;
  esac
  # bash-completion's helper, where it is loaded, also takes a name typed
  # with quotes or backslashes.
  if declare -F _filedir >/dev/null; then
    if ((${#ends[@]} == 0)); then
      _filedir
    elif ((${#ends[@]} == 1)); then
      _filedir "${ends[0]}"
    else
      _filedir "@($(IFS='|'; echo "${ends[*]}"))"
    fi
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
    local end fits=$((${#ends[@]} == 0))
    for end in "${ends[@]}"; do
      [[ $name == *."$end" ]] && fits=1
    done
    if [[ -d $path ]] || ((fits)); then
      COMPREPLY+=("$name")
    fi
  done
  return 0
}
complete -F _recall recall
