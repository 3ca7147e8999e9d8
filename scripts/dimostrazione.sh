#!/usr/bin/env bash
# Shows tesmo at work in a scratch folder: two agents in two worktrees of one project, the guard on.
# Usage: dimostrazione.sh BIN_DIR   (the folder holding tesmo, tesmo-osserva and tesmo-pannello)
# Exits 0 only when every step behaved as shown.
set -euo pipefail

bin=$(cd "${1:?serve la cartella dei programmi}" && pwd)
T="$bin/tesmo"
scena=$(mktemp -d "${TMPDIR:-/tmp}/tesmo-dimostrazione-XXXXXX")
trap 'rm -rf "$scena"' EXIT

export HOME="$scena/casa" TESMO_HOME="$scena/dati" GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=Dimostrazione GIT_AUTHOR_EMAIL=demo@example.invalid
export GIT_COMMITTER_NAME=Dimostrazione GIT_COMMITTER_EMAIL=demo@example.invalid
mkdir -p "$HOME" "$TESMO_HOME"
unset TESMO_IO

titolo() { printf '\n== %s\n' "$*"; }
fallito() { printf '\nDIMOSTRAZIONE FALLITA: %s\n' "$*" >&2; exit 1; }
contiene() { case "$1" in *"$2"*) ;; *) fallito "atteso «$2» in: $1" ;; esac; }
osserva() { "$bin/tesmo-osserva" --una-volta | sed 's/^/   osservatore: /'; }

titolo "Preparo un progetto con due agenti, ognuno nel suo worktree"
progetto="$scena/progetto"
git init -q -b main "$progetto"
cd "$progetto"
printf 'Guida\n' > LEGGIMI.md
git add LEGGIMI.md && git commit -qm inizio
git worktree add -q -b uno "$scena/agente-uno"
git worktree add -q -b due "$scena/agente-due"
git init -q --bare "$scena/remoto.git"
git remote add origin "$scena/remoto.git"
"$bin/tesmo-pannello" accendi | sed 's/^/   pannello: /'
(cd "$scena/agente-due" && "$T" prenota docs/) | sed 's/^/   agente-due: /'
osserva

titolo "1. L'agente uno vuole modificare un file che il ramo due ha prenotato"
evento=$(printf '{"hook_event_name":"PreToolUse","cwd":"%s","tool_name":"Edit","tool_input":{"file_path":"%s/docs/guida.md"},"session_id":"uno"}' \
  "$scena/agente-uno" "$scena/agente-uno")
risposta=$(printf '%s' "$evento" | "$T" hook)
printf '   tesmo hook risponde all'"'"'host:\n   %s\n' "$risposta"
contiene "$risposta" '"permissionDecision":"deny"'
contiene "$risposta" 'docs/guida.md è prenotato dal ramo due'

titolo "2. L'agente uno chiede lo stato del progetto via MCP (tesmo_stato)"
richieste='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tesmo_stato","arguments":{}}}'
risposte=$(cd "$scena/agente-uno" && printf '%s\n' "$richieste" | "$T" mcp)
stato=$(printf '%s\n' "$risposte" | tail -n 1)
printf '   %s\n' "$stato"
contiene "$stato" 'Progetto progetto, tronco main. Tu sei sul ramo uno.'

titolo "3. Un push dell'agente viene fermato dalla guardia via git; una persona passa con TESMO_IO=1"
cd "$scena/agente-uno"
if uscita=$(git push -q origin uno 2>&1); then fallito "il push dell'agente è passato"; fi
printf '   git push (agente):\n'
printf '%s\n' "$uscita" | sed 's/^/     /'
contiene "$uscita" 'Tesmo: niente push da qui.'
TESMO_IO=1 git push -q origin uno
printf '   TESMO_IO=1 git push: fatto\n'
git -C "$scena/remoto.git" rev-parse --verify -q refs/heads/uno >/dev/null || fallito "il ramo non è arrivato sul remoto"

titolo "4. Due comandi con tesmo fai, da due worktree: uno alla volta"
(cd "$scena/agente-uno" && "$T" fai "sleep 3; echo '   uno: finito'") > "$scena/fai-uno.txt" &
# The second starts once the first holds the project's semaphore.
until ls "$TESMO_HOME"/semaforo/*.json >/dev/null 2>&1; do sleep 0.05; done
(cd "$scena/agente-due" && "$T" fai "echo '   due: parto ora'") > "$scena/fai-due.txt"
wait
cat "$scena/fai-uno.txt"
sed 's/^Tesmo/   due: Tesmo/' "$scena/fai-due.txt"
contiene "$(cat "$scena/fai-due.txt")" 'Tesmo: uno sta già eseguendo'
[ "$(tail -n 1 "$scena/fai-due.txt")" = "   due: parto ora" ] || fallito "il secondo comando non ha aspettato"

titolo "5. L'agente uno dichiara il ramo pronto; l'osservatore lo unisce nella raccolta"
printf 'Come si usa.\n' > "$scena/agente-uno/uso.md"
git add uso.md && git commit -qm "uso"
pronto=$("$T" pronto "ho scritto l'uso")
printf '   %s\n' "$pronto"
contiene "$pronto" 'Tesmo: uno è in coda.'
giro=$(osserva)
printf '%s\n' "$giro"
contiene "$giro" 'progetto: uno è unito nella raccolta.'
stato=$(printf '%s\n' '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tesmo_stato"}}' | "$T" mcp)
printf '   %s\n' "$stato"
contiene "$stato" 'Già nella raccolta: uno'

titolo "6. Chi usa Tesmo porta la raccolta nel tronco"
cd "$progetto"
git merge -q --ff-only tesmo/raccolta
printf '   git merge --ff-only tesmo/raccolta, nel checkout principale: %s\n' "$(git log -1 --format=%s main)"
contiene "$(git log -1 --format=%s main)" 'Tesmo: unisce uno nella raccolta'
giro=$(osserva)
printf '%s\n' "$giro"
contiene "$giro" 'progetto: uno è arrivato nel tronco'

titolo "7. Una persona guarda lo stato del progetto"
stato=$("$bin/tesmo-pannello" stato)
printf '%s\n' "$stato" | sed 's/^/   /'
contiene "$stato" 'Registro: aggiornato'

printf '\nDimostrazione riuscita: ogni passo ha fatto quello che doveva.\n'
