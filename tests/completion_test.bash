#!/usr/bin/env bash
# Runs recall's bash completion on partial command lines and checks the
# words it offers: once in a plain bash, and once with bash-completion
# loaded first as in an interactive shell (when it is installed), since the
# function then takes bash-completion's way to file names. Last, the zsh
# completion must at least parse, where zsh is installed.
#   completion_test.bash COMPLETION_DIR
set -euo pipefail
dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/recall-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir sub
# '*.yaml' is one name, never a pattern for the others.
touch a.yaml b.yml notes.txt 'my deck.yaml' '*.yaml' sub/x.yaml sub/y.txt cards.csv c.tsv

# LINE (the cursor at its end) | the words offered, sorted, one space apart;
# a name with a space in it is written with _ for the space. A word begun
# with a quote is completed as the name inside it.
cases=$(cat <<'END'
recall |--add --check --due --export --help --import --limit --merge --status --undo --version -h
recall -|--add --check --due --export --help --import --limit --merge --status --undo --version -h
recall --s|--status
recall --m|--merge
recall --l|--limit
recall --u|--undo
recall --limit |
recall --undo |
recall --x|
recall --status |
recall --check a|
recall --merge |*.yaml a.yaml my_deck.yaml sub
recall --merge a|a.yaml
recall --merge my|my_deck.yaml
recall --merge 'my|my_deck.yaml
recall --merge n|
recall --merge b|
recall --merge sub/|sub/x.yaml
recall --merge a.yaml a.yaml |*.yaml a.yaml my_deck.yaml sub
recall --merge a.yaml a.yaml a.yaml |*.yaml a.yaml my_deck.yaml sub
recall --merge a.yaml a.yaml a.yaml a.yaml |
recall --a|--add
recall --i|--import
recall --e|--export
recall --add --c|--clue
recall --add 'x' --t|--tag
recall --add x |
recall --import |c.tsv cards.csv notes.txt sub
recall --import --t|--tag --tags-last
recall --import c|c.tsv cards.csv
recall --import cards.csv --tag |
recall --export sub/|sub/x.yaml sub/y.txt
recall --export x.tsv |
END
)

# Prints, for each case, "LINE|WORDS" as the completion offered them.
offered() {
  while IFS='|' read -r line want; do
    [ -n "$line" ] || continue
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _recall recall "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | tr ' ' _ | LC_ALL=C sort | tr '\n' ' ')
    printf '%s|%s\n' "$line" "${got% }"
  done <<<"$cases"
}

want=$(printf '%s\n' "$cases" | sed '/^$/d')
failed=0
check() {
  local how=$1 got
  got=$(CASES=$cases bash --norc --noprofile -c "$2; source '$dir/recall.bash'; $(declare -f offered); cases=\$CASES; offered")
  if [ "$got" != "$want" ]; then
    echo "bash completion ($how) offered other words than expected:"
    paste -d '\t' <(echo "$want") <(echo "$got") |
      while IFS=$'\t' read -r w g; do
        [ "$w" = "$g" ] || printf '  "%s": want [%s], got [%s]\n' "${w%%|*}" "${w#*|}" "${g#*|}"
      done
    failed=1
  fi
}
check 'plain bash' 'set -u'
n=1
bc=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null || true)
bc=${bc%/completions}/bash_completion
if [ -f "$bc" ]; then
  check 'with bash-completion' "source '$bc'"
  n=2
else
  echo "bash-completion not installed: checked in plain bash only"
fi
if command -v zsh >/dev/null; then
  zsh -n "$dir/_recall" || { echo "zsh -n $dir/_recall failed"; failed=1; }
fi
[ $failed -eq 0 ] || exit 1
echo "bash completion: $(echo "$want" | wc -l) command lines, ${n} ways, all offered the expected words"
