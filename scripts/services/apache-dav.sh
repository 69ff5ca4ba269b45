#!/usr/bin/env bash
# An Apache mod_dav server for the WebDAV connector tests that rclone cannot serve:
# Digest authentication, 409 for a missing parent folder and conditional PUT. Apache
# runs from a configuration generated here on 127.0.0.1 and a free port. start prints
# TARVO_TEST_APACHE_DAV (its address), TARVO_TEST_APACHE_DAV_USER and
# TARVO_TEST_APACHE_DAV_PASSWORD.
set -euo pipefail
state=${TARVO_SERVICE_STATE:?TARVO_SERVICE_STATE must be set}/apache-dav
action=${1:?start or stop}
here=$(cd "$(dirname "$0")" && pwd)
modules=/usr/lib/apache2/modules

stop() {
  if [ -f "$state/server.pid" ]; then
    # Apache's parent removes its PID file on the way out: read it once.
    pid=$(cat "$state/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$state"
}

case "$action" in
  start)
    if [ ! -x /usr/sbin/apache2 ] || [ ! -f "$modules/mod_dav_fs.so" ]; then
      echo "apache-dav: apache2 missing; the Apache WebDAV tests will skip" >&2
      exit 0
    fi
    stop
    mkdir -p "$state/root/library/one-range" "$state/lock"
    port=$(python3 "$here/free_port.py")
    user=tarvo
    password=digest-secret
    realm=tarvo-dav
    printf '%s:%s:%s\n' "$user" "$realm" "$(printf '%s:%s:%s' "$user" "$realm" "$password" | md5sum | cut -d' ' -f1)" \
      >"$state/digest.passwd"
    run_user=$(id -un)
    run_group=$(id -gn)
    if [ "$(id -u)" -eq 0 ]; then
      # Apache hands requests to an unprivileged user; the served folders must be its.
      run_user=nobody
      run_group=nogroup
      chown -R nobody:nogroup "$state/root" "$state/lock"
    fi
    cat >"$state/apache.conf" <<CONF
ServerRoot "$state"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$state/server.pid"
ErrorLog "$state/error.log"
LogLevel warn
User $run_user
Group $run_group
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
DavLockDB "$state/lock/DavLock"
DocumentRoot "$state/root"
<Directory "$state/root">
  Dav On
  AuthType Digest
  AuthName "$realm"
  AuthDigestDomain /library/
  AuthDigestProvider file
  AuthUserFile "$state/digest.passwd"
  Require valid-user
</Directory>
# A folder served as a server set to answer one range a request: a request for more gets
# the whole file (200), as MaxRanges makes Apache answer where it is set.
<Directory "$state/root/library/one-range">
  MaxRanges 1
</Directory>
CONF
    /usr/sbin/apache2 -f "$state/apache.conf" -k start >"$state/start.log" 2>&1 || {
      echo "apache-dav: apache2 did not start; see $state/start.log" >&2
      exit 0
    }
    for _ in $(seq 100); do
      if [ -s "$state/server.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "export TARVO_TEST_APACHE_DAV=http://127.0.0.1:$port/library/"
        echo "export TARVO_TEST_APACHE_DAV_USER=$user"
        echo "export TARVO_TEST_APACHE_DAV_PASSWORD=$password"
        exit 0
      fi
      sleep 0.1
    done
    echo "apache-dav: apache2 did not come up; see $state/error.log" >&2
    exit 0
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
