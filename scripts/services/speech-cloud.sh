#!/usr/bin/env bash
# The speech clouds' stand-in: a python3 HTTPS server on 127.0.0.1 with a certificate of
# a test authority made here by openssl, serving MP3 made by espeak-ng and lame.
# start prints TARVO_TEST_SPEECH_CLOUD (its address) and TARVO_TEST_SPEECH_CLOUD_CA.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/speech-cloud
action=${1:?start or stop}

stop() {
  if [ -f "$state/server.pid" ]; then
    kill "$(cat "$state/server.pid")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    for tool in python3 openssl xmllint espeak-ng lame; do
      if ! command -v "$tool" >/dev/null; then
        echo "speech-cloud: $tool missing; the online speech tests will skip" >&2
        exit 0
      fi
    done
    stop
    mkdir -p "$state"
    cd "$state"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
      -days 2 -subj "/CN=Tarvo Speech Test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
      -extfile ext.cnf 2>/dev/null
    rm -f ca.key
    espeak-ng -w speech.wav "Tarvo reads aloud."
    lame --quiet speech.wav speech.mp3
    python3 "$here/speech_cloud_server.py" --cert server.crt --key server.key --mp3 speech.mp3 \
      --port-file port >server.log 2>&1 &
    echo $! >server.pid
    for _ in $(seq 100); do
      [ -s port ] && break
      sleep 0.1
    done
    if [ ! -s port ]; then
      echo "speech-cloud: the server did not come up; see $state/server.log" >&2
      exit 0
    fi
    echo "export TARVO_TEST_SPEECH_CLOUD=https://127.0.0.1:$(cat port)"
    echo "export TARVO_TEST_SPEECH_CLOUD_CA=$state/ca.crt"
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
