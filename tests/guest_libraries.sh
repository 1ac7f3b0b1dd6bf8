#!/usr/bin/env bash
# A cross-built worker under qemu takes its libraries from the path the
# suite gives the guest, never from the guest's default folders. Those
# folders may hold Debian's libraries for the target, installed beside the
# cross toolchain through multiarch; here a tree handed to qemu as the guest's
# root (-L, as the suite hands it the toolchain's tree) holds a C library in
# each of them that cannot load, and an empty loader cache. With the suite's
# path the worker still runs its unit to the same result file; with the
# BOINC libraries alone on the path the same run fails on the broken one,
# which shows that these are the folders the loader would look in.
#   guest_libraries.sh QEMU RUNTIME GUEST_LIBRARY_PATH BOINC_LIBDIR WORKER WORK_DIR
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: guest_libraries.sh QEMU RUNTIME GUEST_LIBRARY_PATH BOINC_LIBDIR WORKER WORK_DIR" >&2; exit 2; }
qemu=$1 runtime=$2 guest_path=$3 boinc_libdir=$4 worker=$5 work=$6
triplet=$(basename "$runtime")
unit=(30 10 5000000 3000)

rm -rf "$work"
mkdir -p "$work"
root=$work/root
interpreter=$(readelf -l "$worker" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
[ -n "$interpreter" ] || { echo "FAIL: no program interpreter in $worker" >&2; exit 1; }
mkdir -p "$root$(dirname "$interpreter")" "$root/etc"
ln -s "$runtime/lib/$(basename "$interpreter")" "$root$interpreter"
: >"$root/etc/ld.so.cache"
for folder in "lib/$triplet" "usr/lib/$triplet" lib usr/lib; do
  mkdir -p "$root/$folder"
  for library in libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do
    echo "not a library" >"$root/$folder/$library"
  done
done

# run NAME ROOT LIBRARY_PATH: the unit in a folder of its own; its status.
run() {
  local directory=$work/$1 status=0
  mkdir -p "$directory"
  (cd "$directory" && "$qemu" -L "$2" -E "LD_LIBRARY_PATH=$3" "$worker" "${unit[@]}" >output 2>&1 </dev/null) ||
    status=$?
  echo "$status"
}

status=$(run reference "$runtime" "$guest_path")
[ "$status" = 0 ] || { echo "FAIL: the worker under qemu -L $runtime ended with $status"; cat "$work/reference/output"; exit 1; }

status=$(run unshielded "$root" "$boinc_libdir")
if [ "$status" = 0 ] || ! grep -q 'not a library\|libc.so.6\|invalid ELF\|too short' "$work/unshielded/output"; then
  echo "FAIL: with the BOINC libraries alone on the path the broken C library was not reached (status $status)"
  cat "$work/unshielded/output"
  exit 1
fi
echo "default folders alone: status $status, $(head -c 200 "$work/unshielded/output" | tr '\n' ' ')"

status=$(run shielded "$root" "$guest_path")
[ "$status" = 0 ] || { echo "FAIL: with the suite's path the worker still reached the broken folders (status $status)"; cat "$work/shielded/output"; exit 1; }
cmp "$work/reference/failed_sets.txt" "$work/shielded/failed_sets.txt" ||
  { echo "FAIL: the result files differ"; exit 1; }
echo "PASS: with LD_LIBRARY_PATH=$guest_path the worker ran past a broken C library in every default folder"
rm -rf "$work"
