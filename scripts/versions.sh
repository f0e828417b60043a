# Pinned versions of the dependencies that do not come from Debian.
ORT_NPM_PACKAGE=com.github.asus4.onnxruntime
ORT_NPM_VERSION=0.4.9
ORT_VERSION=1.29.0
WHISPER_NPM_PACKAGE=nodejs-whisper
WHISPER_NPM_VERSION=0.3.1
WHISPER_VERSION=1.9.1
VOXLET_DEPS=${VOXLET_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/voxlet-deps}
