#!/usr/bin/env bash
# Fails when a file of a lower layer includes a header of a layer above it. The layers, top to
# bottom: desktop -> webshell -> platform -> base; the development service and the build tools
# stand beside them and use base only; the setup program and the installer packages stand
# beside the client and never use it. Generated headers ("pages/…") belong to their includer.
#
# Inside desktop/sync the same holds for its modules (one folder each), in the order below,
# bottom level first: a module includes from its own folder and from lower levels only, never
# from a module beside it on its level. Unit tests (*_test.cpp) are free of that order, since
# a test puts modules together the way start-up does (an engine run against a real mount, an
# account switch of a running engine); their helpers (*_testing.h, fixtures) are not. A new
# folder of desktop/sync fails until it has its place here and in docs/architecture.md.
# Usage: check_layers.sh <source tree>
set -euo pipefail
root="${1:?usage: check_layers.sh <source tree>}"
cd "$root"

sync_levels=(
  "session paths"
  "tables"
  "activities engine_parts bandwidth_schedule"
  "folder_mount"
  "engine"
  "server_to_folder local_changes mirror monitor accounts_switch"
  "uploads"
)

sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.in')
status=0

layers=(base platform webshell devservice tools packaging setup)
present=()
for layer in "${layers[@]}"; do [[ -d "$layer" ]] && present+=("$layer"); done

if ((${#present[@]})); then
  { grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "${present[@]}" "${sources[@]}" || true; } |
    awk '
      BEGIN {
        allowed["base"] = " base ";
        allowed["platform"] = " base platform ";
        allowed["webshell"] = " base platform webshell pages ";
        allowed["devservice"] = " base devservice ";
        allowed["tools"] = " base tools ";
        allowed["packaging"] = " base platform webshell packaging ";
        allowed["setup"] = " base platform webshell pages packaging setup ";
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
        print "includes point down: base, platform, webshell, devservice, tools, packaging and setup are free of the layers above";
      }' || status=1
fi

if [[ -d desktop/sync ]]; then
  order=""
  for index in "${!sync_levels[@]}"; do
    for module in ${sync_levels[$index]}; do order+="$module=$index "; done
  done
  {
    # Every module folder, so that one without a place in the order is named even when it
    # includes nothing yet.
    find desktop/sync -mindepth 1 -maxdepth 1 -type d -printf 'folder %p\n'
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"desktop/sync/' desktop/sync "${sources[@]}" || true
  } | awk -v order="$order" '
      BEGIN {
        count = split(order, entries, " ");
        for (i = 1; i <= count; i++) { split(entries[i], pair, "="); level[pair[1]] = pair[2]; }
      }
      $1 == "folder" {
        module = $2; sub(/^desktop\/sync\//, "", module);
        if (!(module in level)) {
          printf "desktop/sync/%s/: a module without a place in the module order (tools/layers/check_layers.sh)\n", module;
          problems++;
        }
        next;
      }
      {
        split($0, parts, ":");
        file = parts[1]; line = parts[2];
        if (file !~ /^desktop\/sync\/[^\/]+\//) next;  # the folder'"'"'s own CMake files
        if (file ~ /_test\.cpp$/) next;
        module = file; sub(/^desktop\/sync\//, "", module); sub(/\/.*/, "", module);
        target = $0; sub(/^[^"]*"desktop\/sync\//, "", target); sub(/[\/"].*/, "", target);
        if (target == module || !(module in level)) next;
        if (!(target in level)) {
          printf "%s:%s: %s includes desktop/sync/%s, which is no module of the order\n", file, line, module, target;
          problems++;
        } else if (level[target] >= level[module]) {
          where = level[target] == level[module] ? "beside it" : "above it";
          printf "%s:%s: %s may not include from %s/ (%s in the module order of desktop/sync)\n",
                 file, line, module, target, where;
          problems++;
        }
      }
      END {
        if (problems) { printf "%d problem(s) with the module order of desktop/sync\n", problems; exit 1 }
        print "the modules of desktop/sync include only from the levels below them";
      }' || status=1
fi

exit "$status"
