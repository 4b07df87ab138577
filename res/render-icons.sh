#!/usr/bin/env bash
# Renders the PNG icon sizes from vantorel.svg (ImageMagick, with rsvg-convert as its SVG
# reader). The PNGs are committed; run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  convert -background none vantorel.svg -resize "${size}x${size}" "vantorel-${size}.png"
done
