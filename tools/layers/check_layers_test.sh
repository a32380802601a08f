#!/usr/bin/env bash
# The layering check against small trees of one file each: an include that points down passes,
# one that points up (a layer, or a module of desktop/sync) fails and names the file and line.
# Usage: check_layers_test.sh <check_layers.sh>
set -uo pipefail
check="${1:?usage: check_layers_test.sh <check_layers.sh>}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# file | the header it includes | "pass", or the text the failure must hold
cases=(
  "desktop/sync/engine/engine.cpp|desktop/sync/tables/file_index.h|pass"
  "desktop/sync/uploads/local_pass.cpp|desktop/sync/local_changes/content_match.h|pass"
  "desktop/sync/tables/file_index.cpp|desktop/sync/paths/paths.h|pass"
  "desktop/sync/mirror/delete_guard.cpp|desktop/sync/mirror/local_threads.h|pass"
  "desktop/sync/engine/engine_test.cpp|desktop/sync/accounts_switch/accounts_switch.h|pass"
  "desktop/sync/tables/identity.cpp|desktop/sync/engine/engine.h|desktop/sync/tables/identity.cpp:3: tables may not include from engine/ (above it"
  "desktop/sync/paths/paths.h|desktop/sync/session/session.h|desktop/sync/paths/paths.h:3: paths may not include from session/ (beside it"
  "desktop/sync/mirror/local_rename.cpp|desktop/sync/uploads/local_pass.h|mirror may not include from uploads/ (above it"
  "desktop/sync/mirror/local_rename.cpp|desktop/sync/local_changes/conflicts_file.h|mirror may not include from local_changes/ (beside it"
  "desktop/sync/engine/engine_service_testing.h|desktop/sync/accounts_switch/accounts_switch.h|engine may not include from accounts_switch/"
  "desktop/sync/engine/engine.cpp|desktop/sync/engine_flags.h|engine includes desktop/sync/engine_flags.h, which is no module of the order"
  "desktop/sync/quick_look/quick_look.h|base/result.h|desktop/sync/quick_look/: a module without a place in the module order"
  "platform/registry.h|desktop/core/app/app.h|platform/registry.h:3: platform may not include from desktop/"
  "base/result.h|platform/registry.h|base/result.h:3: base may not include from platform/"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file header expected <<<"$entry"
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '// A file of the case.\n\n#include "%s"\n' "$header" >"$tree/$file"
  output="$("$check" "$tree" 2>&1)"
  code=$?
  if [[ "$expected" == pass ]]; then
    if ((code != 0)); then
      printf 'FAIL %s including %s: refused\n%s\n' "$file" "$header" "$output"
      failures=$((failures + 1))
    fi
  elif ((code == 0)) || [[ "$output" != *"$expected"* ]]; then
    printf 'FAIL %s including %s: exit %d, expected a failure with "%s"\n%s\n' \
      "$file" "$header" "$code" "$expected" "$output"
    failures=$((failures + 1))
  fi
done

if ((failures)); then
  printf '%d of %d case(s) failed\n' "$failures" "${#cases[@]}"
  exit 1
fi
printf 'all %d cases as expected\n' "${#cases[@]}"
