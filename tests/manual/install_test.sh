#!/bin/bash
# cmake --install puts the program, the manual page crtbeam(1) and the bash, zsh and fish
# completions where man and the shells look for them under the prefix, and the page names every
# page of docs/. Usage: install_test.sh BUILD-FOLDER SOURCE-FOLDER
set -u
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
failures=0
for file in bin/crtbeam share/man/man1/crtbeam.1 share/bash-completion/completions/crtbeam \
            share/zsh/site-functions/_crtbeam share/fish/vendor_completions.d/crtbeam.fish; do
  [[ -s $prefix/$file ]] || { echo "FAIL: $file not installed"; failures=$((failures + 1)); }
done
page=$prefix/share/man/man1/crtbeam.1
# a roff page (scdoc's), with its sections, every command and the exit statuses
for text in '^\.TH "crtbeam" "1"' '^\.SH NAME' '^\.SH SYNOPSIS' '^\.SH EXIT STATUS' '^\.SH EXAMPLES' \
            'crtbeam run' 'crtbeam sweep' 'crtbeam optimize' 'crtbeam params' 'crtbeam serve'; do
  grep -q -- "$text" "$page" || { echo "FAIL: the page lacks $text"; failures=$((failures + 1)); }
done
grep -q '^\.SH INPUTS AND FIGURES' "$page" || { echo "FAIL: the page lacks its inputs"; failures=$((failures + 1)); }
# every input of each model as crtbeam params lists it
for model in classic physical; do
  for name in $("$prefix/bin/crtbeam" params --model "$model" |
                awk '/^NAME/ {table = 1; next} table && NF == 0 {exit} table && $1 != "lens" {print $1}'); do
    grep -q "^\\\\fB$name\\\\fR" "$page" || { echo "FAIL: the page lacks $name"; failures=$((failures + 1)); }
  done
done
bash -n "$prefix/share/bash-completion/completions/crtbeam" ||
  { echo "FAIL: the completion is no bash script"; failures=$((failures + 1)); }
zsh -n "$prefix/share/zsh/site-functions/_crtbeam" ||
  { echo "FAIL: the completion is no zsh script"; failures=$((failures + 1)); }
fish --no-execute "$prefix/share/fish/vendor_completions.d/crtbeam.fish" ||
  { echo "FAIL: the completion is no fish script"; failures=$((failures + 1)); }
# SEE ALSO names each page of docs/
see_also=$(sed -n '/^\.SH SEE ALSO/,$p' "$page" | sed 's/\\&//g')
for doc in "$2"/docs/*.md; do
  name=docs/${doc##*/}
  grep -qF "$name" <<<"$see_also" || { echo "FAIL: SEE ALSO lacks $name"; failures=$((failures + 1)); }
done
((failures == 0)) && echo "installed: the program, crtbeam(1) and the completions"
exit $((failures > 0))
