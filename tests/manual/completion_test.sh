#!/bin/bash
# The bash, zsh and fish completions against the program itself: the options each offers in
# each command are those of the command's --help, the names after --set those of crtbeam params
# for the model that --model names, the words after NAME= an input's choices, keys or word, and
# the files of the options that read or write them. Usage:
#   completion_test.sh BASH-COMPLETION ZSH-COMPLETION FISH-COMPLETION CRTBEAM
set -u
completion=$1 zsh_completion=$2 fish_completion=$3 crtbeam=$4
shopt -s extglob
compopt() { :; }  # only the words offered are looked at here, not how bash inserts them
source "$completion" || exit 1
failures=0

# offered SHELL LINE: the words the shell's completion offers for the command line, the last
# word being the one typed, sorted, on one line; after NAME= only what follows the =.
offered_bash() {
  local line=$1
  # split at = as bash's COMP_WORDBREAKS does
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _crtbeam
  printf '%s\n' "${COMPREPLY[@]}"
}
# zsh's completion builtins stood in for: compadd keeps the words that match what is typed,
# compset -P takes the prefix off it, _files says what it would list.
zsh_stubs='
offered=()
compadd() {
  local suffix=
  while [[ $1 == -* ]]; do case $1 in -S) suffix=$2; shift 2 ;; --) shift; break ;; *) shift ;; esac; done
  local w; for w in "$@"; do [[ $w$suffix == ${typed}* ]] && offered+=("$w$suffix"); done
}
compset() { [[ $1 == -P ]] && typed=${typed#*=}; return 0 }
_files() { offered+=("files:$*") }'
offered_zsh() {
  zsh -f -c "$zsh_stubs"'
    words=(${(z)1}); [[ $1 == *" " ]] && words+=("")
    CURRENT=${#words}; typed=$words[CURRENT]
    source $2 >/dev/null 2>&1; offered=(); _crtbeam
    print -rl -- $offered' zsh "$1" "$zsh_completion"
}
offered_fish() {
  fish --no-config -c 'source $argv[2]; complete -C $argv[1]' "$1" "$fish_completion" |
    cut -f1 | sed 's#/$##'
}
offered() {
  local shell=$1 line=$2 last=${2##* }
  "offered_$shell" "$line" | { if [[ $last == *=* ]]; then sed 's/.*=\(.\)/\1/'; else cat; fi; } |
    grep . | sort -u | tr '\n' ' ' | sed 's/ $//'
}
expect_in() {
  local got
  got=$(offered "$1" "$2")
  if [[ $got != "$3" ]]; then
    echo "FAIL: $1: '$2' offers '$got', expected '$3'"
    failures=$((failures + 1))
  fi
}
expect() {
  for shell in bash zsh fish; do expect_in "$shell" "$1" "$2"; done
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
# the inputs and figures of the model --model names, the classic model's when none does
expect "crtbeam run --set co" ""
expect "crtbeam run --model physical --set Ua=1200 R" "R0= Rc= RkRa= Rm="
expect "crtbeam run --model physical --set co" "coil="
expect "crtbeam run --model both --set co" "coil="
expect "crtbeam optimize --model physical --minimize spot" "spot spot50 spot90 spot90Best spotChromatic spotEnvelope spotPlaneZ spotRms spotSpherical"
# after NAME= of --set: a choice's names, an input's keys, its word for "left to the model"
expect "crtbeam run --model physical --set coil=" "loop shrouded solenoid"
expect "crtbeam run --model physical --set cathodeField=" "coil shielded"
expect "crtbeam run --model physical --set dE=" "auto"
expect "crtbeam run --set RkRa=2." "2.2 2.3 2.4 2.5 2.6 2.7 2.8 2.9"
expect "crtbeam run --model both --set RkRa=1." "1.1 1.2 1.3 1.4 1.5 1.6 1.7 1.8 1.9"
expect "crtbeam run --set Ua=" ""

# every option of each command's --help, and no other
commands=$("$crtbeam" --help | awk '$1 == "crtbeam" && $3 == "[OPTIONS]" {print $2}' | sort -u)
for shell in bash zsh; do expect_in "$shell" "crtbeam " "--help --version $(echo $commands)"; done
for command in $commands; do
  help=$("$crtbeam" "$command" --help | grep -oE '^  -[-a-zA-Z]+(, -[-a-zA-Z]+)?' |
         tr -d ',' | tr ' ' '\n' | grep . | sort -u | tr '\n' ' ' | sed 's/ $//')
  [[ -n $help ]] || { echo "FAIL: no options in crtbeam $command --help"; failures=$((failures + 1)); }
  expect "crtbeam $command -" "$help"
done

# every input that crtbeam params lists for each model
for model in classic physical; do
  names=$("$crtbeam" params --model "$model" | awk '/^NAME/ {table = 1; next} table && NF == 0 {exit} table && $1 != "lens" {print $1 "="}' | sort -u | tr '\n' ' ' | sed 's/ $//')
  expect "crtbeam run --model $model --set " "$names"
done

# file names by the extensions the option writes or reads, and folders
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/sub" && touch "$folder"/{a.toml,b.json,c.csv,d.png,e.svg,f.txt}
cd "$folder" || exit 1
for shell in bash fish; do
  expect_in "$shell" "crtbeam run --design " "a.toml b.json sub"
  expect_in "$shell" "crtbeam run --save-design " "a.toml sub"
  expect_in "$shell" "crtbeam run --column " "d.png e.svg sub"
  expect_in "$shell" "crtbeam sweep --columns " "sub"
  expect_in "$shell" "crtbeam run --results " "a.toml b.json c.csv d.png e.svg f.txt sub"
  expect_in "$shell" "crtbeam merge c.csv " "a.toml b.json c.csv d.png e.svg f.txt sub"
done
# zsh lists the files itself, by the patterns it is given
expect_in zsh "crtbeam run --design " "files:-g *.(toml|json)"
expect_in zsh "crtbeam run --column " "files:-g *.(png|svg|pdf)"
expect_in zsh "crtbeam sweep --columns " "files:-/"
expect_in zsh "crtbeam merge c.csv " "files:"

((failures == 0)) && echo "the completions offer what the program takes"
exit $((failures > 0))
