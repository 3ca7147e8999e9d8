#!/usr/bin/env bash
# A randomized run of many agents against the merge queue, kept out of CI: agents commit, declare, amend,
# reset, rebase, delete their branches and merge tesmo/raccolta; a person commits on the trunk, lands the
# collection with porta and moves tesmo/raccolta by hand; observer passes, and long-running observers while
# agents act, are killed half-way. After every whole pass it checks the queue's promise:
#   1. no withdrawn declared commit (no longer held by its branch's current declaration) is in the collection,
#      nor any commit of a history a person put there by hand;
#   2. every commit of tesmo/raccolta beyond the trunk (the queue's own merges aside) is held by a declared
#      commit the queue merged, and every such commit is still declared by its branch;
#   3. the collection's tip is the trunk's or a merge commit that passed the verification;
#   4. porta run right after a pass never says a merged branch is no longer declared.
# Usage: scripts/caos.sh [seconds (180)] [agents (5)] [seed]; the built programs are taken from build/, or
# from the folder in CAOS_BIN.
# Prints what it did and found; on a broken promise it stops, says which and keeps its folder.
set -uo pipefail

DURATA=${1:-180}
AGENTI=${2:-5}
SEME=${3:-$$}
RANDOM=$SEME
RADICE=$(cd "$(dirname "$0")/.." && pwd)
BIN=${CAOS_BIN:-$RADICE/build}  # where the built programs are
TESMO=$BIN/tesmo
OSSERVA=$BIN/tesmo-osserva
PANNELLO=$BIN/tesmo-pannello
for b in "$TESMO" "$OSSERVA" "$PANNELLO"; do
  [ -x "$b" ] || { echo "caos: manca $b (cmake --build build)"; exit 2; }
done

T=$(mktemp -d /tmp/tesmo-caos.XXXXXX)
P=$T/progetto
export HOME=$T/casa TESMO_HOME=$T/dati GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME" "$TESMO_HOME"
git config --global user.name Agente
git config --global user.email agente@localhost
git config --global init.defaultBranch main
VERIFICATI=$T/verificati   # merge commits the verification passed
ESTRANEI=$T/estranei       # commits a person put into the collection by hand, declared by no one
touch "$VERIFICATI" "$ESTRANEI"

git init -q "$P"
echo base > "$P/base.txt"
git -C "$P" add base.txt && git -C "$P" commit -qm base
VERIFICA="if ls rotto-* >/dev/null 2>&1; then exit 1; fi; git rev-parse HEAD >> '$VERIFICATI'"
printf '{"progetti": {"%s": {"guardia": true, "verifica": %s}}}\n' "$P" \
  "$(printf '%s' "$VERIFICA" | sed 's/\\/\\\\/g; s/"/\\"/g; s/^/"/; s/$/"/')" > "$TESMO_HOME/config.json"
for i in $(seq 1 "$AGENTI"); do git -C "$P" worktree add -q -b "ag$i" "$T/wt$i"; done

declare -A DICHIARATO   # branch -> its last declared commit ("" when withdrawn)
STORIA=$T/storia        # "branch commit" of every declaration ever made
touch "$STORIA"
passi=0 giri=0 uccisi=0 portati=0 rifiuti=0 uniti=0 dipendenti=0 azioni=0

rev() { git -C "$P" rev-parse -q --verify "$1^{commit}" 2>/dev/null; }
contiene() { git -C "$P" merge-base --is-ancestor "$2" "$1" 2>/dev/null; }  # does $1 hold $2

rompi() {
  echo "caos: PROMESSA ROTTA dopo $passi passi (seme $SEME): $*"
  echo "caos: cartella tenuta: $T"
  git -C "$P" log --graph --format='%h %cn %s' -40 tesmo/raccolta main -- 2>/dev/null | head -60
  exit 1
}

agisci() { azione "$@" > /dev/null 2>&1; }

azione() {
  local i=$1 w=$T/wt$1 b=ag$1
  azioni=$((azioni + 1))
  case $((RANDOM % 16)) in
    0 | 1 | 2)
      echo "$RANDOM" >> "$w/f$i.txt" && git -C "$w" add "f$i.txt" && git -C "$w" commit -qm "$b $RANDOM" ;;
    3) echo "$b $RANDOM" > "$w/comune.txt" && git -C "$w" add comune.txt && git -C "$w" commit -qm "$b comune" ;;
    4) if [ $((RANDOM % 2)) -eq 0 ]; then
         echo x > "$w/rotto-$i" && git -C "$w" add "rotto-$i" && git -C "$w" commit -qm "$b rotto"
       fi ;;
    5) if [ -e "$w/rotto-$i" ]; then git -C "$w" rm -q "rotto-$i" && git -C "$w" commit -qm "$b aggiustato"; fi ;;
    6 | 7 | 8)
      if (cd "$w" && "$TESMO" pronto "giro $passi" >/dev/null); then
        DICHIARATO[$b]=$(git -C "$w" rev-parse HEAD)
        echo "$b ${DICHIARATO[$b]}" >> "$STORIA"
      fi ;;
    9) git -C "$w" commit -q --amend --allow-empty -m "$b rifatto $RANDOM" ;;
    10) git -C "$w" reset -q --hard main ;;
    11) git -C "$w" rebase -q main >/dev/null 2>&1 || git -C "$w" rebase --abort >/dev/null 2>&1 ;;
    12 | 13)
      git -C "$w" merge -q --no-edit tesmo/raccolta >/dev/null 2>&1 || git -C "$w" merge --abort >/dev/null 2>&1 ;;
    14) (cd "$w" && "$TESMO" annulla >/dev/null) && DICHIARATO[$b]="" ;;
    15)
      git -C "$w" checkout -q --detach && git -C "$P" branch -q -D "$b" && git -C "$w" checkout -q -b "$b" main ;;
  esac
}

# A person's hand move of the collection stays there until a whole pass has seen it: a tip replaced before any
# pass saw it (its reflog goes with a deleted branch) is nobody's to recognise, and an agent that took it in
# simply declared those commits.
MOSSA=0

persona() {
  azioni=$((azioni + 1))
  local cosa=$((RANDOM % 8))
  case $cosa in 1 | 2 | 3) [ $MOSSA -eq 0 ] || return 0; MOSSA=1 ;; esac
  case $cosa in
    0 | 5) echo "$RANDOM" >> "$P/tronco.txt" && git -C "$P" add tronco.txt && TESMO_IO=1 git -C "$P" commit -qm tronco ;;
    1) local j=$((RANDOM % AGENTI + 1)) tip
       tip=$(rev "ag$j") && TESMO_IO=1 git -C "$P" update-ref refs/heads/tesmo/raccolta "$tip" ;;
    2) local c n=$((RANDOM % 40 + 1))
       c=$(rev tesmo/raccolta || rev main)
       for _ in $(seq "$n"); do
         c=$(git -C "$P" commit-tree -p "$c" -m "a mano $RANDOM" "main^{tree}") && echo "$c" >> "$ESTRANEI"
       done
       TESMO_IO=1 git -C "$P" update-ref refs/heads/tesmo/raccolta "$c" ;;
    3) TESMO_IO=1 git -C "$P" branch -q -D tesmo/raccolta >/dev/null 2>&1 ;;
    4 | 6 | 7) porta ;;
  esac
}

# Lands the collection as a person; what porta said is left in $T/detto.
porta() {
  local u
  u=$(cd "$P" && TESMO_IO=1 "$PANNELLO" porta 2>&1)
  local stato=$?
  printf '%s\n' "$u" > "$T/detto"
  if [ $stato -eq 0 ]; then
    portati=$((portati + 1))
  else
    rifiuti=$((rifiuti + 1))
    sed -n 's/^tesmo-pannello: non porto la raccolta: \([^:,(]*\).*/\1/p' <<< "$u" >> "$T/rifiuti"
  fi
}

giro() {
  local uscita
  uscita=$(cd "$T" && "$OSSERVA" --una-volta --senza-notifiche 2>&1)
  [ -z "${CAOS_LOG:-}" ] || printf "%s\n" "$uscita" >> "$CAOS_LOG"
  giri=$((giri + 1))
  uniti=$((uniti + $(grep -c 'unit[oi] nella raccolta' <<< "$uscita")))
  dipendenti=$((dipendenti + $(grep -c 'porta il lavoro di' <<< "$uscita")))
}

giroUcciso() {
  (cd "$T" && exec "$OSSERVA" --una-volta --senza-notifiche >/dev/null 2>&1) &
  local pid=$!
  sleep "0.0$((RANDOM % 10))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  uccisi=$((uccisi + 1))
}

# A long-running observer while agents act, killed after a few of its passes: its memory across passes and a
# kill at any point of its loop.
osservatoreVivo() {
  (cd "$T" && exec "$OSSERVA" --senza-notifiche >/dev/null 2>&1) &
  local pid=$! visti=0 prima ora
  prima=$(stat -c %Y.%N "$TESMO_HOME/registro.json" 2>/dev/null)
  local quanti=$((RANDOM % 3 + 1)) limite=$((SECONDS + 20))
  while [ $visti -lt $quanti ] && [ $SECONDS -lt $limite ]; do
    if [ $((RANDOM % 6)) -eq 0 ]; then persona; else agisci $((RANDOM % AGENTI + 1)); fi
    ora=$(stat -c %Y.%N "$TESMO_HOME/registro.json" 2>/dev/null)
    if [ "$ora" != "$prima" ]; then visti=$((visti + 1)); prima=$ora; fi
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  uccisi=$((uccisi + 1))
}

# The branch a merge commit of the queue merged, from its message "Tesmo: unisce B nella raccolta".
ramoDi() { git -C "$P" log -1 --format=%s "$1" | sed -n 's/^Tesmo: unisce \(.*\) nella raccolta$/\1/p'; }

controlla() {
  local R Tr
  R=$(rev tesmo/raccolta) || return 0
  Tr=$(rev main)
  # 3. the tip: the trunk's, or verified
  if [ "$R" != "$Tr" ] && ! grep -qx "$R" "$VERIFICATI"; then
    contiene "$Tr" "$R" || rompi "la punta di tesmo/raccolta ($R) non ha passato la verifica"
  fi
  # 2. what the queue merged, each still declared by its branch
  local uniti_ m D b d
  uniti_=()
  while read -r m; do
    [ -n "$m" ] || continue
    D=$(rev "$m^2") || continue
    b=$(ramoDi "$m")
    [ -n "$b" ] || rompi "$m non dice quale ramo unisce"
    grep -qx "$b $D" "$STORIA" || rompi "$m unisce $D per $b, che non l'ha mai dichiarato"
    d=${DICHIARATO[$b]:-}
    if [ -z "$d" ] || ! contiene "$(rev "$b" || echo 0)" "$d" || ! contiene "$d" "$D"; then
      rompi "la raccolta tiene $D di $b, che non lo dichiara più (dichiarato: ${d:-niente})"
    fi
    uniti_+=("$D")
  done < <(git -C "$P" rev-list --first-parent --committer=Tesmo --merges "$R" "^$Tr")
  local tenuti=$T/tenuti dentro=$T/dentro
  if [ ${#uniti_[@]} -gt 0 ]; then
    git -C "$P" rev-list "${uniti_[@]}" "^$Tr" | sort -u > "$tenuti"
  else
    : > "$tenuti"
  fi
  git -C "$P" log --format='%H %cn' "$R" "^$Tr" | awk '$2 != "Tesmo" {print $1}' | sort -u > "$dentro"
  local fuori
  fuori=$(comm -23 "$dentro" "$tenuti" | head -3)
  [ -z "$fuori" ] || rompi "la raccolta ha commit che nessuna dichiarazione unita tiene: $fuori"
  # 1. declared commits the collection holds: each still held by its branch's current declaration; and no
  # history put there by hand
  local ramo c
  while read -r ramo c; do
    d=${DICHIARATO[$ramo]:-}
    if [ -n "$d" ] && contiene "$(rev "$ramo" || echo 0)" "$d" && contiene "$d" "$c"; then continue; fi
    rompi "il commit $c ritirato da $ramo è nella raccolta"
  done < <(awk 'NR == FNR {dentro[$1] = 1; next} ($2 in dentro)' "$dentro" "$STORIA" | sort -u)
  fuori=$(sort -u "$ESTRANEI" | comm -12 - "$dentro" | head -3)
  [ -z "$fuori" ] || rompi "la raccolta ha commit messi a mano: $fuori"
  # 4. porta, right after a whole pass, is never held back by a branch the pass should have taken out
  if [ $((RANDOM % 4)) -eq 0 ]; then
    porta
    if grep -q 'non è più dichiarat' "$T/detto"; then rompi "porta bloccata dopo un giro: $(cat "$T/detto")"; fi
  fi
  return 0
}

fine=$((SECONDS + DURATA))
while [ $SECONDS -lt $fine ]; do
  passi=$((passi + 1))
  for _ in $(seq $((RANDOM % 4 + 1))); do
    if [ $((RANDOM % 6)) -eq 0 ]; then persona; else agisci $((RANDOM % AGENTI + 1)); fi
  done
  case $((RANDOM % 10)) in
    0 | 1) giroUcciso ;;
    2) osservatoreVivo ;;
  esac
  giro
  MOSSA=0
  controlla
done

echo "caos: $passi passi, $azioni azioni, $giri giri dell'osservatore, $uccisi uccisi a metà, $uniti unioni," \
  "$dipendenti rami fermati col lavoro di altri, porta $portati riuscite e $rifiuti rifiutate: promessa tenuta" \
  "(seme $SEME)."
if [ -s "$T/rifiuti" ]; then echo "caos: i rifiuti di porta:"; sort "$T/rifiuti" | uniq -c | sort -rn; fi
rm -rf "$T"
