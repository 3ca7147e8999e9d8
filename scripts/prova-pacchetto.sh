#!/usr/bin/env bash
# Makes the Debian package, installs it with apt as a user would, runs the installed programs, and removes
# it again. Needs root (or sudo) and a build made by scripts/prova.sh or scripts/demo.sh.
# Usage: prova-pacchetto.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
costruzione=${1:-build}
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
cmake -S . -B "$costruzione" >/dev/null
cmake --build "$costruzione" -j"$(nproc)" --target tesmo tesmo-osserva tesmo-pannello tesmoCompressi >/dev/null
rm -f "$costruzione"/tesmo_*.deb
(cd "$costruzione" && cpack -G DEB >/dev/null)
pacchetto=$(ls "$costruzione"/tesmo_*.deb)
# Debian's own checks: no error or warning (static linking is declared in the package's overrides).
if ! controllo=$(lintian --fail-on error,warning "$pacchetto" 2>&1); then
  echo "prova-pacchetto: lintian non è contento:" >&2
  echo "$controllo" >&2
  exit 1
fi
versione=$(sed -n 's/^project(tesmo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if dpkg-query -W -f='${Status}' tesmo 2>/dev/null | grep -q 'install ok installed'; then
  echo "prova-pacchetto: tesmo è già installato da un pacchetto: non lo tocco." >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$(realpath "$pacchetto")" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq tesmo >/dev/null' EXIT
[ "$(/usr/bin/tesmo-osserva --version)" = "tesmo-osserva $versione" ]
[ "$(/usr/bin/tesmo-pannello --version)" = "tesmo-pannello $versione" ]
/usr/bin/tesmo | grep -q '^Uso: tesmo pronto'
grep -qx 'ExecStart=/usr/bin/tesmo-osserva' /usr/lib/systemd/user/tesmo-osserva.service
[ -f /usr/share/man/man1/tesmo-pannello.1 ] || [ -f /usr/share/man/man1/tesmo-pannello.1.gz ]
# The installed panel really works: a project switched on from a scratch data directory.
prova=$(mktemp -d)
git init -q "$prova/p"
TESMO_HOME="$prova/dati" /usr/bin/tesmo-pannello accendi --senza-guardia-git "$prova/p" >/dev/null
grep -q '"guardia": true' "$prova/dati/config.json"
rm -rf "$prova"
echo "prova-pacchetto: $pacchetto installato, provato e tolto."
