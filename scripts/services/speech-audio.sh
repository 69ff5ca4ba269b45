#!/usr/bin/env bash
# Real system speech for the tests: a private PulseAudio with a null sink and a private
# speech-dispatcher speaking with espeak-ng into it. The tests record the sink's monitor
# with parecord and measure it with sox. start prints TARVO_TEST_PULSE_SERVER,
# TARVO_TEST_SPEECHD_ADDRESS and TARVO_TEST_SPEECH_SINK.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/speech-audio
action=${1:?start or stop}

stop() {
  for name in speechd pulse; do
    if [ -f "$state/$name.pid" ]; then
      pid=$(cat "$state/$name.pid")
      kill "$pid" 2>/dev/null || true
      # A daemon still shutting down writes into the state folder; removing it then fails.
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$state/$name.pid"
    fi
  done
  rm -rf "$state"
}

case "$action" in
  start)
    for tool in pulseaudio pactl parecord sox speech-dispatcher espeak-ng; do
      if ! command -v "$tool" >/dev/null; then
        echo "speech-audio: $tool missing; the system speech tests will skip" >&2
        exit 0
      fi
    done
    stop
    mkdir -p "$state/home" "$state/runtime" "$state/conf/modules"
    chmod 700 "$state/runtime"
    pulse="unix:$state/runtime/pulse.sock"
    env HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" \
      pulseaudio --daemonize=no --exit-idle-time=-1 -n --disable-shm=yes --log-target=stderr \
      --load="module-null-sink sink_name=tarvo_speech" \
      --load="module-native-protocol-unix socket=$state/runtime/pulse.sock auth-anonymous=1" \
      >"$state/pulse.log" 2>&1 &
    echo $! >"$state/pulse.pid"
    up=
    for _ in $(seq 100); do
      if PULSE_SERVER=$pulse pactl info >/dev/null 2>&1; then up=1; break; fi
      sleep 0.1
    done
    if [ -z "$up" ]; then
      echo "speech-audio: PulseAudio did not come up; see $state/pulse.log" >&2
      stop
      exit 0
    fi
    cat >"$state/conf/speechd.conf" <<CONF
LogLevel 3
LogDir "$state"
DefaultVolume 100
AudioOutputMethod "pulse"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "en"
CONF
    cp /etc/speech-dispatcher/modules/espeak-ng.conf "$state/conf/modules/" 2>/dev/null || true
    socket="$state/runtime/speechd.sock"
    env HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" PULSE_SERVER="$pulse" \
      speech-dispatcher -s -t 0 -C "$state/conf" -c unix_socket -S "$socket" -L "$state" \
      >"$state/speechd.log" 2>&1 &
    echo $! >"$state/speechd.pid"
    for _ in $(seq 100); do
      [ -S "$socket" ] && break
      sleep 0.1
    done
    if [ ! -S "$socket" ]; then
      echo "speech-audio: speech-dispatcher did not come up; see $state/speechd.log" >&2
      stop
      exit 0
    fi
    echo "export TARVO_TEST_PULSE_SERVER=$pulse"
    echo "export TARVO_TEST_SPEECHD_ADDRESS=unix_socket:$socket"
    echo "export TARVO_TEST_SPEECH_SINK=tarvo_speech"
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
