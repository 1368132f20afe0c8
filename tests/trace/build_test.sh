#!/bin/sh
# Real builds with the dependency files of quenfold-trace: with GNU make and
# with ninja, a page is rebuilt when an include it read changes, nothing is
# rebuilt when nothing changed, and an include deleted with its use breaks
# nothing. A run that fails still leaves a whole dependency file.
#
#   build_test.sh QUENFOLD_TRACE SOURCE_DIR
set -u
trace=$1
source_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quenfold-build.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$trace" "$work/bin/quenfold-trace"
PATH=$work/bin:/usr/bin:/bin
LC_ALL=C
export PATH LC_ALL
unset MAKEFLAGS MAKELEVEL

passed=0
failed=0
check() {  # check WHAT COMMAND...: the command must succeed
  what=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/    /' "$work/log"
  fi
}
# The files' times must differ from those of the pages built just before.
later() { sleep 1; touch "$@"; }

for tool in make ninja; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "FAILED: $tool is not installed (tools/bootstrap installs it)"
    failed=$((failed + 1))
    continue
  fi
  dir=$work/$tool
  mkdir "$dir"
  cp -R "$source_dir/examples/pages" "$source_dir/examples/Makefile" "$source_dir/examples/build.ninja" "$dir/"
  cd "$dir" || exit 2
  check "$tool: the pages are built" $tool
  check "$tool: the page holds its header and footer" grep -q "Field notes, written with quenfold" out/index.html
  if [ $tool = make ]; then
    check "make: nothing to do again" sh -c 'make | grep -q "Nothing to be done"'
  else
    check "ninja: nothing to do again" sh -c 'ninja | grep -q "no work to do"'
  fi
  later pages/parts/footer.qf
  sed 's/written with quenfold/written again/' pages/parts/footer.qf >footer.new && mv footer.new pages/parts/footer.qf
  check "$tool: an include changed rebuilds the pages" $tool
  check "$tool: the page has the new footer" grep -q "written again" out/about.html
  # The footer goes, and with it its @INCLUDE in every page.
  rm pages/parts/footer.qf
  for page in pages/index.qf pages/about.qf; do
    grep -v footer "$page" >page.new && mv page.new "$page"
    later "$page"
  done
  check "$tool: an include deleted with its use breaks nothing" sh -c "$tool >$work/build.log 2>&1"
  check "$tool: no rule is missing" sh -c "! grep -q 'No rule\|missing and no known rule' $work/build.log"
  check "$tool: the page has no footer" sh -c '! grep -q "written" out/index.html' 
  cd "$work" || exit 2
done

# A run that fails: the files read up to the error, written whole.
cd "$work" || exit 2
printf '@INCLUDE ./part.qf\n$(nowhere)\n' >fails.qf
printf 'part\n' >part.qf
quenfold-trace --depfile=fails.d --target=fails.out -- ./fails.qf >/dev/null 2>&1
check "a failed run writes its dependency file" grep -qx "  part.qf" fails.d
check "a failed run keeps its status" sh -c 'quenfold-trace --depfile=f.d --target=f -- ./fails.qf >/dev/null 2>&1; [ $? = 1 ]'
# A dependency file that cannot be written: the status says so, nothing is left.
check "an unwritable dependency file fails the run" sh -c '! quenfold-trace --depfile=no/such/f.d --target=f -- ./part.qf >/dev/null 2>&1'

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
