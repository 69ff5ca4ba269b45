#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the app need.
# Fast when everything is already there: dpkg is asked first, apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev libxkbcommon-dev libgl-dev
  qcoro-qt6-dev qt6-pdf-dev qt6-svg-dev qt6-multimedia-dev qt6-speech-dev
  qt6-charts-dev qt6-httpserver-dev qt6-webengine-dev qt6-tools-dev qtkeychain-qt6-dev
  libqt6svg6 qt6-image-formats-plugins libqt6sql6-sqlite
  libsqlite3-dev sqlite3 libharfbuzz-dev libicu-dev libfontconfig-dev libfreetype-dev
  libgumbo-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  zlib1g-dev liblzma-dev libzip-dev libarchive-dev libssl-dev libuchardet-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libwebp-dev libavif-dev libheif-dev librsvg2-dev
  libsmbclient-dev libopencv-dnn-dev libqrencode-dev nlohmann-json3-dev
  python3-onnx
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-dejavu-core
  xvfb xauth x11-apps imagemagick
  python3 xz-utils zip unzip p7zip-full libarchive-tools
  libbrotli-dev
  fonts-noto-core
  fonts-noto-color-emoji
  libharfbuzz-bin
  7zip
  openbox
  gnome-keyring
  dbus
  x11-utils
  xdotool
  epubcheck
  mupdf-tools pandoc
  qpdf img2pdf
  lld
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng qt6-speech-speechd-plugin
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  pulseaudio pulseaudio-utils sox lame libxml2-utils
  rclone samba python3-pyftpdlib vsftpd smbclient
  apache2
  curl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
