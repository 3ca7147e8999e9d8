#!/usr/bin/env bash
# Checks the layering of src/ written in ARCHITECTURE.md: each folder includes only the folders below it.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A ammessi=(
  [base]=""
  [settings]="base"
  [registry]="base settings"
  [reservations]="base settings registry"
  [ready]="base settings registry"
  [semaphore]="base settings registry"
  [team]="base settings registry reservations ready semaphore"
  [hook]="base settings registry reservations ready semaphore"
  [guard]="base settings registry reservations ready semaphore"
  [mcp]="base settings registry reservations ready semaphore team"
  [queue]="base settings registry reservations ready semaphore"
  [observer]="base settings registry reservations ready semaphore team guard queue"
  [panel]="base settings registry reservations ready semaphore team guard queue"
  [app]="base settings registry reservations ready semaphore team hook guard mcp queue observer panel"
)
sbagli=0
for cartella in src/*/; do
  qui=$(basename "$cartella")
  [ -n "${ammessi[$qui]+x}" ] || { echo "strati: $qui non è in ARCHITECTURE.md" >&2; sbagli=1; continue; }
  while IFS=: read -r file riga; do
    la=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$riga")
    [ "$la" = "$qui" ] && continue
    case " ${ammessi[$qui]} " in
      *" $la "*) ;;
      *) echo "strati: $file include $la, che $qui non può usare" >&2; sbagli=1 ;;
    esac
  done < <(grep -rH '#include "[a-z]*/' "$cartella" --include=*.cpp --include=*.hpp | grep -v '_test\.cpp:')
done
exit "$sbagli"
