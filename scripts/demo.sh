#!/usr/bin/env bash
# Main job: installs what is missing and builds. (The demo render comes with the processor.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
