#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` puts a kiv in DIR/bin that runs, from
# any folder, a script starting with `#!/usr/bin/env kiv`, and obeys none of
# the variables that drive the test hooks (KIV_TEST_*): only kiv-hooked,
# which is not installed, has them.
#   tests/checks/install-check.sh CMAKE BUILD
set -euo pipefail
cmake=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
mkdir "$tmp/scripts" "$tmp/elsewhere"
cat >"$tmp/scripts/hello.kiv" <<'KIV'
#!/usr/bin/env kiv
Kiv []
print ["args:" system/options/args]
print read %data.txt
KIV
chmod +x "$tmp/scripts/hello.kiv"
echo "next to the script" >"$tmp/scripts/data.txt"
cd "$tmp/elsewhere"
got=$(PATH="$tmp/prefix/bin:/usr/bin:/bin" XDG_CACHE_HOME="$tmp" ../scripts/hello.kiv one two)
want=$'args: one two\nnext to the script'
if [ "$got" != "$want" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
  exit 1
fi
echo "installed kiv runs a script from another folder"

# Every hook's variable set, each to a value that changes what kiv-hooked
# does (a fault, a boot image that is not one, a restore text, a clipboard
# limit, children run first): the same output and status. The program
# holds no KIV_TEST_ name at all, so no hook added later is read either.
printf 'not a boot image' >"$tmp/image"
status=0
got=$(PATH="$tmp/prefix/bin:/usr/bin:/bin" XDG_CACHE_HOME="$tmp" KIV_TEST_FAULT=access \
  KIV_TEST_BOOT_IMAGE="$tmp/image" KIV_TEST_RESTORE_TEXT=restored KIV_TEST_CLIPBOARD_LIMIT=1 \
  KIV_TEST_CHILD_FIRST=1 ../scripts/hello.kiv one two 2>&1) || status=$?
if [ "$got" != "$want" ] || [ "$status" != 0 ]; then
  printf 'with the test variables set, expected:\n%s\ngot (status %s):\n%s\n' "$want" "$status" "$got"
  exit 1
fi
if grep -q -a KIV_TEST_ "$tmp/prefix/bin/kiv"; then
  echo "the installed kiv holds the name of a test variable:"
  grep -o -a 'KIV_TEST_[A-Z_]*' "$tmp/prefix/bin/kiv" | sort -u
  exit 1
fi
echo "installed kiv ignores the test variables"
