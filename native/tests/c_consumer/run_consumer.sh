#!/bin/sh
# Installs the library into a throwaway prefix, builds consumer.c with the C compiler using only
# what pkg-config reports, and runs it on freshly generated images. A cross build passes the
# emulator that runs its programs as a seventh argument.
set -eu
cmake_bin=$1 build_dir=$2 cc=$3 cflags=$4 source=$5 fixtures=$6 emulator=${7:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake_bin" --install "$build_dir" --component libquillmark6 --prefix "$work/prefix" >/dev/null
pcdir=$(dirname "$(find "$work/prefix" -name libquillmark6.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
test -f "$pcdir/../libquillmark6_mozjpeg.a"

# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $cflags $(pkg-config --cflags libquillmark6) \
  -o "$work/consumer" "$source" $(pkg-config --static --libs libquillmark6)

# The system's libjpeg must not sneak in beside mozjpeg (ldd cannot read another architecture's
# program; its direct needs are what matter there).
if [ -n "$emulator" ]; then
  needs=$(readelf -d "$work/consumer")
else
  needs=$(ldd "$work/consumer")
fi
if printf '%s\n' "$needs" | grep -q 'libjpeg'; then
  echo "consumer links a shared libjpeg" >&2
  exit 1
fi

mkdir "$work/images"
$emulator "$fixtures" "$work/images"
LANGUAGE= LC_ALL= LC_MESSAGES= LANG=C $emulator "$work/consumer" "$work/images/photo.jpg" "$work/images/gradient.png" \
  "$work/images/missing.jpg"
