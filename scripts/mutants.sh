#!/usr/bin/env bash
# Mutants of the safety code, each of which the tests or the explorer must
# kill. Each patch of tests/mutants/ is applied alone to a scratch copy of
# the source (the worktree itself is never changed), built in a build tree of
# its own, and checked: first the explorer in chunks of 100 seeds until
# enough seeds broke a promise or N seeds passed, then, for a mutant the
# explorer did not kill, the unit tests. A seed that
# kills a mutant is replayed on the unmutated build: a seed that breaks a
# promise there too proves nothing about the mutant.
#
# Not part of CI: a run over all mutants takes hours on two cores.
#
# Usage: scripts/mutants.sh [N] [MUTANT...]
#   N        seeds the explorer may run per mutant (default 2000)
#   MUTANT   a patch file, or its name without folder and .patch
#            (default: all of tests/mutants/*.patch)
# Environment:
#   MUTANTS_KILLS    seeds that must break a promise before the explorer
#                    stops (default 2: whether more than one seed kills it)
#   MUTANTS_DIR      the scratch copy, build tree and logs
#                    (default build-mutants/ in the worktree)
#   MUTANTS_TIMEOUT  seconds one chunk of the explorer may take (default 7200)
#
# Prints a Markdown table, also kept in MUTANTS_DIR/table.md; the logs of
# each mutant are in MUTANTS_DIR/logs/. Exit status 0 when every mutant was
# killed, 1 when one was not, 2 on bad arguments or a broken unmutated build.

set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${MUTANTS_DIR:-$root/build-mutants}
kills_wanted=${MUTANTS_KILLS:-2}
chunk_timeout=${MUTANTS_TIMEOUT:-7200}
chunk=100
seeds=2000

usage() {
    sed -n '12,17p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seeds=$1
    shift
fi
[[ $seeds -ge 1 && $kills_wanted =~ ^[0-9]+$ && $kills_wanted -ge 1 ]] || usage
patches=()
if [[ $# -eq 0 ]]; then
    patches=("$root"/tests/mutants/*.patch)
    [[ -e ${patches[0]} ]] || { echo "mutants.sh: no patches in tests/mutants/" >&2; exit 2; }
fi
for arg in "$@"; do
    case $arg in
    -h | --help) usage ;;
    esac
    if [[ -f $arg ]]; then
        patches+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")")
    elif [[ -f $root/tests/mutants/$arg.patch ]]; then
        patches+=("$root/tests/mutants/$arg.patch")
    else
        echo "mutants.sh: no mutant '$arg'" >&2
        usage
    fi
done

src=$work/src
build=$work/build
logs=$work/logs
clean_sim=$work/BrovikSim.unmutated
table=$work/table.md
mkdir -p "$work" "$logs"

# One run per scratch copy: two would build into each other.
exec 9>"$work/lock"
if ! flock -n 9; then
    echo "mutants.sh: another run uses $work" >&2
    exit 2
fi

# The process-level tests and the package test take long and use fixed
# ports; the explorer's own tests run the first 300 seeds, which the chunks
# below run anyway.
exclude='^(system_test|flood_test|hardware_system_test|server_process_test|clients_process_test|sim_process_test|package_test|sim_explore_[0-9]+)$'

# The patch applied to the scratch copy now, and the job that runs: undone
# and stopped however the script ends, so that the copy is the source again.
applied=""
child=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [[ -n $child ]]; then
        kill "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    if [[ -n $applied ]]; then
        in_copy apply -R "$applied" || echo "mutants.sh: could not undo $applied in $src" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

say() { echo "mutants.sh: $*" >&2; }

# git in the scratch copy as outside any repository, so that it applies a
# patch as patch(1) would, never to the worktree around it.
in_copy() {
    GIT_CEILING_DIRECTORIES=$work git -C "$src" "$@"
}

# Runs a command in the background so that a signal reaches the trap at once.
run() {
    "$@" &
    child=$!
    local status=0
    wait "$child" || status=$?
    child=""
    return "$status"
}

# The worktree's tracked files (as they are, edits included) into the
# scratch copy. Only files whose content differs are written, so the build
# stays incremental and a file that was mutated is newer than its objects.
sync_source() {
    mkdir -p "$src"
    local list=$work/files.txt
    (cd "$root" && git ls-files --cached | LC_ALL=C sort -u) >"$list"
    local f
    while IFS= read -r f; do
        [[ -f $root/$f ]] || continue
        if ! cmp -s "$root/$f" "$src/$f"; then
            mkdir -p "$(dirname "$src/$f")"
            cp -p "$root/$f" "$src/$f"
            touch "$src/$f"
        fi
    done <"$list"
    # Files gone from the worktree go from the copy.
    (cd "$src" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | comm -23 - "$list" |
        while IFS= read -r f; do rm -f "$src/$f"; done
}

configure() {
    if [[ ! -f $build/build.ninja ]]; then
        cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$logs/configure.log" 2>&1 ||
            { say "configuring failed, see $logs/configure.log"; exit 2; }
    fi
}

# BrovikSim and the unit tests' programs.
unit_tests=()
targets=()
find_targets() {
    mapfile -t unit_tests < <(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: *//p' | grep -Ev "$exclude")
    local known
    known=$(ninja -C "$build" -t targets all | sed 's/:.*//')
    targets=(BrovikSim)
    local t
    for t in "${unit_tests[@]}"; do
        if grep -qx -- "$t" <<<"$known"; then
            targets+=("$t")
        fi
    done
}

build_targets() { # log
    run cmake --build "$build" -j2 --target "${targets[@]}" >"$1" 2>&1
}

# Runs the unit tests; prints what failed ("program (Suite.Case, ...)"), or
# nothing.
unit_failures() { # log
    local log=$1 status=0
    run ctest --test-dir "$build" -E "$exclude" -j2 --output-on-failure >"$log" 2>&1 || status=$?
    [[ $status -eq 0 ]] && return 0
    # ctest prints a failing program's output right after its result line.
    local out
    out=$(awk '
        /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
            match($0, /#[0-9]+: [A-Za-z0-9_]+/)
            name = substr($0, RSTART, RLENGTH)
            sub(/^#[0-9]+: /, "", name)
            if ($0 !~ / Passed /) { failed[name] = 1; if (!(name in order)) order[name] = ++n }
            next
        }
        /^\[  FAILED  \] [A-Za-z0-9_\/]+\.[A-Za-z0-9_\/]+/ && name != "" {
            c = $4
            if (!seen[name, c]++) {
                count[name]++
                if (count[name] <= 3) cases[name] = cases[name] (cases[name] == "" ? "" : ", ") c
            }
        }
        END {
            for (t in order) list[order[t]] = t
            for (i = 1; i <= n; i++) {
                t = list[i]
                more = count[t] > 3 ? sprintf(" and %d more", count[t] - 3) : ""
                printf "%s%s%s", (i > 1 ? "; " : ""), t, (cases[t] == "" ? "" : " (" cases[t] more ")")
            }
        }' "$log")
    echo "${out:-ctest ended with status $status}"
}

bin_sim=$build/bin/BrovikSim
jobs=()

# The explorer until kills_wanted seeds broke a promise or the seeds ran
# out. Sets ex_seeds (violating seeds), ex_promises ("promise: seeds; ..."),
# ex_ran and ex_note.
explore() { # name
    local name=$1
    ex_seeds=()
    ex_ran=0
    ex_note=""
    local -A listed=() total=()
    local order=() from=1 count status out line seed promise
    while [[ $ex_ran -lt $seeds && ${#ex_seeds[@]} -lt $kills_wanted ]]; do
        count=$((seeds - ex_ran < chunk ? seeds - ex_ran : chunk))
        out=$logs/$name/explore-$from.log
        status=0
        run timeout "$chunk_timeout" "$bin_sim" --explore "$count" --from-seed "$from" "${jobs[@]}" \
            >"$out" 2>"$out.err" || status=$?
        while IFS= read -r line; do
            seed=$(sed -E 's/^violation: seed ([0-9]+), .*/\1/' <<<"$line")
            promise=$(sed -E 's/^violation: seed [0-9]+, ([a-z-]+) at .*/\1/' <<<"$line")
            if ! "$clean_sim" --replay "$seed" >"$logs/$name/replay-$seed-unmutated.log" 2>&1; then
                ex_note+="${ex_note:+; }seed $seed breaks $promise on the unmutated build too"
                continue
            fi
            ex_seeds+=("$seed")
            if [[ -z ${total[$promise]:-} ]]; then
                order+=("$promise")
                total[$promise]=0
            fi
            total[$promise]=$((total[$promise] + 1))
            if [[ ${total[$promise]} -le 5 ]]; then
                listed[$promise]+="${listed[$promise]:+, }$seed"
            fi
        done < <(grep -E '^violation: seed [0-9]+, ' "$out" || true)
        ex_ran=$((ex_ran + count))
        from=$((from + count))
        if [[ $status -ne 0 && $status -ne 1 ]]; then
            # A hang or a crash kills the mutant too, though no seed is named.
            if [[ $status -eq 124 ]]; then
                ex_note+="${ex_note:+; }the explorer hung in seeds $((from - count)) to $((from - 1))"
            else
                ex_note+="${ex_note:+; }the explorer ended with status $status in seeds $((from - count)) to $((from - 1))"
            fi
            ex_crashed=1
            break
        fi
    done
    ex_promises=""
    local p
    for p in "${order[@]}"; do
        ex_promises+="${ex_promises:+; }$p: ${listed[$p]}"
        if [[ ${total[$p]} -gt 5 ]]; then
            ex_promises+=" and $((total[$p] - 5)) more"
        fi
    done
}

# A row of the table, on the screen and in its file.
row() {
    local line="|" field
    for field in "$@"; do
        line+=" $field |"
    done
    echo "$line" | tee -a "$table"
}

# The unmutated build: its tests must pass, and its BrovikSim replays the
# seeds that kill a mutant.
say "syncing the source into $src"
sync_source
configure
find_targets
say "building the unmutated source"
if ! build_targets "$logs/unmutated-build.log"; then
    say "the unmutated source does not build, see $logs/unmutated-build.log"
    exit 2
fi
say "running the unit tests on the unmutated source"
failing=$(unit_failures "$logs/unmutated-ctest.log")
if [[ -n $failing ]]; then
    say "the unmutated source fails its tests: $failing (see $logs/unmutated-ctest.log)"
    exit 2
fi
cp "$bin_sim" "$clean_sim"
if "$bin_sim" --help 2>&1 | grep -q -- '--jobs'; then
    jobs=(--jobs 2)
fi

commit=$(git -C "$root" rev-parse --short HEAD)
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no -- . ':!tests/mutants' ':!docs/mutants.md' ':!scripts/mutants.sh') ]]; then
    commit+=" with local changes"
fi
say "commit $commit, up to $seeds seeds per mutant${jobs[*]:+, explorer ${jobs[*]}}"

: >"$table"
row Mutant "Unit tests" "Explorer: promise: seeds that broke it" "First seed" "Seeds run" Minutes Result
row --- --- --- --- --- --- ---

survivors=0
started=$SECONDS
for patch in "${patches[@]}"; do
    name=$(basename "$patch" .patch)
    what=$(head -n1 "$patch")
    mkdir -p "$logs/$name"
    rm -f "$logs/$name"/*
    t0=$SECONDS
    say "$name: $what"
    sync_source
    if ! in_copy apply --check "$patch" 2>"$logs/$name/apply.log"; then
        row "$name: $what" — — — 0 0 "does not apply"
        survivors=$((survivors + 1))
        continue
    fi
    in_copy apply "$patch"
    applied=$patch
    # The explorer first: it needs BrovikSim alone. The unit tests are
    # built and run only for a mutant the explorer does not kill.
    if ! run cmake --build "$build" -j2 --target BrovikSim >"$logs/$name/build.log" 2>&1; then
        in_copy apply -R "$patch"
        applied=""
        row "$name: $what" — — — 0 $(((SECONDS - t0 + 30) / 60)) "does not build"
        survivors=$((survivors + 1))
        continue
    fi
    say "$name: explorer"
    ex_crashed=0
    explore "$name"
    unit="not run"
    if [[ ${#ex_seeds[@]} -eq 0 && $ex_crashed -eq 0 ]]; then
        say "$name: unit tests"
        if build_targets "$logs/$name/build-tests.log"; then
            unit=$(unit_failures "$logs/$name/ctest.log")
        else
            unit="the tests do not build"
        fi
    fi
    # The copy is the source again; the programs are the mutant's.
    in_copy apply -R "$patch"
    applied=""
    first="—"
    if [[ ${#ex_seeds[@]} -gt 0 ]]; then
        first=${ex_seeds[0]}
    fi
    found=${ex_promises:-none}
    [[ -n $ex_note ]] && found+=" ($ex_note)"
    if [[ ( -n $unit && $unit != "not run" ) || ${#ex_seeds[@]} -gt 0 || $ex_crashed -eq 1 ]]; then
        result=killed
    else
        result=survived
        survivors=$((survivors + 1))
    fi
    row "$name: $what" "${unit:-pass}" "$found" "$first" "$ex_ran" $(((SECONDS - t0 + 30) / 60)) "$result"
done

say "done in $(((SECONDS - started + 30) / 60)) minutes on commit $commit; table in $table"
[[ $survivors -eq 0 ]]
