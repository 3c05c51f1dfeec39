#!/usr/bin/env bash
set -euo pipefail
# The filter libraries end to end through quorvex dll, with netpbm, ImageMagick
# and ezdxf as peers. QUORVEX_BIN names the build's bin directory (default
# build/bin); the libraries are in ../lib beside it.
R=$(cd "$(dirname "$0")/../.." && pwd); B=${QUORVEX_BIN:-$R/build/bin}; L=$B/../lib; PY=/usr/bin/python3; F="Sun Raster (RAS)"; WT=$L/ZMP522T.so; RD=$L/ZMP522F.so
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT; cd "$T"
n=0; ok() { n=$((n+1)); }; fail() { echo "FAIL: $*" >&2; exit 1; }
RI() { "$PY" "$R/tests/tools/rasterint.py" "$@"; }
dll() { "$B/quorvex" dll "$@" > o.txt 2> e.txt || fail "quorvex dll $*: exit $?"; }
res() { sed -n 's/^result=\(-\{0,1\}[0-9]*\).*/\1/p' o.txt | sed -n "${1:-1}p"; }
val() { sed -n "/^$1=/{s/^$1=//p;q;}" o.txt; }
hc() { val host-calls | tr ',' '\n' | sed -n "s/^$1://p"; }
want() { [ "$(res "${2:-1}")" = "$1" ] || fail "want $1: $(cat o.txt e.txt)"; }
same() { local d; d=$(compare-im6.q16 -metric AE "$1" "$2" null: 2>&1) || true; [ "$d" = 0 ] || fail "pixels $1 $2: $d"; }
be32() { od --endian=big -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
notemps() { [ "$(ls -A "${1:-.}" | grep -ci '^zt[0-9]*\.tmp$' || true)" = 0 ] || fail "temp files in ${1:-.}"; }
"$PY" - <<'PY'
import random, struct
random.seed(7)
def w(name, data): open(name, "wb").write(data)
def ppm(name, wd, h, px): w(name, b"P6\n%d %d\n255\n" % (wd, h) + bytes(c for p in px for c in p))
w("p1.pbm", b"P4\n21 9\n" + bytes(random.randrange(256) & 0xF8 for _ in range(27)))
w("p24.pbm", b"P4\n24 9\n" + bytes(random.randrange(256) for _ in range(27)))
w("g8.pgm", b"P5\n19 7\n255\n" + bytes((x * 13 + y * 31) % 256 for y in range(7) for x in range(19)))
w("r300.pgm", b"P5\n300 1\n255\n" + bytes([7]) * 300); w("e80.pgm", b"P5\n3 1\n255\n" + bytes([5, 128, 5]))
for name, k, wd, h in (("c2.ppm", 4, 23, 5), ("c4.ppm", 16, 23, 5), ("c8.ppm", 200, 33, 17)):
    pal = [tuple(random.randrange(256) for _ in "rgb") for _ in range(k)]
    ppm(name, wd, h, [pal[i * 7 % k] for i in range(wd * h)])
ppm("c24.ppm", 29, 13, [(x * 8 % 256, y * 19 % 256, x * y % 256) for y in range(13) for x in range(29)])
def ras(name, wd, h, d, t, mt, ml, tail=b""): w(name, struct.pack(">8I", 0x59A66A95, wd, h, d, 0, t, mt, ml) + tail)
w("magic.ras", b"P6 this is not a sun raster file"); w("short.ras", struct.pack(">3I", 0x59A66A95, 4, 4))
ras("d32.ras", 4, 4, 32, 1, 0, 0, bytes(64)); ras("wide.ras", 70000, 1, 8, 1, 0, 0, bytes(16))
ras("tall.ras", 1, 0x7FFFFFFF, 8, 1, 0, 0, bytes(16)); ras("map.ras", 4, 2, 8, 1, 1, 0xFFFFFFF0, bytes(40))
ras("map7.ras", 4, 2, 8, 1, 1, 7, bytes(7) + bytes([0, 51, 102, 153, 204, 255, 17, 34]))
ras("cut.ras", 16, 16, 8, 1, 0, 0, bytes(range(10))); ras("esc.ras", 4, 4, 8, 2, 0, 0, bytes([1, 2, 0x80]))
ras("g4.ras", 4, 2, 4, 1, 0, 0, bytes([0x01, 0x23, 0x45, 0xF0]))
w("g4.pgm", b"P5\n4 2\n255\n" + bytes(17 * v for v in (0, 1, 2, 3, 4, 5, 15, 0)))
PY
syms() { nm -D --defined-only "$1" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | LC_ALL=C sort | xargs; }
[ "$(syms "$WT")" = "FILTERCLEANUP FILTERGETDESCRIPTOR FILTERRUN FILTERTO KVBT PUTQRNTEMPBLOCK QRNGETINFO QRNTO QRNTOEMALLOC QRNTOIFS STARTQRNCONVERTER STOPQRNCONVERTER WEP" ] || fail "T exports"
[ "$(syms "$RD")" = "FILTERCLEANUP FILTERFROM FILTERGETDESCRIPTOR FILTERRUN GETQRNTEMPBLOCK KVBF QRNFOEMALLOC QRNFROM QRNFROMIFS QRNGETINFO STARTQRNCONVERTER STOPQRNCONVERTER WEP" ] || fail "F exports"
ok
for lib in "$WT" "$RD"; do   # format information
  dll "$lib" info 1 0 2 0 2 1 3 0 3 1 4 0 7 0 6 0 8 1 3 0 5 25 5 10
  [ "$(sed -n 's/^result=//p' o.txt | xargs)" = "1 16 25 16 0 1 3 0 0 16 1 0" ] || fail "info: $(xargs < o.txt)"
  [ "$(grep -c '^text=Sun Raster (RAS)$' o.txt)" = 2 ] && grep -qx 'text=0' o.txt || fail "info texts"
  [ "$(val block | tr A-F a-f)" = 01000600170053756e20526173746572202852415329003000 ] || fail "query 5: $(val block)"
done
dll "$WT" descriptor 0x1F --stats
[ "$(val input)|$(val output)|$(val word16)|$(val word18)|$(val blocks-left)" = "QRN Intermediate Format|$F|5|0|0" ] && [ -n "$(val banner)" ] || fail "T descriptor"
dll "$RD" descriptor 0x1F --stats
[ "$(val input)|$(val output)|$(val blocks-left)" = "$F|QRN Intermediate Format|0" ] || fail "F descriptor"
ok
for c in "p1.pbm 1 1 21 9 0" "g8.pgm 8 8 19 7 768" "c2.ppm 2 8 23 5 768" "c4.ppm 4 8 23 5 768" "c8.ppm 8 8 33 17 768" "c24.ppm 24 24 29 13 0"; do
  set -- $c; RI frompnm "$1" w.int --bits "$2"   # file, bits, depth, width, height, map length
  dll "$WT" KVBT w.int w.ras --format "$F"; want 0; [ ! -e w.int ] || fail "$1: intermediate kept"
  [ "$(be32 w.ras 0)/$(be32 w.ras 12)/$(be32 w.ras 20)/$(be32 w.ras 28)" = "1504078485/$3/1/$6" ] || fail "$1: header"
  [ "$(be32 w.ras 16)" = $(( ($4 * $3 + 15) / 16 * 2 * $5 )) ] || fail "$1: length"
  rasttopnm w.ras > w.pnm 2> /dev/null; same "$1" w.pnm; convert-im6.q16 w.ras w.ppm; same "$1" w.ppm
done
RI frompnm c8.ppm w.int; dll "$WT" KVBT w.int b.ras --format 1; want 0   # "1" becomes /V1: type 2
[ "$(be32 b.ras 20)/$(be32 b.ras 16)" = "2/$(( $(stat -c %s b.ras) - 800 ))" ] || fail "type 2 header"
# ImageMagick 6.9.11 decodes a byte-encoded 8-bit raster of odd width into rows
# without their padding byte and loses the last row's end (netpbm's own -rle
# output of this picture too); rasttopnm decodes it.
rasttopnm b.ras > b.pnm 2> /dev/null; same c8.ppm b.pnm
RI frompnm r300.pgm w.int; dll "$WT" KVBT w.int r.ras --format 1; want 0
[ "$(od -An -tx1 -j 800 -N 6 r.ras | xargs)" = "80 fe 07 80 2c 07" ] || fail "300-byte run"
RI frompnm e80.pgm w.int; dll "$WT" KVBT w.int x.ras --format 1; want 0
[ "$(od -An -tx1 -j 800 -N 5 x.ras | xargs)" = "05 80 00 05 00" ] || fail "0x80 escape"
ok
for f in p24.pbm g8.pgm c8.ppm c24.ppm; do for o in -standard -rle; do   # reader
  pnmtorast $o "$f" > r.ras 2> /dev/null; dll "$RD" KVBF r.ras r.int --format "$F"; want 0; RI topnm r.int r.ppm; same "$f" r.ppm
done; done
convert-im6.q16 c24.ppm im.ras; [ "$(be32 im.ras 20)" = 3 ] || fail "peer wrote no type 3"
dll "$RD" KVBF im.ras i.int --format "$F"; want 0; RI topnm i.int i.ppm; same c24.ppm i.ppm
notemps; ok
RI frompnm c24.ppm keep.int; cp keep.int w.int   # progress, cancel, /DT, defaults, paths
dll "$WT" KVBT w.int p.ras --format "$F" --progress; want 0
[ "$(sed -n 's/^progress=//p' o.txt | xargs)" = "$(seq 0 2 100 | xargs)" ] || fail "progress"
cp keep.int w.int; dll "$WT" KVBT w.int c.ras --cancel-at 1; want 13; [ ! -e c.ras ] || fail "cancel at 1"
cp keep.int w.int; dll "$WT" QRNTO w.int c.ras --format "$F" --arg /DT --cancel-at 20; want 13
[ ! -e c.ras ] && [ -e w.int ] || fail "cancel: partial output, or /DT ignored"
cp keep.int kvb99int.tmp; dll "$WT" KVBT "" d.ras; want 0
[ ! -e kvb99int.tmp ] && [ "$(be32 d.ras 20)" = 1 ] || fail "default name or null format"
D=$(printf 'd%.0s' {1..120}); DD=$D/$D/$D; mkdir -p "$DD"; cp keep.int "$D/w.int"; cp keep.int "$DD/w.int"
dll "$WT" KVBT "$D/w.int" "$D/w.ras" --format "$F"; want 0; rasttopnm "$D/w.ras" > l.pnm 2> /dev/null; same c24.ppm l.pnm
dll "$WT" KVBT "$DD/w.int" "$DD/w.ras" --format "$F"; want 1; [ ! -e "$DD/w.ras" ] || fail "over-long name"
ok
mkdir h; cp keep.int h/a.int; pnmtorast -rle c8.ppm > h/b.ras 2> /dev/null   # host files, host allocator
dll "$WT" QRNTOIFS a.int a.ras --format "$F" --host-files --host-root h --stats; want 0
[ -e h/a.ras ] && [ ! -e h/a.int ] && [ ! -e a.ras ] || fail "IFS files"; rasttopnm h/a.ras > h.pnm 2> /dev/null; same c24.ppm h.pnm
[ "$(hc open)" -ge 2 ] && [ "$(hc read)" -ge 1 ] && [ "$(hc write)" -ge 1 ] && [ "$(hc delete)" -ge 1 ] || fail "host calls"
[ "$(val fds-left)/$(val blocks-left)" = 0/0 ] || fail "IFS leaks"
dll "$RD" FILTERFROM b.ras b.int --format "$F" --host-files --host-root h; want 0
RI topnm h/b.int hb.ppm; same c8.ppm hb.ppm; [ ! -e b.int ] || fail "FILTERFROM bypassed the host"
cp keep.int w.int; dll "$WT" QRNTOEMALLOC w.int m.ras --format "$F" --stats; want 0
[ "$(val host-allocs)" -ge 1 ] && [ "$(val blocks-left)" = 0 ] || fail "host allocator"
notemps h; notemps; ok
for c in magic short d32 wide tall map; do   # hostile rasters; the next call must still work
  timeout 20 "$B/quorvex" dll "$RD" KVBF "$c.ras" "$c.int" --format "$F" --again g4.ras g4.int > o.txt 2> e.txt || fail "$c: host"
  want 9 1; want 0 2; [ "$(stat -c %s "$c.int" 2> /dev/null || echo 0)" -lt 4096 ] || fail "$c: output size"
  RI topnm g4.int g4o.ppm; same g4.pgm g4o.ppm
done
dll "$RD" KVBF map7.ras m7.int --format "$F"; want 9; RI topnm m7.int m7.ppm
dll "$RD" KVBF cut.ras cut.int --format "$F"; want 0; RI topnm cut.int cut.ppm
[ "$(head -c 20 cut.ppm | sed -n 2p)" = "16 16" ] || fail "short file"
dll "$RD" KVBF esc.ras esc.int --format "$F"; want 0
dll "$RD" QRNFROM g4.ras x.int --format "$F" --arg /GEX0A1B2C3D --arg /SUBDISP=0A1B2C3D $(printf -- '--arg /N %.0s' {1..40}); want 0
notemps; ok
RI empty n.int; dll "$WT" KVBT n.int n.ras --format "$F"; want 18; [ ! -e n.ras ] && [ -e n.int ] || fail "18 files"
head -c 300 /dev/urandom > z.int; dll "$WT" KVBT z.int z.ras --format "$F"; want 9
"$PY" -c "import ezdxf; d = ezdxf.new('R12'); m = d.modelspace(); [m.add_line((i, 0), (i, 10)) for i in range(3000)]; d.saveas('l.dxf')"
"$B/dxf-reader" l.dxf /T=l.3d; cp l.3d l2.3d
dll "$WT" KVBT l.3d l.ras --format "$F"; want 18; [ ! -e l.ras ] || fail "3D output kept"
dll "$WT" KVBT l2.3d l2.ras --format "$F" --cancel-at 5 --stats; want 13
[ ! -e l2.ras ] && [ "$(val fds-left)" = 0 ] || fail "3D cancel"
notemps; ok
echo "OK $n/$n cases"
