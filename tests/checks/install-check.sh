#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` puts a kiv in DIR/bin that runs, from
# any folder, a script starting with `#!/usr/bin/env kiv`.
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
