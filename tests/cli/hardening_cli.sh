# What a replaced destination keeps, how links and signals are met, put-back
# beside another writer, and streams in small memory. Most cases need a
# POSIX system (ACLs, signals, descriptors, /proc, address space limits)
# and are skipped under Wine with the reason.
. "$(dirname "$0")/lib.sh"

# A block of the 4 bytes "abcd" (one layout byte, four literals).
printf 'MIO0\0\0\0\4\0\0\0\24\0\0\0\24\360\0\0\0abcd' >abcd.mio0
printf 'abcd' >abcd
printf 'wxyz' >wxyz
printf 'old bytes' >old
head -c 300000 /dev/urandom >noise

# expect_no_temporaries [DIR]: no hidden file is left beside the files.
expect_no_temporaries() {
    local left
    left=$(find "${1:-.}" -maxdepth 1 -name '.*' ! -name . -printf '%f ')
    [ -z "$left" ] || fail "left in ${1:-.}: $left"
}

# Each program writing DEST from a small input: produce PROGRAM DEST.
produce() {
    case $1 in
    decode) echo "$DECODE" abcd.mio0 0 "$2" ;;
    swap) echo "$SWAP" abcd -v "$2" ;;
    encode) echo "$ENCODE" abcd "$2" ;;
    esac
}

# image FILE: 64 KiB of noise with the abcd block at 1000 and at 40000.
image() {
    head -c 65536 noise >"$1"
    dd if=abcd.mio0 of="$1" bs=1 seek=1000 conv=notrunc status=none
    dd if=abcd.mio0 of="$1" bs=1 seek=40000 conv=notrunc status=none
}

begin "a replaced file keeps its ACL and extended attributes, and its group class is not widened"
if posix_only "POSIX ACLs and extended attributes"; then
    if ! command -v setfacl >/dev/null || ! command -v setfattr >/dev/null; then
        echo "SKIP [$current]: setfacl and setfattr (Debian's acl and attr) are not installed"
        skipping=1
    elif ! setfattr -n user.probe -v 1 old 2>/dev/null || ! setfacl -m u:nobody:r old 2>/dev/null; then
        echo "SKIP [$current]: the file system of $WORK takes no ACL or user attribute"
        skipping=1
    fi
    for p in decode swap putback; do
        is_skipping && break
        if [ $p = putback ]; then image dest.$p; else cp old dest.$p; fi
        chmod 640 dest.$p
        setfacl -m u:nobody:rw dest.$p
        setfattr -n user.tag -v "kept by $p" dest.$p
        getfacl -cp dest.$p >acl.before 2>/dev/null
        # shellcheck disable=SC2046
        if [ $p = putback ]; then run "$ENCODE" wxyz dest.$p 1000; else run $(produce $p dest.$p); fi
        expect_status 0
        getfacl -cp dest.$p >acl.after 2>/dev/null
        cmp -s acl.before acl.after || fail "$p: ACL changed: $(tr '\n' ' ' <acl.after)"
        grep -qx 'group::r--' acl.after || fail "$p: the group entry was widened"
        [ "$(getfattr --only-values -n user.tag dest.$p 2>/dev/null)" = "kept by $p" ] ||
            fail "$p: user.tag lost"
    done
    # A file without an ACL gets none from its directory's default.
    if ! is_skipping; then
        mkdir defaulted
        cp old defaulted/plain
        chmod 600 defaulted/plain
        setfacl -d -m u:nobody:rwx defaulted
        run "$DECODE" abcd.mio0 0 defaulted/plain
        expect_status 0
        [ "$(stat -c %a defaulted/plain)" = 600 ] || fail "mode became $(stat -c %a defaulted/plain)"
        getfacl -cp defaulted/plain 2>/dev/null | grep -q nobody && fail "an ACL appeared on a file that had none"
        expect_no_temporaries
        expect_no_temporaries defaulted
    fi
fi

begin "what a write strips comes back, and a group that cannot be given gets no permission"
if posix_only "set-user-ID bits, capabilities and other users are POSIX's"; then
    if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null || ! command -v setfacl >/dev/null ||
        ! command -v setfattr >/dev/null; then
        echo "SKIP [$current]: needs root, runuser, setfacl and setfattr"
        skipping=1
    elif ! chmod 711 "$WORK" || ! runuser -u nobody -- "$DECODE" abcd.mio0 0 /dev/null >/dev/null 2>&1; then
        echo "SKIP [$current]: user nobody cannot run the programs or reach $WORK"
        skipping=1
    fi
    if ! is_skipping; then
        mkdir -m 777 others
        as_nobody() { runuser -u nobody -- "$@"; }
        # A write by a user without CAP_FSETID clears the set-user-ID bit:
        # the bits are given after the last byte.
        as_nobody sh -c 'printf old >others/tool; chmod 4755 others/tool'
        run as_nobody "$DECODE" abcd.mio0 0 others/tool
        expect_status 0
        [ "$(stat -c %a others/tool)" = 4755 ] || fail "set-user-ID tool became $(stat -c %a others/tool)"
        # Any write removes security.capability, even root's.
        cp old others/capable
        if setfattr -n security.capability -v 0sAQAAAgAgAAAAAAAAAAAAAAAAAAA= others/capable 2>/dev/null; then
            run "$DECODE" abcd.mio0 0 others/capable
            expect_status 0
            getfattr -n security.capability others/capable >/dev/null 2>&1 || fail "security.capability lost"
        fi
        # Root's file, readable by its group only, writable by nobody through
        # the ACL: nobody cannot give the new file root's group, so the group
        # it gets (nobody's) must not gain root's group's read.
        cp old others/shared
        chmod 640 others/shared
        setfacl -m u:nobody:rw others/shared
        run as_nobody "$DECODE" abcd.mio0 0 others/shared
        expect_status 0
        getfacl -cp others/shared 2>/dev/null | grep -qx 'group::---' ||
            fail "the group $(stat -c %G others/shared) gained: $(getfacl -cp others/shared 2>/dev/null | tr '\n' ' ')"
        cp old others/plain
        chmod 642 others/plain
        run as_nobody "$DECODE" abcd.mio0 0 others/plain
        expect_status 0
        [ "$(stat -c %a others/plain)" = 602 ] ||
            fail "group $(stat -c %G others/plain) was given $(stat -c %a others/plain)"
        expect_no_temporaries others
    fi
fi

begin "a link that the kernel refuses to follow (protected_symlinks) gives the write message and changes nothing"
if posix_only "symbolic links and fs.protected_symlinks are Linux's"; then
    if [ "$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)" != 1 ]; then
        echo "SKIP [$current]: fs.protected_symlinks is not 1 on this system"
        skipping=1
    elif [ "$(id -u)" != 0 ]; then
        echo "SKIP [$current]: giving a link to another user needs root"
        skipping=1
    fi
    if ! is_skipping; then
        mkdir -m 1777 sticky
        cp old victim
        ln -s "$WORK/victim" sticky/planted
        ln -s "$WORK/nothing-yet" sticky/dangling
        chown -h nobody sticky/planted sticky/dangling
        for p in decode swap; do
            for link in planted dangling; do
                # shellcheck disable=SC2046
                run $(produce $p sticky/$link)
                expect_status 1
                case $p in
                swap) expect_stdout $'\nCould not write output file\n' ;;
                *) expect_stdout $'\nCould not write the file\n' ;;
                esac
            done
        done
        expect_same victim old
        expect_absent nothing-yet
        [ -L sticky/planted ] && [ -L sticky/dangling ] || fail "a link was replaced"
        expect_no_temporaries sticky
        expect_no_temporaries
    fi
fi

# background CMD...: CMD in the background with every signal at its default
# action (a script's background jobs otherwise start with SIGINT and
# SIGQUIT ignored, which a program rightly keeps); its id in $pid.
# It returns once the child is no longer a copy of this script (whose own
# handlers would run its exit trap on a signal).
background() {
    env --default-signal "$@" >/dev/null 2>&1 &
    pid=$!
    local shell
    shell=$(readlink /proc/$$/exe)
    for _ in $(seq 200); do
        [ "$(readlink /proc/$pid/exe 2>/dev/null)" != "$shell" ] && break
        sleep 0.005
    done
}

# The signals whose default action ends a process, each with the status a
# shell shows for it.
signals="INT TERM HUP PIPE QUIT USR1 USR2 ALRM VTALRM PROF XCPU"
signal_number() { kill -l "$1"; }

begin "every terminating signal during a run removes the hidden file and keeps the old destination"
if posix_only "POSIX signals and FIFOs"; then
    mkfifo feed
    for s in $signals; do
        cp old dest
        # The input is a FIFO held open: the run waits in the middle of its
        # result, with the hidden file made.
        background "$SWAP" feed -v dest
        exec 7>feed
        head -c 100000 noise >&7
        for _ in $(seq 50); do
            [ -n "$(find . -maxdepth 1 -name '.dest.*')" ] && break
            sleep 0.05
        done
        kill -s "$s" "$pid"
        exec 7>&-
        wait "$pid" 2>/dev/null
        status=$?
        [ "$status" -eq $((128 + $(signal_number "$s"))) ] || fail "SIG$s: exit status $status"
        expect_same dest old
        expect_no_temporaries
    done
    rm -f feed
fi

begin "a signal at the commit: the result is in place and the run reports success"
if posix_only "POSIX signals"; then
    for s in INT TERM QUIT USR1 ALRM; do
        for p in decode swap encode; do
            # mio0-encode is given a new destination: it may refuse to
            # replace a file.
            if [ $p = encode ]; then rm -f dest; else cp old dest; fi
            # Test builds hold the commit open this long.
            # shellcheck disable=SC2046
            MIO0_TEST_COMMIT_DELAY_MS=600 background $(produce $p dest)
            sleep 0.3
            kill -s "$s" "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            status=$?
            [ "$status" -eq 0 ] || fail "$p, SIG$s at the commit: exit status $status"
            [ -f dest ] && ! cmp -s dest old || fail "$p, SIG$s at the commit: the result is not in place"
            expect_no_temporaries
        done
    done
fi

begin "a signal at a random moment: either the old file and 128+N, or the new one and 0; never a hidden file"
if posix_only "POSIX signals"; then
    head -c 8000000 /dev/urandom >large
    for round in $(seq 12); do
        s=$(echo $signals | tr ' ' '\n' | shuf -n 1)
        cp old dest
        background "$SWAP" large -v dest
        sleep "0.0$((RANDOM % 30))"
        kill -s "$s" "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        status=$?
        if [ "$status" -eq 0 ]; then
            [ "$(stat -c %s dest)" -eq 8000000 ] || fail "round $round: exit 0 without the result"
        elif [ "$status" -eq $((128 + $(signal_number "$s"))) ]; then
            expect_same dest old
        else
            fail "round $round, SIG$s: exit status $status"
        fi
        expect_no_temporaries
    done
    rm -f large
fi

begin "put-back beside another writer: an append during the run is kept, the run fails"
if posix_only "POSIX signals and file locks"; then
    image img
    MIO0_TEST_COMMIT_DELAY_MS=800 "$ENCODE" wxyz img 1000 >out.concurrent 2>&1 &
    pid=$!
    sleep 0.3
    printf 'appended' >>img
    wait "$pid" 2>/dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status after a concurrent append"
    printf '\nCould not write the file\n' >expected.message
    expect_same out.concurrent expected.message
    image expected.img
    printf 'appended' >>expected.img
    expect_same img expected.img
    expect_no_temporaries
fi

begin "mio0-encode without -f: whatever is made at OutFile's name during the run is kept, the run fails"
# Made while the block is written (the commit held open): a file, a link to
# one, a hard link, a link to nothing or to a folder, a folder, a FIFO, or
# the target of a link to nothing that OutFile was at the start. Each is
# there as it was made, no hidden file is left, and the run says why. A link
# to nothing that stays so is followed: the block takes its target's name.
if posix_only "POSIX file names made during a run"; then
    mkdir -p elsewhere
    printf '\nOutFile exists; give -f first to replace it\n' >expected.message
    "$ENCODE" wxyz wxyz.mio0 >/dev/null
    describe() { stat -c '%F %i %s' made.later made.target 2>/dev/null; readlink made.later; cat made.target 2>/dev/null; }
    for made in file link-to-file hard-link link-to-nothing link-to-folder folder fifo target-of-link nothing; do
        rm -rf made.later made.target
        case $made in target-of-link | nothing) ln -s made.target made.later ;; esac
        MIO0_TEST_COMMIT_DELAY_MS=800 "$ENCODE" wxyz made.later >out.made 2>&1 &
        pid=$!
        sleep 0.3
        case $made in
        file) printf 'theirs' >made.later ;;
        link-to-file) printf 'theirs' >made.target && ln -s made.target made.later ;;
        hard-link) printf 'theirs' >made.target && ln made.target made.later ;;
        link-to-nothing) ln -s made.target made.later ;;
        link-to-folder) ln -s elsewhere made.later ;;
        folder) mkdir made.later ;;
        fifo) mkfifo made.later ;;
        target-of-link) printf 'theirs' >made.target ;;
        esac
        before=$(describe)
        wait "$pid" 2>/dev/null
        status=$?
        if [ "$made" = nothing ]; then
            [ "$status" -eq 0 ] || fail "$made: exit status $status"
            [ -L made.later ] || fail "$made: made.later is no longer a link"
            expect_same made.target wxyz.mio0
        else
            [ "$status" -eq 1 ] || fail "$made: exit status $status"
            expect_same out.made expected.message
            [ "$(describe)" = "$before" ] || fail "$made: what was made at OutFile's name changed"
        fi
        expect_no_temporaries
    done
    rm -rf made.later made.target out.made expected.message wxyz.mio0 elsewhere
fi

begin "two put-backs into one image at once: the second waits, both blocks land"
if posix_only "POSIX file locks"; then
    image img
    MIO0_TEST_COMMIT_DELAY_MS=600 "$ENCODE" wxyz img 1000 >/dev/null 2>&1 &
    first=$!
    sleep 0.2
    run "$ENCODE" wxyz img 40000
    expect_status 0
    wait "$first" || fail "the first put-back failed"
    "$DECODE" img 1000 got.1000 && "$DECODE" img 40000 got.40000
    expect_same got.1000 wxyz
    expect_same got.40000 wxyz
    [ "$(stat -c %s img)" -eq 65536 ] || fail "the image changed size"
    expect_no_temporaries
fi

begin "put-back through a descriptor writes the extent in place and nothing else"
if posix_only "/dev/fd names are POSIX"; then
    image img
    cp img img.before
    run bash -c '"$0" wxyz /dev/fd/3 40000 3<>img' "$ENCODE"
    expect_status 0
    expect_silent
    "$DECODE" img 40000 got
    expect_same got wxyz
    cmp -l img img.before | awk '$1 <= 40000 || $1 > 40024 { bad = 1 } END { exit bad }' ||
        fail "bytes outside the extent changed"
    [ "$(stat -c %s img)" -eq 65536 ] || fail "the image changed size"
    # Under a file size limit below the image's size (40 KiB) a rewrite of
    # the whole image would cut it; the extent's bytes lie below the limit.
    cp img.before img
    run bash -c 'ulimit -f 40; exec "$0" wxyz /dev/fd/3 1000 3<>img' "$ENCODE"
    expect_status 0
    [ "$(stat -c %s img)" -eq 65536 ] || fail "the image was cut to $(stat -c %s img) bytes"
    "$DECODE" img 1000 got
    expect_same got wxyz
    # Interrupted while the new data is still being read: nothing written.
    mkfifo slow
    cp img.before img
    background bash -c 'exec "$0" slow /dev/fd/3 1000 3<>img' "$ENCODE"
    exec 7>slow
    printf 'partial' >&7
    sleep 0.2
    kill -INT "$pid"
    exec 7>&-
    wait "$pid" 2>/dev/null
    status=$?
    [ "$status" -eq 130 ] || fail "exit status $status after SIGINT"
    expect_same img img.before
    rm -f slow
fi

begin "a sparse image stays sparse, and a put-back in it takes no time"
if posix_only "holes (SEEK_DATA, SEEK_HOLE) are POSIX"; then
    truncate -s 2G sparse.img
    dd if=abcd.mio0 of=sparse.img bs=1 seek=1000000 conv=notrunc status=none
    dd if=abcd.mio0 of=sparse.img bs=1 seek=1500000000 conv=notrunc status=none
    before=$(du -k sparse.img | cut -f1)
    if [ "$before" -gt 1024 ]; then
        echo "SKIP [$current]: the file system of $WORK makes no holes"
        skipping=1
    fi
    start=$(date +%s%N)
    run "$ENCODE" wxyz sparse.img 1000000
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
    expect_status 0
    after=$(du -k sparse.img | cut -f1)
    is_skipping || [ "$after" -le $((before + 64)) ] || fail "on disk: $before KiB before, $after KiB after"
    is_skipping || [ "$elapsed_ms" -lt 5000 ] || fail "the put-back took $elapsed_ms ms"
    [ "$(stat -c %s sparse.img)" -eq 2147483648 ] || fail "the image changed size"
    run "$DECODE" sparse.img 1500000000 got
    expect_status 0
    expect_same got abcd
    rm -f sparse.img
fi

# big_block FILE K: a block whose layout is K bytes of 0xFF, so that its
# extent holds 8 K literal bytes: K + 8 K + 16 bytes in all.
big_block() {
    /usr/bin/python3 -c '
import sys
k = int(sys.argv[2])
header = b"MIO0" + (8 * k).to_bytes(4, "big") + (16 + k).to_bytes(4, "big") + (16 + k).to_bytes(4, "big")
with open(sys.argv[1], "wb") as f:
    f.write(header + b"\xff" * k + bytes(range(256)) * (k // 32))
' "$1" "$2"
}

begin "a pipe's block is held on disk past a few MiB, in memory up to a bound without a temporary folder"
if posix_only "pipes and address space limits (prlimit --as)"; then
    if sanitized; then
        echo "SKIP [$current]: the sanitizers reserve more address space than the limit"
        skipping=1
    fi
    if ! is_skipping; then
        # 10 MiB of layout, 80 MiB of literals: 90 MiB through the pipe.
        big_block big.mio0 10485760
        run bash -c 'cat big.mio0 | prlimit --as=60000000 "$0" /dev/stdin 0 big.out' "$DECODE"
        expect_status 0
        expect_silent
        [ "$(stat -c %s big.out 2>/dev/null)" = 83886080 ] || fail "the block was not decoded whole"
        rm -f big.out
        # No temporary file: past the memory bound, the stated message.
        run bash -c 'cat big.mio0 | TMPDIR=/nonexistent prlimit --as=200000000 "$0" /dev/stdin 0 big.out' "$DECODE"
        expect_status 1
        expect_stdout $'\nCould not allocate memory\n'
        expect_absent big.out
        rm -f big.mio0
    fi
fi

begin "listing a pipe without block headers costs neither memory nor disk, and ends"
if posix_only "pipes and address space limits (prlimit --as)"; then
    if sanitized; then
        echo "SKIP [$current]: the sanitizers reserve more address space than the limit"
        skipping=1
    fi
    run bash -c 'head -c 300000000 /dev/zero | TMPDIR=/nonexistent prlimit --as=40000000 "$0" /dev/stdin list out' \
        "$DECODE"
    expect_status 1
    expect_stdout $'\nData is not MIO0\n'
    expect_absent out
    # A block far into a long stream is still found, at its offset.
    run bash -c '{ head -c 50000000 /dev/zero; cat "$1"; head -c 50000000 /dev/zero; } |
        TMPDIR=/nonexistent prlimit --as=40000000 "$0" /dev/stdin list out' "$DECODE" abcd.mio0
    expect_status 0
    printf 'offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n50000000\t0x02FAF080\tMIO0\t4\t24\n' \
        >expected.tsv
    is_skipping || expect_same out expected.tsv
fi

begin "listing a stream finds what listing the file finds: overlapping, swapped and far-apart blocks"
if posix_only "/dev/stdin"; then
    # Blocks of text in both storages, some overlapping, in 3 MB of noise,
    # and one at the very end.
    /usr/bin/python3 -c '
import random, subprocess, sys
random.seed(7)
image = bytearray(random.randbytes(3000000))
for i in range(40):
    text = bytes(random.choice(b"abcMIO0IM0O \n") for _ in range(random.randint(0, 3000)))
    open("t.in", "wb").write(text)
    # A new name each time: mio0-encode may refuse to replace a file.
    subprocess.run([sys.argv[1], "t.in", f"t{i}.mio0"], check=True)
    block = bytearray(open(f"t{i}.mio0", "rb").read())
    if i % 3 == 0:
        if len(block) % 2:
            block.append(0)
        block[0::2], block[1::2] = block[1::2], block[0::2]
    at = len(image) - len(block) if i == 39 else random.randrange(0, len(image) - len(block)) & ~1
    image[at:at + len(block)] = block
open("many.img", "wb").write(image)
' "$ENCODE"
    run "$DECODE" many.img list from-file.tsv
    expect_status 0
    run bash -c 'cat many.img | "$0" /dev/stdin list from-pipe.tsv' "$DECODE"
    expect_status 0
    expect_same from-pipe.tsv from-file.tsv
    run bash -c 'cat many.img | TMPDIR=/nonexistent "$0" /dev/stdin list from-memory.tsv' "$DECODE"
    expect_status 0
    expect_same from-memory.tsv from-file.tsv
    [ "$(wc -l <from-file.tsv)" -gt 30 ] || fail "only $(wc -l <from-file.tsv) lines listed"
fi

begin "byte-swap to standard output streams: small memory, and a read error leaves what was written"
if posix_only "pipes and address space limits (prlimit --as)"; then
    if sanitized; then
        echo "SKIP [$current]: the sanitizers reserve more address space than the limit"
        skipping=1
    fi
    run bash -c 'head -c 200000000 /dev/zero | prlimit --as=40000000 "$0" /dev/stdin -v | wc -c' "$SWAP"
    expect_status 0
    expect_stdout "200000000"$'\n'
fi

begin "files whose size is wrong (/proc, /sys) are read as streams by decode and list alike"
if posix_only "/proc and /sys are Linux's"; then
    # A process whose command line holds the block: its arguments and the
    # NULs between them are the block's bytes, at offset 19.
    bash -c 'sleep 5; :' MIO0 '' '' $'\4' '' '' $'\24' '' '' $'\24\360' '' '' abcd &
    holder=$!
    sleep 0.2
    run "$DECODE" /proc/$holder/cmdline 19 got
    expect_status 0
    expect_same got abcd
    run "$DECODE" /proc/$holder/cmdline list listing
    expect_status 0
    printf 'offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n19\t0x00000013\tMIO0\t4\t24\n' \
        >expected.tsv
    expect_same listing expected.tsv
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    # A /sys file reports a page and holds a line: one message for both.
    sysfile=/sys/kernel/mm/transparent_hugepage/enabled
    [ -r "$sysfile" ] || sysfile=$(find /sys/kernel -maxdepth 1 -type f -readable | head -1)
    run "$DECODE" "$sysfile" 0 none
    expect_status 1
    expect_stdout $'\nData is not MIO0\n'
    run "$DECODE" "$sysfile" list none
    expect_status 1
    expect_stdout $'\nData is not MIO0\n'
    expect_absent none
fi

summary
