#!/usr/bin/env bash
# Checks the ELF facts of delivered plug-in libraries:
#   bash check_elf.sh <arch> <lib>...     arch: x86_64, arm64 or armhf
# For each library: the ELF class and machine of the target (and the
# hard-float ABI on armhf), exactly one defined dynamic symbol, VSTPluginMain,
# and no shared library needed beyond libc.so.6 and libm.so.6 - and the
# target's dynamic loader, which is glibc's own: the C++ runtime linked into
# the library keeps its exception state in thread-local storage, and on some
# targets reaching that calls __tls_get_addr, which the loader defines.
set -u

if [ $# -lt 2 ]; then
    echo "usage: check_elf.sh <x86_64|arm64|armhf> <library>..." >&2
    exit 2
fi

arch=$1
shift

case "$arch" in
    x86_64) want_class=ELF64; want_machine="Advanced Micro Devices X86-64"; loader=ld-linux-x86-64.so.2 ;;
    arm64)  want_class=ELF64; want_machine="AArch64"; loader=ld-linux-aarch64.so.1 ;;
    armhf)  want_class=ELF32; want_machine="ARM"; loader=ld-linux-armhf.so.3 ;;
    *) echo "check_elf: unknown architecture '$arch'" >&2; exit 2 ;;
esac

READELF=${READELF:-readelf}
if ! command -v "$READELF" >/dev/null 2>&1; then
    echo "check_elf: $READELF not found (binutils)" >&2
    exit 2
fi

allowed_needed="libc.so.6 libm.so.6"
failures=0

fail() {
    echo "FAIL $lib: $*"
    failures=$((failures + 1))
}

for lib in "$@"; do
    before=$failures
    if [ ! -f "$lib" ]; then
        fail "no such file"
        continue
    fi
    header=$("$READELF" -h -W "$lib" 2>&1) || { fail "not an ELF file: $header"; continue; }

    class=$(printf '%s\n' "$header" | sed -n 's/^ *Class: *//p')
    machine=$(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p')
    type=$(printf '%s\n' "$header" | sed -n 's/^ *Type: *//p')
    flags=$(printf '%s\n' "$header" | sed -n 's/^ *Flags: *//p')

    [ "$class" = "$want_class" ] || fail "class is '$class', expected $want_class"
    [ "$machine" = "$want_machine" ] || fail "machine is '$machine', expected '$want_machine'"
    case "$type" in
        DYN*) ;;
        *) fail "type is '$type', expected a shared object (DYN)" ;;
    esac
    if [ "$arch" = armhf ]; then
        case "$flags" in
            *"hard-float ABI"*) ;;
            *) fail "flags '$flags' do not say hard-float ABI" ;;
        esac
    fi

    # Exported symbols: defined (section index not UND) and visible to other
    # objects (not LOCAL; the ARM linkers list local section symbols such as
    # .init and .data in the dynamic table too, which nobody can bind to).
    # Columns: Num: Value Size Type Bind Vis Ndx Name
    defined=$("$READELF" --dyn-syms -W "$lib" |
        awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" { n = $8; sub(/@.*/, "", n); print n }')
    count=$(printf '%s' "$defined" | grep -c . || true)
    if [ "$count" -ne 1 ] || [ "$defined" != "VSTPluginMain" ]; then
        fail "defined dynamic symbols are [$(printf '%s' "$defined" | tr '\n' ' ')], expected only VSTPluginMain"
    fi

    needed=$("$READELF" -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    for n in $needed; do
        case "$n" in
            libstdc++*|libgcc_s*) fail "needs $n (the C++ runtime must be linked statically)" ;;
            "$loader")
                # Name the symbols taken from the loader, for the record.
                versions=$("$READELF" -V -W "$lib" | awk -v f="$n" '
                    /File:/ { inside = ($0 ~ ("File: " f " ")) }
                    inside && /Name:/ { for (i = 1; i <= NF; ++i) if ($i == "Version:") print $(i + 1) }')
                users=""
                for v in $versions; do
                    users="$users $("$READELF" --dyn-syms -W "$lib" |
                        awk -v v="($v)" '$7 == "UND" && $9 == v { n = $8; sub(/@.*/, "", n); printf "%s ", n }')"
                done
                echo "note $lib: needs the dynamic loader $n for:$(echo " $users" | tr -s ' ')"
                ;;
            *)
                case " $allowed_needed " in
                    *" $n "*) ;;
                    *) fail "needs $n; only $allowed_needed are allowed" ;;
                esac
                ;;
        esac
    done

    if [ "$failures" -eq "$before" ]; then
        echo "ok   $lib: $class, $machine, exports VSTPluginMain only, needs $(echo $needed)"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "check_elf: $failures problem(s) found"
    exit 1
fi
exit 0
