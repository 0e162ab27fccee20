# Shared build settings for run.sh and test.sh (sourced).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
ORVO_JOBS="${ORVO_JOBS:-$(nproc)}"
