#!/bin/bash
# The bash completion against the program itself: the options it offers in each command are
# those of the command's --help, the names after --set those of crtbeam params, and the values
# of the options that take words or files. Usage: completion_test.sh COMPLETION CRTBEAM
set -u
completion=$1 crtbeam=$2
shopt -s extglob
compopt() { :; }  # only the words offered are looked at here, not how bash inserts them
source "$completion" || exit 1
failures=0

# offered LINE...: the words the completion offers for the command line, the last word being
# the one typed (split at = as bash's COMP_WORDBREAKS does), sorted, one line
offered() {
  local line=$1
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _crtbeam
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local got
  got=$(offered "$1")
  if [[ $got != "$2" ]]; then
    echo "FAIL: '$1' offers '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

expect "crtbeam r" "run"
expect "crtbeam s" "serve sweep"
expect "crtbeam run --col" "--column"
expect "crtbeam sweep --col" "--columns --columns-best"
expect "crtbeam run --set U" "U2= Ua="
expect "crtbeam run --set Ua=1200 R" "R0= Rc= RkRa= Rm= Rx="
expect "crtbeam run --set Ua=1200 --q" "--quiet"
expect "crtbeam sweep --vary le" "lens="
expect "crtbeam run --model " "both classic physical"
expect "crtbeam optimize --minimize minR" "minRadius"
expect "crtbeam optimize --target thr" "throw="
expect "crtbeam run --lens " ""

# every command of crtbeam --help, and every option of each command's --help, and no other
commands=$("$crtbeam" --help | awk '$1 == "crtbeam" && $3 == "[OPTIONS]" {print $2}' | sort -u)
expect "crtbeam " "--help --version $(echo $commands)"
for command in $commands; do
  help=$("$crtbeam" "$command" --help | grep -oE '^  -[-a-zA-Z]+(, -[-a-zA-Z]+)?' |
         tr -d ',' | tr ' ' '\n' | grep . | sort -u | tr '\n' ' ' | sed 's/ $//')
  [[ -n $help ]] || { echo "FAIL: no options in crtbeam $command --help"; failures=$((failures + 1)); }
  expect "crtbeam $command -" "$help"
done

# every input that crtbeam params lists for each model
for model in classic physical; do
  for name in $("$crtbeam" params --model "$model" | awk '/^NAME/ {table = 1; next} table && NF == 0 {exit} table && $1 != "lens" {print $1}'); do
    case " $(offered "crtbeam run --set ") " in
      *" $name= "*) ;;
      *) echo "FAIL: --set does not offer $name= of the $model model"; failures=$((failures + 1)) ;;
    esac
  done
done

# file names by the extensions the option writes or reads, and folders
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/sub" && touch "$folder"/{a.toml,b.json,c.csv,d.png,e.svg,f.txt}
cd "$folder" || exit 1
expect "crtbeam run --design " "a.toml b.json sub"
expect "crtbeam run --save-design " "a.toml sub"
expect "crtbeam run --column " "d.png e.svg sub"
expect "crtbeam sweep --columns " "sub"
expect "crtbeam run --results " "a.toml b.json c.csv d.png e.svg f.txt sub"
expect "crtbeam merge c.csv " "a.toml b.json c.csv d.png e.svg f.txt sub"

((failures == 0)) && echo "the completion offers what the program takes"
exit $((failures > 0))
