# The whole-image workflow: mio0-decode IMAGE all DIR, mio0-encode DIR IMAGE
# all, the put-back's room, mio0-encode's refusal of an existing OutFile,
# and "-" and inherited descriptors in every position.
. "$(dirname "$0")/lib.sh"

[ "$WINDOWS" -eq 1 ] && NULL_DEVICE=NUL
# Three blocks with bytes between them, in normal storage (image) and in
# pair-swapped storage (swapped).
head -c 3000 "$HERE/lib.sh" >a.txt
head -c 5000 "$HERE/decode_cli.sh" >b.txt
head -c 20000 /dev/zero >c.txt
for f in a b c; do "$ENCODE" $f.txt $f.mio0 >/dev/null; done
# Each block at an even offset, where pair-swapped storage has blocks.
even() { [ $(($(stat -c %s image) % 2)) -eq 0 ] || printf '\0' >>image; }
head -c 100 /dev/urandom >image
cat a.mio0 >>image && head -c 51 /dev/urandom >>image && even
cat b.mio0 >>image && head -c 7 /dev/zero >>image && even
cat c.mio0 >>image && head -c 33 /dev/urandom >>image
"$SWAP" image -v swapped >/dev/null

# The files that a folder holds, one per line, hidden ones included.
entries() { (cd "$1" && ls -A); }
# Nothing hidden is left beside the folders of a run.
expect_no_hidden() { [ -z "$(ls -A | grep '^\.')" ] || fail "left behind: $(ls -A | grep '^\.')"; }

for storage in image swapped; do
    begin "$storage: all extracts every listed block and the listing, all or nothing"
    run "$DECODE" $storage all out.$storage
    expect_status 0
    expect_silent
    "$DECODE" $storage list listing.$storage >/dev/null
    expect_same out.$storage/blocks.tsv listing.$storage
    tail -n +2 listing.$storage | cut -f 2 | sed 's/$/.bin/' | sort >names.expected
    printf 'blocks.tsv\n' >>names.expected
    entries out.$storage | LC_ALL=C sort >names.got
    LC_ALL=C sort -o names.expected names.expected
    expect_same names.got names.expected
    while IFS=$'\t' read -r offset hex _; do
        "$DECODE" $storage "$hex" one.bin >/dev/null
        expect_same "out.$storage/$hex.bin" one.bin
    done < <(tail -n +2 listing.$storage)
    expect_same out.$storage/0x00000064.bin a.txt
    expect_no_hidden

    begin "$storage: all back with nothing changed leaves the image byte for byte, untouched"
    cp $storage before
    inode=$(stat -c %i $storage)
    run "$ENCODE" out.$storage $storage all
    expect_status 0
    expect_silent
    expect_same $storage before
    [ "$(stat -c %i $storage)" = "$inode" ] || fail "the image was replaced although nothing changed"

    begin "$storage: a changed block is put back alone, a missing file leaves its block"
    hexes=($(tail -n +2 listing.$storage | cut -f 2))
    printf 'a new, short text\n' >"out.$storage/${hexes[1]}.bin"
    rm "out.$storage/${hexes[2]}.bin"
    run "$ENCODE" out.$storage $storage all
    expect_status 0
    expect_silent
    "$DECODE" $storage "${hexes[1]}" got >/dev/null
    expect_same got "out.$storage/${hexes[1]}.bin"
    "$DECODE" $storage "${hexes[0]}" got >/dev/null
    expect_same got a.txt
    "$DECODE" $storage "${hexes[2]}" got >/dev/null
    expect_same got c.txt
    # Only the changed block's extent differs.
    off=$(tail -n +2 listing.$storage | sed -n 2p | cut -f 1)
    len=$(tail -n +2 listing.$storage | sed -n 2p | cut -f 5)
    cmp -s <(head -c "$off" before) <(head -c "$off" $storage) || fail "bytes before the block changed"
    cmp -s <(tail -c +$((off + len + 1)) before) <(tail -c +$((off + len + 1)) $storage) || fail "bytes after the block changed"

    begin "$storage: a block that shrank grows back into its listed room, byte for byte"
    cp b.txt "out.$storage/${hexes[1]}.bin"
    head -c 20000 /dev/zero >"out.$storage/${hexes[2]}.bin"
    run "$ENCODE" out.$storage $storage all
    expect_status 0
    expect_same $storage before
    # The one-block form, which sees only the smaller block, refuses.
    "$ENCODE" -f out.$storage/${hexes[1]}.bin small.mio0 >/dev/null
    printf 'a new, short text\n' >short.txt
    "$ENCODE" short.txt $storage "${hexes[1]}" >/dev/null
    run "$ENCODE" b.txt $storage "${hexes[1]}"
    expect_status 1
    case $(cat "$WORK/stdout") in $'\nBlock does not fit: '*' bytes, room for '*) ;; *) fail "$(cat "$WORK/stdout")" ;; esac
    cp before $storage

    begin "$storage: blocks that do not fit refuse the whole run, one line each"
    head -c 6000 /dev/urandom >"out.$storage/${hexes[0]}.bin"
    head -c 9000 /dev/urandom >"out.$storage/${hexes[1]}.bin"
    printf 'fits\n' >"out.$storage/${hexes[2]}.bin"
    run "$ENCODE" out.$storage $storage all
    expect_status 1
    # A swapped block of odd extent at the image's end takes one byte less.
grep -q "^Block ${hexes[0]} does not fit: [0-9]* bytes, room for [0-9]*\$" "$WORK/stdout" ||
        fail "$(cat "$WORK/stdout")"
    grep -q "^Block ${hexes[1]} does not fit" "$WORK/stdout" || fail "$(cat "$WORK/stdout")"
    [ "$(grep -c . "$WORK/stdout")" = 2 ] || fail "not one line per cause: $(cat "$WORK/stdout")"
    expect_same $storage before
    expect_no_hidden
done

begin "all refuses a folder that exists and is not empty, a file, a missing parent; nothing written"
mkdir full && : >full/edited.txt
: >plainfile
for dir in full plainfile no/such/parent/out; do
    run "$DECODE" image all "$dir"
    expect_status 1
    case $dir in
    no/*) expect_stdout $'\nCould not create the destination folder\n' ;;
    *) expect_stdout $'\nThe destination folder exists and is not empty\n' ;;
    esac
done
[ "$(entries full)" = edited.txt ] || fail "full: $(entries full)"
[ ! -s plainfile ] || fail "plainfile was written"
expect_no_hidden

begin "all takes an empty folder; an image without blocks makes no folder"
mkdir empty
run "$DECODE" image all empty
expect_status 0
expect_same empty/blocks.tsv listing.image
head -c 5000 /dev/urandom | tr -d 'MI' >noblocks
run "$DECODE" noblocks all none
expect_status 1
expect_stdout $'\nData is not MIO0\n'
expect_absent none
expect_no_hidden

begin "all from standard input, and a pipe"
run bash -c 'exec "$0" - all fromstdin <image' "$DECODE"
expect_status 0
expect_same fromstdin/blocks.tsv listing.image
run bash -c 'cat image | "$0" - all frompipe' "$DECODE"
expect_status 0
expect_same frompipe/0x00000064.bin a.txt

begin "a signal during all leaves no folder and no hidden folder"
if posix_only "signals are POSIX (the Windows case is in windows_cli.sh)"; then
    # A header with D = 2^32 - 1 and nothing after it decodes to that many
    # zeros: its file is long in the writing.
    { cat a.mio0; printf 'MIO0\377\377\377\377\0\0\0\20\0\0\0\20'; } >slow
    mkdir sigdir && cd sigdir || exit 1
    "$DECODE" ../slow all out >../stdout 2>&1 &
    pid=$!
    for _ in $(seq 200); do
        [ -n "$(ls -A)" ] && break
        sleep 0.05
    done
    [ -n "$(ls -A)" ] || fail "no hidden folder appeared"
    sleep 0.1
    # SIGTERM: a background job of a script starts with SIGINT ignored.
    kill -TERM $pid
    wait $pid
    status=$?
    expect_status 143
    [ -z "$(ls -A)" ] || fail "left behind: $(ls -A)"
    cd .. || exit 1
fi

begin "put back all refuses an image that changed, a bad listing, an unreadable file; nothing written"
rm -rf out && "$DECODE" image all out >/dev/null
cp image before
printf 'changed\n' >out/0x00000064.bin
# The block at 0x64 broken: its magic bytes gone.
cp image broken && printf 'XXXX' | dd of=broken bs=1 seek=100 conv=notrunc 2>/dev/null
cp broken broken.before
run "$ENCODE" out broken all
expect_status 1
expect_stdout $'\nNo block at 0x00000064 of ImageFile as listed: it changed since the extraction\n'
expect_same broken broken.before
cp out/blocks.tsv tsv.good
printf '100\t0x00000065\tMIO0\t3000\t1815\n' >>out/blocks.tsv
run "$ENCODE" out image all
expect_status 1
expect_stdout $'\nNot a listing: Folder/blocks.tsv, line 5\n'
printf '4294967290\t0xFFFFFFFA\tMIO0\t3000\t1815\n' >>tsv.far
{ cat tsv.good tsv.far; } >out/blocks.tsv
run "$ENCODE" out image all
expect_status 1
expect_stdout $'\nNo block at 0xFFFFFFFA of ImageFile as listed: it changed since the extraction\n'
rm out/blocks.tsv
run "$ENCODE" out image all
expect_status 1
expect_stdout $'\nCould not read Folder/blocks.tsv\n'
cp tsv.good out/blocks.tsv
rm out/0x00000064.bin && mkdir out/0x00000064.bin
run "$ENCODE" out image all
expect_status 1
expect_stdout $'\nCould not read input file 0x00000064.bin\n'
expect_same image before
expect_no_hidden

begin "put back all reads only the folder's regular files: a FIFO or a device is refused at once"
if posix_only "FIFOs and /dev/zero are POSIX"; then
    rm -rf out && "$DECODE" image all out >/dev/null
    rm out/0x00000064.bin && mkfifo out/0x00000064.bin
    run timeout 20 "$ENCODE" out image all
    expect_status 1
    expect_stdout $'\nCould not read input file 0x00000064.bin\n'
    # Read whole, /dev/zero would fill memory up to the cap of a block's input.
    rm out/0x00000064.bin && ln -s /dev/zero out/0x00000064.bin
    if sanitized; then
        run timeout 20 "$ENCODE" out image all
    else
        run timeout 20 bash -c 'ulimit -v 300000; exec "$0" "$@"' "$ENCODE" out image all
    fi
    expect_status 1
    expect_stdout $'\nCould not read input file 0x00000064.bin\n'
    rm out/0x00000064.bin && mv out/blocks.tsv tsv.saved && mkfifo out/blocks.tsv
    run timeout 20 "$ENCODE" out image all
    expect_status 1
    expect_stdout $'\nCould not read Folder/blocks.tsv\n'
    rm out/blocks.tsv && mv tsv.saved out/blocks.tsv
    expect_same image before
    expect_no_hidden
fi

begin "put back all refuses a block file too large for a block from its size, without reading it"
rm -rf out && "$DECODE" image all out >/dev/null
truncate -s 4294967296 out/0x00000064.bin
if sanitized; then
    run "$ENCODE" out image all
else
    run bash -c 'ulimit -v 300000; exec "$0" "$@"' "$ENCODE" out image all
fi
expect_status 1
expect_stdout $'\nInput is too large for MIO0: 0x00000064.bin\n'
rm out/0x00000064.bin
expect_same image before
expect_no_hidden

begin "overlapping blocks: a change that would take another listed block's bytes is refused"
# An outer block whose literal bytes are a whole inner block: both decode.
printf 'zq81kfj3nV0a' >inner.txt
"$ENCODE" inner.txt inner.mio0 >/dev/null
{ head -c 16 /dev/zero; printf 'MIO0\0\0\0\040\0\0\0\024\0\0\0\024\377\377\377\377'; cat inner.mio0; head -c 9 /dev/zero; } >nested
"$DECODE" nested list nested.list >/dev/null
[ "$(tail -n +2 nested.list | cut -f 2 | tr '\n' ' ')" = "0x00000010 0x00000024 " ] || fail "not nested: $(cat nested.list)"
cp nested nested.before
"$DECODE" nested all nest >/dev/null
printf 'zq81kfj3nV0b' >nest/0x00000024.bin
run "$ENCODE" nest nested all
expect_status 1
expect_stdout $'\nBlock 0x00000024 would overlap the block at 0x00000010\n'
expect_same nested nested.before

begin "the room of a one-block put-back: zeros up to it; past the image, or too small, refused"
cp image roomy
size=$(stat -c %s roomy)
run "$ENCODE" short.txt roomy 0x64 2000
expect_status 0
"$DECODE" roomy 100 got >/dev/null
expect_same got short.txt
"$ENCODE" -f short.txt short.mio0 >/dev/null
len=$(stat -c %s short.mio0)
cmp -s <(tail -c +$((100 + len + 1)) roomy | head -c $((2000 - len))) <(head -c $((2000 - len)) /dev/zero) ||
    fail "the room is not zeros after the block"
cmp -s <(tail -c +2101 roomy) <(tail -c +2101 image) || fail "bytes past the room changed"
[ "$(stat -c %s roomy)" = "$size" ] || fail "the image changed size"
cp roomy roomy.before
run "$ENCODE" a.txt roomy 100 $((size - 99))
expect_status 1
expect_stdout $'\nThe room reaches past the end of ImageFile\n'
run "$ENCODE" a.txt roomy 100 10
expect_status 1
expect_stdout $'\nBlock does not fit: '"$(stat -c %s a.mio0)"$' bytes, room for 10\n'
run "$ENCODE" a.txt roomy 100 0x10q
expect_status 2
expect_stdout $'\nInvalid room\n'
expect_same roomy roomy.before

begin "mio0-encode IN OUT refuses an OUT that exists unless -f comes first"
printf 'precious' >existing
ln -s existing link.to.existing
for out in existing link.to.existing; do
    run "$ENCODE" a.txt "$out"
    expect_status 1
    expect_stdout $'\nOutFile exists; give -f first to replace it\n'
done
[ "$(cat existing)" = precious ] || fail "existing changed"
run "$ENCODE" -f a.txt existing
expect_status 0
expect_same existing a.mio0
run "$ENCODE" a.txt newfile
expect_status 0
expect_same newfile a.mio0
run "$ENCODE" a.txt ${NULL_DEVICE:-/dev/null}
expect_status 0
# - is standard output, never the file named so in the folder.
printf 'precious' >./-
run bash -c '"$0" a.txt - >dash.mio0' "$ENCODE"
expect_status 0
expect_same dash.mio0 a.mio0
[ "$(cat ./-)" = precious ] || fail "the file named - changed"
rm -f ./- dash.mio0

begin "- is standard input and standard output in every position"
run bash -c 'exec "$0" - 100 - <image >dash.out' "$DECODE"
expect_status 0
expect_same dash.out a.txt
run bash -c 'exec "$0" - list - <image >dash.list' "$DECODE"
expect_status 0
expect_same dash.list listing.image
run bash -c 'cat a.txt | "$0" - - >dash.mio0' "$ENCODE"
expect_status 0
expect_same dash.mio0 a.mio0
cp image dashimg
run bash -c 'exec "$0" - dashimg 0x64 <short.txt' "$ENCODE"
expect_status 0
"$DECODE" dashimg 100 got >/dev/null
expect_same got short.txt
run bash -c 'cat image | "$0" - -v - >dash.swapped' "$SWAP"
expect_status 0
expect_same dash.swapped swapped
run "$ENCODE" a.txt - 100
expect_status 2
expect_stdout $'\nImageFile cannot be -\n'
run "$ENCODE" out - all
expect_status 2
expect_stdout $'\nImageFile cannot be -\n'
# A folder is never a stream: no folder named "-" is made or read.
run "$DECODE" image all -
expect_status 2
expect_stdout $'\nFolder cannot be -\n'
expect_absent -
mkdir -- - && cp out/blocks.tsv -- -/
run "$ENCODE" - image all
expect_status 2
expect_stdout $'\nFolder cannot be -\n'
rm -r -- -

begin "a destination that is an inherited descriptor is written at its position: >> and a shell group keep every line"
if posix_only "/dev/stdout and /dev/fd are POSIX names"; then
    for dest in - /dev/stdout /dev/fd/1; do
        run bash -c '{ echo header; "$0" image list "$1"; echo footer; } >log' "$DECODE" "$dest"
        expect_status 0
        { echo header; cat listing.image; echo footer; } >log.expected
        expect_same log log.expected
        echo before >log
        run bash -c '"$0" image 100 "$1" >>log' "$DECODE" "$dest"
        { echo before; cat a.txt; } >log.expected
        expect_same log log.expected
        # With -f or without: a descriptor is written, never replaced, so
        # the file behind it is no OutFile that exists.
        for force in -f ""; do
            run bash -c '{ echo header; "$0" $2 a.txt "$1"; echo footer; } >log' "$ENCODE" "$dest" "$force"
            expect_status 0
            { echo header; cat a.mio0; echo footer; } >log.expected
            expect_same log log.expected
        done
    done
    run bash -c '{ echo header; "$0" image -v /dev/stdout; echo footer; } >log' "$SWAP"
    { echo header; cat swapped; echo footer; } >log.expected
    expect_same log log.expected
    # The descriptor leads to the input itself: the input is read whole first.
    cp image selfappend
    run bash -c 'exec "$0" selfappend list - >>selfappend' "$DECODE"
    expect_status 0
    { cat image; cat listing.image; } >self.expected
    expect_same selfappend self.expected
    run bash -c 'exec "$0" - 100 /dev/fd/3 <image 3>>image.copy' "$DECODE"
    expect_status 0
    expect_same image.copy a.txt
fi

summary
