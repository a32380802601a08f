#!/usr/bin/env bash
# Fails when a file of a lower layer includes a header of a layer above it. The layers, top to
# bottom: desktop -> webshell -> platform -> base; the development service and the build tools
# stand beside them and use base only. Generated headers ("pages/…") belong to their includer.
# Usage: check_layers.sh <source tree>
set -euo pipefail
root="${1:?usage: check_layers.sh <source tree>}"

declare -A allowed=(
  [base]="base"
  [platform]="base platform"
  [webshell]="base platform webshell pages"
  [devservice]="base devservice"
  [tools]="base tools"
)

problems=0
for layer in "${!allowed[@]}"; do
  [[ -d "$root/$layer" ]] || continue
  while IFS= read -r line; do
    file="${line%%:*}"
    rest="${line#*:}"
    number="${rest%%:*}"
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*/\1/p' <<<"${rest#*:}")
    [[ -n "$target" ]] || continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "${file#"$root"/}:$number: $layer may not include from $target/"
      problems=$((problems + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$layer" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.in' || true)
done

if ((problems)); then
  echo "$problems include(s) point up a layer"
  exit 1
fi
echo "includes point down: base, platform, webshell, devservice and tools are free of the layers above"
