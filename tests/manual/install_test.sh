#!/bin/bash
# cmake --install puts the program, the manual page crtbeam(1) and the bash completion where
# man and bash-completion look for them under the prefix. Usage: install_test.sh BUILD-FOLDER
set -u
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
failures=0
for file in bin/crtbeam share/man/man1/crtbeam.1 share/bash-completion/completions/crtbeam; do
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
((failures == 0)) && echo "installed: the program, crtbeam(1) and the completion"
exit $((failures > 0))
