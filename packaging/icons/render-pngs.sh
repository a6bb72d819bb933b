#!/usr/bin/env bash
# Renders the hicolor PNG sizes from the SVG. None of the packages the build installs can draw an
# SVG, so the PNGs are committed; run this again after changing the SVG. It needs
# gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin) with the SVG loader of librsvg2-common.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 32 48 64 128 256; do
  mkdir -p "$here/${size}x${size}"
  gdk-pixbuf-thumbnailer -s "$size" "$here/org.plindocam.plindocam.svg" "$here/${size}x${size}/org.plindocam.plindocam.png"
done
