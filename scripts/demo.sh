#!/usr/bin/env bash
# Main job: installs what is missing, builds, installs the LV2 and VST3 bundles
# into ~/.lv2 and ~/.vst3, then plays the built-in demo phrase through the
# installed plug-in with the project's headless host, at the SPEED and DEPTH of
# the "Classic Chorus" factory preset. Writes the dry and processed audio as
# WAV files and prints latency, levels and speed.
#
#   DEMO_FORMATS   formats to play through, in order (default "VST3 LV2")
#   DEMO_PRESET    preset file (default resources/presets/classic_chorus.preset)
#   DEMO_OUT       folder for the WAV files (default build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

BUILD_DIR=${BUILD_DIR:-build}
ARTEFACTS="$BUILD_DIR/source/Plovan_artefacts/Release"
HOST="$BUILD_DIR/tools/host/plovan_host"
DEMO_FORMATS=${DEMO_FORMATS:-VST3 LV2}
DEMO_PRESET=${DEMO_PRESET:-resources/presets/classic_chorus.preset}
DEMO_OUT=${DEMO_OUT:-$BUILD_DIR/demo}

# Replaces an installed bundle in one step: copy beside it, then swap, so a
# failed copy never leaves a half-installed plug-in behind.
install_bundle() {
  local source=$1 target_dir=$2
  local name
  name=$(basename "$source")
  mkdir -p "$target_dir"
  rm -rf "$target_dir/.$name.new"
  cp -R "$source" "$target_dir/.$name.new"
  rm -rf "$target_dir/$name"
  mv "$target_dir/.$name.new" "$target_dir/$name"
  echo "installed $target_dir/$name"
}

install_bundle "$ARTEFACTS/VST3/Plovan.vst3" "$HOME/.vst3"
install_bundle "$ARTEFACTS/LV2/Plovan.lv2" "$HOME/.lv2"

for format in $DEMO_FORMATS; do
  case "$format" in
    VST3) bundle="$HOME/.vst3/Plovan.vst3" ;;
    LV2) bundle="$HOME/.lv2/Plovan.lv2" ;;
    *) echo "demo: unknown format $format" >&2; exit 1 ;;
  esac
  echo
  echo "== Plovan demo through the installed $format plug-in"
  "$HOST" --format "$format" --plugin "$bundle" --preset "$DEMO_PRESET" \
    --out-dir "$DEMO_OUT" --name "plovan-demo-$(echo "$format" | tr '[:upper:]' '[:lower:]')"
done
