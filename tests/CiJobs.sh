#!/usr/bin/env bash
# The CI job files of ci/ run here as their CI would run them, the CI's own parts aside: each
# file's varnik-check commands, taken from the file, with the variables its CI sets (the shard's
# number, the matrix's size), then the merge. Two shards' merge must be the one gate, seed by
# seed. The labgrid job's steps run against a stand-in labgrid-client whose power port is a file
# the test library reads as the instrument's plug.
# Usage: CiJobs.sh BIN_DIR BROKEN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
broken=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varnik-ci-jobs-XXXXXX")
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH" VARNIK_LIBRARY="$broken/keeps_contract" VARNIK_SEEDS=1,2 VARNIK_SESSIONS=6

fail() { echo "CiJobs: $*" >&2; exit 1; }
# A job file's varnik-check command lines (a GitLab script's, a GitHub step's run), in order.
commands() { sed -n 's/^ *- \(run: \)\{0,1\}\(varnik-check .*\)$/\2/p' "$1"; }
# Each seed's line of a report, its prefix ("gate: " or "merge: ") taken off.
seeds() { sed -n "s/^$2: \(seed [0-9]*: .*\)$/\1/p" "$1"; }

mkdir "$work/one"
(cd "$work/one" && varnik-check --gate --seeds "$VARNIK_SEEDS" --sessions "$VARNIK_SESSIONS" \
  "$VARNIK_LIBRARY" > out.txt) || fail "the one gate failed: $(tail -5 "$work/one/out.txt")"

# GitLab: parallel: N sets CI_NODE_INDEX (from 1) and CI_NODE_TOTAL.
gitlab="$here/ci/gitlab-gate.yml"
[ "$(commands "$gitlab" | wc -l)" -eq 2 ] || fail "$gitlab: not a shard command and a merge"
total=$(sed -n 's/^ *parallel: *\([0-9]*\)$/\1/p' "$gitlab")
[ -n "$total" ] || fail "$gitlab: no parallel:"
mkdir "$work/gitlab"
for index in $(seq "$total"); do
  (cd "$work/gitlab" && CI_NODE_INDEX=$index CI_NODE_TOTAL=$total \
    bash -c "$(commands "$gitlab" | sed -n 1p)" > "shard-$index.txt") ||
    fail "gitlab shard $index: $(tail -3 "$work/gitlab/shard-$index.txt")"
done
(cd "$work/gitlab" && bash -c "$(commands "$gitlab" | sed -n 2p)" > merged.txt) ||
  fail "gitlab merge: $(cat "$work/gitlab/merged.txt")"
[ -f "$work/gitlab/gate.xml" ] || fail "gitlab: the merge wrote no gate.xml"

# GitHub: a matrix of shards; ${{ matrix.shard }} is the shard's number, SHARDS the matrix's size.
github="$here/ci/github-gate.yml"
[ "$(commands "$github" | wc -l)" -eq 2 ] || fail "$github: not a shard command and a merge"
shards=$(sed -n 's/^ *shard: *\[\(.*\)\]$/\1/p' "$github" | tr -d ' ' | tr ',' ' ')
size=$(sed -n 's/^ *SHARDS: *\([0-9]*\)$/\1/p' "$github")
[ "$(echo "$shards" | wc -w)" = "$size" ] || fail "$github: SHARDS is not the matrix's size"
mkdir "$work/github"
for shard in $shards; do
  line=$(commands "$github" | sed -n 1p | sed "s/\${{ matrix.shard }}/$shard/g")
  (cd "$work/github" && SHARDS=$size bash -c "$line" > "shard-$shard.txt") ||
    fail "github shard $shard: $(tail -3 "$work/github/shard-$shard.txt")"
done
(cd "$work/github" && bash -c "$(commands "$github" | sed -n 2p)" > merged.txt) ||
  fail "github merge: $(cat "$work/github/merged.txt")"

for ci in gitlab github; do
  diff <(seeds "$work/one/out.txt" gate) <(seeds "$work/$ci/merged.txt" merge) ||
    fail "$ci: the merged seeds are not the one gate's"
  grep -q "^merge: PASSED (status 0): " "$work/$ci/merged.txt" || fail "$ci: not passed"
done

# labgrid: the job's steps in order, against a stand-in client; its power port is the plug file.
labgrid="$here/ci/labgrid-gate.yml"
mkdir "$work/labgrid" "$work/fake"
cat > "$work/fake/labgrid-client" <<'FAKE'
#!/usr/bin/env bash
set -eu
case "$*" in
  "reserve --wait --shell "*) echo "export LG_TOKEN=token-of-the-test" ;;
  "-p + acquire" | "-p + release") [ "${LG_TOKEN:-}" = token-of-the-test ] ;;
  "-p + power off") [ "${LG_TOKEN:-}" = token-of-the-test ] && touch "$BROKEN_PLUG_FILE" ;;
  "-p + power on") [ "${LG_TOKEN:-}" = token-of-the-test ] && rm -f "$BROKEN_PLUG_FILE" ;;
  *) echo "labgrid-client stand-in: $*" >&2; exit 2 ;;
esac
FAKE
chmod +x "$work/fake/labgrid-client"
# A section's lines (before_script:, script:, after_script:), as GitLab runs them: the first two
# in one shell, after_script in another.
section() { awk -v name="  $2:" '$0 == name { on = 1; next } /^  [a-z_]+:/ { on = 0 } on && /^    - / { sub(/^    - /, ""); print }' "$1"; }
main=$(section "$labgrid" before_script; section "$labgrid" script)
after=$(section "$labgrid" after_script)
echo "$main" | grep -q 'labgrid-client reserve' || fail "$labgrid: no reservation"
echo "$after" | grep -q 'labgrid-client -p + release' || fail "$labgrid: no release"
(cd "$work/labgrid" && export PATH="$work/fake:$PATH" BROKEN_PLUG_FILE="$work/labgrid/unplugged" \
  VARNIK_SEEDS=1 VARNIK_SESSIONS=4 VARNIK_PLACE_TAGS=instrument=t417 &&
  bash -e -c "$main" > out.txt 2>&1 && bash -e -c "$after" >> out.txt 2>&1) ||
  fail "labgrid: $(tail -5 "$work/labgrid/out.txt")"
grep -q "^gate: PASSED (status 0): 1 seeds, 4 sessions" "$work/labgrid/out.txt" ||
  fail "labgrid: $(tail -5 "$work/labgrid/out.txt")"
grep -q "unplug-command: labgrid-client -p + power off" "$work/labgrid/out.txt" ||
  fail "labgrid: the power port was not the bench's commands"
echo "CiJobs: gitlab and github shards merged as the one gate; the labgrid job's gate passed"
