#!/usr/bin/env bash
# Fails when a file of a lower layer includes a header of a layer above it. The layers, top to
# bottom: desktop -> webshell -> platform -> base; the development service and the build tools
# stand beside them and use base only. Generated headers ("pages/…") belong to their includer.
# Usage: check_layers.sh <source tree>
set -euo pipefail
root="${1:?usage: check_layers.sh <source tree>}"
cd "$root"

layers=(base platform webshell devservice tools)
present=()
for layer in "${layers[@]}"; do [[ -d "$layer" ]] && present+=("$layer"); done

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "${present[@]}" \
    --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.in' |
  awk '
    BEGIN {
      allowed["base"] = " base ";
      allowed["platform"] = " base platform ";
      allowed["webshell"] = " base platform webshell pages ";
      allowed["devservice"] = " base devservice ";
      allowed["tools"] = " base tools ";
    }
    {
      split($0, parts, ":");
      file = parts[1]; line = parts[2];
      layer = file; sub(/\/.*/, "", layer);
      target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target);
      if (index(allowed[layer], " " target " ") == 0) {
        printf "%s:%s: %s may not include from %s/\n", file, line, layer, target;
        problems++;
      }
    }
    END {
      if (problems) { printf "%d include(s) point up a layer\n", problems; exit 1 }
      print "includes point down: base, platform, webshell, devservice and tools are free of the layers above";
    }'
