#!/usr/bin/env bash
# Feeds one quillow binary damaged and hostile files and options (an unreadable profile, a full
# disk, JSON nested 100,000 deep, a FIFO or /dev/zero in place of a file, counters at their limits,
# a damaged best recording, huge scripts and headers) and prints a Markdown table: per case the
# exit code, wall time, peak memory and what the game said. Build with -DQUILLOW_SANITIZE=ON to see
# AddressSanitizer and UndefinedBehaviorSanitizer reports in the table too.
#   usage: tools/hostile-files.sh BUILD/quillow [OUT.md]
# Runs as root: it mounts a small tmpfs for the full disk and drops to `nobody` (setpriv) for the
# files root could read anyway. Every run is bounded by a timeout; nothing leaves the machine.
set -u
Q=$(readlink -f "$1"); OUT=${2:-/dev/stdout}
H=$(dirname "$(readlink -f "$0")")
W=$(mktemp -d /tmp/hostile.XXXX); chmod 755 "$W"
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=0 SDL_AUDIODRIVER=dummy
AS_NOBODY="setpriv --reuid=65534 --regid=65534 --clear-groups"
rows=()
row() { rows+=("| $1 | $2 |"); }
# run CASE TIMEOUT CMD...: sets rc, secs, rss (MB), msg
run() {
  local t=$1; shift
  local s=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$W/rss" timeout -k 2 "$t" "$@" >"$W/out" 2>"$W/err"; rc=$?
  secs=$(echo "$(date +%s.%N) - $s" | bc | xargs printf '%.1f')
  rss=$(( $(tail -n1 "$W/rss" 2>/dev/null | grep -E '^[0-9]+$' || echo 0) / 1024 ))
  msg=$(grep -hE 'runtime error|AddressSanitizer|terminate|what\(\)|[Ee]rror|cannot|refus|[Ww]arn|damaged|not |saving|save|needs|must|is a ' "$W/err" "$W/out" 2>/dev/null | grep -v '^    #' | head -n 2 | tr '\n|' '  ' | cut -c1-160)
  [ $rc = 124 ] && msg="TIMEOUT after ${t}s; $msg"
}
summ() { echo "exit $rc, ${secs}s, ${rss} MB: ${msg:-(nothing said)}"; }
sumof() { sha256sum "$1" 2>/dev/null | cut -c1-12; }
fresh() { rm -rf "$W/d"; mkdir -p "$W/d"; chmod 777 "$W/d"; }
PLAY=(--headless --autoplay --autoplay-pass 40 --seed 1700000000 --run-ms 90000)
echo '{"tutorial_single_done":true}' >"$W/tut.json"
logsays() { [ -f "$W/d/quillow.log" ] && grep -hc . "$W/d/quillow.log" || echo 0; }

# a good profile and a good recording to start from
fresh; run 120 "$Q" --data-dir "$W/d" "${PLAY[@]}" --profile "$W/tut.json"
cp "$W/d/scores.json" "$W/good-scores.json"
REC=$(ls "$W"/d/replays/last-*.qrp | head -n1); cp "$REC" "$W/good.qrp"

# 1a: unreadable profile (another owner, mode 000), run as nobody
fresh; cp "$W/good-scores.json" "$W/d/scores.json"; chmod 000 "$W/d/scores.json"; b=$(sumof "$W/d/scores.json")
run 60 $AS_NOBODY "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 3000
a=$(sumof "$W/d/scores.json"); row "1 unreadable scores.json" "$(summ); file $([ "$a" = "$b" ] && echo kept || echo CHANGED); log lines $(logsays)"
# 1c: data folder not writable
fresh; chmod 555 "$W/d"
run 60 $AS_NOBODY "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 3000
row "1 data folder not writable" "$(summ)"
# 1d: full disk
rm -rf "$W/full"; mkdir -p "$W/full"; mount -t tmpfs -o size=64k tmpfs "$W/full" && {
  head -c 60000 /dev/zero >"$W/full/fill" 2>/dev/null
  run 60 "$Q" --data-dir "$W/full" "${PLAY[@]}"
  row "1 full disk" "$(summ); scores.json $(stat -c %s "$W/full/scores.json" 2>/dev/null || echo none) bytes"
  umount "$W/full"; }
# 1e: no HOME, no XDG_DATA_HOME, from /
before=$(ls -a / | md5sum); cd /; run 60 env -i PATH=/usr/bin:/bin SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 "$Q" --headless --seed 1700000000 --run-ms 2000; cd "$W"
row "1 no HOME, no XDG_DATA_HOME, from /" "$(summ); / $([ "$(ls -a / | md5sum)" = "$before" ] && echo unchanged || echo CHANGED)"

# 2: deep nesting
python3 "$H/recording-rewrite.py" "$W/good.qrp" "$W/deep.qrp" nest 100000
run 60 "$Q" --verify "$W/deep.qrp"; row "2 --verify, header profile 100,000 deep ($(stat -c %s "$W/deep.qrp") B)" "$(summ)"
{ for f in deep good; do stat -c %s "$W/$f.qrp"; cat "$W/$f.qrp"; done; } >"$W/stream"
run 60 sh -c "\"$Q\" --verify-stream <\"$W/stream\""; n=$(grep -c . "$W/out")
row "2 --verify-stream, deep then good" "$(summ); $n answer lines of 2"
deep=$(python3 -c 'print("{\"a\":" + "["*100000 + "]"*100000 + "}")')
fresh; echo "$deep" >"$W/d/scores.json"; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
row "2 scores.json 100,000 deep" "$(summ); moved aside: $(ls "$W/d" | grep -v -E '^(scores.json|replays|quillow.log)$' | tr '\n' ' ')"
fresh; echo "$deep" >"$W/deep.json"; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000 --profile "$W/deep.json"
row "2 --profile 100,000 deep" "$(summ)"
fresh; echo "$deep" >"$W/d/settings.json"; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
row "2 settings.json 100,000 deep" "$(summ)"

# 3: files that are not plain files
fresh; mkdir "$W/d/settings.json"; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
row "3 settings.json is a directory" "$(summ)"
fresh; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000 --settings /tmp
row "3 --settings /tmp" "$(summ)"
fresh; echo '{"serverAddress":"127.0.0.1:9"}' >"$W/d/settings.json"; chmod 000 "$W/d/settings.json"
run 60 $AS_NOBODY "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
row "3 unreadable settings.json" "$(summ)"
for f in scores.json settings.json; do
  fresh; mkfifo "$W/d/$f"; run 15 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
  row "3 FIFO as $f" "$(summ)"
done
fresh; ln -s /dev/zero "$W/d/scores.json"; run 30 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 2000
row "3 scores.json -> /dev/zero" "$(summ)"

# 4: score_total near INT_MAX
fresh; echo '{"tutorial_single_done":true,"score_total":2147483647}' >"$W/p4.json"
run 120 "$Q" --data-dir "$W/d" "${PLAY[@]}" --profile "$W/p4.json"; st=$(python3 -c "import json;print(json.load(open('$W/d/scores.json')).get('score_total'))" 2>/dev/null)
row "4 score_total 2147483647, then a game" "$(summ); score_total now $st"

# 6: what the writer accepts, the reader accepts
fresh; run 120 "$Q" --data-dir "$W/d" --headless --autoplay --autoplay-pass 40 --seed 200000000000 --run-ms 90000 --profile "$W/tut.json"
r=$(ls "$W"/d/replays/last-*.qrp 2>/dev/null | head -n1)
if [ -n "$r" ]; then run 60 "$Q" --verify "$r"; row "6 --seed 200000000000, recorded then verified" "$(summ) $(head -c 120 "$W/out")"; else row "6 --seed 200000000000" "$(summ); no recording"; fi
fresh; printf '0 tap 600 400\n4000 tap 600 400\n6000 touch 2147483648 began 100 400\n9000 touch 2147483648 ended 100 400\n' >"$W/s.txt"
run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --script "$W/s.txt" --run-ms 60000 --profile "$W/tut.json"
r=$(ls "$W"/d/replays/last-*.qrp 2>/dev/null | head -n1)
if [ -n "$r" ]; then run 60 "$Q" --verify "$r"; row "6 touch id 2147483648 in a script, then verified" "$(summ) $(head -c 120 "$W/out")"; else row "6 touch id 2147483648 in a script" "$(summ); no recording"; fi

# 10: damaged best recording, then a game
fresh; run 120 "$Q" --data-dir "$W/d" "${PLAY[@]}" --profile "$W/tut.json"; best=$(ls "$W"/d/replays/best-*.qrp | head -n1)
head -c 300 /dev/urandom >"$best"; b=$(sumof "$best")
run 120 "$Q" --data-dir "$W/d" "${PLAY[@]}"
row "10 damaged best recording, then a game" "$(summ); best $([ "$(sumof "$best")" = "$b" ] && echo kept || echo overwritten); aside: $(ls "$W/d/replays" | grep -v -E '^(best|last)-[a-z-]+\.qrp$' | tr '\n' ' ')"

# 11: small ones
awk 'BEGIN{for(i=0;i<200000;i++) printf "%d touch 0 moved 100 400\n", 5000+i%1000}' >"$W/big.txt"
fresh; run 60 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --script "$W/big.txt" --run-ms 100
row "11 script of 200,000 lines" "$(summ)"
fresh; run 15 "$Q" --data-dir "$W/d" --headless --seed 1700000000 --run-ms 1e300; row "11 --run-ms 1e300" "$(summ)"
cd "$W"; run 15 "$Q" --data-dir "" --headless --seed 1700000000 --run-ms 1000; row "11 --data-dir \"\"" "$(summ)"
rm -rf "$W/assets"; cp -r "$H/../assets" "$W/assets"
wav=all; find "$W/assets" -name '*.wav' | while read -r f; do python3 - "$f" <<'PY'
import sys,struct
b=bytearray(open(sys.argv[1],'rb').read()); i=b.find(b'data'); b[i+4:i+8]=struct.pack('<I',0xFFFFFFF0); open(sys.argv[1],'wb').write(b)
PY
done
fresh; run 60 "$Q" --data-dir "$W/d" --headless --autoplay --seed 1700000000 --run-ms 3000 --assets "$W/assets"
row "11 a WAV whose header claims 4 GB ($(basename "$wav"))" "$(summ)"
fresh; python3 - "$W/good-scores.json" "$W/d/scores.json" <<'PY'
import json,sys; p=json.load(open(sys.argv[1])); p['zz_pad']='x'*100_000_000; json.dump(p,open(sys.argv[2],'w'))
PY
run 120 "$Q" --data-dir "$W/d" "${PLAY[@]}"; row "11 100 MB profile, one game" "$(summ); scores.json now $(stat -c %s "$W/d/scores.json") B"

{ echo "| case | $(basename "$Q") |"; echo "|---|---|"; printf '%s\n' "${rows[@]}"; } >"$OUT"
rm -rf "$W"
