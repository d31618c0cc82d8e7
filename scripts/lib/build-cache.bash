# Sourced by the scripts that build (scripts/test, scripts/run,
# scripts/window-tests): the project's compiler cache outside the clone, and
# the build settings CI uses, so that the development build reuses what the
# release build compiled. Set `root` before sourcing.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/torvelane-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Paths below the clone's parent folder (the clone and shared/ beside it) are
# hashed relative to it and the build folder is left out of the hash, so two
# clones in different places reuse each other's results.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Warnings fail every scripted build, CI's and one by hand alike: the flag is
# part of each compile's cache key, so a run command after a CI run on the
# same machine (or the other way round) finds its objects instead of
# compiling everything anew. TORVELANE_WERROR=OFF keeps warnings non-fatal,
# at the price of those hits.
export TORVELANE_WERROR=${TORVELANE_WERROR:-ON}
export TORVELANE_DEBUG_INFO=${TORVELANE_DEBUG_INFO:-lines}
# The processor seconds of each compile and link are recorded in every
# scripted build alike: the recording wraps the compiler, so a build that
# left it out would compile everything again.
export TORVELANE_CPU_TIMES=${TORVELANE_CPU_TIMES:-ON}
